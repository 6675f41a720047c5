/*
 * Turns short pieces of text into a complete model file, builds it in-process and gives the tests
 * lookups and text views of the result. The piece functions return text indented for a System,
 * modelText wraps their concatenation, and buildText writes that into a ScratchDir and hands it to
 * buildModel together with the loader from testLoader. That loader is one static shared by the
 * builds of the process, while the scratch folder lasts for one build. The pieces' line counts
 * matter, because tests expect diagnostics with exact line numbers.
 */
#include "model_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sfb_test {

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the six trailing X's in place, so the pattern must be a writable string,
    // and path_ can take it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "sfb-model-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch folder");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // folder then just stays behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::string& text) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::vector<std::string> ScratchDir::files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no particular order, so sorting is what lets a test compare the
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string modelText(const std::string& system, const std::string& settings) {
    return "Model {\n  Name \"m\"\n  " + settings + "\n  System {\n    Name \"m\"\n" + system + "  }\n}\n";
}

std::string sfunction(const std::string& name, const std::string& function, const std::string& params) {
    // Six lines: as the first block it fills 6 to 11, with FunctionName on 9 and Parameters on 10.
    return "    Block {\n      BlockType S-Function\n      Name \"" + name + "\"\n      FunctionName \"" + function +
           "\"\n      Parameters \"" + params + "\"\n    }\n";
}

std::string builtin(const std::string& type, const std::string& name, const std::string& fields) {
    return "    Block {\n      BlockType " + type + "\n      Name \"" + name + "\"\n" +
           (fields.empty() ? "" : "      " + fields + "\n") + "    }\n";
}

std::string line(const std::string& src, int src_port, const std::string& dst, int dst_port) {
    return "    Line {\n      SrcBlock \"" + src + "\"\n      SrcPort " + std::to_string(src_port) +
           "\n      DstBlock \"" + dst + "\"\n      DstPort " + std::to_string(dst_port) + "\n    }\n";
}

const sfhost::ModuleLoader& testLoader() {
    static const sfhost::ModuleLoader loader({SFB_FIXTURE_DIR, SFB_MODULE_DIR});
    return loader;
}

sfhost::model::ModelBuild buildText(const std::string& text, const std::string& vars, int64_t max_width,
                                    sfhost::model::ModelUse use) {
    // The folder goes away on return, so callers get the build but no model file.
    ScratchDir dir;
    const auto file = dir.write("m.mdl", text);
    std::vector<std::filesystem::path> vars_files;
    // Empty text means no variables file, not an empty one.
    if (!vars.empty()) {
        vars_files.push_back(dir.write("vars.txt", vars));
    }
    return sfhost::model::buildModel(file, vars_files, testLoader(), max_width, sfhost::model::kDefaultMaxTotalWidth, use);
}

std::string diagnostics(const sfhost::model::ModelBuild& build) { return lineDiagnostics(build); }

const sfhost::model::CompiledBlock& block(const sfhost::model::CompiledModel& m, const std::string& name) {
    for (const auto& b : m.blocks) {
        if (b.name == name || b.name == m.name + "/" + name) {  // a full path, or a name in the root system
            return b;
        }
    }
    throw std::runtime_error("no block " + name);
}

std::string lineDiagnostics(const sfhost::model::ModelBuild& build) {
    std::string out;
    // The file name is left out because the scratch folder's name differs between runs.
    for (const auto& d : build.diagnostics.items()) {
        out += std::to_string(d.line) +
               (d.severity == sfhost::model::Diagnostic::Severity::Error ? ": error: " : ": warning: ") + d.message +
               "\n";
    }
    return out;
}

std::vector<std::string> missingLibraryModules() {
    static const char* const kNames[] = {
        "VoltTap",     "VoltScan",     "VoltProbe",   "DAC",          "PinSense",     "Timer",
        "DutyWave",    "EdgeTally",    "SerialRx",    "SerialTx",     "ClockedRx",    "ClockedTx",
        "TwoWireFetch", "TwoWireSend", "TwoWireStream", "DualBridge", "PowerBridge", "WheelDrive",
        "Ultrasonic",  "MotionSix",    "CompassBoard", "ColorPanel"};
    std::vector<std::string> missing;
    for (const char* name : kNames) {
        if (!std::filesystem::exists(std::filesystem::path(SFB_MODULE_DIR) / (std::string(name) + ".so"))) {
            missing.push_back(name);
        }
    }
    return missing;
}

}  // namespace sfb_test
