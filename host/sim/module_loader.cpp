#include "module_loader.hpp"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sfhost {

namespace {

// The table handed over by the module whose mexFunction is running on this thread.
thread_local const ssMethodTable* t_registered = nullptr;

constexpr size_t kMaxModuleFileBytes = size_t{256} << 20;

template <class T>
bool readAt(const std::vector<char>& bytes, uint64_t offset, T& out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

}  // namespace

bool isValidSFunctionName(std::string_view name) noexcept {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || name.size() > 63 || !letter(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || digit(c) || c == '_'; });
}

std::vector<std::string> exportedSymbols(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw LoadError("cannot read " + file.string());
    }
    std::vector<char> bytes;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (size < 0 || static_cast<uint64_t>(size) > kMaxModuleFileBytes) {
        throw LoadError(file.string() + " is not a module (unreadable size)");
    }
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(bytes.data(), size);

    const auto bad = [&] { return LoadError(file.string() + " is not a 64-bit ELF shared object"); };
    Elf64_Ehdr header;
    if (!readAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        throw bad();
    }
    auto section = [&](uint64_t index) {
        Elf64_Shdr shdr;
        if (index >= header.e_shnum || !readAt(bytes, header.e_shoff + index * sizeof(Elf64_Shdr), shdr)) {
            throw bad();
        }
        return shdr;
    };
    std::vector<std::string> names;
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_entsize != sizeof(Elf64_Sym)) {
            continue;
        }
        const Elf64_Shdr strtab = section(symtab.sh_link);
        if (strtab.sh_offset > bytes.size() || strtab.sh_size > bytes.size() - strtab.sh_offset) {
            throw bad();
        }
        for (uint64_t k = 0; k < symtab.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            if (!readAt(bytes, symtab.sh_offset + k * sizeof(Elf64_Sym), sym)) {
                throw bad();
            }
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                sym.st_name >= strtab.sh_size) {
                continue;
            }
            const char* start = bytes.data() + strtab.sh_offset + sym.st_name;
            const size_t room = strtab.sh_size - sym.st_name;
            names.emplace_back(start, strnlen(start, room));
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Module::Module(Module&& other) noexcept { *this = std::move(other); }

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        methods_ = other.methods_;
        exports_ = std::move(other.exports_);
        api_version_ = other.api_version_;
    }
    return *this;
}

Module::~Module() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

std::vector<std::string> Module::methodNames() const {
    std::vector<std::string> names;
    auto add = [&](const void* slot, const char* name) {
        if (slot != nullptr) {
            names.emplace_back(name);
        }
    };
    const ssMethodTable& m = methods_;
    add(reinterpret_cast<const void*>(m.mdlInitializeSizes), "mdlInitializeSizes");
    add(reinterpret_cast<const void*>(m.mdlInitializeSampleTimes), "mdlInitializeSampleTimes");
    add(reinterpret_cast<const void*>(m.mdlOutputs), "mdlOutputs");
    add(reinterpret_cast<const void*>(m.mdlTerminate), "mdlTerminate");
    add(reinterpret_cast<const void*>(m.mdlInitializeConditions), "mdlInitializeConditions");
    add(reinterpret_cast<const void*>(m.mdlStart), "mdlStart");
    add(reinterpret_cast<const void*>(m.mdlUpdate), "mdlUpdate");
    add(reinterpret_cast<const void*>(m.mdlDerivatives), "mdlDerivatives");
    add(reinterpret_cast<const void*>(m.mdlRTW), "mdlRTW");
    add(reinterpret_cast<const void*>(m.mdlSetWorkWidths), "mdlSetWorkWidths");
    add(reinterpret_cast<const void*>(m.mdlProcessParameters), "mdlProcessParameters");
    add(reinterpret_cast<const void*>(m.mdlCheckParameters), "mdlCheckParameters");
    std::sort(names.begin(), names.end());
    return names;
}

Module Module::open(const std::string& name, const std::filesystem::path& file) {
    if (!isValidSFunctionName(name)) {
        throw LoadError("invalid S-function name '" + name + "'");
    }
    Module module;
    module.name_ = name;
    module.path_ = file;
    module.exports_ = exportedSymbols(file);
    module.handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.handle_ == nullptr) {
        const char* why = dlerror();
        throw LoadError("cannot load " + file.string() + ": " + (why != nullptr ? why : "unknown error"));
    }
    using Gateway = void (*)(int, mxArray**, int, const mxArray**);
    auto gateway = reinterpret_cast<Gateway>(dlsym(module.handle_, "mexFunction"));
    if (gateway == nullptr) {
        throw LoadError(file.string() + " has no entry point mexFunction");
    }
    t_registered = nullptr;
    gateway(0, nullptr, 0, nullptr);
    const ssMethodTable* table = std::exchange(t_registered, nullptr);
    if (table == nullptr) {
        throw LoadError(file.string() + ": mexFunction handed over no S-function methods");
    }
    if (table->version != SS_METHOD_TABLE_VERSION || table->level != 2) {
        throw LoadError(file.string() + ": not a Level-2 S-function of this host's frame");
    }
    if (table->sfunctionName == nullptr || name != table->sfunctionName) {
        throw LoadError(file.string() + " declares S-function '" +
                        (table->sfunctionName != nullptr ? table->sfunctionName : "") +
                        "', not '" + name + "'");
    }
    if (table->mdlInitializeSizes == nullptr || table->mdlInitializeSampleTimes == nullptr ||
        table->mdlOutputs == nullptr || table->mdlTerminate == nullptr) {
        throw LoadError(file.string() + " lacks one of the required S-function methods");
    }
    module.methods_ = *table;
    using Version = void (*)(unsigned*, unsigned*);
    if (auto version = reinterpret_cast<Version>(dlsym(module.handle_, "mexfilerequiredapiversion"))) {
        unsigned release = 0;
        unsigned api = 0;
        version(&release, &api);
        module.api_version_ = std::make_pair(release, api);
    }
    return module;
}

std::filesystem::path ModuleLoader::find(const std::string& name) const {
    if (!isValidSFunctionName(name)) {
        throw LoadError("invalid S-function name '" + name +
                        "': expected a letter, then letters, digits or underscores, at most 63 characters");
    }
    std::string searched;
    for (const auto& folder : search_path_) {
        const auto candidate = folder / (name + ".so");
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return candidate.lexically_normal();
        }
        searched += (searched.empty() ? "" : ", ") + folder.string();
    }
    throw LoadError("no module for S-function '" + name + "' on the module path (" +
                    (searched.empty() ? "empty" : searched) + ")");
}

std::vector<std::filesystem::path> defaultSearchPath(const std::filesystem::path& fallback) {
    std::vector<std::filesystem::path> path;
    if (const char* env = std::getenv("SFHOST_PATH")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto piece = rest.substr(0, colon);
            if (!piece.empty()) {
                path.emplace_back(std::string(piece));
            }
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    path.push_back(fallback);
    return path;
}

}  // namespace sfhost

extern "C" void ssRegisterMethodTable(const ssMethodTable* table) { sfhost::t_registered = table; }
