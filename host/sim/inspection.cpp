#include "inspection.hpp"

#include <utility>

namespace sfhost {

const char* stageName(Stage stage) noexcept {
    switch (stage) {
        case Stage::Load: return "load";
        case Stage::Sizes: return "sizes";
        case Stage::SampleTimes: return "sample_times";
        case Stage::Outputs: return "outputs";
        case Stage::Rtw: return "rtw";
        case Stage::Done: return "done";
    }
    return "unknown";
}

namespace {

// The settled widths the options give, by port. A width for a port the block does not have is
// a diagnostic: the user meant some port, and silently settling none would hide the mistake.
std::optional<std::vector<std::optional<int_T>>> widthsFor(Instance& instance, const char* what,
                                                           const std::map<int_T, int_T>& given,
                                                           const std::optional<std::vector<PortDecl>>& ports) {
    const size_t count = ports ? ports->size() : 0;
    std::vector<std::optional<int_T>> widths(count);
    for (const auto& [port, width] : given) {
        if (port < 0 || static_cast<size_t>(port) >= count) {
            instance.report(std::string("a width was given for ") + what + " port " + std::to_string(port) +
                            ", but the block has " + counted(static_cast<int_T>(count), std::string(what) + " port"));
            return std::nullopt;
        }
        widths[static_cast<size_t>(port)] = width;
    }
    return widths;
}

}  // namespace

Inspection inspect(Instance& instance, const InspectOptions& options) {
    Inspection run;
    run.stage = Stage::Sizes;
    const SimStruct& S = instance.state();
    // A failure ends the run as on the platform: mdlTerminate still runs once mdlStart has
    // succeeded (or once the size set-up has run, for a block that asks for that).
    const auto finish = [&] {
        instance.terminate(instance.started());
        return std::move(run);
    };
    if (!instance.initializeSizes()) {
        return finish();
    }
    const auto inputs = widthsFor(instance, "input", options.input_widths, S.decl.inputs);
    const auto outputs = inputs ? widthsFor(instance, "output", options.output_widths, S.decl.outputs) : std::nullopt;
    if (!outputs || !instance.settle(*inputs, *outputs)) {
        return finish();
    }
    run.stage = Stage::SampleTimes;
    if (!instance.initializeSampleTimes()) {
        return finish();
    }
    run.stage = Stage::Outputs;
    if (!instance.setWorkWidths() || !instance.start() || !instance.initializeConditions() ||
        !instance.processParameters()) {
        return finish();
    }
    // Every step's outputs are kept for the report: their total is bounded like the widths, so
    // that many steps of a wide port cannot exhaust the memory.
    int64_t per_step = 0;
    for (const int_T width : S.outputWidths()) {
        per_step += width;
    }
    const int64_t limit = kRecordedPerWidth * instance.maxWidth();
    if (options.steps > 0 && per_step > 0 && options.steps > limit / per_step) {
        instance.report("recording " + std::to_string(options.steps) + " steps of " + std::to_string(per_step) +
                        " output elements exceeds the host's limit of " + std::to_string(limit) +
                        " recorded elements (run fewer --steps or raise --max-width)");
        return finish();
    }
    run.ran_steps = true;
    for (int step = 0; step < options.steps; ++step) {
        instance.setTime(step);
        if (!instance.outputs() || !instance.update() || !instance.derivatives()) {
            return finish();
        }
        auto& snapshot = run.steps.emplace_back();
        for (size_t p = 0; p < S.outputWidths().size(); ++p) {
            const std::span<const real_T> buffer = S.output(p);
            auto& port = snapshot.emplace_back();
            port.reserve(buffer.size());
            for (double v : buffer) {
                port.push_back(isUnwritten(v) ? std::nullopt : std::optional<double>(v));
            }
        }
    }
    if (!instance.terminate(instance.started())) {
        return run;
    }
    run.stage = Stage::Rtw;
    if (!instance.writeRecord()) {
        return run;
    }
    run.stage = Stage::Done;
    return run;
}

}  // namespace sfhost
