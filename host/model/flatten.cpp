#include "flatten.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>
#include <tuple>

#include "name_slots.hpp"

namespace sfhost::model {

namespace {

// A block's own field, else its type's template's in its file; nullptr when neither has it.
template <class Key>
MdlField fieldOrDefault(const MdlRecord& r, const SourceFile& source, std::string_view type, const Key& key) {
    if (const MdlField f = r.field(key)) {
        return f;
    }
    if (source.defaults.empty()) {
        return nullptr;
    }
    const auto it = source.defaults.find(type);
    return it != source.defaults.end() ? it->second.field(key) : nullptr;
}

}  // namespace

MdlField FlatBlock::field(std::string_view key) const { return fieldOrDefault(record, *source, type, key); }
MdlField FlatBlock::field(const MdlKey& key) const { return fieldOrDefault(record, *source, type, key); }

namespace {

// Appends `name` with every '/' doubled.
void appendPathPart(std::string& out, std::string_view name) {
    for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/')) {
        out.append(name.substr(0, slash + 1)).push_back('/');
        name.remove_prefix(slash + 1);
    }
    out.append(name);
}

// The path of block `name` in the system at `prefix`.
std::string childPath(std::string_view prefix, std::string_view name) {
    std::string out;
    out.reserve(prefix.size() + 1 + name.size() + static_cast<size_t>(std::count(name.begin(), name.end(), '/')));
    out.append(prefix).push_back('/');
    appendPathPart(out, name);
    return out;
}

}  // namespace

std::string pathPart(std::string_view name) {
    std::string out;
    appendPathPart(out, name);
    return out;
}

namespace {

// The keys every block and line is searched for.
const MdlKey kName("Name");
const MdlKey kBlockType("BlockType");
const MdlKey kSrcBlock("SrcBlock");
const MdlKey kSrcPort("SrcPort");
const MdlKey kDstBlock("DstBlock");
const MdlKey kDstPort("DstPort");
const MdlKey kSourceBlock("SourceBlock");
const MdlKey kPort("Port");
const MdlKey kOutputWhenDisabled("OutputWhenDisabled");
const MdlKey kInitialOutput("InitialOutput");
const MdlKey kGotoTag("GotoTag");
const MdlKey kTagVisibility("TagVisibility");
const MdlKey kTreatAsAtomicUnit("TreatAsAtomicUnit");
const MdlKey kTriggerType("TriggerType");

// Systems nested deeper than this (through subsystems and library links together) are refused,
// and so is a model that flattens to more blocks than kMaxBlocks: links can multiply a small
// library into more blocks than any memory holds.
constexpr int kMaxDepth = 128;
constexpr size_t kMaxBlocks = size_t{1} << 20;

// Library names the platform ships; a link into one of them cannot be followed by the host.
bool platformLibrary(std::string_view name) {
    static constexpr std::string_view kPrefixes[] = {"simulink", "dsp", "comm", "fixpt", "sflib", "powerlib",
                                                     "sldrt", "rtw", "hdl", "vision", "control", "aero"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](std::string_view p) { return name.starts_with(p); });
}

bool isIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 63 || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A path's parts: split at each single '/', a doubled one kept as one '/' inside a part.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') {
            parts.back() += path[i];
        } else if (i + 1 < path.size() && path[i + 1] == '/') {
            parts.back() += '/';
            ++i;
        } else {
            parts.emplace_back();
        }
    }
    return parts;
}

// Port words of the platform the host does not run (physical, state, action and reset ports).
bool unsupportedPort(std::string_view word) {
    return word == "state" || word == "ifaction" || word == "Reset" || word.starts_with("LConn") ||
           word.starts_with("RConn");
}

// The TriggerType words the host runs.
bool knownTrigger(std::string_view t) { return t == "rising" || t == "falling" || t == "either"; }

class Flattener {
public:
    Flattener(const LibraryPath& libraries, Diagnostics& diag) : libraries_(libraries), diag_(diag) {}

    FlatModel run(const MdlFile& file, const MdlRecord& top, const std::string& name) {
        flat_.name = name;
        const SourceFile& model = addSource(name, &file, nullptr, top);
        MdlRecord system = file.child(top, "System");
        if (system == nullptr) {
            diag_.error(top.line(), "model " + quote(name) + " has no System record");
            return std::move(flat_);
        }
        systems_.push_back({-1, name, -1, {}, {}, -1, -1});
        walk(*system, Context{0, &model, 0, -1, 0, 0});
        joinGotos();
        finish();
        return std::move(flat_);
    }

private:
    // ---- signals -----------------------------------------------------------------------------
    //
    // Every output in the tree is a node: a flat block's output port is a source of its own;
    // a subsystem's output port, an Inport inside a subsystem and a From stand for whatever
    // drives them (their alias), known once every line is read. A flat block's input takes the
    // source at the end of its driver's aliases.

    struct Node {
        size_t block = SIZE_MAX;  // a flat block's output, or SIZE_MAX for an alias
        int port = 0;
        int alias = -1;           // the node that drives this one
    };

    int newNode() {
        nodes_.push_back({});
        return static_cast<int>(nodes_.size() - 1);
    }

    // The node of a flat block's output: a block's first output by the block (most lines start
    // there), any other through a table.
    int outputNode(size_t block, int port) {
        int* node = nullptr;
        if (port == 0) {
            if (first_outputs_.size() <= block) {
                first_outputs_.resize(block + 1, -1);
            }
            node = &first_outputs_[block];
        } else {
            node = &outputs_.try_emplace((static_cast<uint64_t>(block) << 32) | static_cast<uint32_t>(port), -1).first->second;
        }
        if (*node < 0) {
            *node = newNode();
            nodes_[static_cast<size_t>(*node)].block = block;
            nodes_[static_cast<size_t>(*node)].port = port;
        }
        return *node;
    }

    // The node of port n in a system's input or output ports.
    int portNode(std::map<int, int>& ports, int n) {
        const auto [it, added] = ports.emplace(n, 0);
        if (added) {
            it->second = newNode();
        }
        return it->second;
    }

    // The flat output at the end of `node`'s aliases, or nothing when the chain ends undriven
    // (or, through From/Goto and ports only, loops). Every node on the way remembers the answer,
    // so that resolving all of them is linear however long the chains.
    std::optional<FlatSignal> resolve(int node) {
        constexpr int kUnknown = -2;
        constexpr int kNone = -1;
        resolved_.resize(nodes_.size(), kUnknown);
        chain_.clear();
        int at = node;
        int answer = kNone;
        while (at >= 0) {
            const auto k = static_cast<size_t>(at);
            if (resolved_[k] != kUnknown) {
                answer = resolved_[k];
                break;
            }
            if (nodes_[k].block != SIZE_MAX) {
                answer = at;
                break;
            }
            resolved_[k] = kNone;  // on the chain: meeting it again is a loop
            chain_.push_back(at);
            at = nodes_[k].alias;
        }
        for (int n : chain_) {
            resolved_[static_cast<size_t>(n)] = answer;
        }
        if (answer < 0) {
            return std::nullopt;
        }
        const Node& n = nodes_[static_cast<size_t>(answer)];
        return FlatSignal{n.block, n.port};
    }

    // ---- systems -----------------------------------------------------------------------------

    struct System {
        int parent = -1;
        std::string path;
        int group = -1;                       // the conditional group it makes, -1 none
        std::map<int, int> ins;               // input port n -> node (what drives it outside)
        std::map<int, int> outs;              // output port n -> node (what drives the Outport inside)
        int enable = -1;                      // nodes driving its enable and trigger ports
        int trigger = -1;
    };

    struct Context {
        int system = 0;
        const SourceFile* source = nullptr;
        size_t scope = 0;
        int group = -1;
        int link_line = 0;  // inside library content: the line of the link, which every block takes
        int depth = 0;
    };

    // What a name of a system stands for when a line names it. The name is a view of the tree's
    // text, and the full path is made from it only for a diagnostic.
    struct Entry {
        enum class Kind { Flat, SubSystem, Inport, Outport, Goto, From, Other, Broken };
        std::string_view name;
        Kind kind = Kind::Other;
        size_t index = 0;  // flat block, system, Goto or From
        int port = 1;      // Inport/Outport
        int line = 0;
    };

    // The blocks of one system by name.
    class Names {
        static uint64_t hashOf(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }
        auto nameOf() const noexcept {
            return [this](uint32_t i) { return std::string_view(entries_[i].name); };
        }

    public:
        explicit Names(size_t expected) : slots_(expected) { entries_.reserve(expected); }
        const Entry* find(std::string_view name) const noexcept {
            const uint32_t at = slots_.find(name, hashOf(name), nameOf());
            return at == NameSlots::kMissing ? nullptr : &entries_[at];
        }
        // The same, trying first the few entries added after `near` (lines name blocks mostly
        // in the order the blocks came), whose names are at hand where the table's slots of a
        // large system are not.
        const Entry* find(std::string_view name, const Entry* near) const noexcept {
            if (near != nullptr) {
                const auto next = static_cast<size_t>(near - entries_.data()) + 1;
                for (size_t k = next; k < std::min(next + kNear, entries_.size()); ++k) {
                    if (entries_[k].name == name) {
                        return &entries_[k];
                    }
                }
            }
            return find(name);
        }
        // A new entry for `name`, which is not in the table.
        Entry& add(std::string_view name) {
            Entry& entry = entries_.emplace_back();
            entry.name = name;
            slots_.add(name, hashOf(name), static_cast<uint32_t>(entries_.size() - 1), nameOf(), hashOf);
            return entry;
        }

    private:
        static constexpr size_t kNear = 4;
        NameSlots slots_;
        std::vector<Entry> entries_;
    };

    const SourceFile& addSource(const std::string& name, const MdlFile* file, std::unique_ptr<MdlFile> owned,
                                const MdlRecord& top) {
        auto source = std::make_unique<SourceFile>();
        source->name = name;
        source->file = file;
        source->owned = std::move(owned);
        if (MdlRecord defaults = file->child(top, "BlockParameterDefaults")) {
            for (const MdlRecord r : defaults->children()) {
                if (const MdlField type = r.field(kBlockType); r.name() == "Block" && type) {
                    source->defaults.emplace(type->text(), r);
                }
            }
        }
        source->evaluate_default = evaluateByDefault(top);
        flat_.sources.push_back(std::move(source));
        return *flat_.sources.back();
    }

    // A field of a block, else of its type's template in its file, else `otherwise`: a view of
    // the tree's text (or of `otherwise`).
    static std::string_view textView(const MdlRecord& r, const SourceFile& source, std::string_view type,
                                     const MdlKey& key, std::string_view otherwise) {
        const MdlField f = fieldOrDefault(r, source, type, key);
        return f ? f->text() : otherwise;
    }
    static std::string text(const MdlRecord& r, const SourceFile& source, std::string_view type, const MdlKey& key,
                            std::string_view otherwise) {
        return std::string(textView(r, source, type, key, otherwise));
    }

    std::optional<int> number(std::string_view text) const {
        if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        int value = 0;
        for (char c : text) {
            value = value * 10 + (c - '0');
        }
        return value >= 1 ? std::optional<int>(value) : std::nullopt;
    }

    // The Block records of a system, for the tables sized before they fill.
    static size_t blockCount(const MdlRecord& system) {
        size_t count = 0;
        for (const MdlRecord b : system.children()) {
            count += b.name() == "Block" ? 1 : 0;
        }
        return count;
    }

    void walk(const MdlRecord& system, const Context& ctx) {
        const size_t blocks = blockCount(system);
        Names names(blocks);
        if (const size_t need = flat_.blocks.size() + blocks; need > flat_.blocks.capacity()) {
            flat_.blocks.reserve(std::max(need, flat_.blocks.capacity() * 2));
        }
        const std::string prefix = systems_[static_cast<size_t>(ctx.system)].path;  // a copy: systems_ grows below
        const bool root = ctx.system == 0;
        for (const MdlRecord b : system.children()) {
            if (b.name() != "Block") {
                continue;
            }
            const int line = ctx.link_line > 0 ? ctx.link_line : b.line();
            const MdlField name = b.field(kName);
            if (name == nullptr) {
                diag_.error(line, "a Block in '" + prefix + "' has no Name");
                continue;
            }
            std::string path = childPath(prefix, name->text());
            if (const Entry* first = names.find(name->text())) {
                diag_.error(ctx.link_line > 0 ? line : name->line(), "duplicate block name '" + path +
                                                                   "' (first defined on line " +
                                                                   std::to_string(first->line) + ")");
                continue;
            }
            Entry& entry = names.add(name->text());
            entry.line = line;
            if (flat_.blocks.size() >= kMaxBlocks) {
                if (!too_many_) {
                    diag_.error(line, "the model flattens to more than " + std::to_string(kMaxBlocks) + " blocks");
                }
                too_many_ = true;
                return;
            }
            const auto link = follow(b, *ctx.source, path, line);
            if (!link) {
                entry.kind = Entry::Kind::Broken;  // its error is reported; lines to it are left out
                continue;
            }
            const MdlRecord r = link->record;
            const SourceFile& source = *link->source;
            const std::string_view type = textView(r, source, "", kBlockType, "");
            size_t scope = ctx.scope;
            if (auto mask = readMask(r, source.evaluate_default)) {
                applyInstanceValues(*mask, link->instances);
                mask->block = path;
                mask->line = line;
                mask->parent = ctx.scope;
                flat_.masks.push_back(std::move(*mask));
                scope = flat_.masks.size();
            }
            const int inner_line = link->linked ? line : ctx.link_line;
            const size_t links_before = link_stack_.size();
            link_stack_.insert(link_stack_.end(), link->chain.begin(), link->chain.end());
            if (type == "SubSystem") {
                entry.kind = Entry::Kind::SubSystem;
                entry.index = subsystem(r, source, path, line, Context{ctx.system, &source, scope, ctx.group, inner_line,
                                                                       ctx.depth + 1});
            } else if (type == "Outport" && systems_[static_cast<size_t>(ctx.system)].group >= 0) {
                // A conditional subsystem's Outport holds its own value while the subsystem does
                // not run: it stays a block, which what is outside reads.
                const std::string_view port = textView(r, source, type, kPort, "1");
                entry.kind = Entry::Kind::Flat;
                entry.index = flat_.blocks.size();
                const int n = number(port).value_or(1);
                drive(portNode(systems_[static_cast<size_t>(ctx.system)].outs, n), outputNode(entry.index, 0),
                      [&] { return "output port " + std::to_string(n) + " of '" + prefix + "'"; }, line);
                FlatOutput out;
                out.group = systems_[static_cast<size_t>(ctx.system)].group;
                out.source = {entry.index, 0};
                out.reset = textView(r, source, type, kOutputWhenDisabled, "held") == "reset";
                out.initial = textView(r, source, type, kInitialOutput, "[]");
                out.scope = scope;
                out.path = path;
                out.line = line;
                flat_.outputs.push_back(std::move(out));
                flat_.blocks.push_back({std::move(path), type, r, &source, line, scope, ctx.group, inner_line > 0});
            } else if ((type == "Inport" || type == "Outport") && !root) {
                const std::string_view port = textView(r, source, type, kPort, "1");
                const auto n = number(port);
                if (!n) {
                    diag_.error(line, "'" + path + "': Port " + quote(port) + " is not a port number");
                }
                entry.kind = type == "Inport" ? Entry::Kind::Inport : Entry::Kind::Outport;
                entry.port = n.value_or(1);
            } else if (type == "EnablePort" || type == "TriggerPort") {
                conditionPort(ctx, r, source, type, path, line);
            } else if (type == "Goto" || type == "From") {
                std::string tag(textView(r, source, type, kGotoTag, "A"));
                if (type == "Goto") {
                    entry.kind = Entry::Kind::Goto;
                    entry.index = gotos_.size();
                    gotos_.push_back({std::move(tag), text(r, source, type, kTagVisibility, "local"), ctx.system,
                                      std::move(path), newNode(), line});
                } else {
                    entry.kind = Entry::Kind::From;
                    entry.index = froms_.size();
                    froms_.push_back({std::move(tag), ctx.system, std::move(path), newNode(), line});
                }
            } else if (type == "GotoTagVisibility") {
                visibility_.emplace(text(r, source, type, kGotoTag, "A"), ctx.system);
            } else if (type.empty()) {
                diag_.error(line, "'" + path + "': the block has no BlockType");
                entry.kind = Entry::Kind::Broken;
            } else {
                entry.kind = Entry::Kind::Flat;
                entry.index = flat_.blocks.size();
                flat_.blocks.push_back({std::move(path), type, r, &source, line, scope, ctx.group, inner_line > 0});
            }
            link_stack_.resize(links_before);
        }
        const Entry* near = nullptr;
        for (const MdlRecord line : system.children()) {
            if (line.name() == "Line") {
                readLine(line, names, ctx, near);
            }
        }
    }

    // The full path of a block of the system whose lines are being read, for a diagnostic.
    std::string pathOf(const Entry& entry) const { return childPath(systems_[current_system_].path, entry.name); }

    // A subsystem's content, walked as a system of its own; returns the system.
    size_t subsystem(const MdlRecord& r, const SourceFile& source, const std::string& path, int line, Context ctx) {
        const MdlFile& file = *source.file;
        MdlRecord content = file.child(r, "System");
        const int parent_system = ctx.system;
        systems_.push_back({parent_system, path, -1, {}, {}, -1, -1});
        const auto id = systems_.size() - 1;
        if (content == nullptr) {
            diag_.error(line, "'" + path + "': the SubSystem has no System record");
            return id;
        }
        if (ctx.depth > kMaxDepth) {
            diag_.error(line, "'" + path + "': subsystems and library links nest deeper than " +
                                  std::to_string(kMaxDepth) + " levels");
            return id;
        }
        bool enable = false;
        bool trigger = false;
        for (const MdlRecord b : content->children()) {
            if (b.name() == "Block") {
                const std::string_view type = textView(b, source, "", kBlockType, "");
                enable = enable || type == "EnablePort";
                trigger = trigger || type == "TriggerPort";
            }
        }
        const bool atomic = enable || trigger || textView(r, source, "SubSystem", kTreatAsAtomicUnit, "off") == "on";
        if (atomic) {
            FlatGroup group;
            group.path = path;
            group.parent = ctx.group;
            group.line = line;
            group.has_enable = enable;
            group.has_trigger = trigger;
            flat_.groups.push_back(std::move(group));
            ctx.group = static_cast<int>(flat_.groups.size() - 1);
            if (enable || trigger) {
                systems_[id].group = ctx.group;
            }
        }
        ctx.system = static_cast<int>(id);
        walk(*content, ctx);
        return id;
    }

    void conditionPort(const Context& ctx, const MdlRecord& r, const SourceFile& source, std::string_view type,
                       const std::string& path, int line) {
        const int g = systems_[static_cast<size_t>(ctx.system)].group;
        if (g < 0) {
            diag_.error(line, "'" + path + "': a " + std::string(type) + " belongs inside a subsystem");
            return;
        }
        FlatGroup& group = flat_.groups[static_cast<size_t>(g)];
        if (type == "TriggerPort") {
            group.trigger_type = text(r, source, type, kTriggerType, "rising");
            if (!knownTrigger(group.trigger_type)) {
                diag_.error(line, "'" + path + "': TriggerType " + quote(group.trigger_type) +
                                      " is not supported (rising, falling, either)");
                group.trigger_type = "rising";
            }
        }
    }

    // ---- lines -------------------------------------------------------------------------------

    // The node a line from `entry`'s output `port` (from 1) starts at, or -1. `line` gives the
    // line a diagnostic points at.
    template <class Line>
    int sourceNode(const Entry& entry, int port, const Line& line) {
        switch (entry.kind) {
            case Entry::Kind::Flat: return outputNode(entry.index, port - 1);
            case Entry::Kind::SubSystem: return portNode(systems_[entry.index].outs, port);
            case Entry::Kind::Inport: return portNode(systems_[current_system_].ins, entry.port);
            case Entry::Kind::From: return froms_[entry.index].node;
            case Entry::Kind::Broken: return -1;
            default: break;
        }
        diag_.error(line(), "a Line starts at '" + pathOf(entry) + "', which has no outputs");
        return -1;
    }

    // `what` names the port for the diagnostic, made only when there is one.
    template <class What>
    void drive(int node, int src, const What& what, int line) {
        Node& n = nodes_[static_cast<size_t>(node)];
        if (n.alias >= 0) {
            diag_.error(line, what() + " is driven twice");
            return;
        }
        n.alias = src;
    }

    // A line's end at `entry`'s input `port_field`; `block_field` is the field naming the
    // block. Diagnostics point at those fields' lines, or at `link_line` inside library content.
    void connect(const Entry& entry, const MdlField& block_field, const MdlField& port_field, int src, int link_line) {
        if (entry.kind == Entry::Kind::Broken) {
            return;
        }
        const int line = link_line > 0 ? link_line : block_field.line();
        const auto port_line = [&] { return link_line > 0 ? link_line : port_field.line(); };
        const std::string_view word = port_field.text();
        const auto n = number(word);
        if (word == "enable" || word == "trigger") {
            const std::string port(word);
            if (entry.kind != Entry::Kind::SubSystem) {
                diag_.error(port_line(), "a Line ends at the " + port + " port of '" + pathOf(entry) +
                                             "', which is not a subsystem");
                return;
            }
            System& s = systems_[entry.index];
            const bool has = s.group >= 0 && (word == "enable" ? flat_.groups[static_cast<size_t>(s.group)].has_enable
                                                               : flat_.groups[static_cast<size_t>(s.group)].has_trigger);
            if (!has) {
                diag_.error(port_line(), "a Line ends at the " + port + " port of '" + pathOf(entry) + "', which has no " +
                                             (word == "enable" ? "EnablePort" : "TriggerPort"));
                return;
            }
            int& at = word == "enable" ? s.enable : s.trigger;
            if (at >= 0) {
                diag_.error(line, "the " + port + " port of '" + pathOf(entry) + "' is driven twice");
                return;
            }
            at = src;
            return;
        }
        if (!n) {
            const std::string port(word);
            diag_.error(port_line(), unsupportedPort(word) ? pathOf(entry) + ": DstPort " + quote(word) +
                                                                 ": the host does not run " + port + " ports yet"
                                                           : "DstPort " + quote(word) + " is not a port number (ports count from 1)");
            return;
        }
        switch (entry.kind) {
            case Entry::Kind::Flat: pending_.push_back({src, entry.index, *n - 1, line}); return;
            case Entry::Kind::SubSystem:
                drive(portNode(systems_[entry.index].ins, *n), src,
                      [&] { return "input port " + std::to_string(*n) + " of '" + pathOf(entry) + "'"; }, line);
                return;
            case Entry::Kind::Outport:
                drive(portNode(systems_[current_system_].outs, entry.port), src,
                      [&] {
                          return "output port " + std::to_string(entry.port) + " of '" +
                                 systems_[current_system_].path + "'";
                      },
                      line);
                return;
            case Entry::Kind::Goto:
                drive(gotos_[entry.index].node, src, [&] { return "'" + pathOf(entry) + "'"; }, line);
                return;
            default: break;
        }
        diag_.error(line, "a Line ends at '" + pathOf(entry) + "', which has no inputs");
    }

    // `near` is the entry the system's lines found last, where the next search starts.
    void readLine(const MdlRecord& line, const Names& names, const Context& ctx, const Entry*& near) {
        current_system_ = static_cast<size_t>(ctx.system);
        const auto at = [&](const MdlRecord& r) { return ctx.link_line > 0 ? ctx.link_line : r.line(); };
        const auto find = [&](const MdlField& f, const char* what) -> const Entry* {
            const Entry* entry = names.find(f.text(), near);
            near = entry != nullptr ? entry : near;
            if (entry == nullptr) {
                diag_.error(ctx.link_line > 0 ? ctx.link_line : f.line(),
                            std::string(what) + " " + quote(f.text()) + " is not a block of '" +
                                systems_[current_system_].path + "'");
            }
            return entry;
        };
        const MdlField src_block = line.field(kSrcBlock);
        const MdlField src_port = line.field(kSrcPort);
        int src = -1;
        if (src_block == nullptr || src_port == nullptr) {
            if (src_block != nullptr || src_port != nullptr) {
                diag_.error(at(line), "a Line needs both SrcBlock and SrcPort");
                return;
            }
            diag_.warning(at(line), "a Line has no source; what it drives stays unconnected");
        } else if (const Entry* e = find(*src_block, "SrcBlock")) {
            const auto port = number(src_port->text());
            if (!port) {
                const std::string word(src_port->text());
                diag_.error(ctx.link_line > 0 ? ctx.link_line : src_port->line(),
                            unsupportedPort(word) ? pathOf(*e) + ": SrcPort " + quote(word) + ": the host does not run " +
                                                        word + " ports yet"
                                                  : "SrcPort " + quote(word) + " is not a port number (ports count from 1)");
            } else {
                src = sourceNode(*e, *port, [&] { return at(line); });
            }
        }
        std::vector<MdlRecord>& stack = branches_;
        stack.assign(1, line);
        while (!stack.empty()) {
            const MdlRecord r = stack.back();
            stack.pop_back();
            const size_t first = stack.size();
            for (const MdlRecord c : r.children()) {
                if (c.name() == "Branch") {
                    stack.push_back(c);
                }
            }
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
            const MdlField dst_block = r->field(kDstBlock);
            const MdlField dst_port = r->field(kDstPort);
            if (dst_block == nullptr && dst_port == nullptr) {
                continue;
            }
            if (dst_block == nullptr || dst_port == nullptr) {
                diag_.error(at(*r), std::string("a ") + (r == line ? "Line" : "Branch") + " needs both DstBlock and DstPort");
                continue;
            }
            const Entry* e = find(*dst_block, "DstBlock");
            if (e != nullptr && src >= 0) {
                connect(*e, *dst_block, *dst_port, src, ctx.link_line);
            }
        }
    }

    // ---- From and Goto -----------------------------------------------------------------------

    struct Goto {
        std::string tag;
        std::string visibility;
        int system;
        std::string path;
        int node;
        int line;
    };
    struct From {
        std::string tag;
        int system;
        std::string path;
        int node;
        int line;
    };

    // The innermost system at or above `system` with a GotoTagVisibility block for `tag`, or -1.
    int visibilityOf(const std::string& tag, int system) const {
        for (int s = system; s >= 0; s = systems_[static_cast<size_t>(s)].parent) {
            const auto [first, last] = visibility_.equal_range(tag);
            for (auto it = first; it != last; ++it) {
                if (it->second == s) {
                    return s;
                }
            }
        }
        return -1;
    }

    // A Goto is in reach of the Froms of its own system (local), of the Froms under the
    // GotoTagVisibility block nearest above it (scoped), or of every From (global).
    void joinGotos() {
        using Key = std::tuple<std::string, int, int>;  // tag, visibility kind, system
        std::map<Key, std::vector<size_t>> reach;
        for (size_t g = 0; g < gotos_.size(); ++g) {
            const Goto& go = gotos_[g];
            if (go.visibility == "global") {
                reach[{go.tag, 2, 0}].push_back(g);
            } else if (go.visibility == "scoped") {
                const int v = visibilityOf(go.tag, go.system);
                if (v < 0) {
                    diag_.error(go.line, "scoped Goto '" + go.path + "' (tag " + quote(go.tag) +
                                             ") has no GotoTagVisibility block for its tag in its system or above");
                    continue;
                }
                reach[{go.tag, 1, v}].push_back(g);
            } else if (go.visibility == "local") {
                reach[{go.tag, 0, go.system}].push_back(g);
            } else {
                diag_.error(go.line, "'" + go.path + "': TagVisibility " + quote(go.visibility) +
                                         " is not supported (local, scoped, global)");
            }
        }
        for (const From& from : froms_) {
            std::vector<size_t> found;
            for (const Key& key : {Key{from.tag, 0, from.system}, Key{from.tag, 1, visibilityOf(from.tag, from.system)},
                                   Key{from.tag, 2, 0}}) {
                if (const auto it = reach.find(key); it != reach.end()) {
                    found.insert(found.end(), it->second.begin(), it->second.end());
                }
            }
            if (found.empty()) {
                diag_.error(from.line, "From '" + from.path + "': no Goto with tag " + quote(from.tag) + " in reach");
            } else if (found.size() > 1) {
                diag_.error(from.line, "From '" + from.path + "': Gotos '" + gotos_[found[0]].path + "' and '" +
                                           gotos_[found[1]].path + "' both have tag " + quote(from.tag) + " in reach");
            } else {
                nodes_[static_cast<size_t>(from.node)].alias = gotos_[found[0]].node;
            }
        }
    }

    // ---- library links -----------------------------------------------------------------------

    struct Link {
        MdlRecord record = nullptr;
        const SourceFile* source = nullptr;
        std::vector<MdlRecord> instances;  // the links, outermost first
        std::vector<std::string> chain;  // their SourceBlocks
        bool linked = false;
    };

    // The block `b` stands for: itself, or the library block at the end of its links.
    std::optional<Link> follow(const MdlRecord& b, const SourceFile& source, const std::string& path, int line) {
        Link link{b, &source, {}, {}, false};
        while (textView(*link.record, *link.source, "", kBlockType, "") == "Reference") {
            const MdlField target = link.record->field(kSourceBlock);
            if (target == nullptr) {
                diag_.error(line, "'" + path + "': the library link has no SourceBlock");
                return std::nullopt;
            }
            const std::string source_block(target->text());
            std::vector<std::string> all = link_stack_;
            all.insert(all.end(), link.chain.begin(), link.chain.end());
            if (const auto seen = std::find(all.begin(), all.end(), source_block); seen != all.end()) {
                std::string cycle;
                for (auto it = seen; it != all.end(); ++it) {
                    cycle += "'" + *it + "' -> ";
                }
                diag_.error(line, "'" + path + "': library links form a cycle: " + cycle + "'" + source_block + "'");
                return std::nullopt;
            }
            link.chain.push_back(source_block);
            link.instances.push_back(link.record);
            const std::vector<std::string> parts = splitPath(source_block);
            if (parts.size() < 2 || parts[0].empty()) {
                diag_.error(line, "'" + path + "': SourceBlock " + quote(source_block) + " is not a library block path");
                return std::nullopt;
            }
            const SourceFile* library = load(parts[0], path, source_block, line);
            if (library == nullptr) {
                return std::nullopt;
            }
            MdlRecord block = findBlock(*library, parts);
            if (block == nullptr) {
                diag_.error(line, "'" + path + "': SourceBlock " + quote(source_block) + ": the library " +
                                      quote(parts[0]) + " has no such block");
                return std::nullopt;
            }
            link.record = block;
            link.source = library;
            link.linked = true;
        }
        return link;
    }

    MdlRecord findBlock(const SourceFile& library, const std::vector<std::string>& parts) const {
        const MdlFile& file = *library.file;
        MdlRecord top = file.child(file.root(), "Library");
        top = top != nullptr ? top : file.child(file.root(), "Model");
        MdlRecord system = top != nullptr ? file.child(*top, "System") : nullptr;
        MdlRecord found = nullptr;
        for (size_t k = 1; k < parts.size() && system != nullptr; ++k) {
            found = nullptr;
            for (const MdlRecord b : system->children()) {
                const MdlField name = b.field(kName);
                if (b.name() == "Block" && name && name->text() == parts[k]) {
                    found = b;
                    break;
                }
            }
            system = found != nullptr && k + 1 < parts.size() ? file.child(*found, "System") : nullptr;
            if (found == nullptr || (k + 1 < parts.size() && system == nullptr)) {
                return nullptr;
            }
        }
        return found;
    }

    // The library `name`, read on its first use; nothing (with an error naming the link) when
    // it is not found or does not read.
    const SourceFile* load(const std::string& name, const std::string& path, const std::string& source_block, int line) {
        const std::string who = "'" + path + "': library link to " + quote(source_block) + ": ";
        if (const auto it = libraries_read_.find(name); it != libraries_read_.end()) {
            if (it->second.first == nullptr) {
                diag_.error(line, who + it->second.second);
            }
            return it->second.first;
        }
        auto& [library, failure] = libraries_read_[name];
        if (!isIdentifier(name)) {
            failure = "the library name " + quote(name) + " is not a valid name";
            diag_.error(line, who + failure);
            return nullptr;
        }
        std::string searched;
        for (const std::filesystem::path& folder : libraries_.folders) {
            for (const char* extension : {".slx", ".mdl"}) {
                const std::filesystem::path candidate = folder / (name + extension);
                std::error_code ec;
                if (!std::filesystem::is_regular_file(candidate, ec)) {
                    continue;
                }
                try {
                    auto file = std::make_unique<MdlFile>(readModelTree(candidate));
                    const MdlFile* raw = file.get();
                    MdlRecord top = raw->child(raw->root(), "Library");
                    if (top == nullptr) {
                        failure = candidate.string() + " is not a block library (no Library record)";
                        diag_.error(line, who + failure);
                        return nullptr;
                    }
                    library = &addSource(name, raw, std::move(file), *top);
                    return library;
                } catch (const MdlError& e) {
                    failure = std::string("the library does not read: ") + e.what();
                    diag_.error(line, who + failure);
                    return nullptr;
                }
            }
            searched += (searched.empty() ? "" : ", ") + folder.string();
        }
        if (platformLibrary(name)) {
            failure = "it links into the platform's own library " + quote(name) +
                      ", which the host does not have (searched " + name + ".slx and " + name + ".mdl in: " +
                      (searched.empty() ? "no folder" : searched) + ")";
        } else {
            failure = "the library " + quote(name) + " is not found (searched " + name + ".slx and " + name +
                      ".mdl in: " + (searched.empty() ? "no folder" : searched) + ")";
        }
        diag_.error(line, who + failure);
        return nullptr;
    }

    // A link's mask takes the values its instances give, the outermost instance first.
    static void applyInstanceValues(Mask& mask, const std::vector<MdlRecord>& instances) {
        for (MaskParameter& p : mask.parameters) {
            for (const MdlRecord& instance : instances) {
                MdlField value = instance.field(p.name);
                if (value == nullptr) {
                    if (const MdlRecord data = instance.child("InstanceData")) {
                        value = data.field(p.name);
                    }
                }
                if (value != nullptr) {
                    p.value = std::string(value->text());
                    break;
                }
            }
        }
    }

    // ---- the result --------------------------------------------------------------------------

    void finish() {
        for (const Pending& p : pending_) {
            if (const auto source = p.src >= 0 ? resolve(p.src) : std::nullopt) {
                flat_.lines.push_back({source->block, source->port, p.dst, p.dst_port, p.line});
            }
        }
        for (const System& s : systems_) {
            if (s.group < 0) {
                continue;
            }
            FlatGroup& g = flat_.groups[static_cast<size_t>(s.group)];
            for (auto [node, has, signal, word] : {std::tuple{s.enable, g.has_enable, &g.enable, "enable"},
                                                   std::tuple{s.trigger, g.has_trigger, &g.trigger, "trigger"}}) {
                if (!has) {
                    continue;
                }
                *signal = node >= 0 ? resolve(node) : std::nullopt;
                if (!*signal) {
                    diag_.error(g.line, "the " + std::string(word) + " port of '" + g.path + "' is not connected");
                }
            }
        }
    }

    struct Pending {
        int src;
        size_t dst;
        int dst_port;
        int line;
    };

    const LibraryPath& libraries_;
    Diagnostics& diag_;
    FlatModel flat_;
    std::vector<Node> nodes_;
    std::vector<int> resolved_;  // per node: the flat output node it resolves to, -1 none, -2 not yet known
    std::vector<int> chain_;
    std::vector<MdlRecord> branches_;  // readLine's stack of a line's branches
    std::vector<int> first_outputs_;             // per flat block: the node of its first output, -1 none yet
    std::unordered_map<uint64_t, int> outputs_;  // (block, port) -> the node of any other output
    std::vector<System> systems_;
    size_t current_system_ = 0;
    std::vector<Pending> pending_;
    std::vector<Goto> gotos_;
    std::vector<From> froms_;
    std::multimap<std::string, int> visibility_;  // tag -> system of a GotoTagVisibility block
    std::vector<std::string> link_stack_;         // the links whose content is being walked
    std::map<std::string, std::pair<const SourceFile*, std::string>> libraries_read_;
    bool too_many_ = false;
};

}  // namespace

FlatModel flatten(const MdlFile& file, const MdlRecord& top, const std::string& name, const LibraryPath& libraries,
                  Diagnostics& diagnostics) {
    return Flattener(libraries, diagnostics).run(file, top, name);
}

}  // namespace sfhost::model
