// The script reader. A first pass blanks out comments and continuations (keeping every line
// end, so that offsets still give lines) and cuts the text into statements at the separators
// that stand outside brackets and strings; each statement is then classified and run.

#include "script.hpp"

#include <array>
#include <optional>

#include "values.hpp"

namespace sfhost {
namespace {

// Turns script text into a series of assign calls on a workspace. Splitter edits a same-length
// copy of the text and returns statements as views of that copy, so it has to outlive them, and
// their offsets also hold in the original text. classify then sorts each statement into
// assignment, ignored command or unsupported. runScript classifies the whole list before it runs
// the first assignment, so a refused statement ends the script while the workspace is still
// unchanged.
bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

struct Statement {
    size_t begin;  // offset in the script
    std::string_view text;
};

// The line of `offset` in `text`, from `first`.
int lineAt(std::string_view text, size_t offset, int first) {
    int line = first;
    // A CR LF pair counts once, at the LF, and a lone CR counts by itself. In "a\r\nb\rc" the
    // offset of c is 5, which gives first + 2. A line end belongs to the line it closes.
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    return line;
}

class Splitter {
public:
    Splitter(std::string_view text, const std::string& origin, int firstLine)
        : text_(text), clean_(text), origin_(origin), first_(firstLine) {}

    // Block comments go first: the loop below would blank just the "%{" line as an ordinary
    // comment and read the block's content as statements. Blanking writes in place and never
    // resizes clean_, so the views already stored stay valid.
    std::vector<Statement> split() {
        blankBlockComments();
        std::vector<Statement> out;
        std::vector<char> open;
        size_t begin = 0;
        auto cut = [&](size_t end) {
            const std::string_view piece = std::string_view(clean_).substr(begin, end - begin);
            // Blank pieces are dropped, such as the one between CR and LF or between a semicolon
            // and the line end.
            if (!trimmed(piece).empty()) out.push_back({begin, piece});
            begin = end + 1;
        };
        for (size_t i = 0; i < clean_.size(); ++i) {
            const char c = clean_[i];
            if (c == '\'' || c == '"') {
                if (c == '\'' && isTranspose(i)) continue;
                // Strings are passed over whole, so a percent sign, three dots or a separator
                // inside one has no effect. The index returned is the closing quote's.
                i = skipString(i);
                continue;
            }
            if (c == '%' || c == '#') {
                blankToLineEnd(i, false);
                // The line end stays and still cuts the statement. The step back makes the loop
                // look again at this offset, now a blank; at offset 0 the unsigned index wraps and
                // the loop's increment brings it back to 0.
                --i;
                continue;
            }
            if (c == '.' && i + 2 < clean_.size() && clean_[i + 1] == '.' && clean_[i + 2] == '.') {
                // The line end is blanked too, so the next line continues the same statement.
                blankToLineEnd(i, true);
                --i;
                continue;
            }
            // Inside brackets a line end or comma does not cut, so a matrix over several lines is
            // one statement. The kind of bracket is not compared here, and a closer with nothing
            // open is ignored.
            if (c == '[' || c == '{' || c == '(') open.push_back(c);
            else if ((c == ']' || c == '}' || c == ')') && !open.empty()) open.pop_back();
            else if (open.empty() && (c == '\n' || c == '\r' || c == ';' || c == ',')) cut(i);
        }
        cut(clean_.size());
        return out;
    }

    const std::string& clean() const { return clean_; }

private:
    std::string_view text_;
    std::string clean_;
    const std::string& origin_;
    int first_;

    // A quote right after a value (a name, a number, a closing bracket, a transpose) is a
    // transpose; anywhere else it opens a string.
    bool isTranspose(size_t i) const {
        if (i == 0) return false;
        // In [a' 'b'] the quote after a is a transpose, while the one after the blank opens a
        // string.
        const char p = clean_[i - 1];
        return isIdentChar(p) || p == ')' || p == ']' || p == '}' || p == '.' || p == '\'';
    }

    size_t skipString(size_t open) {
        const char q = clean_[open];
        for (size_t i = open + 1; i < clean_.size(); ++i) {
            if (clean_[i] == '\n' || clean_[i] == '\r') break;
            if (clean_[i] == q) {
                if (i + 1 < clean_.size() && clean_[i + 1] == q) {
                    ++i;
                    continue;
                }
                return i;
            }
        }
        throw ScriptError(origin_, lineAt(text_, open, first_), "the string opened here is not closed on its line");
    }

    // Blanks from i to the line end; a continuation takes the line end too.
    void blankToLineEnd(size_t i, bool continuation) {
        for (; i < clean_.size() && clean_[i] != '\n' && clean_[i] != '\r'; ++i) clean_[i] = ' ';
        if (continuation) {
            // Moves on past the CR so that the LF of a pair is blanked as well.
            if (i < clean_.size() && clean_[i] == '\r') clean_[i++] = ' ';
            if (i < clean_.size() && clean_[i] == '\n') clean_[i] = ' ';
        }
    }

    // %{ and %} alone on their lines enclose a block comment; blocks nest.
    void blankBlockComments() {
        int depth = 0;
        size_t openedAt = 0;
        for (size_t start = 0; start < clean_.size();) {
            size_t end = start;
            while (end < clean_.size() && clean_[end] != '\n' && clean_[end] != '\r') ++end;
            const std::string_view line = trimmed(std::string_view(clean_).substr(start, end - start));
            // Both tests must be made before the blanking below, because line is a view of the
            // characters it overwrites.
            const bool opens = line == "%{";
            const bool closes = line == "%}";
            // Only the outermost opening is remembered, for the error about an unclosed block.
            if (opens && depth++ == 0) openedAt = start;
            if (depth > 0)
                for (size_t i = start; i < end; ++i) clean_[i] = ' ';
            // Lowered after the blanking, so that the closing line is blanked too. A "%}" outside
            // a block is left for split to treat as a line comment.
            if (closes && depth > 0) --depth;
            start = end + 1;
        }
        if (depth > 0)
            throw ScriptError(origin_, lineAt(text_, openedAt, first_), "the block comment opened here is not closed");
    }
};

// Commands that are passed over without a warning and without effect: "clear x" leaves x in the
// workspace.
constexpr std::array kSkipped = {"clear", "clc", "close", "format", "clearvars"};
constexpr std::array kKeywords = {"if",     "elseif", "else",     "end",    "for",       "while",      "switch",
                                  "case",   "otherwise", "try",   "catch",  "function",  "return",     "break",
                                  "continue", "global", "persistent", "parfor", "spmd"};

std::string_view firstWord(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && isIdentChar(s[n])) ++n;
    return s.substr(0, n);
}

// The offset of the assignment's '=' (not '==', '~=', '<=', '>='), outside brackets and strings.
std::optional<size_t> assignmentSign(std::string_view s) {
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            // The same rule as Splitter::isTranspose. The two must agree, or a quote could be a
            // transpose when statements are cut and a string here.
            const bool transpose = c == '\'' && i > 0 &&
                                   (isIdentChar(s[i - 1]) || s[i - 1] == ')' || s[i - 1] == ']' || s[i - 1] == '}' ||
                                    s[i - 1] == '.' || s[i - 1] == '\'');
            if (transpose) continue;
            for (++i; i < s.size() && !(s[i] == c && (i + 1 >= s.size() || s[i + 1] != c)); ++i)
                if (s[i] == c) ++i;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        else if (c == '=' && depth == 0) {
            const char before = i > 0 ? s[i - 1] : ' ';
            const char after = i + 1 < s.size() ? s[i + 1] : ' ';
            // "x == 1" therefore has no assignment sign, while "x = a == b" returns the first '='
            // before the comparison is reached.
            if (after == '=' || before == '=' || before == '~' || before == '<' || before == '>' || before == '!') {
                ++i;
                continue;
            }
            return i;
        }
    }
    return std::nullopt;
}

enum class Kind { Assignment, Skipped, Unsupported };

struct Classified {
    Kind kind;
    std::string reason;  // for Unsupported
    // Counts from the start of the untrimmed statement.
    size_t sign = 0;     // for Assignment
};

Classified classify(std::string_view statement) {
    const std::string_view s = trimmed(statement);
    const std::string_view word = firstWord(s);
    const std::string_view rest = trimmed(s.substr(word.size()));
    // "format long" is a command, but "format = 3" goes on to be read as an assignment to a
    // variable of that name.
    const bool command = !word.empty() && (rest.empty() || (rest.front() != '=' && rest.front() != '(' && rest.front() != '.'));
    for (const char* k : kSkipped)
        if (word == k && command) return {Kind::Skipped, {}, 0};
    // Must precede the search for '=', or "for k = 1:3" would pass as an assignment to "for k".
    // Only the first word is compared, so "x(end) = 1" is not affected.
    for (const char* k : kKeywords)
        if (word == k) return {Kind::Unsupported, "'" + std::string(word) + "' blocks are not read", 0};
    // Searches the untrimmed statement, because runScript applies the offset to st.text.
    const auto sign = assignmentSign(statement);
    if (!sign) return {Kind::Unsupported, "only assignments 'name = value' are read", 0};
    const std::string_view target = trimmed(statement.substr(0, *sign));
    // Refuses a target such as "[a, b]". Only the first character is checked here; the rest goes
    // to assign as it is.
    if (target.empty() || !((target.front() >= 'a' && target.front() <= 'z') || (target.front() >= 'A' && target.front() <= 'Z')))
        return {Kind::Unsupported, "only assignments to a name, a field or an index are read", 0};
    return {Kind::Assignment, {}, *sign};
}

}  // namespace

ScriptResult runScript(std::string_view text, const std::string& origin, Workspace& workspace,
                       const ScriptOptions& options) {
    if (text.find('\0') != std::string_view::npos)
        throw ScriptError(origin, lineAt(text, text.find('\0'), options.first_line), "NUL byte in the script");
    Splitter splitter(text, origin, options.first_line);
    const std::vector<Statement> statements = splitter.split();
    ScriptResult result;
    std::vector<Classified> kinds;
    for (const Statement& st : statements) {
        Classified k = classify(st.text);
        if (k.kind == Kind::Unsupported) {
            const int line = lineAt(text, st.begin, options.first_line);
            // Quotes the original text rather than the blanked copy, so the message shows what the
            // user wrote.
            const std::string quoted = quote(trimmed(text.substr(st.begin, st.text.size())));
            switch (options.unsupported) {
                case Unsupported::Error:
                    throw ScriptError(origin, line, "statement " + quoted + " is outside what the host reads: " + k.reason);
                case Unsupported::SkipScript:
                    result.skipped = true;
                    result.warnings.push_back({line, origin + " skipped: statement " + quoted +
                                                         " is outside what the host reads (" + k.reason + ")"});
                    return result;
                case Unsupported::SkipStatement:
                    result.warnings.push_back({line, origin + ": statement " + quoted + " skipped: " + k.reason});
                    break;
            }
        }
        // Skipped statements are stored too, which keeps kinds[i] in step with statements[i].
        kinds.push_back(std::move(k));
    }
    // Assignments run in script order. If one fails, nothing here undoes the earlier ones.
    for (size_t i = 0; i < statements.size(); ++i) {
        if (kinds[i].kind != Kind::Assignment) continue;
        const Statement& st = statements[i];
        // Positions count from the target's first character.
        const std::string_view target = trimmed(st.text.substr(0, kinds[i].sign));
        const size_t targetAt = static_cast<size_t>(target.data() - st.text.data());
        const std::string_view rest = st.text.substr(kinds[i].sign + 1);
        const std::string_view value = trimmed(rest);
        // For "  x = 3" the sign is at 4 and the value at 6; with targetAt 2, assign receives 4,
        // the distance from x to 3. An empty value is placed right after the sign.
        const size_t valueAt = kinds[i].sign + 1 + (value.empty() ? 0 : static_cast<size_t>(value.data() - rest.data()));
        try {
            assign(target, value, valueAt - targetAt, workspace, options.limits);
        } catch (const ParseError& e) {
            // An error at the end of the statement (an unclosed bracket) is on its last line.
            const size_t last = st.text.find_last_not_of(" \t\r\n");
            // Adding targetAt and st.begin turns the error's position into a script offset. The
            // limit keeps it on the last character that is not blank, before any trailing blanked
            // lines.
            const size_t at = st.begin + std::min(targetAt + e.position(), last == std::string_view::npos ? 0 : last);
            throw ScriptError(origin, lineAt(text, at, options.first_line),
                              shortened(target) + ": " + e.what());
        } catch (const WorkspaceLimitError& e) {
            // No position is taken from this error, so it is reported on the line where the
            // statement begins.
            throw ScriptError(origin, lineAt(text, st.begin, options.first_line), e.what());
        }
    }
    return result;
}

}  // namespace sfhost
