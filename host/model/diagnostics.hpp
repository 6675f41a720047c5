// Diagnostics of a model build: every warning and error with the file and line it concerns.
// The first kMaxDiagnostics are kept; later ones are only counted, so that a flood (a million
// lines into one input) neither fills the memory nor buries the first messages.
#pragma once

#include <string>
#include <vector>

#include "mdl_reader.hpp"

namespace sfhost::model {

struct Diagnostic {
    enum class Severity { Warning, Error };
    Severity severity = Severity::Error;
    int line = 0;  // 0 when no line applies
    std::string message;
};

inline constexpr size_t kMaxDiagnostics = 100;

class Diagnostics {
public:
    // `parts`: the line ranges of a package's parts, so that a line is named by its part.
    explicit Diagnostics(std::string file = {}, std::vector<MdlPart> parts = {})
        : file_(std::move(file)), parts_(std::move(parts)) {}

    void error(int line, std::string message) { add(Diagnostic::Severity::Error, line, std::move(message)); }
    void warning(int line, std::string message) { add(Diagnostic::Severity::Warning, line, std::move(message)); }

    bool hasErrors() const noexcept { return errors_ > 0; }
    size_t errorCount() const noexcept { return errors_; }
    // The kept diagnostics, and how many more there were.
    const std::vector<Diagnostic>& items() const noexcept { return items_; }
    size_t dropped() const noexcept { return dropped_; }
    const std::string& file() const noexcept { return file_; }

    // "FILE:LINE: error: message" ("FILE:PART:LINE: ..." for a line of a package part,
    // "FILE: ..." without a line).
    std::string format(const Diagnostic& diagnostic) const;
    // Every kept diagnostic formatted, one line each, in the order they were found; then
    // "FILE: ... and N more diagnostics" when some were dropped.
    std::string render() const;

private:
    void add(Diagnostic::Severity severity, int line, std::string message);
    std::string file_;
    std::vector<MdlPart> parts_;
    std::vector<Diagnostic> items_;
    size_t errors_ = 0;
    size_t dropped_ = 0;
};

}  // namespace sfhost::model
