/*
 * Fits double values into the range of a built-in data type and supplies the names of those types.
 * convertForType picks the target by id and hands integer types to saturate, so input out of range
 * is clamped instead of wrapping.
 */
#include "runtime_param.hpp"

#include <cmath>
#include <limits>

namespace sfhost {

namespace {

const char* const kNames[] = {"SS_DOUBLE", "SS_SINGLE", "SS_INT8",   "SS_UINT8",  "SS_INT16",
                              "SS_UINT16", "SS_INT32",  "SS_UINT32", "SS_BOOLEAN"};

// Truncates toward zero and clamps into [lo, hi]; both bounds are exactly representable.
template <class T>
T saturate(double value) noexcept {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(value)) {
        return 0;
    }
    // The range is tested before the cast, since converting an out-of-range double to an integer
    // is undefined. For int8_t, 300.7 gives 127 and -3.9 gives -3.
    const double t = std::trunc(value);
    if (t <= lo) {
        return std::numeric_limits<T>::min();
    }
    if (t >= hi) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(t);
}

}  // namespace

bool isBuiltInType(DTypeId id) noexcept { return id >= SS_DOUBLE && id <= SS_BOOLEAN; }

std::string dtypeName(DTypeId id) {
    return isBuiltInType(id) ? kNames[id] : "SS_TYPE_" + std::to_string(id);
}

TypedValue convertForType(double value, DTypeId id) noexcept {
    switch (id) {
        case SS_DOUBLE: return value;
        case SS_SINGLE: {
            constexpr double big = std::numeric_limits<float>::max();
            // Only finite values are clamped: 1e39 becomes the largest float, while infinities and
            // NaN pass through the cast below.
            if (std::isfinite(value) && std::fabs(value) > big) {
                return std::copysign(big, value);
            }
            return static_cast<double>(static_cast<float>(value));
        }
        case SS_INT8: return int64_t{saturate<int8_t>(value)};
        case SS_UINT8: return uint64_t{saturate<uint8_t>(value)};
        case SS_INT16: return int64_t{saturate<int16_t>(value)};
        case SS_UINT16: return uint64_t{saturate<uint16_t>(value)};
        case SS_INT32: return int64_t{saturate<int32_t>(value)};
        case SS_UINT32: return uint64_t{saturate<uint32_t>(value)};
        // NaN compares unequal to 0.0 and so gives 1 here, whereas saturate turns it into 0.
        case SS_BOOLEAN: return uint64_t{value != 0.0 ? 1u : 0u};
        default: return value;
    }
}

}  // namespace sfhost
