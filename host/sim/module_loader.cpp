/*
 * Finds, checks and loads S-function modules, shared objects whose methods the host calls through
 * a table. A search over the module path turns a name into a file; opening that file reads its
 * exported symbols straight from the ELF tables, loads it and runs its mexFunction once. That call
 * hands the method table back through ssRegisterMethodTable and a thread-local pointer, so both
 * must happen on the same thread. The table is then checked and copied into the Module, which owns
 * the library handle. Failures surface as LoadError.
 */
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

// 256 MiB, or 268435456 bytes; a file of exactly this size still passes.
constexpr size_t kMaxModuleFileBytes = size_t{256} << 20;

// Reads pieces of a file at checked offsets. Only the ELF header, the section headers and the
// dynamic symbol and string tables are read, never the rest (code, debug information), so
// that checking a module costs little beside loading it.
class FileReader {
public:
    FileReader(std::ifstream& in, uint64_t size) : in_(in), size_(size) {}

    // False when the range does not lie inside the file or the stream delivers fewer bytes; `out`
    // may then be partly filled.
    bool read(uint64_t offset, uint64_t count, char* out) {
        // Subtracting after the first test cannot wrap, while offset + count could for a huge
        // offset taken from a header. With size 100, offset 90 and count 20, 10 bytes remain and
        // the read is refused.
        if (offset > size_ || size_ - offset < count) {
            return false;
        }
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(out, static_cast<std::streamsize>(count));
        return static_cast<uint64_t>(in_.gcount()) == count;
    }

    // T must be a plain struct laid out as in the file, since its bytes are overwritten directly.
    template <class T>
    bool read(uint64_t offset, T& out) {
        return read(offset, sizeof(T), reinterpret_cast<char*>(&out));
    }

    uint64_t size() const noexcept { return size_; }

private:
    // Held by reference, so the stream must outlive the reader.
    std::ifstream& in_;
    uint64_t size_;
};

}  // namespace

// Letters and digits are compared as ASCII ranges, so the locale has no say. Since find() builds a
// file name from the name, excluding slashes and dots also keeps the search inside the given
// folders. 63 characters pass, 64 do not.
bool isValidSFunctionName(std::string_view name) noexcept {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || name.size() > 63 || !letter(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || digit(c) || c == '_'; });
}

// Walks the section headers for dynamic symbol tables, follows each to its linked string table and
// collects the names the file defines. The result is sorted and free of duplicates, and covers
// data symbols as well as functions.
std::vector<std::string> exportedSymbols(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw LoadError("cannot read " + file.string());
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    // A failed tellg gives -1, so the sign is tested before the cast to unsigned.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxModuleFileBytes) {
        throw LoadError(file.string() + " is not a module (unreadable size)");
    }
    FileReader reader(in, static_cast<uint64_t>(size));

    const auto bad = [&] { return LoadError(file.string() + " is not a 64-bit ELF shared object"); };
    Elf64_Ehdr header;
    // The entry size must match because the section headers are read below as one array of
    // Elf64_Shdr.
    if (!reader.read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        throw bad();
    }
    // All section headers in one read (they lie inside the file, which bounds their number).
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!reader.read(header.e_shoff, sections.size() * sizeof(Elf64_Shdr), reinterpret_cast<char*>(sections.data()))) {
        throw bad();
    }
    // Indexes such as sh_link come from the file itself, so each is checked against the table
    // before use.
    auto section = [&](uint64_t index) {
        if (index >= sections.size()) {
            throw bad();
        }
        return sections[index];
    };
    std::vector<std::string> names;
    std::vector<Elf64_Sym> symbols;
    std::string strings;
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_entsize != sizeof(Elf64_Sym)) {
            continue;
        }
        const Elf64_Shdr strtab = section(symtab.sh_link);
        // Both tables lie inside the file (checked by read), which bounds what is allocated.
        if (symtab.sh_size > reader.size() || strtab.sh_size > reader.size()) {
            throw bad();
        }
        // The division drops a trailing partial entry: with 24-byte entries, a size of 50 gives 2
        // symbols and 48 bytes read.
        symbols.resize(symtab.sh_size / sizeof(Elf64_Sym));
        strings.resize(strtab.sh_size);
        if (!reader.read(symtab.sh_offset, symbols.size() * sizeof(Elf64_Sym),
                         reinterpret_cast<char*>(symbols.data())) ||
            !reader.read(strtab.sh_offset, strings.size(), strings.data())) {
            throw bad();
        }
        for (const Elf64_Sym& sym : symbols) {
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are imports, and local ones cannot be looked up from outside. A
            // name offset past the string table skips that symbol only, not the whole file.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                sym.st_name >= strings.size()) {
                continue;
            }
            const char* start = strings.data() + sym.st_name;
            // The last string may lack its terminating NUL, so the scan stops at the end of the
            // table.
            const size_t room = strings.size() - sym.st_name;
            names.emplace_back(start, strnlen(start, room));
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Assignment closes any handle it finds, so handle_ has to start out null here.
Module::Module(Module&& other) noexcept { *this = std::move(other); }

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
        // Leaves the source without a handle, so that the library is closed once, by its new
        // owner.
        handle_ = std::exchange(other.handle_, nullptr);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        methods_ = other.methods_;
        exports_ = std::move(other.exports_);
        api_version_ = other.api_version_;
    }
    return *this;
}

// The pointers in methods_ lead into the loaded library, so an Instance, which refers to its
// Module, must not call methods after this.
Module::~Module() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

// Lists the filled slots by name in sorted order. A method added to ssMethodTable needs a line
// here to show up.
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

namespace {

// A name quoted in a message, cut to its first 60 bytes (never inside a UTF-8 sequence) and
// "..." when longer, as the host quotes every text it was given: a name of megabytes must not
// become a message of megabytes. The sim layer sits below the parameter parser, whose quote()
// the rest of the host uses, so it has its own.
std::string quotedName(std::string_view name) {
    constexpr size_t kQuoted = 60;
    if (name.size() <= kQuoted) {
        return "'" + std::string(name) + "'";
    }
    size_t cut = kQuoted;
    // Steps back over UTF-8 continuation bytes. If a two-byte character occupies bytes 59 and 60,
    // name[60] is a continuation, so the cut moves to 59 and the whole character is dropped.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return "'" + std::string(name.substr(0, cut)) + "...'";
}

}  // namespace

Module Module::open(const std::string& name, const std::filesystem::path& file) {
    if (!isValidSFunctionName(name)) {
        throw LoadError("invalid S-function name " + quotedName(name));
    }
    Module module;
    module.name_ = name;
    module.path_ = file;
    // Reading the symbols before dlopen rejects a file that is not 64-bit ELF before any of its
    // code can run.
    module.exports_ = exportedSymbols(file);
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a simulation, and
    // RTLD_LOCAL keeps modules that all define mexFunction from seeing each other's symbols. From
    // here on `module` owns the handle, so every throw below also closes the library.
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
    // Cleared first so that a module registering nothing is not credited with an earlier table,
    // and emptied again after the call so that no pointer into a module stays behind.
    t_registered = nullptr;
    gateway(0, nullptr, 0, nullptr);
    const ssMethodTable* table = std::exchange(t_registered, nullptr);
    if (table == nullptr) {
        throw LoadError(file.string() + ": mexFunction handed over no S-function methods");
    }
    // Tested before the other fields, whose layout depends on the version.
    if (table->version != SS_METHOD_TABLE_VERSION || table->level != 2) {
        throw LoadError(file.string() + ": not a Level-2 S-function of this host's frame");
    }
    if (table->sfunctionName == nullptr || name != table->sfunctionName) {
        throw LoadError(file.string() + " declares S-function " +
                        quotedName(table->sfunctionName != nullptr ? table->sfunctionName : "") + ", not '" + name +
                        "'");
    }
    if (table->mdlInitializeSizes == nullptr || table->mdlInitializeSampleTimes == nullptr ||
        table->mdlOutputs == nullptr || table->mdlTerminate == nullptr) {
        throw LoadError(file.string() + " lacks one of the required S-function methods");
    }
    // A copy of the table, but its function pointers stay valid only while the library is loaded.
    module.methods_ = *table;
    using Version = void (*)(unsigned*, unsigned*);
    // Optional: without this symbol api_version_ is left as it was.
    if (auto version = reinterpret_cast<Version>(dlsym(module.handle_, "mexfilerequiredapiversion"))) {
        unsigned release = 0;
        unsigned api = 0;
        version(&release, &api);
        module.api_version_ = std::make_pair(release, api);
    }
    return module;
}

// The first folder holding a regular file of that name wins, so the order of the search path
// decides between duplicates.
std::filesystem::path ModuleLoader::find(const std::string& name) const {
    if (!isValidSFunctionName(name)) {
        throw LoadError("invalid S-function name " + quotedName(name) +
                        ": expected a letter, then letters, digits or underscores, at most 63 characters");
    }
    std::string searched;
    for (const auto& folder : search_path_) {
        const auto candidate = folder / (name + ".so");
        std::error_code ec;
        // With an error code, a folder that is missing or unreadable counts as no match instead of
        // throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return candidate.lexically_normal();
        }
        searched += (searched.empty() ? "" : ", ") + folder.string();
    }
    throw LoadError("no module for S-function '" + name + "' on the module path (" +
                    (searched.empty() ? "empty" : searched) + ")");
}

// Folders from SFHOST_PATH come first and the fallback last. Empty pieces are dropped: "/a::/b:"
// gives /a, /b and then the fallback.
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

// Called by a module from within its mexFunction. Only the pointer is kept, and a second call
// replaces the first, so the table must stay alive until Module::open has copied it.
extern "C" void ssRegisterMethodTable(const ssMethodTable* table) { sfhost::t_registered = table; }
