// What every model reader shares: adding records and fields to the tree within the limits, and
// errors that name the file, the part and the line.
#pragma once

#include <string>

#include "mdl_reader.hpp"

namespace sfhost::model {

class TreeBuilder {
public:
    // Starts `file` with its root record (records[0]) when it has none.
    TreeBuilder(MdlFile& file, const MdlLimits& limits);

    // A new record under `parent`; its index. Throws MdlError past the depth or count limits.
    size_t addRecord(size_t parent, std::string name, int line, int depth);
    void addField(size_t record, std::string key, MdlValue value, int line);

    MdlFile& file() noexcept { return file_; }
    const MdlLimits& limits() const noexcept { return limits_; }

    // Throws MdlError for a line of the tree (resolved to its part, if it lies in one).
    [[noreturn]] void fail(int line, const std::string& message) const;

private:
    MdlFile& file_;
    const MdlLimits& limits_;
    size_t fields_ = 0;
};

// Throws MdlError for `line` of `file` (resolved to its part, if it lies in one).
[[noreturn]] void failAt(const MdlFile& file, int line, const std::string& message);

}  // namespace sfhost::model

namespace sfhost::model {

// The readers of the two package containers; parseModelTree picks one by content.
MdlFile parsePackage(std::string_view text, std::string path, const MdlLimits& limits);
MdlFile parseSlx(std::string_view bytes, std::string path, const MdlLimits& limits);

}  // namespace sfhost::model
