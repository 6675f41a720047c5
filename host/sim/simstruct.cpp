// The ss* functions of simstruc.h on the host's block state. A call the platform would reject
// (an index out of range, a NULL handle) leaves a host diagnostic in the error status and
// returns a neutral value; nothing here trusts an index from a block.
#include "simstruct.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <new>
#include <string>

#include <sys/mman.h>

#include "record_writer.hpp"
#include "runtime_param.hpp"

namespace sfhost {

// Goes through the bit pattern because the marker is a NaN with a particular payload, which
// ordinary arithmetic or a literal would not reproduce.
double unwrittenValue() noexcept { return std::bit_cast<double>(kUnwrittenBits); }
// Compares bits, not values: a NaN is unequal even to itself, and a NaN with another payload must
// count as written.
bool isUnwritten(double value) noexcept { return std::bit_cast<uint64_t>(value) == kUnwrittenBits; }

// Only exactly 1 takes the singular, so 0 gives "0 input ports" and -1 gives "-1 input ports". The
// plural is a bare "s", so the noun must form its plural that way.
std::string counted(long long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

namespace {

// Whether this build checks its heap accesses: memory mapped past the allocator would escape
// those checks, so such a build allocates its port memory the ordinary way.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has an #if of its own, since a preprocessor without __has_feature could not
// parse the call even behind a defined() on the same line.
constexpr bool kCheckedHeap = true;
#else
constexpr bool kCheckedHeap = false;
#endif
#else
constexpr bool kCheckedHeap = false;
#endif

#if defined(MADV_HUGEPAGE)
constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` (at least a huge page) mapped on a huge-page boundary, rounded up to whole huge
// pages, and advised for huge pages before anything touches it; null when the mapping fails.
unsigned char* mapHuge(size_t bytes, size_t& mapped) noexcept {
    // The upper bound keeps the rounding and the extra page added below from wrapping around
    // size_t. Null is no error here: Storage then falls back to the ordinary allocation.
    if (kCheckedHeap || bytes < kHugePage || bytes > SIZE_MAX / 2) {
        return nullptr;
    }
    // Rounds up to whole huge pages: 5 MiB becomes 6 MiB, and an exact multiple stays as it is.
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // The kernel promises only small-page alignment, so one huge page more than needed is
    // requested; a huge-page boundary with `length` bytes behind it then lies inside the mapping
    // wherever it lands.
    void* const raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    // The boundary inside the mapping; what lies before and after it is given back.
    auto* const start = static_cast<unsigned char*>(raw);
    // The outer remainder turns a full page into 0 when the mapping is already aligned. If it
    // starts 0.5 MiB past a boundary, head is 1.5 MiB and the tail given back is 0.5 MiB. Head is
    // below a huge page, so the tail is never empty, whereas a head of 0 has to be skipped because
    // munmap rejects a zero length.
    const size_t head = (kHugePage - reinterpret_cast<uintptr_t>(raw) % kHugePage) % kHugePage;
    if (head > 0) {
        ::munmap(start, head);
    }
    ::munmap(start + head + length, kHugePage - head);
    ::madvise(start + head, length, MADV_HUGEPAGE);  // only advice: without it the pages are small
    // Written only on success: a length of 0 is how the destructor recognises an ordinary
    // allocation.
    mapped = length;
    return start + head;
}
#else
// Without the huge-page advice there is no mapping at all, so `mapped` stays 0 and swept memory
// comes from the heap too.
unsigned char* mapHuge(size_t, size_t&) noexcept { return nullptr; }
#endif

// A cache line: pieces of a line's size taken one after the other each fill one.
constexpr std::align_val_t kStorageAlignment{64};

}  // namespace

// Tries the mapping only for swept memory and takes the aligned heap for everything else,
// including a failed mapping. Only the heap path can throw std::bad_alloc. A request for 0 bytes
// is raised to 1.
PortMemory::Storage::Storage(size_t bytes, bool swept) {
    at_ = swept ? mapHuge(bytes, mapped_) : nullptr;
    if (at_ == nullptr) {
        at_ = static_cast<unsigned char*>(::operator new[](std::max<size_t>(bytes, 1), kStorageAlignment));
    }
}

PortMemory::Storage::~Storage() {
    // The release has to match the way the memory was obtained, and the aligned delete needs the
    // same alignment as the new.
    if (mapped_ > 0) {
        ::munmap(at_, mapped_);
    } else {
        ::operator delete[](at_, kStorageAlignment);
    }
}

}  // namespace sfhost

// Keeps the first diagnostic only. This also keeps error_status valid, since it may point into the
// text of host_error, which a second message would replace.
void SimStruct_tag::fail(std::string message) {
    if (!host_error.empty()) {
        return;  // the first diagnostic stands
    }
    // With the path "demo/Pin 13" a message reads "demo/Pin 13: sample time index 3 is out of
    // range (1 declared)".
    host_error = path.empty() ? std::move(message) : std::string(path) + ": " + message;
    // Has to be read before error_status is assigned below; a status the block set earlier stays
    // in place, and the host's text is then found only in host_error.
    host_error_first = error_status == nullptr;
    if (host_error_first) {
        error_status = host_error.c_str();
    }
    // Comes last because setFailed derives the flag from both error_status and host_error.
    setFailed();
}

// Stores the pointer, not a copy, so the text must outlive its use as the status. NULL clears the
// status, but `failed` remains true if a host diagnostic was recorded.
void SimStruct_tag::setStatus(const char_T* message) noexcept {
    error_status = message;
    setFailed();
}

namespace {

using sfhost::PortDecl;

// The diagnostic of an index out of range. Out of line, so that the check itself stays a
// compare and a branch in the accessors a block calls at every step.
[[gnu::cold, gnu::noinline]] void reportBadIndex(SimStruct* S, int_T index, size_t count, const char* what) {
    S->fail(std::string(what) + " index " + std::to_string(index) + " is out of range (" +
            std::to_string(count) + " declared)");
}

// Valid indices are 0 to count - 1, so a count of 0 rejects every index. A false result means the
// diagnostic has already been reported, and callers just return their neutral value.
inline bool validIndex(SimStruct* S, int_T index, size_t count, const char* what) {
    if (index >= 0 && static_cast<size_t>(index) < count) [[likely]] {
        return true;
    }
    reportBadIndex(S, index, count, what);
    return false;
}

// Finds a declared port, or reports why there is none and returns null. The pointer leads into the
// vector, so registering the ports again invalidates it.
PortDecl* port(SimStruct* S, std::optional<std::vector<PortDecl>>& ports, int_T index,
               const char* what) {
    if (!ports) {
        S->fail(std::string(what) + " set before the port count was registered");
        return nullptr;
    }
    return validIndex(S, index, ports->size(), what) ? &(*ports)[static_cast<size_t>(index)] : nullptr;
}

// The caller supplies the space before `things`: "input" and " ports" with 70000 give "too many
// input ports: 70000 (the host takes at most 65536)".
std::string tooMany(const char* what, const char* things, int_T n) {
    return std::string("too many ") + what + things + ": " + std::to_string(n) + " (the host takes at most " +
           std::to_string(sfhost::kMaxDeclaredCount) + ")";
}

// Shared by inputs and outputs. Every refusal returns before `ports` is touched, so a rejected
// count leaves an earlier registration as it was.
boolean_T registerPorts(SimStruct* S, std::optional<std::vector<PortDecl>>& ports, int_T n,
                        bool refuse, const char* what) {
    if (refuse) {
        S->fail("the host refused " + sfhost::counted(n, std::string(what) + " port") + " (fault injection)");
        return false;
    }
    if (n < 0) {
        S->fail(std::string("negative number of ") + what + " ports: " + std::to_string(n));
        return false;
    }
    if (n > sfhost::kMaxDeclaredCount) {
        S->fail(tooMany(what, " ports", n));
        return false;
    }
    // Replaces the whole list, dropping widths set under an earlier registration. A count of 0
    // gives an empty list that exists, which port() tells apart from ports never registered.
    ports.emplace(static_cast<size_t>(n));
    return true;
}

// Used by the setters and the getters alike, so even reading a sample time before the count is
// declared records a diagnostic. After a rejected count the list is empty and the index check
// fails instead.
sfhost::SampleTimeDecl* sampleTime(SimStruct* S, int_T index) {
    if (!S->decl.num_sample_times) {
        S->fail("sample time set before ssSetNumSampleTimes");
        return nullptr;
    }
    return validIndex(S, index, S->sample_times.size(), "sample time")
               ? &S->sample_times[static_cast<size_t>(index)]
               : nullptr;
}

// Affects only what the ssSetNum* calls return; the declaration keeps n as the block passed it.
int_T countOrDynamic(int_T n) { return n == DYNAMICALLY_SIZED ? -1 : n; }

}  // namespace

extern "C" {

// ---- Dialog parameters ----------------------------------------------------------------------

int_T ssSetNumSFcnParams(SimStruct* handle, int_T n) {
    SimStruct* const S = sfhost::stateOf(handle);
    // Only records what the block expects. The number of parameters actually supplied is the size
    // of `params`, and the two may differ.
    S->decl.num_params = n;
    return n;
}

int_T ssGetNumSFcnParams(SimStruct* handle) { return sfhost::stateOf(handle)->decl.num_params.value_or(0); }

int_T ssGetSFcnParamsCount(SimStruct* handle) { return static_cast<int_T>(sfhost::stateOf(handle)->params.size()); }

// Returns null after a diagnostic when the index is out of range, so a block must check before
// using the result.
const mxArray* ssHostSFcnParam(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    return validIndex(S, index, S->params.size(), "dialog parameter")
               ? S->params[static_cast<size_t>(index)]
               : nullptr;
}

void ssSetSFcnParamTunable(SimStruct* handle, int_T index, int_T tunable) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (!validIndex(S, index, S->decl.param_attributes.size(), "dialog parameter")) {
        return;
    }
    uint8_t& word = S->decl.param_attributes[static_cast<size_t>(index)];
    // Clears all three tunability bits first so that at most one is set afterwards, and leaves the
    // other bits of the word alone. A word of 2 (tunable) becomes 0 here and then 1 for not
    // tunable.
    word &= ~(sfhost::kParamNotTunableBit | sfhost::kParamTunableBit | sfhost::kParamSimOnlyTunableBit);
    switch (tunable) {
        case SS_PRM_NOT_TUNABLE: word |= sfhost::kParamNotTunableBit; break;
        case SS_PRM_TUNABLE: word |= sfhost::kParamTunableBit; break;
        case SS_PRM_SIM_ONLY_TUNABLE: word |= sfhost::kParamSimOnlyTunableBit; break;
        // By now the old bits are gone, so an unknown setting leaves the word with none of the
        // three.
        default: S->fail("unknown tunability " + std::to_string(tunable));
    }
}

void ssSetSFcnParamNotTunable(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (validIndex(S, index, S->decl.param_attributes.size(), "dialog parameter")) {
        // Adds the bit without clearing the others: a new parameter's word of 2 becomes 3, where
        // ssSetSFcnParamTunable would give 1.
        S->decl.param_attributes[static_cast<size_t>(index)] |= sfhost::kParamNotTunableBit;
    }
}

// ---- Sizes ----------------------------------------------------------------------------------

void ssSetNumContStates(SimStruct* handle, int_T n) { sfhost::stateOf(handle)->decl.continuous_states = n; }
void ssSetNumDiscStates(SimStruct* handle, int_T n) { sfhost::stateOf(handle)->decl.discrete_states = n; }

int_T ssSetNumSampleTimes(SimStruct* handle, int_T n) {
    SimStruct* const S = sfhost::stateOf(handle);
    // The count is recorded as declared even when it is rejected below, so the getter reports what
    // the block asked for.
    S->decl.num_sample_times = n;
    const bool fits = n <= sfhost::kMaxDeclaredCount;
    if (!fits) {
        S->fail(tooMany("sample", " times", n));
    }
    // Negative, zero and oversized counts all give an empty list, which makes any later index fail
    // its check. Declaring again discards periods and offsets set before.
    S->sample_times.assign(n > 0 && fits ? static_cast<size_t>(n) : 0, {});
    return n;
}

int_T ssGetNumSampleTimes(SimStruct* handle) { return sfhost::stateOf(handle)->decl.num_sample_times.value_or(0); }

int_T ssSetNumRWork(SimStruct* handle, int_T n) { sfhost::stateOf(handle)->decl.rwork = n; return countOrDynamic(n); }
int_T ssSetNumIWork(SimStruct* handle, int_T n) { sfhost::stateOf(handle)->decl.iwork = n; return countOrDynamic(n); }
int_T ssSetNumPWork(SimStruct* handle, int_T n) { sfhost::stateOf(handle)->decl.pwork = n; return countOrDynamic(n); }
int_T ssSetNumModes(SimStruct* handle, int_T n) { sfhost::stateOf(handle)->decl.modes = n; return countOrDynamic(n); }
int_T ssSetNumNonsampledZCs(SimStruct* handle, int_T n) { sfhost::stateOf(handle)->decl.nonsampled_zcs = n; return countOrDynamic(n); }

void ssSetSimStateCompliance(SimStruct* handle, ssSimStateCompliance setting) {
    SimStruct* const S = sfhost::stateOf(handle);
    S->decl.sim_state_compliance = static_cast<int>(setting);
}

void ssSetOptions(SimStruct* handle, uint_T options) { sfhost::stateOf(handle)->decl.options = options; }

// ---- Ports ----------------------------------------------------------------------------------

boolean_T ssSetNumInputPorts(SimStruct* handle, int_T n) {
    SimStruct* const S = sfhost::stateOf(handle);
    return registerPorts(S, S->decl.inputs, n, S->faults.refuse_inputs, "input");
}

boolean_T ssSetNumOutputPorts(SimStruct* handle, int_T n) {
    SimStruct* const S = sfhost::stateOf(handle);
    return registerPorts(S, S->decl.outputs, n, S->faults.refuse_outputs, "output");
}

int_T ssGetNumInputPorts(SimStruct* handle) {
    SimStruct* const S = sfhost::stateOf(handle);
    // Gives 0 both for ports never registered and for a registered count of 0.
    return S->decl.inputs ? static_cast<int_T>(S->decl.inputs->size()) : 0;
}

int_T ssGetNumOutputPorts(SimStruct* handle) {
    SimStruct* const S = sfhost::stateOf(handle);
    return S->decl.outputs ? static_cast<int_T>(S->decl.outputs->size()) : 0;
}

void ssSetInputPortWidth(SimStruct* handle, int_T index, int_T width) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (PortDecl* p = port(S, S->decl.inputs, index, "input port")) {
        // Stored unchecked, so the declaration can also hold DYNAMICALLY_SIZED.
        p->width = width;
    }
}

void ssSetOutputPortWidth(SimStruct* handle, int_T index, int_T width) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (PortDecl* p = port(S, S->decl.outputs, index, "output port")) {
        p->width = width;
    }
}

void ssSetInputPortDirectFeedThrough(SimStruct* handle, int_T index, int_T direct) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (PortDecl* p = port(S, S->decl.inputs, index, "input port")) {
        p->direct_feedthrough = direct;
    }
}

int_T ssGetInputPortDirectFeedThrough(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    PortDecl* p = port(S, S->decl.inputs, index, "input port");
    return p != nullptr ? p->direct_feedthrough : 0;
}

int_T ssHostInputPortWidth(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    // The answer depends on the phase: before settling it is the declared width, with
    // DYNAMICALLY_SIZED for one never set; afterwards it is the width the host settled, whatever
    // was declared. A bad index gives 0 in both.
    if (S->settled) {
        return validIndex(S, index, S->inputWidths().size(), "input port")
                   ? S->inputWidths()[static_cast<size_t>(index)]
                   : 0;
    }
    PortDecl* p = port(S, S->decl.inputs, index, "input port");
    return p != nullptr ? p->width.value_or(DYNAMICALLY_SIZED) : 0;
}

int_T ssHostOutputPortWidth(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    // Follows the same two phases as ssHostInputPortWidth.
    if (S->settled) {
        return validIndex(S, index, S->outputWidths().size(), "output port")
                   ? S->outputWidths()[static_cast<size_t>(index)]
                   : 0;
    }
    PortDecl* p = port(S, S->decl.outputs, index, "output port");
    return p != nullptr ? p->width.value_or(DYNAMICALLY_SIZED) : 0;
}

real_T* ssHostOutputPortRealSignal(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    // The index check alone would not do: after a failed settling outputWidths() can still list
    // widths although the step tables are not ready to be read.
    if (!S->settled) {
        S->fail("output signal requested before the port widths were settled");
        return nullptr;
    }
    return validIndex(S, index, S->outputWidths().size(), "output port")
               ? S->step.outputs[static_cast<size_t>(index)]
               : nullptr;
}

InputRealPtrsType ssHostInputPortRealSignalPtrs(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (!S->settled) {
        S->fail("input signal requested before the port widths were settled");
        return nullptr;
    }
    // The result is a table with one pointer per element, not the values themselves.
    return validIndex(S, index, S->inputWidths().size(), "input port")
               ? S->step.inputs[static_cast<size_t>(index)]
               : nullptr;
}

// ---- Sample times ---------------------------------------------------------------------------

time_T ssSetSampleTime(SimStruct* handle, int_T index, time_T period) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (auto* st = sampleTime(S, index)) {
        st->period = period;
    }
    // Returns the argument even when the index was rejected, so the return value does not show
    // whether it was stored.
    return period;
}

time_T ssSetOffsetTime(SimStruct* handle, int_T index, time_T offset) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (auto* st = sampleTime(S, index)) {
        st->offset = offset;
    }
    return offset;
}

time_T ssGetSampleTime(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    auto* st = sampleTime(S, index);
    // An unset period and a rejected index give the same value; only the error status tells them
    // apart.
    return st != nullptr ? st->period.value_or(INHERITED_SAMPLE_TIME) : INHERITED_SAMPLE_TIME;
}

time_T ssGetOffsetTime(SimStruct* handle, int_T index) {
    SimStruct* const S = sfhost::stateOf(handle);
    auto* st = sampleTime(S, index);
    return st != nullptr ? st->offset.value_or(0.0) : 0.0;
}

void ssSetModelReferenceSampleTimeDefaultInheritance(SimStruct* handle) {
    SimStruct* const S = sfhost::stateOf(handle);
    S->model_reference_default_inheritance = true;
}

// ---- Run-time parameters --------------------------------------------------------------------

boolean_T ssSetNumRunTimeParams(SimStruct* handle, int_T n) {
    SimStruct* const S = sfhost::stateOf(handle);
    // Checked before the count itself, so an injected refusal applies to any n.
    if (S->faults.refuse_runtime_params) {
        S->fail("the host refused " + sfhost::counted(n, "run-time parameter") + " (fault injection)");
        return false;
    }
    if (n < 0) {
        S->fail("negative number of run-time parameters: " + std::to_string(n));
        return false;
    }
    if (n > sfhost::kMaxDeclaredCount) {
        S->fail(tooMany("run-time", " parameters", n));
        return false;
    }
    // Set only once the count is accepted, unlike the sample time count, so a refused call keeps
    // the previous parameters.
    S->num_runtime_params = n;
    // Every entry starts afresh as unregistered, including those registered before a repeated
    // call.
    S->runtime_params.assign(static_cast<size_t>(n), {});
    return true;
}

int_T ssGetNumRunTimeParams(SimStruct* handle) { return sfhost::stateOf(handle)->num_runtime_params.value_or(0); }

void ssRegDlgParamAsRunTimeParam(SimStruct* handle, int_T dlgIdx, int_T rtIdx, const char_T* name,
                                 DTypeId dtId) {
    SimStruct* const S = sfhost::stateOf(handle);
    // All checks come before the entry is changed, so a rejected call leaves it as it was. With
    // both indices bad, only the run-time index is reported.
    if (!validIndex(S, rtIdx, S->runtime_params.size(), "run-time parameter") ||
        !validIndex(S, dlgIdx, S->params.size(), "dialog parameter")) {
        return;
    }
    // The null test must come first, and both must precede the data type check, whose message
    // builds a string from the name.
    if (name == nullptr || name[0] == '\0') {
        S->fail("run-time parameter " + std::to_string(rtIdx) + " registered without a name");
        return;
    }
    if (!sfhost::isBuiltInType(dtId)) {
        S->fail("run-time parameter '" + std::string(name) + "' has unknown data type " +
                std::to_string(dtId));
        return;
    }
    auto& rtp = S->runtime_params[static_cast<size_t>(rtIdx)];
    rtp.name = name;
    rtp.dtype = dtId;
    rtp.dialog_index = dlgIdx;
    // Stores a converted snapshot: 3.7 registered as SS_INT32 is kept as 3. A later change of the
    // dialog value shows only after ssUpdateDlgParamAsRunTimeParam.
    rtp.value = sfhost::convertForType(mxGetScalar(S->params[static_cast<size_t>(dlgIdx)]), dtId);
    rtp.registered = true;
}

void ssUpdateDlgParamAsRunTimeParam(SimStruct* handle, int_T rtIdx) {
    SimStruct* const S = sfhost::stateOf(handle);
    if (!validIndex(S, rtIdx, S->runtime_params.size(), "run-time parameter")) {
        return;
    }
    auto& rtp = S->runtime_params[static_cast<size_t>(rtIdx)];
    // An unregistered entry has dialog index 0 by default, so without this check the update would
    // quietly read the first dialog parameter.
    if (!rtp.registered) {
        S->fail("run-time parameter " + std::to_string(rtIdx) + " updated before it was registered");
        return;
    }
    // Reuses the type and dialog index from registration. The index is not checked again here, so
    // `params` must not have become shorter since.
    rtp.value = sfhost::convertForType(mxGetScalar(S->params[static_cast<size_t>(rtp.dialog_index)]),
                                       rtp.dtype);
}

// ---- Errors ---------------------------------------------------------------------------------

void ssSetErrorStatus(SimStruct* handle, const char_T* msg) { sfhost::stateOf(handle)->setStatus(msg); }
// May be null although the block has failed, namely when it cleared the status after a host
// diagnostic.
const char_T* ssGetErrorStatus(SimStruct* handle) { return sfhost::stateOf(handle)->error_status; }
// data() of a string_view promises no terminator; this relies on `path` being kept NUL-terminated.
const char_T* ssGetPath(SimStruct* handle) { return sfhost::stateOf(handle)->path.data(); }
const char_T* ssGetModelName(SimStruct* handle) { return sfhost::stateOf(handle)->model_name; }

// ---- Code generation ------------------------------------------------------------------------

int_T ssWriteRTWParamSettings(SimStruct* handle, int_T nParamSettings, int_T paramType,
                              const char_T* settingName, ...) {
    SimStruct* const S = sfhost::stateOf(handle);
    va_list args;
    // The variable arguments start after settingName, so the first setting's name is passed on
    // separately and `args` holds what follows it.
    va_start(args, settingName);
    const int_T ok = sfhost::writeParamSettings(S, nParamSettings, paramType, settingName, args);
    // Must run in the function that called va_start, hence the result is held in `ok` until the
    // list is closed.
    va_end(args);
    return ok;
}

}  // extern "C"
