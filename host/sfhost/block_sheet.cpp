// Reading a module's data sheet and rendering it as text, JSON and Markdown.
#include "block_sheet.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <sstream>

#include "runtime_param.hpp"
#include "sfblock_sheet.h"

namespace sfhost::cli {

namespace {

// More than any block can declare; a larger count is not a sheet.
constexpr int kMaxSheetCount = 65536;
// Texts longer than this are not a sheet's.
constexpr size_t kMaxSheetText = 4096;

std::string text(const Module& module, const char* value, const char* what) {
    if (value == nullptr) {
        throw LoadError(module.path().string() + ": data sheet without " + what);
    }
    const size_t length = strnlen(value, kMaxSheetText + 1);
    if (length > kMaxSheetText) {
        throw LoadError(module.path().string() + ": data sheet " + what + " too long");
    }
    return std::string(value, length);
}

// A rule word the renderings switch on: one of `words`.
template <size_t N>
std::string word(const Module& module, const char* value, const char* what, const std::array<const char*, N>& words) {
    std::string got = text(module, value, what);
    if (std::none_of(words.begin(), words.end(), [&](const char* w) { return got == w; })) {
        throw LoadError(module.path().string() + ": data sheet " + what + " '" + got + "' is not known");
    }
    return got;
}

int count(const Module& module, int value, const void* items, const char* what) {
    if (value < 0 || value > kMaxSheetCount || (value > 0 && items == nullptr)) {
        throw LoadError(module.path().string() + ": data sheet " + what + " count " + std::to_string(value) +
                        " out of range");
    }
    return value;
}

constexpr std::array<const char*, 4> kFeeds = {"entry", "sample period", "run-time parameter", "nothing"};
constexpr std::array<const char*, 4> kRead = {"scalar", "list", "first element", "not read"};
constexpr std::array<const char*, 4> kKinds = {"int32", "double", "uint8", "real vector"};
constexpr std::array<const char*, 4> kWidths = {"dynamic", "fixed", "parameter", "half parameter"};
constexpr std::array<const char*, 3> kSampleTimes = {"inherited", "last parameter", "last parameter if positive"};
constexpr std::array<const char*, 4> kOutputs = {"none", "first element", "whole width", "first parameter copy"};
constexpr std::array<const char*, 2> kTunability = {"after ports", "after count test"};

std::string paramName(const BlockSheet& sheet, size_t k) { return sheet.params[k].name.value_or("none"); }

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What sizes the outputs from parameter k, if it does: "width of output 0", "half the width ...".
std::optional<std::string> sizes(const BlockSheet& sheet, size_t k) {
    if ((sheet.output_width != "parameter" && sheet.output_width != "half parameter") ||
        static_cast<size_t>(sheet.output_width_value) != k) {
        return std::nullopt;
    }
    const std::string outputs = sheet.outputs == 1 ? "output 0" : "every output";
    return sheet.output_width == "parameter" ? "the width of " + outputs
                                             : "half the width of " + outputs + " (truncated)";
}

std::string feedsProse(const BlockSheet& sheet, size_t k) {
    const SheetParam& p = sheet.params[k];
    std::string out;
    if (p.feeds == "entry") {
        const SheetEntry& e = sheet.entries[static_cast<size_t>(p.entry)];
        out = "entry " + std::to_string(p.entry + 1) + " " + e.name + " (" + e.kind + ")";
    } else if (p.feeds == "sample period") {
        out = "the sample period";
    } else if (p.feeds == "run-time parameter") {
        out = "run-time parameter " + *p.name + " (" + dtypeName(p.runtime_type) + ")";
    } else {
        out = "nothing (counted, never read)";
    }
    if (const auto width = sizes(sheet, k)) {
        out += "; " + *width;
    }
    if (sheet.output == "first parameter copy" && k == 0) {
        out += "; output 0 in simulation";
    }
    return out;
}

std::string inputsProse(const BlockSheet& sheet) {
    if (sheet.inputs == 0) {
        return "none";
    }
    std::string out = plural(sheet.inputs, "input", "inputs") + ", dynamically sized; input 0 direct feedthrough";
    if (sheet.inputs > 1) {
        out += ", the others not";
    }
    return out;
}

std::string outputsProse(const BlockSheet& sheet) {
    if (sheet.outputs == 0) {
        return "none";
    }
    std::string out = plural(sheet.outputs, "output", "outputs") + ", ";
    const std::string param = std::to_string(sheet.output_width_value);
    if (sheet.output_width == "dynamic") {
        out += "dynamically sized";
    } else if (sheet.output_width == "fixed") {
        out += "width " + param;
    } else {
        const std::string name = paramName(sheet, static_cast<size_t>(sheet.output_width_value));
        out += (sheet.output_width == "parameter" ? "width from parameter " : "width half of parameter ") + param +
               " (" + name + ") by the integer rule";
    }
    return out;
}

std::string sampleTimeProse(const BlockSheet& sheet) {
    const size_t last = sheet.params.size() - 1;
    const std::string param = "parameter " + std::to_string(last) + " (" + paramName(sheet, last) + ")";
    if (sheet.sample_time == "inherited") {
        return "inherited (-1), offset 0";
    }
    if (sheet.sample_time == "last parameter") {
        return param + " as the period, unchanged, offset 0";
    }
    return param + " as the period when it is numeric and its first element is above 0, else inherited; offset 0";
}

std::string outputRuleProse(const BlockSheet& sheet) {
    if (sheet.output == "none") {
        return "nothing (no outputs)";
    }
    if (sheet.output == "first element") {
        return "0.0 into element 0 of output 0";
    }
    if (sheet.output == "whole width") {
        return "0.0 into every element of output 0";
    }
    return "element 0 of parameter 0 (" + paramName(sheet, 0) + ") into element 0 of output 0";
}

struct RuntimeParam {
    int index;
    std::string name;
    std::string dtype;
    size_t dialog_index;
};

std::vector<RuntimeParam> runtimeParams(const BlockSheet& sheet) {
    std::vector<RuntimeParam> out;
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        if (sheet.params[k].feeds == "run-time parameter") {
            out.push_back({static_cast<int>(out.size()), *sheet.params[k].name, dtypeName(sheet.params[k].runtime_type), k});
        }
    }
    return out;
}

std::string runtimeProse(const BlockSheet& sheet) {
    std::string out;
    for (const RuntimeParam& r : runtimeParams(sheet)) {
        out += (out.empty() ? "" : ", ") + std::to_string(r.index) + " " + r.name + " (" + r.dtype +
               ", from parameter " + std::to_string(r.dialog_index) + ")";
    }
    return out.empty() ? "none" : out;
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : separator) + item;
    }
    return out;
}

std::string padded(std::string text, size_t width) {
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

}  // namespace

std::optional<BlockSheet> readSheet(const Module& module) {
    const void* description = module.methods().frameDescription;
    if (description == nullptr) {
        return std::nullopt;
    }
    const auto* sheet = static_cast<const sfbSheet*>(description);
    if (std::memcmp(sheet->magic, SFB_SHEET_MAGIC, sizeof sheet->magic) != 0) {
        throw LoadError(module.path().string() + ": the frame's description is not a data sheet");
    }
    if (sheet->version != SFB_SHEET_VERSION) {
        throw LoadError(module.path().string() + ": data sheet version " + std::to_string(sheet->version) +
                        ", this host reads version " + std::to_string(SFB_SHEET_VERSION));
    }
    BlockSheet out;
    out.sfunction = text(module, sheet->sfunction, "S-function name");
    if (out.sfunction != module.name()) {
        throw LoadError(module.path().string() + ": data sheet of '" + out.sfunction + "', not '" + module.name() + "'");
    }
    out.subsystem = text(module, sheet->subsystem, "subsystem");
    out.purpose = text(module, sheet->purpose, "purpose");
    out.inputs = count(module, sheet->numInputs, sheet, "input");
    out.outputs = count(module, sheet->numOutputs, sheet, "output");
    out.output_width = word(module, sheet->outputWidth, "output width rule", kWidths);
    out.output_width_value = sheet->outputWidthValue;
    out.sample_time = word(module, sheet->sampleTime, "sample-time rule", kSampleTimes);
    out.output = word(module, sheet->output, "output rule", kOutputs);
    out.tunability = word(module, sheet->tunability, "tunability", kTunability);
    out.options = sheet->options;

    const int entries = count(module, sheet->numEntries, sheet->entries, "entry");
    for (int i = 0; i < entries; ++i) {
        const sfbSheetEntry& e = sheet->entries[i];
        out.entries.push_back({text(module, e.name, "entry name"), word(module, e.kind, "entry kind", kKinds)});
    }
    const int params = count(module, sheet->numParams, sheet->params, "parameter");
    if (params == 0) {
        throw LoadError(module.path().string() + ": data sheet without parameters");
    }
    for (int k = 0; k < params; ++k) {
        const sfbSheetParam& p = sheet->params[k];
        SheetParam param;
        param.feeds = word(module, p.feeds, "parameter use", kFeeds);
        param.read = word(module, p.read, "parameter reading", kRead);
        if (param.feeds != "nothing") {
            param.name = text(module, p.name, "parameter name");
        }
        param.entry = param.feeds == "entry" ? p.entry : -1;
        if (param.feeds == "entry" && (param.entry < 0 || param.entry >= entries)) {
            throw LoadError(module.path().string() + ": data sheet parameter " + std::to_string(k) +
                            " feeds an entry the record does not have");
        }
        param.runtime_type = param.feeds == "run-time parameter" ? p.runTimeType : -1;
        out.params.push_back(std::move(param));
    }
    if ((out.output_width == "parameter" || out.output_width == "half parameter") &&
        (out.output_width_value < 0 || out.output_width_value >= params)) {
        throw LoadError(module.path().string() + ": data sheet width parameter out of range");
    }
    out.entry_points = module.exports();
    return out;
}

std::string purposeSentence(const BlockSheet& sheet) {
    std::string out = sheet.purpose;
    if (!out.empty()) {
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    }
    return out + ".";
}

std::string libraryPath(const BlockSheet& sheet) { return "sfblocks/" + sheet.subsystem + "/" + sheet.sfunction; }

std::string maskPrompt(const std::string& name) {
    // Words at underscores, where a small letter meets a capital and where a digit or a capital
    // meets a capitalised word ("I2C1Pin", "SCLRise"), except after a lone small letter, which
    // belongs to the word ("xCYCLES", "xNum"). Single letters and words with capitals past their
    // first letter or with digits are kept as written, the rest in small letters but the first
    // word's first letter.
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            words.push_back(current);
            current.clear();
        }
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '_') {
            flush();
            continue;
        }
        const auto at = [&](size_t j) { return j < name.size() ? static_cast<unsigned char>(name[j]) : '\0'; };
        const bool capital_word = std::isupper(at(i)) && std::islower(at(i + 1));
        if (current.size() > 1 && std::isupper(at(i)) &&
            (std::islower(at(i - 1)) || ((std::isdigit(at(i - 1)) || std::isupper(at(i - 1))) && capital_word))) {
            flush();
        }
        current += c;
    }
    flush();
    std::string out;
    for (size_t w = 0; w < words.size(); ++w) {
        std::string piece = words[w];
        const bool keep = piece.size() == 1 || std::any_of(piece.begin() + 1, piece.end(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
        });
        if (!keep) {
            std::transform(piece.begin(), piece.end(), piece.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        }
        if (w == 0) {
            piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
        }
        out += (out.empty() ? "" : " ") + piece;
    }
    return out;
}

std::string maskDefault(const BlockSheet& sheet, size_t position) {
    const SheetParam& p = sheet.params[position];
    if (p.feeds == "sample period") {
        return "-1";
    }
    if (sizes(sheet, position)) {
        return sheet.output_width == "half parameter" ? "2" : "1";
    }
    if (p.read == "list") {
        return "[0]";
    }
    return "0";
}

std::string sheetText(const BlockSheet& sheet) {
    std::ostringstream out;
    out << sheet.sfunction << ": " << sheet.purpose << "\n";
    auto row = [&](const std::string& key, const std::string& value) { out << "  " << padded(key, 14) << value << "\n"; };
    row("Subsystem", sheet.subsystem + " (library block " + libraryPath(sheet) + ")");
    row("Inputs", inputsProse(sheet));
    row("Outputs", outputsProse(sheet));
    row("Sample time", sampleTimeProse(sheet));
    row("Output rule", outputRuleProse(sheet));
    row("Run-time", runtimeProse(sheet));
    row("Entry points", joined(sheet.entry_points, ", "));

    out << "\n  Dialog parameters (" << sheet.params.size() << ")\n";
    size_t name_width = 4;
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        name_width = std::max(name_width, paramName(sheet, k).size());
    }
    out << "    " << padded("#", 4) << padded("Name", name_width + 2) << padded("Read", 15) << padded("Default", 9)
        << "Feeds\n";
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        const bool named = sheet.params[k].name.has_value();
        out << "    " << padded(std::to_string(k), 4) << padded(paramName(sheet, k), name_width + 2)
            << padded(sheet.params[k].read, 15) << padded(named ? maskDefault(sheet, k) : "-", 9)
            << feedsProse(sheet, k) << "\n";
    }

    if (sheet.entries.empty()) {
        out << "\n  Record        no record\n";
    } else {
        out << "\n  Record SFcnParamSettings (" << plural(static_cast<int>(sheet.entries.size()), "entry", "entries")
            << ")\n";
        for (size_t i = 0; i < sheet.entries.size(); ++i) {
            out << "    " << padded(std::to_string(i + 1), 4) << padded(sheet.entries[i].name, name_width + 2)
                << sheet.entries[i].kind << "\n";
        }
    }
    return out.str();
}

nlohmann::ordered_json sheetJson(const BlockSheet& sheet) {
    using json = nlohmann::ordered_json;
    json params = json::array();
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        const SheetParam& p = sheet.params[k];
        json item;
        item["position"] = k;
        item["name"] = p.name ? json(*p.name) : json(nullptr);
        item["read"] = p.read;
        item["feeds"] = p.feeds;
        item["entry"] = p.entry >= 0 ? json(sheet.entries[static_cast<size_t>(p.entry)].name) : json(nullptr);
        const auto width = sizes(sheet, k);
        item["sizes_outputs"] = width ? json(sheet.output_width == "parameter" ? "width" : "half width") : json(nullptr);
        item["mask"] = p.name ? json{{"prompt", maskPrompt(*p.name)}, {"default", maskDefault(sheet, k)}} : json(nullptr);
        params.push_back(std::move(item));
    }
    json inputs = json::array();
    for (int port = 0; port < sheet.inputs; ++port) {
        inputs.push_back({{"port", port}, {"width", DYNAMICALLY_SIZED}, {"direct_feedthrough", port == 0}});
    }
    json outputs = json::array();
    for (int port = 0; port < sheet.outputs; ++port) {
        json item{{"port", port}, {"width_rule", sheet.output_width}};
        item["width"] = sheet.output_width == "dynamic" ? json(DYNAMICALLY_SIZED)
                        : sheet.output_width == "fixed" ? json(sheet.output_width_value)
                                                        : json(nullptr);
        item["param"] = sheet.output_width == "parameter" || sheet.output_width == "half parameter"
                            ? json(sheet.output_width_value)
                            : json(nullptr);
        outputs.push_back(std::move(item));
    }
    json record = nullptr;
    if (!sheet.entries.empty()) {
        record = json::array();
        for (const SheetEntry& e : sheet.entries) {
            record.push_back({{"name", e.name}, {"kind", e.kind}});
        }
    }
    json runtime = json::array();
    for (const RuntimeParam& r : runtimeParams(sheet)) {
        runtime.push_back({{"index", r.index}, {"name", r.name}, {"dtype", r.dtype}, {"dialog_index", r.dialog_index}});
    }
    json doc;
    doc["sfunction"] = sheet.sfunction;
    doc["subsystem"] = sheet.subsystem;
    doc["purpose"] = sheet.purpose;
    doc["library_block"] = libraryPath(sheet);
    doc["params"] = std::move(params);
    doc["inputs"] = std::move(inputs);
    doc["outputs"] = std::move(outputs);
    doc["sample_time"] = {{"rule", sheet.sample_time},
                          {"param", sheet.sample_time == "inherited" ? json(nullptr) : json(sheet.params.size() - 1)},
                          {"offset", 0.0}};
    doc["output_rule"] = sheet.output;
    doc["record"] = std::move(record);
    doc["runtime_params"] = std::move(runtime);
    doc["tunability"] = sheet.tunability;
    doc["options"] = sheet.options;
    doc["entry_points"] = sheet.entry_points;
    return doc;
}

std::string sheetMarkdown(const std::vector<BlockSheet>& sheets) {
    std::ostringstream out;
    out << "# Block data sheets\n\n"
           "What each block of the library declares and exports, as its module describes itself: the\n"
           "output of `sfhost sheet --all --markdown` over the built modules. Do not edit: a test fails\n"
           "when this file and the modules disagree. Parameter positions count from 0, record entries\n"
           "from 1; \"Default\" is the value the block's mask in the block library `sfblocks` starts with.\n";
    std::string subsystem;
    for (const BlockSheet& sheet : sheets) {
        if (sheet.subsystem != subsystem) {
            subsystem = sheet.subsystem;
            out << "\n## " << subsystem << "\n";
        }
        out << "\n### " << sheet.sfunction << "\n\n";
        out << purposeSentence(sheet) << "\n\n";
        out << "| | |\n|---|---|\n";
        out << "| S-function | `" << sheet.sfunction << "` |\n";
        out << "| Library block | `" << libraryPath(sheet) << "` |\n";
        out << "| Inputs | " << inputsProse(sheet) << " |\n";
        out << "| Outputs | " << outputsProse(sheet) << " |\n";
        out << "| Sample time | " << sampleTimeProse(sheet) << " |\n";
        out << "| Output rule | " << outputRuleProse(sheet) << " |\n";
        out << "| Run-time parameters | " << runtimeProse(sheet) << " |\n";
        std::vector<std::string> points;
        for (const auto& p : sheet.entry_points) {
            points.push_back("`" + p + "`");
        }
        out << "| Entry points | " << joined(points, ", ") << " |\n\n";
        out << "| # | Parameter | Read | Default | Feeds |\n|---|---|---|---|---|\n";
        for (size_t k = 0; k < sheet.params.size(); ++k) {
            const bool named = sheet.params[k].name.has_value();
            out << "| " << k << " | " << (named ? "`" + *sheet.params[k].name + "`" : "none") << " | "
                << sheet.params[k].read << " | " << (named ? "`" + maskDefault(sheet, k) + "`" : "-") << " | "
                << feedsProse(sheet, k) << " |\n";
        }
        if (sheet.entries.empty()) {
            out << "\nRecord: none.\n";
        } else {
            out << "\nRecord `SFcnParamSettings`:\n\n| # | Entry | Kind |\n|---|---|---|\n";
            for (size_t i = 0; i < sheet.entries.size(); ++i) {
                out << "| " << i + 1 << " | `" << sheet.entries[i].name << "` | " << sheet.entries[i].kind << " |\n";
            }
        }
    }
    return out.str();
}

}  // namespace sfhost::cli
