// Whole models in-process: the model's errors, width propagation, sample times, execution
// order, module sharing, and two instances of every block in one model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "model_rtw.hpp"
#include "record_writer.hpp"
#include "model_support.hpp"
#include "simulation.hpp"
#include "test_support.hpp"

namespace {

using namespace sfb_test;
using sfhost::model::CompiledBlock;
using sfhost::model::CompiledModel;
using sfhost::model::ModelBuild;

// Each word is followed by its ports' widths, so a source of width 3 gives "in out 3" and a
// two-input sink "in 3 5 out".
std::string widths(const CompiledBlock& b) {
    std::string out = "in";
    for (int w : b.input_widths) out += " " + std::to_string(w);
    out += " out";
    for (int w : b.output_widths) out += " " + std::to_string(w);
    return out;
}

// Shows the first sample time only. A constant block's infinite period prints as "[Inf, 0]", and a
// block with an empty list reads "none".
std::string sampleTime(const CompiledBlock& b) {
    if (b.sample_times.empty()) {
        return "none";
    }
    return "[" + sfhost::formatDouble(b.sample_times[0].period) + ", " +
           sfhost::formatDouble(b.sample_times[0].offset) + "]";
}

// ---- errors -------------------------------------------------------------------------------

struct ErrorRow {
    // Becomes the suffix of the googletest name, so it must be unique in its suite and hold only
    // letters and digits.
    const char* name;
    std::string model;
    std::string expected;  // every diagnostic, "LINE: error: message"
};

// googletest finds this by argument-dependent lookup. Printing the name alone keeps output short
// even for the rows whose model text runs to 200000 characters.
void PrintTo(const ErrorRow& row, std::ostream* out) { *out << row.name; }

class ModelErrors : public testing::TestWithParam<ErrorRow> {};

// A failed build must hand out no model at all. The diagnostics are compared whole, so an
// additional warning, a missing error or a changed order fails a row as much as wrong wording
// does.
TEST_P(ModelErrors, NameTheBlockTheFieldAndTheLine) {
    const ModelBuild build = buildText(GetParam().model);
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build), GetParam().expected);
}

const std::string kPin = sfunction("P", "PinSense", "1, 13, 2, 0, 0");  // lines 6-11 of a model

INSTANTIATE_TEST_SUITE_P(
    Rows, ModelErrors,
    testing::Values(
        ErrorRow{"StopTimeNaN", modelText(kPin, "FixedStep \"0.01\"\n  StopTime \"NaN\""),
                 "4: error: StopTime NaN is not a number\n"},
        ErrorRow{"UnsupportedType", modelText(builtin("MATLABFcn", "G")),
                 "7: error: m/G: BlockType 'MATLABFcn' is not supported (the README's table of supported block types "
                 "lists what the host runs)\n"},
        ErrorRow{"ContinuousType", modelText(builtin("Integrator", "I")),
                 "7: error: m/I: BlockType 'Integrator' is a continuous-time block; the host simulates discrete "
                 "models only\n"},
        ErrorRow{"UndefinedVariable", modelText(sfunction("P", "PinSense", "1, 13, 2, pull, 0")),
                 "10: error: m/P: Parameters: parameter 4 'pull': undefined variable 'pull' at position 0\n"},
        ErrorRow{"BadLiteral", modelText(sfunction("P", "PinSense", "1, [13, 2, 0, 0")),
                 "10: error: m/P: Parameters: expected ']' to close '[' opened at position 3, found end of input at position 15\n"},
        ErrorRow{"DuplicateName", modelText(kPin + kPin), "14: error: duplicate block name 'm/P' (first defined on line 6)\n"},
        ErrorRow{"MissingBlock", modelText(kPin + line("P", 1, "Nope", 1)),
                 "15: error: DstBlock 'Nope' is not a block of 'm'\n"},
        ErrorRow{"MissingPort", modelText(kPin + builtin("Scope", "S") + line("P", 2, "S", 1) + line("P", 1, "S", 2)),
                 "19: error: a Line starts at output port 2 of 'm/P', which has 1 output ports\n"
                 "25: error: a Line ends at input port 2 of 'm/S', which has 1 input ports\n"},
        ErrorRow{"DrivenTwice",
                 modelText(kPin + builtin("Ground", "G") + builtin("Scope", "S") + line("P", 1, "S", 1) +
                           line("G", 1, "S", 1)),
                 "29: error: input port 1 of 'm/S' is driven twice: by output port 1 of 'm/P' and by output port 1 of 'm/G'\n"},
        ErrorRow{"PortNotANumber",
                 modelText(kPin + builtin("Scope", "S") +
                           "    Line {\n      SrcBlock \"P\"\n      SrcPort 1\n      DstBlock \"S\"\n      DstPort 1x\n    }\n"),
                 "20: error: DstPort '1x' is not a port number (ports count from 1)\n"},
        // Port words are read; the host runs no trigger, enable, state, action or reset port yet.
        ErrorRow{"PortWord",
                 modelText(kPin + builtin("Scope", "S") +
                           "    Line {\n      SrcBlock \"P\"\n      SrcPort 1\n      DstBlock \"S\"\n      DstPort trigger\n    }\n"),
                 "20: error: a Line ends at the trigger port of 'm/S', which is not a subsystem\n"},
        ErrorRow{"ModelReference", modelText(builtin("ModelReference", "R", "ModelNameDialog \"engine\"")),
                 "7: error: m/R: a ModelReference block (model 'engine'): the host cannot read referenced models\n"},
        ErrorRow{"UsedChart", modelText(sfunction("C", "sf_sfun", "")),
                 "9: error: m/C: a Stateflow chart (S-function 'sf_sfun'): the host cannot run charts\n"},
        ErrorRow{"ParameterCount", modelText(sfunction("P", "PinSense", "1, 13, 2, 0")),
                 "6: error: m/P: expects 5 dialog parameters, but 4 were given\n"},
        ErrorRow{"UnknownModule", modelText(sfunction("X", "NoSuchBlock", "") + sfunction("Y", "NoSuchBlock", "")),
                 "6: error: m/X: FunctionName 'NoSuchBlock': no module for S-function 'NoSuchBlock' on the module path (" +
                     std::string(SFB_FIXTURE_DIR) + ", " + SFB_MODULE_DIR + ")\n"},
        ErrorRow{"ConstantText", modelText(builtin("Constant", "K", "Value \"'on'\"")),
                 "9: error: m/K: Value ''on'' is not a real numeric or logical value\n"},
        ErrorRow{"VariableStep", modelText(kPin, "Solver ode45"),
                 "3: error: Solver 'ode45' is a variable-step solver; build needs a fixed-step one, as code generation for "
                 "the target does (e.g. FixedStepDiscrete)\n"},
        ErrorRow{"BadFixedStep", modelText(kPin, "FixedStep \"-0.1\""),
                 "3: error: FixedStep -0.1 must be a finite number greater than 0\n"},
        // User text in a message is cut short: a huge literal or name gives a line of sane length.
        ErrorRow{"HugeLiteralQuotedShort",
                 modelText(builtin("Constant", "K", "Value \"" + std::string(100000, '[') + std::string(100000, ']') + "\"")),
                 "9: error: m/K: Value '" + std::string(60, '[') + "...': nesting deeper than 64 levels at position 64\n"},
        ErrorRow{"HugeNameQuotedShort", modelText(kPin + line("P", 1, std::string(5000, 'N'), 1)),
                 "15: error: DstBlock '" + std::string(60, 'N') + "...' is not a block of 'm'\n"},
        ErrorRow{"EveryErrorReported",
                 modelText(sfunction("P", "PinSense", "1, x, 2, 0, 0") + builtin("MATLABFcn", "G") + builtin("Scope", "S") +
                           line("Q", 1, "S", 1)),
                 "21: error: SrcBlock 'Q' is not a block of 'm'\n"
                 "10: error: m/P: Parameters: parameter 2 'x': undefined variable 'x' at position 0\n"
                 "13: error: m/G: BlockType 'MATLABFcn' is not supported (the README's table of supported block "
                 "types lists what the host runs)\n"},
        // Relay parameters: input width, feedthrough, output width, period; Probe: period,
        // offset, width, value.
        ErrorRow{"IndependentErrorsOfEveryStage",
                 modelText(sfunction("P", "Relay", "-1, x, -1, -1") + sfunction("K", "Relay", "-1, 0, 2, -1") +
                           sfunction("R", "Relay", "3, 0, -1, -1") + sfunction("F", "Probe", "0.015, 0, 1, 1") +
                           sfunction("A", "Relay", "-1, 1, -1, -1") + line("K", 1, "R", 1) + line("A", 1, "A", 1)),
                 "10: error: m/P: Parameters: parameter 2 'x': undefined variable 'x' at position 0\n"
                 "39: error: width mismatch: output port 1 of 'm/K' has width 2, but input port 1 of 'm/R' has width 3\n"
                 "24: error: m/F: sample time period 0.015 is not an integer multiple of the fixed step size 0.01\n"
                 "30: error: algebraic loop through direct-feedthrough inputs: 'm/A' -> 'm/A'\n"},
        ErrorRow{"WhatDependsOnAFailedBlockIsLeftOut",
                 modelText(sfunction("P", "Relay", "-1, x, 3, -1") + sfunction("R", "Relay", "-1, 0, -1, -1") +
                           sfunction("Q", "Relay", "3, 0, 1, 0.02") + sfunction("F", "Probe", "0.015, 0, 1, 1") +
                           sfunction("T", "Relay", "-1, 0, 1, -1") + line("P", 1, "R", 1) + line("R", 1, "Q", 1) +
                           line("F", 1, "T", 1)),
                 "10: error: m/P: Parameters: parameter 2 'x': undefined variable 'x' at position 0\n"
                 "24: error: m/F: sample time period 0.015 is not an integer multiple of the fixed step size 0.01\n"},
        // Each independent algebraic loop has its own diagnostic, a block feeding itself too;
        // C only hangs behind the first loop.
        ErrorRow{"EveryAlgebraicLoop",
                 modelText(sfunction("E", "Relay", "-1, 1, -1, -1") + sfunction("A", "Relay", "-1, 1, -1, -1") +
                           sfunction("B", "Relay", "-1, 1, -1, -1") + sfunction("C", "Relay", "-1, 1, -1, -1") +
                           sfunction("D", "Relay", "-1, 1, -1, -1") + sfunction("F", "Relay", "-1, 1, -1, -1") +
                           line("A", 1, "B", 1) + line("B", 1, "A", 1) + line("B", 1, "C", 1) + line("F", 1, "D", 1) +
                           line("D", 1, "F", 1) + line("E", 1, "E", 1)),
                 "6: error: algebraic loop through direct-feedthrough inputs: 'm/E' -> 'm/E'\n"
                 "12: error: algebraic loop through direct-feedthrough inputs: 'm/A' -> 'm/B' -> 'm/A'\n"
                 "30: error: algebraic loop through direct-feedthrough inputs: 'm/D' -> 'm/F' -> 'm/D'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A flood of errors keeps the first ones and counts the rest.
TEST(ModelErrorFlood, StopsAfterTheFirstDiagnosticsWithACountOfTheRest) {
    // One Line with a thousand branches that all end at the same input port. The first branch
    // drives it, and each of the other 999 is a driver too many.
    std::string branches;
    for (int k = 0; k < 1000; ++k) {
        branches += "      Branch {\n        DstBlock \"S\"\n        DstPort 1\n      }\n";
    }
    const ModelBuild build = buildText(modelText(builtin("Ground", "G") + builtin("Scope", "S") +
                                                 "    Line {\n      SrcBlock \"G\"\n      SrcPort 1\n" + branches +
                                                 "    }\n"));
    // The list is capped while errorCount goes on counting. Of 999 errors the closing line counts
    // 899 as left out, which leaves the 100 that are kept.
    EXPECT_EQ(build.diagnostics.items().size(), sfhost::model::kMaxDiagnostics);
    EXPECT_EQ(build.diagnostics.errorCount(), 999u) << "every second driver counts";
    // Only the end of the rendered text is compared, and on failure only its last 200 characters
    // are printed, so the kept diagnostics don't flood the log.
    EXPECT_TRUE(build.diagnostics.render().ends_with(": ... and 899 more diagnostics\n"))
        << build.diagnostics.render().substr(build.diagnostics.render().size() - 200);
}

// The variables text mixes both comment signs, lines with and without a semicolon, and an integer
// conversion. FixedStep names Ts without quotes, so a bare word in the settings is looked up just
// like a quoted expression.
TEST(ModelVariables, NamesInParametersAndSettingsTakeTheFileValues) {
    const ModelBuild build = buildText(modelText(sfunction("P", "PinSense", "port, pin, 2, 0, 0"), "FixedStep Ts"),
                                       "% board pins\nport = 3   # port C\npin = int8(port + 4)\nTs = 0.005;\n");
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    // Constness of the build doesn't reach the model it points to, so a const ModelBuild still
    // gives a mutable CompiledModel.
    CompiledModel& m = *build.model;
    EXPECT_EQ(m.fixedStep(), 0.005);
    ASSERT_TRUE(sfhost::model::writeRecords(m, const_cast<sfhost::model::Diagnostics&>(build.diagnostics)));
    // port is 3, so pin is int8(3 + 4) = 7; the last three values are the literals 2, 0 and 0, of
    // which the record shows the first two.
    EXPECT_EQ(describeRecord(block(m, "P").instance->state()), "GPIO_Port=3 Pin_Index=7 GPIO_Mode=2 GPIO_Pull=0");
}

// A variables file of `a = 1` and then `lines` lines of `a = [a a ...]` with `copies` a's.
std::string selfReferences(int lines, int copies) {
    std::string row = "a = [";
    for (int k = 0; k < copies; ++k) row += k == 0 ? "a" : " a";
    std::string out = "a = 1;\n";
    for (int k = 0; k < lines; ++k) out += row + "];\n";
    return out;
}

TEST(ModelVariables, ABadLineNamesTheFileAndLine) {
    // The NUL row passes an explicit length of 14, since a plain literal would end at its NUL. The
    // last row stays under the limit of a single value, as zeros(4000) has 16000000 elements, but
    // five of them make 80000000 and pass the workspace's own limit of 67108864, which four would
    // not.
    const struct {
        std::string vars;
        // Only the end can be compared, because the message starts with the path of a scratch
        // folder that changes from run to run.
        std::string error;  // the end of what()
    } cases[] = {
        {"a = 1\nb = [1 2\n", "vars.txt:2: b: expected ']' to close '[' opened at position 0, found end of input at position 4"},
        {"a = 1\n\n" + std::string(100000, '?'), "vars.txt:3: statement '" + std::string(60, '?') +
                                                  "...' is outside what the host reads: only assignments 'name = value' are read"},
        {"a = 1\nif a\n  b = 2\nend\n", "vars.txt:2: statement 'if a' is outside what the host reads: 'if' blocks are not read"},
        {"a = 1\r\n" + std::string(size_t{1} << 21, ' ') + "\nb = 2\n", "vars.txt:2: line longer than 1048576 bytes"},
        {std::string("a = 1\n  b\0 = 2", 14), "vars.txt:2: NUL byte in the variables file"},
        // Values that grow by self-reference stop at the element bound, long before gigabytes.
        {selfReferences(40, 2), "vars.txt:26: a: a 1x33554432 value has more than the limit of 16777216 elements at position 1"},
        {selfReferences(60, 40), "vars.txt:6: a: a 1x102400000 value has more than the limit of 16777216 elements at position 1"},
        {"a = zeros(4000); b = zeros(4000); c = zeros(4000); d = zeros(4000); e = zeros(4000);",
         "vars.txt:1: the base workspace would hold 80000000 elements, more than its limit of 67108864"},
    };
    for (const auto& c : cases) {
        try {
            // An error in a variables file leaves buildText as an MdlError rather than as a
            // diagnostic in the returned build. ADD_FAILURE is therefore reached only when the bad
            // text was accepted, and an exception of another type fails the test by escaping.
            buildText(modelText(kPin), c.vars);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const sfhost::model::MdlError& e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(c.error)) << e.what();
        }
    }
}

TEST(ModelVariables, ExpressionsInSettingsAndParametersAndSeveralFilesReadInOrder) {
    // buildText takes at most one variables text, so this test writes its files and calls
    // buildModel itself, with that function's default limits.
    ScratchDir dir;
    const auto model = dir.write("m.mdl", modelText(sfunction("P", "PinSense", "pins.port, pins.pin + 1, 2, 0, 0"),
                                                    "FixedStep \"2*Ts\"\n  StopTime \"sim.endTime\""));
    // The two files together fill one struct: pins.port comes from here and pins.pin from the
    // later file, so reading the second must add to pins and not replace it.
    const auto first = dir.write("a.m", "Ts = 0.001; pins.port = 1;\nsim.endTime = 5;");
    const auto second = dir.write("b.m", "Ts = Ts * 5;  % the later file sees the earlier's values\npins.pin = 12;");
    const ModelBuild build = sfhost::model::buildModel(model, {first, second}, testLoader());
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    // Ts is 0.001 after the first file and 0.005 after the second, and FixedStep is 2*Ts = 0.01.
    // Had the second file not seen the first one's Ts, its own line Ts = Ts * 5 would have had
    // nothing to read.
    EXPECT_EQ(build.model->fixedStep(), 0.01);
    EXPECT_EQ(build.model->settings.stop_time, 5.0);
    ASSERT_TRUE(sfhost::model::writeRecords(*build.model, const_cast<sfhost::model::Diagnostics&>(build.diagnostics)));
    // Pin_Index is pins.pin + 1 = 12 + 1 = 13.
    EXPECT_EQ(describeRecord(block(*build.model, "P").instance->state()), "GPIO_Port=1 Pin_Index=13 GPIO_Mode=2 GPIO_Pull=0");
}

TEST(ModelVariables, CallbacksRunAfterTheFilesInOrderAndAnUnsupportedOneIsSkippedWhole) {
    // PreLoadFcn sees the variables file; PostLoadFcn and InitFcn see what ran before them.
    const ModelBuild ok = buildText(
        modelText(sfunction("P", "PinSense", "port, pin, mode, 0, 0"),
                  "FixedStep \"Ts\"\n  PreLoadFcn \"port = base + 1;\\nTs = 0.5;\"\n  PostLoadFcn \"pin = port * 2\"\n"
                  "  InitFcn \"mode = pin - 4; Ts = Ts / 5;\""),
        "base = 2;");
    ASSERT_NE(ok.model, nullptr) << diagnostics(ok);
    // PreLoadFcn sets Ts to 0.5 and InitFcn divides it by 5, so a FixedStep of 0.1 shows that the
    // settings are evaluated after the last callback.
    EXPECT_EQ(ok.model->fixedStep(), 0.1);
    ASSERT_TRUE(sfhost::model::writeRecords(*ok.model, const_cast<sfhost::model::Diagnostics&>(ok.diagnostics)));
    // base = 2 gives port = 3 in PreLoadFcn, then pin = 6 in PostLoadFcn, then mode = 6 - 4 = 2 in
    // InitFcn. Running them in another order would leave one of the names undefined.
    EXPECT_EQ(describeRecord(block(*ok.model, "P").instance->state()), "GPIO_Port=3 Pin_Index=6 GPIO_Mode=2 GPIO_Pull=0");

    // pin = 3 stands before the unsupported `if`, yet pin is undefined afterwards: a callback that
    // can't be read in full must leave no variable behind. The skip is only a warning; the build
    // fails because a block uses the variable, and that error names the skipped callback so the
    // user can connect the two.
    const ModelBuild skipped = buildText(modelText(sfunction("P", "PinSense", "1, pin, 2, 0, 0"),
                                                   "FixedStep \"0.01\"\n  PreLoadFcn \"pin = 3; if pin > 2, disp(pin), end\""));
    EXPECT_EQ(skipped.model, nullptr);
    EXPECT_EQ(diagnostics(skipped),
              "4: warning: PreLoadFcn skipped: statement 'if pin > 2' is outside what the host reads ('if' blocks are not read)\n"
              "11: error: m/P: Parameters: parameter 2 'pin': undefined variable 'pin' at position 0 (skipped callback "
              "PreLoadFcn)\n");

    const ModelBuild failing = buildText(modelText(kPin, "FixedStep \"0.01\"\n  InitFcn \"a = 1;\\nb = nope + 1;\""));
    EXPECT_EQ(failing.model, nullptr);
    EXPECT_EQ(diagnostics(failing), "5: error: InitFcn: b: undefined variable 'nope' at position 0\n");
}

// ---- widths -------------------------------------------------------------------------------

// Relay parameters: input width, feedthrough, output width, period.
TEST(ModelWidths, DynamicPortsTakeTheirDriversWidthAlongAChain) {
    // K is 3 wide and drives R, whose input and output are both dynamic, so the 3 passes through R
    // to the Scope's first input. F's fixed width of 5 arrives at the second input, which shows
    // that a Scope's ports are sized separately.
    const ModelBuild build = buildText(modelText(
        builtin("Constant", "K", "Value \"[1 2 3]\"") + sfunction("R", "Relay", "-1, 1, -1, -1") +
        sfunction("F", "Probe", "0.01, 0, 5, 1") + builtin("Scope", "S", "NumInputPorts \"2\"") + line("K", 1, "R", 1) +
        line("R", 1, "S", 1) + line("F", 1, "S", 2)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    const CompiledModel& m = *build.model;
    EXPECT_EQ(widths(block(m, "K")), "in out 3");
    EXPECT_EQ(widths(block(m, "R")), "in 3 out 3") << "a dynamic output follows input 0";
    EXPECT_EQ(widths(block(m, "S")), "in 3 5 out");
    // Diagnostics hold warnings as well as errors, so this also proves that a fully connected
    // model builds without a warning.
    EXPECT_EQ(diagnostics(build), "");
}

// Here the width travels against the signal: Ground has none of its own and takes the 4 of the
// input it drives. R's output is fixed at 2 and must not be touched by that.
TEST(ModelWidths, GroundTakesTheFixedWidthItDrives) {
    const ModelBuild build =
        buildText(modelText(builtin("Ground", "G") + sfunction("R", "Relay", "4, 1, 2, -1") + line("G", 1, "R", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(widths(block(*build.model, "G")), "in out 4");
    EXPECT_EQ(widths(block(*build.model, "R")), "in 4 out 2");
}

TEST(ModelWidths, MismatchedFixedWidthsNameBothEnds) {
    const ModelBuild build = buildText(modelText(builtin("Constant", "K", "Value \"[1 2]\"") +
                                                 sfunction("R", "Relay", "3, 1, -1, -1") + line("K", 1, "R", 1)));
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build),
              "20: error: width mismatch: output port 1 of 'm/K' has width 2, but input port 1 of 'm/R' has width 3\n");
}

// Built-in blocks are held to --max-width as S-functions are; the blocks that take their width
// from a failed one, through a chain in any file order, are left out without diagnostics.
TEST(ModelWidths, TheWidthLimitHoldsForBuiltInBlocksAndLeavesOutWhatTakesTheirWidth) {
    // The relays stand in the reverse of the signal's order, and their source comes after them, so
    // a single pass down the file could not settle them.
    const std::string relays = sfunction("R3", "Relay", "-1, 0, -1, -1") + sfunction("R2", "Relay", "-1, 0, -1, -1") +
                               sfunction("R", "Relay", "-1, 0, -1, -1");
    const std::string chain = line("K", 1, "R", 1) + line("R", 1, "R2", 1) + line("R2", 1, "R3", 1);
    // With the limit at 2 only K, which is 3 wide, is over it. R, R2 and R3 have no width to take
    // and must stay silent, while J and S form a separate part within the limit and have nothing
    // to report.
    const ModelBuild build = buildText(
        modelText(relays + builtin("Constant", "K", "Value \"[1 2 3]\"") + builtin("Constant", "J", "Value \"[1 2]\"") +
                  builtin("Scope", "S") + chain + line("J", 1, "S", 1)),
        "", 2);
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build),
              "24: error: m/K: output port 1 width 3 exceeds the host's limit of 2 elements (raise it with --max-width)\n");
    // The same chain under a limit of 3 builds, so the limit is inclusive: a width equal to it is
    // accepted.
    const ModelBuild raised = buildText(modelText(relays + builtin("Constant", "K", "Value \"[1 2 3]\"") + chain), "", 3);
    ASSERT_NE(raised.model, nullptr) << diagnostics(raised);
    EXPECT_EQ(widths(block(*raised.model, "R3")), "in 3 out 3");
}

// Loops through inputs without direct feedthrough are legal; their widths settle whatever the
// file order. Relay parameters: input width, feedthrough, output width, period.
struct LoopWidthRow {
    const char* name;
    std::string system;
    // Both blocks are checked in one string, so a row must name its two blocks A and B.
    std::string expected;  // "A in .. out ..; B in .. out .."
};

void PrintTo(const LoopWidthRow& row, std::ostream* out) { *out << row.name; }

class ModelLoopWidths : public testing::TestWithParam<LoopWidthRow> {};

// A settled loop must also be silent: a width found by going round the loop must not leave a
// mismatch or an unconnected-input warning behind.
TEST_P(ModelLoopWidths, SettleToTheKnownWidthWhateverTheFileOrder) {
    const ModelBuild build = buildText(modelText(GetParam().system));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ("A " + widths(block(*build.model, "A")) + "; B " + widths(block(*build.model, "B")), GetParam().expected);
    EXPECT_EQ(diagnostics(build), "");
}

// These relays have no direct feedthrough. With it, the loop would be an algebraic one and the
// build would fail whatever the widths.
const std::string kFixedOut3 = sfunction("A", "Relay", "-1, 0, 3, -1");
const std::string kDynamicB = sfunction("B", "Relay", "-1, 0, -1, -1");
const std::string kLoopAB = line("A", 1, "B", 1) + line("B", 1, "A", 1);

// In the first two rows A's fixed output of 3 reaches B's input, B's output follows its input, and
// the 3 comes back to A's input. In the third row only B's input is known: its 2 fixes A's output
// backwards and A's input by way of B's output. In the last row nothing on the loop has a width,
// and both blocks fall back to 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModelLoopWidths,
    testing::Values(LoopWidthRow{"FixedOutputFirst", kFixedOut3 + kDynamicB + kLoopAB, "A in 3 out 3; B in 3 out 3"},
                    LoopWidthRow{"FixedOutputLast", kDynamicB + kFixedOut3 + kLoopAB, "A in 3 out 3; B in 3 out 3"},
                    LoopWidthRow{"FixedInputAcrossTheLoop",
                                 sfunction("A", "Relay", "-1, 0, -1, -1") + sfunction("B", "Relay", "2, 0, -1, -1") +
                                     kLoopAB,
                                 "A in 2 out 2; B in 2 out 2"},
                    LoopWidthRow{"NothingKnownSettlesToOne", sfunction("A", "Relay", "-1, 0, -1, -1") + kDynamicB + kLoopAB,
                                 "A in 1 out 1; B in 1 out 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelWidths, AMismatchOnALoopNamesBothEnds) {
    const ModelBuild build = buildText(modelText(kDynamicB + kFixedOut3 + sfunction("C", "Relay", "2, 0, -1, -1") +
                                                 line("A", 1, "B", 1) + line("B", 1, "C", 1) + line("C", 1, "A", 1)));
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build),
              "33: error: width mismatch: output port 1 of 'm/B' has width 3, but input port 1 of 'm/C' has width 2\n");
}

TEST(ModelWidths, AnUnconnectedInputWarnsSettlesToOneAndReadsZeros) {
    // Not const, unlike most builds here, because simulate takes the build's diagnostics to report
    // into.
    ModelBuild build = buildText(modelText(sfunction("R", "Relay", "-1, 1, -1, -1") + builtin("Scope", "S") +
                                           line("R", 1, "S", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(diagnostics(build), "6: warning: 'm/R': input port 1 is not connected; it reads zeros\n");
    CompiledModel& m = *build.model;
    EXPECT_EQ(widths(block(m, "R")), "in 1 out 1");
    const auto signals = sfhost::model::loggedSignals(m);
    // The Scope's one input of width 1 gives one logged signal, whose label has no element index.
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].label, "m/S:in1");
    // Starts at a value that neither an unread input nor the relay's sum would give, so an
    // observer that is not called shows up as a failure.
    double seen = -1;
    // The signal's pointer was taken before the run; the observer reads through it after the step,
    // when the relay has written its output.
    sfhost::model::simulate(m, 1, [&](uint64_t, double) { seen = *signals[0].value; }, build.diagnostics);
    EXPECT_EQ(seen, 1.0) << "zeros in, plus one";
}

// ---- sample times -------------------------------------------------------------------------

TEST(ModelSampleTimes, InheritedBlocksTakeTheirDriversPeriodElseTheFixedStep) {
    // Each block covers one case: R has a single driver, S a sampled one and a constant one, T
    // only a constant one, and Alone just itself. The default settings give the fixed step of 0.01
    // that Alone falls back to.
    const ModelBuild build = buildText(modelText(
        sfunction("F", "Probe", "0.02, 0, 1, 1") + sfunction("R", "Relay", "-1, 0, -1, -1") +
        sfunction("Alone", "Relay", "-1, 0, -1, -1") + builtin("Constant", "K") + builtin("Terminator", "T") +
        builtin("Scope", "S", "NumInputPorts \"2\"") + line("F", 1, "R", 1) + line("K", 1, "T", 1) +
        line("R", 1, "S", 1) + line("K", 1, "S", 2) + line("Alone", 1, "Alone", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    const CompiledModel& m = *build.model;
    EXPECT_EQ(sampleTime(block(m, "R")), "[0.02, 0]");
    EXPECT_EQ(sampleTime(block(m, "S")), "[0.02, 0]") << "the fastest of its drivers, ignoring the constant one";
    EXPECT_EQ(sampleTime(block(m, "T")), "[Inf, 0]") << "driven by a constant only";
    EXPECT_EQ(sampleTime(block(m, "Alone")), "[0.01, 0]") << "its only driver is itself";
    EXPECT_EQ(block(m, "R").instance->state().sample_times[0].period, 0.02) << "the block sees the resolved period";
}

// Relay parameters: input width, feedthrough, output width, period.
TEST(ModelSampleTimes, InALoopTheFastestRateThatReachesABlockWinsWhateverTheFileOrder) {
    // A's own period of 0.03 enters the loop A, B and has to reach B, which stands first in the
    // file. X and Y form a loop with no rate in it, so they fall back to the fixed step of 0.01.
    // The Scopes then each compare one loop with F: S picks min(0.03, 0.02) = 0.02 and T picks
    // min(0.01, 0.02) = 0.01.
    const ModelBuild build = buildText(modelText(
        sfunction("B", "Relay", "-1, 0, -1, -1") + sfunction("A", "Relay", "-1, 0, -1, 0.03") +
        sfunction("F", "Probe", "0.02, 0, 1, 1") + sfunction("X", "Relay", "-1, 0, -1, -1") +
        sfunction("Y", "Relay", "-1, 0, -1, -1") + builtin("Scope", "S", "NumInputPorts \"2\"") +
        builtin("Scope", "T", "NumInputPorts \"2\"") + line("A", 1, "B", 1) + line("B", 1, "A", 1) +
        line("B", 1, "S", 1) + line("F", 1, "S", 2) + line("X", 1, "Y", 1) + line("Y", 1, "X", 1) +
        line("Y", 1, "T", 1) + line("F", 1, "T", 2)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    const CompiledModel& m = *build.model;
    EXPECT_EQ(sampleTime(block(m, "B")), "[0.03, 0]") << "its driver's, though B comes first";
    // The block's own state must agree with the compiled model, since the block reads its period
    // from there.
    EXPECT_EQ(block(m, "B").instance->state().sample_times[0].period, 0.03);
    EXPECT_EQ(sampleTime(block(m, "S")), "[0.02, 0]") << "the faster of the loop's 0.03 and F's 0.02";
    EXPECT_EQ(sampleTime(block(m, "X")), "[0.01, 0]") << "no rate reaches the loop X, Y";
    EXPECT_EQ(sampleTime(block(m, "Y")), "[0.01, 0]");
    EXPECT_EQ(sampleTime(block(m, "T")), "[0.01, 0]") << "the faster of the loop's FixedStep and F's 0.02";
}

// The rates are sorted fastest first before they spread, by counting a model's few distinct rates
// or, past a handful of them, by a comparison sort; both give every block its driver's rate.
TEST(ModelSampleTimes, InheritedRatesResolveWithFewOrManyDistinctRates) {
    // One count on each side of the point where the way of sorting changes; the expectations are
    // the same for both.
    for (const int rates : {3, 24}) {
        std::string system;
        // Writing the slowest first keeps the file order from already being the sorted order,
        // which would hide a sort that does nothing.
        for (int k = rates; k >= 1; --k) {  // the slowest first in the file
            const std::string n = std::to_string(k);
            system += sfunction("P" + n, "Probe", n + ", 0, 1, 1") + sfunction("R" + n, "Relay", "-1, 0, -1, -1") +
                      line("P" + n, 1, "R" + n, 1);
        }
        // The Scope's first input has the slowest rate and its second a period of 2, so taking the
        // first driver's rate would give 3 or 24 instead of 2.
        system += builtin("Scope", "S", "NumInputPorts \"2\"") + line("P" + std::to_string(rates), 1, "S", 1) +
                  line("P2", 1, "S", 2);
        const ModelBuild build = buildText(modelText(system, "FixedStep \"1\""));
        ASSERT_NE(build.model, nullptr) << diagnostics(build);
        for (int k = 1; k <= rates; ++k) {
            EXPECT_EQ(sampleTime(block(*build.model, "R" + std::to_string(k))), "[" + std::to_string(k) + ", 0]")
                << rates << " rates";
        }
        EXPECT_EQ(sampleTime(block(*build.model, "S")), "[2, 0]") << "the faster of its drivers, " << rates << " rates";
    }
}

struct SampleTimeRow {
    const char* name;
    std::string params;  // of Probe: period, offset, width, value
    std::string settings;
    std::string expected;
};

void PrintTo(const SampleTimeRow& row, std::ostream* out) { *out << row.name; }

class ModelSampleTimeErrors : public testing::TestWithParam<SampleTimeRow> {};

TEST_P(ModelSampleTimeErrors, NameTheBlockAndTheValue) {
    const ModelBuild build = buildText(modelText(sfunction("F", "Probe", GetParam().params), GetParam().settings));
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ModelSampleTimeErrors,
    testing::Values(
        SampleTimeRow{"NotAMultiple", "0.015, 0, 1, 1", "FixedStep \"0.01\"",
                      "6: error: m/F: sample time period 0.015 is not an integer multiple of the fixed step size 0.01\n"},
        SampleTimeRow{"BelowTheStep", "0.005, 0, 1, 1", "FixedStep \"0.01\"",
                      "6: error: m/F: sample time period 0.005 is not an integer multiple of the fixed step size 0.01\n"},
        SampleTimeRow{"OffsetOffTheGrid", "0.02, 0.005, 1, 1", "FixedStep \"0.01\"",
                      "6: error: m/F: sample time offset 0.005 is not an integer multiple of the fixed step size 0.01\n"},
        SampleTimeRow{"Variable", "-2, 0, 1, 1", "FixedStep \"0.01\"",
                      "6: error: m/F: invalid sample time [-2, 0]: expected [-1, 0] (inherited), [0, 0] (continuous), "
                      "[Inf, 0] (constant) or [period, offset] with period > 0 and 0 <= offset < period\n"},
        // Many steps do not widen the tolerance: a millionth of a step off is off the grid.
        SampleTimeRow{"OffByLessThanTheRelativeTolerance", "1000.0000004, 0, 1, 1", "FixedStep \"1e-6\"",
                      "6: error: m/F: sample time period 1000.0000004 is not an integer multiple of the fixed step "
                      "size 1e-06\n"},
        // Without a common step a derived one would take billions of steps: an error, not a run
        // without end.
        SampleTimeRow{"NoCommonStep", "0.1, 0.01414213562373095, 1, 1", "FixedStep auto",
                      "3: error: FixedStep: the sample times and offsets (from 0.01414213562373095 to 0.1) have no "
                      "common step that makes the shortest at most 1000000 steps; give a FixedStep\n"},
        SampleTimeRow{"NotANumber", "NaN, 0, 1, 1", "FixedStep \"0.01\"",
                      "6: error: m/F: invalid sample time [NaN, 0]: expected [-1, 0] (inherited), [0, 0] (continuous), "
                      "[Inf, 0] (constant) or [period, offset] with period > 0 and 0 <= offset < period\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The periods are kept as text because they are pasted into the Probe's parameters exactly as
// written and also form the test's name.
struct AutoStepRow {
    std::string a;
    std::string b;
    double step;
};
// Rows print by their values: googletest's fallback prints a struct's bytes, padding included.
void PrintTo(const AutoStepRow& row, std::ostream* out) { *out << row.a << " and " << row.b; }

class ModelAutoStep : public testing::TestWithParam<AutoStepRow> {};

// The step is compared for exact equality, not within a tolerance: a step wrong in its last bit
// would drift against the periods over many steps.
TEST_P(ModelAutoStep, IsTheCommonStepOfThePeriodsToTheLastDigit) {
    const ModelBuild build = buildText(modelText(sfunction("A", "Probe", GetParam().a + ", 0, 1, 1") +
                                                     sfunction("B", "Probe", GetParam().b + ", 0, 1, 1"),
                                                 "FixedStep auto"));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(build.model->fixedStep(), GetParam().step) << sfhost::formatDouble(build.model->fixedStep());
}

// In doubles 0.7 - 2 * 0.3 is 0.09999999999999998, so taking remainders without rounding would
// miss the expected 0.1. Two equal periods must give themselves, 0.04, and not a fraction. The
// last row needs a step that no short decimal can write: a third is 2 steps of 1/6 and a half is
// 3.
INSTANTIATE_TEST_SUITE_P(Rows, ModelAutoStep,
                         testing::Values(AutoStepRow{"0.02", "0.03", 0.01}, AutoStepRow{"0.03", "0.05", 0.01},
                                         AutoStepRow{"0.3", "0.7", 0.1}, AutoStepRow{"0.0025", "0.001", 0.0005},
                                         AutoStepRow{"0.25", "0.1", 0.05}, AutoStepRow{"0.04", "0.04", 0.04},
                                         AutoStepRow{"0.3333333333333333", "0.6666666666666666", 0.3333333333333333},
                                         AutoStepRow{"0.3333333333333333", "0.5", 1.0 / 6}),
                         [](const auto& info) {
                             // googletest allows no dots in a test name, so 0.02 and 0.03 become
                             // "P0p02_0p03".
                             std::string name = "P" + info.param.a + "_" + info.param.b;
                             std::replace(name.begin(), name.end(), '.', 'p');
                             return name;
                         });

// The period alone would give a step of 0.2, and the offset of 0.1 would then fall between two
// steps.
TEST(ModelSampleTimes, AnAutoStepHitsTheOffsetsToo) {
    const ModelBuild build = buildText(modelText(sfunction("A", "Probe", "0.2, 0.1, 1, 1"), "FixedStep auto"));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(build.model->fixedStep(), 0.1);
}

TEST(ModelSampleTimes, SettingsMayLiveInTheActiveConfigurationSet) {
    // Two configuration sets: the first has ObjectID 7 and a step of 0.5, the second ObjectID 3
    // and a step of 0.25. The last entry names 3 as the active one, so taking the first set found
    // would give the wrong step and no stop time.
    const std::string settings =
        "Array {\n Simulink.ConfigSet {\n $ObjectID 7\n Array { Simulink.SolverCC { FixedStep \"0.5\" } }\n }\n"
        " Simulink.ConfigSet {\n $ObjectID 3\n Array { Simulink.SolverCC { FixedStep \"0.25\" StopTime \"4\" } }\n }\n"
        "}\n Simulink.ConfigSet { $PropName \"ActiveConfigurationSet\" $ObjectID 3 }";
    const ModelBuild build = buildText(modelText(kPin, settings));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(build.model->fixedStep(), 0.25);
    EXPECT_EQ(build.model->settings.stop_time, 4.0);

    // Newer releases write SolverName and no Solver.
    const ModelBuild named = buildText(modelText(kPin, "Array { Simulink.ConfigSet { Array { Simulink.SolverCC {\n"
                                                       " SolverName \"ode45\"\n } } } }"));
    EXPECT_EQ(diagnostics(named), "4: error: Solver 'ode45' is a variable-step solver; build needs a fixed-step one, "
                                  "as code generation for the target does (e.g. FixedStepDiscrete)\n");
}

TEST(ModelSettings, ABlockLibraryReadsAsAModelDoes) {
    std::string text = modelText(kPin);
    // Swaps the five letters of the opening word "Model" for "Library" and leaves the rest of the
    // text as it is.
    text.replace(0, 5, "Library");
    const ModelBuild build = buildText(text);
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(build.model->blocks.size(), 1u);
}

// ---- execution order ----------------------------------------------------------------------

TEST(ModelOrder, SourcesRunBeforeTheBlocksTheyFeedWhateverTheFileOrder) {
    // The file lists the sink first and the source last, the exact reverse of the order needed.
    // Both relays have direct feedthrough, so each needs its driver's output from the same step.
    ModelBuild build = buildText(modelText(
        builtin("Scope", "S") + sfunction("B", "Relay", "-1, 1, -1, -1") + sfunction("A", "Relay", "-1, 1, -1, -1") +
        builtin("Constant", "K", "Value \"5\"") + line("K", 1, "A", 1) + line("A", 1, "B", 1) + line("B", 1, "S", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    CompiledModel& m = *build.model;
    const auto signals = sfhost::model::loggedSignals(m);
    std::vector<double> seen;
    // simulate returns the number of completed steps, which is compared with the three asked for.
    // The observer is called once after each step, so `seen` gets one value per step.
    const uint64_t done =
        sfhost::model::simulate(m, 3, [&](uint64_t, double) { seen.push_back(*signals[0].value); }, build.diagnostics);
    EXPECT_EQ(done, 3u);
    // A relay that ran before its driver would work on an older value, and the first entry would
    // differ from the other two.
    EXPECT_EQ(seen, (std::vector<double>{7, 7, 7})) << "5 through two relays, each adding one, in the same step";
}

// C only reads from the loop and must not be named in it. The diagnostic is placed at the line of
// the loop's first block.
TEST(ModelOrder, AnAlgebraicLoopIsAnErrorNamingItsBlocks) {
    const ModelBuild build = buildText(modelText(
        sfunction("A", "Relay", "-1, 1, -1, -1") + sfunction("B", "Relay", "-1, 1, -1, -1") +
        sfunction("C", "Relay", "-1, 1, -1, -1") + line("A", 1, "B", 1) + line("B", 1, "A", 1) + line("B", 1, "C", 1)));
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build), "6: error: algebraic loop through direct-feedthrough inputs: 'm/A' -> 'm/B' -> 'm/A'\n");
}

// A long loop is named by its first ten blocks and a count of the rest, so the message stays short.
TEST(ModelOrder, ALongLoopNamesItsFirstTenBlocks) {
    // With 10 blocks the list ends by naming L0 again to close the loop. From 11 on, the names
    // stop at L9 and a count follows: "1 more block" in the singular, then 5000 - 10 = 4990 in the
    // plural.
    const struct {
        int blocks;
        std::string tail;
    } cases[] = {{10, " -> 'm/L9' -> 'm/L0'"}, {11, " -> 'm/L9' -> ... and 1 more block"},
                 {5000, " -> 'm/L9' -> ... and 4990 more blocks"}};
    for (const auto& c : cases) {
        std::string system;
        for (int i = 0; i < c.blocks; ++i) {
            system += sfunction("L" + std::to_string(i), "Relay", "-1, 1, -1, -1");
        }
        // The modulo sends the last block's output back to L0, which closes the ring.
        for (int i = 0; i < c.blocks; ++i) {
            system += line("L" + std::to_string(i), 1, "L" + std::to_string((i + 1) % c.blocks), 1);
        }
        const ModelBuild build = buildText(modelText(system));
        // The expected text is the whole output, so one long ring must give a single diagnostic
        // however many blocks are on it.
        EXPECT_EQ(diagnostics(build), "6: error: algebraic loop through direct-feedthrough inputs: 'm/L0' -> 'm/L1' -> "
                                      "'m/L2' -> 'm/L3' -> 'm/L4' -> 'm/L5' -> 'm/L6' -> 'm/L7' -> 'm/L8'" +
                                          c.tail + "\n")
            << c.blocks;
    }
}

// A's output doesn't depend on its input in the same step, so that connection sets no order. B
// does need A's output, which leaves A, then B as the order; the numbers are positions in the
// file.
TEST(ModelOrder, ALoopThroughAnInputWithoutFeedthroughIsFine) {
    const ModelBuild build = buildText(modelText(sfunction("A", "Relay", "-1, 0, -1, -1") +
                                                 sfunction("B", "Relay", "-1, 1, -1, -1") + line("A", 1, "B", 1) +
                                                 line("B", 1, "A", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(build.model->order, (std::vector<uint32_t>{0, 1}));
}

// ---- instances ----------------------------------------------------------------------------

TEST(ModelInstances, EachModuleLoadsOnceAndEachInstanceHasItsOwnState) {
    // Two functions with two blocks each, and parameters that differ between the twins, so a
    // shared state would show up as equal records.
    ModelBuild build = buildText(modelText(sfunction("P1", "PinSense", "1, 13, 2, 0, 0") +
                                           sfunction("P2", "PinSense", "4, 2, 1, 1, 0") +
                                           sfunction("F1", "Probe", "0.01, 0, 2, 7") +
                                           sfunction("F2", "Probe", "0.02, 0, 3, 9")));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    CompiledModel& m = *build.model;
    ASSERT_EQ(m.modules.size(), 2u);
    // Comparing addresses proves the sharing itself: the twins use the same module object but
    // separate states.
    EXPECT_EQ(&block(m, "P1").instance->module(), &block(m, "P2").instance->module());
    EXPECT_NE(&block(m, "P1").instance->state(), &block(m, "P2").instance->state());
    ASSERT_TRUE(sfhost::model::writeRecords(m, build.diagnostics));
    EXPECT_EQ(describeRecord(block(m, "P1").instance->state()), "GPIO_Port=1 Pin_Index=13 GPIO_Mode=2 GPIO_Pull=0");
    EXPECT_EQ(describeRecord(block(m, "P2").instance->state()), "GPIO_Port=4 Pin_Index=2 GPIO_Mode=1 GPIO_Pull=1");
    const auto outputs = sfhost::model::outputSignals(m);
    std::vector<std::string> labels;
    // The labels follow file order. A port of width 1 has no index, and the elements of a wider
    // port count from 1, as in "m/F2:out1[3]".
    for (const auto& s : outputs) labels.push_back(s.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"m/P1:out1", "m/P2:out1", "m/F1:out1[1]", "m/F1:out1[2]",
                                                "m/F2:out1[1]", "m/F2:out1[2]", "m/F2:out1[3]"}));
    // One step is enough for both Probes: a period of 0.02 with offset 0 has its first hit at t =
    // 0 as well.
    sfhost::model::simulate(m, 1, {}, build.diagnostics);
    // Index 2 is F1's first element, after the two pin outputs, and index 4 is F2's first, after
    // F1's two elements.
    EXPECT_EQ(*outputs[2].value, 7.0);
    EXPECT_EQ(*outputs[4].value, 9.0);
}

// Two instances of every block of the library, with different parameters and input widths, in
// one model: each exports, settles and samples exactly as the same block run on its own.
struct TwinRow {
    // `inputs` has to equal the block's number of input ports, because the test drives exactly
    // that many in the model and sizes as many in the run on its own.
    const char* function;
    int inputs;
    std::string a;
    std::string b;
};

// Each function appears once, which lets the test equate the number of loaded modules with the
// length of this table. The names must also be in missingLibraryModules; a function listed only
// here would fail the build instead of skipping the test when its module is absent. A row's two
// parameter sets must lead to different exports, and their periods must be multiples of the fixed
// step of 0.001.
const TwinRow kTwins[] = {
    {"VoltTap", 0, "3, 2, 16, 0", "7.9, 5, 4, 1"},
    {"VoltScan", 0, "1, 2, 4, 0", "2, 7, 8.5, 0"},
    {"VoltProbe", 0, "3, 0.01", "5, 0.02"},
    {"DAC", 2, "0", "1"},
    {"PinSense", 0, "1, 13, 2, 0, 0", "3, 4, 1, 2, 0"},
    {"Timer", 0, "2, 72.5, 1, 0", "4, 36, -1, 0"},
    {"DutyWave", 2, "1, 500, 0, 0.001", "3, 20000.7, 1, 0.01"},
    {"EdgeTally", 0, "1, 2, 0, 1, 0.01", "2, 1, 1, 0, 0.02"},
    {"SerialRx", 0, "2, 9600, 64, 2, 0, 0, 0.01", "1, 115200, 128, 4, 1, 2, 0.02"},
    {"SerialTx", 1, "1, 115200, 0, 0, 0.01", "3, 9600, 1, 1, 0.02"},
    {"ClockedRx", 0, "1, 7, 16, 0.01", "2, 3, 8, 0.02"},
    {"ClockedTx", 0, "2, 3, [255 128 0], 0.02", "1, 2, [1; 2.5], 0.01"},
    {"TwoWireFetch", 0, "1, 0, 0, 0, 1, 0, 238, 6, 0.02", "2, 1, 1, 3, 0, 1, 80, 8, 0.01"},
    {"TwoWireSend", 0, "1, 0, 0, 0, 1, 0, 238, 1, [30], 0.1", "2, 1, 1, 3, 0, 1, 80, 2, [1 2], 0.01"},
    {"TwoWireStream", 0, "2, 1, 0, 0, 1, 0, 60, 4, [0 174 213 128], 0.1", "1, 0, 1, 2, 0, 0, 61, 2, [9 8], 0.02"},
    {"DualBridge", 4, "1, 20000, 0, 2, 1, 0, 1, 1, 1, 2, 1, 3, 2, 4, 2, 5, 2, 6, 2, 7, 0.01",
     "2, 1000, 1, 1, 3, 8, 3, 9, 3, 10, 3, 11, 4, 12, 4, 13, 4, 14, 4, 15, 0.02"},
    {"PowerBridge", 2, "3, 10000, 0, 1, 2, 10, 2, 11, 0.01", "4, 5000, 1, 0, 1, 3, 1, 4, 0.02"},
    {"WheelDrive", 2, "4, 1, 0.02", "5, 0, 0.01"},
    {"Ultrasonic", 0, "1, 4, 1, 8, [1 1 2 2], [9 10 4 5], 30000, 0.05", "2, 2, 3, 1, [3 3], [6 7], 1000, 0.01"},
    {"MotionSix", 0, "1, 1, 1, 1, 0, 0.01", "0, 1, 0, 1, 1, 0.02"},
    {"CompassBoard", 0, "0.05", "0.1"},
    {"ColorPanel", 1, "0.1", "0.05"},
};

TEST(ModelInstances, TwoOfEveryBlockShareNothing) {
    // Missing modules skip the test rather than fail it, and the message lists the missing names.
    if (const auto missing = missingLibraryModules(); !missing.empty()) {
        std::string names;
        for (const auto& n : missing) names += " " + n;
        GTEST_SKIP() << "modules not built yet:" << names;
    }
    std::string system;
    std::string lines;
    for (const TwinRow& row : kTwins) {
        for (int twin = 0; twin < 2; ++twin) {
            const std::string name = std::string(row.function) + (twin == 0 ? " A" : " B");
            // The names, such as "DAC A" and "DAC B", contain a space, so they also pass through
            // the model text and the lookups as quoted strings.
            system += sfunction(name, row.function, twin == 0 ? row.a : row.b);
            for (int i = 1; i <= row.inputs; ++i) {
                // Instance A's inputs are scalars, B's are i + 1 wide.
                const std::string source = name + " in" + std::to_string(i);
                std::string value = "1";
                // Adds i more ones for twin B and none for twin A: B's input 1 is driven by [1 1]
                // and its input 2 by [1 1 1].
                for (int k = 0; twin == 1 && k < i; ++k) {
                    value += " 1";
                }
                system += builtin("Constant", source, "Value \"[" + value + "]\"");
                lines += line(source, 1, name, i);
            }
        }
    }
    ModelBuild build = buildText(modelText(system + lines, "FixedStep \"0.001\""));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    CompiledModel& m = *build.model;
    // There are two blocks per row, so a module loaded for each instance would double this number.
    // The Constants are built in and add none.
    EXPECT_EQ(m.modules.size(), std::size(kTwins));
    ASSERT_TRUE(sfhost::model::writeRecords(m, build.diagnostics)) << diagnostics(build);
    // At a step of 0.001 these 20 steps run from t = 0 to 0.019: a block with a period of 0.01
    // runs twice and slower ones once.
    EXPECT_EQ(sfhost::model::simulate(m, 20, {}, build.diagnostics), 20u) << diagnostics(build);

    for (const TwinRow& row : kTwins) {
        std::string records[2];
        for (int twin = 0; twin < 2; ++twin) {
            const std::string name = std::string(row.function) + (twin == 0 ? " A" : " B");
            SCOPED_TRACE(name);
            const CompiledBlock& b = block(m, name);
            // The same block on its own, with the same parameters and input widths.
            std::vector<std::string> literals = sfhost::splitTopLevel(twin == 0 ? row.a : row.b);
            // A fresh instance from the same literals serves as the reference. It shares nothing
            // with the model's twins, so a difference below comes from how the model set its block
            // up.
            sfhost::Instance alone(libraryModule(row.function), name, parse(literals));
            sfhost::InspectOptions options;
            for (int i = 0; i < row.inputs; ++i) {
                // Here i counts from 0 while the Constants above counted from 1, so twin B's width
                // of port + 1 becomes i + 2.
                options.input_widths[i] = twin == 0 ? 1 : i + 2;
            }
            const sfhost::Inspection run = sfhost::inspect(alone, options);
            // The comparisons that follow read the reference's state, so it must have gone through
            // all its stages first.
            ASSERT_EQ(run.stage, sfhost::Stage::Done) << alone.error().value_or("");
            const SimStruct& S = b.instance->state();
            // These widths settled from the Constants in the model, but were given directly as
            // options in the reference run.
            EXPECT_TRUE(std::ranges::equal(S.inputWidths(), alone.state().inputWidths()));
            EXPECT_TRUE(std::ranges::equal(S.outputWidths(), alone.state().outputWidths()));
            EXPECT_EQ(describeRecord(S), describeRecord(alone.state()));
            EXPECT_EQ(describeRuntimeParams(S), describeRuntimeParams(alone.state()));
            const auto& declared = alone.state().sample_times.at(0);
            // An inherited period is resolved from the drivers inside a model, so it can't be
            // compared with what the block declares on its own. A period the block states itself
            // must come through unchanged.
            if (*declared.period != INHERITED_SAMPLE_TIME) {
                ASSERT_FALSE(b.sample_times.empty());
                EXPECT_EQ(b.sample_times[0].period, *declared.period);
            }
            // Keeps the texts of both twins so that they can be compared with each other after the
            // inner loop.
            records[twin] = describeRecord(S) + describeRuntimeParams(S);
        }
        // Twins that match their references could still be equal to each other if the parameters
        // were ignored. A block whose text is just "none" has nothing that could differ and is
        // left out.
        if (records[0] != "none") {
            EXPECT_NE(records[0], records[1]) << row.function << ": the twins' exports differ";
        }
    }
}

// The steps at which each block runs, from what its outputs call writes:
// every rate at its own steps, in a model whose hits repeat with a short cycle, one whose
// cycle is longer than the host remembers, and one with more rates than a step's bit mask
// holds. The rows are (period, offset) in steps of a fixed step of 1; Inf is constant.
struct ScheduleRow {
    const char* name;
    // Both numbers are in steps because the model's fixed step is 1, and hitBetween can therefore
    // work in whole numbers.
    std::vector<std::pair<double, double>> rates;
    uint64_t steps;
};

void PrintTo(const ScheduleRow& row, std::ostream* out) { *out << row.name; }

// A Probe per rate of `row` (P0, P1, ...), each writing 1 into its output when it runs.
class ModelSchedule : public testing::TestWithParam<ScheduleRow> {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use the model
    // without checking it again.
    void SetUp() override {
        std::string system;
        for (size_t i = 0; i < row().rates.size(); ++i) {
            system += sfunction("P" + std::to_string(i), "Probe",
                                sfhost::formatDouble(row().rates[i].first) + ", " +
                                    sfhost::formatDouble(row().rates[i].second) + ", 1, 1");
        }
        build_ = buildText(modelText(system, "FixedStep \"1\""));
        ASSERT_NE(build_.model, nullptr) << diagnostics(build_);
    }
    const ScheduleRow& row() const { return GetParam(); }
    size_t count() const { return row().rates.size(); }
    // Whether P`i` ran since the last mark.
    bool ran(size_t i) { return output(i)[0] == 1.0; }
    // The mark of -1 is a value the Probes never write, so a 1 found later can only come from a
    // run since then. It must be set again before each stretch to be checked.
    void mark() {
        for (size_t i = 0; i < count(); ++i) {
            output(i)[0] = -1.0;
        }
    }
    // Whether P`i` has a sample hit at a step from `from` to before `to`.
    bool hitBetween(size_t i, uint64_t from, uint64_t to) const {
        const auto [period, offset] = row().rates[i];
        // A constant block runs once, at step 0, and never again.
        if (std::isinf(period)) {
            return from == 0 && to > 0;
        }
        const auto o = static_cast<uint64_t>(offset);
        // Starting no earlier than the offset keeps the unsigned k - o from wrapping round. For a
        // period of 3 and an offset of 1 the hits are 1, 4, 7 and so on, so the range from 2 to
        // before 4 has none.
        for (uint64_t k = std::max(from, o); k < to; ++k) {
            if ((k - o) % static_cast<uint64_t>(period) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string rate(size_t i) const {
        return "P" + std::to_string(i) + " [" + sfhost::formatDouble(row().rates[i].first) + ", " +
               sfhost::formatDouble(row().rates[i].second) + "]";
    }

    // Not const: the simulation runs on this model, and the tests write their marks straight into
    // its output buffers.
    ModelBuild build_;

private:
    real_T* output(size_t i) { return block(*build_.model, "P" + std::to_string(i)).instance->state().step.outputs[0]; }
};

TEST_P(ModelSchedule, EveryBlockRunsExactlyAtItsSampleHits) {
    // The observer looks after each step and marks the outputs again.
    mark();
    // Mismatches are counted per block and reported at the end; an expectation inside the observer
    // could print a failure for every step.
    std::vector<uint64_t> wrong(count(), 0);
    std::vector<uint64_t> hits(count(), 0);
    const auto observe = [&](uint64_t k, double) {
        for (size_t i = 0; i < count(); ++i) {
            // Counts both kinds of mistake, a hit that was missed and a run where no hit was due.
            // The outputs must be read before mark() wipes them.
            wrong[i] += hitBetween(i, k, k + 1) != ran(i) ? 1 : 0;
            hits[i] += ran(i) ? 1 : 0;
        }
        mark();
    };
    EXPECT_EQ(sfhost::model::simulate(*build_.model, row().steps, observe, build_.diagnostics), row().steps)
        << diagnostics(build_);
    for (size_t i = 0; i < count(); ++i) {
        EXPECT_EQ(wrong[i], 0u) << rate(i) << " ran " << hits[i] << " times";
    }
}

// The same without an observer, as a caller that times the steps runs them: in runs of 1 to 7
// steps, the outputs marked before each run; a block has run in it exactly when one of its hits
// falls in the run's steps.
TEST_P(ModelSchedule, WithoutAnObserverEveryBlockRunsAtItsSampleHitsToo) {
    // The run in its separate parts: start once, then run as often as wanted, then finish. Each
    // run goes on from the step where the last one ended.
    sfhost::model::Simulation simulation(*build_.model, build_.diagnostics);
    ASSERT_TRUE(simulation.start()) << diagnostics(build_);
    std::vector<uint64_t> wrong(count(), 0);
    // The run length goes 1, 2, up to 7 and back to 1, so runs begin at varying places in the
    // rates' cycle. The last run may pass the row's step count: for 30 steps, seven runs cover 28,
    // the next one step, and the last covers steps 29 and 30. That does no harm, as hitBetween
    // works for any range.
    for (uint64_t k = 0, n = 1; k < row().steps; k += n, n = n % 7 + 1) {
        mark();
        ASSERT_EQ(simulation.run(n, {}), n) << diagnostics(build_);
        for (size_t i = 0; i < count(); ++i) {
            // A fast block may run several times within one run, but the mark shows only whether
            // it ran at all, so the question is whether the range holds at least one hit.
            wrong[i] += hitBetween(i, k, k + n) != ran(i) ? 1 : 0;
        }
    }
    simulation.finish();
    for (size_t i = 0; i < count(); ++i) {
        EXPECT_EQ(wrong[i], 0u) << rate(i);
    }
}

std::vector<std::pair<double, double>> manyRates() {
    std::vector<std::pair<double, double>> rates;
    for (int p = 1; p <= 70; ++p) {
        // The integer division keeps each offset whole and below its period: period 1 gets 0 and
        // period 7 gets 3. All 70 periods differ, so no two blocks can share a rate.
        rates.emplace_back(p, p / 2);
    }
    return rates;
}

// In ShortCycle the finite periods 1, 3, 2 and 4 repeat every 12 steps, so 30 steps cover two full
// cycles and part of a third. In the second row 3, 4093 and 4099 have no common factor, and the
// cycle is 50331621 steps long. Its 8300 steps still reach three hits of each long period: 5, 4098
// and 8191 for the one, 0, 4099 and 8198 for the other. In the third row, 150 steps give even
// period 70 with offset 35 two hits, at 35 and 105.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModelSchedule,
    testing::Values(ScheduleRow{"ShortCycle", {{1, 0}, {3, 1}, {2, 0}, {INFINITY, 0}, {4, 3}}, 30},
                    ScheduleRow{"CycleLongerThanRemembered", {{1, 0}, {4093, 5}, {4099, 0}, {3, 2}}, 8300},
                    ScheduleRow{"MoreRatesThanAMaskHolds", manyRates(), 150}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A block that fails at a step of a model's loop, which calls it through its packed handle:
// an error status it set, a misuse the host diagnosed (whose status the block then cleared)
// and a write past its output buffer (onto the guard's first element, or its last alone) each
// stop the run with the block and the time, and the blocks before it in the order have run.
// (Lifecycle modes 1, 2, 6 and 9; the Probe runs first.)
struct StepFailureRow {
    const char* name;
    // Digits only: it is pasted in as the first Lifecycle parameter, and other tests convert it to
    // a number and add 10.
    const char* mode;
    // Looked for inside the diagnostics right after the time and the words "outputs: ", so it
    // begins with the block's path.
    const char* message;
};

void PrintTo(const StepFailureRow& row, std::ostream* out) { *out << row.name; }

class ModelStepFailures : public testing::TestWithParam<StepFailureRow> {};

TEST_P(ModelStepFailures, StopTheRunNamingTheBlockAndTheTime) {
    const StepFailureRow& row = GetParam();
    // Both ways in which the loop can call a block have to catch the same faults, so each row runs
    // once with the output still counted as unwritten and once without. A new model is built each
    // time because a failed run can't be used again.
    for (const bool tracked : {true, false}) {
        ModelBuild build = buildText(modelText(sfunction("P", "Probe", "0.01, 0, 1, 3") +
                                                   sfunction("L", "Lifecycle", std::string(row.mode) + ", int8(1)"),
                                               "FixedStep \"0.01\""));
        ASSERT_NE(build.model, nullptr) << diagnostics(build);
        CompiledModel& m = *build.model;
        if (!tracked) {
            // Its output counts as written before the start: the loop then calls the block
            // directly instead of around the host's unwritten marker.
            block(m, "L").instance->state().step.outputs[0][0] = 0.0;
        }
        // The failing step doesn't count as done, so a failure at t = 0 gives 0 completed steps.
        EXPECT_EQ(sfhost::model::simulate(m, 5, {}, build.diagnostics), 0u);
        const std::string text = diagnostics(build);
        EXPECT_NE(text.find(std::string("at t = 0, outputs: ") + row.message), std::string::npos) << text;
        // 3 is the Probe's value parameter; finding it in the output shows that P ran in the same
        // step that then failed at L.
        EXPECT_EQ(block(m, "P").instance->state().step.outputs[0][0], 3.0) << "the block before it ran";
    }
}

namespace {

// A model of a Probe, a Lifecycle block in `mode` and another Probe, run for 5 steps: the run
// stops at the second step with `message`, where the block before it has run and the block
// after it has not. With `observed` the steps run with an observer, which marks both outputs
// after each; without, a first run of one step, the mark, then a run of the others, as a
// caller that times the steps runs them.
void expectStopAtTheSecondStep(const std::string& mode, const std::string& message, bool observed = true) {
    // P, L and Q have no connections between them, and the test relies on them running in file
    // order, so that P comes before the failing block and Q after it.
    ModelBuild build = buildText(modelText(sfunction("P", "Probe", "0.01, 0, 1, 3") +
                                               sfunction("L", "Lifecycle", mode + ", int8(1)") +
                                               sfunction("Q", "Probe", "0.01, 0, 1, 3"),
                                           "FixedStep \"0.01\""));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    CompiledModel& m = *build.model;
    // Fetched once, before any step; the marks and the final checks go through these pointers to
    // the same buffers.
    real_T* const p = block(m, "P").instance->state().step.outputs[0];
    real_T* const q = block(m, "Q").instance->state().step.outputs[0];
    // A Probe that runs writes 3 over the mark.
    const auto mark = [&](uint64_t, double) { p[0] = q[0] = -1.0; };
    if (observed) {
        // The step at t = 0 completes and the observer marks both outputs; the step at 0.01 fails.
        // The observer must not be called after that failed step, or it would wipe the 3 that P
        // has just written.
        EXPECT_EQ(sfhost::model::simulate(m, 5, mark, build.diagnostics), 1u);
    } else {
        sfhost::model::Simulation simulation(m, build.diagnostics);
        ASSERT_TRUE(simulation.start());
        ASSERT_EQ(simulation.run(1, {}), 1u) << diagnostics(build);
        // Stands in for the observer: without it the 3 written by Q in the first step would look
        // like a run in the second.
        mark(0, 0.0);
        // The second step is the first of this run, so no step of it completes and the count is 0,
        // not 1.
        EXPECT_EQ(simulation.run(4, {}), 0u);
        EXPECT_EQ(simulation.run(4, {}), 0u) << "a failed simulation goes no further";
    }
    const std::string text = diagnostics(build);
    // With a step of 0.01 the second step is at t = 0.01, so a failure reported at any other time
    // doesn't pass.
    EXPECT_NE(text.find("at t = 0.01, outputs: " + message), std::string::npos) << text;
    EXPECT_EQ(p[0], 3.0) << "the block before it ran";
    EXPECT_EQ(q[0], -1.0) << "the block after it did not run";
}

}  // namespace

// The same faults from the second step on, once the block has written its output and the loop
// calls it directly: the run stops at that step, where the block before it has run and the
// block after it has not. (Lifecycle modes 11, 12, 16 and 19.)
TEST_P(ModelStepFailures, AtALaterStepStopBeforeTheBlocksAfterIt) {
    const StepFailureRow& row = GetParam();
    // Modes 1, 2, 6 and 9 become 11, 12, 16 and 19, and the row's message is expected unchanged.
    expectStopAtTheSecondStep(std::to_string(std::stoi(row.mode) + 10), row.message);
}

// These rows serve each TEST_P of the suite, including the one defined after them. In the Misuse
// row the int8 array is the block's second parameter, int8(1), which the models pass in every
// mode. The two overrun rows expect the same message: a write that misses the guard's first
// elements and hits only its last must be noticed too.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModelStepFailures,
    testing::Values(StepFailureRow{"ErrorStatus", "1", "m/L: outputs failed"},
                    StepFailureRow{"Misuse", "2", "m/L: API misuse: mxGetPr called on a int8 array"},
                    StepFailureRow{"Overrun", "6", "m/L: output port 1: mdlOutputs wrote past the end of its buffer of 1 element"},
                    StepFailureRow{"OverrunOntoTheGuardsLastElement", "9",
                                   "m/L: output port 1: mdlOutputs wrote past the end of its buffer of 1 element"}),
    [](const testing::TestParamInfo<StepFailureRow>& info) { return std::string(info.param.name); });

// The same faults at a later step of a run without an observer.
TEST_P(ModelStepFailures, WithoutAnObserverAtALaterStepStopBeforeTheBlocksAfterIt) {
    const StepFailureRow& row = GetParam();
    // Passing false swaps the single observed simulate call for a Simulation that is started and
    // run in two parts.
    expectStopAtTheSecondStep(std::to_string(std::stoi(row.mode) + 10), row.message, false);
}

// A block without outputs that sets an error status at a later step, when the loop calls it
// directly, stops the run there too (Lifecycle mode 20).
TEST(ModelStepFailure, OfABlockWithoutOutputsStopsBeforeTheBlocksAfterIt) {
    // L has no output port here, so neither an unwritten output nor a buffer overrun can reveal
    // the fault; only the error status can stop the run.
    expectStopAtTheSecondStep("20", "m/L: outputs failed");
}

// `sfhost build` writes the description piece by piece as it renders it: the pieces make the
// same text as the description rendered whole, also across the room's edges.
TEST(ModelRtw, RenderedInPiecesItIsTheSameText) {
    // The pin number changes from block to block, so a piece that is lost, repeated or out of
    // order changes the text and can't go unnoticed.
    std::string system;
    for (int i = 0; i < 700; ++i) {
        system += sfunction("P" + std::to_string(i), "PinSense", "1, " + std::to_string(i) + ", 2, 0, 0");
    }
    ModelBuild build = buildText(modelText(system));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    // The description is rendered from a model whose records have been written, so this comes
    // before both renderings.
    ASSERT_TRUE(sfhost::model::writeRecords(*build.model, build.diagnostics));
    const std::string whole = sfhost::model::renderModelRtw(*build.model);
    // 2 << 16 is 131072 bytes. If the description ever became more compact, this would fail and
    // call for more blocks, rather than let the test pass on a text that fits in one room.
    ASSERT_GT(whole.size(), size_t{2} << 16) << "the text spans more than two rooms of 64 KiB";
    std::string pieces;
    size_t count = 0;
    sfhost::model::renderModelRtw(*build.model, [&](std::string_view piece) {
        // The view is copied at once and not kept, so the renderer is free to reuse its room for
        // the next piece.
        pieces += piece;
        ++count;
    });
    // Without this check a renderer that hands over the whole text in one call would pass as well.
    EXPECT_GT(count, 2u);
    EXPECT_EQ(pieces, whole);
}
