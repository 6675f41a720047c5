/*
 * PinSense: one digital input pin of the target board.
 *
 * The dialog selects the pin (a port and a pin index within it) and its electrical set-up (a
 * mode and a pull setting); on the target the generated code reads the pin and output 0 carries
 * the reading. In simulation the block touches no hardware and writes 0.0 into element 0.
 *
 *   dialog   0 GPIO_Port  1 Pin_Index  2 GPIO_Mode  3 GPIO_Pull  4 (counted, never read)
 *   ports    no inputs; output 0 dynamically sized
 *   sample   inherited
 *   record   GPIO_Port, Pin_Index, GPIO_Mode, GPIO_Pull: int32 each
 *
 *   $ sfhost rtw PinSense 1 13.7 2 -0.2 0
 *   SFcnParamSettings {
 *     GPIO_Port 1
 *     Pin_Index 13
 *     GPIO_Mode 2
 *     GPIO_Pull 0
 *   }
 */
#define S_FUNCTION_NAME  PinSense
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

static constexpr sfb::Entry kRecord[] = {
    {"GPIO_Port", sfb::Int32},
    {"Pin_Index", sfb::Int32},
    {"GPIO_Mode", sfb::Int32},
    {"GPIO_Pull", sfb::Int32},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::unread);

static constexpr sfb::Block kBlock = {
    .subsystem = "Digital",
    .purpose = "one digital input pin of the target board",
    .params = 5,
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
