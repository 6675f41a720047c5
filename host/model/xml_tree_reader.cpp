#include "xml_tree_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <pugixml.hpp>

namespace sfhost::model {

namespace {

// The part a reference names, relative to the folder of the part that holds it ("/x" from the
// package's root); "." and ".." are resolved within the package, never beyond its root.
std::string resolvePart(const std::string& from, std::string_view target) {
    std::vector<std::string> segments;
    if (!target.starts_with('/')) {
        std::string_view folder = from;
        folder = folder.substr(0, folder.rfind('/') == std::string_view::npos ? 0 : folder.rfind('/'));
        while (!folder.empty()) {
            const size_t slash = folder.find('/');
            segments.emplace_back(folder.substr(0, slash));
            folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
        }
    }
    while (!target.empty()) {
        const size_t slash = target.find('/');
        const std::string_view segment = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.emplace_back(segment);
        }
    }
    std::string out;
    for (const std::string& s : segments) {
        out += (out.empty() ? "" : "/") + s;
    }
    return out;
}

// The relationships part of a part: `a/b.xml` has `a/_rels/b.xml.rels`.
std::string relsOf(const std::string& part) {
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? "_rels/" + part + ".rels"
                                      : part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

bool endsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// The text of an element: its character data, joined, `embedded` (the text it holds in itself,
// or null) first. A text in one piece, the usual case, is a view of the document; one in pieces
// is joined in `joined`.
std::string_view textOf(const pugi::xml_node& node, const char* embedded, std::string& joined) {
    std::string_view first = embedded == nullptr ? std::string_view() : std::string_view(embedded);
    bool pieces = false;
    for (const pugi::xml_node& c : node.children()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            if (!pieces && first.empty()) {
                first = c.value();
                continue;
            }
            if (!pieces) {
                joined.assign(first);
                pieces = true;
            }
            joined += c.value();
        }
    }
    return pieces ? std::string_view(joined) : first;
}

// The number of bytes `c` in `text`, counted eight at a time: in the word of their differences
// from `c`, each zero byte, and only those, gets its top bit set.
size_t countOf(std::string_view text, char c) {
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    size_t count = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const uint64_t x = word ^ pattern;
        count += static_cast<size_t>(std::popcount(~(((x & kLow) + kLow) | x | kLow)));
    }
    for (; i < text.size(); ++i) {
        count += text[i] == c ? 1 : 0;
    }
    return count;
}

// The offsets of the ends of lines in `text`: each "\n", and each "\r" not followed by one. The
// common text without a "\r" is searched with memchr, a word at a time.
std::vector<size_t> lineEnds(std::string_view text) {
    std::vector<size_t> out;
    if (text.empty()) {
        return out;
    }
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (std::memchr(begin, '\r', text.size()) == nullptr) {
        for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr; ++at) {
            out.push_back(static_cast<size_t>(at - begin));
        }
        return out;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            out.push_back(i);
        }
    }
    return out;
}

bool hasElements(const pugi::xml_node& node) {
    for (const pugi::xml_node& c : node.children()) {
        if (c.type() == pugi::node_element) {
            return true;
        }
    }
    return false;
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

MdlValue::Kind kindOf(std::string_view text) {
    return text.starts_with('[') && text.ends_with(']') ? MdlValue::Kind::Vector : MdlValue::Kind::String;
}

// The records as the reader assembles them, out of file order (configuration sets and system
// parts are grafted in later, the ends of lines rewritten), then added to the tree in order.
// Names and values go straight into the tree's tables; a draft record or field is its links.
class Draft {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Record {
        uint32_t name;
        int line;
        uint32_t first_child = kNone, last_child = kNone, next = kNone, first_field = kNone, last_field = kNone;
    };
    struct Field {
        uint32_t key;
        MdlValue::Kind kind;
        detail::ValueRef value;
        int line;
        uint32_t next = kNone;
    };

    explicit Draft(TreeBuilder& tree) : tree_(tree) { records_.push_back({tree_.symbol(""), 0}); }

    // A new record under `parent`; its index. Throws MdlError past the depth or count limits.
    size_t addRecord(size_t parent, std::string_view name, int line, int depth) {
        tree_.countRecord(line, depth);
        const auto index = static_cast<uint32_t>(records_.size());
        records_.push_back({tree_.symbol(name), line});
        Record& p = records_[parent];
        (p.last_child == kNone ? p.first_child : records_[p.last_child].next) = index;
        p.last_child = index;
        return index;
    }
    void addField(size_t record, std::string_view key, MdlValue::Kind kind, std::string_view text, int line) {
        tree_.countField(line);
        link(record, {tree_.symbol(key), kind, tree_.value(text), line});
    }
    void link(size_t record, const Field& f) {
        const auto index = static_cast<uint32_t>(fields_.size());
        fields_.push_back(f);
        fields_[index].next = kNone;
        Record& r = records_[record];
        (r.last_field == kNone ? r.first_field : fields_[r.last_field].next) = index;
        r.last_field = index;
    }

    size_t size() const { return records_.size(); }
    std::string_view name(size_t record) const { return tree_.symbolText(records_[record].name); }
    uint32_t symbolOf(size_t record) const { return records_[record].name; }
    // The fields of a record, in order: the first one's index, then each one's next; kNone past
    // the last.
    uint32_t firstField(size_t record) const { return records_[record].first_field; }
    uint32_t nextField(uint32_t field) const { return fields_[field].next; }
    const Field& fieldAt(uint32_t field) const { return fields_[field]; }
    uint32_t firstChild(size_t record) const { return records_[record].first_child; }
    uint32_t nextSibling(uint32_t record) const { return records_[record].next; }
    // Field `field` of `record` becomes `a`, followed by `b` (added without the count: the two
    // take the place of one); the index of `b`.
    uint32_t replace(size_t record, uint32_t field, const Field& a, const Field& b) {
        const auto added = static_cast<uint32_t>(fields_.size());
        const uint32_t next = fields_[field].next;
        fields_.push_back(b);
        fields_[added].next = next;
        fields_[field] = a;
        fields_[field].next = added;
        if (records_[record].last_field == field) {
            records_[record].last_field = added;
        }
        return added;
    }
    const Field* field(size_t record, uint32_t key) const {
        for (uint32_t f = records_[record].first_field; f != kNone; f = fields_[f].next) {
            if (fields_[f].key == key) {
                return &fields_[f];
            }
        }
        return nullptr;
    }
    // By name: a name the tree has no symbol for is no record's field.
    const Field* field(size_t record, std::string_view key) const { return field(record, tree_.findSymbol(key)); }
    std::string_view text(const Field& f) const { return tree_.valueText(f.value); }

    // Adds every record to the tree, each one's fields before its children, and finishes it.
    void finish() {
        addFields(0);
        std::vector<uint32_t> next = {records_[0].first_child};  // the next child of each open record
        while (!next.empty()) {
            const uint32_t c = next.back();
            if (c == kNone) {
                next.pop_back();
                if (!next.empty()) {
                    tree_.closeRecord();
                }
                continue;
            }
            next.back() = records_[c].next;
            tree_.openRecord(records_[c].name, records_[c].line);
            addFields(c);
            next.push_back(records_[c].first_child);
        }
        records_ = {};
        fields_ = {};
        tree_.finish();
    }

private:
    void addFields(uint32_t record) {
        for (uint32_t f = records_[record].first_field; f != kNone; f = fields_[f].next) {
            tree_.addField(fields_[f].key, fields_[f].kind, fields_[f].value, fields_[f].line);
        }
    }

    TreeBuilder& tree_;
    // In chunks that are never moved: a growing array would copy itself, and touch fresh
    // memory, at every doubling.
    detail::Chunked<Record> records_;
    detail::Chunked<Field> fields_;
};


class XmlTreeReader {
public:
    XmlTreeReader(const std::vector<OpcPart>& parts, TreeBuilder& tree) : tree_(tree), file_(tree.file()), draft_(tree) {
        for (const OpcPart& p : parts) {
            parts_.emplace(p.name, &p);
        }
    }

    void read() {
        const std::string diagram = blockDiagramPart();
        Parsed bd = parse(diagram, true);
        const pugi::xml_node info = bd.doc.document_element();
        pugi::xml_node top;
        for (const pugi::xml_node& c : info.children()) {
            if (c.type() == pugi::node_element && (std::strcmp(c.name(), "Model") == 0 || std::strcmp(c.name(), "Library") == 0)) {
                top = c;
                break;
            }
        }
        if (std::strcmp(info.name(), "ModelInformation") != 0 || !top) {
            throw MdlError(file_.path, diagram, 0,
                           std::string("not a block diagram: no <Model> or <Library> in <ModelInformation> (root element <") +
                               info.name() + ">)");
        }
        model_ = draft_.addRecord(0, top.name(), bd.line(top), 1);
        mapChildren(top, model_, 1, bd, false);
        graftConfigSets();
        graftDefaults();
        readRelease();
        resolveSystems();
        resolveLines();
        draft_.finish();
    }

private:
    struct Parsed {
        std::string part;
        int first_line = 0;
        std::vector<size_t> newlines;  // offsets of the line ends
        // The part's text, which the document is parsed in and points into.
        std::unique_ptr<char[]> buffer;
        size_t size = 0;
        pugi::xml_document doc;

        // The text an element holds in itself: the character data before its first child, which
        // the parser keeps as the element's value rather than as a node of its own (the buffer
        // holds it; an element without one has a value outside the buffer).
        const char* embeddedText(const pugi::xml_node& node) const {
            const char* value = node.value();
            const std::less<const char*> before;
            return !before(value, buffer.get()) && before(value, buffer.get() + size) ? value : nullptr;
        }

        int line(const pugi::xml_node& node) const { return lineAt(static_cast<size_t>(std::max<ptrdiff_t>(node.offset_debug(), 0))); }
        // The line of a byte: one past the number of line ends before it. Lines are asked for in
        // about the file's order, so the search starts at the last answer and widens from there:
        // it costs the log of the distance, and stays in the part of the table just used.
        int lineAt(size_t offset) const {
            const size_t n = newlines.size();
            const size_t h = std::min(hint, n);
            size_t lo = h;  // the answer lies in [lo, hi]
            size_t hi = h;
            if (h < n && newlines[h] < offset) {
                lo = h + 1;
                hi = lo;
                for (size_t step = 1; hi < n && newlines[hi] < offset; step *= 2) {
                    lo = hi + 1;
                    hi = std::min(n, lo + step);
                }
            } else {
                for (size_t step = 1; lo > 0 && newlines[lo - 1] >= offset; step *= 2) {
                    hi = lo - 1;
                    lo = hi > step ? hi - step : 0;
                }
            }
            const auto begin = newlines.begin();
            hint = static_cast<size_t>(std::lower_bound(begin + static_cast<ptrdiff_t>(lo), begin + static_cast<ptrdiff_t>(hi), offset) - begin);
            return first_line + 1 + static_cast<int>(hint);
        }
        mutable size_t hint = 0;  // the last answer of lineAt
    };

    struct PendingSystem {
        size_t record;
        std::string ref;
        std::string from;  // the part that holds the reference
        int depth;
        int line;
    };

    const OpcPart* find(const std::string& name) const {
        const auto it = parts_.find(name);
        return it == parts_.end() ? nullptr : it->second;
    }

    // Parses a part and gives it its range of lines in the tree.
    Parsed parse(const std::string& name, bool required) {
        Parsed p;
        p.part = name;
        const OpcPart* part = find(name);
        if (part == nullptr) {
            if (required) {
                throw MdlError(file_.path, 0, "the package has no part '" + name + "'");
            }
            return p;
        }
        const std::string_view text = part->text;
        if (countOf(text, '<') > tree_.limits().max_xml_nodes) {
            throw MdlError(file_.path, name, 0,
                           "more than " + std::to_string(tree_.limits().max_xml_nodes) + " XML nodes (the limit)");
        }
        p.newlines = lineEnds(text);
        const auto total = static_cast<long long>(lines_) + static_cast<long long>(p.newlines.size()) + 1;
        if (total > 2000000000LL) {
            throw MdlError(file_.path, name, 0, "the parts have more lines than the reader counts");
        }
        p.first_line = lines_;
        lines_ = static_cast<int>(total);
        file_.parts.push_back({name, p.first_line, static_cast<int>(p.newlines.size()) + 1});
        // Parsed in a copy of its own, which the document's names and texts point into rather
        // than copies of them. The text of an element before its first child is the element's
        // value (no node of its own): most elements are `<P Name="k">text</P>`.
        p.size = text.size();
        p.buffer = std::make_unique_for_overwrite<char[]>(std::max<size_t>(p.size, 1));
        std::copy(text.begin(), text.end(), p.buffer.get());
        const pugi::xml_parse_result result = p.doc.load_buffer_inplace(
            p.buffer.get(), p.size, pugi::parse_default | pugi::parse_embed_pcdata, pugi::encoding_utf8);
        if (!result) {
            throw MdlError(file_.path, name, p.lineAt(static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0))) - p.first_line,
                           std::string("XML does not parse: ") + result.description());
        }
        return p;
    }

    // The parts a relationships part names, by Id and by type.
    struct Relation {
        std::string id, type, target;
    };
    const std::vector<Relation>& relations(const std::string& part) {
        if (const auto it = relations_.find(part); it != relations_.end()) {
            return it->second;
        }
        std::vector<Relation>& out = relations_[part];
        Parsed p = parse(relsOf(part), false);
        for (const pugi::xml_node& r : p.doc.document_element().children("Relationship")) {
            out.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                           resolvePart(part, r.attribute("Target").value())});
        }
        return out;
    }

    std::string blockDiagramPart() {
        for (const Relation& r : relations("")) {
            if (endsWith(r.type, "/blockDiagram")) {
                return r.target;
            }
        }
        return "simulink/blockdiagram.xml";
    }

    // Maps the children of `element` into `record`, which sits at `depth`; iterative, so that
    // no nesting of the file can exhaust the stack.
    void mapChildren(const pugi::xml_node& element, size_t record, int depth, const Parsed& p, bool in_config) {
        struct Item {
            pugi::xml_node node;
            size_t record;
            int depth;
            bool in_config;
        };
        std::vector<Item> stack = {{element, record, depth, in_config}};
        size_t nodes = 0;
        const size_t limit = tree_.limits().max_xml_nodes;
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            // The children go on the stack, then are reversed there, so that records keep the
            // file's order.
            const size_t first_child = stack.size();
            if (const char* text = p.embeddedText(item.node); text != nullptr && ++nodes > limit) {
                tree_.fail(p.lineAt(static_cast<size_t>(text - p.buffer.get())),
                           "more than " + std::to_string(limit) + " XML nodes (the limit)");
            }
            for (const pugi::xml_node& c : item.node.children()) {
                if (++nodes > limit) {
                    tree_.fail(p.line(c), "more than " + std::to_string(limit) + " XML nodes (the limit)");
                }
                if (c.type() != pugi::node_element) {
                    continue;
                }
                const std::string_view name = c.name();
                const int line = p.line(c);
                if (name == "P") {
                    addField(item.record, c.attribute("Name").value(), textOf(c, p.embeddedText(c), joined_), line);
                    continue;
                }
                if (name == "ConfigurationSet" && item.record == model_) {
                    stack.push_back({c, item.record, item.depth, true});  // the sets of an early .slx
                    continue;
                }
                if (!c.first_attribute() && !hasElements(c)) {
                    if (const std::string_view text = textOf(c, p.embeddedText(c), joined_); !text.empty()) {
                        addField(item.record, name, text, line);  // <Prompt>Pin</Prompt>
                        continue;
                    }
                }
                const int child_depth = item.depth + 1;
                if (name == "System" && c.attribute("Ref")) {
                    const size_t system = draft_.addRecord(item.record, "System", line, child_depth);
                    pending_.push_back({system, c.attribute("Ref").value(), p.part, child_depth, line});
                    continue;
                }
                const size_t r = addElement(c, item.record, child_depth, line, item.in_config, nodes);
                stack.push_back({c, r, child_depth, item.in_config || draft_.name(r) == "Simulink.ConfigSet"});
            }
            std::reverse(stack.begin() + static_cast<ptrdiff_t>(first_child), stack.end());
        }
    }

    // A record for an element, with its attributes as fields. An Object of a configuration set
    // is named by its class, as in classic text (`Simulink.SolverCC { ... }`).
    size_t addElement(const pugi::xml_node& c, size_t parent, int depth, int line, bool in_config, size_t& nodes) {
        const bool object = std::strcmp(c.name(), "Object") == 0;
        std::string_view name = c.name();
        const pugi::xml_attribute cls = object ? c.attribute("ClassName") : pugi::xml_attribute();
        bool by_class = false;
        if (object && cls && (in_config || std::strcmp(cls.value(), "Simulink.ConfigSet") == 0)) {
            name = cls.value();
            by_class = true;
        }
        const size_t r = draft_.addRecord(parent, name, line, depth);
        for (const pugi::xml_attribute& a : c.attributes()) {
            if (++nodes > tree_.limits().max_xml_nodes) {
                tree_.fail(line, "more than " + std::to_string(tree_.limits().max_xml_nodes) + " XML nodes (the limit)");
            }
            std::string_view key = a.name();
            std::string marked;
            if (object) {
                if (key == "Reference" || (key == "ClassName" && by_class)) {
                    continue;
                }
                if (key == "PropName" || key == "ObjectID" || key == "ClassName") {
                    marked = "$" + std::string(key);
                    key = marked;
                }
            }
            addField(r, key, a.value(), line);
        }
        return r;
    }

    void graftConfigSets() {
        Parsed info = parse("simulink/configSetInfo.xml", false);
        if (!info.doc.document_element()) {
            return;
        }
        struct Set {
            std::string part;
            bool active;
        };
        std::vector<Set> sets;
        std::vector<pugi::xml_node> stack = {info.doc.document_element()};
        for (size_t i = 0; i < stack.size() && i < 4096; ++i) {
            for (const pugi::xml_node& c : stack[i].children()) {
                if (c.type() != pugi::node_element) {
                    continue;
                }
                if (std::strcmp(c.name(), "ConfigSet") == 0 && c.attribute("PartName")) {
                    const bool active = std::strcmp(c.attribute("Active").value(), "true") == 0;
                    sets.insert(active ? sets.begin() : sets.end(),
                                {resolvePart("", c.attribute("PartName").value()), active});
                } else {
                    stack.push_back(c);
                }
            }
        }
        if (sets.empty()) {
            return;
        }
        const int line = info.first_line + 1;
        const size_t array = draft_.addRecord(model_, "Array", line, 2);
        draft_.addField(array, "Type", MdlValue::Kind::String, "Handle", line);
        draft_.addField(array, "Dimension", MdlValue::Kind::Bare, std::to_string(sets.size()), line);
        std::string active_id;
        for (const Set& s : sets) {
            Parsed p = parse(s.part, true);
            const pugi::xml_node root = p.doc.document_element();
            const pugi::xml_node object = std::strcmp(root.name(), "Object") == 0 ? root : root.child("Object");
            if (!object) {
                throw MdlError(file_.path, s.part, 0, "no configuration set (<Object>) in the part");
            }
            size_t nodes = 0;
            const size_t set = addElement(object, array, 3, p.line(object), true, nodes);
            mapChildren(object, set, 3, p, true);
            if (s.active) {
                active_id = object.attribute("ObjectID").value();
            }
        }
        if (!active_id.empty()) {
            const size_t ref = draft_.addRecord(model_, "Simulink.ConfigSet", line, 2);
            draft_.addField(ref, "$PropName", MdlValue::Kind::String, "ActiveConfigurationSet", line);
            draft_.addField(ref, "$ObjectID", MdlValue::Kind::Bare, active_id, line);
        }
    }

    void graftDefaults() {
        Parsed p = parse("simulink/bddefaults.xml", false);
        if (!p.doc.document_element()) {
            return;
        }
        static constexpr std::array<std::string_view, 6> kDefaults = {
            "BlockDefaults", "BlockParameterDefaults", "AnnotationDefaults",
            "LineDefaults",  "MaskDefaults",           "MaskParameterDefaults"};
        std::vector<pugi::xml_node> level = {p.doc.document_element()};
        for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
            std::vector<pugi::xml_node> next;
            for (const pugi::xml_node& n : level) {
                for (const pugi::xml_node& c : n.children()) {
                    if (c.type() != pugi::node_element) {
                        continue;
                    }
                    if (std::find(kDefaults.begin(), kDefaults.end(), c.name()) != kDefaults.end()) {
                        size_t nodes = 0;
                        const size_t r = addElement(c, model_, 2, p.line(c), false, nodes);
                        mapChildren(c, r, 2, p, false);
                    } else {
                        next.push_back(c);
                    }
                }
            }
            level = std::move(next);
        }
    }

    void readRelease() {
        if (!file_.release.empty()) {
            return;
        }
        Parsed p = parse("metadata/coreProperties.xml", false);
        for (const pugi::xml_node& c : p.doc.document_element().children()) {
            if (c.type() == pugi::node_element && endsWith(c.name(), "version")) {
                file_.release = std::string(textOf(c, p.embeddedText(c), joined_));
            }
        }
    }

    // Systems saved as parts of their own, grafted where they are referred to; each part once.
    void resolveSystems() {
        std::set<std::string> used;
        for (size_t i = 0; i < pending_.size(); ++i) {
            const PendingSystem s = pending_[i];
            std::string part;
            for (const Relation& r : relations(s.from)) {
                if (r.id == s.ref) {
                    part = r.target;
                }
            }
            if (part.empty()) {
                part = resolvePart(s.from, s.ref + ".xml");
                if (find(part) == nullptr) {
                    part = "simulink/systems/" + s.ref + ".xml";
                }
            }
            if (find(part) == nullptr) {
                tree_.fail(s.line, "the system '" + s.ref + "' refers to a part the package does not have");
            }
            if (!used.insert(part).second) {
                tree_.fail(s.line, "the system part '" + part + "' is referred to twice");
            }
            Parsed p = parse(part, true);
            const pugi::xml_node root = p.doc.document_element();
            if (std::strcmp(root.name(), "System") != 0) {
                throw MdlError(file_.path, part, p.line(root) - p.first_line,
                               std::string("expected a <System> element, found <") + root.name() + ">");
            }
            for (const pugi::xml_attribute& a : root.attributes()) {
                addField(s.record, a.name(), a.value(), p.line(root));
            }
            mapChildren(root, s.record, s.depth, p, false);
        }
    }

    // ---- lines by SID ----------------------------------------------------------------------

    void resolveLines() {
        const uint32_t system = tree_.findSymbol("System");
        for (size_t r = 0; r < draft_.size(); ++r) {
            if (draft_.symbolOf(r) == system) {
                resolveLinesOf(r);
            }
        }
    }

    void resolveLinesOf(size_t system) {
        const uint32_t block_name = tree_.symbol("Block"), line_name = tree_.symbol("Line"),
                       branch_name = tree_.symbol("Branch"), src = tree_.symbol("Src"), dst = tree_.symbol("Dst");
        const uint32_t sid_key = tree_.findSymbol("SID"), name_key = tree_.findSymbol("Name");
        size_t children = 0;
        for (uint32_t c = draft_.firstChild(system); c != Draft::kNone; c = draft_.nextSibling(c)) {
            ++children;
        }
        // SID -> block name, looked up by a view of the line end.
        std::unordered_map<std::string, detail::ValueRef, TextHash, std::equal_to<>> names;
        names.reserve(children);
        std::vector<uint32_t> lines;
        for (uint32_t c = draft_.firstChild(system); c != Draft::kNone; c = draft_.nextSibling(c)) {
            if (draft_.symbolOf(c) == block_name) {
                const Draft::Field* sid = draft_.field(c, sid_key);
                const Draft::Field* name = draft_.field(c, name_key);
                if (sid && name) {
                    names.emplace(std::string(draft_.text(*sid)), name->value);
                }
            } else if (draft_.symbolOf(c) == line_name) {
                lines.push_back(c);
            }
        }
        const Draft::Field* system_name = draft_.field(system, "Name");
        const std::string who =
            system_name ? "system '" + std::string(draft_.text(*system_name)) + "'" : "its system";
        const uint32_t keys[] = {tree_.symbol("SrcBlock"), tree_.symbol("SrcPort"), tree_.symbol("DstBlock"),
                                 tree_.symbol("DstPort")};
        while (!lines.empty()) {
            const uint32_t r = lines.back();
            lines.pop_back();
            for (uint32_t c = draft_.firstChild(r); c != Draft::kNone; c = draft_.nextSibling(c)) {
                if (draft_.symbolOf(c) == branch_name) {
                    lines.push_back(c);
                }
            }
            for (uint32_t i = draft_.firstField(r); i != Draft::kNone; i = draft_.nextField(i)) {
                const Draft::Field f = draft_.fieldAt(i);
                if (f.key != src && f.key != dst) {
                    continue;
                }
                const std::string end(draft_.text(f));
                const size_t hash = end.find('#');
                if (hash == std::string::npos) {
                    tree_.fail(f.line, "line end '" + end + "' is not SID#port (such as 23#out:1)");
                }
                const auto block = names.find(std::string_view(end).substr(0, hash));
                if (block == names.end()) {
                    tree_.fail(f.line, "line end '" + end + "': no block of " + who + " has SID '" +
                                           end.substr(0, hash) + "'");
                }
                const size_t k = f.key == src ? 0 : 2;
                // The block's name is its Name field's value, shared rather than copied.
                i = draft_.replace(r, i, {keys[k], MdlValue::Kind::String, block->second, f.line},
                                   {keys[k + 1], MdlValue::Kind::Bare, tree_.value(portWord(end.substr(hash + 1))), f.line});
            }
        }
    }

    // `out:1` and `in:2` are port numbers; `lconn:1` is LConn1; `reset` is Reset; other words stay.
    static std::string portWord(const std::string& port) {
        const size_t colon = port.find(':');
        if (colon == std::string::npos) {
            return port == "reset" ? "Reset" : port;
        }
        const std::string kind = port.substr(0, colon);
        const std::string number = port.substr(colon + 1);
        if (kind == "in" || kind == "out") {
            return number;
        }
        if (kind == "lconn" || kind == "rconn") {
            return (kind == "lconn" ? "LConn" : "RConn") + number;
        }
        return port;
    }

    void addField(size_t record, std::string_view key, std::string_view text, int line) {
        draft_.addField(record, key, kindOf(text), text, line);
    }

    TreeBuilder& tree_;
    MdlFile& file_;
    Draft draft_;
    std::map<std::string, const OpcPart*> parts_;
    std::vector<PendingSystem> pending_;
    size_t model_ = 0;
    int lines_ = 0;
    std::map<std::string, std::vector<Relation>> relations_;  // by the part they belong to
    std::string joined_;  // the text of an element in pieces, while it is added
};

}  // namespace

void readXmlTree(const std::vector<OpcPart>& parts, TreeBuilder& tree) { XmlTreeReader(parts, tree).read(); }

}  // namespace sfhost::model
