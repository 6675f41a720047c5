/*
 * SerialRx: the receiving side of one USART of the target board.
 *
 * The dialog selects the USART, its baud rate, the length and number of its receive buffers,
 * and its pin remap; on the target output 0 carries the received data. In simulation the block
 * touches no hardware and writes 0.0 into element 0. The buffer settings do not size the output.
 *
 *   dialog   0 USART_Index  1 Baudrate  2 BufferLength  3 BufferCount  4 IsNeedPinRemap
 *            5 PinRemapIndex  6 Sample_Time
 *   ports    no inputs; output 0 dynamically sized
 *   sample   Sample_Time, unchanged
 *   record   USART_Index, Baudrate, BufferLength, BufferCount, IsNeedPinRemap, PinRemapIndex:
 *            int32 each
 *
 *   $ sfhost rtw SerialRx 2 115200 64.9 -0.5 1 2.6 0.01
 *   SFcnParamSettings {
 *     USART_Index 2
 *     Baudrate 115200
 *     BufferLength 64
 *     BufferCount 0
 *     IsNeedPinRemap 1
 *     PinRemapIndex 2
 *   }
 */
#define S_FUNCTION_NAME  SerialRx
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "usart_group.hpp"

static constexpr auto kRecord = sfb::concat(usart::kPort,
                                            std::array<sfb::Entry, 2>{{
                                                {"BufferLength", sfb::Int32},
                                                {"BufferCount", sfb::Int32},
                                            }},
                                            usart::kPinRemap);

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Serial",
    .purpose = "the receiving side of one USART of the target board",
    .params = 7,
    .dialog = kDialog,
    .outputs = 1,
    .output_width = sfb::dynamic,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::FirstElement,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
