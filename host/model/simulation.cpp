#include "simulation.hpp"

#include <cmath>
#include <limits>

#include "record_writer.hpp"

namespace sfhost::model {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

void addSignals(std::vector<Signal>& out, const std::string& block, const char* side, size_t port, int_T width,
                const std::vector<const real_T*>* pointers, const real_T* data) {
    for (int_T e = 0; e < width; ++e) {
        std::string label = block + ":" + side + std::to_string(port + 1);
        if (width > 1) {
            label += "[" + std::to_string(e + 1) + "]";
        }
        out.push_back({std::move(label), pointers ? (*pointers)[static_cast<size_t>(e)] : data + e});
    }
}

struct Task {
    Instance* instance;
    uint32_t block;
    int_T tid;
    uint64_t next;    // the next step with a hit
    uint64_t period;  // in steps; 0 for a constant sample time (one hit at step 0)
};

}  // namespace

std::vector<Signal> scopeSignals(const CompiledModel& model) {
    std::vector<Signal> out;
    for (const CompiledBlock& b : model.blocks) {
        if (b.kind == BlockKind::Scope) {
            for (size_t p = 0; p < b.input_widths.size(); ++p) {
                addSignals(out, b.name, "in", p, b.input_widths[p], &b.inputs(p), nullptr);
            }
        }
    }
    return out;
}

std::vector<Signal> outputSignals(const CompiledModel& model) {
    std::vector<Signal> out;
    for (const CompiledBlock& b : model.blocks) {
        for (size_t p = 0; p < b.output_widths.size(); ++p) {
            addSignals(out, b.name, "out", p, b.output_widths[p], nullptr, b.output(p));
        }
    }
    return out;
}

std::optional<uint64_t> stepCount(double stop, double h) {
    if (!std::isfinite(stop) || stop < 0.0 || !(h > 0.0)) {
        return std::nullopt;
    }
    const double steps = std::floor(stop / h + 1e-9) + 1.0;
    if (!(steps <= 0x1p53)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(steps);
}

uint64_t simulate(CompiledModel& model, uint64_t steps, const StepObserver& observer, Diagnostics& diagnostics) {
    const double h = model.fixedStep();
    std::vector<Task> tasks;
    std::vector<Instance*> continuous;  // blocks with continuous states get their derivatives
    for (uint32_t index : model.order) {
        CompiledBlock& b = model.blocks[index];
        if (!b.instance) {
            continue;  // built-in blocks hold their outputs from the compile on
        }
        for (size_t tid = 0; tid < b.sample_times.size(); ++tid) {
            const SampleTime& st = b.sample_times[tid];
            Task t{b.instance.get(), index, static_cast<int_T>(tid), 0, 1};
            if (std::isinf(st.period)) {
                t.period = 0;
            } else if (st.period > 0.0) {
                t.period = static_cast<uint64_t>(std::llround(st.period / h));
                t.next = static_cast<uint64_t>(std::llround(st.offset / h));
            }
            tasks.push_back(t);
        }
        if (b.instance->state().decl.continuous_states.value_or(0) > 0) {
            continuous.push_back(b.instance.get());
        }
    }

    auto fail = [&](uint32_t block, double t, const std::string& what) {
        const CompiledBlock& b = model.blocks[block];
        diagnostics.error(b.line, "at t = " + formatDouble(t) + ", " + what + ": " +
                                      b.instance->error().value_or(b.path));
    };
    bool ok = true;
    for (uint32_t index : model.order) {
        CompiledBlock& b = model.blocks[index];
        if (b.instance && (!b.instance->start() || !b.instance->initializeConditions())) {
            fail(index, 0.0, "start");
            ok = false;
            break;
        }
    }
    uint64_t done = 0;
    for (uint64_t k = 0; ok && k < steps; ++k) {
        const double t = static_cast<double>(k) * h;
        for (const Task& task : tasks) {
            if (task.next == k) {
                task.instance->setTime(t);
                if (!task.instance->outputs(task.tid)) {
                    fail(task.block, t, "outputs");
                    ok = false;
                    break;
                }
            }
        }
        if (!ok) {
            break;
        }
        if (observer) {
            observer(k, t);
        }
        for (Task& task : tasks) {
            if (task.next == k) {
                if (!task.instance->update(task.tid)) {
                    fail(task.block, t, "update");
                    ok = false;
                    break;
                }
                task.next = task.period == 0 ? kNever : task.next + task.period;
            }
        }
        for (Instance* instance : continuous) {
            if (ok && !instance->derivatives()) {
                ok = false;
                diagnostics.error(0, "at t = " + formatDouble(t) + ", derivatives: " + *instance->error());
            }
        }
        done += ok ? 1 : 0;
    }
    for (uint32_t index : model.order) {
        CompiledBlock& b = model.blocks[index];
        if (b.instance && b.instance->ok() && !b.instance->terminate()) {
            fail(index, static_cast<double>(done) * h, "terminate");
        }
    }
    return done;
}

}  // namespace sfhost::model
