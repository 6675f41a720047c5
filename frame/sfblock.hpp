// The block frame: the one skeleton every block of the library follows, driven by a constexpr
// descriptor of the block's own values.
//
// A block source defines S_FUNCTION_NAME, S_FUNCTION_LEVEL and the MDL_* macros of the methods
// it has, includes this header, declares its descriptor `kBlock` (and, where it departs, its own
// methods), then includes "sfblock_methods.hpp" and the platform's standard trailer. Everything
// here uses only the platform's documented S-function and MEX array interfaces, so a block
// source builds unchanged with the platform's own tool.
//
// Contracts shared by every method: the host calls them on its thread, one call at a time per
// block instance; they keep nothing between calls, allocate nothing of their own and touch only
// what the host hands them through the SimStruct.
#ifndef SFBLOCK_HPP
#define SFBLOCK_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "sfblock_sheet.h"
#include "simstruc.h"

namespace sfb {

// ---- Conversion rules ------------------------------------------------------------------------

// The integer export rule: truncate toward zero; not-a-number and anything whose truncation lies
// outside the 32-bit range give INT32_MIN. The range test comes first, so the cast only ever
// sees values it can represent.
constexpr int32_T toInt32(real_T value) noexcept {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {  // false for NaN as well
        return std::numeric_limits<int32_T>::min();
    }
    return static_cast<int32_T>(value);
}

// The 8-bit export rule: the low 8 bits of the integer rule's result (modulo 256, unsigned).
constexpr uint8_T toLowByte(real_T value) noexcept {
    return static_cast<uint8_T>(static_cast<uint32_T>(toInt32(value)) & 0xFFu);
}

#if defined(MATLAB_MEX_FILE)
// ---- Reading parameters in the MEX build ------------------------------------------------------

// Element `index` of a numeric or logical array as a double; nothing for other classes (char,
// cell, struct) or an index past the array's elements. Doubles are read through mxGetPr (the
// real part of a complex array); other classes through mxGetData with their own element type.
inline std::optional<real_T> elementAsDouble(const mxArray* array, size_t index) noexcept {
    if (array == nullptr || index >= mxGetNumberOfElements(array)) {
        return std::nullopt;
    }
    const void* data = mxIsDouble(array) ? static_cast<const void*>(mxGetPr(array))
                                         : mxGetData(array);
    if (data == nullptr) {
        return std::nullopt;
    }
    auto at = [&](auto typed) { return static_cast<real_T>(static_cast<decltype(typed)>(data)[index]); };
    switch (mxGetClassID(array)) {
        case mxDOUBLE_CLASS:  return at(static_cast<const mxDouble*>(nullptr));
        case mxSINGLE_CLASS:  return at(static_cast<const mxSingle*>(nullptr));
        case mxINT8_CLASS:    return at(static_cast<const mxInt8*>(nullptr));
        case mxUINT8_CLASS:   return at(static_cast<const mxUint8*>(nullptr));
        case mxINT16_CLASS:   return at(static_cast<const mxInt16*>(nullptr));
        case mxUINT16_CLASS:  return at(static_cast<const mxUint16*>(nullptr));
        case mxINT32_CLASS:   return at(static_cast<const mxInt32*>(nullptr));
        case mxUINT32_CLASS:  return at(static_cast<const mxUint32*>(nullptr));
        case mxINT64_CLASS:   return at(static_cast<const mxInt64*>(nullptr));
        case mxUINT64_CLASS:  return at(static_cast<const mxUint64*>(nullptr));
        case mxLOGICAL_CLASS: return at(static_cast<const mxLogical*>(nullptr));
        default:              return std::nullopt;
    }
}

// A list-valued parameter as the record writer takes it: its elements as doubles, in storage
// order, and their count. A double array is passed as it is. A numeric or logical array of
// another class is converted element by element into a temporary double array that the host
// owns and that is released when the view goes out of scope. Text, cells and structs are not
// lists of numbers and give no elements. The view never claims more elements than the
// parameter holds.
class DoubleList {
public:
    explicit DoubleList(const mxArray* array) noexcept {
        if (array == nullptr) {
            return;
        }
        const size_t count = mxGetNumberOfElements(array);
        if (mxIsDouble(array)) {
            point(static_cast<const real_T*>(mxGetData(array)), count);
        } else if ((mxIsNumeric(array) || mxIsLogical(array)) && count > 0) {
            converted_ = mxCreateDoubleMatrix(1, count, mxREAL);
            real_T* out = converted_ == nullptr ? nullptr : mxGetPr(converted_);
            if (out != nullptr) {
                for (size_t i = 0; i < count; ++i) {
                    out[i] = elementAsDouble(array, i).value_or(0.0);
                }
                point(out, count);
            }
        }
    }
    ~DoubleList() { mxDestroyArray(converted_); }
    DoubleList(const DoubleList&) = delete;
    DoubleList& operator=(const DoubleList&) = delete;

    // Never null, so the writer's address check holds even for an empty list.
    const real_T* data() const noexcept { return data_ != nullptr ? data_ : &none_; }
    int_T count() const noexcept { return count_; }

private:
    void point(const real_T* data, size_t count) noexcept {
        if (data == nullptr) {
            return;
        }
        data_ = data;
        count_ = static_cast<int_T>(std::min<size_t>(count, std::numeric_limits<int_T>::max()));
    }

    const real_T* data_ = nullptr;
    int_T count_ = 0;
    mxArray* converted_ = nullptr;
    static constexpr real_T none_ = 0.0;
};

// The first element of a parameter as a double, for the parameter copy: numeric and logical
// arrays of any class.
inline std::optional<real_T> firstElement(const mxArray* array) noexcept { return elementAsDouble(array, 0); }

// The same for numeric arrays only, for the conditional sample time.
inline std::optional<real_T> firstNumber(const mxArray* array) noexcept {
    return mxIsNumeric(array) ? elementAsDouble(array, 0) : std::nullopt;
}

#else
// ---- Reading parameters in generated code ------------------------------------------------------

// Generated code keeps every dialog parameter as a real double array and offers only the few
// array functions it needs, so the first element is read through mxGetPr.
inline std::optional<real_T> firstElement(const mxArray* array) noexcept {
    const real_T* data = (array == nullptr || mxIsEmpty(array)) ? nullptr : mxGetPr(array);
    return data != nullptr ? std::optional<real_T>(data[0]) : std::nullopt;
}

inline std::optional<real_T> firstNumber(const mxArray* array) noexcept { return firstElement(array); }

#endif  // MATLAB_MEX_FILE

// ---- The descriptor --------------------------------------------------------------------------

// How the width of every output port is given to the host.
enum class Width : uint8_t {
    Dynamic,    // DYNAMICALLY_SIZED (-1): the host settles it
    Fixed,      // a constant
    Param,      // a dialog parameter by the integer rule, read during the size set-up
    HalfParam,  // the same, then halved with the quotient truncated toward zero
};

struct PortWidth {
    Width rule = Width::Dynamic;
    int_T value = 0;  // the fixed width (Fixed), or the dialog parameter position (Param, HalfParam)
};

inline constexpr PortWidth dynamic{Width::Dynamic, 0};
constexpr PortWidth fixed(int_T width) { return {Width::Fixed, width}; }
constexpr PortWidth fromParam(int_T position) { return {Width::Param, position}; }
constexpr PortWidth halfOfParam(int_T position) { return {Width::HalfParam, position}; }

// Sample time index 0, always with offset 0.0.
enum class SampleTime : uint8_t {
    Inherited,            // INHERITED_SAMPLE_TIME; the last dialog parameter is counted, never read
    LastParam,            // the last dialog parameter, read with mxGetScalar and used unchanged
    LastParamIfPositive,  // the last parameter when it is numeric and its first element > 0.0;
                          // otherwise inherited, with the model-reference default inheritance
};

// What mdlOutputs writes; it never reads inputs, the time or the task id.
enum class Output : uint8_t {
    None,            // blocks without outputs: the method is empty
    FirstElement,    // +0.0 into element 0 of output 0 (nothing when the width is 0)
    WholeWidth,      // +0.0 into every element of output 0, at the width read at each call
    FirstParamCopy,  // element 0 of dialog parameter 0, as a double, into element 0 of output 0
};

// Where and how the dialog parameters are declared not tunable.
enum class Tunability : uint8_t {
    AfterPorts,       // after the port set-up, setting only the not-tunable bit
    AfterCountTest,   // right after the count test, also clearing the other two tunability bits
};

// The kinds of record entry.
enum class Kind : uint8_t {
    Int32,       // SS_INT32 by the integer export rule
    Double,      // SS_DOUBLE, the value read with mxGetScalar unchanged
    UInt8,       // SS_UINT8, the low 8 bits of the integer export rule
    RealVector,  // every element of a list parameter as doubles, with its element count
};
inline constexpr Kind Int32 = Kind::Int32;
inline constexpr Kind Double = Kind::Double;
inline constexpr Kind UInt8 = Kind::UInt8;
inline constexpr Kind RealVector = Kind::RealVector;

// One entry of the SFcnParamSettings record. Entry k of a block's export list carries dialog
// parameter k, e.g. {"GPIO_Port", sfb::Int32}.
struct Entry {
    const char_T* name;  // fixed text read by the code-generation templates
    Kind kind = Kind::Int32;
};

// Export lists built from shared parameter groups: the parts' entries in order.
template <size_t... N>
constexpr std::array<Entry, (N + ... + 0)> concat(const std::array<Entry, N>&... parts) {
    std::array<Entry, (N + ... + 0)> out{};
    size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    return out;
}

// Entry names joined from fixed pieces at compile time, for groups whose names carry the
// block's name: sfb::joined<"DualBridge", "_Frequency"> is "DualBridge_Frequency".
template <size_t N>
struct Text {
    char chars[N]{};
    constexpr Text(const char (&text)[N]) { std::copy_n(text, N, chars); }
    static constexpr size_t length = N - 1;
};

template <Text... Parts>
struct Joined {
    static constexpr auto text = [] {
        std::array<char, (Parts.length + ... + 0) + 1> out{};
        size_t at = 0;
        ((std::copy_n(Parts.chars, Parts.length, out.begin() + static_cast<std::ptrdiff_t>(at)),
          at += Parts.length),
         ...);
        return out;
    }();
};

template <Text... Parts>
inline constexpr const char_T* joined = Joined<Parts...>::text.data();

// What a dialog parameter feeds.
enum class Feeds : uint8_t {
    Entry,         // the record entry at its own position, which carries its name
    SamplePeriod,  // the period of sample time 0 (the last parameter)
    RunTimeParam,  // the run-time parameter of its name, converted by the host
    Nothing,       // counted in the parameter count, never read
};

// One dialog parameter, e.g. {"Sample_Time", sfb::Feeds::SamplePeriod}.
struct Param {
    const char_T* name = nullptr;  // the dialog's name, also the mask variable; none when never read
    Feeds feeds = Feeds::Nothing;
    int_T runtime_type = -1;       // RunTimeParam only: the run-time parameter's type, e.g. SS_INT32
};

inline constexpr Param unread{};                                     // counted, never read
inline constexpr Param sampleTime{"Sample_Time", Feeds::SamplePeriod};
constexpr Param runTimeParam(const char_T* name, int_T type) { return {name, Feeds::RunTimeParam, type}; }

// The dialog of a block whose parameters but the last feed its record: position k is named as
// entry k, then comes `last` (sfb::sampleTime or sfb::unread).
template <size_t N>
constexpr std::array<Param, N + 1> dialog(const std::array<Entry, N>& record, Param last) {
    std::array<Param, N + 1> out{};
    for (size_t k = 0; k < N; ++k) {
        out[k] = {record[k].name, Feeds::Entry};
    }
    out[N] = last;
    return out;
}
template <size_t N>
constexpr std::array<Param, N + 1> dialog(const Entry (&record)[N], Param last) {
    return dialog(std::to_array(record), last);
}
// A block without a record whose only parameter is `last`.
constexpr std::array<Param, 1> dialog(Param last) { return {last}; }

// Everything that tells one block from another. Defaults are the skeleton's rules.
struct Block {
    const char_T* subsystem = "";  // the sublibrary it belongs to, e.g. "Digital"
    const char_T* purpose = "";    // one line: what it configures, e.g. "one digital input pin of the target board"
    int_T params = 0;             // dialog parameter count N, e.g. 5
    std::span<const Param> dialog = {};         // the N parameters in order, e.g. sfb::dialog(kRecord, sfb::unread)
    int_T inputs = 0;             // input ports, all dynamically sized; only input 0 feeds through
    int_T outputs = 0;            // output ports, all sized by `output_width`
    PortWidth output_width = dynamic;           // e.g. dynamic, fixed(1), fromParam(1)
    SampleTime sample_time = SampleTime::LastParam;
    Output output = Output::FirstElement;
    std::span<const Entry> exports = {};        // entries for dialog parameters 0 to N-2
    Tunability tunability = Tunability::AfterPorts;
    uint_T options = 0;                         // ssSetOptions word, e.g. SS_OPTION_EXCEPTION_FREE_CODE
};

// ---- Compile-time checks of a descriptor ------------------------------------------------------

constexpr bool namesAreDistinct(std::span<const Entry> entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t j = i + 1; j < entries.size(); ++j) {
            if (std::string_view(entries[i].name) == std::string_view(entries[j].name)) {
                return false;
            }
        }
    }
    return true;
}

// Compile time only. A null name fails too: reading through it is not a constant expression.
// The address is not compared with null, since GCC does not fold that comparison for names
// joined at compile time when null-pointer checks are kept (as under UBSan).
consteval bool namesAreNonEmpty(std::span<const Entry> entries) {
    for (const Entry& entry : entries) {
        if (entry.name[0] == '\0') {
            return false;
        }
    }
    return true;
}

template <const Block& B>
constexpr bool isConsistent() {
    static_assert(B.params >= 1, "every block counts at least one dialog parameter");
    static_assert(B.inputs >= 0 && B.outputs >= 0);
    static_assert((B.outputs == 0) == (B.output == Output::None),
                  "a block without outputs has the empty output rule, and only such a block");
    static_assert(B.output_width.rule == Width::Dynamic || B.output_width.rule == Width::Fixed ||
                      (B.output_width.value >= 0 && B.output_width.value < B.params),
                  "a width parameter is one of the block's dialog parameters");
    static_assert(B.output != Output::FirstParamCopy || B.params >= 1);
    return true;
}

// Position k feeds an entry exactly when the record has an entry k, and then carries its name.
constexpr bool dialogNamesTheRecord(std::span<const Param> dialog, std::span<const Entry> record) {
    size_t fed = 0;
    for (size_t k = 0; k < dialog.size(); ++k) {
        if (dialog[k].feeds != Feeds::Entry) {
            continue;
        }
        if (k >= record.size() || std::string_view(dialog[k].name) != std::string_view(record[k].name)) {
            return false;
        }
        ++fed;
    }
    return fed == record.size();
}

// Every parameter that is read has a non-empty name of its own.
constexpr bool readParamsAreNamed(std::span<const Param> dialog) {
    for (size_t i = 0; i < dialog.size(); ++i) {
        if (dialog[i].feeds == Feeds::Nothing) {
            continue;
        }
        if (dialog[i].name[0] == '\0') {
            return false;
        }
        for (size_t j = i + 1; j < dialog.size(); ++j) {
            if (dialog[j].feeds != Feeds::Nothing &&
                std::string_view(dialog[i].name) == std::string_view(dialog[j].name)) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool feedsOnlyLast(std::span<const Param> dialog, Feeds feeds) {
    for (size_t k = 0; k + 1 < dialog.size(); ++k) {
        if (dialog[k].feeds == feeds) {
            return false;
        }
    }
    return true;
}

constexpr bool runTimeParamsAreTyped(std::span<const Param> dialog) {
    return std::all_of(dialog.begin(), dialog.end(),
                       [](const Param& p) { return p.feeds != Feeds::RunTimeParam || p.runtime_type >= 0; });
}

template <const Block& B>
constexpr bool dialogIsConsistent() {
    static_assert(B.dialog.size() == static_cast<size_t>(B.params), "the dialog names every parameter the block counts");
    static_assert(dialogNamesTheRecord(B.dialog, B.exports),
                  "the parameters that feed the record are entries 0 to N-2, each under its entry's name");
    static_assert(readParamsAreNamed(B.dialog), "every parameter that is read has a distinct name");
    static_assert(B.dialog.back().feeds ==
                      (B.sample_time == SampleTime::Inherited ? Feeds::Nothing : Feeds::SamplePeriod),
                  "the last parameter is the sample period, or counted and never read when it is inherited");
    static_assert(feedsOnlyLast(B.dialog, Feeds::SamplePeriod), "only the last parameter is the sample period");
    static_assert(runTimeParamsAreTyped(B.dialog), "a run-time parameter has a data type");
    static_assert(B.output_width.rule == Width::Dynamic || B.output_width.rule == Width::Fixed ||
                      B.dialog[static_cast<size_t>(B.output_width.value)].feeds != Feeds::Nothing,
                  "a width parameter is read");
    static_assert(B.output != Output::FirstParamCopy || B.dialog[0].feeds != Feeds::Nothing,
                  "the copied parameter is read");
    return true;
}

template <const Block& B>
constexpr bool exportsAreConsistent() {
    static_assert(B.exports.size() == static_cast<size_t>(B.params - 1),
                  "the record has one entry per dialog parameter but the last");
    static_assert(namesAreNonEmpty(B.exports), "every entry has a name");
    static_assert(namesAreDistinct(B.exports), "entry names are distinct");
    return true;
}

// ---- The skeleton ----------------------------------------------------------------------------

template <const Block& B>
void declareNotTunable(SimStruct* S) {
    for (int_T i = 0; i < B.params; ++i) {
        if constexpr (B.tunability == Tunability::AfterCountTest) {
            ssSetSFcnParamTunable(S, i, SS_PRM_NOT_TUNABLE);
        } else {
            ssSetSFcnParamNotTunable(S, i);
        }
    }
}

template <const Block& B>
int_T outputWidth(SimStruct* S) {
    constexpr PortWidth rule = B.output_width;
    switch (rule.rule) {
        case Width::Dynamic: return DYNAMICALLY_SIZED;
        case Width::Fixed: return rule.value;
        case Width::Param: return toInt32(mxGetScalar(ssGetSFcnParam(S, rule.value)));
        case Width::HalfParam: return toInt32(mxGetScalar(ssGetSFcnParam(S, rule.value))) / 2;
    }
    return DYNAMICALLY_SIZED;
}

// mdlInitializeSizes: the three tests (count, input ports, output ports) are the only early
// returns. May run more than once per instance; every run makes the same declarations.
template <const Block& B>
void initializeSizes(SimStruct* S) {
    static_assert(isConsistent<B>());
    static_assert(dialogIsConsistent<B>());
    ssSetNumSFcnParams(S, B.params);
    if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) {
        return;  // the host reports the mismatch
    }
    if constexpr (B.tunability == Tunability::AfterCountTest) {
        declareNotTunable<B>(S);
    }
    ssSetNumContStates(S, 0);
    ssSetNumDiscStates(S, 0);

    if (!ssSetNumInputPorts(S, B.inputs)) {
        return;
    }
    for (int_T port = 0; port < B.inputs; ++port) {
        ssSetInputPortWidth(S, port, DYNAMICALLY_SIZED);
    }
    if constexpr (B.inputs > 0) {
        ssSetInputPortDirectFeedThrough(S, 0, 1);
    }

    if (!ssSetNumOutputPorts(S, B.outputs)) {
        return;
    }
    for (int_T port = 0; port < B.outputs; ++port) {
        ssSetOutputPortWidth(S, port, outputWidth<B>(S));
    }

    ssSetNumSampleTimes(S, 1);
    ssSetNumRWork(S, 0);
    ssSetNumIWork(S, 0);
    ssSetNumPWork(S, 0);
    ssSetNumModes(S, 0);
    ssSetNumNonsampledZCs(S, 0);
    if constexpr (B.tunability == Tunability::AfterPorts) {
        declareNotTunable<B>(S);
    }
    ssSetSimStateCompliance(S, USE_DEFAULT_SIM_STATE);
    ssSetOptions(S, B.options);
}

// mdlInitializeSampleTimes: sample time 0 only, offset 0.0. The period is not validated except
// by the conditional rule; the host judges what it is given.
template <const Block& B>
void initializeSampleTimes(SimStruct* S) {
    const mxArray* last = ssGetSFcnParam(S, B.params - 1);
    real_T period = INHERITED_SAMPLE_TIME;
    if constexpr (B.sample_time == SampleTime::LastParam) {
        period = mxGetScalar(last);
    } else if constexpr (B.sample_time == SampleTime::LastParamIfPositive) {
        const auto first = firstNumber(last);
        if (first && *first > 0.0) {
            period = *first;
        } else {
            ssSetModelReferenceSampleTimeDefaultInheritance(S);
        }
    }
    ssSetSampleTime(S, 0, period);
    ssSetOffsetTime(S, 0, 0.0);
}

// mdlOutputs: the same placeholder values at every call.
template <const Block& B>
void outputs(SimStruct* S) {
    if constexpr (B.output == Output::None) {
        (void)S;
    } else {
        const int_T width = ssGetOutputPortWidth(S, 0);
        if (width <= 0) {
            return;
        }
        real_T* y = ssGetOutputPortRealSignal(S, 0);
        if constexpr (B.output == Output::FirstElement) {
            y[0] = 0.0;
        } else if constexpr (B.output == Output::WholeWidth) {
            std::fill_n(y, width, 0.0);
        } else if constexpr (B.output == Output::FirstParamCopy) {
            if (const auto value = firstElement(ssGetSFcnParam(S, 0))) {
                y[0] = *value;
            }
        }
    }
}

// ---- The export ------------------------------------------------------------------------------

// mdlRTW and everything it uses exist in the MEX build only, as the record writer does.
#if defined(MATLAB_MEX_FILE)

// The converted value of one entry; it lives until the writer returns.
struct Converted {
    int32_T i32 = 0;
    real_T f64 = 0.0;
    uint8_T u8 = 0;
};

// The writer's four arguments for entry I: type, name, value address, data-type info or count.
template <const Block& B, size_t I>
auto entryArguments(SimStruct* S, Converted& slot, const DoubleList& list) {
    constexpr Entry entry = B.exports[I];
    if constexpr (entry.kind == Kind::RealVector) {
        (void)S;
        (void)slot;
        return std::make_tuple(static_cast<int_T>(SSWRITE_VALUE_VECT), entry.name, list.data(), list.count());
    } else {
        (void)list;
        const real_T value = mxGetScalar(ssGetSFcnParam(S, static_cast<int_T>(I)));
        const void* address = nullptr;
        int_T dtype = SS_INT32;
        if constexpr (entry.kind == Kind::Int32) {
            slot.i32 = toInt32(value);
            address = &slot.i32;
        } else if constexpr (entry.kind == Kind::Double) {
            slot.f64 = value;
            address = &slot.f64;
            dtype = SS_DOUBLE;
        } else {
            slot.u8 = toLowByte(value);
            address = &slot.u8;
            dtype = SS_UINT8;
        }
        // DTINFO's type is the platform's to choose (it may be unsigned or wider): converted
        // explicitly, never by brace initialisation, which would refuse a narrowing.
        return std::make_tuple(static_cast<int_T>(SSWRITE_VALUE_DTYPE_NUM), entry.name, address,
                               static_cast<int_T>(DTINFO(dtype, COMPLEX_NO)));
    }
}

template <const Block& B, size_t I>
const mxArray* listParam(SimStruct* S) {
    return B.exports[I].kind == Kind::RealVector ? ssGetSFcnParam(S, static_cast<int_T>(I)) : nullptr;
}

// mdlRTW: exactly one writer call with every entry in parameter order; an empty export list
// writes no record at all. The writer's result is not tested: on failure the host's diagnostic
// is already in the error status.
template <const Block& B>
void exportRecord(SimStruct* S) {
    static_assert(exportsAreConsistent<B>());
    constexpr size_t N = B.exports.size();
    if constexpr (N == 0) {
        (void)S;
    } else {
        [S]<size_t... I>(std::index_sequence<I...>) {
            Converted slots[N];
            const DoubleList lists[N] = {DoubleList(listParam<B, I>(S))...};
            std::apply([S](auto... args) { ssWriteRTWParamSettings(S, static_cast<int_T>(N), args...); },
                       std::tuple_cat(entryArguments<B, I>(S, slots[I], lists[I])...));
        }(std::make_index_sequence<N>{});
    }
}

#endif  // MATLAB_MEX_FILE

// ---- The data sheet ---------------------------------------------------------------------------

// The block's description for a host that asks (sfblock_sheet.h), made from the descriptor at
// compile time; the words are the ones that header lists.
constexpr const char* feedsText(Feeds feeds) {
    switch (feeds) {
        case Feeds::Entry: return "entry";
        case Feeds::SamplePeriod: return "sample period";
        case Feeds::RunTimeParam: return "run-time parameter";
        case Feeds::Nothing: return "nothing";
    }
    return "nothing";
}

constexpr const char* kindText(Kind kind) {
    switch (kind) {
        case Kind::Int32: return "int32";
        case Kind::Double: return "double";
        case Kind::UInt8: return "uint8";
        case Kind::RealVector: return "real vector";
    }
    return "int32";
}

// How the block's own methods read parameter k.
template <const Block& B>
constexpr const char* readText(size_t k) {
    const Param& param = B.dialog[k];
    if (B.output == Output::FirstParamCopy && k == 0) {
        return "first element";
    }
    switch (param.feeds) {
        case Feeds::Entry: return B.exports[k].kind == Kind::RealVector ? "list" : "scalar";
        case Feeds::SamplePeriod: return B.sample_time == SampleTime::LastParamIfPositive ? "first element" : "scalar";
        case Feeds::RunTimeParam:
        case Feeds::Nothing: break;
    }
    return "not read";
}

constexpr const char* widthText(Width rule) {
    switch (rule) {
        case Width::Dynamic: return "dynamic";
        case Width::Fixed: return "fixed";
        case Width::Param: return "parameter";
        case Width::HalfParam: return "half parameter";
    }
    return "dynamic";
}

constexpr const char* sampleTimeText(SampleTime rule) {
    switch (rule) {
        case SampleTime::Inherited: return "inherited";
        case SampleTime::LastParam: return "last parameter";
        case SampleTime::LastParamIfPositive: return "last parameter if positive";
    }
    return "inherited";
}

constexpr const char* outputText(Output rule) {
    switch (rule) {
        case Output::None: return "none";
        case Output::FirstElement: return "first element";
        case Output::WholeWidth: return "whole width";
        case Output::FirstParamCopy: return "first parameter copy";
    }
    return "none";
}

template <const Block& B>
struct SheetParts {
    static constexpr auto params = [] {
        std::array<sfbSheetParam, B.dialog.size()> out{};
        for (size_t k = 0; k < out.size(); ++k) {
            const Param& param = B.dialog[k];
            out[k] = {param.name, feedsText(param.feeds), readText<B>(k),
                      param.feeds == Feeds::Entry ? static_cast<int>(k) : -1,
                      param.feeds == Feeds::RunTimeParam ? param.runtime_type : -1};
        }
        return out;
    }();
    static constexpr auto entries = [] {
        std::array<sfbSheetEntry, B.exports.size()> out{};
        for (size_t k = 0; k < out.size(); ++k) {
            out[k] = {B.exports[k].name, kindText(B.exports[k].kind)};
        }
        return out;
    }();
};

template <const Block& B>
constexpr sfbSheet sheetOf(const char* sfunction) {
    static_assert(dialogIsConsistent<B>());
    using Parts = SheetParts<B>;
    return sfbSheet{
        SFB_SHEET_MAGIC,
        SFB_SHEET_VERSION,
        sfunction,
        B.subsystem,
        B.purpose,
        B.params,
        Parts::params.data(),
        B.inputs,
        B.outputs,
        widthText(B.output_width.rule),
        B.output_width.value,
        sampleTimeText(B.sample_time),
        outputText(B.output),
        static_cast<int>(Parts::entries.size()),
        Parts::entries.empty() ? nullptr : Parts::entries.data(),
        B.tunability == Tunability::AfterPorts ? "after ports" : "after count test",
        B.options,
    };
}

}  // namespace sfb

#endif  // SFBLOCK_HPP
