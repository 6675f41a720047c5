// `sfhost build` and `sfhost sim` as users meet them: exit statuses, the atomic output files,
// the JSON document, the CSV log, and the demo model's .rtw checked entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "atomic_file.hpp"
#include "mdl_reader.hpp"
#include "model_support.hpp"
#include "package_writer.hpp"
#include "process.hpp"

namespace {

using namespace sfb_test;
using nlohmann::json;

// Runs the built `sfhost` with the given arguments and hands back its exit status and both output
// streams. `args` is taken by value, so putting the program's path in front changes this copy
// alone.
ProcessResult sfhost(std::vector<std::string> args) {
    args.insert(args.begin(), SFB_SFHOST);
    // The fixture folder goes in through SFHOST_PATH, so a model can name a fixture module such as
    // PinSense or Probe without `--path`. The two literals are joined at compile time, so
    // SFB_FIXTURE_DIR must be a string literal.
    return runProcess(args, {"SFHOST_PATH=" SFB_FIXTURE_DIR});
}

// P feeds one element to the Scope's first port and F two elements to its second, so a log of the
// Scope has 1 + 2 = 3 signal columns. Steps of 0.01 up to 0.05 make 6 rows. The order P, F, S
// matters: the JSON test below looks blocks up by index.
const std::string kGood = modelText(sfunction("P", "PinSense", "1, 13, 2, 0, 0") + sfunction("F", "Probe", "0.02, 0, 2, 4") +
                                        builtin("Scope", "S", "NumInputPorts \"2\"") + line("P", 1, "S", 1) +
                                        line("F", 1, "S", 2),
                                    "FixedStep \"0.01\"\n  StopTime \"0.05\"");
// Two independent faults in one model: PinSense gets four of its five parameters, and MATLABFcn is
// a type the host does not run. With two, a test can tell a build that reports both from one that
// stops at the first.
const std::string kBad = modelText(sfunction("P", "PinSense", "1, 13, 2, 0") + builtin("MATLABFcn", "G"));

// The statuses fall into three groups: 0 for success, 1 for a model that was read but has errors,
// and 2 for a command line or an input file that cannot be used. Scripts can branch on these, so
// moving a case from one group to another breaks them.
TEST(ModelCli, ExitStatusesSayWhatWentWrong) {
    ScratchDir dir;
    const auto good = dir.write("good.mdl", kGood).string();
    const auto bad = dir.write("bad.mdl", kBad).string();
    const auto broken = dir.write("broken.mdl", "Model {\n  Name \"m\n}\n").string();
    const auto empty = dir.write("empty.mdl", "").string();

    EXPECT_EQ(sfhost({"build", good}).status, 0);
    const auto diagnosed = sfhost({"build", bad});
    EXPECT_EQ(diagnosed.status, 1);
    // Nothing goes to standard output on failure, so a caller that pipes the description onward
    // gets no half of one.
    EXPECT_EQ(diagnosed.out, "");
    EXPECT_EQ(diagnosed.err, bad + ":13: error: m/G: BlockType 'MATLABFcn' is not supported (the README's table of "
                                 "supported block types lists what the host runs)\n" +
                                 bad + ":6: error: m/P: expects 5 dialog parameters, but 4 were given\n")
        << "every diagnostic, with the file and line";
    const auto unreadable = sfhost({"build", broken});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.err, "sfhost: " + broken + ":2: unterminated string (a string ends on the line it starts)\n");
    EXPECT_EQ(sfhost({"build", empty}).status, 2) << "no Model record";
    // A file that does not exist counts as unusable input whether it is the model or, in the next
    // check, the variables file.
    EXPECT_EQ(sfhost({"sim", dir.path().string() + "/none.mdl"}).status, 2);
    EXPECT_EQ(sfhost({"build", good, "--vars", dir.path().string() + "/none.txt"}).status, 2);
    EXPECT_EQ(sfhost({"sim", good, "--log-all"}).status, 2) << "--log-all needs --log";
    EXPECT_EQ(sfhost({"sim", good, "--stop", "-1"}).status, 2);
    // An output that is an input (by its name, through a link or an open descriptor) is refused
    // before anything is read or written.
    const auto vars = dir.write("vars.txt", "k = 1\n").string();
    // The link has a different path from the model but leads to the same file, so comparing the
    // two names as text would not catch it.
    const auto link = (dir.path() / "link.mdl").string();
    std::filesystem::create_symlink(good, link);
    // One row per way an output can meet an input: the model itself, the variables file, a link
    // given as the output, and a link given as the model with its target as the output. The
    // message names both paths as the user typed them, not as resolved.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"build", good, "-o", good}, "-o " + good + " is the model file " + good},
             {{"build", good, "--vars", vars, "-o", vars}, "-o " + vars + " is the variables file " + vars},
             {{"sim", good, "--log", link}, "--log " + link + " is the model file " + good},
             {{"sim", link, "--log", good}, "--log " + good + " is the model file " + link},
         }) {
        const auto refused = sfhost(args);
        EXPECT_EQ(refused.status, 2) << args.back();
        EXPECT_EQ(refused.err, "sfhost: " + message + ": an output never replaces an input\n");
    }
    // Read back after the four refusals: a status of 2 alone would not show that the inputs kept
    // their contents.
    EXPECT_EQ(readFile(good), kGood);
    EXPECT_EQ(readFile(vars), "k = 1\n");
}

// A variable-step model: `build` refuses it, `sim` logs one row per sample hit and says so, and
// prints the last value a Display shows.
TEST(ModelCli, AVariableStepModelSimulatesFromHitToHitButDoesNotBuild) {
    ScratchDir dir;
    // The clock's sample time of 0.5 and the FixedStep of 0.1 differ on purpose, so that the
    // number of rows shows which one set the pace.
    const auto file = dir.write("v.mdl", modelText(builtin("DigitalClock", "C", "SampleTime \"0.5\"") +
                                                       builtin("Display", "D") + line("C", 1, "D", 1),
                                                   "Solver \"ode45\"\n  StopTime \"2\"  FixedStep \"0.1\""))
                          .string();
    // `build` points at the line of the Solver setting, not at a block, since the blocks
    // themselves are fine.
    const auto built = sfhost({"build", file});
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.err, file + ":3: error: Solver 'ode45' is a variable-step solver; build needs a fixed-step one, as "
                                "code generation for the target does (e.g. FixedStepDiscrete)\n");
    const auto log = dir.path() / "v.csv";
    const auto ran = sfhost({"sim", file, "--log", log.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Hits at 0, 0.5, 1, 1.5 and 2 make five; steps of 0.1 would have made 21. The Display's final
    // value is the clock at the stop time, 2, and is part of the summary on standard output.
    EXPECT_EQ(ran.out, "m: 5 sample hits simulated (t = 0 to 2, variable step from hit to hit, on a grid of 0.5) over 2 "
                       "blocks; 1 signal elements logged to " + log.string() + "; m/D:in1 = 2\n");
    EXPECT_EQ(readFile(log), "time,m/D:in1\n0,0\n0.5,0.5\n1,1\n1.5,1.5\n2,2\n") << "the given FixedStep is not read";
}

// The two Probes have widths 5 and 6. Under a limit of 4 both must be reported in one run, so a
// check that ended at the first instance would fail here.
TEST(ModelCli, MaxWidthLimitsEveryInstanceOfBuildAndSim) {
    ScratchDir dir;
    // Probe parameters: period, offset, output width, value.
    const auto wide = dir.write("wide.mdl", modelText(sfunction("F", "Probe", "0.02, 0, 5, 1") +
                                                          sfunction("G", "Probe", "0.02, 0, 6, 1"),
                                                      "FixedStep \"0.01\"\n  StopTime \"0.05\""))
                          .string();
    // `build` and `sim` must treat the option alike, and the trace names the command in which a
    // check failed.
    for (const char* command : {"build", "sim"}) {
        SCOPED_TRACE(command);
        const auto refused = sfhost({command, wide, "--max-width", "4"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  wide + ":7: error: m/F: output port 1 width 5 exceeds the host's limit of 4 elements (raise it with "
                         "--max-width)\n" +
                      wide + ":13: error: m/G: output port 1 width 6 exceeds the host's limit of 4 elements (raise it "
                             "with --max-width)\n");
        // The limit equals the wider output, 6, and is accepted: a width may reach the limit but
        // not pass it.
        const auto raised = sfhost({command, wide, "--max-width", "6"});
        EXPECT_EQ(raised.status, 0) << raised.err;
        // A negative limit is a mistake on the command line, hence 2, while a port that is too
        // wide is a fault found in the model, hence 1.
        EXPECT_EQ(sfhost({command, wide, "--max-width", "-1"}).status, 2);
        EXPECT_NE(sfhost({command, "--help"}).out.find("--max-width"), std::string::npos);
    }
}

// A built-in block's ports are held to --max-width, and a buffer of one that the memory cannot
// hold is a diagnostic naming the block, the port and the width, not an internal error.
TEST(ModelCli, BuiltInBlocksAreBoundedByTheWidthLimitAndTheMemory) {
    ScratchDir dir;
    // The width comes from the value here, not from a parameter: `[1 2 3]` gives the Constant an
    // output of 3 elements. A limit of 2 refuses it and a limit of 3 lets it through.
    const auto wide = dir.write("wide.mdl", modelText(builtin("Constant", "K", "Value \"[1 2 3]\"") +
                                                          builtin("Scope", "S") + line("K", 1, "S", 1)))
                          .string();
    const auto refused = sfhost({"build", wide, "--max-width", "2"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, wide + ":6: error: m/K: output port 1 width 3 exceeds the host's limit of 2 elements (raise "
                                  "it with --max-width)\n");
    EXPECT_EQ(sfhost({"build", wide, "--max-width", "3"}).status, 0);
    // The skip stands after the width checks, so those still run in a sanitized build. GTEST_SKIP
    // returns from the test, so nothing below it is reached there.
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
    }
    // Probe parameters: period, offset, output width, value. Its 480 MB output fits in the
    // address space left; the Terminator's zeros beside it do not.
    const auto huge = dir.write("huge.mdl", modelText(sfunction("F", "Probe", "0.01, 0, 6e7, 1") +
                                                          builtin("Terminator", "T") + line("F", 1, "T", 1)))
                          .string();
    // 6e7 doubles of 8 bytes are 480 MB for F's output, and T's input needs as much again, 960 MB
    // together. The width limit of 100000000 lies above 60000000, so the allocation is what fails
    // and not the width check.
    const auto r = runWithin(800000, {SFB_SFHOST, "build", huge, "--max-width", "100000000"},
                             {"SFHOST_PATH=" SFB_FIXTURE_DIR});
    EXPECT_EQ(r.status, 1);
    // The message blames T, whose buffer could not be had, and not F, whose larger-than-usual
    // output caused the shortage but was allocated.
    EXPECT_EQ(r.err, huge + ":12: error: m/T: cannot allocate input port 1 of width 60000000\n");
}

// A pipe, a folder or a device is refused at once, as the model and as the variables file:
// opening a pipe must not wait for a writer, and /dev/zero must not be read without end.
TEST(ModelCli, AModelOrVariablesFileThatIsNotARegularFileIsRefusedAtOnce) {
    ScratchDir dir;
    // A valid model is needed for the `--vars` cases: with a faulty one the command could fail for
    // another reason than the variables file.
    const auto good = dir.write("good.mdl", kGood).string();
    const auto fifo = dir.path() / "fifo";
    // Nothing ever opens the writing end, so a plain blocking open for reading would wait without
    // end. ASSERT, because without the pipe the first group of cases would test a missing file
    // instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each path is paired with the words the message uses for it, so the three kinds must be told
    // apart and not just refused.
    const struct {
        std::string path;
        const char* kind;
    } files[] = {{fifo.string(), "a named pipe"}, {dir.path().string(), "a folder"}, {"/dev/zero", "a device"}};
    for (const auto& f : files) {
        // The path is tried in three places: as the model of `build`, and as the variables file of
        // `build` and of `sim`.
        for (const auto& args : {std::vector<std::string>{"build", f.path}, {"build", good, "--vars", f.path},
                                 {"sim", good, "--vars", f.path}}) {
            // `timeout` ends a run that hangs after 60 seconds and exits with 124, so a regression
            // shows as a wrong status and does not block the whole test run.
            std::vector<std::string> argv = {"/usr/bin/env", "timeout", "60", SFB_SFHOST};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto r = runProcess(argv, {"SFHOST_PATH=" SFB_FIXTURE_DIR});
            EXPECT_EQ(r.status, 2) << args[0] << " " << args.back() << ": " << r.err;
            EXPECT_EQ(r.err, "sfhost: " + f.path + ": " + f.kind + ", not a regular file\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(ModelCli, BuildOutputReplacesAFileWholeOrLeavesItAlone) {
    ScratchDir dir;
    const auto good = dir.write("good.mdl", kGood).string();
    const auto bad = dir.write("bad.mdl", kBad).string();
    const auto out = dir.path() / "out.rtw";

    // The run without `-o` gives the reference text; the file written by the next run must match
    // it byte for byte.
    const auto printed = sfhost({"build", good});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const auto written = sfhost({"build", good, "-o", out.string()});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(readFile(out), printed.out) << "the file holds what the command prints";
    // With `-o` standard output carries a summary in place of the description. The single record
    // is P's: four entries from five parameters. F is a module too but has no record, and the
    // Scope is no module, hence 3 blocks and 2 modules.
    EXPECT_EQ(written.out, "m: 3 blocks, 2 modules loaded; 1 SFcnParamSettings record with 4 entries and 0 run-time "
                           "parameters written to " + out.string() + "\n");

    // Known old contents make even a truncation visible: a build that opened the target for
    // writing before it had checked the model would leave it empty.
    dir.write("out.rtw", "the previous build\n");
    EXPECT_EQ(sfhost({"build", bad, "-o", out.string()}).status, 1);
    EXPECT_EQ(readFile(out), "the previous build\n") << "a failed build leaves the file untouched";
    // The same failure with a target that does not exist yet: the build must not create it, which
    // the folder listing below checks together with leftovers from the run before.
    EXPECT_EQ(sfhost({"build", bad, "-o", (dir.path() / "new.rtw").string()}).status, 1);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"bad.mdl", "good.mdl", "out.rtw"})) << "no partial or temporary file";

    // The parent folder does not exist and is not created. The status is 1, as for a faulty model,
    // because the command line and the input were in order.
    const auto nowhere = sfhost({"build", good, "-o", (dir.path() / "missing" / "out.rtw").string()});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("cannot write"), std::string::npos) << nowhere.err;
}

// Two lives of an AtomicFile: one destroyed without a commit, which must leave nothing behind, and
// one committed over an existing file, which must replace it in a single move as far as a reader
// can see.
TEST(ModelCli, AnUncommittedFileNeverAppears) {
    ScratchDir dir;
    {
        // The inner scope matters: the file's destructor runs at the closing brace, and the check
        // after it is about what that destructor cleans up.
        sfhost::cli::AtomicFile file(dir.path() / "a.csv");
        file.write("half a log");
        // The count also shows where the temporary file lies: in the folder of its target.
        EXPECT_EQ(dir.files().size(), 1u) << "the temporary file";
    }
    EXPECT_TRUE(dir.files().empty());
    dir.write("b.csv", "old");
    {
        sfhost::cli::AtomicFile file(dir.path() / "b.csv");
        file.write("new");
        EXPECT_EQ(readFile(dir.path() / "b.csv"), "old") << "untouched until the commit";
        // The destructor still runs after this. It must then leave the committed file in place,
        // which is why the contents are read once the scope has ended.
        file.commit();
    }
    EXPECT_EQ(readFile(dir.path() / "b.csv"), "new");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"b.csv"}));
}

TEST(ModelCli, BuildJsonDocument) {
    ScratchDir dir;
    const auto good = dir.write("good.mdl", kGood).string();
    const auto r = sfhost({"build", "--json", good});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsed twice for two purposes: `ordered_json` keeps the keys as printed, so their order can
    // be checked, while plain `json` sorts them, so that values compare equal whatever order the
    // expected text uses.
    const auto doc = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "file", "solver", "modules", "blocks", "warnings"}));
    const json plain = json::parse(r.out);
    EXPECT_EQ(doc["model"], "m");
    // Numbers are compared as numbers, so the way a double is written does not matter here, but a
    // string in place of a number would fail.
    EXPECT_EQ(plain["solver"], json::parse(R"({"name": "FixedStepDiscrete", "fixed_step": 0.01, "start_time": 0.0,
                                             "stop_time": 0.05})"));
    EXPECT_EQ(doc["modules"][0]["sfunction"], "PinSense");
    EXPECT_EQ(doc["modules"][0]["instances"], 1);
    const json& pin = plain["blocks"][0];
    std::vector<std::string> block_keys;
    // The order is taken from the ordered document; the plain one would list these keys
    // alphabetically.
    for (const auto& item : doc["blocks"][0].items()) block_keys.push_back(item.key());
    EXPECT_EQ(block_keys, (std::vector<std::string>{"type", "name", "sfunction", "inputs", "outputs", "sample_times",
                                                    "value", "record", "runtime_params"}));
    EXPECT_EQ(pin["type"], "S-Function");
    EXPECT_EQ(pin["sfunction"], "PinSense");
    EXPECT_EQ(pin["outputs"], json::parse("[1]"));
    EXPECT_EQ(pin["sample_times"], json::parse(R"([{"period": 0.01, "offset": 0.0}])"));
    // Entry 1 is the second of the record, the 13 in P's `1, 13, 2, 0, 0`. It carries its data
    // type beside the value, which the .rtw text of the same record does not show.
    EXPECT_EQ(pin["record"][1], json::parse(R"({"name": "Pin_Index", "type": "SSWRITE_VALUE_DTYPE_NUM",
                                                "dtype": "SS_INT32", "dtype_id": 6, "value": 13})"));
    // Index 2 is the Scope. It has no module behind it, and its `sfunction` is null. Its input
    // widths come from the wiring: 1 from P and 2 from F.
    EXPECT_EQ(plain["blocks"][2]["sfunction"], nullptr);
    EXPECT_EQ(plain["blocks"][2]["inputs"], json::parse("[1, 2]"));
    EXPECT_EQ(plain["warnings"], json::array());
}

// The good model saved in each container: the same description, and diagnostics that name the
// part and the line in it.
TEST(ModelCli, EveryContainerBuildsTheSameDescription) {
    ScratchDir dir;
    const auto classic = dir.write("good.mdl", kGood).string();
    // The classic text form sets the reference, and the two package layouts in both containers
    // must give the same output.
    const auto expected = sfhost({"build", classic});
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const auto layout : {PackageLayout::Single, PackageLayout::Split}) {
        const Parts parts = packageParts(kGood, layout);
        // A zip and a text package are made from the same parts. The text package ends in .mdl
        // like the classic file, so the extension alone cannot tell the two apart. The second
        // layout overwrites the files of the first.
        for (const auto& file : {dir.write("good.slx", slxBytes(parts)), dir.write("package.mdl", textPackage(parts))}) {
            const auto r = sfhost({"build", file.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, expected.out) << file;
        }
    }
    // In the split layout the blocks have a part of their own, so the diagnostics name that part
    // and count lines within it: G is at 8 and P at 4, where the classic file has 13 and 6. The
    // order of the two messages stays the same.
    const auto bad = dir.write("bad.slx", slxBytes(packageParts(kBad, PackageLayout::Split))).string();
    const auto diagnosed = sfhost({"build", bad});
    EXPECT_EQ(diagnosed.status, 1);
    EXPECT_EQ(diagnosed.err, bad + ":simulink/systems/system_root.xml:8: error: m/G: BlockType 'MATLABFcn' is not "
                                   "supported (the README's table of supported block types lists what the host runs)\n" +
                                   bad + ":simulink/systems/system_root.xml:4: error: m/P: expects 5 dialog parameters, "
                                   "but 4 were given\n");
    // A zip keeps its directory at the end, so the first 100 bytes cannot be opened as an archive.
    // The result is status 2, as for other input that cannot be read.
    const auto damaged = dir.write("damaged.slx", slxBytes(packageParts(kGood, PackageLayout::Split)).substr(0, 100)).string();
    const auto unreadable = sfhost({"build", damaged});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.err, "sfhost: " + damaged + ": not a readable zip (a damaged .slx?): Not a zip archive\n");
}

TEST(ModelCli, ReadPrintsTheModelAsStoredInTextAndJson) {
    ScratchDir dir;
    const auto slx = dir.write("m.slx", slxBytes(packageParts(kGood, PackageLayout::Split))).string();
    const auto text = sfhost({"read", slx});
    ASSERT_EQ(text.status, 0) << text.err;
    // Parameters appear as the stored string, `1, 13, 2, 0, 0`, neither split nor evaluated, and
    // the solver values keep their quotes. `read --flat`, tested further down, is the form that
    // evaluates.
    EXPECT_EQ(text.out,
              "container slx\nrelease R2024a\nmodel \"m\"\nsolver FixedStep \"0.01\"\nsolver StopTime \"0.05\"\n"
              "block \"m/P\" \"S-Function\" SID \"1\"\n  FunctionName \"PinSense\"\n  Parameters \"1, 13, 2, 0, 0\"\n"
              "block \"m/F\" \"S-Function\" SID \"2\"\n  FunctionName \"Probe\"\n  Parameters \"0.02, 0, 2, 4\"\n"
              "block \"m/S\" \"Scope\" SID \"3\"\n  NumInputPorts \"2\"\n"
              "line \"m/P\" 1 -> \"m/S\" 1\nline \"m/F\" 1 -> \"m/S\" 2\n");
    const auto r = sfhost({"read", "--json", slx});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"container", "release", "version", "kind", "name", "solver", "blocks", "lines"}));
    // Fields are a list of pairs and not an object, because a JSON object promises no order and
    // the listing is meant to follow the stored one. Port numbers in `lines` stay strings for the
    // same reason as parameters: they are printed as stored.
    EXPECT_EQ(json::parse(r.out)["blocks"][0],
              json::parse(R"({"path": "m/P", "type": "S-Function", "sid": "1",
                              "fields": [["FunctionName", "PinSense"], ["Parameters", "1, 13, 2, 0, 0"]], "records": []})"));
    EXPECT_EQ(json::parse(r.out)["lines"][1], json::parse(R"({"src": "m/F", "src_port": "1", "dst": "m/S", "dst_port": "2"})"));
    // The key is part of the list checked above, so a value that is not known is printed as null
    // and the shape of the document does not change.
    EXPECT_EQ(doc["version"], nullptr);
    const auto missing = sfhost({"read", dir.path().string() + "/none.slx"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

TEST(ModelCli, SimLogsScopeInputsPerStepAndNothingElseOnANonTerminal) {
    ScratchDir dir;
    const auto good = dir.write("good.mdl", kGood).string();
    const auto csv = dir.path() / "log.csv";
    const auto r = sfhost({"sim", good, "--log", csv.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";
    // From 0 to 0.05 in steps of 0.01 there are five intervals and so six steps, both ends
    // included. The three elements are the Scope's inputs: one from P and two from F.
    EXPECT_EQ(r.out, "m: 6 steps simulated (t = 0 to 0.05, fixed step 0.01) over 3 blocks; 3 signal elements "
                     "logged to " + csv.string() + "\n");
    // Probe writes 4 at its hits every 0.02 s; the log holds the value between hits.
    EXPECT_EQ(readFile(csv),
              "time,m/S:in1,m/S:in2[1],m/S:in2[2]\n"
              "0,0,4,4\n0.01,0,4,4\n0.02,0,4,4\n0.03,0,4,4\n0.04,0,4,4\n0.05,0,4,4\n");

    // `--log-all` changes which signals are logged: block outputs take the place of the Scope's
    // inputs. `--stop` overrides the model's 0.05, which leaves the rows 0 and 0.01, and the
    // earlier log is replaced. A port of one element has no index, a wider one counts from 1.
    const auto all = sfhost({"sim", good, "--stop", "0.01", "--log", csv.string(), "--log-all"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(readFile(csv), "time,m/P:out1,m/F:out1[1],m/F:out1[2]\n0,0,4,4\n0.01,0,4,4\n");
}

// Buffers start at zero as on the platform: a block that reads an input its driver has not
// written yet (R runs before P; R2 reads E, which never writes) reads 0, while the log still
// leaves E's never-written element empty.
TEST(ModelCli, AnInputNotWrittenYetReadsZeroAndTheLogShowsWhatWasNeverWritten) {
    ScratchDir dir;
    // The order of the blocks is the point: R stands before P, so it reads its input before P's
    // first write. E's empty value list gives a driver that runs but writes nothing.
    const auto model = dir.write("zeros.mdl",
                                 modelText(sfunction("R", "Relay", "-1, 0, -1, 0.1") + sfunction("P", "Probe", "0.1, 0, 1, 5") +
                                               sfunction("E", "Probe", "0.1, 0, 1, []") +
                                               sfunction("R2", "Relay", "-1, 1, -1, 0.1") + line("P", 1, "R", 1) +
                                               line("E", 1, "R2", 1),
                                           "FixedStep \"0.1\"\n  StopTime \"0.2\""))
                           .string();
    const auto csv = dir.path() / "log.csv";
    // The fixture folder is given with `--path` here and not through the environment as in
    // `sfhost()`.
    const auto r = runProcess({SFB_SFHOST, "sim", model, "--path", SFB_FIXTURE_DIR, "--log", csv.string(), "--log-all"});
    ASSERT_EQ(r.status, 0) << r.err;
    // R's column shows the delay: 1 while its input still reads 0, then 6 once it sees the 5 that
    // P wrote in the step before. R2 stays at 1, since its input remains 0. The two commas in a
    // row are E's empty cell, which must not turn into a 0.
    EXPECT_EQ(readFile(csv), "time,m/R:out1,m/P:out1,m/E:out1,m/R2:out1\n0,1,5,,1\n0.1,6,5,,1\n0.2,6,5,,1\n");
}

// Elements first written at different steps, the last first: each is empty in the log until
// its first write, and those written before it stay as they were. Then every element is
// written and the block's later calls go the plain way: the last row shows it still runs.
TEST(ModelCli, ElementsFirstWrittenAtLaterStepsLeaveTheirEmptyCellsThen) {
    // Step by step the row fills from the right: at 0 only the third element has a value, at 0.5
    // the second joins it, and at 1 the first. From then on no cell is empty.
    ScratchDir dir;
    const auto model = dir.write("filling.mdl", modelText(sfunction("F", "Filling", "0.5, 3"),
                                                          "FixedStep \"0.5\"\n  StopTime \"2\""))
                           .string();
    const auto csv = dir.path() / "log.csv";
    const auto r = runProcess({SFB_SFHOST, "sim", model, "--path", SFB_FIXTURE_DIR, "--log", csv.string(), "--log-all"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The values count the steps, 1 to 5, so a row that repeated the one before it would show that
    // the block had stopped being called. Steps of 0.5 up to 2 make the five rows.
    EXPECT_EQ(readFile(csv), "time,m/F:out1[1],m/F:out1[2],m/F:out1[3]\n"
                             "0,,,1\n0.5,,2,2\n1,3,3,3\n1.5,4,4,4\n2,5,5,5\n");
}

// On a terminal the bar is cleared before the summary, which then starts on a line of its own.
TEST(ModelCli, SimClearsTheProgressBarBeforeTheSummary) {
    // `script` is not installed everywhere, and without it there is no terminal to run in, so its
    // absence is a skip and not a failure.
    if (runProcess({"/bin/sh", "-c", "command -v script"}).status != 0) {
        GTEST_SKIP() << "no 'script' to give sfhost a terminal";
    }
    ScratchDir dir;
    // Probe fills 200000 elements per step: some seconds of work, so that the bar shows.
    const auto slow = dir.write("slow.mdl", modelText(sfunction("P", "Probe", "0.001, 0, 200000, 1"),
                                                      "FixedStep \"0.001\"\n  StopTime \"4\""))
                          .string();
    // `script` runs the command on a pseudo-terminal: `-q` leaves out its own banner, `-e` passes
    // on the command's exit status, which the check below relies on, and `-c` takes the command as
    // one string for a shell. The transcript file is thrown away.
    const auto r = runProcess({"/usr/bin/env", "script", "-qec", std::string(SFB_SFHOST) + " sim '" + slow + "'", "/dev/null"},
                              {"SFHOST_PATH=" SFB_FIXTURE_DIR});
    ASSERT_EQ(r.status, 0) << r.out;
    // The terminal turns a newline into `\r\n`, so the expected text has to hold both. 4 / 0.001
    // gives 4000 intervals and 4001 steps.
    const std::string summary = "m: 4001 steps simulated (t = 0 to 4, fixed step 0.001) over 1 blocks\r\n";
    ASSERT_TRUE(r.out.ends_with(summary)) << r.out;
    // Whether a bar appears depends on the speed of the machine. The summary has been checked by
    // now, so a fast run skips just the part about clearing.
    if (r.out.find("%  t = ") == std::string::npos) {
        GTEST_SKIP() << "the run took less than a second: no bar was drawn";
    }
    // Cutting the summary off leaves what was sent before it. That must end with a return to the
    // first column and the sequence that erases to the end of the line, or remains of the bar
    // would stand in front of the summary.
    const std::string before = r.out.substr(0, r.out.size() - summary.size());
    EXPECT_TRUE(before.ends_with("\r\033[K")) << "the bar is cleared right before the summary: " << r.out;
}

TEST(ModelCli, SimWithoutAnEndOrWithAnErrorWritesNoLog) {
    ScratchDir dir;
    // The model itself is valid; just its end is missing. A run that started anyway would go on
    // without end.
    const auto endless = dir.write("endless.mdl", modelText(sfunction("P", "PinSense", "1, 13, 2, 0, 0"),
                                                            "FixedStep \"0.01\"\n  StopTime \"inf\""))
                             .string();
    const auto csv = dir.path() / "log.csv";
    const auto r = sfhost({"sim", endless, "--log", csv.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, endless + ": error: StopTime is Inf: give the simulation an end with --stop T\n");
    // The same model runs once `--stop` supplies the end, so an infinite StopTime is a fault only
    // when nothing overrides it.
    EXPECT_EQ(sfhost({"sim", endless, "--stop", "0.1", "--log", csv.string()}).status, 0);
    const std::string log = readFile(csv);
    // 0.1 / 0.01 gives 10 intervals and 11 rows, and the header makes 12 lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 12) << "a header and 11 steps";
    // The log gets known contents before the two failing runs below, one refused before it starts
    // and one stopped midway. Neither may replace them.
    dir.write("log.csv", "kept");
    const auto bad = dir.write("bad.mdl", kBad).string();
    EXPECT_EQ(sfhost({"sim", bad, "--log", csv.string()}).status, 1);
    EXPECT_EQ(readFile(csv), "kept");
    // A module that ends the program inside a method: a diagnostic naming it, status 1, and
    // the temporary log removed (Lifecycle mode 7 calls exit(7) in mdlOutputs).
    const auto exits = dir.write("exits.mdl", modelText(sfunction("L", "Lifecycle", "7, 0") + builtin("Scope", "S") +
                                                        line("L", 1, "S", 1)))
                           .string();
    // The module asks for status 7, but the command answers with its own 1, so a caller cannot
    // mistake a module's choice for one of the documented statuses.
    const auto ended = sfhost({"sim", exits, "--log", csv.string()});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "sfhost: m/L: the block called exit() in mdlOutputs; the run is stopped\n");
    EXPECT_EQ(readFile(csv), "kept");
    // The listing is what shows that the temporary log is gone. `exit()` does not unwind the
    // stack, so the destructor of a local object cannot be counted on for the cleanup in this
    // case.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"bad.mdl", "endless.mdl", "exits.mdl", "log.csv"}));
}

// ---- the demo model -----------------------------------------------------------------------

struct DemoRow {
    // The full path with the model's name in front, as the .rtw gives it; it is also the key by
    // which the test finds the block.
    const char* name;
    const char* sfunction;
    // Compared as text, `[period, offset]`, so `[0.001, 0]` must be spelled just so. `[Inf, 0]`
    // stands in the same form.
    const char* sample_time;
    std::vector<std::string> entries;  // "Name value" in record order; empty: no record
};

// The rows add up to the totals in the build's summary: 22 rows for 22 modules, of which 4 have no
// entries, leaving 18 records, and the entries of those sum to 104. Adding or removing an entry
// here means changing the summary in the test below as well.
const DemoRow kDemo[] = {
    {"demo/Sensors/Battery Voltage", "VoltTap", "[0.001, 0]", {"INx 3", "ADC_SAMPLETIME_xCYCLES_5 2", "Average_xNum 16"}},
    {"demo/Sensors/Line Sensors", "VoltScan", "[0.001, 0]", {"INx 1", "ADC_SAMPLETIME_xCYCLES_5 2", "AD_Series_Num 4"}},
    {"demo/Sensors/Probe A0", "VoltProbe", "[0.01, 0]", {}},
    {"demo/Panel/Speaker DAC", "DAC", "[Inf, 0]", {}},
    {"demo/Panel/Start Button", "PinSense", "[0.001, 0]", {"GPIO_Port 1", "Pin_Index 13", "GPIO_Mode 2", "GPIO_Pull 0"}},
    {"demo/Panel/Tick Timer", "Timer", "[0.001, 0]", {"TIM_Index 2", "Timing 72.5", "PinRemap 1"}},
    {"demo/Panel/Fan PWM", "DutyWave", "[0.001, 0]", {"PWM_Generator_Index 1", "PWM_Frequency 500", "PWM_Pin_Remap 0"}},
    {"demo/Panel/Wheel Encoder", "EdgeTally", "[0.01, 0]",
     {"Counter_Channel_Index 1", "Counter_Mode_Index 2", "Encoder_Pin_Remap 0", "Counter_Incremental_Mode 1"}},
    {"demo/Comms/GPS Rx/SerialRx", "SerialRx", "[0.01, 0]",
     {"USART_Index 2", "Baudrate 9600", "BufferLength 64", "BufferCount 2", "IsNeedPinRemap 0", "PinRemapIndex 0"}},
    {"demo/Comms/Telemetry/Serial Tx/SerialTx", "SerialTx", "[0.01, 0]", {"USART_Index 1", "Baudrate 115200", "IsNeedPinRemap 0", "PinRemapIndex 0"}},
    {"demo/Comms/IMU SPI Rx", "ClockedRx", "[0.01, 0]", {"SPI_Index 1", "Baudrate_Prescaler 7", "Read_Buffer_Size 16"}},
    {"demo/Comms/LED Strip SPI", "ClockedTx", "[0.02, 0]", {"SPI_Index 2", "Write_Buffer_Size 3", "Write_Data [255, 128, 0]"}},
    {"demo/Comms/Barometer Read", "TwoWireFetch", "[0.02, 0]",
     {"I2C_Index 1", "I2C_Mode 0", "I2C_FastModeDutyCycle 0", "I2C_SCLRiseTime 0", "I2C_isEnableClockStretching 1",
      "I2C_isNeedI2C1PinRemap 0", "Slave_Read_Address 238", "Read_Buffer_Size 6"}},
    {"demo/Comms/Barometer Reset", "TwoWireSend", "[0.1, 0]",
     {"I2C_Index 1", "I2C_Mode 0", "I2C_FastModeDutyCycle 0", "I2C_SCLRiseTime 0", "I2C_isEnableClockStretching 1",
      "I2C_isNeedI2C1PinRemap 0", "Slave_Address 238", "Command_Length 1", "Command_Data [30]"}},
    {"demo/Comms/OLED Init", "TwoWireStream", "[0.1, 0]",
     {"I2C_Index 2", "I2C_Mode 1", "I2C_FastModeDutyCycle 0", "I2C_SCLRiseTime 0", "I2C_isEnableClockStretching 1",
      "I2C_isNeedI2C1PinRemap 0", "Slave_Address 60", "Write_Buffer_Size 4", "Write_Data [0, 174, 213, 128]"}},
    {"demo/Drive/Drive Motors/DualBridge", "DualBridge", "[0.01, 0]",
     {"DualBridge_Tim_Index 1", "DualBridge_Frequency 20000", "Tim_Pin_Remap 0", "DualBridge_Number 2",
      "DualBridge_First_A1N1_Port 1", "DualBridge_First_A1N1_Pin 0", "DualBridge_First_A1N2_Port 1",
      "DualBridge_First_A1N2_Pin 1", "DualBridge_First_B1N1_Port 1", "DualBridge_First_B1N1_Pin 2",
      "DualBridge_First_B1N2_Port 1", "DualBridge_First_B1N2_Pin 3", "DualBridge_Second_A1N1_Port 2",
      "DualBridge_Second_A1N1_Pin 4", "DualBridge_Second_A1N2_Port 2", "DualBridge_Second_A1N2_Pin 5",
      "DualBridge_Second_B1N1_Port 2", "DualBridge_Second_B1N1_Pin 6", "DualBridge_Second_B1N2_Port 2",
      "DualBridge_Second_B1N2_Pin 7"}},
    {"demo/Drive/Arm Motor", "PowerBridge", "[0.01, 0]",
     {"PowerBridge_Tim_Index 3", "PowerBridge_Frequency 10000", "Tim_Pin_Remap 0", "Enable_Second 1",
      "PowerBridge_Left_Enable_Port 2", "PowerBridge_Left_Enable_Pin 10", "PowerBridge_Right_Enable_Port 2",
      "PowerBridge_Right_Enable_Pin 11"}},
    {"demo/Drive/Caster Servo", "WheelDrive", "[0.02, 0]", {"WheelDrive_Tim_Index 4", "Tim_Pin_Remap 1"}},
    {"demo/Sensors/Sonar Ring/Ultrasonic", "Ultrasonic", "[0.05, 0]",
     {"Group_Index 1", "Group_Count 4", "Group_Trig_Port 1", "Group_Trig_Pin 8", "Group_Echo_Port [1, 1, 2, 2]",
      "Group_Echo_Pin [9, 10, 4, 5]", "Group_Timeout 30000"}},
    {"demo/Sensors/IMU", "MotionSix", "[0.01, 0]",
     {"Is_Use_Accel_XY 1", "Is_Use_Accel_Z 1", "Is_Use_Gryo_XY 1", "Is_Use_Gryo_Z 1", "Is_Use_Temp 0"}},
    {"demo/Sensors/Compass", "CompassBoard", "[0.05, 0]", {}},
    {"demo/Sensors/Heading Display", "ColorPanel", "[0.1, 0]", {}},
};

TEST(DemoModel, RtwHoldsEveryBlocksRecordEntryByEntry) {
    // The demo needs the real library modules, not the fixtures. Where some are not built yet, the
    // test skips and lists them, so an incomplete build is not taken for a wrong description.
    if (const auto missing = missingLibraryModules(); !missing.empty()) {
        std::string names;
        for (const auto& n : missing) names += " " + n;
        GTEST_SKIP() << "modules not built yet:" << names;
    }
    ScratchDir dir;
    const auto out = dir.path() / "demo.rtw";
    const auto r = sfhost({"build", std::string(SFB_SOURCE_DIR) + "/examples/demo.mdl", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "demo: 41 blocks, 22 modules loaded; 18 SFcnParamSettings records with 104 entries and 1 "
                     "run-time parameter written to " + out.string() + "\n");

    // The .rtw text is record syntax: the model reader reads it back.
    const sfhost::model::MdlFile rtw = sfhost::model::readMdl(out);
    // The lookup gives something that compares equal to nullptr when there is no such record, so
    // it is asserted before it is followed.
    const auto compiled = rtw.child(rtw.root(), "CompiledModel");
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->field("Name")->text(), "demo");
    EXPECT_EQ(compiled->field("Solver")->text(), "FixedStepDiscrete");
    EXPECT_EQ(rtw.child(*compiled, "FixedStepOpts")->field("FixedStep")->text(), "0.001");
    const auto system = rtw.child(*compiled, "System");
    ASSERT_NE(system, nullptr);
    // `std::less<>` lets `contains` take the row's C string as it is, without building a
    // std::string first.
    std::map<std::string, sfhost::model::MdlRecord, std::less<>> blocks;
    size_t records = 0;
    for (const sfhost::model::MdlRecord b : system->children()) {
        // Blocks are stored by name, so two with the same name would fall together and the count
        // of 41 below would come out short: that check covers unique names as well.
        blocks[std::string(b.field("Name")->text())] = b;
        // Records are counted over the 41 blocks and not just the 22 rows of the table, so a
        // record on a block that should have none is noticed too.
        records += rtw.child(b, "SFcnParamSettings") != nullptr ? 1 : 0;
    }
    EXPECT_EQ(blocks.size(), 41u);
    EXPECT_EQ(records, 18u);
    for (const DemoRow& row : kDemo) {
        SCOPED_TRACE(row.name);
        // Checked first because `operator[]` would quietly add an empty record for a name that is
        // not there, and the checks after it would then work on that.
        ASSERT_TRUE(blocks.contains(row.name));
        const auto b = blocks[row.name];
        EXPECT_EQ(b.field("SFunctionName")->text(), row.sfunction);
        EXPECT_EQ(b.field("SampleTime")->text(), row.sample_time);
        const auto settings = rtw.child(b, "SFcnParamSettings");
        // The entries keep the order of the file, and comparing whole vectors catches a missing,
        // extra or moved one. A block without the record leaves the vector empty, which matches a
        // row with an empty list.
        std::vector<std::string> entries;
        if (settings) {
            for (const sfhost::model::MdlField f : settings->fields()) {
                entries.push_back(std::string(f.key()) + " " + std::string(f.text()));
            }
        }
        EXPECT_EQ(entries, row.entries);
    }
    // This block has no settings record; its pin is a run-time parameter instead, the one that the
    // summary counts. The table cannot express that, so it is checked here.
    const auto probe = rtw.child(*blocks["demo/Sensors/Probe A0"], "Parameter");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->field("Name")->text(), "VoltTap_Pin");
    EXPECT_EQ(probe->field("Value")->text(), "3");
    // The port widths are not in the table either. The sonar's 4 agrees with its Group_Count of 4
    // and its four echo pins.
    EXPECT_EQ(blocks["demo/Sensors/Sonar Ring/Ultrasonic"]->field("OutputPortWidths")->text(), "[4]");
    EXPECT_EQ(blocks["demo/Comms/Barometer Read"]->field("OutputPortWidths")->text(), "[3]");
    EXPECT_EQ(blocks["demo/Drive/Drive Motors/DualBridge"]->field("InputPortWidths")->text(), "[1, 1, 1, 1]");
}

TEST(DemoModel, EverySubsystemExampleBuildsAndSimulatesCleanly) {
    if (const auto missing = missingLibraryModules(); !missing.empty()) {
        GTEST_SKIP() << "modules not built yet";
    }
    for (const char* name : {"demo", "analog", "digital", "serial", "i2c", "motor", "sensor", "rover_controller"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(SFB_SOURCE_DIR) + "/examples/" + name + ".mdl";
        const auto built = sfhost({"build", file});
        EXPECT_EQ(built.status, 0);
        // Status 0 does not show that a build was quiet, so standard error is checked on its own.
        EXPECT_EQ(built.err, "") << "no warnings: every input is wired";
        // `--stop` keeps the runs short whatever end the example files ask for.
        const auto ran = sfhost({"sim", file, "--stop", "0.1"});
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "");
    }
}

// The library's sensors, through the platform's own blocks (gains, comparisons, logic, a switch,
// a filter, a limit and a delay), into the drive motors: the description holds every block's
// record, and the simulation gives the controller's signals step by step.
TEST(RoverController, SensorsDriveTheMotorsThroughGainsASwitchAndADelay) {
    if (const auto missing = missingLibraryModules(); !missing.empty()) {
        GTEST_SKIP() << "modules not built yet";
    }
    ScratchDir dir;
    const std::string file = std::string(SFB_SOURCE_DIR) + "/examples/rover_controller.mdl";
    const auto out = dir.path() / "rover.rtw";
    const auto built = sfhost({"build", file, "-o", out.string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string rtw = readFile(out);
    // Matching text with its indentation and line breaks fixes the order of the fields. The first
    // four pieces run from `Block {` to its closing brace, so an extra field in one of them would
    // fail too; the last two are excerpts.
    for (const char* record : {
             "    Block {\n      Type \"Gain\"\n      Name \"rover_controller/Battery Scale\"\n      InputPortWidths [1]\n"
             "      OutputPortWidths [1]\n      SampleTime [0.01, 0]\n      Gain [2.5]\n    }\n",
             "    Block {\n      Type \"Switch\"\n      Name \"rover_controller/Speed Select\"\n      InputPortWidths [1, 1, 1]\n"
             "      OutputPortWidths [1]\n      SampleTime [0.01, 0]\n      Criteria \"u2 ~= 0\"\n      Threshold [0]\n"
             "    }\n",
             "    Block {\n      Type \"UnitDelay\"\n      Name \"rover_controller/Previous Duty\"\n      InputPortWidths [1]\n"
             "      OutputPortWidths [1]\n      SampleTime [0.01, 0]\n      InitialCondition [0]\n    }\n",
             "    Block {\n      Type \"MinMax\"\n      Name \"rover_controller/Nearest\"\n      InputPortWidths [4]\n"
             "      OutputPortWidths [1]\n      SampleTime [0.05, 0]\n    }\n",
             "      Type \"DataTypeConversion\"\n      Name \"rover_controller/Direction\"\n      InputPortWidths [1]\n"
             "      OutputPortWidths [1]\n      SampleTime [Inf, 0]\n      OutDataTypeStr \"boolean\"\n",
             "      SFunctionName \"DualBridge\"\n      InputPortWidths [1, 1, 1, 1]\n      OutputPortWidths []\n"
             "      SampleTime [0.01, 0]\n      SFcnParamSettings {\n        DualBridge_Tim_Index 1\n"}) {
        EXPECT_NE(rtw.find(record), std::string::npos) << record;
    }

    // The JSON description carries the same parameters: a Constant's Value as "value", the rest
    // under "parameters", which a block without any leaves out.
    const auto json = sfhost({"build", file, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The full name is needed because the local variable `json` hides the alias of that name from
    // the top of the file.
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    std::map<std::string, nlohmann::json> byName;
    for (const auto& b : doc["blocks"]) {
        byName[b["name"].get<std::string>()] = b;
    }
    // A single value is still a list, `[6.5]`, so a reader of the JSON need not tell scalars from
    // vectors.
    EXPECT_EQ(byName["rover_controller/Min Volts"]["value"], nlohmann::json::parse("[6.5]"));
    EXPECT_FALSE(byName["rover_controller/Min Volts"].contains("parameters"));
    EXPECT_EQ(byName["rover_controller/Speed Select"]["type"], "Switch");
    EXPECT_EQ(byName["rover_controller/Speed Select"]["parameters"], nlohmann::json::parse(R"({"Criteria": "u2 ~= 0", "Threshold": [0]})"));
    // These coefficients make each output 0.2 times the input plus 0.8 times the output before it,
    // starting from 0. With a steady input it settles at that input, since 0.2 / (1 - 0.8) = 1.
    EXPECT_EQ(byName["rover_controller/Smoothing"]["parameters"],
              nlohmann::json::parse(R"({"Numerator": [0.2], "Denominator": [1, -0.8], "InitialStates": [0]})"));
    EXPECT_FALSE(byName["rover_controller/Nearest"].contains("parameters")) << "MinMax at its defaults, its port count in the widths";

    const auto log = dir.path() / "rover.csv";
    const auto ran = sfhost({"sim", file, "--log", log.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The duties can be worked out by hand. With a speed of 0.8 the filter gives 0.2 * 0.8 = 0.16,
    // then 0.16 + 0.8 * 0.16 = 0.288. The delay puts its initial 0 in front, so the left column
    // reads 0, 0.16, 0.288, and the right is 0.9 of it: 0.144, 0.2592. The long tails of digits
    // are the doubles' own rounding, so regrouping the arithmetic can change this text.
    const std::string csv = readFile(log);
    // Battery volts (the probe's 3 scaled by 2.5), the selected speed (cruise: no low battery,
    // no echo), and the left and right duty: smoothed, limited, one step late, the right trimmed.
    EXPECT_EQ(csv.substr(0, csv.find("0.03,")),
              "time,rover_controller/Controller:in1,rover_controller/Controller:in2,rover_controller/Controller:in3,rover_controller/Controller:in4\n"
              "0,7.5,0.8,0,0\n"
              "0.01,7.5,0.8,0.16000000000000003,0.14400000000000004\n"
              "0.02,7.5,0.8,0.28800000000000003,0.25920000000000004\n");
    // A header and 101 rows: at steps of 0.01 the run goes from 0 to 1.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 102);
}

}  // namespace

namespace {

// read --flat resolves the demo's links and masks without loading a module: the panel's mask
// gives the button its pin, the library's nested link its baud rate; the button's fifth
// parameter, counted and never read, is the block library's 0.
TEST(DemoModel, ReadFlatShowsFullPathsAndEvaluatedParameters) {
    // There is no check for missing modules here, unlike in the other demo tests: resolving links
    // and masks does not need them.
    const auto r = sfb_test::runProcess({SFB_SFHOST, "read", "--flat", std::string(SFB_SOURCE_DIR) + "/examples/demo.mdl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Parameters are numbered from 1 and printed as values, where plain `read` prints the stored
    // string.
    EXPECT_NE(r.out.find("  demo/Panel/Start Button  S-Function PinSense\n    1: 1\n    2: 13\n    3: 2\n    4: 0\n"
                         "    5: 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  demo/Comms/Telemetry/Serial Tx/SerialTx  S-Function SerialTx\n    1: 1\n    2: 115200\n    3: 0\n"),
              std::string::npos);
    // The Mux still shows as the source of this line, so flattening removes subsystems and links
    // but keeps that block.
    EXPECT_NE(r.out.find("  demo/Sensors/IMU Mux:1 -> demo/IMU Scope:1\n"), std::string::npos);
    // The line runs straight from the receiver inside its subsystem to the scope at the top level.
    EXPECT_NE(r.out.find("  demo/Comms/GPS Rx/SerialRx:1 -> demo/Serial Scope:1\n"), std::string::npos) << "through From/Goto";
    const auto json = sfb_test::runProcess(
        {SFB_SFHOST, "read", "--flat", "--json", std::string(SFB_SOURCE_DIR) + "/examples/demo.mdl"});
    ASSERT_EQ(json.status, 0);
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["blocks"].size(), 42u);  // the 41 blocks and the Mux
    EXPECT_EQ(doc["subsystems"][0]["path"], "demo/Drive");
}

}  // namespace

namespace {

// A link into the block library the build generates from the modules' data sheets, found
// after the model's folder, --path and $SFHOST_PATH: the link's values reach the module.
TEST(ModelCli, LinksToTheBlockLibraryBuild) {
    sfb_test::ScratchDir dir;
    // The model holds a Reference to a library block, with the parameters given by name and not as
    // one Parameters string. The library has to turn them into the list that PinSense expects.
    const auto model = dir.write(
        "linked.mdl",
        sfb_test::modelText("    Block {\n      BlockType Reference\n      Name \"Button\"\n"
                            "      SourceBlock \"sfblocks/Digital/PinSense\"\n      GPIO_Port \"1\"\n"
                            "      Pin_Index \"13\"\n      GPIO_Mode \"2\"\n      GPIO_Pull \"0\"\n    }\n"));
    // Neither `--path` nor SFHOST_PATH is passed in this call, so the link is left to the places
    // that `sfhost` searches by itself.
    const auto r = sfb_test::runProcess({SFB_SFHOST, "build", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The link is gone from the result: the block appears under its own name with the S-function
    // behind it, as if it had been placed directly.
    EXPECT_NE(r.out.find("      Name \"m/Button\"\n      SFunctionName \"PinSense\"\n"), std::string::npos) << r.out;
    // The 13 set on the link has come through the library's parameters into the module's record.
    EXPECT_NE(r.out.find("        Pin_Index 13\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The demo's library saved as .slx or as a text package in place of rover_lib.mdl: the links
// read it as any library and the description stays the same.
TEST(DemoModel, LibrariesInEveryContainerGiveTheSameDescription) {
    if (!sfb_test::missingLibraryModules().empty()) {
        GTEST_SKIP() << "modules not built yet";
    }
    const std::string examples = std::string(SFB_SOURCE_DIR) + "/examples/";
    // The demo as it lies in the examples folder, next to the classic form of its library, gives
    // the reference.
    const auto expected = sfhost({"build", examples + "demo.mdl"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    const std::string library = sfb_test::readFile(examples + "rover_lib.mdl");
    const std::string demo = sfb_test::readFile(examples + "demo.mdl");
    for (const auto layout : {sfb_test::PackageLayout::Single, sfb_test::PackageLayout::Split}) {
        const sfb_test::Parts parts = sfb_test::packageParts(library, layout);
        // The same parts are saved once as a zip and once as text. Both keep the base name
        // `rover_lib`, by which the demo's links look the library up.
        for (const auto& [name, bytes] : {std::pair{"rover_lib.slx", sfb_test::slxBytes(parts)},
                                          std::pair{"rover_lib.mdl", sfb_test::textPackage(parts)}}) {
            // A new folder for each container: in a shared one, the library written before would
            // still lie beside the new one, and the links could be reading that.
            sfb_test::ScratchDir dir;
            dir.write(name, bytes);
            // The demo is copied next to the library under test, so its links find this one in the
            // model's folder and not the original in the examples.
            const auto r = sfhost({"build", dir.write("demo.mdl", demo).string()});
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            // The two models lie in different folders, so equal output also shows that the
            // description does not depend on where the files are.
            EXPECT_EQ(r.out, expected.out) << name;
        }
    }
}

}  // namespace
