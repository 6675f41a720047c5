// What `build` and `sim` share: the model file, the variables file, the module folders, the
// width limit, and the reading and compiling of the model with its diagnostics on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "compiler.hpp"

namespace sfhost::cli {

struct ModelArgs {
    std::string model;
    std::vector<std::string> vars;  // variables files, read in order
    std::vector<std::string> paths;
    int64_t max_width = kDefaultMaxWidth;  // for every instance of the model
    int64_t max_total_width = model::kDefaultMaxTotalWidth;  // all the model's port buffers together
};

void addModelOptions(CLI::App* sub, ModelArgs& args);

// Throws UsageError when `output` (given with `option`) is the model file or the variables file
// (the same file, through any links), so that writing it cannot destroy an input.
void refuseOutputOverInput(const std::string& output, const char* option, const ModelArgs& args);

// The compiled model, or the exit status when there is none: kUsage when a file cannot be
// read or parsed, kDiagnostic when the model has errors or the memory runs out while reading or
// compiling it. Diagnostics go to standard error.
struct LoadedModel {
    model::ModelBuild build;
    int status = 0;
};
LoadedModel loadModelFiles(const ModelArgs& args, model::ModelUse use);

// Library folders after the model's own: each --path, then $SFHOST_PATH, then the installed
// block library's folder and the examples' (<prefix>/share/sfblocks/library and .../examples,
// which holds the example library), or in the build tree its library/ folder.
std::vector<std::filesystem::path> libraryFolders(const std::vector<std::string>& extra);

}  // namespace sfhost::cli
