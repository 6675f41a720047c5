/*
 * Collects messages up to a cap, counting errors and overflow separately, and builds the text only
 * when asked.
 */
#include "diagnostics.hpp"

namespace sfhost::model {

void Diagnostics::add(Diagnostic::Severity severity, int line, std::string message) {
    if (items_.size() < kMaxDiagnostics) {
        items_.push_back({severity, line, std::move(message)});
    } else {
        ++dropped_;
    }
    // Counted outside the cap, so hasErrors() turns true even for an error that follows 100
    // warnings.
    if (severity == Diagnostic::Severity::Error) {
        ++errors_;
    }
}

std::string Diagnostics::format(const Diagnostic& d) const {
    std::string out = file_;
    if (d.line > 0) {
        out += ":" + lineLocation(parts_, d.line);
    }
    out += d.severity == Diagnostic::Severity::Error ? ": error: " : ": warning: ";
    return out + d.message;
}

std::string Diagnostics::render() const {
    std::string out;
    for (const Diagnostic& d : items_) {
        out += format(d) + "\n";
    }
    // After 103 calls to add, 100 formatted lines precede this one, which reports 3.
    if (dropped_ > 0) {
        out += file_ + ": ... and " + std::to_string(dropped_) +
               (dropped_ == 1 ? " more diagnostic\n" : " more diagnostics\n");
    }
    return out;
}

}  // namespace sfhost::model
