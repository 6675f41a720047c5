// The text package container: a classic-looking stub, then the parts of a package as text.
//
//   # MathWorks OPC Text Package
//   Model { Version 10.4  Description "..." }       (a stub; the model is in the parts)
//   __MWOPC_PACKAGE_BEGIN__ R2021b
//   __MWOPC_PART_BEGIN__ /simulink/blockdiagram.xml
//   <?xml ...?> ...                                  (a text part: raw XML, then a blank line)
//   __MWOPC_PART_BEGIN__ /simulink/bdmxdata/x.mxarray BASE64
//   ...                                              (a binary part: skipped, never decoded)
//   __MWOPC_PACKAGE_END__
//
// Part names escape characters as `@HH@` (`@20@` a space). The XML parts go to the XML tree
// reader; part names are only ever looked up among the parts, never used as paths.
#include <cstring>
#include <set>

#include "tree_builder.hpp"
#include "xml_tree_reader.hpp"

namespace sfhost::model {

namespace {

constexpr std::string_view kPackageBegin = "__MWOPC_PACKAGE_BEGIN__";
constexpr std::string_view kPackageEnd = "__MWOPC_PACKAGE_END__";
constexpr std::string_view kPartBegin = "__MWOPC_PART_BEGIN__";

// The digit's value, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Splits a package into its text parts. The parts are views into `text_`, and the file and the
// limits are held by reference, so all three have to outlive the reader.
class PackageReader {
public:
    PackageReader(std::string_view text, MdlFile& file, const MdlLimits& limits)
        : text_(text), file_(file), limits_(limits) {}

    // One pass over the lines in three states: before the begin marker, among the parts, and after
    // the end marker. It may be called once only, as it moves `parts_` out.
    std::vector<OpcPart> read() {
        bool begun = false;
        bool ended = false;
        bool binary = false;     // the current part is skipped
        // Points into `parts_`, whose elements may move as it grows; close() clears it before
        // another part is added.
        OpcPart* part = nullptr;  // the current text part
        size_t part_start = 0;
        int part_line = 0;
        size_t total = 0;
        std::set<std::string> names;
        // Ends the current part at offset `end`. For a skipped part only the state is reset, so
        // such a part counts toward neither size limit.
        auto close = [&](size_t end) {
            if (part != nullptr) {
                std::string_view content = text_.substr(part_start, end - part_start);
                while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
                    content.remove_suffix(1);  // the blank line that ends a text part
                }
                // Measured after the trailing line ends are gone.
                if (content.size() > limits_.max_part_bytes) {
                    fail(part_line, "part '" + part->name + "' is larger than the limit of " +
                                        std::to_string(limits_.max_part_bytes) + " bytes");
                }
                total += content.size();
                if (total > limits_.max_total_bytes) {
                    fail(part_line, "the parts are larger than the limit of " + std::to_string(limits_.max_total_bytes) +
                                        " bytes together");
                }
                part->text = content;  // a view: the package's text outlives the reading
            }
            part = nullptr;
            binary = false;
        };
        size_t pos = 0;
        int line = 0;
        // Without a "\r" in the text, the ends of lines are found with memchr, a word at a time.
        const bool has_cr = !text_.empty() && std::memchr(text_.data(), '\r', text_.size()) != nullptr;
        while (pos < text_.size()) {
            const size_t start = pos;
            size_t end = start;
            if (has_cr) {
                while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') {
                    ++end;
                }
            } else {
                const void* at = std::memchr(text_.data() + start, '\n', text_.size() - start);
                end = at == nullptr ? text_.size() : static_cast<size_t>(static_cast<const char*>(at) - text_.data());
            }
            // Steps over the line's end, taking "\r\n" as one: in "a\r\nb" the first line ends at
            // 1 and the next starts at 3. A last line without an end leaves `pos` at the text's
            // size, which stops the loop.
            pos = end;
            if (pos < text_.size()) {
                pos += text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n' ? 2 : 1;
            }
            ++line;
            const std::string_view l = text_.substr(start, end - start);
            // Only blank lines may follow the end marker.
            if (ended) {
                if (l.find_first_not_of(" \t") != std::string_view::npos) {
                    fail(line, "text after " + std::string(kPackageEnd));
                }
                continue;
            }
            if (!begun) {
                if (l.starts_with(kPartBegin)) {
                    fail(line, "a part before " + std::string(kPackageBegin));
                }
                if (l.starts_with(kPackageBegin)) {
                    begun = true;
                    // The rest of the marker line, such as "R2021b"; it is empty when nothing
                    // follows the marker.
                    file_.release = std::string(trim(l.substr(kPackageBegin.size())));
                }
                continue;  // the banner and the stub
            }
            // A marker at the start of a line ends the current part whatever it holds, and the
            // part's text stops just before that line.
            if (l.starts_with(kPartBegin) || l.starts_with(kPackageEnd)) {
                close(start);
                if (l.starts_with(kPackageEnd)) {
                    ended = true;
                    continue;
                }
                std::string_view rest = trim(l.substr(kPartBegin.size()));
                const size_t space = rest.find_first_of(" \t");
                // A line with the name alone has no flag; substr(0, npos) below then takes the
                // whole rest as the name.
                const std::string_view flag = space == std::string_view::npos ? "" : trim(rest.substr(space));
                const std::string name = partName(rest.substr(0, space), line);
                if (flag != "" && flag != "BASE64") {
                    fail(line, "part '" + name + "' has the unknown encoding '" + std::string(flag) + "'");
                }
                // Skipped parts count too, since each name goes into `names`.
                if (names.size() >= limits_.max_parts) {
                    fail(line, "more than " + std::to_string(limits_.max_parts) + " parts (the limit)");
                }
                // Names are compared after decoding, so "/a@62@.xml" and "/ab.xml" are the same
                // part.
                if (!names.insert(name).second) {
                    fail(line, "part '" + name + "' appears twice");
                }
                binary = flag == "BASE64";
                // A part with another ending is passed over like a binary one, though its name has
                // been checked and recorded.
                if (!binary && (name.ends_with(".xml") || name.ends_with(".rels"))) {
                    part = &parts_.emplace_back();
                    part->name = name;
                    // The text begins on the line after the marker.
                    part_start = pos;
                    part_line = line;
                }
                continue;
            }
            // Applies only until the first part marker; later lines belong to a part, kept or
            // skipped, and need no look here.
            if (part == nullptr && !binary && l.find_first_not_of(" \t") != std::string_view::npos && names.empty()) {
                fail(line, "text before the first " + std::string(kPartBegin));
            }
        }
        if (!begun) {
            fail(0, "no " + std::string(kPackageBegin) + " line (a damaged text package?)");
        }
        if (!ended) {
            // `line` is the last line read, where the text broke off.
            fail(line, "the package ends without " + std::string(kPackageEnd) + " (a truncated file?)");
        }
        return std::move(parts_);
    }

private:
    // Strips spaces and tabs at both ends; a text of nothing else becomes empty.
    static std::string_view trim(std::string_view s) {
        const size_t first = s.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return {};
        }
        return s.substr(first, s.find_last_not_of(" \t") - first + 1);
    }

    // `/simulink/a@20@b.xml` is `simulink/a b.xml`.
    std::string partName(std::string_view raw, int line) const {
        if (!raw.starts_with('/') || raw.size() < 2) {
            fail(line, "a part name must start with '/' (found '" + std::string(raw.substr(0, 60)) + "')");
        }
        std::string name;
        for (size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] != '@') {
                name += raw[i];
                continue;
            }
            // The bound covers both digits and the closing '@', so an escape cut short at the end
            // gives -1 instead of reading past the name.
            const int hi = i + 3 < raw.size() ? hexDigit(raw[i + 1]) : -1;
            const int lo = hi >= 0 ? hexDigit(raw[i + 2]) : -1;
            // A lo of -1 stops the test before raw[i + 3] is read. "@00@" is refused, so an escape
            // cannot put a null character into a name.
            if (lo < 0 || raw[i + 3] != '@' || (hi == 0 && lo == 0)) {
                fail(line, "a bad escape in the part name (expected @HH@ with two hex digits)");
            }
            name += static_cast<char>(hi * 16 + lo);
            // Together with the loop's own ++i this passes the closing '@': for "@20@" at i = 12,
            // which adds character 32, reading goes on at 16.
            i += 3;
        }
        return name;
    }

    [[noreturn]] void fail(int line, const std::string& message) const { throw MdlError(file_.path, line, message); }

    std::string_view text_;
    MdlFile& file_;
    const MdlLimits& limits_;
    std::vector<OpcPart> parts_;
};

}  // namespace

// Splits the text first and then builds the tree from the parts. The parts are views into `text`,
// which therefore has to stay alive for the whole call.
MdlFile parsePackage(std::string_view text, std::string path, const MdlLimits& limits) {
    MdlFile file;
    // Set before anything is read, because the reader's errors carry the path.
    file.path = std::move(path);
    file.container = "package";
    const std::vector<OpcPart> parts = PackageReader(text, file, limits).read();
    TreeBuilder tree(file, limits);
    readXmlTree(parts, tree);
    return file;
}

}  // namespace sfhost::model
