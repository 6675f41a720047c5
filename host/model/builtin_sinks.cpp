// Sinks: Scope, Terminator, Display, ToWorkspace. None computes anything; `sim --log` logs the
// inputs of the ones that show or save a signal.
#include "builtin_blocks.hpp"
#include "param_parser.hpp"

namespace sfhost::model {

namespace {

using namespace builtin;

// ---- Scope: NumInputPorts inputs, each logged ---------------------------------------------------

enum { kScopeInputs, kScopeSampleTime };
constexpr ParamSpec kScopeParams[] = {{"NumInputPorts", "1", ParamKind::Count}, kInheritedSampleTime};

std::optional<ParamError> scopeConfigure(BuiltinConfig& c) {
    int n = 0;
    if (auto e = countParam(c, kScopeInputs, 1, 1024, n)) {
        return e;
    }
    c.inputs.assign(static_cast<size_t>(n), DYNAMICALLY_SIZED);
    return std::nullopt;
}

// ---- Display: shows its input; `sim` prints its last value ------------------------------------

constexpr ParamSpec kDisplayParams[] = {
    {"Format", "short", ParamKind::Text}, {"Decimation", "1"}, {"Floating", "off", ParamKind::Text, kOnOff},
    kInheritedSampleTime,
};

// ---- ToWorkspace: its input saved under VariableName --------------------------------------------

constexpr ParamSpec kToWorkspaceParams[] = {
    {"VariableName", "simout", ParamKind::Text}, {"MaxDataPoints", "inf"}, {"Decimation", "1"},
    {"SaveFormat", "Timeseries", ParamKind::Text}, kInheritedSampleTime,
};

std::optional<ParamError> toWorkspaceConfigure(BuiltinConfig& c) {
    const std::string& name = c.params[0].text;
    bool ok = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    for (char ch : name) {
        ok = ok && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_');
    }
    if (!ok) {
        return ParamError{0, "VariableName '" + name + "' is not a variable name"};
    }
    return std::nullopt;
}

constexpr BuiltinType kSinks[] = {
    {.name = "Scope", .params = kScopeParams, .outputs = 0, .logging = Logging::Inputs, .configure = scopeConfigure},
    {.name = "Terminator", .outputs = 0, .timing = Timing::Inherited, .feedthrough = false},
    {.name = "Display", .params = kDisplayParams, .outputs = 0, .logging = Logging::Shown},
    {.name = "ToWorkspace", .params = kToWorkspaceParams, .outputs = 0, .logging = Logging::Variable,
     .configure = toWorkspaceConfigure},
};

}  // namespace

std::span<const BuiltinType> builtin::sinks() { return kSinks; }

}  // namespace sfhost::model
