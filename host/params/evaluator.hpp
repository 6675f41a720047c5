// The expression evaluator: a dialog parameter, a mask value or a model setting is an
// expression in the platform's matrix language, evaluated in a workspace. The README lists the
// language and the function table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mx_array.hpp"
#include "param_parser.hpp"
#include "workspace.hpp"

namespace sfhost {

// Bounds on one evaluation; each, when passed, is a ParseError that names it.
struct EvalLimits {
    size_t max_elements = size_t{1} << 24;  // elements of any one value (cell contents included)
    size_t max_range = size_t{1} << 24;     // elements of a range a:b or a:s:b
    int max_depth = 64;                     // nesting of brackets, parentheses and calls
};

// A name that is neither a variable nor a function of the table, at `position`.
class UndefinedNameError : public ParseError {
public:
    UndefinedNameError(const std::string& message, size_t position, std::string name)
        : ParseError(message, position), name_(std::move(name)) {}
    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
};

// Evaluates `text` (one expression) with names resolved in `workspace` and its parents
// (none when nullptr). Throws ParseError: the message says what failed and where, position()
// is the zero-based offset in `text`.
mx::MxPtr evaluate(std::string_view text, const Workspace* workspace, const EvalLimits& limits = {});

// The value of a plain decimal literal with blanks around (`13`, ` 0.25`, `1e-3`), alone or as
// the one element of brackets (`[30]`), as `evaluate` reads it (a 1-by-1 double); nothing for
// any other text.
std::optional<double> plainNumber(std::string_view text);

// Runs one assignment `target = value` into `workspace`: `target` is a name, optionally
// followed by field names and indices (`s.a.b`, `v(3)`, `m(2,:)`, `c{2}`), and `value` an
// expression evaluated in `workspace`. An error's message counts positions in the text it is
// about (the target or the value); its position() counts from the start of `target`, taking
// `value` to start at `value_offset`.
void assign(std::string_view target, std::string_view value, size_t value_offset, Workspace& workspace,
            const EvalLimits& limits = {});

}  // namespace sfhost
