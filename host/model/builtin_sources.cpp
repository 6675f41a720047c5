// Sources: Constant, Ground, Step, Clock, DigitalClock, Sin (Sine Wave), DiscretePulseGenerator
// (Pulse Generator). None has inputs; parameters that are vectors give the output its width,
// scalars expand.
#include <cmath>
#include <numbers>

#include "builtin_blocks.hpp"
#include "param_parser.hpp"

namespace sfhost::model {

namespace {

using namespace builtin;

// A time reached by the step grid: k * h may fall a rounding error short of a decimal time.
bool reached(double t, double when) { return t + 1e-12 * std::fmax(1.0, std::fabs(t)) >= when; }

// ---- Constant: the elements of Value, in the output type ----------------------------------------

enum { kConstValue, kConstVector1D, kConstSampleTime, kConstOutType };
// Entries follow the order of the enum above, whose values index both c.params and io.p, so a
// parameter added or moved here needs the same change there.
constexpr ParamSpec kConstantParams[] = {
    {"Value", "1"},
    {"VectorParams1D", "on", ParamKind::Text, kOnOff},
    {"SampleTime", "inf"},
    {"OutDataTypeStr", "Inherit: Inherit from 'Constant value'", ParamKind::Text},
};

std::optional<ParamError> constantConfigure(BuiltinConfig& c) {
    const size_t n = c.params[kConstValue].values.size();
    // The width is stored as int_T, so the count is checked before the cast narrows it.
    if (n > static_cast<size_t>(INT32_MAX)) {
        return ParamError{kConstValue, "Value has too many elements"};
    }
    c.outputs = {static_cast<int_T>(n)};
    // A matrix value is a matrix signal; so is a vector one when not read as 1-D.
    const ParamValue& v = c.params[kConstValue];
    // A 2x3 Value gets width 6 and dims {2, 3}. A 1x4 row gets dims {1, 4} only with
    // VectorParams1D off; with it on, it stays a plain width of 4. A scalar never gets dims.
    if (n > 1 && ((v.rows > 1 && v.cols > 1) || c.params[kConstVector1D].text == "off")) {
        c.output_dims = {{static_cast<int_T>(v.rows), static_cast<int_T>(v.cols)}};
    }
    return std::nullopt;
}

// The loop is bounded by the element count of Value, not by the port width; the two agree because
// constantConfigure sized the output from that same parameter.
const char* constantOutput(const BlockIo& io) {
    const ParamView& v = io.p[kConstValue];
    for (size_t i = 0; i < v.n; ++i) {
        io.y[0][i] = toOutputType(v[i], io.out_type);
    }
    return nullptr;
}

// ---- Step: Before until Time, then After ------------------------------------------------------

enum { kStepTime, kStepBefore, kStepAfter, kStepSampleTime };
constexpr ParamSpec kStepParams[] = {
    {"Time", "1"}, {"Before", "0"}, {"After", "1"}, {"SampleTime", "0"},
};

// Time must be scalar because stepOutput switches all elements at one instant; only Before and
// After decide the width.
std::optional<ParamError> stepConfigure(BuiltinConfig& c) {
    if (auto e = scalarParams(c, {kStepTime})) {
        return e;
    }
    return widthFromParams(c, {kStepBefore, kStepAfter});
}

const char* stepOutput(const BlockIo& io) {
    const BuiltinConfig& c = *io.c;
    // The choice is made once per call, for the whole output. At t equal to Time the result is
    // already After, and reached() grants the same to a t of 0.9999999999999999 against a Time of
    // 1.
    const ParamValue& v = c.params[reached(io.t(), c.params[kStepTime].scalar()) ? kStepAfter : kStepBefore];
    for (int_T i = 0; i < io.yw[0]; ++i) {
        io.y[0][i] = v.at(static_cast<size_t>(i));
    }
    return nullptr;
}

// ---- Clock and DigitalClock: the simulation time ----------------------------------------------

constexpr ParamSpec kClockParams[] = {
    {"DisplayTime", "off", ParamKind::Text, kOnOff},
    {"Decimation", "10"},
};
constexpr ParamSpec kDigitalClockParams[] = {{"SampleTime", "1"}};

// Clock and DigitalClock share this fixed width of one element, the only one timeOutput writes.
std::optional<ParamError> scalarOutput(BuiltinConfig& c) {
    c.outputs = {1};
    return std::nullopt;
}

const char* timeOutput(const BlockIo& io) {
    io.y[0][0] = io.t();
    return nullptr;
}

// ---- Sin: A sin(F t + P) + B over time, or A sin(2 pi (k + o) / n) + B over samples ------------

enum { kSinType, kSinTimeSource, kSinAmplitude, kSinBias, kSinFrequency, kSinPhase, kSinSamples, kSinOffset,
       kSinSampleTime, kSinVector1D };
constexpr ParamSpec kSinParams[] = {
    {"SineType", "Time based", ParamKind::Text, "Time based|Sample based"},
    {"TimeSource", "Use simulation time", ParamKind::Text, "Use simulation time"},
    {"Amplitude", "1"},
    {"Bias", "0"},
    {"Frequency", "1"},
    {"Phase", "0"},
    {"Samples", "10"},
    {"Offset", "0"},
    {"SampleTime", "0"},
    {"VectorParams1D", "on", ParamKind::Text, kOnOff},
};

// Stores the position of the chosen SineType in its choice list as the mode, 0 for time based and
// 1 for sample based; sinOutput branches on it, so reordering the choices would swap the formulas.
std::optional<ParamError> sinConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kSinParams[kSinType].choices, c.params[kSinType].text);
    if (c.mode == 0) {
        return widthFromParams(c, {kSinAmplitude, kSinBias, kSinFrequency, kSinPhase});
    }
    const double period = c.sample_time.period;
    // Sample mode counts sample hits, which needs a finite positive period. The negated comparison
    // also turns away NaN.
    if (!(period > 0.0) || std::isinf(period)) {
        return ParamError{kSinSampleTime, "a sample-based sine needs a discrete SampleTime (a period > 0)"};
    }
    // Each element is a divisor and an fmod modulus in sinOutput, so zero must not get through.
    for (double n : c.params[kSinSamples].values) {
        if (!(n > 0.0)) {
            return ParamError{kSinSamples, "Samples must be greater than 0"};
        }
    }
    return widthFromParams(c, {kSinAmplitude, kSinBias, kSinSamples, kSinOffset});
}

const char* sinOutput(const BlockIo& io) {
    const auto& p = io.p;
    for (int_T e = 0; e < io.yw[0]; ++e) {
        const auto i = static_cast<size_t>(e);
        double angle = 0.0;
        if (io.mode == 0) {
            angle = p[kSinFrequency].at(i) * io.t() + p[kSinPhase].at(i);
        } else {
            const double n = p[kSinSamples].at(i);
            // Reducing the count modulo n before scaling keeps the angle within one turn, so
            // precision does not fade as the count grows. With n = 10, offset 0 and 23 earlier
            // hits, fmod gives 3 and the angle is 0.6 pi.
            angle = 2.0 * std::numbers::pi * std::fmod(io.hitsBefore() + p[kSinOffset].at(i), n) / n;
        }
        io.y[0][e] = p[kSinAmplitude].at(i) * std::sin(angle) + p[kSinBias].at(i);
    }
    return nullptr;
}

// ---- DiscretePulseGenerator: Amplitude for PulseWidth of every Period, after PhaseDelay --------

enum { kPulseType, kPulseTimeSource, kPulseAmplitude, kPulsePeriod, kPulseWidth, kPulseDelay, kPulseSampleTime,
       kPulseVector1D };
constexpr ParamSpec kPulseParams[] = {
    {"PulseType", "Sample based", ParamKind::Text, "Time based|Sample based"},
    {"TimeSource", "Use simulation time", ParamKind::Text, "Use simulation time"},
    {"Amplitude", "1"},
    {"Period", "2"},      // samples, or seconds when time based
    {"PulseWidth", "1"},  // samples, or percent of the period when time based
    {"PhaseDelay", "0"},  // samples, or seconds when time based
    {"SampleTime", "1"},
    {"VectorParams1D", "on", ParamKind::Text, kOnOff},
};

std::optional<ParamError> pulseConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kPulseParams[kPulseType].choices, c.params[kPulseType].text);
    for (double period : c.params[kPulsePeriod].values) {
        // The period is the fmod modulus in pulseOutput: zero would yield NaN, and an infinite one
        // would never repeat.
        if (!(period > 0.0) || std::isinf(period)) {
            return ParamError{kPulsePeriod, "Period must be a finite number greater than 0"};
        }
    }
    // Only mode 1, sample based, counts hits and so needs a discrete period; the time-based form
    // works from io.t().
    if (c.mode == 1 && !(c.sample_time.period > 0.0 && std::isfinite(c.sample_time.period))) {
        return ParamError{kPulseSampleTime, "a sample-based pulse needs a discrete SampleTime (a period > 0)"};
    }
    return widthFromParams(c, {kPulseAmplitude, kPulsePeriod, kPulseWidth, kPulseDelay});
}

const char* pulseOutput(const BlockIo& io) {
    const auto& p = io.p;
    for (int_T e = 0; e < io.yw[0]; ++e) {
        const auto i = static_cast<size_t>(e);
        const double period = p[kPulsePeriod].at(i);
        const double delay = p[kPulseDelay].at(i);
        bool on = false;
        if (io.mode == 1) {
            const double n = io.hitsBefore();
            // The delay test must stay: before the delay fmod returns zero or a negative value,
            // which would pass as inside the pulse. With Period 5, PulseWidth 2 and PhaseDelay 3,
            // the output is on at counts 3 and 4, off at 5 to 7, and on again at 8.
            on = n >= delay && std::fmod(n - delay, period) < p[kPulseWidth].at(i);
        } else {
            const double width = period * p[kPulseWidth].at(i) / 100.0;
            // Period 2 and PulseWidth 25 give a width of 0.5 s. reached() may accept a t just
            // below the delay, so fmax clamps the difference to zero. The small addition carries a
            // time that falls a rounding error short of a period boundary over it; otherwise fmod
            // would return nearly a whole period and the pulse would start a step late.
            on = reached(io.t(), delay) && std::fmod(std::fmax(io.t() - delay, 0.0) + 1e-12 * period, period) < width;
        }
        io.y[0][e] = on ? p[kPulseAmplitude].at(i) : 0.0;
    }
    return nullptr;
}

// Rows with WidthRule::Own pair a configure that sets the output width with an output function
// that relies on it, so the two must be changed together.
constexpr BuiltinType kSources[] = {
    {.name = "Constant", .params = kConstantParams, .inputs = 0, .width = WidthRule::Own,
     .configure = constantConfigure, .output = constantOutput},
    {.name = "Ground", .inputs = 0, .timing = Timing::Constant},
    {.name = "Step", .params = kStepParams, .inputs = 0, .width = WidthRule::Own, .configure = stepConfigure,
     .output = stepOutput},
    {.name = "Clock", .params = kClockParams, .inputs = 0, .width = WidthRule::Own, .timing = Timing::Continuous,
     .configure = scalarOutput, .output = timeOutput},
    {.name = "DigitalClock", .params = kDigitalClockParams, .inputs = 0, .width = WidthRule::Own,
     .configure = scalarOutput, .output = timeOutput},
    {.name = "Sin", .params = kSinParams, .inputs = 0, .width = WidthRule::Own, .configure = sinConfigure,
     .output = sinOutput},
    {.name = "DiscretePulseGenerator", .params = kPulseParams, .inputs = 0, .width = WidthRule::Own,
     .configure = pulseConfigure, .output = pulseOutput},
};

}  // namespace

std::span<const BuiltinType> builtin::sources() { return kSources; }

}  // namespace sfhost::model
