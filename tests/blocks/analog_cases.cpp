// Rows of the block table for the analog conversion blocks, and the one VoltProbe check the
// table cannot express.
#include "block_cases.hpp"

#include "test_support.hpp"

namespace sfb_test {

using sfhost::Stage;

// The text must equal the output of methodsAgainstSkeleton() character for character: names sorted
// alphabetically without regard to their sign, one space between them, and the sign directly
// before the name. So -mdlRTW stands between the two added methods. It says that VoltProbe lacks
// the record method, which fits its rows expecting no record even with a failing writer, and that
// it adds mdlSetWorkWidths, the method the separate test below calls directly.
constexpr const char* kProbeMethods = "+mdlProcessParameters -mdlRTW +mdlSetWorkWidths";

// Expectations left out are mostly unchecked, but three have strict defaults: no error, stage
// Done, and attributes of 3 with options word 0 once the size set-up finishes. VoltProbe declares
// other words, so its rows must state them. Two integer conversions appear here. Record entries
// truncate and turn NaN or out-of-range values into -2147483648, so VoltTap exports 7.99 as 7 and
// 1e10 as -2147483648. VoltProbe's run-time parameter turns NaN into 0, while its output copies
// the first element unconverted: 2.5 stays 2.5 beside a stored 2.
const BlockCase kAnalogCases[] = {
    // ---- VoltTap ----
    {.id = "VoltTap_OrdinaryValues", .sfunction = "VoltTap", .params = {"3.9", "2", "16", "0"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .inheritance = false, .outputs = "0",
     .record = "INx=3 ADC_SAMPLETIME_xCYCLES_5=2 Average_xNum=16", .runtime = "", .settled = "in out 1",
     .methods = ""},
    {.id = "VoltTap_TruncatesTowardZero", .sfunction = "VoltTap", .params = {"-0.5", "-3.9", "7.99", "0"},
     .record = "INx=0 ADC_SAMPLETIME_xCYCLES_5=-3 Average_xNum=7"},
    {.id = "VoltTap_IntegerRuleEdges", .sfunction = "VoltTap", .params = {"2147483647.9", "1e10", "NaN", "0"},
     .record = "INx=2147483647 ADC_SAMPLETIME_xCYCLES_5=-2147483648 Average_xNum=-2147483648"},
    {.id = "VoltTap_NonDoubleScalars", .sfunction = "VoltTap", .params = {"int8(-3)", "true", "single(2.5)", "0"},
     .record = "INx=-3 ADC_SAMPLETIME_xCYCLES_5=1 Average_xNum=2"},
    {.id = "VoltTap_LastParamText", .sfunction = "VoltTap", .params = {"3", "2", "16", "'any text'"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "INx=3 ADC_SAMPLETIME_xCYCLES_5=2 Average_xNum=16"},
    {.id = "VoltTap_LastParamEmpty", .sfunction = "VoltTap", .params = {"3", "2", "16", "[]"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "INx=3 ADC_SAMPLETIME_xCYCLES_5=2 Average_xNum=16"},
    {.id = "VoltTap_LastParamCell", .sfunction = "VoltTap", .params = {"3", "2", "16", "{1, 'a'}"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "INx=3 ADC_SAMPLETIME_xCYCLES_5=2 Average_xNum=16"},
    {.id = "VoltTap_SettledToWidth4", .sfunction = "VoltTap", .params = {"3", "2", "16", "0"},
     .options = {.output_widths = {{0, 4}}}, .outputs = "0 - - -", .settled = "in out 4"},
    {.id = "VoltTap_ThreeParams", .sfunction = "VoltTap", .params = {"3", "2", "16"},
     .error = "VoltTap: expects 4 dialog parameters, but 3 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none", .attributes = "2 2 2"},
    {.id = "VoltTap_FiveParams", .sfunction = "VoltTap", .params = {"3", "2", "16", "0", "0"},
     .error = "VoltTap: expects 4 dialog parameters, but 5 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "VoltTap_RefusedInputs", .sfunction = "VoltTap", .params = {"3", "2", "16", "0"},
     .options = {.faults = {.refuse_inputs = true}},
     .error = "VoltTap: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "VoltTap_RefusedOutputs", .sfunction = "VoltTap", .params = {"3", "2", "16", "0"},
     .options = {.faults = {.refuse_outputs = true}},
     .error = "VoltTap: the host refused 1 output port (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?", .sample_time = ""},
    {.id = "VoltTap_FailingWriter", .sfunction = "VoltTap", .params = {"3", "2", "16", "0"},
     .options = {.faults = {.fail_writer = true}},
     .error = "VoltTap: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- VoltScan ----
    {.id = "VoltScan_OrdinaryValues", .sfunction = "VoltScan", .params = {"1", "2", "4.7", "0"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .inheritance = false, .outputs = "0",
     .record = "INx=1 ADC_SAMPLETIME_xCYCLES_5=2 AD_Series_Num=4", .runtime = "", .methods = ""},
    {.id = "VoltScan_SeriesCountZeroLeavesWidthDynamic", .sfunction = "VoltScan", .params = {"1", "2", "0", "0"},
     .ports = "in out -1", .record = "INx=1 ADC_SAMPLETIME_xCYCLES_5=2 AD_Series_Num=0"},
    {.id = "VoltScan_SeriesCountDoesNotSizeOutput", .sfunction = "VoltScan", .params = {"1", "2", "8", "0"},
     .ports = "in out -1", .outputs = "0", .settled = "in out 1"},
    {.id = "VoltScan_IntegerRuleEdges", .sfunction = "VoltScan", .params = {"-2147483648.5", "-Inf", "-3.9", "0"},
     .record = "INx=-2147483648 ADC_SAMPLETIME_xCYCLES_5=-2147483648 AD_Series_Num=-3"},
    {.id = "VoltScan_LastParamStruct", .sfunction = "VoltScan", .params = {"1", "2", "4", "struct('a', 1)"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "INx=1 ADC_SAMPLETIME_xCYCLES_5=2 AD_Series_Num=4"},
    {.id = "VoltScan_LastParamText", .sfunction = "VoltScan", .params = {"1", "2", "4", "'x'"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "INx=1 ADC_SAMPLETIME_xCYCLES_5=2 AD_Series_Num=4"},
    {.id = "VoltScan_SettledToWidth4", .sfunction = "VoltScan", .params = {"1", "2", "4", "0"},
     .options = {.output_widths = {{0, 4}}}, .outputs = "0 - - -", .settled = "in out 4"},
    {.id = "VoltScan_ThreeParams", .sfunction = "VoltScan", .params = {"1", "2", "4"},
     .error = "VoltScan: expects 4 dialog parameters, but 3 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "VoltScan_FiveParams", .sfunction = "VoltScan", .params = {"1", "2", "4", "0", "0"},
     .error = "VoltScan: expects 4 dialog parameters, but 5 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "VoltScan_RefusedInputs", .sfunction = "VoltScan", .params = {"1", "2", "4", "0"},
     .options = {.faults = {.refuse_inputs = true}},
     .error = "VoltScan: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "VoltScan_RefusedOutputs", .sfunction = "VoltScan", .params = {"1", "2", "4", "0"},
     .options = {.faults = {.refuse_outputs = true}},
     .error = "VoltScan: the host refused 1 output port (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "VoltScan_FailingWriter", .sfunction = "VoltScan", .params = {"1", "2", "4", "0"},
     .options = {.faults = {.fail_writer = true}},
     .error = "VoltScan: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- VoltProbe: the output copies parameter 0, read only as far as it holds data ----
    {.id = "VoltProbe_PinThree", .sfunction = "VoltProbe", .params = {"3", "0.5"},
     .ports = "in out 1", .sample_time = "[0.5, 0]", .inheritance = false, .outputs = "3", .record = "none",
     .runtime = "VoltTap_Pin:SS_INT32=3", .settled = "in out 1", .methods = kProbeMethods,
     .attributes = "1 1", .options_word = SS_OPTION_EXCEPTION_FREE_CODE},
    {.id = "VoltProbe_PinFractionCopiedUnconverted", .sfunction = "VoltProbe", .params = {"2.5", "0.5"},
     .outputs = "2.5", .runtime = "VoltTap_Pin:SS_INT32=2", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinListGivesFirstElement", .sfunction = "VoltProbe", .params = {"[4 7]", "0.5"},
     .ports = "in out 1", .outputs = "4", .runtime = "VoltTap_Pin:SS_INT32=4", .attributes = "1 1",
     .options_word = 2},
    {.id = "VoltProbe_PinNaN", .sfunction = "VoltProbe", .params = {"NaN", "0.5"},
     .outputs = "NaN", .runtime = "VoltTap_Pin:SS_INT32=0", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinInt8", .sfunction = "VoltProbe", .params = {"int8(3)", "0.5"},
     .outputs = "3", .runtime = "VoltTap_Pin:SS_INT32=3", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinUint16List", .sfunction = "VoltProbe", .params = {"uint16([9 1])", "0.5"},
     .outputs = "9", .runtime = "VoltTap_Pin:SS_INT32=9", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinSingle", .sfunction = "VoltProbe", .params = {"single(2.5)", "0.5"},
     .outputs = "2.5", .runtime = "VoltTap_Pin:SS_INT32=2", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinLogical", .sfunction = "VoltProbe", .params = {"true", "0.5"},
     .outputs = "1", .runtime = "VoltTap_Pin:SS_INT32=1", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinComplexGivesRealPart", .sfunction = "VoltProbe", .params = {"1+2i", "0.5"},
     .outputs = "1", .runtime = "VoltTap_Pin:SS_INT32=1", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinEmptyWritesNothing", .sfunction = "VoltProbe", .params = {"[]", "0.5"},
     .outputs = "-", .runtime = "VoltTap_Pin:SS_INT32=0", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinTextWritesNothing", .sfunction = "VoltProbe", .params = {"'x'", "0.5"},
     .outputs = "-", .runtime = "VoltTap_Pin:SS_INT32=120", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinCellWritesNothing", .sfunction = "VoltProbe", .params = {"{1}", "0.5"},
     .outputs = "-", .runtime = "VoltTap_Pin:SS_INT32=0", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PinStructWritesNothing", .sfunction = "VoltProbe", .params = {"struct()", "0.5"},
     .outputs = "-", .runtime = "VoltTap_Pin:SS_INT32=0", .attributes = "1 1", .options_word = 2},

    // ---- VoltProbe: the period when numeric and positive, else inherited with the default rule ----
    {.id = "VoltProbe_PeriodList", .sfunction = "VoltProbe", .params = {"3", "[0.2 0.5]"},
     .sample_time = "[0.2, 0]", .inheritance = false, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodInf", .sfunction = "VoltProbe", .params = {"3", "Inf"},
     .sample_time = "[Inf, 0]", .inheritance = false, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodInt8", .sfunction = "VoltProbe", .params = {"3", "int8(3)"},
     .sample_time = "[3, 0]", .inheritance = false, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodSingle", .sfunction = "VoltProbe", .params = {"3", "single(2.5)"},
     .sample_time = "[2.5, 0]", .inheritance = false, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodComplexGivesRealPart", .sfunction = "VoltProbe", .params = {"3", "1+2i"},
     .sample_time = "[1, 0]", .inheritance = false, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodZero", .sfunction = "VoltProbe", .params = {"3", "0"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodMinusOne", .sfunction = "VoltProbe", .params = {"3", "-1"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodMinusTwo", .sfunction = "VoltProbe", .params = {"3", "-2"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodNaN", .sfunction = "VoltProbe", .params = {"3", "NaN"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodNegativeInt8", .sfunction = "VoltProbe", .params = {"3", "int8(-3)"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodEmpty", .sfunction = "VoltProbe", .params = {"3", "[]"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodText", .sfunction = "VoltProbe", .params = {"3", "'0.5'"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodLogical", .sfunction = "VoltProbe", .params = {"3", "true"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodCell", .sfunction = "VoltProbe", .params = {"3", "{0.5}"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_PeriodStruct", .sfunction = "VoltProbe", .params = {"3", "struct('t', 0.5)"},
     .sample_time = "[-1, 0]", .inheritance = true, .attributes = "1 1", .options_word = 2},

    // ---- VoltProbe: failure paths ----
    {.id = "VoltProbe_OneParam", .sfunction = "VoltProbe", .params = {"3"},
     .error = "VoltProbe: expects 2 dialog parameters, but 1 was given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .runtime = "", .attributes = "2"},
    {.id = "VoltProbe_ThreeParams", .sfunction = "VoltProbe", .params = {"3", "0.5", "0"},
     .error = "VoltProbe: expects 2 dialog parameters, but 3 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .runtime = "", .attributes = "2 2 2"},
    {.id = "VoltProbe_RefusedInputs", .sfunction = "VoltProbe", .params = {"3", "0.5"},
     .options = {.faults = {.refuse_inputs = true}},
     .error = "VoltProbe: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?", .attributes = "1 1"},
    {.id = "VoltProbe_RefusedOutputs", .sfunction = "VoltProbe", .params = {"3", "0.5"},
     .options = {.faults = {.refuse_outputs = true}},
     .error = "VoltProbe: the host refused 1 output port (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?", .sample_time = "", .attributes = "1 1"},
    {.id = "VoltProbe_RefusedRuntimeParamCount", .sfunction = "VoltProbe", .params = {"3", "0.5"},
     .options = {.faults = {.refuse_runtime_params = true}},
     .error = "VoltProbe: the host refused 1 run-time parameter (fault injection)", .stage = Stage::Outputs,
     .outputs = "", .runtime = "", .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_FixedWidthTakesNoOther", .sfunction = "VoltProbe", .params = {"3", "0.5"},
     .options = {.output_widths = {{0, 3}}},
     .error = "VoltProbe: output port 0 has fixed width 1 and cannot take width 3", .stage = Stage::Sizes,
     .attributes = "1 1", .options_word = 2},
    {.id = "VoltProbe_NoWriterCall", .sfunction = "VoltProbe", .params = {"3", "0.5"},
     .options = {.faults = {.fail_writer = true}}, .record = "none", .runtime = "VoltTap_Pin:SS_INT32=3",
     .attributes = "1 1", .options_word = 2},

    // ---- DAC ----
    {.id = "DAC_OrdinaryValue", .sfunction = "DAC", .params = {"0"},
     .ports = "in -1/1 -1/0 out", .sample_time = "[-1, 0]", .inheritance = false, .outputs = "",
     .record = "none", .runtime = "", .settled = "in 1 1 out", .methods = ""},
    {.id = "DAC_SettledInputs1And4", .sfunction = "DAC", .params = {"0"},
     .options = {.input_widths = {{0, 1}, {1, 4}}}, .ports = "in -1/1 -1/0 out", .settled = "in 1 4 out"},
    {.id = "DAC_ParamText", .sfunction = "DAC", .params = {"'any text'"},
     .ports = "in -1/1 -1/0 out", .sample_time = "[-1, 0]", .record = "none"},
    {.id = "DAC_ParamEmpty", .sfunction = "DAC", .params = {"[]"},
     .ports = "in -1/1 -1/0 out", .sample_time = "[-1, 0]", .record = "none"},
    {.id = "DAC_ParamCell", .sfunction = "DAC", .params = {"{1, 'a'}"},
     .ports = "in -1/1 -1/0 out", .sample_time = "[-1, 0]", .record = "none"},
    {.id = "DAC_ParamStruct", .sfunction = "DAC", .params = {"struct('a', 1)"},
     .ports = "in -1/1 -1/0 out", .sample_time = "[-1, 0]", .record = "none"},
    {.id = "DAC_NoParams", .sfunction = "DAC", .params = {},
     .error = "DAC: expects 1 dialog parameter, but 0 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "DAC_TwoParams", .sfunction = "DAC", .params = {"0", "0"},
     .error = "DAC: expects 1 dialog parameter, but 2 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "DAC_RefusedInputs", .sfunction = "DAC", .params = {"0"},
     .options = {.faults = {.refuse_inputs = true}},
     .error = "DAC: the host refused 2 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "DAC_RefusedOutputs", .sfunction = "DAC", .params = {"0"},
     .options = {.faults = {.refuse_outputs = true}},
     .error = "DAC: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in -1/1 -1/0 out?", .sample_time = ""},
    {.id = "DAC_NoWriterCall", .sfunction = "DAC", .params = {"0"},
     .options = {.faults = {.fail_writer = true}}, .record = "none"},
};

// Expands to an instantiation of BlockTable, whose single test body is in block_table_test.cpp, so
// both sources must be linked into one program. It has to stay inside sfb_test because the macro
// names BlockTable and caseName without a namespace. The row id ends the test name, as in
// Analog/BlockTable.Row/DAC_ParamText; ids must therefore be unique within the array and use just
// letters, digits and underscores.
SFB_BLOCK_ROWS(Analog, kAnalogCases);

// The host's error stands when it was reported before mdlSetWorkWidths registers the run-time
// parameter: the block sets the count and registers nothing. Without an error it registers.
TEST(VoltProbeWorkWidths, RegistersOnlyWhileNoErrorIsReported) {
    // The pass without an error is the control: it shows that the same sequence does register the
    // parameter, so the missing registration in the second pass can be put down to the error
    // alone.
    for (const bool earlier_error : {false, true}) {
        // A new instance for each pass, so that neither the error nor the run-time parameters of
        // one pass reach the other. The values are an ordinary pin of 3 and a positive period of
        // 0.5, which the table rows show to complete without a diagnostic.
        sfhost::Instance instance(libraryModule("VoltProbe"), "VoltProbe", parse({"3", "0.5"}));
        // The life cycle is stepped by hand here because inspect() runs it in one call and leaves
        // no place to report an error between two stages. The stages keep the host's order, and an
        // assertion ends the test at the first one that fails, so the method under test is not
        // called on a half-prepared state.
        ASSERT_TRUE(instance.initializeSizes());
        // Empty lists propose no widths. None are needed, since VoltProbe has no inputs and
        // declares its output with the fixed width 1; a proposal of 3 would be refused, as the row
        // VoltProbe_FixedWidthTakesNoOther shows.
        ASSERT_TRUE(instance.settle({}, {}));
        // The last stage before the work widths. It has to succeed without a diagnostic, because
        // an error left by the set-up would spoil the control pass, which expects a null error
        // status at the end.
        ASSERT_TRUE(instance.initializeSampleTimes());
        // A reference to the instance's own state, not a copy, so the error set below is the one
        // the block sees and the registration it makes is visible to the checks. It is not const
        // because the calls below change it.
        SimStruct& S = instance.state();
        if (earlier_error) {
            // Placed after the set-up and directly before the method call, so that the earlier
            // stages run the same way in both passes. The error status keeps the pointer and not a
            // copy of the text, so the message must outlive its use; a string literal does.
            ssSetErrorStatus(&S, "an earlier error");
        }
        // Called through the module's method table and not through a host stage, so that the
        // block's own reaction to the error is tested and not a decision by the host to skip the
        // call. It relies on the module defining this method, which kProbeMethods lists as one of
        // its additions.
        instance.module().methods().mdlSetWorkWidths(&S);
        // Expected in both passes: the block sets the count before it looks at the error status,
        // so one slot exists even when nothing is registered. It is an assertion because the next
        // line indexes that slot.
        ASSERT_EQ(S.runtime_params.size(), 1u);
        // The slot's flag separates a count that was merely set from a parameter that was filled
        // in: true in the first pass, false in the second.
        EXPECT_EQ(S.runtime_params[0].registered, !earlier_error);
        // In the second pass the text must still be the earlier message, so the block may not
        // replace it with one of its own. In the first pass the expected value is a null pointer,
        // which EXPECT_STREQ matches with another null pointer but not with an empty string;
        // registering must therefore leave the status unset.
        EXPECT_STREQ(ssGetErrorStatus(&S), earlier_error ? "an earlier error" : nullptr);
    }
}

}  // namespace sfb_test
