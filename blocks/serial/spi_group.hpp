// The SPI parameter group of the two SPI blocks: the peripheral's number at position 0, exported
// first as an int32 under the same name in both blocks.
#ifndef SPI_GROUP_HPP
#define SPI_GROUP_HPP

#include <array>

#include "sfblock.hpp"

namespace spi {

inline constexpr std::array<sfb::Entry, 1> kPeripheral = {{
    {"SPI_Index", sfb::Int32},
}};

}  // namespace spi

#endif  // SPI_GROUP_HPP
