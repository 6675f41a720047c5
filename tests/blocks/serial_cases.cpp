// Rows of the block table for the serial port and SPI blocks.
#include "block_cases.hpp"

namespace sfb_test {

using sfhost::Stage;

namespace {

// Builds the whole text expected when a period is rejected. The period is pasted in as text, so it
// must be written the way the message prints it: badSampleTime("SerialRx", "-2") starts with
// "SerialRx: invalid sample time [-2, 0]: expected". The value -2 suits these rows because it
// meets none of the listed forms: it is not -1, 0 or Inf, and it is not greater than 0. The offset
// is fixed at 0, so the function cannot describe an error caused by another offset.
std::string badSampleTime(const std::string& block, const std::string& period) {
    // The two adjacent literals after the period are joined into one before any + is evaluated, so
    // the blank at the start of the second is what separates "(constant)" from "or". The chain
    // works because block is a std::string; each + then appends to a string. The text has to match
    // the message character for character, including the brackets and the comma before the offset,
    // so a change of wording in the message must be repeated here.
    return block + ": invalid sample time [" + period +
           ", 0]: expected [-1, 0] (inherited), [0, 0] (continuous), [Inf, 0] (constant)"
           " or [period, offset] with period > 0 and 0 <= offset < period";
}

// In record order: USART_Index, Baudrate, BufferLength, BufferCount, IsNeedPinRemap and
// PinRemapIndex, then the sample time, seven parameters in all. It serves the rows for width 0,
// refused ports and the failing writer, where the values themselves do not matter. Rows that vary
// one value write out the full list. The buffer length of 64 has no effect on the output, which is
// declared as -1; the row with length 8 gets its eight elements from output_widths, and the block
// writes just the first of them.
const std::vector<std::string> kSerialRx = {"2", "115200", "64", "4", "1", "2", "0.01"};
// Five parameters: USART_Index, Baudrate, IsNeedPinRemap, PinRemapIndex and the sample time. There
// are no buffer entries as in kSerialRx, so the pin remap values move up to positions 2 and 3. The
// exported values are whole numbers and come out as given. The rows with input widths 16 and 64
// use this list and expect the same record and the same declared port "-1/1", which shows that the
// settled width reaches neither.
const std::vector<std::string> kSerialTx = {"1", "9600", "1", "2", "0.002"};
// SPI_Index 1, Baudrate_Prescaler 8, Read_Buffer_Size 16 and the sample time 0.01. The buffer size
// of 16 differs from the output widths 5, 3 and 0 used with this list, so those rows can tell
// which of the two decides how much is written. With width 5 the expected output is five zeros,
// with no "-" for an unwritten element as in the SerialRx rows. Running five steps with width 3
// still gives "0 0 0".
const std::vector<std::string> kClockedRx = {"1", "8", "16", "0.01"};
// The third parameter is a list written as a single text, so this is four parameters, not six:
// SPI_Index, Write_Buffer_Size, the data and the sample time. Used by the refusal and failing
// writer rows, none of which expects a record with data. The rows about list contents keep "2" and
// "3" in front and "0.1" at the end and replace the list alone, which lets them share
// kClockedTxHead for the start of their record.
const std::vector<std::string> kClockedTx = {"2", "3", "[1 2.5 255]", "0.1"};

// The start of the record for SPI_Index 2 and Write_Buffer_Size 3, with the trailing blank that
// separates it from Write_Data. It is valid only for rows that begin with the parameters "2" and
// "3"; the row with "2.5", expected as 2, and the row with size 4 spell out the whole record. As
// this is a plain character pointer, each row wraps it in std::string before adding the list,
// since two pointers cannot be added.
const char* const kClockedTxHead = "SPI_Index=2 Write_Buffer_Size=3 ";

}  // namespace

// The ClockedTx list rows expect each element as a double, which explains the results that differ
// from the input. The int64 value 9007199254740993 is 2^53 + 1, which a double cannot hold, and
// becomes 9007199254740992. The largest uint64, 18446744073709551615, rounds up to 2^64. A single
// 0.1 shows its own rounding as 0.10000000149011612. Scalars follow the int32 rule instead: 1e10
// stays 1e+10 inside Write_Data but gives -2147483648 as Read_Buffer_Size. Matrices go out by
// columns, so [1 2 3; 4 5 6] gives 1, 4, 2, 5, 3, 6.
const BlockCase kSerialCases[] = {
    // ---- SerialRx ----
    {.id = "SerialRx_Values", .sfunction = "SerialRx", .params = {"2", "300.7", "64.9", "-0.5", "1", "2.6", "0.01"},
     .ports = "in out -1", .sample_time = "[0.01, 0]", .inheritance = false, .outputs = "0",
     .record = "USART_Index=2 Baudrate=300 BufferLength=64 BufferCount=0 IsNeedPinRemap=1 PinRemapIndex=2"},
    {.id = "SerialRx_IntegerRuleEdges", .sfunction = "SerialRx",
     .params = {"2147483647.9", "2147483648", "NaN", "-Inf", "-2147483648.9", "int8(-7)", "0.01"},
     .record = "USART_Index=2147483647 Baudrate=-2147483648 BufferLength=-2147483648 BufferCount=-2147483648 "
               "IsNeedPinRemap=-2147483648 PinRemapIndex=-7"},
    {.id = "SerialRx_BufferLengthDoesNotSizeOutput", .sfunction = "SerialRx",
     .params = {"2", "115200", "8", "4", "1", "2", "0.01"}, .options = {.output_widths = {{0, 8}}},
     .ports = "in out -1", .outputs = "0 - - - - - - -"},
    {.id = "SerialRx_SettledToWidth0", .sfunction = "SerialRx", .params = kSerialRx,
     .options = {.output_widths = {{0, 0}}}, .outputs = ""},
    {.id = "SerialRx_SampleTimeInherited", .sfunction = "SerialRx", .params = {"2", "115200", "64", "4", "1", "2", "-1"},
     .sample_time = "[-1, 0]", .inheritance = false, .outputs = "0"},
    {.id = "SerialRx_SampleTimeContinuous", .sfunction = "SerialRx", .params = {"2", "115200", "64", "4", "1", "2", "0"},
     .sample_time = "[0, 0]"},
    {.id = "SerialRx_SampleTimeMinus2", .sfunction = "SerialRx", .params = {"2", "115200", "64", "4", "1", "2", "-2"},
     .error = badSampleTime("SerialRx", "-2"), .stage = Stage::SampleTimes, .sample_time = "[-2, 0]", .record = "none"},
    {.id = "SerialRx_SixParams", .sfunction = "SerialRx", .params = {"2", "115200", "64", "4", "1", "2"},
     .error = "SerialRx: expects 7 dialog parameters, but 6 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "SerialRx_EightParams", .sfunction = "SerialRx", .params = {"2", "115200", "64", "4", "1", "2", "0.01", "0"},
     .error = "SerialRx: expects 7 dialog parameters, but 8 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "SerialRx_RefusedInputs", .sfunction = "SerialRx", .params = kSerialRx,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "SerialRx: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "SerialRx_RefusedOutputs", .sfunction = "SerialRx", .params = kSerialRx,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "SerialRx: the host refused 1 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "SerialRx_FailingWriter", .sfunction = "SerialRx", .params = kSerialRx,
     .options = {.faults = {.fail_writer = true}},
     .error = "SerialRx: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw, .record = "none"},

    // ---- SerialTx ----
    {.id = "SerialTx_Values", .sfunction = "SerialTx", .params = {"1", "9600", "1", "2.6", "0.002"},
     .ports = "in -1/1 out", .sample_time = "[0.002, 0]", .inheritance = false, .outputs = "",
     .record = "USART_Index=1 Baudrate=9600 IsNeedPinRemap=1 PinRemapIndex=2"},
    {.id = "SerialTx_TruncatesTowardZero", .sfunction = "SerialTx", .params = {"-1.9", "115200.99", "0.9", "-2.6", "0.01"},
     .record = "USART_Index=-1 Baudrate=115200 IsNeedPinRemap=0 PinRemapIndex=-2"},
    {.id = "SerialTx_InputWidth16", .sfunction = "SerialTx", .params = kSerialTx,
     .options = {.input_widths = {{0, 16}}}, .ports = "in -1/1 out", .outputs = "",
     .record = "USART_Index=1 Baudrate=9600 IsNeedPinRemap=1 PinRemapIndex=2"},
    {.id = "SerialTx_InputWidth64", .sfunction = "SerialTx", .params = kSerialTx,
     .options = {.input_widths = {{0, 64}}}, .ports = "in -1/1 out", .outputs = "",
     .record = "USART_Index=1 Baudrate=9600 IsNeedPinRemap=1 PinRemapIndex=2"},
    {.id = "SerialTx_SampleTimeInherited", .sfunction = "SerialTx", .params = {"1", "9600", "1", "2", "-1"},
     .sample_time = "[-1, 0]", .inheritance = false},
    {.id = "SerialTx_SampleTimeMinus2", .sfunction = "SerialTx", .params = {"1", "9600", "1", "2", "-2"},
     .error = badSampleTime("SerialTx", "-2"), .stage = Stage::SampleTimes, .sample_time = "[-2, 0]", .record = "none"},
    {.id = "SerialTx_FourParams", .sfunction = "SerialTx", .params = {"1", "9600", "1", "2"},
     .error = "SerialTx: expects 5 dialog parameters, but 4 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "SerialTx_SixParams", .sfunction = "SerialTx", .params = {"1", "9600", "1", "2", "0.002", "0"},
     .error = "SerialTx: expects 5 dialog parameters, but 6 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "SerialTx_RefusedInputs", .sfunction = "SerialTx", .params = kSerialTx,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "SerialTx: the host refused 1 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    // The input's width and feedthrough are declared before the outputs are registered.
    {.id = "SerialTx_RefusedOutputs", .sfunction = "SerialTx", .params = kSerialTx,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "SerialTx: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in -1/1 out?"},
    {.id = "SerialTx_FailingWriter", .sfunction = "SerialTx", .params = kSerialTx,
     .options = {.faults = {.fail_writer = true}},
     .error = "SerialTx: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw, .record = "none"},

    // ---- ClockedRx ----
    {.id = "ClockedRx_Values", .sfunction = "ClockedRx", .params = {"1", "7.9", "16", "0.01"},
     .ports = "in out -1", .sample_time = "[0.01, 0]", .inheritance = false, .outputs = "0",
     .record = "SPI_Index=1 Baudrate_Prescaler=7 Read_Buffer_Size=16"},
    {.id = "ClockedRx_TruncatesTowardZero", .sfunction = "ClockedRx", .params = {"-0.5", "-2.5", "1e10", "0.01"},
     .record = "SPI_Index=0 Baudrate_Prescaler=-2 Read_Buffer_Size=-2147483648"},
    // The whole width the host settled, not the buffer size, is written.
    {.id = "ClockedRx_WholeWidth5", .sfunction = "ClockedRx", .params = kClockedRx,
     .options = {.output_widths = {{0, 5}}}, .ports = "in out -1", .outputs = "0 0 0 0 0",
     .record = "SPI_Index=1 Baudrate_Prescaler=8 Read_Buffer_Size=16"},
    {.id = "ClockedRx_WholeWidth0", .sfunction = "ClockedRx", .params = kClockedRx,
     .options = {.output_widths = {{0, 0}}}, .outputs = ""},
    {.id = "ClockedRx_WholeWidthOverSteps", .sfunction = "ClockedRx", .params = kClockedRx,
     .options = {.steps = 5, .output_widths = {{0, 3}}}, .outputs = "0 0 0"},
    {.id = "ClockedRx_SampleTimeInherited", .sfunction = "ClockedRx", .params = {"1", "8", "16", "-1"},
     .sample_time = "[-1, 0]", .inheritance = false},
    {.id = "ClockedRx_SampleTimeMinus2", .sfunction = "ClockedRx", .params = {"1", "8", "16", "-2"},
     .error = badSampleTime("ClockedRx", "-2"), .stage = Stage::SampleTimes, .sample_time = "[-2, 0]",
     .record = "none"},
    {.id = "ClockedRx_ThreeParams", .sfunction = "ClockedRx", .params = {"1", "8", "16"},
     .error = "ClockedRx: expects 4 dialog parameters, but 3 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "ClockedRx_FiveParams", .sfunction = "ClockedRx", .params = {"1", "8", "16", "0.01", "0"},
     .error = "ClockedRx: expects 4 dialog parameters, but 5 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "ClockedRx_RefusedInputs", .sfunction = "ClockedRx", .params = kClockedRx,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "ClockedRx: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "ClockedRx_RefusedOutputs", .sfunction = "ClockedRx", .params = kClockedRx,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "ClockedRx: the host refused 1 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "ClockedRx_FailingWriter", .sfunction = "ClockedRx", .params = kClockedRx,
     .options = {.faults = {.fail_writer = true}},
     .error = "ClockedRx: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw, .record = "none"},

    // ---- ClockedTx ----
    {.id = "ClockedTx_Values", .sfunction = "ClockedTx", .params = {"2", "2.5", "[1 2.5 255]", "0.1"},
     .ports = "in out", .sample_time = "[0.1, 0]", .inheritance = false, .outputs = "",
     .record = "SPI_Index=2 Write_Buffer_Size=2 Write_Data=[1, 2.5, 255]"},
    {.id = "ClockedTx_MatrixColumnMajor", .sfunction = "ClockedTx", .params = {"2", "3", "[1 2 3; 4 5 6]", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[1, 4, 2, 5, 3, 6]"},
    {.id = "ClockedTx_ColumnVector", .sfunction = "ClockedTx", .params = {"2", "3", "[7; -8.25; 9]", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[7, -8.25, 9]"},
    {.id = "ClockedTx_SizeNotComparedWithList", .sfunction = "ClockedTx", .params = {"2", "4", "[1 2 3 4 5]", "0.1"},
     .record = "SPI_Index=2 Write_Buffer_Size=4 Write_Data=[1, 2, 3, 4, 5]"},
    {.id = "ClockedTx_ElementsUnconverted", .sfunction = "ClockedTx", .params = {"2", "3", "[-0.5 1e10 NaN Inf -Inf]", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[-0.5, 1e+10, NaN, Inf, -Inf]"},
    {.id = "ClockedTx_ScalarList", .sfunction = "ClockedTx", .params = {"2", "3", "42.5", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[42.5]"},
    {.id = "ClockedTx_EmptyList", .sfunction = "ClockedTx", .params = {"2", "3", "[]", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[]"},
    // Lists of other classes: numeric and logical ones converted element by element, the rest
    // give no elements; never more values than the parameter holds.
    {.id = "ClockedTx_Int8List", .sfunction = "ClockedTx", .params = {"2", "3", "int8([1 2 3])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[1, 2, 3]"},
    {.id = "ClockedTx_Int16Matrix", .sfunction = "ClockedTx", .params = {"2", "3", "int16([-1 2; 3 -4])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[-1, 3, 2, -4]"},
    {.id = "ClockedTx_Uint32List", .sfunction = "ClockedTx", .params = {"2", "3", "uint32([4294967295 0])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[4294967295, 0]"},
    {.id = "ClockedTx_Int64List", .sfunction = "ClockedTx", .params = {"2", "3", "int64([-5 9007199254740993])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[-5, 9007199254740992]"},
    {.id = "ClockedTx_Uint64List", .sfunction = "ClockedTx", .params = {"2", "3", "uint64([1 18446744073709551615])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[1, 18446744073709551616]"},
    {.id = "ClockedTx_SingleList", .sfunction = "ClockedTx", .params = {"2", "3", "single([0.1 2.5])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[0.10000000149011612, 2.5]"},
    {.id = "ClockedTx_LogicalList", .sfunction = "ClockedTx", .params = {"2", "3", "logical([1 0])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[1, 0]"},
    {.id = "ClockedTx_EmptyInt8List", .sfunction = "ClockedTx", .params = {"2", "3", "int8([])", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[]"},
    {.id = "ClockedTx_ComplexGivesRealParts", .sfunction = "ClockedTx", .params = {"2", "3", "[1+2i 3-4i]", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[1, 3]"},
    {.id = "ClockedTx_ComplexScalar", .sfunction = "ClockedTx", .params = {"2", "3", "1+2i", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[1]"},
    {.id = "ClockedTx_ComplexSingle", .sfunction = "ClockedTx", .params = {"2", "3", "single(1.5+2i)", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[1.5]"},
    {.id = "ClockedTx_TextList", .sfunction = "ClockedTx", .params = {"2", "3", "'abc'", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[]"},
    {.id = "ClockedTx_CellList", .sfunction = "ClockedTx", .params = {"2", "3", "{1, 2}", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[]"},
    {.id = "ClockedTx_StructList", .sfunction = "ClockedTx", .params = {"2", "3", "struct('a', 1)", "0.1"},
     .record = std::string(kClockedTxHead) + "Write_Data=[]"},
    {.id = "ClockedTx_SampleTimeInherited", .sfunction = "ClockedTx", .params = {"2", "3", "[1 2]", "-1"},
     .sample_time = "[-1, 0]", .inheritance = false},
    {.id = "ClockedTx_SampleTimeMinus2", .sfunction = "ClockedTx", .params = {"2", "3", "[1 2]", "-2"},
     .error = badSampleTime("ClockedTx", "-2"), .stage = Stage::SampleTimes, .sample_time = "[-2, 0]",
     .record = "none"},
    {.id = "ClockedTx_ThreeParams", .sfunction = "ClockedTx", .params = {"2", "3", "[1 2]"},
     .error = "ClockedTx: expects 4 dialog parameters, but 3 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "ClockedTx_FiveParams", .sfunction = "ClockedTx", .params = {"2", "3", "[1 2]", "0.1", "0"},
     .error = "ClockedTx: expects 4 dialog parameters, but 5 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "ClockedTx_RefusedInputs", .sfunction = "ClockedTx", .params = kClockedTx,
     .options = {.faults = {.refuse_inputs = true}},
     .error = "ClockedTx: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "ClockedTx_RefusedOutputs", .sfunction = "ClockedTx", .params = kClockedTx,
     .options = {.faults = {.refuse_outputs = true}},
     .error = "ClockedTx: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "ClockedTx_FailingWriter", .sfunction = "ClockedTx", .params = kClockedTx,
     .options = {.faults = {.fail_writer = true}},
     .error = "ClockedTx: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw, .record = "none"},
};

// Passes the array to the macro by name, so it must stay below the table and inside namespace
// sfb_test, where that name is visible. The array is const at namespace scope and therefore local
// to this source file; rows left out of it, or an array without such a line, could not be reached
// from elsewhere by name.
SFB_BLOCK_ROWS(Serial, kSerialCases);

}  // namespace sfb_test
