/*
 * TwoWireStream: a write of a data buffer to a slave on one I2C bus of the target board.
 *
 * The dialog sets up the bus, the slave's address, the write buffer size and the data. The block
 * has no ports (the data come from the dialog, not a signal) and does nothing in simulation. The
 * data go out as they are, every element in storage order (column by column) with its count; the
 * buffer size is exported on its own and never compared with the data.
 *
 *   dialog   0-5 I2C bus group  6 Slave_Address  7 Write_Buffer_Size  8 Write_Data (list)
 *            9 Sample_Time
 *   ports    none
 *   sample   Sample_Time, unchanged
 *   record   the six bus entries, Slave_Address, Write_Buffer_Size: int32; Write_Data: real vector
 *
 *   $ sfhost rtw TwoWireStream 1 0 0 0 1 0 80 4 '[16; 32; 64; 128]' 0.02
 *   SFcnParamSettings {
 *     I2C_Index 1
 *     I2C_Mode 0
 *     I2C_FastModeDutyCycle 0
 *     I2C_SCLRiseTime 0
 *     I2C_isEnableClockStretching 1
 *     I2C_isNeedI2C1PinRemap 0
 *     Slave_Address 80
 *     Write_Buffer_Size 4
 *     Write_Data [16, 32, 64, 128]
 *   }
 */
#define S_FUNCTION_NAME  TwoWireStream
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "i2c_bus_group.hpp"

static constexpr auto kRecord = sfb::concat(i2c::kBus, std::array<sfb::Entry, 3>{{
                                                           {"Slave_Address", sfb::Int32},
                                                           {"Write_Buffer_Size", sfb::Int32},
                                                           {"Write_Data", sfb::RealVector},
                                                       }});

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "I2C",
    .purpose = "a write of a data buffer to a slave on one I2C bus of the target board",
    .params = 10,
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
