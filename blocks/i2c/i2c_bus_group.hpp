// The I2C bus parameter group of the three I2C blocks: positions 0 to 5, exported as entries 1
// to 6 under the same names in every block, each an int32 by the integer rule.
#ifndef I2C_BUS_GROUP_HPP
#define I2C_BUS_GROUP_HPP

#include <array>

#include "sfblock.hpp"

namespace i2c {

inline constexpr std::array<sfb::Entry, 6> kBus = {{
    {"I2C_Index", sfb::Int32},
    {"I2C_Mode", sfb::Int32},
    {"I2C_FastModeDutyCycle", sfb::Int32},
    {"I2C_SCLRiseTime", sfb::Int32},
    {"I2C_isEnableClockStretching", sfb::Int32},
    {"I2C_isNeedI2C1PinRemap", sfb::Int32},
}};

}  // namespace i2c

#endif  // I2C_BUS_GROUP_HPP
