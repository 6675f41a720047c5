// The whole library at once: every module of the board's blocks is built, loads under its own
// name, exports only its entry points, declares its dialog parameter count and writes a record
// of one entry per parameter but the last (or none, for the blocks that write none).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace sfb_test {
namespace {

struct LibraryModule {
    const char* name;
    int params;           // the dialog parameter count the block declares
    bool record = true;   // writes an SFcnParamSettings record of params - 1 entries
    bool rtw_method = true;    // defines mdlRTW (DAC defines it and writes nothing)
    bool api_version = true;   // exports mexfilerequiredapiversion
};

const LibraryModule kLibrary[] = {
    {.name = "VoltTap", .params = 4},
    {.name = "VoltScan", .params = 4},
    {.name = "VoltProbe", .params = 2, .record = false, .rtw_method = false, .api_version = false},
    {.name = "DAC", .params = 1, .record = false},
    {.name = "PinSense", .params = 5},
    {.name = "Timer", .params = 4},
    {.name = "DutyWave", .params = 4},
    {.name = "EdgeTally", .params = 5},
    {.name = "SerialRx", .params = 7},
    {.name = "SerialTx", .params = 5},
    {.name = "ClockedRx", .params = 4},
    {.name = "ClockedTx", .params = 4},
    {.name = "TwoWireFetch", .params = 9},
    {.name = "TwoWireSend", .params = 10},
    {.name = "TwoWireStream", .params = 10},
    {.name = "DualBridge", .params = 21},
    {.name = "PowerBridge", .params = 9},
    {.name = "WheelDrive", .params = 3},
    {.name = "Ultrasonic", .params = 8},
    {.name = "MotionSix", .params = 6},
    {.name = "CompassBoard", .params = 1, .record = false, .rtw_method = false},
    {.name = "ColorPanel", .params = 1, .record = false, .rtw_method = false},
};

void PrintTo(const LibraryModule& m, std::ostream* out) { *out << m.name; }

class Library : public ::testing::TestWithParam<LibraryModule> {};

TEST_P(Library, Module) {
    const LibraryModule& m = GetParam();
    const sfhost::Module& module = libraryModule(m.name);
    EXPECT_EQ(module.name(), m.name);
    EXPECT_EQ(module.path(), std::filesystem::path(SFB_MODULE_DIR) / (std::string(m.name) + ".so"));

    std::vector<std::string> exports = {"mexFunction"};
    if (m.api_version) {
        exports.push_back("mexfilerequiredapiversion");
    }
    EXPECT_EQ(module.exports(), exports);
    EXPECT_EQ(module.apiVersion().has_value(), m.api_version);

    const auto methods = module.methodNames();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "mdlRTW"), m.rtw_method ? 1 : 0);

    // Scalar 1 for every parameter: a valid period, width and value for every block.
    const std::vector<std::string> ones(static_cast<size_t>(m.params), "1");
    sfhost::Instance instance(module, m.name, parse(ones));
    const sfhost::Inspection run = sfhost::inspect(instance, {});
    const SimStruct& S = instance.state();
    EXPECT_EQ(S.decl.num_params, m.params);
    EXPECT_EQ(instance.error().value_or(""), "");
    EXPECT_STREQ(sfhost::stageName(run.stage), "done");
    if (m.record) {
        ASSERT_TRUE(S.record != nullptr);
        EXPECT_EQ(S.record->size(), static_cast<size_t>(m.params - 1));
    } else {
        EXPECT_FALSE(S.record != nullptr);
    }

    // One parameter too many: the count is still the block's own, and the host reports it.
    sfhost::Instance extra(module, m.name, parse(std::vector<std::string>(ones.size() + 1, "1")));
    EXPECT_FALSE(extra.initializeSizes());
    EXPECT_EQ(extra.state().decl.num_params, m.params);
}

INSTANTIATE_TEST_SUITE_P(All, Library, ::testing::ValuesIn(kLibrary),
                         [](const ::testing::TestParamInfo<LibraryModule>& info) { return info.param.name; });

}  // namespace
}  // namespace sfb_test
