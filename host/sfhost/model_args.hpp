// What `build` and `sim` share: the model file, the variables file, the module folders, and the
// reading and compiling of the model with its diagnostics on standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "compiler.hpp"

namespace sfhost::cli {

struct ModelArgs {
    std::string model;
    std::string vars;
    std::vector<std::string> paths;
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
