#include "mask.hpp"

#include <cctype>

namespace sfhost::model {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool isIdentifier(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// `text` cut at each `separator` that stands outside parentheses and quotes.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == separator && depth == 0) {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.emplace_back(text.substr(start));
    return out;
}

std::string text(const MdlRecord& r, std::string_view key) {
    const MdlField* f = r.field(key);
    return f != nullptr ? f->value.text : std::string();
}

// "popup(Input|Output)" -> popup with its choices.
void setStyle(MaskParameter& p, std::string_view style) {
    style = trim(style);
    const auto open = style.find('(');
    if (open == std::string_view::npos || !style.ends_with(')')) {
        p.style = std::string(style.empty() ? "edit" : style);
        return;
    }
    p.style = std::string(trim(style.substr(0, open)));
    for (std::string& choice : split(style.substr(open + 1, style.size() - open - 2), '|')) {
        p.choices.emplace_back(trim(choice));
    }
}

// MaskVariables "pin=@1;mode=&2;" with the prompts, styles and values joined by | and ,.
std::vector<MaskParameter> oldStyle(const MdlRecord& block) {
    const std::vector<std::string> prompts = split(text(block, "MaskPromptString"), '|');
    const std::vector<std::string> styles = split(text(block, "MaskStyleString"), ',');
    const std::vector<std::string> values = split(text(block, "MaskValueString"), '|');
    std::vector<MaskParameter> out;
    for (const std::string& entry : split(text(block, "MaskVariables"), ';')) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        MaskParameter p;
        p.name = std::string(trim(std::string_view(entry).substr(0, eq)));
        const std::string_view ref = trim(std::string_view(entry).substr(eq + 1));
        p.evaluate = !ref.starts_with('&');
        size_t index = 0;
        for (char c : ref.substr(ref.empty() ? 0 : 1)) {
            index = std::isdigit(static_cast<unsigned char>(c)) && index < 100000 ? index * 10 + (c - '0') : index;
        }
        index = index > 0 ? index - 1 : out.size();
        p.prompt = index < prompts.size() ? prompts[index] : p.name;
        setStyle(p, index < styles.size() ? styles[index] : "edit");
        p.value = index < values.size() ? values[index] : std::string();
        out.push_back(std::move(p));
    }
    return out;
}

bool onOff(const MdlRecord& r, std::string_view key, bool otherwise) {
    const MdlField* f = r.field(key);
    return f == nullptr ? otherwise : f->value.text != "off";
}

// One parameter of a Simulink.Mask object or of a <Mask>: its fields, and its choices in a
// TypeOptions array (Cell fields) or record (Option fields).
MaskParameter newStyleParameter(const MdlFile& file, const MdlRecord& r, bool evaluate_default) {
    MaskParameter p;
    p.name = text(r, "Name");
    p.prompt = r.field("Prompt") ? text(r, "Prompt") : p.name;
    setStyle(p, text(r, "Type"));
    p.evaluate = onOff(r, "Evaluate", evaluate_default);
    p.value = text(r, "Value");
    for (size_t index : r.children) {
        const MdlRecord& options = file.at(index);
        const MdlField* prop = options.field("PropName");
        if (options.name == "TypeOptions" || (prop && prop->value.text == "TypeOptions")) {
            for (const MdlField& f : options.fields) {
                if (f.key == "Cell" || f.key == "Option") {
                    p.choices.push_back(f.value.text);
                }
            }
        }
    }
    return p;
}

// The parameters under a mask object, in file order: objects of class Simulink.MaskParameter,
// or in an array of that type, or MaskParameter records.
std::vector<MaskParameter> newStyle(const MdlFile& file, const MdlRecord& mask, bool evaluate_default) {
    std::vector<MaskParameter> out;
    for (size_t index : mask.children) {
        const MdlRecord& r = file.at(index);
        const bool array = r.name == "Array" && text(r, "Type") == "Simulink.MaskParameter";
        if (array) {
            for (size_t inner : r.children) {
                if (file.at(inner).name == "Object") {
                    out.push_back(newStyleParameter(file, file.at(inner), evaluate_default));
                }
            }
        } else if (r.name == "MaskParameter" || (r.name == "Object" && text(r, "$ClassName") == "Simulink.MaskParameter")) {
            out.push_back(newStyleParameter(file, r, evaluate_default));
        }
    }
    return out;
}

mx::MxPtr textArray(const std::string& value) { return mx::MxPtr(mxCreateString(value.c_str())); }
mx::MxPtr scalar(double value) { return mx::MxPtr(mxCreateDoubleScalar(value)); }

Variables copy(const Variables& vars) {
    Variables out;
    for (const auto& [name, value] : vars) {
        out.emplace(name, mx::MxPtr(mxDuplicateArray(value.get())));
    }
    return out;
}

}  // namespace

bool evaluateByDefault(const MdlFile& file, const MdlRecord& top) {
    if (const MdlRecord* defaults = file.child(top, "MaskParameterDefaults")) {
        return onOff(*defaults, "Evaluate", true);
    }
    if (const MdlRecord* defaults = file.child(top, "MaskDefaults")) {
        if (const MdlRecord* parameter = file.child(*defaults, "MaskParameter")) {
            return onOff(*parameter, "Evaluate", true);
        }
    }
    return true;
}

std::optional<Mask> readMask(const MdlFile& file, const MdlRecord& block, bool evaluate_default) {
    Mask mask;
    mask.line = block.line;
    if (block.field("MaskVariables") || block.field("MaskPromptString")) {
        mask.parameters = oldStyle(block);
        mask.initialization = text(block, "MaskInitialization");
        return mask;
    }
    for (size_t index : block.children) {
        const MdlRecord& r = file.at(index);
        const bool object = r.name == "Object" &&
                            (text(r, "$PropName") == "MaskObject" || text(r, "$ClassName") == "Simulink.Mask");
        if (object || r.name == "Mask") {
            mask.parameters = newStyle(file, r, evaluate_default);
            mask.initialization = text(r, "Initialization");
            return mask;
        }
    }
    if (block.field("MaskInitialization")) {
        mask.initialization = text(block, "MaskInitialization");
        return mask;
    }
    return std::nullopt;
}

Variables evaluateMask(const Mask& mask, const Variables& parent, Diagnostics& diag) {
    Variables vars = copy(parent);
    // Parameters are evaluated in the parent's workspace, one after the other: a later one does
    // not see an earlier one.
    std::vector<std::pair<std::string, mx::MxPtr>> values;
    for (const MaskParameter& p : mask.parameters) {
        const std::string who = "'" + mask.block + "': mask parameter " + quote(p.name) + " (" + quote(p.prompt) + ")";
        if (!isIdentifier(p.name)) {
            diag.error(mask.line, who + ": " + quote(p.name) + " is not a variable name");
            continue;
        }
        if (p.style == "popup" || p.style == "listbox" || p.style == "radiobutton") {
            if (!p.evaluate) {
                values.emplace_back(p.name, textArray(p.value));
                continue;
            }
            size_t k = 0;
            while (k < p.choices.size() && p.choices[k] != p.value) {
                ++k;
            }
            if (k == p.choices.size()) {
                diag.error(mask.line, who + ": " + quote(p.value) + " is not one of its choices");
                continue;
            }
            values.emplace_back(p.name, scalar(static_cast<double>(k + 1)));
            continue;
        }
        if (p.style == "checkbox") {
            if (p.value != "on" && p.value != "off") {
                diag.error(mask.line, who + ": a checkbox is 'on' or 'off', not " + quote(p.value));
                continue;
            }
            values.emplace_back(p.name, p.evaluate ? scalar(p.value == "on" ? 1.0 : 0.0) : textArray(p.value));
            continue;
        }
        if (!p.evaluate) {
            values.emplace_back(p.name, textArray(p.value));
            continue;
        }
        try {
            values.emplace_back(p.name, parseLiteral(p.value, &parent));
        } catch (const ParseError& e) {
            diag.error(mask.line, who + ": value " + quote(p.value) + " does not evaluate: " + e.what());
        }
    }
    for (auto& [name, value] : values) {
        vars.insert_or_assign(name, std::move(value));
    }
    // The initialization code: its assignments, one statement at a time.
    for (const std::string& line : split(mask.initialization, '\n')) {
        for (const std::string& piece : split(line, ';')) {
            std::string_view statement = trim(piece);
            if (const auto comment = statement.find('%'); comment == 0) {
                continue;
            }
            if (statement.empty()) {
                continue;
            }
            const auto eq = statement.find('=');
            const bool assignment = eq != std::string_view::npos && eq + 1 < statement.size() &&
                                    statement[eq + 1] != '=' && isIdentifier(trim(statement.substr(0, eq)));
            const std::string who = "mask of '" + mask.block + "': initialization statement " + quote(statement);
            if (!assignment) {
                diag.warning(mask.line, who + " skipped: only assignments are run");
                continue;
            }
            try {
                mx::MxPtr value = parseLiteral(trim(statement.substr(eq + 1)), &vars);
                vars.insert_or_assign(std::string(trim(statement.substr(0, eq))), std::move(value));
            } catch (const ParseError& e) {
                diag.warning(mask.line, who + " skipped: " + e.what());
            }
        }
    }
    return vars;
}

}  // namespace sfhost::model
