// The built-in block types, one table per group: each row a type with its parameters (the rest
// at their defaults), the input values of each step and the expected outputs of each step.
// The rows drive a type's data sheet as the host does (configure, settle, start, then outputs
// and update at every hit); the compiler's side of them, and their errors with the model's line
// numbers, are in builtin_models_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "builtin_blocks.hpp"
#include "param_parser.hpp"

namespace {

using sfhost::model::BlockIo;
using sfhost::model::BuiltinConfig;
using sfhost::model::ParamKind;
using sfhost::model::ParamValue;

using Ports = std::vector<std::vector<double>>;  // per input port, its elements
using Values = std::vector<double>;

// As an expected value this matches a NaN result, since same() pairs NaN with NaN; a plain
// comparison would reject it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SheetRow {
    std::string name;  // "Gain/MatrixTimesVector"
    const char* type;
    std::vector<std::pair<const char*, std::string>> params;  // fields given; the rest take defaults
    // Nested as step, port, element: {{{2, 4}}} is one step with one port two elements wide, while
    // scalars({2, 4}) is two steps of a single element. The ports of the first step fix the widths
    // for the whole run. If the list is shorter than expected, the last values stay on the ports.
    std::vector<Ports> inputs;                                // per step
    // The outputs are laid end to end, not interleaved: sincos on two elements expects {0, 0, 1,
    // 1}, both sines and then both cosines. Unless run_error is set, there must be at least as
    // many entries here as input steps, because the step loop runs to the longer list and indexes
    // this one.
    std::vector<Values> expected;                             // per step, every output's elements in turn
    // Also the distance between two hits in simulated time. It replaces the block's own sample
    // time just when that is not positive and finite, so a row that sets SampleTime must repeat
    // the value here or the clock and the block disagree: DigitalClock with SampleTime 2 has
    // period 2.
    double period = 1.0;                                      // the block's resolved sample period
    // When set, the row ends after the first step's output call, with no update and no comparison
    // of values, which is why such rows leave expected as {}.
    const char* run_error = nullptr;                          // the error of the first outputs call
    // Reaches the block through its rates function and nowhere else; it does not change how the
    // steps feed the inputs. A slow input is therefore written out by repeating its values: with
    // input_period 3 and period 1 a row gives 1, 1, 1, 2, 2, 2.
    double input_period = 0.0;                                // what drives the inputs (0: the block's period)
    // May be shorter than the list of ports, as the test pads it with default entries: {{2, 3}}
    // describes port 0 and leaves port 1 a vector. To describe port 1 alone, a row puts {} first.
    // The elements of a matrix are given column by column.
    std::vector<sfhost::model::Dims> dims = {};               // per input, a matrix's; 1-D where left out
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SheetRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const SheetRow& row, std::ostream* out) { *out << row.name; }
// GoogleTest accepts letters, digits and underscores in a parameter name and demands that names be
// unique within an instantiation. "Gain/MatrixTimesVector" becomes "Gain_MatrixTimesVector"; two
// rows of a table whose names differ just in punctuation would collide here and stop the test
// program.
std::string rowName(const testing::TestParamInfo<SheetRow>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast matters where char is signed: std::isalnum has undefined behaviour for a
        // negative value other than EOF.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// A source row: no inputs, `steps` steps.
std::vector<Ports> noInputs(size_t steps) { return std::vector<Ports>(steps); }
// One input port, one element a step.
std::vector<Ports> scalars(std::initializer_list<double> values) {
    // scalars({1, 2}) builds {{{1}}, {{2}}}. Rows with several ports or wider ones write the
    // braces out themselves.
    std::vector<Ports> out;
    for (double v : values) {
        out.push_back({{v}});
    }
    return out;
}
// One output element a step.
std::vector<Values> each(std::initializer_list<double> values) {
    std::vector<Values> out;
    for (double v : values) {
        out.push_back({v});
    }
    return out;
}

// Stands in for the evaluation of a parameter's text. A Text parameter keeps its string with a 1
// by 1 size and no values; other kinds are parsed as a literal and carry their size and numbers.
// "[1 2; 3 4]" gives rows 2, cols 2 and the values {1, 3, 2, 4}, since MATLAB arrays are stored by
// column.
ParamValue evaluated(const std::string& text, ParamKind kind) {
    ParamValue v{text, {}, 1, 1};
    if (kind == ParamKind::Text) {
        return v;
    }
    sfhost::mx::MxPtr a = sfhost::parseLiteral(text);
    v.rows = mxGetM(a.get());
    v.cols = mxGetN(a.get());
    const double* data = mxGetPr(a.get());
    // The numbers are copied out because the parsed array belongs to this function's local
    // pointer, while the parameter lives on through the whole test. mxGetPr reads real doubles, so
    // a numeric parameter has to be a literal of that class.
    v.values.assign(data, data + mxGetNumberOfElements(a.get()));
    return v;
}

// Compares a result a with the expected b. The tolerance is absolute up to a magnitude of 1 and
// relative to b above it: 1e-12 for an expected 0.5, 1e-10 for an expected 100. That absorbs
// rounding such as 2*sin(pi) + 1, which is not exactly 1. Zero and minus zero compare equal here;
// the sign of a zero is checked just by the bitwise comparison of the two output functions.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fabs(b));
}

// Carries no state of its own; it ties the one test body to the five tables below. A row runs
// under its table's prefix, for example
// Math/BuiltinSheet.GivesTheExpectedOutputsStepByStep/Gain_MatrixTimesVector, which is the name to
// use in a test filter.
class BuiltinSheet : public testing::TestWithParam<SheetRow> {};

// Takes a row through the life of a block: look up the type, fill in the parameters, configure,
// work out the widths, settle, fix the sample time and rates, build the buffers, start, then step.
// The order is binding, as each stage reads what the ones before it left in c. An ASSERT abandons
// the row where going on would index or dereference something invalid, while the EXPECTs in the
// step loop let the remaining elements be reported too.
TEST_P(BuiltinSheet, GivesTheExpectedOutputsStepByStep) {
    const SheetRow& row = GetParam();
    BuiltinConfig c;
    c.type = sfhost::model::findBuiltinType(row.type);
    ASSERT_NE(c.type, nullptr);
    // Parameters are stored in the order of the type's own list, not in the order the row names
    // them, so that a position in c.params means the same parameter whatever the row gives. A
    // field left out is evaluated from its fallback text; if a row names a field twice, the later
    // value wins. Names are compared as string views, by their characters and not by pointer.
    for (const auto& spec : c.type->params) {
        std::string text = spec.fallback;
        for (const auto& [field, value] : row.params) {
            text = std::string_view(field) == spec.field ? value : text;
        }
        c.params.push_back(evaluated(text, spec.kind));
    }
    // The loop above passes silently over a field the type does not have. Without this check a
    // misspelt name would leave the default in force, and the row could pass without testing what
    // it claims to.
    for (const auto& [field, value] : row.params) {
        ASSERT_TRUE(sfhost::model::paramIndex(*c.type, field)) << "no parameter " << field;
    }
    // An empty optional means success; otherwise the result holds an error and the row stops. The
    // port lists, the width rule and the sample time in c are read after this point, because they
    // can depend on the parameters: Sum with "+-+" has three inputs, and sincos has two outputs.
    ASSERT_EQ(sfhost::model::configureBuiltin(c), std::nullopt);

    // Widths as the compiler settles them: inputs from the values, dynamic outputs from the
    // widest input (or input 0) and otherwise as declared.
    const Ports& first = row.inputs.empty() ? Ports{} : row.inputs[0];
    // The row must supply as many ports as the configuration asks for. A source has none, which
    // noInputs expresses as an empty port list per step. Later code indexes ports by these counts,
    // so a mismatch ends the row here.
    ASSERT_EQ(first.size(), c.inputs.size()) << "input ports";
    std::vector<int_T> in;
    // Starts at 1 so that a block without inputs gets scalar dynamic outputs by default.
    int_T widest = 1;
    for (const auto& port : first) {
        in.push_back(static_cast<int_T>(port.size()));
        // Takes the width of the latest port that is not a scalar, not a true maximum. The two are
        // the same as long as the non-scalar ports agree, as scalar expansion needs: ports of
        // widths 2, 1, 2 give 2.
        widest = port.size() != 1 ? static_cast<int_T>(port.size()) : widest;
    }
    c.input_dims = row.dims;
    // Gives one entry per port even if the row named fewer or none, so the shape function can look
    // up the size of an input by its port number.
    c.input_dims.resize(in.size());
    std::vector<int_T> out;
    // A fixed width is kept as declared and a dynamic one is derived by the block's width rule.
    // Expand, or having no inputs, takes the widest input, and other rules start from input 0.
    // Shaped then replaces that by the element count of the result's shape: a 2 by 3 matrix times
    // a 3 by 1 vector gives 2 by 1, so the output is 2 wide. Testing in.empty() first keeps in[0]
    // from being read for a source.
    for (int_T declared : c.outputs) {
        int_T from_inputs = c.width == sfhost::model::WidthRule::Expand || in.empty() ? widest : in[0];
        if (c.width == sfhost::model::WidthRule::Shaped) {
            const auto shape = c.type->shape(c, in, c.input_dims);
            from_inputs = shape ? shape->rows * shape->cols : in[0];
        }
        out.push_back(declared != DYNAMICALLY_SIZED ? declared : from_inputs);
    }
    // Must follow configuring, and needs the final input dimensions in c as well as both width
    // lists. The state count and the constants handed to the block are read from c further down,
    // after this call.
    ASSERT_EQ(sfhost::model::settleBuiltin(c, in, out), std::nullopt);
    // In Simulink's convention a period of -1 is inherited, 0 is continuous and infinity is
    // constant, none of which gives a spacing for the hits. Those take the row's period with no
    // offset, while a positive finite period set by a parameter is kept. This comes before rates
    // and start, so both find a usable sample time in c.
    if (c.sample_time.period <= 0.0 || std::isinf(c.sample_time.period)) {
        c.sample_time = {row.period, 0.0};
    }
    // Runs just for types that care how fast their inputs are driven. The inputs share one rate,
    // and the last argument is the faster of the block's period and theirs: a block at 2 fed at 1
    // passes 1, and a block at 1 fed at 3 passes 1 too.
    if (c.type->rates) {
        const std::vector<sfhost::model::SampleTime> rates(
            in.size(), {row.input_period > 0.0 ? row.input_period : row.period, 0.0});
        ASSERT_EQ(c.type->rates(c, rates, std::min(row.period, rates.empty() ? row.period : rates[0].period)),
                  std::nullopt);
    }

    // These vectors own the memory the block reads and writes through the pointers in u and y.
    // Widths are fixed before data() is taken and nothing is resized afterwards, since a
    // reallocation would leave the block with dangling pointers. New input values are copied into
    // the same buffers at each step.
    std::vector<std::vector<real_T>> inputs(in.size());
    std::vector<std::vector<real_T>> outputs;
    std::vector<const real_T*> u;
    std::vector<real_T*> y;
    for (size_t p = 0; p < in.size(); ++p) {
        inputs[p].resize(static_cast<size_t>(in[p]));
        u.push_back(inputs[p].data());
    }
    for (int_T w : out) {
        outputs.emplace_back(static_cast<size_t>(w), 0.0);
    }
    for (auto& o : outputs) {
        y.push_back(o.data());
    }
    // States begin at zero, so a nonzero initial condition has to come from the block itself.
    // UnitDelay with InitialCondition 5 must show 5 at its first hit, before an update has run.
    std::vector<real_T> states(c.states, 0.0);
    // The views point into the values held by c.params, so that list must stay unchanged from here
    // to the end of the run. A Text parameter gives a view of length zero.
    std::vector<sfhost::model::ParamView> views;
    for (const ParamValue& v : c.params) {
        views.push_back({v.values.data(), v.values.size()});
    }
    // Bundles what the block's functions work on: configuration, ports with their widths,
    // parameters, constants, modes, output type, states and time. It has to be complete before
    // start and stepFunctions, which both receive it; the latter chooses the functions to run from
    // what it finds there.
    BlockIo io;
    io.c = &c;
    io.u = u;
    io.uw = in;
    io.y = y;
    io.yw = out;
    io.p = views;
    io.k = c.k;
    io.k2 = c.k2;
    io.mode = c.mode;
    io.mode2 = c.mode2;
    io.out_type = c.out_type;
    io.x = states.data();
    double now = 0.0;
    // The block sees time through this pointer, so assigning the local variable in the step loop
    // is enough to move its clock. During start it reads 0.
    io.now = &now;
    // Optional for a type. It runs once, after the states have been zeroed and before the first
    // output, so what it writes is what the first hit sees.
    if (c.type->start) {
        c.type->start(io);
    }
    // The functions the simulator runs: the type's lean forms where they fit. Each step also
    // runs the type's general output function and expects the very same bits from it.
    const sfhost::model::StepFns fns = sfhost::model::stepFunctions(io);
    // The longer list decides: sources have no values to feed, and rows that expect an error list
    // no outputs.
    const size_t steps = std::max(row.inputs.size(), row.expected.size());
    for (size_t k = 0; k < steps; ++k) {
        // Once the row's inputs run out the copy is skipped and the buffers keep their last
        // values. The width check comes before the copy because the buffers were sized from step
        // 0, and a wider step would write past their end.
        for (size_t p = 0; k < row.inputs.size() && p < inputs.size(); ++p) {
            ASSERT_EQ(row.inputs[k][p].size(), inputs[p].size()) << "step " << k << " port " << p;
            std::copy(row.inputs[k][p].begin(), row.inputs[k][p].end(), inputs[p].begin());
        }
        // Computed from the step number rather than summed up, so rounding does not build up over
        // the steps. With a period of 0.1 step 3 falls at 0.30000000000000004, and Step with Time
        // 0.3 must already show its final value there.
        now = static_cast<double>(k) * row.period;
        // Outputs come before update within a hit, which is what makes a delay a delay: UnitDelay
        // given 1 and then 2 shows its initial condition at the first hit and 1 at the second. A
        // null result means success, and a type without an output function counts as successful
        // with its outputs left at zero.
        const char* error = fns.output ? fns.output(io) : nullptr;
        if (row.run_error != nullptr) {
            // A missing error also fails here, as the string comparison treats null as different
            // from a text. Returning at once keeps the block from being stepped on after its
            // error.
            EXPECT_STREQ(error, row.run_error);
            return;
        }
        ASSERT_EQ(error, nullptr);
        // Flattens the outputs into the order of row.expected. The copy must be taken now, because
        // the general output function below writes into the same buffers.
        Values got;
        for (const auto& o : outputs) {
            got.insert(got.end(), o.begin(), o.end());
        }
        // Entered just when a lean form was chosen. The general function then runs a second time
        // on the same inputs, time and states, before update moves the states on, so a difference
        // can only come from the two forms. It also means that an output function must give the
        // same result when called twice in one hit.
        if (fns.output != c.type->output) {
            ASSERT_EQ(c.type->output(io), nullptr);
            // The index e is set up once and runs on across the ports, matching the flattened
            // copy. Comparing bytes rather than values tells -0.0 from 0.0 and lets a NaN equal
            // itself when its bits agree.
            for (size_t p = 0, e = 0; p < outputs.size(); ++p) {
                for (const real_T v : outputs[p]) {
                    EXPECT_EQ(std::memcmp(&v, &got[e++], sizeof v), 0) << "step " << k << ": the lean form differs";
                }
            }
        }
        // Catches an output of the wrong width, and makes the element indexing below valid for
        // both lists.
        ASSERT_EQ(got.size(), row.expected[k].size()) << "step " << k;
        for (size_t e = 0; e < got.size(); ++e) {
            EXPECT_TRUE(same(got[e], row.expected[k][e]))
                << "step " << k << " element " << e << ": expected " << row.expected[k][e] << ", got " << got[e];
        }
        // Optional, and run once per step after the outputs have been checked, so the states it
        // stores first show at the next hit. After the last step it still runs, though nothing
        // looks at the result.
        if (fns.update) {
            fns.update(io);
        }
    }
}

// PulseWidth counts samples in a sample-based pulse and is a percentage of the period in a
// time-based one. Period 3, width 1 and delay 1 give 0, 2, 0, 0, 2; period 4 at 50 percent is on
// at times 0 and 1 and off at 2 and 3. The sample-based sine with 4 samples and offset 1 follows
// sin(2*pi*(k + 1)/4), hence 1, 0, -1, 0, 1. Constant as uint8 turns 300 into 255, -5 into 0 and
// 2.5 into 3.
INSTANTIATE_TEST_SUITE_P(
    Sources, BuiltinSheet,
    testing::Values(
        SheetRow{"Constant/Vector", "Constant", {{"Value", "[1 2 3]"}}, noInputs(2), {{1, 2, 3}, {1, 2, 3}}},
        SheetRow{"Constant/Uint8RoundsAndSaturates", "Constant",
                 {{"Value", "[300 -5 2.5]"}, {"OutDataTypeStr", "uint8"}}, noInputs(1), {{255, 0, 3}}},
        SheetRow{"Step/BeforeThenAfterExpanding", "Step", {{"Time", "2"}, {"After", "[1 5]"}}, noInputs(4),
                 {{0, 0}, {0, 0}, {1, 5}, {1, 5}}},
        SheetRow{"Step/OnAGridOfDecimals", "Step", {{"Time", "0.3"}}, noInputs(4), each({0, 0, 0, 1}), 0.1},
        SheetRow{"Clock/TheTime", "Clock", {}, noInputs(3), each({0, 0.5, 1}), 0.5},
        SheetRow{"DigitalClock/TheTimeOfItsHits", "DigitalClock", {{"SampleTime", "2"}}, noInputs(3), each({0, 2, 4}),
                 2},
        SheetRow{"Sin/TimeBased", "Sin", {{"Amplitude", "2"}, {"Bias", "1"}, {"Frequency", "1.5707963267948966"}},
                 noInputs(3), each({1, 3, 1})},
        SheetRow{"Sin/TimeBasedVectorPhase", "Sin", {{"Phase", "[0 1.5707963267948966]"}}, noInputs(1), {{0, 1}}},
        SheetRow{"Sin/SampleBased", "Sin",
                 {{"SineType", "Sample based"}, {"Samples", "4"}, {"Offset", "1"}, {"SampleTime", "1"}}, noInputs(5),
                 each({1, 0, -1, 0, 1})},
        SheetRow{"DiscretePulseGenerator/SampleBased", "DiscretePulseGenerator",
                 {{"Amplitude", "2"}, {"Period", "3"}, {"PulseWidth", "1"}, {"PhaseDelay", "1"}}, noInputs(5),
                 each({0, 2, 0, 0, 2})},
        SheetRow{"DiscretePulseGenerator/TimeBased", "DiscretePulseGenerator",
                 {{"PulseType", "Time based"}, {"Period", "4"}, {"PulseWidth", "50"}}, noInputs(5),
                 each({1, 1, 0, 0, 1})}),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    Math, BuiltinSheet,
    testing::Values(
        SheetRow{"Gain/VectorGainExpandsAScalar", "Gain", {{"Gain", "[1 2 3]"}}, scalars({2}), {{2, 4, 6}}},
        SheetRow{"Gain/ScalarGainOnAVector", "Gain", {{"Gain", "-0.5"}}, {{{2, 4}}}, {{-1, -2}}},
        SheetRow{"Gain/MatrixTimesVector", "Gain", {{"Gain", "[1 2; 3 4]"}, {"Multiplication", "Matrix(K*u)"}},
                 {{{1, 1}}}, {{3, 7}}},
        SheetRow{"Gain/VectorTimesMatrix", "Gain", {{"Gain", "[1 2; 3 4]"}, {"Multiplication", "Matrix(u*K)"}},
                 {{{1, 1}}}, {{4, 6}}},
        SheetRow{"Gain/Int8SaturatesAndFloors", "Gain", {{"Gain", "100"}, {"OutDataTypeStr", "int8"}},
                 {{{2, -1.5, 0.0155}}}, {{127, -128, 1}}},
        SheetRow{"Gain/Int8WrapsWithoutSaturation", "Gain",
                 {{"Gain", "100"}, {"OutDataTypeStr", "int8"}, {"SaturateOnIntegerOverflow", "off"}}, {{{2, -1.5}}},
                 {{-56, 106}}},
        SheetRow{"Sum/SignsWithScalarExpansion", "Sum", {{"Inputs", "+-+"}}, {{{1, 2}, {0.5}, {10, 20}}},
                 {{10.5, 21.5}}},
        SheetRow{"Sum/ACountOfInputs", "Sum", {{"Inputs", "3"}}, {{{1}, {2}, {3}}}, each({6})},
        SheetRow{"Sum/SpacersAreSkipped", "Sum", {{"Inputs", "|+-"}}, {{{5}, {3}}}, each({2})},
        SheetRow{"Sum/OneInputSumsItsElements", "Sum", {{"Inputs", "+"}}, {{{1, 2, 3}}}, each({6})},
        SheetRow{"Sum/OneNegatedInput", "Sum", {{"Inputs", "-"}}, {{{1, 2, 3}}}, each({-6})},
        SheetRow{"Sum/Uint8Floors", "Sum", {{"OutDataTypeStr", "uint8"}}, {{{1.5}, {2.9}}}, each({4})},
        SheetRow{"Product/MultiplyAndDivide", "Product", {{"Inputs", "*/"}}, {{{6, 8}, {2}}}, {{3, 4}}},
        SheetRow{"Product/OneInputMultipliesItsElements", "Product", {{"Inputs", "1"}}, {{{2, 3, 4}}}, each({24})},
        SheetRow{"Product/OneDividedInput", "Product", {{"Inputs", "/"}}, {{{2, 4}}}, each({0.125})},
        SheetRow{"Product/MatrixOfAVectorAndScalars", "Product", {{"Multiplication", "Matrix(*)"}}, {{{2}, {1, 3}}},
                 {{2, 6}}},
        // Matrices column by column: [1 2; 3 4] is {1, 3, 2, 4}.
        SheetRow{"Product/MatrixTimesMatrix", "Product", {{"Multiplication", "Matrix(*)"}},
                 {{{1, 3, 2, 4}, {5, 7, 6, 8}}}, {{19, 43, 22, 50}}, 1.0, nullptr, 0.0, {{2, 2}, {2, 2}}},
        SheetRow{"Product/TwoByThreeTimesThreeByOne", "Product", {{"Multiplication", "Matrix(*)"}},
                 {{{1, 4, 2, 5, 3, 6}, {1, 1, 1}}}, {{6, 15}}, 1.0, nullptr, 0.0, {{2, 3}}},
        SheetRow{"Product/AVectorLeftOfAMatrixIsARow", "Product", {{"Multiplication", "Matrix(*)"}},
                 {{{1, 1}, {1, 3, 2, 4}}}, {{4, 6}}, 1.0, nullptr, 0.0, {{}, {2, 2}}},
        SheetRow{"Product/TwoVectorsGiveTheirDotProduct", "Product", {{"Multiplication", "Matrix(*)"}},
                 {{{1, 2, 3}, {4, 5, 6}}}, each({32})},
        SheetRow{"Product/DivisionMultipliesByTheInverse", "Product",
                 {{"Multiplication", "Matrix(*)"}, {"Inputs", "*/"}}, {{{4, 6, 8, 10}, {2, 0, 0, 2}}},
                 {{2, 3, 4, 5}}, 1.0, nullptr, 0.0, {{2, 2}, {2, 2}}},
        SheetRow{"Product/RightDivisionOrder", "Product", {{"Multiplication", "Matrix(*)"}, {"Inputs", "*/"}},
                 {{{1, 0, 0, 1}, {1, 0, 1, 1}}}, {{1, 0, -1, 1}}, 1.0, nullptr, 0.0, {{2, 2}, {2, 2}}},
        SheetRow{"Product/LeftDivisionOrder", "Product", {{"Multiplication", "Matrix(*)"}, {"Inputs", "/*"}},
                 {{{1, 0, 1, 1}, {1, 3, 2, 4}}}, {{-2, 3, -2, 4}}, 1.0, nullptr, 0.0, {{2, 2}, {2, 2}}},
        SheetRow{"Product/OneInputInverted", "Product", {{"Multiplication", "Matrix(*)"}, {"Inputs", "/"}},
                 {{{0, 1, 2, 0}}}, {{0, 0.5, 1, 0}}, 1.0, nullptr, 0.0, {{2, 2}}},
        SheetRow{"Product/OneInputPassesInMatrixMode", "Product", {{"Multiplication", "Matrix(*)"}, {"Inputs", "*"}},
                 {{{1, 2, 3}}}, {{1, 2, 3}}},
        SheetRow{"Product/InverseNeedsAPivot", "Product", {{"Multiplication", "Matrix(*)"}, {"Inputs", "/"}},
                 {{{0, 0, 1, 0, 2, 0, 4, 0, 0}}}, {{0, 0, 0.25, 0, 0.5, 0, 1, 0, 0}}, 1.0, nullptr, 0.0, {{3, 3}}},
        SheetRow{"Product/ScalarsScaleAndDivideTheProduct", "Product",
                 {{"Multiplication", "Matrix(*)"}, {"Inputs", "*/*"}}, {{{1, 2, 3, 4}, {2}, {1, 0, 0, 1}}},
                 {{0.5, 1, 1.5, 2}}, 1.0, nullptr, 0.0, {{2, 2}, {}, {2, 2}}},
        SheetRow{"Product/ASingularInverseIsNotFinite", "Product", {{"Multiplication", "Matrix(*)"}, {"Inputs", "/"}},
                 {{{1, 1, 1, 1}}}, {{kInf, -kInf, -kInf, kInf}}, 1.0, nullptr, 0.0, {{2, 2}}},
        SheetRow{"Abs", "Abs", {}, {{{-1.5, 2}}}, {{1.5, 2}}},
        // Scalar ports: the lean forms, on signed zeros, infinities and NaN.
        SheetRow{"Gain/ScalarOnAScalar", "Gain", {{"Gain", "-2"}}, scalars({1.5, -0.0, kInf, kNaN}),
                 each({-3, 0, -kInf, kNaN})},
        SheetRow{"Sum/TwoScalarsWithSigns", "Sum", {{"Inputs", "+-"}}, {{{1}, {3}}, {{-0.0}, {0.0}}, {{kInf}, {kInf}}},
                 each({-2, -0.0, kNaN})},
        SheetRow{"Sum/TwoScalarsAdded", "Sum", {}, {{{1}, {2}}, {{-0.0}, {-0.0}}}, each({3, -0.0})},
        SheetRow{"Product/TwoScalars", "Product", {}, {{{3}, {-2}}, {{0}, {kInf}}}, each({-6, kNaN})},
        SheetRow{"Abs/Scalar", "Abs", {}, scalars({-2, -0.0, -kInf}), each({2, 0, kInf})},
        SheetRow{"Bias/Scalar", "Bias", {{"Bias", "0.5"}}, scalars({1, -0.5, kNaN}), each({1.5, 0, kNaN})},
        SheetRow{"Saturate/Scalar", "Saturate", {{"UpperLimit", "1"}, {"LowerLimit", "-1"}},
                 scalars({2, -3, 0.5, kNaN}), each({1, -1, 0.5, kNaN})},
        SheetRow{"Bias/VectorBiasExpandsAScalar", "Bias", {{"Bias", "[1 2]"}}, scalars({10}), {{11, 12}}},
        SheetRow{"UnaryMinus", "UnaryMinus", {}, {{{3, -2}}}, {{-3, 2}}},
        SheetRow{"MinMax/MaxOverInputs", "MinMax", {{"Function", "max"}, {"Inputs", "2"}}, {{{1, 5}, {3}}}, {{3, 5}}},
        SheetRow{"MinMax/MinOfOneInputsElements", "MinMax", {}, {{{4, -1, 7}}}, each({-1})},
        SheetRow{"MinMax/NaNIsPassedOver", "MinMax", {{"Inputs", "2"}}, {{{kNaN}, {2}}}, each({2})},
        SheetRow{"Saturate/ClipsToTheLimits", "Saturate", {{"UpperLimit", "1"}, {"LowerLimit", "-1"}},
                 {{{-2, 0.5, 3}}}, {{-1, 0.5, 1}}},
        SheetRow{"Saturate/VectorLimitsExpandAScalar", "Saturate", {{"UpperLimit", "[1 2]"}}, scalars({1.5}),
                 {{1, 1.5}}},
        SheetRow{"DeadZone", "DeadZone", {}, {{{-2, 0.2, 3}}}, {{-1.5, 0, 2.5}}},
        SheetRow{"Rounding/floor", "Rounding", {}, {{{-1.5, 1.5}}}, {{-2, 1}}},
        SheetRow{"Rounding/ceil", "Rounding", {{"Operator", "ceil"}}, {{{-1.5, 1.5}}}, {{-1, 2}}},
        SheetRow{"Rounding/round", "Rounding", {{"Operator", "round"}}, {{{-1.5, 1.5}}}, {{-2, 2}}},
        SheetRow{"Rounding/fix", "Rounding", {{"Operator", "fix"}}, {{{-1.5, 1.5}}}, {{-1, 1}}},
        SheetRow{"Math/exp", "Math", {}, {{{0, 1}}}, {{1, std::exp(1.0)}}},
        SheetRow{"Math/log10", "Math", {{"Operator", "log10"}}, scalars({100}), each({2})},
        SheetRow{"Math/tenToThe", "Math", {{"Operator", "10^u"}}, scalars({2}), each({100})},
        SheetRow{"Math/square", "Math", {{"Operator", "square"}}, scalars({-3}), each({9})},
        SheetRow{"Math/reciprocal", "Math", {{"Operator", "reciprocal"}}, scalars({4}), each({0.25})},
        SheetRow{"Math/pow", "Math", {{"Operator", "pow"}}, {{{2, 3}, {2}}}, {{4, 9}}},
        SheetRow{"Math/hypot", "Math", {{"Operator", "hypot"}}, {{{3}, {4}}}, each({5})},
        SheetRow{"Math/remKeepsTheDividendsSign", "Math", {{"Operator", "rem"}}, {{{-7}, {3}}}, each({-1})},
        SheetRow{"Math/modKeepsTheDivisorsSign", "Math", {{"Operator", "mod"}}, {{{-7, 7}, {3}}}, {{2, 1}}},
        SheetRow{"Math/modByZeroIsTheDividend", "Math", {{"Operator", "mod"}}, {{{-7}, {0}}}, each({-7})},
        SheetRow{"Trigonometry/sin", "Trigonometry", {}, scalars({0}), each({0})},
        SheetRow{"Trigonometry/atan2", "Trigonometry", {{"Operator", "atan2"}}, {{{1}, {1}}}, each({std::atan(1.0)})},
        SheetRow{"Trigonometry/sincosHasTwoOutputs", "Trigonometry", {{"Operator", "sincos"}}, {{{0, 0}}},
                 {{0, 0, 1, 1}}},
        SheetRow{"Sqrt/sqrt", "Sqrt", {}, scalars({9}), each({3})},
        SheetRow{"Sqrt/signedSqrt", "Sqrt", {{"Operator", "signedSqrt"}}, {{{-9, 4}}}, {{-3, 2}}},
        SheetRow{"Sqrt/rSqrt", "Sqrt", {{"Operator", "rSqrt"}}, scalars({4}), each({0.5})}),
    rowName);

// Switch passes its first input while the control meets the criterion and its third otherwise, per
// element: thresholds [0 5] against controls 1 and 4 pick 1 from the first and 20 from the third.
// MultiPortSwitch cuts 2.7 down to 2. A control matching no port takes the last data port when the
// diagnostic is None, or the additional port if there is one, even with the default diagnostic;
// otherwise it is an error. In {1,[2 3],4} both 2 and 3 select the second data port. XOR is 1 for
// an odd number of true inputs.
INSTANTIATE_TEST_SUITE_P(
    Logic, BuiltinSheet,
    testing::Values(
        SheetRow{"RelationalOperator/GreaterOrEqualExpandsAScalar", "RelationalOperator", {}, {{{1, 2, 3}, {2}}},
                 {{0, 1, 1}}},
        SheetRow{"RelationalOperator/NotEqual", "RelationalOperator", {{"Operator", "~="}}, {{{1, 2}, {2, 2}}},
                 {{1, 0}}},
        SheetRow{"RelationalOperator/TwoScalars", "RelationalOperator", {{"Operator", "<"}},
                 {{{1}, {2}}, {{3}, {2}}, {{kNaN}, {1}}}, each({1, 0, 0})},
        SheetRow{"RelationalOperator/isNaNHasOneInput", "RelationalOperator", {{"Operator", "isNaN"}},
                 {{{kNaN, 1}}}, {{1, 0}}},
        SheetRow{"Logic/AND", "Logic", {}, {{{1, 0, 2}, {1, 1, 0}}}, {{1, 0, 0}}},
        SheetRow{"Logic/OR", "Logic", {{"Operator", "OR"}}, {{{1, 0, 0}, {0, 0, -1}}}, {{1, 0, 1}}},
        SheetRow{"Logic/NAND", "Logic", {{"Operator", "NAND"}}, {{{1, 0}, {1, 1}}}, {{0, 1}}},
        SheetRow{"Logic/NOR", "Logic", {{"Operator", "NOR"}}, {{{1, 0}, {0, 0}}}, {{0, 1}}},
        SheetRow{"Logic/XOROfThreeIsOddParity", "Logic", {{"Operator", "XOR"}, {"Inputs", "3"}},
                 {{{1, 1}, {1, 1}, {1, 0}}}, {{1, 0}}},
        SheetRow{"Logic/NXOR", "Logic", {{"Operator", "NXOR"}}, {{{1, 1}, {1, 0}}}, {{1, 0}}},
        SheetRow{"Logic/NOTHasOneInput", "Logic", {{"Operator", "NOT"}}, {{{0, 2}}}, {{1, 0}}},
        SheetRow{"Logic/ANDAcrossOneInput", "Logic", {{"Inputs", "1"}}, {{{1, 1, 0}}}, each({0})},
        SheetRow{"Logic/ORAcrossOneInput", "Logic", {{"Operator", "OR"}, {"Inputs", "1"}}, {{{0, 0, 3}}}, each({1})},
        SheetRow{"Switch/AtOrAboveTheThreshold", "Switch", {}, {{{1}, {0}, {2}}, {{1}, {-1}, {2}}}, each({1, 2})},
        SheetRow{"Switch/AboveTheThreshold", "Switch", {{"Criteria", "u2 > Threshold"}}, {{{1}, {0}, {2}}}, each({2})},
        SheetRow{"Switch/Nonzero", "Switch", {{"Criteria", "u2 ~= 0"}}, {{{1}, {0}, {2}}, {{1}, {-3}, {2}}},
                 each({2, 1})},
        SheetRow{"Switch/ElementWiseControlAndThreshold", "Switch", {{"Threshold", "[0 5]"}},
                 {{{1, 2}, {1, 4}, {10, 20}}}, {{1, 20}}},
        SheetRow{"MultiPortSwitch/OneBased", "MultiPortSwitch", {}, {{{2}, {10}, {20}, {30}}}, each({20})},
        SheetRow{"MultiPortSwitch/ControlIsTruncated", "MultiPortSwitch", {}, {{{2.7}, {10}, {20}, {30}}}, each({20})},
        SheetRow{"MultiPortSwitch/ZeroBased", "MultiPortSwitch", {{"DataPortOrder", "Zero-based contiguous"}},
                 {{{0}, {10}, {20}, {30}}}, each({10})},
        SheetRow{"MultiPortSwitch/OutOfRangeTakesTheLastPort", "MultiPortSwitch",
                 {{"DiagnosticForDefault", "None"}}, {{{7}, {10}, {20}, {30}}}, each({30})},
        SheetRow{"MultiPortSwitch/OutOfRangeTakesTheAdditionalPort", "MultiPortSwitch",
                 {{"Inputs", "2"}, {"DataPortForDefault", "Additional data port"}, {"DiagnosticForDefault", "None"}},
                 {{{0}, {10}, {20}, {99}}}, each({99})},
        SheetRow{"MultiPortSwitch/TheAdditionalPortIsNoError", "MultiPortSwitch",
                 {{"Inputs", "2"}, {"DataPortForDefault", "Additional data port"}}, {{{3}, {10}, {20}, {99}}},
                 each({99})},
        SheetRow{"MultiPortSwitch/OutOfRangeIsAnError", "MultiPortSwitch", {}, {{{4}, {10}, {20}, {30}}}, {}, 1.0,
                 "the control input selects no data port"},
        SheetRow{"MultiPortSwitch/ZeroBasedBelowZeroIsAnError", "MultiPortSwitch",
                 {{"DataPortOrder", "Zero-based contiguous"}}, {{{-1}, {10}, {20}, {30}}}, {}, 1.0,
                 "the control input selects no data port"},
        SheetRow{"MultiPortSwitch/SpecifiedIndicesWithACellEntryForTwo", "MultiPortSwitch",
                 {{"DataPortOrder", "Specify indices"}, {"DataPortIndices", "{1,[2 3],4}"}},
                 {{{2}, {10}, {20}, {30}}, {{3}, {10}, {20}, {30}}, {{4}, {10}, {20}, {30}}, {{1}, {10}, {20}, {30}}},
                 each({20, 20, 30, 10})},
        SheetRow{"MultiPortSwitch/SpecifiedIndicesAsAVector", "MultiPortSwitch",
                 {{"DataPortOrder", "Specify indices"}, {"DataPortIndices", "[5 -7]"}}, {{{-7}, {10}, {20}}},
                 each({20})},
        SheetRow{"MultiPortSwitch/NoSpecifiedIndexTakesTheAdditionalPort", "MultiPortSwitch",
                 {{"DataPortOrder", "Specify indices"}, {"DataPortIndices", "{5,7}"},
                  {"DataPortForDefault", "Additional data port"}, {"DiagnosticForDefault", "Warning"}},
                 {{{6}, {10}, {20}, {99}}}, each({99})},
        SheetRow{"MultiPortSwitch/NoSpecifiedIndexIsAnError", "MultiPortSwitch",
                 {{"DataPortOrder", "Specify indices"}, {"DataPortIndices", "{5,7}"}}, {{{6}, {10}, {20}}}, {}, 1.0,
                 "the control input selects no data port"}),
    rowName);

// Integrator with input 2 and period 0.5: Forward Euler shows the state before adding 1, Backward
// Euler after it, and Trapezoidal adds half before and half after, giving 0.5 then 1.5.
// Accumulation leaves the period out. An edge needs a previous value, so a high reset at the first
// hit does nothing. For the numerator [0 1 2] with initial states [3 4], direct form II gives 3 +
// 2*4 = 11, then 2*3 = 6; the transposed form stores partial sums and gives 3, then 4. A slow
// input of period 3 appears one slow period late, after X0.
INSTANTIATE_TEST_SUITE_P(
    Discrete, BuiltinSheet,
    testing::Values(
        SheetRow{"UnitDelay/StartsAtItsInitialCondition", "UnitDelay", {{"InitialCondition", "5"}},
                 scalars({1, 2, 3}), each({5, 1, 2})},
        SheetRow{"UnitDelay/VectorCondition", "UnitDelay", {{"InitialCondition", "[1 2]"}},
                 {{{3, 4}}, {{5, 6}}}, {{1, 2}, {3, 4}}},
        SheetRow{"UnitDelay/AVectorConditionExpandsAScalarInput", "UnitDelay", {{"InitialCondition", "[1 2]"}},
                 scalars({7, 8}), {{1, 2}, {7, 7}}},
        SheetRow{"Memory", "Memory", {}, scalars({1, 2}), each({0, 1})},
        SheetRow{"ZeroOrderHold", "ZeroOrderHold", {}, scalars({1, 2}), each({1, 2})},
        SheetRow{"RateTransition/EqualRatesPass", "RateTransition", {}, scalars({1, 2}), each({1, 2})},
        SheetRow{"RateTransition/FastToSlowHoldsTheInputOfItsHits", "RateTransition", {{"OutPortSampleTime", "2"}},
                 scalars({1, 3, 5}), each({1, 3, 5}), 2.0, nullptr, 1.0},
        SheetRow{"RateTransition/SlowToFastDelaysOneSlowPeriodFromX0", "RateTransition",
                 {{"OutPortSampleTime", "1"}, {"X0", "7"}}, scalars({1, 1, 1, 2, 2, 2, 3, 3}),
                 each({7, 7, 7, 1, 1, 1, 2, 2}), 1.0, nullptr, 3.0},
        SheetRow{"RateTransition/SlowToFastVectorX0", "RateTransition", {{"OutPortSampleTime", "1"}, {"X0", "[7 8]"}},
                 {{{1, 2}}, {{1, 2}}, {{3, 4}}}, {{7, 8}, {7, 8}, {1, 2}}, 1.0, nullptr, 2.0},
        SheetRow{"RateTransition/SlowToFastWithoutDeterminismPasses", "RateTransition",
                 {{"OutPortSampleTime", "1"}, {"Deterministic", "off"}}, scalars({1, 1, 2}), each({1, 1, 2}), 1.0,
                 nullptr, 2.0},
        SheetRow{"RateTransition/SlowToFastWithoutIntegrityPasses", "RateTransition",
                 {{"OutPortSampleTime", "1"}, {"Integrity", "off"}}, scalars({1, 1, 2}), each({1, 1, 2}), 1.0,
                 nullptr, 2.0},
        SheetRow{"DiscreteIntegrator/ForwardEuler", "DiscreteIntegrator", {{"InitialCondition", "1"}, {"SampleTime", "0.5"}},
                 scalars({2, 2, 2}), each({1, 2, 3}), 0.5},
        SheetRow{"DiscreteIntegrator/BackwardEuler", "DiscreteIntegrator",
                 {{"IntegratorMethod", "Integration: Backward Euler"}, {"SampleTime", "0.5"}}, scalars({2, 2}), each({1, 2}), 0.5},
        SheetRow{"DiscreteIntegrator/Trapezoidal", "DiscreteIntegrator",
                 {{"IntegratorMethod", "Integration: Trapezoidal"}, {"SampleTime", "0.5"}}, scalars({2, 2}), each({0.5, 1.5}), 0.5},
        SheetRow{"DiscreteIntegrator/AccumulationIgnoresThePeriod", "DiscreteIntegrator",
                 {{"IntegratorMethod", "Accumulation: Forward Euler"}, {"SampleTime", "0.5"}}, scalars({2, 2, 2}), each({0, 2, 4}), 0.5},
        SheetRow{"DiscreteIntegrator/GainScales", "DiscreteIntegrator", {{"gainval", "3"}}, scalars({1, 1}),
                 each({0, 3})},
        SheetRow{"DiscreteIntegrator/LimitedOutput", "DiscreteIntegrator",
                 {{"LimitOutput", "on"}, {"UpperSaturationLimit", "2"}}, scalars({1, 1, 1, 1}), each({0, 1, 2, 2})},
        SheetRow{"DiscreteIntegrator/RisingReset", "DiscreteIntegrator", {{"ExternalReset", "rising"}},
                 {{{1}, {0}}, {{1}, {0}}, {{1}, {1}}, {{1}, {1}}, {{1}, {0}}}, each({0, 1, 0, 1, 2})},
        SheetRow{"DiscreteIntegrator/RisingFromNegativeToZero", "DiscreteIntegrator", {{"ExternalReset", "rising"}},
                 {{{1}, {-1}}, {{1}, {0}}, {{1}, {0}}}, each({0, 0, 1})},
        SheetRow{"DiscreteIntegrator/AResetAtTheFirstHitIsNoEdge", "DiscreteIntegrator", {{"ExternalReset", "rising"}},
                 {{{1}, {1}}, {{1}, {1}}}, each({0, 1})},
        SheetRow{"DiscreteIntegrator/FallingReset", "DiscreteIntegrator", {{"ExternalReset", "falling"}},
                 {{{1}, {1}}, {{1}, {0}}, {{1}, {0}}, {{1}, {-1}}}, each({0, 0, 1, 0})},
        SheetRow{"DiscreteIntegrator/EitherReset", "DiscreteIntegrator", {{"ExternalReset", "either"}},
                 {{{1}, {0}}, {{1}, {1}}, {{1}, {1}}, {{1}, {0}}}, each({0, 0, 1, 0})},
        SheetRow{"DiscreteIntegrator/LevelResetsAlsoAsItFalls", "DiscreteIntegrator", {{"ExternalReset", "level"}},
                 {{{1}, {0}}, {{1}, {1}}, {{1}, {0}}, {{1}, {0}}}, each({0, 0, 0, 1})},
        SheetRow{"DiscreteIntegrator/SampledLevelReset", "DiscreteIntegrator", {{"ExternalReset", "sampled level"}},
                 {{{1}, {0}}, {{1}, {1}}, {{1}, {0}}}, each({0, 0, 1})},
        SheetRow{"DiscreteIntegrator/ExternalInitialCondition", "DiscreteIntegrator",
                 {{"InitialConditionSource", "external"}}, {{{1}, {5}}, {{1}, {9}}, {{1}, {9}}}, each({5, 6, 7})},
        SheetRow{"DiscreteIntegrator/ResetPortBeforeTheInitialConditionPort", "DiscreteIntegrator",
                 {{"ExternalReset", "rising"}, {"InitialConditionSource", "external"}},
                 {{{1}, {0}, {5}}, {{1}, {0}, {9}}, {{1}, {1}, {9}}, {{1}, {1}, {9}}}, each({5, 6, 9, 10})},
        SheetRow{"DiscreteIntegrator/SaturationPort", "DiscreteIntegrator",
                 {{"LimitOutput", "on"}, {"UpperSaturationLimit", "2"}, {"LowerSaturationLimit", "-1"},
                  {"ShowSaturationPort", "on"}},
                 scalars({1, 1, 1, -5, -5}), {{0, 0}, {1, 0}, {2, 1}, {2, 1}, {-1, -1}}},
        SheetRow{"DiscreteIntegrator/NoSaturationPortWithoutLimits", "DiscreteIntegrator",
                 {{"ShowSaturationPort", "on"}}, scalars({1, 1}), each({0, 1})},
        SheetRow{"DiscreteIntegrator/StatePortShowsTheStateBeforeAReset", "DiscreteIntegrator",
                 {{"ExternalReset", "rising"}, {"ShowStatePort", "on"}},
                 {{{1}, {0}}, {{1}, {0}}, {{1}, {1}}, {{1}, {0}}}, {{0, 0}, {1, 1}, {0, 2}, {1, 1}}},
        SheetRow{"DiscreteIntegrator/OutputThenSaturationThenStatePort", "DiscreteIntegrator",
                 {{"LimitOutput", "on"}, {"UpperSaturationLimit", "1"}, {"ShowSaturationPort", "on"},
                  {"ShowStatePort", "on"}},
                 scalars({1, 1, 1}), {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}}},
        SheetRow{"DiscreteIntegrator/BackwardEulerLimitedKeepsTheLimitedOutputAsState", "DiscreteIntegrator",
                 {{"IntegratorMethod", "Integration: Backward Euler"}, {"LimitOutput", "on"},
                  {"UpperSaturationLimit", "1.5"}},
                 scalars({1, 1, -1}), each({1, 1.5, 0.5})},
        SheetRow{"DiscreteIntegrator/LimitsHoldTheInitialCondition", "DiscreteIntegrator",
                 {{"LimitOutput", "on"}, {"UpperSaturationLimit", "2"}, {"InitialCondition", "5"}}, scalars({-1, -1}),
                 each({2, 1})},
        SheetRow{"DiscreteIntegrator/LimitsHoldAnExternalInitialCondition", "DiscreteIntegrator",
                 {{"LimitOutput", "on"}, {"LowerSaturationLimit", "0"}, {"InitialConditionSource", "external"}},
                 {{{1}, {-4}}, {{1}, {-4}}}, each({0, 1})},
        SheetRow{"DiscreteIntegrator/PerElement", "DiscreteIntegrator", {{"InitialCondition", "[0 10]"}},
                 scalars({1, 1}), {{0, 10}, {1, 11}}},
        SheetRow{"DiscreteTransferFcn/OneStepDelayedPole", "DiscreteTransferFcn", {{"Denominator", "[1 -0.5]"}},
                 scalars({1, 0, 0, 0}), each({0, 1, 0.5, 0.25})},
        SheetRow{"DiscreteTransferFcn/ProperWithFeedthrough", "DiscreteTransferFcn",
                 {{"Numerator", "[1 0]"}, {"Denominator", "[1 -0.5]"}}, scalars({1, 0, 0}), each({1, 0.5, 0.25})},
        SheetRow{"DiscreteTransferFcn/LeadingDenominatorNormalises", "DiscreteTransferFcn",
                 {{"Numerator", "[2 0]"}, {"Denominator", "[2 -1]"}}, scalars({1, 0}), each({1, 0.5})},
        SheetRow{"DiscreteTransferFcn/OneFilterPerElement", "DiscreteTransferFcn", {{"Denominator", "[1 -0.5]"}},
                 {{{1, 2}}, {{0, 0}}, {{0, 0}}}, {{0, 0}, {1, 2}, {0.5, 1}}},
        SheetRow{"DiscreteFilter/PowersOfOneOverZ", "DiscreteFilter", {{"Denominator", "[1 -0.5]"}},
                 scalars({1, 0, 0}), each({1, 0.5, 0.25})},
        SheetRow{"DiscreteFilter/MovingSum", "DiscreteFilter", {{"Numerator", "[1 1]"}, {"Denominator", "1"}},
                 scalars({1, 2, 3}), each({1, 3, 5})},
        SheetRow{"DiscreteTransferFcn/InitialStatesAreTheLatestSumFirst", "DiscreteTransferFcn",
                 {{"Numerator", "[0 1 2]"}, {"Denominator", "[1 0 0]"}, {"InitialStates", "[3 4]"}},
                 scalars({0, 0, 0}), each({11, 6, 0})},
        SheetRow{"DiscreteTransferFcn/InitialStatesWithAPole", "DiscreteTransferFcn",
                 {{"Denominator", "[1 -0.5]"}, {"InitialStates", "2"}}, scalars({0, 0, 0}), each({2, 1, 0.5})},
        SheetRow{"DiscreteFilter/InitialStatesOfDirectFormII", "DiscreteFilter",
                 {{"Numerator", "[0 1 2]"}, {"Denominator", "1"}, {"InitialStates", "[3 4]"}}, scalars({0, 0, 0}),
                 each({11, 6, 0})},
        SheetRow{"DiscreteFilter/InitialStatesOfTheTransposedForm", "DiscreteFilter",
                 {{"Numerator", "[0 1 2]"}, {"Denominator", "1"}, {"InitialStates", "[3 4]"},
                  {"FilterStructure", "Direct form II transposed"}},
                 scalars({0, 0, 0}), each({3, 4, 0})},
        SheetRow{"DiscreteFilter/TransposedFormFilters", "DiscreteFilter",
                 {{"Denominator", "[1 -0.5]"}, {"FilterStructure", "Direct form II transposed"}}, scalars({1, 0, 0}),
                 each({1, 0.5, 0.25})},
        SheetRow{"DiscreteFilter/InitialStatesPerElement", "DiscreteFilter",
                 {{"Numerator", "[0 1]"}, {"Denominator", "1"}, {"InitialStates", "[5 6]"}}, {{{0, 0}}, {{1, 2}}},
                 {{5, 6}, {0, 0}}},
        SheetRow{"DiscreteFilter/InitialStatesSharedByTheElements", "DiscreteFilter",
                 {{"Numerator", "[0 1 2]"}, {"Denominator", "1"}, {"InitialStates", "[3 4]"}}, {{{0, 0}}, {{0, 0}}},
                 {{11, 11}, {6, 6}}},
        SheetRow{"DiscreteStateSpace/InitialConditionPerState", "DiscreteStateSpace",
                 {{"A", "[0 1; 0 0]"}, {"B", "[0; 1]"}, {"C", "[1 0]"}, {"D", "0"}, {"InitialCondition", "[5 6]"}},
                 scalars({0, 0, 0}), each({5, 6, 0})},
        SheetRow{"DiscreteStateSpace/FirstOrder", "DiscreteStateSpace", {{"A", "0.5"}, {"D", "0"}},
                 scalars({1, 1, 1}), each({0, 1, 1.5})},
        SheetRow{"DiscreteStateSpace/TwoStatesShiftTheInput", "DiscreteStateSpace",
                 {{"A", "[0 1; 0 0]"}, {"B", "[0; 1]"}, {"C", "[1 0]"}, {"D", "0"}}, scalars({1, 2, 3, 4}),
                 each({0, 0, 1, 2})},
        SheetRow{"DiscreteStateSpace/InitialConditionAndFeedthrough", "DiscreteStateSpace",
                 {{"A", "1"}, {"InitialCondition", "3"}}, scalars({1, 1}), each({4, 5})}),
    rowName);

// Conversion truncates toward zero by default, so -2.7 becomes -2 where a floor would give -3.
// Ties separate the rounding methods: 2.5 and -2.5 become 3 and -2 with Nearest, 3 and -3 with
// Round, 2 and -2 with Convergent, which goes to the even neighbour and so takes 3.5 to 4.
// Wrapping works on the truncated value: 300.7 becomes 300 - 256 = 44. NaN becomes 0 as int8 but 1
// as boolean. Infinity gives the limit even when wrapping, and single holds 1e300 at the largest
// finite float.
INSTANTIATE_TEST_SUITE_P(
    Conversion, BuiltinSheet,
    testing::Values(
        SheetRow{"DataTypeConversion/DoubleByDefault", "DataTypeConversion", {}, {{{2.7, -1e300}}}, {{2.7, -1e300}}},
        SheetRow{"DataTypeConversion/Int8TowardZeroSaturated", "DataTypeConversion", {{"OutDataTypeStr", "int8"}},
                 {{{-2.7, 2.7, 300, kNaN}}}, {{-2, 2, 127, 0}}},
        SheetRow{"DataTypeConversion/Uint8Wraps", "DataTypeConversion",
                 {{"OutDataTypeStr", "uint8"}, {"SaturateOnIntegerOverflow", "off"}}, {{{256, -1, 300.7}}},
                 {{0, 255, 44}}},
        SheetRow{"DataTypeConversion/Int32AtItsLimits", "DataTypeConversion", {{"OutDataTypeStr", "int32"}},
                 {{{3e9, -3e9, -1e300}}}, {{2147483647, -2147483648.0, -2147483648.0}}},
        SheetRow{"DataTypeConversion/Uint32WrapsInfinityToItsLimit", "DataTypeConversion",
                 {{"OutDataTypeStr", "uint32"}, {"SaturateOnIntegerOverflow", "off"}}, {{{4294967297.0, HUGE_VAL}}},
                 {{1, 4294967295.0}}},
        SheetRow{"DataTypeConversion/Nearest", "DataTypeConversion",
                 {{"OutDataTypeStr", "int16"}, {"RndMeth", "Nearest"}}, {{{2.5, -2.5}}}, {{3, -2}}},
        SheetRow{"DataTypeConversion/Round", "DataTypeConversion", {{"OutDataTypeStr", "int16"}, {"RndMeth", "Round"}},
                 {{{2.5, -2.5}}}, {{3, -3}}},
        SheetRow{"DataTypeConversion/Convergent", "DataTypeConversion",
                 {{"OutDataTypeStr", "int16"}, {"RndMeth", "Convergent"}}, {{{2.5, -2.5, 3.5}}}, {{2, -2, 4}}},
        SheetRow{"DataTypeConversion/Floor", "DataTypeConversion", {{"OutDataTypeStr", "int16"}, {"RndMeth", "Floor"}},
                 {{{2.5, -2.5}}}, {{2, -3}}},
        SheetRow{"DataTypeConversion/Ceiling", "DataTypeConversion",
                 {{"OutDataTypeStr", "int16"}, {"RndMeth", "Ceiling"}}, {{{2.5, -2.5}}}, {{3, -2}}},
        SheetRow{"DataTypeConversion/Boolean", "DataTypeConversion", {{"OutDataTypeStr", "boolean"}},
                 {{{0, -3, kNaN}}}, {{0, 1, 1}}},
        SheetRow{"DataTypeConversion/Single", "DataTypeConversion", {{"OutDataTypeStr", "single"}},
                 {{{0.1, 1e300}}}, {{static_cast<double>(0.1f), static_cast<double>(std::numeric_limits<float>::max())}}}),
    rowName);

}  // namespace
