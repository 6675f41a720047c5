/*
 * DualBridge: a dual H-bridge motor driver of the target board.
 *
 * The dialog names the hardware timer (index, frequency, pin remap), a number setting, and the
 * control lines of two driver units, First and Second. Each unit has channels A and B, each
 * channel lines N1 and N2, each line a port and a pin. On the target the four inputs drive the
 * bridges; in simulation the block does nothing and never reads them.
 *
 *   dialog   0 DualBridge_Tim_Index  1 DualBridge_Frequency  2 Tim_Pin_Remap  3 DualBridge_Number
 *            4-11 First unit, 12-19 Second unit: A1N1, A1N2, B1N1, B1N2, each _Port then _Pin
 *            20 Sample_Time
 *   ports    inputs 0-3 dynamically sized, only input 0 direct feedthrough; no outputs
 *   sample   Sample_Time
 *   record   the twenty parameters before Sample_Time, in order: int32 each
 *
 *   $ sfhost rtw DualBridge 2 250.9 0 2 0 6 0 7 1 0 1 1 2 8 2 9 3 4 3 5 0.02
 *   SFcnParamSettings {
 *     DualBridge_Tim_Index 2
 *     DualBridge_Frequency 250
 *     Tim_Pin_Remap 0
 *     DualBridge_Number 2
 *     DualBridge_First_A1N1_Port 0
 *     DualBridge_First_A1N1_Pin 6
 *     ...
 *     DualBridge_Second_B1N2_Pin 5
 *   }
 */
#define S_FUNCTION_NAME  DualBridge
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "motor_timer_group.hpp"

static constexpr auto kRecord = sfb::concat(
    motor::kTimerGroup<"DualBridge">,
    std::array<sfb::Entry, 1>{{{"DualBridge_Number", sfb::Int32}}},
    motor::kBridgeUnit<"DualBridge", "First">,
    motor::kBridgeUnit<"DualBridge", "Second">);

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Motor",
    .purpose = "a dual H-bridge motor driver of the target board",
    .params = 21,
    .dialog = kDialog,
    .inputs = 4,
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
