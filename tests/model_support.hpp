// Helpers of the model tests: model text from short pieces, a scratch folder, building a model
// in-process with the library's and the fixtures' modules.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "compiler.hpp"

namespace sfb_test {

// A folder that is removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& text) const;
    std::vector<std::string> files() const;  // the names in the folder, sorted

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);

// Model "m" with the given settings fields and System contents.
std::string modelText(const std::string& system, const std::string& settings = "FixedStep \"0.01\"");
std::string sfunction(const std::string& name, const std::string& function, const std::string& params);
std::string builtin(const std::string& type, const std::string& name, const std::string& fields = "");
std::string line(const std::string& src, int src_port, const std::string& dst, int dst_port);

// The fixtures' folder, then the library's modules.
const sfhost::ModuleLoader& testLoader();

// Builds `text` as the file m.mdl in a scratch folder.
sfhost::model::ModelBuild buildText(const std::string& text, const std::string& vars = "",
                                    int64_t max_width = sfhost::kDefaultMaxWidth,
                                    sfhost::model::ModelUse use = sfhost::model::ModelUse::Build);

// A build's diagnostics without the scratch file's name: "LINE: error: message" lines.
std::string diagnostics(const sfhost::model::ModelBuild& build);
// The block of `m` with the full path `name`, or so named in the root system; throws when there is none.
const sfhost::model::CompiledBlock& block(const sfhost::model::CompiledModel& m, const std::string& name);
// A block's port widths as a vector, to compare.
inline std::vector<int_T> widths(std::span<const int_T> w) { return {w.begin(), w.end()}; }

// A build's diagnostics without the scratch file's name: "LINE: error: message" lines.
std::string lineDiagnostics(const sfhost::model::ModelBuild& build);

// The library's S-function names that have no module in this build.
std::vector<std::string> missingLibraryModules();

}  // namespace sfb_test
