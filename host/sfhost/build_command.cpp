// `sfhost build`: a model's code-generation description in .rtw record syntax or as JSON.
#include <iostream>
#include <span>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "model_args.hpp"
#include "model_rtw.hpp"
#include "report.hpp"

namespace sfhost::cli {

namespace {

using nlohmann::ordered_json;

// addBuild shares one instance between the option bindings, which fill it while the command line
// is parsed, and the returned runner, which reads it later. The runner's copy of the pointer keeps
// the bound fields alive.
struct BuildArgs {
    ModelArgs model;
    // Empty means standard output, which also suppresses the summary line at the end of the run.
    std::string output;
    bool json = false;
};

// Only 1 takes the singular, so 0 gives "0 blocks". `many` is for plurals that a trailing "s"
// would get wrong: 2 with "entry" and "entries" gives "2 entries".
std::string count(size_t n, const std::string& one, const std::string& many = "") {
    return std::to_string(n) + " " + (n == 1 ? one : many.empty() ? one + "s" : many);
}

ordered_json sampleTimesJson(const model::CompiledBlock& b) {
    // Starting from an explicit array makes a block without sample times give [], where a
    // default-made value would give null.
    ordered_json out = ordered_json::array();
    for (const model::SampleTime& st : b.sample_times) {
        // A braced list made up of pairs that start with a string becomes a JSON object, so each
        // sample time is an object with two keys.
        out.push_back({{"period", jsonNumber(st.period)}, {"offset", jsonNumber(st.offset)}});
    }
    return out;
}

ordered_json valuesJson(std::span<const double> values) {
    ordered_json out = ordered_json::array();
    for (double v : values) {
        out.push_back(jsonNumber(v));
    }
    return out;
}

// Text becomes a string, a matrix a list of rows, and everything else a flat list. A scalar is
// therefore a list of one element, and a row and a column vector of the same values look alike.
ordered_json paramJson(const model::ParamSpec& spec, const model::ParamValue& v) {
    if (spec.kind == model::ParamKind::Text) {
        return v.text;
    }
    if (v.rows <= 1 || v.cols <= 1) {
        return valuesJson(v.values);
    }
    ordered_json rows = ordered_json::array();
    for (size_t r = 0; r < v.rows; ++r) {
        ordered_json row = ordered_json::array();
        for (size_t c = 0; c < v.cols; ++c) {
            // The values are stored column by column: in a 2 by 3 matrix, row 1, column 2 is
            // element 1 + 2 * 2 = 5.
            row.push_back(jsonNumber(v.values[r + c * v.rows]));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A built-in block's parameters as in its .rtw record: its Value (a Constant's elements) under
// "value", the others under "parameters", which is left out when there are none.
void builtinJson(ordered_json& block, const model::BuiltinConfig& c) {
    ordered_json params = ordered_json::object();
    // A block without a built-in type has a null `type`, which ends the loop before `type->params`
    // is touched, so it gets no "parameters" key. The specs and the values are parallel lists that
    // share the index.
    for (size_t i = 0; c.type && i < c.params.size(); ++i) {
        const model::ParamSpec& spec = c.type->params[i];
        if (!model::inRecord(c, i)) {
            continue;
        }
        if (std::string_view(spec.field) == "Value") {
            // Replaces the null that buildJson put there. The list is flat even for a matrix, with
            // its elements in column order.
            block["value"] = valuesJson(c.params[i].values);
        } else {
            params[spec.field] = paramJson(spec, c.params[i]);
        }
    }
    if (!params.empty()) {
        block["parameters"] = std::move(params);
    }
}

// Reads the records and run-time parameters out of each instance's state, so writeRecords must
// have succeeded before this is called.
ordered_json buildJson(const model::CompiledModel& m, const model::Diagnostics& diagnostics) {
    std::map<std::string, size_t> instances;
    for (const model::CompiledBlock& b : m.blocks) {
        if (b.instance) {
            // Counted by module name over all blocks. A module that no block uses gets 0 below, as
            // looking up a missing key in the map creates a zero.
            ++instances[b.instance->module().name()];
        }
    }
    ordered_json modules = ordered_json::array();
    for (const auto& module : m.modules) {
        modules.push_back({{"sfunction", module->name()},
                           {"path", module->path().string()},
                           {"instances", instances[module->name()]}});
    }
    ordered_json blocks = ordered_json::array();
    for (uint32_t index : m.order) {  // as the .rtw lists them
        const model::CompiledBlock& b = m.blocks[index];
        if (model::isVirtual(b.kind)) {
            continue;
        }
        ordered_json block;
        block["type"] = b.type;
        block["name"] = b.name;
        // Both arms are spelled as ordered_json because the conditional needs one common type.
        // Built-in blocks get null here and for the record, but an empty list for the run-time
        // parameters.
        block["sfunction"] = b.instance ? ordered_json(b.instance->module().name()) : ordered_json(nullptr);
        block["inputs"] = std::vector<int_T>(b.input_widths.begin(), b.input_widths.end());
        block["outputs"] = std::vector<int_T>(b.output_widths.begin(), b.output_widths.end());
        block["sample_times"] = sampleTimesJson(b);
        // Set before builtinJson runs so that every block has the key, in the same place:
        // ordered_json keeps insertion order, and a later assignment changes the value without
        // moving the key.
        block["value"] = nullptr;
        builtinJson(block, b.builtin());
        block["record"] = b.instance ? recordJson(b.instance->state()) : ordered_json(nullptr);
        block["runtime_params"] = b.instance ? runtimeParamsJson(b.instance->state()) : ordered_json::array();
        blocks.push_back(std::move(block));
    }
    ordered_json warnings = ordered_json::array();
    for (const model::Diagnostic& d : diagnostics.items()) {
        warnings.push_back(diagnostics.format(d));
    }
    return {{"model", m.name},
            {"file", m.file},
            {"solver", {{"name", m.settings.solver},
                        {"fixed_step", jsonNumber(m.fixedStep())},
                        {"start_time", jsonNumber(m.settings.start_time)},
                        {"stop_time", jsonNumber(m.settings.stop_time)}}},
            {"modules", std::move(modules)},
            {"blocks", std::move(blocks)},
            {"warnings", std::move(warnings)}};
}

// The build is the process's last work: the compiled model (every instance, parameter array
// and record) is kept to the end instead of being taken apart piece by piece, and the kernel
// reclaims it at once. It stays reachable from here, so a leak checker does not count it. No
// block was started, so none needs its mdlTerminate.
void keepToExit(std::unique_ptr<model::CompiledModel> m) {
    // A pointer to a vector that is never deleted. A static vector would be destroyed at exit, and
    // the models it lists would then no longer be reachable.
    static auto* kept = new std::vector<model::CompiledModel*>();
    kept->push_back(m.release());
}

}  // namespace

Runner addBuild(CLI::App& app) {
    auto args = std::make_shared<BuildArgs>();
    CLI::App* sub = app.add_subcommand("build", "compile a model and write its code-generation description "
                                                "(.rtw record syntax, or JSON)");
    addModelOptions(sub, args->model);
    sub->add_option("-o,--output", args->output, "write to this file (atomically) instead of standard output");
    sub->add_flag("--json", args->json, "write the description as JSON");
    return [args]() {
        // Comes before any loading, so that a refused output path costs no compilation and leaves
        // the model's files as they are.
        refuseOutputOverInput(args->output, "-o", args->model);
        LoadedModel loaded = loadModelFiles(args->model, model::ModelUse::Build);
        if (loaded.status != kOk) {
            return loaded.status;
        }
        model::CompiledModel& m = *loaded.build.model;
        model::Diagnostics& diagnostics = loaded.build.diagnostics;
        // The records have to be written before either rendering. On failure the diagnostics are
        // printed and no output file is opened.
        if (!model::writeRecords(m, diagnostics, model::AfterRecords::ReleaseParams)) {
            std::cerr << diagnostics.render();
            return kDiagnostic;
        }
        std::cerr << diagnostics.render();  // warnings only
        bool written = false;
        try {
            // The JSON text is built whole in memory before it is written, while the .rtw text
            // goes out piece by piece.
            written = args->json ? writeOutput(args->output, jsonText(buildJson(m, diagnostics)) + "\n")
                                 : writeOutput(args->output, [&m](const PieceSink& write) { model::renderModelRtw(m, write); });
        } catch (const std::bad_alloc&) {
            // runCommand would catch this too, but could not say which model was being written.
            return outOfMemory("writing the code-generation description of " + args->model.model);
        }
        // Printed only when the description went to a file; otherwise this line would end up
        // inside the description on standard output.
        if (written && !args->output.empty()) {
            const model::RtwCounts counts = model::countRecords(m);
            std::cout << m.name << ": " << count(m.blockCount(), "block") << ", " << count(m.modules.size(), "module")
                      << " loaded; " << count(counts.records, "SFcnParamSettings record") << " with "
                      << count(counts.entries, "entry", "entries") << " and "
                      << count(counts.runtime_params, "run-time parameter") << " written to " << args->output << "\n";
        }
        // Follows the last use of `m`. The early returns above do not get here, so there `loaded`
        // still owns the model and destroys it.
        keepToExit(std::move(loaded.build.model));
        return written ? kOk : kDiagnostic;
    };
}

}  // namespace sfhost::cli
