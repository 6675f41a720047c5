// Discrete: UnitDelay, Memory, ZeroOrderHold, DiscreteIntegrator, DiscreteTransferFcn,
// DiscreteFilter, DiscreteStateSpace, RateTransition. States live in the host's state buffer
// of the block: set by start, read by the output, advanced by the update at each hit.
#include <algorithm>
#include <cmath>

#include "builtin_blocks.hpp"
#include "param_parser.hpp"
#include "record_writer.hpp"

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

// One element: the state out, the input in. Neither goes through the output type.
StepFns delayLean(BlockIo& io, StepFns fns) {
    if (!scalarPorts(io, false)) {
        return fns;
    }
    return {[](const BlockIo& v) -> const char* {
                *v.y0 = *v.x;
                return nullptr;
            },
            [](const BlockIo& v) { *v.x = *v.u0; }};
}

// ---- ZeroOrderHold: the input at each hit, held between --------------------------------------------

constexpr ParamSpec kZeroOrderHoldParams[] = {{"SampleTime", "1"}};

const char* holdOutput(const BlockIo& io) {
    for (int_T i = 0; i < io.yw[0]; ++i) {
        io.y[0][i] = in(io, 0, i);
    }
    return nullptr;
}

// ---- RateTransition: from the input's rate to the output's ------------------------------------------

// The block runs at its output's rate; an inherited one is the fastest own rate of the blocks
// it drives, else its input's. Fast to slow it holds the input of its hits; slow to fast
// with Integrity and Deterministic on it delays by one slow period: from each slow hit on it
// shows the input of the slow hit before, X0 until the second one. Otherwise (a transfer
// without integrity or determinism, equal rates, a constant side) it passes the input at its
// hits. A deterministic transfer needs the slower rate's hits on the faster's.
enum { kRtIntegrity, kRtDeterministic, kRtX0, kRtOutPortOption, kRtOutPortSampleTime };
constexpr ParamSpec kRateTransitionParams[] = {
    {"Integrity", "on", ParamKind::Text, kOnOff},
    {"Deterministic", "on", ParamKind::Text, kOnOff},
    {"X0", "0"},
    {"OutPortSampleTimeOpt", "Specify", ParamKind::Text, "Specify|Inherit"},
    {"OutPortSampleTime", "-1"},
};
enum RtMode { kRtPass, kRtDelay };

std::optional<ParamError> rateTransitionConfigure(BuiltinConfig& c) {
    if (c.params[kRtOutPortOption].text == "Inherit") {
        c.sample_time = {INHERITED_SAMPLE_TIME, 0.0};
    } else if (auto e = sampleTimeFrom(c, kRtOutPortSampleTime)) {
        return e;
    }
    return widthFromParams(c, {kRtX0});
}

// States: the value shown, then the input of the last slow hit.
std::optional<std::string> rateTransitionSettle(BuiltinConfig& c, std::span<const int_T>, std::span<const int_T> out) {
    c.states = 2 * static_cast<size_t>(out[0]);
    return expandsTo(c, kRtX0, out[0]);
}

// A rate in steps of `h`; a continuous one runs at every step, a constant one has none.
std::optional<std::pair<double, double>> inSteps(const SampleTime& st, double h) {
    if (std::isinf(st.period)) {
        return std::nullopt;
    }
    if (st.period <= 0.0) {
        return std::pair{1.0, 0.0};
    }
    return std::pair{std::round(st.period / h), std::round(st.offset / h)};
}

std::string rateText(const SampleTime& st) {
    return "[" + formatDouble(st.period) + ", " + formatDouble(st.offset) + "]";
}

// Slow to fast with determinism: k = {the slow period in output hits, the first slow hit in
// output hits, the output's period and offset in seconds}.
std::optional<std::string> rateTransitionRates(BuiltinConfig& c, std::span<const SampleTime> inputs, double h) {
    c.mode = kRtPass;
    c.feedthrough = {1};
    const auto from = inSteps(inputs[0], h);
    const auto to = inSteps(c.sample_time, h);
    if (!from || !to || *from == *to || c.params[kRtIntegrity].text != "on" || c.params[kRtDeterministic].text != "on") {
        return std::nullopt;
    }
    const bool slow_to_fast = from->first > to->first;
    const auto& slow = slow_to_fast ? *from : *to;
    const auto& fast = slow_to_fast ? *to : *from;
    const double ratio = slow.first / fast.first;
    const double first = (slow.second - fast.second) / fast.first;
    if (ratio != std::trunc(ratio) || first != std::trunc(first) || first < 0.0) {
        return "with Deterministic on, the input's sample time " + rateText(inputs[0]) + " and the output's " +
               rateText(c.sample_time) + " must have the slower one's hits on the faster one's (periods that are "
               "integer multiples, offsets to match); turn Deterministic off for another transfer";
    }
    if (slow_to_fast) {
        c.mode = kRtDelay;
        c.k = {ratio, first, fast.first * h, fast.second * h};
        c.feedthrough = {0};
    }
    return std::nullopt;
}

void rateTransitionStart(const BlockIo& io) {
    const auto w = static_cast<size_t>(io.yw[0]);
    for (size_t i = 0; i < w; ++i) {
        io.x[i] = io.x[w + i] = io.y[0][i] = io.p[kRtX0].at(i);
    }
}

// Whether this output hit is a hit of the slow input too.
bool slowHit(const BlockIo& io) {
    const double n = std::round((io.t() - io.k[3]) / io.k[2]) - io.k[1];
    return n >= 0.0 && std::fmod(n, io.k[0]) == 0.0;
}

const char* rateTransitionOutput(const BlockIo& io) {
    if (io.mode == kRtPass) {
        return holdOutput(io);
    }
    const auto w = static_cast<size_t>(io.yw[0]);
    if (slowHit(io)) {
        std::copy_n(io.x + w, w, io.x);
    }
    std::copy_n(io.x, w, io.y[0]);
    return nullptr;
}

void rateTransitionUpdate(const BlockIo& io) {
    if (io.mode != kRtDelay || !slowHit(io)) {
        return;
    }
    const auto w = static_cast<size_t>(io.yw[0]);
    for (size_t i = 0; i < w; ++i) {
        io.x[w + i] = in(io, 0, static_cast<int_T>(i));
    }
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
    {"ShowSaturationPort", "off", ParamKind::Text, kOnOff},
    {"ShowStatePort", "off", ParamKind::Text, kOnOff},
    {"SampleTime", "1"},
};

// The integrator's ports, in the platform's order. Inputs: u, then the reset input when
// ExternalReset is not none, then the initial condition when it is external. Outputs: y, then
// the saturation port (with LimitOutput on), then the state port. configure keeps the port
// numbers in k2 (0: no such port) and in k the gain, whether the period counts (integration, not
// accumulation) and whether the output is limited.
enum { kDiK2Reset, kDiK2IC, kDiK2Saturation, kDiK2State };
enum { kDiKGain, kDiKPeriodic, kDiKLimited };

struct IntegratorPorts {
    size_t reset, ic, saturation, state;
};

IntegratorPorts portsOf(const BlockIo& io) {
    const auto at = [&](size_t i) { return static_cast<size_t>(io.k2[i]); };
    return {at(kDiK2Reset), at(kDiK2IC), at(kDiK2Saturation), at(kDiK2State)};
}

std::optional<ParamError> integratorConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kDiMethods, c.params[kDiMethod].text) % 3;  // forward, backward, trapezoidal
    c.mode2 = choiceIndex(kDiResets, c.params[kDiReset].text);
    if (auto e = scalarParams(c, {kDiGain})) {
        return e;
    }
    const bool limited = c.params[kDiLimit].text == "on";
    const bool external = c.params[kDiICSource].text == "external";
    const size_t reset = c.mode2 != kNoReset ? 1 : 0;
    const size_t ic = external ? 1 + reset : 0;
    const size_t saturation = limited && c.params[kDiSatPort].text == "on" ? 1 : 0;
    const size_t state = c.params[kDiStatePort].text == "on" ? 1 + saturation : 0;
    c.inputs.assign(1 + (reset ? 1 : 0) + (ic ? 1 : 0), DYNAMICALLY_SIZED);
    c.outputs.assign(1 + saturation + (state ? 1 : 0), DYNAMICALLY_SIZED);
    c.feedthrough.assign(c.inputs.size(), 1);  // a reset and an initial condition act at once
    c.feedthrough[0] = c.mode == 0 ? 0 : 1;
    c.k2 = {static_cast<double>(reset), static_cast<double>(ic), static_cast<double>(saturation),
            static_cast<double>(state)};
    c.state_outputs.assign(c.outputs.size(), 0);
    if (state != 0) {
        c.state_outputs[state] = 1;
    }
    // The gain times the period (accumulation: times 1); the period is read at run time, once the
    // compiler has resolved an inherited one.
    c.k = {c.params[kDiGain].scalar(), c.params[kDiMethod].text.starts_with("Accumulation") ? 0.0 : 1.0,
           limited ? 1.0 : 0.0};
    if (!limited) {
        return external ? std::nullopt : widthFromParams(c, {kDiIC});
    }
    if (auto e = external ? widthFromParams(c, {kDiUpper, kDiLower}) : widthFromParams(c, {kDiIC, kDiUpper, kDiLower})) {
        return e;
    }
    return limitsInOrder(c, kDiLower, kDiUpper);
}

// States of element e: the integrator state x[e], the previous reset input x[w + e] (not a
// number before the first hit, so that the first hit is no edge), and x[2w], whether the
// external initial condition has been taken.
std::optional<std::string> integratorSettle(BuiltinConfig& c, std::span<const int_T>, std::span<const int_T> out) {
    c.states = 2 * static_cast<size_t>(out[0]) + 1;
    for (size_t p : {kDiIC, kDiUpper, kDiLower}) {
        if (auto e = expandsTo(c, p, out[0])) {
            return e;
        }
    }
    return std::nullopt;
}

// `v` within the output limits of element i, when the output is limited.
double limited(const BlockIo& io, size_t i, double v) {
    return io.k[kDiKLimited] != 0.0 ? clamped(v, io.p[kDiLower].at(i), io.p[kDiUpper].at(i)) : v;
}

void integratorStart(const BlockIo& io) {
    const size_t state = portsOf(io).state;
    const auto w = static_cast<size_t>(io.yw[0]);
    for (size_t i = 0; i < w; ++i) {
        io.x[i] = limited(io, i, io.p[kDiIC].at(i));
        io.x[w + i] = std::nan("");
        if (state != 0) {
            io.y[state][i] = io.x[i];
        }
    }
}

// Whether the reset input resets the state at this hit: an edge from the previous hit's value,
// or a level. `level` also resets at the hit where the input falls back to zero.
bool resets(int kind, double previous, double now) {
    const bool rising = (previous < 0.0 && now >= 0.0) || (previous == 0.0 && now > 0.0);
    const bool falling = (previous > 0.0 && now <= 0.0) || (previous == 0.0 && now < 0.0);
    switch (kind) {
        case kRising: return rising;
        case kFalling: return falling;
        case kEither: return rising || falling;
        case kLevel: return now != 0.0 || (previous != 0.0 && !std::isnan(previous));
        case kSampledLevel: return now != 0.0;
        default: return false;
    }
}

double gainTimesPeriod(const BlockIo& io) {
    return io.k[kDiKGain] * (io.k[kDiKPeriodic] != 0.0 ? io.c->sample_time.period : 1.0);
}

// How much of this hit's K T u goes into the output (the rest goes into the next state):
// forward Euler none, backward Euler all, trapezoidal half.
double shareNow(int method) { return method == 0 ? 0.0 : method == 1 ? 1.0 : 0.5; }

// y(n) = sat(x(n) + a K T u(n)), x(n+1) = sat(y(n) + (1 - a) K T u(n)), with a from shareNow; a
// reset sets x(n) back to the initial condition first. The state port shows x(n) as it was: start
// and update write it ahead, so that it may feed the reset or initial condition without a loop.
const char* integratorOutput(const BlockIo& io) {
    const IntegratorPorts ports = portsOf(io);
    const auto w = static_cast<size_t>(io.yw[0]);
    const double now = shareNow(io.mode) * gainTimesPeriod(io);
    const bool take_ic = ports.ic != 0 && io.x[2 * w] == 0.0;
    for (size_t e = 0; e < w; ++e) {
        const auto i = static_cast<int_T>(e);
        if (take_ic || (ports.reset != 0 && resets(io.mode2, io.x[w + e], in(io, ports.reset, i)))) {
            io.x[e] = limited(io, e, ports.ic != 0 ? in(io, ports.ic, i) : io.p[kDiIC].at(e));
        }
        const double raw = now != 0.0 ? io.x[e] + now * in(io, 0, i) : io.x[e];
        io.y[0][e] = limited(io, e, raw);
        if (ports.saturation != 0) {
            io.y[ports.saturation][e] = raw >= io.p[kDiUpper].at(e) ? 1.0 : raw <= io.p[kDiLower].at(e) ? -1.0 : 0.0;
        }
    }
    return nullptr;
}

void integratorUpdate(const BlockIo& io) {
    const IntegratorPorts ports = portsOf(io);
    const auto w = static_cast<size_t>(io.yw[0]);
    const double later = (1.0 - shareNow(io.mode)) * gainTimesPeriod(io);
    for (size_t e = 0; e < w; ++e) {
        const auto i = static_cast<int_T>(e);
        io.x[e] = later != 0.0 ? limited(io, e, io.y[0][e] + later * in(io, 0, i)) : io.y[0][e];
        if (ports.state != 0) {
            io.y[ports.state][e] = io.x[e];
        }
        if (ports.reset != 0) {
            io.x[w + e] = in(io, ports.reset, i);
        }
    }
    io.x[2 * w] = 1.0;
}

// ---- DiscreteTransferFcn and DiscreteFilter: one filter per element ---------------------------------

// k holds the numerator and k2 the denominator, both divided by the leading denominator
// coefficient and of length order + 1; `mode` is the order, `mode2` the structure. The states of
// element e are x[e * order ...]. In direct form II they are the past values of the
// denominator's sum w, the latest first: w(n-1), w(n-2), ...; in its transposed form, the partial
// sums, the one the output adds first.
enum { kTfNum, kTfDen, kTfIC, kTfSampleTime, kTfStructure };
enum Structure { kDirectForm2, kDirectForm2Transposed };
constexpr ParamSpec kTransferFcnParams[] = {
    {"Numerator", "[1]"}, {"Denominator", "[1 0.5]"}, {"InitialStates", "0"}, {"SampleTime", "1"},
};
constexpr ParamSpec kDiscreteFilterParams[] = {
    {"Numerator", "[1]"},
    {"Denominator", "[1 0.5]"},
    {"InitialStates", "0"},
    {"SampleTime", "1"},
    {"FilterStructure", "Direct form II", ParamKind::Text, "Direct form II|Direct form II transposed"},
};

// `powers_of_z`: coefficients in descending powers of z (DiscreteTransferFcn: a shorter
// numerator is padded at the front), else in ascending powers of 1/z (DiscreteFilter: both are
// padded at the end).
std::optional<ParamError> filterConfigure(BuiltinConfig& c, bool powers_of_z) {
    const CompactVector<double>& num = c.params[kTfNum].values;
    const CompactVector<double>& den = c.params[kTfDen].values;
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
    c.mode2 = kDirectForm2;
    if (c.params.size() > kTfStructure) {
        c.mode2 = choiceIndex(kDiscreteFilterParams[kTfStructure].choices, c.params[kTfStructure].text);
    }
    c.feedthrough = {c.k[0] != 0.0 ? 1 : 0};
    return std::nullopt;
}

std::optional<ParamError> transferFcnConfigure(BuiltinConfig& c) { return filterConfigure(c, true); }
std::optional<ParamError> discreteFilterConfigure(BuiltinConfig& c) { return filterConfigure(c, false); }

// InitialStates: a scalar for every state, one value per state for every element, or one per
// state of each element in turn.
std::optional<std::string> filterSettle(BuiltinConfig& c, std::span<const int_T>, std::span<const int_T> out) {
    const auto order = static_cast<size_t>(c.mode);
    c.states = order * static_cast<size_t>(out[0]);
    const size_t n = c.params[kTfIC].values.size();
    if (n != 1 && n != order && n != c.states) {
        const std::string each = out[0] > 1 ? " or one per state of each of the " + std::to_string(out[0]) +
                                                  " signal elements (" + std::to_string(c.states) + ")"
                                            : "";
        return "InitialStates has " + std::to_string(n) + " elements; it must be a scalar" +
               (out[0] > 1 ? ", " : " or ") + "one per state (" + std::to_string(order) + ")" + each;
    }
    return std::nullopt;
}

void filterStart(const BlockIo& io) {
    const auto order = static_cast<size_t>(io.mode);
    const ParamView ic = io.p[kTfIC];
    for (size_t s = 0; s < io.c->states; ++s) {
        io.x[s] = ic.n == io.c->states ? ic[s] : ic.at(s % order);
    }
}

// Direct form II: the denominator's sum w(n) = u(n) - a1 w(n-1) - ..., of which the output
// takes b0 w(n) + b1 w(n-1) + ...
double denominatorSum(const BlockIo& io, const real_T* w, double u) {
    double sum = u;
    for (size_t j = 0; j < static_cast<size_t>(io.mode); ++j) {
        sum -= io.k2[j + 1] * w[j];
    }
    return sum;
}

const char* filterOutput(const BlockIo& io) {
    const auto order = static_cast<size_t>(io.mode);
    const double b0 = io.k[0];
    for (int_T e = 0; e < io.yw[0]; ++e) {
        const real_T* z = io.x + static_cast<size_t>(e) * order;
        if (io.mode2 == kDirectForm2Transposed) {
            io.y[0][e] = (b0 != 0.0 ? b0 * io.u[0][e] : 0.0) + (order > 0 ? z[0] : 0.0);
            continue;
        }
        double y = b0 != 0.0 ? b0 * denominatorSum(io, z, io.u[0][e]) : 0.0;
        for (size_t j = 0; j < order; ++j) {
            y += io.k[j + 1] * z[j];
        }
        io.y[0][e] = y;
    }
    return nullptr;
}

void filterUpdate(const BlockIo& io) {
    const auto order = static_cast<size_t>(io.mode);
    for (int_T e = 0; order > 0 && e < io.yw[0]; ++e) {
        real_T* z = io.x + static_cast<size_t>(e) * order;
        const double u = io.u[0][e];
        if (io.mode2 == kDirectForm2Transposed) {
            const double y = io.y[0][e];
            for (size_t j = 0; j < order; ++j) {
                z[j] = (j + 1 < order ? z[j + 1] : 0.0) + io.k[j + 1] * u - io.k2[j + 1] * y;
            }
            continue;
        }
        const double w = denominatorSum(io, z, u);
        std::copy_backward(z, z + order - 1, z + order);
        z[0] = w;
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
     .settle = delaySettle, .start = delayStart, .output = delayOutput, .update = delayUpdate,
     .lean = delayLean},
    {.name = "Memory", .params = kMemoryParams, .timing = Timing::Inherited, .feedthrough = false,
     .configure = delayConfigure, .settle = delaySettle, .start = delayStart, .output = delayOutput,
     .update = delayUpdate, .lean = delayLean},
    {.name = "ZeroOrderHold", .params = kZeroOrderHoldParams, .output = holdOutput},
    {.name = "DiscreteIntegrator", .params = kIntegratorParams, .configure = integratorConfigure,
     .settle = integratorSettle, .start = integratorStart, .output = integratorOutput, .update = integratorUpdate},
    {.name = "DiscreteTransferFcn", .params = kTransferFcnParams, .configure = transferFcnConfigure,
     .settle = filterSettle, .start = filterStart, .output = filterOutput, .update = filterUpdate},
    {.name = "DiscreteFilter", .params = kDiscreteFilterParams, .configure = discreteFilterConfigure,
     .settle = filterSettle, .start = filterStart, .output = filterOutput, .update = filterUpdate},
    {.name = "DiscreteStateSpace", .params = kStateSpaceParams, .width = WidthRule::Own,
     .configure = stateSpaceConfigure, .start = stateSpaceStart, .output = stateSpaceOutput,
     .update = stateSpaceUpdate},
    {.name = "RateTransition", .params = kRateTransitionParams, .inherits_from_outputs = true,
     .configure = rateTransitionConfigure,
     .settle = rateTransitionSettle, .rates = rateTransitionRates, .start = rateTransitionStart,
     .output = rateTransitionOutput, .update = rateTransitionUpdate},
};

}  // namespace

std::span<const BuiltinType> builtin::discrete() { return kDiscrete; }

}  // namespace sfhost::model
