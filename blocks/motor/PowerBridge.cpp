/*
 * PowerBridge: a high-current H-bridge motor driver of the target board.
 *
 * The dialog names the hardware timer (index, frequency, pin remap), an Enable_Second switch,
 * and the driver's two enable lines, left and right, each a port and a pin. On the target the
 * two inputs drive the bridge; in simulation the block does nothing and never reads them.
 *
 *   dialog   0 PowerBridge_Tim_Index  1 PowerBridge_Frequency  2 Tim_Pin_Remap  3 Enable_Second
 *            4 PowerBridge_Left_Enable_Port  5 PowerBridge_Left_Enable_Pin
 *            6 PowerBridge_Right_Enable_Port  7 PowerBridge_Right_Enable_Pin  8 Sample_Time
 *   ports    inputs 0-1 dynamically sized, only input 0 direct feedthrough; no outputs
 *   sample   Sample_Time
 *   record   the eight parameters before Sample_Time, in order: int32 each
 *
 *   $ sfhost rtw PowerBridge 3 250.9 1 0.9 0 4 1 5 0.01
 *   SFcnParamSettings {
 *     PowerBridge_Tim_Index 3
 *     PowerBridge_Frequency 250
 *     Tim_Pin_Remap 1
 *     Enable_Second 0
 *     PowerBridge_Left_Enable_Port 0
 *     PowerBridge_Left_Enable_Pin 4
 *     PowerBridge_Right_Enable_Port 1
 *     PowerBridge_Right_Enable_Pin 5
 *   }
 */
#define S_FUNCTION_NAME  PowerBridge
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "motor_timer_group.hpp"

static constexpr auto kRecord = sfb::concat(
    motor::kTimerGroup<"PowerBridge">,
    std::array<sfb::Entry, 1>{{{"Enable_Second", sfb::Int32}}},
    motor::kPortAndPin<"PowerBridge", "Left_Enable">,
    motor::kPortAndPin<"PowerBridge", "Right_Enable">);

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Motor",
    .purpose = "a high-current H-bridge motor driver of the target board",
    .params = 9,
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
