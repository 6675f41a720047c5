// Runs a program and collects its exit status and output, for tests of command lines.
#pragma once

#include <string>
#include <vector>

namespace sfb_test {

struct ProcessResult {
    int status = -1;  // the exit status; 128 + signal number when killed by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments, no shell involved. `extra_env` entries ("NAME=value") are
// added to the inherited environment. Optional `input` is written to its standard input.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env = {},
                         const std::string& input = "");

// Whether this build carries AddressSanitizer, whose shadow memory needs far more address space
// than a program limited to a few hundred megabytes has.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Runs argv like runProcess with its address space limited to `kilobytes` (the shell's
// ulimit -v), or without a limit in the sanitizer build.
ProcessResult runWithin(long kilobytes, const std::vector<std::string>& argv,
                        const std::vector<std::string>& extra_env = {});

}  // namespace sfb_test
