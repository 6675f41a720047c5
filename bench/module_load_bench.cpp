// Module loading: opening all 22 modules of the library (find, the export check, dlopen, the
// method table hand-over) and running each one's size set-up, against doing the same for one
// module. Every iteration unloads what it loaded, so each load is a real one.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "instance.hpp"
#include "param_parser.hpp"

namespace {

struct LibraryModule {
    const char* name;
    int params;  // the dialog parameter count it declares
};

const LibraryModule kLibrary[] = {
    {"VoltTap", 4},      {"VoltScan", 4},      {"VoltProbe", 2},    {"DAC", 1},
    {"PinSense", 5},     {"Timer", 4},         {"DutyWave", 4},     {"EdgeTally", 5},
    {"SerialRx", 7},     {"SerialTx", 5},      {"ClockedRx", 4},    {"ClockedTx", 4},
    {"TwoWireFetch", 9}, {"TwoWireSend", 10},  {"TwoWireStream", 10}, {"DualBridge", 21},
    {"PowerBridge", 9},  {"WheelDrive", 3},    {"Ultrasonic", 8},   {"MotionSix", 6},
    {"CompassBoard", 1}, {"ColorPanel", 1},
};
const LibraryModule kOne = {"PinSense", 5};

std::vector<LibraryModule> g_present;

// Loads the module, runs its size set-up with 1 for every parameter (a valid value for every
// block) and unloads it again.
void loadAndSize(const sfhost::ModuleLoader& loader, const LibraryModule& m) {
    const sfhost::Module module = loader.load(m.name);
    std::vector<sfhost::mx::MxPtr> params;
    for (int i = 0; i < m.params; ++i) {
        params.push_back(sfhost::parseLiteral("1"));
    }
    sfhost::Instance instance(module, m.name, std::move(params));
    if (!instance.initializeSizes()) {
        std::cerr << *instance.error() << "\n";
        std::abort();
    }
}

void setup(const sfbench::Options& options) {
    static const sfhost::ModuleLoader loader({sfbench::moduleDir()});
    for (const LibraryModule& m : kLibrary) {
        if (std::filesystem::exists(loader.searchPath().front() / (std::string(m.name) + ".so"))) {
            g_present.push_back(m);
        } else {
            std::cerr << "not built: " << m.name << "\n";
        }
    }
    sfbench::registerPair(
        "load_all",
        [] {
            for (const LibraryModule& m : g_present) {
                loadAndSize(loader, m);
            }
        },
        [] { loadAndSize(loader, kOne); }, options);
}

void report(const sfbench::Results& results, const sfbench::Options&) {
    const double all = results.counter("load_all", "subject");
    const double one = results.counter("load_all", "baseline");
    const double ratio = results.counter("load_all", "ratio");
    const double n = static_cast<double>(g_present.size());
    sfbench::Table table("Module loading: every module with its size set-up, against one (" +
                             std::string(kOne.name) + ")",
                         {"case", "modules", "time", "ratio to one", "per module, ratio to one"});
    table.row({"one module", "1", sfbench::fmtTime(one), "1", "1"});
    table.row({"all modules", std::to_string(g_present.size()), sfbench::fmtTime(all), sfbench::fmt(ratio),
               sfbench::fmt(ratio / n)});
    table.print();
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
