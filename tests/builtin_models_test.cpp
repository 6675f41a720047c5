// The built-in types in whole models: their errors with the model's lines, widths settled by
// scalar expansion, inherited and held sample times, variable-step runs from hit to hit, and
// their records in the model's description.
#include <gtest/gtest.h>

#include <cmath>

#include "model_rtw.hpp"
#include "model_support.hpp"
#include "record_writer.hpp"
#include "simulation.hpp"

namespace {

using namespace sfb_test;
using sfhost::model::CompiledBlock;
using sfhost::model::CompiledModel;
using sfhost::model::ModelBuild;
using sfhost::model::ModelUse;

// Every logged signal at every observed step: "t: label=value ..." lines.
std::string simulated(CompiledModel& m, uint64_t steps, sfhost::model::Diagnostics& diag) {
    // The list is gathered once, before the run, and each entry carries a label and a pointer to
    // its value. Dereferencing the pointer inside the observer below is what makes each line show
    // that step's value, so the model must outlive this list.
    const auto signals = sfhost::model::loggedSignals(m);
    std::string out;
    // The observer runs once for each step that is reported, not for each step of the grid: a
    // variable-step run leaves out the grid points where nothing hits, and they get no line. The
    // step number is ignored because the time identifies the line. Run-time errors go to `diag`,
    // and the text then holds only the steps observed.
    sfhost::model::simulate(
        m, steps,
        [&](uint64_t, double t) {
            // Times and values both go through formatDouble, so the expected texts depend on its
            // number format as well as on the arithmetic. A change there shows up as failures in
            // nearly all the rows below.
            out += sfhost::formatDouble(t) + ":";
            for (const auto& s : signals) {
                out += " " + s.label + "=" + sfhost::formatDouble(*s.value);
            }
            out += "\n";
        },
        diag);
    return out;
}

// ---- errors -------------------------------------------------------------------------------------

struct ErrorRow {
    // Becomes the last part of the test's name through the lambda at the end of the instantiation.
    // GoogleTest wants these names nonempty, unique within the suite and made of letters and
    // digits, so a new row needs a fresh name without spaces or punctuation.
    const char* name;
    // The whole model text, not just the block. The line numbers in `expected` count from its
    // first line, so an extra block or field placed before the faulty one moves them.
    std::string model;
    std::string expected;  // every diagnostic, "LINE: error: message"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorRow. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const ErrorRow& row, std::ostream* out) { *out << row.name; }

class BuiltinErrors : public testing::TestWithParam<ErrorRow> {};

TEST_P(BuiltinErrors, NameTheBlockTheParameterAndTheLine) {
    // The build must both give no model and report exactly the expected text. As the comparison
    // covers the whole list, warnings count too: ThresholdWiderThanTheSignal has to spell out its
    // three warnings about unconnected inputs before its error.
    const ModelBuild build = buildText(GetParam().model);
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build), GetParam().expected);
}

const std::string kPair = builtin("Constant", "A", "Value \"[1 2]\"") + builtin("Constant", "B", "Value \"[1 2 3]\"");

// A Constant of `value` into input port 1 of block `name`, a `type` with `fields`.
std::string fedBy(const std::string& value, const std::string& type, const std::string& name, const std::string& fields) {
    return modelText(builtin("Constant", "A", "Value \"" + value + "\"") + builtin(type, name, fields) +
                     line("A", 1, name, 1));
}

// A clock of sample time `clock` into a rate transition to 0.2 s, and the error of it.
std::string transferFrom(const std::string& clock) {
    return modelText(builtin("DigitalClock", "C", "SampleTime \"" + clock + "\"") +
                     builtin("RateTransition", "R", "OutPortSampleTime \"0.2\"") + builtin("Terminator", "T") +
                     line("C", 1, "R", 1) + line("R", 1, "T", 1));
}
std::string notDeterministicFrom(const std::string& rate) {
    // `rate` is the sample time as the message prints it, a period and an offset with a comma, not
    // as the model writes it: a clock of "0.3" is reported as [0.3, 0]. Both rows fail for
    // different reasons: 0.3 is 1.5 times 0.2, while 0.4 is twice 0.2 but with offset 0.1 hits at
    // 0.1, 0.5 and 0.9, between the output's hits.
    return "11: error: m/R: with Deterministic on, the input's sample time " + rate +
           " and the output's [0.2, 0] must have the slower one's hits on the faster one's (periods that are integer "
           "multiples, offsets to match); turn Deterministic off for another transfer\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BuiltinErrors,
    testing::Values(
        ErrorRow{"NotAChoice", modelText(builtin("Gain", "G", "Multiplication \"bogus\"")),
                 "9: error: m/G: Multiplication 'bogus' is not one of 'Element-wise(K.*u)', 'Matrix(K*u)', "
                 "'Matrix(u*K)', 'Matrix(K*u) (u vector)'\n"},
        ErrorRow{"NotANumber", modelText(builtin("Gain", "G", "Gain \"'abc'\"")),
                 "9: error: m/G: Gain ''abc'' is not a real numeric or logical value\n"},
        ErrorRow{"UndefinedVariable", modelText(builtin("Gain", "G", "Gain \"k\"")),
                 "9: error: m/G: Gain 'k': undefined variable 'k' at position 0\n"},
        ErrorRow{"SumSigns", modelText(builtin("Sum", "S", "Inputs \"+*\"")),
                 "9: error: m/S: Inputs '+*' is neither a count of inputs nor a list of '+' and '-'\n"},
        ErrorRow{"UnsupportedOutputType", modelText(builtin("Constant", "K", "OutDataTypeStr \"fixdt(1,16,3)\"")),
                 "9: error: m/K: OutDataTypeStr 'fixdt(1,16,3)' is not supported (double, single, int8, uint8, "
                 "int16, uint16, int32, uint32, boolean, or an Inherit rule)\n"},
        ErrorRow{"BadSampleTime", modelText(builtin("UnitDelay", "D", "SampleTime \"-2\"")),
                 "9: error: m/D: SampleTime -2 is not a sample time (-1 inherited, a period p > 0 or [p, offset] "
                 "with 0 <= offset < p, 0 continuous, inf constant)\n"},
        ErrorRow{"OffsetNotBelowPeriod", modelText(builtin("ZeroOrderHold", "Z", "SampleTime \"[0.1 0.1]\"")),
                 "9: error: m/Z: SampleTime [0.1 0.1] is not a sample time (-1 inherited, a period p > 0 or [p, "
                 "offset] with 0 <= offset < p, 0 continuous, inf constant)\n"},
        ErrorRow{"CrossedLimits", modelText(builtin("Saturate", "S", "UpperLimit \"-1\"\n      LowerLimit \"0\"")),
                 "10: error: m/S: LowerLimit must not be greater than UpperLimit\n"},
        ErrorRow{"MismatchedParameterWidths", modelText(builtin("Step", "S", "Before \"[0 0]\"\n      After \"[1 1 1]\"")),
                 "9: error: m/S: Before has 2 elements, but After has 3: each must be a scalar or as wide as the "
                 "widest\n"},
        ErrorRow{"ImproperTransferFunction", modelText(builtin("DiscreteTransferFcn", "T", "Numerator \"[1 2 3]\"")),
                 "9: error: m/T: Numerator has a higher order than Denominator (an improper transfer function)\n"},
        ErrorRow{"ZeroLeadingDenominator", modelText(builtin("DiscreteFilter", "F", "Denominator \"[0 1]\"")),
                 "9: error: m/F: Denominator must start with a nonzero coefficient\n"},
        ErrorRow{"StateSpaceShapes", modelText(builtin("DiscreteStateSpace", "X", "D \"[1 2]\"")),
                 "9: error: m/X: D is 1x2; it must be 1x1\n"},
        ErrorRow{"StateSpaceNotSquare", modelText(builtin("DiscreteStateSpace", "X", "A \"[1 2]\"")),
                 "9: error: m/X: A is 1x2; it must be square\n"},
        ErrorRow{"ScopePorts", modelText(builtin("Scope", "S", "NumInputPorts \"0\"")),
                 "9: error: m/S: NumInputPorts 0 must be a whole number from 1 to 1024\n"},
        ErrorRow{"LogicInputs", modelText(builtin("Logic", "L", "Inputs \"1.5\"")),
                 "9: error: m/L: Inputs 1.5 must be a whole number from 1 to 65536\n"},
        ErrorRow{"SampleBasedSineNeedsAPeriod", modelText(builtin("Sin", "W", "SineType \"Sample based\"")),
                 "6: error: m/W: a sample-based sine needs a discrete SampleTime (a period > 0)\n"},
        ErrorRow{"NotAVariableName", modelText(builtin("ToWorkspace", "W", "VariableName \"a b\"")),
                 "9: error: m/W: VariableName 'a b' is not a variable name\n"},
        // Widths: errors of the compile, on the block's line.
        ErrorRow{"InputsNeitherScalarNorOutputWide",
                 modelText(kPair + builtin("Sum", "S") + line("A", 1, "S", 1) + line("B", 1, "S", 2)),
                 "16: error: m/S: input port 1 has width 2, but the output has width 3: an input must be a scalar "
                 "or as wide as the output\n"},
        ErrorRow{"ThresholdWiderThanTheSignal",
                 modelText(builtin("Switch", "S", "Threshold \"[1 2 3]\"")),
                 "6: warning: 'm/S': input port 1 is not connected; it reads zeros\n"
                 "6: warning: 'm/S': input port 2 is not connected; it reads zeros\n"
                 "6: warning: 'm/S': input port 3 is not connected; it reads zeros\n"
                 "6: error: m/S: Threshold has 3 elements, but the signal has 1: it must be a scalar or as wide as "
                 "the signal\n"},
        ErrorRow{"MatrixProductDimensionsDisagree",
                 modelText(builtin("Constant", "A", "Value \"[1 2; 3 4]\"") + builtin("Constant", "B", "Value \"[1 2 3]\"") +
                           builtin("Product", "P", "Multiplication \"Matrix(*)\"") + line("A", 1, "P", 1) +
                           line("B", 1, "P", 2)),
                 "16: error: m/P: Multiplication 'Matrix(*)': input port 2 is 3x1, but what it multiplies (input "
                 "port 1) is 2x2: it needs 2 rows\n"},
        ErrorRow{"MatrixInverseOfANonSquareMatrix",
                 fedBy("[1 2 3; 4 5 6]", "Product", "P", "Multiplication \"Matrix(*)\"\n      Inputs \"/\""),
                 "11: error: m/P: Multiplication 'Matrix(*)': input port 1 is 2x3, and only a square matrix has an "
                 "inverse\n"},
        ErrorRow{"MatrixProductOfAnEmptySignal",
                 fedBy("[]", "Product", "P", "Multiplication \"Matrix(*)\"\n      Inputs \"*\""),
                 "11: error: m/P: Multiplication 'Matrix(*)': input port 1 is empty\n"},
        ErrorRow{"IntegratorLimitsCross",
                 modelText(builtin("DiscreteIntegrator", "I", "LimitOutput \"on\"\n      UpperSaturationLimit \"-1\"\n"
                                                              "      LowerSaturationLimit \"1\"")),
                 "11: error: m/I: LowerSaturationLimit must not be greater than UpperSaturationLimit\n"},
        ErrorRow{"IntegratorPortsFollowItsSettings",
                 modelText(builtin("Constant", "K") + builtin("DiscreteIntegrator", "I", "ExternalReset \"rising\"") +
                           builtin("Terminator", "T") + line("K", 1, "I", 3) + line("I", 2, "T", 1)),
                 "22: error: a Line ends at input port 3 of 'm/I', which has 2 input ports\n"
                 "28: error: a Line starts at output port 2 of 'm/I', which has 1 output ports\n"},
        ErrorRow{"FilterInitialStatesOfAnotherOrder",
                 fedBy("1", "DiscreteFilter", "F", "Numerator \"[1 2 3]\"\n      InitialStates \"[1 2 3]\""),
                 "11: error: m/F: InitialStates has 3 elements; it must be a scalar or one per state (2)\n"},
        ErrorRow{"FilterInitialStatesPerElement",
                 fedBy("[1 2]", "DiscreteTransferFcn", "F", "InitialStates \"[1 2 3]\""),
                 "11: error: m/F: InitialStates has 3 elements; it must be a scalar, one per state (1) or one per "
                 "state of each of the 2 signal elements (2)\n"},
        ErrorRow{"PortIndicesTwiceTheSame",
                 modelText(builtin("MultiPortSwitch", "M", "DataPortOrder \"Specify indices\"\n"
                                                           "      DataPortIndices \"{1,[2 1]}\"")),
                 "10: error: m/M: DataPortIndices '{1,[2 1]}' gives index 1 to two data ports\n"},
        ErrorRow{"PortIndicesNotWhole",
                 modelText(builtin("MultiPortSwitch", "M", "DataPortOrder \"Specify indices\"\n"
                                                           "      DataPortIndices \"{1,2.5}\"")),
                 "10: error: m/M: DataPortIndices '{1,2.5}' has an index that is not a whole number\n"},
        ErrorRow{"PortIndicesNotIndices",
                 modelText(builtin("MultiPortSwitch", "M", "DataPortOrder \"Specify indices\"\n"
                                                           "      DataPortIndices \"'abc'\"")),
                 "10: error: m/M: DataPortIndices ''abc'' is neither a vector of indices nor a cell array of them\n"},
        ErrorRow{"DeterministicTransferBetweenRatesThatAreNoMultiples", transferFrom("0.3"),
                 notDeterministicFrom("[0.3, 0]")},
        ErrorRow{"DeterministicTransferWithOffsetsOffTheFastHits", transferFrom("[0.4 0.1]"),
                 notDeterministicFrom("[0.4, 0.1]")},
        ErrorRow{"MatrixGainTakesItsColumnsWide",
                 modelText(kPair + builtin("Gain", "G", "Gain \"[1 2; 3 4]\"\n      Multiplication \"Matrix(K*u)\"") +
                           line("B", 1, "G", 1)),
                 "25: error: width mismatch: output port 1 of 'm/B' has width 3, but input port 1 of 'm/G' has "
                 "width 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- widths, rates and values ------------------------------------------------------------------------

// A model's settled widths and its first steps.
struct RunRow {
    const char* name;
    std::string model;
    // The widths expected of one block, an entry per port in port order: {"G", {1}, {2}} is a
    // block whose single input is a scalar and whose single output has two elements. The vectors
    // are compared whole, so a wrong number of ports fails as well.
    struct Widths {
        const char* block;
        std::vector<int_T> inputs;
        std::vector<int_T> outputs;
    };
    // Only the blocks worth checking are listed; an empty list leaves the widths to show through
    // the logged elements alone.
    std::vector<Widths> widths;
    // The double must equal the resolved period exactly, with no tolerance. Only the first sample
    // time of the block is looked at, and its offset is not compared.
    std::vector<std::pair<const char*, double>> periods;  // blocks' resolved sample time periods
    uint64_t steps;
    std::string expected;  // simulated()'s lines
};

void PrintTo(const RunRow& row, std::ostream* out) { *out << row.name; }

class BuiltinRuns : public testing::TestWithParam<RunRow> {};

TEST_P(BuiltinRuns, SettleTheirWidthsAndRun) {
    const RunRow& row = GetParam();
    // Not const, unlike in the error tests: the run works on the model in place and adds to the
    // build's diagnostics.
    ModelBuild build = buildText(row.model);
    // Has to be an ASSERT, because everything after it dereferences the model. The diagnostics are
    // printed so that a failed build explains itself.
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    for (const RunRow::Widths& w : row.widths) {
        // The name is streamed because one row can check several blocks, and the numbers alone
        // would not tell which one failed.
        EXPECT_EQ(widths(block(*build.model, w.block).input_widths), w.inputs) << w.block;
        EXPECT_EQ(widths(block(*build.model, w.block).output_widths), w.outputs) << w.block;
    }
    for (const auto& [name, period] : row.periods) {
        // Stops the test before the next line would index an empty vector.
        ASSERT_FALSE(block(*build.model, name).sample_times.empty()) << name;
        EXPECT_EQ(block(*build.model, name).sample_times[0].period, period) << name;
    }
    // Runs after the checks of widths and periods, so when a value is wrong the output already
    // tells whether the compile or the run is to blame.
    EXPECT_EQ(simulated(*build.model, row.steps, build.diagnostics), row.expected);
}

// Expected values can be worked out by hand. Matrices are logged column by column: M M = [7 10; 15
// 22] appears as 7 15 10 22. In the slow-to-fast loop R gives X0 = -1 at first, so the hold stores
// 0 + -1 = -1 at t = 0 and 0.03 + -1 = -0.97 at t = 0.03; each reaches R's output one slow period
// later, at 0.03 and 0.06. The integrator gains 100 * 0.01 = 1 a hit, and when its state port
// reaches 3 the reset puts out 0 instead.
INSTANTIATE_TEST_SUITE_P(
    Rows, BuiltinRuns,
    testing::Values(
        RunRow{"ScalarsExpandAlongTheLinesAndParametersGiveWidths",
               modelText(builtin("Constant", "V", "Value \"[1 2 3]\"") + builtin("Constant", "K", "Value \"10\"") +
                         builtin("Sum", "S") + builtin("Gain", "G", "Gain \"[1 0]\"") +
                         builtin("Scope", "Out", "NumInputPorts \"2\"") + line("K", 1, "S", 1) + line("V", 1, "S", 2) +
                         line("S", 1, "Out", 1) + line("K", 1, "G", 1) + line("G", 1, "Out", 2)),
               {{"S", {1, 3}, {3}}, {"G", {1}, {2}}},
               {},
               1,
               "0: m/Out:in1[1]=11 m/Out:in1[2]=12 m/Out:in1[3]=13 m/Out:in2[1]=10 m/Out:in2[2]=0\n"},
        // An accumulator: the delay breaks the loop.
        RunRow{"AWidthReachesASumOnALoopThroughADelay",
               modelText(builtin("Constant", "V", "Value \"[1 2]\"") + builtin("Sum", "S") + builtin("UnitDelay", "D") +
                         builtin("Scope", "Out") + line("V", 1, "S", 1) + line("D", 1, "S", 2) + line("S", 1, "D", 1) +
                         line("S", 1, "Out", 1)),
               {{"D", {2}, {2}}},
               {},
               3,
               "0: m/Out:in1[1]=1 m/Out:in1[2]=2\n0.01: m/Out:in1[1]=2 m/Out:in1[2]=4\n"
               "0.02: m/Out:in1[1]=3 m/Out:in1[2]=6\n"},
        // M = [1 2; 3 4] doubled by an element-wise gain keeps its dimensions; P1 = 2 M M, then
        // P2 = P1 / D = M M shows the product's dimensions reach the next product; V is 1-D.
        RunRow{"MatricesTravelFromConstantsThroughElementWiseBlocksAndProducts",
               modelText(builtin("Constant", "M", "Value \"[1 2; 3 4]\"") + builtin("Constant", "V", "Value \"[1 1]\"") +
                         builtin("Constant", "D", "Value \"[2 0; 0 2]\"") + builtin("Gain", "G", "Gain \"2\"") +
                         builtin("Product", "P1", "Multiplication \"Matrix(*)\"") +
                         builtin("Product", "P2", "Multiplication \"Matrix(*)\"\n      Inputs \"*/\"") +
                         builtin("Product", "P3", "Multiplication \"Matrix(*)\"") +
                         builtin("Scope", "Out", "NumInputPorts \"2\"") + line("M", 1, "G", 1) + line("G", 1, "P1", 1) +
                         line("M", 1, "P1", 2) + line("P1", 1, "P2", 1) + line("D", 1, "P2", 2) +
                         line("M", 1, "P3", 1) + line("V", 1, "P3", 2) + line("P2", 1, "Out", 1) +
                         line("P3", 1, "Out", 2)),
               {{"P1", {4, 4}, {4}}, {"P3", {4, 2}, {2}}},
               {},
               1,
               "0: m/Out:in1[1]=7 m/Out:in1[2]=15 m/Out:in1[3]=10 m/Out:in1[4]=22 m/Out:in2[1]=3 m/Out:in2[2]=7\n"},
        // The integrator counts up by 1 a hit and resets itself from its state port, which is
        // written ahead: a loop through the reset that is no algebraic loop.
        RunRow{"AStatePortFeedsTheIntegratorsOwnReset",
               modelText(builtin("Constant", "One") + builtin("Constant", "Three", "Value \"3\"") +
                         builtin("DiscreteIntegrator", "I", "gainval \"100\"\n      SampleTime \"0.01\"\n"
                                                              "      ExternalReset \"sampled level\"\n"
                                                              "      ShowStatePort \"on\"") +
                         builtin("RelationalOperator", "R") + builtin("Scope", "Out") + line("One", 1, "I", 1) +
                         line("I", 2, "R", 1) + line("Three", 1, "R", 2) + line("R", 1, "I", 2) +
                         line("I", 1, "Out", 1)),
               {{"I", {1, 1}, {1, 1}}},
               {},
               5,
               "0: m/Out:in1=0\n0.01: m/Out:in1=1\n0.02: m/Out:in1=2\n0.03: m/Out:in1=0\n0.04: m/Out:in1=1\n"},
        // The clock ticks every 0.01 s; the hold samples it every 0.02 s and holds it between;
        // the gain inherits the hold's rate; the delay of a constant runs at the base rate, not
        // once.
        RunRow{"HitsHoldTheirValuesAndInheritedBlocksTakeTheirDriversRate",
               modelText(builtin("DigitalClock", "C", "SampleTime \"0.01\"") +
                         builtin("ZeroOrderHold", "H", "SampleTime \"0.02\"") + builtin("Gain", "G", "Gain \"100\"") +
                         builtin("Constant", "K", "Value \"5\"") + builtin("UnitDelay", "D") +
                         builtin("Scope", "Out", "NumInputPorts \"3\"") + line("C", 1, "H", 1) + line("H", 1, "G", 1) +
                         line("G", 1, "Out", 1) + line("K", 1, "D", 1) + line("D", 1, "Out", 2) +
                         line("C", 1, "Out", 3)),
               {},
               {{"G", 0.02}, {"D", 0.01}},
               4,
               "0: m/Out:in1=0 m/Out:in2=0 m/Out:in3=0\n"
               "0.01: m/Out:in1=0 m/Out:in2=5 m/Out:in3=0.01\n"
               "0.02: m/Out:in1=2 m/Out:in2=5 m/Out:in3=0.02\n"
               "0.03: m/Out:in1=2 m/Out:in2=5 m/Out:in3=0.03\n"},
        // The clock's hits every 0.03 s reach the 0.01 s side one slow period late, X0 first;
        // the delay is no direct feedthrough, so the loop through the sum is no algebraic loop.
        RunRow{"ASlowToFastRateTransitionDelaysAndBreaksALoop",
               modelText(builtin("DigitalClock", "C", "SampleTime \"0.03\"") +
                         builtin("RateTransition", "R", "OutPortSampleTime \"0.01\"\n      X0 \"-1\"") +
                         builtin("Sum", "S") + builtin("ZeroOrderHold", "H", "SampleTime \"0.03\"") +
                         builtin("Scope", "Out") + line("C", 1, "S", 1) + line("R", 1, "S", 2) + line("S", 1, "H", 1) +
                         line("H", 1, "R", 1) + line("R", 1, "Out", 1)),
               {},
               {{"R", 0.01}},
               8,
               "0: m/Out:in1=-1\n0.01: m/Out:in1=-1\n0.02: m/Out:in1=-1\n0.03: m/Out:in1=-1\n0.04: m/Out:in1=-1\n"
               "0.05: m/Out:in1=-1\n0.06: m/Out:in1=-0.97\n0.07: m/Out:in1=-0.97\n"},
        // Between the clock's 0.03 s and the hold's 0.01 s the transition R takes 0.01 s, the
        // rate of what it drives, and so delays; P, driving no rate, passes its input's.
        RunRow{"AnInheritedRateTransitionTakesTheRateItDrives",
               modelText(builtin("DigitalClock", "C", "SampleTime \"0.03\"") +
                         builtin("RateTransition", "R", "OutPortSampleTimeOpt \"Inherit\"\n      X0 \"-1\"") +
                         builtin("ZeroOrderHold", "H", "SampleTime \"0.01\"") + builtin("RateTransition", "P") +
                         builtin("Scope", "Out", "NumInputPorts \"2\"") + line("C", 1, "R", 1) + line("R", 1, "H", 1) +
                         line("H", 1, "Out", 1) + line("C", 1, "P", 1) + line("P", 1, "Out", 2)),
               {},
               {{"R", 0.01}, {"P", 0.03}},
               7,
               "0: m/Out:in1=-1 m/Out:in2=0\n0.01: m/Out:in1=-1 m/Out:in2=0\n0.02: m/Out:in1=-1 m/Out:in2=0\n"
               "0.03: m/Out:in1=0 m/Out:in2=0.03\n0.04: m/Out:in1=0 m/Out:in2=0.03\n"
               "0.05: m/Out:in1=0 m/Out:in2=0.03\n0.06: m/Out:in1=0.03 m/Out:in2=0.06\n"}),
    [](const auto& info) { return std::string(info.param.name); });


TEST(BuiltinModels, FieldsComeFromTheModelsDefaultsAndOlderNames) {
    // A default for the Gain type, in the form a model file keeps it. The block G below sets no
    // Gain of its own, so an output of 2 * 3 = 6 shows that the value came from here.
    const std::string defaults = "  BlockParameterDefaults {\n    Block {\n      BlockType Gain\n      Gain \"3\"\n"
                                 "    }\n  }\n";
    // The delay gives its initial value under the name X0. The second logged signal shows that it
    // is honoured: 7 at t = 0, then the constant 2 from the next step on.
    std::string text = modelText(builtin("Constant", "K", "Value \"2\"") + builtin("Gain", "G") +
                                 builtin("UnitDelay", "D", "X0 \"7\"") + builtin("Scope", "Out", "NumInputPorts \"2\"") +
                                 line("K", 1, "G", 1) + line("G", 1, "Out", 1) + line("K", 1, "D", 1) +
                                 line("D", 1, "Out", 2));
    // The defaults are a section of the model beside System, so they go just before it. The search
    // needs the exact indentation that modelText() writes: if the text were not found, find()
    // would return npos and insert() would throw std::out_of_range. The insertion moves all later
    // lines down by six, which does no harm here as no line number is expected.
    text.insert(text.find("  System {"), defaults);
    ModelBuild build = buildText(text);
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(simulated(*build.model, 2, build.diagnostics), "0: m/Out:in1=6 m/Out:in2=7\n0.01: m/Out:in1=6 m/Out:in2=2\n");
}

TEST(BuiltinModels, ToWorkspaceIsLoggedUnderItsVariableAndDisplayShowsItsInput) {
    // One Constant of width 2 drives both sinks, so the values are the same and only the labels
    // differ: the workspace block's signals carry its variable name, the Display's its path and
    // port. Elements are numbered from 1.
    ModelBuild build = buildText(modelText(
        builtin("Constant", "K", "Value \"[4 5]\"") + builtin("ToWorkspace", "W", "VariableName \"speed\"") +
        builtin("Display", "D") + line("K", 1, "W", 1) + line("K", 1, "D", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(simulated(*build.model, 1, build.diagnostics), "0: speed[1]=4 speed[2]=5 m/D:in1[1]=4 m/D:in1[2]=5\n");
    // displaySignals() gives a smaller list than loggedSignals(): two entries here against the
    // four logged above.
    EXPECT_EQ(sfhost::model::displaySignals(*build.model).size(), 2u);
}

TEST(BuiltinModels, ARunTimeErrorNamesTheBlockAndTheTime) {
    ModelBuild build = buildText(modelText(
        builtin("DigitalClock", "C", "SampleTime \"0.01\"") + builtin("Gain", "G", "Gain \"100\"") +
        builtin("Constant", "A", "Value \"10\"") +
        builtin("MultiPortSwitch", "M", "Inputs \"2\"\n      DataPortOrder \"Zero-based contiguous\"") +
        builtin("Terminator", "T") + line("C", 1, "G", 1) + line("G", 1, "M", 1) + line("A", 1, "M", 2) +
        line("A", 1, "M", 3) + line("M", 1, "T", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    // The result is the number of steps completed before the error, 2 of the 10 asked for, so a
    // caller can tell a run that stopped early. A null observer is allowed when only the outcome
    // matters.
    EXPECT_EQ(sfhost::model::simulate(*build.model, 10, nullptr, build.diagnostics), 2u);
    // Must come after the run, which is what appends the error; the successful build left the list
    // empty. The exact comparison also shows that the error is reported once and that nothing
    // after it adds another.
    EXPECT_EQ(diagnostics(build), "21: error: at t = 0.02, outputs: m/M: the control input selects no data port\n");
}



// ---- solvers -----------------------------------------------------------------------------------------

const std::string kTwoRates = builtin("DigitalClock", "C", "SampleTime \"0.5\"") +
                              builtin("DiscretePulseGenerator", "P", "SampleTime \"[0.75 0.25]\"") +
                              builtin("Scope", "Out", "NumInputPorts \"2\"") + line("C", 1, "Out", 1) +
                              line("P", 1, "Out", 2);

TEST(BuiltinModels, AVariableStepSimulationGoesFromHitToHit) {
    // ModelUse::Simulate is what lets a variable-step solver through; without that argument the
    // same model is refused, as BuildNeedsAFixedStepSolver shows.
    ModelBuild build = buildText(modelText(kTwoRates, "Solver \"ode45\"\n  StopTime \"2\""), "",
                                 sfhost::kDefaultMaxWidth, ModelUse::Simulate);
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    CompiledModel& m = *build.model;
    // The clock hits at 0, 0.5, 1, 1.5 and 2 and the pulse at 0.25, 1 and 1.75. The largest step
    // that lands on all of them, offset included, is 0.25.
    EXPECT_EQ(m.fixedStep(), 0.25) << "the grid the hits lie on";
    // Counts points of the 0.25 s grid, not lines of output. The grid has nine points from 0 to 2
    // but only seven of them carry a hit, so seven lines are expected.
    const auto steps = sfhost::model::stepCount(m.settings.stop_time, m.fixedStep());
    EXPECT_EQ(simulated(m, *steps, build.diagnostics),
              "0: m/Out:in1=0 m/Out:in2=0\n0.25: m/Out:in1=0 m/Out:in2=1\n0.5: m/Out:in1=0.5 m/Out:in2=1\n"
              "1: m/Out:in1=1 m/Out:in2=0\n1.5: m/Out:in1=1.5 m/Out:in2=0\n1.75: m/Out:in1=1.5 m/Out:in2=1\n"
              "2: m/Out:in1=2 m/Out:in2=1\n")
        << "no row at 0.75 and 1.25, where nothing hits";
}

TEST(BuiltinModels, AVariableStepModelWithoutDiscreteRatesStepsAFiftiethOfItsStopTime) {
    // A Clock has no discrete period, so there are no hits to derive a grid from and the step
    // comes from the stop time instead: 1 / 50 = 0.02. The stop time is set explicitly because the
    // expected step depends on it.
    ModelBuild build = buildText(
        modelText(builtin("Clock", "C") + builtin("Scope", "Out") + line("C", 1, "Out", 1), "Solver \"VariableStepAuto\"\n  StopTime \"1\""),
        "", sfhost::kDefaultMaxWidth, ModelUse::Simulate);
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(build.model->fixedStep(), 0.02);
}

TEST(BuiltinModels, AVariableStepSimulationRefusesContinuousStates) {
    const ModelBuild build = buildText(modelText(kTwoRates + sfunction("X", "Lifecycle", "8, 0"), "Solver \"ode45\""),
                                       "", sfhost::kDefaultMaxWidth, ModelUse::Simulate);
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build), "33: error: m/X: the block has continuous states, and Solver 'ode45' is a variable-step "
                                  "solver; the host simulates discrete models only\n");
}

TEST(BuiltinModels, BuildNeedsAFixedStepSolver) {
    const ModelBuild build = buildText(modelText(kTwoRates, "Solver \"ode45\""));
    EXPECT_EQ(build.model, nullptr);
    EXPECT_EQ(diagnostics(build), "3: error: Solver 'ode45' is a variable-step solver; build needs a fixed-step one, "
                                  "as code generation for the target does (e.g. FixedStepDiscrete)\n");
    // Here the type alone says variable-step and no solver is named; that is enough for the model
    // to be refused.
    const ModelBuild typed = buildText(modelText(kTwoRates, "SolverType \"Variable-step\""));
    EXPECT_EQ(typed.model, nullptr);
}

// ---- the model's description -------------------------------------------------------------------------

TEST(BuiltinModels, TheRecordHoldsTheParametersAsEvaluated) {
    // The two blocks cover both shapes of parameter, a vector and a matrix, and the strings beside
    // them. Neither sets a SampleTime, so the one in the record is what the compile resolved.
    ModelBuild build = buildText(
        modelText(builtin("Constant", "K", "Value \"[1 2]\"\n      OutDataTypeStr \"int8\"") +
                      builtin("Gain", "G", "Gain \"[1 2; 3 4]\"\n      Multiplication \"Matrix(K*u)\"") +
                      builtin("Terminator", "T") + line("K", 1, "G", 1) + line("G", 1, "T", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    const std::string rtw = sfhost::model::renderModelRtw(*build.model);
    // A search for a whole block record rather than a comparison of the full text, so other parts
    // of the description can change without touching this test. Within the record, the order of
    // the fields, the indentation and the number format all have to match.
    EXPECT_NE(rtw.find("    Block {\n      Type \"Constant\"\n      Name \"m/K\"\n      InputPortWidths []\n"
                       "      OutputPortWidths [2]\n      SampleTime [Inf, 0]\n      Value [1, 2]\n"
                       "      OutDataTypeStr \"int8\"\n    }\n"),
              std::string::npos)
        << rtw;
    // The Gain is recorded as constant, [Inf, 0], because it takes the rate of the Constant
    // driving it. Its 2x2 matrix times a signal of width 2 gives width 2 again, and the matrix
    // keeps its rows, separated by a semicolon.
    EXPECT_NE(rtw.find("      Type \"Gain\"\n      Name \"m/G\"\n      InputPortWidths [2]\n      OutputPortWidths [2]\n"
                       "      SampleTime [Inf, 0]\n      Gain [1, 2; 3, 4]\n      Multiplication \"Matrix(K*u)\"\n"
                       "    }\n"),
              std::string::npos)
        << rtw;
}

}  // namespace
