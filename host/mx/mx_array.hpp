// The host's C++ side of the MEX array library: ownership and the misuse hook.
#pragma once

#include <memory>

#include "matrix.h"

namespace sfhost::mx {

struct Destroy {
    void operator()(mxArray* array) const noexcept { mxDestroyArray(array); }
};

// An array the host owns.
using MxPtr = std::unique_ptr<mxArray, Destroy>;

// Receives a note when a module reads an array through a view that does not fit its class
// (mxGetPr on anything but a double array). The host installs one while it drives a block, so
// that the note can name the block. Per thread; nullptr removes it.
using MisuseHandler = void (*)(void* context, const char* message);
void setMisuseHandler(MisuseHandler handler, void* context) noexcept;

// Largest number of elements a single array may hold; creations beyond it return NULL.
inline constexpr size_t kMaxElements = size_t{1} << 32;

}  // namespace sfhost::mx
