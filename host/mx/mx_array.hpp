// The host's C++ side of the MEX array library: ownership and the misuse hook.
#pragma once

#include <cstddef>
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

struct MisuseHook {
    MisuseHandler handler = nullptr;
    void* context = nullptr;
};
// The hook of the running thread. The host swaps it around every block method call, so the
// swap is inline and the variable uses the initial-exec model: one thread-pointer-relative
// store, no call (constinit: no initialisation wrapper either). That is sound because this library is always loaded with the program (the
// host programs link it), never opened later with dlopen.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local MisuseHook tMisuseHook;

inline void setMisuseHandler(MisuseHandler handler, void* context) noexcept {
    tMisuseHook.handler = handler;
    tMisuseHook.context = handler != nullptr ? context : nullptr;
}
// Removes the hook; its context is never read without a handler.
inline void clearMisuseHandler() noexcept { tMisuseHook.handler = nullptr; }
// For a host that calls many blocks in a row with the handler installed once: names the block
// about to be called, one store per call.
inline void setMisuseContext(void* context) noexcept { tMisuseHook.context = context; }

// Largest number of elements a single array may hold; creations beyond it return NULL.
inline constexpr size_t kMaxElements = size_t{1} << 32;

// Small arrays that live long (a model's dialog parameters, a few scalars a block by the
// hundred thousand) kept side by side in large blocks instead of one allocation each. An array
// in the store reads as any other, mxDestroyArray releases it, and a block is freed with the
// last array in it, so that the store may go before its arrays.
class ArrayStore {
public:
    ArrayStore() = default;
    ~ArrayStore();
    ArrayStore(const ArrayStore&) = delete;
    ArrayStore& operator=(const ArrayStore&) = delete;

    // `array` copied into the store (the original destroyed), or `array` itself where it does
    // not go into one: a cell, a struct, a complex array, one of more than 1 KiB of data, or
    // when no memory is left for a new block.
    MxPtr keep(MxPtr array);
    // A new 1-by-1 double array of `value` in the store; nullptr when no memory is left.
    MxPtr scalar(double value);

private:
    // Room for an array of `bytes` bytes of data; nullptr when no memory is left.
    mxArray* place(mxClassID id, size_t m, size_t n, size_t bytes);

    std::byte* block_ = nullptr;  // the block being filled
    size_t used_ = 0;             // its bytes in use
};

}  // namespace sfhost::mx
