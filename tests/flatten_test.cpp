// Model structure: subsystems and their ports, From/Goto, Mux/Demux, masks and library links,
// each a table of small models built in-process, with the wiring, the values or the exact
// diagnostics they give.
#include <gtest/gtest.h>

#include "mdl_reader.hpp"
#include "model.hpp"
#include "model_rtw.hpp"
#include "model_support.hpp"
#include "record_writer.hpp"
#include "simulation.hpp"

namespace {

using namespace sfb_test;
using sfhost::model::CompiledModel;
using sfhost::model::ModelBuild;

// ---- model text -------------------------------------------------------------------------

std::string subsystem(const std::string& name, const std::string& content, const std::string& fields = "") {
    // The fields text goes in after the Name line, with six spaces put before it and a line break
    // after it. Only its first line gets that indent, so a caller with several lines indents the
    // rest itself, and a caller whose text already starts with six spaces cuts them off with
    // substr(6). The expected diagnostics quote line numbers of the finished text, so adding or
    // removing a line here shifts them.
    return "    Block {\n      BlockType SubSystem\n      Name \"" + name + "\"\n" +
           (fields.empty() ? "" : "      " + fields + "\n") + "      System {\n        Name \"" + name + "\"\n" +
           content + "      }\n    }\n";
}
// Port 1 is written without a Port field, so the rows that use it also check that a port block
// without a number counts as port 1. A higher number is written out, as in inport("Second", 2),
// which gives Port "2".
std::string inport(const std::string& name, int port = 1) {
    return builtin("Inport", name, port == 1 ? "" : "Port \"" + std::to_string(port) + "\"");
}
std::string outport(const std::string& name, int port = 1) {
    return builtin("Outport", name, port == 1 ? "" : "Port \"" + std::to_string(port) + "\"");
}
// The four Parameters are a sample time of 0.01, a 0, the output width and the value that fills
// the elements. probe("A", 2, 1) therefore shows up in a log as two elements that are both 1.
std::string probe(const std::string& name, int width, double value) {
    return sfunction(name, "Probe", "0.01, 0, " + std::to_string(width) + ", " + sfhost::formatDouble(value));
}
// The leading -1 makes the sample time inherited, so a relay can stand inside a triggered
// subsystem, where a block with a fixed time such as probe's 0.01 is refused. With a zero input
// the relay puts out 1, which RootPortsReadZerosAndAreLogged relies on.
std::string relay(const std::string& name) { return sfunction(name, "Relay", "-1, 1, -1, -1"); }
// Two field lines are passed as one string, so the second carries its own six-space indent. The
// visibility is written even when it is the default "local", which keeps the block at the same
// number of lines in all rows; the line numbers in the From diagnostics count on that.
std::string gotoBlock(const std::string& name, const std::string& tag, const std::string& visibility = "local") {
    return builtin("Goto", name, "GotoTag \"" + tag + "\"\n      TagVisibility \"" + visibility + "\"");
}
std::string from(const std::string& name, const std::string& tag) { return builtin("From", name, "GotoTag \"" + tag + "\""); }
// ---- building ---------------------------------------------------------------------------

// The model m.mdl (and any library files) in one scratch folder, built with the test modules.
ModelBuild buildFiles(const std::string& model, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    // The library files are written before buildModel runs, because links are resolved inside that
    // call by searching the model's own folder. The scratch folder is local to this function, so
    // two builds in one test don't see each other's files.
    ScratchDir dir;
    for (const auto& [name, text] : files) {
        dir.write(name, text);
    }
    return sfhost::model::buildModel(dir.write("m.mdl", model), {}, testLoader());
}

// Every driven input: "m/S/R:1 <- m/P:1", in block order.
std::string wiring(const CompiledModel& m) {
    // The text is built from the compiled blocks, after subsystems, ports, From/Goto and Mux/Demux
    // have been resolved. A driver therefore names the block that really produces the signal, such
    // as m/P, and not the port block or Goto the line was drawn to.
    std::string out;
    for (const auto& b : m.blocks) {
        for (size_t i = 0; i < b.drivers.size(); ++i) {
            // An input without a driver adds no line. That is how a row shows an unconnected
            // input: in LoopWithoutSource, R's input is simply absent and just the line for T is
            // left.
            if (b.drivers[i]) {
                // Block and port indices count from 0 in the compiled model and are printed from
                // 1, to match the port numbers in the model text.
                out += b.name + ":" + std::to_string(i + 1) + " <- " + m.blocks[b.drivers[i]->block].name + ":" +
                       std::to_string(b.drivers[i]->port + 1) + "\n";
            }
        }
    }
    return out;
}

// The logged signals after `steps` steps: "label=value" each.
std::string logged(CompiledModel& m, uint64_t steps = 1) {
    // Diagnostics from the run are collected but not looked at; the rows judge a run by its values
    // alone. The empty third argument means that no per-step callback is passed.
    sfhost::model::Diagnostics d;
    sfhost::model::simulate(m, steps, {}, d);
    std::string out;
    // The signals are read after the run, so the text shows the values of the last step. Each
    // entry ends in a space, the last one too, which is why the expected strings end with one.
    for (const auto& s : sfhost::model::loggedSignals(m)) {
        out += s.label + "=" + sfhost::formatDouble(*s.value) + " ";
    }
    return out;
}

// ---- subsystems and ports ---------------------------------------------------------------

struct WiringRow {
    // This becomes the test's name through the lambda at the end of the instantiation. GoogleTest
    // requires such names to be unique within the suite and made of letters, digits and
    // underscores.
    const char* name;
    std::string system;
    std::string expected;  // wiring(), or the diagnostics when the build fails
};

class Wiring : public testing::TestWithParam<WiringRow> {};

// The whole wiring text is compared, so an extra or reordered connection fails a row just as a
// missing one does. The ASSERT stops the test before a null model is dereferenced and prints the
// diagnostics that explain the failed build.
TEST_P(Wiring, PortsConnectThroughNestedSubsystems) {
    const ModelBuild build = buildFiles(modelText(GetParam().system));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(wiring(*build.model), GetParam().expected) << diagnostics(build);
}

// PortNumbersAndPassThrough, traced: A enters S at port 1, which is the Inport "First" although it
// stands second in the file. It goes straight to Out2, so Scope:2 reads A. B enters at port 2,
// "Second", and leaves by Out1, so Scope:1 reads B. S holds no block that computes anything, so it
// leaves no trace in the wiring.
INSTANTIATE_TEST_SUITE_P(
    Rows, Wiring,
    testing::Values(
        WiringRow{"TwoLevelsDeep",
                  probe("P", 1, 1) +
                      subsystem("S", inport("In1") +
                                         subsystem("T", inport("In1") + relay("R") + outport("Out1") + line("In1", 1, "R", 1) +
                                                            line("R", 1, "Out1", 1)) +
                                         outport("Out1") + line("In1", 1, "T", 1) + line("T", 1, "Out1", 1)) +
                      builtin("Scope", "Scope") + line("P", 1, "S", 1) + line("S", 1, "Scope", 1),
                  "m/S/T/R:1 <- m/P:1\nm/Scope:1 <- m/S/T/R:1\n"},
        // Ports by their Port numbers, not by file order; a port that passes straight through.
        WiringRow{"PortNumbersAndPassThrough",
                  probe("A", 1, 1) + probe("B", 1, 2) +
                      subsystem("S", inport("Second", 2) + inport("First") + outport("Out2", 2) + outport("Out1") +
                                         line("First", 1, "Out2", 1) + line("Second", 1, "Out1", 1)) +
                      builtin("Scope", "Scope", "NumInputPorts \"2\"") + line("A", 1, "S", 1) + line("B", 1, "S", 2) +
                      line("S", 1, "Scope", 1) + line("S", 2, "Scope", 2),
                  "m/Scope:1 <- m/B:1\nm/Scope:2 <- m/A:1\n"},
        // One Inport feeding two blocks, one subsystem output feeding two, through a Branch.
        WiringRow{"FanOutsThroughPorts",
                  probe("P", 1, 1) +
                      subsystem("S", inport("In1") + relay("R1") + relay("R2") + outport("Out1") +
                                         "    Line {\n      SrcBlock \"In1\"\n      SrcPort 1\n"
                                         "      Branch {\n        DstBlock \"R1\"\n        DstPort 1\n      }\n"
                                         "      Branch {\n        DstBlock \"R2\"\n        DstPort 1\n      }\n    }\n" +
                                         line("R1", 1, "Out1", 1) + builtin("Terminator", "T") + line("R2", 1, "T", 1)) +
                      relay("X") + relay("Y") + line("P", 1, "S", 1) +
                      "    Line {\n      SrcBlock \"S\"\n      SrcPort 1\n"
                      "      Branch {\n        DstBlock \"X\"\n        DstPort 1\n      }\n"
                      "      Branch {\n        DstBlock \"Y\"\n        DstPort 1\n      }\n    }\n",
                  "m/S/R1:1 <- m/P:1\nm/S/R2:1 <- m/P:1\nm/S/T:1 <- m/S/R2:1\nm/X:1 <- m/S/R1:1\nm/Y:1 <- m/S/R1:1\n"},
        // A '/' in a name is doubled in the path; Ground and Terminator inside a subsystem.
        WiringRow{"SlashInANameGroundAndTerminator",
                  subsystem("a/b", builtin("Ground", "G") + builtin("Terminator", "T/U") + line("G", 1, "T/U", 1)),
                  "m/a//b/T//U:1 <- m/a//b/G:1\n"}),
    [](const testing::TestParamInfo<WiringRow>& info) { return info.param.name; });

// The description is checked as rendered text rather than through the compiled model, so both the
// order of the blocks and the way their paths are written are covered.
TEST(Structure, TheRtwListsNonVirtualBlocksByFullPathInExecutionOrder) {
    // R2 (atomic S2) feeds R1 (in S1): execution order puts S2's block first; the subsystems, ports
    // and the Mux are not in the description.
    const ModelBuild build = buildFiles(modelText(
        subsystem("S1", inport("In1") + relay("R1") + outport("Out1") + line("In1", 1, "R1", 1) + line("R1", 1, "Out1", 1)) +
        subsystem("S2", probe("P", 1, 1) + relay("R2") + outport("Out1") + line("P", 1, "R2", 1) + line("R2", 1, "Out1", 1),
                  "TreatAsAtomicUnit on") +
        builtin("Mux", "M", "Inputs \"1\"") + builtin("Scope", "Scope") + line("S2", 1, "S1", 1) + line("S1", 1, "M", 1) +
        line("M", 1, "Scope", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    const std::string rtw = sfhost::model::renderModelRtw(*build.model);
    std::string names;
    // The pattern includes the line break and exactly six spaces, so only Name entries at that
    // depth are picked up, not those nested deeper or shallower. Searching on from at + 1 moves
    // past the line break just matched.
    for (size_t at = rtw.find("\n      Name "); at != std::string::npos; at = rtw.find("\n      Name ", at + 1)) {
        // The pattern is 12 characters long: a line break, six spaces and "Name ". The value
        // starts at at + 12 and runs to the next line break, which is searched from at + 1 because
        // at itself is a line break. The quotes around the name stay in, so the expected text has
        // them too.
        names += rtw.substr(at + 12, rtw.find('\n', at + 1) - at - 12) + " ";
    }
    EXPECT_EQ(names, "\"m/S2/P\" \"m/S2/R2\" \"m/S1/R1\" \"m/Scope\" ");
    // The four are P, R2, R1 and Scope. The count is checked apart from the names, since it is a
    // field of its own in the description.
    EXPECT_NE(rtw.find("NumBlocks 4\n"), std::string::npos);
}

// C drives A's second input, which feeds R2 alone. As a unit, A has to wait for all of its inputs,
// so C comes before R1 even though R1 needs nothing but P. B reads A's output and so follows the
// whole unit.
TEST(Structure, AtomicSubsystemsRunTogether) {
    // Without the atomic unit, A's relays would interleave with B (B feeds A's second relay).
    const ModelBuild build = buildFiles(modelText(
        probe("P", 1, 1) +
        subsystem("A", inport("In1") + inport("In2", 2) + relay("R1") + relay("R2") + outport("Out1") +
                           line("In1", 1, "R1", 1) + line("In2", 1, "R2", 1) + line("R1", 1, "Out1", 1) +
                           builtin("Terminator", "T") + line("R2", 1, "T", 1),
                  "TreatAsAtomicUnit on") +
        relay("B") + line("P", 1, "A", 1) + line("A", 1, "B", 1) + relay("C") + line("P", 1, "C", 1) +
        line("C", 1, "A", 2)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    std::string order;
    // order holds indices into blocks in execution order, while blocks itself may be ordered
    // differently; this loop is what turns the order into names.
    for (uint32_t i : build.model->order) order += build.model->blocks[i].name + " ";
    // T stands first inside A although R2 drives it: the expected order does not make a Terminator
    // wait for its input.
    EXPECT_EQ(order, "m/P m/C m/A/T m/A/R1 m/A/R2 m/B ");
}

// The build is not const because the run in logged() changes the model.
TEST(Structure, RootPortsReadZerosAndAreLogged) {
    ModelBuild build = buildFiles(modelText(inport("In1") + relay("R") + outport("Out1") + line("In1", 1, "R", 1) +
                                            line("R", 1, "Out1", 1)));
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    EXPECT_EQ(diagnostics(build), "6: warning: 'm/In1': a root-level Inport has nothing to read; it reads zeros\n");
    // The relay turns the zero it reads into 1. A one-element root Outport is logged under its
    // plain path, without an "in1" part as a Scope has.
    EXPECT_EQ(logged(*build.model), "m/Out1=1 ");
}

// ---- From and Goto ----------------------------------------------------------------------

struct GotoRow {
    const char* name;
    std::string system;
    std::string expected;  // the wiring, or the diagnostics
};

class GotoVisibility : public testing::TestWithParam<GotoRow> {};

// The expected text is matched against the wiring if a model came out and against the diagnostics
// if not, so one column serves both kinds of row. Warnings of a build that succeeds are not
// compared here.
TEST_P(GotoVisibility, FromFindsTheOneGotoInReach) {
    const ModelBuild build = buildFiles(modelText(GetParam().system));
    EXPECT_EQ(build.model ? wiring(*build.model) : diagnostics(build), GetParam().expected);
}

// The sink gives a From something real to drive: the rows connect F to R:1, and a resolved From
// then shows as a line for m/R:1. The line "m/T:1 <- m/R:1" comes from the sink itself and is
// there whether or not F found its Goto.
const std::string kSink = relay("R") + builtin("Terminator", "T") + line("R", 1, "T", 1);

INSTANTIATE_TEST_SUITE_P(
    Rows, GotoVisibility,
    testing::Values(
        GotoRow{"LocalSameSystem", probe("P", 1, 1) + gotoBlock("G", "a") + from("F", "a") + kSink + line("P", 1, "G", 1) +
                                       line("F", 1, "R", 1),
                "m/R:1 <- m/P:1\nm/T:1 <- m/R:1\n"},
        GotoRow{"LocalNotSeenBelow",
                probe("P", 1, 1) + gotoBlock("G", "a") + line("P", 1, "G", 1) +
                    subsystem("S", from("F", "a") + builtin("Terminator", "T") + line("F", 1, "T", 1)),
                "29: error: From 'm/S/F': no Goto with tag 'a' in reach\n"},
        GotoRow{"GlobalAnywhere",
                subsystem("S", probe("P", 1, 1) + gotoBlock("G", "a", "global") + line("P", 1, "G", 1)) + from("F", "a") +
                    kSink + line("F", 1, "R", 1),
                "m/R:1 <- m/S/P:1\nm/T:1 <- m/R:1\n"},
        GotoRow{"ScopedUnderItsVisibilityBlock",
                builtin("GotoTagVisibility", "V", "GotoTag \"a\"") +
                    subsystem("S", probe("P", 1, 1) + gotoBlock("G", "a", "scoped") + line("P", 1, "G", 1)) +
                    subsystem("U", from("F", "a") + kSink + line("F", 1, "R", 1)),
                "m/U/R:1 <- m/S/P:1\nm/U/T:1 <- m/U/R:1\n"},
        GotoRow{"ScopedNotSeenOutside",
                subsystem("S", builtin("GotoTagVisibility", "V", "GotoTag \"a\"") + probe("P", 1, 1) +
                                   gotoBlock("G", "a", "scoped") + line("P", 1, "G", 1)) +
                    from("F", "a") + kSink + line("F", 1, "R", 1),
                "36: error: From 'm/F': no Goto with tag 'a' in reach\n"},
        // Froms and Gotos that only feed one another: what reads them is unconnected.
        GotoRow{"LoopWithoutSource",
                from("Fa", "a") + gotoBlock("Gb", "b") + from("Fb", "b") + gotoBlock("Ga", "a") + from("F", "a") +
                    kSink + line("Fa", 1, "Gb", 1) + line("Fb", 1, "Ga", 1) + line("F", 1, "R", 1),
                "m/T:1 <- m/R:1\n"},
        GotoRow{"TwoGotosInReach",
                probe("P", 1, 1) + gotoBlock("G1", "a") + line("P", 1, "G1", 1) +
                    subsystem("S", probe("Q", 1, 1) + gotoBlock("G2", "a", "global") + line("Q", 1, "G2", 1)) +
                    from("F", "a") + kSink + line("F", 1, "R", 1),
                "49: error: From 'm/F': Gotos 'm/G1' and 'm/S/G2' both have tag 'a' in reach\n"}),
    [](const testing::TestParamInfo<GotoRow>& info) { return info.param.name; });

// ---- Mux and Demux ----------------------------------------------------------------------

struct RouteRow {
    const char* name;
    std::string system;
    std::string expected;  // the logged values after one step, or the diagnostics
};

class Routing : public testing::TestWithParam<RouteRow> {};

// The logged element labels show both the widths and where each element went, so a wrong split
// changes the text even if the values happen to agree. As in the Goto rows, expected holds the
// diagnostics when the build fails.
TEST_P(Routing, WidthsAddUpAndSplit) {
    ModelBuild build = buildFiles(modelText(GetParam().system));
    EXPECT_EQ(build.model ? logged(*build.model) : diagnostics(build), GetParam().expected);
}

// The two sources differ in width and value, so the joined vector is 1 1 2 2 2 and one can see
// which source an element came from.
const std::string kTwoProbes = probe("A", 2, 1) + probe("B", 3, 2);

INSTANTIATE_TEST_SUITE_P(
    Rows, Routing,
    testing::Values(
        RouteRow{"MuxCount", kTwoProbes + builtin("Mux", "M", "Inputs \"2\"") + builtin("Scope", "S") +
                                 line("A", 1, "M", 1) + line("B", 1, "M", 2) + line("M", 1, "S", 1),
                 "m/S:in1[1]=1 m/S:in1[2]=1 m/S:in1[3]=2 m/S:in1[4]=2 m/S:in1[5]=2 "},
        RouteRow{"MuxWidthsGiven", kTwoProbes + builtin("Mux", "M", "Inputs \"[2 -1]\"") + builtin("Scope", "S") +
                                       line("A", 1, "M", 1) + line("B", 1, "M", 2) + line("M", 1, "S", 1),
                 "m/S:in1[1]=1 m/S:in1[2]=1 m/S:in1[3]=2 m/S:in1[4]=2 m/S:in1[5]=2 "},
        RouteRow{"MuxWidthMismatch", kTwoProbes + builtin("Mux", "M", "Inputs \"[3 3]\"") + builtin("Scope", "S") +
                                         line("A", 1, "M", 1) + line("B", 1, "M", 2) + line("M", 1, "S", 1),
                 "30: error: width mismatch: output port 1 of 'm/A' has width 2, but input port 1 of 'm/M' has width 3\n"},
        // Demux into equal parts and by given widths; through a Mux and back.
        RouteRow{"DemuxCount", kTwoProbes + builtin("Mux", "M", "Inputs \"2\"") + builtin("Demux", "D", "Outputs \"[4 1]\"") +
                                   builtin("Scope", "S", "NumInputPorts \"2\"") + line("A", 1, "M", 1) +
                                   line("B", 1, "M", 2) + line("M", 1, "D", 1) + line("D", 1, "S", 1) +
                                   line("D", 2, "S", 2),
                 "m/S:in1[1]=1 m/S:in1[2]=1 m/S:in1[3]=2 m/S:in1[4]=2 m/S:in2=2 "},
        // The same with the blocks in the file before what drives them: a routing block reads
        // what the one driving it routes, wherever it stands in the file.
        RouteRow{"DemuxBeforeItsMux", builtin("Scope", "S", "NumInputPorts \"2\"") +
                                          builtin("Demux", "D", "Outputs \"[1 4]\"") +
                                          builtin("Mux", "M", "Inputs \"2\"") + kTwoProbes + line("A", 1, "M", 1) +
                                          line("B", 1, "M", 2) + line("M", 1, "D", 1) + line("D", 1, "S", 1) +
                                          line("D", 2, "S", 2),
                 "m/S:in1=1 m/S:in2[1]=1 m/S:in2[2]=2 m/S:in2[3]=2 m/S:in2[4]=2 "},
        RouteRow{"DemuxEqualParts", probe("A", 4, 3) + builtin("Demux", "D", "Outputs \"2\"") +
                                        builtin("Scope", "S", "NumInputPorts \"2\"") + line("A", 1, "D", 1) +
                                        line("D", 1, "S", 1) + line("D", 2, "S", 2),
                 "m/S:in1[1]=3 m/S:in1[2]=3 m/S:in2[1]=3 m/S:in2[2]=3 "},
        RouteRow{"DemuxDoesNotSplit", probe("A", 4, 3) + builtin("Demux", "D", "Outputs \"3\"") +
                                          builtin("Scope", "S", "NumInputPorts \"3\"") + line("A", 1, "D", 1) +
                                          line("D", 1, "S", 1) + line("D", 2, "S", 2) + line("D", 3, "S", 3),
                 "12: error: m/D: the Demux's input of width 4 does not split into outputs of widths 3 equal parts\n"},
        RouteRow{"DemuxWidthsDoNotAddUp", probe("A", 4, 3) + builtin("Demux", "D", "Outputs \"[1 2]\"") +
                                              builtin("Scope", "S", "NumInputPorts \"2\"") + line("A", 1, "D", 1) +
                                              line("D", 1, "S", 1) + line("D", 2, "S", 2),
                 "12: error: m/D: the Demux's input of width 4 does not split into outputs of widths [1, 2]\n"},
        RouteRow{"NotACount", probe("A", 4, 3) + builtin("Demux", "D", "Outputs \"[0 2]\"") + line("A", 1, "D", 1),
                 "15: error: m/D: Outputs '[0 2]' is neither a port count nor a vector of port widths (-1 for any)\n"}),
    [](const testing::TestParamInfo<RouteRow>& info) { return info.param.name; });

// ---- masks ------------------------------------------------------------------------------

// The dialog parameters block `path` receives: numbers as "[1 2]" (one as "1"), text as 'text'.
std::string params(const std::string& model, const std::string& path, const std::string& vars = "",
                   const std::vector<std::pair<std::string, std::string>>& files = {}, std::string* diag = nullptr) {
    // This stops after loadModel, so no block is compiled or run. It looks at the parameters as
    // the mask evaluation hands them over, even for a model that has errors.
    ScratchDir dir;
    for (const auto& [name, text] : files) {
        dir.write(name, text);
    }
    const auto file = dir.write("m.mdl", model);
    sfhost::Workspace variables;
    // The variables play the part of the base workspace. They go through a file because
    // readVariables takes a path; with no text the workspace stays empty.
    if (!vars.empty()) {
        sfhost::model::readVariables(dir.write("vars.m", vars), variables);
    }
    sfhost::model::Diagnostics d;
    const auto spec = sfhost::model::loadModel(sfhost::model::readMdl(file), variables, d,
                                               {sfhost::model::libraryPath(file, {})});
    // Messages are appended to the caller's string, which should therefore start out empty. The
    // severity is left out, so the expected text does not tell a warning from an error.
    if (diag != nullptr) {
        for (const auto& item : d.items()) {
            *diag += std::to_string(item.line) + ": " + item.message + "\n";
        }
    }
    for (const auto& b : spec.blocks) {
        if (b.name != path) {
            continue;
        }
        std::string out;
        for (const auto& p : b.params) {
            // Text and numbers are printed differently, so a row can tell a mask value passed on
            // as text, 'base', from the number it would evaluate to, 7.
            if (mxIsChar(p.get())) {
                // The buffer holds 255 characters and the terminator; mxGetString cuts longer text
                // to fit.
                char text[256] = {};
                mxGetString(p.get(), text, sizeof text);
                out += std::string("'") + text + "' ";
                continue;
            }
            // A single element is printed bare and any other count in brackets, so an empty array
            // appears as "[]". The elements are read as real doubles through mxGetPr.
            const size_t n = mxGetNumberOfElements(p.get());
            std::string v;
            for (size_t i = 0; i < n; ++i) v += (i ? " " : "") + sfhost::formatDouble(mxGetPr(p.get())[i]);
            out += (n == 1 ? v : "[" + v + "]") + " ";
        }
        return out;
    }
    // An unknown path comes back as text instead of stopping the test, so the failed comparison
    // shows which block was missing.
    return "no block " + path;
}

// A masked subsystem holding one S-function block "B" whose Parameters name the mask's variables.
std::string masked(const std::string& mask_fields, const std::string& parameters, const std::string& children = "") {
    return modelText("    Block {\n      BlockType SubSystem\n      Name \"S\"\n" + mask_fields + children +
                     "      System {\n        Name \"S\"\n" + sfunction("B", "Probe", parameters) + "      }\n    }\n");
}

// Parameters are complete Object entries as maskParameter writes them, placed inside the Array
// that is then named "Parameters". The result starts with a six-space indent, which fits masked()
// directly; a caller that passes it as subsystem()'s fields drops those six characters.
std::string newStyle(const std::string& parameters, const std::string& init = "") {
    return "      Object {\n        $PropName \"MaskObject\"\n        $ClassName \"Simulink.Mask\"\n"
           "        Initialization \"" + init + "\"\n        Array {\n          Type \"Simulink.MaskParameter\"\n" +
           parameters + "          PropName \"Parameters\"\n        }\n      }\n";
}
// The extra text follows the Value line inside the same Object, for entries such as a popup's
// TypeOptions or Evaluate "off". It must bring its own indent and line break.
std::string maskParameter(const std::string& type, const std::string& name, const std::string& value,
                          const std::string& extra = "") {
    return "          Object {\n            Type \"" + type + "\"\n            Name \"" + name + "\"\n            Prompt \"" +
           name + " prompt\"\n            Value \"" + value + "\"\n" + extra + "          }\n";
}

struct MaskRow {
    const char* name;
    std::string model;
    std::string expected;      // the parameters m/S/B receives
    std::string diagnostics;   // "LINE: message" each
};

class Masks : public testing::TestWithParam<MaskRow> {};

// The base workspace has base = 7 and k = 100. The diagnostics are compared in rows that succeed
// too, so an unexpected warning fails the row.
TEST_P(Masks, ValuesEvaluateInTheParentWorkspaceInMaskOrder) {
    std::string diag;
    EXPECT_EQ(params(GetParam().model, "m/S/B", "base = 7\nk = 100", {}, &diag), GetParam().expected);
    EXPECT_EQ(diag, GetParam().diagnostics);
}

// OldStyleValues, traced: pin is "base" evaluated, 7; mode is "Out", the second choice, so 2;
// label stays the text 'hello'; fast is "on", so 1; kind uses &, so the choice's text 'b' is
// passed and not its index. In Initialization, twice is 2 * 4 = 8, disp(pin) is skipped, and alias
// still gets 8 because later statements go on. In ValueThatDoesNotEvaluate the failing parameter
// is left out of B's list, so three values remain and both the mask and the block report an error.
INSTANTIATE_TEST_SUITE_P(
    Rows, Masks,
    testing::Values(
        // Old style: @n evaluated, &n text; popup as the index of its choice or its text; checkbox.
        MaskRow{"OldStyleValues",
                masked("      MaskPromptString \"Pin|Mode|Name|Fast|Kind\"\n"
                       "      MaskStyleString \"edit,popup(In|Out),edit,checkbox,popup(a|b)\"\n"
                       "      MaskVariables \"pin=@1;mode=@2;label=&3;fast=@4;kind=&5;\"\n"
                       "      MaskValueString \"base|Out|hello|on|b\"\n",
                       "pin, mode, label, fast, kind"),
                "7 2 'hello' 1 'b' ", ""},
        MaskRow{"NewStyleObject",
                masked("", "pin, mode, flag, text",
                       newStyle(maskParameter("edit", "pin", "[1 2]") + maskParameter("popup", "mode", "B",
                                "            Array {\n              Type \"Cell\"\n              Cell \"A\"\n"
                                "              Cell \"B\"\n              PropName \"TypeOptions\"\n            }\n") +
                                maskParameter("checkbox", "flag", "off") +
                                maskParameter("edit", "text", "base", "            Evaluate \"off\"\n"))),
                "[1 2] 2 0 'base' ", ""},
        // The XML files' <Mask> record, as the readers give it.
        MaskRow{"MaskRecord",
                masked("", "gain, 1, 1, 1",
                       "      Mask {\n        MaskParameter {\n          Name \"gain\"\n          Type \"edit\"\n"
                       "          Prompt \"Gain\"\n          Value \"base + 1\"\n        }\n      }\n"),
                "8 1 1 1 ", ""},
        // Initialization: assignments run in order after the parameters; anything else is a warning.
        MaskRow{"Initialization",
                masked("      MaskPromptString \"Pin\"\n      MaskStyleString \"edit\"\n      MaskVariables \"pin=@1;\"\n"
                       "      MaskValueString \"4\"\n      MaskInitialization \"twice = 2 * pin; disp(pin)\\nalias = twice;\"\n",
                       "pin, twice, alias, base"),
                "4 8 8 7 ",
                "6: the initialization of the mask of 'm/S': statement 'disp(pin)' skipped: only assignments "
                "'name = value' are read\n"},
        MaskRow{"ValueThatDoesNotEvaluate",
                masked("", "pin, 1, 1, 1", newStyle(maskParameter("edit", "pin", "nowhere"))),
                "1 1 1 ",
                "6: 'm/S': mask parameter 'pin' ('pin prompt'): value 'nowhere' does not evaluate: undefined variable "
                "'nowhere' at position 0\n30: m/S/B: Parameters: parameter 1 'pin': undefined variable 'pin' at position 0\n"}),
    [](const testing::TestParamInfo<MaskRow>& info) { return info.param.name; });

TEST(Masks, BuiltinBlocksTakeTheirParametersFromTheMaskWorkspace) {
    // The base workspace has its own k and gain: the blocks inside the mask see the mask's (its
    // values evaluate in the base workspace, so gain is 100 + 1), never the base's.
    const std::string model = modelText(
        "    Block {\n      BlockType SubSystem\n      Name \"S\"\n" +
            newStyle(maskParameter("edit", "k", "3") + maskParameter("edit", "gain", "k + 1")) +
            "      System {\n        Name \"S\"\n" + builtin("Constant", "K", "Value \"[k 2*k]\"") +
            builtin("Gain", "G", "Gain \"gain\"") + builtin("Scope", "Scope") + line("K", 1, "G", 1) +
            line("G", 1, "Scope", 1) + "      }\n    }\n",
        "FixedStep \"0.01\"\n  PreLoadFcn \"k = 100; gain = -1;\"");
    ModelBuild build = buildFiles(model);
    ASSERT_NE(build.model, nullptr) << diagnostics(build);
    // The Constant sees the mask's k and gives [3 6]; the Gain is 100 + 1 = 101, hence 303 and
    // 606. If the mask's values could see one another, gain would be 4 and the result 12 and 24;
    // if the blocks saw the base workspace's gain of -1, the results would be negative.
    EXPECT_EQ(logged(*build.model), "m/S/Scope:in1[1]=303 m/S/Scope:in1[2]=606 ");
}

// Three workspaces are stacked here, the base, the mask of O and the mask of I, and the name base
// is defined in the first two with different values, so the result shows which one a lookup
// reached.
TEST(Masks, NestedMasksSeeTheirParentsFirst) {
    // The inner mask's value names the outer mask's variable; the block sees the inner one first.
    const std::string inner = "    Block {\n      BlockType SubSystem\n      Name \"I\"\n" +
                              newStyle(maskParameter("edit", "v", "outer") + maskParameter("edit", "w", "base")) +
                              "      System {\n        Name \"I\"\n" + sfunction("B", "Probe", "w, v, base, 1") +
                              "      }\n    }\n";
    const std::string model = modelText("    Block {\n      BlockType SubSystem\n      Name \"O\"\n" +
                                        newStyle(maskParameter("edit", "outer", "5") + maskParameter("edit", "base", "6")) +
                                        "      System {\n        Name \"O\"\n" + inner + "      }\n    }\n");
    std::string diag;
    // w is "base" evaluated in O's mask, 6, and v is "outer", 5. The block's own use of base is
    // not in I's mask, so it comes from O's mask as 6, not from the base workspace as 7. The final
    // 1 is a literal.
    EXPECT_EQ(params(model, "m/O/I/B", "base = 7", {}, &diag), "6 5 6 1 ");
    EXPECT_EQ(diag, "");
}

// ---- library links ----------------------------------------------------------------------

std::string libraryText(const std::string& name, const std::string& system) {
    // The system text is indented as in a model, so the block helpers above serve for libraries
    // too. The name written here matches the file name lib.mdl and the first part of a SourceBlock
    // such as "lib/Source".
    return "Library {\n  Name \"" + name + "\"\n  System {\n    Name \"" + name + "\"\n" + system + "  }\n}\n";
}
// The values are whole lines with their own indent and line break, one for each mask parameter the
// instance overrides. With none given, the library's own mask values apply.
std::string reference(const std::string& name, const std::string& source, const std::string& values = "") {
    return "    Block {\n      BlockType Reference\n      Name \"" + name + "\"\n      SourceBlock \"" + source + "\"\n" +
           values + "    }\n";
}
// A masked Probe: width and value from its mask.
const std::string kLib = libraryText(
    "lib", "    Block {\n      BlockType S-Function\n      Name \"Source\"\n      FunctionName \"Probe\"\n"
           "      Parameters \"0.01, 0, width, value\"\n" +
               newStyle(maskParameter("edit", "width", "1") + maskParameter("edit", "value", "3")) + "    }\n" +
               subsystem("Pair", reference("Inner", "lib/Source", "      value \"v\"\n") + outport("Out1") +
                         line("Inner", 1, "Out1", 1), newStyle(maskParameter("edit", "v", "4")).substr(6)) +
               reference("Loop", "lib/Loop2") + reference("Loop2", "lib/Loop"));

struct LinkRow {
    const char* name;
    std::string system;
    std::string expected;  // the logged values, or the diagnostics
};

class Links : public testing::TestWithParam<LinkRow> {};

// Every row gets the same library next to its model. An error row can therefore only miss a
// library by naming another one, as MissingLibrary does with nolib.
TEST_P(Links, AreReplacedByTheLibraryBlockWithTheInstanceValues) {
    ModelBuild build = buildFiles(modelText(GetParam().system), {{"lib.mdl", kLib}});
    std::string got = build.model ? logged(*build.model) : diagnostics(build);
    // The folders searched are scratch folders: name them by their place.
    if (const auto at = got.find("in: /"); at != std::string::npos) {
        // The text from the folder list up to the closing bracket is replaced, because scratch
        // paths vary from run to run. The match looks for a path that starts with '/', so messages
        // without a folder list pass through unchanged.
        got = got.substr(0, at) + "in: <model folder>" + got.substr(got.find(')', at));
    }
    EXPECT_EQ(got, GetParam().expected);
}

// The scope reads output 1 of L, so each row that uses this has to name its link "L". The rows
// that expect an error leave it out, since the link itself is what fails.
const std::string kScope = builtin("Scope", "S") + line("L", 1, "S", 1);

// A value not given by the instance keeps the library's: InstanceDataRecord sets value to 6 and
// still has width 1, so a single element is logged. In NestedLinks the instance's v = 8 replaces
// Pair's 4, the inner link's value is the expression "v", and so the Probe inside puts out 8. Loop
// and Loop2 refer to each other, and the error spells out the chain until the first name comes
// round again.
INSTANTIATE_TEST_SUITE_P(
    Rows, Links,
    testing::Values(
        LinkRow{"LibraryDefaults", reference("L", "lib/Source") + kScope, "m/S:in1=3 "},
        LinkRow{"InstanceValues", reference("L", "lib/Source", "      width \"2\"\n      value \"9\"\n") + kScope,
                "m/S:in1[1]=9 m/S:in1[2]=9 "},
        LinkRow{"InstanceDataRecord",
                reference("L", "lib/Source", "      InstanceData {\n        value \"6\"\n      }\n") + kScope, "m/S:in1=6 "},
        // A library subsystem holding a link of its own; its mask value reaches the inner link.
        LinkRow{"NestedLinks", reference("L", "lib/Pair", "      v \"8\"\n") + kScope, "m/S:in1=8 "},
        LinkRow{"Cycle", reference("L", "lib/Loop"),
                "6: error: 'm/L': library links form a cycle: 'lib/Loop' -> 'lib/Loop2' -> 'lib/Loop'\n"},
        LinkRow{"MissingLibrary", reference("L", "nolib/Source"),
                "6: error: 'm/L': library link to 'nolib/Source': the library 'nolib' is not found (searched "
                "nolib.slx and nolib.mdl in: <model folder>)\n"},
        LinkRow{"PlatformLibrary", reference("L", "simulink/Sources/Sine Wave"),
                "6: error: 'm/L': library link to 'simulink/Sources/Sine Wave': it links into the platform's own "
                "library 'simulink', which the host does not have (searched simulink.slx and simulink.mdl in: "
                "<model folder>)\n"},
        LinkRow{"MissingBlock", reference("L", "lib/Nothing"),
                "6: error: 'm/L': SourceBlock 'lib/Nothing': the library 'lib' has no such block\n"}),
    [](const testing::TestParamInfo<LinkRow>& info) { return info.param.name; });

// A link should leave no trace in the built model. The copy therefore repeats by hand what
// resolving the link has to produce: the block keeps the instance's name Inner, width has the
// library's 1, value is "v", and the outer mask has the instance's 8 in place of 4.
TEST(Links, AModelAndItsBrokenLinkCopyBuildTheSameDescription) {
    const std::string linked = modelText(reference("L", "lib/Pair", "      v \"8\"\n") + kScope);
    // The same content pasted in, as a link the user broke: its mask and blocks are the model's.
    const std::string copy = modelText(
        subsystem("L", "    Block {\n      BlockType S-Function\n      Name \"Inner\"\n      FunctionName \"Probe\"\n"
                       "      Parameters \"0.01, 0, width, value\"\n" +
                           newStyle(maskParameter("edit", "width", "1") + maskParameter("edit", "value", "v")) +
                           "    }\n" + outport("Out1") + line("Inner", 1, "Out1", 1),
                  newStyle(maskParameter("edit", "v", "8")).substr(6)) +
        kScope);
    const ModelBuild a = buildFiles(linked, {{"lib.mdl", kLib}});
    // No library file is passed, so the copy has to build from its own text alone.
    const ModelBuild b = buildFiles(copy);
    ASSERT_NE(a.model, nullptr) << diagnostics(a);
    ASSERT_NE(b.model, nullptr) << diagnostics(b);
    // The complete descriptions are compared, so block paths, their order and their parameters
    // must agree, not just the simulated values.
    EXPECT_EQ(sfhost::model::renderModelRtw(*a.model), sfhost::model::renderModelRtw(*b.model));
}

}  // namespace

// ---- enabled and triggered subsystems ---------------------------------------------------

namespace {

// The root Scope's value at each step, "v0 v1 ...".
std::string perStep(CompiledModel& m, uint64_t steps) {
    // The signals are fetched before the run, and the callback reads through their value pointers
    // at each step, so the text holds the whole course and not just the last value. This needs a
    // model with at least one logged signal, since at(0) throws on an empty list, and the one of
    // interest must come first.
    sfhost::model::Diagnostics d;
    const auto signals = sfhost::model::loggedSignals(m);
    std::string out;
    sfhost::model::simulate(m, steps, [&](uint64_t, double) { out += sfhost::formatDouble(*signals.at(0).value) + " "; }, d);
    return out;
}

// St steps through `values` (one a step); it drives the subsystem S's enable or trigger port.
// Inside S, two relays in a loop count the steps S runs (C1 shows 1, 3, 5, ...); its Outport
// feeds the root Scope.
std::string conditional(const std::string& port_block, const std::string& values, const std::string& outport_fields = "") {
    // The control line can't use a port number, so it is written out by hand with "enable" or
    // "trigger" as its DstPort, chosen by whether the port block's text contains "TriggerPort".
    // The count rises by 2 with each step S runs, because each of the two relays adds 1, so the
    // value at the Scope tells how often S has run: 5 means three times.
    return modelText(
        sfunction("St", "Steps", "0.01, " + values) +
        subsystem("S", port_block + sfunction("C1", "Relay", "-1, 0, -1, -1") + sfunction("C2", "Relay", "-1, 1, -1, -1") +
                           line("C1", 1, "C2", 1) + line("C2", 1, "C1", 1) + builtin("Outport", "Out1", outport_fields) +
                           line("C1", 1, "Out1", 1)) +
        builtin("Scope", "Scope") + line("S", 1, "Scope", 1) +
        "    Line {\n      SrcBlock \"St\"\n      SrcPort 1\n      DstBlock \"S\"\n      DstPort " +
        (port_block.find("TriggerPort") != std::string::npos ? "trigger" : "enable") + "\n    }\n");
}

}  // namespace

struct ConditionalRow {
    const char* name;
    std::string model;
    std::string expected;  // the Scope's value at each of 8 steps, or the diagnostics
};

class Conditional : public testing::TestWithParam<ConditionalRow> {};

// Eight steps cover kSteps exactly once. A shorter list starts over, as NegativeDisables shows
// with its four values used twice.
TEST_P(Conditional, RunOnlyWhileEnabledOrAtTheirTriggersEdges) {
    ModelBuild build = buildFiles(GetParam().model);
    EXPECT_EQ(build.model ? perStep(*build.model, 8) : diagnostics(build), GetParam().expected);
}

const std::string kEnable = builtin("EnablePort", "Enable");
// The values hold rising edges at steps 2 and 5 and falling edges at steps 4 and 7, and S is
// enabled at steps 2, 3, 5 and 6. Two enabled steps in a row tell running while enabled apart from
// running at an edge.
const std::string kSteps = "[0 1 1 0 1 1 0 0]";

// With the enable port S runs at steps 2, 3, 5 and 6, giving 1, 3, 5 and 7, and holds in between.
// An InitialOutput of 7 shows only at step 1, before the first run; the later 7s are the count. In
// EnabledResets the output falls back to -1 while S is disabled, yet goes on with 5 afterwards, so
// the state inside is kept. Rising runs at steps 2 and 5, Falling at 4 and 7, and Either at all
// four, ending at 7.
INSTANTIATE_TEST_SUITE_P(
    Rows, Conditional,
    testing::Values(
        ConditionalRow{"EnabledHolds", conditional(kEnable, kSteps), "0 1 3 3 5 7 7 7 "},
        ConditionalRow{"EnabledHoldsFromItsInitialOutput",
                       conditional(kEnable, kSteps, "InitialOutput \"7\""), "7 1 3 3 5 7 7 7 "},
        ConditionalRow{"EnabledResets",
                       conditional(kEnable, kSteps, "OutputWhenDisabled \"reset\"\n      InitialOutput \"-1\""),
                       "-1 1 3 -1 5 7 -1 -1 "},
        ConditionalRow{"NegativeDisables", conditional(kEnable, "[1 -1 2 0]"), "1 1 3 3 5 5 7 7 "},
        // Edges between looks: no edge at the first look.
        ConditionalRow{"Rising", conditional(builtin("TriggerPort", "Trigger"), kSteps), "0 1 1 1 3 3 3 3 "},
        ConditionalRow{"Falling", conditional(builtin("TriggerPort", "Trigger", "TriggerType \"falling\""), kSteps),
                       "0 0 0 1 1 1 3 3 "},
        ConditionalRow{"Either", conditional(builtin("TriggerPort", "Trigger", "TriggerType \"either\""), kSteps),
                       "0 1 1 3 5 5 7 7 "},
        ConditionalRow{"FixedSampleTimeInsideTriggered",
                       modelText(sfunction("St", "Steps", "0.01, [0 1]") +
                                 subsystem("S", builtin("TriggerPort", "Trigger") + probe("P", 1, 1) +
                                                    builtin("Terminator", "T") + line("P", 1, "T", 1)) +
                                 "    Line {\n      SrcBlock \"St\"\n      SrcPort 1\n      DstBlock \"S\"\n"
                                 "      DstPort trigger\n    }\n"),
                       "21: error: m/S/P: sample time 0.01 inside the triggered subsystem 'm/S': its blocks inherit "
                       "their sample time (-1)\n"},
        ConditionalRow{"EnableNotConnected",
                       modelText(subsystem("S", kEnable + builtin("Ground", "G") + builtin("Terminator", "T") +
                                                    line("G", 1, "T", 1))),
                       "6: error: the enable port of 'm/S' is not connected\n"}),
    [](const testing::TestParamInfo<ConditionalRow>& info) { return info.param.name; });
