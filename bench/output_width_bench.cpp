// The whole-width output rule through the loaded modules: one outputs call of ClockedRx,
// TwoWireFetch and Ultrasonic (Instance::outputs, with the host's call bookkeeping) against
// std::fill of the same output buffer, at widths from 1 to 1,048,576 elements.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "instance.hpp"
#include "param_parser.hpp"

namespace {

// One block under test. `params` is a plain function pointer, so the table's lambdas can't capture
// anything; the width reaches them only as the argument.
struct Subject {
    const char* block;
    // The dialog parameters for an output `width` elements wide; `dynamic` when the host
    // settles the width instead of a parameter.
    std::vector<std::string> (*params)(long width);
    bool dynamic;
};

const Subject kSubjects[] = {
    {"ClockedRx", [](long) -> std::vector<std::string> { return {"1", "7", "16", "0.01"}; }, true},
    {"TwoWireFetch",
     [](long w) -> std::vector<std::string> {
         // The eighth literal is twice the wanted width: for 4096 elements it is "8192". prepare()
         // rejects the instance if output 0 does not come out at 4096.
         return {"1", "0", "0", "0", "1", "0", "80", std::to_string(2 * w), "0.01"};
     },
     false},
    {"Ultrasonic",
     [](long w) -> std::vector<std::string> {
         return {"1", std::to_string(w), "0", "1", "[1 2]", "[3 4]", "100", "0.01"};
     },
     false},
};

// report() walks this full list even after a smoke run, which registers only the widths below.
const long kWidths[] = {1, 64, 4096, 1048576};
const long kSmokeWidths[] = {1, 64};

// Held by pointer so that a module's address stays the same while the vector grows. Declared
// before g_instances, so at exit the instances are destroyed first.
std::vector<std::unique_ptr<sfhost::Module>> g_modules;
// Owns the instances for the rest of the program: the registered benchmarks keep raw pointers to
// them and spans of their buffers.
std::vector<std::unique_ptr<sfhost::Instance>> g_instances;

// The name that ties a measurement to its table row, such as "ClockedRx/4096"; setup() registers
// under it and report() looks it up.
std::string key(const char* block, long width) { return std::string(block) + "/" + std::to_string(width); }

// An instance settled to `width` and started; nullptr (after a message) when it cannot be.
sfhost::Instance* prepare(const sfhost::Module& module, const Subject& s, long width) {
    std::vector<sfhost::mx::MxPtr> params;
    for (const std::string& literal : s.params(width)) {
        params.push_back(sfhost::parseLiteral(literal));
    }
    auto instance = std::make_unique<sfhost::Instance>(module, s.block, std::move(params));
    const std::optional<int_T> widths[] = {static_cast<int_T>(width)};
    // The steps run in this order and the first failure skips the rest. The closing outputs() call
    // makes one full pass before anything is timed.
    const bool ok = instance->initializeSizes(false) &&
                    instance->settle({}, s.dynamic ? std::span(widths) : std::span<const std::optional<int_T>>()) &&
                    instance->initializeSampleTimes() && instance->setWorkWidths() && instance->start() &&
                    instance->initializeConditions() && instance->outputs();
    // A width other than the requested one would file the timing under the wrong row. The empty
    // test must come before the [0].
    if (!ok || instance->state().outputWidths().empty() || instance->state().outputWidths()[0] != width) {
        std::cerr << key(s.block, width) << ": " << instance->error().value_or("unexpected width") << "\n";
        return nullptr;
    }
    g_instances.push_back(std::move(instance));
    return g_instances.back().get();
}

void setup(const sfbench::Options& options) {
    const sfhost::ModuleLoader loader({sfbench::moduleDir()});
    for (const Subject& s : kSubjects) {
        try {
            g_modules.push_back(std::make_unique<sfhost::Module>(loader.load(s.block)));
        } catch (const sfhost::LoadError& e) {
            std::cerr << "skipping " << s.block << ": " << e.what() << "\n";
            continue;
        }
        const sfhost::Module& module = *g_modules.back();
        // Both arms are converted to a span because the two arrays differ in length and so in
        // type.
        const auto widths = options.smoke ? std::span<const long>(kSmokeWidths) : std::span<const long>(kWidths);
        for (long width : widths) {
            sfhost::Instance* instance = prepare(module, s, width);
            if (instance == nullptr) {
                continue;
            }
            // Both sides of the pair write this same memory, so they differ in the work done, not
            // in the buffer.
            const std::span<real_T> buffer = instance->state().output(0);
            // The pointer and the span are captured by value, since the loop's locals are gone
            // once setup() returns.
            sfbench::registerPair(
                key(s.block, width), [instance] { benchmark::DoNotOptimize(instance->outputs()); },
                [buffer] { std::fill(buffer.begin(), buffer.end(), 0.0); }, options);
        }
    }
}

void report(const sfbench::Results& results, const sfbench::Options&) {
    sfbench::Table table("Whole-width output rule: one outputs call against std::fill of the same buffer",
                         {"block", "width", "outputs", "std::fill", "ratio", "goal (<= 1.2 from 4096)", "met"});
    for (const Subject& s : kSubjects) {
        for (long width : kWidths) {
            const std::string name = key(s.block, width);
            const double outputs = results.counter(name, "subject");
            const double fill = results.counter(name, "baseline");
            const double ratio = results.counter(name, "ratio");
            // Narrower rows are shown without a verdict: at width 64 both goal columns read "-",
            // while at 4096 a ratio of 1.15 meets the goal and 1.25 does not.
            const bool goal = width >= 4096;
            table.row({s.block, std::to_string(width), sfbench::fmtTime(outputs), sfbench::fmtTime(fill),
                       sfbench::fmt(ratio, 3), goal ? "<= 1.2" : "-",
                       goal ? sfbench::met(!std::isnan(ratio), ratio <= 1.2) : "-"});
        }
    }
    table.print();
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
