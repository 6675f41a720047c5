// Logic and routing: RelationalOperator, Logic, Switch, MultiPortSwitch. Comparisons and logic
// give booleans, carried as 0 and 1.
#include <cmath>
#include <string>

#include "builtin_blocks.hpp"
#include "param_parser.hpp"
#include "record_writer.hpp"

namespace sfhost::model {

namespace {

using namespace builtin;

// A port of width 1 gives its only element for every i, so a scalar can stand beside wider inputs.
// For a port of another width, i must be below that width; nothing here checks it.
inline double in(const BlockIo& io, size_t p, int_T i) { return io.u[p][io.uw[p] == 1 ? 0 : i]; }

// ---- RelationalOperator -------------------------------------------------------------------------

enum { kRelOperator };
// relationalConfigure stores the position of the chosen name as the mode, and relation() reads
// that mode as a Relation. The names and the enumerators must therefore stay in the same order.
constexpr const char* kRelations = "==|~=|<|<=|>=|>|isInf|isNaN|isFinite";
enum Relation { kEq, kNe, kLt, kLe, kGe, kGt, kIsInf, kIsNaN, kIsFinite };
constexpr ParamSpec kRelationalParams[] = {
    {"Operator", ">=", ParamKind::Text, kRelations},
    {"OutDataTypeStr", "boolean", ParamKind::Text},
    kInheritedSampleTime,
};

std::optional<ParamError> relationalConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kRelations, c.params[kRelOperator].text);
    // The tests from kIsInf on look at one value, so the two inputs of the type's entry are cut to
    // one. This comparison relies on the one-input tests staying last in Relation.
    if (c.mode >= kIsInf) {
        c.inputs.assign(1, DYNAMICALLY_SIZED);
    }
    return std::nullopt;
}

// The comparisons follow IEEE rules: with a NaN on either side, kNe is true and the other five are
// false. The last three relations ignore b, and the default branch serves kIsFinite.
bool relation(int op, double a, double b) {
    switch (op) {
        case kEq: return a == b;
        case kNe: return a != b;
        case kLt: return a < b;
        case kLe: return a <= b;
        case kGe: return a >= b;
        case kGt: return a > b;
        case kIsInf: return std::isinf(a);
        case kIsNaN: return std::isnan(a);
        default: return std::isfinite(a);
    }
}

const char* relationalOutput(const BlockIo& io) {
    const int op = io.mode;
    const Input a = input(io, 0);
    real_T* const y = io.y[0];
    const int_T n = io.yw[0];
    // One input port means one of the isInf, isNaN and isFinite tests, as relationalConfigure
    // arranged. The 0.0 only fills the argument that those relations ignore. This case has to
    // return before port 1 is touched, because there is none.
    if (io.u.size() == 1) {
        for (int_T i = 0; i < n; ++i) {
            y[i] = relation(op, a[i], 0.0) ? 1.0 : 0.0;
        }
        return nullptr;
    }
    const Input b = input(io, 1);
    for (int_T i = 0; i < n; ++i) {
        y[i] = relation(op, a[i], b[i]) ? 1.0 : 0.0;
    }
    return nullptr;
}

// Two scalar inputs: the relation resolved once. The output is 0 or 1 in any output type.
template <int op>
const char* scalarRelation(const BlockIo& v) {
    *v.y0 = relation(op, *v.u0, *v.u1) ? 1.0 : 0.0;
    return nullptr;
}

// Hands back the general step functions unchanged unless a specialised one fits. With one input
// there is no second pointer to read, so the three single-value tests stay with relationalOutput.
StepFns relationalLean(BlockIo& io, StepFns fns) {
    if (io.u.size() != 2 || !scalarPorts(io, false)) {
        return fns;
    }
    // The mode indexes this table, so its entries follow Relation from kEq to kGt. A relation
    // inserted into the enum needs its form at the same place here.
    constexpr OutputFn kForms[] = {scalarRelation<kEq>, scalarRelation<kNe>, scalarRelation<kLt>,
                                   scalarRelation<kLe>, scalarRelation<kGe>, scalarRelation<kGt>};
    // The table ends at kGt. This check has to come before the lookup, since a larger mode would
    // read past the end.
    if (io.mode < 0 || io.mode > kGt) {
        return fns;
    }
    return {kForms[io.mode], nullptr};
}

// ---- Logic: element-wise over its inputs, or across the elements of one ----------------------------

enum { kLogicOperator, kLogicInputs };
// The position of a name here becomes the mode that logic() switches on, so this list and LogicOp
// must keep the same order.
constexpr const char* kLogicOperators = "AND|OR|NAND|NOR|XOR|NXOR|NOT";
enum LogicOp { kAnd, kOr, kNand, kNor, kXor, kNxor, kNot };
constexpr ParamSpec kLogicParams[] = {
    {"Operator", "AND", ParamKind::Text, kLogicOperators},
    {"Inputs", "2", ParamKind::Count},
    {"OutDataTypeStr", "boolean", ParamKind::Text},
    kInheritedSampleTime,
};

std::optional<ParamError> logicConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kLogicOperators, c.params[kLogicOperator].text);
    // NOT takes one input whatever the Inputs parameter says, so the parameter is not even read
    // for it.
    int n = 1;
    if (c.mode != kNot) {
        if (auto e = countParam(c, kLogicInputs, 1, 65536, n)) {
            return e;
        }
    }
    c.inputs.assign(static_cast<size_t>(n), DYNAMICALLY_SIZED);
    // A single input under any operator but NOT is reduced across its own elements, so the output
    // has width 1 however wide the input is. NOT keeps the ordinary width rule and works element
    // by element.
    if (n == 1 && c.mode != kNot) {
        c.width = WidthRule::Own;
        c.outputs = {1};
    }
    return std::nullopt;
}

// The operator over `count` values, `trues` of them nonzero.
bool logic(int op, size_t trues, size_t count) {
    // The count of nonzero values is enough to decide every operator. For the values 1, 0, 1,
    // trues is 2 and count is 3: AND is false, OR and NAND are true, NOR is false, XOR is false
    // because 2 is even, and NXOR is true.
    switch (op) {
        case kAnd: return trues == count;
        case kOr: return trues > 0;
        case kNand: return trues != count;
        case kNor: return trues == 0;
        case kXor: return trues % 2 == 1;
        case kNxor: return trues % 2 == 0;
        default: return trues == 0;  // NOT of one value
    }
}

const char* logicOutput(const BlockIo& io) {
    const int op = io.mode;
    // This is the reduction that logicConfigure set up with an output of width 1. With no elements
    // both counts are 0, so AND, NOR and NXOR give 1 while OR, NAND and XOR give 0.
    if (io.u.size() == 1 && op != kNot) {
        size_t trues = 0;
        for (int_T i = 0; i < io.uw[0]; ++i) {
            // Any value that differs from zero counts as true. That includes negative values,
            // fractions and NaN, since NaN != 0.0 holds.
            trues += io.u[0][i] != 0.0 ? 1 : 0;
        }
        io.y[0][0] = logic(op, trues, static_cast<size_t>(io.uw[0])) ? 1.0 : 0.0;
        return nullptr;
    }
    // Here the operator runs across the ports: element i of every input is counted, and the number
    // of ports is the count to compare with. NOT comes this way too, with one port and so a count
    // of 1.
    for (int_T i = 0; i < io.yw[0]; ++i) {
        size_t trues = 0;
        for (size_t p = 0; p < io.u.size(); ++p) {
            trues += in(io, p, i) != 0.0 ? 1 : 0;
        }
        io.y[0][i] = logic(op, trues, io.u.size()) ? 1.0 : 0.0;
    }
    return nullptr;
}

// ---- Switch: u1 where u2 passes the criterion, else u3 ------------------------------------------

enum { kSwitchCriteria, kSwitchThreshold };
// switchOutput and the scalarSwitch forms use the positions 0, 1 and 2 of these choices directly
// as the criterion, so reordering them would change which test runs.
constexpr const char* kCriteria = "u2 >= Threshold|u2 > Threshold|u2 ~= 0";
constexpr ParamSpec kSwitchParams[] = {
    {"Criteria", "u2 >= Threshold", ParamKind::Text, kCriteria},
    {"Threshold", "0"},
    {"ZeroCross", "on", ParamKind::Text, kOnOff},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Inherit via internal rule", ParamKind::Text},
    {"RndMeth", "Floor", ParamKind::Text, kRoundings},
    kSaturate,
};

std::optional<ParamError> switchConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kCriteria, c.params[kSwitchCriteria].text);
    return std::nullopt;
}

// The threshold is fitted to the width of output 0, which is known here but not in
// switchConfigure. switchOutput then reads it at each output index.
std::optional<std::string> switchSettle(BuiltinConfig& c, std::span<const int_T>, std::span<const int_T> out) {
    return expandsTo(c, kSwitchThreshold, out[0]);
}

const char* switchOutput(const BlockIo& io) {
    const ParamView threshold = io.p[kSwitchThreshold];
    const int criterion = io.mode;
    const Input u1 = input(io, 0);
    const Input u2 = input(io, 1);
    const Input u3 = input(io, 2);
    return eachElement(io, [=](int_T i) {
        const double control = u2[i];
        const double limit = threshold.at(static_cast<size_t>(i));
        // The threshold matters for criteria 0 and 1 only. A NaN control fails both of those
        // comparisons and selects u3, but under criterion 2 it counts as nonzero and selects u1.
        const bool first = criterion == 0 ? control >= limit : criterion == 1 ? control > limit : control != 0.0;
        return first ? u1[i] : u3[i];
    });
}

// Scalar ports and a double output: the criterion resolved once, the threshold in `a`.
template <int criterion>
const char* scalarSwitch(const BlockIo& v) {
    // The pointers count ports from 0 while the block's own names count from 1: v.u1 is the
    // control that the criteria call u2, v.u0 is the first data input and v.u2 the second.
    const double control = *v.u1;
    const bool first = criterion == 0 ? control >= v.a : criterion == 1 ? control > v.a : control != 0.0;
    *v.y0 = first ? *v.u0 : *v.u2;
    return nullptr;
}

StepFns switchLean(BlockIo& io, StepFns fns) {
    // The mode indexes a table of three forms below, so a value outside 0 to 2 falls back to the
    // general function, as do ports that are not scalar.
    if (io.mode < 0 || io.mode > 2 || !scalarPorts(io)) {
        return fns;
    }
    // The forms read the limit from v.a and never look at the parameters, so it has to be stored
    // before one of them runs. With scalar ports, element 0 is the only one needed.
    io.a = io.p[kSwitchThreshold].at(0);
    constexpr OutputFn kForms[] = {scalarSwitch<0>, scalarSwitch<1>, scalarSwitch<2>};
    return {kForms[io.mode], nullptr};
}

// ---- MultiPortSwitch: the data input the control input selects ----------------------------------

// The control (truncated toward zero) selects a data port by DataPortOrder: 0, 1, ... or 1, 2,
// ... in port order, or the indices DataPortIndices gives each port (a cell entry may give a
// port several). A control that selects none takes the additional data port after them when
// there is one; else it is an error, or with DiagnosticForDefault Warning or None takes the last
// data port.
enum { kMpsOrder, kMpsInputs, kMpsIndices, kMpsDefaultPort, kMpsDiagnostic };
// The positions of these names must match MpsOrder, because multiPortSwitchConfigure stores the
// position as the mode and selectedPort compares it with those enumerators.
constexpr const char* kMpsOrders = "One-based contiguous|Zero-based contiguous|Specify indices";
enum MpsOrder { kOneBased, kZeroBased, kSpecified };
constexpr ParamSpec kMultiPortSwitchParams[] = {
    {"DataPortOrder", "One-based contiguous", ParamKind::Text, kMpsOrders},
    {"Inputs", "3", ParamKind::Count},
    {"DataPortIndices", "{1,2,3}", ParamKind::Text},
    {"DataPortForDefault", "Last data port", ParamKind::Text, "Last data port|Additional data port"},
    {"DiagnosticForDefault", "Error", ParamKind::Text, "Error|Warning|None"},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Inherit via internal rule", ParamKind::Text},
    {"RndMeth", "Floor", ParamKind::Text, kRoundings},
    kSaturate,
};

// DataPortIndices into k (the indices) and k2 (the data port of each, from 1), in order; the
// data port count into `ports`.
std::optional<ParamError> portIndicesFrom(BuiltinConfig& c, int& ports) {
    const std::string& text = c.params[kMpsIndices].text;
    const auto bad = [&](const std::string& why) {
        return ParamError{kMpsIndices, "DataPortIndices " + quote(text) + " " + why};
    };
    // This owns the parsed array. The pointers taken from it below, to the array, its cells and
    // their data, are valid only while it lives, so what must outlast this function is copied into
    // k and k2.
    mx::MxPtr value;
    try {
        value = parseLiteral(text);
    } catch (const ParseError& e) {
        return bad(std::string(": ") + e.what());
    }
    const mxArray* a = value.get();
    const bool cell = mxIsCell(a);
    if (!cell && !mxIsDouble(a)) {
        return bad("is neither a vector of indices nor a cell array of them");
    }
    // The number of top-level elements is the number of data ports for a plain vector and for a
    // cell array alike. Several indices inside one cell do not add ports.
    const size_t n = mxGetNumberOfElements(a);
    if (n == 0 || n > 65535) {
        return bad("must give from 1 to 65535 data ports");
    }
    c.k.clear();
    c.k2.clear();
    // For {1,[2 3],4} there are three ports, k becomes 1, 2, 3, 4 and k2 becomes 1, 2, 2, 3, so
    // the indices 2 and 3 both lead to data port 2. A plain vector is handled as if each element
    // were a cell holding one index.
    for (size_t port = 0; port < n; ++port) {
        const mxArray* entry = cell ? mxGetCell(a, port) : nullptr;
        // mxGetCell gives a null pointer for a cell that was never filled, so the null test must
        // come first; the calls after it would otherwise be handed that pointer.
        if (cell && (entry == nullptr || !mxIsDouble(entry) || mxIsComplex(entry) || mxIsEmpty(entry))) {
            return bad("has an entry that is not a real index or vector of indices");
        }
        const double* v = cell ? mxGetPr(entry) : mxGetPr(a) + port;
        for (size_t j = 0; j < (cell ? mxGetNumberOfElements(entry) : 1); ++j) {
            // The finite test is needed beside the truncation test, because an infinity equals its
            // own truncation and would pass as a whole number.
            if (!std::isfinite(v[j]) || v[j] != std::trunc(v[j])) {
                return bad("has an index that is not a whole number");
            }
            // Each index may appear once. selectedPort stops at the first match, so a repeated
            // index could never reach the later port.
            for (double seen : c.k) {
                if (seen == v[j]) {
                    return bad("gives index " + formatDouble(v[j]) + " to two data ports");
                }
            }
            c.k.push_back(v[j]);
            c.k2.push_back(static_cast<double>(port + 1));
        }
    }
    ports = static_cast<int>(n);
    return std::nullopt;
}

std::optional<ParamError> multiPortSwitchConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kMpsOrders, c.params[kMpsOrder].text);
    int n = 0;
    // Only one source of the port count is read: the index list when indices are specified, else
    // Inputs. Both put the number of data ports into n, without the control or the additional
    // port.
    if (auto e = c.mode == kSpecified ? portIndicesFrom(c, n) : countParam(c, kMpsInputs, 1, 65535, n)) {
        return e;
    }
    const bool extra = c.params[kMpsDefaultPort].text == "Additional data port";
    // The control comes first, then the n data ports, then the additional port if there is one.
    // With n = 3 and an additional port that is 5 inputs: control at 0, data at 1 to 3, additional
    // at 4. A data port number counted from 1 is therefore also its index in io.u.
    c.inputs.assign(static_cast<size_t>(n + 1 + (extra ? 1 : 0)), DYNAMICALLY_SIZED);
    c.mode2 = !extra && c.params[kMpsDiagnostic].text == "Error" ? 1 : 0;  // an additional port is the default
    return std::nullopt;
}

// The output function reads only element 0 of the control for the whole step, so a wider control
// is refused once the widths are known.
std::optional<std::string> multiPortSwitchSettle(BuiltinConfig&, std::span<const int_T> in, std::span<const int_T>) {
    if (in[0] != 1) {
        return "the control input (input port 1) has width " + std::to_string(in[0]) + "; it must be a scalar";
    }
    return std::nullopt;
}

// The data port (from 1) that `control` selects, or 0.
size_t selectedPort(const BlockIo& io, double control) {
    // Truncation comes before any matching, so 2.9 selects as 2 does, and -0.5 becomes zero, which
    // selects the first data port under zero-based order.
    const double index = std::trunc(control);
    if (io.mode == kSpecified) {
        for (size_t j = 0; j < io.k.size(); ++j) {
            if (io.k[j] == index) {
                return static_cast<size_t>(io.k2[j]);
            }
        }
        return 0;
    }
    // With one-based order and a control of 3.7, index is 3, from_zero is 2 and the result is port
    // 3, provided Inputs is at least 3. The range is tested on the double before the cast, so NaN
    // and huge controls give 0 and are never converted.
    const double from_zero = index - (io.mode == kOneBased ? 1.0 : 0.0);
    return from_zero >= 0.0 && from_zero < io.p[kMpsInputs].scalar() ? static_cast<size_t>(from_zero) + 1 : 0;
}

const char* multiPortSwitchOutput(const BlockIo& io) {
    size_t port = selectedPort(io, io.u[0][0]);
    if (port == 0) {
        if (io.mode2 != 0) {
            return "the control input selects no data port";
        }
        port = io.u.size() - 1;  // the last data port, or the additional one
    }
    // Only the selected port is read. A scalar data port is repeated over the full output width by
    // in().
    for (int_T i = 0; i < io.yw[0]; ++i) {
        io.y[0][i] = toOutputType(in(io, port, i), io.out_type);
    }
    return nullptr;
}

// The inputs member is the port count a type starts with. The configure functions of
// RelationalOperator, Logic and MultiPortSwitch replace it where the parameters ask for another.
constexpr BuiltinType kLogic[] = {
    {.name = "RelationalOperator", .params = kRelationalParams, .inputs = 2, .configure = relationalConfigure,
     .output = relationalOutput, .lean = relationalLean},
    {.name = "Logic", .params = kLogicParams, .inputs = 2, .configure = logicConfigure, .output = logicOutput},
    {.name = "Switch", .params = kSwitchParams, .inputs = 3, .configure = switchConfigure, .settle = switchSettle,
     .output = switchOutput, .lean = switchLean},
    {.name = "MultiPortSwitch", .params = kMultiPortSwitchParams, .inputs = 4, .configure = multiPortSwitchConfigure,
     .settle = multiPortSwitchSettle, .output = multiPortSwitchOutput},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run and callers need not
// copy the entries.
std::span<const BuiltinType> builtin::logic() { return kLogic; }

}  // namespace sfhost::model
