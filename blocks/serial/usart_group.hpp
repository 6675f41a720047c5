// The USART parameter group of the two serial blocks: which USART, its baud rate, and whether
// and how its pins are remapped. Each is a scalar exported as an int32 under the same name in
// both blocks. SerialRx places its two buffer parameters between the port and the remap halves,
// so the group comes in those two halves.
#ifndef USART_GROUP_HPP
#define USART_GROUP_HPP

#include <array>

#include "sfblock.hpp"

namespace usart {

// The peripheral and its line rate: positions 0 and 1 in both blocks.
inline constexpr std::array<sfb::Entry, 2> kPort = {{
    {"USART_Index", sfb::Int32},
    {"Baudrate", sfb::Int32},
}};

// The pin remap: positions 4 and 5 in SerialRx, 2 and 3 in SerialTx.
inline constexpr std::array<sfb::Entry, 2> kPinRemap = {{
    {"IsNeedPinRemap", sfb::Int32},
    {"PinRemapIndex", sfb::Int32},
}};

}  // namespace usart

#endif  // USART_GROUP_HPP
