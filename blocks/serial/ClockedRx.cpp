/*
 * ClockedRx: a read from one SPI peripheral of the target board.
 *
 * The dialog selects the SPI, its baud-rate prescaler and the size of the read buffer; on the
 * target output 0 carries the data read. In simulation the block touches no hardware and writes
 * 0.0 into every element of output 0, at the width the host settled. The buffer size does not
 * size the output.
 *
 *   dialog   0 SPI_Index  1 Baudrate_Prescaler  2 Read_Buffer_Size  3 Sample_Time
 *   ports    no inputs; output 0 dynamically sized
 *   sample   Sample_Time, unchanged
 *   record   SPI_Index, Baudrate_Prescaler, Read_Buffer_Size: int32 each
 *
 *   $ sfhost rtw ClockedRx 1 7.9 16 0.01
 *   SFcnParamSettings {
 *     SPI_Index 1
 *     Baudrate_Prescaler 7
 *     Read_Buffer_Size 16
 *   }
 */
#define S_FUNCTION_NAME  ClockedRx
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "spi_group.hpp"

static constexpr auto kRecord = sfb::concat(spi::kPeripheral, std::array<sfb::Entry, 2>{{
                                                                  {"Baudrate_Prescaler", sfb::Int32},
                                                                  {"Read_Buffer_Size", sfb::Int32},
                                                              }});

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Serial",
    .purpose = "a read from one SPI peripheral of the target board",
    .params = 4,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::dynamic,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::WholeWidth,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
