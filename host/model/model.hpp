// A model read from a .mdl file: its settings, its blocks with their parsed parameters, and the
// connections between them. Nothing here loads a module; see compiler.hpp for that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builtin_blocks.hpp"
#include "diagnostics.hpp"
#include "mdl_reader.hpp"
#include "mx_array.hpp"
#include "param_parser.hpp"
#include "workspace.hpp"

namespace sfhost::model {

// One block as the file states it. S-functions come from modules; every other type is a
// built-in one, a data sheet of builtin_blocks.hpp.
struct BlockSpec {
    std::string type;                   // the BlockType as written: "S-Function", "Gain"
    std::string name;
    int line = 0;                       // the Block record
    std::string function;               // S-function name
    std::vector<mx::MxPtr> params;      // S-function dialog parameters
    BuiltinConfig builtin;              // built-in types (builtin.type is nullptr for S-functions)
    bool broken = false;                // an error was reported for it; the compile skips it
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
    std::vector<BlockSpec> blocks;
    std::vector<Connection> connections;
};

// Runs a variables file, a script of assignments (script.hpp), into `workspace`. The file is
// read as a model file is (readRegularFile: a regular file within the model reader's size
// limit). Throws MdlError naming the file and line, for a statement outside the subset too.
void readVariables(const std::filesystem::path& file, Workspace& workspace);

// Interprets a parsed file: the model's callbacks (PreLoadFcn, PostLoadFcn, InitFcn, in that
// order, into `workspace`), the Model record, its settings (in the Model itself or in its
// configuration set), the blocks and lines of its System. Every value is evaluated in
// `workspace`. Every problem found goes into `diagnostics`; the result is only meaningful
// when it holds no error.
ModelSpec loadModel(const MdlFile& file, Workspace& workspace, Diagnostics& diagnostics);

}  // namespace sfhost::model
