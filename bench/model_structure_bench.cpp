// Model structure: building a model whose S-function blocks sit in linked library instances
// inside nested subsystems, against building the same number of blocks written flat, as
// `sfhost build` does (read, flatten, evaluate the masks, compile, export, render).
//
// The structured model of N blocks: N / 100 chains of 5 nested subsystems, each innermost one
// holding 10 links to a library subsystem of 10 masked S-function blocks (so N / 10 linked
// instances); each instance gives its mask a value of its own. The flat model: the same N
// blocks in the root system, their parameters written out. The process keeps to two CPUs.
#include <sched.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "model_bench.hpp"

namespace {

namespace fs = std::filesystem;

// Generates the same S-function blocks twice, once flat and once behind library links in nested
// subsystems, and compares how long the two take to build. setup writes the library and the models
// into a temporary directory and registers one benchmark per file, named by kind and size. report
// rebuilds those names from g_sizes to find the timings, sets the structured times against the
// flat ones, and deletes the directory, so it has to come after the last build.
const long kSizes[] = {1000, 10000, 40000};
// 100 blocks is the smallest size that structuredText meets exactly: one chain of 10 links to 10
// blocks.
const long kSmokeSizes[] = {100};
constexpr int kDepth = 5;
constexpr long kPerUnit = 10;      // S-function blocks per library instance
constexpr long kUnitsPerLeaf = 10;  // library instances per innermost subsystem

// `address` is pasted in as text, the seventh parameter: a number in the flat model, the name of
// the mask variable in the library.
std::string sendBlock(const std::string& name, const std::string& address) {
    return "    Block {\n      BlockType S-Function\n      Name \"" + name +
           "\"\n      FunctionName \"TwoWireSend\"\n      Parameters \"1, 0, 0, 0, 1, 0, " + address +
           ", 1, [30], 0.1\"\n    }\n";
}

// The mask binds the variable `address` to its first value, and the blocks inside name that
// variable in their parameters, so evaluating them needs the mask's workspace. The 238 is the
// default, which each link in structuredText overrides.
std::string libraryText() {
    std::string units;
    for (long k = 0; k < kPerUnit; ++k) {
        units += sendBlock("Send " + std::to_string(k), "address");
    }
    return "Library {\n  Name \"benchlib\"\n  System {\n    Name \"benchlib\"\n"
           "    Block {\n      BlockType SubSystem\n      Name \"Unit\"\n"
           "      MaskPromptString \"Address\"\n      MaskStyleString \"edit\"\n      MaskVariables \"address=@1;\"\n"
           "      MaskValueString \"238\"\n      System {\n        Name \"Unit\"\n" +
           units + "      }\n    }\n  }\n}\n";
}

// Leaves the Model and its root System open; flatText and structuredText each append the two
// closing braces.
std::string header() {
    return "Model {\n  Name \"generated\"\n  Solver \"FixedStepDiscrete\"\n  FixedStep \"0.01\"\n  StopTime \"1\"\n"
           "  System {\n    Name \"generated\"\n";
}

std::string flatText(long blocks) {
    std::string text = header();
    // An estimate of the final size, there to spare regrowth while appending; the text may be
    // longer or shorter.
    text.reserve(static_cast<size_t>(blocks) * 160 + 256);
    for (long b = 0; b < blocks; ++b) {
        // Addresses run from 1 to 100 and start over: block 0 gets 1, block 99 gets 100, block 100
        // gets 1 again.
        text += sendBlock("Send " + std::to_string(b), std::to_string(b % 100 + 1));
    }
    return text + "  }\n}\n";
}

// Builds in whole chains of 100 blocks and never fewer than one: 1,000 gives 10 chains with 100
// links, while 250 would give 2 chains, so 200 blocks. Sizes should be multiples of 100 for the
// comparison with flatText to be fair.
std::string structuredText(long blocks) {
    std::string text = header();
    const long leaves = std::max(1L, blocks / (kPerUnit * kUnitsPerLeaf));
    long unit = 0;
    for (long leaf = 0; leaf < leaves; ++leaf) {
        std::string inner;
        // `u` restarts in each chain, as names need only differ within their subsystem, while
        // `unit` runs on through the model to vary the mask values: link 4 of chain 3 is unit 34
        // and gets address 35.
        for (long u = 0; u < kUnitsPerLeaf; ++u, ++unit) {
            inner += "    Block {\n      BlockType Reference\n      Name \"Unit " + std::to_string(u) +
                     "\"\n      SourceBlock \"benchlib/Unit\"\n      address \"" + std::to_string(unit % 100 + 1) +
                     "\"\n    }\n";
        }
        // Wraps from the inside out, so the links end up directly in Level 5 and Area is the
        // outermost. Only Area carries the chain's number, because only these stand side by side
        // in the root system.
        for (int level = kDepth; level >= 1; --level) {
            const std::string name = level == 1 ? "Area " + std::to_string(leaf) : "Level " + std::to_string(level);
            inner = "    Block {\n      BlockType SubSystem\n      Name \"" + name + "\"\n      System {\n        Name \"" +
                    name + "\"\n" + inner + "      }\n    }\n";
        }
        text += inner;
    }
    return text + "  }\n}\n";
}

size_t build(const fs::path& file) { return sfbench::buildModelFile(file); }

fs::path g_dir;
// Filled by setup in ascending order; report takes the first entry as its baseline.
std::vector<long> g_sizes;
int g_cpus = 0;


void setup(const sfbench::Options& options) {
    g_cpus = sfbench::keepToTwoCpus();
    // mkdtemp writes the chosen name over the X's in this string, so g_dir can be set only after
    // the call.
    std::string pattern = (fs::temp_directory_path() / "sfbench-structure-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_dir = pattern;
    // The stream is a temporary that closes at the end of the statement, so the library is written
    // out before any build opens it.
    std::ofstream(g_dir / "benchlib.mdl") << libraryText();
    const auto sizes = options.smoke ? std::span<const long>(kSmokeSizes) : std::span<const long>(kSizes);
    for (long n : sizes) {
        g_sizes.push_back(n);
        for (const char* kind : {"flat", "structured"}) {
            const fs::path file = g_dir / (std::string(kind) + "_" + std::to_string(n) + ".mdl");
            std::ofstream(file) << (kind[0] == 'f' ? flatText(n) : structuredText(n));
            // The path is captured by value, since `file` is gone by the time the benchmark runs.
            sfbench::tune(benchmark::RegisterBenchmark((std::string(kind) + "/" + std::to_string(n)).c_str(),
                                                       [file](benchmark::State& state) {
                                                           for (auto _ : state) {
                                                               benchmark::DoNotOptimize(build(file));
                                                           }
                                                       }),
                          options)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void report(const sfbench::Results& results, const sfbench::Options&) {
    sfbench::Table table("Model structure: links in nested subsystems against the same blocks flat, on " +
                             std::to_string(g_cpus) + " CPUs",
                         {"S-function blocks", "linked instances", "flat build", "structured build", "ratio",
                          "flat per block, ratio to the smallest", "structured per block, ratio to the smallest"});
    const long first = g_sizes.front();
    const auto perBlock = [&](const char* kind, long n) {
        return results.seconds(std::string(kind) + "/" + std::to_string(n)) / static_cast<double>(n);
    };
    double ratio_10k = NAN;
    double ratio_first = NAN;
    double ratio_last = NAN;
    for (long n : g_sizes) {
        const double flat = results.seconds("flat/" + std::to_string(n));
        const double structured = results.seconds("structured/" + std::to_string(n));
        // The linked instances follow from the block count: 10,000 blocks are 1,000 links of 10.
        table.row({std::to_string(n), std::to_string(n / kPerUnit), sfbench::fmtTime(flat), sfbench::fmtTime(structured),
                   sfbench::fmt(structured / flat), sfbench::fmt(perBlock("flat", n) / perBlock("flat", first)),
                   sfbench::fmt(perBlock("structured", n) / perBlock("structured", first))});
        // Without a model of this size, as in a smoke run, the ratio stays NaN and its goal counts
        // as not measured.
        if (n == 10000) {
            ratio_10k = structured / flat;
        }
        // Assigned only while still NaN, so it keeps the first ratio measured, whereas ratio_last
        // is overwritten on each pass.
        ratio_first = std::isnan(ratio_first) ? structured / flat : ratio_first;
        ratio_last = structured / flat;
    }
    table.print();
    sfbench::Table goals("Model structure: goals", {"figure", "value", "goal", "met"});
    goals.row({"structured over flat, 10,000 blocks", sfbench::fmt(ratio_10k), "< 2",
               sfbench::met(!std::isnan(ratio_10k), ratio_10k < 2.0)});
    // What the structure adds grows as the blocks do when the ratio to the flat build stays put.
    const double growth = ratio_last / ratio_first;
    // A ratio of 1.4 at the smallest size and 1.61 at the largest gives 1.15, within the goal.
    // With a single size, both ratios are the same and the figure is 1.
    goals.row({"ratio at the largest size over the ratio at the smallest", sfbench::fmt(growth), "<= 1.3 (linear)",
               sfbench::met(!std::isnan(growth), growth <= 1.3)});
    goals.print();
    // The error code keeps a failed deletion from throwing once the tables are printed.
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
