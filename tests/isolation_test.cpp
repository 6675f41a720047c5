// Module loading that cannot be talked into loading something else, modules that are not what
// they claim, and loading and unloading every module many times without a leak.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_support.hpp"
#include "module_loader.hpp"
#include "process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 1000;  // LeakSanitizer checks at exit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRounds = 1000;
#else
constexpr int kRounds = 50;
#endif
#else
constexpr int kRounds = 50;
#endif

const char* const kLibrary[] = {
    "VoltTap",  "VoltScan",  "VoltProbe",    "DAC",          "PinSense",      "Timer",      "DutyWave",
    "EdgeTally", "SerialRx", "SerialTx",     "ClockedRx",    "ClockedTx",     "TwoWireFetch", "TwoWireSend",
    "TwoWireStream", "DualBridge", "PowerBridge", "WheelDrive", "Ultrasonic", "MotionSix", "CompassBoard",
    "ColorPanel",
};

std::string loadError(const std::vector<fs::path>& folders, const std::string& name) {
    try {
        sfhost::ModuleLoader(folders).load(name);
    } catch (const sfhost::LoadError& e) {
        return e.what();
    }
    return "";
}

const std::vector<std::string>& badNames() {
    static const std::vector<std::string> names = {
        "../PinSense", "a/b", "/PinSense", ".", "..", ".PinSense", "PinSense.so", "Pin Sense", " PinSense",
        "PinSense ", std::string(64, 'a'), "Pin\tSense", "Pin\nSense", "~", "$HOME", "*",
    };
    return names;
}

// Every bad name is turned down by its text alone. The folder holds a real module under each bad
// name (where the file system allows one), so a lookup would have found it.
TEST(ModuleNames, BadNamesAreRejectedBeforeAnyFileIsLookedAt) {
    sfb_test::ScratchDir dir;
    const fs::path module = fs::path(SFB_MODULE_DIR) / "PinSense.so";
    for (const std::string& name : badNames()) {
        std::error_code ec;
        if (name.find('/') == std::string::npos && name != "." && name != "..") {
            fs::copy_file(module, dir.path() / (name + ".so"), ec);
        }
        const std::string nowhere = loadError({"/nonexistent-folder"}, name);
        const std::string here = loadError({dir.path()}, name);
        const std::string quoted = name.size() <= 60 ? name : name.substr(0, 60) + "...";  // as every quote
        for (const std::string& error : {nowhere, here}) {
            EXPECT_EQ(error.rfind("invalid S-function name '" + quoted + "'", 0), 0u) << "[" << name << "] " << error;
        }
    }
    // The longest valid name is taken, so the limit is 63 and not lower.
    const std::string longest(63, 'a');
    EXPECT_NE(loadError({"/nonexistent-folder"}, longest).find("no module for S-function"), std::string::npos);
}

// The program refuses the same names with a usage status and never reaches the module path.
TEST(ModuleNames, TheProgramRefusesThemWithStatus2) {
    for (const std::string& name : {std::string("../PinSense"), std::string("Pin Sense"), std::string(64, 'P')}) {
        const auto r = sfb_test::runProcess({SFB_SFHOST, "inspect", "--path", "/nonexistent-folder", name});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find("invalid S-function name"), std::string::npos) << r.err;
    }
}

// Names and folders come from the command line, block names from model files, all as bytes;
// the JSON documents stay valid JSON whatever they hold (bytes that are not UTF-8 become U+FFFD).
TEST(ModuleNames, TheJsonDocumentsAreValidForAnyNameFolderOrBlock) {
    const auto bad = sfb_test::runProcess({SFB_SFHOST, "inspect", "--json", "Pin\xff"});
    EXPECT_EQ(bad.status, 2) << bad.err;
    ASSERT_TRUE(nlohmann::json::accept(bad.out)) << bad.out;
    EXPECT_EQ(nlohmann::json::parse(bad.out)["sfunction"], "Pin\xef\xbf\xbd");

    sfb_test::ScratchDir dir;
    const fs::path folder = dir.path() / "odd\xff";
    fs::create_directory(folder);
    fs::copy_file(fs::path(SFB_MODULE_DIR) / "PinSense.so", folder / "PinSense.so");
    const auto found = sfb_test::runProcess(
        {SFB_SFHOST, "inspect", "--json", "--path", folder.string(), "PinSense", "1", "2", "3", "4", "5"});
    EXPECT_EQ(found.status, 0) << found.err;
    ASSERT_TRUE(nlohmann::json::accept(found.out)) << found.out.substr(0, 200);
    const std::string shown = nlohmann::json::parse(found.out)["module"]["path"];
    EXPECT_NE(shown.find("odd\xef\xbf\xbd"), std::string::npos) << shown;

    // A block name from a model file.
    const fs::path model = dir.path() / "m.mdl";
    std::ofstream(model) << sfb_test::modelText(sfb_test::sfunction("Pin\xff", "PinSense", "1, 13, 2, 0, 0"));
    const auto built = sfb_test::runProcess({SFB_SFHOST, "build", "--json", model.string()});
    EXPECT_EQ(built.status, 0) << built.err;
    ASSERT_TRUE(nlohmann::json::accept(built.out)) << built.out.substr(0, 200);
    EXPECT_EQ(nlohmann::json::parse(built.out)["blocks"][0]["name"], "m/Pin\xef\xbf\xbd");
}

// Files that are not the module they claim to be: each a diagnostic, none loaded.
TEST(ModuleFiles, ThatAreNotModulesAreDiagnosed) {
    sfb_test::ScratchDir dir;
    const fs::path real = fs::path(SFB_MODULE_DIR) / "PinSense.so";
    std::ofstream(dir.path() / "Text.so") << "not a shared object\n";
    std::ofstream(dir.path() / "Empty.so");
    {
        std::ifstream in(real, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() / 2);
        std::ofstream(dir.path() / "Half.so", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::create_directory(dir.path() / "Folder.so");
    fs::copy_file(real, dir.path() / "Renamed.so");  // its S-function is PinSense
    struct Case {
        const char* name;
        fs::path folder;
        const char* message;
    };
    const Case cases[] = {
        {"Text", dir.path(), "is not a 64-bit ELF shared object"},
        {"Empty", dir.path(), "is not a 64-bit ELF shared object"},
        {"Half", dir.path(), "Half.so is not a 64-bit ELF shared object"},
        {"Folder", dir.path(), "no module for S-function 'Folder'"},
        {"Renamed", dir.path(), "declares S-function 'PinSense', not 'Renamed'"},
        {"SilentGateway", SFB_FIXTURE_DIR, "mexFunction handed over no S-function methods"},
    };
    for (const auto& c : cases) {
        const std::string error = loadError({c.folder}, c.name);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

// Every module of the library, loaded and unloaded again and again: under LeakSanitizer any
// memory a load leaves behind is reported when the program ends.
TEST(ModuleLifetime, LoadingAndUnloadingEveryModuleLeaksNothing) {
    sfhost::ModuleLoader loader({SFB_MODULE_DIR});
    for (int round = 0; round < kRounds; ++round) {
        for (const char* name : kLibrary) {
            try {
                const sfhost::Module module = loader.load(name);
                ASSERT_EQ(module.name(), name);
            } catch (const sfhost::LoadError& e) {
                FAIL() << "the module of " << name << " is not available: " << e.what();
            }
        }
    }
}

}  // namespace
