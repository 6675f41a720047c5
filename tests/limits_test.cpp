// Sizes too large to allocate: the host refuses them with a diagnostic that names the block, the
// port and the width, before it allocates, so that its memory stays bounded whatever a dialog or
// a module asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    const char* message;  // on standard error, exit status 1
    bool needs_address_limit = false;  // the refusal comes from a failed allocation
};

TEST(WidthLimit, TooLargeSizesAreRefusedWithinBoundedMemory) {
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
        {"ManyStepsOfAWidePort", {"inspect", "--width", "0=16777216", "--steps", "5", "PinSense", "1", "2", "3", "4", "5"},
         "PinSense: recording 5 steps of 16777216 output elements exceeds the host's limit of 67108864 recorded "
         "elements (run fewer --steps or raise --max-width)"},
    };
    for (const auto& c : cases) {
        if (c.needs_address_limit && sfb_test::kSanitized) {
            continue;  // the sanitizer's allocator would take the memory the limit keeps away
        }
        const auto r = sfhostWithin(1024, c.args);
        EXPECT_EQ(r.status, 1) << c.id << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.id << ": " << r.err;
    }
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
