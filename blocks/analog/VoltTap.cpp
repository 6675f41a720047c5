/*
 * VoltTap: one input channel of the target board's analog-to-digital converter.
 *
 * The dialog selects the analog input, the converter's sampling-time setting and an averaging
 * count; on the target the generated code converts that input and output 0 carries the result.
 * In simulation the block touches no hardware and writes 0.0 into element 0.
 *
 *   dialog   0 INx  1 ADC_SAMPLETIME_xCYCLES_5  2 Average_xNum  3 (counted, never read)
 *   ports    no inputs; output 0 dynamically sized
 *   sample   inherited
 *   record   INx, ADC_SAMPLETIME_xCYCLES_5, Average_xNum: int32 each
 *
 * The small x in the entry names is part of each name; the channel number travels only as the
 * value of "INx".
 *
 *   $ sfhost rtw VoltTap 3.9 2 16 0
 *   SFcnParamSettings {
 *     INx 3
 *     ADC_SAMPLETIME_xCYCLES_5 2
 *     Average_xNum 16
 *   }
 */
#define S_FUNCTION_NAME  VoltTap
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
    {"Average_xNum", sfb::Int32},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::unread);

static constexpr sfb::Block kBlock = {
    .subsystem = "Analog",
    .purpose = "one input channel of the target board's analog-to-digital converter",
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
