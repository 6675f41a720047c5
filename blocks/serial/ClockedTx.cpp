/*
 * ClockedTx: a write of a fixed data list to one SPI peripheral of the target board.
 *
 * The dialog selects the SPI, the size of the write buffer and the data to write. The block has
 * no ports and does nothing in simulation. The data list goes out as it is, every element in
 * storage order (column by column) with its count; the buffer size is exported on its own and
 * never compared with the list.
 *
 *   dialog   0 SPI_Index  1 Write_Buffer_Size  2 Write_Data (list)  3 Sample_Time
 *   ports    none
 *   sample   Sample_Time, unchanged
 *   record   SPI_Index, Write_Buffer_Size: int32; Write_Data: real vector
 *
 *   $ sfhost rtw ClockedTx 2 2.5 '[1 2.5 255]' 0.1
 *   SFcnParamSettings {
 *     SPI_Index 2
 *     Write_Buffer_Size 2
 *     Write_Data [1, 2.5, 255]
 *   }
 */
#define S_FUNCTION_NAME  ClockedTx
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "spi_group.hpp"

static constexpr auto kRecord = sfb::concat(spi::kPeripheral, std::array<sfb::Entry, 2>{{
                                                                  {"Write_Buffer_Size", sfb::Int32},
                                                                  {"Write_Data", sfb::RealVector},
                                                              }});

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Serial",
    .purpose = "a write of a fixed data list to one SPI peripheral of the target board",
    .params = 4,
    .dialog = kDialog,
    .outputs = 0,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::None,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
