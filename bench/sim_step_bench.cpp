// The simulation step: `sfhost sim`'s loop (model::simulate) on the demo model against the
// floor, a hand-written loop that makes the same mdlOutputs calls of the same modules on the
// same SimStructs and buffers, with no host bookkeeping. Both run the same number of steps and
// the same outputs calls per step (the blocks' sample hits); the figure is the cost per block
// per step and the ratio of the two.
#include <cmath>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "compiler.hpp"
#include "simulation.hpp"

namespace {

constexpr uint64_t kSteps = 1000;

struct Call {
    void (*outputs)(SimStruct*, int_T);
    SimStruct* S;
    int_T tid;
};

// The demo model, compiled once.
sfhost::model::CompiledModel* g_model = nullptr;
// The floor's schedule: the outputs calls of step 0, and of each later step k at
// g_schedule[k % g_schedule.size()] (the steps repeat with the least common multiple of the
// discrete periods).
std::vector<Call> g_first;
std::vector<std::vector<Call>> g_schedule;
size_t g_blocks = 0;    // S-function blocks
uint64_t g_steps = kSteps;
uint64_t g_calls = 0;   // outputs calls in g_steps steps

bool compileDemo() {
    static const sfhost::ModuleLoader loader({sfbench::moduleDir()});
    static sfhost::model::ModelBuild build;
    try {
        build = sfhost::model::buildModel(SFB_DEMO_MODEL, {}, loader, sfhost::kDefaultMaxWidth,
                                          sfhost::model::kDefaultMaxTotalWidth,
                                          sfhost::model::ModelUse::Simulate, {SFB_LIBRARY_DIR});
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return false;
    }
    if (!build.model) {
        std::cerr << build.diagnostics.render();
        return false;
    }
    g_model = build.model.get();
    const double h = g_model->fixedStep();
    struct Task {
        Call call;
        uint64_t period;  // in steps; 0: only at step 0
        uint64_t offset;
    };
    std::vector<Task> tasks;
    uint64_t cycle = 1;
    for (uint32_t index : g_model->order) {
        sfhost::model::CompiledBlock& b = g_model->blocks[index];
        if (!b.instance) {
            continue;
        }
        ++g_blocks;
        for (size_t tid = 0; tid < b.sample_times.size(); ++tid) {
            const sfhost::model::SampleTime& st = b.sample_times[tid];
            Task t{{b.instance->module().methods().mdlOutputs, &b.instance->state(), static_cast<int_T>(tid)}, 1, 0};
            if (std::isinf(st.period)) {
                t.period = 0;
            } else if (st.period > 0.0) {
                t.period = static_cast<uint64_t>(std::llround(st.period / h));
                t.offset = static_cast<uint64_t>(std::llround(st.offset / h));
            }
            if (t.period > 0) {
                cycle = std::lcm(cycle, t.period);
            }
            tasks.push_back(t);
        }
    }
    g_schedule.assign(cycle, {});
    for (const Task& t : tasks) {
        if (t.period == 0 || t.offset == 0) {
            g_first.push_back(t.call);
        }
        for (uint64_t k = 0; t.period > 0 && k < cycle; ++k) {
            if (k >= t.offset && (k - t.offset) % t.period == 0) {
                g_schedule[k].push_back(t.call);
            }
        }
    }
    g_calls = g_first.size();
    for (uint64_t k = 1; k < g_steps; ++k) {
        g_calls += g_schedule[k % cycle].size();
    }
    return true;
}

void floorLoop(uint64_t steps) {
    for (const Call& c : g_first) {
        c.outputs(c.S, c.tid);
    }
    for (uint64_t k = 1; k < steps; ++k) {
        for (const Call& c : g_schedule[k % g_schedule.size()]) {
            c.outputs(c.S, c.tid);
        }
    }
}

void setup(const sfbench::Options& options) {
    g_steps = options.smoke ? 2 : kSteps;
    if (!compileDemo()) {
        std::cerr << "the demo model does not compile; nothing to measure\n";
        std::exit(1);
    }
    const uint64_t steps = g_steps;
    sfbench::registerPair(
        "demo",
        [steps] {
            sfhost::model::Diagnostics diagnostics;
            if (sfhost::model::simulate(*g_model, steps, nullptr, diagnostics) != steps) {
                std::cerr << diagnostics.render();
                std::abort();
            }
        },
        [steps] { floorLoop(steps); }, options);
}

void report(const sfbench::Results& results, const sfbench::Options&) {
    const double per = static_cast<double>(g_steps) * static_cast<double>(g_blocks);
    const double sim = results.counter("demo", "subject") / per;
    const double floor = results.counter("demo", "baseline") / per;
    const double ratio = results.counter("demo", "ratio");
    sfbench::Table table("Simulation step: sfhost sim's loop against the floor (demo model, " +
                             std::to_string(g_steps) + " steps)",
                         {"model", "S-function blocks", "outputs calls per step", "sim loop per block per step",
                          "floor per block per step", "ratio", "goal", "met"});
    table.row({"examples/demo.mdl", std::to_string(g_blocks),
               sfbench::fmt(static_cast<double>(g_calls) / static_cast<double>(g_steps)), sfbench::fmtTime(sim),
               sfbench::fmtTime(floor), sfbench::fmt(ratio), "<= 1.5", sfbench::met(!std::isnan(ratio), ratio <= 1.5)});
    table.print();
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
