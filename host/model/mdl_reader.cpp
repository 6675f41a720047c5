#include "mdl_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "tree_builder.hpp"

namespace sfhost::model {

MdlError::MdlError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
      line_(line) {}

MdlError::MdlError(const std::string& file, const std::string& part, int line, const std::string& message)
    : std::runtime_error(file + ":" + part + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         message),
      line_(line) {}

std::string lineLocation(const std::vector<MdlPart>& parts, int line) {
    if (line <= 0) {
        return {};
    }
    // The parts are in order of their ranges: the last one starting below the line holds it.
    const auto after = std::upper_bound(parts.begin(), parts.end(), line,
                                        [](int l, const MdlPart& p) { return l <= p.first_line; });
    if (after != parts.begin()) {
        const MdlPart& part = *std::prev(after);
        if (line <= part.first_line + part.lines) {
            return part.name + ":" + std::to_string(line - part.first_line);
        }
    }
    return std::to_string(line);
}

std::string MdlFile::location(int line) const { return lineLocation(parts, line); }

void failAt(const MdlFile& file, int line, const std::string& message) {
    for (const MdlPart& part : file.parts) {
        if (line > part.first_line && line <= part.first_line + part.lines) {
            throw MdlError(file.path, part.name, line - part.first_line, message);
        }
    }
    throw MdlError(file.path, line, message);
}

namespace {

// Why a file that is not a regular one is refused.
const char* notRegular(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder, not a regular file";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe, not a regular file";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device, not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a regular file";
    }
    return "not a regular file";
}

std::string tooLarge(size_t max_bytes) {
    return "the file is larger than the limit of " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

std::string readRegularFile(const std::filesystem::path& path, size_t max_bytes) {
    const std::string name = path.string();
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come. On a
    // regular file the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw MdlError(name, 0, std::string("cannot open: ") + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw MdlError(name, 0, std::string("cannot read: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw MdlError(name, 0, notRegular(info.st_mode));
    }
    if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
        throw MdlError(name, 0, tooLarge(max_bytes));  // refused before anything is read
    }
    // Read to the end rather than st_size bytes: a file can grow while it is read, and some
    // (those of /proc) report a size of 0. One byte past the limit is enough to refuse it.
    std::string text(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t done = 0;
    while (true) {
        if (done == text.size()) {
            if (done > max_bytes) {
                throw MdlError(name, 0, tooLarge(max_bytes));
            }
            text.resize(std::min(max_bytes + 1, std::max<size_t>(done * 2, 4096)));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw MdlError(name, 0, std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done > max_bytes) {
        throw MdlError(name, 0, tooLarge(max_bytes));
    }
    text.resize(done);
    return text;
}

namespace {

bool printable(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r'; }

// The name of a text encoding other than UTF-8 the content is in, by its byte-order mark or by
// the NUL bytes of ASCII text in it; nullptr for anything else.
const char* wideEncoding(std::string_view s) {
    auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100u; };
    if ((at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) ||
        (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) ||
        (at(0) == 0 && at(1) == 0 && at(2) == 0 && printable(static_cast<unsigned char>(at(3)))) ||
        (printable(static_cast<unsigned char>(at(0))) && at(1) == 0 && at(2) == 0 && at(3) == 0)) {
        return "UTF-32";
    }
    if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0xFF && at(1) == 0xFE) ||
        (at(0) == 0 && at(1) < 0x80 && printable(static_cast<unsigned char>(at(1)))) ||
        (at(0) < 0x80 && printable(static_cast<unsigned char>(at(0))) && at(1) == 0)) {
        return "UTF-16";
    }
    return nullptr;
}

std::string_view firstLine(std::string_view s) {
    s = s.substr(0, std::min(s.find_first_of("\r\n"), s.size()));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

MdlFile parseModelTree(std::string_view content, std::string path, const MdlLimits& limits) {
    if (content.size() > limits.max_bytes) {
        throw MdlError(path, 0, tooLarge(limits.max_bytes));
    }
    if (content.starts_with("\xEF\xBB\xBF")) {
        content.remove_prefix(3);  // a UTF-8 byte-order mark says nothing the reader needs
    }
    if (const char* encoding = wideEncoding(content)) {
        throw MdlError(path, 0, std::string(encoding) + " text: save the model as UTF-8");
    }
    if (content.starts_with("PK\x03\x04") || content.starts_with("PK\x05\x06")) {
        return parseSlx(content, std::move(path), limits);
    }
    const std::string_view banner = firstLine(content);
    if (banner == "# MathWorks OPC Text Package") {
        return parsePackage(content, std::move(path), limits);
    }
    if (banner.starts_with("# Simulink Text Package")) {
        throw MdlError(path, 1, "a model in the '# Simulink Text Package' format, which the host cannot read; "
                                "save it as .slx or as a text package .mdl");
    }
    return parseMdl(content, std::move(path), limits);
}

MdlFile readModelTree(const std::filesystem::path& file, const MdlLimits& limits) {
    try {
        return parseModelTree(readRegularFile(file, limits.max_bytes), file.string(), limits);
    } catch (const std::bad_alloc&) {
        throw MdlError(file.string(), 0, "not enough memory to read the model");
    }
}

MdlFile readMdl(const std::filesystem::path& path, const MdlLimits& limits) {
    return parseMdl(readRegularFile(path, limits.max_bytes), path.string(), limits);
}

}  // namespace sfhost::model
