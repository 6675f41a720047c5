/*
 * DutyWave: one PWM generator of the target board.
 *
 * The dialog selects the generator, its frequency and a pin-remap setting; on the target the
 * generated code drives the generator from the two inputs. In simulation the block does
 * nothing: it reads neither input and has no output.
 *
 *   dialog   0 PWM_Generator_Index  1 PWM_Frequency  2 PWM_Pin_Remap  3 Sample_Time
 *   ports    input 0 dynamically sized, direct feedthrough; input 1 dynamically sized;
 *            no outputs
 *   sample   Sample_Time, unchanged
 *   record   PWM_Generator_Index, PWM_Frequency, PWM_Pin_Remap: int32 each
 *
 *   $ sfhost rtw DutyWave 1 500.9 0 0.001
 *   SFcnParamSettings {
 *     PWM_Generator_Index 1
 *     PWM_Frequency 500
 *     PWM_Pin_Remap 0
 *   }
 */
#define S_FUNCTION_NAME  DutyWave
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

static constexpr sfb::Entry kRecord[] = {
    {"PWM_Generator_Index", sfb::Int32},
    {"PWM_Frequency", sfb::Int32},
    {"PWM_Pin_Remap", sfb::Int32},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Digital",
    .purpose = "one PWM generator of the target board",
    .params = 4,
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
