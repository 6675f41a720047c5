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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sfhost::model {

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
    std::vector<MdlField> fields;     // in file order; a repeated key keeps every occurrence
    std::vector<uint32_t> children;   // indices into MdlFile::records, in file order

    // The first field named `key`, or nullptr.
    const MdlField* field(std::string_view key) const noexcept;
};

struct MdlLimits {
    size_t max_bytes = size_t{1} << 30;  // larger files are refused before they are read
    int max_depth = 64;                  // records nested deeper than this are refused
    // The tree costs about 200 bytes a record and 90 a field, whatever their text: these caps
    // keep it under about 1.2 GB for any file (a model of 100,000 blocks needs a tenth of them).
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

struct MdlFile {
    std::string path;                 // as given; used in every diagnostic
    std::string container = "classic";  // "classic", "package" or "slx"
    std::string release;              // the release the container names (`R2021b`), else empty
    std::vector<MdlPart> parts;       // the parts read, in order of their line ranges; none for classic text
    std::deque<MdlRecord> records;    // records[0] is the file itself (no name, line 0); a deque, so
                                      // that growing it never copies the tree

    const MdlRecord& root() const { return records.front(); }
    const MdlRecord& at(size_t index) const { return records[index]; }
    // The first child of `parent` named `name`, or nullptr.
    const MdlRecord* child(const MdlRecord& parent, std::string_view name) const noexcept;
    // The model's top record: `Model`, or `Library` for a block library; nullptr without either.
    const MdlRecord* top() const noexcept;
    // The configuration set a model uses: the one the ActiveConfigurationSet reference names,
    // else the first one in its arrays; nullptr without one.
    const MdlRecord* activeConfigSet(const MdlRecord& model) const;
    // "PART:LINE" for a line of a part, "LINE" for any other line above 0, "" for 0.
    std::string location(int line) const;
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
