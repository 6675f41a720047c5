/*
 * VoltScan: a series of conversions of the target board's analog-to-digital converter.
 *
 * The dialog selects the inputs, the converter's sampling-time setting and the number of
 * conversions in the series; on the target the generated code runs the series and output 0
 * carries the results. In simulation the block touches no hardware and writes 0.0 into
 * element 0. The series count does not size the output: the host settles its width.
 *
 *   dialog   0 INx  1 ADC_SAMPLETIME_xCYCLES_5  2 AD_Series_Num  3 (counted, never read)
 *   ports    no inputs; output 0 dynamically sized
 *   sample   inherited
 *   record   INx, ADC_SAMPLETIME_xCYCLES_5, AD_Series_Num: int32 each
 *
 *   $ sfhost rtw VoltScan 1 2 4.7 0
 *   SFcnParamSettings {
 *     INx 1
 *     ADC_SAMPLETIME_xCYCLES_5 2
 *     AD_Series_Num 4
 *   }
 */
#define S_FUNCTION_NAME  VoltScan
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

static constexpr sfb::Entry kRecord[] = {
    {"INx", sfb::Int32},
    {"ADC_SAMPLETIME_xCYCLES_5", sfb::Int32},
    {"AD_Series_Num", sfb::Int32},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::unread);

static constexpr sfb::Block kBlock = {
    .subsystem = "Analog",
    .purpose = "a series of conversions of the target board's analog-to-digital converter",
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
