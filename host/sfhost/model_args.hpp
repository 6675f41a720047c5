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
};

void addModelOptions(CLI::App* sub, ModelArgs& args);

// The compiled model, or the exit status when there is none: kUsage when a file cannot be
// read or parsed, kDiagnostic when the model has errors. Diagnostics go to standard error.
struct LoadedModel {
    model::ModelBuild build;
    int status = 0;
};
LoadedModel loadModelFiles(const ModelArgs& args);

}  // namespace sfhost::cli
