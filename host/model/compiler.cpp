#include "compiler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <queue>
#include <span>

#include "buffer_limit.hpp"
#include "record_writer.hpp"

namespace sfhost::model {

const real_T* CompiledBlock::output(size_t port) const {
    return instance ? instance->state().step.outputs[port] : own_outputs[port].data();
}

std::span<const real_T* const> CompiledBlock::inputs(size_t port) const {
    return instance ? static_cast<const Instance&>(*instance).inputPointers(port) : std::span<const real_T* const>(own_inputs[port]);
}

std::span<const real_T*> CompiledBlock::inputs(size_t port) {
    return instance ? instance->inputPointers(port) : std::span<const real_T*>(own_inputs[port]);
}

size_t CompiledModel::blockCount() const {
    return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), [](const CompiledBlock& b) { return !isVirtual(b.kind); }));
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string num(double v) { return formatDouble(v); }
std::string portName(const char* side, int32_t port) { return std::string(side) + " port " + std::to_string(port + 1); }

struct Edge {
    int32_t src_port;
    uint32_t dst;
    int32_t dst_port;
};

// How many steps of `step` make `value`, when that is a whole number: to a relative tolerance
// of 1e-9 for the rounding of decimal periods, but never more than a millionth of a step, so
// that a value of very many steps cannot pass by the tolerance alone.
std::optional<double> stepsIn(double value, double step) {
    const double ratio = value / step;
    const double whole = std::round(ratio);
    if (!std::isfinite(ratio) || std::fabs(ratio - whole) > std::min(1e-9 * std::max(1.0, whole), 1e-6)) {
        return std::nullopt;
    }
    return whole;
}

// The most steps the derived step may take for the shortest period or offset (the message
// below says so in words): beyond it the
// values have no common step worth the name (0.1 and the square root of 0.02 would need
// billions of steps), and the model must give its FixedStep.
constexpr double kMaxDerivedSteps = 1e6;

// The largest step that divides every period and offset, or nothing when there is none within
// kMaxDerivedSteps. The tolerant Euclid drifts by a few units in the last place (0.03 and 0.05
// give 0.009999999999999995), so its result is snapped to the shortest value divided by a whole
// number, and then to the shortest decimal of at most 12 digits that divides every value to
// within 1e-12 of a step (periods are written as decimals: 0.3 and 0.7 give 0.1, while 1/3
// and 0.5 keep 1/6 as it is).
std::optional<double> commonStep(const std::vector<double>& values) {
    double g = 0.0;
    for (double p : values) {
        if (g == 0.0) {
            g = p;
            continue;
        }
        double a = std::max(g, p);
        double b = std::min(g, p);
        const double tol = 1e-9 * b;
        while (b > tol) {
            const double r = std::fmod(a, b);
            a = b;
            b = (r > b - tol) ? 0.0 : r;
        }
        g = a;
    }
    if (values.empty() || !(g > 0.0)) {
        return std::nullopt;
    }
    const auto worst = [&](double step) {
        double error = 0.0;
        for (double v : values) {
            const auto steps = stepsIn(v, step);
            if (!steps) {
                return kInf;
            }
            error = std::max(error, std::fabs(v / step - *steps));
        }
        return error;
    };
    const double shortest = *std::min_element(values.begin(), values.end());
    const double whole = std::round(shortest / g);
    if (!(whole >= 1.0 && whole <= kMaxDerivedSteps) || worst(shortest / whole) == kInf) {
        return std::nullopt;
    }
    g = shortest / whole;
    for (int digits = 1; digits <= 12; ++digits) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*g", digits, g);
        if (const double decimal = std::strtod(text, nullptr); decimal > 0.0 && worst(decimal) <= 1e-12) {
            return decimal;
        }
    }
    return g;
}

class Compiler {
public:
    Compiler(ModelSpec& spec, const ModuleLoader& loader, Diagnostics& diag, int64_t max_width, int64_t max_total,
             ModelUse use)
        : spec_(spec), loader_(loader), diag_(diag), max_width_(max_width), max_total_(max_total), use_(use) {}

    // Every stage runs for the blocks without an error so far; a block that depends on a failed
    // one (through a width or an inherited sample time it cannot know) is left out without a
    // diagnostic of its own. So independent errors are all reported in one run.
    std::unique_ptr<CompiledModel> run() {
        m_ = std::make_unique<CompiledModel>();
        m_->file = spec_.file;
        m_->name = spec_.name;
        m_->settings = spec_.settings;
        m_->groups = spec_.groups;
        createBlocks();  // and every instance's size set-up
        declarePorts();
        wireLines();
        settle();
        checkLineWidths();  // the inputs are pointed at their drivers once the ports are placed
        sampleTimes();  // and then every instance's work widths
        executionOrder();  // the order depends only on the declared feedthrough and the lines
        checkSolver();
        releaseLines();
        if (diag_.hasErrors() || !placePorts()) {
            return nullptr;
        }
        return std::move(m_);
    }

private:
    // Moves every block's outputs (an S-function's with their guards), port tables and states
    // into one port memory in execution order, so that a step walks through it in order; then
    // points every input at what drives it. Every S-function block gets its packed handle, in
    // the same order.
    bool placePorts() {
        auto& blocks = m_->blocks;
        const size_t bytes = placed_.bytes;
        try {
            const bool simulated = use_ == ModelUse::Simulate;
            m_->port_memory = std::make_unique<PortMemory>(bytes, simulated);
            static_assert(sizeof(ssStepFields) == 64, "a handle fills one cache line");
            m_->handle_memory = std::make_unique<PortMemory>(PortMemory::bytes<ssStepFields>(placed_.instances), simulated);
        } catch (const std::bad_alloc&) {
            diag_.error(0, "cannot allocate the model's port memory of " + std::to_string(bytes) + " bytes");
            return false;
        }
        const std::vector<uint32_t>& order = m_->order;
        for (size_t k = 0; k < order.size(); ++k) {
            if (k + kAhead < order.size()) {
                prefetchInstance(order[k + kAhead]);
            }
            if (k + kAhead / 2 < order.size() && blocks[order[k + kAhead / 2]].instance) {
                // the start of the ports it moves (once its own lines are at hand)
                prefetchLines(blocks[order[k + kAhead / 2]].instance->state().own_ports.get(), 192);
            }
            CompiledBlock& b = blocks[order[k]];
            if (b.instance) {
                b.instance->placePorts(*m_->port_memory);
                b.instance->placeHandle(m_->handle_memory->take<ssStepFields>(1));
                continue;
            }
            for (std::span<real_T>& out : b.own_outputs) {
                real_T* to = m_->port_memory->take<real_T>(out.size());
                std::copy(out.begin(), out.end(), to);
                out = {to, out.size()};
            }
            real_T* states = m_->port_memory->take<real_T>(b.states.size());
            std::copy(b.states.begin(), b.states.end(), states);
            b.states = {states, b.states.size()};
        }
        m_->signal_memory.clear();
        pointInputs();
        return true;
    }

    // The lines and the compile's tables of them, which nothing needs once the order is found:
    // released before the port memory is allocated, so that the two are not held together.
    void releaseLines() {
        std::vector<Edge>().swap(edges_);
        std::vector<size_t>().swap(edges_at_);
        std::vector<char>().swap(cut_);
        std::vector<const Connection*>().swap(wired_);
        std::vector<size_t>().swap(first_in_);
        std::vector<size_t>().swap(first_out_);
        std::vector<size_t>().swap(times_at_);
        std::vector<BuiltinConfig*>().swap(config_of_);
        std::vector<BlockKind>().swap(kind_);
        std::vector<Connection>().swap(spec_.connections);
    }

    // A build generates code for a fixed-step target; a simulation steps a variable-step model
    // from sample hit to sample hit, which needs a model without continuous states.
    void checkSolver() {
        const Settings& s = m_->settings;
        if (!s.variable_step) {
            return;
        }
        if (use_ == ModelUse::Build) {
            diag_.error(s.solver_line, "Solver " + quote(s.solver) + " is a variable-step solver; build needs a "
                                       "fixed-step one, as code generation for the target does (e.g. FixedStepDiscrete)");
            return;
        }
        for (const CompiledBlock& b : m_->blocks) {
            if (b.instance && !failed_[indexOf(b)] && b.instance->state().decl.continuous_states.value_or(0) > 0) {
                diag_.error(b.line, b.name + ": the block has continuous states, and Solver " + quote(s.solver) +
                                        " is a variable-step solver; the host simulates discrete models only");
            }
        }
    }

    size_t indexOf(const CompiledBlock& b) const { return static_cast<size_t>(&b - m_->blocks.data()); }

    // How many blocks ahead a pass that calls every instance in turn asks for the next ones.
    static constexpr size_t kAhead = 16;
    // Asks the processor for block i's instance (every cache line of it), for a pass that calls
    // every instance in turn: at a hundred thousand blocks they lie far beyond the caches, and
    // each call begins by reading its instance. Nothing for a block without one.
    void prefetchInstance(size_t i) const {
        if (i < m_->blocks.size() && m_->blocks[i].instance) {
            prefetchLines(m_->blocks[i].instance.get(), sizeof(Instance));
        }
    }
    // The cache lines of the `bytes` from `at`, however much of them is memory of its own: a
    // prefetch never faults, and the addresses are only counted, not pointers formed.
    static void prefetchLines(const void* at, size_t bytes) {
        if (at == nullptr) {
            return;
        }
        const auto first = reinterpret_cast<uintptr_t>(at);
        for (size_t line = 0; line < bytes; line += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(first + line));
        }
    }

    void blockError(CompiledBlock& b, const std::string& message) {
        failed_[indexOf(b)] = true;
        diag_.error(b.line, message);
    }

    // Every block from its flattened description, in file order; then the descriptions are released,
    // keeping aside only what the instances and the virtual blocks' ports still need, and each
    // S-function block gets its module (each loaded once) and its instance, which runs its size
    // set-up; then the block's declared ports go into the model's table, while it is at hand.
    void createBlocks() {
        const size_t n = spec_.blocks.size();
        std::vector<std::string> functions(n);
        std::vector<std::vector<mx::MxPtr>> params(n);
        virtual_ports_.assign(n, {0, 0});
        failed_.assign(n, 0);
        config_of_.assign(n, nullptr);
        kind_.assign(n, BlockKind::SFunction);
        m_->blocks.reserve(n);
        size_t text_bytes = 0;
        for (const BlockSpec& s : spec_.blocks) {
            text_bytes += s.type.size() + s.name.size() + 2;
        }
        m_->texts = std::make_unique_for_overwrite<char[]>(text_bytes);
        char* text_at = m_->texts.get();
        const auto keep = [&text_at](const std::string& text) {
            const StoredText kept(text_at, text.size());
            text_at = std::copy(text.begin(), text.end(), text_at);
            *text_at++ = '\0';
            return kept;
        };
        m_->builtins.reserve(static_cast<size_t>(std::count_if(
            spec_.blocks.begin(), spec_.blocks.end(), [](const BlockSpec& s) { return s.builtin != nullptr; })));
        for (size_t i = 0; i < n; ++i) {
            BlockSpec& s = spec_.blocks[i];
            CompiledBlock& b = m_->blocks.emplace_back();
            b.kind = s.kind;
            kind_[i] = s.kind;
            b.type = keep(s.type);
            b.name = keep(s.name);  // the full path
            b.group = s.group;
            b.widths = std::move(s.widths);
            b.line = s.line;
            if (s.builtin != nullptr) {
                b.config = &m_->builtins.emplace_back(std::move(*s.builtin));
                s.builtin.reset();  // while at hand, rather than when the descriptions are released
                config_of_[i] = b.config;
                const BuiltinType* type = b.config->type;
                inherits_from_outputs_ = inherits_from_outputs_ || (type != nullptr && type->inherits_from_outputs);
                relates_rates_ = relates_rates_ || (type != nullptr && type->rates != nullptr);
            }
            failed_[i] = s.broken;
            virtual_ports_[i] = {s.inputs, s.outputs};
            if (s.kind == BlockKind::SFunction) {
                functions[i] = std::move(s.function);
                params[i] = std::move(s.params);
            }
        }
        std::vector<BlockSpec>().swap(spec_.blocks);
        size_t param_count = 0;
        for (const auto& p : params) {
            param_count += p.size();
        }
        m_->param_table = std::make_unique<const mxArray*[]>(param_count);
        const mxArray** next_param = m_->param_table.get();

        constexpr size_t kChunk = CompiledModel::kInstanceChunk;
        size_t slots_left = 0;  // in the last chunk of the instance storage
        const auto nextSlot = [&] {
            if (slots_left == 0) {
                m_->instance_storage.push_back(std::make_unique_for_overwrite<InstanceSlot[]>(kChunk));
                slots_left = kChunk;
            }
            return &m_->instance_storage.back()[kChunk - slots_left--];
        };
        std::unordered_map<std::string, const Module*> loaded;
        std::unordered_map<std::string, std::string> refused;  // name -> load error, reported once
        std::vector<size_t> unsized;                           // blocks whose size set-up failed
        const auto create = [&](size_t i) {
            if (kind_[i] != BlockKind::SFunction || failed_[i]) {
                return;
            }
            CompiledBlock& b = m_->blocks[i];
            const std::string& function = functions[i];
            const Module* module = nullptr;
            if (const auto it = loaded.find(function); it != loaded.end()) {
                module = it->second;
            } else if (refused.contains(function)) {
                failed_[i] = true;
                return;
            } else {
                try {
                    m_->modules.push_back(std::make_unique<Module>(loader_.load(function)));
                    module = m_->modules.back().get();
                    loaded.emplace(function, module);
                } catch (const LoadError& e) {
                    refused.emplace(function, e.what());
                    blockError(b, b.name + ": FunctionName " + quote(function) + ": " + e.what());
                    return;
                }
            }
            InstanceSlot* slot = nextSlot();
            const std::span<const mxArray*> table(next_param, params[i].size());
            for (mx::MxPtr& p : params[i]) {
                *next_param++ = p.release();
            }
            std::vector<mx::MxPtr>().swap(params[i]);
            b.instance.reset(new (slot) Instance(*module, Instance::Kept{b.name, table}, Faults{}, max_width_));
            b.instance->followClock(&m_->clock);
            b.instance->state().model_name = m_->name.c_str();
            b.instance->setFirstPortNumber(1);
            // The size set-up runs while the new instance is at hand (a pass of its own over
            // every instance costs as much again at a hundred thousand blocks, far beyond the
            // caches); its errors follow every module's, as those of the next stage.
            if (!b.instance->initializeSizes()) {
                unsized.push_back(i);
            }
        };
        first_in_.assign(n + 1, 0);
        first_out_.assign(n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            create(i);
            declare(i, unsized.empty() || unsized.back() != i);
        }
        m_->port_declarations.shrink_to_fit();
        for (const size_t i : unsized) {
            blockError(m_->blocks[i], *m_->blocks[i].instance->error());
        }
    }

    // Block i's declared ports, appended to the model's table of them while the block is at hand:
    // a built-in type's from its data sheet, an S-function's from its size set-up (none when that
    // failed), a virtual block's all dynamically sized unless a Mux or Demux gives their widths.
    // Its inputs' widths, then their feedthrough, then its outputs' widths.
    void declare(size_t i, bool sized) {
        std::vector<int_T>& table = m_->port_declarations;
        // `count` entries, the first from `values` and the rest `otherwise`.
        const auto append = [&](std::span<const int_T> values, size_t count, int_T otherwise) {
            const size_t given = std::min(values.size(), count);
            table.insert(table.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(given));
            table.insert(table.end(), count - given, otherwise);
        };
        if (config_of_[i] != nullptr && config_of_[i]->type != nullptr) {
            const BuiltinConfig& c = *config_of_[i];
            append(c.inputs, c.inputs.size(), DYNAMICALLY_SIZED);
            append(c.feedthrough, c.inputs.size(), DYNAMICALLY_SIZED);
            append(c.outputs, c.outputs.size(), DYNAMICALLY_SIZED);
            first_in_[i + 1] = first_in_[i] + c.inputs.size();
            first_out_[i + 1] = first_out_[i] + c.outputs.size();
        } else if (isVirtual(kind_[i])) {
            const CompiledBlock& b = m_->blocks[i];
            const auto in = static_cast<size_t>(virtual_ports_[i].first);
            const auto out = static_cast<size_t>(virtual_ports_[i].second);
            const std::span<const int_T> widths(b.widths);
            append(b.kind == BlockKind::Mux ? widths : std::span<const int_T>(), in, DYNAMICALLY_SIZED);
            append({}, in, 1);
            append(b.kind == BlockKind::Demux ? widths : std::span<const int_T>(), out, DYNAMICALLY_SIZED);
            first_in_[i + 1] = first_in_[i] + in;
            first_out_[i + 1] = first_out_[i] + out;
        } else if (kind_[i] == BlockKind::SFunction && !failed_[i] && sized && m_->blocks[i].instance) {
            const Declarations& d = m_->blocks[i].instance->state().decl;
            const std::span<const PortDecl> ins = d.inputs ? std::span<const PortDecl>(*d.inputs) : std::span<const PortDecl>();
            const std::span<const PortDecl> outs =
                d.outputs ? std::span<const PortDecl>(*d.outputs) : std::span<const PortDecl>();
            for (const PortDecl& p : ins) {
                table.push_back(p.width.value_or(DYNAMICALLY_SIZED));
            }
            for (const PortDecl& p : ins) {
                table.push_back(p.direct_feedthrough);
            }
            for (const PortDecl& p : outs) {
                table.push_back(p.width.value_or(DYNAMICALLY_SIZED));
            }
            first_in_[i + 1] = first_in_[i] + ins.size();
            first_out_[i + 1] = first_out_[i] + outs.size();
        } else {
            first_in_[i + 1] = first_in_[i];
            first_out_[i + 1] = first_out_[i];
        }
    }

    // Every block's views of the model's port tables, once the declarations are complete.
    void declarePorts() {
        auto& blocks = m_->blocks;
        const size_t n = blocks.size();
        m_->port_drivers.assign(first_in_[n], std::nullopt);
        m_->port_widths.assign(first_in_[n] + first_out_[n], 0);
        for (size_t i = 0; i < n; ++i) {
            CompiledBlock& b = blocks[i];
            b.declared_inputs = inputDecl(i);
            b.feedthrough = feedthroughOf(i);
            b.declared_outputs = outputDecl(i);
            b.drivers = driversOf(i);
        }
        std::vector<std::pair<int, int>>().swap(virtual_ports_);
    }

    // Every line whose ends exist becomes its input's driver. A line from a block that failed, or
    // from an output port that does not exist, is cut: its input counts as driven (no warning,
    // no second driver) but its width and rate are unknown, and what depends on them is left out.
    // The ports and drivers come from the flat tables, so that a line reads its blocks only for a
    // diagnostic.
    void wireLines() {
        auto& blocks = m_->blocks;
        cut_.assign(m_->port_drivers.size(), 0);
        for (const Connection& c : spec_.connections) {
            if (failed_[c.dst_block]) {
                continue;
            }
            const bool src_failed = failed_[c.src_block] != 0;
            bool cut = src_failed;
            const size_t outputs = first_out_[c.src_block + 1] - first_out_[c.src_block];
            if (!src_failed && static_cast<size_t>(c.src_port) >= outputs) {
                diag_.error(c.line, "a Line starts at " + portName("output", c.src_port) + " of '" +
                                        blocks[c.src_block].name + "', which has " + std::to_string(outputs) +
                                        " output ports");
                cut = true;
            }
            const size_t inputs = first_in_[c.dst_block + 1] - first_in_[c.dst_block];
            if (static_cast<size_t>(c.dst_port) >= inputs) {
                diag_.error(c.line, "a Line ends at " + portName("input", c.dst_port) + " of '" +
                                        blocks[c.dst_block].name + "', which has " + std::to_string(inputs) +
                                        " input ports");
                continue;
            }
            auto& driver = m_->port_drivers[first_in_[c.dst_block] + static_cast<size_t>(c.dst_port)];
            if (driver) {
                diag_.error(c.line, portName("input", c.dst_port) + " of '" + blocks[c.dst_block].name +
                                        "' is driven twice: by " + portName("output", driver->port) + " of '" +
                                        blocks[driver->block].name + "' and by " + portName("output", c.src_port) +
                                        " of '" + blocks[c.src_block].name + "'");
                continue;
            }
            driver = Endpoint{static_cast<uint32_t>(c.src_block), c.src_port};
            if (cut) {
                cut_[first_in_[c.dst_block] + static_cast<size_t>(c.dst_port)] = 1;
                continue;
            }
            wired_.push_back(&c);
        }
        // The wired lines grouped by their source block, in line order (a counting sort).
        const size_t n = blocks.size();
        edges_at_.assign(n + 1, 0);
        for (const Connection* c : wired_) {
            ++edges_at_[c->src_block + 1];
        }
        std::partial_sum(edges_at_.begin(), edges_at_.end(), edges_at_.begin());
        edges_.resize(wired_.size());
        for (const Connection* c : wired_) {  // edges_at_[i] moves on to the start of block i + 1
            edges_[edges_at_[c->src_block]++] = {c->src_port, static_cast<uint32_t>(c->dst_block), c->dst_port};
        }
        std::move_backward(edges_at_.begin(), edges_at_.end() - 1, edges_at_.end());
        edges_at_[0] = 0;
        if (diag_.hasErrors()) {
            return;  // a Line that did not read would show as a missing one
        }
        // Through the flat tables of drivers, so that only a block with an open input is visited.
        for (size_t i = 0; i < n; ++i) {
            for (size_t k = first_in_[i]; k < first_in_[i + 1]; ++k) {
                if (!m_->port_drivers[k]) {
                    const CompiledBlock& b = blocks[i];
                    diag_.warning(b.line, "'" + b.name + "': " + portName("input", static_cast<int32_t>(k - first_in_[i])) +
                                              " is not connected; it reads zeros");
                }
            }
        }
    }

    // Block i's declared ports, feedthrough, drivers and sample times, as its spans view them,
    // found through the offsets alone, so that a pass over them does not read the blocks.
    std::span<int_T> inputDecl(size_t i) const {
        return {m_->port_declarations.data() + 2 * first_in_[i] + first_out_[i], first_in_[i + 1] - first_in_[i]};
    }
    std::span<int_T> feedthroughOf(size_t i) const {
        const size_t in = first_in_[i + 1] - first_in_[i];
        return {m_->port_declarations.data() + 2 * first_in_[i] + first_out_[i] + in, in};
    }
    std::span<int_T> outputDecl(size_t i) const {
        const size_t in = first_in_[i + 1] - first_in_[i];
        return {m_->port_declarations.data() + 2 * first_in_[i] + first_out_[i] + 2 * in, first_out_[i + 1] - first_out_[i]};
    }
    std::span<std::optional<Endpoint>> driversOf(size_t i) const {
        return {m_->port_drivers.data() + first_in_[i], first_in_[i + 1] - first_in_[i]};
    }
    std::span<SampleTime> timesOf(size_t i) const {
        return {m_->sample_times.data() + times_at_[i], times_at_[i + 1] - times_at_[i]};
    }
    bool inheritsAt(size_t i) const { return std::ranges::any_of(timesOf(i), inherited); }

    std::span<const Edge> consumers(size_t block) const {
        return {edges_.data() + edges_at_[block], edges_.data() + edges_at_[block + 1]};
    }
    // Whether block i's input k has a cut line.
    bool cut(size_t block, size_t k) const { return cut_[first_in_[block] + k] != 0; }
    bool anyCut(size_t block) const {
        const std::span<const char> inputs(cut_.data() + first_in_[block], cut_.data() + first_in_[block + 1]);
        return std::ranges::any_of(inputs, [](char c) { return c != 0; });
    }

    // Whether the line `e` from block `src` puts `src` first: it enters a direct-feedthrough input,
    // from an output that is not one the block's update writes ahead for its next hit (a state
    // port), which is up to date before the block runs.
    bool orders(uint32_t src, const Edge& e) const {
        return feedthroughOf(e.dst)[static_cast<size_t>(e.dst_port)] != 0 && !writtenAhead(src, e.src_port);
    }
    bool writtenAhead(uint32_t block, int32_t port) const {
        if (config_of_[block] == nullptr) {
            return false;
        }
        const auto& ahead = config_of_[block]->state_outputs;
        return static_cast<size_t>(port) < ahead.size() && ahead[static_cast<size_t>(port)] != 0;
    }

    // Sources before what they drive over the lines into direct-feedthrough inputs; `leftover`
    // gets the blocks on or behind a cycle of them.
    std::vector<uint32_t> topological(std::vector<uint32_t>& leftover) const {
        const auto& blocks = m_->blocks;
        std::vector<uint32_t> indegree(blocks.size(), 0);
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            for (const Edge& e : consumers(i)) {
                indegree[e.dst] += orders(i, e) ? 1 : 0;
            }
        }
        std::vector<uint32_t> order;
        order.reserve(blocks.size());
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            if (indegree[i] == 0) {
                order.push_back(i);
            }
        }
        for (size_t head = 0; head < order.size(); ++head) {
            for (const Edge& e : consumers(order[head])) {
                if (orders(order[head], e) && --indegree[e.dst] == 0) {
                    order.push_back(e.dst);
                }
            }
        }
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            if (indegree[i] != 0) {
                leftover.push_back(i);
            }
        }
        return order;
    }

    // ---- widths ------------------------------------------------------------------------------

    static constexpr int_T kOpen = -1;  // not known yet
    static constexpr int_T kCut = -2;   // comes from a failed block: never known

    // Widths settle to a fixed point, whatever the file order and however the lines loop:
    // - a fixed port has its own width;
    // - a dynamically sized input takes its driver's output width (1 when unconnected);
    // - a dynamically sized output takes input 0's width when input 0 is driven, else the width
    //   of the fixed inputs it drives when they agree;
    // known widths spread along the lines until nothing changes; then each output still open
    // (one on a loop that no known width reaches) settles to 1 and spreads in turn. Every port is
    // set once and every line followed once. A block with a width from a failed block is left out.
    void settle() {
        auto& blocks = m_->blocks;
        const size_t n = blocks.size();
        // Flat port tables: block i's outputs are first_out[i] ..., its inputs first_in[i] ...
        const std::vector<size_t>& first_out = first_out_;
        const std::vector<size_t>& first_in = first_in_;
        // The lines from each output, grouped by output (a counting sort keeps it linear).
        std::vector<size_t> fan_start(first_out[n] + 1, 0);
        for (uint32_t i = 0; i < n; ++i) {
            for (const Edge& e : consumers(i)) {
                ++fan_start[first_out[i] + static_cast<size_t>(e.src_port) + 1];
            }
        }
        for (size_t k = 1; k < fan_start.size(); ++k) {
            fan_start[k] += fan_start[k - 1];
        }
        std::vector<const Edge*> fan(fan_start.back());
        {
            std::vector<size_t> at(fan_start.begin(), fan_start.end() - 1);
            for (uint32_t i = 0; i < n; ++i) {
                for (const Edge& e : consumers(i)) {
                    fan[at[first_out[i] + static_cast<size_t>(e.src_port)]++] = &e;
                }
            }
        }

        std::vector<int_T> out_w(first_out[n], kOpen);
        std::vector<int_T> in_w(first_in[n], kOpen);
        // What the width rules ask of block i, from the flat tables rather than the block.
        const auto follows0 = [&](uint32_t i) { return first_in[i + 1] > first_in[i] && driversOf(i)[0].has_value(); };
        const auto anyDriven = [&](uint32_t i) {
            return std::ranges::any_of(driversOf(i), [](const auto& d) { return d.has_value(); });
        };
        const auto rule = [&](uint32_t i) {
            const BuiltinConfig* c = config_of_[i];
            return c != nullptr && c->type != nullptr ? std::optional<WidthRule>(c->width) : std::nullopt;
        };
        const auto widest = [&](uint32_t i) { return rule(i) == WidthRule::Expand; };
        // Dimensions travel with the widths: out_dims of an output set with its width.
        std::vector<Dims> out_dims(first_out[n]);
        const auto shaped = [&](uint32_t i) { return rule(i) == WidthRule::Shaped; };
        // The dimensions of what drives input k of block i: a matrix as wide as the input, else 1-D.
        const auto inputDims = [&](uint32_t i, size_t k) -> Dims {
            const auto& d = driversOf(i)[k];
            const int_T w = in_w[first_in[i] + k];
            if (!d || w < 0) {
                return {};
            }
            const Dims dims = out_dims[first_out[d->block] + static_cast<size_t>(d->port)];
            return dims.matrix() && int64_t{dims.rows} * dims.cols == w ? dims : Dims{};
        };
        // A shaped block's output once every input is known: the size of the dimensions its type's
        // shape gives (kept for what it drives), else input 0's width, and its settle says why.
        const auto shapeOf = [&](uint32_t i) -> std::optional<int_T> {
            BuiltinConfig& c = *config_of_[i];
            std::vector<int_T> widths;
            std::vector<Dims> dims;
            for (size_t k = 0; k < first_in[i + 1] - first_in[i]; ++k) {
                const int_T in = in_w[first_in[i] + k];
                if (in == kCut || in == kOpen) {
                    return in == kCut ? std::optional<int_T>(kCut) : std::nullopt;
                }
                widths.push_back(in);
                dims.push_back(inputDims(i, k));
            }
            const std::optional<Dims> shape = c.type->shape(c, widths, dims);
            const int64_t size = shape ? int64_t{shape->rows} * shape->cols : -1;
            c.output_dims.assign(1, size >= 0 && size <= INT32_MAX ? *shape : Dims{});
            return size >= 0 && size <= INT32_MAX ? static_cast<int_T>(size) : (widths.empty() ? 1 : widths[0]);
        };
        // The width block i's dynamically sized outputs take from its inputs, once it is known:
        // input 0's, or for a block that takes the widest input the first input wider than 1
        // (1 once every input is known to be 1); a width from a failed block stays unknown.
        const auto fromInputs = [&](uint32_t i) -> std::optional<int_T> {
            if (shaped(i)) {
                return shapeOf(i);
            }
            if (!widest(i)) {
                const int_T in = follows0(i) ? in_w[first_in[i]] : kOpen;
                return in != kOpen ? std::optional<int_T>(in) : std::nullopt;
            }
            if (!anyDriven(i)) {
                return std::nullopt;
            }
            bool all = true;
            for (size_t k = 0; k < first_in[i + 1] - first_in[i]; ++k) {
                const int_T in = in_w[first_in[i] + k];
                if (in == kCut || (in != kOpen && in != 1)) {
                    return in;
                }
                all = all && in != kOpen;
            }
            return all ? std::optional<int_T>(1) : std::nullopt;
        };
        // A built-in block's output dimensions: its type's own (a Constant's matrix, a product's
        // shape) when as wide as the output, else for an element-wise type those of an input as wide.
        const auto dimsOf = [&](uint32_t i, size_t p, int_T w) -> Dims {
            if (config_of_[i] == nullptr || config_of_[i]->type == nullptr) {
                return {};
            }
            const BuiltinConfig& c = *config_of_[i];
            if (p < c.output_dims.size()) {
                const Dims d = c.output_dims[p];
                return d.matrix() && int64_t{d.rows} * d.cols == w ? d : Dims{};
            }
            for (size_t k = 0; c.width == WidthRule::Expand && k < first_in[i + 1] - first_in[i]; ++k) {
                if (in_w[first_in[i] + k] == w && inputDims(i, k).matrix()) {
                    return inputDims(i, k);
                }
            }
            return {};
        };
        std::vector<std::pair<uint32_t, size_t>> work;  // outputs just set
        const auto setOutput = [&](uint32_t i, size_t p, int_T w) {
            out_w[first_out[i] + p] = w;
            out_dims[first_out[i] + p] = dimsOf(i, p, w);
            work.emplace_back(i, p);
        };
        // A Mux's output is as wide as all its inputs once they are known; a Demux's outputs of
        // any width share what its input has left over the given ones, equally.
        const auto routeWidths = [&](uint32_t i) {
            int64_t known = 0;
            for (size_t k = 0; k < first_in[i + 1] - first_in[i]; ++k) {
                const int_T w = in_w[first_in[i] + k];
                if (w < 0) {
                    return;
                }
                known += w;
            }
            if (kind_[i] == BlockKind::Mux) {
                if (out_w[first_out[i]] == kOpen && known <= INT32_MAX) {
                    setOutput(i, 0, static_cast<int_T>(known));
                }
                return;
            }
            int64_t open = 0;
            const std::span<const int_T> declared = outputDecl(i);
            for (const int_T w : declared) {
                open += w == DYNAMICALLY_SIZED ? 1 : 0;
                known -= w == DYNAMICALLY_SIZED ? 0 : w;
            }
            if (open == 0 || known < 0 || known % open != 0) {
                return;  // the settle reports what does not split
            }
            for (size_t q = 0; q < declared.size(); ++q) {
                if (out_w[first_out[i] + q] == kOpen) {
                    setOutput(i, q, static_cast<int_T>(known / open));
                }
            }
        };
        const auto spread = [&]() {
            while (!work.empty()) {
                const auto [i, p] = work.back();
                work.pop_back();
                const int_T w = out_w[first_out[i] + p];
                const size_t o = first_out[i] + p;
                for (size_t k = fan_start[o]; k < fan_start[o + 1]; ++k) {
                    const Edge& e = *fan[k];
                    const auto port = static_cast<size_t>(e.dst_port);
                    int_T& in = in_w[first_in[e.dst] + port];
                    if (in != kOpen || inputDecl(e.dst)[port] != DYNAMICALLY_SIZED) {
                        continue;
                    }
                    in = w;
                    if (routesAt(e.dst)) {
                        routeWidths(e.dst);
                        continue;
                    }
                    const auto taken = fromInputs(e.dst);
                    for (size_t q = 0; taken && q < first_out[e.dst + 1] - first_out[e.dst]; ++q) {
                        if (out_w[first_out[e.dst] + q] == kOpen) {
                            setOutput(e.dst, q, *taken);
                        }
                    }
                }
            }
        };

        for (uint32_t i = 0; i < n; ++i) {
            if (failed_[i]) {
                continue;
            }
            const std::span<const int_T> declared = inputDecl(i);
            const std::span<const std::optional<Endpoint>> drivers = driversOf(i);
            for (size_t k = 0; k < declared.size(); ++k) {
                int_T& in = in_w[first_in[i] + k];
                if (declared[k] != DYNAMICALLY_SIZED) {
                    in = declared[k];
                } else if (cut(i, k)) {
                    in = kCut;
                } else if (!drivers[k]) {
                    in = 1;
                }
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (failed_[i]) {
                continue;
            }
            const std::span<const int_T> declared = outputDecl(i);
            if (routesAt(i)) {
                for (size_t p = 0; p < declared.size(); ++p) {
                    if (declared[p] != DYNAMICALLY_SIZED) {
                        setOutput(i, p, declared[p]);
                    }
                }
                routeWidths(i);
                continue;
            }
            for (size_t p = 0; p < declared.size(); ++p) {
                if (declared[p] != DYNAMICALLY_SIZED) {
                    setOutput(i, p, declared[p]);
                } else if (widest(i) || shaped(i) ? anyDriven(i) : follows0(i)) {
                    if (const auto in = fromInputs(i)) {
                        setOutput(i, p, *in);
                    }
                } else if (const auto agreed = agreedWidth(first_out[i] + p, fan_start, fan)) {
                    setOutput(i, p, *agreed);
                }
            }
        }
        spread();
        for (uint32_t i = 0; i < n; ++i) {
            for (size_t p = 0; !failed_[i] && p < first_out[i + 1] - first_out[i]; ++p) {
                if (out_w[first_out[i] + p] == kOpen) {
                    setOutput(i, p, 1);
                    spread();
                }
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (config_of_[i] == nullptr || failed_[i]) {
                continue;
            }
            BuiltinConfig& c = *config_of_[i];
            c.input_dims.assign(first_in[i + 1] - first_in[i], Dims{});
            for (size_t k = 0; k < c.input_dims.size(); ++k) {
                c.input_dims[k] = inputDims(i, k);
            }
        }
        if (const auto error = bufferTotalError(blocks, first_in, first_out, in_w, out_w, max_width_, max_total_)) {
            diag_.error(0, *error);
            std::fill(failed_.begin(), failed_.end(), 1);  // nothing is allocated
            return;
        }

        // Each block settles after the blocks its dynamically sized inputs take their widths
        // from (a loop of them is entered at its first block in file order), so a block whose
        // settle fails leaves out what took a width from it, without a diagnostic of its own.
        const auto takesWidth = [&](const Edge& e) {
            return inputDecl(e.dst)[static_cast<size_t>(e.dst_port)] == DYNAMICALLY_SIZED;
        };
        std::vector<uint32_t> waiting(n, 0);  // lines into dynamically sized inputs not yet settled
        for (uint32_t i = 0; i < n; ++i) {
            for (const Edge& e : consumers(i)) {
                waiting[e.dst] += takesWidth(e) ? 1 : 0;
            }
        }
        std::vector<char> done(n, 0);
        std::vector<uint32_t> ready;
        for (uint32_t i = 0; i < n; ++i) {
            if (waiting[i] == 0) {
                ready.push_back(i);
            }
        }
        uint32_t next_unsettled = 0;  // for entering a loop: every block before it is done
        while (true) {
            if (ready.empty()) {
                while (next_unsettled < n && done[next_unsettled]) {
                    ++next_unsettled;
                }
                if (next_unsettled == n) {
                    break;
                }
                ready.push_back(next_unsettled);
            }
            const uint32_t i = ready.back();
            ready.pop_back();
            if (done[i]) {
                continue;
            }
            done[i] = 1;
            settleBlock(i, std::span<const int_T>(in_w.data() + first_in[i], first_in[i + 1] - first_in[i]),
                        std::span<const int_T>(out_w.data() + first_out[i], first_out[i + 1] - first_out[i]));
            for (const Edge& e : consumers(i)) {
                if (!takesWidth(e)) {
                    continue;
                }
                if (!blocks[i].settled && !failed_[e.dst] && !done[e.dst]) {
                    failed_[e.dst] = true;  // its width came from a failed block, which has its diagnostic
                }
                if (--waiting[e.dst] == 0) {
                    ready.push_back(e.dst);
                }
            }
        }
    }

    // Settles block `i` to the widths found for its ports, unless it failed or depends on a block
    // that did.
    void settleBlock(uint32_t i, std::span<const int_T> ins, std::span<const int_T> outs) {
        CompiledBlock& b = m_->blocks[i];
        if (failed_[indexOf(b)]) {
            return;
        }
        if (std::find(ins.begin(), ins.end(), kCut) != ins.end() ||
            std::find(outs.begin(), outs.end(), kCut) != outs.end()) {
            failed_[indexOf(b)] = true;  // depends on a failed block, which has its diagnostic
            return;
        }
        // Scratch vectors reused from block to block, so that settling allocates only what it keeps.
        std::vector<int_T>& inputs = inputs_;
        std::vector<std::optional<int_T>>& wanted_in = wanted_in_;
        std::vector<std::optional<int_T>>& wanted_out = wanted_out_;
        inputs.assign(ins.begin(), ins.end());
        wanted_in.assign(inputs.size(), std::nullopt);
        wanted_out.assign(outs.size(), std::nullopt);
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (b.declared_inputs[k] == DYNAMICALLY_SIZED) {
                wanted_in[k] = inputs[k];
            }
        }
        for (size_t p = 0; p < outs.size(); ++p) {
            if (b.declared_outputs[p] == DYNAMICALLY_SIZED) {
                wanted_out[p] = outs[p];
            }
        }
        if (b.instance) {
            if (!b.instance->settle(wanted_in, wanted_out)) {
                blockError(b, *b.instance->error());
                return;
            }
            keepWidths(i, b.instance->state().inputWidths(), b.instance->state().outputWidths());
            placed_.bytes += b.instance->portBytes();
            ++placed_.instances;
        } else if (!settleBuiltIn(b, inputs, wanted_out)) {
            return;
        } else {
            for (const std::span<real_T>& out : b.own_outputs) {
                placed_.bytes += PortMemory::bytes<real_T>(out.size());
            }
            placed_.bytes += PortMemory::bytes<real_T>(b.states.size());
        }
        b.settled = true;
    }

    // The free part of the current chunk of a chunked memory.
    template <class T>
    struct ChunkCursor {
        T* next = nullptr;
        size_t left = 0;
    };
    // `n` value-initialised elements of `chunks` (of 64 KiB): from the current chunk while it
    // has room, else from a new one (a wide port gets a chunk of its own). Throws std::bad_alloc.
    template <class T>
    static std::span<T> zeroed(std::vector<std::unique_ptr<T[]>>& chunks, ChunkCursor<T>& at, size_t n) {
        constexpr size_t kChunk = (size_t{64} << 10) / sizeof(T);
        if (n > kChunk / 4) {
            chunks.emplace_back(new T[n]());
            return {chunks.back().get(), n};
        }
        if (n > at.left) {
            chunks.emplace_back(new T[kChunk]());
            at.next = chunks.back().get();
            at.left = kChunk;
        }
        const std::span<T> out(at.next, n);
        at.next += n;
        at.left -= n;
        return out;
    }
    // The built-in blocks' outputs and states until they move into the port memory.
    std::span<real_T> signalMemory(size_t n) { return zeroed(m_->signal_memory, signal_at_, n); }

    // The width of the fixed inputs output `o` drives, when there are some and they agree.
    std::optional<int_T> agreedWidth(size_t o, const std::vector<size_t>& fan_start,
                                     const std::vector<const Edge*>& fan) const {
        std::optional<int_T> agreed;
        for (size_t k = fan_start[o]; k < fan_start[o + 1]; ++k) {
            const int_T w = inputDecl(fan[k]->dst)[static_cast<size_t>(fan[k]->dst_port)];
            if (w == DYNAMICALLY_SIZED || (agreed && *agreed != w)) {
                return std::nullopt;
            }
            agreed = w;
        }
        return agreed;
    }

    // A built-in block's ports are held to the host's width limit as an S-function's are, and
    // a buffer the memory cannot hold is an error naming the port, not a crash.
    bool settleBuiltIn(CompiledBlock& b, const std::vector<int_T>& inputs,
                       const std::vector<std::optional<int_T>>& wanted_out) {
        std::vector<int_T> outputs;
        for (size_t p = 0; p < b.declared_outputs.size(); ++p) {
            outputs.push_back(b.declared_outputs[p] == DYNAMICALLY_SIZED ? wanted_out[p].value_or(1)
                                                                         : b.declared_outputs[p]);
        }
        using Side = std::pair<const char*, const std::vector<int_T>*>;
        for (const auto& [side, widths] : {Side{"input", &inputs}, Side{"output", &outputs}}) {
            for (size_t p = 0; p < widths->size(); ++p) {
                if ((*widths)[p] > max_width_) {
                    blockError(b, b.name + ": " + portName(side, static_cast<int32_t>(p)) + " width " +
                                      std::to_string((*widths)[p]) + " exceeds the host's limit of " +
                                      std::to_string(max_width_) + " elements (raise it with --max-width)");
                    return false;
                }
            }
        }
        if (routes(b) && !routingAddsUp(b, inputs, outputs)) {
            return false;
        }
        if (auto error = b.builtin().type ? settleBuiltin(*b.config, inputs, outputs) : std::optional<std::string>{}) {
            blockError(b, b.name + ": " + *error);
            return false;
        }
        const char* side = "output";
        size_t port = 0;
        try {
            b.own_outputs = zeroed(m_->builtin_ports.outputs, outputs_at_, outputs.size());
            for (port = 0; port < outputs.size(); ++port) {
                b.own_outputs[port] = signalMemory(static_cast<size_t>(outputs[port]));
            }
            side = "input";
            port = 0;
            b.own_inputs = zeroed(m_->builtin_ports.inputs, inputs_at_, inputs.size());
            for (port = 0; port < inputs.size(); ++port) {
                const auto width = static_cast<size_t>(inputs[port]);
                const std::span<const real_T> zeros = zeroed(m_->builtin_ports.zeros, zeros_at_, width);
                const std::span<const real_T*> pointers = zeroed(m_->builtin_ports.pointers, pointers_at_, width);
                for (size_t e = 0; e < width; ++e) {
                    pointers[e] = &zeros[e];
                }
                b.own_inputs[port] = pointers;
            }
            b.states = signalMemory(b.builtin().states);
        } catch (const std::bad_alloc&) {
            if (side[0] == 'i' && port == inputs.size()) {
                b.own_outputs = {};
                b.own_inputs = {};
                blockError(b, b.name + ": cannot allocate the block's " + std::to_string(b.builtin().states) + " states");
                return false;
            }
            const int_T width = side[0] == 'o' ? outputs[port] : inputs[port];
            b.own_outputs = {};
            b.own_inputs = {};
            blockError(b, b.name + ": cannot allocate " + portName(side, static_cast<int32_t>(port)) + " of width " +
                              std::to_string(width));
            return false;
        }
        keepWidths(static_cast<size_t>(&b - m_->blocks.data()), inputs, outputs);
        return true;
    }

    // Block i's settled widths into the model's table, which its spans then view.
    void keepWidths(size_t i, std::span<const int_T> inputs, std::span<const int_T> outputs) {
        CompiledBlock& b = m_->blocks[i];
        int_T* at = m_->port_widths.data() + first_in_[i] + first_out_[i];
        std::copy(inputs.begin(), inputs.end(), at);
        std::copy(outputs.begin(), outputs.end(), at + inputs.size());
        b.input_widths = {at, inputs.size()};
        b.output_widths = {at + inputs.size(), outputs.size()};
    }

    static bool routes(const CompiledBlock& b) { return b.kind == BlockKind::Mux || b.kind == BlockKind::Demux; }
    bool routesAt(size_t i) const { return kind_[i] == BlockKind::Mux || kind_[i] == BlockKind::Demux; }

    // A Mux's output holds its inputs and a Demux's outputs their input, element for element.
    bool routingAddsUp(CompiledBlock& b, const std::vector<int_T>& inputs, const std::vector<int_T>& outputs) {
        const auto sum = [](const std::vector<int_T>& w) { return std::accumulate(w.begin(), w.end(), int64_t{0}); };
        const auto list = [](std::span<const int_T> w) {
            std::string out;
            for (int_T v : w) {
                out += (out.empty() ? "" : ", ") + std::to_string(v);
            }
            return "[" + out + "]";
        };
        if (sum(inputs) == sum(outputs)) {
            return true;
        }
        if (b.kind == BlockKind::Mux) {
            blockError(b, b.name + ": the Mux's output has width " + std::to_string(outputs[0]) +
                              ", but its inputs " + list(inputs) + " add up to " + std::to_string(sum(inputs)));
        } else {
            blockError(b, b.name + ": the Demux's input of width " + std::to_string(inputs[0]) +
                              " does not split into outputs of widths " +
                              (b.widths.empty() ? std::to_string(outputs.size()) + " equal parts" : list(b.widths)));
        }
        return false;
    }

    // Every line's output and input must have the same width. The lines are checked in the order
    // the inputs were once connected in: those from a Mux or Demux after the blocks driving it,
    // each in turn. The inputs' element pointers are set once the outputs have their places in
    // the port memory (pointInputs), so that no pointer is written twice.
    void checkLineWidths() {
        auto& blocks = m_->blocks;
        const bool routing = std::ranges::any_of(kind_, [](BlockKind k) { return k == BlockKind::Mux || k == BlockKind::Demux; });
        if (!routing) {
            for (const Connection* line : wired_) {
                checkWidths(*line);
            }
            return;
        }
        std::vector<std::vector<const Connection*>> from_routing(blocks.size());
        std::vector<uint32_t> waiting(blocks.size(), 0);
        for (const Connection* line : wired_) {
            if (routesAt(line->src_block)) {
                from_routing[line->src_block].push_back(line);
                waiting[line->dst_block] += routesAt(line->dst_block) ? 1 : 0;
            } else {
                checkWidths(*line);
            }
        }
        std::vector<uint32_t> ready;
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            if (routesAt(i) && waiting[i] == 0) {
                ready.push_back(i);
            }
        }
        while (!ready.empty()) {
            const uint32_t i = ready.back();
            ready.pop_back();
            for (const Connection* line : from_routing[i]) {
                checkWidths(*line);
                if (routesAt(line->dst_block) && --waiting[line->dst_block] == 0) {
                    ready.push_back(line->dst_block);
                }
            }
        }
    }

    void checkWidths(const Connection& c) {
        const CompiledBlock& src = m_->blocks[c.src_block];
        const CompiledBlock& dst = m_->blocks[c.dst_block];
        if (!src.settled || !dst.settled) {
            return;
        }
        const int_T out = src.output_widths[static_cast<size_t>(c.src_port)];
        const int_T in = dst.input_widths[static_cast<size_t>(c.dst_port)];
        if (out != in) {
            diag_.error(c.line, "width mismatch: " + portName("output", c.src_port) + " of '" + src.name +
                                    "' has width " + std::to_string(out) + ", but " + portName("input", c.dst_port) +
                                    " of '" + dst.name + "' has width " + std::to_string(in));
        }
    }

    // Every input reads what drives it, once every output is in the port memory. An input driven
    // through a Mux or Demux reads the elements they route, so those blocks never run; their own
    // inputs are pointed first, the blocks driving them before them. (A model that compiles has
    // every input's line wired, every width matched, and no loop of Mux and Demux blocks, which
    // would be an algebraic loop.) The input pointers were allocated at their widths when they
    // settled, pointing at zeros, so this allocates nothing but the routing blocks' order.
    void pointInputs() {
        auto& blocks = m_->blocks;
        std::vector<char> pointed;  // per block, for the routing blocks: 1 on the way, 2 pointed
        std::vector<std::pair<uint32_t, size_t>> frames;  // a routing block and its next input
        for (uint32_t r = 0; r < blocks.size(); ++r) {
            if (!routes(blocks[r]) || (!pointed.empty() && pointed[r] != 0)) {
                continue;
            }
            pointed.resize(blocks.size(), 0);
            frames.emplace_back(r, 0);
            pointed[r] = 1;
            while (!frames.empty()) {
                auto& [i, k] = frames.back();
                const CompiledBlock& b = blocks[i];
                if (k < b.drivers.size()) {
                    const auto& d = b.drivers[k++];
                    if (d && routes(blocks[d->block]) && pointed[d->block] == 0) {
                        pointed[d->block] = 1;
                        frames.emplace_back(d->block, 0);
                    }
                    continue;
                }
                pointInputsOf(blocks[i]);
                pointed[i] = 2;
                frames.pop_back();
            }
        }
        for (CompiledBlock& b : blocks) {
            if (!routes(b)) {
                pointInputsOf(b);
            }
        }
    }

    void pointInputsOf(CompiledBlock& dst) {
        for (size_t k = 0; k < dst.drivers.size(); ++k) {
            const auto& d = dst.drivers[k];
            if (!d) {
                continue;  // reads zeros
            }
            const CompiledBlock& src = m_->blocks[d->block];
            const auto port = static_cast<size_t>(d->port);
            const std::span<const real_T*> elements = dst.inputs(k);
            if (!routes(src)) {
                const real_T* data = src.output(port);
                for (size_t e = 0; e < elements.size(); ++e) {
                    elements[e] = data + e;
                }
                continue;
            }
            // The routed elements are the routing block's inputs' one after the other; those of
            // output `port` start after the earlier outputs' widths.
            const auto widths = std::span(src.output_widths).first(port);
            size_t skip = std::accumulate(widths.begin(), widths.end(), size_t{0});
            size_t e = 0;
            for (const std::span<const real_T*>& routed : src.own_inputs) {
                if (skip >= routed.size()) {
                    skip -= routed.size();
                    continue;
                }
                const size_t n = std::min(routed.size() - skip, elements.size() - e);
                std::ranges::copy(routed.subspan(skip, n), elements.begin() + static_cast<std::ptrdiff_t>(e));
                e += n;
                skip = 0;
                if (e == elements.size()) {
                    break;
                }
            }
        }
    }

    // ---- sample times ------------------------------------------------------------------------

    static bool inherited(const SampleTime& st) { return st.period == INHERITED_SAMPLE_TIME; }
    static bool discrete(const SampleTime& st) { return std::isfinite(st.period) && st.period > 0.0; }
    static bool faster(const SampleTime& a, const SampleTime& b) {
        return a.period < b.period || (a.period == b.period && a.offset < b.offset);
    }
    static bool inherits(const CompiledBlock& b) {
        return std::any_of(b.sample_times.begin(), b.sample_times.end(), inherited);
    }

    void sampleTimes() {
        auto& blocks = m_->blocks;
        const size_t n = blocks.size();
        std::vector<double> periods;
        bool every_period = true;  // no block failed before its periods were known
        // Each block's sample times go into the model's table as its set-up gives them, in the
        // same pass; block i's are table[at[i]] up to table[at[i + 1]] (none when it failed). The
        // blocks view the table once it is complete.
        std::vector<SampleTime>& table = m_->sample_times;
        table.clear();
        table.reserve(n);
        std::vector<size_t>& at = times_at_;
        at.assign(n + 1, 0);
        const auto take = [&](CompiledBlock& b) {
            if (failed_[indexOf(b)]) {
                every_period = false;
                return;
            }
            if (b.instance && !b.instance->initializeSampleTimes()) {
                blockError(b, *b.instance->error());
                every_period = false;
                return;
            }
            const size_t first = table.size();
            if (b.instance) {
                for (const SampleTimeDecl& st : b.instance->state().sample_times) {
                    table.push_back({*st.period, st.offset.value_or(0.0)});
                }
            } else if (b.builtin().type != nullptr) {
                table.push_back(b.builtin().sample_time);
            }
            if (table.size() == first) {
                table.push_back({INHERITED_SAMPLE_TIME, 0.0});
            }
            for (size_t k = first; k < table.size(); ++k) {
                if (discrete(table[k])) {
                    periods.push_back(table[k].period);
                    if (table[k].offset > 0.0) {
                        periods.push_back(table[k].offset);  // a derived step must hit the offsets too
                    }
                }
            }
        };
        for (size_t i = 0; i < n; ++i) {
            prefetchInstance(i + kAhead);
            if (i + kAhead / 2 < n && blocks[i + kAhead / 2].instance) {  // the sample times it sets
                __builtin_prefetch(blocks[i + kAhead / 2].instance->state().sample_times.data());
            }
            take(blocks[i]);
            at[i + 1] = table.size();
        }
        Settings& s = m_->settings;
        const bool given = s.fixed_step.has_value();
        if (!given && !periods.empty()) {
            s.fixed_step = commonStep(periods);
            if (!s.fixed_step) {
                const auto [low, high] = std::minmax_element(periods.begin(), periods.end());
                diag_.error(s.fixed_step_line, "FixedStep: the sample times and offsets (from " + num(*low) + " to " +
                                                   num(*high) + ") have no common step that makes the shortest "
                                                   "at most 1000000 steps; give a FixedStep");
                s.fixed_step = *low;  // stands in; the multiples are not checked against it
                s.fixed_step_error = true;
            }
        } else if (!given) {
            s.fixed_step = std::isfinite(s.stop_time) && s.stop_time > 0.0 ? s.stop_time / 50.0 : 0.2;
        }
        const double h = *s.fixed_step;
        // A step derived without a failed block's periods, or standing in for a FixedStep in
        // error, is not the model's step: checked against it, a period could fail that would
        // pass. The model has errors already, so the multiples are checked only against a real
        // step.
        const bool check = (given || every_period) && !s.fixed_step_error;
        for (size_t i = 0; i < n; ++i) {
            CompiledBlock& b = blocks[i];
            if (at[i + 1] == at[i]) {
                continue;
            }
            b.sample_times = {table.data() + at[i], at[i + 1] - at[i]};
            for (const SampleTime& st : b.sample_times) {
                if (check && !failed_[indexOf(b)] && discrete(st)) {
                    checkOnTheGrid(b, st, h);
                }
            }
        }
        const bool any_trigger =
            std::ranges::any_of(m_->groups, [](const GroupSpec& g) { return g.trigger.has_value(); });
        const std::vector<char> triggered = any_trigger ? triggeredBlocks() : std::vector<char>();
        if (inherits_from_outputs_) {
            inheritFromOutputs();
        }
        // Without triggered subsystems a block's rates are final once resolved, so its work
        // widths are set in the same pass, while the block is at hand.
        std::vector<size_t> unworked;  // S-function blocks whose work widths failed
        resolveInherited(h, any_trigger ? nullptr : &unworked);
        // A triggered subsystem's blocks run at its trigger's edges, which are looked for at the
        // rate of the block driving the trigger.
        for (uint32_t i = 0; any_trigger && i < blocks.size(); ++i) {
            CompiledBlock& b = blocks[i];
            const int t = triggered[i] ? triggerOf(b.group) : -1;
            if (t < 0 || failed_[indexOf(b)]) {
                continue;
            }
            const CompiledBlock& source = blocks[m_->groups[static_cast<size_t>(t)].trigger->first];
            if (failed_[indexOf(source)] || source.sample_times.empty()) {
                continue;
            }
            SampleTime rate = source.sample_times.front();
            for (const SampleTime& st : source.sample_times) {
                rate = faster(st, rate) ? st : rate;
            }
            if (!discrete(rate)) {
                rate = {h, 0.0};
            }
            for (size_t k = 0; k < b.sample_times.size(); ++k) {
                b.sample_times[k] = rate;
                if (b.instance) {
                    b.instance->state().sample_times[k] = {rate.period, rate.offset};
                }
            }
        }
        relateRatesAndSetWorkWidths(h, any_trigger, unworked);
    }

    // A built-in type whose inherited rate comes from what it drives (a rate transition's output)
    // takes the fastest own rate of the blocks its lines reach, when one has a periodic or
    // continuous one; else it inherits from its drivers as every block does.
    void inheritFromOutputs() {
        auto& blocks = m_->blocks;
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            CompiledBlock& b = blocks[i];
            if (failed_[indexOf(b)] || b.config == nullptr || !b.config->type->inherits_from_outputs || !inherits(b)) {
                continue;
            }
            std::optional<SampleTime> fastest;
            for (const Edge& e : consumers(i)) {
                const CompiledBlock& d = blocks[e.dst];
                for (const SampleTime& st : d.sample_times) {
                    if (!failed_[indexOf(d)] && !inherited(st) && std::isfinite(st.period) && (!fastest || faster(st, *fastest))) {
                        fastest = st;
                    }
                }
            }
            if (fastest) {
                std::fill(b.sample_times.begin(), b.sample_times.end(), *fastest);
                b.config->sample_time = *fastest;
            }
        }
    }

    // A built-in type that relates its inputs' rates to its own (a rate transition) checks them
    // once every rate is resolved; it may change its feedthrough, which the order then follows.
    // With `work_widths`, the same pass has every S-function set its work widths, which may read
    // its resolved rates; else they were set as the rates were resolved (`unworked` has the
    // blocks whose work widths failed). Their errors follow those of the rates, as a pass of their
    // own would report them (the rate checks read the instances' blocks as not failed).
    void relateRatesAndSetWorkWidths(double h, bool work_widths, std::vector<size_t>& unworked) {
        auto& blocks = m_->blocks;
        for (size_t i = 0; (work_widths || relates_rates_) && i < blocks.size(); ++i) {
            CompiledBlock& b = blocks[i];
            if (b.instance) {
                if (work_widths && !failed_[indexOf(b)] && !b.instance->setWorkWidths()) {
                    unworked.push_back(i);
                }
                continue;
            }
            if (!relates_rates_ || failed_[indexOf(b)] || b.config == nullptr || b.config->type->rates == nullptr) {
                continue;
            }
            std::vector<SampleTime> inputs;
            bool known = true;
            for (const auto& d : b.drivers) {
                const CompiledBlock* src = d ? &blocks[d->block] : nullptr;
                known = known && (src == nullptr || (!failed_[d->block] && !src->sample_times.empty()));
                SampleTime rate = b.config->sample_time;
                if (known && src != nullptr) {
                    rate = src->sample_times.front();
                    for (const SampleTime& st : src->sample_times) {
                        rate = faster(st, rate) ? st : rate;
                    }
                }
                inputs.push_back(rate);
            }
            if (!known) {
                continue;  // a driver failed, which has its diagnostic
            }
            if (auto error = b.config->type->rates(*b.config, inputs, h)) {
                blockError(b, b.name + ": " + *error);
            }
            std::copy_n(b.config->feedthrough.begin(), std::min(b.feedthrough.size(), b.config->feedthrough.size()),
                        b.feedthrough.begin());
        }
        for (const size_t i : unworked) {
            blockError(blocks[i], *blocks[i].instance->error());
        }
    }

    // The innermost triggered subsystem holding group `g`, or -1.
    int triggerOf(int g) const {
        for (; g >= 0; g = m_->groups[static_cast<size_t>(g)].parent) {
            if (m_->groups[static_cast<size_t>(g)].trigger) {
                return g;
            }
        }
        return -1;
    }

    // The blocks inside a triggered subsystem; each must inherit its sample time.
    std::vector<char> triggeredBlocks() {
        std::vector<char> out(m_->blocks.size(), 0);
        for (uint32_t i = 0; i < m_->blocks.size(); ++i) {
            CompiledBlock& b = m_->blocks[i];
            const int t = triggerOf(b.group);
            if (t < 0 || failed_[indexOf(b)]) {
                continue;
            }
            out[i] = 1;
            for (const SampleTime& st : b.sample_times) {
                if (!inherited(st) && std::isfinite(st.period)) {
                    blockError(b, b.name + ": sample time " + num(st.period) + " inside the triggered subsystem '" +
                                      m_->groups[static_cast<size_t>(t)].path +
                                      "': its blocks inherit their sample time (-1)");
                    break;
                }
            }
        }
        return out;
    }

    void checkOnTheGrid(CompiledBlock& b, const SampleTime& st, double h) {
        const auto steps = stepsIn(st.period, h);
        if (!steps || *steps < 1) {
            blockError(b, b.name + ": sample time period " + num(st.period) +
                              " is not an integer multiple of the fixed step size " + num(h));
        } else if (*steps > 0x1p53) {
            blockError(b, b.name + ": sample time period " + num(st.period) + " is too long for the fixed step size " +
                              num(h));
        } else if (!stepsIn(st.offset, h)) {
            blockError(b, b.name + ": sample time offset " + num(st.offset) +
                              " is not an integer multiple of the fixed step size " + num(h));
        }
    }

    // An inherited sample time takes the fastest rate of the blocks driving the block, where a
    // block's rate is its fastest sample time once its own inherited ones are resolved; ties go
    // to the smaller offset. Over loops this is the fastest rate that reaches the block along
    // lines through blocks that inherit. The rates spread fastest first, so each block is
    // reached once and the first rate over a line into it is the fastest of its drivers. The
    // seeds: every block's own fastest rate, and [FixedStep, 0] for a block that inherits with no
    // driven input. A loop that no seed reaches takes [FixedStep, 0] and spreads that in turn.
    // A block that would inherit from a failed block is left out. With `unworked`, every
    // S-function block that has not failed sets its work widths once its rates are resolved;
    // those whose work widths failed are added to it.
    void resolveInherited(double h, std::vector<size_t>* unworked) {
        auto& blocks = m_->blocks;
        const size_t n = blocks.size();
        std::vector<uint32_t> held;
        for (uint32_t i = 0; i < n; ++i) {
            if (!failed_[i] && inheritsAt(i) && anyCut(i)) {
                held.push_back(i);
            }
            for (const Edge& e : consumers(i)) {
                if (failed_[i] && !failed_[e.dst] && inheritsAt(e.dst)) {
                    held.push_back(e.dst);
                }
            }
        }
        for (size_t head = 0; head < held.size(); ++head) {
            if (failed_[held[head]]) {
                continue;
            }
            failed_[held[head]] = true;  // its rate would come from a failed block, which has its diagnostic
            for (const Edge& e : consumers(held[head])) {
                if (!failed_[e.dst] && inheritsAt(e.dst)) {
                    held.push_back(e.dst);
                }
            }
        }

        std::vector<std::pair<SampleTime, uint32_t>> seeds;
        for (uint32_t i = 0; i < n; ++i) {
            if (failed_[i]) {
                continue;
            }
            std::optional<SampleTime> own;
            for (const SampleTime& st : timesOf(i)) {
                if (!inherited(st) && (!own || faster(st, *own))) {
                    own = st;
                }
            }
            if (own) {
                seeds.emplace_back(*own, i);
            }
            if (inheritsAt(i) && std::ranges::none_of(driversOf(i), [](const auto& d) { return d.has_value(); })) {
                seeds.emplace_back(SampleTime{h, 0.0}, i);
            }
        }
        std::vector<char> reached(n);  // a rate reached the block (the first, the fastest)
        std::vector<std::optional<SampleTime>> from_drivers(n);
        for (int round = 0; round < 2; ++round) {
            sortByRate(seeds);
            std::fill(reached.begin(), reached.end(), 0);
            std::fill(from_drivers.begin(), from_drivers.end(), std::nullopt);
            std::vector<uint32_t> queue;
            for (const auto& [st, seed] : seeds) {
                if (reached[seed]) {
                    continue;
                }
                reached[seed] = 1;
                queue.assign(1, seed);
                for (size_t head = 0; head < queue.size(); ++head) {
                    for (const Edge& e : consumers(queue[head])) {
                        if (failed_[e.dst] || !inheritsAt(e.dst) || (std::isinf(st.period) && keepsState(e.dst))) {
                            continue;
                        }
                        if (!from_drivers[e.dst]) {
                            from_drivers[e.dst] = st;
                        }
                        if (!reached[e.dst]) {
                            reached[e.dst] = 1;
                            queue.push_back(e.dst);
                        }
                    }
                }
            }
            const size_t seeded = seeds.size();
            for (uint32_t i = 0; i < n; ++i) {
                if (!failed_[i] && !reached[i]) {
                    seeds.emplace_back(SampleTime{h, 0.0}, i);
                }
            }
            if (seeds.size() == seeded) {
                break;
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (unworked != nullptr) {
                prefetchInstance(i + kAhead);
            }
            const std::span<SampleTime> times = timesOf(i);
            for (size_t k = 0; !failed_[i] && k < times.size(); ++k) {
                SampleTime& st = times[k];
                if (inherited(st)) {
                    st = from_drivers[i].value_or(SampleTime{h, 0.0});
                    if (blocks[i].instance) {
                        blocks[i].instance->state().sample_times[k] = {st.period, st.offset};
                    }
                }
                if (config_of_[i] != nullptr) {
                    config_of_[i]->sample_time = st;
                }
            }
            if (unworked != nullptr && !failed_[i] && blocks[i].instance && !blocks[i].instance->setWorkWidths()) {
                unworked->push_back(i);
            }
        }
    }

    // A built-in block with states advances them at every hit, so it does not take a constant
    // rate, which hits once; it runs at the base rate. (Asked only of a constant rate, so that
    // spreading the other rates does not read every block's configuration.)
    bool keepsState(size_t i) const {
        const BuiltinConfig* c = config_of_[i];
        return c != nullptr && c->type != nullptr && c->type->update != nullptr;
    }

    // Sorts the seeds fastest rate first, ties in their order. A model has few distinct rates, so
    // a counting sort over them, kept to one pass over the seeds and no comparison sort of them;
    // with many distinct rates a stable sort.
    static void sortByRate(std::vector<std::pair<SampleTime, uint32_t>>& seeds) {
        constexpr size_t kFew = 16;
        std::vector<SampleTime> rates;  // distinct, in order of appearance
        std::vector<uint32_t> rank(seeds.size());
        for (size_t k = 0; k < seeds.size(); ++k) {
            const SampleTime& st = seeds[k].first;
            const auto same = [&](const SampleTime& r) { return !faster(st, r) && !faster(r, st); };
            const auto it = std::find_if(rates.begin(), rates.end(), same);
            if (it == rates.end() && rates.size() == kFew) {
                std::stable_sort(seeds.begin(), seeds.end(),
                                 [](const auto& a, const auto& b) { return faster(a.first, b.first); });
                return;
            }
            rank[k] = static_cast<uint32_t>(it - rates.begin());
            if (it == rates.end()) {
                rates.push_back(st);
            }
        }
        // Each distinct rate's place among them, fastest first, then where its seeds start.
        std::vector<uint32_t> by_speed(rates.size());
        std::iota(by_speed.begin(), by_speed.end(), 0U);
        std::stable_sort(by_speed.begin(), by_speed.end(),
                         [&](uint32_t a, uint32_t b) { return faster(rates[a], rates[b]); });
        std::vector<size_t> start(rates.size() + 1, 0);
        std::vector<size_t> place(rates.size());
        for (const uint32_t r : rank) {
            ++start[r + 1];
        }
        size_t next = 0;
        for (const uint32_t r : by_speed) {
            place[r] = next;
            next += start[r + 1];
        }
        std::vector<std::pair<SampleTime, uint32_t>> sorted(seeds.size());
        for (size_t k = 0; k < seeds.size(); ++k) {
            sorted[place[rank[k]]++] = seeds[k];
        }
        seeds = std::move(sorted);
    }

    // ---- execution order ---------------------------------------------------------------------

    // Every algebraic loop is reported: one diagnostic per strongly connected component of the
    // direct-feedthrough lines among the blocks left over (a block feeding itself counts), in
    // file order of their first blocks.
    void executionOrder() {
        std::vector<uint32_t> leftover;
        m_->order = topological(leftover);
        if (leftover.empty()) {
            if (!m_->groups.empty()) {
                keepGroupsTogether();
            }
            return;
        }
        const auto& blocks = m_->blocks;
        const uint32_t none = UINT32_MAX;
        std::vector<uint32_t> component(blocks.size(), none);
        for (uint32_t i : leftover) {
            component[i] = none - 1;  // left over, not yet placed in a component
        }
        const auto feeds = [&](uint32_t src, const Edge& e) { return orders(src, e) && component[e.dst] != none; };
        // Tarjan's components without recursion: `frames` holds each visited block and how far
        // through its lines the search has got.
        std::vector<uint32_t> index(blocks.size(), none);
        std::vector<uint32_t> low(blocks.size(), 0);
        std::vector<char> on_stack(blocks.size(), 0);
        std::vector<uint32_t> stack;
        std::vector<std::pair<uint32_t, size_t>> frames;
        std::vector<uint32_t> loops;  // the first block in file order of each loop
        uint32_t counter = 0;
        uint32_t components = 0;
        for (uint32_t root : leftover) {
            if (index[root] != none) {
                continue;
            }
            frames.emplace_back(root, 0);
            index[root] = low[root] = counter++;
            stack.push_back(root);
            on_stack[root] = 1;
            while (!frames.empty()) {
                auto& [v, next] = frames.back();
                const std::span<const Edge> edges = consumers(v);
                if (next < edges.size()) {
                    const Edge& e = edges[next++];
                    if (!feeds(v, e)) {
                        continue;
                    }
                    if (index[e.dst] == none) {
                        index[e.dst] = low[e.dst] = counter++;
                        stack.push_back(e.dst);
                        on_stack[e.dst] = 1;
                        frames.emplace_back(e.dst, 0);
                    } else if (on_stack[e.dst]) {
                        low[v] = std::min(low[v], index[e.dst]);
                    }
                    continue;
                }
                const uint32_t done = v;
                frames.pop_back();
                if (!frames.empty()) {
                    low[frames.back().first] = std::min(low[frames.back().first], low[done]);
                }
                if (low[done] != index[done]) {
                    continue;
                }
                uint32_t first = done;
                size_t size = 0;
                uint32_t w = none;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = 0;
                    component[w] = components;
                    first = std::min(first, w);
                    ++size;
                } while (w != done);
                const bool self_loop = std::ranges::any_of(consumers(done), [&](const Edge& e) {
                    return e.dst == done && orders(done, e);
                });
                if (size > 1 || self_loop) {
                    loops.push_back(first);
                }
                ++components;
            }
        }
        std::sort(loops.begin(), loops.end());
        for (uint32_t first : loops) {
            reportLoop(first, component);
        }
    }

    // The blocks of each atomic subsystem stay together: at each level of the subsystem tree its
    // blocks and its atomic subsystems, each taken as one, are ordered by the lines between them
    // (sources first, ties in the order found without subsystems), and each subsystem's place
    // is filled with its own order. A subsystem that would have to run both before and after
    // another part of its level (an output feeding back into its own input through outside
    // blocks that need it first) makes the order impossible: an error naming the subsystems.
    void keepGroupsTogether() {
        const auto& blocks = m_->blocks;
        const auto& groups = m_->groups;
        const size_t n = blocks.size();
        const size_t g = groups.size();
        std::vector<uint32_t> rank(n);
        for (uint32_t k = 0; k < m_->order.size(); ++k) {
            rank[m_->order[k]] = k;
        }
        // Nodes: blocks 0..n-1, groups n..n+g-1. Each node's parent group node, or none (root).
        constexpr uint32_t kRoot = UINT32_MAX;
        std::vector<uint32_t> parent(n + g, kRoot);
        std::vector<uint32_t> depth(n + g, 0);
        for (size_t k = 0; k < g; ++k) {
            parent[n + k] = groups[k].parent >= 0 ? static_cast<uint32_t>(n + static_cast<size_t>(groups[k].parent)) : kRoot;
        }
        for (size_t k = 0; k < g; ++k) {  // groups come after their parents
            depth[n + k] = parent[n + k] == kRoot ? 1 : depth[parent[n + k]] + 1;
        }
        for (uint32_t i = 0; i < n; ++i) {
            parent[i] = blocks[i].group >= 0 ? static_cast<uint32_t>(n + static_cast<size_t>(blocks[i].group)) : kRoot;
            depth[i] = parent[i] == kRoot ? 1 : depth[parent[i]] + 1;
        }
        // A group's key: the earliest rank among its blocks.
        std::vector<uint32_t> key(n + g, UINT32_MAX);
        for (uint32_t i = 0; i < n; ++i) {
            key[i] = rank[i];
            for (uint32_t p = parent[i]; p != kRoot && key[p] > rank[i]; p = parent[p]) {
                key[p] = rank[i];
            }
        }
        // The lines between siblings: each feedthrough line lifted to the children of the
        // deepest group holding both ends. What drives a subsystem's enable or trigger port comes
        // before the whole subsystem.
        std::vector<std::vector<uint32_t>> next(n + g);
        std::vector<uint32_t> indegree(n + g, 0);
        const auto link = [&](uint32_t ua, uint32_t ub) {
            while (depth[ua] > depth[ub]) ua = parent[ua];
            while (depth[ub] > depth[ua]) ub = parent[ub];
            while (parent[ua] != parent[ub]) {
                ua = parent[ua];
                ub = parent[ub];
            }
            if (ua != ub) {
                next[ua].push_back(ub);
                ++indegree[ub];
            }
        };
        for (uint32_t i = 0; i < n; ++i) {
            for (const Edge& e : consumers(i)) {
                if (orders(i, e)) {
                    link(i, e.dst);
                }
            }
        }
        for (size_t k = 0; k < g; ++k) {
            for (const auto& source : {groups[k].enable, groups[k].trigger}) {
                if (source) {
                    link(static_cast<uint32_t>(source->first), static_cast<uint32_t>(n + k));
                }
            }
        }
        // The children of each group (and of the root), then Kahn's order among them by key.
        std::vector<std::vector<uint32_t>> children(g + 1);
        const auto slot = [&](uint32_t node) { return parent[node] == kRoot ? g : parent[node] - n; };
        for (uint32_t v = 0; v < n + g; ++v) {
            children[slot(v)].push_back(v);
        }
        std::vector<std::vector<uint32_t>> sorted(g + 1);
        std::vector<std::string> stuck;
        int stuck_line = 0;
        using Item = std::pair<uint32_t, uint32_t>;  // key, node
        for (size_t level = 0; level <= g; ++level) {
            std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
            for (uint32_t v : children[level]) {
                if (indegree[v] == 0) {
                    heap.emplace(key[v], v);
                }
            }
            while (!heap.empty()) {
                const uint32_t v = heap.top().second;
                heap.pop();
                sorted[level].push_back(v);
                for (uint32_t w : next[v]) {
                    if (--indegree[w] == 0) {
                        heap.emplace(key[w], w);
                    }
                }
            }
            if (sorted[level].size() != children[level].size()) {
                for (uint32_t v : children[level]) {
                    if (indegree[v] != 0 && v >= n) {
                        stuck_line = stuck.empty() ? groups[v - n].line : stuck_line;
                        stuck.push_back("'" + groups[v - n].path + "'");
                    }
                }
            }
        }
        if (!stuck.empty()) {
            std::string names;
            for (const std::string& s : stuck) {
                names += (names.empty() ? "" : ", ") + s;
            }
            diag_.error(stuck_line, "algebraic loop through atomic subsystems: " + names +
                                            " must each run as one, but the lines through them form a loop");
            return;
        }
        // Expand the root's order, each group in place.
        std::vector<uint32_t> order;
        order.reserve(n);
        std::vector<std::pair<size_t, size_t>> stack = {{g, 0}};  // level, position
        while (!stack.empty()) {
            auto& [level, at] = stack.back();
            if (at == sorted[level].size()) {
                stack.pop_back();
                continue;
            }
            const uint32_t v = sorted[level][at++];
            if (v < n) {
                order.push_back(v);
            } else {
                stack.emplace_back(v - n, 0);
            }
        }
        m_->order = std::move(order);
    }

    // Names a loop of the component of block `first`: every block of a component has a
    // direct-feedthrough driver in it, so walking back from `first` repeats a block.
    void reportLoop(uint32_t first, const std::vector<uint32_t>& component) {
        const auto& blocks = m_->blocks;
        std::unordered_map<uint32_t, size_t> seen_at;
        std::vector<uint32_t> walk;
        uint32_t at = first;
        while (!seen_at.contains(at)) {
            seen_at.emplace(at, walk.size());
            walk.push_back(at);
            const CompiledBlock& b = blocks[at];
            for (size_t i = 0; i < b.drivers.size(); ++i) {
                if (b.drivers[i] && !cut(at, i) && b.feedthrough[i] &&
                    !writtenAhead(b.drivers[i]->block, b.drivers[i]->port) &&
                    component[b.drivers[i]->block] == component[first]) {
                    at = b.drivers[i]->block;
                    break;
                }
            }
        }
        // walk[k] is driven by walk[k + 1], and `at` by the last one: read it backwards. A long
        // loop is named by its first blocks and a count of the rest.
        constexpr size_t kNamed = 10;
        const size_t start = seen_at[at];
        const size_t length = walk.size() - start;
        std::string loop = "'" + blocks[at].name + "'";
        for (size_t k = 1; k < std::min(length, kNamed); ++k) {
            loop += " -> '" + blocks[walk[walk.size() - k]].name + "'";
        }
        if (length <= kNamed) {
            loop += " -> '" + blocks[at].name + "'";
        } else {
            const size_t more = length - kNamed;
            loop += " -> ... and " + std::to_string(more) + (more == 1 ? " more block" : " more blocks");
        }
        diag_.error(blocks[at].line, "algebraic loop through direct-feedthrough inputs: " + loop);
    }

    ModelSpec& spec_;
    const ModuleLoader& loader_;
    Diagnostics& diag_;
    int64_t max_width_;
    int64_t max_total_;
    ModelUse use_;
    std::unique_ptr<CompiledModel> m_;
    ChunkCursor<real_T> signal_at_;
    ChunkCursor<const real_T> zeros_at_;
    ChunkCursor<const real_T*> pointers_at_;
    ChunkCursor<std::span<real_T>> outputs_at_;
    ChunkCursor<std::span<const real_T*>> inputs_at_;
    // Where block i's inputs and outputs start among every block's, in file order (n + 1 entries
    // each): the index of its first input in port_drivers, and with the inputs in port_widths.
    std::vector<size_t> first_in_;
    std::vector<size_t> first_out_;
    // The lines from each block but cut ones, side by side in the order of the file's lines:
    // block i's are edges_[edges_at_[i]] up to edges_[edges_at_[i + 1]].
    std::vector<Edge> edges_;
    std::vector<size_t> edges_at_;
    std::vector<char> cut_;                 // per input port, as port_drivers: its line is cut
    std::vector<const Connection*> wired_;  // the lines that are neither cut nor in error
    std::vector<std::pair<int, int>> virtual_ports_;  // per block until its ports are declared: inputs, outputs
    // Per block: a stage reported an error for it, or it depends on a block that failed. Kept
    // apart from the blocks, so that a pass that only asks this reads a byte per block.
    std::vector<char> failed_;
    // What the port memory takes, summed as each block settles (a model without errors has every
    // block settled): its bytes and the S-function blocks.
    struct {
        size_t bytes = 0;
        size_t instances = 0;
    } placed_;
    std::vector<BuiltinConfig*> config_of_;  // per block: its built-in configuration, else null
    std::vector<BlockKind> kind_;            // per block
    std::vector<size_t> times_at_;           // where block i's sample times start in the model's table
    // Whether a block's type takes its rate from what it drives, or relates its inputs' rates to its
    // own: the passes for them are left out of a model without such blocks.
    bool inherits_from_outputs_ = false;
    bool relates_rates_ = false;
    std::vector<int_T> inputs_;                        // settleBlock's scratch
    std::vector<std::optional<int_T>> wanted_in_;
    std::vector<std::optional<int_T>> wanted_out_;
};

}  // namespace

std::unique_ptr<CompiledModel> compile(ModelSpec spec, const ModuleLoader& loader, Diagnostics& diagnostics,
                                       int64_t max_width, int64_t max_total_width, ModelUse use) {
    return Compiler(spec, loader, diagnostics, max_width, max_total_width, use).run();
}

}  // namespace sfhost::model

namespace sfhost::model {

LibraryPath libraryPath(const std::filesystem::path& model_file, const std::vector<std::filesystem::path>& others) {
    LibraryPath path;
    const std::filesystem::path own = model_file.parent_path();
    path.folders.push_back(own.empty() ? std::filesystem::path(".") : own);
    path.folders.insert(path.folders.end(), others.begin(), others.end());
    return path;
}

ModelBuild buildModel(const std::filesystem::path& model_file, const std::vector<std::filesystem::path>& vars_files,
                      const ModuleLoader& loader, int64_t max_width, int64_t max_total_width, ModelUse use,
                      const std::vector<std::filesystem::path>& library_folders) {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point& t0) {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - t0).count();
        t0 = now;
        return seconds;
    };
    Clock::time_point t0 = Clock::now();
    Workspace base;
    for (const std::filesystem::path& vars : vars_files) {
        readVariables(vars, base);
    }
    ModelBuild build;
    ModelSpec spec;
    {
        // The tree (and every library's) is released before the compile: the ModelSpec holds copies
        // of what it needs, so that a large model's tree and its compiled form never coexist.
        const MdlFile file = readModelTree(model_file);
        build.seconds.read = since(t0);
        build.diagnostics = Diagnostics(file.path, file.parts);
        spec = loadModel(file, base, build.diagnostics, {libraryPath(model_file, library_folders)});
    }
    build.seconds.interpret = since(t0);  // the tree's release included
    // The compile runs even after errors in the file, so that one run reports them all; the
    // blocks with errors take no part in it.
    build.model = compile(std::move(spec), loader, build.diagnostics, max_width, max_total_width, use);
    build.seconds.compile = since(t0);
    return build;
}

}  // namespace sfhost::model
