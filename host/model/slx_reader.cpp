// The .slx container: a zip of the package's parts, read in memory by the zip library of the
// host's own (zip_parts.hpp), then parsed as the text package's parts are.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "simstruct.hpp"
#include "tree_builder.hpp"
#include "xml_tree_reader.hpp"
#include "zip_parts.hpp"

namespace sfhost::model {

namespace {

// Where the zip library lies: next to the host library libsfsim.so, in the build tree as in an
// installed one. Found from where that library was loaded, not from a search path, since a
// program's run path does not reach a dlopen made through an interposed dlopen (as the
// sanitizers' is); by its name alone if that cannot be told.
std::string zipLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&unwrittenValue), &info) != 0 && info.dli_fname != nullptr &&
        std::strchr(info.dli_fname, '/') != nullptr) {
        return (std::filesystem::path(info.dli_fname).parent_path() / kZipLibrary).string();
    }
    return kZipLibrary;
}

// The zip reader, loaded at the first call and kept for the rest of the process. Null with
// `why` set when it cannot be loaded.
ReadZipParts zipReader(std::string& why) {
    static const std::pair<ReadZipParts, std::string> loaded = []() -> std::pair<ReadZipParts, std::string> {
        void* library = dlopen(zipLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* error = dlerror();
            return {nullptr, error != nullptr ? error : kZipLibrary};
        }
        void* symbol = dlsym(library, kReadZipParts);
        if (symbol == nullptr) {
            return {nullptr, std::string(kZipLibrary) + " has no " + kReadZipParts};
        }
        return {reinterpret_cast<ReadZipParts>(symbol), ""};
    }();
    why = loaded.second;
    return loaded.first;
}

std::vector<OpcPart> readZip(std::string_view bytes, const std::string& path, const MdlLimits& limits) {
    std::string why;
    const ReadZipParts read = zipReader(why);
    if (read == nullptr) {
        throw MdlError(path, 0, "cannot read the zip: the host's zip reader is missing: " + why);
    }
    std::vector<OpcPart> parts;
    ZipFailure failure;
    if (!read(bytes, limits, parts, failure)) {
        if (failure.part.empty()) {
            throw MdlError(path, 0, failure.message);
        }
        throw MdlError(path, failure.part, 0, failure.message);
    }
    // The views once the vector no longer moves its strings (a short one's text moves with it).
    for (OpcPart& part : parts) {
        part.text = part.inflated;
    }
    return parts;
}

}  // namespace

MdlFile parseSlx(std::string_view bytes, std::string path, const MdlLimits& limits) {
    MdlFile file;
    file.path = std::move(path);
    file.container = "slx";
    const std::vector<OpcPart> parts = readZip(bytes, file.path, limits);
    TreeBuilder tree(file, limits);
    readXmlTree(parts, tree);
    return file;
}

}  // namespace sfhost::model
