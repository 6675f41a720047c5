// Sizes too large to allocate: the host refuses them with a diagnostic that names the block, the
// port and the width, before it allocates, so that its memory stays bounded whatever a dialog or
// a module asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_support.hpp"
#include "process.hpp"
#include "test_support.hpp"

namespace {

// Runs sfhost with its address space limited to `megabytes` (not in the sanitizer build).
sfb_test::ProcessResult sfhostWithin(long megabytes, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SFB_SFHOST};
    argv.insert(argv.end(), args.begin(), args.end());
    return sfb_test::runWithin(megabytes * 1024, argv);
}

struct TooLarge {
    const char* id;
    std::vector<std::string> args;
    std::string message;  // on standard error, exit status 1
    bool needs_address_limit = false;  // the refusal comes from a failed allocation
};

TEST(WidthLimit, TooLargeSizesAreRefusedWithinBoundedMemory) {
    using namespace sfb_test;
    ScratchDir dir;
    // Probe parameters: period, offset, output width, value. One 10^6-wide output fanned out to
    // the 1024 inputs of a Scope: each port is within --max-width, their sum is not.
    std::string fan = sfunction("F", "Probe", "0.01, 0, 1e6, 1") + builtin("Scope", "S", "NumInputPorts \"1024\"");
    for (int k = 1; k <= 1024; ++k) {
        fan += line("F", 1, "S", k);
    }
    const std::string fanned = dir.write("fan.mdl", modelText(fan)).string();
    const std::string probe = sfunction("F", "Probe", "0.01, 0, 1, 1") + builtin("Scope", "S") + line("F", 1, "S", 1);
    const std::string endless = dir.write("endless.mdl", modelText(probe, "FixedStep \"0.001\"\n  StopTime \"1e12\"")).string();
    const std::string fine = dir.write("fine.mdl", modelText(probe, "FixedStep \"1e-9\"")).string();
    const std::string small = dir.write("small.mdl", modelText(probe, "FixedStep \"0.01\"\n  StopTime \"1\"")).string();
    const std::string log = (dir.path() / "log.csv").string();
    const std::string modules = SFB_FIXTURE_DIR;
    const TooLarge cases[] = {
        {"GroupCount", {"inspect", "Ultrasonic", "1", "2e9", "1", "1", "[1 2]", "[3 4]", "1", "0.1"},
         "Ultrasonic: output port 0 width 2000000000 exceeds the host's limit of 16777216 elements "
         "(raise it with --max-width)"},
        {"HalvedByteCount", {"inspect", "TwoWireFetch", "1", "1", "1", "1", "1", "1", "1", "2147483646", "0.1"},
         "TwoWireFetch: output port 0 width 1073741823 exceeds the host's limit of 16777216 elements"},
        {"SettledWidth", {"inspect", "--width", "0=1000000000", "PinSense", "1", "2", "3", "4", "5"},
         "PinSense: output port 0 width 1000000000 exceeds the host's limit of 16777216 elements"},
        {"SettledInputWidth", {"inspect", "--input-width", "0=1000000000", "ColorPanel", "0.1"},
         "ColorPanel: input port 0 width 1000000000 exceeds the host's limit of 16777216 elements"},
        {"RaisedLimitNoMemory",
         {"inspect", "--max-width", "2000000000", "--width", "0=1000000000", "PinSense", "1", "2", "3", "4", "5"},
         "PinSense: cannot allocate output port 0 of width 1000000000", true},
        {"RaisedLimitNoMemoryForAnInput",
         {"inspect", "--max-width", "2000000000", "--input-width", "0=1000000000", "ColorPanel", "0.1"},
         "ColorPanel: cannot allocate input port 0 of width 1000000000", true},
        {"ManyStepsOfAWidePort", {"inspect", "--width", "0=16777216", "--steps", "5", "PinSense", "1", "2", "3", "4", "5"},
         "PinSense: recording 5 steps of 16777216 output elements exceeds the host's limit of 67108864 recorded "
         "elements (run fewer --steps or raise --max-width)"},
        {"AllPortsOfAModel", {"build", fanned, "--path", modules},
         "fan.mdl: error: the model's port buffers need 1025000000 elements, above the host's limit of 134217728 "
         "(raise it with --max-total-width); the widest: output port 1 of 'm/F' (1000000), input port 1 of 'm/S' "
         "(1000000), input port 2 of 'm/S' (1000000)\n"},
        {"StepsOfAStopTime", {"sim", endless, "--log", log, "--path", modules},
         "endless.mdl: error: StopTime 1e+12 with FixedStep 0.001 makes 1000000000000001 steps, above the limit of "
         "100000000 (raise it with --max-steps)\n"},
        {"StepsOfAStop", {"sim", fine, "--stop", "1", "--path", modules},
         "fine.mdl: error: --stop 1 with FixedStep 1e-09 makes 1000000001 steps, above the limit of 100000000 "
         "(raise it with --max-steps)\n"},
        {"LogSize", {"sim", small, "--log", log, "--max-log-size", "5000", "--path", modules},
         "small.mdl: error: StopTime 1 with FixedStep 0.01 logs 101 rows of 2 columns to " + log +
             ", which may take more than 5000 bytes (raise the limit with --max-log-size)\n"},
    };
    for (const auto& c : cases) {
        if (c.needs_address_limit && sfb_test::kSanitized) {
            continue;  // the sanitizer's allocator would take the memory the limit keeps away
        }
        const auto r = sfhostWithin(1024, c.args);
        EXPECT_EQ(r.status, 1) << c.id << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.id << ": " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(log)) << "a refused run writes no log";
    const auto raised = sfhostWithin(1024, {"sim", small, "--log", log, "--max-log-size", "5050", "--path", modules});
    EXPECT_EQ(raised.status, 0) << raised.err;
}

// Memory that runs out while a model is read or compiled is a diagnostic naming the file, never
// an internal error: a model of a few megabytes of tiny records, in an address space too small
// for its tree (or refused by a cap of its own), with an error of its own should it fit.
TEST(MemoryLimit, RunningOutIsADiagnosticNamingTheModel) {
    if (sfb_test::kSanitized) {
        GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
    }
    sfb_test::ScratchDir dir;
    std::string records;
    for (int k = 0; k < 3'000'000; ++k) {
        records += "A{B 1}\n";
    }
    const auto file = dir.write("tiny.mdl", sfb_test::modelText(sfb_test::builtin("Gain", "G") + records)).string();
    const auto r = sfhostWithin(160, {"build", file});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
}

// Counts a module declares are bounded too: a count beyond the host's maximum is a diagnostic,
// never an allocation of that many slots.
TEST(DeclaredCounts, AboveTheHostsMaximumAreRefused) {
    struct Case {
        std::vector<std::string> params;  // output ports, sample times, run-time parameters
        std::string error;
        sfhost::Stage stage;
    };
    const Case cases[] = {
        {{"3", "2", "2"}, "", sfhost::Stage::Done},
        {{"65536", "1", "0"}, "", sfhost::Stage::Done},
        {{"65537", "1", "0"}, "Greedy: too many output ports: 65537 (the host takes at most 65536)", sfhost::Stage::Sizes},
        {{"2e9", "1", "0"}, "Greedy: too many output ports: 2000000000 (the host takes at most 65536)", sfhost::Stage::Sizes},
        {{"1", "2e9", "0"}, "Greedy: too many sample times: 2000000000 (the host takes at most 65536)", sfhost::Stage::Sizes},
        {{"1", "1", "1e9"}, "Greedy: too many run-time parameters: 1000000000 (the host takes at most 65536)",
         sfhost::Stage::Outputs},
    };
    for (const auto& c : cases) {
        sfhost::Instance instance(sfb_test::fixtureModule("Greedy"), "Greedy", sfb_test::parse(c.params));
        sfhost::InspectOptions options;
        options.steps = 1;
        const auto run = sfhost::inspect(instance, options);
        EXPECT_EQ(instance.error().value_or(""), c.error) << c.params[0] << " " << c.params[1] << " " << c.params[2];
        EXPECT_STREQ(sfhost::stageName(run.stage), sfhost::stageName(c.stage));
    }
}

}  // namespace
