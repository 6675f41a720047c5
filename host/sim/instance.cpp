#include "instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "record_writer.hpp"

namespace sfhost {

namespace {

using sfhost::counted;

std::string pair(time_T period, time_T offset) {
    return "[" + formatDouble(period) + ", " + formatDouble(offset) + "]";
}

// The platform's rule for a fixed-step host: inherited [-1, 0], continuous [0, 0], constant
// [inf, 0], or discrete [p, o] with a finite p > 0 and 0 <= o < p.
bool validSampleTime(time_T period, time_T offset) {
    if (offset == 0.0 && (period == INHERITED_SAMPLE_TIME || period == CONTINUOUS_SAMPLE_TIME ||
                          period == std::numeric_limits<double>::infinity())) {
        return true;
    }
    return std::isfinite(period) && period > 0.0 && offset >= 0.0 && offset < period;
}

// What an exit() inside a block method runs before the program ends with status 1.
void (*g_exit_cleanup)() noexcept = nullptr;

void writeAll(const std::string& text) noexcept {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// An at-exit handler: it does nothing unless a block method is running (the misuse hook is set
// exactly then), which means that the block called exit(). A module may end the program, but
// the host must not end silently with the module's status.
extern "C" void exitInsideMethod() {
    if (mx::tMisuseHook.handler == nullptr) {
        return;
    }
    const SimStruct* S = stateOf(static_cast<SimStruct*>(mx::tMisuseHook.context));
    writeAll("sfhost: " + S->path + ": the block called exit() in " + tRunningMethod + "; the run is stopped\n");
    if (g_exit_cleanup != nullptr) {
        g_exit_cleanup();
    }
    ::_exit(1);
}

}  // namespace

[[gnu::tls_model("initial-exec")]] constinit thread_local const char* tRunningMethod = "";

void setExitCleanup(void (*cleanup)() noexcept) noexcept {
    static const bool registered = std::atexit(exitInsideMethod) == 0;
    (void)registered;
    g_exit_cleanup = cleanup;
}

void Instance::reportOverrun(const char* method) {
    for (size_t port = 0; port < S_.output_buffers.size(); ++port) {
        if (!S_.output_buffers[port].guardIntact()) {
            fail(portName("output", port) + ": " + method + " wrote past the end of its buffer of " +
                 counted(static_cast<long long>(S_.output_buffers[port].size()), "element"));
            return;
        }
    }
}

Instance::Instance(const Module& module, std::string path, std::vector<mx::MxPtr> params,
                   Faults faults, int64_t max_width)
    : module_(module), params_(std::move(params)), max_width_(max_width) {
    S_.path = std::move(path);
    S_.faults = faults;
    S_.params.reserve(params_.size());
    for (const auto& p : params_) {
        S_.params.push_back(p.get());
    }
    S_.step.clock = &S_.time;
    S_.step.params = S_.params.data();
    S_.step.num_params = static_cast<int_T>(S_.params.size());
    resetDeclarations();
}

void Instance::reportMisuse(void* context, const char* message) {
    stateOf(static_cast<SimStruct*>(context))->fail(std::string("API misuse: ") + message);
}

bool Instance::takeError() {
    // The first diagnostic stands. A host diagnostic already names the block; a block's own
    // message gets its name.
    const bool host = !S_.host_error.empty() && (S_.host_error_first || S_.error_status == nullptr);
    error_ = host ? S_.host_error : S_.path + ": " + S_.error_status;
    return false;
}

bool Instance::report(const std::string& message) { return fail(message); }

bool Instance::fail(const std::string& message) {
    S_.fail(message);
    if (!error_) {
        error_ = S_.host_error;
    }
    return false;
}

void Instance::resetDeclarations() {
    S_.decl = {};
    S_.decl.param_attributes.assign(params_.size(), kParamTunableBit);
}

std::string Instance::portName(const char* what, size_t port) const {
    return std::string(what) + " port " + std::to_string(port + static_cast<size_t>(first_port_));
}

bool Instance::checkWidth(const char* what, size_t port, int_T width, bool settled) {
    const std::string name = portName(what, port);
    if (width < (settled ? 0 : DYNAMICALLY_SIZED)) {
        return fail(name + " has invalid width " + std::to_string(width) +
                    (settled ? " (below 0)" : " (below -1)"));
    }
    if (width > max_width_) {
        return fail(name + " width " + std::to_string(width) + " exceeds the host's limit of " +
                    std::to_string(max_width_) + " elements (raise it with --max-width)");
    }
    return true;
}

bool Instance::initializeSizes(bool twice) {
    if (!ok()) {
        return false;
    }
    resetDeclarations();
    sized_ = true;
    if (!call("mdlInitializeSizes", module_.methods().mdlInitializeSizes)) {
        return false;
    }
    const int_T declared = S_.decl.num_params.value_or(0);
    if (declared != givenParams()) {
        return fail("expects " + counted(declared, "dialog parameter") + ", but " +
                    std::to_string(givenParams()) + (givenParams() == 1 ? " was" : " were") + " given");
    }
    for (const char* what : {"input", "output"}) {
        const auto& ports = what[0] == 'i' ? S_.decl.inputs : S_.decl.outputs;
        for (size_t i = 0; ports && i < ports->size(); ++i) {
            if (!checkWidth(what, i, (*ports)[i].width.value_or(DYNAMICALLY_SIZED), false)) {
                return false;
            }
        }
    }
    if (twice) {
        const Declarations first = std::move(S_.decl);
        resetDeclarations();
        if (!call("mdlInitializeSizes", module_.methods().mdlInitializeSizes)) {
            return false;
        }
        if (!(S_.decl == first)) {
            return fail("a second size set-up made different declarations");
        }
    }
    return true;
}

bool Instance::settle(std::span<const std::optional<int_T>> input_widths,
                      std::span<const std::optional<int_T>> output_widths) {
    if (!ok()) {
        return false;
    }
    auto settleSide = [&](const char* what, const std::optional<std::vector<PortDecl>>& ports,
                          std::span<const std::optional<int_T>> given, std::vector<int_T>& out) {
        out.clear();
        const size_t count = ports ? ports->size() : 0;
        for (size_t i = 0; i < count; ++i) {
            const int_T declared = (*ports)[i].width.value_or(DYNAMICALLY_SIZED);
            const std::optional<int_T> wanted = i < given.size() ? given[i] : std::nullopt;
            int_T width = declared;
            if (declared == DYNAMICALLY_SIZED) {
                width = wanted.value_or(1);
            } else if (wanted && *wanted != declared) {
                return fail(portName(what, i) + " has fixed width " +
                            std::to_string(declared) + " and cannot take width " +
                            std::to_string(*wanted));
            }
            if (!checkWidth(what, i, width, true)) {
                return false;
            }
            out.push_back(width);
        }
        return true;
    };
    if (!settleSide("input", S_.decl.inputs, input_widths, S_.input_widths) ||
        !settleSide("output", S_.decl.outputs, output_widths, S_.output_widths)) {
        return false;
    }
    // The widths are within the limit, but the memory may still not be there.
    const char* side = "output";
    size_t port = 0;
    S_.step.num_outputs = 0;
    S_.step.num_inputs = 0;
    try {
        guards_ = {};
        own_guards_.clear();
        S_.output_buffers.clear();
        unwritten_.clear();
        for (port = 0; port < S_.output_widths.size(); ++port) {
            S_.output_buffers.emplace_back(static_cast<size_t>(S_.output_widths[port]), unwrittenValue());
            unwritten_.emplace_back(static_cast<size_t>(S_.output_widths[port]), 1);
        }
        for (const PortBuffer& buffer : S_.output_buffers) {
            own_guards_.push_back(buffer.guard());
        }
        guards_ = own_guards_;
        side = "input";
        S_.input_zeros.clear();
        S_.input_pointers.clear();
        for (port = 0; port < S_.input_widths.size(); ++port) {
            auto& zeros = S_.input_zeros.emplace_back(static_cast<size_t>(S_.input_widths[port]), 0.0);
            auto& pointers = S_.input_pointers.emplace_back();
            pointers.reserve(zeros.size());
            for (const real_T& z : zeros) {
                pointers.push_back(&z);
            }
        }
    } catch (const std::bad_alloc&) {
        const auto& widths = side[0] == 'o' ? S_.output_widths : S_.input_widths;
        guards_ = {};
        own_guards_.clear();
        S_.output_buffers.clear();
        unwritten_.clear();
        S_.input_zeros.clear();
        S_.input_pointers.clear();
        return fail("cannot allocate " + portName(side, port) + " of width " +
                    std::to_string(widths[port]));
    }
    try {
        S_.output_data.clear();
        S_.input_tables.clear();
        for (PortBuffer& buffer : S_.output_buffers) {
            S_.output_data.push_back(buffer.data());
        }
        for (const auto& pointers : S_.input_pointers) {
            S_.input_tables.push_back(pointers.data());
        }
        S_.widths = S_.output_widths;
        S_.widths.insert(S_.widths.end(), S_.input_widths.begin(), S_.input_widths.end());
    } catch (const std::bad_alloc&) {
        return fail("cannot allocate the tables of its ports");
    }
    S_.settled = true;
    S_.step.outputs = S_.output_data.data();
    S_.step.inputs = S_.input_tables.data();
    S_.step.widths = S_.widths.data();
    S_.step.num_outputs = static_cast<int_T>(S_.output_widths.size());
    S_.step.num_inputs = static_cast<int_T>(S_.input_widths.size());
    return true;
}

size_t Instance::portBytes() const noexcept {
    size_t n = PortMemory::bytes<real_T*>(S_.output_buffers.size()) +
               PortMemory::bytes<const real_T*>(S_.output_buffers.size()) +
               PortMemory::bytes<InputRealPtrsType>(S_.input_tables.size()) + PortMemory::bytes<int_T>(S_.widths.size());
    for (const PortBuffer& buffer : S_.output_buffers) {
        n += PortMemory::bytes<real_T>(buffer.size() + PortBuffer::kGuardElements);
    }
    for (const int_T width : S_.input_widths) {
        n += PortMemory::bytes<const real_T*>(static_cast<size_t>(width));
    }
    return n;
}

void Instance::placePorts(PortMemory& memory) noexcept {
    for (PortBuffer& buffer : S_.output_buffers) {
        buffer.moveTo(memory.take<real_T>(buffer.size() + PortBuffer::kGuardElements));
    }
    real_T** outputs = memory.take<real_T*>(S_.output_buffers.size());
    const real_T** guards = memory.take<const real_T*>(S_.output_buffers.size());
    for (size_t p = 0; p < S_.output_buffers.size(); ++p) {
        S_.output_data[p] = outputs[p] = S_.output_buffers[p].data();
        guards[p] = S_.output_buffers[p].guard();
    }
    guards_ = {guards, S_.output_buffers.size()};
    std::vector<const real_T*>().swap(own_guards_);  // released, for what the build allocates next
    int_T* widths = memory.take<int_T>(S_.widths.size());
    std::copy(S_.widths.begin(), S_.widths.end(), widths);
    InputRealPtrsType* inputs = memory.take<InputRealPtrsType>(S_.input_tables.size());
    for (size_t p = 0; p < S_.input_tables.size(); ++p) {
        const real_T** table = memory.take<const real_T*>(static_cast<size_t>(S_.input_widths[p]));
        std::copy_n(S_.input_tables[p], S_.input_widths[p], table);
        S_.input_tables[p] = inputs[p] = table;
    }
    std::vector<std::vector<const real_T*>>().swap(S_.input_pointers);  // the tables live in the model's memory now
    S_.step.outputs = outputs;
    S_.step.inputs = inputs;
    S_.step.widths = widths;
    if (S_.packed != nullptr) {
        placeHandle(S_.packed);
    }
}

void Instance::placeHandle(ssStepFields* handle) noexcept {
    *handle = S_.step;
    S_.packed = handle;
}

bool Instance::beginSimulation() {
    try {
        pending_.clear();
        for (size_t p = 0; p < S_.output_buffers.size(); ++p) {
            PortBuffer& buffer = S_.output_buffers[p];
            for (size_t e = 0; e < buffer.size(); ++e) {
                const bool never = isUnwritten(buffer[e]);
                unwritten_[p][e] = never ? 1 : 0;
                if (never) {
                    buffer[e] = 0.0;
                    pending_.emplace_back(static_cast<uint32_t>(p), static_cast<uint32_t>(e));
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return fail("cannot allocate the record of its unwritten output elements");
    }
    return true;
}

void Instance::markUnwritten() noexcept {
    const double marker = std::bit_cast<double>(kUnwrittenBits);
    for (const auto& [p, e] : pending_) {
        S_.output_buffers[p][e] = marker;
    }
}

bool Instance::keepUnwritten() noexcept {
    size_t kept = 0;
    for (const auto& pe : pending_) {
        real_T& v = S_.output_buffers[pe.first][pe.second];
        if (std::bit_cast<uint64_t>(v) == kUnwrittenBits) {
            v = 0.0;
            pending_[kept++] = pe;
        } else {
            unwritten_[pe.first][pe.second] = 0;
        }
    }
    pending_.resize(kept);
    return kept != 0;
}

bool Instance::initializeSampleTimes() {
    if (!call("mdlInitializeSampleTimes", module_.methods().mdlInitializeSampleTimes)) {
        return false;
    }
    for (size_t i = 0; i < S_.sample_times.size(); ++i) {
        const SampleTimeDecl& st = S_.sample_times[i];
        if (!st.period) {
            return fail("sample time " + std::to_string(i) + " was declared but never set");
        }
        const time_T offset = st.offset.value_or(0.0);
        if (!validSampleTime(*st.period, offset)) {
            return fail("invalid sample time " + pair(*st.period, offset) +
                        ": expected [-1, 0] (inherited), [0, 0] (continuous), [Inf, 0] (constant)"
                        " or [period, offset] with period > 0 and 0 <= offset < period");
        }
    }
    return true;
}

bool Instance::setWorkWidths() {
    if (!call("mdlSetWorkWidths", module_.methods().mdlSetWorkWidths)) {
        return false;
    }
    for (size_t i = 0; i < S_.runtime_params.size(); ++i) {
        if (!S_.runtime_params[i].registered) {
            return fail("run-time parameter " + std::to_string(i) + " was declared but never registered");
        }
    }
    return true;
}

bool Instance::start() {
    started_ = call("mdlStart", module_.methods().mdlStart);
    return started_;
}
bool Instance::initializeConditions() { return call("mdlInitializeConditions", module_.methods().mdlInitializeConditions); }
bool Instance::processParameters() { return call("mdlProcessParameters", module_.methods().mdlProcessParameters); }
bool Instance::derivatives() { return call("mdlDerivatives", module_.methods().mdlDerivatives); }
bool Instance::terminate(bool any_started) {
    const bool on_exit = (S_.decl.options.value_or(0) & SS_OPTION_CALL_TERMINATE_ON_EXIT) != 0;
    if (!any_started && !(on_exit && sized_)) {
        return ok();
    }
    if (ok()) {
        return call("mdlTerminate", module_.methods().mdlTerminate);
    }
    if (module_.methods().mdlTerminate != nullptr) {
        invoke("mdlTerminate", module_.methods().mdlTerminate);
    }
    return false;
}
bool Instance::writeRecord() { return call("mdlRTW", module_.methods().mdlRTW); }

}  // namespace sfhost
