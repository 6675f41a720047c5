// Output files that appear whole or not at all: the content goes to a temporary file in the
// target's folder, which is flushed to disk and renamed over the target. Until then an existing
// target is untouched; a file that is never committed is removed.
//
// A target that is a symbolic link is resolved first: the file it names is replaced and the link
// stays. A target that exists and is not a regular file (a device such as /dev/null, a pipe) has
// nothing to replace: it is written directly, and never replaced by a file. A folder is refused.
// A signal that ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes the temporary file
// before the program ends as the signal says.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sfhost::cli {

class AtomicFile {
public:
    // Creates the temporary file. Throws std::runtime_error naming the target.
    explicit AtomicFile(std::filesystem::path target);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    std::FILE* stream() noexcept { return stream_; }
    void write(std::string_view text);

    // Flushes, syncs and renames the file into place. Throws std::runtime_error; the target
    // is then as it was.
    void commit();

    const std::filesystem::path& target() const noexcept { return target_; }

private:
    [[noreturn]] void fail(const std::string& what);
    std::filesystem::path target_;
    std::filesystem::path file_;  // the target with symbolic links resolved
    std::string temp_;            // empty when writing directly
    bool direct_ = false;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
    int pending_slot_ = -1;  // where a signal handler finds the temporary file to remove
};

void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace sfhost::cli
