// The platform's own block types as data sheets: each type is one BuiltinType entry (its
// parameters with their defaults, ports, width rule, sample-time rule, feedthrough, logging)
// plus its functions. The loader, compiler, simulator and renderers know no built-in type by
// name: they look the type up here and follow its entry.
//
// The entries live in one file per group (builtin_sources.cpp, builtin_sinks.cpp,
// builtin_math.cpp, builtin_logic.cpp, builtin_discrete.cpp, builtin_conversion.cpp); this
// file and builtin_blocks.cpp hold what they share.
//
// Signals are doubles. A block set to another output type computes its result as doubles,
// rounds and saturates (or wraps) it into that type and carries the result on as a double.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact_vector.hpp"
#include "simstruc.h"

namespace sfhost::model {

struct SampleTime {
    time_T period = INHERITED_SAMPLE_TIME;
    time_T offset = 0.0;
};

// ---- parameters ------------------------------------------------------------------------------

enum class ParamKind : uint8_t {
    Number,  // a real numeric or logical value of any size, evaluated; in the Block record
    Count,   // a whole number that sets a port count; the port widths show it, so not in the record
    Text,    // a setting kept as written ("++-", "AND", "int8"); in the record when not the default
};

struct ParamSpec {
    const char* field;               // the field as model files store it: "Gain"
    const char* fallback;            // the platform's default, as a model file would write it: "1"
    ParamKind kind = ParamKind::Number;
    const char* choices = nullptr;   // Text: the accepted values, '|'-separated; nullptr: any text
    const char* alias = nullptr;     // the field's name in older files ("X0"), or nullptr
};

struct ParamValue {
    std::string text;            // as written, or the default
    CompactVector<double> values;  // Number and Count: the elements, column-major (a scalar inline)
    size_t rows = 1;
    size_t cols = 1;
    double scalar() const { return values.empty() ? 0.0 : values.front(); }
    // Element i of a value that expands: a one-element value stands for every element.
    double at(size_t i) const { return values.size() == 1 ? values.front() : values[i]; }
};

// ---- output data types -----------------------------------------------------------------------

enum class NumericType : uint8_t { Double, Single, Int8, UInt8, Int16, UInt16, Int32, UInt32, Boolean };
enum class Rounding : uint8_t { Zero, Floor, Ceiling, Nearest, Round, Convergent, Simplest };

struct OutputType {
    NumericType type = NumericType::Double;
    Rounding rounding = Rounding::Round;  // blocks without RndMeth round as a parameter value is
    bool saturate = true;  // else an integer overflow wraps
};

// `v` as the platform stores it in a type other than double, as a double. Not-a-number gives
// 0 in an integer type.
double toNonDouble(double v, const OutputType& type) noexcept;
// `v` as the platform stores it in `type`, as a double.
inline double toOutputType(double v, const OutputType& type) noexcept {
    return type.type == NumericType::Double ? v : toNonDouble(v, type);
}

// ---- a configured block ----------------------------------------------------------------------

struct BuiltinType;

enum class WidthRule : uint8_t {
    Expand,  // dynamic outputs take the widest input; every input is a scalar or that wide
    Own,     // dynamic outputs take input 0's width; configure and settle check the rest
    Shaped,  // dynamic outputs take the dimensions the type's shape gives from the inputs'
};

// A signal's dimensions as it travels with its width: a matrix of rows x cols (column by
// column), or, with rows 0, a 1-D vector as wide as its port. A matrix comes from a type that
// makes one (a Constant's matrix value, a matrix product) and keeps its dimensions through the
// element-wise types (WidthRule::Expand) that take their width from it; everything else
// carries 1-D vectors.
struct Dims {
    int_T rows = 0;
    int_T cols = 0;
    bool matrix() const noexcept { return rows > 0; }
    bool operator==(const Dims&) const = default;
};


// One block of a built-in type: its evaluated parameters and what its type's configure and
// settle derived from them. The `mode`, `k` and `k2` slots mean what the type says.
struct BuiltinConfig {
    const BuiltinType* type = nullptr;
    std::vector<ParamValue> params;  // in the type's parameter order
    // The port tables and constants below hold one or two elements for most blocks, without an
    // allocation of their own (CompactVector).
    CompactVector<int_T> inputs;       // declared input widths (DYNAMICALLY_SIZED or fixed)
    CompactVector<int_T> feedthrough;  // per input
    CompactVector<int_T> outputs;      // declared output widths
    CompactVector<Dims> output_dims;   // per output, when configure or shape makes a matrix; else 1-D
    CompactVector<Dims> input_dims;    // per input, what drives it: set by the compiler before settle
    // Per output, 1 for a port the update writes ahead for the block's next hit (a state port):
    // what it drives reads it without waiting for the block, so it closes no algebraic loop.
    CompactVector<char> state_outputs;
    WidthRule width = WidthRule::Expand;  // the type's rule; configure may change it
    SampleTime sample_time;          // as given; INHERITED_SAMPLE_TIME for inherited
    OutputType out_type;
    int mode = 0;
    int mode2 = 0;
    CompactVector<double> k;
    CompactVector<double> k2;
    size_t states = 0;  // set by settle: the discrete states the block keeps

    const ParamValue& param(size_t i) const { return params[i]; }
};

// A parameter's elements as a block's functions read them at run time.
struct ParamView {
    const double* v = nullptr;
    size_t n = 0;
    double operator[](size_t i) const { return v[i]; }
    double scalar() const { return n == 0 ? 0.0 : v[0]; }
    // Element i of a value that expands: a one-element value stands for every element.
    double at(size_t i) const { return n == 1 ? v[0] : v[i]; }
};

// What a block's functions see at a step. `x` holds the block's states (zero at the start).
// The simulator lays out the views of all blocks side by side, in execution order, so that a
// step reads them in one sweep; `c` has the rest of the block's configuration.
struct BlockIo {
    // What a type's lean forms read (BuiltinType::lean), fixed with the view: the first element
    // of inputs 0 to 2 and of output 0 (nullptr where the block has no such port), and two
    // constants the lean form chose. Placed first and side by side, so a lean form reads them
    // together.
    const real_T* u0 = nullptr;
    const real_T* u1 = nullptr;
    const real_T* u2 = nullptr;
    real_T* y0 = nullptr;
    double a = 0.0;
    double b = 0.0;
    const BuiltinConfig* c = nullptr;
    std::span<const real_T* const> u;  // each input port's first element; a port is contiguous
    std::span<const int_T> uw;
    std::span<real_T* const> y;
    std::span<const int_T> yw;
    std::span<const ParamView> p;      // c->params' elements, by the same index
    std::span<const double> k;         // c->k
    std::span<const double> k2;        // c->k2
    int mode = 0;                      // c->mode
    int mode2 = 0;                     // c->mode2
    OutputType out_type;               // c->out_type
    real_T* x = nullptr;
    const double* now = nullptr;       // the simulation time, shared by every block

    double t() const { return *now; }
    // How many hits of the block came before this one (a discrete block's).
    double hitsBefore() const;
};

// A problem with one of a block's parameters: its index in the type's list and the message
// (without the block's name).
struct ParamError {
    size_t param;
    std::string message;
};

// ---- the data sheet --------------------------------------------------------------------------

enum class Timing : uint8_t {
    Param,       // the SampleTime parameter: -1 inherited, p or [p, o], inf constant, 0 continuous
    Inherited,   // always inherited
    Constant,    // [Inf, 0]
    Continuous,  // [0, 0]: every step
};

enum class Logging : uint8_t {
    None,
    Inputs,    // every input element, labelled "Block:in1[2]"
    Variable,  // input 1 labelled with the VariableName parameter: "simout[2]"
    Shown,     // as Inputs, and `sim` prints the last values
};

using ConfigureFn = std::optional<ParamError> (*)(BuiltinConfig& c);
// Given the settled input and output widths, checks them against the parameters and sets
// `states`; returns a message naming the port or parameter.
using SettleFn = std::optional<std::string> (*)(BuiltinConfig& c, std::span<const int_T> in,
                                                std::span<const int_T> out);
// Given the resolved rate of what drives each input (the block's own for an undriven one) and the
// model's fixed step, checks them against the block's own rate (c.sample_time) and sets what
// depends on them: modes, feedthrough. Returns a message naming the rates.
using RatesFn = std::optional<std::string> (*)(BuiltinConfig& c, std::span<const SampleTime> inputs, double step);
// WidthRule::Shaped: the dimensions of output 0 from the inputs' widths and dimensions (1-D
// where the span is shorter), or nothing when they do not fit, which settle then reports.
using ShapeFn = std::optional<Dims> (*)(const BuiltinConfig& c, std::span<const int_T> in, std::span<const Dims> dims);
// The block's outputs at a hit; returns a message on a run-time error, else nullptr.
using OutputFn = const char* (*)(const BlockIo& io);
using UpdateFn = void (*)(const BlockIo& io);
using StartFn = void (*)(const BlockIo& io);
// The functions a block runs at its hits.
struct StepFns {
    OutputFn output = nullptr;
    UpdateFn update = nullptr;
};
// A configured block's lean forms: for the common case (scalar ports, a double output) the
// functions that do only the arithmetic, on the view's u0, u1, u2, y0, x and the constants a
// and b it sets; otherwise `fns`, the type's own. Either form gives the same values: a lean
// form is the general one with what the configuration fixes resolved once. It keeps a
// function where the type has one and none where it has none.
using LeanFn = StepFns (*)(BlockIo& io, StepFns fns);

struct BuiltinType {
    std::string_view name = {};           // the BlockType: "Gain"
    std::span<const ParamSpec> params = {};  // in the order the block's functions index them
    int inputs = 1;                       // port counts; configure may change them
    int outputs = 1;
    WidthRule width = WidthRule::Expand;
    Timing timing = Timing::Param;
    bool feedthrough = true;              // of every input; configure may change it
    bool inherits_from_outputs = false;   // an inherited rate: first the fastest own rate it drives
    Logging logging = Logging::None;
    ConfigureFn configure = nullptr;      // checks the parameters, sets ports and modes
    SettleFn settle = nullptr;            // checks widths against parameters, sets states
    ShapeFn shape = nullptr;              // WidthRule::Shaped: the output's dimensions
    RatesFn rates = nullptr;              // relates the input rates to the block's own
    StartFn start = nullptr;              // initial conditions into the states
    OutputFn output = nullptr;
    UpdateFn update = nullptr;            // the states from this step's inputs
    LeanFn lean = nullptr;                // the functions for a configured block, if leaner
};

// Fills the view's lean slots (u0, u1, u2, y0) from its ports and returns the functions the
// block runs: the type's lean forms where they fit, else its output and update.
StepFns stepFunctions(BlockIo& io) noexcept;

// The type named `block_type`, or nullptr.
const BuiltinType* findBuiltinType(std::string_view block_type) noexcept;
// Every built-in type, in group order.
std::vector<const BuiltinType*> builtinTypes();
// A continuous-time type of the platform, which the host does not simulate.
bool isContinuousType(std::string_view block_type) noexcept;

// Evaluated parameters -> a configured block: the type's defaults for ports, feedthrough and
// sample time, the common parameters (SampleTime, OutDataTypeStr, RndMeth,
// SaturateOnIntegerOverflow) checked, then the type's own configure.
std::optional<ParamError> configureBuiltin(BuiltinConfig& c);

// Settles a block to its port widths: the Expand rule's check, then the type's own settle.
std::optional<std::string> settleBuiltin(BuiltinConfig& c, std::span<const int_T> in, std::span<const int_T> out);

// Whether parameter `i` goes into the block's record in the model description: numbers always
// but the sample time (the record has its resolved one), text settings when they are not the
// default, port counts never (the port widths show them).
bool inRecord(const BuiltinConfig& c, size_t i) noexcept;

// The index of parameter `field` of the type, or nothing.
std::optional<size_t> paramIndex(const BuiltinType& type, std::string_view field) noexcept;

// ---- shared by the group files ---------------------------------------------------------------

namespace builtin {

std::span<const BuiltinType> sources();
std::span<const BuiltinType> sinks();
std::span<const BuiltinType> math();
std::span<const BuiltinType> logic();
std::span<const BuiltinType> discrete();
std::span<const BuiltinType> conversion();

// An input port as an element-wise function reads it: a scalar stands for every element.
struct Input {
    const real_T* v;
    bool scalar;
    double operator[](int_T i) const { return v[scalar ? 0 : i]; }
};
inline Input input(const BlockIo& io, size_t port) { return {io.u[port], io.uw[port] == 1}; }

// Output 0 element by element from `f(i)`, through the block's output type. `f` should read
// what it needs into locals first (Input, ParamView by value), so the loop keeps them in
// registers.
template <class F>
const char* eachElement(const BlockIo& io, F f) {
    real_T* const y = io.y[0];
    const int_T n = io.yw[0];
    if (io.out_type.type == NumericType::Double) {
        for (int_T i = 0; i < n; ++i) {
            y[i] = f(i);
        }
    } else {
        const OutputType type = io.out_type;
        for (int_T i = 0; i < n; ++i) {
            y[i] = toNonDouble(f(i), type);
        }
    }
    return nullptr;
}

// Whether every port of the block is a scalar (lean forms need no width loop), and with
// `double_out` whether the output type is double too (no conversion).
bool scalarPorts(const BlockIo& io, bool double_out = true) noexcept;

// The position of `text` among the '|'-separated `choices` (checked by the loader already).
int choiceIndex(const char* choices, std::string_view text) noexcept;
// A port count from text: a whole number from `low` to `high`.
std::optional<int> countFrom(std::string_view text, int low, int high) noexcept;
// Parameter `param` as a sample time into c.sample_time, else a message.
std::optional<ParamError> sampleTimeFrom(BuiltinConfig& c, size_t param);
// Count parameter `param` as a whole number from `low` to `high` into `out`, else a message.
std::optional<ParamError> countParam(const BuiltinConfig& c, size_t param, int low, int high, int& out);
// Every element of every output through the block's output type.
void convertOutputs(const BlockIo& io) noexcept;
// The output width that parameters `params` give by scalar expansion: each has one element or
// as many as the widest. A source, or a block with a parameter of more than one element, gets
// that width as its fixed output width.
std::optional<ParamError> widthFromParams(BuiltinConfig& c, std::initializer_list<size_t> params);
// A message unless every parameter of `params` is a scalar.
std::optional<ParamError> scalarParams(const BuiltinConfig& c, std::initializer_list<size_t> params);
// A message unless parameter `param` has one element or `width` elements.
std::optional<std::string> expandsTo(const BuiltinConfig& c, size_t param, int_T width);
// A message unless parameter `lower` is nowhere above parameter `upper` (of as many elements,
// or one expanding).
std::optional<ParamError> limitsInOrder(const BuiltinConfig& c, size_t lower, size_t upper);
// `v` held within [lo, hi].
inline double clamped(double v, double lo, double hi) noexcept { return v > hi ? hi : v < lo ? lo : v; }

// Parameters every group uses.
inline constexpr const char* kRoundings = "Zero|Floor|Ceiling|Nearest|Round|Convergent|Simplest";
inline constexpr const char* kOnOff = "on|off";
inline constexpr ParamSpec kInheritedSampleTime{"SampleTime", "-1"};
inline constexpr ParamSpec kSaturate{"SaturateOnIntegerOverflow", "on", ParamKind::Text, kOnOff};

}  // namespace builtin

}  // namespace sfhost::model
