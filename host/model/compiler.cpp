#include "compiler.hpp"

#include <cmath>
#include <deque>
#include <limits>

#include "record_writer.hpp"

namespace sfhost::model {

const real_T* CompiledBlock::output(size_t port) const {
    return instance ? instance->state().output_buffers[port].data() : own_outputs[port].data();
}

const std::vector<const real_T*>& CompiledBlock::inputs(size_t port) const {
    return instance ? instance->state().input_pointers[port] : own_inputs[port];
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

// How many steps of `step` make `value`, when that is a whole number.
std::optional<double> stepsIn(double value, double step) {
    const double ratio = value / step;
    const double whole = std::round(ratio);
    if (!std::isfinite(ratio) || std::fabs(ratio - whole) > 1e-9 * std::max(1.0, whole)) {
        return std::nullopt;
    }
    return whole;
}

// The largest step that divides every period (to a relative tolerance).
double commonStep(const std::vector<double>& periods) {
    double g = 0.0;
    for (double p : periods) {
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
    return g;
}

class Compiler {
public:
    Compiler(ModelSpec& spec, const ModuleLoader& loader, Diagnostics& diag, int64_t max_width)
        : spec_(spec), loader_(loader), diag_(diag), max_width_(max_width) {}

    std::unique_ptr<CompiledModel> run() {
        m_ = std::make_unique<CompiledModel>();
        m_->file = spec_.file;
        m_->name = spec_.name;
        m_->settings = spec_.settings;
        createBlocks();
        initializeSizes();
        wireLines();
        if (diag_.hasErrors()) {
            return nullptr;
        }
        dataFlowOrder();
        settle();
        connect();
        if (diag_.hasErrors()) {
            return nullptr;
        }
        sampleTimes();
        if (diag_.hasErrors()) {
            return nullptr;
        }
        for (CompiledBlock& b : m_->blocks) {
            if (b.instance && !b.instance->setWorkWidths()) {
                blockError(b, *b.instance->error());
            }
        }
        executionOrder();
        if (diag_.hasErrors()) {
            return nullptr;
        }
        return std::move(m_);
    }

private:
    void blockError(CompiledBlock& b, const std::string& message) {
        b.failed = true;
        diag_.error(b.line, message);
    }

    void createBlocks() {
        std::unordered_map<std::string, const Module*> loaded;
        std::unordered_map<std::string, std::string> refused;  // name -> load error, reported once
        m_->blocks.reserve(spec_.blocks.size());
        for (BlockSpec& s : spec_.blocks) {
            CompiledBlock& b = m_->blocks.emplace_back();
            b.kind = s.kind;
            b.name = s.name;
            b.path = spec_.name + "/" + s.name;
            b.line = s.line;
            b.value = std::move(s.value);
            b.failed = s.broken;
            switch (s.kind) {
                case BlockKind::SFunction: break;
                case BlockKind::Constant:
                    b.declared_outputs = {static_cast<int_T>(std::min<size_t>(b.value.size(), INT32_MAX))};
                    break;
                case BlockKind::Ground: b.declared_outputs = {DYNAMICALLY_SIZED}; break;
                case BlockKind::Scope:
                case BlockKind::Terminator:
                    b.declared_inputs.assign(static_cast<size_t>(s.inputs), DYNAMICALLY_SIZED);
                    b.feedthrough.assign(static_cast<size_t>(s.inputs), s.kind == BlockKind::Scope ? 1 : 0);
                    break;
            }
            if (s.kind != BlockKind::SFunction || b.failed) {
                continue;
            }
            const Module* module = nullptr;
            if (const auto it = loaded.find(s.function); it != loaded.end()) {
                module = it->second;
            } else if (refused.contains(s.function)) {
                b.failed = true;
                continue;
            } else {
                try {
                    m_->modules.push_back(std::make_unique<Module>(loader_.load(s.function)));
                    module = m_->modules.back().get();
                    loaded.emplace(s.function, module);
                } catch (const LoadError& e) {
                    refused.emplace(s.function, e.what());
                    blockError(b, b.path + ": FunctionName " + quote(s.function) + ": " + e.what());
                    continue;
                }
            }
            b.instance = std::make_unique<Instance>(*module, b.path, std::move(s.params), Faults{}, max_width_);
            b.instance->state().model_name = spec_.name;
        }
    }

    void initializeSizes() {
        for (CompiledBlock& b : m_->blocks) {
            if (!b.instance || b.failed) {
                continue;
            }
            if (!b.instance->initializeSizes()) {
                blockError(b, *b.instance->error());
                continue;
            }
            const Declarations& d = b.instance->state().decl;
            for (const PortDecl& p : d.inputs.value_or(std::vector<PortDecl>{})) {
                b.declared_inputs.push_back(p.width.value_or(DYNAMICALLY_SIZED));
                b.feedthrough.push_back(p.direct_feedthrough);
            }
            for (const PortDecl& p : d.outputs.value_or(std::vector<PortDecl>{})) {
                b.declared_outputs.push_back(p.width.value_or(DYNAMICALLY_SIZED));
            }
        }
    }

    void wireLines() {
        auto& blocks = m_->blocks;
        consumers_.assign(blocks.size(), {});
        for (CompiledBlock& b : blocks) {
            b.drivers.assign(b.declared_inputs.size(), std::nullopt);
        }
        std::vector<std::vector<int>> driven_at(blocks.size());  // line of the first driver per input
        for (const Connection& c : spec_.connections) {
            CompiledBlock& src = blocks[c.src_block];
            CompiledBlock& dst = blocks[c.dst_block];
            if (src.failed || dst.failed) {
                continue;
            }
            bool ok = true;
            if (static_cast<size_t>(c.src_port) >= src.declared_outputs.size()) {
                diag_.error(c.line, "a Line starts at " + portName("output", c.src_port) + " of '" + src.path +
                                        "', which has " + std::to_string(src.declared_outputs.size()) +
                                        " output ports");
                ok = false;
            }
            if (static_cast<size_t>(c.dst_port) >= dst.declared_inputs.size()) {
                diag_.error(c.line, "a Line ends at " + portName("input", c.dst_port) + " of '" + dst.path +
                                        "', which has " + std::to_string(dst.declared_inputs.size()) +
                                        " input ports");
                ok = false;
            }
            if (!ok) {
                continue;
            }
            auto& driver = dst.drivers[static_cast<size_t>(c.dst_port)];
            if (driver) {
                const CompiledBlock& first = blocks[driver->block];
                diag_.error(c.line, portName("input", c.dst_port) + " of '" + dst.path + "' is driven twice: by " +
                                        portName("output", driver->port) + " of '" + first.path + "' and by " +
                                        portName("output", c.src_port) + " of '" + src.path + "'");
                continue;
            }
            driver = Endpoint{static_cast<uint32_t>(c.src_block), c.src_port};
            consumers_[c.src_block].push_back({c.src_port, static_cast<uint32_t>(c.dst_block), c.dst_port});
        }
        if (diag_.hasErrors()) {
            return;  // a line from a block that failed would show as a missing one
        }
        for (const CompiledBlock& b : blocks) {
            for (size_t i = 0; i < b.drivers.size(); ++i) {
                if (!b.drivers[i]) {
                    diag_.warning(b.line, "'" + b.path + "': " + portName("input", static_cast<int32_t>(i)) +
                                              " is not connected; it reads zeros");
                }
            }
        }
    }

    // Sources before what they drive, over every line; blocks on a cycle follow in file order.
    // `feedthrough_only` keeps only the lines into direct-feedthrough inputs.
    std::vector<uint32_t> topological(bool feedthrough_only, std::vector<uint32_t>* leftover) const {
        const auto& blocks = m_->blocks;
        std::vector<uint32_t> indegree(blocks.size(), 0);
        for (const auto& edges : consumers_) {
            for (const Edge& e : edges) {
                if (!feedthrough_only || blocks[e.dst].feedthrough[static_cast<size_t>(e.dst_port)]) {
                    ++indegree[e.dst];
                }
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
            for (const Edge& e : consumers_[order[head]]) {
                if ((!feedthrough_only || blocks[e.dst].feedthrough[static_cast<size_t>(e.dst_port)]) &&
                    --indegree[e.dst] == 0) {
                    order.push_back(e.dst);
                }
            }
        }
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            if (indegree[i] != 0) {
                if (leftover != nullptr) {
                    leftover->push_back(i);
                }
                if (!feedthrough_only) {
                    order.push_back(i);
                }
            }
        }
        return order;
    }

    void dataFlowOrder() { flow_ = topological(false, nullptr); }

    // The width a dynamically sized output takes: input 0's where the block has a driven
    // input 0, else the width of the fixed inputs it drives when they agree, else 1.
    std::optional<int_T> outputWidth(const CompiledBlock& b, uint32_t index, size_t port,
                                     const std::vector<int_T>& inputs) const {
        if (!inputs.empty() && b.drivers[0]) {
            return inputs[0];
        }
        std::optional<int_T> agreed;
        for (const Edge& e : consumers_[index]) {
            if (static_cast<size_t>(e.src_port) != port) {
                continue;
            }
            const int_T w = m_->blocks[e.dst].declared_inputs[static_cast<size_t>(e.dst_port)];
            if (w == DYNAMICALLY_SIZED || (agreed && *agreed != w)) {
                return std::nullopt;
            }
            agreed = w;
        }
        return agreed;
    }

    void settle() {
        auto& blocks = m_->blocks;
        for (uint32_t index : flow_) {
            CompiledBlock& b = blocks[index];
            if (b.failed) {
                continue;
            }
            std::vector<std::optional<int_T>> wanted_in(b.declared_inputs.size());
            std::vector<int_T> inputs(b.declared_inputs.size());
            for (size_t i = 0; i < wanted_in.size(); ++i) {
                inputs[i] = b.declared_inputs[i];
                if (inputs[i] != DYNAMICALLY_SIZED) {
                    continue;
                }
                inputs[i] = 1;
                if (const auto& d = b.drivers[i]; d && blocks[d->block].settled) {
                    wanted_in[i] = inputs[i] = blocks[d->block].output_widths[static_cast<size_t>(d->port)];
                }
            }
            std::vector<std::optional<int_T>> wanted_out(b.declared_outputs.size());
            for (size_t p = 0; p < wanted_out.size(); ++p) {
                if (b.declared_outputs[p] == DYNAMICALLY_SIZED) {
                    wanted_out[p] = outputWidth(b, index, p, inputs);
                }
            }
            if (b.instance) {
                if (!b.instance->settle(wanted_in, wanted_out)) {
                    blockError(b, *b.instance->error());
                    continue;
                }
                b.input_widths = b.instance->state().input_widths;
                b.output_widths = b.instance->state().output_widths;
            } else {
                settleBuiltIn(b, inputs, wanted_out);
            }
            b.settled = true;
        }
    }

    void settleBuiltIn(CompiledBlock& b, const std::vector<int_T>& inputs,
                       const std::vector<std::optional<int_T>>& wanted_out) {
        b.input_widths = inputs;
        for (size_t p = 0; p < b.declared_outputs.size(); ++p) {
            const int_T w = b.declared_outputs[p] == DYNAMICALLY_SIZED ? wanted_out[p].value_or(1)
                                                                       : b.declared_outputs[p];
            b.output_widths.push_back(w);
            if (b.kind == BlockKind::Constant) {
                b.own_outputs.push_back(b.value);
            } else {
                b.own_outputs.emplace_back(static_cast<size_t>(w), 0.0);
            }
        }
        for (int_T w : inputs) {
            auto& zeros = b.own_zeros.emplace_back(static_cast<size_t>(w), 0.0);
            auto& pointers = b.own_inputs.emplace_back();
            pointers.reserve(zeros.size());
            for (const real_T& z : zeros) {
                pointers.push_back(&z);
            }
        }
    }

    void connect() {
        auto& blocks = m_->blocks;
        for (const Connection& c : spec_.connections) {
            CompiledBlock& src = blocks[c.src_block];
            CompiledBlock& dst = blocks[c.dst_block];
            if (!src.settled || !dst.settled) {
                continue;
            }
            const auto& d = dst.drivers[static_cast<size_t>(c.dst_port)];
            if (!d || d->block != c.src_block || d->port != c.src_port) {
                continue;  // a second driver, already reported
            }
            const int_T out = src.output_widths[static_cast<size_t>(c.src_port)];
            const int_T in = dst.input_widths[static_cast<size_t>(c.dst_port)];
            if (out != in) {
                diag_.error(c.line, "width mismatch: " + portName("output", c.src_port) + " of '" + src.path +
                                        "' has width " + std::to_string(out) + ", but " +
                                        portName("input", c.dst_port) + " of '" + dst.path + "' has width " +
                                        std::to_string(in));
                continue;
            }
            const real_T* data = src.output(static_cast<size_t>(c.src_port));
            std::vector<const real_T*> elements(static_cast<size_t>(in));
            for (size_t i = 0; i < elements.size(); ++i) {
                elements[i] = data + i;
            }
            if (dst.instance) {
                dst.instance->connectInput(c.dst_port, std::move(elements));
            } else {
                dst.own_inputs[static_cast<size_t>(c.dst_port)] = std::move(elements);
            }
        }
    }

    // ---- sample times ------------------------------------------------------------------------

    static bool inherited(const SampleTime& st) { return st.period == INHERITED_SAMPLE_TIME; }
    static bool discrete(const SampleTime& st) { return std::isfinite(st.period) && st.period > 0.0; }

    // The rate a block's outputs change at: its fastest sample time.
    static std::optional<SampleTime> rate(const CompiledBlock& b) {
        std::optional<SampleTime> fastest;
        for (const SampleTime& st : b.sample_times) {
            if (!inherited(st) && (!fastest || st.period < fastest->period)) {
                fastest = st;
            }
        }
        return fastest;
    }

    void sampleTimes() {
        auto& blocks = m_->blocks;
        std::vector<double> periods;
        for (CompiledBlock& b : blocks) {
            if (b.instance) {
                if (!b.instance->initializeSampleTimes()) {
                    blockError(b, *b.instance->error());
                    continue;
                }
                for (const SampleTimeDecl& st : b.instance->state().sample_times) {
                    b.sample_times.push_back({*st.period, st.offset.value_or(0.0)});
                }
            } else if (b.kind == BlockKind::Constant || b.kind == BlockKind::Ground) {
                b.sample_times.push_back({kInf, 0.0});
            }
            if (b.sample_times.empty()) {
                b.sample_times.push_back({INHERITED_SAMPLE_TIME, 0.0});
            }
            for (const SampleTime& st : b.sample_times) {
                if (discrete(st)) {
                    periods.push_back(st.period);
                }
            }
        }
        if (diag_.hasErrors()) {
            return;
        }
        Settings& s = m_->settings;
        if (!s.fixed_step) {
            s.fixed_step = !periods.empty()            ? commonStep(periods)
                           : std::isfinite(s.stop_time) && s.stop_time > 0.0 ? s.stop_time / 50.0
                                                                              : 0.2;
        }
        const double h = *s.fixed_step;
        std::vector<char> resolved(blocks.size(), 0);
        for (uint32_t index : flow_) {
            CompiledBlock& b = blocks[index];
            std::optional<SampleTime> from_drivers;
            for (const auto& d : b.drivers) {
                if (!d || !resolved[d->block]) {
                    continue;
                }
                const auto r = rate(blocks[d->block]);
                if (r && (!from_drivers || r->period < from_drivers->period)) {
                    from_drivers = r;
                }
            }
            for (size_t i = 0; i < b.sample_times.size(); ++i) {
                SampleTime& st = b.sample_times[i];
                if (inherited(st)) {
                    st = from_drivers.value_or(SampleTime{h, 0.0});
                    if (b.instance) {
                        b.instance->state().sample_times[i] = {st.period, st.offset};
                    }
                }
                if (!discrete(st)) {
                    continue;
                }
                const auto steps = stepsIn(st.period, h);
                if (!steps || *steps < 1) {
                    blockError(b, b.path + ": sample time period " + num(st.period) +
                                      " is not an integer multiple of the fixed step size " + num(h));
                } else if (*steps > 0x1p53) {
                    blockError(b, b.path + ": sample time period " + num(st.period) +
                                      " is too long for the fixed step size " + num(h));
                } else if (!stepsIn(st.offset, h)) {
                    blockError(b, b.path + ": sample time offset " + num(st.offset) +
                                      " is not an integer multiple of the fixed step size " + num(h));
                }
            }
            resolved[index] = 1;
        }
    }

    // ---- execution order ---------------------------------------------------------------------

    void executionOrder() {
        std::vector<uint32_t> leftover;
        m_->order = topological(true, &leftover);
        if (leftover.empty()) {
            return;
        }
        // Every block left over has a left-over feedthrough driver: walk back until one repeats.
        const auto& blocks = m_->blocks;
        std::vector<char> in_leftover(blocks.size(), 0);
        for (uint32_t i : leftover) {
            in_leftover[i] = 1;
        }
        std::vector<int64_t> seen_at(blocks.size(), -1);
        std::vector<uint32_t> walk;
        uint32_t at = leftover.front();
        while (seen_at[at] < 0) {
            seen_at[at] = static_cast<int64_t>(walk.size());
            walk.push_back(at);
            const CompiledBlock& b = blocks[at];
            for (size_t i = 0; i < b.drivers.size(); ++i) {
                if (b.drivers[i] && b.feedthrough[i] && in_leftover[b.drivers[i]->block]) {
                    at = b.drivers[i]->block;
                    break;
                }
            }
        }
        // walk[k] is driven by walk[k + 1], and `at` by the last one: read it backwards.
        std::string loop = "'" + blocks[at].path + "'";
        for (size_t i = walk.size(); i-- > static_cast<size_t>(seen_at[at]);) {
            loop += " -> '" + blocks[walk[i]].path + "'";
        }
        diag_.error(blocks[at].line, "algebraic loop through direct-feedthrough inputs: " + loop);
    }

    ModelSpec& spec_;
    const ModuleLoader& loader_;
    Diagnostics& diag_;
    int64_t max_width_;
    std::unique_ptr<CompiledModel> m_;
    std::vector<std::vector<Edge>> consumers_;
    std::vector<uint32_t> flow_;
};

}  // namespace

std::unique_ptr<CompiledModel> compile(ModelSpec spec, const ModuleLoader& loader, Diagnostics& diagnostics,
                                       int64_t max_width) {
    return Compiler(spec, loader, diagnostics, max_width).run();
}

}  // namespace sfhost::model

namespace sfhost::model {

ModelBuild buildModel(const std::filesystem::path& model_file, const std::optional<std::filesystem::path>& vars_file,
                      const ModuleLoader& loader, int64_t max_width) {
    const Variables variables = vars_file ? readVariables(*vars_file) : Variables{};
    const MdlFile file = readMdl(model_file);
    ModelBuild build{Diagnostics(file.path), nullptr};
    ModelSpec spec = loadModel(file, variables, build.diagnostics);
    // The compile runs even after errors in the file, so that one run reports them all; the
    // blocks with errors take no part in it.
    build.model = compile(std::move(spec), loader, build.diagnostics, max_width);
    return build;
}

}  // namespace sfhost::model
