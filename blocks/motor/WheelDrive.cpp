/*
 * WheelDrive: a timer-driven motor output of the target board.
 *
 * The dialog names the hardware timer and its pin remap; the timer's frequency is not set here.
 * On the target the two inputs drive the output; in simulation the block does nothing and never
 * reads them.
 *
 *   dialog   0 WheelDrive_Tim_Index  1 Tim_Pin_Remap  2 Sample_Time
 *   ports    inputs 0-1 dynamically sized, only input 0 direct feedthrough; no outputs
 *   sample   Sample_Time
 *   record   WheelDrive_Tim_Index, Tim_Pin_Remap: int32 each
 *
 *   $ sfhost rtw WheelDrive 3.99 -0.2 0.005
 *   SFcnParamSettings {
 *     WheelDrive_Tim_Index 3
 *     Tim_Pin_Remap 0
 *   }
 */
#define S_FUNCTION_NAME  WheelDrive
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "motor_timer_group.hpp"

static constexpr auto kRecord = motor::kTimerGroupWithoutFrequency<"WheelDrive">;

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Motor",
    .purpose = "a timer-driven motor output of the target board",
    .params = 3,
    .dialog = kDialog,
    .inputs = 2,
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
