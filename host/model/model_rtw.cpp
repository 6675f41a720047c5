#include "model_rtw.hpp"

#include <array>
#include <memory>

#include "record_writer.hpp"

namespace sfhost::model {

bool writeRecords(CompiledModel& model, Diagnostics& diagnostics, AfterRecords after) {
    bool ok = true;
    for (CompiledBlock& b : model.blocks) {
        if (b.instance && !b.instance->writeRecord()) {
            diagnostics.error(b.line, *b.instance->error());
            ok = false;
        }
        // Freed block by block, so that the records written next take the memory they held.
        if (b.instance && after == AfterRecords::ReleaseParams) {
            b.instance->releaseParams();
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

namespace {

// `text` as a .rtw string literal. Runs of characters that need no escape go out whole.
void quoted(TextOut& out, std::string_view text) {
    out << '"';
    size_t plain = 0;  // the start of the run of characters that need no escape
    static constexpr auto kEscaped = [] {
        std::array<bool, 256> escaped{};
        for (const unsigned char c : {'"', '\\', '\n', '\r', '\t'}) {
            escaped[c] = true;
        }
        return escaped;
    }();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!kEscaped[static_cast<unsigned char>(c)]) {
            continue;
        }
        const char escaped = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : c;
        out << text.substr(plain, i - plain) << '\\' << escaped;
        plain = i + 1;
    }
    out << text.substr(plain) << '"';
}

// `<indent>Key "text"` on a line of its own.
void quotedField(TextOut& out, std::string_view indent, std::string_view key, std::string_view text) {
    out << indent << key << ' ';
    quoted(out, text);
    out << '\n';
}

template <class T>
void appendVector(TextOut& out, std::span<const T> values) {
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out << ", ";
        }
        if constexpr (std::is_floating_point_v<T>) {
            out.number(values[i]);
        } else {
            out.integer(values[i]);
        }
    }
    out << ']';
}

// A parameter as evaluated: a vector as [a, b], a matrix row by row as [a, b; c, d], a text
// setting as a string.
void appendParam(TextOut& out, const ParamSpec& spec, const ParamValue& v) {
    if (spec.kind == ParamKind::Text) {
        quoted(out, v.text);
        return;
    }
    if (v.rows <= 1 || v.cols <= 1) {
        appendVector<double>(out, v.values);
        return;
    }
    out << '[';
    for (size_t r = 0; r < v.rows; ++r) {
        for (size_t c = 0; c < v.cols; ++c) {
            out << (c > 0 ? ", " : r > 0 ? "; " : "");
            out.number(v.values[r + c * v.rows]);
        }
    }
    out << ']';
}

void render(TextOut& out, const CompiledModel& model) {
    const Settings& s = model.settings;
    out << "CompiledModel {\n";
    quotedField(out, "  ", "Name", model.name);
    out << "  Solver " << s.solver << '\n';
    out << "  SolverType FixedStep\n";
    out << "  StartTime ";
    out.number(s.start_time) << '\n';
    out << "  StopTime ";
    out.number(s.stop_time) << '\n';
    out << "  FixedStepOpts {\n";
    out << "    FixedStep ";
    out.number(model.fixedStep()) << '\n';
    out << "  }\n";
    out << "  System {\n";
    out << "    Type root\n";
    quotedField(out, "    ", "Name", model.name);
    size_t count = 0;
    for (const CompiledBlock& b : model.blocks) {
        count += isVirtual(b.kind) ? 0 : 1;
    }
    out << "    NumBlocks ";
    out.integer(static_cast<long long>(count)) << '\n';
    constexpr std::string_view indent = "      ";
    for (uint32_t index : model.order) {
        const CompiledBlock& b = model.blocks[index];
        if (isVirtual(b.kind)) {
            continue;  // resolved away: what reads them reads the signals they route
        }
        out << "    Block {\n";
        quotedField(out, indent, "Type", b.type);
        quotedField(out, indent, "Name", b.name);
        if (b.instance) {
            quotedField(out, indent, "SFunctionName", b.instance->module().name());
        }
        out << indent << "InputPortWidths ";
        appendVector<int_T>(out, b.input_widths);
        out << '\n' << indent << "OutputPortWidths ";
        appendVector<int_T>(out, b.output_widths);
        out << '\n';
        for (const SampleTime& st : b.sample_times) {
            out << indent << "SampleTime [";
            out.number(st.period) << ", ";
            out.number(st.offset) << "]\n";
        }
        for (size_t i = 0; b.builtin().type && i < b.builtin().params.size(); ++i) {
            if (inRecord(b.builtin(), i)) {
                const ParamSpec& spec = b.builtin().type->params[i];
                out << indent << spec.field << ' ';
                appendParam(out, spec, b.builtin().params[i]);
                out << '\n';
            }
        }
        if (b.instance) {
            const SimStruct& S = b.instance->state();
            if (S.record) {
                renderRecord(out, *S.record, indent);
            }
            renderRuntimeParams(out, S.runtime_params, indent);
        }
        out << "    }\n";
    }
    out << "  }\n}\n";
}

}  // namespace

std::string rtwString(const std::string& text) {
    std::string out;
    TextOut sink(&out);
    quoted(sink, text);
    return out;
}

// Two passes over the model: the first counts the text, so that the second writes it into one
// buffer of exactly its size.
std::string renderModelRtw(const CompiledModel& model) {
    TextOut counter;
    render(counter, model);
    std::string out(counter.size(), '\0');
    TextOut sink(out.data(), out.size());
    render(sink, model);
    out.resize(sink.size());  // the same length: the model did not change between the passes
    return out;
}

void renderModelRtw(const CompiledModel& model, const TextOut::Sink& write) {
    constexpr size_t kChunk = size_t{64} << 10;
    const auto room = std::make_unique_for_overwrite<char[]>(kChunk);
    TextOut out(room.get(), kChunk, write);
    render(out, model);
    out.flush();
}

}  // namespace sfhost::model
