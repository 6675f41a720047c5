// Discrete: UnitDelay, Memory, ZeroOrderHold, DiscreteIntegrator, DiscreteTransferFcn,
// DiscreteFilter, DiscreteStateSpace, RateTransition. States live in the host's state buffer
// of the block: set by start, read by the output, advanced by the update at each hit.
#include <algorithm>
#include <cmath>

#include "builtin_blocks.hpp"
#include "param_parser.hpp"

namespace sfhost::model {

namespace {

using namespace builtin;

inline double in(const BlockIo& io, size_t p, int_T i) { return io.u[p][io.uw[p] == 1 ? 0 : i]; }

// ---- UnitDelay and Memory: the input of the previous hit ------------------------------------------

enum { kDelayIC };
constexpr ParamSpec kUnitDelayParams[] = {{"InitialCondition", "0", ParamKind::Number, nullptr, "X0"},
                                          kInheritedSampleTime};
constexpr ParamSpec kMemoryParams[] = {{"X0", "0", ParamKind::Number, nullptr, "InitialCondition"},
                                       {"InheritSampleTime", "off", ParamKind::Text, kOnOff}};

std::optional<ParamError> delayConfigure(BuiltinConfig& c) { return widthFromParams(c, {kDelayIC}); }

std::optional<std::string> delaySettle(BuiltinConfig& c, std::span<const int_T>, std::span<const int_T> out) {
    c.states = static_cast<size_t>(out[0]);
    return expandsTo(c, kDelayIC, out[0]);
}

void delayStart(const BlockIo& io) {
    for (size_t i = 0; i < io.c->states; ++i) {
        io.x[i] = io.p[kDelayIC].at(i);
    }
}

const char* delayOutput(const BlockIo& io) {
    std::copy_n(io.x, io.yw[0], io.y[0]);
    return nullptr;
}

void delayUpdate(const BlockIo& io) {
    const Input u = input(io, 0);
    real_T* const x = io.x;
    for (int_T i = 0; i < io.yw[0]; ++i) {
        x[i] = u[i];
    }
}

// ---- ZeroOrderHold and RateTransition: the input at each hit, held between ------------------------

constexpr ParamSpec kZeroOrderHoldParams[] = {{"SampleTime", "1"}};

enum { kRtIntegrity, kRtDeterministic, kRtX0, kRtOutPortOption, kRtOutPortSampleTime };
constexpr ParamSpec kRateTransitionParams[] = {
    {"Integrity", "on", ParamKind::Text, kOnOff},
    {"Deterministic", "on", ParamKind::Text, kOnOff},
    {"X0", "0"},
    {"OutPortSampleTimeOpt", "Specify", ParamKind::Text, "Specify|Inherit"},
    {"OutPortSampleTime", "-1"},
};

std::optional<ParamError> rateTransitionConfigure(BuiltinConfig& c) {
    if (c.params[kRtOutPortOption].text == "Inherit") {
        c.sample_time = {INHERITED_SAMPLE_TIME, 0.0};
        return std::nullopt;
    }
    return sampleTimeFrom(c, kRtOutPortSampleTime);
}

const char* holdOutput(const BlockIo& io) {
    for (int_T i = 0; i < io.yw[0]; ++i) {
        io.y[0][i] = in(io, 0, i);
    }
    return nullptr;
}

// ---- DiscreteIntegrator ----------------------------------------------------------------------------

enum { kDiMethod, kDiGain, kDiReset, kDiICSource, kDiIC, kDiLimit, kDiUpper, kDiLower, kDiSatPort, kDiStatePort,
       kDiSampleTime };
constexpr const char* kDiMethods =
    "Integration: Forward Euler|Integration: Backward Euler|Integration: Trapezoidal|"
    "Accumulation: Forward Euler|Accumulation: Backward Euler|Accumulation: Trapezoidal";
constexpr const char* kDiResets = "none|rising|falling|either|level|sampled level";
enum Reset { kNoReset, kRising, kFalling, kEither, kLevel, kSampledLevel };
constexpr ParamSpec kIntegratorParams[] = {
    {"IntegratorMethod", "Integration: Forward Euler", ParamKind::Text, kDiMethods},
    {"gainval", "1.0"},
    {"ExternalReset", "none", ParamKind::Text, kDiResets},
    {"InitialConditionSource", "internal", ParamKind::Text, "internal|external"},
    {"InitialCondition", "0"},
    {"LimitOutput", "off", ParamKind::Text, kOnOff},
    {"UpperSaturationLimit", "inf"},
    {"LowerSaturationLimit", "-inf"},
    {"ShowSaturationPort", "off", ParamKind::Text, "off"},
    {"ShowStatePort", "off", ParamKind::Text, "off"},
    {"SampleTime", "1"},
};

// The integrator's ports: u, then the reset input when there is one, then the initial condition
// input when it is external. States: the integrator state, the previous reset input, and whether
// the external initial condition has been taken.
struct IntegratorLayout {
    size_t reset;  // the reset port, or 0 for none
    size_t ic;     // the initial-condition port, or 0 for none
};

IntegratorLayout layoutOf(const BuiltinConfig& c) {
    const size_t reset = c.mode2 != kNoReset ? 1 : 0;
    const size_t ic = c.params[kDiICSource].text == "external" ? 1 + reset : 0;
    return {reset, ic};
}

std::optional<ParamError> integratorConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kDiMethods, c.params[kDiMethod].text) % 3;  // forward, backward, trapezoidal
    c.mode2 = choiceIndex(kDiResets, c.params[kDiReset].text);
    if (auto e = scalarParams(c, {kDiGain})) {
        return e;
    }
    const IntegratorLayout ports = layoutOf(c);
    c.inputs.assign(1 + (ports.reset ? 1 : 0) + (ports.ic ? 1 : 0), DYNAMICALLY_SIZED);
    c.feedthrough.assign(c.inputs.size(), 1);
    c.feedthrough[0] = c.mode == 0 ? 0 : 1;
    // The integrator's gain times the period (accumulation: times 1); the period is set once
    // the compiler has resolved an inherited one.
    c.k = {c.params[kDiGain].scalar(), c.params[kDiMethod].text.starts_with("Accumulation") ? 0.0 : 1.0};
    if (c.params[kDiLimit].text == "on") {
        return widthFromParams(c, {kDiIC, kDiUpper, kDiLower});
    }
    return widthFromParams(c, {kDiIC});
}

std::optional<std::string> integratorSettle(BuiltinConfig& c, std::span<const int_T>, std::span<const int_T> out) {
    c.states = 2 * static_cast<size_t>(out[0]) + 1;
    for (size_t p : {kDiIC, kDiUpper, kDiLower}) {
        if (auto e = expandsTo(c, p, out[0])) {
            return e;
        }
    }
    return std::nullopt;
}

double limited(const BuiltinConfig& c, size_t i, double v) {
    if (c.params[kDiLimit].text != "on") {
        return v;
    }
    const double hi = c.params[kDiUpper].at(i);
    const double lo = c.params[kDiLower].at(i);
    return v > hi ? hi : v < lo ? lo : v;
}

void integratorStart(const BlockIo& io) {
    const auto w = static_cast<size_t>(io.yw[0]);
    for (size_t i = 0; i < w; ++i) {
        io.x[i] = limited(*io.c, i, io.p[kDiIC].at(i));
    }
}

bool resets(int kind, double previous, double now) {
    const bool rising = (previous < 0.0 && now >= 0.0) || (previous == 0.0 && now > 0.0);
    const bool falling = (previous > 0.0 && now <= 0.0) || (previous == 0.0 && now < 0.0);
    switch (kind) {
        case kRising: return rising;
        case kFalling: return falling;
        case kEither: return rising || falling;
        case kLevel:
        case kSampledLevel: return now != 0.0;
        default: return false;
    }
}

double gainTimesPeriod(const BuiltinConfig& c) {
    return c.k[0] * (c.k[1] != 0.0 ? c.sample_time.period : 1.0);
}

const char* integratorOutput(const BlockIo& io) {
    const BuiltinConfig& c = *io.c;
    const IntegratorLayout ports = layoutOf(c);
    const auto w = static_cast<size_t>(io.yw[0]);
    const double kt = gainTimesPeriod(c);
    real_T* taken = io.x + 2 * w;
    for (size_t e = 0; e < w; ++e) {
        const auto i = static_cast<int_T>(e);
        const double ic = ports.ic ? in(io, ports.ic, i) : c.params[kDiIC].at(e);
        if ((ports.ic && *taken == 0.0) || (ports.reset && resets(c.mode2, io.x[w + e], in(io, ports.reset, i)))) {
            io.x[e] = limited(c, e, ic);
        }
        const double u = c.mode == 0 ? 0.0 : in(io, 0, i);
        const double y = c.mode == 0 ? io.x[e] : io.x[e] + (c.mode == 1 ? kt : kt / 2.0) * u;
        io.y[0][e] = limited(c, e, y);
    }
    return nullptr;
}

void integratorUpdate(const BlockIo& io) {
    const BuiltinConfig& c = *io.c;
    const IntegratorLayout ports = layoutOf(c);
    const auto w = static_cast<size_t>(io.yw[0]);
    const double kt = gainTimesPeriod(c);
    for (size_t e = 0; e < w; ++e) {
        const auto i = static_cast<int_T>(e);
        io.x[e] = limited(c, e, io.x[e] + kt * in(io, 0, i));
        if (ports.reset) {
            io.x[w + e] = in(io, ports.reset, i);
        }
    }
    io.x[2 * w] = 1.0;
}

// ---- DiscreteTransferFcn and DiscreteFilter: one filter per element ---------------------------------

// The filter in transposed direct form II: k holds the numerator and k2 the denominator, both
// divided by the leading denominator coefficient and of length order + 1; `mode` is the order.
// The states of element e are x[e * order ...].
enum { kTfNum, kTfDen, kTfIC };
constexpr ParamSpec kTransferFcnParams[] = {
    {"Numerator", "[1]"}, {"Denominator", "[1 0.5]"}, {"InitialStates", "0"}, {"SampleTime", "1"},
};

// `powers_of_z`: coefficients in descending powers of z (DiscreteTransferFcn: a shorter
// numerator is padded at the front), else in ascending powers of 1/z (DiscreteFilter: both are
// padded at the end).
std::optional<ParamError> filterConfigure(BuiltinConfig& c, bool powers_of_z) {
    const std::vector<double>& num = c.params[kTfNum].values;
    const std::vector<double>& den = c.params[kTfDen].values;
    if (den.empty() || den[0] == 0.0 || !std::isfinite(den[0])) {
        return ParamError{kTfDen, "Denominator must start with a nonzero coefficient"};
    }
    if (num.empty()) {
        return ParamError{kTfNum, "Numerator must have a coefficient"};
    }
    if (powers_of_z && num.size() > den.size()) {
        return ParamError{kTfNum, "Numerator has a higher order than Denominator (an improper transfer function)"};
    }
    const size_t length = std::max(num.size(), den.size());
    if (length > 4096) {
        return ParamError{kTfDen, "the filter's order is above 4095"};
    }
    c.k.assign(length, 0.0);
    c.k2.assign(length, 0.0);
    const size_t num_at = powers_of_z ? length - num.size() : 0;
    for (size_t i = 0; i < num.size(); ++i) {
        c.k[num_at + i] = num[i] / den[0];
    }
    for (size_t i = 0; i < den.size(); ++i) {
        c.k2[i] = den[i] / den[0];
    }
    c.mode = static_cast<int>(length - 1);
    c.feedthrough = {c.k[0] != 0.0 ? 1 : 0};
    return std::nullopt;
}

std::optional<ParamError> transferFcnConfigure(BuiltinConfig& c) { return filterConfigure(c, true); }
std::optional<ParamError> discreteFilterConfigure(BuiltinConfig& c) { return filterConfigure(c, false); }

std::optional<std::string> filterSettle(BuiltinConfig& c, std::span<const int_T>, std::span<const int_T> out) {
    const auto order = static_cast<size_t>(c.mode);
    c.states = order * static_cast<size_t>(out[0]);
    const size_t n = c.params[kTfIC].values.size();
    if (n != 1 && n != order) {
        return "InitialStates has " + std::to_string(n) + " elements; it must be a scalar or one per state (" +
               std::to_string(order) + ")";
    }
    return std::nullopt;
}

void filterStart(const BlockIo& io) {
    const auto order = static_cast<size_t>(io.mode);
    for (size_t s = 0; s < io.c->states; ++s) {
        io.x[s] = io.p[kTfIC].at(s % order);
    }
}

const char* filterOutput(const BlockIo& io) {
    const BuiltinConfig& c = *io.c;
    const auto order = static_cast<size_t>(c.mode);
    for (int_T e = 0; e < io.yw[0]; ++e) {
        const double direct = c.k[0] != 0.0 ? c.k[0] * io.u[0][e] : 0.0;
        io.y[0][e] = direct + (order > 0 ? io.x[static_cast<size_t>(e) * order] : 0.0);
    }
    return nullptr;
}

void filterUpdate(const BlockIo& io) {
    const BuiltinConfig& c = *io.c;
    const auto order = static_cast<size_t>(c.mode);
    for (int_T e = 0; e < io.yw[0]; ++e) {
        real_T* z = io.x + static_cast<size_t>(e) * order;
        const double u = io.u[0][e];
        const double y = io.y[0][e];
        for (size_t j = 0; j < order; ++j) {
            z[j] = (j + 1 < order ? z[j + 1] : 0.0) + c.k[j + 1] * u - c.k2[j + 1] * y;
        }
    }
}

// ---- DiscreteStateSpace: x' = A x + B u, y = C x + D u ----------------------------------------------

enum { kSsA, kSsB, kSsC, kSsD, kSsIC };
constexpr ParamSpec kStateSpaceParams[] = {
    {"A", "1"}, {"B", "1"}, {"C", "1"}, {"D", "1"}, {"InitialCondition", "0", ParamKind::Number, nullptr, "X0"},
    {"SampleTime", "1"},
};

std::optional<ParamError> stateSpaceConfigure(BuiltinConfig& c) {
    const ParamValue& a = c.params[kSsA];
    const ParamValue& b = c.params[kSsB];
    const ParamValue& cm = c.params[kSsC];
    const ParamValue& d = c.params[kSsD];
    const size_t n = a.values.empty() ? 0 : a.rows;
    const auto dims = [](const ParamValue& m) { return std::to_string(m.rows) + "x" + std::to_string(m.cols); };
    if (!a.values.empty() && a.rows != a.cols) {
        return ParamError{kSsA, "A is " + dims(a) + "; it must be square"};
    }
    if (n > 4096 || b.cols > 65536 || cm.rows > 65536) {
        return ParamError{kSsA, "the state-space model is too large"};
    }
    const size_t m = n > 0 ? b.cols : d.cols;
    const size_t p = n > 0 ? cm.rows : d.rows;
    if (n > 0 && (b.values.empty() || b.rows != n)) {
        return ParamError{kSsB, "B is " + dims(b) + "; it must have as many rows as A (" + std::to_string(n) + ")"};
    }
    if (n > 0 && (cm.values.empty() || cm.cols != n)) {
        return ParamError{kSsC, "C is " + dims(cm) + "; it must have as many columns as A (" + std::to_string(n) + ")"};
    }
    if (d.rows != p || d.cols != m || d.values.empty()) {
        return ParamError{kSsD, "D is " + dims(d) + "; it must be " + std::to_string(p) + "x" + std::to_string(m)};
    }
    const size_t ic = c.params[kSsIC].values.size();
    if (ic != 1 && ic != n) {
        return ParamError{kSsIC, "InitialCondition has " + std::to_string(ic) +
                                     " elements; it must be a scalar or one per state (" + std::to_string(n) + ")"};
    }
    c.width = WidthRule::Own;
    c.inputs = {static_cast<int_T>(m)};
    c.outputs = {static_cast<int_T>(p)};
    c.mode = static_cast<int>(n);
    bool direct = false;
    for (double v : d.values) {
        direct = direct || v != 0.0;
    }
    c.feedthrough = {direct ? 1 : 0};
    c.states = 2 * n;  // the states and room for the next ones
    return std::nullopt;
}

void stateSpaceStart(const BlockIo& io) {
    for (size_t i = 0; i < static_cast<size_t>(io.mode); ++i) {
        io.x[i] = io.p[kSsIC].at(i);
    }
}

const char* stateSpaceOutput(const BlockIo& io) {
    const BuiltinConfig& c = *io.c;
    const auto n = static_cast<size_t>(c.mode);
    const ParamValue& cm = c.params[kSsC];
    const ParamValue& d = c.params[kSsD];
    const bool direct = c.feedthrough[0] != 0;
    for (size_t r = 0; r < static_cast<size_t>(io.yw[0]); ++r) {
        double y = 0.0;
        for (size_t j = 0; j < n; ++j) {
            y += cm.values[r + j * cm.rows] * io.x[j];
        }
        for (size_t j = 0; direct && j < static_cast<size_t>(io.uw[0]); ++j) {
            y += d.values[r + j * d.rows] * io.u[0][j];
        }
        io.y[0][r] = y;
    }
    return nullptr;
}

void stateSpaceUpdate(const BlockIo& io) {
    const BuiltinConfig& c = *io.c;
    const auto n = static_cast<size_t>(c.mode);
    const ParamValue& a = c.params[kSsA];
    const ParamValue& b = c.params[kSsB];
    real_T* next = io.x + n;
    for (size_t r = 0; r < n; ++r) {
        double v = 0.0;
        for (size_t j = 0; j < n; ++j) {
            v += a.values[r + j * n] * io.x[j];
        }
        for (size_t j = 0; j < static_cast<size_t>(io.uw[0]); ++j) {
            v += b.values[r + j * n] * io.u[0][j];
        }
        next[r] = v;
    }
    std::copy_n(next, n, io.x);
}

constexpr BuiltinType kDiscrete[] = {
    {.name = "UnitDelay", .params = kUnitDelayParams, .feedthrough = false, .configure = delayConfigure,
     .settle = delaySettle, .start = delayStart, .output = delayOutput, .update = delayUpdate},
    {.name = "Memory", .params = kMemoryParams, .timing = Timing::Inherited, .feedthrough = false,
     .configure = delayConfigure, .settle = delaySettle, .start = delayStart, .output = delayOutput,
     .update = delayUpdate},
    {.name = "ZeroOrderHold", .params = kZeroOrderHoldParams, .output = holdOutput},
    {.name = "DiscreteIntegrator", .params = kIntegratorParams, .configure = integratorConfigure,
     .settle = integratorSettle, .start = integratorStart, .output = integratorOutput, .update = integratorUpdate},
    {.name = "DiscreteTransferFcn", .params = kTransferFcnParams, .configure = transferFcnConfigure,
     .settle = filterSettle, .start = filterStart, .output = filterOutput, .update = filterUpdate},
    {.name = "DiscreteFilter", .params = kTransferFcnParams, .configure = discreteFilterConfigure,
     .settle = filterSettle, .start = filterStart, .output = filterOutput, .update = filterUpdate},
    {.name = "DiscreteStateSpace", .params = kStateSpaceParams, .width = WidthRule::Own,
     .configure = stateSpaceConfigure, .start = stateSpaceStart, .output = stateSpaceOutput,
     .update = stateSpaceUpdate},
    {.name = "RateTransition", .params = kRateTransitionParams, .configure = rateTransitionConfigure,
     .output = holdOutput},
};

}  // namespace

std::span<const BuiltinType> builtin::discrete() { return kDiscrete; }

}  // namespace sfhost::model
