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

}  // namespace sfb_test
