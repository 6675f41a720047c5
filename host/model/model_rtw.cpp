#include "model_rtw.hpp"

#include "record_writer.hpp"

namespace sfhost::model {

bool writeRecords(CompiledModel& model, Diagnostics& diagnostics) {
    bool ok = true;
    for (CompiledBlock& b : model.blocks) {
        if (b.instance && !b.instance->writeRecord()) {
            diagnostics.error(b.line, *b.instance->error());
            ok = false;
        }
    }
    return ok;
}

RtwCounts countRecords(const CompiledModel& model) {
    RtwCounts counts;
    for (const CompiledBlock& b : model.blocks) {
        if (!b.instance) {
            continue;
        }
        const SimStruct& S = b.instance->state();
        if (S.record) {
            ++counts.records;
            counts.entries += S.record->size();
        }
        for (const RunTimeParam& p : S.runtime_params) {
            counts.runtime_params += p.registered ? 1 : 0;
        }
    }
    return counts;
}

std::string rtwString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

namespace {

template <class T>
void appendVector(std::string& out, const std::vector<T>& values) {
    out += "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        if constexpr (std::is_floating_point_v<T>) {
            out += formatDouble(values[i]);
        } else {
            out += std::to_string(values[i]);
        }
    }
    out += "]";
}

// A parameter as evaluated: a vector as [a, b], a matrix row by row as [a, b; c, d], a text
// setting as a string.
void appendParam(std::string& out, const ParamSpec& spec, const ParamValue& v) {
    if (spec.kind == ParamKind::Text) {
        out += rtwString(v.text);
        return;
    }
    if (v.rows <= 1 || v.cols <= 1) {
        appendVector(out, v.values);
        return;
    }
    out += "[";
    for (size_t r = 0; r < v.rows; ++r) {
        for (size_t c = 0; c < v.cols; ++c) {
            out += (c > 0 ? ", " : r > 0 ? "; " : "") + formatDouble(v.values[r + c * v.rows]);
        }
    }
    out += "]";
}

}  // namespace

std::string renderModelRtw(const CompiledModel& model) {
    const Settings& s = model.settings;
    std::string out;
    out.reserve(256 + model.blocks.size() * 256);
    out += "CompiledModel {\n";
    out += "  Name " + rtwString(model.name) + "\n";
    out += "  Solver " + s.solver + "\n";
    out += "  SolverType FixedStep\n";
    out += "  StartTime " + formatDouble(s.start_time) + "\n";
    out += "  StopTime " + formatDouble(s.stop_time) + "\n";
    out += "  FixedStepOpts {\n";
    out += "    FixedStep " + formatDouble(model.fixedStep()) + "\n";
    out += "  }\n";
    out += "  System {\n";
    out += "    Type root\n";
    out += "    Name " + rtwString(model.name) + "\n";
    size_t count = 0;
    for (const CompiledBlock& b : model.blocks) {
        count += isVirtual(b.kind) ? 0 : 1;
    }
    out += "    NumBlocks " + std::to_string(count) + "\n";
    const std::string indent = "      ";
    for (uint32_t index : model.order) {
        const CompiledBlock& b = model.blocks[index];
        if (isVirtual(b.kind)) {
            continue;  // resolved away: what reads them reads the signals they route
        }
        out += "    Block {\n";
        out += indent + "Type " + rtwString(b.type) + "\n";
        out += indent + "Name " + rtwString(b.name) + "\n";
        if (b.instance) {
            out += indent + "SFunctionName " + rtwString(b.instance->module().name()) + "\n";
        }
        out += indent + "InputPortWidths ";
        appendVector(out, b.input_widths);
        out += "\n" + indent + "OutputPortWidths ";
        appendVector(out, b.output_widths);
        out += "\n";
        for (const SampleTime& st : b.sample_times) {
            out += indent + "SampleTime [" + formatDouble(st.period) + ", " + formatDouble(st.offset) + "]\n";
        }
        for (size_t i = 0; b.builtin.type && i < b.builtin.params.size(); ++i) {
            if (inRecord(b.builtin, i)) {
                const ParamSpec& spec = b.builtin.type->params[i];
                out += indent + spec.field + " ";
                appendParam(out, spec, b.builtin.params[i]);
                out += "\n";
            }
        }
        if (b.instance) {
            const SimStruct& S = b.instance->state();
            if (S.record) {
                out += renderRecord(*S.record, indent);
            }
            out += renderRuntimeParams(S.runtime_params, indent);
        }
        out += "    }\n";
    }
    out += "  }\n}\n";
    return out;
}

}  // namespace sfhost::model
