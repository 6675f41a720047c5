// Built-in data types: their names and the host's conversion of a dialog value into each.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "simstruc.h"

namespace sfhost {

using TypedValue = std::variant<int64_t, uint64_t, double>;

bool isBuiltInType(DTypeId id) noexcept;

// "SS_INT32" for 6; "SS_TYPE_<id>" for an id outside the built-in range.
std::string dtypeName(DTypeId id);

// The host's conversion of a double into a built-in type: truncation toward zero with
// saturation at the type's limits for integers (NaN gives 0), nonzero for boolean, rounding
// to the nearest float (saturating to the largest finite magnitude) for single.
TypedValue convertForType(double value, DTypeId id) noexcept;

}  // namespace sfhost
