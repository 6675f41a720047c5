/*
 * VoltProbe: a test block that samples one analog input of the target board.
 *
 * The dialog selects the channel pin and the sample period. On the target output 0 carries
 * the sample; in simulation every outputs call copies the first element of the channel-pin
 * parameter into it. The block writes no record: the channel pin reaches the code-generation
 * templates as the run-time parameter "VoltTap_Pin" (int32, converted by the host).
 *
 *   dialog   0 VoltTap_Pin  1 Sample_Time
 *   ports    no inputs; output 0 of width 1
 *   sample   Sample_Time when it is numeric and its first element is above 0.0; otherwise
 *            inherited, with the model-reference default inheritance declared
 *   runtime  0 VoltTap_Pin: SS_INT32, from dialog parameter 0
 *   record   none
 *
 *   $ sfhost rtw VoltProbe 3 0.5
 *   Parameter {
 *     Name "VoltTap_Pin"
 *     DataType SS_INT32
 *     DialogIndex 0
 *     Value 3
 *   }
 *
 * Departures from the skeleton: a fixed output width, the parameter copy as output, the
 * conditional sample time, the tunability declared right after the count test (clearing the
 * tunable and simulation-only bits too), options word 2, no mdlRTW, and the two run-time
 * parameter methods below. Parameters are read only as far as they hold data: an empty or
 * non-numeric channel pin leaves the output unwritten, and an empty or non-numeric period
 * means inherited.
 */
#define S_FUNCTION_NAME  VoltProbe
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_SET_WORK_WIDTHS
#define MDL_PROCESS_PARAMETERS
#include "sfblock.hpp"

static constexpr sfb::Param kDialog[] = {
    sfb::runTimeParam("VoltTap_Pin", SS_INT32),
    sfb::sampleTime,
};

static constexpr sfb::Block kBlock = {
    .subsystem = "Analog",
    .purpose = "a test block that samples one analog input of the target board",
    .params = 2,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::fixed(1),
    .sample_time = sfb::SampleTime::LastParamIfPositive,
    .output = sfb::Output::FirstParamCopy,
    .tunability = sfb::Tunability::AfterCountTest,
    .options = SS_OPTION_EXCEPTION_FREE_CODE,
};

#if defined(MDL_SET_WORK_WIDTHS) && defined(MATLAB_MEX_FILE)
// Called once widths and sample times are known: registers dialog parameter 0 as run-time
// parameter 0. When the host has already reported an error (e.g. it refused the count), the
// block registers nothing and the host's error stands.
static void mdlSetWorkWidths(SimStruct *S)
{
    ssSetNumRunTimeParams(S, 1);
    if (ssGetErrorStatus(S) != NULL) {
        return;
    }
    ssRegDlgParamAsRunTimeParam(S, 0, 0, kDialog[0].name, kDialog[0].runtime_type);
}
#endif

#if defined(MDL_PROCESS_PARAMETERS) && defined(MATLAB_MEX_FILE)
// Called after the host accepted changed dialog values: refreshes run-time parameter 0.
static void mdlProcessParameters(SimStruct *S)
{
    ssUpdateDlgParamAsRunTimeParam(S, 0);
}
#endif

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
