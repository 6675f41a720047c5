// What the model-build benchmarks share: the library's modules, `sfhost build` short of
// writing the file.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "bench_support.hpp"
#include "compiler.hpp"
#include "model_rtw.hpp"

namespace sfbench {

inline const sfhost::ModuleLoader& libraryModules() {
    static const sfhost::ModuleLoader loader({moduleDir()});
    return loader;
}

// Where one build's time went, in seconds, and the .rtw text's length.
struct BuildStages {
    sfhost::model::BuildTimes model;  // reading, interpreting, compiling
    double exported = 0.0;            // every block's mdlRTW
    double rendered = 0.0;            // the .rtw text
    size_t size = 0;
};

// Reads, compiles, exports and renders `file` (with its variables files) as `sfhost build`
// does, timing each stage.
// A model that does not build ends the program: its figures would mean nothing.
// `end`, when given, gets the time the last stage ended, before the model is taken apart.
inline BuildStages buildModelStages(const std::filesystem::path& file,
                                    const std::vector<std::filesystem::path>& vars = {},
                                    std::chrono::steady_clock::time_point* end = nullptr) {
    using Clock = std::chrono::steady_clock;
    BuildStages out;
    sfhost::model::ModelBuild b = sfhost::model::buildModel(file, vars, libraryModules());
    const auto t0 = Clock::now();
    if (!b.model || !sfhost::model::writeRecords(*b.model, b.diagnostics, sfhost::model::AfterRecords::ReleaseParams)) {
        std::cerr << b.diagnostics.render();
        std::abort();
    }
    const auto t1 = Clock::now();
    // As `sfhost build` writes the text: piece by piece as it is rendered (here only counted).
    sfhost::model::renderModelRtw(*b.model, [&out](std::string_view piece) { out.size += piece.size(); });
    const auto t2 = Clock::now();
    out.model = b.seconds;
    out.exported = std::chrono::duration<double>(t1 - t0).count();
    out.rendered = std::chrono::duration<double>(t2 - t1).count();
    if (end != nullptr) {
        *end = Clock::now();
    }
    return out;
}

// The time of a build: the sum of its stages.
inline double seconds(const BuildStages& b) {
    return b.model.read + b.model.interpret + b.model.compile + b.exported + b.rendered;
}

// The same, the .rtw text's length.
inline size_t buildModelFile(const std::filesystem::path& file, const std::vector<std::filesystem::path>& vars = {}) {
    return buildModelStages(file, vars).size;
}

}  // namespace sfbench
