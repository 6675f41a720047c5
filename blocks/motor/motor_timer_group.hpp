// Entries shared by the motor-driver blocks: the motor-timer group at the front of every motor
// block's record, and the port-and-pin pairs of a driver's control lines.
//
// The timer group names the hardware timer a block drives: its index, its frequency and its
// pin-remap setting, in that order. The index and frequency carry the block's own name
// ("DualBridge_Tim_Index"); the remap setting is "Tim_Pin_Remap" in every block. WheelDrive has
// no frequency member. All are 32-bit integer entries.
#ifndef MOTOR_TIMER_GROUP_HPP
#define MOTOR_TIMER_GROUP_HPP

#include <array>

#include "sfblock.hpp"

namespace motor {

template <sfb::Text Block>
inline constexpr sfb::Entry kTimIndex = {sfb::joined<Block, "_Tim_Index">, sfb::Int32};

template <sfb::Text Block>
inline constexpr sfb::Entry kFrequency = {sfb::joined<Block, "_Frequency">, sfb::Int32};

inline constexpr sfb::Entry kTimPinRemap = {"Tim_Pin_Remap", sfb::Int32};

// Index, frequency, remap: DualBridge and PowerBridge.
template <sfb::Text Block>
inline constexpr std::array<sfb::Entry, 3> kTimerGroup = {kTimIndex<Block>, kFrequency<Block>, kTimPinRemap};

// Index and remap only: WheelDrive.
template <sfb::Text Block>
inline constexpr std::array<sfb::Entry, 2> kTimerGroupWithoutFrequency = {kTimIndex<Block>, kTimPinRemap};

// One control line given as a port and a pin, the port first: "<Block>_<Line>_Port" and
// "<Block>_<Line>_Pin", where the pieces of `Line` are joined as they stand.
template <sfb::Text Block, sfb::Text... Line>
inline constexpr std::array<sfb::Entry, 2> kPortAndPin = {
    sfb::Entry{sfb::joined<Block, "_", Line..., "_Port">, sfb::Int32},
    sfb::Entry{sfb::joined<Block, "_", Line..., "_Pin">, sfb::Int32},
};

// The four lines of one H-bridge unit: channels A and B, each with lines N1 and N2.
template <sfb::Text Block, sfb::Text Unit>
inline constexpr auto kBridgeUnit = sfb::concat(kPortAndPin<Block, Unit, "_A1N1">, kPortAndPin<Block, Unit, "_A1N2">,
                                                kPortAndPin<Block, Unit, "_B1N1">, kPortAndPin<Block, Unit, "_B1N2">);

}  // namespace motor

#endif  // MOTOR_TIMER_GROUP_HPP
