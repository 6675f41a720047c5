/*
 * TwoWireFetch: a read of a block of bytes from a slave on one I2C bus of the target board.
 *
 * The dialog sets up the bus, the slave's read address and the number of bytes read. Output 0 is
 * half that many elements wide: the byte count by the integer rule, halved toward zero (8 gives
 * 4, 7.9 gives 3, 1 gives 0, -3 gives -1, i.e. dynamically sized), handed to the host as it is.
 * In simulation the block writes 0.0 into every element of output 0. The record carries the full
 * byte count, not the width.
 *
 *   dialog   0-5 I2C bus group  6 Slave_Read_Address  7 Read_Buffer_Size  8 Sample_Time
 *   ports    no inputs; output 0 Read_Buffer_Size / 2 wide
 *   sample   Sample_Time, unchanged
 *   record   I2C_Index, I2C_Mode, I2C_FastModeDutyCycle, I2C_SCLRiseTime,
 *            I2C_isEnableClockStretching, I2C_isNeedI2C1PinRemap, Slave_Read_Address,
 *            Read_Buffer_Size: int32 each
 *
 *   $ sfhost rtw TwoWireFetch 1 0 0 0 1 0 80.6 7.9 0.01
 *   SFcnParamSettings {
 *     I2C_Index 1
 *     I2C_Mode 0
 *     I2C_FastModeDutyCycle 0
 *     I2C_SCLRiseTime 0
 *     I2C_isEnableClockStretching 1
 *     I2C_isNeedI2C1PinRemap 0
 *     Slave_Read_Address 80
 *     Read_Buffer_Size 7
 *   }
 */
#define S_FUNCTION_NAME  TwoWireFetch
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "i2c_bus_group.hpp"

static constexpr auto kRecord = sfb::concat(i2c::kBus, std::array<sfb::Entry, 2>{{
                                                           {"Slave_Read_Address", sfb::Int32},
                                                           {"Read_Buffer_Size", sfb::Int32},
                                                       }});

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "I2C",
    .purpose = "a read of a block of bytes from a slave on one I2C bus of the target board",
    .params = 9,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::halfOfParam(7),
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
