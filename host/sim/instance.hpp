// One block instance driven through the S-function life cycle.
//
// The host calls the stages in order: initializeSizes, settle, initializeSampleTimes,
// setWorkWidths, start, initializeConditions, then outputs/update/derivatives per step,
// terminate, and writeRecord at a model build. Every stage returns false once a host diagnostic
// has been reported (error() then holds the first one); later stages do nothing after that.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "module_loader.hpp"
#include "mx_array.hpp"
#include "simstruct.hpp"

namespace sfhost {

// What the program does when a block method calls exit(): the host then prints a diagnostic
// naming the block and the method, runs `cleanup` (which must be async-signal-safe, such as
// removing temporary files) and ends with status 1, whatever status the block gave.
// Until it is called, an exit() inside a method ends the program as the block says.
void setExitCleanup(void (*cleanup)() noexcept) noexcept;

// Nonzero when a guard of `guards` is not intact: its first and last elements, one branch for
// all ports, since this runs after every call of every step.
inline uint64_t guardDamage(std::span<const real_T* const> guards) noexcept {
    uint64_t damage = 0;
    for (const real_T* guard : guards) {
        uint64_t first;
        uint64_t last;
        std::memcpy(&first, guard, sizeof first);
        std::memcpy(&last, guard + PortBuffer::kGuardElements - 1, sizeof last);
        damage |= (first ^ PortBuffer::kGuardBits) | (last ^ PortBuffer::kGuardBits);
    }
    return damage;
}

// Nonzero when the guard a model's loop checks for a block (Instance::loopGuard) is not intact
// (its first or last element) or the word behind it says that the block failed. Two loads, the
// last element and the word side by side in one: a step's calls are bound by their loads.
inline uint64_t guardOrFailure(const real_T* guard) noexcept {
    uint64_t first;
    std::memcpy(&first, guard, sizeof first);
    const real_T* const last = guard + PortBuffer::kGuardElements - 1;
    // Both of the pair hold the guard's pattern when nothing is wrong; a changed element or a
    // failure makes them differ (a block would have to write exactly kFailedBits there while
    // failing).
#if defined(__SSE2__)
    // One 16-byte load: the compiler splits the pair into two loads when left to itself.
    const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
    // The halves swapped into another register (no copy first), then compared by xor.
    const uint64_t differ = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(pair, _mm_shuffle_epi32(pair, 0x4E))));
#else
    uint64_t pair[2];
    std::memcpy(pair, last, sizeof pair);
    const uint64_t differ = pair[0] ^ pair[1];
#endif
    return (first ^ PortBuffer::kGuardBits) | differ;
}

// The block method the running thread is in, or ran last, e.g. "mdlOutputs" (initial-exec
// for the reason tMisuseHook gives).
[[gnu::tls_model("initial-exec")]] extern constinit thread_local const char* tRunningMethod;

class Instance {
public:
    // `path` names the instance in diagnostics. The instance keeps `module` by reference.
    Instance(const Module& module, const std::string& path, std::vector<mx::MxPtr> params,
             Faults faults = {}, int64_t max_width = kDefaultMaxWidth);
    // What a model keeps for its instance for as long as the instance lives, instead of a copy
    // of the instance's own: the block's path and the table of its dialog parameters, whose
    // arrays the instance owns.
    struct Kept {
        std::string_view path;  // NUL-terminated
        std::span<const mxArray*> params;
    };
    Instance(const Module& module, Kept kept, Faults faults = {}, int64_t max_width = kDefaultMaxWidth);
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    // mdlInitializeSizes, then the host's checks: the dialog parameter count, refused ports,
    // widths below -1 or above the width limit. With `twice`, the set-up runs again and must
    // make the same declarations.
    bool initializeSizes(bool twice = true);

    // Settles every port: a dynamically sized port takes the given width (1 when none is given);
    // a fixed port keeps its own, and a different given width is a diagnostic. Then allocates
    // the buffers; outputs are filled with the unwritten marker.
    bool settle(std::span<const std::optional<int_T>> input_widths,
                std::span<const std::optional<int_T>> output_widths);

    // mdlInitializeSampleTimes, then the platform's rules on every declared pair.
    bool initializeSampleTimes();

    // mdlSetWorkWidths where the block has one; every declared run-time parameter must then
    // have been registered.
    bool setWorkWidths();

    bool start();
    bool initializeConditions();
    bool processParameters();
    // The per-step methods are inline: the host calls them for every block at every step.
    bool outputs(int_T tid = 0) { return call("mdlOutputs", module_.methods().mdlOutputs, tid); }
    // Whether a simulation loop needs to call update(): the module has an mdlUpdate and does not
    // report it empty (ssMethodTable.emptyMethods). update() itself always calls a defined one,
    // so that inspecting a block exercises every method it has.
    bool runsUpdate() const noexcept {
        return module_.methods().mdlUpdate != nullptr && (module_.methods().emptyMethods & SS_EMPTY_UPDATE) == 0;
    }
    bool update(int_T tid = 0) { return call("mdlUpdate", module_.methods().mdlUpdate, tid); }

    // A model's simulation: there the output buffers hold zeros where no block has written, as
    // on the platform, so that a block reading an input its driver has not written yet reads 0,
    // not the host's marker. beginSimulation (after start and initial conditions) zeroes the
    // elements still unwritten and keeps them apart. The model's loop makes each outputs call
    // of the block itself, between markUnwritten, which puts the marker back in just those, and
    // keepUnwritten, which sees which the call wrote and zeroes the rest.
    // An element stays "never written" (unwritten()) until a call writes it.
    bool beginSimulation();
    void markUnwritten() noexcept {
        const real_T marker = std::bit_cast<real_T>(kUnwrittenBits);
        for (const Pending& pe : pending()) {
            *pe.at = marker;
        }
    }
    // False once every output element has been written. Both are inline: they run around
    // every call of such a block, and nearly always find nothing new written.
    bool keepUnwritten() noexcept {
        const Pending* const end = pending_.get() + pending_count_;
        for (const Pending* pe = pending_.get(); pe != end; ++pe) {
            if (std::bit_cast<uint64_t>(*pe->at) != kUnwrittenBits) [[unlikely]] {
                return dropWritten(pe);
            }
            *pe->at = 0.0;
        }
        return pending_count_ != 0;
    }
    // Per element of output `port`: 1 while no call has written it.
    const unsigned char* unwritten(size_t port) const noexcept;
    bool derivatives();
    // mdlTerminate, which releases what mdlStart set up: it runs when `any_started` (some block's
    // mdlStart succeeded in this simulation), or for a block with SS_OPTION_CALL_TERMINATE_ON_EXIT
    // once its size set-up has run; also after a failure, whose first diagnostic then stands.
    bool terminate(bool any_started);
    // Whether this block's mdlStart succeeded.
    bool started() const noexcept { return started_; }

    // mdlRTW where the block has one.
    bool writeRecord();

    // Reports a host diagnostic of the driver's own (the first one stands); returns false.
    bool report(const std::string& message);

    // Input `port`'s element pointers, which a model points at what drives each element.
    std::span<const real_T*> inputPointers(size_t port) noexcept {
        return {const_cast<const real_T**>(S_.step.inputs[port]), static_cast<size_t>(S_.inputWidths()[port])};
    }
    std::span<const real_T* const> inputPointers(size_t port) const noexcept {
        return {S_.step.inputs[port], static_cast<size_t>(S_.inputWidths()[port])};
    }
    // Gives the block a packed handle at `handle` (a copy of the per-step fields that leads back
    // to this state, which keeps it up to date), which must outlive the instance: a model lays
    // its blocks' handles out side by side in execution order. Calls through the instance pass
    // its own state, which is a handle too.
    void placeHandle(ssStepFields* handle) noexcept;
    // The handle a model's loop passes to the block's methods.
    SimStruct* handle() noexcept { return S_.packed ? reinterpret_cast<SimStruct*>(S_.packed) : &S_; }

    // The bytes of port memory placePorts takes.
    size_t portBytes() const noexcept;
    // Moves the output buffers with their guards, the port tables, the widths, the input
    // pointer tables, the zeros of unconnected inputs and the never-written flags into `memory`
    // (after settling), which must outlive the instance: a model lays its blocks' ports out in
    // execution order. The values stay; the block's own port storage is released.
    void placePorts(PortMemory& memory) noexcept;

    // The block's own clock, which ssGetT reads unless the block follows a model's clock.
    void setTime(time_T t) noexcept { S_.time = t; }
    // Makes ssGetT read `clock` (a model's, shared by its blocks; it must outlive the instance).
    void followClock(const time_T* clock) noexcept { S_.step.clock = clock; }
    // The guards of the output buffers, which the host checks after every method call.
    std::span<const real_T* const> guards() const noexcept { return guards_; }
    // Once the ports are laid out: the guard a model's loop checks after each call, with the
    // block's failed word behind it (guardOrFailure): the first output's, or the block's own
    // without outputs. Null before.
    const real_T* loopGuard() const noexcept { return loop_guard_; }
    // Whether some output element has not been written yet in a simulation (the model's loop
    // then tracks them around each outputs call).
    bool tracking() const noexcept { return pending_count_ != 0; }
    // Takes the error status a method left, as call() does: false if there is one.
    bool checkStatus() { return (S_.error_status == nullptr && S_.host_error.empty()) || takeError(); }
    // Reports a write past an output buffer found after `method` (a model's loop checks the
    // guards itself).
    void overrun(const char* method) { reportOverrun(method); }
    // Around every block method call through an instance: the misuse hook, and the method the
    // running thread is in, for the message when a block calls exit(). Inline, since they come
    // with every call. (A model's loop installs the handler once for its steps and sets only
    // the context before each call it makes itself.)
    static void enterMethod(const char* name, SimStruct* S) noexcept {
        tRunningMethod = name;
        mx::setMisuseHandler(&reportMisuse, S);
    }
    static void leaveMethod() noexcept { mx::clearMisuseHandler(); }
    // The misuse hook's handler: a host diagnostic for the block whose handle is `context`.
    static void reportMisuse(void* context, const char* message);

    const Module& module() const noexcept { return module_; }
    const SimStruct& state() const noexcept { return S_; }
    SimStruct& state() noexcept { return S_; }
    int_T givenParams() const noexcept { return static_cast<int_T>(S_.params.size()); }
    const mxArray* param(size_t index) const noexcept { return S_.params[index]; }
    // Frees the dialog parameters, for a caller that calls none of the block's methods again
    // (a build, once the block's mdlRTW has run): the block then has no parameters.
    void releaseParams() noexcept;
    const RareText& error() const noexcept { return error_; }
    bool ok() const noexcept { return !error_; }
    int64_t maxWidth() const noexcept { return max_width_; }
    // The number the host's diagnostics give the first port: 0 for a block inspected on its own
    // (as its --width options count), 1 in a model (as its lines count).
    void setFirstPortNumber(int first) noexcept { first_port_ = first; }

private:
    // Calls one block method with the misuse hook installed; false if it left an error status
    // or wrote past one of its output buffers.
    template <class Method, class... Args>
    bool call(const char* name, Method method, Args... args) {
        if (error_) {
            return false;
        }
        if (method == nullptr) {
            return true;
        }
        invoke(name, method, args...);
        return checkStatus();
    }
    // Runs one block method with the misuse hook installed, whatever came before; then checks
    // the guard of every output buffer.
    template <class Method, class... Args>
    void invoke(const char* name, Method method, Args... args) {
        enterMethod(name, &S_);  // also tells the exit handler which block runs
        method(&S_, args...);
        leaveMethod();
        if (guardDamage(guards_) != 0) {
            reportOverrun(name);
        }
    }
    void reportOverrun(const char* method);
    // Keeps the error status the method left as error(); returns false.
    bool takeError();
    bool fail(const std::string& message);
    bool checkWidth(const char* what, size_t port, int_T width, bool settled);
    std::string portName(const char* what, size_t port) const;
    void resetDeclarations();
    void destroyParams() noexcept;
    void useParams(std::span<const mxArray*> params);

    // First: its alignment would leave a gap behind anything before it; the fields below lie in
    // its tail padding.
    [[no_unique_address]] SimStruct S_;
    const Module& module_;
    std::unique_ptr<std::byte[]> own_;  // the parameters' table and the path, unless the caller keeps them
    int64_t max_width_;
    RareText error_;
    std::span<const real_T* const> guards_;  // of every output buffer, checked after each call
    const real_T* loop_guard_ = nullptr;
    // An element never written so far: where it is, and its flag in S_.unwritten. The buffers
    // stay where they are for the whole simulation, so the element is kept by its address.
    struct Pending {
        real_T* at;
        size_t flag;
    };
    std::unique_ptr<Pending[]> pending_;
    size_t pending_count_ = 0;
    std::span<const Pending> pending() const noexcept { return {pending_.get(), pending_count_}; }
    // keepUnwritten from `first`, the first element a call wrote: clears the flags of those it
    // wrote and keeps the others.
    bool dropWritten(const Pending* first) noexcept;
    // Where a block's port pieces lie (see layPorts), and how large they are.
    struct PortCounts {
        size_t bytes = 0;
        size_t output_elements = 0;
        size_t input_elements = 0;
    };
    struct PortPlaces {
        real_T** outputs = nullptr;
        const real_T** guards = nullptr;
        int_T* widths = nullptr;
        InputRealPtrsType* inputs = nullptr;
        real_T* zeros = nullptr;
        unsigned char* flags = nullptr;
        real_T* loop_guard = nullptr;  // its guard pattern filled by the caller, as the outputs' guards
    };
    static PortCounts portCounts(std::span<const int_T> outs, std::span<const int_T> ins) noexcept;
    template <class Memory>
    static PortPlaces layPorts(Memory& memory, std::span<const int_T> outs, std::span<const int_T> ins,
                               const PortCounts& counts) noexcept;
    void usePorts(const PortPlaces& at, size_t outputs, size_t inputs) noexcept;
    std::string unallocatedPort(std::span<const int_T> outs, std::span<const int_T> ins) const;
    int first_port_ = 0;
    bool sized_ = false;    // mdlInitializeSizes has been called
    bool started_ = false;  // mdlStart succeeded
};

}  // namespace sfhost
