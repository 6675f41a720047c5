// What every run of sfhost goes through: exceptions turned into messages and exit statuses.
#include "commands.hpp"

#include <cstdio>
#include <exception>
#include <iostream>

namespace sfhost::cli {

int runCommand(const Runner& run) {
    try {
        return run();
    } catch (const UsageError& e) {
        std::cerr << "sfhost: " << e.what() << "\n";
        return kUsage;
    } catch (const std::exception& e) {
        std::cerr << "sfhost: internal error: " << e.what() << "\n";
        return kDiagnostic;
    } catch (...) {
        std::cerr << "sfhost: internal error: an exception of unknown type\n";
        return kDiagnostic;
    }
}

int flushOutput(int status) {
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::cerr << "sfhost: cannot write standard output\n";
        return status == kOk ? kDiagnostic : status;
    }
    return status;
}

}  // namespace sfhost::cli
