/*
 * Takes one block through its life cycle and owns the memory its ports compute on. Size set-up
 * fills the declarations in S_, settle turns them into concrete widths and buffers, and the
 * methods after it call the block and check what it declared. Errors gather in S_ and error_,
 * where the first one stands, and a false return tells the caller to stop. portCounts and layPorts
 * must agree byte for byte, since settle and placePorts both size memory with the one and carve it
 * with the other; usePorts then publishes the resulting pointers.
 */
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
    // These three periods pass only with an offset of exactly 0. [Inf, 0.5] falls through to the
    // discrete rule and fails isfinite there, [-1, 0.5] fails period > 0, and a NaN in either
    // place fails too.
    if (offset == 0.0 && (period == INHERITED_SAMPLE_TIME || period == CONTINUOUS_SAMPLE_TIME ||
                          period == std::numeric_limits<double>::infinity())) {
        return true;
    }
    // The upper bound is strict: [0.1, 0.05] is accepted, [0.1, 0.1] is not.
    return std::isfinite(period) && period > 0.0 && offset >= 0.0 && offset < period;
}

// What an exit() inside a block method runs before the program ends with status 1.
void (*g_exit_cleanup)() noexcept = nullptr;

// One write() may take only part of the text, so the loop goes on from the bytes already done. On
// an error or a zero result it gives up, as there is nowhere left to report to.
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
    writeAll("sfhost: " + std::string(S->path) + ": the block called exit() in " + tRunningMethod + "; the run is stopped\n");
    // _exit skips the remaining at-exit handlers and the static destructors, so what must be
    // undone before the process ends has to happen in this cleanup.
    if (g_exit_cleanup != nullptr) {
        g_exit_cleanup();
    }
    ::_exit(1);
}

// A block's own port storage, taken piece by piece as a model's port memory is.
struct OwnPorts {
    unsigned char* next;
    template <class T>
    T* take(size_t n) noexcept {
        // Hands out the next piece and moves on without a bounds check: the storage must have been
        // sized by portCounts for the same widths.
        T* out = reinterpret_cast<T*>(next);
        next += PortMemory::bytes<T>(n);
        return out;
    }
};

}  // namespace

// Names the block method for the message of exitInsideMethod. With constinit and the initial-exec
// model, an access needs neither a run-time initialisation check nor a call to look up the
// thread's storage.
[[gnu::tls_model("initial-exec")]] constinit thread_local const char* tRunningMethod = "";

void setExitCleanup(void (*cleanup)() noexcept) noexcept {
    // The function-local static registers the handler once, however many times this is called;
    // later calls only replace the cleanup, and null removes it.
    static const bool registered = std::atexit(exitInsideMethod) == 0;
    (void)registered;
    g_exit_cleanup = cleanup;
}

// Reports only the first output whose guard is damaged; when all guards are intact it records
// nothing.
void Instance::reportOverrun(const char* method) {
    for (size_t port = 0; port < guards_.size(); ++port) {
        if (!PortBuffer::guardIntact(guards_[port])) {
            fail(portName("output", port) + ": " + method + " wrote past the end of its buffer of " +
                 counted(static_cast<long long>(S_.outputWidths()[port]), "element"));
            return;
        }
    }
}

Instance::Instance(const Module& module, const std::string& path, std::vector<mx::MxPtr> params,
                   Faults faults, int64_t max_width)
    : Instance(module, Kept{path, {}}, faults, max_width) {
    // The parameters' table, then the path with its NUL, in one allocation.
    const size_t table = params.size() * sizeof(const mxArray*);
    // The pointers come first because they need the alignment and the characters do not. With two
    // parameters and 8-byte pointers the table takes bytes 0 to 15 and the path starts at byte 16.
    own_ = std::make_unique_for_overwrite<std::byte[]>(table + path.size() + 1);
    auto* const kept = reinterpret_cast<const mxArray**>(own_.get());
    char* const chars = reinterpret_cast<char*>(own_.get() + table);
    std::copy_n(path.c_str(), path.size() + 1, chars);
    // From here the path is the instance's own copy; the delegated constructor had set it from the
    // caller's string.
    S_.path = {chars, path.size()};
    // Ownership passes from the MxPtr handles to the table, and destroyParams frees the arrays
    // from then on. The delegated constructor has already finished, so the destructor runs even if
    // useParams throws, and it finds the arrays through S_.params.
    for (size_t i = 0; i < params.size(); ++i) {
        kept[i] = params[i].release();
    }
    useParams({kept, params.size()});
}

// Takes over the arrays in the given table but not the table itself, which must outlive the
// instance because S_.step keeps a pointer into it.
Instance::Instance(const Module& module, Kept kept, Faults faults, int64_t max_width)
    : module_(module), max_width_(max_width) {
    S_.path = kept.path;
    S_.faults = faults;
    // The clock is a pointer, so the copies of the step fields that placeHandle makes still read
    // the current time. It also ties the instance to its address.
    S_.step.clock = &S_.time;
    useParams(kept.params);
}

// Sets both views of the parameters together, then resets the declarations, because their
// attribute list holds one entry per parameter.
void Instance::useParams(std::span<const mxArray*> params) {
    S_.params = params;
    S_.step.params = params.data();
    S_.step.num_params = static_cast<int_T>(params.size());
    resetDeclarations();
}

Instance::~Instance() { destroyParams(); }

void Instance::destroyParams() noexcept {
    for (const mxArray* p : S_.params) {
        mxDestroyArray(const_cast<mxArray*>(p));
    }
}

// Frees the arrays before the instance ends. Emptying the span keeps the destructor from
// destroying them a second time, and the packed handle is written again because it is a copy that
// would keep the old pointer and count.
void Instance::releaseParams() noexcept {
    destroyParams();
    S_.params = {};
    S_.step.params = nullptr;
    S_.step.num_params = 0;
    if (S_.packed != nullptr) {
        placeHandle(S_.packed);
    }
}

void Instance::reportMisuse(void* context, const char* message) {
    stateOf(static_cast<SimStruct*>(context))->fail(std::string("API misuse: ") + message);
}

// Needs a host error or a block's error status to be set. With both, host_error_first decides;
// with one, that one is taken. Returns false so that a caller can return the result directly.
bool Instance::takeError() {
    // The first diagnostic stands. A host diagnostic already names the block; a block's own
    // message gets its name.
    const bool host = !S_.host_error.empty() && (S_.host_error_first || S_.error_status == nullptr);
    error_ = host ? *S_.host_error : std::string(S_.path) + ": " + S_.error_status;
    return false;
}

bool Instance::report(const std::string& message) { return fail(message); }

// error_ is set once and read back from the state, so if the state already held a message, that
// earlier one is reported rather than `message`.
bool Instance::fail(const std::string& message) {
    S_.fail(message);
    if (!error_) {
        error_ = S_.host_error.value_or("");
    }
    return false;
}

// Every size set-up starts from blank declarations with all parameters tunable, so that nothing is
// carried over from an earlier call.
void Instance::resetDeclarations() {
    S_.decl = {};
    S_.decl.param_attributes.assign(S_.params.size(), kParamTunableBit);
}

std::string Instance::portName(const char* what, size_t port) const {
    // The index counts from 0, the message from first_port_: if that is 1, index 0 is reported as
    // port 1.
    return std::string(what) + " port " + std::to_string(port + static_cast<size_t>(first_port_));
}

// Before settling, DYNAMICALLY_SIZED (-1) is still a valid answer; afterwards the lowest width is
// 0. So -1 passes in initializeSizes and would fail in settle.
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
    // Set before the call, so that a block with SS_OPTION_CALL_TERMINATE_ON_EXIT gets its
    // mdlTerminate even when this very call fails.
    sized_ = true;
    if (!call("mdlInitializeSizes", module_.methods().mdlInitializeSizes)) {
        return false;
    }
    // A block that never declares a parameter count expects none.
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
        // The set-up must be repeatable: the declarations of the second call are the ones kept,
        // and they must equal the first's. The reset is needed because a moved-from object has no
        // specified content.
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
    S_.settled = false;
    // Clears the published pointers, the packed handle's included, before the storage behind them
    // is freed in the next step. Settling again therefore leaves no stale pointer, even if it
    // fails halfway.
    usePorts({}, 0, 0);
    S_.own_ports.reset();
    S_.unsettled_widths.reset();
    S_.unsettled_inputs = 0;
    S_.unsettled_outputs = 0;
    // The widths, inputs then outputs; kept in the state when settling fails, for the reports.
    std::vector<int_T> widths;
    const auto settleSide = [&](const char* what, const std::optional<std::vector<PortDecl>>& ports,
                                std::span<const std::optional<int_T>> given) {
        const size_t count = ports ? ports->size() : 0;
        for (size_t i = 0; i < count; ++i) {
            const int_T declared = (*ports)[i].width.value_or(DYNAMICALLY_SIZED);
            // The caller may give fewer widths than there are ports; a missing entry means no
            // wish.
            const std::optional<int_T> wanted = i < given.size() ? given[i] : std::nullopt;
            int_T width = declared;
            if (declared == DYNAMICALLY_SIZED) {
                // A dynamic width without a wish becomes 1. A fixed width accepts only its own
                // value: declared 3 with 3 given passes, 3 with 4 given is refused.
                width = wanted.value_or(1);
            } else if (wanted && *wanted != declared) {
                return fail(portName(what, i) + " has fixed width " +
                            std::to_string(declared) + " and cannot take width " +
                            std::to_string(*wanted));
            }
            if (!checkWidth(what, i, width, true)) {
                return false;
            }
            widths.push_back(width);
        }
        return true;
    };
    // Runs on a failure path, hence the non-throwing allocation; without memory the widths are
    // dropped and the counts stay 0. If inputs of 2 and 3 settled and the second output failed
    // after a first of 1, it keeps {2, 3, 1} as 2 inputs and 1 output.
    const auto keepUnsettled = [&](size_t inputs) {
        S_.unsettled_widths.reset(new (std::nothrow) int_T[widths.size()]);
        if (S_.unsettled_widths != nullptr) {
            std::copy(widths.begin(), widths.end(), S_.unsettled_widths.get());
            S_.unsettled_inputs = static_cast<uint32_t>(inputs);
            S_.unsettled_outputs = static_cast<uint32_t>(widths.size() - inputs);
        }
        return false;
    };
    if (!settleSide("input", S_.decl.inputs, input_widths)) {
        // The failure was among the inputs, so every width collected so far is an input's.
        return keepUnsettled(widths.size());
    }
    const size_t settled_inputs = widths.size();
    if (!settleSide("output", S_.decl.outputs, output_widths)) {
        return keepUnsettled(settled_inputs);
    }
    const std::span<const int_T> ins(widths.data(), settled_inputs);
    const std::span<const int_T> outs(widths.data() + settled_inputs, widths.size() - settled_inputs);
    // The widths are within the limit, but the memory may still not be there.
    const PortCounts counts = portCounts(outs, ins);
    std::unique_ptr<std::byte[]> storage;
    try {
        if (counts.bytes > 0) {
            storage.reset(new std::byte[counts.bytes]);
        }
    } catch (const std::bad_alloc&) {
        // The failed allocation was for all ports together; unallocatedPort finds a port to name.
        fail(unallocatedPort(outs, ins));
        return keepUnsettled(settled_inputs);
    }
    OwnPorts memory{reinterpret_cast<unsigned char*>(storage.get())};
    const PortPlaces at = layPorts(memory, outs, ins, counts);
    std::copy(outs.begin(), outs.end(), at.widths);
    std::copy(ins.begin(), ins.end(), at.widths + outs.size());
    for (size_t p = 0; p < outs.size(); ++p) {
        // The mark tells later whether the block wrote an element; isUnwritten looks for it.
        std::fill_n(at.outputs[p], outs[p], unwrittenValue());
        PortBuffer::fillGuard(at.outputs[p] + outs[p]);
    }
    PortBuffer::fillGuard(at.loop_guard);  // the first output's again, or the block's own
    std::fill_n(at.zeros, counts.input_elements, 0.0);
    const real_T* zero = at.zeros;
    for (size_t p = 0; p < ins.size(); ++p) {
        // Each input element gets a zero of its own: inputs of widths 2 and 3 use zeros 0 to 1 and
        // 2 to 4.
        const real_T** table = const_cast<const real_T**>(at.inputs[p]);
        for (int_T e = 0; e < ins[p]; ++e) {
            table[e] = zero++;
        }
    }
    std::fill_n(at.flags, counts.output_elements, 1);
    S_.own_ports = std::move(storage);
    // The move above leaves the heap block where it is, so the places in `at` remain valid.
    usePorts(at, outs.size(), ins.size());
    S_.settled = true;
    return true;
}

// The pieces of a block's ports, in the order they are laid out: each output's buffer and guard,
// the output table with the widths right behind it (outputs, then inputs), the guards' table,
// the input table, each input's element pointers, the zeros of unconnected inputs and the
// never-written flags. In a model's port memory the guards' table, the flags, the guard of a
// block without outputs and the output table and widths of a block with at most one output and
// no inputs lie at its far end: a step does not read them.
Instance::PortCounts Instance::portCounts(std::span<const int_T> outs, std::span<const int_T> ins) noexcept {
    // Widths must be settled, thus not negative: a -1 cast to size_t would give an enormous sum.
    PortCounts c;
    for (const int_T w : outs) {
        c.output_elements += static_cast<size_t>(w);
        c.bytes += PortMemory::bytes<real_T>(static_cast<size_t>(w) + PortBuffer::kGuardElements);
    }
    for (const int_T w : ins) {
        c.input_elements += static_cast<size_t>(w);
        c.bytes += PortMemory::bytes<const real_T*>(static_cast<size_t>(w));
    }
    // The failed word behind the first guard, or a guard of the block's own and the word.
    c.bytes += PortMemory::bytes<uint64_t>(outs.empty() ? PortBuffer::kGuardElements + 1 : 1);
    c.bytes += PortMemory::bytes<real_T*>(outs.size()) + PortMemory::bytes<const real_T*>(outs.size()) +
               PortMemory::bytes<int_T>(outs.size() + ins.size()) + PortMemory::bytes<InputRealPtrsType>(ins.size()) +
               PortMemory::bytes<real_T>(c.input_elements) + PortMemory::bytes<unsigned char>(c.output_elements);
    return c;
}

template <class Memory>
Instance::PortPlaces Instance::layPorts(Memory& memory, std::span<const int_T> outs, std::span<const int_T> ins,
                                        const PortCounts& counts) noexcept {
    // What a model's loop does not read at every step goes to the far end of a port memory.
    const auto cold = [&memory]<class T>(size_t n) {
        // Chosen at compile time: OwnPorts has no takeCold, so a block's own storage is simply
        // filled in order.
        if constexpr (requires { memory.template takeCold<T>(n); }) {
            return memory.template takeCold<T>(n);
        } else {
            return memory.template take<T>(n);
        }
    };
    // The first output's guard has the failed word behind it.
    const auto piece = [&outs](size_t p) {
        // The failed word is taken as one more real_T, the same size as the uint64_t it holds.
        // Outputs of widths 3 and 2 take 3 + kGuardElements + 1 and 2 + kGuardElements elements.
        return static_cast<size_t>(outs[p]) + PortBuffer::kGuardElements + (p == 0 ? 1 : 0);
    };
    real_T* buffer = nullptr;
    // The buffers are taken before the table that will point to them exists, so only the first
    // address is kept. The loop below finds the others by stepping over each piece, which relies
    // on successive takes being adjacent.
    for (size_t p = 0; p < outs.size(); ++p) {
        real_T* taken = memory.template take<real_T>(piece(p));
        buffer = p == 0 ? taken : buffer;
    }
    PortPlaces at;
    // Either way the failed word lies kGuardElements behind loop_guard, where usePorts looks for
    // it.
    at.loop_guard = outs.empty() ? cold.template operator()<real_T>(PortBuffer::kGuardElements + 1) : buffer + outs[0];
    // The output table with the widths right behind it (ssStepWidths), in one piece. A block
    // with at most one output and no inputs reads neither at a step (its handle has port 0), so
    // they lie at the far end then.
    const size_t table = PortMemory::bytes<real_T*>(outs.size());
    const size_t tables = table + PortMemory::bytes<int_T>(outs.size() + ins.size());
    unsigned char* const tables_at = outs.size() <= 1 && ins.empty()
                                         ? cold.template operator()<unsigned char>(tables)
                                         : memory.template take<unsigned char>(tables);
    at.outputs = reinterpret_cast<real_T**>(tables_at);
    at.widths = reinterpret_cast<int_T*>(tables_at + table);
    at.guards = cold.template operator()<const real_T*>(outs.size());
    for (size_t p = 0; p < outs.size(); ++p) {
        at.outputs[p] = buffer;
        at.guards[p] = buffer + outs[p];
        buffer += piece(p);
    }
    at.inputs = memory.template take<InputRealPtrsType>(ins.size());
    for (size_t p = 0; p < ins.size(); ++p) {
        at.inputs[p] = memory.template take<const real_T*>(static_cast<size_t>(ins[p]));
    }
    at.zeros = memory.template take<real_T>(counts.input_elements);
    at.flags = cold.template operator()<unsigned char>(counts.output_elements);
    return at;
}

void Instance::usePorts(const PortPlaces& at, size_t outputs, size_t inputs) noexcept {
    S_.step.outputs = at.outputs;
    S_.step.inputs = at.inputs;
    S_.step.output0 = outputs > 0 ? at.outputs[0] : nullptr;
    // A block without outputs has width -1 here, which keeps it apart from one whose first output
    // has width 0.
    S_.step.width0 = outputs > 0 ? at.widths[0] : -1;
    S_.step.num_outputs = static_cast<int_T>(outputs);
    S_.step.num_inputs = static_cast<int_T>(inputs);
    guards_ = {at.guards, outputs};
    loop_guard_ = at.loop_guard;
    S_.failed_word = at.loop_guard != nullptr
                         ? reinterpret_cast<uint64_t*>(at.loop_guard + PortBuffer::kGuardElements)
                         : nullptr;
    // Must follow the change of failed_word: the word at the new place has not been given a value,
    // and placePorts does not copy it.
    S_.setFailed();
    S_.unwritten = at.flags;
    S_.port_zeros = at.zeros;
    if (S_.packed != nullptr) {
        placeHandle(S_.packed);
    }
}

// Which port the memory was not there for: each output's buffer and flags, then each input's
// zeros and pointers, taken in turn as if each had an allocation of its own.
std::string Instance::unallocatedPort(std::span<const int_T> outs, std::span<const int_T> ins) const {
    // Holds every trial allocation until the function returns, so that the requests add up as they
    // would for real ports.
    std::vector<std::unique_ptr<std::byte[]>> held;
    const auto fits = [&](size_t bytes) {
        held.emplace_back(new (std::nothrow) std::byte[bytes]);
        return held.back() != nullptr;
    };
    held.reserve(outs.size() + ins.size());
    for (size_t p = 0; p < outs.size(); ++p) {
        const auto w = static_cast<size_t>(outs[p]);
        // The extra w bytes stand for the output's never-written flags, one byte an element.
        if (!fits((w + PortBuffer::kGuardElements) * sizeof(real_T) + w)) {
            return "cannot allocate " + portName("output", p) + " of width " + std::to_string(outs[p]);
        }
    }
    for (size_t p = 0; p < ins.size(); ++p) {
        const auto w = static_cast<size_t>(ins[p]);
        if (!fits(w * (sizeof(real_T) + sizeof(const real_T*)))) {
            return "cannot allocate " + portName("input", p) + " of width " + std::to_string(ins[p]);
        }
    }
    // Every port fitted on its own this time, so the tables are named instead.
    return "cannot allocate the tables of its ports";
}

size_t Instance::portBytes() const noexcept { return portCounts(S_.outputWidths(), S_.inputWidths()).bytes; }

// Moves the settled ports into the model's memory, which must have portBytes() to give. Values,
// guards, input pointers and flags are carried over, so it may come after inputs have been
// connected.
void Instance::placePorts(PortMemory& memory) noexcept {
    const std::span<const int_T> outs = S_.outputWidths();
    const std::span<const int_T> ins = S_.inputWidths();
    const PortCounts counts = portCounts(outs, ins);
    const PortPlaces at = layPorts(memory, outs, ins, counts);
    for (size_t p = 0; p < outs.size(); ++p) {
        // The guard is copied with the values rather than filled anew, so an overrun that already
        // happened can still be detected.
        std::copy_n(S_.step.outputs[p], static_cast<size_t>(outs[p]) + PortBuffer::kGuardElements, at.outputs[p]);
    }
    if (outs.empty()) {
        PortBuffer::fillGuard(at.loop_guard);
    }
    std::copy_n(S_.port_zeros, counts.input_elements, at.zeros);
    // An input element that reads the block's own zeros reads their new place.
    const real_T* zeros_end = S_.port_zeros + counts.input_elements;
    for (size_t p = 0; p < ins.size(); ++p) {
        const real_T** table = const_cast<const real_T**>(at.inputs[p]);
        const real_T* const* from = S_.step.inputs[p];
        for (int_T e = 0; e < ins[p]; ++e) {
            const real_T* v = from[e];
            // The pointer may lead into another block's output, and std::less orders unrelated
            // pointers where a plain < need not. A pointer to own zero number 2 becomes at.zeros +
            // 2; one from elsewhere stays as it is.
            const bool own_zero = !std::less<>{}(v, S_.port_zeros) && std::less<>{}(v, zeros_end);
            table[e] = own_zero ? at.zeros + (v - S_.port_zeros) : v;
        }
    }
    std::copy_n(S_.unwritten, counts.output_elements, at.flags);
    std::copy(outs.begin(), outs.end(), at.widths);
    std::copy(ins.begin(), ins.end(), at.widths + outs.size());
    usePorts(at, outs.size(), ins.size());
    // Has to come last, since the copies above read from this storage.
    S_.own_ports.reset();  // released, for what the build allocates next
}

void Instance::placeHandle(ssStepFields* handle) noexcept {
    *handle = S_.step;
    // The handle is a copy of the step fields, not a view. Remembering it lets usePorts and
    // releaseParams write it again when they change S_.step.
    S_.packed = handle;
}

// The flags of all outputs lie in one array. With outputs of widths 3 and 2, port 1 starts at flag
// 3.
const unsigned char* Instance::unwritten(size_t port) const noexcept {
    size_t at = 0;
    for (size_t p = 0; p < port; ++p) {
        at += static_cast<size_t>(S_.outputWidths()[p]);
    }
    return S_.unwritten + at;
}

bool Instance::beginSimulation() {
    pending_.reset();
    pending_count_ = 0;
    // The first pass only counts, so that the record is allocated once at its exact size; with
    // nothing unwritten there is no allocation and pending_ stays null.
    size_t never = 0;
    for (size_t p = 0; p < guards_.size(); ++p) {
        const std::span<real_T> buffer = S_.output(p);
        never += static_cast<size_t>(std::count_if(buffer.begin(), buffer.end(), isUnwritten));
    }
    if (never != 0) {
        try {
            pending_ = std::make_unique_for_overwrite<Pending[]>(never);
        } catch (const std::bad_alloc&) {
            return fail("cannot allocate the record of its unwritten output elements");
        }
    }
    unsigned char* flag = S_.unwritten;
    for (size_t p = 0; p < guards_.size(); ++p) {
        const std::span<real_T> buffer = S_.output(p);
        for (size_t e = 0; e < buffer.size(); ++e) {
            const bool unwritten = isUnwritten(buffer[e]);
            *flag++ = unwritten ? 1 : 0;
            if (unwritten) {
                // Readers get 0.0 in place of the mark, while the flag and the pending entry
                // remember that the block has not written the element.
                buffer[e] = 0.0;
                // `flag` has already moved on, hence the - 1 to get this element's index.
                pending_[pending_count_++] = {&buffer[e], static_cast<size_t>(flag - 1 - S_.unwritten)};
            }
        }
    }
    return true;
}

// `first` must point into the pending record; entries before it stay untouched. An element counts
// as unwritten only if it holds the mark's exact bits, so a 0.0 found here counts as written and
// clears its flag. The result tells whether anything is still pending.
bool Instance::dropWritten(const Pending* first) noexcept {
    size_t kept = static_cast<size_t>(first - pending_.get());
    for (const Pending* pe = first; pe != pending_.get() + pending_count_; ++pe) {
        real_T& v = *pe->at;
        if (std::bit_cast<uint64_t>(v) == kUnwrittenBits) {
            v = 0.0;
            // Compacts in place, which works because `kept` never runs ahead of the entry being
            // read. With entries a, b, c and `first` at b, a written b lets c move to index 1 and
            // the count becomes 2.
            pending_[kept++] = *pe;
        } else {
            S_.unwritten[pe->flag] = 0;
        }
    }
    pending_count_ = kept;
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
        // Only the period is compulsory; an offset that was never set counts as 0.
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
    // Stays false when mdlStart fails, and then terminate(started()) skips mdlTerminate unless the
    // block asked for it on exit.
    started_ = call("mdlStart", module_.methods().mdlStart);
    return started_;
}
bool Instance::initializeConditions() { return call("mdlInitializeConditions", module_.methods().mdlInitializeConditions); }
bool Instance::processParameters() { return call("mdlProcessParameters", module_.methods().mdlProcessParameters); }
bool Instance::derivatives() { return call("mdlDerivatives", module_.methods().mdlDerivatives); }
bool Instance::terminate(bool any_started) {
    const bool on_exit = (S_.decl.options.value_or(0) & SS_OPTION_CALL_TERMINATE_ON_EXIT) != 0;
    // Nothing was started and the block did not ask for the call, so only the state so far is
    // returned.
    if (!any_started && !(on_exit && sized_)) {
        return ok();
    }
    if (ok()) {
        return call("mdlTerminate", module_.methods().mdlTerminate);
    }
    // After a failure the method still runs so that the block can release what it holds, but the
    // result remains false and the earlier error is the one reported.
    if (module_.methods().mdlTerminate != nullptr) {
        invoke("mdlTerminate", module_.methods().mdlTerminate);
    }
    return false;
}
bool Instance::writeRecord() { return call("mdlRTW", module_.methods().mdlRTW); }

}  // namespace sfhost
