// The fixed table of functions an expression may call. Internal to host/params.
#pragma once

#include <string_view>
#include <vector>

#include "values.hpp"

namespace sfhost::values {

struct Call {
    std::vector<const mxArray*> args;
    std::vector<size_t> positions;  // where each argument starts in the text
    size_t pos;                     // the function's name
    const Budget& budget;
};

// fn_function: evaluates one call; the arguments are checked against min/max already.
using FunctionImpl = MxPtr (*)(const Call& call);

struct Function {
    const char* name;
    int min_args;
    int max_args;  // -1: any number
    FunctionImpl impl;
    // Whether the function takes complex integer arguments (casts and functions that only
    // rearrange elements); the others refuse them.
    bool complexIntegers = false;
};

// Calls `f`, refusing complex integer arguments unless it takes them.
MxPtr callFunction(const Function& f, const Call& call);

// The table entry named `name`, or nullptr.
const Function* findFunction(std::string_view name);

}  // namespace sfhost::values
