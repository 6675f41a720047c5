/*
 * TwoWireSend: a write of a fixed command to a slave on one I2C bus of the target board.
 *
 * The dialog sets up the bus, the slave's address, the command length and the command bytes.
 * The block has no ports and does nothing in simulation. The command goes out as it is, every
 * element in storage order (column by column) with its count, no truncation to bytes; the
 * length is exported on its own and never compared with the command.
 *
 *   dialog   0-5 I2C bus group  6 Slave_Address  7 Command_Length  8 Command_Data (list)
 *            9 Sample_Time
 *   ports    none
 *   sample   Sample_Time, unchanged
 *   record   the six bus entries, Slave_Address, Command_Length: int32; Command_Data: real vector
 *
 *   $ sfhost rtw TwoWireSend 1 0 0 0 1 0 2.5 3 '[2.5 300 7]' 0.1
 *   SFcnParamSettings {
 *     I2C_Index 1
 *     I2C_Mode 0
 *     I2C_FastModeDutyCycle 0
 *     I2C_SCLRiseTime 0
 *     I2C_isEnableClockStretching 1
 *     I2C_isNeedI2C1PinRemap 0
 *     Slave_Address 2
 *     Command_Length 3
 *     Command_Data [2.5, 300, 7]
 *   }
 */
#define S_FUNCTION_NAME  TwoWireSend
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
                                                           {"Command_Length", sfb::Int32},
                                                           {"Command_Data", sfb::RealVector},
                                                       }});

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "I2C",
    .purpose = "a write of a fixed command to a slave on one I2C bus of the target board",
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
