/*
 * Turns an inspected instance into two independent renderings, a JSON tree and an aligned text
 * report. Both read the same sources, the instance's SimStruct with its declarations and the steps
 * of the Inspection, and change neither. The text is built straight from that state and not from
 * the JSON, so a field added to one has to be added to the other by hand. Small helpers keep an
 * undeclared value apart from a declared zero or an empty list: null in the JSON, a word or a dash
 * in the text.
 */
#include "report.hpp"

#include <cmath>
#include <sstream>

#include "record_writer.hpp"
#include "runtime_param.hpp"

namespace sfhost {

using nlohmann::ordered_json;

namespace {

// Null stands for a value that was not declared, so a declared 0 still comes out as 0. Both arms
// are wrapped in ordered_json because the conditional needs one common type.
template <class T>
ordered_json orNull(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json orNull(const RareText& text) { return text ? ordered_json(*text) : ordered_json(nullptr); }

ordered_json typedJson(const TypedValue& value) {
    return std::visit(
        [](auto v) {
            // Taking v by value leaves decltype(v) a plain double; with const auto& this test
            // would not match, and NaN would bypass jsonNumber.
            if constexpr (std::is_same_v<decltype(v), double>) {
                return jsonNumber(v);
            } else {
                return ordered_json(v);
            }
        },
        value);
}

// Gives null when the ports were not declared and an empty array when zero of them were. The flag
// is set for inputs and clear for outputs, so an output object has no direct_feedthrough key.
ordered_json portsJson(const std::optional<std::vector<PortDecl>>& ports, bool with_feedthrough) {
    if (!ports) {
        return nullptr;
    }
    ordered_json out = ordered_json::array();
    for (const PortDecl& p : *ports) {
        ordered_json port = {{"width", orNull(p.width)}};
        if (with_feedthrough) {
            port["direct_feedthrough"] = p.direct_feedthrough;
        }
        out.push_back(std::move(port));
    }
    return out;
}

ordered_json moduleJson(const Module& module) {
    ordered_json api = nullptr;
    if (const auto& v = module.apiVersion()) {
        api = {{"built_by_release", v->first}, {"target_api_version", v->second}};
    }
    return {{"path", module.path().string()}, {"exports", module.exports()}, {"api_version", api}};
}

// An unset width must not read like -1, which is a declaration of its own.
std::string widthText(const std::optional<int_T>& width) {
    if (!width) {
        return "not set";
    }
    return *width == DYNAMICALLY_SIZED ? "-1 (dynamically sized)" : std::to_string(*width);
}

std::string optionalText(const std::optional<int_T>& value) {
    return value ? std::to_string(*value) : "-";
}

}  // namespace

ordered_json jsonNumber(double value) {
    // JSON has no literal for NaN or the infinities, and the library would write them as null,
    // which in these documents means a value that was not set.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Inf" : "-Inf";
    }
    return value;
}

// Null means that there is no record, an empty array a record without entries. The keys after name
// and type depend on the type: count and values for a vector, value alone for the two string
// types, dtype, dtype_id and value for the rest.
ordered_json recordJson(const SimStruct& S) {
    if (!S.record) {
        return nullptr;
    }
    ordered_json entries = ordered_json::array();
    for (const RecordEntry& e : *S.record) {
        ordered_json entry = {{"name", e.name}, {"type", entryTypeName(e.type)}};
        if (e.type == SSWRITE_VALUE_VECT) {
            entry["count"] = e.values.size();
            ordered_json values = ordered_json::array();
            for (double v : e.values) {
                values.push_back(jsonNumber(v));
            }
            entry["values"] = std::move(values);
        } else if (e.type == SSWRITE_VALUE_STR || e.type == SSWRITE_VALUE_QSTR) {
            entry["value"] = e.text;
        } else {
            entry["dtype"] = dtypeName(e.dtype_id);
            entry["dtype_id"] = e.dtype_id;
            entry["value"] = typedJson(e.value);
            // An absent imag marks a real value; a complex one whose imaginary part is 0 still
            // gets the key.
            if (e.complex) {
                entry["imag"] = typedJson(e.imag);
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

ordered_json runtimeParamsJson(const SimStruct& S) {
    ordered_json out = ordered_json::array();
    for (size_t i = 0; i < S.runtime_params.size(); ++i) {
        const RunTimeParam& p = S.runtime_params[i];
        // Skipped slots still count in index, the position in S.runtime_params: with slots 0 and 2
        // registered, the array holds two objects, with index 0 and 2.
        if (!p.registered) {
            continue;
        }
        out.push_back({{"index", i},
                       {"name", p.name},
                       {"dtype", dtypeName(p.dtype)},
                       {"dialog_index", p.dialog_index},
                       {"value", typedJson(p.value)}});
    }
    return out;
}

ordered_json inspectionJson(const Instance& instance, const Inspection& run) {
    const SimStruct& S = instance.state();
    const Declarations& d = S.decl;

    ordered_json sample_times = nullptr;
    // The declared count only decides between null and an array. The entries come from
    // S.sample_times, so the array's length is that list's.
    if (d.num_sample_times) {
        sample_times = ordered_json::array();
        for (const SampleTimeDecl& st : S.sample_times) {
            sample_times.push_back({{"period", st.period ? jsonNumber(*st.period) : ordered_json(nullptr)},
                                    {"offset", st.offset ? jsonNumber(*st.offset) : ordered_json(nullptr)}});
        }
    }
    ordered_json settled = nullptr;
    if (S.settled) {
        const auto list = [](std::span<const int_T> widths) { return std::vector<int_T>(widths.begin(), widths.end()); };
        settled = {{"inputs", list(S.inputWidths())}, {"outputs", list(S.outputWidths())}};
    }
    ordered_json steps = nullptr;
    // Null says that the steps were not run, an empty array that they ran and none was stored. The
    // nesting is step, port, element: a two-element port whose second element is unset gives [1.5,
    // null].
    if (run.ran_steps) {
        steps = ordered_json::array();
        for (const auto& step : run.steps) {
            ordered_json ports = ordered_json::array();
            for (const auto& port : step) {
                ordered_json values = ordered_json::array();
                for (const auto& v : port) {
                    values.push_back(v ? jsonNumber(*v) : ordered_json(nullptr));
                }
                ports.push_back(std::move(values));
            }
            steps.push_back({{"outputs", std::move(ports)}});
        }
    }
    // ordered_json keeps insertion order, so the order written here is the order of the keys in
    // the output.
    return {
        {"sfunction", instance.module().name()},
        {"module", moduleJson(instance.module())},
        {"error", orNull(instance.error())},
        {"stage", stageName(run.stage)},
        {"params", {{"given", instance.givenParams()}, {"declared", orNull(d.num_params)},
                    {"attributes", d.param_attributes}}},
        {"sizes", {{"continuous_states", orNull(d.continuous_states)},
                   {"discrete_states", orNull(d.discrete_states)},
                   {"sample_times", orNull(d.num_sample_times)},
                   {"rwork", orNull(d.rwork)},
                   {"iwork", orNull(d.iwork)},
                   {"pwork", orNull(d.pwork)},
                   {"modes", orNull(d.modes)},
                   {"nonsampled_zcs", orNull(d.nonsampled_zcs)},
                   {"sim_state_compliance", orNull(d.sim_state_compliance)},
                   {"options", orNull(d.options)}}},
        {"inputs", portsJson(d.inputs, true)},
        {"outputs", portsJson(d.outputs, false)},
        {"sample_times", sample_times},
        {"model_reference_default_inheritance", S.model_reference_default_inheritance},
        {"methods", instance.module().methodNames()},
        {"settled", settled},
        {"steps", steps},
        {"record", recordJson(S)},
        {"runtime_params", runtimeParamsJson(S)},
    };
}

std::string jsonText(const ordered_json& document) {
    // With the default strict handler, dump would throw on invalid UTF-8. The false leaves
    // non-ASCII characters as they are instead of escaping them.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

ordered_json loadFailureJson(const std::string& sfunction, const std::string& error) {
    // Has the same first four keys as inspectionJson and no others. A reader can tell the two
    // apart by module, which is an object there and null here.
    return {{"sfunction", sfunction}, {"module", nullptr}, {"error", error}, {"stage", "load"}};
}

std::string inspectionText(const Instance& instance, const Inspection& run) {
    const SimStruct& S = instance.state();
    const Declarations& d = S.decl;
    const Module& m = instance.module();
    std::ostringstream out;
    auto row = [&](const std::string& label, const std::string& text) {
        // Pads the label to 14 columns: "inputs", 6 characters, is followed by 8 spaces. An empty
        // label lines up a continuation row, and a label of 14 or more still gets one space.
        out << label << std::string(label.size() < 14 ? 14 - label.size() : 1, ' ') << text << "\n";
    };
    auto join = [](const auto& items, auto format) {
        std::string text;
        for (const auto& item : items) {
            text += (text.empty() ? "" : ", ") + format(item);
        }
        return text.empty() ? std::string("none") : text;
    };
    auto same = [](const std::string& s) { return s; };

    row("S-function", m.name() + "  (" + m.path().string() + ")");
    row("exports", join(m.exports(), same));
    row("methods", join(m.methodNames(), same));
    row("parameters", std::to_string(instance.givenParams()) + " given, " + optionalText(d.num_params) +
                          " declared; attribute words " +
                          join(d.param_attributes, [](int a) { return std::to_string(a); }));
    row("sizes", "continuous states " + optionalText(d.continuous_states) + ", discrete states " +
                     optionalText(d.discrete_states) + ", sample times " + optionalText(d.num_sample_times) +
                     ", rwork " + optionalText(d.rwork) + ", iwork " + optionalText(d.iwork) + ", pwork " +
                     optionalText(d.pwork) + ", modes " + optionalText(d.modes) + ", nonsampled zcs " +
                     optionalText(d.nonsampled_zcs));
    row("", "sim state compliance " +
                (d.sim_state_compliance ? std::to_string(*d.sim_state_compliance) : std::string("-")) +
                ", options " + (d.options ? std::to_string(*d.options) : std::string("-")));
    // Prints one row per port, with the label on the first alone. The settled widths may be fewer
    // than the declared ports, so the index is checked before use. A dynamically sized input that
    // settled to 3 can read "0: width -1 (dynamically sized), direct feedthrough 1, settled 3".
    auto ports = [&](const char* label, const auto& decl, std::span<const int_T> settled, bool feed) {
        if (!decl) {
            row(label, "not registered");
            return;
        }
        if (decl->empty()) {
            row(label, "none");
        }
        for (size_t i = 0; i < decl->size(); ++i) {
            std::string text = std::to_string(i) + ": width " + widthText((*decl)[i].width);
            if (feed) {
                text += ", direct feedthrough " + std::to_string((*decl)[i].direct_feedthrough);
            }
            if (i < settled.size()) {
                text += ", settled " + std::to_string(settled[i]);
            }
            row(i == 0 ? label : "", text);
        }
    };
    ports("inputs", d.inputs, S.inputWidths(), true);
    ports("outputs", d.outputs, S.outputWidths(), false);
    if (!d.num_sample_times) {
        row("sample times", "not declared");
    }
    for (size_t i = 0; i < S.sample_times.size(); ++i) {
        const auto& st = S.sample_times[i];
        // The inheritance flag is held once for the whole block, so its note is repeated on each
        // row.
        row(i == 0 ? "sample times" : "",
            std::to_string(i) + ": period " + (st.period ? formatDouble(*st.period) : "not set") + ", offset " +
                (st.offset ? formatDouble(*st.offset) : "not set") +
                (S.model_reference_default_inheritance ? "; model-reference default inheritance" : ""));
    }
    for (size_t step = 0; step < run.steps.size(); ++step) {
        std::string text;
        for (size_t p = 0; p < run.steps[step].size(); ++p) {
            const auto& values = run.steps[step][p];
            text += (p == 0 ? "" : "; ") + std::string("output ") + std::to_string(p) + " [";
            // Long ports are cut here, while the JSON keeps them in full: a port of 20 elements
            // shows 16 values and then "... (20 elements)". An element without a value is a dash.
            const size_t shown = std::min<size_t>(values.size(), 16);
            for (size_t i = 0; i < shown; ++i) {
                text += (i == 0 ? "" : " ") + (values[i] ? formatDouble(*values[i]) : std::string("-"));
            }
            text += values.size() > shown ? " ... (" + std::to_string(values.size()) + " elements)]" : "]";
        }
        row("step " + std::to_string(step + 1), text.empty() ? "no outputs" : text);
    }
    if (S.record) {
        out << renderRecord(*S.record);
    } else {
        row("record", "none");
    }
    if (!S.runtime_params.empty()) {
        out << renderRuntimeParams(S.runtime_params);
    }
    // The stage is named only with an error; the JSON gives it in both cases.
    row("result", instance.error() ? "error at stage " + std::string(stageName(run.stage)) + ": " + *instance.error()
                                   : std::string("ok"));
    return out.str();
}

}  // namespace sfhost
