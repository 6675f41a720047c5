#include "model_args.hpp"

#include <iostream>

#include "commands.hpp"

namespace sfhost::cli {

void addModelOptions(CLI::App* sub, ModelArgs& args) {
    sub->add_option("MODEL", args.model, "the model file (.mdl)")->required();
    sub->add_option("--vars", args.vars, "a script of assignments the model's parameters may use (repeatable, read in order)")
        ->allow_extra_args(false);
    sub->add_option("--path", args.paths, "a folder to search for modules first (repeatable)")
        ->allow_extra_args(false);
    addMaxWidthOption(sub, args.max_width, "largest port width the host allocates for any block (default 16777216)");
    sub->footer(modelCommandFooter());
}

LoadedModel loadModelFiles(const ModelArgs& args) {
    LoadedModel loaded;
    try {
        const ModuleLoader loader(modulePath(args.paths));
        const std::vector<std::filesystem::path> vars(args.vars.begin(), args.vars.end());
        loaded.build = model::buildModel(args.model, vars, loader, args.max_width);
    } catch (const model::MdlError& e) {
        std::cerr << "sfhost: " << e.what() << "\n";
        loaded.status = kUsage;
        return loaded;
    }
    if (!loaded.build.model) {
        std::cerr << loaded.build.diagnostics.render();
        loaded.status = kDiagnostic;
    }
    return loaded;
}

}  // namespace sfhost::cli
