// `sfhost read`: a model as stored, whatever its container, without loading any module.
//
// The text form is stable (no times, no paths of the machine, layout fields only on request), so
// that it can serve as a git textconv driver that shows the changes of an .slx as text.
#include <algorithm>
#include <array>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "mdl_reader.hpp"
#include "model_rtw.hpp"
#include "report.hpp"

namespace sfhost::cli {

namespace {

using model::MdlField;
using model::MdlFile;
using model::MdlRecord;
using nlohmann::ordered_json;

// What the command line fills in. `layout` is used only without `flat`, `vars` and `paths` only
// with it.
struct ReadArgs {
    std::string model;
    bool json = false;
    bool layout = false;
    bool flat = false;
    std::vector<std::string> vars;
    std::vector<std::string> paths;
};

// The order here is the order of the solver lines in the report, whatever the order in the file.
constexpr std::array<std::string_view, 6> kSolverKeys = {"Solver", "SolverName", "SolverType",
                                                         "FixedStep", "StartTime", "StopTime"};

// Matches the whole key, case included, and is applied to the fields of nested records as well as
// to those of blocks.
bool isLayout(std::string_view key) {
    static constexpr std::array<std::string_view, 9> kLayout = {
        "Position", "ZOrder", "Points", "Location", "Labels", "BlockRotation", "BlockMirror", "NamePlacement",
        "Orientation"};
    return std::find(kLayout.begin(), kLayout.end(), key) != kLayout.end();
}

// A name in a block path: a '/' in it doubled, so that the path's separators stay unambiguous.
std::string pathPart(const std::string& name) {
    std::string out;
    for (char c : name) {
        // Block "a/b" in model "m" becomes "m/a//b", which cannot be confused with a block "b"
        // inside a subsystem "a", "m/a/b".
        out += c == '/' ? "//" : std::string(1, c);
    }
    return out;
}

// The block is given by its full path, the port as the text stored in the file, empty when the
// field is absent.
struct LineEnd {
    std::string block, port;
};
struct LineRow {
    LineEnd src, dst;
};

// The model's content in the order the report gives it.
class TreeView {
public:
    // Collects all blocks and lines at once; text() and json() then only format them. The view
    // keeps a reference to the file and record handles into it, so the file has to outlive the
    // view.
    TreeView(const MdlFile& file, bool layout) : f_(file), layout_(layout) {
        top_ = f_.top();
        if (top_ == nullptr) {
            throw model::MdlError(f_.path, 0, "no Model or Library record (not a model file?)");
        }
        MdlRecord system = f_.child(*top_, "System");
        // The name comes from the top record, else from its System, else from the file name
        // without its extension. It matters beyond the heading, as every block path starts with
        // it.
        if (const MdlField name = top_->field("Name")) {
            name_ = std::string(name->text());
        } else if (const MdlField sys = system ? system->field("Name") : nullptr) {
            name_ = std::string(sys->text());
        } else {
            name_ = std::filesystem::path(f_.path).stem().string();
        }
        // A file without a System still gives a report, with its heading and solver settings but
        // no blocks or lines.
        if (system != nullptr) {
            collect(*system, pathPart(name_), 0);
        }
    }

    std::vector<std::pair<std::string, std::string>> solver() const {
        std::vector<std::pair<std::string, std::string>> out;
        MdlRecord config = f_.activeConfigSet(*top_);
        // For each key a field on the top record wins; only without one is the active
        // configuration set searched, depth first, up to the first record that has the key. A key
        // found nowhere is left out of the result.
        for (std::string_view key : kSolverKeys) {
            MdlField f = top_->field(key);
            std::vector<MdlRecord> stack;
            if (config != nullptr) {
                stack.push_back(config);
            }
            while (f == nullptr && !stack.empty()) {
                const MdlRecord r = stack.back();
                stack.pop_back();
                f = r.field(key);
                const size_t first = stack.size();
                stack.insert(stack.end(), r.children().begin(), r.children().end());
                // The stack is popped from its end, so the children just added are reversed to be
                // visited in file order: A, B are stored as B, A, and A comes off first. Records
                // already waiting below `first` keep their places.
                std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
            }
            if (f != nullptr) {
                out.emplace_back(std::string(key), std::string(f->text()));
            }
        }
        return out;
    }

    std::string text() const {
        std::string out = "container " + f_.container + "\n";
        // Release and version get a line only when the file has them; json() gives null in their
        // place, so that its keys are the same for every model.
        if (!f_.release.empty()) {
            out += "release " + f_.release + "\n";
        }
        if (const MdlField version = top_->field("Version")) {
            out += "version " + std::string(version->text()) + "\n";
        }
        out += (top_->name() == "Library" ? "library " : "model ") + model::rtwString(name_) + "\n";
        for (const auto& [key, value] : solver()) {
            out += "solver " + key + " " + model::rtwString(value) + "\n";
        }
        for (const Block& b : blocks_) {
            // Names go through rtwString because they may hold spaces or line breaks, which would
            // otherwise blur the parts of the line. A block without an SID gets no SID part.
            out += "block " + model::rtwString(b.path) + " " + model::rtwString(b.type) + (b.sid.empty() ? "" : " SID " + model::rtwString(b.sid)) + "\n";
            recordText(out, b.record, "  ");
        }
        for (const LineRow& l : lines_) {
            out += "line " + model::rtwString(l.src.block) + " " + l.src.port + " -> " + model::rtwString(l.dst.block) + " " + l.dst.port + "\n";
        }
        return out;
    }

    ordered_json json() const {
        ordered_json solver_json = ordered_json::object();
        for (const auto& [key, value] : solver()) {
            solver_json[key] = value;
        }
        ordered_json blocks = ordered_json::array();
        for (const Block& b : blocks_) {
            ordered_json block = recordJson(b.record);
            // A collected record is always a Block, and its path and type are given beside it, so
            // the record's own name would add nothing.
            block.erase("name");
            blocks.push_back({{"path", b.path},
                              {"type", b.type},
                              {"sid", b.sid.empty() ? ordered_json(nullptr) : ordered_json(b.sid)},
                              {"fields", block["fields"]},
                              {"records", block["records"]}});
        }
        ordered_json lines = ordered_json::array();
        for (const LineRow& l : lines_) {
            lines.push_back({{"src", l.src.block}, {"src_port", l.src.port}, {"dst", l.dst.block}, {"dst_port", l.dst.port}});
        }
        const MdlField version = top_->field("Version");
        return {{"container", f_.container},
                {"release", f_.release.empty() ? ordered_json(nullptr) : ordered_json(f_.release)},
                {"version", version ? ordered_json(std::string(version->text())) : ordered_json(nullptr)},
                {"kind", top_->name() == "Library" ? "library" : "model"},
                {"name", name_},
                {"solver", std::move(solver_json)},
                {"blocks", std::move(blocks)},
                {"lines", std::move(lines)}};
    }

private:
    // The path, type and SID are copied out as text, while the other fields are read through
    // `record` when the report is made.
    struct Block {
        std::string path, type, sid;
        MdlRecord record;
    };

    // Name, BlockType and SID are hidden only in a Block record, whose heading already shows them.
    // A record nested in a block keeps its own Name, since it is shown nowhere else.
    bool shown(const MdlField& f, bool block) const {
        return (layout_ || !isLayout(f.key())) && !(block && (f.key() == "Name" || f.key() == "BlockType" || f.key() == "SID"));
    }

    // The fields and records of a block (its System aside: its blocks are listed on their own).
    void recordText(std::string& out, const MdlRecord& r, const std::string& indent) const {
        const bool block = r.name() == "Block";
        for (const MdlField f : r.fields()) {
            if (shown(f, block)) {
                out += indent + std::string(f.key()) + " " + model::rtwString(std::string(f.text())) + "\n";
            }
        }
        for (const MdlRecord child : r.children()) {
            // Only a System directly under a Block is skipped; printing it here would repeat each
            // inner block within all the subsystems around it. Other nested records are printed in
            // braces, two spaces deeper per level.
            if (!(block && child.name() == "System")) {
                out += indent + std::string(child.name()) + " {\n";
                recordText(out, child, indent + "  ");
                out += indent + "}\n";
            }
        }
    }

    // Follows the same rules as recordText for what is shown, so a change to either has to be made
    // in both to keep the two forms alike.
    ordered_json recordJson(const MdlRecord& r) const {
        const bool block = r.name() == "Block";
        ordered_json fields = ordered_json::array();
        for (const MdlField f : r.fields()) {
            if (shown(f, block)) {
                // A pair in an array rather than a member of an object: fields keep their file
                // order, and a key that occurs twice in a record keeps both values.
                fields.push_back(ordered_json::array({std::string(f.key()), std::string(f.text())}));
            }
        }
        ordered_json records = ordered_json::array();
        for (const MdlRecord c : r.children()) {
            if (!(block && c.name() == "System")) {
                records.push_back(recordJson(c));
            }
        }
        return {{"name", std::string(r.name())}, {"fields", std::move(fields)}, {"records", std::move(records)}};
    }

    // An absent field reads as empty text, which is how a missing SID or port reaches the report.
    static std::string text(const MdlField& f) { return f ? std::string(f->text()) : std::string(); }

    // Blocks in file order, each subsystem's blocks right after it; then the system's lines.
    // The tree nests at most as deep as the reader allows, so the recursion is bounded.
    void collect(const MdlRecord& system, const std::string& path, int depth) {
        // Belongs to this system alone, because line ends name blocks of their own system and the
        // same name may occur in another one.
        std::map<std::string, std::string> paths;
        for (const MdlRecord r : system.children()) {
            if (r.name() != "Block") {
                continue;
            }
            const std::string name = text(r.field("Name"));
            const std::string block_path = path + "/" + pathPart(name);
            paths.emplace(name, block_path);
            // Added before the descent, so a subsystem stands ahead of its contents: a block S
            // holding A, followed by B, gives S, S/A, B.
            blocks_.push_back({block_path, text(r.field("BlockType")), text(r.field("SID")), r});
            // The inner call also collects the inner system's lines, which therefore come before
            // this system's. At depth 256 a subsystem is still listed, but its contents are not.
            if (MdlRecord inner = f_.child(r, "System"); inner && depth < 256) {
                collect(*inner, block_path, depth + 1);
            }
        }
        // A line end that names no block of this system still gets a path by the same rule, so the
        // line is reported rather than dropped.
        auto where = [&](const std::string& name) {
            const auto it = paths.find(name);
            return it != paths.end() ? it->second : path + "/" + pathPart(name);
        };
        for (const MdlRecord line : system.children()) {
            if (line.name() != "Line") {
                continue;
            }
            const LineEnd src{where(text(line.field("SrcBlock"))), text(line.field("SrcPort"))};
            // Branches may hold branches, so the whole tree is walked, and each record with a
            // DstBlock gives one row from the line's single source. A line from A with a branch to
            // B and a branch that splits to C and D gives A to B, A to C and A to D. A line
            // without any destination gives no row.
            std::vector<MdlRecord> stack = {line};
            while (!stack.empty()) {
                const MdlRecord r = stack.back();
                stack.pop_back();
                if (const MdlField dst = r.field("DstBlock")) {
                    lines_.push_back({src, {where(std::string(dst->text())), text(r.field("DstPort"))}});
                }
                const size_t first = stack.size();
                for (const MdlRecord c : r.children()) {
                    if (c.name() == "Branch") {
                        stack.push_back(c);
                    }
                }
                // As in solver(), reversed so that branches come off the stack in file order,
                // which keeps the output stable.
                std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
            }
        }
    }

    const MdlFile& f_;
    bool layout_;
    MdlRecord top_ = nullptr;
    std::string name_;
    std::vector<Block> blocks_;
    std::vector<LineRow> lines_;
};

}  // namespace

std::string modelTreeText(const MdlFile& file, bool layout) { return TreeView(file, layout).text(); }

std::string modelTreeJson(const MdlFile& file, bool layout) { return jsonText(TreeView(file, layout).json()) + "\n"; }

Runner addRead(CLI::App& app) {
    // Shared, because the options write into these fields during parsing, after this function has
    // returned. The returned Runner holds the other reference, so it has to be kept until the
    // parse is done.
    auto args = std::make_shared<ReadArgs>();
    CLI::App* sub = app.add_subcommand("read", "print a model as stored (.mdl, text package .mdl or .slx), "
                                               "loading no module");
    sub->add_option("MODEL", args->model, "the model file (classic .mdl, text package .mdl or .slx)")->required();
    sub->add_flag("--json", args->json, "print the model as JSON");
    sub->add_flag("--layout", args->layout, "include layout fields (Position, ZOrder, Points, Location, ...)");
    sub->add_flag("--flat", args->flat,
                  "the model after its subsystems, routing, masks and library links are resolved: every block "
                  "by its full path with its evaluated parameters");
    sub->add_option("--vars", args->vars, "with --flat: a script of assignments the parameters may use (repeatable)")
        ->allow_extra_args(false);
    sub->add_option("--path", args->paths, "with --flat: a folder to search for libraries first (repeatable)")
        ->allow_extra_args(false);
    return [args]() {
        // The resolved form is a separate path with its own exit status; nothing of the
        // stored-tree report below is used for it.
        if (args->flat) {
            return readFlat(args->model, args->vars, args->paths, args->json);
        }
        try {
            const MdlFile file = model::readModelTree(args->model);
            // The whole text is built before any of it is printed, so a MdlError from the view,
            // such as for a file with no Model or Library record, leaves standard output empty and
            // ends in the handler below.
            std::cout << (args->json ? modelTreeJson(file, args->layout) : modelTreeText(file, args->layout));
        } catch (const model::MdlError& e) {
            std::cerr << "sfhost: " << e.what() << "\n";
            return kUsage;
        }
        return kOk;
    };
}

}  // namespace sfhost::cli
