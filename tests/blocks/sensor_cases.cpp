// Rows of the block table for the sensor and display blocks.
#include <string>
#include <utility>
#include <vector>

#include "block_cases.hpp"

namespace sfb_test {

using sfhost::Stage;

namespace {

// Ultrasonic parameters with some positions replaced.
std::vector<std::string> ultrasonic(std::vector<std::pair<size_t, std::string>> changes = {}) {
    // The defaults already carry fractions where the rules differ. Position 1, the count, is "3.7"
    // and is expected as 3, both in the record and as the output width in "in out 3". The list at
    // position 5 holds 7.5, which must reach the record unchanged. Positions 2 and 3 are the
    // trigger port and pin, 4 and 5 the echo lists, 6 the timeout and 7 the sample time. Changing
    // a scalar other than the count also means that ultrasonicRecord() no longer fits.
    std::vector<std::string> params = {"1", "3.7", "0", "5", "[1 1 2]", "[6 7.5 8]", "100", "0.05"};
    // Positions count from zero. With {1, "4"}, {4, "[1 2 3]"} and {5, "[4 5]"} the list becomes
    // "1", "4", "0", "5", "[1 2 3]", "[4 5]", "100", "0.05", from which the row expects four
    // outputs elements, three echo ports and two echo pins. Without changes the loop does nothing
    // and the defaults are returned. If a position is given twice, the later text replaces the
    // earlier one.
    for (auto& [position, value] : changes) {
        // Replaces an element but never adds or removes one, so the result has eight parameters
        // whatever the changes. That is why the rows with seven and nine parameters write their
        // lists out. A position above 7 makes at() throw while the table is being built, before a
        // row can run.
        params.at(position) = std::move(value);
    }
    return params;
}

// The Ultrasonic record with the given count and echo lists; the other entries as ultrasonic().
std::string ultrasonicRecord(const char* count, const char* ports, const char* pins) {
    // Only the count and the two lists vary; index 1, trigger port 0, trigger pin 5 and timeout
    // 100 are fixed to match the defaults. The row that changes positions 0, 3 and 6 therefore
    // spells out its own record. The lists are given as they should be printed, with a comma and a
    // blank between elements: "1, 3, 2, 4" for the matrix [1 2; 3 4], and an empty text for a list
    // without elements, which yields "[]". The arguments must not be null, and the first literal
    // is wrapped in std::string because two character pointers cannot be added.
    return std::string("Group_Index=1 Group_Count=") + count + " Group_Trig_Port=0 Group_Trig_Pin=5 " +
           "Group_Echo_Port=[" + ports + "] Group_Echo_Pin=[" + pins + "] Group_Timeout=100";
}

// Five switches in record order, then the sample time 0.02. The rows for an inherited or invalid
// sample time repeat the same five switches with another last element, so a change to a switch
// here has to be made there as well.
const std::vector<std::string> kMotionSix = {"1", "1", "0", "0", "1", "0.02"};
// The expected record for the switches of kMotionSix. The sample time has no entry in it, so the
// row with sample time -1 can expect the same text. It must be kept in step with kMotionSix by
// hand, as neither is derived from the other. Rows with other switch values write their record
// out, for example "0.5" and "-0.7", which both give 0.
constexpr const char* kMotionSixRecord =
    "Is_Use_Accel_XY=1 Is_Use_Accel_Z=1 Is_Use_Gryo_XY=0 Is_Use_Gryo_Z=0 Is_Use_Temp=1";
// No inputs and seven outputs, each with its width left to the host. The number of outputs does
// not depend on the switches: the row with all of them off expects this same text. In the outputs
// of the MotionSix rows, " | " separates ports, a blank separates elements and "-" marks an
// element that was not written. With a width of 3 for output 0 its part reads "0 - -", and with a
// width of 0 nothing stands before the first bar.
constexpr const char* kSevenOutputs = "in out -1 -1 -1 -1 -1 -1 -1";

}  // namespace

// The Ultrasonic width rows follow the count from parameter to port. "-2.5" truncates to -2 and is
// rejected as below -1, NaN becomes -2147483648 and fails the same check, and "2e9" fits an int32
// but exceeds the limit of 16777216. In these rows the ports text still shows the bad width, since
// it was declared before the error. A count of -1 is accepted and settles through output_widths.
// CompassBoard and ColorPanel expect "-mdlRTW" under methods and "none" as the record even in rows
// without an error.
const BlockCase kSensorCases[] = {
    // ---- Ultrasonic ----
    {.id = "Ultrasonic_OrdinaryValues", .sfunction = "Ultrasonic", .params = ultrasonic(),
     .ports = "in out 3", .sample_time = "[0.05, 0]", .inheritance = false, .outputs = "0 0 0",
     .record = ultrasonicRecord("3", "1, 1, 2", "6, 7.5, 8"), .settled = "in out 3", .methods = ""},
    // Scalars truncate; list elements go out unchanged.
    {.id = "Ultrasonic_ScalarsTruncateListsDoNot", .sfunction = "Ultrasonic",
     .params = ultrasonic({{0, "-0.5"}, {3, "2.5"}, {5, "[2.5 7]"}, {6, "-0.5"}}),
     .record = "Group_Index=0 Group_Count=3 Group_Trig_Port=0 Group_Trig_Pin=2 Group_Echo_Port=[1, 1, 2] "
               "Group_Echo_Pin=[2.5, 7] Group_Timeout=0"},
    {.id = "Ultrasonic_MatrixColumnByColumn", .sfunction = "Ultrasonic", .params = ultrasonic({{4, "[1 2; 3 4]"}}),
     .record = ultrasonicRecord("3", "1, 3, 2, 4", "6, 7.5, 8")},
    // The list lengths are compared neither with Group_Count nor with each other.
    {.id = "Ultrasonic_ListLengthsIndependent", .sfunction = "Ultrasonic",
     .params = ultrasonic({{1, "4"}, {4, "[1 2 3]"}, {5, "[4 5]"}}), .ports = "in out 4", .outputs = "0 0 0 0",
     .record = ultrasonicRecord("4", "1, 2, 3", "4, 5")},
    {.id = "Ultrasonic_EmptyEchoPin", .sfunction = "Ultrasonic", .params = ultrasonic({{5, "[]"}}),
     .record = ultrasonicRecord("3", "1, 1, 2", "")},
    // Lists that do not hold real doubles: numeric and logical lists are converted, the real
    // parts of a complex list taken; text, cells and structs export no elements.
    {.id = "Ultrasonic_Int8AndLogicalLists", .sfunction = "Ultrasonic",
     .params = ultrasonic({{4, "int8([1 -2 3])"}, {5, "logical([1 0 1])"}}),
     .record = ultrasonicRecord("3", "1, -2, 3", "1, 0, 1")},
    {.id = "Ultrasonic_SingleAndComplexLists", .sfunction = "Ultrasonic",
     .params = ultrasonic({{4, "single([0.5 2])"}, {5, "[1+2i 3]"}}),
     .record = ultrasonicRecord("3", "0.5, 2", "1, 3")},
    {.id = "Ultrasonic_TextList", .sfunction = "Ultrasonic", .params = ultrasonic({{4, "'abc'"}}),
     .record = ultrasonicRecord("3", "", "6, 7.5, 8")},
    {.id = "Ultrasonic_CellAndStructLists", .sfunction = "Ultrasonic",
     .params = ultrasonic({{4, "{1, 2}"}, {5, "struct('a', 1)"}}), .record = ultrasonicRecord("3", "", "")},
    {.id = "Ultrasonic_WidthZero", .sfunction = "Ultrasonic", .params = ultrasonic({{1, "0"}}),
     .ports = "in out 0", .outputs = "", .record = ultrasonicRecord("0", "1, 1, 2", "6, 7.5, 8")},
    {.id = "Ultrasonic_WidthMinusOneIsDynamic", .sfunction = "Ultrasonic", .params = ultrasonic({{1, "-1"}}),
     .options = {.output_widths = {{0, 5}}}, .ports = "in out -1", .outputs = "0 0 0 0 0",
     .record = ultrasonicRecord("-1", "1, 1, 2", "6, 7.5, 8"), .settled = "in out 5"},
    {.id = "Ultrasonic_WidthMinusTwo", .sfunction = "Ultrasonic", .params = ultrasonic({{1, "-2.5"}}),
     .error = "Ultrasonic: output port 0 has invalid width -2 (below -1)", .stage = Stage::Sizes,
     .ports = "in out -2", .record = "none"},
    {.id = "Ultrasonic_WidthNaN", .sfunction = "Ultrasonic", .params = ultrasonic({{1, "NaN"}}),
     .error = "Ultrasonic: output port 0 has invalid width -2147483648 (below -1)", .stage = Stage::Sizes,
     .ports = "in out -2147483648", .record = "none"},
    {.id = "Ultrasonic_WidthAboveHostLimit", .sfunction = "Ultrasonic", .params = ultrasonic({{1, "2e9"}}),
     .error = "Ultrasonic: output port 0 width 2000000000 exceeds the host's limit of 16777216 elements "
              "(raise it with --max-width)",
     .stage = Stage::Sizes, .ports = "in out 2000000000", .record = "none"},
    {.id = "Ultrasonic_SampleTimeInherited", .sfunction = "Ultrasonic", .params = ultrasonic({{7, "-1"}}),
     .sample_time = "[-1, 0]", .inheritance = false, .outputs = "0 0 0"},
    {.id = "Ultrasonic_SampleTimeMinus2", .sfunction = "Ultrasonic", .params = ultrasonic({{7, "-2"}}),
     .error = invalidSampleTime("Ultrasonic", "-2"), .stage = Stage::SampleTimes, .record = "none"},
    {.id = "Ultrasonic_SevenParams", .sfunction = "Ultrasonic",
     .params = {"1", "3", "0", "5", "[1 1 2]", "[6 7.5 8]", "100"},
     .error = "Ultrasonic: expects 8 dialog parameters, but 7 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "Ultrasonic_NineParams", .sfunction = "Ultrasonic",
     .params = {"1", "3", "0", "5", "[1 1 2]", "[6 7.5 8]", "100", "0.05", "0"},
     .error = "Ultrasonic: expects 8 dialog parameters, but 9 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "Ultrasonic_RefusedInputs", .sfunction = "Ultrasonic", .params = ultrasonic(),
     .options = {.faults = {.refuse_inputs = true}},
     .error = "Ultrasonic: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "Ultrasonic_RefusedOutputs", .sfunction = "Ultrasonic", .params = ultrasonic(),
     .options = {.faults = {.refuse_outputs = true}},
     .error = "Ultrasonic: the host refused 1 output port (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "Ultrasonic_FailingWriter", .sfunction = "Ultrasonic", .params = ultrasonic(),
     .options = {.faults = {.fail_writer = true}},
     .error = "Ultrasonic: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- MotionSix ----
    {.id = "MotionSix_OrdinaryValues", .sfunction = "MotionSix", .params = kMotionSix,
     .ports = kSevenOutputs, .sample_time = "[0.02, 0]", .inheritance = false,
     .outputs = "0 | - | - | - | - | - | -", .record = kMotionSixRecord,
     .settled = "in out 1 1 1 1 1 1 1", .methods = ""},
    // Only element 0 of output 0 is ever written, however wide the ports settle.
    {.id = "MotionSix_SevenWideOutputs", .sfunction = "MotionSix", .params = kMotionSix,
     .options = {.steps = 3, .output_widths = {{0, 3}, {1, 2}, {2, 4}, {3, 1}, {4, 2}, {5, 3}, {6, 5}}},
     .outputs = "0 - - | - - | - - - - | - | - - | - - - | - - - - -", .settled = "in out 3 2 4 1 2 3 5"},
    {.id = "MotionSix_OutputZeroEmpty", .sfunction = "MotionSix", .params = kMotionSix,
     .options = {.output_widths = {{0, 0}}}, .outputs = " | - | - | - | - | - | -"},
    {.id = "MotionSix_SwitchesAnyValue", .sfunction = "MotionSix", .params = {"2", "0.5", "-0.7", "1e10", "NaN", "0.02"},
     .record = "Is_Use_Accel_XY=2 Is_Use_Accel_Z=0 Is_Use_Gryo_XY=0 Is_Use_Gryo_Z=-2147483648 "
               "Is_Use_Temp=-2147483648"},
    {.id = "MotionSix_AllSwitchesOff", .sfunction = "MotionSix", .params = {"0", "0", "0", "0", "0", "0.02"},
     .ports = kSevenOutputs,
     .record = "Is_Use_Accel_XY=0 Is_Use_Accel_Z=0 Is_Use_Gryo_XY=0 Is_Use_Gryo_Z=0 Is_Use_Temp=0"},
    {.id = "MotionSix_SampleTimeInherited", .sfunction = "MotionSix", .params = {"1", "1", "0", "0", "1", "-1"},
     .sample_time = "[-1, 0]", .inheritance = false, .record = kMotionSixRecord},
    {.id = "MotionSix_SampleTimeMinus2", .sfunction = "MotionSix", .params = {"1", "1", "0", "0", "1", "-2"},
     .error = invalidSampleTime("MotionSix", "-2"), .stage = Stage::SampleTimes, .record = "none"},
    {.id = "MotionSix_FiveParams", .sfunction = "MotionSix", .params = {"1", "1", "0", "0", "1"},
     .error = "MotionSix: expects 6 dialog parameters, but 5 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "MotionSix_SevenParams", .sfunction = "MotionSix", .params = {"1", "1", "0", "0", "1", "0.02", "0"},
     .error = "MotionSix: expects 6 dialog parameters, but 7 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "MotionSix_RefusedInputs", .sfunction = "MotionSix", .params = kMotionSix,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "MotionSix: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "MotionSix_RefusedOutputs", .sfunction = "MotionSix", .params = kMotionSix,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "MotionSix: the host refused 7 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "MotionSix_FailingWriter", .sfunction = "MotionSix", .params = kMotionSix,
     .options = {.faults = {.fail_writer = true}},
     .error = "MotionSix: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- CompassBoard ----
    {.id = "CompassBoard_OrdinaryValues", .sfunction = "CompassBoard", .params = {"0.1"},
     .ports = "in out -1", .sample_time = "[0.1, 0]", .inheritance = false, .outputs = "0", .record = "none",
     .settled = "in out 1", .methods = "-mdlRTW"},
    {.id = "CompassBoard_SettledToWidth3", .sfunction = "CompassBoard", .params = {"0.02"},
     .options = {.output_widths = {{0, 3}}}, .sample_time = "[0.02, 0]", .outputs = "0 - -"},
    {.id = "CompassBoard_SettledToWidth0", .sfunction = "CompassBoard", .params = {"0.1"},
     .options = {.output_widths = {{0, 0}}}, .outputs = ""},
    {.id = "CompassBoard_SampleTimeInherited", .sfunction = "CompassBoard", .params = {"-1"},
     .sample_time = "[-1, 0]", .inheritance = false, .outputs = "0", .record = "none"},
    {.id = "CompassBoard_SampleTimeMinus2", .sfunction = "CompassBoard", .params = {"-2"},
     .error = invalidSampleTime("CompassBoard", "-2"), .stage = Stage::SampleTimes},
    {.id = "CompassBoard_ZeroParams", .sfunction = "CompassBoard", .params = {},
     .error = "CompassBoard: expects 1 dialog parameter, but 0 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = ""},
    {.id = "CompassBoard_TwoParams", .sfunction = "CompassBoard", .params = {"0.1", "0.1"},
     .error = "CompassBoard: expects 1 dialog parameter, but 2 were given", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "CompassBoard_RefusedInputs", .sfunction = "CompassBoard", .params = {"0.1"},
     .options = {.faults = {.refuse_inputs = true}},
     .error = "CompassBoard: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "CompassBoard_RefusedOutputs", .sfunction = "CompassBoard", .params = {"0.1"},
     .options = {.faults = {.refuse_outputs = true}},
     .error = "CompassBoard: the host refused 1 output port (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    // No export method, so a failing writer is never reached.
    {.id = "CompassBoard_FailingWriterNeverCalled", .sfunction = "CompassBoard", .params = {"0.1"},
     .options = {.faults = {.fail_writer = true}}, .record = "none"},

    // ---- ColorPanel ----
    {.id = "ColorPanel_OrdinaryValues", .sfunction = "ColorPanel", .params = {"0.2"},
     .ports = "in -1/1 out", .sample_time = "[0.2, 0]", .inheritance = false, .outputs = "", .record = "none",
     .settled = "in 1 out", .methods = "-mdlRTW"},
    {.id = "ColorPanel_InputWidth", .sfunction = "ColorPanel", .params = {"0.02"},
     .options = {.input_widths = {{0, 7}}}, .sample_time = "[0.02, 0]", .settled = "in 7 out"},
    {.id = "ColorPanel_SampleTimeInherited", .sfunction = "ColorPanel", .params = {"-1"},
     .sample_time = "[-1, 0]", .inheritance = false, .record = "none"},
    {.id = "ColorPanel_SampleTimeMinus2", .sfunction = "ColorPanel", .params = {"-2"},
     .error = invalidSampleTime("ColorPanel", "-2"), .stage = Stage::SampleTimes},
    {.id = "ColorPanel_ZeroParams", .sfunction = "ColorPanel", .params = {},
     .error = "ColorPanel: expects 1 dialog parameter, but 0 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = ""},
    {.id = "ColorPanel_TwoParams", .sfunction = "ColorPanel", .params = {"0.2", "0.2"},
     .error = "ColorPanel: expects 1 dialog parameter, but 2 were given", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "ColorPanel_RefusedInputs", .sfunction = "ColorPanel", .params = {"0.2"},
     .options = {.faults = {.refuse_inputs = true}},
     .error = "ColorPanel: the host refused 1 input port (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "ColorPanel_RefusedOutputs", .sfunction = "ColorPanel", .params = {"0.2"},
     .options = {.faults = {.refuse_outputs = true}},
     .error = "ColorPanel: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in -1/1 out?"},
    {.id = "ColorPanel_FailingWriterNeverCalled", .sfunction = "ColorPanel", .params = {"0.2"},
     .options = {.faults = {.fail_writer = true}}, .record = "none"},
};

// Has to come after the array, whose name it passes to the macro from block_cases.hpp. New rows
// need no change here, because the array takes its length from its initializer. A second table
// would need a line of its own, as nothing else in this source file refers to the rows.
SFB_BLOCK_ROWS(Sensor, kSensorCases);

}  // namespace sfb_test
