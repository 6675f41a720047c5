/*
 * Turns the record tree of a parsed model file into a ModelSpec, and runs a variables file into a
 * workspace. Loader works in a fixed order: callbacks fill the base workspace, settings are
 * evaluated against it, the system is flattened and its mask workspaces built, and then blocks,
 * groups, conditional outputs and lines are copied over. Blocks and groups keep their flat order,
 * because lines, outputs and parents refer to them by index. Most problems are reported to
 * Diagnostics and loading goes on, so one run can show many errors. Variables read into the same
 * workspace beforehand are visible to the model's expressions.
 */
#include "model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include "evaluator.hpp"
#include "script.hpp"

namespace sfhost::model {

// Both the NumBlocks count and the block loop of the .rtw text ask this function, so the number
// written agrees with the blocks skipped.
bool isVirtual(BlockKind kind) noexcept {
    return kind == BlockKind::Mux || kind == BlockKind::Demux || kind == BlockKind::Inport ||
           kind == BlockKind::Outport;
}

namespace {

// Built once here, since readSFunction looks up both keys for every S-function block.
const MdlKey kFunctionName("FunctionName");
const MdlKey kParameters("Parameters");

// The elements of a real numeric or logical array as doubles; nothing for other arrays.
std::optional<std::vector<double>> realElements(const mxArray* a) {
    // mxIsNumeric is false for logical arrays, so they are asked for separately. A complex array
    // is refused rather than stripped of its imaginary part.
    if ((!mxIsNumeric(a) && !mxIsLogical(a)) || mxIsComplex(a)) {
        return std::nullopt;
    }
    const size_t n = mxGetNumberOfElements(a);
    std::vector<double> out(n);
    const auto* data = static_cast<const unsigned char*>(mxGetData(a));
    // The null pointer passed in only carries the element type for T to be deduced from; it is
    // never dereferenced. Copying through memcpy avoids reading the raw bytes through a pointer of
    // another type.
    auto copy = [&]<class T>(T*) {
        for (size_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, data + i * sizeof(T), sizeof(T));
            // A 64-bit integer beyond 2^53 is rounded here: 9007199254740993 becomes
            // 9007199254740992.
            out[i] = static_cast<double>(v);
        }
    };
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: copy(static_cast<double*>(nullptr)); break;
        case mxSINGLE_CLASS: copy(static_cast<float*>(nullptr)); break;
        case mxINT8_CLASS: copy(static_cast<int8_t*>(nullptr)); break;
        case mxUINT8_CLASS: copy(static_cast<uint8_t*>(nullptr)); break;
        case mxINT16_CLASS: copy(static_cast<int16_t*>(nullptr)); break;
        case mxUINT16_CLASS: copy(static_cast<uint16_t*>(nullptr)); break;
        case mxINT32_CLASS: copy(static_cast<int32_t*>(nullptr)); break;
        case mxUINT32_CLASS: copy(static_cast<uint32_t*>(nullptr)); break;
        case mxINT64_CLASS: copy(static_cast<int64_t*>(nullptr)); break;
        case mxUINT64_CLASS: copy(static_cast<uint64_t*>(nullptr)); break;
        case mxLOGICAL_CLASS:
            // Any non-zero byte counts as true, so the result holds exactly 0.0 or 1.0 whatever
            // the byte was.
            for (size_t i = 0; i < n; ++i) {
                out[i] = data[i] != 0 ? 1.0 : 0.0;
            }
            break;
        default: return std::nullopt;
    }
    return out;
}

// Holds the state of one load and is good for a single call, since load() moves the result out. It
// keeps references to the file, the workspace and the diagnostics, which must outlive it.
class Loader {
public:
    Loader(const MdlFile& file, Workspace& workspace, Diagnostics& diagnostics)
        : file_(file), vars_(workspace), diag_(diagnostics) {}

    ModelSpec load(const LoadOptions& options) {
        MdlRecord model = file_.top();  // a Model, or the Library of a block library
        if (model == nullptr) {
            throw MdlError(file_.path, 0, "no Model or Library record (not a model file?)");
        }
        spec_.file = file_.path;
        // Must come before the settings and the flattening, whose expressions may use names that
        // the callbacks define.
        runCallbacks(*model);
        MdlRecord system = file_.child(*model, "System");
        // The name comes from the top record, else from its System, else from the file name
        // without its extension: "dir/plant.mdl" gives "plant".
        if (const MdlField name = model->field("Name")) {
            spec_.name = std::string(name->text());
        } else if (const MdlField sys_name = system ? system->field("Name") : nullptr) {
            spec_.name = std::string(sys_name->text());
        } else {
            spec_.name = std::filesystem::path(file_.path).stem().string();
        }
        readSettings(*model);
        // Stays alive until the end of load(), because the block and output loops below evaluate
        // in the workspaces it owns.
        EvaluatedModel evaluated_model = evaluateModel(file_, *model, spec_.name, vars_, diag_, options);
        FlatModel& flat = evaluated_model.flat;
        spec_.blocks.reserve(flat.blocks.size());
        // readBlock moves each flat block's path away, so b.path must not be used after this loop;
        // the groups and outputs below carry paths of their own.
        for (FlatBlock& b : flat.blocks) {
            readBlock(b, evaluated_model.workspace(b.scope));
        }
        for (const FlatGroup& g : flat.groups) {
            GroupSpec& group = spec_.groups.emplace_back();
            group.path = g.path;
            group.parent = g.parent;
            group.line = g.line;
            if (g.enable) {
                group.enable = std::pair{g.enable->block, g.enable->port};
            }
            if (g.trigger) {
                group.trigger = std::pair{g.trigger->block, g.trigger->port};
            }
            group.trigger_type = g.trigger_type;
        }
        // Runs after the group loop, because each output is attached to its group by index and
        // that group must already exist.
        for (const FlatOutput& o : flat.outputs) {
            // Starts with an empty `initial`, which stands for zeros. When InitialOutput is in
            // error the output is still added with that empty value, so the group keeps its full
            // list.
            ConditionalOutput out{o.source.block, o.source.port, o.reset, {}};
            try {
                mx::MxPtr v = evaluated(o.initial, evaluated_model.workspace(o.scope));
                if (auto elements = realElements(v.get())) {
                    out.initial = std::move(*elements);
                } else {
                    diag_.error(o.line, "'" + o.path + "': InitialOutput " + quote(o.initial) + " is not a real value");
                }
            } catch (const ParseError& e) {
                diag_.error(o.line, "'" + o.path + "': InitialOutput " + quote(o.initial) + ": " + e.what());
            }
            spec_.groups[static_cast<size_t>(o.group)].outputs.push_back(std::move(out));
        }
        for (const FlatLine& l : flat.lines) {
            spec_.connections.push_back({l.src, l.src_port, l.dst, l.dst_port, l.line});
        }
        // The explicit move is required: a member is not moved from implicitly on return, and the
        // blocks hold unique_ptr members that cannot be copied.
        return std::move(spec_);
    }

private:
    // ---- callbacks ---------------------------------------------------------------------------

    // The model's callbacks that define its parameters run into the base workspace; one with
    // a statement the host does not read is skipped whole, with a warning.
    void runCallbacks(const MdlRecord& model) {
        // The three share one workspace, so a later callback sees what an earlier one defined.
        for (const char* name : {"PreLoadFcn", "PostLoadFcn", "InitFcn"}) {
            const MdlField f = model.field(name);
            if (f == nullptr || trim(f->text()).empty()) {
                continue;
            }
            ScriptOptions options;
            options.unsupported = Unsupported::SkipScript;
            // Numbers the script's lines from the field's place in the model file, so the lines of
            // warnings and errors can be passed on unchanged below.
            options.first_line = f->line();
            try {
                const ScriptResult result = runScript(f->text(), name, vars_, options);
                for (const ScriptWarning& w : result.warnings) {
                    diag_.warning(w.line, w.message);
                }
                if (result.skipped) {
                    // Remembered so that evaluated() can name this callback when a variable turns
                    // out to be undefined.
                    skipped_.push_back(name);
                }
            } catch (const ScriptError& e) {
                // A failing callback is reported but not listed as skipped, and the loop goes on
                // with the next one.
                diag_.error(e.line(), std::string(name) + ": " + e.what());
            }
        }
    }

    // Evaluates a field's text in the workspace; an undefined name says which callbacks were
    // skipped, since one of them may have defined it.
    mx::MxPtr evaluated(std::string_view text) { return evaluated(text, vars_); }
    mx::MxPtr evaluated(std::string_view text, const Workspace& workspace) {
        try {
            return evaluate(text, &workspace);
        } catch (const UndefinedNameError& e) {
            // With nothing skipped there is nothing to add, and the original exception passes on
            // unchanged.
            if (skipped_.empty()) {
                throw;
            }
            // Builds for example " (skipped callbacks PreLoadFcn, InitFcn)" and puts it after the
            // original message. The position is kept, so the error still points at the same place
            // in the text.
            std::string note = " (skipped callback";
            note += skipped_.size() == 1 ? " " : "s ";
            for (size_t i = 0; i < skipped_.size(); ++i) {
                note += (i == 0 ? "" : ", ") + skipped_[i];
            }
            throw ParseError(e.what() + note + ")", e.position());
        }
    }

    // ---- settings ----------------------------------------------------------------------------

    MdlField setting(const MdlRecord& model, const MdlRecord& config, std::string_view key) const {
        // A field in the model record itself wins over one in the configuration set.
        if (const MdlField f = model.field(key)) {
            return f;
        }
        if (config == nullptr) {
            return nullptr;
        }
        // Searches the configuration set and all its nested records depth first, with an explicit
        // stack instead of recursion. The first record holding the key wins.
        std::vector<MdlRecord> stack = {config};
        while (!stack.empty()) {
            const MdlRecord r = stack.back();
            stack.pop_back();
            if (const MdlField f = r.field(key)) {
                return f;
            }
            const size_t first = stack.size();
            stack.insert(stack.end(), r.children().begin(), r.children().end());
            // The last entry is popped first, so the new children are reversed to be visited in
            // file order. With children A and B the stack ends in B, A, and everything under A is
            // searched before B.
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
        }
        return nullptr;
    }

    // Form used for settings: evaluates in the base workspace and reports at the field's own line.
    std::optional<double> number(const MdlField& f, const std::string& what) { return number(f, what, f.line(), vars_); }

    // A field's value as one real number, names looked up in `vars`; errors point at `line`.
    std::optional<double> number(const MdlField& f, const std::string& what, int line, const Workspace& vars) {
        try {
            mx::MxPtr v = evaluated(f.text(), vars);
            const auto elements = realElements(v.get());
            // Exactly one element is wanted, so "[]" and "[1 2]" fall through to the error below.
            // Inf and NaN pass, and the callers must check for them.
            if (elements && elements->size() == 1) {
                return elements->front();
            }
        } catch (const ParseError& e) {
            diag_.error(line, what + " " + quote(f.text()) + ": " + e.what());
            return std::nullopt;
        }
        diag_.error(line, what + " " + quote(f.text()) + " is not a real number");
        return std::nullopt;
    }

    // Fills spec_.settings. A setting that is missing or in error leaves its default in place,
    // such as a stop time of 10.
    void readSettings(const MdlRecord& model) {
        MdlRecord config = file_.activeConfigSet(model);
        Settings& s = spec_.settings;
        if (const MdlField type = setting(model, config, "SolverType")) {
            s.variable_step = type->text() == "Variable-step";
            s.solver_line = type->line();
            // An unknown SolverType is reported and then handled as fixed-step, unless the
            // solver's name below says otherwise.
            if (type->text() != "Fixed-step" && !s.variable_step) {
                diag_.error(type->line(), "SolverType " + quote(type->text()) +
                                            " is neither \"Fixed-step\" nor \"Variable-step\"");
            }
        }
        MdlField solver = setting(model, config, "Solver");
        if (solver == nullptr) {
            solver = setting(model, config, "SolverName");  // what newer releases write
        }
        if (solver != nullptr) {
            static constexpr std::array kVariable = {"ode45", "ode23", "ode113", "ode15s", "ode23s",
                                                     "ode23t", "ode23tb", "odeN", "daessc"};
            const std::string name(solver->text());
            // Names such as "VariableStepDiscrete" are recognised by their prefix, the ones in the
            // list by an exact match.
            bool variable = name.starts_with("VariableStep");
            for (const char* v : kVariable) {
                variable = variable || name == v;
            }
            // Either field is enough to make the model variable-step; a solver name outside the
            // list does not undo SolverType.
            s.variable_step = s.variable_step || variable;
            s.solver = name;
            // Replaces the line taken from SolverType, so later messages about the solver point at
            // its name when there is one.
            s.solver_line = solver->line();
        }
        // A variable-step solver steps from sample hit to sample hit; its FixedStep is unused.
        const MdlField step = s.variable_step ? nullptr : setting(model, config, "FixedStep");
        if (step != nullptr) {
            s.fixed_step_line = step->line();
            if (step->text() != "auto") {
                if (auto v = number(*step, "FixedStep")) {
                    // NaN needs the isfinite test, because `*v <= 0.0` is false for it.
                    if (!std::isfinite(*v) || *v <= 0.0) {
                        diag_.error(step->line(), "FixedStep " + shortened(step->text()) +
                                                    " must be a finite number greater than 0");
                    } else {
                        s.fixed_step = *v;
                    }
                }
                // Tells a bad FixedStep from "auto": both leave fixed_step empty, but only the bad
                // one sets this flag.
                s.fixed_step_error = !s.fixed_step;
            }
        }
        if (const MdlField start = setting(model, config, "StartTime")) {
            if (auto v = number(*start, "StartTime")) {
                // start_time is not written here and stays 0. NaN differs from 0 as well, so it is
                // reported too.
                if (*v != 0.0) {
                    diag_.error(start->line(), "StartTime " + shortened(start->text()) + ": the host starts at 0");
                }
            }
        }
        if (const MdlField stop = setting(model, config, "StopTime")) {
            if (auto v = number(*stop, "StopTime")) {
                // Tested first, because NaN < start_time is false and NaN would otherwise be
                // stored. Infinity is accepted, and so is a stop time equal to the start time.
                if (std::isnan(*v)) {
                    diag_.error(stop->line(), "StopTime " + shortened(stop->text()) + " is not a number");
                } else if (*v < s.start_time) {
                    diag_.error(stop->line(), "StopTime " + shortened(stop->text()) + " must not be before StartTime");
                } else {
                    s.stop_time = *v;
                }
            }
        }
    }

    // ---- blocks ------------------------------------------------------------------------------

    // Every flat block gives one BlockSpec, in order, so that the lines' indices hold; one in
    // error is marked broken. Its path moves to the BlockSpec.
    void readBlock(FlatBlock& flat, const Workspace& vars) {
        BlockSpec& block = spec_.blocks.emplace_back();
        block.name = std::move(flat.path);
        block.line = flat.line;
        block.group = flat.group;
        // An alias of the name moved in above, so the messages below see the full path; flat.path
        // no longer holds it.
        const std::string& who = block.name;
        const std::string_view t = flat.type;
        if (t == "ModelReference") {
            const MdlField referenced = flat.record->field("ModelNameDialog");
            diag_.error(flat.lineOf(flat.record->field("BlockType")),
                        who + ": a ModelReference block" +
                            (referenced ? " (model " + quote(referenced->text()) + ")" : std::string()) +
                            ": the host cannot read referenced models");
            // Returns with the type still empty and the kind at its default, so code that walks
            // the blocks must look at `broken` first.
            block.broken = true;
            return;
        }
        block.type = t;
        if (t == "S-Function") {
            block.kind = BlockKind::SFunction;
            readSFunction(flat, vars, block);
        } else if (const BuiltinType* builtin = findBuiltinType(t)) {
            block.kind = BlockKind::Builtin;
            readBuiltin(flat, vars, *builtin, block);
        } else if (t == "Mux" || t == "Demux") {
            block.kind = t == "Mux" ? BlockKind::Mux : BlockKind::Demux;
            readRouting(flat, vars, block);
        } else if (t == "Outport") {  // a conditional subsystem's holds its value: it has an output
            block.kind = BlockKind::Outport;
            block.inputs = 1;
            // At the root the group is -1 and there is no output; inside a group the one output
            // lets other blocks read the held value.
            block.outputs = flat.group >= 0 ? 1 : 0;
        } else if (t == "Inport") {
            block.kind = BlockKind::Inport;
            block.outputs = 1;
            // A warning only: the block is not marked broken and takes part as a source with one
            // output.
            diag_.warning(flat.line, "'" + who + "': a root-level Inport has nothing to read; it reads zeros");
        } else if (isContinuousType(t)) {
            diag_.error(flat.lineOf(flat.record->field("BlockType")),
                        who + ": BlockType " + quote(t) +
                            " is a continuous-time block; the host simulates discrete models only");
            block.broken = true;
        } else {
            diag_.error(flat.lineOf(flat.record->field("BlockType")),
                        who + ": BlockType " + quote(t) +
                            " is not supported (the README's table of supported block types lists what the host runs)");
            block.broken = true;
        }
    }

    // A parameter's value, evaluated in the block's workspace (a mask's inside a masked
    // subsystem): every built-in parameter but a text setting is evaluated here. Returns the
    // message when it does not evaluate to a real numeric or logical value.
    std::optional<std::string> evaluateParam(const std::string& text, const Workspace& vars, ParamValue& out) {
        // The caller passes a `text` that is a member of `out`, so only values, rows and cols may
        // be written here; the error messages still read the text.
        try {
            mx::MxPtr v = evaluated(text, vars);
            auto elements = realElements(v.get());
            if (!elements) {
                return quote(text) + " is not a real numeric or logical value";
            }
            out.values = std::move(*elements);
            // Elements stay in column order, so element (r, c) is values[r + c * rows]. For an
            // array of more than two dimensions mxGetN multiplies the trailing ones, which keeps
            // rows * cols equal to the element count.
            out.rows = mxGetM(v.get());
            out.cols = mxGetN(v.get());
            return std::nullopt;
        } catch (const ParseError& e) {
            return quote(text) + ": " + e.what();
        }
    }

    // A built-in block: each parameter of its type from the block, else its file's defaults
    // for the type, else the type's own default; then the type's checks.
    void readBuiltin(const FlatBlock& flat, const Workspace& vars, const BuiltinType& type, BlockSpec& block) {
        const std::string& who = block.name;
        block.builtin = std::make_unique<BuiltinConfig>();
        BuiltinConfig& c = *block.builtin;
        c.type = &type;
        // A buffer shared by all built-in blocks to save allocations, hence the clear. Entry i
        // belongs to type.params[i], as does c.params[i].
        std::vector<MdlField>& fields = fields_;  // each parameter's field, nullptr for a default
        fields.clear();
        c.params.reserve(type.params.size());
        for (const ParamSpec& spec : type.params) {
            MdlField f = flat.field(spec.field);
            if (f == nullptr && spec.alias != nullptr) {
                f = flat.field(spec.alias);
            }
            ParamValue& v = c.params.emplace_back();
            v.text = f ? std::string(f->text()) : spec.fallback;
            fields.push_back(f);
            // A text setting is kept as written; evaluating it would take a word for a variable
            // name.
            if (spec.kind != ParamKind::Text) {
                if (auto error = evaluateParam(v.text, vars, v)) {
                    // The loop goes on after an error, so every bad parameter of the block is
                    // reported at once.
                    diag_.error(flat.lineOf(f), who + ": " + spec.field + " " + *error);
                    block.broken = true;
                }
            }
        }
        // The type's checks read the evaluated values, so they run only when all of them are
        // there.
        if (block.broken) {
            return;
        }
        if (auto error = configureBuiltin(c)) {
            // error->param is an index into the type's parameters and so into `fields`, which
            // gives the line of the offending field, or nullptr when a default was used.
            diag_.error(flat.lineOf(fields[error->param]), who + ": " + error->message);
            block.broken = true;
        }
    }

    // Mux `Inputs` and Demux `Outputs`: a count of ports of any width, or a vector of the
    // ports' widths (-1: any).
    void readRouting(const FlatBlock& flat, const Workspace& vars, BlockSpec& block) {
        const bool mux = block.kind == BlockKind::Mux;
        const char* key = mux ? "Inputs" : "Outputs";
        const MdlField f = flat.field(key);
        // Without the field the block has two ports of any width.
        const std::string text = f ? std::string(f->text()) : "2";
        const std::string what = block.name + ": " + key + " " + quote(text);
        std::optional<std::vector<double>> values;
        try {
            mx::MxPtr v = evaluated(text, vars);
            values = realElements(v.get());
        } catch (const ParseError& e) {
            diag_.error(flat.lineOf(f), what + ": " + e.what());
            block.broken = true;
            return;
        }
        // Accepts whole numbers from `low` to 65536, which also keeps the casts to int below in
        // range.
        const auto whole = [](double v, double low) { return std::isfinite(v) && v == std::floor(v) && v >= low && v <= 65536; };
        int ports = 0;
        // A single number is a port count and leaves `widths` empty: "3" gives three ports of any
        // width. A lone -1 is refused, as a count must be at least 1.
        if (values && values->size() == 1 && whole(values->front(), 1)) {
            ports = static_cast<int>(values->front());
        } else if (values && values->size() > 1 &&
                   std::all_of(values->begin(), values->end(), [&](double v) { return v == -1 || whole(v, 1); })) {
            // "[2 -1 3]" gives three ports with widths 2, any and 3.
            for (double v : *values) {
                block.widths.push_back(static_cast<int>(v));
            }
            ports = static_cast<int>(block.widths.size());
        } else {
            diag_.error(flat.lineOf(f), what + " is neither a port count nor a vector of port widths (-1 for any)");
            block.broken = true;
            return;
        }
        (mux ? block.inputs : block.outputs) = ports;
        (mux ? block.outputs : block.inputs) = 1;
    }

    void readSFunction(const FlatBlock& flat, const Workspace& vars, BlockSpec& block) {
        const std::string& who = block.name;
        const MdlField function = flat.field(kFunctionName);
        // An S-Function block without a FunctionName gets "system" as its function.
        block.function = function ? std::string(function->text()) : "system";
        if (block.function == "sf_sfun") {
            diag_.error(flat.lineOf(function), who + ": a Stateflow chart (S-function 'sf_sfun'): the host cannot run charts");
            block.broken = true;
            return;
        }
        const MdlField params = flat.field(kParameters);
        // No parameters is a valid case: the block keeps an empty list and is not broken.
        if (params == nullptr || trim(params->text()).empty()) {
            return;
        }
        std::vector<std::string_view>& pieces = pieces_;
        try {
            splitTopLevel(params->text(), pieces);
        } catch (const ParseError& e) {
            diag_.error(flat.lineOf(params), who + ": Parameters: " + e.what());
            block.broken = true;
            return;
        }
        block.params.reserve(pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            try {
                // A parameter that fails adds nothing, so the ones after it move down a place.
                // That does no harm because the block is marked broken, and going on reports each
                // bad parameter by its number, counted from 1.
                block.params.push_back(parameter(pieces[i], vars));
            } catch (const ParseError& e) {
                diag_.error(flat.lineOf(params), who + ": Parameters: parameter " + std::to_string(i + 1) + " " +
                                           quote(pieces[i]) + ": " + e.what());
                block.broken = true;
            }
        }
    }

    // An S-function's dialog parameter, in the store of parameters: a plain number straight
    // into it, anything else evaluated first.
    mx::MxPtr parameter(std::string_view text, const Workspace& vars) {
        if (const std::optional<double> number = plainNumber(text)) {
            // When the store returns no array for the number, the text goes through the general
            // evaluation below.
            if (mx::MxPtr array = params_.scalar(*number)) {
                return array;
            }
        }
        return params_.keep(evaluated(text, vars));
    }

    // The pieces and fields kept below refer to this file's contents, so it must stay unchanged
    // during the load.
    const MdlFile& file_;
    Workspace& vars_;
    Diagnostics& diag_;
    std::vector<std::string> skipped_;  // callbacks skipped whole
    std::vector<std::string_view> pieces_;  // readSFunction's parameters, views of the field's text
    std::vector<MdlField> fields_;          // readBuiltin's parameter fields
    mx::ArrayStore params_;                 // the S-functions' dialog parameters, which live on in the instances
    ModelSpec spec_;
};

}  // namespace

ModelSpec loadModel(const MdlFile& file, Workspace& workspace, Diagnostics& diagnostics, const LoadOptions& options) {
    // A fresh Loader for each call, so skipped callbacks and buffers do not carry over from one
    // model to the next.
    return Loader(file, workspace, diagnostics).load(options);
}

// Flattens the system, then gives each mask a workspace nested in its parent's and evaluates the
// mask into it. The result keeps a pointer to `base`, which must outlive it.
EvaluatedModel evaluateModel(const MdlFile& file, const MdlRecord& top, const std::string& name,
                             const Workspace& base, Diagnostics& diagnostics, const LoadOptions& options) {
    EvaluatedModel out;
    out.flat = flatten(file, top, name, options.libraries, diagnostics);
    // Must be set before the loop, because workspace(0) returns it as the parent of the outermost
    // masks.
    out.base = &base;
    out.workspaces.reserve(out.flat.masks.size());
    // Scope 0 is the base and scope k is workspaces[k - 1], so a mask with parent 2 needs the
    // second mask done already: parents must come before their children in this list.
    for (const Mask& mask : out.flat.masks) {
        // Each workspace is allocated on its own so that its address holds when the vector or the
        // whole result is moved; the nested ones refer to their parent.
        auto& ws = out.workspaces.emplace_back(
            std::make_unique<Workspace>(&out.workspace(mask.parent), "mask of '" + mask.block + "'"));
        evaluateMask(mask, *ws, diagnostics);
    }
    return out;
}

// Checks the whole text line by line before running it, so a file refused for a long line or a NUL
// byte changes nothing in the workspace.
void readVariables(const std::filesystem::path& file, Workspace& workspace) {
    const std::string name = file.string();
    const std::string content = readRegularFile(file, MdlLimits{}.max_bytes);
    constexpr size_t kMaxLine = size_t{1} << 20;
    int number = 1;
    for (size_t start = 0; start < content.size(); ++number) {
        // A last line without a newline ends at the end of the content. For "a=1\nb=2" the lines
        // end at 3 and 7, and the start then becomes 8, past the size of 7, which ends the loop.
        const size_t end = std::min(content.find('\n', start), content.size());
        const std::string_view text = std::string_view(content).substr(start, end - start);
        if (text.size() > kMaxLine) {
            throw MdlError(name, number, "line longer than " + std::to_string(kMaxLine) + " bytes");
        }
        if (text.find('\0') != std::string_view::npos) {
            throw MdlError(name, number, "NUL byte in the variables file");
        }
        start = end + 1;
    }
    try {
        runScript(content, name, workspace);
    } catch (const ScriptError& e) {
        // Turns the script's error into the MdlError that callers expect, with the file's name and
        // the line.
        throw MdlError(name, e.line(), e.what());
    }
}

}  // namespace sfhost::model
