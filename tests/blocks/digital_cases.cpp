// Rows of the block table for the digital I/O and timer blocks.
#include "block_cases.hpp"

namespace sfb_test {

using sfhost::Stage;

// The integer rule drops the fraction, so 13.7 is recorded as 13, -0.2 as 0 and -2.5 as -2.
// 2147483647.9 still fits and gives 2147483647, while 2147483648, NaN and -Inf all give
// -2147483648. Other scalar types follow the same rule: 'A' becomes 65 and single(2.5) becomes 2.
// The fifth parameter never reaches the record, so text, an empty matrix or a cell there changes
// nothing. In the ports text, -1 is an output width left to the host; when it settles on 4, only
// the first element shows a value and the rest show dashes.
const BlockCase kDigitalCases[] = {
    // ---- PinSense ----
    {.id = "PinSense_WorkedValues", .sfunction = "PinSense", .params = {"1", "13.7", "2", "-0.2", "0"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .inheritance = false, .outputs = "0",
     .record = "GPIO_Port=1 Pin_Index=13 GPIO_Mode=2 GPIO_Pull=0"},
    {.id = "PinSense_OtherValues", .sfunction = "PinSense", .params = {"2", "13", "1", "0", "7"},
     .record = "GPIO_Port=2 Pin_Index=13 GPIO_Mode=1 GPIO_Pull=0"},
    {.id = "PinSense_TruncatesTowardZero", .sfunction = "PinSense", .params = {"-2.5", "5.8", "1", "-0.7", "0"},
     .record = "GPIO_Port=-2 Pin_Index=5 GPIO_Mode=1 GPIO_Pull=0"},
    {.id = "PinSense_IntegerRuleEdges", .sfunction = "PinSense",
     .params = {"2147483647.9", "2147483648", "NaN", "-Inf", "0"},
     .record = "GPIO_Port=2147483647 Pin_Index=-2147483648 GPIO_Mode=-2147483648 GPIO_Pull=-2147483648"},
    {.id = "PinSense_NonDoubleScalars", .sfunction = "PinSense", .params = {"int8(-3)", "true", "'A'", "single(2.5)", "0"},
     .record = "GPIO_Port=-3 Pin_Index=1 GPIO_Mode=65 GPIO_Pull=2"},
    {.id = "PinSense_LastParamText", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "'any text'"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "GPIO_Port=1 Pin_Index=13 GPIO_Mode=2 GPIO_Pull=0"},
    {.id = "PinSense_LastParamEmpty", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "[]"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "GPIO_Port=1 Pin_Index=13 GPIO_Mode=2 GPIO_Pull=0"},
    {.id = "PinSense_LastParamCell", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "{1, 'a'}"},
     .ports = "in out -1", .sample_time = "[-1, 0]", .outputs = "0",
     .record = "GPIO_Port=1 Pin_Index=13 GPIO_Mode=2 GPIO_Pull=0"},
    {.id = "PinSense_SettledToWidth4", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "0"},
     .options = {.output_widths = {{0, 4}}}, .outputs = "0 - - -"},
    {.id = "PinSense_SettledToWidth0", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "0"},
     .options = {.output_widths = {{0, 0}}}, .outputs = ""},
    {.id = "PinSense_FourParams", .sfunction = "PinSense", .params = {"1", "13", "2", "0"},
     .error = "PinSense: expects 5 dialog parameters, but 4 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "PinSense_SixParams", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "0", "0"},
     .error = "PinSense: expects 5 dialog parameters, but 6 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .record = "none"},
    {.id = "PinSense_RefusedInputs", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "0"},
     .options = {.faults = {.refuse_inputs = true}},
     .error = "PinSense: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "PinSense_RefusedOutputs", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "0"},
     .options = {.faults = {.refuse_outputs = true}},
     .error = "PinSense: the host refused 1 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "PinSense_FailingWriter", .sfunction = "PinSense", .params = {"1", "13", "2", "0", "0"},
     .options = {.faults = {.fail_writer = true}},
     .error = "PinSense: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},
};

// Has to follow the array, because it passes the array by name and no separate row count. The
// failing rows pin how far setup got: a wrong parameter count or refused inputs leave both port
// sides marked with a question mark, whereas refused outputs leave only the output side marked,
// since inputs are set first. Those rows stop at Stage::Sizes, while a failing writer stops later,
// at Stage::Rtw, with no record kept.
SFB_BLOCK_ROWS(Digital, kDigitalCases);

}  // namespace sfb_test
