// `sfhost list`: every module on the module path with its S-function name and the number of
// dialog parameters it declares.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "commands.hpp"
#include "instance.hpp"
#include "module_loader.hpp"

namespace sfhost::cli {

namespace {

// The module files of one folder, sorted: NAME.so where NAME is a valid S-function name. A folder
// that does not exist or cannot be read has none.
std::vector<std::filesystem::path> moduleFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& file = it->path();
        std::error_code type_ec;
        if (file.extension() == ".so" && isValidSFunctionName(file.stem().string()) &&
            it->is_regular_file(type_ec)) {
            files.push_back(file);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::pair<std::string, std::filesystem::path>> modulesOnPath(const std::vector<std::string>& extra) {
    std::vector<std::pair<std::string, std::filesystem::path>> modules;
    std::set<std::string> seen;
    for (const auto& folder : modulePath(extra)) {
        for (const auto& file : moduleFiles(folder)) {
            std::string name = file.stem().string();
            if (seen.insert(name).second) {
                modules.emplace_back(std::move(name), file);
            }
        }
    }
    return modules;
}

namespace {

struct Listed {
    std::string name;
    std::filesystem::path file;
    std::optional<int_T> params;  // what the size set-up declared; empty when it declared nothing
    std::optional<std::string> error;  // why the file did not load
};

// Loads the module and runs its size set-up with no dialog parameters: the block declares its
// count and returns (the host's count check then fails, which is expected here).
Listed describe(const std::string& name, const std::filesystem::path& file) {
    Listed item{name, file, std::nullopt, std::nullopt};
    try {
        const Module module = Module::open(name, file);
        Instance instance(module, name, {});
        instance.initializeSizes(false);
        item.params = instance.state().decl.num_params;
    } catch (const LoadError& e) {
        item.error = e.what();
    }
    return item;
}

}  // namespace

Runner addList(CLI::App& app) {
    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App* sub = app.add_subcommand("list", "list the modules on the module path with their S-function names "
                                               "and declared dialog parameter counts");
    sub->add_option("--path", *paths, "a folder to search for modules first (repeatable)")->allow_extra_args(false);
    sub->footer(
        "Output: one line per S-function, sorted by name within each folder of the module path:\n"
        "  NAME  PARAMS  PATH\n"
        "where PARAMS is the number of dialog parameters the block declares (? when it declares\n"
        "none). A module that a folder earlier on the path also has is left out, as the host would\n"
        "never load it. A file that does not load is listed as NAME  -  PATH  error: WHY, and the\n"
        "listing goes on.\n\n" +
        modulePathHelp() +
        "\nExit status:\n"
        "  0  every module loaded\n"
        "  1  at least one file did not load\n"
        "  2  a usage error\n");
    return [paths]() {
        std::vector<Listed> listed;
        for (const auto& [name, file] : modulesOnPath(*paths)) {
            listed.push_back(describe(name, file));
        }
        size_t width = 0;
        for (const auto& item : listed) {
            width = std::max(width, item.name.size());
        }
        int status = kOk;
        for (const auto& item : listed) {
            std::cout << std::left << std::setw(static_cast<int>(width)) << item.name << "  " << std::right
                      << std::setw(3);
            if (item.error) {
                std::cout << "-" << "  " << item.file.string() << "  error: " << *item.error << "\n";
                status = kDiagnostic;
            } else {
                std::cout << (item.params ? std::to_string(*item.params) : "?") << "  " << item.file.string() << "\n";
            }
        }
        return status;
    };
}

}  // namespace sfhost::cli
