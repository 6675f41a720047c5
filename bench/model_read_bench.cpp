// Model reading: the generated models of 1,000 and 10,000 blocks read from memory in each of the
// three containers (classic text, text package, .slx), per block and against the classic text;
// and the model tree's memory against the file's size, for tiny records (`A{B 1}` repeated), the
// generated models, and the worst shape of the model reader's fuzz corpus (each input repeated
// to a file of at least 256 KiB). Memory is counted by this program's allocator: the bytes the
// tree holds once read, and the peak while reading (the file's text included).
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "mdl_reader.hpp"
#include "package_writer.hpp"

namespace {

// Replaces the program's global new and delete with counting versions, so that one pair of atomic
// totals tells both how much memory a model tree holds and how high the use rose while it was
// read. setup generates the model texts into g_files and registers a timed read of each; report
// looks the timings up by the same names, then parses some of the texts again through footprint
// for the memory table. setup has to come first, since report takes its texts from g_files.
std::atomic<size_t> g_live{0};
// Highest value g_live has reached since footprint last set this back to the current live count.
std::atomic<size_t> g_peak{0};

// Counts what malloc really handed out, rounding included, not what was asked for. A request for
// zero bytes becomes one byte, so that a null result can only mean failure, which operator new
// must report by throwing.
void* counted(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    // The addition returns the new total in one step, so each thread compares a total that really
    // occurred.
    const size_t live = g_live += malloc_usable_size(p);
    size_t peak = g_peak.load();
    // A failed exchange loads the current peak into `peak`, so the loop ends once this thread has
    // stored its total or another has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void uncounted(void* p) {
    if (p != nullptr) {
        // The size has to be asked for before the block is freed, and by the same measure as in
        // counted, or g_live would drift.
        g_live -= malloc_usable_size(p);
        std::free(p);
    }
}

}  // namespace

// Plain, array and sized forms share one pair of functions, so a block is subtracted exactly as it
// was added whichever form releases it. Memory taken from malloc directly does not pass through
// here.
void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

namespace model = sfhost::model;

const long kSizes[] = {1000, 10000};
const long kSmokeSizes[] = {1000};
const char* const kContainers[] = {"classic", "package", "slx"};

std::map<std::string, std::string> g_files;  // "container/blocks" -> content

// The tree is a temporary that dies before the return completes, so a timed read includes taking
// the tree apart.
size_t read(const std::string& content) { return model::parseModelTree(content, "bench").recordCount(); }

struct Footprint {
    double tree = NAN;  // bytes held by the tree, per byte of the file
    double peak = NAN;  // peak bytes while reading (file text included), per byte of the file
};

// The tree of `content` (already in memory) against its size.
Footprint footprint(const std::string& content) {
    // The text was allocated before this point, so it is part of the baseline and not of the
    // growth.
    const size_t before = g_live.load();
    g_peak = before;
    Footprint f;
    try {
        const model::MdlFile tree = model::parseModelTree(content, "bench");
        // Has to be read while `tree` is still in scope, as its destructor gives the bytes back.
        f.tree = static_cast<double>(g_live.load() - before) / static_cast<double>(content.size());
    } catch (const model::MdlError&) {
        // A text the reader rejects leaves both figures NaN, which the callers test for before
        // comparing.
        return {};
    }
    // The text's size is added back because the baseline hides it: for a 1,000-byte file whose
    // reading raises the live bytes by at most 4,500, the result is 5.5.
    f.peak = static_cast<double>(g_peak.load() - before + content.size()) / static_cast<double>(content.size());
    return f;
}

// Appends whole pieces only, so the result may overshoot: six-byte `A{B 1}` to 8 MiB (8,388,608)
// gives 1,398,102 copies, 8,388,612 bytes. An empty piece would never end the loop.
std::string repeated(const std::string& piece, size_t at_least) {
    std::string out;
    while (out.size() < at_least) {
        out += piece;
    }
    return out;
}

void setup(const sfbench::Options& options) {
    const auto sizes = options.smoke ? std::span<const long>(kSmokeSizes) : std::span<const long>(kSizes);
    for (long n : sizes) {
        const std::string classic = sfbench::generatedModel(n);
        const sfb_test::Parts parts = sfb_test::packageParts(classic, sfb_test::PackageLayout::Split);
        const std::string key = "/" + std::to_string(n);
        g_files["classic" + key] = classic;
        g_files["package" + key] = sfb_test::textPackage(parts);
        g_files["slx" + key] = sfb_test::slxBytes(parts);
        for (const char* container : kContainers) {
            // The benchmark keeps this reference after setup returns. That holds because a
            // std::map does not move its values when further entries are added.
            const std::string& content = g_files[container + key];
            sfbench::tune(benchmark::RegisterBenchmark(("read/" + std::string(container) + key).c_str(),
                                                       [&content](benchmark::State& state) {
                                                           for (auto _ : state) {
                                                               benchmark::DoNotOptimize(read(content));
                                                           }
                                                       }),
                          options)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void report(const sfbench::Results& results, const sfbench::Options& options) {
    sfbench::Table table("Model read from memory, per container: generated models",
                         {"container", "blocks", "file", "time", "time per block", "ratio to classic",
                          "per block, ratio to 1,000"});
    double slx_ratio = NAN;
    double worst_linear = 0.0;
    for (const char* container : kContainers) {
        for (const auto& [name, content] : g_files) {
            // The slash is part of the prefix, so a container's name has to match whole.
            if (!name.starts_with(std::string(container) + "/")) {
                continue;
            }
            const std::string blocks = name.substr(name.find('/') + 1);
            const double n = std::stod(blocks);
            const double t = results.seconds("read/" + name);
            const double classic = results.seconds("read/classic/" + blocks);
            const double t1000 = results.seconds("read/" + std::string(container) + "/1000");
            // Time per block relative to the 1,000-block model: 2 ms for 1,000 and 30 ms for
            // 10,000 blocks are 2 and 3 microseconds each, giving 1.5.
            const double linear = (t / n) / (t1000 / 1000.0);
            // Smoke runs have no model of this size, so slx_ratio stays NaN and worst_linear 0,
            // the two values the goals below test for.
            if (blocks == "10000") {
                worst_linear = std::max(worst_linear, linear);
                if (std::string(container) == "slx") {
                    slx_ratio = t / classic;
                }
            }
            table.row({container, blocks, sfbench::fmt(static_cast<double>(content.size()) / 1024.0) + " KiB",
                       sfbench::fmtTime(t), sfbench::fmtTime(t / n), sfbench::fmt(t / classic), sfbench::fmt(linear)});
        }
    }
    table.print();

    sfbench::Table memory("Model tree memory against the file's size",
                          {"file", "size", "tree / file", "goal", "met", "peak while reading / file"});
    double worst_tree = 0.0;
    auto row = [&](const std::string& what, const std::string& content) {
        const Footprint f = footprint(content);
        // A NaN footprint leaves the worst value as it was.
        worst_tree = std::isnan(f.tree) ? worst_tree : std::max(worst_tree, f.tree);
        memory.row({what, sfbench::fmt(static_cast<double>(content.size()) / 1048576.0) + " MiB", sfbench::fmt(f.tree),
                    "< 4", sfbench::met(!std::isnan(f.tree), f.tree < 4.0), sfbench::fmt(f.peak)});
    };
    row("tiny records `A{B 1}`", repeated("A{B 1}", options.smoke ? 6000 : size_t{8} << 20));
    // An .slx is compared by its text package, which holds the same parts uncompressed.
    for (const char* container : {"classic", "package"}) {
        // The key has to name a size that setup generated in this mode, since indexing g_files
        // with another would insert an empty text.
        const std::string key = std::string(container) + (options.smoke ? "/1000" : "/10000");
        row(std::string("generated model, ") + key + " blocks", g_files[key]);
    }
    // The fuzz corpus: each input as the shape of a larger file.
    double corpus_worst = 0.0;
    std::string corpus_file;
    std::error_code ec;
    // With the error code, a corpus directory that cannot be opened gives an empty loop instead of
    // an exception, and the corpus row is then left out.
    for (const auto& entry : std::filesystem::directory_iterator(SFB_MODEL_READER_CORPUS, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // An empty input would keep repeated from ever finishing.
        if (text.str().empty()) {
            continue;
        }
        const Footprint f = footprint(repeated(text.str(), options.smoke ? 4096 : size_t{256} << 10));
        if (!std::isnan(f.tree) && f.tree > corpus_worst) {
            corpus_worst = f.tree;
            corpus_file = entry.path().filename().string();
        }
        // One non-empty input is enough for a smoke run; which one depends on the directory's
        // order.
        if (options.smoke) {
            break;
        }
    }
    if (!corpus_file.empty()) {
        // Only the name of the worst input was kept, so its text is read and repeated again, to
        // the same size as in the search.
        std::ifstream in(std::filesystem::path(SFB_MODEL_READER_CORPUS) / corpus_file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        row("worst of the fuzz corpus (" + corpus_file.substr(0, 8) + ", repeated)",
            repeated(text.str(), options.smoke ? 4096 : size_t{256} << 10));
    }
    memory.print();

    sfbench::Table goals("Model read: goals", {"figure", "value", "goal", "met"});
    goals.row({".slx read against classic text, 10,000 blocks", sfbench::fmt(slx_ratio), "<= 3",
               sfbench::met(!std::isnan(slx_ratio), slx_ratio <= 3.0)});
    goals.row({"per-block time at 10,000 against 1,000, worst container", sfbench::fmt(worst_linear), "<= 1.25",
               sfbench::met(worst_linear > 0.0, worst_linear <= 1.25)});
    goals.row({"tree memory / file size, worst row", sfbench::fmt(worst_tree), "< 4", sfbench::met(true, worst_tree < 4.0)});
    goals.print();
}

}  // namespace

int main(int argc, char** argv) { return sfbench::run(argc, argv, setup, report); }
