/*
 * Turns a model in the classic text form into the named XML parts of a package, and packs such
 * parts either as a zip in memory or as one text. The records are first copied into a flat vector,
 * so that the writer can refer to them by index while it moves between blocks, lines and nested
 * systems. Writing the model also collects the system parts and the relationships between parts,
 * which are added to the result after the block diagram itself. The two packers take any list of
 * parts, so a test can change the parts before it packs them.
 */
#include "package_writer.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include "mdl_reader.hpp"

namespace sfb_test {

namespace {

using sfhost::model::MdlFile;

// The classic tree copied into records the writer reaches by index, as it walks parents and
// children back and forth.
struct Field {
    std::string key;
    struct {
        std::string text;
    } value;
};
struct Node {
    std::string name;
    std::vector<Field> fields;
    // Indices into the vector of nodes, not pointers, since that vector moves its elements as it
    // grows.
    std::vector<size_t> children;
    // Gives the first field with this key, or null when there is none. The pointer is good while
    // the node's fields stay unchanged.
    const Field* field(std::string_view key) const {
        for (const Field& f : fields) {
            if (f.key == key) {
                return &f;
            }
        }
        return nullptr;
    }
};

// Walks the tree with a stack of its own and numbers the records in preorder: a root with children
// B and C, where B holds D, gives root 0, B 1, D 2, C 3. A parent thus always has a smaller index
// than its children, and index 0 is the root.
std::vector<Node> nodesOf(const MdlFile& file) {
    std::vector<Node> nodes;
    std::vector<std::pair<sfhost::model::MdlRecord, size_t>> stack = {{file.root(), SIZE_MAX}};
    while (!stack.empty()) {
        const auto [r, parent] = stack.back();
        stack.pop_back();
        const size_t index = nodes.size();
        Node& n = nodes.emplace_back();
        n.name = std::string(r.name());
        for (const auto f : r.fields()) {
            n.fields.push_back({std::string(f.key()), {std::string(f.text())}});
        }
        if (parent != SIZE_MAX) {
            // The parent was added in an earlier round, so its slot exists; SIZE_MAX marks the
            // root, which has none.
            nodes[parent].children.push_back(index);
        }
        std::vector<sfhost::model::MdlRecord> children(r.children().begin(), r.children().end());
        // Pushed last to first, so that the first child is popped first and siblings keep their
        // order in the file.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.emplace_back(*it, index);
        }
    }
    return nodes;
}

// Quotes and line ends need escaping only inside an attribute: a quote would end it, and an XML
// parser turns a plain line end there into a space. In element text both stay as they are.
std::string escaped(const std::string& text, bool attribute) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\n': out += attribute ? "&#xA;" : "\n"; break;
            default: out += c;
        }
    }
    return out;
}

bool isDefaults(const std::string& name) {
    static constexpr std::array<std::string_view, 6> kNames = {"BlockDefaults", "BlockParameterDefaults",
                                                               "AnnotationDefaults", "LineDefaults",
                                                               "MaskDefaults", "MaskParameterDefaults"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::string xmlHeader() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

// Used for a single write: the constructor gives each block its SID, then write() builds the parts
// and moves the collected systems out. A second write() would add the same relationships again.
class Writer {
public:
    // Two passes, because a block without a SID may come before one that has the highest. With
    // SIDs 3 and 7 in the file, the first block without one gets 8. Of a SID such as 5:12, atoi
    // counts the leading 5.
    Writer(const MdlFile& file, PackageLayout layout) : records_(nodesOf(file)), split_(layout == PackageLayout::Split) {
        int next = 1;
        for (const Node& r : records_) {
            if (const Field* sid = r.field("SID"); r.name == "Block" && sid) {
                next = std::max(next, std::atoi(sid->value.text.c_str()) + 1);
            }
        }
        for (size_t i = 0; i < records_.size(); ++i) {
            const Node& r = records_[i];
            if (r.name == "Block") {
                const Field* sid = r.field("SID");
                sids_[i] = sid ? sid->value.text : std::to_string(next++);
            }
        }
    }

    Parts write(const std::string& release) {
        const Node* model = nullptr;
        // The outer loop is over the names, so a Model wins over a Library even when the Library
        // comes first.
        for (const char* top : {"Model", "Library"}) {
            for (size_t c : records_[0].children) {
                if (model == nullptr && records_[c].name == top) {
                    model = &records_[c];
                }
            }
        }
        if (model == nullptr) {
            throw std::runtime_error("no Model or Library record");
        }
        std::string bd = xmlHeader() + "<ModelInformation Version=\"1.0\">\n";
        std::string config, defaults;
        const std::string diagram_part = "simulink/blockdiagram.xml";
        bd += "<" + model->name + ">\n";
        fields(bd, *model, {});
        std::string sets;
        for (size_t c : model->children) {
            const Node& r = records_[c];
            const bool config_set = r.name == "Array" || r.name == "Simulink.ConfigSet";
            if (split_ && config_set) {
                if (r.name == "Array") {
                    // The Array itself is dropped and its configuration sets are taken out one by
                    // one, as they get a ConfigSet element of their own around them in their part.
                    for (size_t s : r.children) {
                        if (records_[s].name == "Simulink.ConfigSet") {
                            config += element(s, diagram_part, false);
                        }
                    }
                }
                continue;  // the back reference: configSetInfo.xml says which set is active
            }
            if (split_ && isDefaults(r.name)) {
                defaults += element(c, diagram_part, false);
                continue;
            }
            if (!split_ && config_set) {
                // Held back so that the sets end up together in one ConfigurationSet element after
                // the other children, wherever they stood in the model.
                sets += element(c, diagram_part, false);
                continue;
            }
            // A System directly under the model is the root system; the ones further down are
            // named after the block that holds them.
            bd += element(c, diagram_part, r.name == "System");
        }
        if (!sets.empty()) {
            bd += "<ConfigurationSet>\n" + sets + "</ConfigurationSet>\n";
        }
        bd += "</" + model->name + ">\n</ModelInformation>\n";
        Parts parts;
        parts.emplace_back("[Content_Types].xml",
                           xmlHeader() + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
                                         "<Default Extension=\"xml\" ContentType=\"application/vnd.mathworks.simulink.mdl+xml\"/>\n"
                                         "</Types>\n");
        parts.emplace_back("_rels/.rels",
                           xmlHeader() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                                         "<Relationship Id=\"blockDiagram\" Target=\"simulink/blockdiagram.xml\" "
                                         "Type=\"http://schemas.mathworks.com/simulink/2010/relationships/blockDiagram\"/>\n"
                                         "</Relationships>\n");
        parts.emplace_back("metadata/coreProperties.xml",
                           xmlHeader() + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\">\n"
                                         "<cp:version>" + release + "</cp:version>\n</cp:coreProperties>\n");
        parts.emplace_back(diagram_part, bd);
        // The optional parts are added only when something was collected for them, so a model
        // without configuration sets or defaults gets no empty part.
        if (split_ && !config.empty()) {
            parts.emplace_back("simulink/configSet0.xml", xmlHeader() + "<ConfigSet>\n" + config + "</ConfigSet>\n");
            parts.emplace_back("simulink/configSetInfo.xml",
                               xmlHeader() + "<ConfigSetInfo>\n<ConfigSet PartName=\"/simulink/configSet0.xml\" "
                                             "Active=\"true\"/>\n</ConfigSetInfo>\n");
        }
        if (split_ && !defaults.empty()) {
            parts.emplace_back("simulink/bddefaults.xml", xmlHeader() + "<ModelInformation Version=\"1.0\">\n"
                                                                        "<BlockDiagramDefaults>\n" + defaults +
                                                              "</BlockDiagramDefaults>\n</ModelInformation>\n");
        }
        // Must come after the model has been walked, which fills the relationships. Those of
        // simulink/blockdiagram.xml go to simulink/_rels/blockdiagram.xml.rels.
        for (auto& [from, rels] : rels_) {
            const size_t slash = from.rfind('/');
            parts.emplace_back(from.substr(0, slash) + "/_rels/" + from.substr(slash + 1) + ".rels",
                               xmlHeader() + "<Relationships>\n" + rels + "</Relationships>\n");
        }
        for (auto& part : systems_) {
            parts.push_back(std::move(part));
        }
        return parts;
    }

private:
    // The fields of `r` as <P> elements, but those in `skip`.
    void fields(std::string& out, const Node& r, const std::vector<std::string>& skip) const {
        for (const Field& field : r.fields) {
            if (std::find(skip.begin(), skip.end(), field.key) == skip.end()) {
                out += "<P Name=\"" + escaped(field.key, true) + "\">" + escaped(field.value.text, false) + "</P>\n";
            }
        }
    }

    // The result starts with a space, so that calls can be chained after a tag name; a missing
    // field adds nothing. The attribute may have another name than the field, as $PropName becomes
    // PropName.
    std::string attribute(const Node& r, const std::string& key, const std::string& as) const {
        const Field* field = r.field(key);
        return field ? " " + as + "=\"" + escaped(field->value.text, true) + "\"" : "";
    }

    // The SID of the block of `system` named `name`.
    std::string sidOf(size_t system, const std::string& name) const {
        for (size_t c : records_[system].children) {
            const Node& b = records_[c];
            if (const Field* n = b.field("Name"); b.name == "Block" && n && n->value.text == name) {
                return sids_.at(c);
            }
        }
        // A line end that names no block of this system gets SID 0 instead of stopping the write.
        return "0";
    }

    // Forms one end of a line from SID and port. For SID 5, port 2 gives 5#out:2 as a source and
    // 5#in:2 as a destination, LConn1 gives 5#lconn:1, and Reset gives 5#reset. Other port names
    // follow the # unchanged.
    static std::string end(const std::string& sid, const std::string& port, bool src) {
        if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return sid + (src ? "#out:" : "#in:") + port;
        }
        if (port.starts_with("LConn") || port.starts_with("RConn")) {
            return sid + (port.starts_with("LConn") ? "#lconn:" : "#rconn:") + port.substr(5);
        }
        return sid + "#" + (port == "Reset" ? "reset" : port);
    }

    // The line and its branches, with their ends by SID.
    std::string line(size_t index, size_t system) const {
        const Node& r = records_[index];
        std::string out = "<" + r.name + ">\n";
        for (const Field& field : r.fields) {
            if (field.key == "SrcBlock" || field.key == "DstBlock") {
                const bool src = field.key == "SrcBlock";
                // The port is a separate field in the classic form but part of the end here, so it
                // is looked up together with the block and skipped when its own turn comes.
                // Without a port field, port 1 is taken.
                const Field* port = r.field(src ? "SrcPort" : "DstPort");
                out += std::string("<P Name=\"") + (src ? "Src" : "Dst") + "\">" +
                       end(sidOf(system, field.value.text), port ? port->value.text : "1", src) + "</P>\n";
            } else if (field.key != "SrcPort" && field.key != "DstPort") {
                out += "<P Name=\"" + escaped(field.key, true) + "\">" + escaped(field.value.text, false) + "</P>\n";
            }
        }
        for (size_t c : r.children) {
            // Branches name their blocks within the same system, so the system index is passed
            // down unchanged.
            out += line(c, system);
        }
        return out + "</" + r.name + ">\n";
    }

    // A system in place, or (split) as a part of its own behind a reference.
    std::string system(size_t index, const std::string& from, const std::string& id) {
        const Node& r = records_[index];
        std::string body;
        fields(body, r, {});
        const std::string part = "simulink/systems/" + id + ".xml";
        for (size_t c : r.children) {
            // Lines need this system's index to turn block names into SIDs. Other children get it
            // too, so that a nested system can find its block. In the split layout they also get
            // this part's name, so that the reference to a nested system is recorded under the
            // part that contains it.
            body += records_[c].name == "Line" ? line(c, index) : element(c, split_ ? part : from, false, index);
        }
        if (!split_) {
            return "<System>\n" + body + "</System>\n";
        }
        const std::string target = from.starts_with("simulink/systems/") ? id + ".xml" : "systems/" + id + ".xml";
        rels_[from] += "<Relationship Id=\"" + id + "\" Target=\"" + target +
                       "\" Type=\"http://schemas.mathworks.com/simulinkModel/2019/relationships/systemBlock\"/>\n";
        // The children were written above, so nested systems stand before the one that contains
        // them.
        systems_.emplace_back(part, xmlHeader() + "<System>\n" + body + "</System>\n");
        return "<System Ref=\"" + id + "\"/>\n";
    }

    // Writes a record and everything below it. Fields that become attributes of the opening tag
    // are listed in skip, so that they do not appear a second time as P elements. The index
    // in_system is that of the nearest enclosing system, or 0 outside of one.
    std::string element(size_t index, const std::string& from, bool root_system, size_t in_system = 0) {
        const Node& r = records_[index];
        if (r.name == "System") {
            std::string id = "system_root";
            if (!root_system) {
                // A system is named by its block's SID, with colons replaced because the id is
                // also a file name: 5:12 gives system_5_12. If the parent is not a block, it has
                // no SID and at() throws.
                id = "system_" + sids_.at(parentBlock(index, in_system));
                std::replace(id.begin(), id.end(), ':', '_');
            }
            return system(index, from, id);
        }
        std::string open, tag = r.name;
        std::vector<std::string> skip;
        // A record with a dotted name, such as Simulink.ConfigSet, is written as an Object with
        // that name as its class; a record called Object brings its class in $ClassName. The
        // closing tag therefore uses tag, not the record's name.
        if (r.name.find('.') != std::string::npos || r.name == "Object") {
            tag = "Object";
            open = "<Object" + attribute(r, "$PropName", "PropName") + attribute(r, "$ObjectID", "ObjectID") +
                   (r.name == "Object" ? attribute(r, "$ClassName", "ClassName") : " ClassName=\"" + r.name + "\"");
            if (r.field("$PropName") && r.name.find('.') != std::string::npos) {
                open += " Reference=\"true\"";
            }
            skip = {"$PropName", "$ObjectID", "$ClassName"};
        } else if (r.name == "Block") {
            open = "<Block" + attribute(r, "BlockType", "BlockType") + attribute(r, "Name", "Name") + " SID=\"" +
                   sids_.at(index) + "\"";
            skip = {"BlockType", "Name", "SID"};
        } else if (r.name == "Array") {
            open = "<Array" + attribute(r, "Type", "Type") + attribute(r, "Dimension", "Dimension") +
                   attribute(r, "PropName", "PropName");
            skip = {"Type", "Dimension", "PropName"};
        } else {
            open = "<" + r.name;
        }
        std::string out = open + ">\n";
        fields(out, r, skip);
        for (size_t c : r.children) {
            out += element(c, from, false, in_system);
        }
        return out + "</" + tag + ">\n";
    }

    // The block whose child the system at `index` is.
    size_t parentBlock(size_t index, size_t in_system) const {
        for (size_t c : records_[in_system].children) {
            for (size_t g : records_[c].children) {
                if (g == index) {
                    return c;
                }
            }
        }
        for (size_t i = 0; i < records_.size(); ++i) {
            for (size_t g : records_[i].children) {
                if (g == index) {
                    return i;
                }
            }
        }
        throw std::runtime_error("a system without a parent");
    }

    // Fixed after construction, so that the indices and the references to nodes held during the
    // recursion stay valid.
    const std::vector<Node> records_;
    bool split_;
    // SIDs by record index, with an entry for each Block record and no other.
    std::map<size_t, std::string> sids_;
    std::map<std::string, std::string> rels_;  // relationships by the part they belong to
    // Filled by system() in the split layout and emptied into the result by write().
    Parts systems_;
};

}  // namespace

// The writer copies what it needs from the parsed file and is dropped after its single write.
Parts packageParts(const std::string& classic, PackageLayout layout, const std::string& release) {
    const MdlFile file = sfhost::model::parseMdl(classic, "classic.mdl");
    return Writer(file, layout).write(release);
}

std::string slxBytes(const Parts& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close gives up the archive's reference to the buffer; this extra one keeps the buffer
    // alive so that the finished bytes can be read from it.
    zip_source_keep(buffer);
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (zip == nullptr) {
        throw std::runtime_error("cannot make a zip in memory");
    }
    for (const auto& [name, content] : parts) {
        // The last argument 0 means that libzip neither copies nor frees the content. It is read
        // only in zip_close, so the parts must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(zip, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(zip, name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            throw std::runtime_error("cannot add " + name);
        }
        // A fixed time instead of the clock, so that the entry times do not differ from run to
        // run.
        zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), 1700000000, 0);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    // Compression and writing happen here, so an error in a part's data can show up only now.
    if (zip_close(zip) != 0) {
        throw std::runtime_error(std::string("cannot write the zip: ") + zip_strerror(zip));
    }
    std::string out;
    zip_source_open(buffer);
    char chunk[65536];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<size_t>(n));
    }
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// Every byte outside the allowed set becomes its two hex digits between @ signs:
// [Content_Types].xml turns into [Content@5F@Types].xml. The @ itself is escaped as @40@, so the
// result stays unambiguous.
std::string escapePartName(const std::string& name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a byte above 127 could otherwise be negative and index outside the hex
    // digits. A two-byte UTF-8 character gives two groups, such as @C3@@A9@.
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
            c == '[' || c == ']' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += std::string("@") + kHex[c >> 4] + kHex[c & 15] + "@";
        }
    }
    return out;
}

// Text parts come first, then the binary ones. Nothing is encoded here: the contents in binary
// must already be Base64 text, as they are only marked as such.
std::string textPackage(const Parts& parts, const std::string& release, const Parts& binary) {
    std::string out = "# MathWorks OPC Text Package\nModel {\n  Version  24.1\n  Description \"Simulink model saved in " +
                      release + "\"\n}\n__MWOPC_PACKAGE_BEGIN__ " + release + "\n";
    for (const auto& [name, content] : parts) {
        out += "__MWOPC_PART_BEGIN__ /" + escapePartName(name) + "\n" + content + "\n";
    }
    for (const auto& [name, content] : binary) {
        out += "__MWOPC_PART_BEGIN__ /" + escapePartName(name) + " BASE64\n" + content + "\n";
    }
    return out + "__MWOPC_PACKAGE_END__\n";
}

}  // namespace sfb_test
