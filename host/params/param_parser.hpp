// Parse errors and quoting shared by the evaluator and its callers; the splitting of a
// comma-separated parameter list; parseLiteral, the evaluator without a workspace.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mx_array.hpp"

namespace sfhost {

// A literal that does not parse: the message names what was expected; `position` is the
// zero-based offset in the text where parsing failed.
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& message, size_t position)
        : std::runtime_error(message), position_(position) {}
    size_t position() const noexcept { return position_; }

private:
    size_t position_;
};

// User text (a literal, a name, a field value) for a message: text longer than kQuoteLength
// bytes is cut to its first kQuoteLength (at a character boundary) followed by "...", so that a
// huge or deeply nested literal does not turn into a huge message. `quote` adds single quotes.
inline constexpr size_t kQuoteLength = 60;
std::string shortened(std::string_view text);
std::string quote(std::string_view text);

// Evaluates one value that refers to no variables (see evaluator.hpp). Throws ParseError.
mx::MxPtr parseLiteral(std::string_view text);

// Splits a comma-separated list of literals at its top-level commas (not inside brackets,
// braces, parentheses or quotes), trimming blanks around each piece. Throws ParseError for
// unbalanced brackets or an unterminated string.
std::vector<std::string> splitTopLevel(std::string_view list);
// The same into `pieces` (cleared first), each a view of `list`.
void splitTopLevel(std::string_view list, std::vector<std::string_view>& pieces);

}  // namespace sfhost
