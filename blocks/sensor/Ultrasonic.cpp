/*
 * Ultrasonic: a group of ultrasonic range sensors on the target board.
 *
 * The group shares one trigger line (a port and a pin) and has one echo line per sensor, given
 * as a list of ports and a list of pins; the dialog also sets the group's index, its count and a
 * timeout. Output 0 is as wide as the group count; in simulation the block touches no hardware
 * and writes 0.0 into every element of it.
 *
 *   dialog   0 Group_Index  1 Group_Count  2 Group_Trig_Port  3 Group_Trig_Pin
 *            4 Group_Echo_Port (list)  5 Group_Echo_Pin (list)  6 Group_Timeout  7 Sample_Time
 *   ports    no inputs; output 0 Group_Count wide (truncated toward zero, as its entry)
 *   sample   Sample_Time
 *   record   Group_Index, Group_Count, Group_Trig_Port, Group_Trig_Pin: int32;
 *            Group_Echo_Port, Group_Echo_Pin: real vectors, each with its own element count;
 *            Group_Timeout: int32
 *
 *   $ sfhost rtw Ultrasonic 1 3.7 0 5 '[1 1 2]' '[6 7.5 8]' 100 0.05
 *   SFcnParamSettings {
 *     Group_Index 1
 *     Group_Count 3
 *     Group_Trig_Port 0
 *     Group_Trig_Pin 5
 *     Group_Echo_Port [1, 1, 2]
 *     Group_Echo_Pin [6, 7.5, 8]
 *     Group_Timeout 100
 *   }
 *
 * The lists' lengths are compared neither with Group_Count nor with each other. A list of
 * another numeric class or of logicals is exported converted to doubles; text, cells and
 * structs export no elements.
 */
#define S_FUNCTION_NAME  Ultrasonic
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"

static constexpr sfb::Entry kRecord[] = {
    {"Group_Index", sfb::Int32},
    {"Group_Count", sfb::Int32},
    {"Group_Trig_Port", sfb::Int32},
    {"Group_Trig_Pin", sfb::Int32},
    {"Group_Echo_Port", sfb::RealVector},
    {"Group_Echo_Pin", sfb::RealVector},
    {"Group_Timeout", sfb::Int32},
};

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Sensor",
    .purpose = "a group of ultrasonic range sensors on the target board",
    .params = 8,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::fromParam(1),
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::WholeWidth,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
