// The expression evaluator: a recursive-descent parser builds a small tree of the text, then
// the tree is evaluated against the workspace. Operators follow the language's precedence,
// lowest first: || && | & comparisons : + - (binary) * / \ .* ./ .\ unary + - ~ then ^ .^ '
// .' and postfix indexing. Operators of one level are kept as a list and applied in a loop,
// so that long chains nest no calls; brackets, parentheses and calls nest, to a bound.
//
// Inside [] and {} blanks separate elements: a + - or ~ with a blank before it and none after
// it starts a new element, as does a '(' or a quote after a blank; otherwise it is an operator.

#include "evaluator.hpp"

#include <array>
#include <charconv>
#include <memory>
#include <memory_resource>
#include <new>
#include <utility>

#include "functions.hpp"
#include "operators.hpp"
#include "values.hpp"

namespace sfhost {
namespace {

using namespace values;

// These tests compare against plain ASCII ranges, so they do not depend on the locale. A byte of
// 0x80 or above is neither a letter, a digit nor a blank, so outside strings and comments it ends
// whatever name or number is being read.
bool isBlankChar(char c) { return c == ' ' || c == '\t'; }
bool isNewlineChar(char c) { return c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
// Any closer ends a matrix element, even one of the wrong kind: parseBrackets then compares it
// with the closer it expects, so that "[1)" is reported against the '[' left open.
bool isCloser(char c) { return c == ']' || c == '}' || c == ')'; }

// ---------------------------------------------------------------------------------------------
// The tree
//
// A tree lives only while its text is evaluated, so its nodes and their lists come from one
// arena (a monotonic buffer, on the stack for the usual small expression) that is released at
// once with the tree; names and fields are views into the text, which outlives the tree.

struct Node;

// Ends a node's life without freeing its memory, which belongs to the arena.
struct NodeDelete {
    // Has no body here because running the destructor needs the complete Node, which itself holds
    // NodePtr lists.
    void operator()(Node* node) const noexcept;
};
using NodePtr = std::unique_ptr<Node, NodeDelete>;
using Nodes = std::pmr::vector<NodePtr>;

// One step after a name or a parenthesised value. Paren and Brace fill `args` and leave `field`
// empty; Field does the reverse. `pos` is the opening bracket for the first two and the first
// letter of the field name, past the dot, for the last. The parser builds these by position in
// braces, so the order of the members matters.
struct Accessor {
    enum class Kind { Paren, Brace, Field } kind;
    Nodes args;
    std::string_view field;
    size_t pos;
};

// One struct serves all kinds, so which members mean something depends on `kind`. Kids are owned
// by their parent through NodePtr; a kid may be null only in a Chain, where the operator before it
// is a transpose and takes no right operand.
struct Node {
    enum class Kind {
        Constant,      // a number or a string: `constant`
        Name,          // a name with its accessors: `name`, `accessors`
        Colon,         // a bare ':' as an index
        End,           // 'end' inside an index
        Prefix,        // `ops` (applied last to first) on kids[0]
        Chain,         // kids[0] ops[0] kids[1] ...; a transpose has a null kid
        ShortCircuit,  // kids[0] && kids[1] ... (ops[k] is And for &&, Or for ||)
        Range,         // kids: start, stop, or start, step, stop
        Matrix,        // rows of elements: `rows` holds each row's length
        Group,         // ( kids[0] ) with accessors: a parenthesised value cannot give a list
    } kind;
    // Byte offset in the parsed text, used for error messages. For a chain it is the start of the
    // first operand; the operators have their own offsets in `opPos`.
    size_t pos = 0;
    // Owned by the tree. Evaluation lends it out without copying, so a value borrowed from here
    // must not outlive the tree.
    MxPtr constant;
    std::string_view name;
    std::pmr::vector<Accessor> accessors;
    Nodes kids;
    std::pmr::vector<Op> ops;
    // Parallel to `ops` where operators are recorded: opPos[k] is where ops[k] stands. A Range has
    // no `ops` and stores just the offset of its first colon.
    std::pmr::vector<size_t> opPos;
    // The lengths add up to kids.size(), since rows without elements are not recorded: "[1 2; 3
    // 4]" has four kids and rows {2, 2}.
    std::pmr::vector<size_t> rows;
    bool cell = false;

    // The five lists all get the arena here. A list built without it would take the default
    // resource and put its storage on the heap, outside the arena that is released with the tree.
    Node(Kind k, size_t at, std::pmr::memory_resource* arena)
        : kind(k), pos(at), accessors(arena), kids(arena), ops(arena), opPos(arena), rows(arena) {}
};

// The destructor has to run although the memory stays put: it ends the kids in turn and destroys
// the array in `constant`, which does not live in the arena.
void NodeDelete::operator()(Node* node) const noexcept { node->~Node(); }

// The arena of one evaluation's trees: room for a few nodes in place, more from the heap.
class Arena {
public:
    Arena() = default;
    // A copy would hold a resource that still points into the buffer of the object it was copied
    // from.
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    std::pmr::memory_resource* resource() { return &resource_; }

private:
    // Declared before `resource_`, whose initialiser takes its address. The alignment lets a Node
    // be placed at the start of the buffer without padding.
    alignas(std::max_align_t) std::array<std::byte, 2048> buffer_;
    // Hands out memory front to back and takes nothing back until it is destroyed. It must
    // therefore outlive the trees built in it, whose destructors still read nodes stored here.
    std::pmr::monotonic_buffer_resource resource_{buffer_.data(), buffer_.size()};
};

// ---------------------------------------------------------------------------------------------
// The parser

enum class Mode { Free, Matrix };

// Each precedence level is a method that calls the next tighter level for its operands. They share
// `pos_`: a method starts on the first character of its construct and leaves `pos_` just behind
// it, with trailing blanks unread, since in a matrix those blanks may separate elements. Errors
// leave as exceptions, after which the parser is not resumed, so nothing is restored on the way
// out.
class Parser {
public:
    // The limits are kept by reference and the text as a view, so both must outlive the parser;
    // the tree's names and fields point into the same text.
    Parser(std::string_view text, const EvalLimits& limits, Arena& arena)
        : text_(text), limits_(limits), arena_(arena.resource()) {}

    // A plain decimal literal with spaces around (`13`, ` 0.25`, `1e-3`, `-1`), alone or as the
    // one element of brackets (`[30]`), the most common parameters: its value as the parser and
    // the evaluator read it (a minus negates the double), without building a tree; nothing for
    // any other text, which the parser reads.
    static std::optional<double> plainDecimal(std::string_view text) {
        // Blanks are spaces only here. A tab or a line end makes the scan fail further down, and
        // the full parser then handles the text.
        size_t at = text.find_first_not_of(' ');
        if (at == std::string_view::npos) return std::nullopt;
        size_t end = text.find_last_not_of(' ') + 1;
        // The length test keeps a lone "[" from matching itself as both brackets.
        if (text[at] == '[' && text[end - 1] == ']' && end - at >= 2) {
            at = text.find_first_not_of(' ', at + 1);
            // The search starts before the ']', so with nothing but blanks inside it runs back to
            // the '['. For "[ ]" `at` becomes 2 and `end` becomes 1, which the next test catches:
            // an empty matrix is not a number.
            end = text.find_last_not_of(' ', end - 2) + 1;
            if (at >= end) return std::nullopt;
        }
        if (text[at] == '-') {
            // A blank or a second sign after the minus gives no digits and so no value; "- 1" and
            // "--1" are left to the parser. Negating the double rather than an integer turns "-0"
            // into negative zero, as the evaluator's unary minus on a double would.
            const std::optional<double> magnitude = unsignedDecimal(text, at + 1, end);
            return magnitude ? std::optional<double>(-*magnitude) : std::nullopt;
        }
        return unsignedDecimal(text, at, end);
    }

    // The decimal literal that is text[at, end), or nothing.
    static std::optional<double> unsignedDecimal(std::string_view text, size_t at, size_t end) {
        // Accepts digits, a point, digits and an exponent, but only if they fill the range to
        // `end`. Anything more, such as "1d3", "2i" or "0x1F", returns nothing, which means "let
        // the parser read it" and not that the text is wrong.
        const size_t start = at;
        const auto digits = [&]() {
            const size_t from = at;
            while (at < end && isDigit(text[at])) ++at;
            return at - from;
        };
        const size_t whole = digits();
        // 999999999999999 is below 2^53, the limit up to which a double holds each integer, and
        // far below the range of int64_t, so neither the sum nor the cast can lose a digit.
        if (at == end && whole > 0 && whole <= 15) {
            // A whole number of up to 15 digits is exact in a double, whichever way it is read.
            int64_t value = 0;
            for (size_t i = start; i < end; ++i) value = value * 10 + (text[i] - '0');
            return static_cast<double>(value);
        }
        // Counts digits on both sides of the point, so that "5." and ".5" pass while a lone "."
        // does not.
        size_t mantissa = whole;
        if (at < end && text[at] == '.') {
            ++at;
            mantissa += digits();
        }
        if (mantissa == 0) return std::nullopt;
        if (at < end && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < end && (text[at] == '+' || text[at] == '-')) ++at;
            if (digits() == 0) return std::nullopt;
        }
        if (at != end) return std::nullopt;
        // The same conversion parseNumber uses, so both ways round a literal identically and agree
        // on overflow and underflow.
        return numberValue(text.substr(start, end - start));
    }

    NodePtr parseAll() {
        skipSpace(Mode::Free);
        NodePtr n = parseExpression(Mode::Free);
        skipSpace(Mode::Free);
        // Text left over means no operator could join it to what was read: for "1 2" the
        // expression ends after the 1 and the error points at the 2.
        if (pos_ < text_.size()) fail("unexpected " + found(pos_), pos_);
        return n;
    }

    // An assignment target: a name and its accessors, up to the end of the text.
    NodePtr parseTarget() {
        skipSpace(Mode::Free);
        // Checked first so that a target such as "3" or "(x)" is reported as lacking a variable
        // name, not as leftover text further on.
        if (!isLetter(peek())) fail("expected a variable name to assign to, found " + found(pos_), pos_);
        // parsePostfix rather than parseExpression: a target has no operators, so "a + b" stops
        // behind `a` and is rejected below.
        NodePtr n = parsePostfix(Mode::Free);
        skipSpace(Mode::Free);
        if (pos_ < text_.size() || n->kind != Node::Kind::Name)
            fail("expected a variable name, a field or an index to assign to, found " + found(pos_), pos_);
        return n;
    }

private:
    std::string_view text_;
    const EvalLimits& limits_;
    std::pmr::memory_resource* arena_;
    // The next character to read. Lookahead that comes to nothing puts it back.
    size_t pos_ = 0;
    // Open parentheses, argument lists and brackets. It bounds the recursion of the parser and,
    // through the shape of the tree, that of the evaluator.
    int depth_ = 0;
    int indexDepth_ = 0;  // inside the arguments of an index, where 'end' and ':' are values
    // The starting value matches no real position, so the first call of skipSpace cannot take the
    // remembered result.
    size_t skippedFrom_ = std::string_view::npos;  // the last skipSpace: from where, to where, how
    size_t skippedTo_ = 0;
    Mode skippedMode_ = Mode::Free;

    NodePtr makeNode(Node::Kind kind, size_t at) {
        // Construction in place pairs with NodeDelete, which destroys the node without freeing it.
        // An ordinary delete on this memory would be undefined.
        void* memory = arena_->allocate(sizeof(Node), alignof(Node));
        return NodePtr(new (memory) Node(kind, at, arena_));
    }

    // A node of operands and the operators between them, `first` its first operand; room is
    // made for the usual short chain at once, so that it is not regrown operand by operand.
    NodePtr makeChain(Node::Kind kind, NodePtr first) {
        NodePtr node = makeNode(kind, first->pos);
        // The arena does not reuse storage that a vector has outgrown, so regrowing from one
        // operand to two to four would leave the smaller blocks dead in its 2048 bytes. A chain
        // holds one operand more than it has operators, hence the + 1.
        node->kids.reserve(kChainRoom + 1);
        node->ops.reserve(kChainRoom);
        node->opPos.reserve(kChainRoom);
        node->kids.push_back(std::move(first));
        return node;
    }
    // Three operators and four operands fit without regrowth; a longer chain still works and just
    // takes more arena memory.
    static constexpr size_t kChainRoom = 3;

    [[noreturn]] static void fail(const std::string& message, size_t at) { throw ParseError(message, at); }

    // Gives '\0' past the end, so a lookahead needs no bounds check of its own. A real NUL in the
    // text looks the same, which is why loops that must tell them apart ask atEnd as well.
    char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool atEnd(size_t ahead = 0) const { return pos_ + ahead >= text_.size(); }
    std::string found(size_t at) const { return describeAt(text_, at); }

    // Skips blanks, comments ('%' to the line end) and continuations ('...' to the line end,
    // and the line end); in Free mode line ends too. Returns whether anything was skipped.
    // Each precedence level looks for its operator after an operand, so the same gap is
    // skipped many times over: the last skip is remembered.
    bool skipSpace(Mode mode) {
        const size_t start = pos_;
        // Reusing the result is sound because the text does not change and the outcome depends on
        // just the start and the mode. The mode has to match: a line end is skipped in Free mode
        // but stops the skip in Matrix mode, where it ends a row.
        if (start == skippedFrom_ && mode == skippedMode_) {
            pos_ = skippedTo_;
            return pos_ != start;
        }
        for (;;) {
            if (atEnd()) break;
            const char c = peek();
            if (isBlankChar(c) || (mode == Mode::Free && isNewlineChar(c))) {
                ++pos_;
            } else if (c == '%') {
                while (!atEnd() && !isNewlineChar(peek())) ++pos_;
            } else if (c == '.' && peek(1) == '.' && peek(2) == '.') {
                while (!atEnd() && !isNewlineChar(peek())) ++pos_;
                // A continuation swallows its line end ('\n', '\r' or "\r\n") in both modes, so
                // "[1 ..." followed by "2]" stays one row. A comment stops before the line end,
                // which in a matrix still separates rows.
                if (peek() == '\r') ++pos_;
                if (peek() == '\n') ++pos_;
            } else {
                break;
            }
        }
        skippedFrom_ = start;
        skippedTo_ = pos_;
        skippedMode_ = mode;
        return pos_ != start;
    }

    // Counts before comparing, so max_depth levels are accepted and the next one throws. Each
    // enter needs its leave on the normal path; after a throw the count no longer matters.
    void enter(size_t at) {
        if (++depth_ > limits_.max_depth)
            throw errorAt("nesting deeper than " + std::to_string(limits_.max_depth) + " levels", at);
    }
    void leave() { --depth_; }

    // In a matrix, after a blank: does the text here start a new element rather than
    // continue with an operator? "[1 -2]" is two elements, "[1 - 2]" and "[1 -= 2]" are not.
    bool startsElement(Mode mode, bool blank) const {
        // Without a blank before it a sign is an operator even in a matrix: "[1-2]" is the single
        // element -1. In Free mode blanks carry no such meaning.
        if (mode != Mode::Matrix || !blank) return false;
        const char c = peek();
        if (c == '+' || c == '-') return !isBlankChar(peek(1)) && !isNewlineChar(peek(1));
        if (c == '~') return peek(1) != '=' && !isBlankChar(peek(1));
        return false;
    }

    // Reads a binary operator of `level` at the current position, after blanks.
    struct Token {
        // What a match function reports. It looks ahead without moving `pos_`; the caller records
        // the operator's position first and then steps over `length` characters.
        Op op;
        size_t length;
    };

    template <typename Match>
    std::optional<Token> binaryOperator(Mode mode, Match match) {
        // On success `pos_` is left on the operator. On failure it returns to where it was before
        // the blanks, so that a looser level can try its own operators from the same place and
        // parseBrackets can still see the blank that separates two elements.
        const size_t before = pos_;
        const bool blank = skipSpace(mode);
        if (!atEnd() && !startsElement(mode, blank))
            if (const auto t = match()) return t;
        pos_ = before;
        return std::nullopt;
    }

    NodePtr parseExpression(Mode mode) { return parseShortCircuit(mode, 0); }

    // level 0: ||, level 1: &&
    NodePtr parseShortCircuit(Mode mode, int level) {
        // Level 0 takes level 1 as its operands, so && binds tighter: "a || b && c" is an Or node
        // whose second kid is the And node of b and c. A node therefore holds operators of one
        // kind, which the evaluation loop relies on.
        NodePtr first = level == 0 ? parseShortCircuit(mode, 1) : parseElementLogical(mode, 0);
        NodePtr node;
        const char c = level == 0 ? '|' : '&';
        for (;;) {
            const auto t = binaryOperator(mode, [&]() -> std::optional<Token> {
                if (peek() == c && peek(1) == c) return Token{level == 0 ? Op::Or : Op::And, 2};
                return std::nullopt;
            });
            if (!t) break;
            // The node is made at the first operator. An operand without one passes through this
            // level unwrapped, so a plain name does not collect a node per precedence level.
            if (!node) node = makeChain(Node::Kind::ShortCircuit, std::move(first));
            node->ops.push_back(t->op);
            node->opPos.push_back(pos_);
            pos_ += t->length;
            skipSpace(mode);
            node->kids.push_back(level == 0 ? parseShortCircuit(mode, 1) : parseElementLogical(mode, 0));
        }
        // `first` has been moved into the node if there is one, so exactly one of the two is live
        // here.
        return node ? std::move(node) : std::move(first);
    }

    // Reads operands with `next` for as long as `match` finds an operator of this level, and lists
    // them in text order. Evaluating the list front to back makes the operators left-associative:
    // "10 - 4 - 3" is one node with three kids and gives (10 - 4) - 3 = 3.
    template <typename Next, typename Match>
    NodePtr parseChain(Mode mode, Next next, Match match) {
        NodePtr first = next();
        NodePtr node;
        for (;;) {
            const auto t = binaryOperator(mode, match);
            if (!t) break;
            if (!node) node = makeChain(Node::Kind::Chain, std::move(first));
            node->ops.push_back(t->op);
            node->opPos.push_back(pos_);
            pos_ += t->length;
            skipSpace(mode);
            node->kids.push_back(next());
        }
        return node ? std::move(node) : std::move(first);
    }

    // level 0: |, level 1: &
    NodePtr parseElementLogical(Mode mode, int level) {
        const char c = level == 0 ? '|' : '&';
        return parseChain(
            mode, [&] { return level == 0 ? parseElementLogical(mode, 1) : parseComparison(mode); },
            [&]() -> std::optional<Token> {
                // The second character must differ, so that "||" and "&&" are left for
                // parseShortCircuit, which looks for them once this level has returned.
                if (peek() == c && peek(1) != c) return Token{level == 0 ? Op::Or : Op::And, 1};
                return std::nullopt;
            });
    }

    NodePtr parseComparison(Mode mode) {
        return parseChain(mode, [&] { return parseRange(mode); }, [&]() -> std::optional<Token> {
            const char a = peek(), b = peek(1);
            // A single '=' matches nothing and ends the expression, so an assignment inside one is
            // reported as an unexpected character.
            if (a == '=' && b == '=') return Token{Op::Eq, 2};
            if ((a == '~' || a == '!') && b == '=') return Token{Op::Ne, 2};
            // The two-character form is tested with the one-character form, since taking '<' alone
            // from "<=" would leave a '=' that no operand starts with.
            if (a == '<') return b == '=' ? Token{Op::Le, 2} : Token{Op::Lt, 1};
            if (a == '>') return b == '=' ? Token{Op::Ge, 2} : Token{Op::Gt, 1};
            return std::nullopt;
        });
    }

    // Looks past blanks for a ':' and stays on it if found; otherwise the blanks are given back,
    // for the same reason as in binaryOperator.
    bool colonAhead(Mode mode) {
        const size_t before = pos_;
        skipSpace(mode);
        const bool colon = peek() == ':';
        if (!colon) pos_ = before;
        return colon;
    }

    NodePtr parseRange(Mode mode) {
        // The bounds are additive expressions, so "1:n+1" runs to n+1, and comparisons are looser
        // still: "1:3 == 2" compares the whole range with 2.
        NodePtr first = parseAdditive(mode);
        const size_t before = pos_;
        if (!colonAhead(mode)) return first;
        auto node = makeNode(Node::Kind::Range, first->pos);
        node->opPos.push_back(pos_);
        node->kids.push_back(std::move(first));
        ++pos_;
        skipSpace(mode);
        node->kids.push_back(parseAdditive(mode));
        // At most one more colon is read. In "1:2:3:4" the third colon stays unread and is
        // rejected by whoever called for the expression.
        if (colonAhead(mode)) {
            ++pos_;
            skipSpace(mode);
            node->kids.push_back(parseAdditive(mode));
        }
        (void)before;
        return node;
    }

    NodePtr parseAdditive(Mode mode) {
        return parseChain(mode, [&] { return parseMultiplicative(mode); }, [&]() -> std::optional<Token> {
            // In a matrix binaryOperator has already ruled out a sign that starts a new element,
            // so "[a -b]" does not get here with the minus while "[a - b]" does.
            if (peek() == '+') return Token{Op::Add, 1};
            if (peek() == '-') return Token{Op::Sub, 1};
            return std::nullopt;
        });
    }

    NodePtr parseMultiplicative(Mode mode) {
        return parseChain(mode, [&] { return parsePrefix(mode); }, [&]() -> std::optional<Token> {
            const char a = peek(), b = peek(1);
            if (a == '*') return Token{Op::Mul, 1};
            if (a == '/') return Token{Op::Div, 1};
            if (a == '\\') return Token{Op::LeftDiv, 1};
            // A '.' followed by '^' or a quote is not matched here: those bind tighter and
            // parsePower has already tried them.
            if (a == '.' && b == '*') return Token{Op::ElemMul, 2};
            if (a == '.' && b == '/') return Token{Op::ElemDiv, 2};
            if (a == '.' && b == '\\') return Token{Op::ElemLeftDiv, 2};
            return std::nullopt;
        });
    }

    // Unary + - ~ (read in a loop, so a long run of them nests no calls), then a power.
    NodePtr parsePrefix(Mode mode, bool operand = false) {
        // Gathers the whole run of signs before reading the operand. In "-~0" the list is {Minus,
        // Not}; the evaluator applies it from the back, so ~0 gives 1 and the result is -1.
        std::vector<std::pair<Op, size_t>> ops;
        for (;;) {
            const char c = peek();
            if (c == '+' || c == '-') {
                ops.emplace_back(c == '+' ? Op::Plus : Op::Minus, pos_);
            } else if ((c == '~' || c == '!') && peek(1) != '=') {
                ops.emplace_back(Op::Not, pos_);
            } else {
                break;
            }
            ++pos_;
            skipSpace(mode);
        }
        // As an exponent the operand is a postfix expression, not a power, so the caller's loop
        // takes the next '^'. In the ordinary case a power is read first, so the sign applies to
        // its result: "-2^2" is -(2^2) = -4.
        NodePtr value = operand ? parsePostfix(mode) : parsePower(mode);
        if (ops.empty()) return value;
        // Placed at the first sign, so an error about the whole value points at its start in the
        // text.
        auto node = makeNode(Node::Kind::Prefix, ops.front().second);
        for (const auto& [op, at] : ops) {
            node->ops.push_back(op);
            node->opPos.push_back(at);
        }
        node->kids.push_back(std::move(value));
        return node;
    }

    // power := postfix (('^' | '.^') prefix-operand | "'" | ".'")*
    NodePtr parsePower(Mode mode) {
        // Powers and transposes share one level and one list, applied left to right: "a'^2"
        // transposes first, "a^2'" transposes the power.
        NodePtr first = parsePostfix(mode);
        NodePtr node;
        // Transposes pass a null operand to keep the lists aligned: kids[k + 1] belongs to ops[k]
        // in this chain as in the others. The null is what tells the evaluator to apply a unary
        // operator.
        auto add = [&](Op op, size_t at, NodePtr operand) {
            if (!node) node = makeChain(Node::Kind::Chain, std::move(first));
            node->ops.push_back(op);
            node->opPos.push_back(at);
            node->kids.push_back(std::move(operand));
        };
        for (;;) {
            const size_t before = pos_;
            // A transpose follows its operand directly; in a matrix a quote after a blank
            // starts a string.
            if (peek() == '\'') {
                add(Op::ConjTranspose, pos_++, nullptr);
                continue;
            }
            if (peek() == '.' && peek(1) == '\'') {
                add(Op::Transpose, pos_, nullptr);
                pos_ += 2;
                continue;
            }
            const bool blank = skipSpace(mode);
            // Outside a matrix a value followed by a blank and a quote cannot be two elements, so
            // "a '" is a transpose. In Matrix mode the quote is left alone, and "[a 'b']" gets a
            // string as its second element.
            if (mode == Mode::Free && peek() == '\'' && blank) {
                add(Op::ConjTranspose, pos_++, nullptr);
                continue;
            }
            const bool dot = peek() == '.' && peek(1) == '^';
            // No test for a new element is needed, since '^' cannot start one: "[2 ^3]" is the
            // single element 8.
            if (peek() == '^' || dot) {
                const size_t at = pos_;
                pos_ += dot ? 2 : 1;
                skipSpace(mode);
                // The exponent may carry signs, as in "2^-1". Because it stops before a further
                // '^', powers group from the left: "2^3^2" is (2^3)^2 = 64.
                add(dot ? Op::ElemPow : Op::Pow, at, parsePrefix(mode, true));
                continue;
            }
            // No operator followed, so the blanks are given back to the level above.
            pos_ = before;
            break;
        }
        return node ? std::move(node) : std::move(first);
    }

    // A primary and its accessors: (args) {args} .field
    NodePtr parsePostfix(Mode mode) {
        NodePtr node = parsePrimary(mode);
        // Numbers, strings and brackets take no accessors: in "[1 2](1)" the parenthesis stays
        // unread and is reported by the caller. A value in parentheses does take them, as in "([1
        // 2])(1)".
        const bool accessible = node->kind == Node::Kind::Name || node->kind == Node::Kind::Group;
        // Loops over accessors instead of recursing, so "a.b(2){3}" gives one node with three
        // accessors in text order. They do turn into recursion later, one call of Assigner::apply
        // for each, which is why their number is bounded.
        while (accessible) {
            // Each accessor is a level of nesting for an assignment through it.
            if (node->accessors.size() > static_cast<size_t>(limits_.max_depth))
                throw errorAt("nesting deeper than " + std::to_string(limits_.max_depth) + " levels", pos_);
            const char c = peek();
            if (c == '(' || c == '{') {
                const size_t at = pos_;
                Nodes args = parseArguments(c == '(' ? ')' : '}');
                node->accessors.push_back({c == '(' ? Accessor::Kind::Paren : Accessor::Kind::Brace, std::move(args), {}, at});
                continue;
            }
            // The letter test tells a field from the operators that begin with a point, such as
            // ".*" and ".'".
            if (c == '.' && isLetter(peek(1))) {
                const size_t at = ++pos_;
                while (!atEnd() && isIdentChar(peek())) ++pos_;
                // The empty argument list is given the arena explicitly, as a default-made one
                // would use another resource than the lists around it.
                node->accessors.push_back({Accessor::Kind::Field, Nodes(arena_), text_.substr(at, pos_ - at), at});
                continue;
            }
            // In free text "a (1)" indexes too; in a matrix it is two elements.
            if (mode == Mode::Free && isBlankChar(c)) {
                const size_t before = pos_;
                // Skips in Matrix mode although the text is free, so that a line end is not
                // crossed: a parenthesis on the next line does not become an index of this name.
                // If none follows, the blanks are given back.
                skipSpace(Mode::Matrix);
                if (peek() == '(' || peek() == '{') continue;
                pos_ = before;
            }
            break;
        }
        return node;
    }

    Nodes parseArguments(char closer) {
        const size_t open = pos_;
        // Called with `pos_` on the opening bracket. Inside, the text is read in Free mode even
        // within a matrix, so "[f(1 -2)]" passes the single argument -1.
        enter(open);
        ++pos_;
        ++indexDepth_;
        Nodes args(arena_);
        skipSpace(Mode::Free);
        // "f()" gives an empty list. A comma must be followed by a value, so "f(1,)" fails in
        // parsePrimary when it meets the closer.
        if (peek() != closer) {
            for (;;) {
                skipSpace(Mode::Free);
                if (peek() == ':') {
                    // A ':' counts as an index of its own only if a comma or the closer comes
                    // next, as in "a(:, 1)". Otherwise the position is put back and the text is
                    // read as an expression, which reports the colon as a misplaced character.
                    const size_t at = pos_;
                    const size_t save = pos_;
                    ++pos_;
                    skipSpace(Mode::Free);
                    if (peek() == ',' || peek() == closer) {
                        args.push_back(makeNode(Node::Kind::Colon, at));
                    } else {
                        pos_ = save;
                        args.push_back(parseExpression(Mode::Free));
                    }
                } else {
                    args.push_back(parseExpression(Mode::Free));
                }
                skipSpace(Mode::Free);
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                break;
            }
        }
        skipSpace(Mode::Free);
        if (peek() != closer)
            fail(std::string("expected '") + closer + "' to close '" + text_[open] + "' opened at position " +
                     std::to_string(open) + ", found " + found(pos_),
                 pos_);
        ++pos_;
        --indexDepth_;
        leave();
        return args;
    }

    NodePtr parsePrimary(Mode mode) {
        const char c = peek();
        if (!atEnd()) {
            // Numbers starting with a point are recognised by the digit after it, so ".5" is a
            // number.
            if (isDigit(c) || (c == '.' && isDigit(peek(1)))) return parseNumber();
            if (c == '\'') return parseString(c);
            if (c == '[' || c == '{') return parseBrackets(c == '{');
            if (c == '(') {
                const size_t open = pos_;
                enter(open);
                ++pos_;
                // Inside parentheses blanks and line ends no longer separate elements, even in a
                // matrix: "[(1 -2)]" has the one element -1, where "[1 -2]" has two.
                skipSpace(Mode::Free);
                // The parentheses get a node of their own instead of vanishing, because they
                // change the meaning: the content must come to exactly one value, and accessors
                // after ')' apply to the result as a whole.
                auto node = makeNode(Node::Kind::Group, open);
                const int savedIndex = indexDepth_;
                node->kids.push_back(parseExpression(Mode::Free));
                indexDepth_ = savedIndex;
                skipSpace(Mode::Free);
                if (peek() != ')')
                    fail("expected ')' to close '(' opened at position " + std::to_string(open) + ", found " +
                             found(pos_),
                         pos_);
                ++pos_;
                leave();
                return node;
            }
            if (isLetter(c)) {
                const size_t start = pos_;
                while (!atEnd() && isIdentChar(peek())) ++pos_;
                const std::string_view name = text_.substr(start, pos_ - start);
                // Elsewhere "end" becomes an ordinary name, and Evaluator::name reports it if
                // nothing is stored under it.
                if (name == "end" && indexDepth_ > 0) return makeNode(Node::Kind::End, start);
                // Whether this is a variable or a function is left open here. The parser has no
                // workspace, so "f(2)" has the same tree for an index and for a call.
                auto node = makeNode(Node::Kind::Name, start);
                node->name = name;
                return node;
            }
        }
        (void)mode;
        fail("expected a value, found " + found(pos_), pos_);
    }

    NodePtr constant(MxPtr value, size_t at) {
        auto node = makeNode(Node::Kind::Constant, at);
        node->constant = std::move(value);
        return node;
    }

    // number := digits ['.' digits] [exponent] ['i'|'j'], or 0x/0b digits with a suffix.
    NodePtr parseNumber() {
        const size_t start = pos_;
        // Two characters decide the radix form; "0" and "0.5" go on as decimals.
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'b' || peek(1) == 'B'))
            return constant(parseRadix(), start);
        while (isDigit(peek())) ++pos_;
        // A '.' belongs to the number unless it starts an element-wise operator or '...'.
        if (peek() == '.' && peek(1) != '*' && peek(1) != '/' && peek(1) != '\\' && peek(1) != '^' &&
            peek(1) != '\'' && !(peek(1) == '.' && peek(2) == '.')) {
            ++pos_;
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E' || peek() == 'd' || peek() == 'D') {
            const size_t mark = pos_;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek())) {
                // A bare 'e' is an error, while a 'd' without digits is handed back as not part of
                // the number. It is then up to the caller to accept or refuse the letter.
                if (text_[mark] == 'e' || text_[mark] == 'E') fail("expected digits in the exponent, found " + found(pos_), pos_);
                pos_ = mark;
            }
            while (isDigit(peek())) ++pos_;
        }
        std::string token(text_.substr(start, pos_ - start));
        // std::from_chars knows 'e' as the exponent mark and not 'd', so the token is copied and
        // rewritten: "1d3" is converted as "1e3".
        for (char& ch : token)
            if (ch == 'd' || ch == 'D') ch = 'e';
        const double value = numberValue(token);
        // The suffix must not run on into a name: "3i" is imaginary, while in "3if" the letters
        // stay unread.
        const bool imaginary = (peek() == 'i' || peek() == 'j' || peek() == 'I' || peek() == 'J') && !isIdentChar(peek(1));
        if (imaginary) ++pos_;
        MxPtr out = createValueArray(mxDOUBLE_CLASS, 1, 1, imaginary, start);
        // An imaginary literal stores its value in the imaginary part alone.
        store<double>(imaginary ? mxGetImagData(out.get()) : mxGetData(out.get()), 0, value);
        return constant(std::move(out), start);
    }

    // 0x1F, 0b101: the smallest unsigned class that holds the digits, or the class the suffix
    // names (u8 u16 u32 u64 s8 s16 s32 s64; a signed suffix reads the bits as two's complement).
    MxPtr parseRadix() {
        // `pos_` is on the 0 of the prefix. Digits are taken until one does not fit the radix, so
        // "0b102" ends after "0b10" and the 2 is left unread.
        const size_t start = pos_;
        const bool hex = peek(1) == 'x' || peek(1) == 'X';
        pos_ += 2;
        uint64_t value = 0;
        size_t bits = 0;  // significant bits written
        size_t digits = 0;
        for (;; ++pos_) {
            const char c = peek();
            int d = -1;
            if (isDigit(c)) d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0 || (!hex && d > 1)) break;
            ++digits;
            // Leading zeros count as digits but not as bits: "0x00FF" needs 8 bits, not 16.
            if (value == 0 && d == 0) continue;
            const int width = hex ? 4 : 1;
            // The first significant digit counts just the bits it needs, later ones their full
            // width. "0x1F" has 1 + 4 = 5 bits and becomes a uint8 of 31; "0x1FF" has 9 and
            // becomes a uint16.
            if (bits == 0) bits = static_cast<size_t>(std::bit_width(static_cast<unsigned>(d)));
            else bits += static_cast<size_t>(width);
            // Tested before the shift, so no bit is pushed out at the top of `value`.
            if (bits > 64) throw errorAt("the literal has more than 64 bits", start);
            value = (value << width) | static_cast<uint64_t>(d);
        }
        if (digits == 0) fail(std::string("expected ") + (hex ? "hexadecimal" : "binary") + " digits, found " + found(pos_), pos_);
        // Zero has no significant bits and takes the smallest class. A suffix below replaces this
        // choice, wider or narrower.
        size_t width = bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 32 ? 32 : 64;
        bool isSigned = false;
        // Neither letter is a hexadecimal digit, so the suffix cannot be taken for part of the
        // number.
        if (peek() == 'u' || peek() == 's') {
            const size_t at = pos_;
            isSigned = peek() == 's';
            ++pos_;
            const size_t numStart = pos_;
            while (isDigit(peek())) ++pos_;
            const std::string_view n = text_.substr(numStart, pos_ - numStart);
            if (n == "8") width = 8;
            else if (n == "16") width = 16;
            else if (n == "32") width = 32;
            else if (n == "64") width = 64;
            else fail("expected a suffix u8, u16, u32, u64, s8, s16, s32 or s64, found " + found(at), at);
            // Bits are compared, not values, for signed classes too: "0xFFs8" has 8 bits and is
            // accepted as -1, while "0x1FFs8" with 9 bits is refused.
            if (bits > width)
                throw errorAt("the literal does not fit in " + std::to_string(width) + " bits", start);
        }
        static constexpr mxClassID kUnsigned[] = {mxUINT8_CLASS, mxUINT16_CLASS, mxUINT32_CLASS, mxUINT64_CLASS};
        static constexpr mxClassID kSigned[] = {mxINT8_CLASS, mxINT16_CLASS, mxINT32_CLASS, mxINT64_CLASS};
        const int slot = width == 8 ? 0 : width == 16 ? 1 : width == 32 ? 2 : 3;
        MxPtr out = createValueArray(isSigned ? kSigned[slot] : kUnsigned[slot], 1, 1, false, start);
        Element e;
        if (isSigned) {
            e.kind = Element::Kind::Signed;
            // Two's complement in `width` bits, without a signed overflow.
            const bool negative = width < 64 ? (value >> (width - 1)) & 1 : (value >> 63) & 1;
            if (negative) {
                // The distance to 2^width is the size of the negative number: "0xFFs8" gives 256 -
                // 255 = 1, hence -1. For 64 bits the shift by 64 would be undefined, so the
                // complement plus one is used, which is the same sum modulo 2^64.
                const uint64_t magnitude = width < 64 ? (uint64_t{1} << width) - value : ~value + 1;
                // A magnitude of 2^63 does not fit in int64_t and could not be negated after the
                // cast, so this bit pattern gets the smallest value directly.
                e.s = magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                        : -static_cast<int64_t>(magnitude);
            } else {
                e.s = static_cast<int64_t>(value);
            }
        } else {
            e.kind = Element::Kind::Unsigned;
            e.u = value;
        }
        writeElement(out.get(), 0, e, start);
        return out;
    }

    // Expects a token whose shape has been checked, with 'e' as the exponent mark. std::from_chars
    // ignores the locale, so the decimal point stays a '.' wherever the host runs.
    static double numberValue(std::string_view token) {
        double value = 0.0;
        const auto result = std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
        if (result.ec == std::errc()) return value;
        // On a range error from_chars leaves `value` unset and does not say which end was passed,
        // so the sign of the magnitude decides: "1e400" has 400 and gives infinity, "1e-400" has
        // -400 and gives 0.
        return decimalMagnitude(token) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }

    // The decimal exponent of a token's leading significant digit (saturating).
    static int64_t decimalMagnitude(std::string_view token) {
        int64_t intDigits = 0;
        int64_t leadingZeros = 0;
        bool seenPoint = false;
        bool seenNonZero = false;
        size_t i = 0;
        for (; i < token.size() && (isDigit(token[i]) || token[i] == '.'); ++i) {
            if (token[i] == '.') {
                seenPoint = true;
                continue;
            }
            if (!seenPoint) ++intDigits;
            if (!seenNonZero) {
                if (token[i] == '0') ++leadingZeros;
                else seenNonZero = true;
            }
        }
        int64_t exponent = 0;
        bool negative = false;
        if (i < token.size()) {
            ++i;
            // The caller guarantees a digit after the exponent mark and its sign, so this read
            // stays inside the token.
            if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
            // Digits stop being added once the exponent reaches 1e9, so it stays below 1e10
            // however long the token is. That is far beyond the range of a double yet cannot
            // overflow int64_t.
            for (; i < token.size(); ++i)
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
        }
        return (intDigits - leadingZeros - 1) + (negative ? -exponent : exponent);
    }

    // One character of a string into its UTF-16 char codes: a UTF-8 sequence as its code point
    // (a surrogate pair above U+FFFF); any other byte as its own code.
    void appendChar(std::u16string& chars) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(peek(k)); };
        const unsigned char lead = byte(0);
        // The lead byte announces the length. 0x80 to 0xC1 cannot start a valid sequence and count
        // as single bytes; 0xF5 and above fall into the three-byte case here and are thrown out by
        // the next test but one.
        const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
        // Drops the length bits of the lead byte. For the bytes C3 A9 the length is 2, the lead
        // leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length == 1 || (lead < 0xF5 && pos_ + length <= text_.size());
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(k) & 0x3F);
        }
        constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses a code written with more bytes than it needs, one beyond U+10FFFF, and the
        // surrogate range, which UTF-16 reserves for pairs.
        valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            // One byte is consumed, not the announced length, so the bytes after a broken lead are
            // judged afresh and a closing quote among them is not swallowed.
            chars.push_back(static_cast<char16_t>(lead));
            ++pos_;
            return;
        }
        if (code > 0xFFFF) {
            // The 20 bits above 0x10000 are split in halves: U+1F600 leaves 0xF600, whose upper
            // part 0x3D gives D83D and lower part 0x200 gives DE00.
            chars.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            chars.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            chars.push_back(static_cast<char16_t>(code));
        }
        pos_ += length;
    }

    // string := "'" (char | "''")* "'"; a double-quoted string is read the same way and
    // gives a char row too.
    NodePtr parseString(char quoteChar) {
        const size_t open = pos_;
        ++pos_;
        // Char codes are gathered here and not taken as a view of the text, since doubled quotes
        // shrink and UTF-8 sequences are re-coded. Blanks and '%' are ordinary characters, as
        // skipSpace is not used inside a string.
        std::u16string chars;
        for (;;) {
            if (atEnd() || isNewlineChar(peek()))
                fail(std::string("expected ") + (quoteChar == '\'' ? "\"'\"" : "'\"'") +
                         " to close the string opened at position " + std::to_string(open) + ", found " + found(pos_),
                     pos_);
            if (peek() == quoteChar) {
                // A doubled quote stands for one and does not end the string: 'it''s' is read as
                // it's.
                if (peek(1) == quoteChar && !atEnd(1)) {
                    chars.push_back(static_cast<char16_t>(quoteChar));
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            appendChar(chars);
        }
        return constant(charRow(chars, open), open);
    }

    // [ ... ] or { ... }: rows separated by ';' or line ends, elements by ',' or blanks.
    NodePtr parseBrackets(bool cell) {
        const size_t open = pos_;
        const char closer = cell ? '}' : ']';
        enter(open);
        ++pos_;
        const int savedIndex = indexDepth_;
        indexDepth_ = 0;
        auto node = makeNode(Node::Kind::Matrix, open);
        node->cell = cell;
        size_t row = 0;
        // Set after a comma until an element or a row end follows. It makes "[1,,2]" an error,
        // while a comma before the closer or the ';' is let through.
        bool needElement = false;
        auto endRow = [&] {
            // Records a row if it has elements, so "[1;;2]" and line ends next to a ';' do not
            // produce empty rows.
            if (row != 0) node->rows.push_back(row);
            row = 0;
        };
        for (;;) {
            skipSpace(Mode::Matrix);
            const char c = peek();
            if (atEnd() || c == closer) {
                if (atEnd())
                    fail(std::string("expected '") + closer + "' to close '" + text_[open] + "' opened at position " +
                             std::to_string(open) + ", found " + found(pos_),
                         pos_);
                ++pos_;
                break;
            }
            if (c == ';' || isNewlineChar(c)) {
                needElement = false;
                endRow();
                ++pos_;
                continue;
            }
            if (c == ',') {
                // The first half refuses a comma at the start of a row, the second two commas in a
                // row.
                if (row == 0 || needElement) fail("expected a value, found " + found(pos_), pos_);
                needElement = true;
                ++pos_;
                continue;
            }
            if (isCloser(c))
                fail(std::string("expected '") + closer + "' to close '" + text_[open] + "' opened at position " +
                         std::to_string(open) + ", found " + found(pos_),
                     pos_);
            // Matrix mode makes the expression stop where a blank begins a new element;
            // parentheses and arguments inside it return to Free mode by themselves.
            node->kids.push_back(parseExpression(Mode::Matrix));
            ++row;
            needElement = false;
            const bool blank = skipSpace(Mode::Matrix);
            const char next = peek();
            // A blank is as good as a comma here. Without either, the element must be followed by
            // a separator or a closer, so "['a'b]" is an error and not two elements. A wrong
            // closer goes round the loop once more and is reported at its top.
            if (atEnd() || next == ',' || next == ';' || isNewlineChar(next) || isCloser(next) || blank) continue;
            fail("unexpected " + found(pos_) + " inside '" + text_[open] + "' opened at position " + std::to_string(open),
                 pos_);
        }
        // The last row has no ';' of its own and is closed by the bracket.
        endRow();
        indexDepth_ = savedIndex;
        leave();
        return node;
    }
};

// ---------------------------------------------------------------------------------------------
// Evaluation

// A value during evaluation: owned, or borrowed from the workspace or the tree.
struct Val {
    // One of the two members is set. Borrowing saves copying a large variable that is just read;
    // it holds as long as the workspace array or the tree node behind `ref` does.
    MxPtr owned;
    const mxArray* ref = nullptr;

    static Val borrow(const mxArray* a) { return Val{nullptr, a}; }
    static Val own(MxPtr a) { return Val{std::move(a), nullptr}; }
    const mxArray* get() const { return ref != nullptr ? ref : owned.get(); }
    bool borrowed() const { return ref != nullptr; }
    // Gives the caller an array of its own: moved out if the value was owned, copied if it was
    // borrowed. A value taken from an owned Val leaves that Val empty.
    MxPtr take(size_t pos) { return owned ? std::move(owned) : duplicate(ref, pos); }
};

using Vals = std::vector<Val>;

// One dimension of an index: the selected 0-based positions, and for a single index the
// shape the result takes.
struct Selection {
    // For a ':' the list is left empty and `colon` is set, because only the user of the selection
    // knows how far the dimension reaches and, in an assignment, how far it should grow.
    std::vector<size_t> at;
    bool colon = false;
    size_t m = 0, n = 0;  // the index's own shape (for a single index)
};

// Walks the tree and returns values. `value` handles kinds that give one, `many` those that may
// give a list, and `one` picks between them and insists on a single value. Errors carry the
// position of the node at fault. The text, the tree and the workspace must stay in place while
// borrowed values are in use.
class Evaluator {
public:
    Evaluator(const Workspace* workspace, const EvalLimits& limits, std::string_view text)
        : workspace_(workspace), budget_(limits), text_(text) {}

    Val one(const Node& node) {
        // A direct call for the common kinds, which avoids building a one-element vector for each
        // operand.
        if (!givesList(node)) {
            return value(node);
        }
        if (const mxArray* variable = plainVariable(node)) {
            return Val::borrow(variable);
        }
        Vals vals = many(node);
        // A list arises from a form like c{:}: with three cells the expression gives three values
        // and is refused here, and with an empty cell it gives none.
        if (vals.size() != 1)
            throw errorAt(vals.empty() ? "the expression gives no value" : "the expression gives " +
                                                                                 std::to_string(vals.size()) +
                                                                                 " values where one is expected",
                          node.pos);
        return std::move(vals.front());
    }

    // Selected positions of `value` for index arguments `args` (for assignment as well).
    std::vector<Selection> selections(const mxArray* value, const Nodes& args, size_t m, size_t n) {
        std::vector<Selection> out;
        for (size_t k = 0; k < args.size(); ++k) {
            const Node& arg = *args[k];
            // 'end' in argument k of N: the size of dimension k, or of all from k on for the last.
            size_t end = args.size() == 1 ? m * n : k == 0 ? m : k == 1 && args.size() == 2 ? n : k == 1 ? n : 1;
            Selection s;
            if (arg.kind == Node::Kind::Colon) {
                s.colon = true;
                out.push_back(std::move(s));
                continue;
            }
            // Visible to an 'end' inside the argument while it is evaluated, then removed. For a
            // 1-by-5 x, "x(end-1)" pushes 5, evaluates to 4 and selects position 3. Being a stack,
            // it lets "x(y(end))" take the size of y.
            ends_.push_back(end);
            Val v = one(arg);
            ends_.pop_back();
            const mxArray* a = v.get();
            s.m = mxGetM(a);
            s.n = mxGetN(a);
            const size_t count = mxGetNumberOfElements(a);
            if (mxIsLogical(a)) {
                const auto* d = static_cast<const unsigned char*>(mxGetData(a));
                // The mask may be longer or shorter than the array; only positions it marks
                // matter. A 1-by-3 mask true, false, true gives the positions 0 and 2 and the
                // shape 1-by-2.
                for (size_t i = 0; i < count; ++i)
                    if (d[i] != 0) s.at.push_back(i);
                // A logical mask selects like the positions it marks: a row for a row mask,
                // else a column.
                if (s.m == 1) s.n = s.at.size();
                else { s.m = s.at.size(); s.n = 1; }
            } else {
                if (!isValueClass(mxGetClassID(a)) || mxIsComplex(a))
                    throw errorAt("an index must be real positive whole numbers or logical", arg.pos);
                s.at.reserve(count);
                for (size_t i = 0; i < count; ++i) {
                    const double x = realAt(a, i);
                    // Written as a negated >= so that NaN is refused too. The upper bound lies
                    // just under 2^53, where a double still holds whole numbers exactly, and makes
                    // the cast to size_t well defined.
                    if (!(x >= 1.0) || x != std::floor(x) || x > 9.0e15)
                        throw errorAt("index " + formatNumber(x) + " is not a positive whole number", arg.pos);
                    s.at.push_back(static_cast<size_t>(x) - 1);
                }
            }
            (void)value;
            out.push_back(std::move(s));
        }
        return out;
    }

    MxPtr finish(const Node& root) {
        Val v = one(root);
        // The result leaves the evaluator as an owned array, so a borrowed variable or constant is
        // copied here and may outlive the tree.
        return v.take(root.pos);
    }

private:
    // May be null: names are then looked up among the functions alone.
    const Workspace* workspace_;
    // Passed by reference to the operators, ranges, concatenations and function calls, so they
    // work against one budget per evaluator.
    Budget budget_;
    std::string_view text_;
    // The sizes 'end' stands for, innermost index last. A function call pushes nothing, so in
    // "x(min(end, 3))" the 'end' is that of x.
    std::vector<size_t> ends_;

    static std::string formatNumber(double x) {
        // The shortest form of a double that reads back exactly takes at most 24 characters, so
        // the conversion cannot run out of room and its error code need not be looked at.
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, x);
        return std::string(buf, r.ptr);
    }

    // Whether the node may give other than one value: a name (a list from `c{:}`, nothing from
    // a function) or a parenthesised value with accessors. Every other kind gives one value, which
    // `one` and `matrix` take without a list around it.
    static bool givesList(const Node& node) { return node.kind == Node::Kind::Name || node.kind == Node::Kind::Group; }

    // The variable a bare name (no accessors) reads, or null.
    const mxArray* plainVariable(const Node& node) const {
        // Null also means "not this simple": the callers then go through `many`, which looks the
        // name up again and tries functions or reports it.
        if (node.kind != Node::Kind::Name || !node.accessors.empty() || workspace_ == nullptr) {
            return nullptr;
        }
        return workspace_->lookup(node.name);
    }

    Vals many(const Node& node) {
        switch (node.kind) {
            case Node::Kind::Name: return name(node);
            case Node::Kind::Group: {
                // The content must come to one value before the accessors are applied, so "(c{:})"
                // fails for a cell of three although "c{:}" is a list.
                Vals base = single(one(*node.kids.front()));
                return access(std::move(base.front()), node.accessors, 0, "the value in parentheses");
            }
            default: return single(value(node));
        }
    }

    // The value of a node that gives one (not givesList).
    Val value(const Node& node) {
        switch (node.kind) {
            case Node::Kind::Constant: return Val::borrow(node.constant.get());
            case Node::Kind::Colon: throw errorAt("':' alone is an index of all elements", node.pos);
            case Node::Kind::End:
                if (ends_.empty()) throw errorAt("'end' outside an index", node.pos);
                // The top of the stack belongs to the index argument being evaluated.
                return Val::own(scalar(static_cast<double>(ends_.back()), node.pos));
            case Node::Kind::Prefix: {
                Val v = one(*node.kids.front());
                // From the last operator to the first, so the one nearest the operand acts first.
                for (size_t k = node.ops.size(); k-- > 0;)
                    v = Val::own(unaryOp(node.ops[k], v.get(), node.opPos[k], budget_));
                return v;
            }
            case Node::Kind::Chain: {
                Val v = one(*node.kids.front());
                // Operands are evaluated one at a time, just before their operator, so an error is
                // reported in reading order and intermediate results are released as the chain
                // goes on.
                for (size_t k = 0; k < node.ops.size(); ++k) {
                    const Node* operand = node.kids[k + 1].get();
                    if (operand == nullptr) {
                        v = Val::own(unaryOp(node.ops[k], v.get(), node.opPos[k], budget_));
                    } else {
                        Val r = one(*operand);
                        v = Val::own(binaryOp(node.ops[k], v.get(), r.get(), node.opPos[k], budget_));
                    }
                }
                return v;
            }
            case Node::Kind::ShortCircuit: {
                bool value = truth(one(*node.kids.front()).get(), node.ops.front(), node.kids.front()->pos);
                for (size_t k = 0; k < node.ops.size(); ++k) {
                    const bool isAnd = node.ops[k] == Op::And;
                    // Goes on round the loop rather than out of it. As the operators of a node are
                    // of one kind, a decided value stays decided: in "0 && f(x) && y" neither f
                    // nor y is looked up, though their syntax has been checked.
                    if (isAnd ? !value : value) continue;  // decided: the rest is not evaluated
                    value = truth(one(*node.kids[k + 1]).get(), node.ops[k], node.kids[k + 1]->pos);
                }
                return Val::own(logicalScalar(value, node.pos));
            }
            case Node::Kind::Range: {
                Val a = one(*node.kids[0]);
                Val b = one(*node.kids[1]);
                // With two kids they are start and stop and the step is passed as null; with three
                // the middle one is the step.
                if (node.kids.size() == 2) return Val::own(range(a.get(), nullptr, b.get(), node.opPos[0], budget_));
                Val c = one(*node.kids[2]);
                return Val::own(range(a.get(), b.get(), c.get(), node.opPos[0], budget_));
            }
            case Node::Kind::Matrix: return matrix(node);
            case Node::Kind::Name:
            case Node::Kind::Group: break;
        }
        // Not an endless loop: `one` sends these two kinds to `many`, and comes back to `value`
        // just for the others.
        return one(node);
    }

    static Vals single(Val v) {
        Vals out;
        out.push_back(std::move(v));
        return out;
    }

    // Each row is joined sideways first, then the rows are stacked. A list inside a row spreads
    // into it, so "[c{:}]" with three cells joins three values, and `next` runs over the kids
    // while `rows` says where a row ends.
    Val matrix(const Node& node) {
        size_t next = 0;
        std::vector<MxPtr> rowValues;
        std::vector<Item> rowItems;
        std::vector<std::vector<Val>> cellRows;
        for (const size_t length : node.rows) {
            Vals row;
            std::vector<size_t> positions;
            for (size_t k = 0; k < length; ++k, ++next) {
                const Node& element = *node.kids[next];
                if (!givesList(element)) {
                    row.push_back(value(element));
                    positions.push_back(element.pos);
                    continue;
                }
                if (const mxArray* variable = plainVariable(element)) {
                    row.push_back(Val::borrow(variable));
                    positions.push_back(element.pos);
                    continue;
                }
                Vals vals = many(element);
                for (Val& v : vals) {
                    row.push_back(std::move(v));
                    positions.push_back(element.pos);
                }
            }
            if (node.cell) {
                // Each element of a cell row is a cell of its own, cells included.
                std::vector<MxPtr> wrapped;
                std::vector<Item> items;
                for (size_t k = 0; k < row.size(); ++k) {
                    MxPtr c = checked(mxCreateCellMatrix(1, 1), positions[k]);
                    // The cell takes over the array, so the element has to be owned: `take` copies
                    // it if it was borrowed from a variable or the tree.
                    mxSetCell(c.get(), 0, row[k].take(positions[k]).release());
                    items.push_back({c.get(), positions[k]});
                    wrapped.push_back(std::move(c));
                }
                // A row whose lists were all empty contributes nothing. Leaving here also keeps
                // positions.front() from being called on an empty vector.
                if (items.empty()) continue;
                rowValues.push_back(concatenate(items, true, positions.front(), budget_));
            } else {
                std::vector<Item> items;
                for (size_t k = 0; k < row.size(); ++k) items.push_back({row[k].get(), positions[k]});
                if (items.empty()) continue;
                rowValues.push_back(concatenate(items, true, positions.front(), budget_));
            }
            // Refers to the array itself, not to the slot in rowValues, so the pointer stays good
            // when that vector grows and moves its owners.
            rowItems.push_back({rowValues.back().get(), positions.empty() ? node.pos : positions.front()});
        }
        if (rowItems.empty()) {
            if (node.cell) return Val::own(checked(mxCreateCellMatrix(0, 0), node.pos));
            return Val::own(emptyDouble(node.pos));
        }
        // One row is already the result and is handed over without another copy.
        if (rowItems.size() == 1) return Val::own(std::move(rowValues.front()));
        if (node.cell)
            for (const Item& r : rowItems)
                if (mxGetN(r.value) != mxGetN(rowItems.front().value))
                    throw errorAt("rows of a cell must have the same number of elements (" +
                                      std::to_string(mxGetN(rowItems.front().value)) + " and " +
                                      std::to_string(mxGetN(r.value)) + ")",
                                  r.pos);
        return Val::own(concatenate(rowItems, false, node.pos, budget_));
    }

    Vals name(const Node& node) {
        // A variable wins over a function of the same name, in which case the parentheses are an
        // index and not an argument list.
        const mxArray* variable = workspace_ != nullptr ? workspace_->lookup(node.name) : nullptr;
        if (variable != nullptr) return access(Val::borrow(variable), node.accessors, 0, node.name);
        const Function* fn = findFunction(node.name);
        if (fn == nullptr) {
            if (node.name == "end") throw errorAt("'end' outside an index", node.pos);
            const bool called = !node.accessors.empty() && node.accessors.front().kind == Accessor::Kind::Paren;
            throw UndefinedNameError((called ? quote(node.name) + " is not a function the host evaluates (nor a variable)"
                                             : "undefined variable " + quote(node.name)) +
                                         " at position " + std::to_string(node.pos),
                                     node.pos, std::string(node.name));
        }
        size_t first = 0;
        std::vector<Val> argVals;
        std::vector<size_t> positions;
        if (!node.accessors.empty() && node.accessors.front().kind == Accessor::Kind::Paren) {
            first = 1;
            for (const NodePtr& arg : node.accessors.front().args) {
                if (arg->kind == Node::Kind::Colon) {
                    // A bare ':' given to a function has no dimension to stand for, so it is
                    // passed as the one-character string ":".
                    argVals.push_back(Val::own(charRow(std::string_view(":"), arg->pos)));
                    positions.push_back(arg->pos);
                    continue;
                }
                // A list spreads into the arguments, so "f(c{:})" passes as many arguments as
                // there are cells selected. The count is therefore checked on values, after
                // evaluation, and not on the written arguments.
                for (Val& v : many(*arg)) {
                    argVals.push_back(std::move(v));
                    positions.push_back(arg->pos);
                }
            }
        }
        const int count = static_cast<int>(argVals.size());
        // A negative max_args means there is no upper bound.
        if (count < fn->min_args || (fn->max_args >= 0 && count > fn->max_args)) {
            const std::string expected = fn->min_args == fn->max_args ? std::to_string(fn->min_args)
                                         : fn->max_args < 0 ? "at least " + std::to_string(fn->min_args)
                                                            : std::to_string(fn->min_args) + " to " + std::to_string(fn->max_args);
            throw errorAt(quote(node.name) + " takes " + expected + " argument" + (expected == "1" ? "" : "s") +
                              ", found " + std::to_string(count),
                          node.pos);
        }
        Call call{{}, positions, node.pos, budget_};
        // The call sees plain pointers; argVals owns or borrows the arrays behind them and stays
        // alive until the function has returned.
        for (const Val& v : argVals) call.args.push_back(v.get());
        Val result = Val::own(callFunction(*fn, call));
        // Continues with the accessors after the argument list, so the result of a call can be
        // indexed or asked for a field directly.
        return access(std::move(result), node.accessors, first, node.name);
    }

    // Applies accessors[k...] to `value`.
    Vals access(Val value, const std::pmr::vector<Accessor>& accessors, size_t k, std::string_view what) {
        Vals current = single(std::move(value));
        for (; k < accessors.size(); ++k) {
            const Accessor& a = accessors[k];
            // Tested before each further step, so a list may be the end of the path but not its
            // middle: "c{:}.f" works when c{:} gives a single value.
            if (current.size() != 1)
                throw errorAt("cannot index a list of " + std::to_string(current.size()) + " values", a.pos);
            // Held until the step is finished, because `v` and the contents read from it belong to
            // it.
            Val base = std::move(current.front());
            current.clear();
            const mxArray* v = base.get();
            switch (a.kind) {
                case Accessor::Kind::Field: {
                    if (!mxIsStruct(v))
                        throw errorAt(std::string("a ") + mxGetClassName(v) + " value has no fields (" + quote(a.field) +
                                          " of " + quote(what) + ")",
                                      a.pos);
                    const int f = mxGetFieldNumber(v, std::string(a.field).c_str());
                    if (f < 0) throw errorAt("no field " + quote(a.field) + " in " + quote(what), a.pos);
                    // A struct array gives one value per element, so "s.f" on a 1-by-3 struct is a
                    // list of three.
                    for (size_t i = 0; i < mxGetNumberOfElements(v); ++i) {
                        const mxArray* content = mxGetFieldByNumber(v, i, f);
                        // A field that was not set reads as an empty double. Contents of a
                        // borrowed value can be borrowed in turn, as the variable outlives the
                        // step; contents of an owned one die with `base` at the end of this round
                        // and are copied.
                        current.push_back(content == nullptr ? Val::own(emptyDouble(a.pos))
                                          : base.borrowed()  ? Val::borrow(content)
                                                             : Val::own(duplicate(content, a.pos)));
                    }
                    break;
                }
                case Accessor::Kind::Paren:
                case Accessor::Kind::Brace: {
                    const bool brace = a.kind == Accessor::Kind::Brace;
                    if (brace && !mxIsCell(v))
                        throw errorAt("'{}' indexes cells only; " + quote(what) + " is a " + mxGetClassName(v), a.pos);
                    auto [from, m, n] = select(v, a, what);
                    if (!brace) {
                        current.push_back(Val::own(gather(v, from, m, n, a.pos)));
                        break;
                    }
                    for (const size_t i : from) {
                        const mxArray* content = mxGetCell(v, i);
                        // The same three cases as for a field: unset, borrowed from a lasting
                        // container, or copied out of a temporary one.
                        current.push_back(content == nullptr ? Val::own(emptyDouble(a.pos))
                                          : base.borrowed()  ? Val::borrow(content)
                                                             : Val::own(duplicate(content, a.pos)));
                    }
                    break;
                }
            }
        }
        return current;
    }

    struct Selected {
        std::vector<size_t> from;
        size_t m, n;
    };

    // Turns an index into source positions in column order and the size of the result, for
    // `gather` to copy or for reading cells one by one. Every position returned has been checked
    // against the array.
    Selected select(const mxArray* v, const Accessor& a, std::string_view what) {
        const size_t m = mxGetM(v), n = mxGetN(v), count = m * n;
        // "a()" selects the whole array in its own shape, unlike "a(:)", which gives a column.
        if (a.args.empty()) {
            std::vector<size_t> all(count);
            for (size_t i = 0; i < count; ++i) all[i] = i;
            return {all, m, n};
        }
        std::vector<Selection> sel = selections(v, a.args, m, n);
        auto outOfRange = [&](size_t index, size_t limit, const char* dim) {
            throw errorAt("index " + std::to_string(index + 1) + " exceeds the " + std::to_string(limit) + " " + dim +
                              " of " + quote(what),
                          a.pos);
        };
        if (sel.size() == 1) {
            Selection& s = sel.front();
            if (s.colon) {
                std::vector<size_t> all(count);
                for (size_t i = 0; i < count; ++i) all[i] = i;
                // A single ':' makes a column of count rows. An empty array gives 0-by-0.
                return {all, count, size_t{count == 0 ? 0u : 1u}};
            }
            for (const size_t i : s.at)
                if (i >= count) outOfRange(i, count, "elements");
            // An index may name an element many times over, so the result can be far larger than
            // the array; the budget is asked before anything that size is made.
            budget_.check(1, s.at.size(), a.pos, mxGetClassID(v));
            // A vector indexed by a vector keeps its orientation; otherwise the index's shape.
            const bool indexIsVector = s.m == 1 || s.n == 1 || (s.m == 0 && s.n == 0);
            size_t rm = s.m, rn = s.n;
            // For a 3-by-1 x, "x([1 2])" gives 2-by-1 although the index is a row. A scalar is
            // left out because it has no orientation: "x([1 1 1])" on one takes the 1-by-3 shape
            // of the index.
            if (indexIsVector && (m == 1 || n == 1) && !(m == 1 && n == 1)) {
                rm = m == 1 ? 1 : s.at.size();
                rn = m == 1 ? s.at.size() : 1;
            }
            return {std::move(s.at), rm, rn};
        }
        // Arrays here have two dimensions, so further subscripts are accepted as long as they
        // select the first position: "a(2, 1, 1)" works, "a(2, 1, 2)" does not.
        for (size_t k = 2; k < sel.size(); ++k)
            if (!sel[k].colon)
                for (const size_t i : sel[k].at)
                    if (i != 0) outOfRange(i, 1, "elements in a dimension above the second");
        auto dimension = [&](Selection& s, size_t size, const char* dim) {
            if (s.colon) {
                // A ':' becomes the full list of positions, after which both kinds of subscript
                // are handled alike.
                s.at.resize(size);
                for (size_t i = 0; i < size; ++i) s.at[i] = i;
            }
            for (const size_t i : s.at)
                if (i >= size) outOfRange(i, size, dim);
        };
        dimension(sel[0], m, "rows");
        dimension(sel[1], n, "columns");
        const size_t rm = sel[0].at.size(), rn = sel[1].at.size();
        budget_.check(rm, rn, a.pos, mxGetClassID(v));
        std::vector<size_t> from;
        from.reserve(rm * rn);
        // Elements lie column by column, so the row runs fastest. In a 3-by-4 array "a(2, 3)" is r
        // = 1, c = 2 and position 1 + 2 * 3 = 7.
        for (const size_t c : sel[1].at)
            for (const size_t r : sel[0].at) from.push_back(r + c * m);
        return {std::move(from), rm, rn};
    }

    friend class Assigner;
};

// ---------------------------------------------------------------------------------------------
// Assignment

class Assigner {
public:
    Assigner(Evaluator& eval, const Budget& budget) : eval_(eval), budget_(budget) {}

    // The new value of `current` (nullptr: undefined) after assigning `rhs` through
    // accessors[k...].
    MxPtr apply(const mxArray* current, const std::pmr::vector<Accessor>& accessors, size_t k, Val& rhs,
                const std::string& what) {
        // The end of the path: the right-hand side itself becomes the value. It is moved out of
        // `rhs`, which is empty afterwards; this happens at most once per assignment, as the path
        // does not branch.
        if (k == accessors.size()) return rhs.take(0);
        const Accessor& a = accessors[k];
        if (a.kind == Accessor::Kind::Field) {
            const std::string field(a.field);
            // An undefined value or a 0-by-0 double may turn into a struct; other values are
            // refused instead of being overwritten by one.
            if (current != nullptr && !mxIsStruct(current) && !isEmptyDouble(current))
                throw errorAt("cannot set field " + quote(a.field) + ": " + quote(what) + " is a " + mxGetClassName(current),
                              a.pos);
            if (current != nullptr && mxIsStruct(current) && mxGetNumberOfElements(current) != 1)
                throw errorAt("cannot set field " + quote(a.field) + " of a struct array without an index", a.pos);
            MxPtr s = current != nullptr && mxIsStruct(current) ? duplicate(current, a.pos)
                                                                : checked(mxCreateStructMatrix(1, 1, 0, nullptr), a.pos);
            s = withField(std::move(s), field, a.pos);
            const int f = mxGetFieldNumber(s.get(), field.c_str());
            // A field just added has no content and arrives in the next level as null, that is,
            // undefined. So with `a` undefined, "a.b.c = 5" makes a struct with b, then a struct
            // with c inside it, then stores the 5.
            MxPtr value = apply(mxGetFieldByNumber(s.get(), 0, f), accessors, k + 1, rhs, what + "." + field);
            mxSetFieldByNumber(s.get(), 0, f, value.release());  // frees the old value
            return s;
        }
        const bool brace = a.kind == Accessor::Kind::Brace;
        MxPtr base;
        // Chooses what to start from when nothing useful is there. "v(3) = int8(5)" on an
        // undefined v starts from an empty int8 array and not a double one, so the result is int8
        // with the values 0, 0, 5.
        if (current == nullptr || (isEmptyDouble(current) && (brace || k + 1 == accessors.size()))) {
            if (brace) base = checked(mxCreateCellMatrix(0, 0), a.pos);
            else if (k + 1 < accessors.size() && accessors[k + 1].kind == Accessor::Kind::Field)
                base = checked(mxCreateStructMatrix(0, 0, 0, nullptr), a.pos);
            else base = createEmptyLike(rhs.get(), a.pos);
        } else {
            base = duplicate(current, a.pos);
        }
        if (brace && !mxIsCell(base.get()))
            throw errorAt("'{}' assigns into cells only; " + quote(what) + " is a " + mxGetClassName(base.get()), a.pos);
        const size_t m = mxGetM(base.get()), n = mxGetN(base.get());
        // Evaluated against the array before it grows, so 'end' is the old size: on a 1-by-3 v,
        // "v(end+1) = x" selects position 3 and makes v 1-by-4.
        std::vector<Selection> sel = eval_.selections(base.get(), a.args, m, n);
        if (sel.empty()) throw errorAt("an assignment index needs at least one subscript", a.pos);
        // The positions and the size the array grows to.
        size_t nm = m, nn = n;
        std::vector<size_t> rows, cols, linear;
        if (sel.size() == 1) {
            if (sel[0].colon) {
                // A lone ':' covers the elements there are and does not grow the array.
                for (size_t i = 0; i < m * n; ++i) linear.push_back(i);
            } else {
                linear = sel[0].at;
                size_t top = 0;
                for (const size_t i : linear) top = std::max(top, i + 1);
                if (top > m * n) {
                    // A single number does not say whether rows or columns should be added, so
                    // only vectors and empty arrays grow this way.
                    if (m > 1 && n > 1) throw errorAt("a linear index cannot grow a matrix", a.pos);
                    // A row stays a row and a 0-by-0 array becomes one; the rest, such as a
                    // column, grows downwards.
                    if (m == 1 || (m == 0 && n == 0)) { nm = 1; nn = top; }
                    else { nm = top; nn = 1; }
                }
            }
        } else {
            for (size_t d = 2; d < sel.size(); ++d)
                if (!sel[d].colon)
                    for (const size_t i : sel[d].at)
                        if (i != 0) throw errorAt("only two-dimensional values can be assigned", a.pos);
            auto dim = [&](Selection& s, size_t size, size_t& grown, std::vector<size_t>& out) {
                if (s.colon) {
                    // A ':' over a dimension of size 0 takes one position if a single element is
                    // assigned, so "a(:, 1) = 5" on an undefined `a` gives 1-by-1. With other
                    // element counts it takes none.
                    const size_t all = size == 0 ? mxGetNumberOfElements(rhs.get()) == 1 ? 1 : 0 : size;
                    for (size_t i = 0; i < all; ++i) out.push_back(i);
                    grown = std::max(grown, all);
                } else {
                    out = s.at;
                    for (const size_t i : out) grown = std::max(grown, i + 1);
                }
            };
            dim(sel[0], m, nm, rows);
            dim(sel[1], n, nn, cols);
            for (const size_t c : cols)
                for (const size_t r : rows) linear.push_back(r + c * nm);
        }
        // Asked before `grow` allocates, so a huge subscript fails with an error at its position
        // instead of an attempt to create the array.
        budget_.check(nm, nn, a.pos, mxGetClassID(base.get()));
        if (k + 1 < accessors.size() || brace) {
            // Deeper levels work on one current value, so the path must lead to one element.
            // Braces fall under this even at the end of the path.
            if (linear.size() != 1)
                throw errorAt("an assignment through '" + std::string(brace ? "{}" : "()") +
                                  "' followed by more needs exactly one element",
                              a.pos);
        }
        // Deleting: v(i) = [] removes elements of a vector.
        if (!brace && k + 1 == accessors.size() && isEmptyDouble(rhs.get()) && !mxIsCell(base.get())) {
            // Out-of-range subscripts are refused in there; the enlarged size worked out above
            // plays no part in a deletion.
            return remove(base.get(), sel, a.pos);
        }
        MxPtr target = grow(std::move(base), nm, nn, a.pos);
        if (brace) {
            const mxArray* old = mxGetCell(target.get(), linear.front());
            // `old` still belongs to `target` and is just read; it may be null, which the next
            // level takes as undefined.
            MxPtr value = apply(old, accessors, k + 1, rhs, what + "{...}");
            mxSetCell(target.get(), linear.front(), value.release());
            return target;
        }
        if (k + 1 < accessors.size()) {
            // s(2).f = v: the element as a 1-by-1 value, assigned into, and put back.
            MxPtr element = gather(target.get(), {linear.front()}, 1, 1, a.pos);
            MxPtr updated = apply(element.get(), accessors, k + 1, rhs, what + "(...)");
            // The updated element may have gained a field that the others lack. `place` adds it to
            // the whole array first, so all elements keep the same fields.
            return place(std::move(target), updated.get(), {linear.front()}, a.pos);
        }
        const mxArray* value = rhs.get();
        const size_t count = mxGetNumberOfElements(value);
        // Counts are compared, not shapes: a row of two can be assigned to two positions in a
        // column. A single element is repeated over the selection.
        if (count != 1 && count != linear.size())
            throw errorAt("cannot assign " + std::to_string(count) + " elements to " + std::to_string(linear.size()) +
                              " positions of " + quote(what),
                          a.pos);
        return place(std::move(target), value, linear, a.pos);
    }

private:
    Evaluator& eval_;
    const Budget& budget_;

    // The exact value of "[]": a double with both sizes zero. An empty string or a 1-by-0 array
    // does not count, so assigning one of those deletes nothing.
    static bool isEmptyDouble(const mxArray* a) { return mxIsDouble(a) && isZeroByZero(a); }

    static MxPtr createEmptyLike(const mxArray* like, size_t pos) {
        // Keeps the class, and for a struct the field names and their order, with no elements.
        // Growing the result later gives an array that accepts `like` without conversion.
        const mxClassID id = mxGetClassID(like);
        if (id == mxCELL_CLASS) return checked(mxCreateCellMatrix(0, 0), pos);
        if (id == mxSTRUCT_CLASS) {
            std::vector<const char*> names;
            for (int f = 0; f < mxGetNumberOfFields(like); ++f) names.push_back(mxGetFieldNameByNumber(like, f));
            return checked(mxCreateStructMatrix(0, 0, static_cast<int>(names.size()), names.data()), pos);
        }
        return createValueArray(id, 0, 0, false, pos);
    }

    // A copy of struct `s` that has field `name` (added empty when missing).
    static MxPtr withField(MxPtr s, const std::string& name, size_t pos) {
        // Takes ownership either way: the same array comes back if the field exists. Otherwise a
        // new one is built with the name added last, since the contents are copied by field number
        // and the old numbers must still hold.
        if (mxGetFieldNumber(s.get(), name.c_str()) >= 0) return s;
        const int fields = mxGetNumberOfFields(s.get());
        std::vector<const char*> names;
        // These pointers refer to names inside `s`, which therefore has to live until the new
        // struct has been created.
        for (int f = 0; f < fields; ++f) names.push_back(mxGetFieldNameByNumber(s.get(), f));
        names.push_back(name.c_str());
        const size_t m = mxGetM(s.get()), n = mxGetN(s.get());
        MxPtr out = checked(mxCreateStructMatrix(m, n, fields + 1, names.data()), pos);
        for (size_t i = 0; i < m * n; ++i)
            for (int f = 0; f < fields; ++f)
                if (const mxArray* v = mxGetFieldByNumber(s.get(), i, f))
                    mxSetFieldByNumber(out.get(), i, f, duplicate(v, pos).release());
        return out;
    }

    // `a` enlarged to nm-by-nn, new elements zero (or empty).
    static MxPtr grow(MxPtr a, size_t nm, size_t nn, size_t pos) {
        // Expects sizes no smaller than the present ones; the old elements are then copied to
        // their new places.
        const size_t m = mxGetM(a.get()), n = mxGetN(a.get());
        if (nm == m && nn == n) return a;
        MxPtr out;
        const mxClassID id = mxGetClassID(a.get());
        if (id == mxCELL_CLASS) {
            out = checked(mxCreateCellMatrix(nm, nn), pos);
            // Gives new cells an empty double each, so they do not stay unset. Those that had
            // contents are overwritten just below.
            for (size_t i = 0; i < nm * nn; ++i) mxSetCell(out.get(), i, emptyDouble(pos).release());
        } else if (id == mxSTRUCT_CLASS) {
            std::vector<const char*> names;
            for (int f = 0; f < mxGetNumberOfFields(a.get()); ++f) names.push_back(mxGetFieldNameByNumber(a.get(), f));
            out = checked(mxCreateStructMatrix(nm, nn, static_cast<int>(names.size()), names.data()), pos);
        } else {
            out = createValueArray(id, nm, nn, mxIsComplex(a.get()), pos);
        }
        std::vector<size_t> to;
        for (size_t c = 0; c < n; ++c)
            for (size_t r = 0; r < m; ++r) to.push_back(r + c * nm);
        return placeInto(std::move(out), a.get(), to, pos);
    }

    // The class an array takes when `value` is assigned into it.
    static mxClassID assignedClass(const mxArray* target, const mxArray* value) {
        const mxClassID t = mxGetClassID(target), v = mxGetClassID(value);
        // An integer array keeps its class whatever is stored: 2.5 put into a uint8 array is
        // converted to uint8. The other way round, storing an int8 in a double array turns the
        // whole array into int8.
        if (t == v || isIntegerClass(t)) return t;
        if (isIntegerClass(v)) return v;
        // From here on no integers are involved. Single wins over the rest, then double; a char
        // and a logical together become double.
        if (t == mxSINGLE_CLASS || v == mxSINGLE_CLASS) return mxSINGLE_CLASS;
        if (t == mxDOUBLE_CLASS) return t;
        return v == mxCHAR_CLASS || v == mxLOGICAL_CLASS ? (t == mxCHAR_CLASS || v == mxCHAR_CLASS ? mxDOUBLE_CLASS : v) : v;
    }

    // Writes value's elements (or its one element everywhere) at positions `to` of `target`.
    static MxPtr placeInto(MxPtr target, const mxArray* value, const std::vector<size_t>& to, size_t pos) {
        mxArray* t = target.get();
        const size_t count = mxGetNumberOfElements(value);
        // A single element is read again for each position.
        auto source = [&](size_t k) { return count == 1 ? 0 : k; };
        if (mxIsCell(t)) {
            for (size_t k = 0; k < to.size(); ++k) {
                const mxArray* c = mxGetCell(value, source(k));
                // Contents are copied, as a container owns what it holds and one source may be
                // written to several places.
                mxSetCell(t, to[k], c != nullptr ? duplicate(c, pos).release() : nullptr);
            }
            return target;
        }
        if (mxIsStruct(t)) {
            for (int f = 0; f < mxGetNumberOfFields(t); ++f) {
                // Fields are matched by name, since two structs can list the same fields in a
                // different order. A field the value lacks is cleared in the element written.
                const int vf = mxGetFieldNumber(value, mxGetFieldNameByNumber(t, f));
                for (size_t k = 0; k < to.size(); ++k) {
                    const mxArray* c = vf >= 0 ? mxGetFieldByNumber(value, source(k), vf) : nullptr;
                    mxSetFieldByNumber(t, to[k], f, c != nullptr ? duplicate(c, pos).release() : nullptr);
                }
            }
            return target;
        }
        // Equal class and complexity means the bytes can be moved as they are. Otherwise the loop
        // at the end converts each element through readElement and writeElement.
        if (mxGetClassID(t) == mxGetClassID(value) && mxIsComplex(t) == mxIsComplex(value)) {
            const size_t size = mxGetElementSize(t);
            for (size_t k = 0; k < to.size(); ++k) {
                std::memcpy(static_cast<std::byte*>(mxGetData(t)) + to[k] * size,
                            static_cast<const std::byte*>(mxGetData(value)) + source(k) * size, size);
                if (mxIsComplex(t))
                    std::memcpy(static_cast<std::byte*>(mxGetImagData(t)) + to[k] * size,
                                static_cast<const std::byte*>(mxGetImagData(value)) + source(k) * size, size);
            }
            return target;
        }
        for (size_t k = 0; k < to.size(); ++k) writeElement(t, to[k], readElement(value, source(k)), pos);
        return target;
    }

    // Makes the target able to hold the value before writing: first the kind of container, then
    // the fields, then the numeric class and complexity. After that placeInto can write without
    // losing a field or an imaginary part.
    MxPtr place(MxPtr target, const mxArray* value, const std::vector<size_t>& to, size_t pos) {
        const mxArray* t = target.get();
        const bool tc = isContainer(mxGetClassID(t)), vc = isContainer(mxGetClassID(value));
        if (mxIsCell(t) && !mxIsCell(value))
            throw errorAt("cannot assign a " + std::string(mxGetClassName(value)) + " into a cell with '()' (use '{}')", pos);
        if (tc != vc || (tc && mxGetClassID(t) != mxGetClassID(value))) {
            if (mxGetNumberOfElements(t) == 0 || (isEmptyLike(t) && !tc)) {
                MxPtr fresh = createEmptyLike(value, pos);
                target = grow(std::move(fresh), mxGetM(t), mxGetN(t), pos);
            } else {
                throw errorAt(std::string("cannot assign a ") + mxGetClassName(value) + " value into a " +
                                  mxGetClassName(t) + " array",
                              pos);
            }
        }
        if (mxIsStruct(target.get())) {
            // Done for all of the value's fields first, because placeInto goes through the
            // target's fields and would pass over one that is missing there.
            for (int f = 0; f < mxGetNumberOfFields(value); ++f)
                target = withField(std::move(target), mxGetFieldNameByNumber(value, f), pos);
        }
        if (!isContainer(mxGetClassID(target.get()))) {
            const mxClassID cls = assignedClass(target.get(), value);
            // A complex array stays complex, and a real one becomes complex if the value has an
            // imaginary part that is not zero.
            const bool complex = mxIsComplex(target.get()) || anyImaginary(value);
            if (cls != mxGetClassID(target.get()) || complex != mxIsComplex(target.get())) {
                MxPtr converted = createValueArray(cls, mxGetM(target.get()), mxGetN(target.get()), complex, pos);
                // The elements already there are converted as well, since an array has a single
                // class: a logical array that receives 2.5 becomes double throughout.
                for (size_t i = 0; i < mxGetNumberOfElements(target.get()); ++i)
                    writeElement(converted.get(), i, readElement(target.get(), i), pos);
                target = std::move(converted);
            }
        }
        return placeInto(std::move(target), value, to, pos);
    }

    static bool isEmptyLike(const mxArray* a) { return mxGetNumberOfElements(a) == 0; }

    MxPtr remove(const mxArray* base, const std::vector<Selection>& sel, size_t pos) {
        const size_t m = mxGetM(base), n = mxGetN(base);
        std::vector<char> gone;
        size_t rm = m, rn = n;
        std::vector<size_t> keep;
        if (sel.size() == 1) {
            // Flags instead of a list make repeated subscripts harmless: "v([2 2]) = []" removes
            // one element.
            gone.assign(m * n, 0);
            if (sel[0].colon) gone.assign(m * n, 1);
            for (const size_t i : sel[0].at) {
                if (i >= m * n) throw errorAt("index " + std::to_string(i + 1) + " to delete is out of range", pos);
                gone[i] = 1;
            }
            for (size_t i = 0; i < m * n; ++i)
                if (!gone[i]) keep.push_back(i);
            // A vector keeps its orientation. A matrix that loses single elements cannot stay
            // rectangular and becomes a row: removing one from a 3-by-3 leaves 1-by-8. If nothing
            // was removed its shape is kept.
            if (m == 1) { rm = 1; rn = keep.size(); }
            else if (n == 1) { rm = keep.size(); rn = 1; }
            else if (keep.size() == m * n) { rm = m; rn = n; }
            else { rm = 1; rn = keep.size(); }
            return gather(base, keep, rm, rn, pos);
        }
        if (sel.size() != 2 || (!sel[0].colon && !sel[1].colon))
            throw errorAt("deleting elements needs ':' for all but one subscript", pos);
        // With "a(2, :) = []" the ':' is the column subscript, so rows are removed; otherwise
        // columns. If both are ':' the rows count as removed, which leaves 0-by-n.
        const bool rowsGo = sel[1].colon;
        const Selection& s = rowsGo ? sel[0] : sel[1];
        const size_t size = rowsGo ? m : n;
        gone.assign(size, s.colon ? 1 : 0);
        for (const size_t i : s.at) {
            if (i >= size) throw errorAt("index " + std::to_string(i + 1) + " to delete is out of range", pos);
            gone[i] = 1;
        }
        size_t left = 0;
        for (const char g : gone) left += g ? 0 : 1;
        rm = rowsGo ? left : m;
        rn = rowsGo ? n : left;
        // For a 3-by-2 array without its second row this keeps positions 0, 2, 3 and 5, which in
        // column order are the 2-by-2 result.
        for (size_t c = 0; c < n; ++c)
            for (size_t r = 0; r < m; ++r)
                if (!gone[rowsGo ? r : c]) keep.push_back(r + c * m);
        return gather(base, keep, rm, rn, pos);
    }
};

}  // namespace

// Gives a value for the simple literals alone; an empty result says that the text needs
// `evaluate`, not that it is invalid.
std::optional<double> plainNumber(std::string_view text) { return Parser::plainDecimal(text); }

mx::MxPtr evaluate(std::string_view text, const Workspace* workspace, const EvalLimits& limits) {
    // Skips the arena, the parser and the evaluator. It must agree with them on each text it
    // accepts, so a change to how numbers are read or negated has to be made in both places.
    if (const std::optional<double> literal = Parser::plainDecimal(text)) {
        MxPtr out = createValueArray(mxDOUBLE_CLASS, 1, 1, false, text.find_first_not_of(" ["));
        store<double>(mxGetData(out.get()), 0, *literal);
        return out;
    }
    // Declared before the parser and the tree, so that it is destroyed after them: the destructors
    // of the nodes run over memory it owns.
    Arena arena;
    Parser parser(text, limits, arena);
    const NodePtr root = parser.parseAll();
    if (root->kind == Node::Kind::Constant) {
        return std::move(root->constant);  // a lone literal is the value itself: handed over, not copied
    }
    Evaluator evaluator(workspace, limits, text);
    return evaluator.finish(*root);
}

void assign(std::string_view target, std::string_view value, size_t value_offset, Workspace& workspace,
            const EvalLimits& limits) {
    // Shared by the trees of both sides and declared first, so it outlives them.
    Arena arena;
    Parser targetParser(target, limits, arena);
    const NodePtr lhs = targetParser.parseTarget();
    Parser valueParser(value, limits, arena);
    NodePtr rhs;
    Evaluator evaluator(&workspace, limits, value);
    // Declared outside the try block because it is used after it. finish returns an owned array,
    // so the value does not depend on the tree of the right-hand side or on the variable that is
    // about to change: "x = x" and "x(2) = x" read the old x.
    Val result;
    try {
        // The right-hand side is evaluated before the target's subscripts and before the variable
        // is fetched, so its errors come first and leave the assignment undone.
        rhs = valueParser.parseAll();
        result = Val::own(evaluator.finish(*rhs));
    } catch (const UndefinedNameError& e) {
        // Positions in the value count from its own start, and the offset moves them to the text
        // it was cut from. This type is caught first and thrown again as itself, so that the
        // undefined name is not lost. Errors in the target are not shifted.
        throw UndefinedNameError(e.what(), e.position() + value_offset, e.name());
    } catch (const ParseError& e) {
        throw ParseError(e.what(), e.position() + value_offset);
    }
    Budget budget(limits);
    Evaluator targetEval(&workspace, limits, target);
    Assigner assigner(targetEval, budget);
    const mxArray* current = workspace.own(lhs->name);
    // Without accessors this just hands back the evaluated value. With them it builds a changed
    // copy beside the current one.
    MxPtr updated = assigner.apply(current, lhs->accessors, 0, result, std::string(lhs->name));
    budget.check(mxGetM(updated.get()), mxGetN(updated.get()), 0, mxGetClassID(updated.get()));
    // Reached once everything that can be refused has been checked, so a failed assignment does
    // not store a half-built value.
    workspace.assign(lhs->name, std::move(updated));
}

}  // namespace sfhost
