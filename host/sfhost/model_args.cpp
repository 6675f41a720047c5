#include "model_args.hpp"

#include <iostream>

#include "commands.hpp"

namespace sfhost::cli {

void addModelOptions(CLI::App* sub, ModelArgs& args) {
    sub->add_option("MODEL", args.model, "the model file (.mdl)")->required();
    sub->add_option("--vars", args.vars, "a script of assignments the model's parameters may use (repeatable, read in order)")
        ->allow_extra_args(false);
    sub->add_option("--path", args.paths, "a folder to search for modules and libraries first (repeatable)")
        ->allow_extra_args(false);
    addMaxWidthOption(sub, args.max_width, "largest port width the host allocates for any block (default 16777216)");
    sub->footer(modelCommandFooter());
}

std::vector<std::filesystem::path> libraryFolders(const std::vector<std::string>& extra) {
    std::vector<std::filesystem::path> folders(extra.begin(), extra.end());
    for (auto& folder : defaultSearchPath({})) {
        if (!folder.empty()) {
            folders.push_back(std::move(folder));
        }
    }
    // The installed block library and examples next to this program, or in the build tree the
    // block library it generates.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return folders;
    }
    const auto installed = (self.parent_path() / SFHOST_INSTALLED_LIBRARIES).lexically_normal();
    if (std::filesystem::is_directory(installed, ec)) {
        folders.push_back(installed);
        folders.push_back((self.parent_path() / SFHOST_INSTALLED_EXAMPLES).lexically_normal());
    } else {
        folders.push_back(self.parent_path().parent_path() / "library");
    }
    return folders;
}

LoadedModel loadModelFiles(const ModelArgs& args) {
    LoadedModel loaded;
    try {
        const ModuleLoader loader(modulePath(args.paths));
        const std::vector<std::filesystem::path> vars(args.vars.begin(), args.vars.end());
        loaded.build = model::buildModel(args.model, vars, loader, args.max_width, libraryFolders(args.paths));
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
