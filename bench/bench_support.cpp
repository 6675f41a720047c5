/*
 * Runs a benchmark program from command line to printed tables, and builds the model text that
 * some programs measure. `run` prepares the flags, lets the caller register its cases, and sends
 * the library's reports through `Reporter`, which files repetitions in `Results`. The caller's
 * report step then reads medians from there and lays them out with `Table`, `fmt` and `fmtTime`. A
 * missing figure travels as NaN and is printed as "n/a". `generatedModel` and
 * `instancesWithSFunctions` share one five-block pattern and must change together.
 */
#include "bench_support.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

namespace sfbench {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes a copy because it sorts. An even count averages the two middle values, so {1, 2, 4, 10}
// gives 3.
double median(std::vector<double> values) {
    if (values.empty()) {
        return kNaN;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// Records every repetition for the tables; shows only the medians (or the single run) on the
// console, so that the log stays short.
class Reporter : public benchmark::ConsoleReporter {
public:
    explicit Reporter(Results& results) : benchmark::ConsoleReporter(OO_Tabular), results_(results) {}

    // Only single repetitions go into the results, never the library's own aggregates, which would
    // otherwise be counted as further samples.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                if (!r.error_occurred) {
                    // The adjusted real time is per iteration in the benchmark's display unit, so
                    // dividing by the unit's multiplier gives seconds. The function name carries
                    // no suffix such as "/manual_time", which lets reports look a case up by the
                    // name it was registered under.
                    results_.add(r.run_name.function_name,
                                 r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit),
                                 r.counters);
                }
                // A single repetition yields no median row, so the run itself is shown. Failed
                // runs are shown too, though they are not recorded.
                if (r.repetitions <= 1 || r.error_occurred) {
                    shown.push_back(r);
                }
            } else if (r.aggregate_name == "median") {
                shown.push_back(r);
            }
        }
        if (!shown.empty()) {
            benchmark::ConsoleReporter::ReportRuns(shown);
        }
    }

private:
    Results& results_;
};

}  // namespace

void Results::add(const std::string& name, double seconds, const benchmark::UserCounters& counters) {
    seconds_[name].push_back(seconds);
    for (const auto& [key, counter] : counters) {
        counters_[name][key].push_back(counter.value);
    }
}

double Results::seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? kNaN : median(it->second);
}

// Either level may be missing; `find` is used because `operator[]` would insert an entry.
double Results::counter(const std::string& name, const std::string& key) const {
    const auto it = counters_.find(name);
    if (it == counters_.end()) {
        return kNaN;
    }
    const auto c = it->second.find(key);
    return c == it->second.end() ? kNaN : median(c->second);
}

Table::Table(std::string title, std::vector<std::string> header)
    : title_(std::move(title)), header_(std::move(header)) {}

void Table::row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

void Table::print() const {
    // Columns start three wide so that the rule under the header has at least three dashes, which
    // some Markdown readers require.
    std::vector<size_t> widths(header_.size(), 3);
    auto measure = [&](const std::vector<std::string>& cells) {
        // Cells beyond the header's columns are neither measured nor printed.
        for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], cells[i].size());
        }
    };
    measure(header_);
    for (const auto& r : rows_) {
        measure(r);
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out = "|";
        for (size_t i = 0; i < widths.size(); ++i) {
            const std::string& cell = i < cells.size() ? cells[i] : std::string();
            // The subtraction is unsigned and cannot wrap, because every row was measured before
            // the first line is written.
            out += " " + cell + std::string(widths[i] - cell.size(), ' ') + " |";
        }
        std::cout << out << "\n";
    };
    std::cout << "\n### " << title_ << "\n\n";
    line(header_);
    std::vector<std::string> rule;
    for (size_t w : widths) {
        rule.emplace_back(w, '-');
    }
    line(rule);
    for (const auto& r : rows_) {
        line(r);
    }
    std::cout << std::flush;
}

std::string fmt(double value, int digits) {
    if (std::isnan(value)) {
        return "n/a";
    }
    char text[64];
    const double magnitude = std::abs(value);
    int decimals = 0;
    if (magnitude > 0.0) {
        // The power of ten of the leading digit decides the decimals. With three digits, 12.3 has
        // power 1 and gets 1 decimal, 0.00123 has power -3 and gets 5, and 4560 would get -1,
        // which is raised to 0. Zero is kept out because its logarithm is not finite.
        decimals = std::max(0, digits - 1 - static_cast<int>(std::floor(std::log10(magnitude))));
    }
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string fmtTime(double seconds) {
    if (std::isnan(seconds)) {
        return "n/a";
    }
    if (seconds < 1e-6) {
        return fmt(seconds * 1e9) + " ns";
    }
    if (seconds < 1e-3) {
        return fmt(seconds * 1e6) + " us";
    }
    if (seconds < 1.0) {
        return fmt(seconds * 1e3) + " ms";
    }
    return fmt(seconds) + " s";
}

std::string met(bool known, bool ok) { return !known ? "n/a" : ok ? "yes" : "no"; }

benchmark::internal::Benchmark* tune(benchmark::internal::Benchmark* b, const Options& options) {
    b->Unit(benchmark::kMicrosecond);
    if (options.smoke) {
        // Settings on the benchmark itself take precedence over the repetitions flag that `run`
        // adds.
        b->Iterations(1)->Repetitions(1);
    }
    return b;
}

// Picks the two lowest-numbered allowed CPUs. The mask applies to the calling thread and is
// inherited by threads and children started afterwards, so call this before starting any.
int keepToTwoCpus() {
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
    // If the mask cannot be set, the count is that of the CPUs allowed before.
    return sched_setaffinity(0, sizeof two, &two) == 0 ? kept : CPU_COUNT(&allowed);
}

std::string moduleDir() { return SFB_MODULE_DIR; }

int run(int argc, char** argv, const std::function<void(const Options&)>& setup,
        const std::function<void(const Results&, const Options&)>& report) {
    Options options;
    // Defaults first, so that the caller's own flags override them.
    std::vector<char*> args = {argv[0]};
    // Writable arrays, because the library takes its arguments as `char*`.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions);
    args.push_back(interleave);
    for (int i = 1; i < argc; ++i) {
        // Kept from the library, which would report it as unrecognized and end the run.
        if (std::strcmp(argv[i], "--smoke") == 0) {
            options.smoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // Removes the flags it knows and lowers `count`, so whatever remains is an unknown argument.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    // Cases must be registered before the run starts, and the options must be complete by then
    // because they decide iterations and batch sizes.
    setup(options);
    Results results;
    Reporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(results, options);
    benchmark::Shutdown();
    return 0;
}

namespace {

// A parameter list with every literal replaced by the expression `x<literal> + z`.
std::string asExpressions(const char* literals) {
    std::string out;
    std::string item;
    auto flush = [&] {
        std::string name = item;
        if (name.front() == '[') {
            name = name.substr(1, name.size() - 2);
        }
        for (char& c : name) {
            c = c == '.' ? '_' : c;
        }
        out += (out.empty() ? "" : ", ") + std::string("x") + name + " + z";
        item.clear();
    };
    for (const char* c = literals; *c != 0; ++c) {
        if (*c == ',') {
            flush();
        } else if (*c != ' ') {
            item += *c;
        }
    }
    flush();
    return out;
}

}  // namespace

// Needs a variable for each literal used in `generatedModel`. As `z` is 0, the expressions
// evaluate to the same values as the plain literals.
const char* const kExpressionVariables =
    "x0 = 0; x1 = 1; x2 = 2; x5 = 5; x13 = 13; x30 = 30; x238 = 238; x0_1 = 0.1; z = 0;\n";

// A full group holds three S-functions in five blocks. For 7, two groups give 10 blocks and one
// more block supplies the seventh, so 11; for 8 the third block is needed as well, so 13. The
// argument must not be negative.
long instancesWithSFunctions(long sfunctions) {
    constexpr long kRest[] = {0, 1, 3};  // a cut group: its first S-function, or its first two
    return sfunctions / 3 * 5 + kRest[sfunctions % 3];
}

std::string generatedModel(long instances, bool expressions) {
    std::string text;
    text.reserve(static_cast<size_t>(instances) * 200 + 256);
    text += "Model {\n  Name \"generated\"\n  Solver \"FixedStepDiscrete\"\n  FixedStep \"0.01\"\n"
            "  StopTime \"1\"\n  System {\n    Name \"generated\"\n";
    auto block = [&](const std::string& type, const std::string& name, const char* function, const char* params) {
        text += "    Block {\n      BlockType " + type + "\n      Name \"" + name + "\"\n";
        if (function != nullptr) {
            text += std::string("      FunctionName \"") + function + "\"\n      Parameters \"" +
                    (expressions ? asExpressions(params) : std::string(params)) + "\"\n";
        }
        text += "    }\n";
    };
    auto line = [&](const std::string& from, const std::string& to) {
        text += "    Line {\n      SrcBlock \"" + from + "\"\n      SrcPort 1\n      DstBlock \"" + to +
                "\"\n      DstPort 1\n    }\n";
    };
    // The last group is cut short when `instances` is not a multiple of five; a line is drawn
    // only between blocks that are there.
    for (long g = 0; g * 5 < instances; ++g) {
        const std::string n = std::to_string(g);
        // With 13 instances the third group has 3 left: it gets Pin, End and Probe, but only the
        // line from Pin to End, because Scope would be the fourth block.
        const long left = instances - g * 5;
        block("S-Function", "Pin " + n, "PinSense", "1, 13, 2, 0, 0");
        if (left >= 2) {
            block("Terminator", "End " + n, nullptr, nullptr);
        }
        if (left >= 3) {
            block("S-Function", "Probe " + n, "PinSense", "2, 5, 1, 1, 0");
        }
        if (left >= 4) {
            block("Scope", "Scope " + n, nullptr, nullptr);
        }
        if (left >= 5) {
            block("S-Function", "Send " + n, "TwoWireSend", "1, 0, 0, 0, 1, 0, 238, 1, [30], 0.1");
        }
        if (left >= 2) {
            line("Pin " + n, "End " + n);
        }
        if (left >= 4) {
            line("Probe " + n, "Scope " + n);
        }
    }
    text += "  }\n}\n";
    return text;
}

}  // namespace sfbench
