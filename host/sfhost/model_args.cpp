/*
 * Takes a command from its model arguments to a compiled model. The options are bound to a
 * ModelArgs, which therefore has to outlive the parsing; the same struct then serves the check
 * that an output is not an input and the loading. Loading turns its --path folders into two lists,
 * one for the module loader and one for libraries, and reports failure as a status in the result
 * instead of an exception for the errors it catches. The output check has to come before the
 * output is written.
 */
#include "model_args.hpp"

#include <sys/stat.h>

#include <iostream>
#include <limits>
#include <new>

#include "commands.hpp"

namespace sfhost::cli {

void addModelOptions(CLI::App* sub, ModelArgs& args) {
    sub->add_option("MODEL", args.model, "the model file (.mdl)")->required();
    // An option bound to a vector would take all the words after it. With extra arguments off each
    // --vars takes one, so in `--vars a.m x.mdl` the second word is still MODEL.
    sub->add_option("--vars", args.vars, "a script of assignments the model's parameters may use (repeatable, read in order)")
        ->allow_extra_args(false);
    sub->add_option("--path", args.paths, "a folder to search for modules and libraries first (repeatable)")
        ->allow_extra_args(false);
    addMaxWidthOption(sub, args.max_width, "largest port width the host allocates for any block (default 16777216)");
    sub->add_option("--max-total-width", args.max_total_width,
                    "most elements the host allocates for all the model's port buffers together (default 134217728)")
        ->check(CLI::Range(int64_t{0}, std::numeric_limits<int64_t>::max()));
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
    // The link names the running program's file whatever the current folder or argv[0]. Where it
    // cannot be read, the folders found so far are the answer.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return folders;
    }
    const auto installed = (self.parent_path() / SFHOST_INSTALLED_LIBRARIES).lexically_normal();
    if (std::filesystem::is_directory(installed, ec)) {
        folders.push_back(installed);
        folders.push_back((self.parent_path() / SFHOST_INSTALLED_EXAMPLES).lexically_normal());
    } else {
        // Two levels up from the program's file: /b/bin/sfhost gives /b/library.
        folders.push_back(self.parent_path().parent_path() / "library");
    }
    return folders;
}

void refuseOutputOverInput(const std::string& output, const char* option, const ModelArgs& args) {
    struct stat out {};
    if (output.empty() || ::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) {
        return;  // nothing there yet, or a device or pipe, which holds no input
    }
    std::vector<std::pair<const std::string*, const char*>> inputs = {{&args.model, "the model file"}};
    for (const std::string& vars : args.vars) {
        inputs.emplace_back(&vars, "the variables file");
    }
    for (const auto& [input, what] : inputs) {
        struct stat in {};
        // Device and inode together identify a file, so another spelling of the path, a symbolic
        // link or a hard link is recognised too. An input that cannot be examined is passed over
        // here; reading it comes later.
        if (!input->empty() && ::stat(input->c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw UsageError(std::string(option) + " " + output + " is " + what + " " + *input +
                             ": an output never replaces an input");
        }
    }
}

LoadedModel loadModelFiles(const ModelArgs& args, model::ModelUse use) {
    LoadedModel loaded;
    try {
        const ModuleLoader loader(modulePath(args.paths));
        const std::vector<std::filesystem::path> vars(args.vars.begin(), args.vars.end());
        loaded.build = model::buildModel(args.model, vars, loader, args.max_width, args.max_total_width, use,
                                         libraryFolders(args.paths));
    } catch (const model::MdlError& e) {
        std::cerr << "sfhost: " << e.what() << "\n";
        loaded.status = kUsage;
        return loaded;
    } catch (const std::bad_alloc&) {
        std::cerr << "sfhost: " << args.model << ": out of memory while reading and compiling the model\n";
        loaded.status = kDiagnostic;
        return loaded;
    }
    // The model had errors but nothing was thrown. When there is a model, its diagnostics are not
    // printed here but stay in loaded.build for the caller, and the status stays 0.
    if (!loaded.build.model) {
        std::cerr << loaded.build.diagnostics.render();
        loaded.status = kDiagnostic;
    }
    return loaded;
}

}  // namespace sfhost::cli
