#include "atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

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

void unlinkPending() noexcept {
    for (int i = 0; i < kPendingSlots; ++i) {
        if (g_pending_used[i] != 0) {
            ::unlink(g_pending[i]);
        }
    }
}

extern "C" void removePendingAndReraise(int signal) {
    unlinkPending();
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

// ---- targets that are open descriptors --------------------------------------------------------

// The descriptor number of /proc/self/fd/N, /proc/PID/fd/N (this process) or /dev/fd/N.
std::optional<int> descriptorNumber(const std::string& path) {
    for (const std::string& folder :
         {std::string("/proc/self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd/", std::string("/dev/fd/")}) {
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
            const std::string digits = path.substr(folder.size());
            if (digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos) {
                return std::stoi(digits);
            }
        }
    }
    return std::nullopt;
}

// When `target`, or a link it leads through (/dev/stdout -> /proc/self/fd/1), names one of this
// process's open descriptors: a new descriptor for the same open file (-1 when it is not open),
// so that writing continues where that one stands. Nothing for any other target.
std::optional<int> openDescriptorTarget(const std::filesystem::path& target) {
    std::filesystem::path at = target;
    for (int hop = 0; hop < 40; ++hop) {
        if (const auto n = descriptorNumber(at.lexically_normal().string())) {
            return ::fcntl(*n, F_DUPFD_CLOEXEC, 3);
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlink(at.c_str(), link, sizeof link - 1);
        if (length < 0) {
            return std::nullopt;
        }
        const std::filesystem::path next(std::string(link, static_cast<size_t>(length)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return std::nullopt;
}

// ---- temporary files --------------------------------------------------------------------------
//
// A temporary file is named ".TARGET.sfhost-PID-START-XXXXXX" beside its target: the writer's
// process id, its start time (clock ticks since boot, /proc/PID/stat), and six random
// characters. A writer that was killed (SIGKILL, a crash) cannot remove its file; the next run
// that writes the same target removes every such file whose writer no longer runs (no process
// PID, or one that started at another time).

// Field 22 of /proc/PID/stat: when the running process PID started, in clock ticks since boot.
std::optional<unsigned long long> startTime(long pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) {
        return std::nullopt;
    }
    char line[1024];
    const size_t length = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[length] = '\0';
    const char* at = std::strrchr(line, ')');  // the command name may hold blanks and parentheses
    if (at == nullptr) {
        return std::nullopt;
    }
    ++at;
    if (at[0] == ' ' && (at[1] == 'Z' || at[1] == 'X')) {
        return std::nullopt;  // a zombie writes nothing more: its files are a dead writer's
    }
    for (int field = 3; field < 22 && at != nullptr; ++field) {
        at = std::strchr(at + 1, ' ');
    }
    unsigned long long ticks = 0;
    if (at == nullptr || std::sscanf(at, " %llu", &ticks) != 1) {
        return std::nullopt;
    }
    return ticks;
}

std::string temporaryPrefix(const std::filesystem::path& file) { return "." + file.filename().string() + ".sfhost-"; }

std::string ownTag() { return std::to_string(::getpid()) + "-" + std::to_string(startTime(::getpid()).value_or(0)); }

// Removes the temporaries of `prefix` in `folder` whose writers are gone.
void removeDeadWritersFiles(const std::filesystem::path& folder, const std::string& prefix) {
    if (!startTime(::getpid())) {
        return;  // no process table to tell a dead writer by
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        long pid = 0;
        unsigned long long started = 0;
        char random[8] = {};
        int used = 0;
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            std::sscanf(name.c_str() + prefix.size(), "%ld-%llu-%6[A-Za-z0-9]%n", &pid, &started, random, &used) != 3 ||
            name.size() != prefix.size() + static_cast<size_t>(used) || std::strlen(random) != 6 || pid <= 0) {
            continue;
        }
        if (startTime(pid) != started) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)), file_(target_) {
    if (const std::optional<int> fd = openDescriptorTarget(target_)) {
        // Standard output or another open descriptor: written where it stands (appending when it
        // was opened so, into a pipe), never followed to a file and replaced.
        if (*fd < 0 || (stream_ = ::fdopen(*fd, "wb")) == nullptr) {
            if (*fd >= 0) {
                ::close(*fd);
            }
            fail("cannot write");
        }
        direct_ = true;
        return;
    }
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
    const std::string prefix = temporaryPrefix(file_);
    removeDeadWritersFiles(folder, prefix);
    temp_ = (folder / (prefix + ownTag() + "-XXXXXX")).string();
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

void removePendingFiles() noexcept { unlinkPending(); }

}  // namespace sfhost::cli
