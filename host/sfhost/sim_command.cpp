// `sfhost sim`: the simulation of a model (fixed-step, or from sample hit to sample hit with a
// variable-step solver), optionally logged to a CSV file.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "csv_log.hpp"
#include "model_args.hpp"
#include "parallel_rows.hpp"
#include "record_writer.hpp"
#include "simulation.hpp"

namespace sfhost::cli {

namespace {

// The longest run and the largest log a run may make unless raised: a StopTime or FixedStep
// typed wrong must not keep the machine busy for days or fill its disk.
constexpr uint64_t kDefaultMaxSteps = 100'000'000;
constexpr uint64_t kDefaultMaxLogSize = uint64_t{1} << 32;
// The longest text of one logged value and its comma ("-2.2250738585072014e-308,").
constexpr uint64_t kLongestCell = kLongestValue + 1;

struct SimArgs {
    ModelArgs model;
    std::optional<double> stop;
    std::string log;
    bool log_all = false;
    uint64_t max_steps = kDefaultMaxSteps;
    uint64_t max_log_size = kDefaultMaxLogSize;
};

// Why a run of `stop` with the model's step cannot start, or nothing: it has no end, more steps
// than `max_steps`, or a log that could grow past `max_log_size` bytes. The message names the
// setting the user changes: --stop when given, else the model's StopTime.
std::optional<std::string> refusedRun(const SimArgs& args, const model::CompiledModel& m, double stop,
                                      std::optional<uint64_t> steps, size_t logged) {
    const std::string setting = args.stop ? "--stop " + formatDouble(stop) : "StopTime " + formatDouble(stop);
    if (std::isinf(stop)) {
        return "StopTime is Inf: give the simulation an end with --stop T";
    }
    const std::string run = setting + " with FixedStep " + formatDouble(m.fixedStep());
    if (!steps) {
        return run + " needs more than 2^53 steps";
    }
    if (*steps > args.max_steps) {
        return run + " makes " + std::to_string(*steps) + " steps, above the limit of " +
               std::to_string(args.max_steps) + " (raise it with --max-steps)";
    }
    if (args.log.empty()) {
        return std::nullopt;
    }
    // Steps times the row can overflow: compare by division.
    const uint64_t row = kLongestCell * (static_cast<uint64_t>(logged) + 1);
    if (*steps > args.max_log_size / row) {
        return run + " logs " + std::to_string(*steps) + " rows of " + std::to_string(logged + 1) +
               " columns to " + args.log + ", which may take more than " + std::to_string(args.max_log_size) +
               " bytes (raise the limit with --max-log-size)";
    }
    return std::nullopt;
}

// A bar on standard error, shown once a run has taken a second, redrawn at most ten times a
// second; only when standard error is a terminal.
class Progress {
public:
    Progress(uint64_t steps, double stop) : steps_(steps), stop_(stop), enabled_(::isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Removes the bar, so that what is printed next starts on a clean line.
    void clear() {
        if (drawn_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            drawn_ = false;
        }
    }
    void tick(uint64_t step, double time) {
        if (!enabled_ || (step & 255u) != 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - started_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        drawn_ = true;
        const double part = static_cast<double>(step) / static_cast<double>(steps_);
        const int filled = static_cast<int>(part * 30.0);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(30, '-');
        std::fprintf(stderr, "\r[%s] %3d%%  t = %g / %g", bar.c_str(), static_cast<int>(part * 100.0), time, stop_);
        std::fflush(stderr);
    }

private:
    uint64_t steps_;
    double stop_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = {};
};

// Simulates the loaded model as `args` say: the run's limits, the log, the progress bar and
// the summary.
int run(const SimArgs& args, LoadedModel& loaded) {
    model::CompiledModel& m = *loaded.build.model;
    model::Diagnostics& diagnostics = loaded.build.diagnostics;
    const double stop = args.stop.value_or(m.settings.stop_time);
    const auto steps = model::stepCount(stop, m.fixedStep());
    std::vector<model::Signal> signals;
    if (!args.log.empty()) {
        signals = args.log_all ? model::outputSignals(m) : model::loggedSignals(m);
    }
    if (const auto refused = refusedRun(args, m, stop, steps, signals.size())) {
        diagnostics.error(0, *refused);
        std::cerr << diagnostics.render();
        return kDiagnostic;
    }
    std::unique_ptr<AtomicFile> log;
    std::unique_ptr<ParallelRowWriter> rows_out;
    if (!args.log.empty()) {
        std::string header = "time";
        std::vector<LogColumn> columns;
        for (const model::Signal& s : signals) {
            header += "," + csvField(s.label);
            columns.push_back({s.value, s.unwritten});
        }
        try {
            log = std::make_unique<AtomicFile>(args.log);
            log->write(header + "\n");  // a wide header can fail at once on a full disk
            rows_out = std::make_unique<ParallelRowWriter>(log->stream(), columns);
        } catch (const std::runtime_error& e) {
            std::cerr << "sfhost: " << e.what() << "\n";
            return kDiagnostic;
        }
    }
    Progress progress(*steps, stop);
    uint64_t rows = 0;
    const model::StepObserver observer = [&](uint64_t step, double t) {
        if (rows_out) {
            rows_out->row(t);
        }
        progress.tick(step, t);
        ++rows;
    };
    const uint64_t done = model::simulate(m, *steps, observer, diagnostics);
    progress.clear();
    std::cerr << diagnostics.render();
    if (diagnostics.hasErrors()) {
        return kDiagnostic;  // the log is never committed
    }
    if (log) {
        try {
            rows_out->flush();
            log->commit();
        } catch (const std::runtime_error& e) {
            std::cerr << "sfhost: " << e.what() << "\n";
            return kDiagnostic;
        }
    }
    if (m.settings.variable_step) {
        std::cout << m.name << ": " << rows << " sample hits simulated (t = 0 to " << formatDouble(stop)
                  << ", variable step from hit to hit, on a grid of " << formatDouble(m.fixedStep()) << ") over "
                  << m.blockCount() << " blocks";
    } else {
        std::cout << m.name << ": " << done << " steps simulated (t = 0 to " << formatDouble(stop)
                  << ", fixed step " << formatDouble(m.fixedStep()) << ") over " << m.blockCount() << " blocks";
    }
    if (log) {
        std::cout << "; " << signals.size() << " signal elements logged to " << args.log;
    }
    for (const model::Signal& s : model::displaySignals(m)) {
        std::cout << "; " << s.label << " = " << formatDouble(*s.value);
    }
    std::cout << "\n";
    return kOk;
}

}  // namespace

Runner addSim(CLI::App& app) {
    auto args = std::make_shared<SimArgs>();
    CLI::App* sub = app.add_subcommand(
        "sim", "run a model's simulation (fixed-step, or from sample hit to hit with a variable-step solver)");
    addModelOptions(sub, args->model);
    sub->add_option("--stop", args->stop, "the stop time (default: the model's StopTime)");
    sub->add_option("--log", args->log, "write the logged signals to this CSV file (atomically)");
    sub->add_flag("--log-all", args->log_all, "log every block output instead of the Scope inputs");
    sub->add_option("--max-steps", args->max_steps, "the most steps a run may take (default 100000000)");
    sub->add_option("--max-log-size", args->max_log_size,
                    "the most bytes the log may take, counting 25 per value (default 4294967296)");
    return [args]() {
        if (args->log_all && args->log.empty()) {
            throw UsageError("sim: --log-all needs --log FILE");
        }
        if (args->stop && (!std::isfinite(*args->stop) || *args->stop < 0.0)) {
            throw UsageError("sim: --stop must be a finite time of 0 or more");
        }
        refuseOutputOverInput(args->log, "--log", args->model);
        LoadedModel loaded = loadModelFiles(args->model, model::ModelUse::Simulate);
        if (loaded.status != kOk) {
            return loaded.status;
        }
        try {
            return run(*args, loaded);
        } catch (const std::bad_alloc&) {
            return outOfMemory("simulating " + args->model.model);
        }
    };
}

}  // namespace sfhost::cli
