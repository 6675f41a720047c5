// Fuzz target: the reader of a module file's exported symbols, which the loader runs on every
// file before it loads it. Any bytes give the names or a LoadError; nothing is read outside the
// file. (The bytes are never loaded as a module.)
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "module_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("module", 0);
    sfb_fuzz::require(fd >= 0, "a memory file can be made");
    sfb_fuzz::require(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
                      "the memory file takes the input");
    try {
        for (const std::string& name : sfhost::exportedSymbols("/proc/self/fd/" + std::to_string(fd))) {
            sfb_fuzz::require(name.size() < size, "a name lies inside the file");
        }
    } catch (const sfhost::LoadError&) {
    }
    return 0;
}
