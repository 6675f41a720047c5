// What every benchmark program shares: a main that runs Google Benchmark with repetitions in
// random interleaving and then prints the program's table of ratios, the medians it reads the
// figures from, and a Markdown table printer.
//
// Every figure of a table is a ratio of two medians measured in the same run, so that a slower
// or busier machine moves both sides alike. `--smoke` runs each registered case once, for the
// test that checks the benchmarks build and run; its figures mean nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sfbench {

// The median of every benchmark of the run, by name, over its repetitions.
class Results {
public:
    void add(const std::string& name, double seconds, const benchmark::UserCounters& counters);
    // Seconds per iteration; NaN when the benchmark did not run (filtered out or failed).
    double seconds(const std::string& name) const;
    // A user counter's median; NaN when missing.
    double counter(const std::string& name, const std::string& key) const;

private:
    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

// A Markdown table, written to standard output with a title line.
class Table {
public:
    Table(std::string title, std::vector<std::string> header);
    void row(std::vector<std::string> cells);
    void print() const;

private:
    std::string title_;
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// A number with `digits` significant digits ("1.23", "4560"); "n/a" for NaN.
std::string fmt(double value, int digits = 3);
// A time in the unit that suits it ("850 ns", "12.3 us", "4.56 ms", "1.20 s").
std::string fmtTime(double seconds);
// "yes" or "no"; "n/a" for an unknown figure.
std::string met(bool known, bool ok);

struct Options {
    bool smoke = false;
};

// Runs the program: `setup` registers the benchmarks, `report` prints the tables once they
// have run. Returns the exit status for main.
int run(int argc, char** argv, const std::function<void(const Options&)>& setup,
        const std::function<void(const Results&, const Options&)>& report);

// Sets the time unit, and in the smoke run a single iteration and repetition.
benchmark::internal::Benchmark* tune(benchmark::internal::Benchmark* b, const Options& options);

// Registers `name`: each iteration times one batch of `subject` calls and one batch of
// `baseline` calls back to back, in alternating order, so that both sides see the same
// machine. The batch size is calibrated once to about 50 us per side (1 in the smoke run).
// Counters: "subject" and "baseline" in seconds per call, and "ratio" of the two.
template <class Subject, class Baseline>
benchmark::internal::Benchmark* registerPair(const std::string& name, Subject subject, Baseline baseline,
                                             const Options& options) {
    auto body = [subject, baseline, smoke = options.smoke](benchmark::State& state) mutable {
        using Clock = std::chrono::steady_clock;
        auto batch = [](auto& fn, uint64_t n) {
            const auto t0 = Clock::now();
            for (uint64_t i = 0; i < n; ++i) {
                fn();
                benchmark::ClobberMemory();
            }
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        uint64_t n = 1;
        while (!smoke && n < (uint64_t{1} << 30) && std::min(batch(subject, n), batch(baseline, n)) < 50e-6) {
            n *= 2;
        }
        double subject_total = 0.0;
        double baseline_total = 0.0;
        bool subject_first = true;
        for (auto _ : state) {
            double s = 0.0;
            double b = 0.0;
            if (subject_first) {
                s = batch(subject, n);
                b = batch(baseline, n);
            } else {
                b = batch(baseline, n);
                s = batch(subject, n);
            }
            subject_first = !subject_first;
            subject_total += s;
            baseline_total += b;
            state.SetIterationTime(s + b);
        }
        const double calls = static_cast<double>(state.iterations()) * static_cast<double>(n);
        state.counters["subject"] = subject_total / calls;
        state.counters["baseline"] = baseline_total / calls;
        state.counters["ratio"] = subject_total / baseline_total;
    };
    return tune(benchmark::RegisterBenchmark(name.c_str(), body)->UseManualTime(), options);
}

// Keeps this process (and the children it starts) on two of the CPUs it may use, the machine
// the goals are stated for; the count kept.
int keepToTwoCpus();

// The folder of the library's modules in this build.
std::string moduleDir();

// A generated model of `instances` blocks in classic text, in groups of five: a PinSense into a
// Terminator, a PinSense into a Scope and a TwoWireSend without ports. With `expressions`
// every dialog parameter is an expression of two variables and an operator (`x13 + z`), the
// variables those of the script kExpressionVariables.
// When `instances` is not a multiple of five, the last group is the first blocks of one.
std::string generatedModel(long instances, bool expressions = false);
// The instances of the generated model that holds `sfunctions` S-function blocks.
long instancesWithSFunctions(long sfunctions);
extern const char* const kExpressionVariables;

}  // namespace sfbench
