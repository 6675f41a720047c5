// The rows of `sfhost sim --log` over 1,000 logged elements, in three cases of values, each
// timed per logged element and step:
//   held       every element keeps its value, of full precision, from step to step;
//   whole      every element takes a new whole number each step, of up to 7 digits, either sign;
//   arbitrary  every element takes a new double of full precision each step, 1e-3 to 1e6.
// Each case is written by what `sfhost sim` uses, ParallelRowWriter with a formatter per CPU
// (the process keeps to two CPUs, the machine the goals are stated for), and by one
// CsvRowWriter alone beside it. A call writes kRows rows, the kSteps rows of values in turn:
// a step copies its values into the elements' slots (what the simulation does) and takes the
// row; the call ends with a flush, so that every row it took is made and written. The same
// copies without the rows are timed beside it and taken off, so the figure is the logger's
// own. Rows go to /dev/null, so the figure holds the writes but not a disk's speed.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "csv_log.hpp"
#include "parallel_rows.hpp"

namespace {

constexpr size_t kColumns = 1000;
constexpr size_t kSteps = 16;   // rows of values, each row's differing from the one before
constexpr size_t kRows = 2048;  // rows per call: many chunks, so that the last one's wait is small

struct Case {
    const char* name;
    const char* what;
    double goal_ns;
    double (*value)(std::mt19937_64& random, size_t column);  // one step's value of `column`
};

const Case kCases[] = {
    {"held", "held values", 5.0,
     [](std::mt19937_64&, size_t column) { return 100.0 * std::sin(static_cast<double>(column) + 1.0); }},
    {"whole", "whole numbers", 5.0, [](std::mt19937_64& random, size_t) {
         const auto digits = static_cast<int>(random() % 7);
         const auto n = static_cast<int64_t>(random() % 10000000) / static_cast<int64_t>(std::pow(10.0, digits));
         return static_cast<double>(random() % 2 ? n : -n);
     }},
    {"arbitrary", "arbitrary doubles", 15.0, [](std::mt19937_64& random, size_t) {
         const double scale = std::pow(10.0, static_cast<double>(random() % 10) - 3.0);
         return std::uniform_real_distribution<double>(-1.0, 1.0)(random) * scale;
     }},
};

struct Run {
    std::vector<double> values;  // kSteps rows of the case's values
    std::vector<double> slots;   // the elements the writers read
    std::unique_ptr<sfhost::cli::ParallelRowWriter> rows;
    std::unique_ptr<sfhost::cli::CsvRowWriter> alone;
};

std::FILE* g_sink = nullptr;
size_t g_columns = kColumns;
size_t g_rows = kRows;
int g_cpus = 0;
unsigned g_formatters = 0;
std::vector<std::unique_ptr<Run>> g_runs;

void copyStep(Run& run, size_t step) {
    std::memcpy(run.slots.data(), run.values.data() + step % kSteps * g_columns, g_columns * sizeof(double));
}

// kRows steps of `run`, each with a row taken by `writer` (none for the copies alone).
template <class Writer>
void steps(Run& run, Writer* writer) {
    for (size_t s = 0; s < g_rows; ++s) {
        copyStep(run, s);
        if (writer != nullptr) {
            writer->row(static_cast<double>(s) * 0.01);
        } else {
            benchmark::DoNotOptimize(run.slots.data());
        }
    }
    if (writer != nullptr) {
        writer->flush();
    }
}

void setup(const sfbench::Options& options) {
    g_cpus = sfbench::keepToTwoCpus();
    g_columns = options.smoke ? 10 : kColumns;
    g_rows = options.smoke ? 40 : kRows;
    g_sink = std::fopen("/dev/null", "w");
    if (g_sink == nullptr) {
        std::cerr << "cannot open /dev/null\n";
        std::exit(1);
    }
    std::mt19937_64 random(20261223);
    for (const Case& c : kCases) {
        auto run = std::make_unique<Run>();
        for (size_t s = 0; s < kSteps; ++s) {
            for (size_t k = 0; k < g_columns; ++k) {
                run->values.push_back(c.value(random, k));
            }
        }
        run->slots.assign(g_columns, 0.0);
        std::vector<sfhost::cli::LogColumn> columns;
        for (double& slot : run->slots) {
            columns.push_back({&slot, nullptr});
        }
        run->rows = std::make_unique<sfhost::cli::ParallelRowWriter>(g_sink, columns);
        run->alone = std::make_unique<sfhost::cli::CsvRowWriter>(g_sink, columns);
        g_formatters = run->rows->formatters();
        Run* r = run.get();
        g_runs.push_back(std::move(run));
        const auto copied = [r] { steps<sfhost::cli::CsvRowWriter>(*r, nullptr); };
        sfbench::registerPair(c.name, [r] { steps(*r, r->rows.get()); }, copied, options);
        sfbench::registerPair(std::string(c.name) + "/alone", [r] { steps(*r, r->alone.get()); }, copied, options);
    }
}

void report(const sfbench::Results& results, const sfbench::Options&) {
    sfbench::Table table("CSV log rows: per logged element and step (" + std::to_string(g_columns) +
                             " elements, the step's copy of the values taken off), on " + std::to_string(g_cpus) +
                             " CPUs",
                         {"values", "elements", "formatters", "per element and step", "one CsvRowWriter alone", "goal",
                          "met"});
    const double elements = static_cast<double>(g_columns * g_rows);
    const auto perElement = [&](const std::string& name) {
        return (results.counter(name, "subject") - results.counter(name, "baseline")) / elements * 1e9;
    };
    for (const Case& c : kCases) {
        const double ns = perElement(c.name);
        const double alone = perElement(std::string(c.name) + "/alone");
        table.row({c.what, std::to_string(g_columns), std::to_string(g_formatters), sfbench::fmt(ns) + " ns",
                   sfbench::fmt(alone) + " ns", "<= " + sfbench::fmt(c.goal_ns) + " ns",
                   sfbench::met(!std::isnan(ns), ns <= c.goal_ns)});
    }
    table.print();
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
