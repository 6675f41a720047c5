// Fuzz target: the flatten stage and the masks' workspaces over any model or library text. The
// text is also the library "fuzzlib" on the library path, so that its links (to itself) are
// followed, nested and caught in cycles. Checks what the compiler relies on: every line joins
// two flat blocks, every block's path lies under the model, every workspace and subsystem
// refers only to ones before it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mdl_reader.hpp"
#include "model.hpp"

namespace {

// A folder of this process, removed at exit, holding the current input as fuzzlib.mdl.
const std::filesystem::path& libraryFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sfb-flatten-fuzz-XXXXXX").string();
        sfb_fuzz::require(mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(libraryFolder(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace model = sfhost::model;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    model::MdlFile file;
    try {
        file = model::parseModelTree(text, "fuzz.mdl", {.max_bytes = size_t{1} << 20, .max_depth = 64});
    } catch (const model::MdlError&) {
        return 0;
    }
    model::MdlRecord top = file.child(file.root(), "Model");
    top = top != nullptr ? top : file.child(file.root(), "Library");
    if (top == nullptr) {
        return 0;
    }
    std::ofstream(libraryFolder() / "fuzzlib.mdl", std::ios::binary | std::ios::trunc).write(text.data(),
                                                                                              static_cast<std::streamsize>(size));
    static const sfhost::Workspace variables = sfb_fuzz::sampleVariables();
    model::Diagnostics diagnostics("fuzz.mdl");
    const model::EvaluatedModel evaluated =
        model::evaluateModel(file, *top, "fuzz", variables, diagnostics, {{{libraryFolder()}}});
    const model::FlatModel& flat = evaluated.flat;
    for (const model::FlatLine& line : flat.lines) {
        sfb_fuzz::require(line.src < flat.blocks.size() && line.dst < flat.blocks.size(), "a line joins flat blocks");
        sfb_fuzz::require(line.src_port >= 0 && line.dst_port >= 0, "ports count from 0");
    }
    for (const model::FlatBlock& b : flat.blocks) {
        sfb_fuzz::require(b.path.starts_with("fuzz/"), "a block's path lies under the model");
        sfb_fuzz::require(b.scope <= flat.masks.size(), "a block's workspace exists");
        sfb_fuzz::require(b.group < static_cast<int>(flat.groups.size()), "a block's subsystem exists");
        (void)b.field("Parameters");
    }
    for (size_t k = 0; k < flat.masks.size(); ++k) {
        sfb_fuzz::require(flat.masks[k].parent <= k, "a mask's parent workspace comes before it");
        for (const std::string& name : evaluated.workspaces[k]->names()) {
            sfb_fuzz::walk(evaluated.workspaces[k]->lookup(name));
        }
    }
    for (size_t g = 0; g < flat.groups.size(); ++g) {
        sfb_fuzz::require(flat.groups[g].parent < static_cast<int>(g), "a subsystem's parent comes before it");
    }
    (void)diagnostics.render();
    return 0;
}
