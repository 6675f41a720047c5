// `sfhost read --flat`: a model after its subsystems, routing, masks and library links are
// resolved, without loading any module: every block by its full path with its dialog
// parameters evaluated as the block will receive them, the lines between the blocks and the
// atomic subsystems.
#include <iostream>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "model.hpp"
#include "model_args.hpp"
#include "model_rtw.hpp"
#include "record_writer.hpp"
#include "report.hpp"
#include "values.hpp"

namespace sfhost::cli {

namespace {

using nlohmann::ordered_json;

// A value as the platform's matrix language writes it: 3, [1 2; 3 4], 'text', int8(5), or
// the size and class of a cell or a struct.
std::string valueText(const mxArray* a) {
    if (mxIsChar(a)) {
        // mxGetString also writes a terminating null, so the buffer is one longer than the text
        // and is cut back afterwards: for 'abc', n is 3, the buffer holds 4 and the result 3.
        const size_t n = mxGetNumberOfElements(a);
        std::string text(n + 1, '\0');
        mxGetString(a, text.data(), n + 1);
        text.resize(n);
        return "'" + text + "'";
    }
    // The value loop below reads plain numbers, so a cell, a struct or another class is turned
    // away here and shown by size and class name, e.g. {1x2 cell}.
    if (!mxIsNumeric(a) && !mxIsLogical(a)) {
        return "{" + std::to_string(mxGetM(a)) + "x" + std::to_string(mxGetN(a)) + " " + mxGetClassName(a) + "}";
    }
    // Elements are stored column by column but written row by row, hence the index i + j * m. [1
    // 2; 3 4] is stored as 1 3 2 4, and row 1, column 0 reads element 1, which is 3. A blank parts
    // columns, and "; " starts each row after the first.
    const size_t m = mxGetM(a);
    const size_t n = mxGetN(a);
    std::string text;
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = 0; j < n; ++j) {
            text += (j > 0 ? " " : i > 0 ? "; " : "") + formatDouble(values::realAt(a, i + j * m));
        }
    }
    // Only a single element stands without brackets. With no rows or no columns the loops add
    // nothing and the result is [], whatever the other dimension was.
    text = m * n == 1 ? text : "[" + text + "]";
    // Double is the class a bare number has in the matrix language, so only other classes are
    // named.
    if (mxGetClassID(a) != mxDOUBLE_CLASS) {
        text = std::string(mxGetClassName(a)) + "(" + text + ")";
    }
    return text;
}

// The S-function parameters come first, then those of a built-in block. Both outputs call this, so
// they list the same strings in the same order.
std::vector<std::string> parameters(const model::BlockSpec& b) {
    std::vector<std::string> out;
    for (const auto& p : b.params) {
        out.push_back(valueText(p.get()));
    }
    // A built-in block's parameters as its record in the model description has them.
    if (b.builtin == nullptr) {
        return out;
    }
    const model::BuiltinConfig& c = *b.builtin;
    // c.params and c.type->params run in parallel: index i gives the value in one and its kind in
    // the other. Skipped entries leave no gap, so when the second of three is not in the record,
    // flatText numbers the third as 2.
    for (size_t i = 0; i < c.params.size(); ++i) {
        if (!model::inRecord(c, i)) {
            continue;
        }
        const model::ParamValue& p = c.params[i];
        // Text goes out as it is stored, without the quotes that valueText puts around a char
        // array.
        if (c.type->params[i].kind == model::ParamKind::Text) {
            out.push_back(p.text);
            continue;
        }
        std::string value;
        // e counts in reading order while the values of a matrix lie column by column. For 2 rows
        // and 3 columns, e = 3 starts the second row (3 % 3 is 0, so "; ") and reads index 0 * 2 +
        // 1 = 1. With a single row both orders agree and e is used directly.
        for (size_t e = 0; e < p.values.size(); ++e) {
            value += (e == 0 ? "" : p.rows > 1 && e % p.cols == 0 ? "; " : " ") +
                     formatDouble(p.values[p.rows > 1 ? (e % p.cols) * p.rows + e / p.cols : e]);
        }
        out.push_back(p.values.size() == 1 ? value : "[" + value + "]");
    }
    return out;
}

std::string groupKind(const model::GroupSpec& g) {
    // The test for both ports has to come first, or a group with both would be reported as merely
    // enabled.
    return g.enable && g.trigger ? "enabled and triggered" : g.enable ? "enabled" : g.trigger ? "triggered" : "atomic";
}

ordered_json flatJson(const model::ModelSpec& spec, const model::Diagnostics& diagnostics) {
    ordered_json blocks = ordered_json::array();
    for (const auto& b : spec.blocks) {
        // A braced list of pairs that each begin with a string becomes a JSON object. The
        // conditional values are wrapped in ordered_json on both sides because a string and null
        // have no common type. A negative group means the block is in no atomic subsystem, and it
        // is tested before the cast, which would turn it into a huge index.
        blocks.push_back({{"path", b.name},
                          {"type", b.type},
                          {"sfunction", b.kind == model::BlockKind::SFunction ? ordered_json(b.function) : ordered_json(nullptr)},
                          {"parameters", parameters(b)},
                          {"subsystem", b.group >= 0 ? ordered_json(spec.groups[static_cast<size_t>(b.group)].path)
                                                     : ordered_json(nullptr)}});
    }
    ordered_json lines = ordered_json::array();
    for (const auto& c : spec.connections) {
        // A connection refers to its blocks by index into spec.blocks, so that vector must keep
        // its order once the connections exist. Ports count from 0 in the model and from 1 in the
        // output.
        lines.push_back({{"src", spec.blocks[c.src_block].name},
                         {"src_port", c.src_port + 1},
                         {"dst", spec.blocks[c.dst_block].name},
                         {"dst_port", c.dst_port + 1}});
    }
    ordered_json groups = ordered_json::array();
    for (const auto& g : spec.groups) {
        groups.push_back({{"path", g.path}, {"kind", groupKind(g)}});
    }
    // In JSON mode readFlat writes no diagnostics to standard error, so the document has to carry
    // them.
    ordered_json messages = ordered_json::array();
    for (const auto& d : diagnostics.items()) {
        messages.push_back(diagnostics.format(d));
    }
    return {{"model", spec.name}, {"file", spec.file},        {"blocks", std::move(blocks)},
            {"lines", std::move(lines)}, {"subsystems", std::move(groups)}, {"diagnostics", std::move(messages)}};
}

std::string flatText(const model::ModelSpec& spec) {
    std::string out = "model " + spec.name + "\n";
    out += "blocks " + std::to_string(spec.blocks.size()) + "\n";
    for (const auto& b : spec.blocks) {
        out += "  " + b.name + "  " + b.type;
        if (b.kind == model::BlockKind::SFunction) {
            out += " " + b.function;
        }
        // Only the text form marks virtual blocks; the JSON form gives each block's subsystem
        // instead.
        if (model::isVirtual(b.kind)) {
            out += " (virtual)";
        }
        out += "\n";
        const auto values = parameters(b);
        for (size_t i = 0; i < values.size(); ++i) {
            out += "    " + std::to_string(i + 1) + ": " + values[i] + "\n";
        }
    }
    out += "lines " + std::to_string(spec.connections.size()) + "\n";
    for (const auto& c : spec.connections) {
        out += "  " + spec.blocks[c.src_block].name + ":" + std::to_string(c.src_port + 1) + " -> " +
               spec.blocks[c.dst_block].name + ":" + std::to_string(c.dst_port + 1) + "\n";
    }
    if (!spec.groups.empty()) {
        out += "subsystems " + std::to_string(spec.groups.size()) + "\n";
        for (const auto& g : spec.groups) {
            out += "  " + g.path + "  " + groupKind(g) + "\n";
        }
    }
    return out;
}

}  // namespace

int readFlat(const std::string& model_file, const std::vector<std::string>& vars,
             const std::vector<std::string>& paths, bool json) {
    model::ModelSpec spec;
    model::Diagnostics diagnostics;
    try {
        // All variable files go into one workspace, in the order given, before loadModel evaluates
        // the model against it.
        Workspace base;
        for (const std::string& v : vars) {
            model::readVariables(v, base);
        }
        const model::MdlFile file = model::readModelTree(model_file);
        // The diagnostics need the path and parts of the file just read, so they are replaced
        // here, before loadModel starts adding to them.
        diagnostics = model::Diagnostics(file.path, file.parts);
        spec = model::loadModel(file, base, diagnostics, {model::libraryPath(model_file, libraryFolders(paths))});
    } catch (const model::MdlError& e) {
        // Without a loaded model nothing goes to standard output, not even a JSON document.
        std::cerr << "sfhost: " << e.what() << "\n";
        return kUsage;
    }
    if (json) {
        std::cout << jsonText(flatJson(spec, diagnostics)) << "\n";
    } else {
        // Diagnostics and model go to separate streams, so the listing can be piped on its own. It
        // is printed even when there are errors; only the status tells.
        std::cerr << diagnostics.render();
        std::cout << flatText(spec);
    }
    return diagnostics.hasErrors() ? kDiagnostic : kOk;
}

}  // namespace sfhost::cli
