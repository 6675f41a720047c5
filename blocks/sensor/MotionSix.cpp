/*
 * MotionSix: a six-axis motion sensor of the target board (three-axis accelerometer and
 * gyroscope, with a temperature reading).
 *
 * Five switches select the readings in use. On the target the seven outputs carry the readings;
 * in simulation the block touches no hardware, writes 0.0 into element 0 of output 0 and never
 * writes outputs 1 to 6.
 *
 *   dialog   0 Is_Use_Accel_XY  1 Is_Use_Accel_Z  2 Is_Use_Gryo_XY  3 Is_Use_Gryo_Z
 *            4 Is_Use_Temp  5 Sample_Time
 *   ports    no inputs; outputs 0-6 dynamically sized
 *   sample   Sample_Time
 *   record   the five switches, in order: int32 each
 *
 *   $ sfhost rtw MotionSix 1 1 0 0 0.5 0.02
 *   SFcnParamSettings {
 *     Is_Use_Accel_XY 1
 *     Is_Use_Accel_Z 1
 *     Is_Use_Gryo_XY 0
 *     Is_Use_Gryo_Z 0
 *     Is_Use_Temp 0
 *   }
 */
#define S_FUNCTION_NAME  MotionSix
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

static constexpr sfb::Entry kRecord[] = {
    {"Is_Use_Accel_XY", sfb::Int32},
    {"Is_Use_Accel_Z", sfb::Int32},
    {"Is_Use_Gryo_XY", sfb::Int32},
    {"Is_Use_Gryo_Z", sfb::Int32},
    {"Is_Use_Temp", sfb::Int32},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Sensor",
    .purpose = "a six-axis motion sensor of the target board (three-axis accelerometer and gyroscope, with a temperature reading)",
    .params = 6,
    .dialog = kDialog,
    .outputs = 7,
    .output_width = sfb::dynamic,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::FirstElement,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
