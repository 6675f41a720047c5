// The literal front of the evaluator, and the splitting of a parameter list.

#include "param_parser.hpp"

#include <algorithm>
#include <array>

#include "evaluator.hpp"
#include "values.hpp"

namespace sfhost {

// Turns parameter text into values or pieces, and cuts user text down to a length fit for error
// messages. parseLiteral hands its text to evaluate with a null second argument, so there are no
// variables to look up. The splitter walks the list once with a stack of open bracket positions
// and cuts at a comma when that stack is empty. It checks brackets and quotes but does not parse
// what a piece contains. The overload that fills views does the work; the other copies its result
// into strings.
mx::MxPtr parseLiteral(std::string_view text) { return evaluate(text, nullptr); }

std::string shortened(std::string_view text) {
    if (text.size() <= kQuoteLength) {
        return std::string(text);
    }
    // The text is longer than the limit here, so text[cut] exists. A continuation byte at that
    // place means the cut would split a character: with a three-byte character at offsets 58 to
    // 60, cut moves from 60 back to 58.
    size_t cut = kQuoteLength;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;  // never inside a UTF-8 sequence
    }
    return std::string(text.substr(0, cut)) + "...";
}

std::string quote(std::string_view text) { return "'" + shortened(text) + "'"; }

// The pieces point into list, so its characters must outlive them. A throw leaves the pieces found
// before the error in the vector.
void splitTopLevel(std::string_view list, std::vector<std::string_view>& pieces) {
    pieces.clear();
    std::vector<size_t> open;  // positions of the open brackets
    size_t pieceStart = 0;

    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto isCloser = [](char c) { return c == ']' || c == '}' || c == ')'; };
    auto addPiece = [&](size_t end, size_t errorPos) {
        size_t b = pieceStart;
        size_t e = end;
        while (b < e && isSpace(list[b])) ++b;
        while (e > b && isSpace(list[e - 1])) --e;
        // A comma needs text on both sides: "1,,2" fails at position 2, the second comma, and "1,"
        // also at 2, the end of the list.
        if (b == e) throw ParseError("empty parameter at position " + std::to_string(errorPos),
                                     errorPos);
        pieces.emplace_back(list.substr(b, e - b));
    };
    auto describe = [&](size_t at) { return values::describeAt(list, at); };
    auto closerOf = [](char c) { return c == '[' ? ']' : c == '{' ? '}' : ')'; };

    // A blank list means no parameters; without this return the last addPiece would throw for it.
    if (std::all_of(list.begin(), list.end(), isSpace)) return;

    // The bytes the loop below acts on; runs of any other bytes are skipped at once.
    static constexpr std::array<bool, 256> kActs = [] {
        std::array<bool, 256> acts{};
        for (const unsigned char c : std::string_view("'\"[{(]}),")) acts[c] = true;
        return acts;
    }();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!kActs[static_cast<unsigned char>(list[i])]) continue;
        const char c = list[i];
        if (c == '\'' || c == '"') {
            const size_t quote = i;
            for (++i;; ++i) {
                if (i >= list.size())
                    throw ParseError(std::string("expected ") + (c == '\'' ? "\"'\"" : "'\"'") +
                                         " to close the string opened at position " +
                                         std::to_string(quote) + ", found " + describe(i),
                                     i);
                if (list[i] == c) {
                    // A doubled quote belongs to the string: in 'it''s' the pair at offsets 3 and
                    // 4 is passed over and the string ends at 6.
                    if (i + 1 < list.size() && list[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            continue;
        }
        if (c == '[' || c == '{' || c == '(') {
            open.push_back(i);
            continue;
        }
        if (isCloser(c)) {
            // Comes first because open.back() below needs a non-empty stack.
            if (open.empty()) throw ParseError("unexpected " + describe(i), i);
            const char expected = closerOf(list[open.back()]);
            if (c != expected)
                throw ParseError(std::string("expected '") + expected + "' to close '" +
                                     list[open.back()] + "' opened at position " +
                                     std::to_string(open.back()) + ", found " + describe(i),
                                 i);
            open.pop_back();
            continue;
        }
        if (c == ',' && open.empty()) {
            addPiece(i, i);
            pieceStart = i + 1;
        }
    }
    if (!open.empty())
        throw ParseError(std::string("expected '") + closerOf(list[open.back()]) + "' to close '" +
                             list[open.back()] + "' opened at position " +
                             std::to_string(open.back()) + ", found " + describe(list.size()),
                         list.size());
    addPiece(list.size(), list.size());
}

std::vector<std::string> splitTopLevel(std::string_view list) {
    std::vector<std::string_view> views;
    splitTopLevel(list, views);
    return {views.begin(), views.end()};
}

}  // namespace sfhost
