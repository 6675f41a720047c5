// The sfhost program as users and scripts meet it: command lines, exit statuses, the JSON
// contract of `inspect --json` and the .rtw text of `rtw`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "process.hpp"

namespace {

using nlohmann::json;
using sfb_test::runProcess;

// Puts the built program's path in front, so a test lists just what a user would type after it.
// The environment is inherited unchanged.
sfb_test::ProcessResult sfhost(std::vector<std::string> args) {
    args.insert(args.begin(), SFB_SFHOST);
    return runProcess(args);
}

// The reference document: a run that succeeds from end to end, checked member by member. Two of
// the values are fractional to show how the record turns them into integers.
TEST(Inspect, JsonDocumentOfPinSenseWithTheWorkedValues) {
    const auto r = sfhost({"inspect", "--json", "PinSense", "1", "13.7", "2", "-0.2", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    const std::vector<std::string> keys = {"sfunction", "module", "error", "stage", "params", "sizes",
                                           "inputs", "outputs", "sample_times",
                                           "model_reference_default_inheritance", "methods", "settled",
                                           "steps", "record", "runtime_params"};
    std::vector<std::string> got;
    // The document is parsed a second time because nlohmann::json sorts object keys, which would
    // hide the order they were printed in; ordered_json keeps it.
    const auto ordered = nlohmann::ordered_json::parse(r.out);
    for (const auto& item : ordered.items()) {
        got.push_back(item.key());
    }
    EXPECT_EQ(got, keys) << "keys and their order are part of the contract";
    EXPECT_EQ(doc["sfunction"], "PinSense");
    EXPECT_EQ(doc["module"]["exports"], json({"mexFunction", "mexfilerequiredapiversion"}));
    EXPECT_TRUE(doc["error"].is_null());
    EXPECT_EQ(doc["stage"], "done");
    EXPECT_EQ(doc["params"], json::parse(R"({"given": 5, "declared": 5, "attributes": [3, 3, 3, 3, 3]})"));
    EXPECT_EQ(doc["sizes"], json::parse(R"({"continuous_states": 0, "discrete_states": 0, "sample_times": 1,
        "rwork": 0, "iwork": 0, "pwork": 0, "modes": 0, "nonsampled_zcs": 0, "sim_state_compliance": 1,
        "options": 0})"));
    // An empty array says that the block declared zero input ports. A block that stopped before
    // declaring them gives null instead, as the next test shows.
    EXPECT_EQ(doc["inputs"], json::array());
    EXPECT_EQ(doc["outputs"], json::parse(R"([{"width": -1}])"));
    EXPECT_EQ(doc["sample_times"], json::parse(R"([{"period": -1.0, "offset": 0.0}])"));
    EXPECT_EQ(doc["model_reference_default_inheritance"], false);
    // The declared width -1 is dynamic; with no --width option it settles to 1 here.
    EXPECT_EQ(doc["settled"], json::parse(R"({"inputs": [], "outputs": [1]})"));
    // Two steps run when --steps is absent. The nesting is step, then port, then element: one port
    // with one element, twice.
    EXPECT_EQ(doc["steps"], json::parse(R"([{"outputs": [[0.0]]}, {"outputs": [[0.0]]}])"));
    // The first four values become entries and the fifth has none. Fractions are cut towards zero:
    // 13.7 gives 13, and -0.2 gives 0 where rounding down would give -1.
    EXPECT_EQ(doc["record"], json::parse(R"([
        {"name": "GPIO_Port", "type": "SSWRITE_VALUE_DTYPE_NUM", "dtype": "SS_INT32", "dtype_id": 6, "value": 1},
        {"name": "Pin_Index", "type": "SSWRITE_VALUE_DTYPE_NUM", "dtype": "SS_INT32", "dtype_id": 6, "value": 13},
        {"name": "GPIO_Mode", "type": "SSWRITE_VALUE_DTYPE_NUM", "dtype": "SS_INT32", "dtype_id": 6, "value": 2},
        {"name": "GPIO_Pull", "type": "SSWRITE_VALUE_DTYPE_NUM", "dtype": "SS_INT32", "dtype_id": 6, "value": 0}])"));
    EXPECT_EQ(doc["runtime_params"], json::array());
}

// One value too few stops the run in the sizes stage. The JSON document is still complete enough
// to parse, and the exit status is 1.
TEST(Inspect, JsonMarksWhatWasNeverDeclaredAsNull) {
    const auto r = sfhost({"inspect", "--json", "PinSense", "1", "2", "3", "4"});
    EXPECT_EQ(r.status, 1);
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["error"], "PinSense: expects 5 dialog parameters, but 4 were given");
    EXPECT_EQ(doc["stage"], "sizes");
    // The expected count was declared before the mismatch was found, so it is known even though
    // the run failed.
    EXPECT_EQ(doc["params"]["declared"], 5);
    // sizes stays an object whose members are null, while the lists below are null as a whole.
    EXPECT_TRUE(doc["sizes"]["continuous_states"].is_null());
    EXPECT_TRUE(doc["inputs"].is_null());
    EXPECT_TRUE(doc["outputs"].is_null());
    EXPECT_TRUE(doc["sample_times"].is_null());
    EXPECT_TRUE(doc["settled"].is_null());
    EXPECT_TRUE(doc["steps"].is_null());
    EXPECT_TRUE(doc["record"].is_null());
    // The error goes to stderr as well as into the document, so a script can read either.
    EXPECT_NE(r.err.find("expects 5 dialog parameters"), std::string::npos);
}

TEST(Inspect, JsonShowsUnwrittenElementsAsNullAndNonFiniteNumbersAsText) {
    const auto r = sfhost({"inspect", "--json", "--width", "0=3", "--steps", "1", "PinSense", "NaN", "1", "2",
                           "3", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    // The port is 3 wide but the block writes element 0 alone, so the other two are null rather
    // than 0. --steps 1 leaves a single step in the list.
    EXPECT_EQ(doc["steps"], json::parse(R"([{"outputs": [[0.0, null, null]]}])"));
    // NaN as the first value ends up in the integer entry as the lowest 32-bit number.
    EXPECT_EQ(doc["record"][0]["value"], -2147483648);
}

// The counterpart of PinSense: this block registers a run-time parameter and writes no record, so
// the two results swap roles in the document.
TEST(Inspect, JsonShowsVoltProbesRunTimeParameterAndNoRecord) {
    const auto r = sfhost({"inspect", "--json", "VoltProbe", "3", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["module"]["exports"], json({"mexFunction"}));
    // The missing version goes with the export list above, which lacks the
    // mexfilerequiredapiversion that PinSense has.
    EXPECT_TRUE(doc["module"]["api_version"].is_null());
    EXPECT_EQ(doc["params"]["attributes"], json({1, 1}));
    EXPECT_EQ(doc["sizes"]["options"], 2);
    EXPECT_EQ(doc["outputs"], json::parse(R"([{"width": 1}])"));
    EXPECT_EQ(doc["sample_times"], json::parse(R"([{"period": 0.5, "offset": 0.0}])"));
    EXPECT_EQ(doc["methods"], json({"mdlDerivatives", "mdlInitializeConditions", "mdlInitializeSampleTimes",
                                    "mdlInitializeSizes", "mdlOutputs", "mdlProcessParameters",
                                    "mdlSetWorkWidths", "mdlStart", "mdlTerminate", "mdlUpdate"}));
    // The first value, 3, comes back as the output in both steps; the second, 0.5, is the sample
    // period checked above.
    EXPECT_EQ(doc["steps"], json::parse(R"([{"outputs": [[3.0]]}, {"outputs": [[3.0]]}])"));
    EXPECT_TRUE(doc["record"].is_null());
    // dialog_index counts from 0, so it points at the first value on the command line.
    EXPECT_EQ(doc["runtime_params"], json::parse(R"([
        {"index": 0, "name": "VoltTap_Pin", "dtype": "SS_INT32", "dialog_index": 0, "value": 3}])"));

    // The same block with the registration refused by the host: the run ends in the outputs stage
    // with status 1, and the list is empty, not null.
    const auto refused = sfhost({"inspect", "--json", "--refuse-runtime-params", "VoltProbe", "3", "0.5"});
    EXPECT_EQ(refused.status, 1);
    const json none = json::parse(refused.out);
    EXPECT_EQ(none["error"], "VoltProbe: the host refused 1 run-time parameter (fault injection)");
    EXPECT_EQ(none["stage"], "outputs");
    EXPECT_EQ(none["runtime_params"], json::array());
}

TEST(Inspect, EverythingAfterTheNameIsAParameter) {
    // -0.2 and --json after the name are values, not options
    const auto r = sfhost({"inspect", "PinSense", "1", "13.7", "2", "-0.2", "--json"});
    // Parameters are counted from 1 in messages, so '--json' is the fifth value. Text that cannot
    // be read as a value gives status 2, and no block result is expected.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("parameter 5 '--json'"), std::string::npos) << r.err;
}

// Looks for fragments instead of the whole report, so its other lines may change without breaking
// this test.
TEST(Inspect, ReadableReportNamesTheDeclarationsAndTheRecord) {
    const auto r = sfhost({"inspect", "PinSense", "1", "13.7", "2", "-0.2", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text : {"S-function    PinSense", "outputs       0: width -1 (dynamically sized), settled 1",
                             "sample times  0: period -1, offset 0", "step 2        output 0 [0]",
                             "  Pin_Index 13\n", "result        ok"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
}

// One command line, without the program's path, and what it must lead to. An empty message matches
// any stderr, because searching for an empty string succeeds at once.
struct StatusCase {
    std::vector<std::string> args;
    int status;
    const char* message;  // on stderr
};

TEST(Commands, ExitStatusesAndTheirMessages) {
    // Status 2 covers command lines, values and modules that cannot be used; status 1 covers
    // failures of the block's run. A width for port 5 belongs to the second group, since the
    // number of ports is known after the block has declared them. Positions inside a value count
    // from 0: with brackets nested 64 deep at most, the 65th is reported at position 64.
    const StatusCase cases[] = {
        {{"inspect", "PinSense", "1", "13.7", "2", "-0.2", "0"}, 0, ""},
        {{"inspect", "--fail-writer", "PinSense", "1", "2", "3", "4", "5"}, 1,
         "PinSense: record writer: failure injected (--fail-writer)"},
        {{"inspect", "--refuse-outputs", "PinSense", "1", "2", "3", "4", "5"}, 1, "refused 1 output port"},
        {{"inspect", "PinSense", "1", "[1 2", "3", "4", "5"}, 2,
         "parameter 2 '[1 2': expected ']' to close '[' opened at position 0"},
        {{"inspect", "NoSuchBlock"}, 2, "no module for S-function 'NoSuchBlock'"},
        {{"inspect", "../PinSense"}, 2, "invalid S-function name '../PinSense'"},
        {{"inspect"}, 2, "missing the S-function NAME"},
        {{"inspect", "--width", "x", "PinSense"}, 2, "--width 'x': expected PORT=WIDTH"},
        {{"inspect", "--bogus", "PinSense", "1", "2", "3", "4", "5"}, 2, "unknown option '--bogus'"},
        {{"rtw", "--json", "PinSense", "1", "2", "3", "4", "5"}, 2, "unknown option '--json'"},
        {{"inspect", "--width", "5=3", "PinSense", "1", "2", "3", "4", "5"}, 1,
         "a width was given for output port 5, but the block has 1 output port"},
        {{"inspect", "PinSense", std::string(100000, '[')}, 2,
         "sfhost: parameter 1 '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[...': nesting deeper than 64 "
         "levels at position 64\n"},
        {{"inspect", "--path", SFB_FIXTURE_DIR, "Misnamed", "1"}, 2, "declares S-function 'SomethingElse'"},
        {{"frobnicate"}, 2, "sfhost: unknown command 'frobnicate'"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        const auto r = sfhost(args);
        // Some rows consist of the command alone, so args[1] may be read only after checking the
        // size.
        EXPECT_EQ(r.status, c.status) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// What a command leaves unhandled is a message and an exit status, never an abort.
TEST(Commands, AnExceptionBecomesAMessageAndAnExitStatus) {
    using sfhost::cli::runCommand;
    // The lambdas that just throw need the explicit int return type; without it they would be
    // deduced as returning void and would not fit a runner that yields a status.
    const struct {
        sfhost::cli::Runner run;
        int status;
        const char* message;
    } cases[] = {
        {[] { return 0; }, 0, ""},
        {[]() -> int { throw sfhost::cli::UsageError("sim: --stop must be a finite time"); }, 2,
         "sfhost: sim: --stop must be a finite time\n"},
        {[]() -> int { throw std::runtime_error("cannot write /dev/full: No space left on device"); }, 1,
         "sfhost: internal error: cannot write /dev/full: No space left on device\n"},
        {[]() -> int { throw std::bad_alloc(); }, 1, "sfhost: out of memory\n"},  // never an internal error
        {[]() -> int { throw 42; }, 1, "sfhost: internal error: an exception of unknown type\n"},
    };
    for (const auto& c : cases) {
        // Captures must be opened and collected in pairs, once per row. The comparison is exact,
        // so the row that returns 0 also proves that success prints nothing.
        testing::internal::CaptureStderr();
        const int status = runCommand(c.run);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status, c.status) << c.message;
    }
}

TEST(Commands, ModulePathComesFromOptionsThenTheEnvironment) {
    // The list is separated by colons, and its first folder does not exist: the search has to go
    // past it to find Probe in the second.
    auto viaEnv = runProcess({SFB_SFHOST, "inspect", "Probe", "1", "0", "1", "2"},
                             {"SFHOST_PATH=/nonexistent:" SFB_FIXTURE_DIR});
    EXPECT_EQ(viaEnv.status, 0) << viaEnv.err;
    auto viaOption = sfhost({"inspect", "--path", SFB_FIXTURE_DIR, "Probe", "1", "0", "1", "2"});
    EXPECT_EQ(viaOption.status, 0) << viaOption.err;
    // With neither source naming the fixture folder, Probe is not found. This relies on the
    // inherited environment not naming it either.
    auto missing = sfhost({"inspect", "Probe", "1", "0", "1", "2"});
    EXPECT_EQ(missing.status, 2);
}

TEST(Rtw, PrintsOnlyTheRecord) {
    const auto r = sfhost({"rtw", "PinSense", "1", "13.7", "2", "-0.2", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Exact equality keeps any report text out of stdout, so the output can be used as it is.
    EXPECT_EQ(r.out, "SFcnParamSettings {\n  GPIO_Port 1\n  Pin_Index 13\n  GPIO_Mode 2\n  GPIO_Pull 0\n}\n");
}

TEST(Rtw, PrintsVoltProbesRunTimeParameterAndNothingForDAC) {
    const auto probe = sfhost({"rtw", "VoltProbe", "2.9", "0.5"});
    EXPECT_EQ(probe.status, 0) << probe.err;
    // 2.9 is cut to 2, as record values are. DialogIndex counts from 0.
    EXPECT_EQ(probe.out, "Parameter {\n  Name \"VoltTap_Pin\"\n  DataType SS_INT32\n  DialogIndex 0\n  Value 2\n}\n");
    const auto dac = sfhost({"rtw", "DAC", "0"});
    EXPECT_EQ(dac.status, 0) << dac.err;
    // Having nothing to print is a success with empty output, not an error.
    EXPECT_EQ(dac.out, "");
}

}  // namespace
