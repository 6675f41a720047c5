// Fuzz target: the whole life cycle of a random module of the library. The input chooses the
// module, a parameter count around the module's own, every parameter's class, size and values,
// the settled widths, the width limit, the steps and the injected faults; the run then goes
// through sizes, sample times, outputs and the export, and everything is rendered as the
// program would print it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "inspection.hpp"
#include "module_loader.hpp"
#include "record_writer.hpp"
#include "report.hpp"

namespace {

struct Loaded {
    std::unique_ptr<sfhost::Module> module;
    int own_params = 0;  // the count its size set-up declares
};

std::vector<Loaded>& modules() {
    static std::vector<Loaded> loaded;
    return loaded;
}

// Every library module in the modules folder ($SFB_FUZZ_MODULES or the build's), loaded once.
void loadModules() {
    const char* env = std::getenv("SFB_FUZZ_MODULES");
    const std::filesystem::path folder = env != nullptr ? env : SFB_MODULE_DIR;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".so" && sfhost::isValidSFunctionName(stem)) {
            names.push_back(stem);
        }
    }
    std::sort(names.begin(), names.end());  // the same input picks the same module on every run
    sfhost::ModuleLoader loader({folder});
    for (const std::string& name : names) {
        try {
            Loaded l{std::make_unique<sfhost::Module>(loader.load(name))};
            sfhost::Instance probe(*l.module, name, {});
            probe.initializeSizes(false);
            l.own_params = probe.state().decl.num_params.value_or(0);
            modules().push_back(std::move(l));
        } catch (const sfhost::LoadError& e) {
            std::fprintf(stderr, "skipping %s: %s\n", name.c_str(), e.what());
        }
    }
    sfb_fuzz::require(!modules().empty(), "the modules folder holds at least one module");
}

int_T randomWidth(FuzzedDataProvider& in, int64_t max_width) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return 0;
        case 1: return static_cast<int_T>(max_width);
        case 2: return static_cast<int_T>(max_width + 1);
        case 3: return in.ConsumeIntegralInRange<int_T>(-3, -1);
        case 4: return std::numeric_limits<int_T>::max();
        default: return in.ConsumeIntegralInRange<int_T>(1, 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Loaded& target = modules()[in.ConsumeIntegralInRange<size_t>(0, modules().size() - 1)];

    int count = target.own_params;
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        count = std::max(0, count + in.ConsumeIntegralInRange<int>(-2, 2));
    }

    sfhost::InspectOptions options;
    static const int64_t limits[] = {0, 1, 4, 16, 64};
    options.max_width = in.PickValueInArray(limits);
    options.steps = in.ConsumeIntegralInRange<int>(0, 3);
    const int widths = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < widths; ++i) {
        const int_T port = in.ConsumeIntegralInRange<int_T>(0, 7);
        (in.ConsumeBool() ? options.output_widths : options.input_widths)[port] = randomWidth(in, options.max_width);
    }
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
        options.faults = {in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool()};
    }

    std::vector<sfhost::mx::MxPtr> params;
    for (int i = 0; i < count; ++i) {
        params.push_back(sfb_fuzz::randomArray(in));
    }

    // The instance's path names it in diagnostics; a model file may give it any bytes.
    const std::string path = in.ConsumeBool() ? target.module->name() : in.ConsumeRandomLengthString(24);
    sfhost::Instance instance(*target.module, path, std::move(params), options.faults, options.max_width);
    const sfhost::Inspection run = sfhost::inspect(instance, options);
    const SimStruct& S = instance.state();
    sfb_fuzz::require(run.stage == sfhost::Stage::Done || instance.error().has_value(),
                      "a run stops early only with a diagnostic");

    // Everything the program prints.
    (void)sfhost::jsonText(sfhost::inspectionJson(instance, run));
    (void)sfhost::jsonText(sfhost::loadFailureJson(path, instance.error().value_or("")));
    (void)sfhost::inspectionText(instance, run);
    if (S.record) {
        (void)sfhost::renderRecord(*S.record);
    }
    (void)sfhost::renderRuntimeParams(S.runtime_params);
    return 0;
}
