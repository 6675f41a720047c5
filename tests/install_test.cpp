// sfhost as users get it: the command-line help, --version and `list`; the installed tree
// (installed from this build into a temporary prefix and run with a clean environment); the
// .tar.gz and .deb packages; and the guard around the real platform's build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model_support.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sfb_test::runProcess;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, separator);) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

const std::vector<std::string>& libraryModules() {
    static const auto names = split(SFB_SFUNCTION_NAMES, ',');
    return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

sfb_test::ProcessResult sfhost(std::vector<std::string> args) {
    args.insert(args.begin(), SFB_SFHOST);
    return runProcess(args);
}

// `sfhost list` lines: name -> {count, path, error}.
struct ListLine {
    std::string count;
    std::string path;
    std::string error;
};
std::map<std::string, ListLine> parseList(const std::string& out, std::vector<std::string>* order = nullptr) {
    std::map<std::string, ListLine> lines;
    for (const std::string& line : split(out, '\n')) {
        std::istringstream in(line);
        std::string name;
        ListLine item;
        in >> name >> item.count >> item.path;
        std::getline(in >> std::ws, item.error);
        EXPECT_FALSE(lines.contains(name)) << name << " listed twice";
        lines[name] = item;
        if (order != nullptr) {
            order->push_back(name);
        }
    }
    return lines;
}

// ---------------------------------------------------------------- help and version

TEST(Help, VersionIsTheProjectVersion) {
    const auto r = sfhost({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sfhost " SFHOST_VERSION "\n");
}

TEST(Help, ProgramHelpNamesEveryCommandTheSyntaxAndTheExitStatuses) {
    const auto r = sfhost({"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"inspect", "rtw", "list", "sheet", "--version", "Parameter syntax:", "int8(", "struct('name'",
                             "Module path:", "$SFHOST_PATH", "Exit status:", "  2  a usage error"}) {
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    }
    EXPECT_EQ(sfhost({}).status, 2) << "a command is required";
}

// Every option of each command appears in its help with a description, and the footer explains
// the arguments and the exit statuses.
TEST(Help, EachCommandDescribesEveryOptionAndItsExitStatuses) {
    const std::vector<std::string> run_options = {"--steps", "--path", "--width", "--input-width", "--max-width",
                                                  "--refuse-inputs", "--refuse-outputs", "--fail-writer",
                                                  "--refuse-runtime-params"};
    struct Case {
        std::string command;
        std::vector<std::string> options;
        std::vector<std::string> footer;
    };
    std::vector<Case> cases = {
        {"inspect", run_options, {"NAME", "PARAM", "Parameter syntax:", "Module path:", "Exit status:"}},
        {"rtw", run_options, {"NAME", "PARAM", "Parameter syntax:", "Module path:", "Exit status:"}},
        {"list", {"--path"}, {"NAME  PARAMS  PATH", "Module path:", "Exit status:", "did not load"}},
        {"build",
         {"--vars", "--path", "--max-width", "--max-total-width", "--output", "--json"},
         {"Model files:", "Parameter syntax:", "Module path:", "Exit status:", "FILE:LINE: error"}},
        {"sim",
         {"--vars", "--path", "--max-width", "--max-total-width", "--stop", "--log", "--log-all", "--max-steps",
          "--max-log-size"},
         {"Model files:", "Parameter syntax:", "Module path:", "Exit status:", "FILE:LINE: error"}},
        {"sheet",
         {"--all", "--json", "--markdown", "--library", "--output", "--path"},
         {"Give NAME or --all", "Module path:", "Exit status:", "carries no sheet"}},
    };
    cases[0].options.push_back("--json");
    for (const auto& c : cases) {
        const auto r = sfhost({c.command, "--help"});
        ASSERT_EQ(r.status, 0) << c.command << ": " << r.err;
        std::set<std::string> described;
        const auto lines = split(r.out, '\n');
        for (size_t i = 0; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            std::string option;
            in >> option;
            std::string rest;
            std::getline(in, rest);
            if (const auto comma = option.find(",--"); comma != std::string::npos) {
                option.erase(0, comma + 1);  // "-o,--output": the long name
            }
            // The description follows on the same line or, after a long option, on the next.
            const bool has_text = rest.find_first_not_of(' ') != std::string::npos;
            const bool next_is_text = i + 1 < lines.size() && lines[i + 1].starts_with("          ");
            if (option.starts_with("--") && (has_text || next_is_text)) {
                described.insert(option);
            }
        }
        for (const auto& option : c.options) {
            EXPECT_TRUE(described.contains(option)) << c.command << " " << option << "\n" << r.out;
        }
        for (const auto& part : c.footer) {
            EXPECT_TRUE(contains(r.out, part)) << c.command << ": " << part << "\n" << r.out;
        }
    }
}

// ---------------------------------------------------------------- list

TEST(List, ShowsEveryLibraryModuleWithItsParameterCount) {
    const auto r = sfhost({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = parseList(r.out);
    for (const auto& name : libraryModules()) {
        ASSERT_TRUE(lines.contains(name)) << name << "\n" << r.out;
        EXPECT_EQ(fs::path(lines.at(name).path), fs::path(SFB_MODULE_DIR) / (name + ".so"));
        EXPECT_TRUE(lines.at(name).error.empty()) << lines.at(name).error;
    }
    EXPECT_EQ(lines.at("PinSense").count, "5");
}

// A file that does not load is listed with its error and the listing goes on; files whose base
// name is not an S-function name are not modules; a module shadowed by an earlier folder is left
// out, as the host would never load it.
TEST(List, ListsUnloadableFilesWithTheirErrorAndGoesOn) {
    sfb_test::ScratchDir dir;
    std::ofstream(dir.path() / "Garbage.so") << "not an object file";
    std::ofstream(dir.path() / "not-a-name.so") << "ignored";
    std::ofstream(dir.path() / "Notes.txt") << "ignored";
    fs::copy_file(fs::path(SFB_FIXTURE_DIR) / "Probe.so", dir.path() / "PinSense.so");
    // Not module files, or ones that end the probe: each listed with its error.
    fs::create_directory(dir.path() / "Folder.so");
    fs::create_symlink("Loop.so", dir.path() / "Loop.so");
    fs::create_symlink("/dev/null", dir.path() / "Device.so");
    fs::copy_file(fs::path(SFB_CRASHING_FIXTURE_DIR) / "CrashOnLoad.so", dir.path() / "CrashOnLoad.so");
    const auto r = sfhost({"list", "--path", dir.path().string(), "--path", SFB_FIXTURE_DIR});
    EXPECT_EQ(r.status, 1) << "a file did not load";
    std::vector<std::string> order;
    const auto lines = parseList(r.out, &order);
    ASSERT_TRUE(lines.contains("Garbage")) << r.out;
    EXPECT_EQ(lines.at("Garbage").count, "-");
    EXPECT_TRUE(lines.at("Garbage").error.starts_with("error: ")) << lines.at("Garbage").error;
    const std::pair<const char*, std::string> errors[] = {
        {"Folder", "error: " + (dir.path() / "Folder.so").string() + " is a folder, not a module file"},
        {"Loop", "error: cannot read " + (dir.path() / "Loop.so").string() + ": Too many levels of symbolic links"},
        {"Device", "error: " + (dir.path() / "Device.so").string() + " is not a regular file"},
        {"CrashOnLoad", "error: crashed while loading (signal 6, Aborted)"},
    };
    for (const auto& [name, error] : errors) {
        ASSERT_TRUE(lines.contains(name)) << r.out;
        EXPECT_EQ(lines.at(name).error, error);
    }
    EXPECT_FALSE(lines.contains("not-a-name"));
    EXPECT_FALSE(lines.contains("Notes"));
    // PinSense.so here holds the Probe module under the wrong name: listed as failing, and the
    // library's own PinSense further down the path is shadowed by it.
    ASSERT_TRUE(lines.contains("PinSense"));
    EXPECT_EQ(fs::path(lines.at("PinSense").path), dir.path() / "PinSense.so");
    EXPECT_TRUE(contains(lines.at("PinSense").error, "declares S-function 'Probe'")) << lines.at("PinSense").error;
    // The listing went on through the fixtures and the library folder.
    EXPECT_EQ(lines.at("Probe").count, "4");
    EXPECT_EQ(lines.at("Misnamed").count, "-");
    EXPECT_EQ(lines.at("NoGateway").count, "-");
    EXPECT_EQ(order.front(), "CrashOnLoad") << "sorted within the first folder";
    for (const auto& name : libraryModules()) {
        EXPECT_TRUE(lines.contains(name)) << name;
    }
}

// ---------------------------------------------------------------- the installed tree

// The build installed once per test program into a temporary prefix.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new sfb_test::ScratchDir();
        const auto r = runProcess({SFB_CMAKE, "--install", SFB_BINARY_DIR, "--prefix", prefix_->path().string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    static fs::path prefix() { return prefix_->path(); }

    // The installed sfhost with an empty environment: no PATH, no LD_LIBRARY_PATH, no SFHOST_PATH.
    static sfb_test::ProcessResult runInstalled(std::vector<std::string> args) {
        args.insert(args.begin(), {SFB_ENV, "-i", (prefix() / SFB_INSTALL_BINDIR / "sfhost").string()});
        return runProcess(args);
    }

private:
    static inline sfb_test::ScratchDir* prefix_ = nullptr;
};

// The installed layout, relative to the prefix; the packages hold the same files.
std::vector<std::string> installedFiles() {
    std::vector<std::string> files = {
        std::string(SFB_INSTALL_BINDIR) + "/sfhost",
        std::string(SFB_INSTALL_LIBDIR) + "/libsfmx.so",
        std::string(SFB_INSTALL_LIBDIR) + "/libsfsim.so",
        std::string(SFB_INSTALL_LIBDIR) + "/libsfzip.so",
        std::string(SFB_INSTALL_INCLUDEDIR) + "/sfblock.hpp",
        std::string(SFB_INSTALL_INCLUDEDIR) + "/sfblock_methods.hpp",
        std::string(SFB_INSTALL_INCLUDEDIR) + "/sfblock_sheet.h",
        std::string(SFB_INSTALL_LIBRARYDIR) + "/sfblocks.mdl",
        std::string(SFB_INSTALL_DOCDIR) + "/README.md",
        std::string(SFB_INSTALL_DOCDIR) + "/docs/performance.md",  // where the README's links point
        std::string(SFB_INSTALL_DOCDIR) + "/docs/reliability.md",
        std::string(SFB_INSTALL_DOCDIR) + "/docs/blocks.md",
    };
    for (const auto& name : libraryModules()) {
        files.push_back(std::string(SFB_INSTALL_MODULEDIR) + "/" + name + ".so");
    }
    return files;
}

TEST_F(Installed, HoldsTheProgramLibrariesEveryModuleHeadersAndDocs) {
    for (const auto& file : installedFiles()) {
        EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
    }
    for (const auto& fixture : split(SFB_FIXTURE_NAMES, ',')) {
        EXPECT_FALSE(fs::exists(prefix() / SFB_INSTALL_MODULEDIR / (fixture + ".so"))) << "test fixture " << fixture;
    }
    EXPECT_EQ(fs::exists(fs::path(SFB_SOURCE_DIR) / "examples"), fs::is_directory(prefix() / SFB_INSTALL_EXAMPLEDIR));
}

TEST_F(Installed, InspectRunsFromThePrefixWithACleanEnvironment) {
    const auto r = runInstalled({"inspect", "--json", "PinSense", "1", "13.7", "2", "-0.2", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(fs::path(doc["module"]["path"].get<std::string>()), prefix() / SFB_INSTALL_MODULEDIR / "PinSense.so");
    EXPECT_EQ(doc["stage"], "done");
    EXPECT_EQ(doc["record"][1]["value"], 13);
}

TEST_F(Installed, BuildsTheInstalledDemoModelWithACleanEnvironment) {
    const fs::path out = prefix() / "demo.rtw";
    const auto r = runInstalled({"build", (prefix() / SFB_INSTALL_EXAMPLEDIR / "demo.mdl").string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SFunctionName \"PinSense\""), std::string::npos);
    EXPECT_NE(text.find("SFcnParamSettings {"), std::string::npos);
}

// The zip library comes in only with the first .slx: the program itself does not need it,
// so that a process that reads no .slx does not load it (nor what it brings along).
TEST_F(Installed, ReadsTheSlxDemoThroughTheZipLibraryTheProgramDoesNotNeed) {
    const auto elf = runProcess({SFB_READELF, "-d", (prefix() / SFB_INSTALL_BINDIR / "sfhost").string()});
    ASSERT_EQ(elf.status, 0) << elf.err;
    EXPECT_FALSE(contains(elf.out, "libzip")) << elf.out;
    const fs::path slx = prefix() / SFB_INSTALL_EXAMPLEDIR / "demo.slx";
    if (!fs::exists(slx)) {
        GTEST_SKIP() << "no examples in this tree";
    }
    const auto r = runInstalled({"read", slx.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "container slx\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "block \"demo/Sensors/Battery Voltage\" \"Reference\"")) << r.out;
}

// A model outside the prefix linking into `sfblocks`: the installed program finds the installed
// block library by itself, with no option and no environment.
TEST_F(Installed, ResolvesLinksToTheInstalledBlockLibraryWithoutAnyOption) {
    sfb_test::ScratchDir dir;
    const auto model = dir.write(
        "linked.mdl",
        sfb_test::modelText("    Block {\n      BlockType Reference\n      Name \"Button\"\n"
                            "      SourceBlock \"sfblocks/Digital/PinSense\"\n      Pin_Index \"13\"\n    }\n"));
    const auto r = runInstalled({"build", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "      SFunctionName \"PinSense\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "        Pin_Index 13\n")) << r.out;
}

TEST_F(Installed, SheetAndLibraryComeFromTheInstalledModules) {
    const auto r = runInstalled({"sheet", "--all", "--library"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sfb_test::readFile(prefix() / SFB_INSTALL_LIBRARYDIR / "sfblocks.mdl"));
    EXPECT_EQ(r.out, sfb_test::readFile(fs::path(SFB_BINARY_DIR) / "library" / "sfblocks.mdl"));
}

TEST_F(Installed, ListShowsTheInstalledModules) {
    const auto r = runInstalled({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = parseList(r.out);
    EXPECT_EQ(lines.size(), libraryModules().size()) << r.out;
    for (const auto& name : libraryModules()) {
        ASSERT_TRUE(lines.contains(name)) << name;
        EXPECT_EQ(fs::path(lines.at(name).path), prefix() / SFB_INSTALL_MODULEDIR / (name + ".so"));
    }
}

// The program and the libraries find each other relative to themselves, and no installed file
// carries the path of the source or build tree.
TEST_F(Installed, RunPathsAreRelativeAndNoBuildPathIsWrittenIn) {
    const std::map<std::string, std::string> runpaths = {
        {std::string(SFB_INSTALL_BINDIR) + "/sfhost", "[$ORIGIN/../lib]"},
        {std::string(SFB_INSTALL_LIBDIR) + "/libsfsim.so", "[$ORIGIN]"},
    };
    for (const auto& [file, runpath] : runpaths) {
        const auto r = runProcess({SFB_READELF, "-d", (prefix() / file).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string found;
        for (const auto& line : split(r.out, '\n')) {
            if (contains(line, "(RUNPATH)") || contains(line, "(RPATH)")) {
                found += line.substr(line.find('['));
            }
        }
        EXPECT_EQ(found, runpath) << file;
    }
    if (SFB_SANITIZED) {
        // The sanitizers' instrumentation records each source file's full name for its reports,
        // and the compiler's prefix maps do not reach it; a sanitizer build is not one to ship.
        GTEST_SKIP() << "the file scan does not apply to a sanitizer build";
    }
    for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* tree : {SFB_SOURCE_DIR, SFB_BINARY_DIR}) {
            EXPECT_FALSE(contains(bytes, tree)) << entry.path() << " holds " << tree;
        }
    }
}

// ---------------------------------------------------------------- packages

std::set<std::string> listing(const std::vector<std::string>& argv, const std::string& strip) {
    const auto r = runProcess(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> files;
    for (const auto& line : split(r.out, '\n')) {
        std::string name = line.substr(line.rfind(' ') + 1);  // tar tzf: the name; dpkg-deb -c: the last column
        if (name.starts_with(strip)) {
            files.insert(name.substr(strip.size()));
        }
    }
    return files;
}

TEST(Package, TarballAndDebianPackageHoldTheInstalledLayout) {
    sfb_test::ScratchDir out;
    const auto r = runProcess({SFB_CPACK, "-G", "TGZ;DEB", "--config", std::string(SFB_BINARY_DIR) + "/CPackConfig.cmake",
                               "-B", out.path().string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path tarball = out.path() / (std::string(SFB_PACKAGE_FILE_NAME) + ".tar.gz");
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(out.path())) {
        if (entry.path().extension() == ".deb") {
            deb = entry.path();
        }
    }
    ASSERT_TRUE(fs::is_regular_file(tarball)) << r.out;
    ASSERT_FALSE(deb.empty()) << r.out;

    const auto in_tarball = listing({SFB_TAR, "tzf", tarball.string()}, std::string(SFB_PACKAGE_FILE_NAME) + "/");
    const auto in_deb = listing({SFB_DPKG_DEB, "-c", deb.string()}, "./usr/");
    for (const auto& file : installedFiles()) {
        EXPECT_TRUE(in_tarball.contains(file)) << file;
        EXPECT_TRUE(in_deb.contains(file)) << file;
    }
    for (const auto& fixture : split(SFB_FIXTURE_NAMES, ',')) {
        const std::string file = std::string(SFB_INSTALL_MODULEDIR) + "/" + fixture + ".so";
        EXPECT_FALSE(in_tarball.contains(file) || in_deb.contains(file)) << "test fixture " << fixture;
    }

    auto field = [&](const char* name) {
        const auto f = runProcess({SFB_DPKG_DEB, "-f", deb.string(), name});
        EXPECT_EQ(f.status, 0) << f.err;
        return f.out.substr(0, f.out.find('\n'));
    };
    EXPECT_EQ(field("Package"), SFB_PACKAGE_NAME);
    EXPECT_EQ(field("Version"), SFHOST_VERSION);
    EXPECT_FALSE(field("Maintainer").empty());
    EXPECT_FALSE(field("Description").empty());
    const std::string depends = field("Depends");
    for (const char* library : {"libc6", "libstdc++6"}) {
        EXPECT_TRUE(contains(depends, library)) << depends;
    }
}

// ---------------------------------------------------------------- the real platform's build

// The normal build never looks for the platform: nothing of it is in the cache.
TEST(RealPlatform, NormalBuildNeverLooksForThePlatform) {
    if (std::string(SFB_MATLAB_ROOT).size() != 0) {
        GTEST_SKIP() << "this build is the real platform's";
    }
    std::ifstream cache(std::string(SFB_BINARY_DIR) + "/CMakeCache.txt");
    ASSERT_TRUE(cache) << "no CMakeCache.txt";
    for (std::string line; std::getline(cache, line);) {
        EXPECT_FALSE(line.starts_with("Matlab_") || line.starts_with("MATLAB_")) << line;
    }
}

// A platform folder without the platform in it is a configuration error, not a silent fallback
// to a build without it.
TEST(RealPlatform, HalfFoundPlatformIsAHardError) {
    sfb_test::ScratchDir build;
    sfb_test::ScratchDir platform;
    fs::create_directories(platform.path() / "extern" / "include");
    const auto r = runProcess({SFB_CMAKE, "-S", SFB_SOURCE_DIR, "-B", (build.path() / "b").string(),
                               "-DSFB_TESTS=OFF", "-DMatlab_ROOT_DIR=" + platform.path().string()});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.err, "Matlab")) << r.err;
}

}  // namespace
