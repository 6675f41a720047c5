// A model read from a .mdl file: its settings, its blocks with their parsed parameters, and the
// connections between them. Nothing here loads a module; see compiler.hpp for that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builtin_blocks.hpp"
#include "diagnostics.hpp"
#include "flatten.hpp"
#include "mdl_reader.hpp"
#include "mx_array.hpp"
#include "param_parser.hpp"
#include "workspace.hpp"

namespace sfhost::model {

// How the host treats a block: an S-function from a module, a built-in type (a data sheet of
// builtin_blocks.hpp), or one of the virtual blocks whose widths settle as any block's but that
// never run and are not in the .rtw description; what reads them reads the signals they route.
enum class BlockKind {
    SFunction,  // BlockType S-Function: FunctionName, Parameters
    Builtin,    // every other non-virtual type: BlockSpec::builtin
    Mux,        // Inputs: a count or a vector of widths; one output of all the inputs one after the other
    Demux,      // Outputs: a count or a vector of widths; the input split into them
    Inport,     // a root-level Inport: reads zeros
    Outport,    // a root-level Outport: one input, logged by `sim --log` as its path; in an
                // enabled or triggered subsystem one output too, holding its value while the
                // subsystem does not run
};
bool isVirtual(BlockKind kind) noexcept;

// One block as the file states it, its name its full path.
struct BlockSpec {
    std::string type;                   // the BlockType as written: "S-Function", "Gain"
    std::string name;
    int line = 0;                       // the Block record
    std::string function;               // S-function name
    std::vector<mx::MxPtr> params;      // S-function dialog parameters
    BlockKind kind = BlockKind::SFunction;
    std::unique_ptr<BuiltinConfig> builtin;  // built-in types only (nullptr for the others)
    int inputs = 0;                     // virtual blocks: input port count
    int outputs = 0;                    // virtual blocks: output port count
    std::vector<int> widths;            // Mux inputs, Demux outputs: given widths (-1 any); empty: any
    int group = -1;                     // index into ModelSpec::groups: its innermost atomic subsystem
    bool broken = false;                // an error was reported for it; the compile skips it
};

// A conditional subsystem's Outport: what drives it, and what it shows while the subsystem does
// not run.
struct ConditionalOutput {
    size_t block = 0;             // the Outport block
    int port = 0;
    bool reset = false;           // OutputWhenDisabled reset: back to `initial` when disabled
    std::vector<double> initial;  // InitialOutput (empty: zeros)
};

// An atomic subsystem, whose blocks stay together in the execution order; an enabled or
// triggered one runs only while enabled or at the edges of its trigger.
struct GroupSpec {
    std::string path;
    int parent = -1;
    int line = 0;
    std::optional<std::pair<size_t, int>> enable;   // the block and output port driving the enable port
    std::optional<std::pair<size_t, int>> trigger;  // ... and the trigger port
    std::string trigger_type = "rising";            // rising, falling, either
    std::vector<ConditionalOutput> outputs;
    bool conditional() const { return enable.has_value() || trigger.has_value(); }
};

struct Connection {
    size_t src_block = 0;
    int src_port = 0;  // from 0
    size_t dst_block = 0;
    int dst_port = 0;  // from 0
    int line = 0;      // the field naming the destination
};

struct Settings {
    std::string solver = "FixedStepDiscrete";
    bool variable_step = false;        // a variable-step solver (FixedStep is then not read)
    int solver_line = 0;
    std::optional<double> fixed_step;  // nothing for "auto", or when the given one is in error
    bool fixed_step_error = false;     // FixedStep was given but reported as an error
    double start_time = 0.0;
    double stop_time = 10.0;
    int fixed_step_line = 0;
};

struct ModelSpec {
    std::string file;
    std::string name;
    Settings settings;
    std::vector<BlockSpec> blocks;     // every name its full path
    std::vector<Connection> connections;
    std::vector<GroupSpec> groups;
};

struct LoadOptions {
    LibraryPath libraries;  // where library links are looked up
};

// Runs a variables file, a script of assignments (script.hpp), into `workspace`. The file is
// read as a model file is (readRegularFile: a regular file within the model reader's size
// limit). Throws MdlError naming the file and line, for a statement outside the subset too.
void readVariables(const std::filesystem::path& file, Workspace& workspace);

// Interprets a parsed file: the model's callbacks (PreLoadFcn, PostLoadFcn, InitFcn, in that
// order, into `workspace`), the Model record, its settings (in the Model itself or in its
// configuration set), its System flattened (flatten.hpp), the masks' workspaces evaluated and
// every block's parameters in its workspace. Every problem found goes into `diagnostics`; the
// result is only meaningful when it holds no error.
ModelSpec loadModel(const MdlFile& file, Workspace& workspace, Diagnostics& diagnostics,
                    const LoadOptions& options = {});

// The flat model with every mask's workspace evaluated: what `loadModel` interprets, and what
// `sfhost read --flat` shows. Mask k's workspace is `workspaces[k]`, inside its parent's; the
// base workspace is `base`.
struct EvaluatedModel {
    FlatModel flat;
    std::vector<std::unique_ptr<Workspace>> workspaces;
    const Workspace* base = nullptr;
    const Workspace& workspace(size_t scope) const { return scope == 0 ? *base : *workspaces[scope - 1]; }
};
EvaluatedModel evaluateModel(const MdlFile& file, const MdlRecord& top, const std::string& name,
                             const Workspace& base, Diagnostics& diagnostics, const LoadOptions& options = {});

}  // namespace sfhost::model
