// The host's side of the block handle: what a block declared, what the host settled, and the
// buffers it owns. The ss* functions of simstruc.h read and write this state; the life-cycle
// driver (Instance) and the reports read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compact_vector.hpp"
#include "simstruc.h"

namespace sfhost {

// Attribute word of a new dialog parameter: tunable.
inline constexpr int kParamTunableBit = 2;
inline constexpr int kParamNotTunableBit = 1;
inline constexpr int kParamSimOnlyTunableBit = 4;

// Widths above this many elements are refused unless the user raises the limit.
inline constexpr int64_t kDefaultMaxWidth = int64_t{1} << 24;

// The most ports, sample times or run-time parameters a block may declare; a larger count is a
// host diagnostic rather than an allocation.
inline constexpr int_T kMaxDeclaredCount = 1 << 16;

struct PortDecl {
    std::optional<int_T> width;  // unset until the block sets it
    int_T direct_feedthrough = 0;
    bool operator==(const PortDecl&) const = default;
};

struct SampleTimeDecl {
    std::optional<time_T> period;
    std::optional<time_T> offset;
    bool operator==(const SampleTimeDecl&) const = default;
};

// Everything a block declares about itself; an unset field was never declared.
struct Declarations {
    std::optional<int_T> num_params;
    std::optional<int_T> continuous_states;
    std::optional<int_T> discrete_states;
    std::optional<int_T> num_sample_times;
    std::optional<int_T> rwork;
    std::optional<int_T> iwork;
    std::optional<int_T> pwork;
    std::optional<int_T> modes;
    std::optional<int_T> nonsampled_zcs;
    std::optional<int> sim_state_compliance;
    std::optional<uint_T> options;
    std::optional<std::vector<PortDecl>> inputs;
    std::optional<std::vector<PortDecl>> outputs;
    CompactVector<uint8_t> param_attributes;  // the kParam*Bit words: up to eight without an allocation
    bool operator==(const Declarations&) const = default;
};

// A text that most holders never get, such as an error: kept out of line, so that it takes a
// pointer's room where it is absent instead of a string's. Copies copy the text.
class RareText {
public:
    RareText() = default;
    RareText(const RareText& other) : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    RareText(RareText&&) noexcept = default;
    RareText& operator=(const RareText& other) { return other.text_ ? *this = *other.text_ : (reset(), *this); }
    RareText& operator=(RareText&&) noexcept = default;
    RareText& operator=(std::string text) {
        if (text_) {
            *text_ = std::move(text);
        } else {
            text_ = std::make_unique<std::string>(std::move(text));
        }
        return *this;
    }
    explicit operator bool() const noexcept { return text_ != nullptr; }
    bool has_value() const noexcept { return text_ != nullptr; }
    // Absent, or an empty text.
    bool empty() const noexcept { return !text_ || text_->empty(); }
    const std::string& operator*() const noexcept { return *text_; }
    const std::string* operator->() const noexcept { return text_.get(); }
    std::string value_or(std::string otherwise) const { return text_ ? *text_ : std::move(otherwise); }
    const char* c_str() const noexcept { return text_ ? text_->c_str() : ""; }
    void reset() noexcept { text_.reset(); }

private:
    std::unique_ptr<std::string> text_;
};

// One entry of an SFcnParamSettings record, as the writer received it: a view into its record.
struct RecordEntry {
    std::string_view name;
    int_T type = SSWRITE_VALUE_DTYPE_NUM;  // SSWRITE_VALUE_*
    int_T dtype_id = SS_DOUBLE;            // DTYPE_NUM only
    bool complex = false;                  // DTYPE_NUM only
    // DTYPE_NUM: the value in its own type (signed, unsigned or floating); the imaginary part
    // follows in `imag` for a complex value. VECT: every element. STR/QSTR: `text`.
    std::variant<int64_t, uint64_t, double> value = int64_t{0};
    std::variant<int64_t, uint64_t, double> imag = int64_t{0};
    std::span<const double> values;
    std::string_view text;
};

// A block's SFcnParamSettings record. The entries are small and fixed in size; they, their
// vectors' elements and their names and texts lie in one allocation, so that a record takes
// one allocation however many entries it has (when the writer reserved its room first).
class Record {
public:
    using Value = std::variant<int64_t, uint64_t, double>;

    size_t size() const noexcept { return entries_.size; }
    bool empty() const noexcept { return entries_.size == 0; }
    RecordEntry operator[](size_t i) const noexcept;

    class Iterator {
    public:
        using value_type = RecordEntry;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const Record* record, size_t at) noexcept : record_(record), at_(at) {}
        RecordEntry operator*() const noexcept { return (*record_)[at_]; }
        Iterator& operator++() noexcept { ++at_; return *this; }
        Iterator operator++(int) noexcept { Iterator before = *this; ++at_; return before; }
        bool operator==(const Iterator& other) const noexcept { return at_ == other.at_; }

    private:
        const Record* record_ = nullptr;
        size_t at_ = 0;
    };
    Iterator begin() const noexcept { return {this, 0}; }
    Iterator end() const noexcept { return {this, entries_.size}; }

    // The writer's side. Each add throws std::bad_alloc when there is no room, also when a
    // store would outgrow its 32-bit offsets.
    // Room for `entries` entries, `chars` characters of names and texts and `numbers` vector
    // elements, so that the stores are allocated once.
    void reserve(size_t entries, size_t chars, size_t numbers) { grow(entries, chars, numbers); }
    void addNumber(std::string_view name, int_T dtype_id, bool complex, const Value& value, const Value& imag);
    void addVector(std::string_view name, std::span<const double> values);
    void addText(std::string_view name, int_T type, std::string_view text);

private:
    struct Stored {
        uint32_t name_at = 0;
        uint32_t name_size = 0;
        // DTYPE_NUM: the bits of the value of `value_kind`, and of its imaginary part.
        // VECT (in the numbers) and STR/QSTR (in the characters): where the data starts and
        // its size.
        uint64_t value = 0;
        uint64_t imag = 0;
        int8_t type = SSWRITE_VALUE_DTYPE_NUM;
        int8_t dtype_id = SS_DOUBLE;
        bool complex = false;
        uint8_t value_kind = 0;  // the variant's index
        uint32_t dataAt() const noexcept { return static_cast<uint32_t>(value); }
        uint32_t dataSize() const noexcept { return static_cast<uint32_t>(value >> 32); }
        void setData(uint32_t at, size_t size) noexcept { value = at | (uint64_t{static_cast<uint32_t>(size)} << 32); }
    };
    Stored& add(std::string_view name, int_T type);
    uint32_t keepChars(std::string_view text);
    // Room for `entries`, `chars` and `numbers` more than are there (throws std::bad_alloc,
    // also beyond the 32-bit offsets).
    void grow(size_t entries, size_t chars, size_t numbers);
    Stored* storedAt() const noexcept { return reinterpret_cast<Stored*>(data_.get()); }
    double* numbersAt() const noexcept { return reinterpret_cast<double*>(storedAt() + entries_.room); }
    char* charsAt() const noexcept { return reinterpret_cast<char*>(numbersAt() + numbers_.room); }

    struct Count {
        uint32_t size = 0;
        uint32_t room = 0;
    };
    // The entries, then the numbers, then the characters.
    std::unique_ptr<std::byte[]> data_;
    Count entries_;
    Count numbers_;
    Count chars_;
};

struct RunTimeParam {
    std::string name;
    DTypeId dtype = SS_DOUBLE;
    int_T dialog_index = 0;
    std::variant<int64_t, uint64_t, double> value = int64_t{0};
    bool registered = false;
};

// Fault injection for tests of a block's failure paths.
struct Faults {
    bool refuse_inputs = false;   // ssSetNumInputPorts returns false
    bool refuse_outputs = false;  // ssSetNumOutputPorts returns false
    bool fail_writer = false;     // ssWriteRTWParamSettings returns 0 with a diagnostic
    bool refuse_runtime_params = false;  // ssSetNumRunTimeParams returns false with a diagnostic
};

// An output value the host places before the first outputs call: a NaN whose payload no block
// writes and no parameter literal produces.
inline constexpr uint64_t kUnwrittenBits = 0x7FF85E471E1E0000ull;
double unwrittenValue() noexcept;

// An output port's buffer: its elements, then a guard region of a fixed pattern no block writes.
// A block that writes past the end of its buffer changes the guard, which the host checks after
// every method call (its first and last elements; the whole guard names the port); so the fault
// is reported with its block, method and port instead of
// corrupting what lies behind the buffer unseen.
struct PortBuffer {
    static constexpr size_t kGuardElements = 8;
    // The guard's pattern: a NaN payload that neither the host's marker nor arithmetic produces.
    static constexpr uint64_t kGuardBits = 0x7FFCDEADBEEF6A4Dull;
    // Fills a guard (kGuardElements elements).
    static void fillGuard(real_T* guard) noexcept {
        for (size_t i = 0; i < kGuardElements; ++i) {
            std::memcpy(guard + i, &kGuardBits, sizeof kGuardBits);
        }
    }
    // The word a model puts right behind the guard its loop checks for a block (the first
    // output's, or one of the block's own without outputs): the guard's pattern while the
    // block has not failed, these bits once it has. The loop reads it together with the
    // guard's last element, in one load.
    static constexpr uint64_t kFailedBits = 0x7FFCFA11EDB10C4Bull;
    static bool guardIntact(const real_T* guard) noexcept {
        uint64_t bits[kGuardElements];
        std::memcpy(bits, guard, sizeof bits);
        bool intact = true;
        for (uint64_t b : bits) {
            intact &= b == kGuardBits;
        }
        return intact;
    }
};

// A model's port memory: one allocation that the port buffers, guards, port tables and
// widths of its blocks move into, in execution order, so that a step reads them in order.
// What a step does not read, or reads only now and then, is taken from the other end, so that
// it does not lie between what every step reads.
class PortMemory {
public:
    // Bytes that `n` elements of T take (every piece keeps an 8-byte alignment).
    template <class T>
    static constexpr size_t bytes(size_t n) noexcept {
        return (n * sizeof(T) + 7) / 8 * 8;
    }
    // `swept`: every step of a simulation reads it through (see Storage). Throws
    // std::bad_alloc. The storage is whole words, so that pieces taken from the far end
    // (takeCold) stay inside it.
    explicit PortMemory(size_t bytes, bool swept = false) : storage_((bytes + 7) / 8 * 8, swept), size_(bytes) {}
    // The next `n` elements of T, uninitialised (trivial types only).
    template <class T>
    T* take(size_t n) noexcept {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
        T* out = reinterpret_cast<T*>(storage_.get() + used_);
        used_ += bytes<T>(n);
        return out;
    }
    // The same from the other end.
    template <class T>
    T* takeCold(size_t n) noexcept {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
        cold_ += bytes<T>(n);
        return reinterpret_cast<T*>(storage_.get() + (size_ + 7) / 8 * 8 - cold_);
    }
    size_t used() const noexcept { return used_ + cold_; }
    size_t size() const noexcept { return size_; }

private:
    // The bytes themselves. A step sweeps all of a large model's port memory, more than the
    // processor's translation buffer covers in small pages, so swept memory of a huge page or
    // more is mapped on huge-page boundaries and offered to the kernel for huge pages where it
    // takes them on request. Anything else is an ordinary allocation on a cache-line boundary,
    // which can reuse what the heap already holds (a build's peak memory). Freed as it was made.
    class Storage {
    public:
        Storage(size_t bytes, bool swept);
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        ~Storage();
        unsigned char* get() const noexcept { return at_; }

    private:
        unsigned char* at_ = nullptr;
        size_t mapped_ = 0;  // the length of the mapping, 0 for an ordinary allocation
    };
    Storage storage_;
    size_t size_;
    size_t used_ = 0;
    size_t cold_ = 0;  // bytes taken from the end
};

// "1 input port", "4 input ports": a count with its noun, for diagnostics.
std::string counted(long long n, const std::string& noun);
bool isUnwritten(double value) noexcept;

}  // namespace sfhost

// The host's state of a block. It is a handle itself: the first cache line is what the
// per-step accessors read (simstruc.h), and `step.host` leads back to it. A model's blocks get
// packed handles instead (ssStepFields alone, with `host` leading here); every host function
// finds this state from either through sfhost::stateOf.
struct alignas(64) SimStruct_tag {
    ssStepFields step{};  // first: the accessors read it at the handle's own address
    ssStepFields* packed = nullptr;  // the packed handle a model made, kept in step with `step`

    SimStruct_tag() {
        step.host = this;
        step.width0 = -1;  // no port 0 until the ports are settled
    }
    SimStruct_tag(const SimStruct_tag&) = delete;
    SimStruct_tag& operator=(const SimStruct_tag&) = delete;

    // Names the block in diagnostics, e.g. "PinSense" or "demo/Pin 13"; NUL-terminated, kept by
    // the instance or by the model that made it.
    std::string_view path;
    // The model's name: a model's blocks point at the model's own, which outlives them.
    const char* model_name = "";
    std::span<const mxArray*> params;  // the dialog parameters, which the instance frees
    sfhost::Faults faults;
    bool model_reference_default_inheritance = false;
    bool settled = false;           // the host settled the ports after the size set-up
    bool host_error_first = false;  // see host_error

    sfhost::Declarations decl;
    std::vector<sfhost::SampleTimeDecl> sample_times;
    std::optional<int_T> num_runtime_params;
    std::vector<sfhost::RunTimeParam> runtime_params;

    // Settled by the host after the size set-up, and read through `step` (outputs, inputs,
    // widths and their counts): the widths (outputs, then inputs), each output's buffer and
    // guard, the port tables, each input's element pointers and the zeros an unconnected input
    // reads, in one allocation of the block's own until a model moves them into its port memory.
    std::unique_ptr<std::byte[]> own_ports;
    const real_T* port_zeros = nullptr;  // with the ports: what unconnected inputs read
    unsigned char* unwritten = nullptr;  // with the ports: 1 per output element not written yet
    // The settled widths; when settling failed, those settled before the failure.
    std::span<const int_T> outputWidths() const noexcept {
        if (!settled) {
            return {unsettled_widths.get() + unsettled_inputs, unsettled_outputs};
        }
        return {ssStepWidths(&step), static_cast<size_t>(step.num_outputs)};
    }
    std::span<const int_T> inputWidths() const noexcept {
        if (!settled) {
            return {unsettled_widths.get(), unsettled_inputs};
        }
        return {ssStepWidths(&step) + step.num_outputs, static_cast<size_t>(step.num_inputs)};
    }
    // After a failed settling: its inputs' widths, then its outputs'.
    std::unique_ptr<int_T[]> unsettled_widths;
    uint32_t unsettled_inputs = 0;
    uint32_t unsettled_outputs = 0;
    std::span<real_T> output(size_t port) const noexcept {
        return {step.outputs[port], static_cast<size_t>(ssStepWidths(&step)[port])};
    }
    time_T time = 0.0;  // the clock of a block run on its own; a model's blocks read the model's
    // An error status is set, or the host reported a diagnostic (see setFailed).
    bool failed = false;
    // Behind the guard a model's loop checks: `failed` as PortBuffer::kGuardBits (false) or
    // kFailedBits (true); null while the ports are not laid out.
    uint64_t* failed_word = nullptr;

    std::unique_ptr<sfhost::Record> record;  // once the block wrote it (mdlRTW)

    // The error status: the block's own text, or the host's, kept in `host_error`. The host's
    // diagnostic is kept apart, so that a block that overwrites or clears the status afterwards
    // cannot turn a failure into success; `host_error_first` says whether it came first.
    const char_T* error_status = nullptr;
    sfhost::RareText host_error;

    // Records a host diagnostic (the first one stands) and sets it in the error status unless
    // the block's own is already there.
    void fail(std::string message);
    // Sets the block's own error status (NULL clears it).
    void setStatus(const char_T* message) noexcept;
    // Brings `failed` and the word behind the loop's guard up to date with the error status.
    void setFailed() noexcept {
        failed = error_status != nullptr || !host_error.empty();
        if (failed_word != nullptr) {
            *failed_word = failed ? sfhost::PortBuffer::kFailedBits : sfhost::PortBuffer::kGuardBits;
        }
    }
};

namespace sfhost {
// The host's state behind a handle, packed or not.
inline SimStruct* stateOf(SimStruct* handle) noexcept {
    return static_cast<SimStruct*>(reinterpret_cast<const ssStepFields*>(handle)->host);
}
}  // namespace sfhost
