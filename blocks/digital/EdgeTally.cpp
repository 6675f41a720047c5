/*
 * EdgeTally: a pulse counter of the target board, which can also count an incremental
 * encoder's signals.
 *
 * The dialog selects the counter channel, its counting mode, an encoder pin-remap setting and
 * an incremental-mode setting; on the target output 0 carries the count. In simulation the
 * block touches no hardware and writes 0.0 into element 0.
 *
 *   dialog   0 Counter_Channel_Index  1 Counter_Mode_Index  2 Encoder_Pin_Remap
 *            3 Counter_Incremental_Mode  4 Sample_Time
 *   ports    no inputs; output 0 dynamically sized
 *   sample   Sample_Time, unchanged
 *   record   Counter_Channel_Index, Counter_Mode_Index, Encoder_Pin_Remap,
 *            Counter_Incremental_Mode: int32 each
 *
 *   $ sfhost rtw EdgeTally 1 2.6 0 1 0.01
 *   SFcnParamSettings {
 *     Counter_Channel_Index 1
 *     Counter_Mode_Index 2
 *     Encoder_Pin_Remap 0
 *     Counter_Incremental_Mode 1
 *   }
 */
#define S_FUNCTION_NAME  EdgeTally
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

static constexpr sfb::Entry kRecord[] = {
    {"Counter_Channel_Index", sfb::Int32},
    {"Counter_Mode_Index", sfb::Int32},
    {"Encoder_Pin_Remap", sfb::Int32},
    {"Counter_Incremental_Mode", sfb::Int32},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Digital",
    .purpose = "a pulse counter of the target board, which can also count an incremental encoder's signals",
    .params = 5,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::dynamic,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::FirstElement,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
