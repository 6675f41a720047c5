#include "atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace sfhost::cli {

namespace {

mode_t newFileMode(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return info.st_mode & 07777;  // replacing a file keeps its permissions
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Temporary files not yet committed, removed when a signal ends the program: a simulation
// stopped with Ctrl-C or killed must not leave a half-written log behind. Fixed slots, so that
// the handler needs nothing but unlink.
constexpr int kPendingSlots = 8;
char g_pending[kPendingSlots][PATH_MAX];
volatile std::sig_atomic_t g_pending_used[kPendingSlots];

extern "C" void removePendingAndReraise(int signal) {
    for (int i = 0; i < kPendingSlots; ++i) {
        if (g_pending_used[i] != 0) {
            ::unlink(g_pending[i]);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Installs the handler for the signals that end a run, where nobody else handles them.
void installRemovalOnSignals() {
    static const bool installed = [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
                struct sigaction action {};
                action.sa_handler = removePendingAndReraise;
                sigemptyset(&action.sa_mask);
                ::sigaction(signal, &action, nullptr);
            }
        }
        return true;
    }();
    (void)installed;
}

// The slot now holding `path`, or -1 when none is free or the path is too long (the file is
// then only removed on a normal exit).
int addPending(const std::string& path) {
    installRemovalOnSignals();
    for (int i = 0; i < kPendingSlots; ++i) {
        if (g_pending_used[i] == 0 && path.size() < PATH_MAX) {
            std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
            g_pending_used[i] = 1;
            return i;
        }
    }
    return -1;
}

void removePending(int slot) {
    if (slot >= 0) {
        g_pending_used[slot] = 0;
    }
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)), file_(target_) {
    std::error_code ec;
    if (std::filesystem::is_symlink(target_, ec)) {
        file_ = std::filesystem::weakly_canonical(target_, ec);
        if (ec) {
            throw std::runtime_error("cannot write " + target_.string() + ": " + ec.message());
        }
    }
    struct stat info {};
    if (::stat(file_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            throw std::runtime_error("cannot write " + target_.string() + ": it is a folder");
        }
        // A device or a pipe: there is no file to replace, and it must never become one.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            fail("cannot write");
        }
        stream_ = ::fdopen(fd, "wb");
        if (stream_ == nullptr) {
            ::close(fd);
            fail("cannot write");
        }
        direct_ = true;
        return;
    }
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
    temp_ = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp_.data());
    if (fd < 0) {
        const std::string error = std::strerror(errno);
        temp_.clear();
        throw std::runtime_error("cannot write " + target_.string() + ": " + error);
    }
    pending_slot_ = addPending(temp_);
    ::fchmod(fd, newFileMode(file_));
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        ::close(fd);
        fail("cannot write");
    }
}

AtomicFile::~AtomicFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
    }
    removePending(pending_slot_);
}

void AtomicFile::fail(const std::string& what) {
    const std::string error = std::strerror(errno);
    throw std::runtime_error(what + " " + target_.string() + ": " + error);
}

void AtomicFile::write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
        fail("cannot write");
    }
}

void AtomicFile::commit() {
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0 || (!direct_ && ::fsync(::fileno(stream_)) != 0)) {
        fail("cannot write");
    }
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) {
        fail("cannot write");
    }
    if (direct_) {
        committed_ = true;
        return;
    }
    if (::rename(temp_.c_str(), file_.c_str()) != 0) {
        fail("cannot replace");
    }
    removePending(pending_slot_);
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view content) {
    AtomicFile file(target);
    file.write(content);
    file.commit();
}

}  // namespace sfhost::cli
