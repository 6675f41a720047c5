// Rows of the block table for the I2C blocks.
#include "block_cases.hpp"

namespace sfb_test {

using sfhost::Stage;

namespace {

// The I2C bus group (positions 0 to 5) and its entries, the same in all three blocks.
const std::vector<std::string> kBusParams = {"1", "0", "1", "2", "1", "0"};
// Expected record text for the values in kBusParams, entry by entry in the same order, so a
// changed value there needs the same change here. The two literals join into one string, and the
// space at the end of each keeps entries apart; without the last one, the block's own entries
// would run into I2C_isNeedI2C1PinRemap=0. It is a std::string so that rows can append to it with
// +. TwoWireFetch_BusGroupTruncates supplies its own six bus values and therefore spells out its
// whole record instead of using this prefix.
const std::string kBusRecord = "I2C_Index=1 I2C_Mode=0 I2C_FastModeDutyCycle=1 I2C_SCLRiseTime=2 "
                               "I2C_isEnableClockStretching=1 I2C_isNeedI2C1PinRemap=0 ";

// Builds a full parameter list by putting the shared bus group in front of a block's own values.
// For example, onBus({"80.6", "8", "0.01"}) gives nine strings: 1, 0, 1, 2, 1, 0, 80.6, 8, 0.01,
// with the slave address at position 6. The number of values is deliberately left unchecked here:
// the parameter count rows rely on passing too few or too many, such as two values for a total of
// 8 or four for a total of 10 where TwoWireFetch expects 9. Values stay as text, so entries such
// as NaN or [1 2; 3 4] pass through unchanged.
std::vector<std::string> onBus(std::vector<std::string> rest) {
    // Works on a copy because the bus group is const and shared by nearly every row; each call
    // starts again from the same six strings. The group must already be constructed when this
    // runs. Both it and the table are set up at program start, in order of definition within this
    // file, so the table has to stay below kBusParams and kBusRecord. Moving it above them would
    // make this line copy a vector that does not exist yet.
    std::vector<std::string> params = kBusParams;
    // Inserting at the end keeps the bus group at positions 0 to 5 and the block's own values from
    // position 6 on, in the order the row gives them. The order matters because the parameters
    // carry no names: swapping 80 and 8 in a TwoWireFetch row would swap the slave address and the
    // buffer size. The source range belongs to a different vector, so growing params cannot
    // invalidate it. An empty list would leave just the six bus values.
    params.insert(params.end(), rest.begin(), rest.end());
    // Returned by value, so every row owns its complete list and shares no storage with the bus
    // group or with another row. Changing the parameters of one row therefore cannot affect the
    // others, while editing kBusParams changes every row built through this function.
    return params;
}

}  // namespace

// For TwoWireFetch the size is first made an integer and then halved: 7.9 becomes 7 and gives
// width 3, and 9 gives 4. Halving toward zero matters near zero, since -1 gives 0, an empty
// output, where rounding down would give -1, a dynamic width. From -2 and -3 comes -1, which the
// host may settle, for example to 6, but -6 gives -3 and is rejected. NaN becomes -2147483648 and
// then -1073741824, also rejected. The host limit applies to the halved width, so size 64 fails
// against 16 as width 32. The record keeps the size before halving.
const BlockCase kI2CCases[] = {
    // ---- TwoWireFetch: output width = Read_Buffer_Size by the integer rule, halved toward zero ----
    {.id = "TwoWireFetch_Values", .sfunction = "TwoWireFetch", .params = onBus({"80.6", "8", "0.01"}),
     .ports = "in out 4", .sample_time = "[0.01, 0]", .inheritance = false, .outputs = "0 0 0 0",
     .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=8"},
    {.id = "TwoWireFetch_BusGroupTruncates", .sfunction = "TwoWireFetch",
     .params = {"-1.5", "2.9", "NaN", "1e10", "0.999", "-2147483648", "-7.5", "8", "0.01"},
     .record = "I2C_Index=-1 I2C_Mode=2 I2C_FastModeDutyCycle=-2147483648 I2C_SCLRiseTime=-2147483648 "
               "I2C_isEnableClockStretching=0 I2C_isNeedI2C1PinRemap=-2147483648 "
               "Slave_Read_Address=-7 Read_Buffer_Size=8"},
    {.id = "TwoWireFetch_FractionalSize", .sfunction = "TwoWireFetch", .params = onBus({"80", "7.9", "0.01"}),
     .ports = "in out 3", .outputs = "0 0 0", .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=7"},
    {.id = "TwoWireFetch_OddSize", .sfunction = "TwoWireFetch", .params = onBus({"80", "9", "0.01"}),
     .ports = "in out 4", .outputs = "0 0 0 0", .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=9"},
    {.id = "TwoWireFetch_Size1GivesEmptyOutput", .sfunction = "TwoWireFetch", .params = onBus({"80", "1", "0.01"}),
     .ports = "in out 0", .outputs = "", .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=1"},
    {.id = "TwoWireFetch_Size0", .sfunction = "TwoWireFetch", .params = onBus({"80", "0", "0.01"}),
     .ports = "in out 0", .outputs = "", .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=0"},
    {.id = "TwoWireFetch_SizeMinus1GivesEmptyOutput", .sfunction = "TwoWireFetch", .params = onBus({"80", "-1", "0.01"}),
     .ports = "in out 0", .outputs = "", .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=-1"},
    // -2 and -3 halve to -1: dynamically sized, settled by the host.
    {.id = "TwoWireFetch_SizeMinus2IsDynamic", .sfunction = "TwoWireFetch", .params = onBus({"80", "-2", "0.01"}),
     .ports = "in out -1", .outputs = "0", .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=-2"},
    {.id = "TwoWireFetch_SizeMinus3IsDynamic", .sfunction = "TwoWireFetch", .params = onBus({"80", "-3", "0.01"}),
     .options = {.output_widths = {{0, 6}}}, .ports = "in out -1", .outputs = "0 0 0 0 0 0",
     .record = kBusRecord + "Slave_Read_Address=80 Read_Buffer_Size=-3"},
    {.id = "TwoWireFetch_SizeMinus6RejectedByHost", .sfunction = "TwoWireFetch", .params = onBus({"80", "-6", "0.01"}),
     .error = "TwoWireFetch: output port 0 has invalid width -3 (below -1)", .stage = Stage::Sizes,
     .ports = "in out -3", .record = "none"},
    {.id = "TwoWireFetch_SizeNaNRejectedByHost", .sfunction = "TwoWireFetch", .params = onBus({"80", "NaN", "0.01"}),
     .error = "TwoWireFetch: output port 0 has invalid width -1073741824 (below -1)", .stage = Stage::Sizes,
     .ports = "in out -1073741824", .record = "none"},
    {.id = "TwoWireFetch_SizeAboveHostLimit", .sfunction = "TwoWireFetch", .params = onBus({"80", "64", "0.01"}),
     .options = {.max_width = 16},
     .error = "TwoWireFetch: output port 0 width 32 exceeds the host's limit of 16 elements (raise it with --max-width)", .stage = Stage::Sizes,
     .ports = "in out 32", .record = "none"},
    {.id = "TwoWireFetch_SampleTimeInherited", .sfunction = "TwoWireFetch", .params = onBus({"80", "8", "-1"}),
     .sample_time = "[-1, 0]", .inheritance = false, .outputs = "0 0 0 0"},
    {.id = "TwoWireFetch_SampleTimeMinus2", .sfunction = "TwoWireFetch", .params = onBus({"80", "8", "-2"}),
     .error = invalidSampleTime("TwoWireFetch", "-2"), .stage = Stage::SampleTimes, .sample_time = "[-2, 0]",
     .record = "none"},
    {.id = "TwoWireFetch_EightParams", .sfunction = "TwoWireFetch", .params = onBus({"80", "8"}),
     .error = "TwoWireFetch: expects 9 dialog parameters, but 8 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "TwoWireFetch_TenParams", .sfunction = "TwoWireFetch", .params = onBus({"80", "8", "0.01", "0"}),
     .error = "TwoWireFetch: expects 9 dialog parameters, but 10 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "TwoWireFetch_RefusedInputs", .sfunction = "TwoWireFetch", .params = onBus({"80", "8", "0.01"}),
     .options = {.faults = {.refuse_inputs = true}},
     .error = "TwoWireFetch: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "TwoWireFetch_RefusedOutputs", .sfunction = "TwoWireFetch", .params = onBus({"80", "8", "0.01"}),
     .options = {.faults = {.refuse_outputs = true}},
     .error = "TwoWireFetch: the host refused 1 output port (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "TwoWireFetch_FailingWriter", .sfunction = "TwoWireFetch", .params = onBus({"80", "8", "0.01"}),
     .options = {.faults = {.fail_writer = true}},
     .error = "TwoWireFetch: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- TwoWireSend ----
    {.id = "TwoWireSend_Values", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]", "0.1"}),
     .ports = "in out", .sample_time = "[0.1, 0]", .inheritance = false, .outputs = "",
     .record = kBusRecord + "Slave_Address=80 Command_Length=3 Command_Data=[1, 2, 3]"},
    {.id = "TwoWireSend_LengthNotComparedWithData", .sfunction = "TwoWireSend", .params = onBus({"80", "5", "[1 2 3]", "0.1"}),
     .record = kBusRecord + "Slave_Address=80 Command_Length=5 Command_Data=[1, 2, 3]"},
    {.id = "TwoWireSend_DataUnconverted", .sfunction = "TwoWireSend", .params = onBus({"2.5", "2", "[2.5 300]", "0.1"}),
     .record = kBusRecord + "Slave_Address=2 Command_Length=2 Command_Data=[2.5, 300]"},
    {.id = "TwoWireSend_MatrixColumnMajor", .sfunction = "TwoWireSend", .params = onBus({"80", "4", "[1 2; 3 4]", "0.1"}),
     .record = kBusRecord + "Slave_Address=80 Command_Length=4 Command_Data=[1, 3, 2, 4]"},
    {.id = "TwoWireSend_EmptyData", .sfunction = "TwoWireSend", .params = onBus({"80", "0", "[]", "0.1"}),
     .record = kBusRecord + "Slave_Address=80 Command_Length=0 Command_Data=[]"},
    {.id = "TwoWireSend_Int8Data", .sfunction = "TwoWireSend", .params = onBus({"80", "2", "int8([-1 127])", "0.1"}),
     .record = kBusRecord + "Slave_Address=80 Command_Length=2 Command_Data=[-1, 127]"},
    {.id = "TwoWireSend_TextData", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "'abc'", "0.1"}),
     .record = kBusRecord + "Slave_Address=80 Command_Length=3 Command_Data=[]"},
    {.id = "TwoWireSend_SampleTimeInherited", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]", "-1"}),
     .sample_time = "[-1, 0]", .inheritance = false},
    {.id = "TwoWireSend_SampleTimeMinus2", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]", "-2"}),
     .error = invalidSampleTime("TwoWireSend", "-2"), .stage = Stage::SampleTimes, .sample_time = "[-2, 0]",
     .record = "none"},
    {.id = "TwoWireSend_NineParams", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]"}),
     .error = "TwoWireSend: expects 10 dialog parameters, but 9 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "TwoWireSend_ElevenParams", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]", "0.1", "0"}),
     .error = "TwoWireSend: expects 10 dialog parameters, but 11 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "TwoWireSend_RefusedInputs", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]", "0.1"}),
     .options = {.faults = {.refuse_inputs = true}},
     .error = "TwoWireSend: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "TwoWireSend_RefusedOutputs", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]", "0.1"}),
     .options = {.faults = {.refuse_outputs = true}},
     .error = "TwoWireSend: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "TwoWireSend_FailingWriter", .sfunction = "TwoWireSend", .params = onBus({"80", "3", "[1 2 3]", "0.1"}),
     .options = {.faults = {.fail_writer = true}},
     .error = "TwoWireSend: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},

    // ---- TwoWireStream ----
    {.id = "TwoWireStream_Values", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[16 32 64 128]", "0.02"}),
     .ports = "in out", .sample_time = "[0.02, 0]", .inheritance = false, .outputs = "",
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=4 Write_Data=[16, 32, 64, 128]"},
    {.id = "TwoWireStream_SizeNotComparedWithData", .sfunction = "TwoWireStream",
     .params = onBus({"80", "8", "[16 32 64 128]", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=8 Write_Data=[16, 32, 64, 128]"},
    {.id = "TwoWireStream_DataUnconverted", .sfunction = "TwoWireStream", .params = onBus({"80", "255.5", "[255.5 -1]", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=255 Write_Data=[255.5, -1]"},
    {.id = "TwoWireStream_MatrixColumnMajor", .sfunction = "TwoWireStream",
     .params = onBus({"80", "6", "[1 2 3; 4 5 6]", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=6 Write_Data=[1, 4, 2, 5, 3, 6]"},
    {.id = "TwoWireStream_EmptyData", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[]", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=4 Write_Data=[]"},
    {.id = "TwoWireStream_Uint8Data", .sfunction = "TwoWireStream", .params = onBus({"80", "2", "uint8([255 0])", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=2 Write_Data=[255, 0]"},
    {.id = "TwoWireStream_LogicalData", .sfunction = "TwoWireStream", .params = onBus({"80", "3", "logical([1 0 1])", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=3 Write_Data=[1, 0, 1]"},
    {.id = "TwoWireStream_StructData", .sfunction = "TwoWireStream", .params = onBus({"80", "1", "struct('a', 1)", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=1 Write_Data=[]"},
    {.id = "TwoWireStream_CellData", .sfunction = "TwoWireStream", .params = onBus({"80", "2", "{1, 2}", "0.02"}),
     .record = kBusRecord + "Slave_Address=80 Write_Buffer_Size=2 Write_Data=[]"},
    {.id = "TwoWireStream_SampleTimeInherited", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[1 2]", "-1"}),
     .sample_time = "[-1, 0]", .inheritance = false},
    {.id = "TwoWireStream_SampleTimeMinus2", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[1 2]", "-2"}),
     .error = invalidSampleTime("TwoWireStream", "-2"), .stage = Stage::SampleTimes, .sample_time = "[-2, 0]",
     .record = "none"},
    {.id = "TwoWireStream_NineParams", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[1 2]"}),
     .error = "TwoWireStream: expects 10 dialog parameters, but 9 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "TwoWireStream_ElevenParams", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[1 2]", "0.02", "0"}),
     .error = "TwoWireStream: expects 10 dialog parameters, but 11 were given", .stage = Stage::Sizes,
     .ports = "in? out?", .sample_time = "", .record = "none"},
    {.id = "TwoWireStream_RefusedInputs", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[1 2]", "0.02"}),
     .options = {.faults = {.refuse_inputs = true}},
     .error = "TwoWireStream: the host refused 0 input ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in? out?"},
    {.id = "TwoWireStream_RefusedOutputs", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[1 2]", "0.02"}),
     .options = {.faults = {.refuse_outputs = true}},
     .error = "TwoWireStream: the host refused 0 output ports (fault injection)", .stage = Stage::Sizes,
     .ports = "in out?"},
    {.id = "TwoWireStream_FailingWriter", .sfunction = "TwoWireStream", .params = onBus({"80", "4", "[1 2]", "0.02"}),
     .options = {.faults = {.fail_writer = true}},
     .error = "TwoWireStream: record writer: failure injected (--fail-writer)", .stage = Stage::Rtw,
     .record = "none"},
};

// Sits below the table because it names the array. In the TwoWireSend and TwoWireStream rows,
// lengths follow the integer rule but data does not: 255.5 is recorded as 255 for the size and
// stays 255.5 in the data. Matrices are listed column by column, so [1 2; 3 4] reads 1, 3, 2, 4,
// and text, struct or cell data is recorded as an empty list. Declared lengths are not compared
// with the data. A sample time of -1 is accepted as inherited; -2 is already visible as [-2, 0]
// when Stage::SampleTimes fails, after sizes and before any record.
SFB_BLOCK_ROWS(I2C, kI2CCases);

}  // namespace sfb_test
