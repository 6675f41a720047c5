// Fuzz target: a model file from text to its code-generation description. The text goes
// through the reader, the model's interpretation, the compile with the library's modules, the
// export, the .rtw rendering and a few simulation steps; the same text is also read as a
// variables file. Any text gives a model or diagnostics, never a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compiler.hpp"
#include "fuzz_support.hpp"
#include "mdl_reader.hpp"
#include "model.hpp"
#include "model_rtw.hpp"
#include "simulation.hpp"

namespace {

const sfhost::ModuleLoader& loader() {
    static const sfhost::ModuleLoader modules({std::getenv("SFB_FUZZ_MODULES") != nullptr
                                                   ? std::getenv("SFB_FUZZ_MODULES")
                                                   : SFB_MODULE_DIR});
    return modules;
}

// Every module stays loaded for the whole run: a compile loads and unloads the ones it uses, and
// libFuzzer reads the coverage counters of a module after every input, so the counters must not
// be unmapped underneath it.
void keepModulesLoaded() {
    static std::vector<sfhost::Module> kept;
    std::error_code ec;
    for (const auto& folder : loader().searchPath()) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string stem = entry.path().stem().string();
            if (entry.path().extension() == ".so" && sfhost::isValidSFunctionName(stem)) {
                try {
                    kept.push_back(loader().load(stem));
                } catch (const sfhost::LoadError&) {
                }
            }
        }
    }
}

void readAsVariables(std::string_view text) {
    static const int fd = memfd_create("vars", 0);
    sfb_fuzz::require(fd >= 0, "a memory file can be made");
    sfb_fuzz::require(ftruncate(fd, 0) == 0 &&
                          pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()),
                      "the memory file takes the input");
    sfhost::Workspace workspace;
    try {
        sfhost::model::readVariables("/proc/self/fd/" + std::to_string(fd), workspace);
    } catch (const sfhost::model::MdlError&) {
    }
    for (const std::string& name : workspace.names()) {
        sfb_fuzz::walk(workspace.lookup(name));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    keepModulesLoaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace model = sfhost::model;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readAsVariables(text);

    // A file that is not in the format at all (no Model record, say) is an MdlError, as the
    // program reports it.
    static const sfhost::Workspace variables = sfb_fuzz::sampleVariables();
    sfhost::Workspace base(&variables);  // the model's callbacks assign here
    model::MdlFile file;
    model::Diagnostics diagnostics("fuzz.mdl");
    model::ModelSpec spec;
    try {
        file = model::parseModelTree(text, "fuzz.mdl", {.max_bytes = size_t{1} << 20, .max_depth = 64});
        spec = model::loadModel(file, base, diagnostics);
    } catch (const model::MdlError&) {
        return 0;
    }
    // A bounded width limit keeps one input's memory small; the compile judges the rest.
    auto compiled = model::compile(std::move(spec), loader(), diagnostics, 4096);
    if (compiled) {
        if (model::writeRecords(*compiled, diagnostics)) {
            (void)model::renderModelRtw(*compiled);
            (void)model::countRecords(*compiled);
        }
        const auto signals = model::loggedSignals(*compiled);
        const auto outputs = model::outputSignals(*compiled);
        const uint64_t steps = std::min<uint64_t>(
            model::stepCount(compiled->settings.stop_time, compiled->fixedStep()).value_or(0), 5);
        double sum = 0.0;
        model::simulate(*compiled, steps, [&](uint64_t, double) {
            for (const auto& s : signals) sum += *s.value;
            for (const auto& s : outputs) sum += *s.value;
        }, diagnostics);
        (void)sum;
    }
    (void)diagnostics.render();
    return 0;
}
