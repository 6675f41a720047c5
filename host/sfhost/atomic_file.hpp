// Output files that appear whole or not at all: the content goes to a temporary file in the
// target's folder, which is flushed to disk and renamed over the target. Until then an existing
// target is untouched; a file that is never committed is removed.
//
// A target that names one of the program's open descriptors (/dev/stdout, /proc/self/fd/N,
// /dev/fd/N, or a link to one) is written through that descriptor, where it stands: appending
// to a log opened with >>, or into a pipe. A target that is a symbolic link is resolved first:
// the file it names is replaced and the link stays. A target that exists and is not a regular
// file (a device such as /dev/null, a pipe) has nothing to replace: it is written directly, and
// never replaced by a file. A folder is refused.
//
// The temporary file is ".TARGET.sfhost-PID-START-XXXXXX": the writer's process id and start
// time, so that the next writer of the same target can tell the file of a writer that died
// (SIGKILL, a crash) from a live one's and removes it. A signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) removes the temporary file before the program ends as the signal
// says, and so does removePendingFiles().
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

// Removes every temporary file not yet committed; async-signal-safe, for a program that must end
// at once (a module that calls exit() inside a method).
void removePendingFiles() noexcept;

}  // namespace sfhost::cli
