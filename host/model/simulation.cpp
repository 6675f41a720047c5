#include "simulation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <numeric>
#include <optional>

#include "record_writer.hpp"

namespace sfhost::model {

namespace {

// `unwritten`: the per-element flags of the output the values come from, when an S-function
// instance writes it.
void addSignals(std::vector<Signal>& out, const std::string& block, const char* side, size_t port, int_T width,
                const real_T* const* pointers, const real_T* data, const unsigned char* unwritten) {
    for (int_T e = 0; e < width; ++e) {
        // A root Outport's signal is named by its path alone.
        std::string label = side == nullptr ? block : block + ":" + side + std::to_string(port + 1);
        if (width > 1) {
            label += "[" + std::to_string(e + 1) + "]";
        }
        out.push_back({std::move(label), pointers ? pointers[e] : data + e,
                       unwritten ? unwritten + e : nullptr});
    }
}

// The run-time views of the built-in blocks that compute something, fixed before the first
// step: each block's view, then its ports, parameters and constants, one block after the other
// in execution order in one piece of memory, so that a step sweeps through it.
class BuiltinViews {
public:
    BuiltinViews(const std::vector<CompiledBlock*>& blocks, const double* now) {
        size_t bytes = 0;
        for (const CompiledBlock* b : blocks) {
            const BuiltinConfig& c = b->builtin();
            bytes += PortMemory::bytes<BlockIo>(1) + PortMemory::bytes<const real_T*>(b->input_widths.size()) +
                     PortMemory::bytes<int_T>(b->input_widths.size()) +
                     PortMemory::bytes<real_T*>(b->output_widths.size()) +
                     PortMemory::bytes<int_T>(b->output_widths.size()) +
                     PortMemory::bytes<ParamView>(c.params.size()) + PortMemory::bytes<double>(c.k.size()) +
                     PortMemory::bytes<double>(c.k2.size());
            for (const ParamValue& v : c.params) {
                bytes += PortMemory::bytes<double>(v.values.size());
            }
        }
        memory_.emplace(bytes, true);  // each step reads it through
        io_.reserve(blocks.size());
        for (CompiledBlock* b : blocks) {
            const BuiltinConfig& c = b->builtin();
            BlockIo& io = *io_.emplace_back(new (memory_->take<BlockIo>(1)) BlockIo{});
            io.c = &c;
            const size_t ins = b->input_widths.size();
            const real_T** u = memory_->take<const real_T*>(ins);
            int_T* uw = memory_->take<int_T>(ins);
            for (size_t port = 0; port < ins; ++port) {
                u[port] = b->inputs(port).empty() ? nullptr : b->inputs(port)[0];  // a port is contiguous
                uw[port] = b->input_widths[port];
            }
            io.u = {u, ins};
            io.uw = {uw, ins};
            const size_t outs = b->output_widths.size();
            real_T** y = memory_->take<real_T*>(outs);
            int_T* yw = memory_->take<int_T>(outs);
            for (size_t port = 0; port < outs; ++port) {
                y[port] = b->own_outputs[port].data();
                yw[port] = b->output_widths[port];
            }
            io.y = {y, outs};
            io.yw = {yw, outs};
            ParamView* p = memory_->take<ParamView>(c.params.size());
            for (size_t i = 0; i < c.params.size(); ++i) {
                p[i] = {copy(c.params[i].values).data(), c.params[i].values.size()};
            }
            io.p = {p, c.params.size()};
            io.k = copy(c.k);
            io.k2 = copy(c.k2);
            io.mode = c.mode;
            io.mode2 = c.mode2;
            io.out_type = c.out_type;
            io.x = b->states.data();
            io.now = now;
            fns_.push_back(stepFunctions(io));
        }
    }

    const std::vector<BlockIo*>& all() const { return io_; }
    // The functions view i runs: its type's, or their lean forms for its configuration.
    const StepFns& functions(size_t i) const { return fns_[i]; }

private:
    std::span<const double> copy(std::span<const double> values) {
        double* at = memory_->take<double>(values.size());
        std::copy(values.begin(), values.end(), at);
        return {at, values.size()};
    }

    std::optional<PortMemory> memory_;
    std::vector<BlockIo*> io_;
    std::vector<StepFns> fns_;
};

struct Task {
    Instance* instance;  // an S-function's, else nullptr
    BlockIo* builtin;    // a built-in block's, else nullptr
    OutputFn output;     // a built-in block's functions, at hand without reaching its type
    UpdateFn update;
    uint32_t block;
    int_T tid;
    uint32_t rate;  // index into the model's rates
    int32_t gate;   // the innermost enabled or triggered subsystem holding the block, -1 none

    bool runsUpdate() const { return instance ? instance->runsUpdate() : update != nullptr; }
};

// The elements a signal consists of: a block's output, or what a Mux or Demux routes.
std::vector<const real_T*> signalElements(const CompiledModel& model, size_t block, int port) {
    const CompiledBlock& b = model.blocks[block];
    std::vector<const real_T*> out;
    if (b.kind == BlockKind::Mux || b.kind == BlockKind::Demux) {
        for (const auto& in : b.own_inputs) {
            out.insert(out.end(), in.begin(), in.end());
        }
        size_t first = 0;
        for (int p = 0; p < port; ++p) {
            first += static_cast<size_t>(b.output_widths[static_cast<size_t>(p)]);
        }
        const auto width = static_cast<size_t>(b.output_widths[static_cast<size_t>(port)]);
        return {out.begin() + static_cast<std::ptrdiff_t>(std::min(first, out.size())),
                out.begin() + static_cast<std::ptrdiff_t>(std::min(first + width, out.size()))};
    }
    const real_T* data = b.output(static_cast<size_t>(port));
    for (int_T e = 0; e < b.output_widths[static_cast<size_t>(port)]; ++e) {
        out.push_back(data + e);
    }
    return out;
}

// Whether each enabled or triggered subsystem runs at a step: decided once per step, when its
// first block is due, by which time what drives its ports has run. An enabled one runs while
// an element of its enable signal is positive; a triggered one at a step where its trigger's
// first element crossed zero the way TriggerType asks since the last time it was looked at
// (never at the first look). A subsystem inside another runs only when that one does too. An
// Outport with OutputWhenDisabled reset shows its InitialOutput again when its subsystem stops.
class Gates {
public:
    Gates(CompiledModel& model) : model_(model), states_(model.groups.size()) {
        for (size_t g = 0; g < model.groups.size(); ++g) {
            const GroupSpec& spec = model.groups[g];
            State& s = states_[g];
            if (spec.enable) {
                s.enable = signalElements(model, spec.enable->first, spec.enable->second);
            }
            if (spec.trigger) {
                s.trigger = signalElements(model, spec.trigger->first, spec.trigger->second);
            }
            s.rising = spec.trigger_type != "falling";
            s.falling = spec.trigger_type != "rising";
            for (int p = spec.parent; p >= 0 && s.outer < 0; p = model.groups[static_cast<size_t>(p)].parent) {
                s.outer = model.groups[static_cast<size_t>(p)].conditional() ? p : -1;
            }
        }
    }

    // The innermost conditional subsystem holding `group`, or -1.
    int32_t gateOf(int group) const {
        for (; group >= 0; group = model_.groups[static_cast<size_t>(group)].parent) {
            if (model_.groups[static_cast<size_t>(group)].conditional()) {
                return group;
            }
        }
        return -1;
    }

    // Every conditional Outport starts at its InitialOutput.
    void start() {
        for (const GroupSpec& g : model_.groups) {
            for (const ConditionalOutput& o : g.outputs) {
                showInitial(o);
            }
        }
    }

    bool open(int32_t g, uint64_t k) {
        State& s = states_[static_cast<size_t>(g)];
        if (s.step == k) {
            return s.open;
        }
        s.step = k;
        bool open = true;
        if (!s.enable.empty()) {
            open = std::any_of(s.enable.begin(), s.enable.end(), [](const real_T* v) { return *v > 0.0; });
        }
        if (!s.trigger.empty()) {
            const double now = *s.trigger.front();
            const double before = s.last;
            s.last = now;
            const bool up = (before < 0.0 && now >= 0.0) || (before == 0.0 && now > 0.0);
            const bool down = (before > 0.0 && now <= 0.0) || (before == 0.0 && now < 0.0);
            open = open && ((s.rising && up) || (s.falling && down));
        }
        if (s.outer >= 0) {
            open = open && this->open(s.outer, k);
        }
        if (s.open && !open && !s.enable.empty()) {
            for (const ConditionalOutput& o : model_.groups[static_cast<size_t>(g)].outputs) {
                if (o.reset) {
                    showInitial(o);
                }
            }
        }
        s.open = open;
        return open;
    }

private:
    struct State {
        std::vector<const real_T*> enable;
        std::vector<const real_T*> trigger;
        bool rising = true;
        bool falling = false;
        int32_t outer = -1;
        uint64_t step = UINT64_MAX;
        bool open = false;
        double last = std::numeric_limits<double>::quiet_NaN();
    };

    void showInitial(const ConditionalOutput& o) {
        CompiledBlock& b = model_.blocks[o.block];
        if (o.initial.empty() || b.own_outputs.empty()) {
            return;
        }
        auto& buffer = b.own_outputs[0];
        for (size_t e = 0; e < buffer.size(); ++e) {
            buffer[e] = o.initial[e % o.initial.size()];
        }
    }

    CompiledModel& model_;
    std::vector<State> states_;
};

// One distinct sample time of the model, in steps: all its tasks hit together, at the steps
// offset, offset + period, ..., or only at step 0 for a constant one.
struct Rate {
    uint64_t period;  // 0 for a constant sample time
    uint64_t offset;
    bool discrete;    // a discrete sample time (not continuous, not constant)
    bool hits(uint64_t k) const noexcept {
        return period == 0 ? k == 0 : k >= offset && (k - offset) % period == 0;
    }
};

// A task as a step runs it: everything the step needs sits in the run itself, so that walking
// the list reads it in order and touches nothing else before the call: an S-function's method,
// handle, tid and the guards of its output buffers; a built-in block's function and view.
struct Run {
    using Method = void (*)(SimStruct*, int_T);
    Method method;  // an S-function's mdlOutputs in an outputs list, mdlUpdate in an updates list
    SimStruct* S;   // an S-function's handle, else nullptr
    const real_T* guard;               // of its first output buffer, else nullptr
    const real_T* const* more_guards;  // of the others
    uint32_t more_guard_count;
    int_T tid;
    uint32_t task;  // index into the tasks
    int32_t gate;   // the task's
    union {
        OutputFn output;  // a built-in block's, in an outputs list
        UpdateFn update;  // in an updates list
    };
    BlockIo* io;  // a built-in block's, else nullptr
};
static_assert(sizeof(Run) == 64);

// One entry of a list as the loop walks it, three words, of one of three kinds:
//   - a plain call (`guard` set): an S-function outside any conditional subsystem, with at most
//     one output port and one sample time (its task id is 0) and, in an outputs list, every
//     output element written once already. It is made from these fields alone; then its loop
//     guard and the failed word behind it are checked (guardOrFailure).
//   - a built-in block's function (`guard` null, `io` set), outside any conditional subsystem.
//   - anything else (both null): taken from the list's run at the same index.
// Each word the loop reads per call costs: a step is bound by loads more than by anything else,
// so an entry holds nothing a plain call does not read.
struct Call {
    union {
        Run::Method method;
        OutputFn output;
        UpdateFn update;
    };
    union {
        SimStruct* S;
        BlockIo* io;
    };
    const real_T* guard;  // its instance's loop guard
};
static_assert(sizeof(Call) == 24);

// The misuse hook's handler installed over a simulation's steps, and removed when they end.
struct BlockCalls {
    BlockCalls() noexcept { mx::setMisuseHandler(&Instance::reportMisuse, nullptr); }
    ~BlockCalls() { mx::clearMisuseHandler(); }
    BlockCalls(const BlockCalls&) = delete;
    BlockCalls& operator=(const BlockCalls&) = delete;
};

// The tasks that run at one step, in execution order, and the calls the loop walks for them.
struct StepList {
    std::vector<Run> runs;
    std::vector<Call> calls;
};

// All of a step's tasks for the outputs, and those whose update does something for the
// updates. `calls` follow the tracking of unwritten outputs as it was at `epoch`.
struct StepLists {
    StepList outputs;
    StepList updates;
    bool discrete_hit = false;  // a discrete sample time hits
    bool skipped = false;       // a variable-step model skips the step, unless it is step 0
    bool more = false;          // the step has more than outputs: updates, an observer, derivatives
    uint64_t epoch = UINT64_MAX;
};

// Which tasks run at each step. A model has few rates and, over its steps, few distinct sets
// of rates that hit together, so each set's lists are collected once (keyed by a bit mask of
// its rates) and a step walks only the tasks that run. When the hits repeat with a cycle of at
// most kMaxCycle steps (the least common multiple of the periods), each phase of the cycle
// also remembers its lists, and a step costs one look-up. Past the bounds (more than 64 rates,
// a full cache) a step's lists are collected into reused buffers, which stop allocating once
// they have grown to the longest lists.
class Schedule {
public:
    Schedule(const std::vector<Task>& tasks, std::vector<Rate> rates) : tasks_(tasks), rates_(std::move(rates)) {
        masked_ = rates_.size() <= 64;
        uint64_t cycle = 1;
        for (const Rate& r : rates_) {
            // The hits repeat from the last offset on; a constant rate's only hit is at step 0.
            periodic_from_ = std::max(periodic_from_, r.period == 0 ? uint64_t{1} : r.offset);
            if (r.period > 0) {
                cycle = std::lcm(cycle, std::min(r.period, kMaxCycle + 1));
                if (cycle > kMaxCycle) {
                    break;
                }
            }
        }
        if (masked_ && cycle <= kMaxCycle) {
            phases_.assign(cycle, nullptr);
        }
    }

    // The lists of step k; steps come in order from 0.
    StepLists& at(uint64_t k) {
        if (phases_.empty()) [[unlikely]] {
            return lookUp(k);
        }
        const size_t phase = phase_;
        phase_ = phase + 1 == phases_.size() ? 0 : phase + 1;
        StepLists* known = phases_[phase];  // only ever kept from periodic_from_ on
        if (known == nullptr) [[unlikely]] {
            StepLists& lists = lookUp(k);
            if (k >= periodic_from_ && &lists != &scratch_) {
                phases_[phase] = &lists;
            }
            return lists;
        }
        return *known;
    }

    // The length of the cycle the hits repeat with, 0 when they have none at() keeps.
    size_t cycle() const noexcept { return phases_.size(); }
    // The first step from which the hits follow the cycle.
    uint64_t periodicFrom() const noexcept { return periodic_from_; }
    // The lists of phase `phase` of the cycle (the steps k from periodicFrom() on with
    // k % cycle() == phase), collected if they are not known yet; nullptr when they would go
    // into the reused buffers (the cache is full).
    StepLists* phaseLists(size_t phase) {
        if (phases_[phase] == nullptr) {
            const uint64_t n = phases_.size();
            const uint64_t k = periodic_from_ + (phase + n - periodic_from_ % n) % n;
            StepLists& lists = lookUp(k);
            if (&lists != &scratch_) {
                phases_[phase] = &lists;
            }
        }
        return phases_[phase];
    }
    // Makes at() go on at step k, for a caller that took the lists of the steps before it from
    // phaseLists().
    void seek(uint64_t k) noexcept {
        if (!phases_.empty()) {
            phase_ = static_cast<size_t>(k % phases_.size());
        }
    }

private:
    static constexpr uint64_t kMaxCycle = 4096;
    static constexpr size_t kMaxCached = 256;

    StepLists& lookUp(uint64_t k) {
        uint64_t mask = 0;
        for (size_t r = 0; masked_ && r < rates_.size(); ++r) {
            mask |= rates_[r].hits(k) ? uint64_t{1} << r : 0;
        }
        if (masked_) {
            for (auto& [known, lists] : cache_) {
                if (known == mask) {
                    return lists;
                }
            }
            if (cache_.size() < kMaxCached) {
                cache_.emplace_back(mask, StepLists{});
                collect(k, cache_.back().second);
                return cache_.back().second;
            }
        }
        collect(k, scratch_);
        return scratch_;
    }

    void collect(uint64_t k, StepLists& out) const {
        out.outputs.runs.clear();
        out.updates.runs.clear();
        out.discrete_hit = false;
        out.epoch = UINT64_MAX;  // its calls are still to be made
        for (const Rate& r : rates_) {
            out.discrete_hit = out.discrete_hit || (r.discrete && r.hits(k));
        }
        for (size_t i = 0; i < tasks_.size(); ++i) {
            const Task& t = tasks_[i];
            if (!rates_[t.rate].hits(k)) {
                continue;
            }
            Run run{};
            run.tid = t.tid;
            run.task = static_cast<uint32_t>(i);
            run.gate = t.gate;
            run.output = t.output;
            run.io = t.builtin;
            if (t.instance != nullptr) {
                const auto guards = t.instance->guards();
                run.S = t.instance->handle();
                run.guard = guards.empty() ? nullptr : guards[0];
                run.more_guards = guards.empty() ? nullptr : guards.data() + 1;
                run.more_guard_count = guards.empty() ? 0 : static_cast<uint32_t>(guards.size() - 1);
                run.method = t.instance->module().methods().mdlOutputs;
            }
            // A block without mdlOutputs writes nothing: its outputs keep the zeros the
            // simulation started them with.
            // Neither does a built-in block without an output function.
            if (t.instance != nullptr ? run.method != nullptr : t.builtin == nullptr || t.output != nullptr) {
                out.outputs.runs.push_back(run);
            }
            if (t.runsUpdate()) {
                run.method = t.instance != nullptr ? t.instance->module().methods().mdlUpdate : nullptr;
                run.update = t.update;
                out.updates.runs.push_back(run);
            }
        }
    }

    const std::vector<Task>& tasks_;
    std::vector<Rate> rates_;
    bool masked_ = false;
    uint64_t periodic_from_ = 0;  // the first step from which the hits follow the cycle
    std::deque<std::pair<uint64_t, StepLists>> cache_;  // which keeps its elements in place as it grows
    std::vector<StepLists*> phases_;  // per phase of the cycle: its lists in cache_, nullptr unknown
    size_t phase_ = 0;
    StepLists scratch_;
};

// The never-written flags of the element at `value`, when an S-function instance writes it:
// found by address among every instance's output buffers, so that an element routed through a
// Mux or Demux keeps the flags of the block that writes it.
class WrittenFlags {
public:
    explicit WrittenFlags(const CompiledModel& model) {
        for (const CompiledBlock& b : model.blocks) {
            for (size_t p = 0; b.instance && p < b.output_widths.size(); ++p) {
                if (b.output_widths[p] > 0) {
                    ranges_.push_back({b.output(p), static_cast<size_t>(b.output_widths[p]), b.instance->unwritten(p)});
                }
            }
        }
        std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return std::less<>{}(a.data, b.data); });
    }

    const unsigned char* at(const real_T* value) const {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), value,
                                   [](const real_T* v, const Range& r) { return std::less<>{}(v, r.data); });
        if (it == ranges_.begin()) {
            return nullptr;
        }
        --it;
        const auto offset = static_cast<size_t>(value - it->data);
        return std::less<>{}(value, it->data + it->width) ? it->flags + offset : nullptr;
    }

private:
    struct Range {
        const real_T* data;
        size_t width;
        const unsigned char* flags;
    };
    std::vector<Range> ranges_;
};

std::vector<Signal> signalsOf(const CompiledModel& model, bool shown_only) {
    std::vector<Signal> out;
    const WrittenFlags flags(model);
    for (const CompiledBlock& b : model.blocks) {
        // A root-level Outport logs its input under its own path; a built-in type says what it logs.
        const bool root_outport = b.kind == BlockKind::Outport && b.output_widths.empty();
        const Logging logging = root_outport ? Logging::Inputs : b.builtin().type ? b.builtin().type->logging : Logging::None;
        if (logging == Logging::None || (shown_only && logging != Logging::Shown)) {
            continue;
        }
        for (size_t p = 0; p < b.input_widths.size(); ++p) {
            const size_t first = out.size();
            if (logging == Logging::Variable) {
                // Saved under the variable's name: "simout", "simout[2]".
                const std::string& variable = b.builtin().params[*paramIndex(*b.builtin().type, "VariableName")].text;
                for (int_T e = 0; e < b.input_widths[p]; ++e) {
                    out.push_back({b.input_widths[p] > 1 ? variable + "[" + std::to_string(e + 1) + "]" : variable,
                                   b.inputs(p)[static_cast<size_t>(e)], nullptr});
                }
            } else {
                addSignals(out, b.name, root_outport ? nullptr : "in", p, b.input_widths[p], b.inputs(p).data(), nullptr,
                           nullptr);
            }
            for (size_t k = first; k < out.size(); ++k) {
                out[k].unwritten = flags.at(out[k].value);
            }
        }
    }
    return out;
}

}  // namespace

std::vector<Signal> loggedSignals(const CompiledModel& model) { return signalsOf(model, false); }
std::vector<Signal> displaySignals(const CompiledModel& model) { return signalsOf(model, true); }

std::vector<Signal> outputSignals(const CompiledModel& model) {
    std::vector<Signal> out;
    for (const CompiledBlock& b : model.blocks) {
        for (size_t p = 0; !isVirtual(b.kind) && p < b.output_widths.size(); ++p) {
            addSignals(out, b.name, "out", p, b.output_widths[p], nullptr, b.output(p),
                       b.instance ? b.instance->unwritten(p) : nullptr);
        }
    }
    return out;
}

std::optional<uint64_t> stepCount(double stop, double h) {
    if (!std::isfinite(stop) || stop < 0.0 || !(h > 0.0)) {
        return std::nullopt;
    }
    // A stop time that is a whole number of steps to a relative 1e-9 (the rounding of decimals:
    // 1 / 1e-9 is 999999999.9999999) ends on that step.
    const double ratio = stop / h;
    const double whole = std::round(ratio);
    const double steps = (std::fabs(ratio - whole) <= 1e-9 * std::max(1.0, whole) ? whole : std::floor(ratio)) + 1.0;
    if (!(steps <= 0x1p53)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(steps);
}

// Everything a simulation fixes before its first step: the tasks in execution order, their
// rates and schedule, the built-in blocks' views and the conditional subsystems' gates.
struct Simulation::Setup {
    Setup(CompiledModel& m, Diagnostics& d) : model(m), diagnostics(d), gates(m) {
        for (uint32_t index : model.order) {
            CompiledBlock& b = model.blocks[index];
            if (b.builtin().type != nullptr && (b.builtin().type->output || b.builtin().type->update)) {
                computing.push_back(&b);
            }
        }
        views.emplace(computing, &model.clock);
        size_t next_view = 0;
        std::vector<Rate> rates;
        for (uint32_t index : model.order) {
            CompiledBlock& b = model.blocks[index];
            BlockIo* run = nullptr;
            StepFns fns;
            if (b.builtin().type != nullptr) {
                if (!b.builtin().type->output && !b.builtin().type->update) {
                    continue;  // its outputs stay as the compile left them
                }
                fns = views->functions(next_view);
                run = views->all()[next_view++];
            } else if (!b.instance && !(b.kind == BlockKind::Outport && !b.output_widths.empty())) {
                continue;  // a virtual block runs only as a conditional subsystem's Outport, holding its value
            }
            for (size_t tid = 0; tid < b.sample_times.size(); ++tid) {
                const SampleTime& st = b.sample_times[tid];
                Rate rate{1, 0, false};
                if (std::isinf(st.period)) {
                    rate.period = 0;
                } else if (st.period > 0.0) {
                    rate.period = static_cast<uint64_t>(std::llround(st.period / h));
                    rate.offset = static_cast<uint64_t>(std::llround(st.offset / h));
                    rate.discrete = true;
                }
                size_t r = 0;
                while (r < rates.size() && (rates[r].period != rate.period || rates[r].offset != rate.offset ||
                                            rates[r].discrete != rate.discrete)) {
                    ++r;
                }
                if (r == rates.size()) {
                    rates.push_back(rate);
                }
                tasks.push_back({b.instance.get(), run, fns.output, fns.update,
                                 index, static_cast<int_T>(tid), static_cast<uint32_t>(r), gates.gateOf(b.group)});
            }
            if (b.instance && b.instance->state().decl.continuous_states.value_or(0) > 0) {
                continuous.push_back(b.instance.get());
            }
        }
        // A variable-step model goes from hit to hit of its discrete sample times; with none,
        // every step of the grid is one.
        hits_only = model.settings.variable_step &&
                    std::any_of(rates.begin(), rates.end(), [](const Rate& r) { return r.discrete; });
        schedule.emplace(tasks, std::move(rates));
        plan_from = std::max<uint64_t>(schedule->periodicFrom(), 1);  // step 0 is never planned
        tracking.assign(tasks.size(), 0);
    }

    void fail(uint32_t block, double t, const std::string& what) {
        const CompiledBlock& b = model.blocks[block];
        diagnostics.error(b.line, "at t = " + formatDouble(t) + ", " + what + ": " +
                                      (b.instance ? b.instance->error().value_or(b.name) : b.name));
    }

    // Makes the calls of `list` for the blocks' tracking as it is now.
    void prepare(StepList& list, bool outputs) const {
        list.calls.resize(list.runs.size());
        for (size_t i = 0; i < list.runs.size(); ++i) {
            const Run& run = list.runs[i];
            Call& call = list.calls[i];
            call = {};
            if (run.gate >= 0) {
                continue;
            }
            if (run.io != nullptr) {
                call.io = run.io;
                call.output = run.output;  // or the update: the union's same member
                continue;
            }
            const real_T* const guard = run.S != nullptr ? tasks[run.task].instance->loopGuard() : nullptr;
            if (guard != nullptr && run.tid == 0 && run.more_guard_count == 0 && !(outputs && tracking[run.task] != 0)) {
                call.method = run.method;
                call.S = run.S;
                call.guard = guard;
            }
        }
    }

    // The lists of step k, their calls up to date.
    const StepLists& listsAt(uint64_t k) {
        StepLists& lists = schedule->at(k);
        refresh(lists);
        return lists;
    }

    // Brings the calls of `lists` up to date with the blocks' tracking and the observer.
    void refresh(StepLists& lists) const {
        if (lists.epoch != epoch) [[unlikely]] {
            prepare(lists.outputs, true);
            prepare(lists.updates, false);
            lists.skipped = hits_only && !lists.discrete_hit;
            lists.more = observing || !continuous.empty() || !lists.updates.calls.empty();
            lists.epoch = epoch;
        }
    }

    // Whether the plan is up to date for the steps from plan_from on, made anew when the
    // tracking or the observer changed since; false when the steps follow no cycle the schedule
    // keeps.
    bool planned() {
        if (plan_epoch == epoch) [[likely]] {
            return !plan.empty();
        }
        plan_epoch = epoch;
        plan.clear();
        const size_t cycle = schedule->cycle();
        for (size_t phase = 0; phase < cycle; ++phase) {
            StepLists* lists = schedule->phaseLists(phase);
            if (lists == nullptr) {
                plan.clear();
                break;
            }
            refresh(*lists);
            const bool plain = !lists->skipped && !lists->more;
            const Call* const calls = lists->outputs.calls.empty() ? &kNoCalls : lists->outputs.calls.data();
            plan.push_back({plain ? calls : nullptr, calls + lists->outputs.calls.size(), lists});
        }
        return !plan.empty();
    }

    // Walks one list of step k at time t: its outputs or its updates. False when a block
    // failed, its diagnostic reported; the blocks after it do not run. The misuse hook's
    // handler is installed (BlockCalls) and each plain call sets only its context; the
    // built-in blocks' functions in between call no array function. The handler is removed
    // around any other work of the host's.
    template <bool kOutputs>
    [[gnu::always_inline]] bool walk(const StepList& list, uint64_t k) {
        return walk<kOutputs>(list.calls.data(), list.calls.data() + list.calls.size(), [&list]() -> const StepList& { return list; }, k);
    }
    // The same over the calls from `first` to `last`, those of the list `listOf()` returns,
    // which only a call that is not plain or went wrong asks for: the time of the step too
    // (timeOf), so that neither is kept at hand over the calls.
    template <bool kOutputs, class ListOf>
    [[gnu::always_inline]] bool walk(const Call* const first, const Call* const last, const ListOf& listOf, uint64_t k) {
        for (const Call* at = first; at != last; ++at) {
            if (at->guard != nullptr) [[likely]] {
                // Read before the call, so that they stay in registers across it.
                SimStruct* const S = at->S;
                const real_T* const guard = at->guard;
                mx::setMisuseContext(S);
                at->method(S, 0);
                if (guardOrFailure(guard) != 0) [[unlikely]] {
                    mx::clearMisuseHandler();
                    const Run& run = listOf().runs[static_cast<size_t>(at - first)];
                    if (!checkCall(run, tRunningMethod)) {
                        fail(tasks[run.task].block, timeOf(k), kOutputs ? "outputs" : "update");
                        return false;
                    }
                    mx::setMisuseHandler(&Instance::reportMisuse, nullptr);
                }
            } else if (at->io != nullptr) {
                if constexpr (kOutputs) {
                    if (const char* error = at->output(*at->io)) [[unlikely]] {
                        mx::clearMisuseHandler();
                        return builtinFailed(listOf().runs[static_cast<size_t>(at - first)], timeOf(k), error);
                    }
                } else {
                    at->update(*at->io);
                }
            } else {
                mx::clearMisuseHandler();
                if (!other<kOutputs>(listOf().runs[static_cast<size_t>(at - first)], k, timeOf(k))) {
                    return false;
                }
                mx::setMisuseHandler(&Instance::reportMisuse, nullptr);
            }
        }
        return true;
    }

    // Step k at its lists: the outputs, the observer, the updates and the derivatives. False when
    // a block failed, its diagnostic reported. The hook and the method's name are as the loop
    // keeps them between the outputs of two steps, before and after.
    [[gnu::always_inline]] bool step(const StepLists& lists, uint64_t k, const StepObserver& observer) {
        if (lists.skipped && k > 0) {
            return true;
        }
        const double t = static_cast<double>(k) * h;
        model.clock = t;
        if (!walk<true>(lists.outputs, k)) {
            return false;
        }
        if (!lists.more) {
            return true;
        }
        if (observing) {
            mx::clearMisuseHandler();
            observer(k, t);
            mx::setMisuseHandler(&Instance::reportMisuse, nullptr);
        }
        if (!lists.updates.calls.empty()) {
            tRunningMethod = "mdlUpdate";
            if (!walk<false>(lists.updates, k)) {
                return false;
            }
        }
        if (!continuous.empty()) {
            mx::clearMisuseHandler();
            if (!derivatives(t)) {
                return false;
            }
            mx::setMisuseHandler(&Instance::reportMisuse, nullptr);
        }
        tRunningMethod = "mdlOutputs";
        return true;
    }

    // The time of step k, as the loop sets the model's clock.
    double timeOf(uint64_t k) const noexcept { return static_cast<double>(k) * h; }

    // Every block with continuous states gets its derivatives; false when one failed, reported.
    bool derivatives(double t) {
        for (Instance* instance : continuous) {
            if (!instance->derivatives()) {
                diagnostics.error(0, "at t = " + formatDouble(t) + ", derivatives: " + *instance->error());
                return false;
            }
        }
        return true;
    }

    [[gnu::noinline, gnu::cold]] bool builtinFailed(const Run& run, double t, const char* error) {
        const CompiledBlock& b = model.blocks[tasks[run.task].block];
        diagnostics.error(b.line, "at t = " + formatDouble(t) + ", outputs: " + b.name + ": " + error);
        return false;
    }

    // A run that is not a plain call nor a built-in block's function alone: one in a
    // conditional subsystem, a conditional Outport, an S-function with several outputs or with
    // output elements never written. False when it failed, its diagnostic reported.
    template <bool kOutputs>
    [[gnu::noinline]] bool other(const Run& run, uint64_t k, double t) {
        if (run.gate >= 0 && !gates.open(run.gate, k)) {
            return true;
        }
        if (run.io != nullptr) {
            if constexpr (kOutputs) {
                const char* error = run.output(*run.io);
                return error == nullptr || builtinFailed(run, t, error);
            } else {
                run.update(*run.io);
                return true;
            }
        }
        if (run.S == nullptr) {  // a conditional Outport takes its input's value
            CompiledBlock& b = model.blocks[tasks[run.task].block];
            for (size_t e = 0; e < b.own_outputs[0].size(); ++e) {
                b.own_outputs[0][e] = *b.own_inputs[0][e];
            }
            return true;
        }
        if (!call(run, kOutputs)) {
            fail(tasks[run.task].block, t, kOutputs ? "outputs" : "update");
            return false;
        }
        return true;
    }

    // An S-function's method at a step, through the run's own fields; the instance is reached
    // only while some of its output elements are still unwritten, or when the call went wrong.
    // The method's name is the running thread's already (the loop sets it).
    bool call(const Run& run, bool outputs) {
        if (outputs && tracking[run.task] != 0) {
            return trackedCall(run);
        }
        mx::setMisuseHandler(&Instance::reportMisuse, run.S);
        run.method(run.S, run.tid);
        Instance::leaveMethod();
        return callSucceeded(run);
    }

    // After a method of `run`'s: true when its guards are intact and it reported no failure,
    // else what checking the call finds.
    // The first output's guard is the loop's, with the block's failed word behind it.
    bool callSucceeded(const Run& run) {
        const uint64_t wrong = run.guard != nullptr ? guardOrFailure(run.guard) | moreDamage(run)
                                                    : static_cast<uint64_t>(stateOf(run.S)->failed);
        return wrong == 0 || checkCall(run, tRunningMethod);
    }

    // The guards of a run's outputs: the first at hand, the others through their list.
    static uint64_t damage(const Run& run) noexcept {
        uint64_t d = 0;
        if (run.guard != nullptr) {
            const real_T* const first = run.guard;
            d = guardDamage({&first, 1}) | moreDamage(run);
        }
        return d;
    }
    static uint64_t moreDamage(const Run& run) noexcept {
        return run.more_guard_count != 0 ? guardDamage({run.more_guards, run.more_guard_count}) : 0;
    }

    // A call around the host's marker in the output elements never written so far; once each
    // of them has been written, the block's later calls are plain.
    bool trackedCall(const Run& run) {
        Instance& instance = *tasks[run.task].instance;
        instance.markUnwritten();
        mx::setMisuseHandler(&Instance::reportMisuse, run.S);
        run.method(run.S, run.tid);
        Instance::leaveMethod();
        if (!instance.keepUnwritten()) {
            tracking[run.task] = 0;
            ++epoch;
        }
        return callSucceeded(run);
    }

    [[gnu::noinline, gnu::cold]] bool checkCall(const Run& run, const char* name) {
        Instance& instance = *tasks[run.task].instance;
        if (damage(run) != 0) {
            instance.overrun(name);
        }
        return instance.checkStatus();
    }

    CompiledModel& model;
    Diagnostics& diagnostics;
    const double h = model.fixedStep();
    Gates gates;
    std::vector<CompiledBlock*> computing;  // built-in blocks with something to run, in order
    std::optional<BuiltinViews> views;
    std::vector<Task> tasks;
    std::vector<Instance*> continuous;  // blocks with continuous states get their derivatives
    bool hits_only = false;
    std::optional<Schedule> schedule;
    std::vector<unsigned char> tracking;  // per task: its instance has output elements never written
    uint64_t epoch = 0;  // changes with `tracking` and the observer, so that the step lists are prepared anew
    // A step of the cycle as the loop runs it from plan_from on: the calls of its outputs when
    // it has nothing else to do, else `first` null and the step takes the general path.
    struct Planned {
        const Call* first;
        const Call* last;
        StepLists* lists;
    };
    static constexpr Call kNoCalls{};  // where a step with no outputs calls points
    std::vector<Planned> plan;  // per phase of the schedule's cycle
    uint64_t plan_epoch = UINT64_MAX;
    uint64_t plan_from = 1;  // the first step the plan holds for
    bool observing = false;  // the running steps have an observer
    bool started = false;
    bool ok = true;
    uint64_t next = 0;  // the next step
    uint64_t done = 0;  // steps completed
};

Simulation::Simulation(CompiledModel& model, Diagnostics& diagnostics)
    : s_(std::make_unique<Setup>(model, diagnostics)) {}

Simulation::~Simulation() { finish(); }

bool Simulation::start() {
    Setup& s = *s_;
    CompiledModel& model = s.model;
    s.started = true;
    model.clock = 0.0;
    for (BlockIo* view : s.views->all()) {
        BlockIo& io = *view;
        std::fill(io.x, io.x + io.c->states, 0.0);  // a second run starts afresh too
        if (io.c->type->start != nullptr) {
            io.c->type->start(io);
        }
    }
    for (uint32_t index : model.order) {
        CompiledBlock& b = model.blocks[index];
        if (b.instance && (!b.instance->start() || !b.instance->initializeConditions())) {
            s.fail(index, 0.0, "start");
            s.ok = false;
            break;
        }
    }
    for (uint32_t index : model.order) {
        CompiledBlock& b = model.blocks[index];
        if (s.ok && b.instance && !b.instance->beginSimulation()) {
            s.fail(index, 0.0, "start");
            s.ok = false;
        }
    }
    for (size_t i = 0; i < s.tasks.size(); ++i) {
        s.tracking[i] = s.tasks[i].instance != nullptr && s.tasks[i].instance->tracking() ? 1 : 0;
    }
    ++s.epoch;
    if (s.ok) {
        s.gates.start();
    }
    return s.ok;
}

uint64_t Simulation::run(uint64_t steps, const StepObserver& observer) {
    Setup& s = *s_;
    if (!s.ok) {
        return 0;
    }
    CompiledModel& model = s.model;
    const double h = s.h;
    const bool observing = static_cast<bool>(observer);
    if (observing != s.observing) {
        s.observing = observing;
        ++s.epoch;
    }
    const uint64_t first = s.next;
    const uint64_t end = first + steps;
    uint64_t k = first;
    bool failed = false;
    // Between the outputs of two steps the hook and the method's name stay as they are, unless
    // something else ran: the observer, updates, derivatives.
    const BlockCalls calls;
    tRunningMethod = "mdlOutputs";
    while (k < end && !failed) {
        if (k < s.plan_from || !s.planned()) {
            failed = !s.step(s.listsAt(k), k, observer);
            k += failed ? 0 : 1;
            continue;
        }
        // The steps of the cycle from the plan, with no look-up: those that only make outputs
        // calls walk them right here. A change of the blocks' tracking makes a new plan.
        const Setup::Planned* const plan = s.plan.data();
        const Setup::Planned* const plan_end = plan + s.plan.size();
        const uint64_t epoch = s.epoch;
        const Setup::Planned* next = plan + k % s.plan.size();
        for (; k < end; ++k) {
            const Setup::Planned& step = *next;
            next = next + 1 == plan_end ? plan : next + 1;
            if (step.first != nullptr) [[likely]] {
                model.clock = static_cast<double>(k) * h;
                failed = !s.walk<true>(step.first, step.last, [&step]() -> const StepList& { return step.lists->outputs; }, k);
            } else {
                failed = !s.step(*step.lists, k, observer);
            }
            if (failed || s.epoch != epoch) [[unlikely]] {
                k += failed ? 0 : 1;
                break;
            }
        }
        s.schedule->seek(failed ? k + 1 : k);
    }
    // A failed step is not done, but the next run would start after it.
    s.ok = !failed;
    s.next = s.ok ? end : k + 1;
    s.done += k - first;
    return k - first;
}

void Simulation::finish() {
    if (!s_ || !s_->started) {
        return;
    }
    Setup& s = *s_;
    s.started = false;
    CompiledModel& model = s.model;
    // Once any block's mdlStart has succeeded every block's mdlTerminate runs, also after a
    // failure, so that each can release what its start set up.
    bool any_started = false;
    for (const CompiledBlock& b : model.blocks) {
        any_started = any_started || (b.instance && b.instance->started());
    }
    for (uint32_t index : model.order) {
        CompiledBlock& b = model.blocks[index];
        if (!b.instance) {
            continue;
        }
        const bool was_ok = b.instance->ok();
        if (!b.instance->terminate(any_started) && was_ok) {
            s.fail(index, static_cast<double>(s.done) * s.h, "terminate");
        }
    }
}

uint64_t simulate(CompiledModel& model, uint64_t steps, const StepObserver& observer, Diagnostics& diagnostics) {
    Simulation simulation(model, diagnostics);
    const uint64_t done = simulation.start() ? simulation.run(steps, observer) : 0;
    simulation.finish();
    return done;
}

}  // namespace sfhost::model
