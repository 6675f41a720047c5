/*
 * CompassBoard: a magnetometer (compass) module attached to the target board.
 *
 * On the target output 0 carries the module's reading; in simulation the block touches no
 * hardware and writes 0.0 into element 0. The module has no settings of its own, so the block
 * has no export method and writes no record.
 *
 *   dialog   0 Sample_Time
 *   ports    no inputs; output 0 dynamically sized
 *   sample   Sample_Time
 *   record   none (no mdlRTW)
 *
 *   $ sfhost rtw CompassBoard 0.1
 *   (prints nothing)
 */
#define S_FUNCTION_NAME  CompassBoard
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#include "sfblock.hpp"

static constexpr auto kDialog = sfb::dialog(sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Sensor",
    .purpose = "a magnetometer (compass) module attached to the target board",
    .params = 1,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::dynamic,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::FirstElement,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
