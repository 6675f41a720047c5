// The total of a model's port buffers, checked once every width is known and before any buffer
// is allocated: the width limit bounds each port, this bounds their sum, so that one wide signal
// fanned out to many inputs cannot ask for more memory than the machine has.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simstruc.h"

namespace sfhost::model {

struct CompiledBlock;

// The default limit on the elements of every input and output buffer of a model together.
inline constexpr int64_t kDefaultMaxTotalWidth = int64_t{1} << 27;

// The widths found for every port: block i's outputs are out_w[first_out[i]] ..., its inputs
// in_w[first_in[i]] ...; a negative width is not known and counts nothing, nor does a width
// above `max_width` (its port is refused on its own). Returns the diagnostic when the sum is
// above `max_total`, naming the largest ports.
std::optional<std::string> bufferTotalError(const std::vector<CompiledBlock>& blocks, std::span<const size_t> first_in,
                                            std::span<const size_t> first_out, std::span<const int_T> in_w,
                                            std::span<const int_T> out_w, int64_t max_width, int64_t max_total);

}  // namespace sfhost::model
