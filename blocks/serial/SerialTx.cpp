/*
 * SerialTx: the transmitting side of one USART of the target board.
 *
 * The dialog selects the USART, its baud rate and its pin remap; on the target the generated
 * code sends the data of input 0. In simulation the block does nothing: it never reads its input.
 *
 *   dialog   0 USART_Index  1 Baudrate  2 IsNeedPinRemap  3 PinRemapIndex  4 Sample_Time
 *   ports    input 0 dynamically sized, direct feedthrough; no outputs
 *   sample   Sample_Time, unchanged
 *   record   USART_Index, Baudrate, IsNeedPinRemap, PinRemapIndex: int32 each
 *
 *   $ sfhost rtw SerialTx 1 9600 1 2.6 0.002
 *   SFcnParamSettings {
 *     USART_Index 1
 *     Baudrate 9600
 *     IsNeedPinRemap 1
 *     PinRemapIndex 2
 *   }
 */
#define S_FUNCTION_NAME  SerialTx
#define S_FUNCTION_LEVEL 2
#define MDL_INITIALIZE_CONDITIONS
#define MDL_START
#define MDL_UPDATE
#define MDL_DERIVATIVES
#define MDL_RTW
#include "sfblock.hpp"
#include "usart_group.hpp"

static constexpr auto kRecord = sfb::concat(usart::kPort, usart::kPinRemap);

static constexpr auto kDialog = sfb::dialog(kRecord, sfb::sampleTime);

static constexpr sfb::Block kBlock = {
    .subsystem = "Serial",
    .purpose = "the transmitting side of one USART of the target board",
    .params = 5,
    .dialog = kDialog,
    .inputs = 1,
    .outputs = 0,
    .sample_time = sfb::SampleTime::LastParam,
    .output = sfb::Output::None,
    .exports = kRecord,
};

#include "sfblock_methods.hpp"

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
