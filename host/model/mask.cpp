/*
 * Brings the mask layouts a block can carry into one Mask, then turns that Mask into variables of
 * a workspace. readMask tries the layouts in a fixed order and returns at the first that matches;
 * the flag from evaluateByDefault reaches only parameters of the newer layouts, since the old one
 * marks evaluation in each entry. readMask leaves Mask::block and Mask::parent at their defaults,
 * and evaluateMask puts the block in its messages, so it has to be filled in between the two
 * calls. Problems with one parameter go to Diagnostics and the loop carries on with the next.
 */
#include "mask.hpp"

#include <algorithm>
#include <cctype>

#include "evaluator.hpp"
#include "script.hpp"

namespace sfhost::model {

namespace {

// The fields that make a block masked, which every block is searched for.
const MdlKey kMaskVariables("MaskVariables");
const MdlKey kMaskPromptString("MaskPromptString");
// Tested last in readMask: alone it makes a mask without parameters.
const MdlKey kMaskInitialization("MaskInitialization");

// The first character must be a letter, so a leading underscore is refused. The casts matter
// because the <cctype> functions are undefined for negative char values.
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
    // One count serves all three kinds of bracket; which closer matches which opener is not
    // checked.
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            // Only the same quote character closes a string, so brackets and separators inside it
            // are plain text. A doubled quote closes and reopens at once, which keeps the string
            // whole.
            quote = c == quote ? 0 : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            // A closer without an opener is ignored; a negative depth would stop every later
            // separator from cutting.
            --depth;
        } else if (c == separator && depth == 0) {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is added even when empty, so the result is never empty: "" gives one empty
    // piece, and "a;b;" gives "a", "b" and "".
    out.emplace_back(text.substr(start));
    return out;
}

// A missing field and an empty one both give ""; callers that must tell them apart test the field
// first.
std::string text(const MdlRecord& r, std::string_view key) {
    const MdlField f = r.field(key);
    return f ? std::string(f->text()) : std::string();
}

// "popup(Input|Output)" -> popup with its choices.
void setStyle(MaskParameter& p, std::string_view style) {
    style = trim(style);
    // Without an opening parenthesis and a closing one at the very end, the whole text is the
    // style, and blank text means edit.
    const auto open = style.find('(');
    if (open == std::string_view::npos || !style.ends_with(')')) {
        p.style = std::string(style.empty() ? "edit" : style);
        return;
    }
    p.style = std::string(trim(style.substr(0, open)));
    // The count drops the name and both parentheses: for "popup(Input|Output)" open is 5 and the
    // size 19, so 12 characters from position 6 are cut into two choices.
    for (std::string& choice : split(style.substr(open + 1, style.size() - open - 2), '|')) {
        p.choices.emplace_back(trim(choice));
    }
}

// MaskVariables "pin=@1;mode=&2;" with the prompts, styles and values joined by | and ,.
std::vector<MaskParameter> oldStyle(const MdlRecord& block) {
    // The three lists are matched by position. Styles are joined by commas, and a comma inside
    // popup(...) does not cut because split tracks parentheses.
    const std::vector<std::string> prompts = split(text(block, "MaskPromptString"), '|');
    const std::vector<std::string> styles = split(text(block, "MaskStyleString"), ',');
    const std::vector<std::string> values = split(text(block, "MaskValueString"), '|');
    std::vector<MaskParameter> out;
    for (const std::string& entry : split(text(block, "MaskVariables"), ';')) {
        const auto eq = entry.find('=');
        // Also drops the empty piece that a closing ';' leaves.
        if (eq == std::string::npos) {
            continue;
        }
        MaskParameter p;
        p.name = std::string(trim(std::string_view(entry).substr(0, eq)));
        const std::string_view ref = trim(std::string_view(entry).substr(eq + 1));
        // '&' asks for the text as it stands; '@' or anything else means evaluate.
        p.evaluate = !ref.starts_with('&');
        size_t index = 0;
        // Skips the marker and gathers the digits after it, passing over other characters. Growth
        // stops once the number reaches 100000, so a long run of digits cannot overflow. The test
        // for an empty ref is needed because substr(1) on an empty view throws.
        for (char c : ref.substr(ref.empty() ? 0 : 1)) {
            index = std::isdigit(static_cast<unsigned char>(c)) && index < 100000 ? index * 10 + (c - '0') : index;
        }
        // Stored numbers count from 1, so "&2" becomes index 1. Without a usable number the
        // parameter takes the position it will have in the result.
        index = index > 0 ? index - 1 : out.size();
        p.prompt = index < prompts.size() ? prompts[index] : p.name;
        setStyle(p, index < styles.size() ? styles[index] : "edit");
        p.value = index < values.size() ? values[index] : std::string();
        out.push_back(std::move(p));
    }
    return out;
}

// Only the exact text "off" is false; any other stored text counts as on, and `otherwise` applies
// only when the field is missing.
bool onOff(const MdlRecord& r, std::string_view key, bool otherwise) {
    const MdlField f = r.field(key);
    return !f ? otherwise : f->text() != "off";
}

// One parameter of a Simulink.Mask object or of a <Mask>: its fields, and its choices in a
// TypeOptions array (Cell fields) or record (Option fields).
MaskParameter newStyleParameter(const MdlRecord& r, bool evaluate_default) {
    MaskParameter p;
    p.name = text(r, "Name");
    // The name stands in only for a missing Prompt; one stored empty stays empty.
    p.prompt = r.field("Prompt") ? text(r, "Prompt") : p.name;
    setStyle(p, text(r, "Type"));
    p.evaluate = onOff(r, "Evaluate", evaluate_default);
    p.value = text(r, "Value");
    // These choices are added after any that setStyle found in the Type text, so the order gives
    // the popup's index.
    for (const MdlRecord options : r.children()) {
        const MdlField prop = options.field("PropName");
        if (options.name() == "TypeOptions" || (prop && prop->text() == "TypeOptions")) {
            for (const MdlField f : options.fields()) {
                if (f.key() == "Cell" || f.key() == "Option") {
                    p.choices.emplace_back(f.text());
                }
            }
        }
    }
    return p;
}

// The parameters under a mask object, in file order: objects of class Simulink.MaskParameter,
// or in an array of that type, or MaskParameter records.
std::vector<MaskParameter> newStyle(const MdlRecord& mask, bool evaluate_default) {
    std::vector<MaskParameter> out;
    for (const MdlRecord r : mask.children()) {
        const bool array = r.name() == "Array" && text(r, "Type") == "Simulink.MaskParameter";
        if (array) {
            for (const MdlRecord inner : r.children()) {
                // The array's Type has already named the class, so its objects are not asked for
                // theirs.
                if (inner.name() == "Object") {
                    out.push_back(newStyleParameter(inner, evaluate_default));
                }
            }
        } else if (r.name() == "MaskParameter" || (r.name() == "Object" && text(r, "$ClassName") == "Simulink.MaskParameter")) {
            out.push_back(newStyleParameter(r, evaluate_default));
        }
    }
    return out;
}

mx::MxPtr textArray(const std::string& value) { return mx::MxPtr(mxCreateString(value.c_str())); }
mx::MxPtr scalar(double value) { return mx::MxPtr(mxCreateDoubleScalar(value)); }

}  // namespace

// MaskParameterDefaults decides alone when present, even if it has no Evaluate field; MaskDefaults
// is looked at only without it.
bool evaluateByDefault(const MdlRecord& top) {
    if (const MdlRecord defaults = top.child("MaskParameterDefaults")) {
        return onOff(defaults, "Evaluate", true);
    }
    if (const MdlRecord defaults = top.child("MaskDefaults")) {
        if (const MdlRecord parameter = defaults.child("MaskParameter")) {
            return onOff(parameter, "Evaluate", true);
        }
    }
    return true;
}

std::optional<Mask> readMask(const MdlRecord& block, bool evaluate_default) {
    Mask mask;
    // Either field is enough, and the old fields win over a mask record under the same block.
    if (block.field(kMaskVariables) || block.field(kMaskPromptString)) {
        mask.line = block.line();
        mask.parameters = oldStyle(block);
        mask.initialization = text(block, "MaskInitialization");
        return mask;
    }
    for (const MdlRecord r : block.children()) {
        const bool object = r.name() == "Object" &&
                            (text(r, "$PropName") == "MaskObject" || text(r, "$ClassName") == "Simulink.Mask");
        if (object || r.name() == "Mask") {
            mask.line = block.line();
            mask.parameters = newStyle(r, evaluate_default);
            mask.initialization = text(r, "Initialization");
            return mask;
        }
    }
    // Has to come after the search of the children: tested earlier, it would return a mask without
    // parameters for a block that also holds a mask record.
    if (block.field(kMaskInitialization)) {
        mask.line = block.line();
        mask.initialization = text(block, "MaskInitialization");
        return mask;
    }
    return std::nullopt;
}

void evaluateMask(const Mask& mask, Workspace& workspace, Diagnostics& diag) {
    const Workspace* parent = workspace.parent();
    // Every parameter is evaluated in the parent's workspace: none sees another.
    for (const MaskParameter& p : mask.parameters) {
        const std::string who = "'" + mask.block + "': mask parameter " + quote(p.name) + " (" + quote(p.prompt) + ")";
        // Checked before the value, so a bad name gives one error and nothing is evaluated or
        // assigned.
        if (!isIdentifier(p.name)) {
            diag.error(mask.line, who + ": " + quote(p.name) + " is not a variable name");
            continue;
        }
        mx::MxPtr value;
        if (p.style == "popup" || p.style == "listbox" || p.style == "radiobutton") {
            if (!p.evaluate) {
                // Text is taken as stored, without comparing it with the choices.
                value = textArray(p.value);
            } else {
                const auto it = std::find(p.choices.begin(), p.choices.end(), p.value);
                if (it == p.choices.end()) {
                    diag.error(mask.line, who + ": " + quote(p.value) + " is not one of its choices");
                    continue;
                }
                // The index counts from 1: "Output" in Input|Output is at offset 1 and gives 2.
                // With duplicate choices the first one counts.
                value = scalar(static_cast<double>(it - p.choices.begin() + 1));
            }
        } else if (p.style == "checkbox") {
            // Applies to unevaluated checkboxes too, so their text is also 'on' or 'off'.
            if (p.value != "on" && p.value != "off") {
                diag.error(mask.line, who + ": a checkbox is 'on' or 'off', not " + quote(p.value));
                continue;
            }
            value = p.evaluate ? scalar(p.value == "on" ? 1.0 : 0.0) : textArray(p.value);
        } else if (!p.evaluate) {
            value = textArray(p.value);
        } else {
            // Edit parameters and every style not handled above end here. After a failure the
            // variable is not assigned by this loop, and the remaining parameters still run.
            try {
                value = evaluate(p.value, parent);
            } catch (const ParseError& e) {
                diag.error(mask.line, who + ": value " + quote(p.value) + " does not evaluate: " + e.what());
                continue;
            }
        }
        try {
            workspace.assign(p.name, std::move(value));
        } catch (const WorkspaceLimitError& e) {
            diag.error(mask.line, who + ": " + e.what());
        }
    }
    // Reached even when parameters failed, so the initialization may run with some of its
    // variables unset.
    if (trim(mask.initialization).empty()) {
        return;
    }
    ScriptOptions options;
    options.unsupported = Unsupported::SkipStatement;
    const std::string origin = "the initialization of the mask of '" + mask.block + "'";
    try {
        for (const ScriptWarning& w : runScript(mask.initialization, origin, workspace, options).warnings) {
            diag.warning(mask.line, w.message);
        }
    } catch (const ScriptError& e) {
        // The diagnostic is placed at the block's line in the model, so the script error's own
        // line goes into the message.
        diag.error(mask.line, origin + ", line " + std::to_string(e.line()) + ": " + e.what());
    }
}

}  // namespace sfhost::model
