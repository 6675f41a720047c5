// Built-in blocks in simulation: a model of 10,000 blocks of the platform's own types,
// simulated by `sfhost sim`'s loop in steady state (model::Simulation::run; the set-up and
// start are done once, before the timing), against a direct loop over the same
// arithmetic: a hand-written loop that goes through the same blocks in the same order and does
// each one's operation on its inputs and output through pointers, as any block-at-a-time run
// must, with none of the host's machinery (schedule, port views, parameters, output types).
// The figure is the cost per block per step and the ratio of the two. For scale the table also
// gives a fused loop: the same operations written out as one expression per loop over plain
// arrays, which no block-at-a-time run can reach.
//
// The model is 1,000 copies of one ten-block loop, a saturated accumulator with a switch:
//   d = UnitDelay(l)   g = Gain 0.9 (d)   s = Sum(g, k)   l = Saturate(s, -10, 10)
//   r = RelationalOperator(l > k)   w = Switch(l, r, k)   p = Product(w, g)   a = Abs(p)
//   b = Bias 1 (a)   with k = Constant 0.5
// Every block but the constant runs at every step.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.hpp"
#include "compiler.hpp"
#include "simulation.hpp"

namespace {

constexpr size_t kUnits = 1000;
constexpr size_t kBlocksPerUnit = 10;
constexpr uint64_t kSteps = 1000;

sfhost::model::CompiledModel* g_model = nullptr;
uint64_t g_steps = kSteps;
size_t g_units = kUnits;

std::string block(const std::string& type, const std::string& name, const std::string& fields = "") {
    return "Block { BlockType " + type + "  Name \"" + name + "\"  " + fields + " }\n";
}
std::string line(const std::string& src, const std::string& dst, int port) {
    return "Line { SrcBlock \"" + src + "\"  SrcPort 1  DstBlock \"" + dst + "\"  DstPort " + std::to_string(port) +
           " }\n";
}

std::string modelText(size_t units) {
    std::string text = "Model {\n Name \"builtins\"\n Solver FixedStepDiscrete\n FixedStep \"0.01\"\n"
                       " System {\n  Name \"builtins\"\n";
    for (size_t u = 0; u < units; ++u) {
        const std::string n = std::to_string(u);
        text += block("Constant", "k" + n, "Value \"0.5\"") + block("UnitDelay", "d" + n) +
                block("Gain", "g" + n, "Gain \"0.9\"") + block("Sum", "s" + n) +
                block("Saturate", "l" + n, "UpperLimit \"10\"  LowerLimit \"-10\"") +
                block("RelationalOperator", "r" + n, "Operator \">\"") +
                block("Switch", "w" + n, "Criteria \"u2 ~= 0\"") + block("Product", "p" + n) + block("Abs", "a" + n) +
                block("Bias", "b" + n, "Bias \"1\"");
        text += line("l" + n, "d" + n, 1) + line("d" + n, "g" + n, 1) + line("g" + n, "s" + n, 1) +
                line("k" + n, "s" + n, 2) + line("s" + n, "l" + n, 1) + line("l" + n, "r" + n, 1) +
                line("k" + n, "r" + n, 2) + line("l" + n, "w" + n, 1) + line("r" + n, "w" + n, 2) +
                line("k" + n, "w" + n, 3) + line("w" + n, "p" + n, 1) + line("g" + n, "p" + n, 2) +
                line("p" + n, "a" + n, 1) + line("a" + n, "b" + n, 1);
    }
    return text + " }\n}\n";
}

bool compileModel() {
    static const sfhost::ModuleLoader loader({sfbench::moduleDir()});
    static sfhost::model::ModelBuild build;
    const auto file = std::filesystem::temp_directory_path() / ("sfb-builtins-" + std::to_string(::getpid()) + ".mdl");
    std::ofstream(file) << modelText(g_units);
    try {
        build = sfhost::model::buildModel(file, {}, loader);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    std::filesystem::remove(file);
    if (!build.model) {
        std::cerr << build.diagnostics.render();
        return false;
    }
    g_model = build.model.get();
    return true;
}

// The direct loop: one operation per block, in the model's order, on the values of a unit.
enum class Op : uint8_t { Delay, Gain, Sum, Saturate, Greater, Switch, Product, Abs, Bias };
struct Block {
    Op op;
    const double* a;
    const double* b;
    const double* c;
    double* y;
    double k;
};
std::vector<Block> g_blocks;
std::vector<double> g_values;  // per unit: k, d, g, s, l, r, w, p, a, b, and the delay's state

void buildDirect(size_t units) {
    g_values.assign(units * 11, 0.0);
    g_blocks.clear();
    for (size_t i = 0; i < units; ++i) {
        double* v = g_values.data() + i * 11;
        double *k = v, *d = v + 1, *g = v + 2, *s = v + 3, *l = v + 4, *r = v + 5, *w = v + 6, *p = v + 7,
               *a = v + 8, *b = v + 9, *x = v + 10;
        *k = 0.5;
        g_blocks.push_back({Op::Delay, x, nullptr, nullptr, d, 0.0});
        g_blocks.push_back({Op::Gain, d, nullptr, nullptr, g, 0.9});
        g_blocks.push_back({Op::Sum, g, k, nullptr, s, 0.0});
        g_blocks.push_back({Op::Saturate, s, nullptr, nullptr, l, 10.0});
        g_blocks.push_back({Op::Greater, l, k, nullptr, r, 0.0});
        g_blocks.push_back({Op::Switch, l, r, k, w, 0.0});
        g_blocks.push_back({Op::Product, w, g, nullptr, p, 0.0});
        g_blocks.push_back({Op::Abs, p, nullptr, nullptr, a, 0.0});
        g_blocks.push_back({Op::Bias, a, nullptr, nullptr, b, 1.0});
    }
}

void directLoop(uint64_t steps) {
    for (size_t i = 0; i < g_values.size(); i += 11) {
        g_values[i + 10] = 0.0;
    }
    for (uint64_t step = 0; step < steps; ++step) {
        for (const Block& b : g_blocks) {
            double y = 0.0;
            switch (b.op) {
                case Op::Delay: y = *b.a; break;
                case Op::Gain: y = b.k * *b.a; break;
                case Op::Sum: y = *b.a + *b.b; break;
                case Op::Saturate: y = *b.a > b.k ? b.k : *b.a < -b.k ? -b.k : *b.a; break;
                case Op::Greater: y = *b.a > *b.b ? 1.0 : 0.0; break;
                case Op::Switch: y = *b.b != 0.0 ? *b.a : *b.c; break;
                case Op::Product: y = *b.a * *b.b; break;
                case Op::Abs: y = std::fabs(*b.a); break;
                case Op::Bias: y = *b.a + b.k; break;
            }
            *b.y = y;
        }
        for (size_t i = 0; i < g_values.size(); i += 11) {
            g_values[i + 10] = g_values[i + 4];  // the delays' updates
        }
        benchmark::DoNotOptimize(g_values.data());
    }
}

// The fused loop, for scale: each unit's values and its delay's state.
struct Unit {
    double d, g, s, l, r, w, p, a, b;
};
std::vector<Unit> g_direct;
std::vector<double> g_state;

void fusedLoop(uint64_t steps) {
    constexpr double k = 0.5;
    std::fill(g_state.begin(), g_state.end(), 0.0);
    for (uint64_t step = 0; step < steps; ++step) {
        for (size_t i = 0; i < g_direct.size(); ++i) {
            Unit& u = g_direct[i];
            u.d = g_state[i];
            u.g = 0.9 * u.d;
            u.s = u.g + k;
            u.l = u.s > 10.0 ? 10.0 : u.s < -10.0 ? -10.0 : u.s;
            u.r = u.l > k ? 1.0 : 0.0;
            u.w = u.r != 0.0 ? u.l : k;
            u.p = u.w * u.g;
            u.a = std::fabs(u.p);
            u.b = u.a + 1.0;
        }
        for (size_t i = 0; i < g_direct.size(); ++i) {
            g_state[i] = g_direct[i].l;
        }
        benchmark::DoNotOptimize(g_direct.data());
    }
}

void setup(const sfbench::Options& options) {
    g_steps = options.smoke ? 2 : kSteps;
    g_units = options.smoke ? 10 : kUnits;
    if (!compileModel()) {
        std::cerr << "the model does not compile; nothing to measure\n";
        std::exit(1);
    }
    g_direct.assign(g_units, Unit{});
    g_state.assign(g_units, 0.0);
    buildDirect(g_units);
    const uint64_t steps = g_steps;
    // In steady state: the simulation is set up and started once, and each run goes on with
    // the next steps.
    static sfhost::model::Diagnostics diagnostics;
    static sfhost::model::Simulation simulation(*g_model, diagnostics);
    if (!simulation.start()) {
        std::cerr << diagnostics.render();
        std::exit(1);
    }
    const auto sim = [steps] {
        if (simulation.run(steps, nullptr) != steps) {
            std::cerr << diagnostics.render();
            std::abort();
        }
    };
    sfbench::registerPair("direct", sim, [steps] { directLoop(steps); }, options);
    sfbench::registerPair("fused", sim, [steps] { fusedLoop(steps); }, options);
}

void report(const sfbench::Results& results, const sfbench::Options&) {
    const double per = static_cast<double>(g_steps) * static_cast<double>(g_units * kBlocksPerUnit);
    sfbench::Table table("Built-in blocks: sfhost sim's loop against a direct loop over the same arithmetic (" +
                             std::to_string(g_units * kBlocksPerUnit) + " blocks, " + std::to_string(g_steps) +
                             " steps)",
                         {"baseline", "blocks", "sim loop per block per step", "baseline per block per step", "ratio",
                          "goal", "met"});
    for (const char* name : {"direct", "fused"}) {
        const double sim = results.counter(name, "subject") / per;
        const double baseline = results.counter(name, "baseline") / per;
        const double ratio = results.counter(name, "ratio");
        const bool goal = std::string_view(name) == "direct";
        table.row({goal ? "direct loop, block by block" : "fused loop (for scale)",
                   std::to_string(g_units * kBlocksPerUnit), sfbench::fmtTime(sim), sfbench::fmtTime(baseline),
                   sfbench::fmt(ratio), goal ? "<= 2" : "-", goal ? sfbench::met(!std::isnan(ratio), ratio <= 2.0) : "-"});
    }
    table.print();
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
