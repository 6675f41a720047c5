// The flatten stage: a model's tree of systems turned into the flat blocks and lines the compiler
// handles.
//
// Subsystems (virtual or atomic, at any depth) dissolve into their content: a line into a
// subsystem's input port n continues from the Inport with Port n inside it, a line from its
// output port n from what drives the Outport with Port n inside it, fan-outs included. Goto and
// From blocks join by their tags and visibility (local, scoped under a GotoTagVisibility block,
// global). Library links (Reference blocks) are replaced by a copy of the library block, found
// on the library path and each library file read once. Masks give each masked block a workspace
// of its own (mask.hpp); the workspaces are only collected here and evaluated later. What is
// left are the blocks that compute (and the virtual Mux, Demux and root ports, whose widths the
// compiler settles), each with its full path ("rover/Drive/Left PWM", a '/' in a name doubled).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnostics.hpp"
#include "mask.hpp"
#include "mdl_reader.hpp"

namespace sfhost::model {

// A file blocks come from (the model or a library), with the templates its blocks leave their
// default fields out against.
struct SourceFile {
    // Looks texts up by a view as well as by a string.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::string name;                         // the model's or the library's name
    const MdlFile* file = nullptr;
    std::unique_ptr<MdlFile> owned;           // a library's tree
    std::unordered_map<std::string, MdlRecord, TextHash, std::equal_to<>> defaults;  // BlockParameterDefaults by BlockType
    bool evaluate_default = true;             // mask parameters without Evaluate
};

struct FlatBlock {
    std::string path;                   // full path: the model's name and every system's
    std::string_view type;              // BlockType, in its file's tree
    MdlRecord record;                   // its Block record (a library's for a link)
    const SourceFile* source = nullptr;
    int line = 0;                       // in the model file (a library block: its link's)
    size_t scope = 0;                   // the workspace its names resolve in: 0 base, k mask k - 1
    int group = -1;                     // its innermost atomic subsystem, -1 none

    bool linked = false;                // it comes from a library: `line` is its link's
    // Its own field, else its type's template in its file; nullptr when neither has it.
    MdlField field(std::string_view key) const;
    MdlField field(const MdlKey& key) const;
    // Where a diagnostic about one of its fields points: the field's line in the model file.
    int lineOf(const MdlField& f) const { return f != nullptr && !linked ? f.line() : line; }
};

struct FlatLine {
    size_t src = 0;
    int src_port = 0;  // from 0
    size_t dst = 0;
    int dst_port = 0;  // from 0
    int line = 0;      // the line's destination field in the model file
};

struct FlatSignal {
    size_t block = 0;
    int port = 0;  // from 0
};

// An atomic subsystem: its blocks run together. Enabled and triggered subsystems are atomic.
struct FlatGroup {
    std::string path;
    int parent = -1;  // the enclosing group
    int line = 0;
    std::optional<FlatSignal> enable;   // what drives the enable port, when it has one
    std::optional<FlatSignal> trigger;  // what drives the trigger port
    bool has_enable = false;
    bool has_trigger = false;
    std::string trigger_type = "rising";  // rising, falling, either
};

// The Outport of an enabled or triggered subsystem: a block of its own (an Outport with an
// output), with its dialog (InitialOutput, OutputWhenDisabled).
struct FlatOutput {
    int group = -1;                // the conditional subsystem whose Outport it is
    FlatSignal source;             // the Outport block's output
    bool reset = false;            // OutputWhenDisabled reset
    std::string initial = "0";     // InitialOutput, an expression in the subsystem's workspace
    size_t scope = 0;
    std::string path;
    int line = 0;
};

struct FlatModel {
    std::string name;
    std::vector<FlatBlock> blocks;    // in the order of the files, depth first
    std::vector<FlatLine> lines;
    std::vector<FlatGroup> groups;
    std::vector<FlatOutput> outputs;  // the Outports of enabled and triggered subsystems
    std::vector<Mask> masks;          // parents before children
    std::vector<std::unique_ptr<SourceFile>> sources;  // [0] the model
};

// Where library files are looked for, in order (each `<lib>.slx`, then `<lib>.mdl`).
struct LibraryPath {
    std::vector<std::filesystem::path> folders;
};

// Flattens the model's System. `top` is its Model (or Library) record. Every problem goes into
// `diagnostics`.
FlatModel flatten(const MdlFile& file, const MdlRecord& top, const std::string& name, const LibraryPath& libraries,
                  Diagnostics& diagnostics);

// A block's full path part: its name with every '/' doubled.
std::string pathPart(std::string_view name);

}  // namespace sfhost::model
