// The reader of the text model format (.mdl): a tokenizer and a parser into a tree of records.
//
// A file is a sequence of `Name value` fields and `Name { ... }` records. A value is one or more
// consecutive double-quoted strings (joined into one), a bare token (`S-Function`, `6.4`, `on`)
// or a bracketed vector (`[100, 200, 130, 230]`, kept as its text). The parser keeps every
// record and field with its line, so that later stages can name where a value came from; it
// knows no record by name. It is iterative and bounded: nesting deeper than the limit, a file
// larger than the limit, NUL bytes, unterminated strings or vectors and unbalanced braces are
// errors with the file and line, never a crash.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sfhost::model {

// A file that cannot be read or is not in the format. what() is "FILE:LINE: message" (or
// "FILE: message" when no line applies).
class MdlError : public std::runtime_error {
public:
    MdlError(const std::string& file, int line, const std::string& message);
    int line() const noexcept { return line_; }

private:
    int line_;
};

struct MdlValue {
    enum class Kind { String, Bare, Vector };
    Kind kind = Kind::Bare;
    std::string text;  // strings unescaped and joined; a vector with its brackets
};

struct MdlField {
    std::string key;
    MdlValue value;
    int line = 0;
};

struct MdlRecord {
    std::string name;
    int line = 0;
    std::vector<MdlField> fields;   // in file order; a repeated key keeps every occurrence
    std::vector<size_t> children;   // indices into MdlFile::records, in file order

    // The first field named `key`, or nullptr.
    const MdlField* field(std::string_view key) const noexcept;
};

struct MdlLimits {
    size_t max_bytes = size_t{1} << 30;  // larger files are refused before they are read
    int max_depth = 64;                  // records nested deeper than this are refused
};

struct MdlFile {
    std::string path;                 // as given; used in every diagnostic
    std::vector<MdlRecord> records;   // records[0] is the file itself (no name, line 0)

    const MdlRecord& root() const { return records.front(); }
    const MdlRecord& at(size_t index) const { return records[index]; }
    // The first child of `parent` named `name`, or nullptr.
    const MdlRecord* child(const MdlRecord& parent, std::string_view name) const noexcept;
};

// Parses `text`; `path` names it in errors. Throws MdlError.
MdlFile parseMdl(std::string_view text, std::string path, const MdlLimits& limits = {});

// The whole content of a regular file of at most `max_bytes` bytes. The file is opened without
// blocking and checked before anything is read, so that a named pipe, a device (/dev/zero) or a
// folder is refused at once instead of hanging or growing without end. Throws MdlError naming
// the file when it cannot be opened or read, is not a regular file, or is larger than the limit.
std::string readRegularFile(const std::filesystem::path& file, size_t max_bytes);

// Reads and parses a file. Throws MdlError when it cannot be opened or read, is not a regular
// file, is larger than the limit, or does not parse.
MdlFile readMdl(const std::filesystem::path& file, const MdlLimits& limits = {});

}  // namespace sfhost::model
