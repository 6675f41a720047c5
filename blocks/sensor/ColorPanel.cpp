/*
 * ColorPanel: a small colour display attached to the target board.
 *
 * On the target input 0 carries what is drawn; in simulation the block does nothing and never
 * reads it. The display has no settings of its own, so the block has no export method and
 * writes no record.
 *
 *   dialog   0 Sample_Time
 *   ports    input 0 dynamically sized, direct feedthrough; no outputs
 *   sample   Sample_Time
 *   record   none (no mdlRTW)
 *
 *   $ sfhost rtw ColorPanel 0.2
 *   (prints nothing)
 */
#define S_FUNCTION_NAME  ColorPanel
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#include "sfblock.hpp"

static constexpr auto kDialog = sfb::dialog(sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Sensor",
    .purpose = "a small colour display attached to the target board",
    .params = 1,
    .dialog = kDialog,
    .inputs = 1,
    .outputs = 0,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::None,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
