// Model build: reading, compiling, exporting (every block's mdlRTW) and rendering the .rtw
// description of generated models of 100 to 100,000 S-function blocks (with their Terminators
// and Scopes, 5/3 as many instances), as `sfhost build` does, each stage timed apart;
// and the same models with every dialog parameter an expression of two variables and an
// operator, evaluated in the workspace of a variables file.
// The time comes from the benchmark; the peak memory from a fresh process of this program per
// model (`--peak MODEL`), since the allocator of a long-running process reuses what earlier
// builds freed. The process keeps to two CPUs, the machine the goal is stated for.
//
// Every timed build starts from the same heap state, whatever ran before it: the allocator
// keeps every page it has been given (it neither trims its heap nor maps large blocks apart),
// and each model is built once, untimed, before its first timed repetition. With the allocator's
// defaults a smaller model's build gave back the top of the heap, and the 40 MB table of a large
// model's compiled blocks was always a fresh mapping, so a build's page faults (and its time)
// depended on the sizes that happened to run before it. The fresh processes of `--peak` (three
// per model, their medians reported) also time their one build, page faults and all, as a
// single `sfhost build` runs it.
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model_bench.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const long kSizes[] = {100, 1000, 10000, 100000};
const long kSmokeSizes[] = {100};

// One build, its stages' seconds in the benchmark's counters (averaged per iteration). The time
// of an iteration is that of its stages, as `sfhost build` runs them; taking the model apart
// afterwards, which `sfhost build` leaves to the exit, is timed on its own ("teardown").
void buildCounted(benchmark::State& state, const fs::path& file, const std::vector<fs::path>& vars) {
    double read = 0, interpret = 0, compile = 0, exported = 0, rendered = 0, teardown = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        Clock::time_point end;
        const sfbench::BuildStages b = sfbench::buildModelStages(file, vars, &end);
        teardown += std::chrono::duration<double>(Clock::now() - end).count();
        benchmark::DoNotOptimize(b.size);
        read += b.model.read;
        interpret += b.model.interpret;
        compile += b.model.compile;
        exported += b.exported;
        rendered += b.rendered;
        state.SetIterationTime(sfbench::seconds(b));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["read"] = read / n;
    state.counters["interpret"] = interpret / n;
    state.counters["compile"] = compile / n;
    state.counters["export"] = exported / n;
    state.counters["render"] = rendered / n;
    state.counters["teardown"] = teardown / n;
}

fs::path g_dir;
fs::path g_vars;
std::map<long, fs::path> g_models;
std::map<long, fs::path> g_expression_models;

long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

// The child's side: builds one model and prints the growth of the peak resident set, in bytes,
// and the build's seconds.
int peakChild(const char* file) {
    const long before = statusKiB("VmRSS");
    const sfbench::BuildStages b = sfbench::buildModelStages(file, {});
    const long peak = statusKiB("VmHWM");
    std::printf("%ld %.9g\n", (peak - before) * 1024, sfbench::seconds(b));
    return 0;
}

// One build of a model in a fresh process: the growth of its peak resident set, in bytes, and
// its time; NaN for what cannot be measured.
struct FreshBuild {
    double peak = NAN;
    double seconds = NAN;
};

FreshBuild freshBuild(const fs::path& file) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--peak"), const_cast<char*>(path.c_str()),
                    nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char chunk[256];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(fds[0], chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    FreshBuild fresh;
    char* end = nullptr;
    fresh.peak = std::strtod(out.c_str(), &end);
    fresh.seconds = std::strtod(end, nullptr);
    return fresh;
}

// The median peak and the median time of `count` fresh processes' builds: a single process's
// time moves with the machine's load as much as any one repetition's.
FreshBuild freshBuilds(const fs::path& file, int count) {
    std::vector<double> peaks, times;
    for (int k = 0; k < count; ++k) {
        const FreshBuild one = freshBuild(file);
        if (std::isnan(one.peak) || std::isnan(one.seconds)) {
            return {};
        }
        peaks.push_back(one.peak);
        times.push_back(one.seconds);
    }
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(peaks), median(times)};
}


int g_cpus = 0;
int g_repetitions = 0;  // 0: as the command line or the default says

// The heap keeps what it has been given, so that no build pays for pages an earlier one
// gave back (see the top of this file).
void keepHeap() {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_MAX, 0);
#endif
}

void setup(const sfbench::Options& options) {
    g_cpus = sfbench::keepToTwoCpus();
    keepHeap();
    std::string pattern = (fs::temp_directory_path() / "sfbench-models-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_dir = pattern;
    const auto sizes = options.smoke ? std::span<const long>(kSmokeSizes) : std::span<const long>(kSizes);
    g_vars = g_dir / "vars.m";
    std::ofstream(g_vars) << sfbench::kExpressionVariables;
    for (long n : sizes) {
        for (const bool expressions : {false, true}) {
            const std::string stem = (expressions ? "expressions_" : "generated_") + std::to_string(n);
            const fs::path file = g_dir / (stem + ".mdl");
            std::ofstream(file) << sfbench::generatedModel(sfbench::instancesWithSFunctions(n), expressions);
            (expressions ? g_expression_models : g_models)[n] = file;
            const std::vector<fs::path> vars = expressions ? std::vector<fs::path>{g_vars} : std::vector<fs::path>{};
            const std::string name = (expressions ? "build-expressions/" : "build/") + std::to_string(n);
            benchmark::internal::Benchmark* b = sfbench::tune(
                benchmark::RegisterBenchmark(name.c_str(),
                                             [file, vars](benchmark::State& state) { buildCounted(state, file, vars); })
                    ->UseManualTime(),
                options);
            b->Unit(benchmark::kMillisecond);
            if (!options.smoke) {
                b->MinWarmUpTime(1e-3);  // one untimed build first
                if (g_repetitions > 0) {
                    b->Repetitions(g_repetitions);
                }
            }
        }
    }
}

// Least-squares slope of log(y) over log(x).
double logLogSlope(const std::vector<double>& x, const std::vector<double>& y) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double lx = std::log(x[i]);
        const double ly = std::log(y[i]);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// A count of blocks as a whole number.
std::string count(double n) { return std::to_string(std::lround(n)); }

// The slope of log(y) over log(x) from one size to the next.
double stepSlope(double x0, double y0, double x1, double y1) { return std::log(y1 / y0) / std::log(x1 / x0); }

void report(const sfbench::Results& results, const sfbench::Options& options) {
    std::vector<double> xs, times, peaks;
    sfbench::Table table("Model build (read, compile, export, render): generated models, on " +
                             std::to_string(g_cpus) + " CPUs",
                         {"S-function blocks", "instances", "time", "reading", "interpreting", "compile", "export",
                          "rendering", "time per S-function block", "peak memory", "peak per S-function block",
                          "teardown (not in the time)", "one build in a fresh process"});
    std::vector<double> fresh_times;
    for (const auto& [n, file] : g_models) {
        const std::string name = "build/" + std::to_string(n);
        const double t = results.seconds(name);
        const FreshBuild fresh = freshBuilds(file, options.smoke ? 1 : 3);
        const double peak = fresh.peak;
        const double dn = static_cast<double>(n);
        const auto stage = [&](const char* key) { return sfbench::fmtTime(results.counter(name, key)); };
        table.row({std::to_string(n), std::to_string(sfbench::instancesWithSFunctions(n)), sfbench::fmtTime(t),
                   stage("read"), stage("interpret"), stage("compile"), stage("export"), stage("render"),
                   sfbench::fmtTime(t / dn), std::isnan(peak) ? "n/a" : sfbench::fmt(peak / 1048576.0) + " MiB",
                   std::isnan(peak) ? "n/a" : sfbench::fmt(peak / dn / 1024.0) + " KiB", stage("teardown"),
                   sfbench::fmtTime(fresh.seconds)});
        if (!std::isnan(t) && !std::isnan(peak) && peak > 0) {
            xs.push_back(dn);
            times.push_back(t);
            peaks.push_back(peak);
            fresh_times.push_back(fresh.seconds);
        }
    }
    table.print();
    if (xs.size() >= 2) {
        sfbench::Table decades("Model build: log-log slope per decade (1 is linear)",
                               {"S-function blocks", "time slope", "goal", "met", "peak memory slope", "goal", "met",
                                "time slope, one build in a fresh process"});
        for (size_t i = 1; i < xs.size(); ++i) {
            const double st = stepSlope(xs[i - 1], times[i - 1], xs[i], times[i]);
            const double sm = stepSlope(xs[i - 1], peaks[i - 1], xs[i], peaks[i]);
            const double sf = stepSlope(xs[i - 1], fresh_times[i - 1], xs[i], fresh_times[i]);
            decades.row({count(xs[i - 1]) + " -> " + count(xs[i]), sfbench::fmt(st), "<= 1.1",
                         sfbench::met(true, st <= 1.1), sfbench::fmt(sm), "<= 1.1", sfbench::met(true, sm <= 1.1),
                         sfbench::fmt(sf)});
        }
        decades.print();
        const double slope_t = logLogSlope(xs, times);
        const double slope_m = logLogSlope(xs, peaks);
        const std::string largest = "build/" + std::to_string(static_cast<long>(xs.back()));
        const double t_last = results.seconds(largest);
        const double per_block = peaks.back() / xs.back() / 1024.0;
        const std::string size = count(xs.back()) + " S-function blocks";
        sfbench::Table goals("Model build: goals", {"figure", "value", "goal", "met"});
        goals.row({size + " built", sfbench::fmtTime(t_last), "< 1 s", sfbench::met(!std::isnan(t_last), t_last < 1.0)});
        goals.row({"peak memory per S-function block, " + size, sfbench::fmt(per_block) + " KiB", "<= 2 KiB",
                   sfbench::met(true, per_block <= 2.0)});
        for (size_t i = 1; i < xs.size(); ++i) {
            const double st = stepSlope(xs[i - 1], times[i - 1], xs[i], times[i]);
            goals.row({"time slope " + count(xs[i - 1]) + " -> " + count(xs[i]), sfbench::fmt(st),
                       "<= 1.1", sfbench::met(true, st <= 1.1)});
        }
        goals.row({"least-squares slope of the time", sfbench::fmt(slope_t), "<= 1.1", sfbench::met(true, slope_t <= 1.1)});
        goals.row({"least-squares slope of the peak memory", sfbench::fmt(slope_m), "<= 1.1",
                   sfbench::met(true, slope_m <= 1.1)});
        goals.print();
    }
    sfbench::Table exprs("Model build with every parameter an expression of two variables and an operator",
                         {"S-function blocks", "time, literals", "time, expressions", "ratio", "time per S-function block, ratio to 100"});
    std::vector<double> ex_n, ex_t;
    double worst = 0.0;
    const double e100 = results.seconds("build-expressions/100") / 100.0;
    for (const auto& [n, file] : g_expression_models) {
        const double lit = results.seconds("build/" + std::to_string(n));
        const double ex = results.seconds("build-expressions/" + std::to_string(n));
        const double dn = static_cast<double>(n);
        exprs.row({std::to_string(n), sfbench::fmtTime(lit), sfbench::fmtTime(ex), sfbench::fmt(ex / lit),
                   sfbench::fmt(ex / dn / e100)});
        if (!std::isnan(ex) && !std::isnan(lit)) {
            ex_n.push_back(dn);
            ex_t.push_back(ex);
            worst = std::max(worst, ex / lit);
        }
    }
    exprs.print();
    if (ex_n.size() >= 2) {
        const double slope = logLogSlope(ex_n, ex_t);
        sfbench::Table goals("Model build with expressions: goals", {"figure", "value", "goal", "met"});
        goals.row({"log-log slope of the time", sfbench::fmt(slope), "<= 1.1", sfbench::met(true, slope <= 1.1)});
        goals.row({"largest ratio to the build with literals", sfbench::fmt(worst), "< 2", sfbench::met(true, worst < 2.0)});
        goals.print();
    }
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
}

// Builds the models given in turn, `rounds` times over, in the heap state of the timed builds,
// and prints each build's stages in milliseconds and its page faults.
int trace(int rounds, int count, char** files) {
    sfbench::keepToTwoCpus();
    keepHeap();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < count; ++i) {
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            const sfbench::BuildStages b = sfbench::buildModelStages(files[i], {});
            getrusage(RUSAGE_SELF, &after);
            std::printf("%s: %.2f ms (reading %.2f, interpreting %.2f, compile %.2f, export %.2f, rendering %.2f), "
                        "%ld page faults\n",
                        files[i], sfbench::seconds(b) * 1e3, b.model.read * 1e3, b.model.interpret * 1e3,
                        b.model.compile * 1e3, b.exported * 1e3, b.rendered * 1e3, after.ru_minflt - before.ru_minflt);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak") {
        return peakChild(argv[2]);
    }
    if (argc >= 4 && std::string(argv[1]) == "--trace") {
        return trace(std::atoi(argv[2]), argc - 3, argv + 3);
    }
    // Nine repetitions unless the command line says otherwise: a build of the largest model
    // is one iteration of its repetition, and the median of nine holds against a busy machine.
    g_repetitions = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--benchmark_repetitions")) {
            g_repetitions = 0;
        }
    }
    return sfbench::run(argc, argv, setup, report);
}
