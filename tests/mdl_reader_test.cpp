// The model readers: what they keep of a file in each container, the same tree from all three,
// and hostile or broken files giving clear errors.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "commands.hpp"
#include "mdl_reader.hpp"
#include "model.hpp"
#include "model_rtw.hpp"
#include "model_support.hpp"
#include "package_writer.hpp"

namespace {

using sfhost::model::MdlError;
using sfhost::model::MdlField;
using sfhost::model::MdlFile;
using sfhost::model::MdlValue;
using sfhost::model::MdlLimits;
using sfhost::model::MdlRecord;
using sfhost::model::parseMdl;
using sfhost::model::parseModelTree;
using namespace sfb_test;

// The tree as text: `Name{key@line=value;...Child{...}}`, records without their lines.
std::string dump(const MdlFile& f, const MdlRecord& r) {
    std::string out;
    for (const MdlField field : r.fields()) {
        out += std::string(field.key()) + "@" + std::to_string(field.line()) + "=" + std::string(field.text()) + ";";
    }
    // The recursion goes down in file order. A child's own line is left out of the text, so a
    // wrong record line does not show in a dump comparison; a test that cares about it has to ask
    // line() directly.
    for (const MdlRecord c : r.children()) {
        out += std::string(c.name()) + "{" + dump(f, c) + "}";
    }
    return out;
}
// Starts at the file's root record, whose name is not printed, so the text of an ordinary model
// begins with "Model{".
std::string dump(const MdlFile& f) { return dump(f, f.root()); }

// The input puts a block's fields on the line of its brace and breaks a vector over two lines, so
// that line counting is tested inside a value as well as between records.
TEST(MdlReader, KeepsFieldsRecordsAndTheirLines) {
    const MdlFile f = parseMdl(
        "Model {\n"
        "  Name \"rov\" \"er\"\n"
        "  Version 9.3\n"
        "  Unknown { Deep { X 1 } }\n"
        "  System {\n"
        "    Block { BlockType S-Function Position [100, 200,\n"
        "                                             130, 230] Note \"say \\\"hi\\\"\\n\\\\\" }\n"
        "  }\n"
        "}\n",
        "m.mdl");
    // child() gives a handle that compares equal to nullptr when nothing has that name, so it is
    // asserted before it is dereferenced.
    const auto model = f.child(f.root(), "Model");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->line(), 1);
    EXPECT_EQ(model->field("Name")->text(), "rover") << "consecutive quoted pieces are joined";
    EXPECT_EQ(model->field("Name")->kind(), MdlValue::Kind::String);
    EXPECT_EQ(model->field("Version")->kind(), MdlValue::Kind::Bare);
    EXPECT_EQ(model->field("Version")->line(), 3);
    const auto block = f.child(*f.child(*model, "System"), "Block");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->line(), 6);
    EXPECT_EQ(block->field("BlockType")->text(), "S-Function");
    EXPECT_EQ(block->field("Position")->kind(), MdlValue::Kind::Vector);
    // A vector is kept as raw text, with its line break and indentation; nothing is normalised or
    // split into numbers at this level.
    EXPECT_EQ(block->field("Position")->text(), "[100, 200,\n                                             130, 230]");
    EXPECT_EQ(block->field("Note")->text(), "say \"hi\"\n\\");
    EXPECT_EQ(block->field("Note")->line(), 7);
    EXPECT_EQ(block->field("Missing"), nullptr);
}

// Many records and fields, keys all different, values of every length from the empty one up
// (short ones held inline, long ones behind a two-byte length), lines far apart and close:
// every field keeps its key, value and line.
TEST(MdlReader, KeepsEveryKeyValueAndLineOfALargeTree) {
    std::string text = "Model {\n";
    std::string expected = "Model{";
    int line = 2;
    for (int i = 0; i < 400; ++i) {
        // Lengths run from 0 to 299 and then start again, so records 0 and 300 have a key with no
        // value, and lengths above 255 do not fit in one byte.
        const std::string value(static_cast<size_t>(i % 300), 'v');
        text += "  R {\n    k" + std::to_string(i) + " " + value + "\n  }";
        expected += "R{k" + std::to_string(i) + "@" + std::to_string(line + 1) + "=" + value + ";}";
        const int gap = i % 7 == 0 ? 200 : 1;  // more lines than a byte counts, now and then
        text += std::string(static_cast<size_t>(gap), '\n');
        line += 2 + gap;
    }
    text += "}\n";
    expected += "}";
    const MdlFile f = parseMdl(text, "m.mdl");
    EXPECT_EQ(dump(f), expected);
    EXPECT_EQ(f.recordCount(), 402u) << "the root, the Model and its records";
}

// One input that must be accepted. The name also becomes the suffix of the test's name, so it has
// to be unique within the suite and made of letters, digits or underscores.
struct TextCase {
    const char* name;
    std::string text;
    std::string tree;  // dump() of what is read
};

// GoogleTest finds this overload by argument type and prints the case's name in its reports
// instead of the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ClassicText : public testing::TestWithParam<TextCase> {};

TEST_P(ClassicText, ReadsAsSavedFilesWriteIt) {
    EXPECT_EQ(dump(parseModelTree(GetParam().text, "m.mdl")), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Lexical, ClassicText,
    testing::Values(
        TextCase{"CommentsOutsideStrings",
                 "Model {\n  Name \"a#b\" # the name\n}\n# Finite State Machines\n#Finite State Machines\n",
                 "Model{Name@2=a#b;}"},
        TextCase{"CrLfLineEnds", "Model {\r\n  A 1\r\n  B \"x\"\r\n}\r\n", "Model{A@2=1;B@3=x;}"},
        TextCase{"CrOnlyLineEnds", "Model {\r  A 1\r  B \"x\"\r  C [1,\r 2]\r  D 4\r}\r", "Model{A@2=1;B@3=x;C@4=[1,\r 2];D@6=4;}"},
        TextCase{"KeysWithDollarDotAndDash",
                 "Model {\n  $ObjectID 1\n  Simulink.ConfigSet {\n    $PropName \"Active\"\n  }\n  my-key on\n}\n",
                 "Model{$ObjectID@2=1;my-key@6=on;Simulink.ConfigSet{$PropName@4=Active;}}"},
        TextCase{"AKeyAloneHasTheEmptyValue", "Model {\n  Name\n  Description\n  Version 9.3\n  Tag }\n",
                 "Model{Name@2=;Description@3=;Version@4=9.3;Tag@5=;}"},
        TextCase{"ABareValueRunsToTheEndOfItsLine",
                 "Model {\n  X_A  5000*[-1 0 1 2]\n  Y  a b\n  Z  word \"quoted\"\n}\n",
                 "Model{X_A@2=5000*[-1 0 1 2];Y@3=a b;Z@4=word \"quoted\";}"},
        TextCase{"TheCompactFormStaysValid",
                 "Model { Block { BlockType Constant  Name \"Duty\" } Block { BlockType S-Function Ports [1, 1] } }",
                 "Model{Block{BlockType@1=Constant;Name@1=Duty;}Block{BlockType@1=S-Function;Ports@1=[1, 1];}}"},
        TextCase{"MatDataAndStateflowAreSkipped",
                 "Model {\n  A 1\n}\nMatData {\n  NumRecords 1\n  DataRecord {\n    Data \"  %)30 . \"\n  }\n}\n"
                 "# Finite State Machines\n\nStateflow {\n  machine {\n    id 1\n  }\n}\n",
                 "Model{A@2=1;}"},
        TextCase{"ALibrary", "Library {\n  Name \"lib\"\n  LibraryType \"BlockLibrary\"\n}\n",
                 "Library{Name@2=lib;LibraryType@3=BlockLibrary;}"},
        TextCase{"AUtf8ByteOrderMarkIsSkipped", "\xEF\xBB\xBFModel {\n  A 1\n}\n", "Model{A@2=1;}"},
        TextCase{"EveryStringEscape", "Model {\n  N \"a\\rb\\'c\\fd\\be\\tf\\ng\\q\"\n}\n",
                 "Model{N@2=a\rb'c\fd\be\tf\ng\\q;}"}),
    [](const auto& info) { return std::string(info.param.name); });

// One input that must be refused, with the complete message expected for it. The classic text
// cases and the package cases share this struct and the one test body below.
struct BadFile {
    const char* name;
    std::string text;
    std::string error;  // what() of the MdlError
    MdlLimits limits = {};
};
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class MdlReaderRefuses : public testing::TestWithParam<BadFile> {};

// The error is caught by hand because EXPECT_THROW would check its type but not its text. An
// exception of another type is not caught here and fails the test through GoogleTest.
TEST_P(MdlReaderRefuses, WithTheFileLineAndReason) {
    try {
        parseModelTree(GetParam().text, "bad.mdl", GetParam().limits);
        FAIL() << "no error";
    } catch (const MdlError& e) {
        // The whole message is compared, so a change to the wording, the location prefix or the
        // reported line in the reader has to be matched in the tables of cases.
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, MdlReaderRefuses,
    testing::Values(
        BadFile{"DeepNesting", repeat("A {\n", 200000), "bad.mdl:65: records nested deeper than 64 levels"},
        BadFile{"DeepNestingOnOneLine", repeat("A{", 1000000), "bad.mdl:1: records nested deeper than 64 levels"},
        BadFile{"UnterminatedString", "Model {\n  Name \"abc\n}\n",
                "bad.mdl:2: unterminated string (a string ends on the line it starts)"},
        BadFile{"UnterminatedStringAtEnd", "Model {\n  Name \"abc", "bad.mdl:2: unterminated string (a string ends on the line it starts)"},
        BadFile{"NulInString", std::string("Model {\n  Name \"a\0b\"\n}\n", 22),
                "bad.mdl:2: NUL byte in the file (not a text model file?)"},
        BadFile{"NulBetweenTokens", std::string("Model {\n\0\n}\n", 12), "bad.mdl:2: NUL byte in the file (not a text model file?)"},
        BadFile{"NulInWord", std::string("Model {\n  Na\0me 1\n}\n", 20), "bad.mdl:2: NUL byte in the file (not a text model file?)"},
        BadFile{"UnmatchedClose", "Model {\n}\n}\n", "bad.mdl:3: '}' without a matching '{'"},
        BadFile{"Unclosed", "Model {\n  System {\n    Block {\n    }\n", "bad.mdl:2: record 'System' is not closed (the file ends inside it)"},
        BadFile{"FieldAtTheEnd", "Model {\n  Name", "bad.mdl:1: record 'Model' is not closed (the file ends inside it)"},
        BadFile{"UnclosedStateflow", "Model {\n}\nStateflow {\n  machine {\n",
                "bad.mdl: a MatData or Stateflow section is not closed (the file ends inside it)"},
        BadFile{"UnterminatedVector", "Model {\n  Position [1, 2\n", "bad.mdl:2: unterminated vector (no closing ']')"},
        BadFile{"BraceInVector", "Model {\n  Position [1, 2\n}\n", "bad.mdl:3: unexpected '}' inside the vector that starts on line 2"},
        BadFile{"StrayBracket", "Model {\n  ] 1\n}\n", "bad.mdl:2: ']' without a matching '['"},
        BadFile{"StringAsName", "Model {\n  \"Name\" 1\n}\n", "bad.mdl:2: expected a field or record name, found a string"},
        // Text in other encodings, and the container the host cannot read.
        BadFile{"Utf16LittleEndian", std::string("M\0o\0d\0e\0l\0", 10), "bad.mdl: UTF-16 text: save the model as UTF-8"},
        BadFile{"Utf16WithItsMark", std::string("\xFE\xFF\0M\0o", 6), "bad.mdl: UTF-16 text: save the model as UTF-8"},
        BadFile{"Utf32LittleEndian", std::string("M\0\0\0o\0\0\0", 8), "bad.mdl: UTF-32 text: save the model as UTF-8"},
        BadFile{"Utf32WithItsMark", std::string("\xFF\xFE\0\0M\0\0\0", 8), "bad.mdl: UTF-32 text: save the model as UTF-8"},
        BadFile{"NewTextPackage", "# Simulink Text Package\n__MWSL_MODEL_BEGIN__\n",
                "bad.mdl:1: a model in the '# Simulink Text Package' format, which the host cannot read; save it as "
                ".slx or as a text package .mdl"},
        // The tree's size is capped, whatever the file's.
        BadFile{"TooManyRecords", "A{B 1}\nA{B 1}\nA{B 1}\n", "bad.mdl:3: more than 3 records (the limit of the model reader)",
                {.max_records = 3}},
        BadFile{"TooManyFields", "A{B 1 C 2}\nA{B 1 C 2}\n", "bad.mdl:2: more than 3 fields (the limit of the model reader)",
                {.max_fields = 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the three containers ----------------------------------------------------------------

// A model of library blocks, a Constant, a Scope whose input count comes from the defaults, and a
// fan-out line, with its solver in the active configuration set under the name newer releases use.
const std::string kSmall =
    "Model {\n  Name \"small\"\n  Version 10.4\n"
    "  Array {\n    Type \"Handle\"\n    Dimension 1\n    Simulink.ConfigSet {\n      $ObjectID 1\n"
    "      Array {\n        Type \"Handle\"\n        Dimension 1\n        Simulink.SolverCC {\n"
    "          StopTime \"0.05\"\n          FixedStep \"0.01\"\n          SolverName \"FixedStepDiscrete\"\n"
    "        }\n      }\n      Name \"Configuration\"\n    }\n  }\n"
    "  Simulink.ConfigSet {\n    $PropName \"ActiveConfigurationSet\"\n    $ObjectID 1\n  }\n"
    "  BlockParameterDefaults {\n    Block {\n      BlockType Scope\n      NumInputPorts \"2\"\n    }\n  }\n"
    "  System {\n    Name \"small\"\n"
    "    Block {\n      BlockType S-Function\n      Name \"Start\\nButton\"\n      SID \"1\"\n"
    "      FunctionName \"PinSense\"\n      Parameters \"1, 13, 2, 0, 0\"\n      Position [100, 40, 180, 80]\n    }\n"
    "    Block { BlockType Constant  Name \"Duty\"  SID \"2\"  Value \"0.35\" }\n"
    "    Block { BlockType Constant  Name \"On\"  SID \"3\"  Value \"1\" }\n"
    "    Block { BlockType S-Function  Name \"Fan PWM\"  SID \"4\"  FunctionName \"DutyWave\"  Parameters \"1, 500, 0, 0.01\" }\n"
    "    Block { BlockType Scope  Name \"Scope & <Log>\"  SID \"5\" }\n"
    "    Line { SrcBlock \"Start\\nButton\"  SrcPort 1  DstBlock \"Scope & <Log>\"  DstPort 1 }\n"
    "    Line { SrcBlock \"On\"  SrcPort 1  DstBlock \"Fan PWM\"  DstPort 2 }\n"
    "    Line {\n      SrcBlock \"Duty\"\n      SrcPort 1\n      Points [20, 0]\n"
    "      Branch { DstBlock \"Fan PWM\"  DstPort 1 }\n      Branch { Points [0, 40]  DstBlock \"Scope & <Log>\"  DstPort 2 }\n"
    "    }\n  }\n}\n";

// Subsystems to two levels (each a part of its own in newer packages), SIDs with ':', a '/' in a
// name, a port word and a record inside a block.
const std::string kNested =
    "Model {\n  Name \"nest\"\n  System {\n    Name \"nest\"\n"
    "    Block { BlockType Constant  Name \"K\"  SID \"1\" }\n"
    "    Block { BlockType Constant  Name \"T\"  SID \"2\" }\n"
    "    Block {\n      BlockType SubSystem\n      Name \"Sub/Sys\"\n      SID \"3\"\n      Ports [1, 1, 0, 1]\n"
    "      System {\n        Name \"Sub/Sys\"\n"
    "        Block { BlockType Inport  Name \"In\"  SID \"3:1\" }\n"
    "        Block { BlockType TriggerPort  Name \"Trigger\"  SID \"3:2\"  TriggerType rising }\n"
    "        Block { BlockType SubSystem  Name \"Inner\"  SID \"3:3\"\n"
    "          System { Name \"Inner\"  Block { BlockType Ground  Name \"G\"  SID \"3:4\" } } }\n"
    "        Block { BlockType S-Function  Name \"F\"  SID \"3:5\"  Port { PortNumber 1  Name \"speed\" } }\n"
    "        Block { BlockType Outport  Name \"Out\"  SID \"3:6\" }\n"
    "        Line { SrcBlock \"In\"  SrcPort 1  DstBlock \"Out\"  DstPort 1 }\n"
    "      }\n    }\n"
    "    Block { BlockType Scope  Name \"S\"  SID \"4\" }\n"
    "    Line { SrcBlock \"K\"  SrcPort 1  DstBlock \"Sub/Sys\"  DstPort 1 }\n"
    "    Line { SrcBlock \"T\"  SrcPort 1  DstBlock \"Sub/Sys\"  DstPort trigger }\n"
    "    Line { SrcBlock \"Sub/Sys\"  SrcPort 1  DstBlock \"S\"  DstPort 1 }\n"
    "  }\n}\n";

// What `sfhost read` prints, but the container's own lines.
std::string described(const MdlFile& file, bool layout = true) {
    // Works on the printed form of the tree, which makes two files comparable as plain strings
    // whatever they were read from.
    std::string out;
    std::istringstream in(sfhost::cli::modelTreeText(file, layout));
    for (std::string line; std::getline(in, line);) {
        // The container and release lines differ between a classic file, an .slx and a text
        // package by design, so they are dropped before the comparison; the tests check those two
        // values on their own.
        if (!line.starts_with("container ") && !line.starts_with("release ")) {
            out += line + "\n";
        }
    }
    return out;
}

// The classic text is the reference. Both models are packed in both layouts and read back as a zip
// and as a text package, so a failure points at the container or the layout and not at the model.
TEST(Containers, EveryContainerAndLayoutReadsToTheSameTree) {
    for (const std::string& classic : {kSmall, kNested}) {
        const MdlFile reference = parseModelTree(classic, "m.mdl");
        const std::string expected = described(reference);
        for (const auto layout : {PackageLayout::Single, PackageLayout::Split}) {
            // One set of parts feeds both writers, so the .slx and the text package hold the same
            // XML and can differ only in their wrapping.
            const Parts parts = packageParts(classic, layout);
            const MdlFile slx = parseModelTree(slxBytes(parts), "m.slx");
            EXPECT_EQ(slx.container, "slx");
            EXPECT_EQ(slx.release, "R2024a");
            EXPECT_EQ(described(slx), expected);
            // The added part is not XML and has a line of equals signs in it. It has to be carried
            // past without ending the package early or changing the tree. The release passed here
            // differs from the R2024a that the .slx made of the same parts reports, which shows
            // which source wins.
            const MdlFile package = parseModelTree(
                textPackage(parts, "R2021b", {{"simulink/bdmxdata/data.mxarray", "AAAA////\n====\n"}}), "m.mdl");
            EXPECT_EQ(package.container, "package");
            EXPECT_EQ(package.release, "R2021b") << "the package line names the release";
            EXPECT_EQ(described(package), expected);
        }
    }
    EXPECT_NE(described(parseModelTree(kSmall, "m.mdl"), false).find("Position"), 0u);
    EXPECT_EQ(described(parseModelTree(kSmall, "m.mdl"), false).find("Position"), std::string::npos)
        << "layout fields only on request";
}

// The defaults (a Scope's input count) and the solver (SolverName in the active set) reach the
// model from every container: the same description, byte for byte.
TEST(Containers, EveryContainerBuildsTheSameDescription) {
    // Building a model loads the modules its S-Function blocks name, unlike the tests that only
    // read a tree, so this test has to wait for the library.
    if (const auto names = missingLibraryModules(); !names.empty()) {
        GTEST_SKIP() << "modules not built yet";
    }
    ScratchDir dir;
    // Returns the rendered description, or the diagnostics behind an "errors:" heading, so that a
    // failed build shows its reason in the comparison's output. The null check comes first because
    // writeRecords dereferences the model, and the records are written before the model is
    // rendered.
    auto rtw = [](const std::filesystem::path& file) {
        sfhost::model::ModelBuild b = sfhost::model::buildModel(file, {}, testLoader());
        if (!b.model || !sfhost::model::writeRecords(*b.model, b.diagnostics)) {
            return "errors:\n" + b.diagnostics.render();
        }
        return sfhost::model::renderModelRtw(*b.model);
    };
    const std::string expected = rtw(dir.write("small.mdl", kSmall));
    // These two checks prove that the reference is a real description. Without them, a model that
    // failed in the same way from every container would give equal error texts and the comparisons
    // below would pass.
    ASSERT_NE(expected.find("InputPortWidths [1, 1]"), std::string::npos) << expected;
    ASSERT_NE(expected.find("FixedStep 0.01"), std::string::npos) << expected;
    for (const auto layout : {PackageLayout::Single, PackageLayout::Split}) {
        const Parts parts = packageParts(kSmall, layout);
        // The files have different names and suffixes but must give the same text, so the
        // description may not depend on the path it was built from.
        EXPECT_EQ(rtw(dir.write("small.slx", slxBytes(parts))), expected);
        EXPECT_EQ(rtw(dir.write("package.mdl", textPackage(parts))), expected);
    }
}

TEST(Containers, ThePackagedDemoExamplesReadAsTheClassicOne) {
    const std::string examples = std::string(SFB_SOURCE_DIR) + "/examples/";
    // demo.mdl is the source and the other two are stored copies in other containers. Editing it
    // without making both again with make_packages fails this test.
    const std::string expected = described(sfhost::model::readModelTree(examples + "demo.mdl"));
    EXPECT_EQ(described(sfhost::model::readModelTree(examples + "demo.slx")), expected);
    EXPECT_EQ(described(sfhost::model::readModelTree(examples + "demo_package.mdl")), expected);
}

TEST(Containers, PartLinesNameThePartAndTheLineInIt) {
    // The Split layout matters here: it puts a subsystem's contents into a part of their own, so
    // the location has to name that part and not the block diagram.
    const MdlFile f = parseModelTree(slxBytes(packageParts(kNested, PackageLayout::Split)), "m.slx");
    // A default-constructed handle stands for no record, which lets the assertion after the loop
    // tell "not found" from a match.
    MdlRecord inner;
    for (const MdlRecord r : f.records()) {
        if (const auto name = r.field("Name"); r.name() == "Block" && name && name->text() == "G") {
            inner = r;
        }
    }
    ASSERT_NE(inner, nullptr);
    // For a package, a record's line is a single number that location() turns back into a part and
    // a line within it. G sits in the subsystem with SID 3:3, whose part name has '_' in place of
    // ':'.
    EXPECT_EQ(f.location(inner->line()), "simulink/systems/system_3_3.xml:4");
    EXPECT_EQ(f.location(0), "");
}

// Every record and field of a long part has its own line, whether it comes before or after the
// one read last (the reader takes a record's children before their own children).
TEST(Containers, EveryRecordAndFieldOfALongPartHasItsLine) {
    std::string bd = "<?xml version=\"1.0\"?>\n<ModelInformation>\n<Model>\n<System>\n";
    const int blocks = 300;
    for (int k = 0; k < blocks; ++k) {
        bd += "<Block BlockType=\"Constant\" Name=\"B" + std::to_string(k) + "\" SID=\"" + std::to_string(k + 1) +
              "\">\n<P Name=\"Value\">" + std::to_string(k) + "</P>\n\n</Block>\n";
    }
    bd += "</System>\n</Model>\n</ModelInformation>\n";
    const MdlFile f = parseModelTree(textPackage({{"simulink/blockdiagram.xml", bd}}), "m.mdl");
    int seen = 0;
    for (const MdlRecord r : f.records()) {
        if (r.name() != "Block") {
            continue;
        }
        // The index is read back from the block's name and not counted in the loop, so the check
        // holds whatever order records() goes through the tree in.
        const int k = std::stoi(std::string(r.field("Name")->text().substr(1)));
        EXPECT_EQ(f.location(r.line()), "simulink/blockdiagram.xml:" + std::to_string(5 + 4 * k));
        EXPECT_EQ(f.location(r.field("Value")->line()), "simulink/blockdiagram.xml:" + std::to_string(6 + 4 * k));
        ++seen;
    }
    // Without this count the test would pass if the loop met no blocks at all.
    EXPECT_EQ(seen, blocks);
}

// A block diagram part whose one line ends at `dst`: the diagram's line 8.
std::string diagram(const std::string& dst) {
    // The Scope has SID 2, so "2#in:1" is a valid end; "9#in:1" names a SID that is not there and
    // "S" lacks the SID#port form. `dst` goes into the XML unescaped and must not contain markup.
    return "<?xml version=\"1.0\"?>\n<ModelInformation Version=\"1.0\">\n<Model>\n<System>\n<P Name=\"Name\">m</P>\n"
           "<Block BlockType=\"Constant\" Name=\"K\" SID=\"1\"/>\n<Block BlockType=\"Scope\" Name=\"S\" SID=\"2\"/>\n"
           "<Line><P Name=\"Src\">1#out:1</P><P Name=\"Dst\">" + dst + "</P></Line>\n</System>\n</Model>\n</ModelInformation>\n";
}
// Wraps one part under the name the reader looks for when no relationship points to another block
// diagram.
std::string package(const std::string& bd) { return textPackage({{"simulink/blockdiagram.xml", bd}}); }
const std::string kBanner = "# MathWorks OPC Text Package\n";

// An element's text is its character data in order, whatever pieces it comes in: plain text,
// escapes, CDATA sections, an empty section first, text after a child element.
TEST(Containers, AnElementsTextIsItsCharacterDataJoined) {
    // Everything is on one line so that no white space between elements can get into a value.
    // Prompt shows that a child element other than P becomes a field too, under its element name.
    const std::string bd =
        "<ModelInformation><Model><System><P Name=\"Name\">m</P>"
        "<Block BlockType=\"Constant\" Name=\"K\" SID=\"1\">"
        "<P Name=\"Plain\">a &amp; b</P><P Name=\"Pieces\">x<![CDATA[<y>]]>z</P>"
        "<P Name=\"EmptyFirst\"><![CDATA[]]>e</P><P Name=\"AfterChild\"><i/>t</P><P Name=\"None\"></P>"
        "<Prompt>p<![CDATA[q]]></Prompt></Block></System></Model></ModelInformation>";
    const MdlFile f = parseModelTree(package(bd), "m.mdl");
    MdlRecord block;
    for (const MdlRecord r : f.records()) {
        if (r.name() == "Block") {
            block = r;
        }
    }
    ASSERT_NE(block, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"Plain", "a & b"}, {"Pieces", "x<y>z"}, {"EmptyFirst", "e"}, {"AfterChild", "t"}, {"None", ""}, {"Prompt", "pq"}};
    for (const auto& [key, text] : cases) {
        const auto field = block.field(key);
        // Asserted before the field is dereferenced. It also pins that None, an element with no
        // text, is a field with an empty value and not a missing one.
        ASSERT_TRUE(field) << key;
        EXPECT_EQ(field->text(), text) << key;
    }
}
// Filled from kSmall during static initialisation, so it has to stay below that constant in this
// file.
const Parts kParts = packageParts(kSmall, PackageLayout::Split);

std::string deep(int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<A>";
        close += "</A>";
    }
    return "<ModelInformation><Model>" + open + close + "</Model></ModelInformation>";
}

// The zip's first entry's data, one byte changed.
std::string damaged(std::string zip) {
    // In a zip's local header the name's length is at bytes 26 and 27 and the extra field's at 28
    // and 29, both low byte first. The casts keep a byte of 0x80 or more from turning negative
    // where char is signed.
    const size_t name = static_cast<unsigned char>(zip[26]) + 256u * static_cast<unsigned char>(zip[27]);
    const size_t extra = static_cast<unsigned char>(zip[28]) + 256u * static_cast<unsigned char>(zip[29]);
    // The data follows the 30-byte header, the name and the extra field. With the 19 characters of
    // [Content_Types].xml and no extra field, byte 54 is changed. XOR with a nonzero value is sure
    // to change the byte, and the zip's directory stays intact, so the error comes from inflating
    // the entry and not from opening the archive.
    zip[30 + name + extra + 5] ^= 0x55;
    return zip;
}

// Runs the same test body as the Hostile cases under a second prefix. Errors in the package's own
// markers give a line of the file, while errors inside a part give the part's name and, where
// known, the line within it. Part names are compared after decoding: "a@2E@xml" is "a.xml", hence
// the duplicate. TruncatedZip loses the directory, which a zip keeps at its end, so it is not
// recognised as an archive at all.
INSTANTIATE_TEST_SUITE_P(
    Packages, MdlReaderRefuses,
    testing::Values(
        BadFile{"PackageWithoutBegin", kBanner + "Model {\n}\n", "bad.mdl: no __MWOPC_PACKAGE_BEGIN__ line (a damaged text package?)"},
        BadFile{"PartBeforeBegin", kBanner + "__MWOPC_PART_BEGIN__ /a.xml\n", "bad.mdl:2: a part before __MWOPC_PACKAGE_BEGIN__"},
        BadFile{"TruncatedPackage", kBanner + "__MWOPC_PACKAGE_BEGIN__ R2024a\n__MWOPC_PART_BEGIN__ /simulink/blockdiagram.xml\n<a/>\n",
                "bad.mdl:4: the package ends without __MWOPC_PACKAGE_END__ (a truncated file?)"},
        BadFile{"BadEscape", kBanner + "__MWOPC_PACKAGE_BEGIN__ R2024a\n__MWOPC_PART_BEGIN__ /a@4@b.xml\n__MWOPC_PACKAGE_END__\n",
                "bad.mdl:3: a bad escape in the part name (expected @HH@ with two hex digits)"},
        BadFile{"DuplicatePart",
                kBanner + "__MWOPC_PACKAGE_BEGIN__ R2024a\n__MWOPC_PART_BEGIN__ /a.xml\n<a/>\n__MWOPC_PART_BEGIN__ /a@2E@xml\n"
                          "__MWOPC_PACKAGE_END__\n",
                "bad.mdl:5: part 'a.xml' appears twice"},
        BadFile{"UnknownEncoding", kBanner + "__MWOPC_PACKAGE_BEGIN__ R2024a\n__MWOPC_PART_BEGIN__ /a.xml GZIP\n__MWOPC_PACKAGE_END__\n",
                "bad.mdl:3: part 'a.xml' has the unknown encoding 'GZIP'"},
        BadFile{"NoBlockDiagram", textPackage({{"a.xml", "<a/>\n"}}), "bad.mdl: the package has no part 'simulink/blockdiagram.xml'"},
        BadFile{"XmlDoesNotParse", package("<ModelInformation>\n<Model>\n</Mod>\n"),
                "bad.mdl:simulink/blockdiagram.xml:3: XML does not parse: Start-end tags mismatch"},
        BadFile{"NotABlockDiagram", package("<Other/>\n"),
                "bad.mdl:simulink/blockdiagram.xml: not a block diagram: no <Model> or <Library> in <ModelInformation> "
                "(root element <Other>)"},
        BadFile{"UnknownSid", package(diagram("9#in:1")),
                "bad.mdl:simulink/blockdiagram.xml:8: line end '9#in:1': no block of system 'm' has SID '9'"},
        BadFile{"LineEndWithoutSid", package(diagram("S")),
                "bad.mdl:simulink/blockdiagram.xml:8: line end 'S' is not SID#port (such as 23#out:1)"},
        BadFile{"XmlTooDeep", package(deep(100)), "bad.mdl:simulink/blockdiagram.xml:1: records nested deeper than 64 levels"},
        BadFile{"XmlNodeLimit", package(diagram("2#in:1")), "bad.mdl:simulink/blockdiagram.xml: more than 5 XML nodes (the limit)",
                {.max_xml_nodes = 5}},
        BadFile{"MissingSystemPart", package("<ModelInformation>\n<Model>\n<System Ref=\"system_root\"/>\n</Model>\n</ModelInformation>\n"),
                "bad.mdl:simulink/blockdiagram.xml:3: the system 'system_root' refers to a part the package does not have"},
        // A relationship's target is resolved inside the package: it never reaches the file system.
        BadFile{"TargetOutsideThePackage",
                textPackage({{"_rels/.rels", "<Relationships><Relationship Type=\"x/blockDiagram\" Target=\"../../../etc/passwd\"/>"
                                             "</Relationships>"}}),
                "bad.mdl: the package has no part 'etc/passwd'"},
        // .slx: every bound is checked on the zip's directory, before an entry is inflated.
        BadFile{"ZipBomb", slxBytes({{"simulink/blockdiagram.xml", std::string(size_t{8} << 20, ' ')}}),
                "bad.mdl:simulink/blockdiagram.xml: the part is compressed more than 200 to 1 (a zip bomb?); it is not inflated"},
        BadFile{"TooManyEntries", slxBytes(kParts), "bad.mdl: the zip has more than 3 entries (the limit)", {.max_parts = 3}},
        BadFile{"PartTooLarge", slxBytes(kParts),
                "bad.mdl:[Content_Types].xml: the part inflates to 209 bytes, more than the limit of 100", {.max_part_bytes = 100}},
        BadFile{"PartsTooLargeTogether", slxBytes(kParts),
                "bad.mdl:metadata/coreProperties.xml: the parts inflate to more than the limit of 600 bytes together",
                {.max_total_bytes = 600}},
        BadFile{"TruncatedZip", slxBytes(kParts).substr(0, 2000), "bad.mdl: not a readable zip (a damaged .slx?): Not a zip archive"},
        BadFile{"DamagedEntry", damaged(slxBytes(kParts)),
                "bad.mdl:[Content_Types].xml: cannot inflate the part (a damaged .slx?): Zlib error: data error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MdlReader, RefusesAFileLargerThanTheLimitBeforeReadingIt) {
    // The text has 9 bytes against a limit of 4, so a buffer already in memory is held to the same
    // limit as a file.
    EXPECT_THROW(parseMdl("Model { }", "m.mdl", {.max_bytes = 4}), MdlError);

    // A sparse file of 2 GiB: refused from its size, without reading or allocating it, as a
    // model file and as a variables file.
    const std::string path = testing::TempDir() + "/huge.mdl";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way writes no data. The size is 2147483648 bytes, twice the
    // default limit. The shift is done in off_t because 1 << 31 does not fit in a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
    ::close(fd);
    // Both entry points have to report the same message with the path in front, so they share one
    // loop and one expectation.
    const std::function<void()> readers[] = {[&] { sfhost::model::readMdl(path); },
                                             [&] { sfhost::Workspace w; sfhost::model::readVariables(path, w); }};
    for (const auto& read : readers) {
        try {
            read();
            // ADD_FAILURE lets the test go on where FAIL would return, so the second reader is
            // still tried and the file is still removed.
            ADD_FAILURE() << "no error";
        } catch (const MdlError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": the file is larger than the limit of 1073741824 bytes");
        }
    }
    std::filesystem::remove(path);

    // A file that reports no size (those of /proc) is read to its end, within the limit.
    EXPECT_NE(sfhost::model::readRegularFile("/proc/self/status", 1 << 20).find("Name:"), std::string::npos);
    // The size such a file reports cannot trip the limit, so the 16 bytes have to be enforced
    // while the content is being read.
    EXPECT_THROW(sfhost::model::readRegularFile("/proc/self/status", 16), MdlError);
}

TEST(MdlReader, NamesAFileThatCannotBeOpened) {
    try {
        sfhost::model::readMdl("/nonexistent/m.mdl");
        FAIL() << "no error";
    } catch (const MdlError& e) {
        // The message ends with the system's own text for the failed open, so a wrong path can be
        // told from other causes such as missing permission.
        EXPECT_EQ(std::string(e.what()), "/nonexistent/m.mdl: cannot open: No such file or directory");
    }
}

}  // namespace
