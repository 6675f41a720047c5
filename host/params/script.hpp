// Scripts of assignments: a variables file, a model callback, a mask's initialization code.
// The subset read: `name = expr`, `s.field = expr`, `v(3) = expr`, `c{2} = expr`, separated by
// line ends, `;` or `,`; `%` comments, `%{ ... %}` block comments and `...` continuation;
// `clear`, `clc`, `close ...` and `format ...` are skipped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "evaluator.hpp"
#include "workspace.hpp"

namespace sfhost {

// What happens at a statement outside the subset.
enum class Unsupported {
    Error,          // a ScriptError naming the origin and line (a variables file)
    SkipScript,     // nothing of the script runs; one warning (a model callback)
    SkipStatement,  // that statement is left out with a warning, the rest runs (mask code)
};

struct ScriptOptions {
    Unsupported unsupported = Unsupported::Error;
    EvalLimits limits{};
    int first_line = 1;  // the line number of the script's first line in its file
};

// An error in a script: `origin` (the file or callback) and the line, and what went wrong.
class ScriptError : public std::runtime_error {
public:
    ScriptError(std::string origin, int line, const std::string& message)
        : std::runtime_error(message), origin_(std::move(origin)), line_(line) {}
    const std::string& origin() const noexcept { return origin_; }
    int line() const noexcept { return line_; }

private:
    std::string origin_;
    int line_;
};

struct ScriptWarning {
    int line = 0;
    std::string message;  // names the origin and the statement
};

struct ScriptResult {
    std::vector<ScriptWarning> warnings;
    bool skipped = false;  // the whole script was skipped (Unsupported::SkipScript)
};

// Runs `text` into `workspace`. `origin` names the script in messages ("vars.m", "PreLoadFcn").
// An error in a supported statement (a value that does not evaluate, a bound passed) is a
// ScriptError in every mode; statements before it have run.
ScriptResult runScript(std::string_view text, const std::string& origin, Workspace& workspace,
                       const ScriptOptions& options = {});

}  // namespace sfhost
