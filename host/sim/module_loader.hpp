// Finds, loads and checks S-function modules by name.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simstruc.h"

namespace sfhost {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A valid S-function name: a letter, then letters, digits or underscores, at most 63 characters.
bool isValidSFunctionName(std::string_view name) noexcept;

// The names a shared object exports (defined dynamic symbols), sorted. Reads the file's ELF
// dynamic symbol table with every offset checked; a file that is not a 64-bit ELF object gives
// a LoadError.
std::vector<std::string> exportedSymbols(const std::filesystem::path& file);

// A loaded module. The method table stays valid while the module is loaded.
class Module {
public:
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    const std::string& name() const noexcept { return name_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    const ssMethodTable& methods() const noexcept { return methods_; }
    const std::vector<std::string>& exports() const noexcept { return exports_; }
    // The values of mexfilerequiredapiversion, when the module has it.
    const std::optional<std::pair<unsigned, unsigned>>& apiVersion() const noexcept { return api_version_; }
    // The method names the module defines, sorted ("mdlDerivatives", ..., "mdlUpdate").
    std::vector<std::string> methodNames() const;

    // Loads `file` as the module of S-function `name` and checks it: it has mexFunction, its
    // mexFunction hands over a Level-2 method table with the four required methods, and the
    // S-function name in the table is `name`. Throws LoadError.
    static Module open(const std::string& name, const std::filesystem::path& file);

private:
    Module() = default;
    void* handle_ = nullptr;
    std::string name_;
    std::filesystem::path path_;
    ssMethodTable methods_{};
    std::vector<std::string> exports_;
    std::optional<std::pair<unsigned, unsigned>> api_version_;
};

// Looks modules up by S-function name in an ordered list of folders.
class ModuleLoader {
public:
    explicit ModuleLoader(std::vector<std::filesystem::path> search_path)
        : search_path_(std::move(search_path)) {}

    const std::vector<std::filesystem::path>& searchPath() const noexcept { return search_path_; }

    // The file <folder>/<name>.so in the first folder that has it. The name is checked before
    // any file system access, so nothing but a valid identifier ever becomes part of a path.
    // Throws LoadError for an invalid name or when no folder has the module.
    std::filesystem::path find(const std::string& name) const;

    Module load(const std::string& name) const { return Module::open(name, find(name)); }

private:
    std::vector<std::filesystem::path> search_path_;
};

// The default module folders: each folder of $SFHOST_PATH (colon-separated), then `fallback`.
std::vector<std::filesystem::path> defaultSearchPath(const std::filesystem::path& fallback);

}  // namespace sfhost
