// The record writer behind ssWriteRTWParamSettings, and the .rtw text of what it recorded.
#pragma once

#include <cstdarg>
#include <string>

#include "runtime_param.hpp"
#include "simstruct.hpp"

namespace sfhost {

// Reads `count` entries from the writer's arguments into the block's record. Returns 1; or 0
// with a host diagnostic in the error status and no record kept, when an entry is malformed
// (empty or NULL name, NULL value address, negative count, unknown type or data type), the
// block already has a record, or the writer is set to fail.
int_T writeParamSettings(SimStruct* S, int_T count, int_T firstType, const char_T* firstName,
                         va_list rest);

// A double with round-trip precision: the shortest text that reads back as the same value;
// "NaN", "Inf" and "-Inf" for the non-finite ones.
std::string formatDouble(double value);
std::string formatTyped(const TypedValue& value);

// "SSWRITE_VALUE_DTYPE_NUM" and so on.
std::string entryTypeName(int_T type);

// The record as .rtw text: "SFcnParamSettings {", one "Name value" line per entry (vectors as
// "[a, b, c]"), "}". Every line is prefixed with `indent`.
std::string renderRecord(const Record& record, const std::string& indent = "");

// One "Parameter { ... }" record per registered run-time parameter, in index order.
std::string renderRuntimeParams(const std::vector<RunTimeParam>& params, const std::string& indent = "");

}  // namespace sfhost
