#include "large_blocks.hpp"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sfhost::model {

void keepLargeBlocksMapped() noexcept {
#if defined(__GLIBC__)
    // Setting the bound also keeps it from moving.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace sfhost::model
