/*
 * Timer: one hardware timer of the target board.
 *
 * The dialog selects the timer, its timing value and a pin-remap setting; on the target the
 * generated code sets the timer up and output 0 carries its signal. In simulation the block
 * touches no hardware and writes 0.0 into element 0. Its three entries have three data types.
 *
 *   dialog   0 TIM_Index  1 Timing  2 PinRemap  3 (counted, never read)
 *   ports    no inputs; output 0 dynamically sized
 *   sample   inherited
 *   record   TIM_Index: int32; Timing: double, unchanged; PinRemap: uint8, the low byte of the
 *            integer rule (-1 gives 255, 256 gives 0)
 *
 *   $ sfhost rtw Timer 2.9 72.5 -1 0
 *   SFcnParamSettings {
 *     TIM_Index 2
 *     Timing 72.5
 *     PinRemap 255
 *   }
 */
#define S_FUNCTION_NAME  Timer
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

static constexpr sfb::Entry kRecord[] = {
    {"TIM_Index", sfb::Int32},
    {"Timing", sfb::Double},
    {"PinRemap", sfb::UInt8},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::unread);

static constexpr sfb::Block kBlock = {
    .subsystem = "Digital",
    .purpose = "one hardware timer of the target board",
    .params = 4,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::dynamic,
    .sample_time = sfb::SampleTime::Inherited,
    .output = sfb::Output::FirstElement,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
