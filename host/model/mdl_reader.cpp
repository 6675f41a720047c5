#include "mdl_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace sfhost::model {

MdlError::MdlError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
      line_(line) {}

const MdlField* MdlRecord::field(std::string_view key) const noexcept {
    for (const MdlField& f : fields) {
        if (f.key == key) {
            return &f;
        }
    }
    return nullptr;
}

const MdlRecord* MdlFile::child(const MdlRecord& parent, std::string_view name) const noexcept {
    for (size_t index : parent.children) {
        if (records[index].name == name) {
            return &records[index];
        }
    }
    return nullptr;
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

struct Token {
    enum class Kind { End, Open, Close, String, Bare, Vector };
    Kind kind = Kind::End;
    std::string text;
    int line = 0;
};

const char* describe(Token::Kind kind) {
    switch (kind) {
        case Token::Kind::End: return "the end of the file";
        case Token::Kind::Open: return "'{'";
        case Token::Kind::Close: return "'}'";
        case Token::Kind::String: return "a string";
        case Token::Kind::Bare: return "a word";
        case Token::Kind::Vector: return "a vector";
    }
    return "a token";
}

class Tokenizer {
public:
    Tokenizer(std::string_view text, const std::string& path) : text_(text), path_(path) {}

    // The next token; with `peek`, the same token is returned again by the next call.
    const Token& peek() {
        if (!ahead_) {
            ahead_ = read();
        }
        return *ahead_;
    }
    Token next() {
        Token t = ahead_ ? std::move(*ahead_) : read();
        ahead_.reset();
        return t;
    }
    [[noreturn]] void fail(int line, const std::string& message) const { throw MdlError(path_, line, message); }

private:
    static bool isDelimiter(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '{' ||
               c == '}' || c == '"' || c == '[' || c == ']' || c == '\0';
    }

    void checkByte(char c) const {
        if (c == '\0') {
            fail(line_, "NUL byte in the file (not a text model file?)");
        }
    }

    Token read() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            checkByte(c);
            if (c == '\n') {
                ++line_;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
                break;
            }
            ++pos_;
        }
        Token t;
        t.line = line_;
        if (pos_ >= text_.size()) {
            return t;
        }
        const char c = text_[pos_];
        if (c == '{' || c == '}') {
            ++pos_;
            t.kind = c == '{' ? Token::Kind::Open : Token::Kind::Close;
        } else if (c == '"') {
            t.kind = Token::Kind::String;
            t.text = readString();
        } else if (c == '[') {
            t.kind = Token::Kind::Vector;
            t.text = readVector();
        } else if (c == ']') {
            fail(line_, "']' without a matching '['");
        } else {
            t.kind = Token::Kind::Bare;
            const size_t start = pos_;
            while (pos_ < text_.size() && !isDelimiter(text_[pos_])) {
                ++pos_;
            }
            if (pos_ < text_.size()) {
                checkByte(text_[pos_]);
            }
            t.text.assign(text_.substr(start, pos_ - start));
        }
        return t;
    }

    // A string on one line; \" \\ \n \t are escapes, any other backslash stays as written.
    std::string readString() {
        const int start_line = line_;
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size() || text_[pos_] == '\n') {
                fail(start_line, "unterminated string (a string ends on the line it starts)");
            }
            const char c = text_[pos_++];
            checkByte(c);
            if (c == '"') {
                return out;
            }
            if (c == '\\' && pos_ < text_.size()) {
                const char e = text_[pos_];
                checkByte(e);
                if (e == '"' || e == '\\') {
                    out += e;
                    ++pos_;
                    continue;
                }
                if (e == 'n' || e == 't') {
                    out += e == 'n' ? '\n' : '\t';
                    ++pos_;
                    continue;
                }
            }
            out += c;
        }
    }

    // A bracketed vector or matrix, possibly over several lines, kept as its text.
    std::string readVector() {
        const int start_line = line_;
        const size_t start = pos_;
        size_t depth = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            checkByte(c);
            if (c == '\n') {
                ++line_;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                return std::string(text_.substr(start, pos_ - start));
            } else if (c == '{' || c == '}' || c == '"') {
                fail(line_, std::string("unexpected '") + c + "' inside the vector that starts on line " +
                                std::to_string(start_line));
            }
        }
        fail(start_line, "unterminated vector (no closing ']')");
    }

    std::string_view text_;
    const std::string& path_;
    size_t pos_ = 0;
    int line_ = 1;
    std::optional<Token> ahead_;
};

}  // namespace

MdlFile parseMdl(std::string_view text, std::string path, const MdlLimits& limits) {
    MdlFile file;
    file.path = std::move(path);
    if (text.size() > limits.max_bytes) {
        throw MdlError(file.path, 0, tooLarge(limits.max_bytes));
    }
    file.records.emplace_back();
    Tokenizer tokens(text, file.path);
    std::vector<size_t> open = {0};  // the records being read, innermost last
    while (true) {
        Token t = tokens.next();
        if (t.kind == Token::Kind::End) {
            break;
        }
        if (t.kind == Token::Kind::Close) {
            if (open.size() == 1) {
                tokens.fail(t.line, "'}' without a matching '{'");
            }
            open.pop_back();
            continue;
        }
        if (t.kind != Token::Kind::Bare) {
            tokens.fail(t.line, std::string("expected a field or record name, found ") + describe(t.kind));
        }
        Token value = tokens.next();
        if (value.kind == Token::Kind::Open) {
            if (static_cast<int>(open.size()) > limits.max_depth) {
                tokens.fail(t.line, "records nested deeper than " + std::to_string(limits.max_depth) + " levels");
            }
            const size_t index = file.records.size();
            MdlRecord& record = file.records.emplace_back();
            record.name = std::move(t.text);
            record.line = t.line;
            file.records[open.back()].children.push_back(index);
            open.push_back(index);
            continue;
        }
        MdlField field;
        field.key = std::move(t.text);
        field.line = t.line;
        switch (value.kind) {
            case Token::Kind::String:
                field.value.kind = MdlValue::Kind::String;
                field.value.text = std::move(value.text);
                while (tokens.peek().kind == Token::Kind::String) {
                    field.value.text += tokens.next().text;
                }
                break;
            case Token::Kind::Bare: field.value = {MdlValue::Kind::Bare, std::move(value.text)}; break;
            case Token::Kind::Vector: field.value = {MdlValue::Kind::Vector, std::move(value.text)}; break;
            default:
                tokens.fail(field.line, "field '" + field.key + "' has no value (found " + describe(value.kind) + ")");
        }
        file.records[open.back()].fields.push_back(std::move(field));
    }
    if (open.size() > 1) {
        const MdlRecord& unclosed = file.records[open.back()];
        throw MdlError(file.path, unclosed.line,
                       "record '" + unclosed.name + "' is not closed (the file ends inside it)");
    }
    return file;
}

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

MdlFile readMdl(const std::filesystem::path& path, const MdlLimits& limits) {
    return parseMdl(readRegularFile(path, limits.max_bytes), path.string(), limits);
}

}  // namespace sfhost::model
