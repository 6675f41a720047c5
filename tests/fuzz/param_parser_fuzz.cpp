// Fuzz target: the expression evaluator and the script reader. Any text either evaluates into
// a well-formed array or is turned down with a ParseError pointing inside the text; as a
// script it runs into a workspace or stops with a ScriptError; every value made is walked
// through the public views, element by element. The bounds are small, so that no input costs
// much memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evaluator.hpp"
#include "fuzz_support.hpp"
#include "script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const sfhost::Workspace variables = sfb_fuzz::sampleVariables();
    const sfhost::EvalLimits limits{.max_elements = size_t{1} << 16, .max_range = size_t{1} << 16, .max_depth = 64};
    for (const sfhost::Workspace* vars : {static_cast<const sfhost::Workspace*>(nullptr), &variables}) {
        try {
            const sfhost::mx::MxPtr array = sfhost::evaluate(text, vars, limits);
            sfb_fuzz::walk(array.get());
        } catch (const sfhost::ParseError& e) {
            sfb_fuzz::require(e.position() <= text.size(), "a parse error points inside the text");
        }
    }
    try {
        for (const auto& piece : sfhost::splitTopLevel(text)) {
            try {
                sfb_fuzz::walk(sfhost::parseLiteral(piece).get());
            } catch (const sfhost::ParseError&) {
            }
        }
    } catch (const sfhost::ParseError&) {
    }
    sfhost::Workspace scope(&variables, "fuzz script");
    scope.setMaxTotalElements(size_t{1} << 18);
    sfhost::ScriptOptions options;
    options.limits = limits;
    options.unsupported = sfhost::Unsupported::SkipStatement;
    try {
        sfhost::runScript(text, "fuzz", scope, options);
    } catch (const sfhost::ScriptError& e) {
        sfb_fuzz::require(e.line() >= 1, "a script error names a line");
    }
    sfb_fuzz::require(scope.totalElements() <= scope.maxTotalElements(), "the workspace stays within its bound");
    for (const std::string& name : scope.names()) sfb_fuzz::walk(scope.lookup(name));
    return 0;
}
