// The classic text container: a tokenizer and an iterative parser into the model tree.
//
// A file is a sequence of `Key value` fields and `Key { ... }` records. A value is one or more
// consecutive double-quoted strings (joined into one), a bare token (`S-Function`, `6.4`, `on`)
// or a bracketed vector (`[100, 200, 130, 230]`, kept as its text). Beyond that:
// - `#` outside a string starts a comment to the end of the line;
// - lines end in LF, CRLF or CR alone, and each of them counts a line;
// - a key alone on its line (or before a `}`) has the empty value;
// - a bare value runs on to the end of its line (`X_A  5000*[-1 0 1 2]`) unless what follows it
//   on the line can start another field (`Name "Duty"`) or closes the record, so that the
//   compact one-line form `Block { BlockType Constant  Name "Duty" }` keeps its meaning;
// - the top-level `MatData` and `Stateflow` sections are read for their syntax and not kept.
#include <array>
#include <optional>

#include "mdl_reader.hpp"
#include "tree_builder.hpp"

namespace sfhost::model {

namespace {

struct Token {
    enum class Kind { End, Open, Close, String, Bare, Vector };
    Kind kind = Kind::End;
    // A word's or a string's text: a view of the file, or for a string with escapes of the
    // tokenizer's buffer for it (see Tokenizer::next).
    std::string_view text;
    int line = 0;      // where the token starts
    int end_line = 0;  // where it ends (a vector may span lines)
    size_t begin = 0;  // its bytes in the file
    size_t end = 0;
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

    // The token `n` places ahead (0: the next one, at most 2), read once and kept until consumed.
    const Token& peek(size_t n = 0) {
        while (count_ <= n) {
            const size_t slot = (first_ + count_) % kSlots;
            ahead_[slot] = read(unescaped_[slot]);
            ++count_;
        }
        return ahead_[(first_ + n) % kSlots];
    }
    // The next token. The text of a string with escapes lies in the buffer of its slot, which
    // holds it until the slot is read into again: while at most two tokens are peeked past it.
    Token next() {
        peek();
        const Token t = ahead_[first_];
        first_ = (first_ + 1) % kSlots;
        --count_;
        return t;
    }
    std::string_view source(size_t begin, size_t end) const { return text_.substr(begin, end - begin); }
    [[noreturn]] void fail(int line, const std::string& message) const { throw MdlError(path_, line, message); }

private:
    // The bytes that end a word, in a table: a word is read a byte at a time.
    static constexpr std::array<bool, 256> kDelimiters = [] {
        std::array<bool, 256> table{};
        for (const unsigned char c : std::string_view(" \t\r\n\f\v{}\"[]#\0", 13)) {
            table[c] = true;
        }
        return table;
    }();
    static bool isDelimiter(char c) { return kDelimiters[static_cast<unsigned char>(c)]; }

    void checkByte(char c) const {
        if (c == '\0') {
            fail(line_, "NUL byte in the file (not a text model file?)");
        }
    }

    // Whether the byte at pos_ ends a line: LF, or CR not followed by LF (CRLF counts at its LF).
    bool atLineEnd() const {
        const char c = text_[pos_];
        return c == '\n' || (c == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'));
    }

    void skipBlanksAndComments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            checkByte(c);
            if (atLineEnd()) {
                ++line_;
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') {
                    checkByte(text_[pos_]);
                    ++pos_;
                }
                continue;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
                break;
            }
            ++pos_;
        }
    }

    Token read(std::string& unescaped) {
        skipBlanksAndComments();
        Token t;
        t.line = line_;
        t.begin = pos_;
        if (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '{' || c == '}') {
                ++pos_;
                t.kind = c == '{' ? Token::Kind::Open : Token::Kind::Close;
            } else if (c == '"') {
                t.kind = Token::Kind::String;
                readString(t, unescaped);
            } else if (c == '[') {
                t.kind = Token::Kind::Vector;
                skipVector();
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
                t.text = text_.substr(start, pos_ - start);
            }
        }
        t.end = pos_;
        t.end_line = line_;
        return t;
    }

    // A string on one line; \" \\ \n \t \r \f \b \' are escapes, any other backslash stays as
    // written. Up to its first escape the string is a view of the file.
    void readString(Token& t, std::string& out) {
        const int start_line = line_;
        const size_t start = ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                t.text = text_.substr(start, pos_ - start);
                ++pos_;
                return;
            }
            if (c == '\\' || c == '\n' || c == '\r' || c == '\0') {
                break;
            }
            ++pos_;
        }
        out.assign(text_.substr(start, pos_ - start));
        while (true) {
            if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r') {
                fail(start_line, "unterminated string (a string ends on the line it starts)");
            }
            const char c = text_[pos_++];
            checkByte(c);
            if (c == '"') {
                t.text = out;
                return;
            }
            if (c == '\\' && pos_ < text_.size()) {
                const char e = text_[pos_];
                checkByte(e);
                static constexpr std::string_view kEscapes = "\"\"\\\\n\nt\tr\rf\fb\b''";
                bool escaped = false;
                for (size_t i = 0; i < kEscapes.size(); i += 2) {
                    if (kEscapes[i] == e) {
                        out += kEscapes[i + 1];
                        escaped = true;
                        break;
                    }
                }
                if (escaped) {
                    ++pos_;
                    continue;
                }
            }
            out += c;
        }
    }

    // A bracketed vector or matrix, possibly over several lines: its text is the token's bytes.
    void skipVector() {
        const int start_line = line_;
        size_t depth = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            checkByte(c);
            if (atLineEnd()) {
                ++line_;
            }
            ++pos_;
            if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                return;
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
    static constexpr size_t kSlots = 4;  // two peeked past the one consumed, and one to spare
    std::array<Token, kSlots> ahead_;
    std::array<std::string, kSlots> unescaped_;
    size_t first_ = 0;
    size_t count_ = 0;
};

bool startsValue(Token::Kind kind) {
    return kind == Token::Kind::String || kind == Token::Kind::Bare || kind == Token::Kind::Vector ||
           kind == Token::Kind::Open;
}

// Whether the next tokens, on `line`, are a field or record of their own: a word followed on the
// same line by a value or a '{', or a '}'.
bool startsField(Tokenizer& tokens, int line) {
    const Token& a = tokens.peek();
    if (a.line != line || a.kind == Token::Kind::Close || a.kind == Token::Kind::End) {
        return true;
    }
    if (a.kind != Token::Kind::Bare || a.end_line != line) {
        return false;
    }
    const Token& b = tokens.peek(1);
    return b.line == line && startsValue(b.kind);
}

}  // namespace

MdlFile parseMdl(std::string_view text, std::string path, const MdlLimits& limits) {
    MdlFile file;
    file.path = std::move(path);
    if (text.size() > limits.max_bytes) {
        throw MdlError(file.path, 0, "the file is larger than the limit of " + std::to_string(limits.max_bytes) + " bytes");
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    TreeBuilder tree(file, limits);
    Tokenizer tokens(text, file.path);
    int open = 1;     // the records being read, the root included
    int skipped = 0;  // depth inside a section that is read but not kept
    auto depth = [&] { return open + skipped; };
    while (true) {
        Token t = tokens.next();
        if (t.kind == Token::Kind::End) {
            break;
        }
        if (t.kind == Token::Kind::Close) {
            if (skipped > 0) {
                --skipped;
            } else if (open == 1) {
                tokens.fail(t.line, "'}' without a matching '{'");
            } else {
                tree.closeRecord();
                --open;
            }
            continue;
        }
        if (t.kind != Token::Kind::Bare) {
            tokens.fail(t.line, std::string("expected a field or record name, found ") + describe(t.kind));
        }
        if (tokens.peek().kind == Token::Kind::Open) {
            tokens.next();
            if (depth() > limits.max_depth) {
                tokens.fail(t.line, "records nested deeper than " + std::to_string(limits.max_depth) + " levels");
            }
            if (skipped > 0 || (open == 1 && (t.text == "MatData" || t.text == "Stateflow"))) {
                ++skipped;  // binary data and charts: the host needs neither
                continue;
            }
            tree.openRecord(t.text, t.line, depth());
            ++open;
            continue;
        }
        MdlValue::Kind kind = MdlValue::Kind::Bare;
        std::string joined;  // strings one after the other, joined
        std::string_view value;
        const Token& first = tokens.peek();
        if (first.line != t.line || first.kind == Token::Kind::Close || first.kind == Token::Kind::End) {
            // a key alone on its line: the empty value
        } else if (first.kind == Token::Kind::String) {
            kind = MdlValue::Kind::String;
            value = tokens.next().text;
            if (tokens.peek().kind == Token::Kind::String) {
                joined = value;
                while (tokens.peek().kind == Token::Kind::String) {
                    joined += tokens.next().text;
                }
                value = joined;
            }
        } else if (first.kind == Token::Kind::Vector) {
            kind = MdlValue::Kind::Vector;
            const Token vector = tokens.next();
            value = tokens.source(vector.begin, vector.end);
        } else {
            const Token word = tokens.next();
            size_t end = word.end;
            if (!startsField(tokens, t.line)) {
                // What follows cannot start a field: the value runs on to the end of its line.
                while (tokens.peek().line == t.line && !startsField(tokens, t.line) &&
                       tokens.peek().kind != Token::Kind::Open) {
                    end = tokens.next().end;
                }
            }
            value = tokens.source(word.begin, end);
        }
        if (skipped == 0) {
            tree.addField(t.text, kind, value, t.line);
        }
    }
    if (skipped > 0 || open > 1) {
        if (open == 1) {
            throw MdlError(file.path, 0, "a MatData or Stateflow section is not closed (the file ends inside it)");
        }
        throw MdlError(file.path, tree.openLine(),
                       "record '" + std::string(tree.openName()) + "' is not closed (the file ends inside it)");
    }
    tree.finish();
    return file;
}

}  // namespace sfhost::model
