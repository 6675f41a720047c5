// Module loading: opening all 22 modules of the library (find, the export check, dlopen, the
// method table hand-over) and running each one's size set-up, against doing the same for one
// module. Every iteration unloads what it loaded, so each load is a real one.
// And start-up: `sfhost inspect` of one block as a new process, against a C++ hello-world.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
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

#if defined(SFB_SFHOST) && defined(SFB_HELLO_WORLD)
#define SFB_STARTUP 1
extern "C" char** environ;

// Runs `argv` as a new process with its output to /dev/null and waits for it; a failure ends
// the program, since its time would mean nothing.
void runProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << argv[0] << " did not run to a clean end\n";
        std::abort();
    }
}

// What the start-up row runs: one block's whole life cycle and its report.
const std::vector<std::string> kInspect = {"PinSense", "1", "13.7", "2", "-0.2", "0"};
#endif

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
#ifdef SFB_STARTUP
    static const std::vector<std::string> inspect = [] {
        std::vector<std::string> argv = {SFB_SFHOST, "inspect", "--path", sfbench::moduleDir()};
        argv.insert(argv.end(), kInspect.begin(), kInspect.end());
        return argv;
    }();
    sfbench::registerPair(
        "startup", [] { runProcess(inspect); }, [] { runProcess({SFB_HELLO_WORLD}); }, options);
#endif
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
#ifdef SFB_STARTUP
    const double startup = results.counter("startup", "ratio");
    sfbench::Table start("Start-up: sfhost inspect of one block against a C++ hello-world, each a new process",
                         {"case", "time", "ratio to hello-world", "goal", "met"});
    start.row({"hello-world", sfbench::fmtTime(results.counter("startup", "baseline")), "1", "-", "-"});
    std::string command = "sfhost inspect";
    for (const std::string& a : kInspect) {
        command += " " + a;
    }
    start.row({command, sfbench::fmtTime(results.counter("startup", "subject")), sfbench::fmt(startup), "<= 2",
               sfbench::met(std::isfinite(startup), startup <= 2.0)});
    start.print();
#endif
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
