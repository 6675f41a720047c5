// What every run of sfhost goes through: exceptions turned into messages and exit statuses.
#include "commands.hpp"

#include "atomic_file.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <new>

#include "simstruc.h"

namespace sfhost::cli {

// The order of the handlers matters: UsageError is itself a std::exception, so the general handler
// placed first would report it as an internal error.
int runCommand(const Runner& run) {
    try {
        return run();
    } catch (const UsageError& e) {
        std::cerr << "sfhost: " << e.what() << "\n";
        return kUsage;
    } catch (const std::bad_alloc&) {
        std::cerr << "sfhost: out of memory\n";  // where no command named what it was doing
        return kDiagnostic;
    } catch (const std::exception& e) {
        std::cerr << "sfhost: internal error: " << e.what() << "\n";
        return kDiagnostic;
    } catch (...) {
        std::cerr << "sfhost: internal error: an exception of unknown type\n";
        return kDiagnostic;
    }
}

void addMaxWidthOption(CLI::App* sub, int64_t& value, const std::string& help) {
    sub->add_option("--max-width", value, help)
        ->check(CLI::Range(int64_t{0}, int64_t{std::numeric_limits<int_T>::max()}));
}

bool writeOutput(const std::string& file, const std::string& text) {
    // The whole text is one piece. Capturing it by reference is enough, as `produce` has finished
    // when the call returns.
    return writeOutput(file, [&text](const PieceSink& write) { write(text); });
}

bool writeOutput(const std::string& file, const std::function<void(const PieceSink&)>& produce) {
    if (file.empty()) {
        // A failed write does not change the result here. It stays recorded in std::cout's state,
        // where flushOutput finds it.
        produce([](std::string_view piece) { std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
        return true;
    }
    try {
        AtomicFile out(file);
        produce([&out](std::string_view piece) { out.write(piece); });
        // Reached only when `produce` has handed over everything; an exception from it skips the
        // commit. std::bad_alloc is not a runtime_error, so it passes through to the caller.
        out.commit();
    } catch (const std::runtime_error& e) {
        std::cerr << "sfhost: " << e.what() << "\n";
        return false;
    }
    return true;
}

int outOfMemory(const std::string& what) {
    std::cerr << "sfhost: out of memory while " << what << "\n";
    return kDiagnostic;
}

int flushOutput(int status) {
    std::cout.flush();
    // Checks both the C++ stream and the C one beneath it; ferror also catches a write that failed
    // before this flush.
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::cerr << "sfhost: cannot write standard output\n";
        // An earlier failure keeps its own status: kUsage stays kUsage, and only kOk becomes
        // kDiagnostic.
        return status == kOk ? kDiagnostic : status;
    }
    return status;
}

}  // namespace sfhost::cli
