// The simulation step: `sfhost sim`'s loop (model::Simulation::run, in steady state: the
// set-up, start and terminate are timed apart) against two floors that make the same
// mdlOutputs calls of the same modules with no host bookkeeping:
//   - the demo model against the calls on the same SimStructs and buffers (the blocks' sample
//     hits kept, so both make the same calls per step);
//   - the generated models of 1,000, 10,000 and 100,000 blocks (sfbench::generatedModel: three
//     S-function blocks in every five, two of them at every step, one at every tenth) against
//     a packed loop: handles, port tables and buffers laid out in execution order next to each
//     other, which is the least any block-at-a-time run can touch. The figure that counts
//     there is the cost per S-function block per step.
// The model's set-up (tasks, schedule, start and terminate of every block) is its own row.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.hpp"
#include "compiler.hpp"
#include "simulation.hpp"

namespace {

struct Call {
    void (*outputs)(SimStruct*, int_T);
    SimStruct* S;
    int_T tid;
};

// A handle of the packed floor: only the fields the accessors read, one cache line each.
struct alignas(64) PackedHandle {
    ssStepFields f;
};

// One case: a compiled model, its simulation in steady state and its floor.
struct Case {
    std::string name;
    sfhost::model::ModelBuild build;
    std::unique_ptr<sfhost::model::Simulation> simulation;
    uint64_t steps = 0;
    size_t blocks = 0;  // S-function blocks
    uint64_t calls = 0;  // outputs calls in `steps` steps
    // The floor's schedule: the calls of step 0, and of each later step k at
    // schedule[k % schedule.size()] (the steps repeat with the least common multiple of the
    // discrete periods).
    std::vector<Call> first;
    std::vector<std::vector<Call>> schedule;
    // The packed floor's memory.
    std::vector<PackedHandle> handles;
    std::vector<real_T> buffers;
    // Per block its output table with its widths behind it, as the host lays them out.
    std::optional<sfhost::PortMemory> output_tables;
    std::vector<InputRealPtrsType> input_tables;
    std::vector<const real_T*> input_elements;
    std::vector<const mxArray*> params;
    double clock = 0.0;
    bool packed = false;
};

std::vector<std::unique_ptr<Case>> g_cases;

bool compileFile(Case& c, const std::filesystem::path& file) {
    static const sfhost::ModuleLoader loader({sfbench::moduleDir()});
    try {
        c.build = sfhost::model::buildModel(file, {}, loader, sfhost::kDefaultMaxWidth,
                                            sfhost::model::kDefaultMaxTotalWidth, sfhost::model::ModelUse::Simulate,
                                            {SFB_LIBRARY_DIR});
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return false;
    }
    if (!c.build.model) {
        std::cerr << c.build.diagnostics.render();
        return false;
    }
    return true;
}

// The calls of every step, and for a packed floor handles, tables and buffers of its own in
// execution order.
void buildFloor(Case& c, bool packed) {
    sfhost::model::CompiledModel& m = *c.build.model;
    const double h = m.fixedStep();
    struct Task {
        Call call;
        uint64_t period;  // in steps; 0: only at step 0
        uint64_t offset;
    };
    std::vector<sfhost::model::CompiledBlock*> blocks;
    size_t elements = 0;
    size_t ports = 0;
    size_t inputs = 0;
    size_t table_bytes = 0;
    for (uint32_t index : m.order) {
        sfhost::model::CompiledBlock& b = m.blocks[index];
        if (b.instance) {
            blocks.push_back(&b);
            for (int_T w : b.output_widths) {
                elements += static_cast<size_t>(w);
            }
            for (int_T w : b.input_widths) {
                inputs += static_cast<size_t>(w);
            }
            ports += b.output_widths.size() + b.input_widths.size();
            table_bytes += sfhost::PortMemory::bytes<real_T*>(b.output_widths.size()) +
                           sfhost::PortMemory::bytes<int_T>(b.output_widths.size() + b.input_widths.size());
        }
    }
    c.packed = packed;
    if (packed) {
        // Reserved in full: the handles point into these.
        c.handles.resize(blocks.size());
        c.buffers.assign(elements, 0.0);
        c.output_tables.emplace(table_bytes);
        c.input_tables.reserve(ports);
        c.input_elements.reserve(inputs);
        size_t params = 0;
        for (const auto* b : blocks) {
            params += b->instance->state().params.size();
        }
        c.params.reserve(params);
    }
    std::vector<Task> tasks;
    uint64_t cycle = 1;
    size_t next_element = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        sfhost::model::CompiledBlock& b = *blocks[i];
        SimStruct* S = &b.instance->state();
        if (packed) {
            ssStepFields& f = c.handles[i].f;
            f.clock = &c.clock;
            real_T** const outputs = c.output_tables->take<real_T*>(b.output_widths.size());
            int_T* const widths = c.output_tables->take<int_T>(b.output_widths.size() + b.input_widths.size());
            f.outputs = outputs;
            for (size_t p = 0; p < b.output_widths.size(); ++p) {
                outputs[p] = c.buffers.data() + next_element;
                next_element += static_cast<size_t>(b.output_widths[p]);
            }
            std::copy(b.output_widths.begin(), b.output_widths.end(), widths);
            std::copy(b.input_widths.begin(), b.input_widths.end(), widths + b.output_widths.size());
            f.output0 = b.output_widths.empty() ? nullptr : outputs[0];
            f.width0 = b.output_widths.empty() ? -1 : b.output_widths[0];
            f.inputs = c.input_tables.data() + c.input_tables.size();
            for (int_T w : b.input_widths) {
                c.input_tables.push_back(c.input_elements.data() + c.input_elements.size());
                for (int_T e = 0; e < w; ++e) {
                    c.input_elements.push_back(c.buffers.data());
                }
            }
            f.params = c.params.data() + c.params.size();
            c.params.insert(c.params.end(), S->params.begin(), S->params.end());
            f.num_outputs = static_cast<int_T>(b.output_widths.size());
            f.num_inputs = static_cast<int_T>(b.input_widths.size());
            f.num_params = static_cast<int_T>(S->params.size());
            S = reinterpret_cast<SimStruct*>(&c.handles[i]);  // the accessors read only these fields
        }
        for (size_t tid = 0; tid < b.sample_times.size(); ++tid) {
            const sfhost::model::SampleTime& st = b.sample_times[tid];
            Task t{{b.instance->module().methods().mdlOutputs, S, static_cast<int_T>(tid)}, 1, 0};
            if (std::isinf(st.period)) {
                t.period = 0;
            } else if (st.period > 0.0) {
                t.period = static_cast<uint64_t>(std::llround(st.period / h));
                t.offset = static_cast<uint64_t>(std::llround(st.offset / h));
            }
            if (t.period > 0) {
                cycle = std::lcm(cycle, t.period);
            }
            if (t.call.outputs != nullptr) {
                tasks.push_back(t);
            }
        }
    }
    c.blocks = blocks.size();
    c.schedule.assign(cycle, {});
    for (const Task& t : tasks) {
        if (t.period == 0 || t.offset == 0) {
            c.first.push_back(t.call);
        }
        for (uint64_t k = 0; t.period > 0 && k < cycle; ++k) {
            if (k >= t.offset && (k - t.offset) % t.period == 0) {
                c.schedule[k].push_back(t.call);
            }
        }
    }
    // In steady state the steps go on from where the last run stopped; over many runs every
    // phase of the cycle comes as often, so the floor counts its calls from step 1.
    c.calls = 0;
    for (uint64_t k = 1; k <= c.steps; ++k) {
        c.calls += c.schedule[k % cycle].size();
    }
}

void floorLoop(Case& c) {
    static uint64_t k = 0;
    for (uint64_t n = 0; n < c.steps; ++n) {
        ++k;
        c.clock = static_cast<double>(k) * 0.01;
        for (const Call& call : c.schedule[k % c.schedule.size()]) {
            call.outputs(call.S, call.tid);
        }
    }
}

Case* addCase(const std::string& name, const std::filesystem::path& file, uint64_t steps, bool packed) {
    auto c = std::make_unique<Case>();
    c->name = name;
    c->steps = steps;
    if (!compileFile(*c, file)) {
        std::cerr << name << ": the model does not compile; nothing to measure\n";
        std::exit(1);
    }
    buildFloor(*c, packed);
    c->simulation = std::make_unique<sfhost::model::Simulation>(*c->build.model, c->build.diagnostics);
    if (!c->simulation->start()) {
        std::cerr << c->build.diagnostics.render();
        std::exit(1);
    }
    g_cases.push_back(std::move(c));
    return g_cases.back().get();
}

void registerCase(Case* c, const sfbench::Options& options) {
    sfbench::registerPair(
        c->name,
        [c] {
            if (c->simulation->run(c->steps, nullptr) != c->steps) {
                std::cerr << c->build.diagnostics.render();
                std::abort();
            }
        },
        [c] { floorLoop(*c); }, options);
}

std::filesystem::path writeTemporary(const std::string& text, size_t blocks) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("sfb-steps-" + std::to_string(blocks) + "-" + std::to_string(::getpid()) + ".mdl");
    std::ofstream(file) << text;
    return file;
}

const std::vector<size_t> kSizes = {1000, 10000, 100000};

void setup(const sfbench::Options& options) {
    registerCase(addCase("demo", SFB_DEMO_MODEL, options.smoke ? 2 : 1000, false), options);
    for (size_t blocks : kSizes) {
        if (options.smoke && blocks > kSizes.front()) {
            break;
        }
        // About a million block-steps per run at every size, in whole cycles of ten steps.
        const uint64_t steps = options.smoke ? 2 : std::max<uint64_t>(1000000 / blocks, 10);
        const auto file = writeTemporary(sfbench::generatedModel(static_cast<long>(blocks)), blocks);
        Case* c = addCase(std::to_string(blocks), file, steps, true);
        std::filesystem::remove(file);
        registerCase(c, options);
    }
    // The set-up of a simulation of the demo: tasks, schedule, every block's start and
    // terminate, with no step.
    static Case demo;  // a model of its own, so that the steady-state run above goes on undisturbed
    if (!compileFile(demo, SFB_DEMO_MODEL)) {
        std::exit(1);
    }
    sfbench::tune(benchmark::RegisterBenchmark("demo_setup",
                                               [](benchmark::State& state) {
                                                   for (auto _ : state) {
                                                       sfhost::model::Simulation s(*demo.build.model,
                                                                                   demo.build.diagnostics);
                                                       benchmark::DoNotOptimize(s.start());
                                                   }
                                               }),
                  options);
}

void report(const sfbench::Results& results, const sfbench::Options&) {
    sfbench::Table table("Simulation step: sfhost sim's loop in steady state against the floor",
                         {"model", "S-function blocks", "steps per run", "outputs calls per step",
                          "sim loop per block per step", "floor", "floor per block per step", "ratio", "goal", "met"});
    for (const auto& c : g_cases) {
        const double per = static_cast<double>(c->steps) * static_cast<double>(c->blocks);
        const double sim = results.counter(c->name, "subject") / per;
        const double floor = results.counter(c->name, "baseline") / per;
        const double ratio = results.counter(c->name, "ratio");
        const std::string calls = sfbench::fmt(static_cast<double>(c->calls) / static_cast<double>(c->steps));
        if (!c->packed) {
            table.row({"examples/demo.mdl", std::to_string(c->blocks), std::to_string(c->steps), calls,
                       sfbench::fmtTime(sim), "same handles", sfbench::fmtTime(floor), sfbench::fmt(ratio), "<= 1.2",
                       sfbench::met(!std::isnan(ratio), ratio <= 1.2)});
            continue;
        }
        // Two goals: the ratio to the packed floor, and the time per block-step itself.
        table.row({"generated, " + c->name + " blocks", std::to_string(c->blocks), std::to_string(c->steps), calls,
                   sfbench::fmtTime(sim), "packed", sfbench::fmtTime(floor), sfbench::fmt(ratio), "<= 2 / <= 3 ns",
                   sfbench::met(!std::isnan(ratio), ratio <= 2.0) + " / " + sfbench::met(!std::isnan(sim), sim <= 3e-9)});
    }
    table.row({"examples/demo.mdl: set-up, start and terminate", "", "0", "", sfbench::fmtTime(results.seconds("demo_setup")),
               "", "", "", "-", "-"});
    table.print();
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
