// What every model reader shares: adding records and fields to the tree, in file order, within
// the limits, and errors that name the file, the part and the line.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mdl_reader.hpp"
#include "tree_storage.hpp"

namespace sfhost::model {

class TreeBuilder {
public:
    // Starts a new tree for `file`, with its root record open.
    TreeBuilder(MdlFile& file, const MdlLimits& limits);
    ~TreeBuilder();

    // A new record inside the innermost open one, open until closeRecord. Throws MdlError past
    // the depth or count limits.
    void openRecord(std::string_view name, int line, int depth);
    void closeRecord();
    // A field of the innermost open record. Throws MdlError past the count limit.
    void addField(std::string_view key, MdlValue::Kind kind, std::string_view text, int line);
    // The innermost open record's name and line (the root's: "" and 0).
    std::string_view openName() const;
    int openLine() const;
    // Hands the tree to the file, every record closed. Nothing can be added after it.
    void finish();

    // For a reader that assembles its records out of file order before adding them: the limit
    // checks alone, and the parts of a record or field added without them.
    void countRecord(int line, int depth);
    void countField(int line);
    uint32_t symbol(std::string_view name);
    // The symbol of a name already in the tree's table, or one that no record or field has.
    uint32_t findSymbol(std::string_view name) const noexcept { return tree_->symbols.find(name); }
    std::string_view symbolText(uint32_t symbol) const { return tree_->symbols.text(symbol); }
    detail::ValueRef value(std::string_view text);
    std::string_view valueText(const detail::ValueRef& value) const { return tree_->text(value); }
    void openRecord(uint32_t symbol, int line);
    void addField(uint32_t symbol, MdlValue::Kind kind, const detail::ValueRef& value, int line);

    MdlFile& file() noexcept { return file_; }
    const MdlLimits& limits() const noexcept { return limits_; }

    // Throws MdlError for a line of the tree (resolved to its part, if it lies in one).
    [[noreturn]] void fail(int line, const std::string& message) const;

private:
    void push(uint32_t head, const detail::ValueRef& payload, int line);

    MdlFile& file_;
    const MdlLimits& limits_;
    std::unique_ptr<detail::TreeStorage> tree_;
    struct Open {
        uint32_t entry;
        int line;
    };
    std::vector<Open> open_;
    size_t records_ = 1;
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
