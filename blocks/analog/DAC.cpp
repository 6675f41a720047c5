/*
 * DAC: the target board's digital-to-analog converter, fed by two input signals.
 *
 * On the target the generated code drives the converter from the two inputs. In simulation
 * the block does nothing: it reads neither input and has no output. It exports nothing either:
 * mdlRTW is present, so the host calls it at a model build, but it writes no record.
 *
 *   dialog   0 (counted, never read)
 *   ports    input 0 dynamically sized, direct feedthrough; input 1 dynamically sized;
 *            no outputs
 *   sample   inherited
 *   record   none
 *
 *   $ sfhost rtw DAC 0        (prints nothing)
 */
#define S_FUNCTION_NAME  DAC
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

// The only dialog parameter is the unread last one, so the export list is empty and the
// frame's mdlRTW returns without calling the writer.
static constexpr auto kDialog = sfb::dialog(sfb::unread);

static constexpr sfb::Block kBlock = {
    .subsystem = "Analog",
    .purpose = "the target board's digital-to-analog converter, fed by two input signals",
    .params = 1,
    .dialog = kDialog,
    .inputs = 2,
    .outputs = 0,
    .sample_time = sfb::SampleTime::Inherited,
    .output = sfb::Output::None,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
