// The model tree and the entry point that reads it from any of the three containers a model is
// saved in: the classic text (.mdl), the text package (.mdl) and the zipped package (.slx).
//
// The container is recognised by content, never by the file name: a zip (`PK\3\4`) is an .slx,
// a first line `# MathWorks OPC Text Package` a text package, anything else classic text. Each
// container has a reader of its own (classic_reader.cpp, package_reader.cpp, slx_reader.cpp);
// the XML of both packages goes through one XML tree reader (xml_tree_reader.cpp). All of them
// produce the same tree of records and fields in the classic file's shape, so that nothing
// after the readers knows which container a model came from.
//
// Every record and field keeps its line. In a package, each part has a range of lines of its
// own in the tree (MdlFile::parts), so that a line names the part and the line inside it
// (`demo.slx:simulink/systems/system_root.xml:42`).
//
// Reading is bounded for every container (MdlLimits): the file size, the nesting depth, the
// counts of records and fields, the parts of a package (their number, each one's and their total
// size, the compression ratio of a zip entry, checked before it is inflated) and the XML nodes.
// No part name ever becomes a path and nothing is written to disk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sfhost::model {

// A field's text without the blanks and line ends around it.
inline std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A file that cannot be read or is not in its format. what() is "FILE:LINE: message",
// "FILE:PART:LINE: message" for a line of a package part, or "FILE: message" without a line.
class MdlError : public std::runtime_error {
public:
    MdlError(const std::string& file, int line, const std::string& message);
    MdlError(const std::string& file, const std::string& part, int line, const std::string& message);
    int line() const noexcept { return line_; }

private:
    int line_;
};

// The kinds of a field's value: a double-quoted string (unescaped, its pieces joined), a bare
// word, or a bracketed vector kept as its text.
struct MdlValue {
    enum class Kind { String, Bare, Vector };
};

namespace detail {
struct TreeStorage;
}

// What the handles of the tree share. A handle reads as a pointer does: one that names nothing
// (a missing field, say) is false and equals nullptr, and `->` and `*` reach what it names.
template <class Self>
class MdlHandle {
public:
    MdlHandle() = default;
    MdlHandle(std::nullptr_t) noexcept {}
    explicit operator bool() const noexcept { return tree_ != nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return tree_ == nullptr; }
    bool operator==(const MdlHandle&) const noexcept = default;
    const Self* operator->() const noexcept { return static_cast<const Self*>(this); }
    const Self& operator*() const noexcept { return static_cast<const Self&>(*this); }

protected:
    MdlHandle(const detail::TreeStorage* tree, uint32_t entry) noexcept : tree_(tree), entry_(entry) {}
    const detail::TreeStorage* tree_ = nullptr;
    uint32_t entry_ = 0;
};

// A field of a record: a handle into its tree, valid while the MdlFile lives.
class MdlField : public MdlHandle<MdlField> {
public:
    using MdlHandle::MdlHandle;

    std::string_view key() const noexcept;
    MdlValue::Kind kind() const noexcept;
    std::string_view text() const noexcept;  // strings unescaped and joined; a vector with its brackets
    int line() const noexcept;

private:
    friend class MdlRecord;
    template <class Item>
    friend class MdlRange;
    MdlField(const detail::TreeStorage* tree, uint32_t entry) noexcept : MdlHandle(tree, entry) {}
};

class MdlRecord;

// A key that many records are searched for ("Name", "BlockType"): where it stands in a tree's
// table of names is looked up once and kept for the tree searched last, so that searching a
// record for it costs the scan of that record alone. Meant for keys that live as long as the
// program (`static const MdlKey kName("Name")`); any thread may use one.
class MdlKey {
public:
    constexpr explicit MdlKey(std::string_view text) noexcept : text_(text) {}
    MdlKey(const MdlKey&) = delete;
    MdlKey& operator=(const MdlKey&) = delete;
    std::string_view text() const noexcept { return text_; }

private:
    friend class MdlRecord;
    std::string_view text_;
    // The tree's serial number << 25 | the key's symbol + 1 there (0: not in that tree); 0 for
    // no tree yet.
    mutable std::atomic<uint64_t> cache_{0};
};

// The fields or the child records of a record, in file order.
template <class Item>
class MdlRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = const Item*;
        using reference = Item;
        iterator() = default;
        Item operator*() const noexcept;
        iterator& operator++() noexcept;
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }

    private:
        friend class MdlRange;
        iterator(const detail::TreeStorage* tree, uint32_t at, uint32_t end) : tree_(tree), at_(at), end_(end) {
            settle();
        }
        void settle() noexcept;  // on to the next entry of the kind, or the end
        const detail::TreeStorage* tree_ = nullptr;
        uint32_t at_ = 0;
        uint32_t end_ = 0;
    };
    iterator begin() const noexcept { return iterator(tree_, begin_, end_); }
    iterator end() const noexcept { return iterator(tree_, end_, end_); }
    bool empty() const noexcept { return begin() == end(); }

private:
    friend class MdlRecord;
    MdlRange(const detail::TreeStorage* tree, uint32_t begin, uint32_t end) : tree_(tree), begin_(begin), end_(end) {}
    const detail::TreeStorage* tree_ = nullptr;
    uint32_t begin_ = 0;
    uint32_t end_ = 0;
};

// A record of the tree: a handle, valid while the MdlFile lives.
class MdlRecord : public MdlHandle<MdlRecord> {
public:
    using MdlHandle::MdlHandle;

    std::string_view name() const noexcept;
    int line() const noexcept;
    MdlRange<MdlField> fields() const noexcept;     // in file order; a repeated key keeps every occurrence
    MdlRange<MdlRecord> children() const noexcept;  // in file order
    // The first field named `key`; a false handle without one.
    MdlField field(std::string_view key) const noexcept;
    MdlField field(const MdlKey& key) const noexcept;
    // The first child named `name`; a false handle without one.
    MdlRecord child(std::string_view name) const noexcept;

private:
    friend class MdlFile;
    template <class Item>
    friend class MdlRange;
    MdlRecord(const detail::TreeStorage* tree, uint32_t entry) noexcept : MdlHandle(tree, entry) {}
};

struct MdlLimits {
    size_t max_bytes = size_t{1} << 30;  // larger files are refused before they are read
    int max_depth = 64;                  // records nested deeper than this are refused
    // The tree costs about 9 bytes a record and a field, besides their values: these caps keep
    // its entries under about 100 MB for any file (a model of 100,000 blocks needs a tenth of them).
    size_t max_records = size_t{1} << 21;  // records of the whole tree
    size_t max_fields = size_t{1} << 23;   // fields of the whole tree
    size_t max_parts = 10000;                    // entries of a zip, parts of a text package
    size_t max_part_bytes = size_t{256} << 20;   // one part, uncompressed
    size_t max_total_bytes = size_t{1} << 30;    // all parts read, uncompressed
    uint64_t max_ratio = 200;                    // uncompressed / compressed size of a zip entry ...
    size_t ratio_from_bytes = size_t{1} << 20;   // ... checked for entries larger than this
    size_t max_xml_nodes = size_t{1} << 24;      // elements, attributes and texts of one XML part
};

// A part of a package. Its lines are the tree's lines first_line + 1 to first_line + lines.
struct MdlPart {
    std::string name;  // as in the package, without a leading '/' (`simulink/blockdiagram.xml`)
    int first_line = 0;
    int lines = 0;
};

// A model tree. Its records and fields are handles into storage the MdlFile owns, and stay
// valid when the MdlFile is moved; they are never valid past its life.
class MdlFile {
public:
    MdlFile();
    ~MdlFile();
    MdlFile(MdlFile&&) noexcept;
    MdlFile& operator=(MdlFile&&) noexcept;

    std::string path;                   // as given; used in every diagnostic
    std::string container = "classic";  // "classic", "package" or "slx"
    std::string release;                // the release the container names (`R2021b`), else empty
    std::vector<MdlPart> parts;         // the parts read, in order of their line ranges; none for classic text

    // The file itself: a record without name, on line 0, holding the top records.
    MdlRecord root() const noexcept;
    // Every record, the root first, in file order (each record before its children).
    std::vector<MdlRecord> records() const;
    size_t recordCount() const noexcept;
    // The first child of `parent` named `name`; a false handle without one.
    MdlRecord child(const MdlRecord& parent, std::string_view name) const noexcept { return parent ? parent.child(name) : MdlRecord(); }
    // The model's top record: `Model`, or `Library` for a block library; false without either.
    MdlRecord top() const noexcept;
    // The configuration set a model uses: the one the ActiveConfigurationSet reference names,
    // else the first one in its arrays; false without one.
    MdlRecord activeConfigSet(const MdlRecord& model) const;
    // "PART:LINE" for a line of a part, "LINE" for any other line above 0, "" for 0.
    std::string location(int line) const;

private:
    friend class TreeBuilder;
    std::unique_ptr<detail::TreeStorage> tree_;
};

// "PART:LINE" when `line` lies in one of `parts`, else "LINE"; "" for 0.
std::string lineLocation(const std::vector<MdlPart>& parts, int line);

// Reads a model file of any container, recognised by its content. Throws MdlError when the file
// cannot be opened or read, is not a regular file, is larger than the limit, breaks a bound, or
// is not in its format.
MdlFile readModelTree(const std::filesystem::path& file, const MdlLimits& limits = {});

// The same for content already in memory; `path` names it in errors.
MdlFile parseModelTree(std::string_view content, std::string path, const MdlLimits& limits = {});

// Parses classic text; `path` names it in errors. Throws MdlError.
MdlFile parseMdl(std::string_view text, std::string path, const MdlLimits& limits = {});

// The whole content of a regular file of at most `max_bytes` bytes. The file is opened without
// blocking and checked before anything is read, so that a named pipe, a device (/dev/zero) or a
// folder is refused at once instead of hanging or growing without end. Throws MdlError naming
// the file when it cannot be opened or read, is not a regular file, or is larger than the limit.
std::string readRegularFile(const std::filesystem::path& file, size_t max_bytes);

// Reads and parses a file of classic text (model files and the host's own .rtw text). Throws
// MdlError when it cannot be opened or read, is not a regular file, is larger than the limit, or
// does not parse.
MdlFile readMdl(const std::filesystem::path& file, const MdlLimits& limits = {});

}  // namespace sfhost::model
