// What the model-build benchmarks share: the library's modules, `sfhost build` short of
// writing the file, and keeping the process to the two CPUs the goals are stated for.
#pragma once

#include <sched.h>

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

// Reads, compiles, exports and renders `file` (with its variables files) as `sfhost build`
// does; the .rtw text's length.
// A model that does not build ends the program: its figures would mean nothing.
inline size_t buildModelFile(const std::filesystem::path& file, const std::vector<std::filesystem::path>& vars = {}) {
    sfhost::model::ModelBuild b = sfhost::model::buildModel(file, vars, libraryModules());
    if (!b.model || !sfhost::model::writeRecords(*b.model, b.diagnostics)) {
        std::cerr << b.diagnostics.render();
        std::abort();
    }
    return sfhost::model::renderModelRtw(*b.model).size();
}

// Keeps this process (and the children it starts) on two of the CPUs it may use; the count kept.
inline int keepToTwoCpus() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return CPU_COUNT(&allowed);
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    return sched_setaffinity(0, sizeof two, &two) == 0 ? kept : CPU_COUNT(&allowed);
}

}  // namespace sfbench
