// Diagnostics of a model build: every warning and error with the file and line it concerns.
#pragma once

#include <string>
#include <vector>

namespace sfhost::model {

struct Diagnostic {
    enum class Severity { Warning, Error };
    Severity severity = Severity::Error;
    int line = 0;  // 0 when no line applies
    std::string message;
};

class Diagnostics {
public:
    explicit Diagnostics(std::string file = {}) : file_(std::move(file)) {}

    void error(int line, std::string message) { add(Diagnostic::Severity::Error, line, std::move(message)); }
    void warning(int line, std::string message) { add(Diagnostic::Severity::Warning, line, std::move(message)); }

    bool hasErrors() const noexcept { return errors_ > 0; }
    size_t errorCount() const noexcept { return errors_; }
    const std::vector<Diagnostic>& items() const noexcept { return items_; }
    const std::string& file() const noexcept { return file_; }

    // "FILE:LINE: error: message" ("FILE: ..." without a line).
    std::string format(const Diagnostic& diagnostic) const;
    // Every diagnostic formatted, one line each, in the order they were found.
    std::string render() const;

private:
    void add(Diagnostic::Severity severity, int line, std::string message);
    std::string file_;
    std::vector<Diagnostic> items_;
    size_t errors_ = 0;
};

}  // namespace sfhost::model
