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

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The elements of a real numeric or logical array as doubles; nothing for other arrays.
std::optional<std::vector<double>> realElements(const mxArray* a) {
    if ((!mxIsNumeric(a) && !mxIsLogical(a)) || mxIsComplex(a)) {
        return std::nullopt;
    }
    const size_t n = mxGetNumberOfElements(a);
    std::vector<double> out(n);
    const auto* data = static_cast<const unsigned char*>(mxGetData(a));
    auto copy = [&]<class T>(T*) {
        for (size_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, data + i * sizeof(T), sizeof(T));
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
            for (size_t i = 0; i < n; ++i) {
                out[i] = data[i] != 0 ? 1.0 : 0.0;
            }
            break;
        default: return std::nullopt;
    }
    return out;
}

class Loader {
public:
    Loader(const MdlFile& file, Workspace& workspace, Diagnostics& diagnostics)
        : file_(file), vars_(workspace), diag_(diagnostics) {}

    ModelSpec load() {
        const MdlRecord* model = file_.top();  // a Model, or the Library of a block library
        if (model == nullptr) {
            throw MdlError(file_.path, 0, "no Model or Library record (not a model file?)");
        }
        spec_.file = file_.path;
        runCallbacks(*model);
        const MdlRecord* system = file_.child(*model, "System");
        if (const MdlField* name = model->field("Name")) {
            spec_.name = name->value.text;
        } else if (const MdlField* sys_name = system ? system->field("Name") : nullptr) {
            spec_.name = sys_name->value.text;
        } else {
            spec_.name = std::filesystem::path(file_.path).stem().string();
        }
        readSettings(*model);
        if (system == nullptr) {
            diag_.error(model->line, "model " + quote(spec_.name) + " has no System record");
            return std::move(spec_);
        }
        readDefaults(*model);
        for (size_t index : system->children) {
            const MdlRecord& r = file_.at(index);
            if (r.name == "Block") {
                readBlock(r);
            }
        }
        for (size_t index : system->children) {
            const MdlRecord& r = file_.at(index);
            if (r.name == "Line") {
                readLine(r);
            }
        }
        return std::move(spec_);
    }

private:
    std::string path(const std::string& block) const { return spec_.name + "/" + block; }

    // ---- callbacks ---------------------------------------------------------------------------

    // The model's callbacks that define its parameters run into the base workspace; one with
    // a statement the host does not read is skipped whole, with a warning.
    void runCallbacks(const MdlRecord& model) {
        for (const char* name : {"PreLoadFcn", "PostLoadFcn", "InitFcn"}) {
            const MdlField* f = model.field(name);
            if (f == nullptr || trim(f->value.text).empty()) {
                continue;
            }
            ScriptOptions options;
            options.unsupported = Unsupported::SkipScript;
            options.first_line = f->line;
            try {
                const ScriptResult result = runScript(f->value.text, name, vars_, options);
                for (const ScriptWarning& w : result.warnings) {
                    diag_.warning(w.line, w.message);
                }
                if (result.skipped) {
                    skipped_.push_back(name);
                }
            } catch (const ScriptError& e) {
                diag_.error(e.line(), std::string(name) + ": " + e.what());
            }
        }
    }

    // Evaluates a field's text in the workspace; an undefined name says which callbacks were
    // skipped, since one of them may have defined it.
    mx::MxPtr evaluated(std::string_view text) {
        try {
            return evaluate(text, &vars_);
        } catch (const UndefinedNameError& e) {
            if (skipped_.empty()) {
                throw;
            }
            std::string note = " (skipped callback";
            note += skipped_.size() == 1 ? " " : "s ";
            for (size_t i = 0; i < skipped_.size(); ++i) {
                note += (i == 0 ? "" : ", ") + skipped_[i];
            }
            throw ParseError(e.what() + note + ")", e.position());
        }
    }

    // ---- settings ----------------------------------------------------------------------------

    const MdlField* setting(const MdlRecord& model, const MdlRecord* config, std::string_view key) const {
        if (const MdlField* f = model.field(key)) {
            return f;
        }
        if (config == nullptr) {
            return nullptr;
        }
        std::vector<const MdlRecord*> stack = {config};
        while (!stack.empty()) {
            const MdlRecord* r = stack.back();
            stack.pop_back();
            if (const MdlField* f = r->field(key)) {
                return f;
            }
            for (auto it = r->children.rbegin(); it != r->children.rend(); ++it) {
                stack.push_back(&file_.at(*it));
            }
        }
        return nullptr;
    }

    std::optional<double> number(const MdlField& f, const std::string& what) {
        try {
            mx::MxPtr v = evaluated(f.value.text);
            const auto elements = realElements(v.get());
            if (elements && elements->size() == 1) {
                return elements->front();
            }
        } catch (const ParseError& e) {
            diag_.error(f.line, what + " " + quote(f.value.text) + ": " + e.what());
            return std::nullopt;
        }
        diag_.error(f.line, what + " " + quote(f.value.text) + " is not a real number");
        return std::nullopt;
    }

    void readSettings(const MdlRecord& model) {
        const MdlRecord* config = file_.activeConfigSet(model);
        Settings& s = spec_.settings;
        if (const MdlField* type = setting(model, config, "SolverType")) {
            s.variable_step = type->value.text == "Variable-step";
            s.solver_line = type->line;
            if (type->value.text != "Fixed-step" && !s.variable_step) {
                diag_.error(type->line, "SolverType " + quote(type->value.text) +
                                            " is neither \"Fixed-step\" nor \"Variable-step\"");
            }
        }
        const MdlField* solver = setting(model, config, "Solver");
        if (solver == nullptr) {
            solver = setting(model, config, "SolverName");  // what newer releases write
        }
        if (solver != nullptr) {
            static constexpr std::array kVariable = {"ode45", "ode23", "ode113", "ode15s", "ode23s",
                                                     "ode23t", "ode23tb", "odeN", "daessc"};
            const std::string& name = solver->value.text;
            bool variable = name.starts_with("VariableStep");
            for (const char* v : kVariable) {
                variable = variable || name == v;
            }
            s.variable_step = s.variable_step || variable;
            s.solver = name;
            s.solver_line = solver->line;
        }
        // A variable-step solver steps from sample hit to sample hit; its FixedStep is unused.
        const MdlField* step = s.variable_step ? nullptr : setting(model, config, "FixedStep");
        if (step != nullptr) {
            s.fixed_step_line = step->line;
            if (step->value.text != "auto") {
                if (auto v = number(*step, "FixedStep")) {
                    if (!std::isfinite(*v) || *v <= 0.0) {
                        diag_.error(step->line, "FixedStep " + shortened(step->value.text) +
                                                    " must be a finite number greater than 0");
                    } else {
                        s.fixed_step = *v;
                    }
                }
                s.fixed_step_error = !s.fixed_step;
            }
        }
        if (const MdlField* start = setting(model, config, "StartTime")) {
            if (auto v = number(*start, "StartTime")) {
                if (*v != 0.0) {
                    diag_.error(start->line, "StartTime " + shortened(start->value.text) + ": the host starts at 0");
                }
            }
        }
        if (const MdlField* stop = setting(model, config, "StopTime")) {
            if (auto v = number(*stop, "StopTime")) {
                if (std::isnan(*v)) {
                    diag_.error(stop->line, "StopTime " + shortened(stop->value.text) + " is not a number");
                } else if (*v < s.start_time) {
                    diag_.error(stop->line, "StopTime " + shortened(stop->value.text) + " must not be before StartTime");
                } else {
                    s.stop_time = *v;
                }
            }
        }
    }

    // ---- blocks ------------------------------------------------------------------------------

    void readDefaults(const MdlRecord& model) {
        const MdlRecord* defaults = file_.child(model, "BlockParameterDefaults");
        if (defaults == nullptr) {
            return;
        }
        for (size_t index : defaults->children) {
            const MdlRecord& r = file_.at(index);
            if (const MdlField* type = r.field("BlockType"); r.name == "Block" && type) {
                defaults_.emplace(type->value.text, &r);
            }
        }
    }

    // A block's own field, else the default for its type.
    const MdlField* field(const MdlRecord& block, const std::string& type, std::string_view key) const {
        if (const MdlField* f = block.field(key)) {
            return f;
        }
        const auto it = defaults_.find(type);
        return it != defaults_.end() ? it->second->field(key) : nullptr;
    }

    void readBlock(const MdlRecord& r) {
        const MdlField* type = r.field("BlockType");
        const MdlField* name = r.field("Name");
        if (name == nullptr) {
            diag_.error(r.line, "a Block has no Name");
            return;
        }
        BlockSpec block;
        block.name = name->value.text;
        block.line = r.line;
        const std::string who = path(block.name);
        if (const auto [it, added] = names_.emplace(block.name, spec_.blocks.size()); !added) {
            diag_.error(name->line, "duplicate block name " + quote(block.name) + " (first defined on line " +
                                        std::to_string(spec_.blocks[it->second].line) + ")");
            return;
        }
        if (type == nullptr) {
            diag_.error(r.line, who + ": the block has no BlockType");
            block.broken = true;
            spec_.blocks.push_back(std::move(block));
            return;
        }
        if (type->value.text == "ModelReference") {
            const MdlField* referenced = r.field("ModelNameDialog");
            diag_.error(type->line, who + ": a ModelReference block" +
                                        (referenced ? " (model " + quote(referenced->value.text) + ")" : std::string()) +
                                        ": the host cannot read referenced models");
            block.broken = true;
            spec_.blocks.push_back(std::move(block));
            return;
        }
        const std::string& t = type->value.text;
        block.type = t;
        if (t == "S-Function") {
            readSFunction(r, t, who, block);
        } else if (const BuiltinType* builtin = findBuiltinType(t)) {
            readBuiltin(r, *builtin, who, block);
        } else if (isContinuousType(t)) {
            diag_.error(type->line, who + ": BlockType " + quote(t) +
                                        " is a continuous-time block; the host simulates discrete models only");
            block.broken = true;
        } else {
            diag_.error(type->line, who + ": BlockType " + quote(t) +
                                        " is not supported (the README's table of supported block types lists "
                                        "what the host runs)");
            block.broken = true;
        }
        spec_.blocks.push_back(std::move(block));
    }

    // A parameter's value: every built-in parameter but a text setting is evaluated here.
    // Returns the message when it does not evaluate to a real numeric or logical value.
    std::optional<std::string> evaluateParam(const std::string& text, ParamValue& out) {
        try {
            mx::MxPtr v = evaluated(text);
            auto elements = realElements(v.get());
            if (!elements) {
                return quote(text) + " is not a real numeric or logical value";
            }
            out.values = std::move(*elements);
            out.rows = mxGetM(v.get());
            out.cols = mxGetN(v.get());
            return std::nullopt;
        } catch (const ParseError& e) {
            return quote(text) + ": " + e.what();
        }
    }

    // A built-in block: each parameter of its type from the block, else the model's defaults
    // for the type, else the type's own default; then the type's checks.
    void readBuiltin(const MdlRecord& r, const BuiltinType& type, const std::string& who, BlockSpec& block) {
        BuiltinConfig& c = block.builtin;
        c.type = &type;
        std::vector<int> lines;
        for (const ParamSpec& spec : type.params) {
            const MdlField* f = field(r, block.type, spec.field);
            if (f == nullptr && spec.alias != nullptr) {
                f = field(r, block.type, spec.alias);
            }
            ParamValue& v = c.params.emplace_back();
            v.text = f ? f->value.text : spec.fallback;
            lines.push_back(f ? f->line : r.line);
            if (spec.kind != ParamKind::Text) {
                if (auto error = evaluateParam(v.text, v)) {
                    diag_.error(lines.back(), who + ": " + spec.field + " " + *error);
                    block.broken = true;
                }
            }
        }
        if (block.broken) {
            return;
        }
        if (auto error = configureBuiltin(c)) {
            diag_.error(lines[error->param], who + ": " + error->message);
            block.broken = true;
        }
    }

    void readSFunction(const MdlRecord& r, const std::string& type, const std::string& who, BlockSpec& block) {
        const MdlField* function = field(r, type, "FunctionName");
        block.function = function ? function->value.text : "system";
        if (block.function == "sf_sfun") {
            diag_.error(function->line, who + ": a Stateflow chart (S-function 'sf_sfun'): the host cannot run charts");
            block.broken = true;
            return;
        }
        const MdlField* params = field(r, type, "Parameters");
        if (params == nullptr || trim(params->value.text).empty()) {
            return;
        }
        std::vector<std::string> pieces;
        try {
            pieces = splitTopLevel(params->value.text);
        } catch (const ParseError& e) {
            diag_.error(params->line, who + ": Parameters: " + e.what());
            block.broken = true;
            return;
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            try {
                block.params.push_back(evaluated(pieces[i]));
            } catch (const ParseError& e) {
                diag_.error(params->line, who + ": Parameters: parameter " + std::to_string(i + 1) + " " +
                                              quote(pieces[i]) + ": " + e.what());
                block.broken = true;
            }
        }
    }

    // ---- lines -------------------------------------------------------------------------------

    std::optional<int> port(const MdlField& f, const char* what, const MdlField* block) {
        const std::string& text = f.value.text;
        static constexpr std::array kWords = {"trigger", "enable", "state", "ifaction", "Reset"};
        const bool word = std::find(kWords.begin(), kWords.end(), text) != kWords.end() ||
                          text.starts_with("LConn") || text.starts_with("RConn");
        if (word && block != nullptr) {
            diag_.error(f.line, path(block->value.text) + ": " + what + " " + quote(text) + ": the host does not run " +
                                    text + " ports yet");
            return std::nullopt;
        }
        int value = 0;
        bool ok = !text.empty() && text.size() <= 6;
        for (char c : text) {
            ok = ok && c >= '0' && c <= '9';
            value = ok ? value * 10 + (c - '0') : 0;
        }
        if (!ok || value < 1) {
            diag_.error(f.line, std::string(what) + " " + quote(text) + " is not a port number (ports count from 1)");
            return std::nullopt;
        }
        return value - 1;
    }

    std::optional<size_t> block(const MdlField& f, const char* what) {
        const auto it = names_.find(f.value.text);
        if (it == names_.end()) {
            diag_.error(f.line, std::string(what) + " " + quote(f.value.text) + " is not a block of the model");
            return std::nullopt;
        }
        return it->second;
    }

    void readLine(const MdlRecord& line) {
        const MdlField* src_block = line.field("SrcBlock");
        const MdlField* src_port = line.field("SrcPort");
        std::optional<size_t> src;
        std::optional<int> src_index;
        if (src_block == nullptr || src_port == nullptr) {
            if (src_block != nullptr || src_port != nullptr) {
                diag_.error(line.line, "a Line needs both SrcBlock and SrcPort");
                return;
            }
            diag_.warning(line.line, "a Line has no source; what it drives stays unconnected");
        } else {
            src = block(*src_block, "SrcBlock");
            src_index = port(*src_port, "SrcPort", src_block);
        }
        // The line itself and every Branch below it may name a destination.
        std::vector<const MdlRecord*> stack = {&line};
        while (!stack.empty()) {
            const MdlRecord* r = stack.back();
            stack.pop_back();
            for (auto it = r->children.rbegin(); it != r->children.rend(); ++it) {
                if (file_.at(*it).name == "Branch") {
                    stack.push_back(&file_.at(*it));
                }
            }
            const MdlField* dst_block = r->field("DstBlock");
            const MdlField* dst_port = r->field("DstPort");
            if (dst_block == nullptr && dst_port == nullptr) {
                continue;
            }
            if (dst_block == nullptr || dst_port == nullptr) {
                diag_.error(r->line, std::string("a ") + (r == &line ? "Line" : "Branch") +
                                         " needs both DstBlock and DstPort");
                continue;
            }
            const auto dst = block(*dst_block, "DstBlock");
            const auto dst_index = port(*dst_port, "DstPort", dst_block);
            if (src && src_index && dst && dst_index) {
                spec_.connections.push_back({*src, *src_index, *dst, *dst_index, dst_block->line});
            }
        }
    }

    const MdlFile& file_;
    Workspace& vars_;
    Diagnostics& diag_;
    std::vector<std::string> skipped_;  // callbacks skipped whole
    ModelSpec spec_;
    std::unordered_map<std::string, size_t> names_;
    std::unordered_map<std::string, const MdlRecord*> defaults_;
};

}  // namespace

ModelSpec loadModel(const MdlFile& file, Workspace& workspace, Diagnostics& diagnostics) {
    return Loader(file, workspace, diagnostics).load();
}

void readVariables(const std::filesystem::path& file, Workspace& workspace) {
    const std::string name = file.string();
    const std::string content = readRegularFile(file, MdlLimits{}.max_bytes);
    constexpr size_t kMaxLine = size_t{1} << 20;
    int number = 1;
    for (size_t start = 0; start < content.size(); ++number) {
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
        throw MdlError(name, e.line(), e.what());
    }
}

}  // namespace sfhost::model
