// The block library file: the data sheets as a library in the classic text format, which every
// platform release opens. One SubSystem block per subsystem; in each, one S-Function block per
// sheet, masked with the old-style mask fields (read by every release): a mask parameter per
// named dialog parameter, its name as the mask variable, and `Parameters` passing the mask
// variables in dialog order, with 0 for a parameter that is counted and never read.
#include <algorithm>
#include <sstream>

#include "block_sheet.hpp"
#include "model_rtw.hpp"

namespace sfhost::cli {

namespace {

// Strings are quoted and escaped as in the .rtw text (\" \\ \n \t).
std::string mdlString(const std::string& text) { return model::rtwString(text); }

// `Ports [inputs, outputs]`, trailing zeros left out as the platform writes them.
std::string ports(int inputs, int outputs) {
    if (outputs > 0) {
        return "[" + std::to_string(inputs) + ", " + std::to_string(outputs) + "]";
    }
    return inputs > 0 ? "[" + std::to_string(inputs) + "]" : "[]";
}

std::string position(int left, int top, int width, int height) {
    return "[" + std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(left + width) + ", " +
           std::to_string(top + height) + "]";
}

class Writer {
public:
    void open(const std::string& record) {
        line(record + " {");
        ++depth_;
    }
    void close() {
        --depth_;
        line("}");
    }
    void field(const std::string& key, const std::string& value) { line(key + " " + value); }
    std::string text() const { return out_.str(); }

private:
    void line(const std::string& text) { out_ << std::string(static_cast<size_t>(depth_) * 2, ' ') << text << "\n"; }
    std::ostringstream out_;
    int depth_ = 0;
};

void writeBlock(Writer& w, const BlockSheet& sheet, int index) {
    std::vector<std::string> variables, prompts, values, parameters, styles, tunable;
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        const SheetParam& p = sheet.params[k];
        if (!p.name) {
            parameters.push_back("0");
            continue;
        }
        parameters.push_back(*p.name);
        variables.push_back(*p.name + "=@" + std::to_string(variables.size() + 1) + ";");
        prompts.push_back(maskPrompt(*p.name));
        values.push_back(maskDefault(sheet, k));
        styles.push_back("edit");
        tunable.push_back("off");
    }
    auto join = [](const std::vector<std::string>& items, const std::string& separator) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) {
            out += (i == 0 ? "" : separator) + items[i];
        }
        return out;
    };
    const int column = index % 4;
    const int row = index / 4;
    w.open("Block");
    w.field("BlockType", "S-Function");
    w.field("Name", mdlString(sheet.sfunction));
    w.field("Ports", ports(sheet.inputs, sheet.outputs));
    w.field("Position", position(40 + column * 180, 40 + row * 120, 120, 60));
    w.field("FunctionName", mdlString(sheet.sfunction));
    w.field("Parameters", mdlString(join(parameters, ", ")));
    w.field("MaskType", mdlString(sheet.sfunction));
    w.field("MaskDescription", mdlString(purposeSentence(sheet)));
    w.field("MaskHelp", mdlString(purposeSentence(sheet)));
    if (!variables.empty()) {
        w.field("MaskPromptString", mdlString(join(prompts, "|")));
        w.field("MaskStyleString", mdlString(join(styles, ",")));
        w.field("MaskTunableValueString", mdlString(join(tunable, ",")));
        w.field("MaskVariables", mdlString(join(variables, "")));
        w.field("MaskValueString", mdlString(join(values, "|")));
    }
    w.field("MaskDisplay", mdlString("disp('" + sheet.sfunction + "')"));
    w.field("MaskIconFrame", "on");
    w.close();
}

}  // namespace

std::string blockLibrary(const std::vector<BlockSheet>& sheets, const std::string& name) {
    // Subsystems in the order of their first sheet, blocks in the order given.
    std::vector<std::string> subsystems;
    for (const BlockSheet& sheet : sheets) {
        if (std::find(subsystems.begin(), subsystems.end(), sheet.subsystem) == subsystems.end()) {
            subsystems.push_back(sheet.subsystem);
        }
    }
    Writer w;
    w.open("Library");
    w.field("Name", mdlString(name));
    w.field("LibraryType", mdlString("BlockLibrary"));
    w.open("System");
    w.field("Name", mdlString(name));
    w.field("Location", position(100, 100, 160 * static_cast<int>(subsystems.size()) + 80, 200));
    for (size_t s = 0; s < subsystems.size(); ++s) {
        w.open("Block");
        w.field("BlockType", "SubSystem");
        w.field("Name", mdlString(subsystems[s]));
        w.field("Ports", "[]");
        w.field("Position", position(40 + static_cast<int>(s) * 160, 40, 120, 60));
        w.open("System");
        w.field("Name", mdlString(subsystems[s]));
        w.field("Location", position(100, 100, 760, 400));
        int index = 0;
        for (const BlockSheet& sheet : sheets) {
            if (sheet.subsystem == subsystems[s]) {
                writeBlock(w, sheet, index++);
            }
        }
        w.close();
        w.close();
    }
    w.close();
    w.close();
    return w.text();
}

}  // namespace sfhost::cli
