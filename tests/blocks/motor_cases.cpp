// Rows of the block table for the motor-driver blocks.
#include <string>
#include <utility>
#include <vector>

#include "block_cases.hpp"

namespace sfb_test {

using sfhost::Stage;

namespace {

// The DualBridge entry names in record order (the first row also spells the record out whole):
// the timer group, the number setting, then the First and the Second unit's lines, each port
// before its pin.
const std::vector<std::string> kDualBridgeEntries = {
    "DualBridge_Tim_Index",        "DualBridge_Frequency",        "Tim_Pin_Remap",
    "DualBridge_Number",
    "DualBridge_First_A1N1_Port",  "DualBridge_First_A1N1_Pin",   "DualBridge_First_A1N2_Port",
    "DualBridge_First_A1N2_Pin",   "DualBridge_First_B1N1_Port",  "DualBridge_First_B1N1_Pin",
    "DualBridge_First_B1N2_Port",  "DualBridge_First_B1N2_Pin",
    "DualBridge_Second_A1N1_Port", "DualBridge_Second_A1N1_Pin",  "DualBridge_Second_A1N2_Port",
    "DualBridge_Second_A1N2_Pin",  "DualBridge_Second_B1N1_Port", "DualBridge_Second_B1N1_Pin",
    "DualBridge_Second_B1N2_Port", "DualBridge_Second_B1N2_Pin",
};

// The order matches the dialog parameters, so index i here pairs with position i of kPowerBridge.
// Enable_Second sits at index 3, which is why the rows that vary it replace position 3. Moving a
// name pairs it, and the names it passes, with other values in the expected text.
const std::vector<std::string> kPowerBridgeEntries = {
    "PowerBridge_Tim_Index",        "PowerBridge_Frequency",       "Tim_Pin_Remap",
    "Enable_Second",                "PowerBridge_Left_Enable_Port", "PowerBridge_Left_Enable_Pin",
    "PowerBridge_Right_Enable_Port", "PowerBridge_Right_Enable_Pin",
};

// "name=value ..." for int32 entries, as describeRecord prints them.
std::string record(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    // Pairs the lists by index: the names PowerBridge_Tim_Index and PowerBridge_Frequency with the
    // values 1 and 2 give "PowerBridge_Tim_Index=1 PowerBridge_Frequency=2".
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // The blank goes before each entry but the first, so none is left at the end. at() throws
        // when there are fewer values than names, while surplus values are ignored, so a list that
        // still carries its sample time would go unnoticed here.
        out += (i == 0 ? "" : " ") + names[i] + "=" + values.at(i);
    }
    return out;
}

// Dialog parameters "1" to "<count>" with the sample time after them; `changes` replaces some.
std::vector<std::string> numbered(size_t count, std::string sample_time,
                                  std::vector<std::pair<size_t, std::string>> changes = {}) {
    // Each value equals its one-based place in the dialog, so an entry that took its value from a
    // neighbouring parameter would show a different number in the record.
    std::vector<std::string> params;
    for (size_t i = 1; i <= count; ++i) {
        params.push_back(std::to_string(i));
    }
    // The sample time lands at index count: numbered(8, "0.01") has nine elements, "1" to "8" at 0
    // to 7 and "0.01" at 8. The rows with a wrong parameter count rely on this too, as
    // numbered(19, "0.02") gives 20 parameters where DualBridge expects 21.
    params.push_back(std::move(sample_time));
    // Positions count from zero but the values from one, so {3, "1"} replaces the "4" meant for
    // DualBridge_Number. Changes apply in order, and the last one wins if a position occurs twice.
    // The list is this function's own copy, so its strings can be moved out.
    for (auto& [position, value] : changes) {
        // The highest valid position is count, the sample time itself. A larger one makes at()
        // throw, and because the tables are built during static initialization, that ends the
        // program through std::terminate instead of failing a single row.
        params.at(position) = std::move(value);
    }
    return params;
}

// Turns a parameter list into the values expected in the record. It works on its own copy, so
// kDualBridge and kPowerBridge stay whole. It does not truncate: a row with fractions passes a
// second list that already holds the results, such as "250" for "250.9".
std::vector<std::string> resultsOf(std::vector<std::string> params) {
    // The list must not be empty, since pop_back on an empty vector is undefined. Lists from
    // numbered() hold at least the sample time slot.
    params.pop_back();  // the sample time is not exported
    return params;
}

// Twenty exported values and the sample time make the 21 parameters named in the error texts. It
// must stay above the table: objects in one source file are initialized in order of definition,
// and the rows read this list while they are built.
const auto kDualBridge = numbered(20, "0.02");
// Nine parameters: positions 0 to 7 pair with kPowerBridgeEntries, and position 8 is the sample
// time.
const auto kPowerBridge = numbered(8, "0.01");
// Both exported values carry fractions, so even the ordinary row covers truncation: "3.99" becomes
// 3, and "-0.2" becomes 0 without a minus sign. The last element is the sample time, expected as
// [0.005, 0].
const std::vector<std::string> kWheelDrive = {"3.99", "-0.2", "0.005"};

// Each input reads as width/feedthrough. Width -1 leaves the size to the host, and the first input
// alone has feedthrough. This is the declared state, so it stays the same in the InputWidths row,
// where the chosen widths 1 to 4 appear under settled instead.
constexpr const char* kDualBridgePorts = "in -1/1 -1/0 -1/0 -1/0 out";
// Shared by PowerBridge and WheelDrive, which both declare two inputs and no outputs.
constexpr const char* kTwoInputs = "in -1/1 -1/0 out";
}  // namespace

// Designated initializers must follow the declaration order of BlockCase, so a new row has to keep
// the order used here. The error rows show how far a block got: a wrong parameter count leaves
// "in? out?", refused outputs leave the inputs declared, and sample time -2 fails after the sizes
// stage. The integer rule rows fix the conversion: 2147483647.9 gives 2147483647, while
// 2147483648, NaN, -Inf and 1e10 all give -2147483648.
const BlockCase kMotorCases[] = {
    // ---- DualBridge ----
    {.id = "DualBridge_RecordFollowsTable", .sfunction = "DualBridge", .params = kDualBridge,
     .ports = kDualBridgePorts, .sample_time = "[0.02, 0]", .inheritance = false, .outputs = "",
     .record = "DualBridge_Tim_Index=1 DualBridge_Frequency=2 Tim_Pin_Remap=3 DualBridge_Number=4 "
               "DualBridge_First_A1N1_Port=5 DualBridge_First_A1N1_Pin=6 "
               "DualBridge_First_A1N2_Port=7 DualBridge_First_A1N2_Pin=8 "
               "DualBridge_First_B1N1_Port=9 DualBridge_First_B1N1_Pin=10 "
               "DualBridge_First_B1N2_Port=11 DualBridge_First_B1N2_Pin=12 "
               "DualBridge_Second_A1N1_Port=13 DualBridge_Second_A1N1_Pin=14 "
               "DualBridge_Second_A1N2_Port=15 DualBridge_Second_A1N2_Pin=16 "
               "DualBridge_Second_B1N1_Port=17 DualBridge_Second_B1N1_Pin=18 "
               "DualBridge_Second_B1N2_Port=19 DualBridge_Second_B1N2_Pin=20",
     .settled = "in 1 1 1 1 out", .methods = ""},
    {.id = "DualBridge_TruncatesTowardZero", .sfunction = "DualBridge",
     .params = numbered(20, "0.02", {{0, "-0.5"}, {1, "250.9"}, {2, "-3.9"}, {19, "7.99"}}),
     .record = record(kDualBridgeEntries,
                      resultsOf(numbered(20, "", {{0, "0"}, {1, "250"}, {2, "-3"}, {19, "7"}})))},
    {.id = "DualBridge_IntegerRuleEdges", .sfunction = "DualBridge",
     .params = numbered(20, "0.02", {{0, "2147483647.9"}, {1, "2147483648"}, {2, "NaN"}, {3, "-Inf"},
                                     {4, "1e10"}, {5, "-2147483647.5"}, {6, "true"}, {7, "int8(-7)"}}),
     .record = record(kDualBridgeEntries,
                      resultsOf(numbered(20, "", {{0, "2147483647"}, {1, "-2147483648"}, {2, "-2147483648"},
                                                  {3, "-2147483648"}, {4, "-2147483648"}, {5, "-2147483647"},
                                                  {6, "1"}, {7, "-7"}})))},
    // The Second unit's lines are exported whatever the number setting says, and equal lines as given.
    {.id = "DualBridge_NumberOneStillExportsSecondUnit", .sfunction = "DualBridge",
     .params = numbered(20, "0.02", {{3, "1"}, {12, "5"}, {13, "6"}}),
     .record = record(kDualBridgeEntries, resultsOf(numbered(20, "", {{3, "1"}, {12, "5"}, {13, "6"}})))},
    {.id = "DualBridge_InputWidths", .sfunction = "DualBridge", .params = kDualBridge,
     .options = {.input_widths = {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
     .ports = kDualBridgePorts, .outputs = "", .settled = "in 1 2 3 4 out"},
    {.id = "DualBridge_SampleTimeInherited", .sfunction = "DualBridge", .params = numbered(20, "-1"),
     .sample_time = "[-1, 0]", .inheritance = false,
     .record = record(kDualBridgeEntries, resultsOf(kDualBridge))},
    {.id = "DualBridge_SampleTimeMinus2", .sfunction = "DualBridge", .params = numbered(20, "-2"),
     .error = invalidSampleTime("DualBridge", "-2"), .stage = Stage::SampleTimes,
     .sample_time = "[-2, 0]", .record = "none"},
    {.id = "DualBridge_TwentyParams", .sfunction = "DualBridge", .params = numbered(19, "0.02"),
     .error = "DualBridge: expects 21 dialog parameters, but 20 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "DualBridge_TwentyTwoParams", .sfunction = "DualBridge", .params = numbered(21, "0.02"),
     .error = "DualBridge: expects 21 dialog parameters, but 22 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "DualBridge_RefusedInputs", .sfunction = "DualBridge", .params = kDualBridge,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "DualBridge: the host refused 4 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "DualBridge_RefusedOutputs", .sfunction = "DualBridge", .params = kDualBridge,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "DualBridge: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in -1/1 -1/0 -1/0 -1/0 out?", .record = "none"},
    {.id = "DualBridge_FailingWriter", .sfunction = "DualBridge", .params = kDualBridge,
     .options = {.faults = {.fail_writer = true}},
     .error = "DualBridge: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- PowerBridge ----
    {.id = "PowerBridge_RecordFollowsTable", .sfunction = "PowerBridge", .params = kPowerBridge,
     .ports = kTwoInputs, .sample_time = "[0.01, 0]", .inheritance = false, .outputs = "",
     .record = record(kPowerBridgeEntries, resultsOf(kPowerBridge)), .settled = "in 1 1 out", .methods = ""},
    {.id = "PowerBridge_TruncatesTowardZero", .sfunction = "PowerBridge",
     .params = numbered(8, "0.01", {{1, "250.9"}, {3, "0.9"}}),
     .record = record(kPowerBridgeEntries, resultsOf(numbered(8, "", {{1, "250"}, {3, "0"}})))},
    {.id = "PowerBridge_EnableSecondOne", .sfunction = "PowerBridge", .params = numbered(8, "0.01", {{3, "1"}}),
     .record = record(kPowerBridgeEntries, resultsOf(numbered(8, "", {{3, "1"}})))},
    // The right enable line is exported whatever Enable_Second holds.
    {.id = "PowerBridge_EnableSecondNegative", .sfunction = "PowerBridge",
     .params = numbered(8, "0.01", {{3, "-1.5"}, {0, "NaN"}, {7, "4294967296"}}),
     .record = record(kPowerBridgeEntries,
                      resultsOf(numbered(8, "", {{3, "-1"}, {0, "-2147483648"}, {7, "-2147483648"}})))},
    {.id = "PowerBridge_InputWidths", .sfunction = "PowerBridge", .params = kPowerBridge,
     .options = {.input_widths = {{0, 1}, {1, 3}}}, .ports = kTwoInputs, .outputs = "",
     .settled = "in 1 3 out"},
    {.id = "PowerBridge_SampleTimeMinus2", .sfunction = "PowerBridge", .params = numbered(8, "-2"),
     .error = invalidSampleTime("PowerBridge", "-2"), .stage = Stage::SampleTimes, .record = "none"},
    {.id = "PowerBridge_EightParams", .sfunction = "PowerBridge", .params = numbered(7, "0.01"),
     .error = "PowerBridge: expects 9 dialog parameters, but 8 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "PowerBridge_TenParams", .sfunction = "PowerBridge", .params = numbered(9, "0.01"),
     .error = "PowerBridge: expects 9 dialog parameters, but 10 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "PowerBridge_RefusedInputs", .sfunction = "PowerBridge", .params = kPowerBridge,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "PowerBridge: the host refused 2 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "PowerBridge_RefusedOutputs", .sfunction = "PowerBridge", .params = kPowerBridge,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "PowerBridge: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in -1/1 -1/0 out?"},
    {.id = "PowerBridge_FailingWriter", .sfunction = "PowerBridge", .params = kPowerBridge,
     .options = {.faults = {.fail_writer = true}},
     .error = "PowerBridge: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- WheelDrive ----
    {.id = "WheelDrive_OrdinaryValues", .sfunction = "WheelDrive", .params = kWheelDrive,
     .ports = kTwoInputs, .sample_time = "[0.005, 0]", .inheritance = false, .outputs = "",
     .record = "WheelDrive_Tim_Index=3 Tim_Pin_Remap=0", .settled = "in 1 1 out", .methods = ""},
    {.id = "WheelDrive_IntegerRuleEdges", .sfunction = "WheelDrive", .params = {"-2147483648.9", "1e10", "0"},
     .sample_time = "[0, 0]", .record = "WheelDrive_Tim_Index=-2147483648 Tim_Pin_Remap=-2147483648"},
    {.id = "WheelDrive_InputWidths", .sfunction = "WheelDrive", .params = kWheelDrive,
     .options = {.input_widths = {{0, 2}, {1, 1}}}, .ports = kTwoInputs, .outputs = "",
     .settled = "in 2 1 out"},
    {.id = "WheelDrive_SampleTimeInherited", .sfunction = "WheelDrive", .params = {"1", "2", "-1"},
     .sample_time = "[-1, 0]", .inheritance = false, .record = "WheelDrive_Tim_Index=1 Tim_Pin_Remap=2"},
    {.id = "WheelDrive_SampleTimeMinus2", .sfunction = "WheelDrive", .params = {"1", "2", "-2"},
     .error = invalidSampleTime("WheelDrive", "-2"), .stage = Stage::SampleTimes, .record = "none"},
    {.id = "WheelDrive_TwoParams", .sfunction = "WheelDrive", .params = {"1", "2"},
     .error = "WheelDrive: expects 3 dialog parameters, but 2 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "WheelDrive_FourParams", .sfunction = "WheelDrive", .params = {"1", "2", "3", "0.005"},
     .error = "WheelDrive: expects 3 dialog parameters, but 4 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "WheelDrive_RefusedInputs", .sfunction = "WheelDrive", .params = kWheelDrive,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "WheelDrive: the host refused 2 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "WheelDrive_RefusedOutputs", .sfunction = "WheelDrive", .params = kWheelDrive,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "WheelDrive: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in -1/1 -1/0 out?"},
    {.id = "WheelDrive_FailingWriter", .sfunction = "WheelDrive", .params = kWheelDrive,
     .options = {.faults = {.fail_writer = true}},
     .error = "WheelDrive: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},
};

// The table is const at namespace scope and so has internal linkage: other source files cannot
// name it, and this line is its one use here. It must follow the table, whose name it passes on.
SFB_BLOCK_ROWS(Motor, kMotorCases);

}  // namespace sfb_test
