// The stand-in host: module loading and its checks, the life cycle's own diagnostics, and the
// record writer's contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "module_loader.hpp"
#include "record_writer.hpp"
#include "simstruct.hpp"
#include "test_support.hpp"

namespace {

using sfb_test::describePorts;
using sfb_test::describeOutputs;
using sfb_test::describeRecord;
using sfb_test::describeSampleTime;
using sfb_test::fixtureModule;
using sfb_test::libraryModule;
using sfb_test::parse;
using sfhost::Instance;
using sfhost::Stage;

// ---- Names and loading --------------------------------------------------------------------

TEST(SFunctionName, FollowsTheIdentifierRule) {
    // A name may have at most 63 characters. The refused list below adds one more letter to this
    // same string, so the two lists pin the limit from both sides, 63 accepted and 64 turned down.
    const std::string longest(63, 'a');
    for (const std::string& ok : {std::string("PinSense"), std::string("a"), std::string("A_1_b"), longest}) {
        EXPECT_TRUE(sfhost::isValidSFunctionName(ok)) << ok;
    }
    // The last entry passes its length, 3, because the constructor without one would stop at the
    // NUL and give "a", a valid name. "1abc" and "_x" show that the first character must be a
    // letter, and the entry with the bytes c3 a4 (a UTF-8 umlaut) that letters outside ASCII do
    // not count.
    for (const std::string& bad :
         {std::string(""), longest + "a", std::string("1abc"), std::string("_x"), std::string("a-b"),
          std::string("a b"), std::string("../PinSense"), std::string("a/b"), std::string("."),
          std::string(".."), std::string("Pin\xc3\xa4"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(sfhost::isValidSFunctionName(bad)) << bad;
    }
}

TEST(ModuleLoader, RejectsAnInvalidNameBeforeLookingAnywhere) {
    // The folder does not exist: the name alone must decide.
    sfhost::ModuleLoader loader({"/nonexistent-folder"});
    try {
        loader.find("../PinSense");
        FAIL() << "expected a LoadError";
    } catch (const sfhost::LoadError& e) {
        // The wording is checked, not just the exception type: a valid name whose module is not on
        // the path ends in a LoadError too, so the type alone would not show that the name was
        // what decided.
        EXPECT_NE(std::string(e.what()).find("invalid S-function name '../PinSense'"), std::string::npos) << e.what();
    }
    try {
        loader.find(std::string(100000, 'a') + "-");  // quoted by its first 60 bytes, as every quote
        FAIL() << "expected a LoadError";
    } catch (const sfhost::LoadError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("invalid S-function name '" + std::string(60, 'a') + "...': "))
            << e.what();
    }
}

TEST(ModuleLoader, ReportsEachBrokenModule) {
    struct Case {
        const char* name;
        const char* folder;
        const char* message;
    };
    const Case cases[] = {
        {"NoSuchBlock", SFB_MODULE_DIR, "no module for S-function 'NoSuchBlock' on the module path"},
        {"Misnamed", SFB_FIXTURE_DIR, "declares S-function 'SomethingElse', not 'Misnamed'"},
        {"NoGateway", SFB_FIXTURE_DIR, "has no entry point mexFunction"},
    };
    // ADD_FAILURE, unlike FAIL, does not return from the test, so one module that loads by mistake
    // still leaves the later cases to be tried. The message is searched for inside what(), which
    // leaves the loader free to put more text around it.
    for (const auto& c : cases) {
        try {
            sfhost::ModuleLoader({c.folder}).load(c.name);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const sfhost::LoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ModuleLoader, SearchesFoldersInOrder) {
    // The missing folder comes first on purpose: the search has to pass over it instead of ending
    // there. Probe then comes from the second folder and PinSense from the third. The expected
    // paths are normalised because path equality compares element by element, so a folder written
    // with ".." would differ from its shorter form.
    sfhost::ModuleLoader loader({"/nonexistent-folder", SFB_FIXTURE_DIR, SFB_MODULE_DIR});
    EXPECT_EQ(loader.find("Probe"), std::filesystem::path(SFB_FIXTURE_DIR "/Probe.so").lexically_normal());
    EXPECT_EQ(loader.find("PinSense"), std::filesystem::path(SFB_MODULE_DIR "/PinSense.so").lexically_normal());
}

TEST(Module, ExportsOnlyTheEntryPoints) {
    const auto& m = libraryModule("PinSense");
    // Vector equality also fixes the order, which here is by byte value: the capital F of
    // mexFunction sorts before the small f of mexfilerequiredapiversion. The mdl methods are
    // absent from the exported names, yet methodNames() below lists them.
    EXPECT_EQ(m.exports(), (std::vector<std::string>{"mexFunction", "mexfilerequiredapiversion"}));
    EXPECT_TRUE(m.apiVersion().has_value());
    EXPECT_EQ(m.methodNames(),
              (std::vector<std::string>{"mdlDerivatives", "mdlInitializeConditions", "mdlInitializeSampleTimes",
                                        "mdlInitializeSizes", "mdlOutputs", "mdlRTW", "mdlStart", "mdlTerminate",
                                        "mdlUpdate"}));
}

// ---- Life cycle ---------------------------------------------------------------------------

struct LifeRun {
    // Held by pointer so that a LifeRun can be moved out of drive() while the Instance stays at
    // one address. S() returns a reference into this object, so what it gives must not be used
    // after the LifeRun is gone.
    std::unique_ptr<Instance> instance;
    sfhost::Inspection inspection;
    const SimStruct& S() const { return instance->state(); }
    std::string error() const { return instance->error().value_or(""); }
};

// Runs a block from construction through inspect() and keeps both results for the test. The
// options are used twice: the faults and the width limit are given to the Instance when it is
// made, and the whole set then goes to inspect(). The module's own name serves as the block's
// path, which is why expected diagnostics start with, for example, "PinSense: ".
LifeRun drive(const sfhost::Module& module, const std::vector<std::string>& params,
        sfhost::InspectOptions options = {}) {
    LifeRun r;
    r.instance = std::make_unique<Instance>(module, module.name(), parse(params), options.faults,
                                            options.max_width);
    r.inspection = sfhost::inspect(*r.instance, options);
    return r;
}

TEST(LifeCycle, CountMismatchIsReportedByTheHostAndStopsTheSizeSetUp) {
    // One parameter too few and one too many, on either side of the five that PinSense declares.
    for (const auto& params : {std::vector<std::string>{"1", "2", "3", "4"},
                               std::vector<std::string>{"1", "2", "3", "4", "5", "6"}}) {
        const LifeRun r = drive(libraryModule("PinSense"), params);
        EXPECT_EQ(r.error(), "PinSense: expects 5 dialog parameters, but " + std::to_string(params.size()) +
                                 " were given");
        EXPECT_EQ(r.inspection.stage, Stage::Sizes);
        EXPECT_EQ(r.S().decl.num_params, 5);
        // A question mark stands for a port count that was not declared yet. Together with the
        // missing sample time count it shows that the size set-up went no further than the
        // parameter count.
        EXPECT_EQ(describePorts(r.S()), "in? out?");
        EXPECT_FALSE(r.S().decl.num_sample_times);
        // There is one attribute for each parameter given, not for each one expected: four entries
        // in the first round and six in the second, all still 2.
        EXPECT_EQ(r.S().decl.param_attributes, std::vector<int>(params.size(), 2)) << "tunability untouched";
    }
}

TEST(LifeCycle, RefusedPortCountsStopTheSetUpAtThatStep) {
    sfhost::InspectOptions refuse_in;
    refuse_in.faults.refuse_inputs = true;
    const LifeRun in = drive(libraryModule("PinSense"), {"1", "2", "3", "4", "5"}, refuse_in);
    EXPECT_EQ(in.error(), "PinSense: the host refused 0 input ports (fault injection)");
    EXPECT_EQ(describePorts(in.S()), "in? out?");
    EXPECT_EQ(in.S().decl.continuous_states, 0) << "declared before the ports";

    // The second half refuses the next step. The inputs are now declared, so the description reads
    // "in" with no question mark and no ports after it, while the outputs stay open and the sample
    // times are not reached.
    sfhost::InspectOptions refuse_out;
    refuse_out.faults.refuse_outputs = true;
    const LifeRun out = drive(libraryModule("PinSense"), {"1", "2", "3", "4", "5"}, refuse_out);
    EXPECT_EQ(out.error(), "PinSense: the host refused 1 output port (fault injection)");
    EXPECT_EQ(describePorts(out.S()), "in out?");
    EXPECT_FALSE(out.S().decl.num_sample_times);
}

TEST(LifeCycle, FailingWriterLeavesItsDiagnosticAndNoRecord) {
    sfhost::InspectOptions options;
    options.faults.fail_writer = true;
    // These five parameters satisfy the block, so the run gets past its earlier stages and the
    // injected failure is the first thing to go wrong, at Stage::Rtw.
    const LifeRun r = drive(libraryModule("PinSense"), {"1", "13.7", "2", "-0.2", "0"}, options);
    EXPECT_EQ(r.error(), "PinSense: record writer: failure injected (--fail-writer)");
    EXPECT_EQ(r.inspection.stage, Stage::Rtw);
    EXPECT_EQ(describeRecord(r.S()), "none");
}

TEST(LifeCycle, ABlocksOwnErrorStatusIsReportedWithItsName) {
    const LifeRun r = drive(fixtureModule("FailingSizes"), {});
    EXPECT_EQ(r.error(), "FailingSizes: cannot size this block");
    EXPECT_EQ(r.inspection.stage, Stage::Sizes);
}

TEST(LifeCycle, UnwrittenElementsAreToldApartFromWrittenOnes) {
    sfhost::InspectOptions options;
    // The map key is the port index and the value the width to settle on. With three elements on
    // port 0 the block writes just the first, so the outputs read "0 - -", where a dash marks an
    // element left unwritten and can't be mistaken for a written zero.
    options.output_widths[0] = 3;
    options.steps = 3;
    const LifeRun r = drive(libraryModule("PinSense"), {"1", "13.7", "2", "-0.2", "0"}, options);
    EXPECT_EQ(r.error(), "");
    EXPECT_EQ(r.inspection.steps.size(), 3u);
    EXPECT_EQ(describeOutputs(r.inspection), "0 - -");
    EXPECT_TRUE(std::ranges::equal(r.S().outputWidths(), std::vector<int_T>{3}));
}

// Period and offset are texts because they go through the parameter parser like any dialog value,
// which lets a case use Inf or NaN.
struct SampleTimeCase {
    const char* period;
    const char* offset;
    bool valid;
};

TEST(LifeCycle, SampleTimesFollowThePlatformRules) {
    // The periods -1, 0 and Inf pass with a zero offset; -1 and Inf are refused with offset 1. A
    // positive finite period takes an offset from zero up to, but not including, the period: with
    // 0.5, an offset of 0.25 passes, while 0.5 and -0.1 do not. Other negative periods and NaN are
    // refused.
    const SampleTimeCase cases[] = {
        {"-1", "0", true},   {"0", "0", true},    {"Inf", "0", true},  {"0.01", "0", true},
        {"0.5", "0.25", true}, {"-2", "0", false}, {"NaN", "0", false}, {"-0.5", "0", false},
        {"0.5", "0.5", false}, {"0.5", "-0.1", false}, {"-1", "1", false}, {"Inf", "1", false},
    };
    for (const auto& c : cases) {
        const LifeRun r = drive(fixtureModule("Probe"), {c.period, c.offset, "1", "0"});
        EXPECT_EQ(r.error().empty(), c.valid) << c.period << ", " << c.offset << ": " << r.error();
        if (!c.valid) {
            EXPECT_NE(r.error().find("Probe: invalid sample time"), std::string::npos) << r.error();
            EXPECT_EQ(r.inspection.stage, Stage::SampleTimes);
        }
    }
}

TEST(LifeCycle, WidthsBelowMinusOneOrAboveTheLimitAreRefused) {
    struct Case {
        const char* width;
        const char* error;
    };
    // The limit of 16777216 is 2 to the power 24. The width 2e9 lies far above it but still fits a
    // 32-bit int (at most 2147483647), so the diagnostic can quote the number unchanged.
    const Case cases[] = {
        {"-2", "Probe: output port 0 has invalid width -2 (below -1)"},
        {"2e9", "Probe: output port 0 width 2000000000 exceeds the host's limit of 16777216 elements"},
        {"0", ""},
        {"-1", ""},
    };
    for (const auto& c : cases) {
        const LifeRun r = drive(fixtureModule("Probe"), {"1", "0", c.width, "7"});
        // Only as much of the diagnostic is compared as the case spells out, since the host may
        // add a hint after it, such as the one about --max-width below.
        EXPECT_EQ(r.error().substr(0, std::string(c.error).size()), c.error) << c.width;
    }
    // The limit applies again when a width left open is settled. Declaring -1 under a limit of 4
    // is accepted, and the same block is then refused once the caller asks for 5 elements.
    sfhost::InspectOptions raised;
    raised.max_width = 4;
    const LifeRun small = drive(fixtureModule("Probe"), {"1", "0", "-1", "7"}, raised);
    EXPECT_EQ(small.error(), "");
    raised.output_widths[0] = 5;
    const LifeRun settled = drive(fixtureModule("Probe"), {"1", "0", "-1", "7"}, raised);
    EXPECT_EQ(settled.error(), "Probe: output port 0 width 5 exceeds the host's limit of 4 elements "
                               "(raise it with --max-width)");
}

TEST(LifeCycle, AFixedWidthCannotBeSettledOtherwise) {
    sfhost::InspectOptions options;
    // The block declares width 2 itself, so the caller's 3 is a conflict to report and does not
    // override it. A caller's width can settle only a port declared with -1.
    options.output_widths[0] = 3;
    const LifeRun r = drive(fixtureModule("Probe"), {"1", "0", "2", "7"}, options);
    EXPECT_EQ(r.error(), "Probe: output port 0 has fixed width 2 and cannot take width 3");
}

TEST(LifeCycle, AWidthForAPortTheBlockDoesNotHaveIsADiagnostic) {
    sfhost::InspectOptions outputs;
    outputs.output_widths[1] = 3;
    EXPECT_EQ(drive(fixtureModule("Probe"), {"1", "0", "-1", "7"}, outputs).error(),
              "Probe: a width was given for output port 1, but the block has 1 output port");
    sfhost::InspectOptions inputs;
    inputs.input_widths[0] = 2;
    const LifeRun r = drive(fixtureModule("Probe"), {"1", "0", "-1", "7"}, inputs);
    EXPECT_EQ(r.error(), "Probe: a width was given for input port 0, but the block has 0 input ports");
    // Widths are settled as part of the Sizes stage, so a width for a port that does not exist
    // ends the run there, before sample times or outputs.
    EXPECT_EQ(r.inspection.stage, Stage::Sizes);
}

TEST(LifeCycle, ReadingAParameterThroughTheWrongViewIsAMisuse) {
    const LifeRun r = drive(fixtureModule("Probe"), {"1", "0", "2", "int8(5)"});
    // The int8 value does no harm while the block is being set up. The misuse shows only when the
    // outputs are computed and the block reads it through the view for doubles, hence
    // Stage::Outputs. The same run with a plain 5 fills both elements.
    EXPECT_EQ(r.error(), "Probe: API misuse: mxGetPr called on a int8 array");
    EXPECT_EQ(r.inspection.stage, Stage::Outputs);
    const LifeRun d = drive(fixtureModule("Probe"), {"1", "0", "2", "5"});
    EXPECT_EQ(describeOutputs(d.inspection), "5 5");
}

// How a run ends after a failure: the first diagnostic stands, whatever the block does to the
// error status afterwards, and mdlTerminate runs once mdlStart has succeeded (or once the size
// set-up has run, for a block with SS_OPTION_CALL_TERMINATE_ON_EXIT). The fixture's terminate
// leaves "terminate ran" in the raw status.
TEST(LifeCycle, AFailureKeepsItsDiagnosticAndEndsWithTerminateAfterAStart) {
    struct Case {
        const char* mode;
        bool fail_writer;
        const char* error;
        Stage stage;
        bool terminated;
    };
    // Modes 3 and 4 fail at the same stage with the same text, before mdlStart; only the block
    // that asks for terminate on exit gets it. Mode 5 fails in the record writer and is not
    // terminated, because that stage also comes before the start. Modes 1, 2 and 6 fail in the
    // outputs, after a start, and are terminated.
    const Case cases[] = {
        {"1", false, "Lifecycle: outputs failed", Stage::Outputs, true},
        {"2", false, "Lifecycle: API misuse: mxGetPr called on a int8 array", Stage::Outputs, true},
        {"3", false, "Lifecycle: sample times failed", Stage::SampleTimes, true},
        {"4", false, "Lifecycle: sample times failed", Stage::SampleTimes, false},
        {"5", true, "Lifecycle: record writer: failure injected", Stage::Rtw, false},
        {"6", false, "Lifecycle: output port 0: mdlOutputs wrote past the end of its buffer of 1 element",
         Stage::Outputs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        sfhost::InspectOptions options;
        options.faults.fail_writer = c.fail_writer;
        const LifeRun r = drive(fixtureModule("Lifecycle"), {c.mode, "int8(1)"}, options);
        EXPECT_EQ(r.error().substr(0, std::string(c.error).size()), c.error);
        EXPECT_EQ(r.inspection.stage, c.stage);
        // This is the raw status the block can overwrite, not the diagnostic that r.error()
        // returns. Reading both shows that the terminate text lands here while the first failure
        // still stands. It may be null, so it is tested before a string is made from it.
        const char* status = r.S().error_status;
        EXPECT_EQ(status != nullptr && std::string(status) == "terminate ran", c.terminated);
    }
}

// The per-step accessors read output port 0 from the handle itself and everything else from
// the port tables or the host: each port, settled or not, on the block's own handle and on a
// packed copy, reads what the host's checked forms say, with the same diagnostic.
TEST(StepAccessors, AgreeWithTheHostOnEveryPortAndState) {
    enum class Ask { OutWidth, OutSignal, InWidth };
    struct Case {
        const char* block;  // Probe: one output of width 3; DAC: two inputs, no outputs
        bool settled;
        Ask ask;
        int_T port;
        int_T width;        // the width asked for
        bool signal;        // a signal is expected (the settled buffer of `port`)
        const char* error;  // the diagnostic the call leaves, or ""
    };
    // A fixed width is known from the declaration, so Probe answers 3 even before it is settled,
    // whereas its signal needs the buffer that settling provides. An index outside the declared
    // ports gives width 0 or a null signal together with a diagnostic, settled or not.
    const Case cases[] = {
        {"Probe", false, Ask::OutWidth, 0, 3, false, ""},
        {"Probe", false, Ask::OutSignal, 0, 0, false, "output signal requested before the port widths were settled"},
        {"Probe", true, Ask::OutWidth, 0, 3, false, ""},
        {"Probe", true, Ask::OutSignal, 0, 0, true, ""},
        {"Probe", true, Ask::OutWidth, 1, 0, false, "output port index 1 is out of range (1 declared)"},
        {"Probe", true, Ask::OutSignal, -1, 0, false, "output port index -1 is out of range (1 declared)"},
        {"Probe", true, Ask::InWidth, 0, 0, false, "input port index 0 is out of range (0 declared)"},
        {"DAC", true, Ask::OutWidth, 0, 0, false, "output port index 0 is out of range (0 declared)"},
        {"DAC", true, Ask::OutSignal, 0, 0, false, "output port index 0 is out of range (0 declared)"},
        {"DAC", true, Ask::InWidth, 1, 1, false, ""},
        {"DAC", false, Ask::OutWidth, 0, 0, false, "output port index 0 is out of range (0 declared)"},
    };
    for (const Case& c : cases) {
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.block) + (c.settled ? " settled" : " unsettled") + ", port " +
                         std::to_string(c.port) + (packed ? ", packed handle" : ""));
            const bool probe = std::string(c.block) == "Probe";
            Instance instance(probe ? fixtureModule("Probe") : libraryModule("DAC"), c.block,
                              parse(probe ? std::vector<std::string>{"1", "0", "3", "7"} : std::vector<std::string>{"1"}));
            ASSERT_TRUE(instance.initializeSizes());
            if (c.settled) {
                ASSERT_TRUE(instance.settle({}, {}));
            }
            alignas(64) ssStepFields copy{};
            if (packed) {
                instance.placeHandle(&copy);
            }
            // The handle is fetched after placeHandle(), so that in the packed rounds the
            // accessors below read through the copy and not through the block's own handle.
            SimStruct* const S = instance.handle();
            switch (c.ask) {
                case Ask::OutWidth: EXPECT_EQ(ssGetOutputPortWidth(S, c.port), c.width); break;
                case Ask::InWidth: EXPECT_EQ(ssGetInputPortWidth(S, c.port), c.width); break;
                case Ask::OutSignal: {
                    real_T* const y = ssGetOutputPortRealSignal(S, c.port);
                    // Pointers are compared, not values: the accessor has to hand out the very
                    // buffer the host settled for this port.
                    EXPECT_EQ(y, c.signal ? instance.state().output(0).data() : nullptr);
                    break;
                }
            }
            // An empty expectation is compared without the block's name in front, so a call that
            // should succeed must leave the host's diagnostic empty.
            EXPECT_EQ(instance.state().host_error.c_str(), *c.error ? std::string(c.block) + ": " + c.error : "");
        }
    }
}

// ---- The record writer ----------------------------------------------------------------------

struct WriterFixture : ::testing::Test {
    SimStruct S;
    // These tests call the writer on a bare SimStruct with no Instance behind it, so the path that
    // prefixes every diagnostic has to be set by hand. GoogleTest builds a new fixture for each
    // test, so no record or status carries over.
    WriterFixture() { S.path = "Block"; }
};

TEST_F(WriterFixture, RecordsEveryEntryKindWithItsType) {
    const int32_T i = -7;
    const double d = 72.5;
    const uint8_T u = 44;
    const double v[] = {1, 2.5, 255};
    // The arguments are variadic, so the count must equal the number of entries, and each entry
    // must bring exactly what its kind reads: a name, an address and a type for DTYPE_NUM, a name,
    // an address and a length for VECT. Three of the first and one of the second make 4.
    ASSERT_EQ(ssWriteRTWParamSettings(&S, 4, SSWRITE_VALUE_DTYPE_NUM, "I", &i, DTINFO(SS_INT32, COMPLEX_NO),
                                      SSWRITE_VALUE_DTYPE_NUM, "D", &d, DTINFO(SS_DOUBLE, COMPLEX_NO),
                                      SSWRITE_VALUE_DTYPE_NUM, "U", &u, DTINFO(SS_UINT8, COMPLEX_NO),
                                      SSWRITE_VALUE_VECT, "V", v, 3),
              1);
    EXPECT_EQ(describeRecord(S), "I=-7 D:double=72.5 U:uint8=44 V=[1, 2.5, 255]");
    EXPECT_EQ(sfhost::renderRecord(*S.record),
              "SFcnParamSettings {\n  I -7\n  D 72.5\n  U 44\n  V [1, 2.5, 255]\n}\n");
}

TEST_F(WriterFixture, KeepsTextsAndComplexValuesApartFromTheNamesBesideThem) {
    // A complex value is passed as two neighbouring elements, real part first: 1.5 and -2 are one
    // number. The rendering puts a plus between the parts whatever the sign, which gives
    // "1.5+-2i".
    const double c[] = {1.5, -2};
    const int16_T k[] = {-3, 4};
    const double v[] = {7};
    ASSERT_EQ(ssWriteRTWParamSettings(&S, 6, SSWRITE_VALUE_STR, "Mode", "fast", SSWRITE_VALUE_QSTR, "Label",
                                      "say \"hi\"", SSWRITE_VALUE_DTYPE_NUM, "C", c, DTINFO(SS_DOUBLE, COMPLEX_YES),
                                      SSWRITE_VALUE_VECT, "Empty", v, 0, SSWRITE_VALUE_DTYPE_NUM, "K", k,
                                      DTINFO(SS_INT16, COMPLEX_YES), SSWRITE_VALUE_VECT, "One", v, 1),
              1);
    ASSERT_TRUE(S.record);
    const sfhost::Record& r = *S.record;
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].name, "Mode");
    EXPECT_EQ(r[0].text, "fast");
    EXPECT_EQ(r[1].text, "say \"hi\"");
    EXPECT_TRUE(r[2].complex);
    EXPECT_EQ(std::get<double>(r[2].imag), -2.0);
    EXPECT_TRUE(r[3].values.empty());
    // Integers are kept as int64_t whatever their width, here int16, and doubles stay double.
    // std::get throws if the other type is held, so these lines check the stored type as well as
    // the value.
    EXPECT_EQ(std::get<int64_t>(r[4].value), -3);
    EXPECT_EQ(std::get<int64_t>(r[4].imag), 4);
    EXPECT_EQ(std::get<int64_t>(r[5].imag), 0) << "a real value has no imaginary part";
    EXPECT_EQ(sfhost::renderRecord(r),
              "SFcnParamSettings {\n  Mode fast\n  Label \"say \"hi\"\"\n  C [1.5+-2i]\n  Empty []\n  K [-3+4i]\n"
              "  One [7]\n}\n");
}

// Text passed on through a room smaller than its pieces arrives whole and in order.
TEST(TextOut, PassesTheTextOnInPiecesOfItsRoom) {
    const std::string_view pieces[] = {"a", "bcd", "", "efghijkl", "m", "nopqrstuvwxyz0123"};
    // The rooms run from less than nearly every piece to more than the whole text, which is 33
    // characters with the number. At 8, the piece "efghijkl" fills the room exactly.
    for (const size_t room : {1u, 3u, 4u, 8u, 64u}) {
        std::string passed;
        size_t largest = 0;
        const sfhost::TextOut::Sink sink = [&](std::string_view piece) {
            passed += piece;
            largest = std::max(largest, piece.size());
        };
        std::vector<char> buffer(room);
        sfhost::TextOut out(buffer.data(), room, sink);
        for (const std::string_view piece : pieces) {
            out << piece;
        }
        out.integer(-42);
        // Text can still be waiting in the buffer after the last write, and the sink sees it only
        // through this flush.
        out.flush();
        EXPECT_EQ(passed, "abcdefghijklmnopqrstuvwxyz0123-42") << "room " << room;
        EXPECT_EQ(out.size(), passed.size()) << "room " << room;
        // The longest piece has 17 characters. With room 4 the sink may therefore get up to 17 at
        // once, and with room 64 no more than 64.
        EXPECT_LE(largest, std::max<size_t>(room, 17)) << "only a piece longer than the room goes past it";
    }
}

TEST_F(WriterFixture, RendersDoublesSoThatTheyReadBackExactly) {
    const double values[] = {0.1, 1.0 / 3.0, -0.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::infinity()};
    ASSERT_EQ(ssWriteRTWParamSettings(&S, 1, SSWRITE_VALUE_VECT, "V", values, 6), 1);
    EXPECT_EQ(describeRecord(S), "V=[0.1, 0.3333333333333333, -0, 1e+300, NaN, -Inf]");
}

TEST_F(WriterFixture, RefusesMalformedCallsAndKeepsNothing) {
    const int32_T x = 1;
    const double v[] = {1};
    struct Case {
        std::function<int_T(SimStruct*)> call;
        const char* message;
    };
    const Case cases[] = {
        {[&](SimStruct* s) { return ssWriteRTWParamSettings(s, 1, SSWRITE_VALUE_DTYPE_NUM, "", &x, SS_INT32); },
         "an entry has an empty or NULL name"},
        {[&](SimStruct* s) { return ssWriteRTWParamSettings(s, 1, SSWRITE_VALUE_DTYPE_NUM, nullptr, &x, SS_INT32); },
         "an entry has an empty or NULL name"},
        {[&](SimStruct* s) {
             return ssWriteRTWParamSettings(s, 1, SSWRITE_VALUE_DTYPE_NUM, "A", static_cast<const void*>(nullptr), SS_INT32);
         },
         "entry 'A' has a NULL value address"},
        {[&](SimStruct* s) { return ssWriteRTWParamSettings(s, 1, SSWRITE_VALUE_VECT, "V", v, -1); },
         "entry 'V' has a negative element count -1"},
        {[&](SimStruct* s) { return ssWriteRTWParamSettings(s, 1, SSWRITE_VALUE_DTYPE_NUM, "A", &x, 42); },
         "entry 'A' has unknown data type 42"},
        {[&](SimStruct* s) { return ssWriteRTWParamSettings(s, 1, SSWRITE_VALUE_2DMAT, "M", v, 1, 1); },
         "entry 'M' has an entry type this host does not write (SSWRITE_VALUE_2DMAT)"},
        {[&](SimStruct* s) { return ssWriteRTWParamSettings(s, -1, SSWRITE_VALUE_DTYPE_NUM, "A", &x, SS_INT32); },
         "negative number of entries -1"},
        {[&](SimStruct* s) {
             // the second entry is malformed: the first must not be kept either
             return ssWriteRTWParamSettings(s, 2, SSWRITE_VALUE_DTYPE_NUM, "A", &x, SS_INT32,
                                            SSWRITE_VALUE_DTYPE_NUM, "", &x, SS_INT32);
         },
         "an entry has an empty or NULL name"},
    };
    for (const auto& c : cases) {
        // Each case gets its own SimStruct, because an error status or a record left by one call
        // would decide the outcome of the next. The lambdas take the struct as an argument for
        // this reason.
        SimStruct s;
        s.path = "Block";
        EXPECT_EQ(c.call(&s), 0) << c.message;
        EXPECT_EQ(std::string(ssGetErrorStatus(&s) ? ssGetErrorStatus(&s) : ""),
                  std::string("Block: record writer: ") + c.message);
        EXPECT_FALSE(s.record);
    }
}

TEST_F(WriterFixture, ASecondRecordIsRefused) {
    const int32_T x = 1;
    ASSERT_EQ(ssWriteRTWParamSettings(&S, 1, SSWRITE_VALUE_DTYPE_NUM, "A", &x, SS_INT32), 1);
    // The second call returns 0 and leaves the first record untouched, so the description below
    // still reads A=1 and shows nothing of B.
    EXPECT_EQ(ssWriteRTWParamSettings(&S, 1, SSWRITE_VALUE_DTYPE_NUM, "B", &x, SS_INT32), 0);
    EXPECT_STREQ(ssGetErrorStatus(&S), "Block: record writer: the block already wrote its SFcnParamSettings record");
    EXPECT_EQ(describeRecord(S), "A=1");
}

}  // namespace

// A port memory hands out pieces from both ends of one allocation, on a cache-line boundary;
// one of several huge pages is mapped apart from the heap, and must behave the same.
TEST(PortMemory, PiecesFromBothEndsKeepTheirValues) {
    for (const size_t bytes : {size_t{200}, size_t{5} << 20}) {
        SCOPED_TRACE(bytes);
        sfhost::PortMemory memory(bytes, true);
        // For 200 bytes this gives 12 words at the front (96 bytes) and 13 at the back (104
        // bytes). The odd word goes to the back, and the two pieces use up the memory exactly,
        // which is why the back piece must start right where the front one ends.
        const size_t hot = bytes / 8 / 2;
        const size_t cold = bytes / 8 - hot;
        uint64_t* front = memory.take<uint64_t>(hot);
        uint64_t* back = memory.takeCold<uint64_t>(cold);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(front) % 64, 0u);
        EXPECT_EQ(front + hot, back);
        EXPECT_EQ(memory.used(), bytes);
        // Both pieces are filled before either is read, so an overlap would show. The front holds
        // small numbers and the back their complements, which are huge, so a value from one piece
        // can't pass for one from the other.
        for (size_t i = 0; i < hot; ++i) {
            front[i] = i;
        }
        for (size_t i = 0; i < cold; ++i) {
            back[i] = ~i;
        }
        // One flag gathers the result, so a failure reports once and not for each of the 655360
        // words of the larger size.
        bool kept = true;
        for (size_t i = 0; i < hot; ++i) {
            kept &= front[i] == i;
        }
        for (size_t i = 0; i < cold; ++i) {
            kept &= back[i] == ~i;
        }
        EXPECT_TRUE(kept);
    }
}
