/*
 * Takes a block of a built-in type from its evaluated parameters to the functions it runs at a
 * step. configureBuiltin fills the BuiltinConfig from the type's entry, settleBuiltin checks it
 * against the resolved port widths, and stepFunctions picks the functions for the block's view.
 * That order is needed, since settling reads the ports and width rule that configuring set. At run
 * time toNonDouble carries results into the block's output type. The checks report through an
 * optional, where an empty one means success.
 */
#include "builtin_blocks.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "param_parser.hpp"

namespace sfhost::model {

namespace {

constexpr std::array kContinuousTypes = {
    "Integrator",    "SecondOrderIntegrator", "TransferFcn",           "StateSpace",
    "ZeroPole",      "Derivative",            "TransportDelay",        "VariableTransportDelay",
    "VariableTimeDelay", "PID 1dof",          "PID 2dof",
};

// The modes differ mainly on ties and signs: -2.5 gives -2 under Nearest (floor of -2.0), -3 under
// Round and -2 under Convergent, while 2.5 gives 3, 3 and 2. An infinity comes back unchanged,
// which toNonDouble relies on when it tests the rounded value.
double rounded(double v, Rounding r) noexcept {
    switch (r) {
        case Rounding::Zero:
        case Rounding::Simplest: return std::trunc(v);
        case Rounding::Floor: return std::floor(v);
        case Rounding::Ceiling: return std::ceil(v);
        case Rounding::Nearest: return std::floor(v + 0.5);
        case Rounding::Round: return std::round(v);
        case Rounding::Convergent: return std::nearbyint(v);  // ties to even in the default mode
    }
    return v;
}

// Both bounds are inclusive. A double holds every 32-bit integer exactly, so range arithmetic on
// them loses nothing.
struct IntRange {
    double low;
    double high;
};

IntRange rangeOf(NumericType t) noexcept {
    switch (t) {
        case NumericType::Int8: return {-128.0, 127.0};
        case NumericType::UInt8: return {0.0, 255.0};
        case NumericType::Int16: return {-32768.0, 32767.0};
        case NumericType::UInt16: return {0.0, 65535.0};
        case NumericType::Int32: return {-2147483648.0, 2147483647.0};
        case NumericType::UInt32: return {0.0, 4294967295.0};
        // Double, Single and Boolean have no integer range; toNonDouble returns for them before it
        // asks for one.
        default: return {0.0, 0.0};
    }
}

struct TypeName {
    std::string_view name;
    NumericType type;
};
constexpr std::array kTypeNames = {
    TypeName{"double", NumericType::Double}, TypeName{"single", NumericType::Single},
    TypeName{"int8", NumericType::Int8},     TypeName{"uint8", NumericType::UInt8},
    TypeName{"int16", NumericType::Int16},   TypeName{"uint16", NumericType::UInt16},
    TypeName{"int32", NumericType::Int32},   TypeName{"uint32", NumericType::UInt32},
    TypeName{"boolean", NumericType::Boolean},
};

std::string choiceList(std::string_view choices) {
    std::string out;
    while (true) {
        const size_t bar = choices.find('|');
        // When no bar is left, `bar` is npos and substr takes the whole remainder, so the last
        // choice is added before the loop ends.
        out += (out.empty() ? "" : ", ") + quote(std::string(choices.substr(0, bar)));
        if (bar == std::string_view::npos) {
            return out;
        }
        choices.remove_prefix(bar + 1);
    }
}

// Writes c.sample_time only once the value has passed, so a refused parameter leaves the old
// sample time in place.
std::optional<ParamError> sampleTimeOf(BuiltinConfig& c, size_t index) {
    const ParamValue& p = c.params[index];
    const auto bad = [&] {
        return ParamError{index, std::string(c.type->params[index].field) + " " + shortened(p.text) +
                                     " is not a sample time (-1 inherited, a period p > 0 or [p, offset] with "
                                     "0 <= offset < p, 0 continuous, inf constant)"};
    };
    if (p.values.empty() || p.values.size() > 2) {
        return bad();
    }
    const double period = p.values[0];
    const double offset = p.values.size() == 2 ? p.values[1] : 0.0;
    // An offset is accepted only with a finite positive period: [0.1, 0.02] passes, while [0.1,
    // 0.1] and [-1, 0.02] are refused. Not-a-number fails every alternative, because each
    // comparison with it is false.
    const bool ok = (period == INHERITED_SAMPLE_TIME && offset == 0.0) || (std::isinf(period) && period > 0 && offset == 0.0) ||
                    (period == 0.0 && offset == 0.0) ||
                    (std::isfinite(period) && period > 0.0 && offset >= 0.0 && offset < period);
    if (!ok) {
        return bad();
    }
    c.sample_time = {period, offset};
    return std::nullopt;
}

// Fills c.out_type from whichever of the three common parameters the type has; a missing one
// leaves the OutputType default standing.
std::optional<ParamError> outputType(BuiltinConfig& c) {
    const BuiltinType& t = *c.type;
    if (const auto i = paramIndex(t, "OutDataTypeStr")) {
        const std::string& text = c.params[*i].text;
        // An Inherit rule is accepted but sets no type, so out_type.type keeps the value it had,
        // Double unless something changed it.
        bool known = text.starts_with("Inherit");
        for (const TypeName& n : kTypeNames) {
            if (text == n.name) {
                c.out_type.type = n.type;
                known = true;
            }
        }
        if (!known) {
            return ParamError{*i, "OutDataTypeStr " + quote(text) +
                                      " is not supported (double, single, int8, uint8, int16, uint16, int32, "
                                      "uint32, boolean, or an Inherit rule)"};
        }
    }
    if (const auto i = paramIndex(t, "RndMeth")) {
        // The cast needs the choices listed in the order of the Rounding enumerators, as
        // kRoundings has them: "Nearest" is at index 3, and so is Rounding::Nearest.
        // configureBuiltin checks Text choices before calling this, so no -1 gets here from such a
        // parameter.
        c.out_type.rounding = static_cast<Rounding>(builtin::choiceIndex(t.params[*i].choices, c.params[*i].text));
    }
    if (const auto i = paramIndex(t, "SaturateOnIntegerOverflow")) {
        c.out_type.saturate = c.params[*i].text == "on";
    }
    return std::nullopt;
}

}  // namespace

double toNonDouble(double v, const OutputType& type) noexcept {
    switch (type.type) {
        case NumericType::Double: return v;
        case NumericType::Single:
            // A finite double beyond the float range must not reach the cast below, whose result
            // would be undefined. It becomes the largest float or an infinity, with the sign of
            // `v`. Infinities and not-a-number go through the cast as they are.
            if (std::isfinite(v) && std::fabs(v) > static_cast<double>(FLT_MAX)) {
                return std::copysign(type.saturate ? static_cast<double>(FLT_MAX) : HUGE_VAL, v);
            }
            return static_cast<double>(static_cast<float>(v));
        // Not-a-number compares unequal to 0 and so becomes 1 here, unlike in the integer types.
        case NumericType::Boolean: return v != 0.0 ? 1.0 : 0.0;
        default: break;
    }
    if (std::isnan(v)) {
        return 0.0;
    }
    const IntRange range = rangeOf(type.type);
    const double r = rounded(v, type.rounding);
    // An infinity is clamped even when the type wraps, because fmod of an infinity is
    // not-a-number. Rounding comes before clamping, so 127.6 in int8 under Round becomes 128 and
    // then 127.
    if (type.saturate || !std::isfinite(r)) {
        return std::fmin(std::fmax(r, range.low), range.high);
    }
    // Wrapping shifts the range to start at 0, takes the remainder and shifts back. For int8 the
    // span is 256: 300 gives 428, remainder 172, result 44. fmod keeps the sign of its first
    // argument, so -200 gives -72, which needs one span added: 184, result 56.
    const double span = range.high - range.low + 1.0;
    double wrapped = std::fmod(r - range.low, span);
    if (wrapped < 0.0) {
        wrapped += span;
    }
    return wrapped + range.low;
}

// Names must match exactly, including case, and the first match wins. The result points into the
// group's own table, so the caller does not own it.
const BuiltinType* findBuiltinType(std::string_view block_type) noexcept {
    for (const auto group : {builtin::sources(), builtin::sinks(), builtin::math(), builtin::logic(),
                             builtin::discrete(), builtin::conversion()}) {
        for (const BuiltinType& t : group) {
            if (t.name == block_type) {
                return &t;
            }
        }
    }
    return nullptr;
}

// The groups must be listed in the same order as in findBuiltinType if the first of two equal
// names is to be the one found there.
std::vector<const BuiltinType*> builtinTypes() {
    std::vector<const BuiltinType*> out;
    for (const auto group : {builtin::sources(), builtin::sinks(), builtin::math(), builtin::logic(),
                             builtin::discrete(), builtin::conversion()}) {
        for (const BuiltinType& t : group) {
            out.push_back(&t);
        }
    }
    return out;
}

bool isContinuousType(std::string_view block_type) noexcept {
    for (const char* name : kContinuousTypes) {
        if (block_type == name) {
            return true;
        }
    }
    return false;
}

bool inRecord(const BuiltinConfig& c, size_t i) noexcept {
    const ParamSpec& spec = c.type->params[i];
    switch (spec.kind) {
        // The string_view makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        case ParamKind::Number: return std::string_view(spec.field) != "SampleTime";
        case ParamKind::Count: return false;
        // Compares the text itself, so a setting written out in the model with its default value
        // is left out just like one not given.
        case ParamKind::Text: return c.params[i].text != spec.fallback;
    }
    return false;
}

std::optional<size_t> paramIndex(const BuiltinType& type, std::string_view field) noexcept {
    for (size_t i = 0; i < type.params.size(); ++i) {
        if (type.params[i].field == field) {
            return i;
        }
    }
    return std::nullopt;
}

// Runs from general to specific: choices, the entry's defaults, sample time, output type, then the
// type's own configure, which can therefore rely on checked settings and override the defaults.
// The first failure ends it and leaves `c` partly filled, so a block with an error must not be
// used further.
std::optional<ParamError> configureBuiltin(BuiltinConfig& c) {
    const BuiltinType& t = *c.type;
    for (size_t i = 0; i < t.params.size(); ++i) {
        const ParamSpec& spec = t.params[i];
        if (spec.kind == ParamKind::Text && spec.choices != nullptr && builtin::choiceIndex(spec.choices, c.params[i].text) < 0) {
            return ParamError{i, std::string(spec.field) + " " + quote(c.params[i].text) + " is not one of " +
                                     choiceList(spec.choices)};
        }
    }
    c.width = t.width;
    c.inputs.assign(static_cast<size_t>(t.inputs), DYNAMICALLY_SIZED);
    c.outputs.assign(static_cast<size_t>(t.outputs), DYNAMICALLY_SIZED);
    c.feedthrough.assign(static_cast<size_t>(t.inputs), t.feedthrough ? 1 : 0);
    switch (t.timing) {
        case Timing::Param:
            // A type with this timing but no SampleTime parameter keeps the sample time already in
            // `c`, which starts out as inherited.
            if (const auto i = paramIndex(t, "SampleTime")) {
                if (auto e = sampleTimeOf(c, *i)) {
                    return e;
                }
            }
            break;
        case Timing::Inherited: c.sample_time = {INHERITED_SAMPLE_TIME, 0.0}; break;
        case Timing::Constant: c.sample_time = {HUGE_VAL, 0.0}; break;
        case Timing::Continuous: c.sample_time = {0.0, 0.0}; break;
    }
    if (auto e = outputType(c)) {
        return e;
    }
    if (t.configure != nullptr) {
        if (auto e = t.configure(c)) {
            return e;
        }
    }
    // configure may have changed the number of inputs, so the table is brought back to one entry
    // per input. Entries that configure set stay, and added ones get the type's default.
    c.feedthrough.resize(c.inputs.size(), t.feedthrough ? 1 : 0);
    return std::nullopt;
}

std::optional<std::string> settleBuiltin(BuiltinConfig& c, std::span<const int_T> in, std::span<const int_T> out) {
    // With an output 4 wide, inputs of 1 and 4 pass and an input of 3 is refused. A block without
    // outputs has no width to compare with and goes straight to its own settle.
    if (c.width == WidthRule::Expand && !out.empty()) {
        for (size_t p = 0; p < in.size(); ++p) {
            if (in[p] != 1 && in[p] != out[0]) {
                return "input port " + std::to_string(p + 1) + " has width " + std::to_string(in[p]) +
                       ", but the output has width " + std::to_string(out[0]) +
                       ": an input must be a scalar or as wide as the output";
            }
        }
    }
    if (c.type->settle != nullptr) {
        return c.type->settle(c, in, out);
    }
    return std::nullopt;
}

// The port slots are filled before t.lean is called, since lean forms work on them. They are
// filled for types without a lean form too. A lean function may also store its constants in `io`,
// so the view passed here must be the one the block runs with.
StepFns stepFunctions(BlockIo& io) noexcept {
    io.u0 = !io.u.empty() ? io.u[0] : nullptr;
    io.u1 = io.u.size() > 1 ? io.u[1] : nullptr;
    io.u2 = io.u.size() > 2 ? io.u[2] : nullptr;
    io.y0 = !io.y.empty() ? io.y[0] : nullptr;
    const BuiltinType& t = *io.c->type;
    const StepFns own{t.output, t.update};
    if (t.lean == nullptr) {
        return own;
    }
    const StepFns lean = t.lean(io, own);
    // A lean form replaces a function, never adds or drops one: the schedule lists a block by
    // whether its type has an output and an update.
    if ((lean.output == nullptr) != (own.output == nullptr) || (lean.update == nullptr) != (own.update == nullptr)) {
        return own;
    }
    return lean;
}

// Rounds because the quotient is rarely exact: with period 0.1 and offset 0, a time of 0.3 divides
// to slightly less than 3, which truncation would count as 2. Times before the offset give 0. The
// block needs a finite period above 0 for the count to mean anything.
double BlockIo::hitsBefore() const {
    const SampleTime& st = c->sample_time;
    return std::fmax(std::round((t() - st.offset) / st.period), 0.0);
}

namespace builtin {

// Returns -1 when `text` is not listed: in "on|off", "off" gives 1 and "of" gives -1. Without a
// list any text is accepted as index 0. The comparison comes before the test for the last bar, so
// that the final choice is tried too.
int choiceIndex(const char* choices, std::string_view text) noexcept {
    if (choices == nullptr) {
        return 0;
    }
    std::string_view rest = choices;
    for (int index = 0;; ++index) {
        const size_t bar = rest.find('|');
        if (rest.substr(0, bar) == text) {
            return index;
        }
        if (bar == std::string_view::npos) {
            return -1;
        }
        rest.remove_prefix(bar + 1);
    }
}

std::optional<int> countFrom(std::string_view text, int low, int high) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    // At most seven characters keeps the value to 9999999, so the sum below cannot overflow an
    // int. Leading zeros count towards the seven, and a sign is refused as a non-digit.
    if (text.empty() || text.size() > 7) {
        return std::nullopt;
    }
    int value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        value = value * 10 + (ch - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// A block with no ports at all passes, as there is no width other than 1 to find.
bool scalarPorts(const BlockIo& io, bool double_out) noexcept {
    if (double_out && io.out_type.type != NumericType::Double) {
        return false;
    }
    for (const int_T w : io.uw) {
        if (w != 1) {
            return false;
        }
    }
    for (const int_T w : io.yw) {
        if (w != 1) {
            return false;
        }
    }
    return true;
}

// Converts in place, after the block has written its outputs as plain doubles. eachElement already
// converts while it writes, so a function using it needs no call here.
void convertOutputs(const BlockIo& io) noexcept {
    if (io.out_type.type == NumericType::Double) {
        return;
    }
    for (size_t p = 0; p < io.y.size(); ++p) {
        for (int_T i = 0; i < io.yw[p]; ++i) {
            io.y[p][i] = toNonDouble(io.y[p][i], io.out_type);
        }
    }
}

std::optional<ParamError> sampleTimeFrom(BuiltinConfig& c, size_t param) { return sampleTimeOf(c, param); }

std::optional<ParamError> countParam(const BuiltinConfig& c, size_t param, int low, int high, int& out) {
    const ParamValue& v = c.params[param];
    // The range test is written as a negation so that not-a-number, which fails both comparisons,
    // is refused. It also keeps the value within int before the cast. `out` is left untouched on
    // failure.
    if (v.values.size() != 1 || !(v.values[0] >= low && v.values[0] <= high) || v.values[0] != std::floor(v.values[0])) {
        return ParamError{param, std::string(c.type->params[param].field) + " " + shortened(v.text) +
                                     " must be a whole number from " + std::to_string(low) + " to " +
                                     std::to_string(high)};
    }
    out = static_cast<int>(v.values[0]);
    return std::nullopt;
}

std::optional<ParamError> widthFromParams(BuiltinConfig& c, std::initializer_list<size_t> params) {
    size_t widest = 1;
    size_t widest_param = 0;
    for (size_t i : params) {
        // Sizes 1, 4, 1 give 4. An empty value is not a scalar, so it replaces the initial 1, but
        // any longer parameter then replaces it and the second loop refuses the empty one. Sizes 4
        // and 3 make the second loop refuse the 3, naming both parameters.
        if (c.params[i].values.size() != 1 && (widest == 1 || c.params[i].values.size() > widest)) {
            widest = c.params[i].values.size();
            widest_param = i;
        }
    }
    for (size_t i : params) {
        const size_t n = c.params[i].values.size();
        if (n != 1 && n != widest) {
            return ParamError{i, std::string(c.type->params[i].field) + " has " + std::to_string(n) +
                                     " elements, but " + c.type->params[widest_param].field + " has " +
                                     std::to_string(widest) + ": each must be a scalar or as wide as the widest"};
        }
    }
    if (widest > static_cast<size_t>(INT32_MAX)) {
        return ParamError{widest_param, std::string(c.type->params[widest_param].field) + " has too many elements"};
    }
    // A block with inputs whose parameters are all scalars keeps its declared output widths, so a
    // dynamic output can still follow the signal. A source has no input to follow and is fixed
    // even at width 1.
    if (widest != 1 || c.inputs.empty()) {
        c.outputs.assign(c.outputs.size(), static_cast<int_T>(widest));
    }
    return std::nullopt;
}

// An empty value is refused as well, since it does not have exactly one element.
std::optional<ParamError> scalarParams(const BuiltinConfig& c, std::initializer_list<size_t> params) {
    for (size_t i : params) {
        if (c.params[i].values.size() != 1) {
            return ParamError{i, std::string(c.type->params[i].field) + " " + quote(c.params[i].text) +
                                     " must be a scalar"};
        }
    }
    return std::nullopt;
}

// Serves settle functions, since the signal's width is not known while the block is being
// configured.
std::optional<std::string> expandsTo(const BuiltinConfig& c, size_t param, int_T width) {
    const size_t n = c.params[param].values.size();
    if (n == 1 || n == static_cast<size_t>(width)) {
        return std::nullopt;
    }
    return std::string(c.type->params[param].field) + " has " + std::to_string(n) + " elements, but the signal has " +
           std::to_string(width) + ": it must be a scalar or as wide as the signal";
}

std::optional<ParamError> limitsInOrder(const BuiltinConfig& c, size_t lower, size_t upper) {
    const ParamValue& lo = c.params[lower];
    const ParamValue& hi = c.params[upper];
    for (size_t i = 0; i < std::max(lo.values.size(), hi.values.size()); ++i) {
        // Equal limits pass, and so does not-a-number, for which the comparison is false. A lower
        // limit of [0 5] against a scalar upper limit of 3 fails at the second element, and the
        // error is attached to the lower parameter.
        if (lo.at(i) > hi.at(i)) {
            return ParamError{lower, std::string(c.type->params[lower].field) + " must not be greater than " +
                                         c.type->params[upper].field};
        }
    }
    return std::nullopt;
}

}  // namespace builtin

}  // namespace sfhost::model
