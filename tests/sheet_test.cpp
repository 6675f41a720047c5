// The data sheets the modules carry and what is made from them: each sheet against what its
// built block declares, writes and exports; docs/blocks.md against the sheets; the block
// library file against the sheets and the host's model reader; the command's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "block_sheet.hpp"
#include "mdl_reader.hpp"
#include "model_support.hpp"
#include "process.hpp"
#include "test_support.hpp"

namespace sfb_test {
namespace {

namespace fs = std::filesystem;
using sfhost::cli::BlockSheet;

// Splits the comma-separated list of block names fixed at build time, keeping its order. The
// parameterized tests and the library comparisons both draw on it, so a block added to that list
// is covered by all of them.
std::vector<std::string> libraryNames() {
    std::vector<std::string> names;
    std::stringstream in(SFB_SFUNCTION_NAMES);
    for (std::string name; std::getline(in, name, ',');) {
        names.push_back(name);
    }
    return names;
}

// Throws instead of asserting because a fatal gtest assertion cannot be used in a function that
// returns a value. The exception fails the test that called it.
BlockSheet sheetOf(const std::string& name) {
    auto sheet = sfhost::cli::readSheet(libraryModule(name));
    if (!sheet) {
        throw std::runtime_error(name + " carries no data sheet");
    }
    return *sheet;
}

// Only the library's modules: an empty SFHOST_PATH adds no folder.
ProcessResult sfhost(std::vector<std::string> args) {
    args.insert(args.begin(), SFB_SFHOST);
    return runProcess(args, {"SFHOST_PATH="});
}

// Distinct values by position, so that each entry shows which parameter it came from: position
// k is k + 1 (a list [k + 1, 2]), the sample period 0.5.
std::string probeValue(const BlockSheet& sheet, size_t k) {
    const auto& p = sheet.params[k];
    if (p.feeds == "sample period") {
        return "0.5";
    }
    // The trailing 2 makes a list longer than one element, so a vector entry that kept just its
    // first number would be noticed.
    return p.read == "list" ? "[" + std::to_string(k + 1) + " 2]" : std::to_string(k + 1);
}

// What a record entry must look like for one kind named in a sheet: how it was written, and its
// data type id.
struct Expected {
    int_T type;
    int_T dtype;
};
// Looked up with at(), so a sheet with a kind missing here fails by exception; a new kind needs a
// row. The -1 for vectors is a filler, as their data type is not compared.
const std::map<std::string, Expected> kKindTypes = {
    {"int32", {SSWRITE_VALUE_DTYPE_NUM, SS_INT32}},
    {"double", {SSWRITE_VALUE_DTYPE_NUM, SS_DOUBLE}},
    {"uint8", {SSWRITE_VALUE_DTYPE_NUM, SS_UINT8}},
    {"real vector", {SSWRITE_VALUE_VECT, -1}},
};

// Each test on this fixture runs once per library block, with the block's name as its parameter.
class Sheet : public ::testing::TestWithParam<std::string> {};

// The sheet is the block: run the module with a value per position and compare what it
// declared, wrote and exported with what its sheet says.
TEST_P(Sheet, AgreesWithTheBuiltBlock) {
    const std::string name = GetParam();
    const sfhost::Module& module = libraryModule(name);
    const BlockSheet sheet = sheetOf(name);
    EXPECT_EQ(sheet.sfunction, name);
    EXPECT_FALSE(sheet.subsystem.empty());
    EXPECT_FALSE(sheet.purpose.empty());
    EXPECT_EQ(sheet.entry_points, module.exports());

    std::vector<std::string> values;
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        values.push_back(probeValue(sheet, k));
    }
    sfhost::Instance instance(module, name, parse(values));
    // The run has to come before the state is read: it is what makes the block declare its ports,
    // write its record and register its parameters.
    const sfhost::Inspection run = sfhost::inspect(instance, {});
    // A failed run would leave those declarations incomplete, so the test stops here rather than
    // report every consequence.
    ASSERT_EQ(instance.error().value_or(""), "");
    const SimStruct& S = instance.state();
    EXPECT_EQ(S.decl.num_params, static_cast<int_T>(sheet.params.size()));

    // Absent means never declared, which differs from zero ports; the check also has to precede
    // the dereferences below.
    ASSERT_TRUE(S.decl.inputs.has_value());
    ASSERT_EQ(S.decl.inputs->size(), static_cast<size_t>(sheet.inputs));
    for (size_t port = 0; port < S.decl.inputs->size(); ++port) {
        EXPECT_EQ((*S.decl.inputs)[port].width, DYNAMICALLY_SIZED);
        // The rule for every library block: the first input feeds through directly and the others
        // do not.
        EXPECT_EQ((*S.decl.inputs)[port].direct_feedthrough, port == 0 ? 1 : 0);
    }
    ASSERT_TRUE(S.decl.outputs.has_value());
    ASSERT_EQ(S.decl.outputs->size(), static_cast<size_t>(sheet.outputs));
    // For parameter-sized outputs output_width_value is the position of the sizing parameter, and
    // the probe at position k is k + 1. Position 2 gives the probe 3, so a width of 3, or 1 for
    // "half parameter" after integer division. For "fixed" the same field is the width itself.
    const int_T sized_by = sheet.output_width_value + 1;  // the probe value of the width parameter
    const std::map<std::string, int_T> widths = {
        {"dynamic", DYNAMICALLY_SIZED}, {"fixed", sheet.output_width_value}, {"parameter", sized_by},
        {"half parameter", sized_by / 2}};
    for (const auto& port : *S.decl.outputs) {
        EXPECT_EQ(port.width, widths.at(sheet.output_width));
    }

    ASSERT_EQ(S.sample_times.size(), 1u);
    // 0.5 is the probe given to the sample period, so a block that ignored its parameter would
    // show another number.
    EXPECT_EQ(S.sample_times[0].period, sheet.sample_time == "inherited" ? -1.0 : 0.5);
    EXPECT_EQ(S.sample_times[0].offset, 0.0);

    // No entries in the sheet means no record at all; an empty record would fail.
    if (sheet.entries.empty()) {
        EXPECT_FALSE(S.record != nullptr);
    } else {
        ASSERT_TRUE(S.record != nullptr);
        ASSERT_EQ(S.record->size(), sheet.entries.size());
        for (size_t i = 0; i < sheet.entries.size(); ++i) {
            const auto& entry = (*S.record)[i];
            const Expected expected = kKindTypes.at(sheet.entries[i].kind);
            EXPECT_EQ(entry.name, sheet.entries[i].name);
            EXPECT_EQ(entry.type, expected.type) << entry.name;
            // A vector is compared by its numbers, which also shows which parameter it came from:
            // entry 2 must hold 3 and 2, the probe "[3 2]" of position 2. Scalars are compared by
            // data type.
            if (expected.type == SSWRITE_VALUE_VECT) {
                EXPECT_EQ(std::vector<double>(entry.values.begin(), entry.values.end()),
                          (std::vector<double>{static_cast<double>(i + 1), 2.0}))
                    << entry.name;
            } else {
                EXPECT_EQ(entry.dtype_id, expected.dtype) << entry.name;
            }
        }
        // Parameters that feed the record must sit at the same positions as their entries and
        // share their names. The vector check above depends on this when it expects i + 1 in entry
        // i.
        for (size_t k = 0; k < sheet.params.size(); ++k) {
            if (sheet.params[k].feeds == "entry") {
                EXPECT_EQ(sheet.params[k].entry, static_cast<int>(k));
                EXPECT_EQ(sheet.params[k].name, sheet.entries[k].name);
            }
        }
    }

    // Each run-time parameter becomes one string, so name, type, position and order are compared
    // together. VoltTap_Pin with SS_INT32, id 6, at position 0 reads "VoltTap_Pin:6@0".
    std::vector<std::string> runtime, expected_runtime;
    for (const auto& r : S.runtime_params) {
        runtime.push_back(r.name + ":" + std::to_string(r.dtype) + "@" + std::to_string(r.dialog_index));
    }
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        if (sheet.params[k].feeds == "run-time parameter") {
            expected_runtime.push_back(*sheet.params[k].name + ":" + std::to_string(sheet.params[k].runtime_type) +
                                       "@" + std::to_string(k));
        }
    }
    EXPECT_EQ(runtime, expected_runtime);

    // The output rule after the last step: output 0's elements (all settle to 1 here but the
    // width-parameter ones).
    if (sheet.output == "none") {
        EXPECT_TRUE(S.outputWidths().empty());
    } else {
        const auto& y = run.steps.back()[0];
        ASSERT_FALSE(y.empty());
        // The probe at position 0 is 1, so a block that copies its first parameter shows 1; the
        // other rules leave 0 in the first element.
        const double first = sheet.output == "first parameter copy" ? 1.0 : 0.0;
        EXPECT_EQ(y[0], first);
        // Later elements hold a value just when the sheet says that the whole width is written. On
        // a port of width 1 the loop has nothing to check.
        for (size_t i = 1; i < y.size(); ++i) {
            EXPECT_EQ(y[i].has_value(), sheet.output == "whole width") << "element " << i;
        }
    }
}

// Every library block builds with its mask's defaults.
TEST_P(Sheet, MaskDefaultsBuild) {
    const std::string name = GetParam();
    const BlockSheet sheet = sheetOf(name);
    std::vector<std::string> values;
    for (size_t k = 0; k < sheet.params.size(); ++k) {
        // A parameter without a name has no mask variable and so no default; it gets the 0 that
        // the block library also puts in its place.
        values.push_back(sheet.params[k].name ? sfhost::cli::maskDefault(sheet, k) : "0");
    }
    sfhost::Instance instance(libraryModule(name), name, parse(values));
    const sfhost::Inspection run = sfhost::inspect(instance, {});
    EXPECT_EQ(instance.error().value_or(""), "");
    EXPECT_STREQ(sfhost::stageName(run.stage), "done");
}

// The block's name becomes part of the test's name, so a failure shows the block at once. gtest
// requires such names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Library, Sheet, ::testing::ValuesIn(libraryNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(SheetDocs, BlocksMdIsTheOutputOfSheetAllMarkdown) {
    // The text has to match exactly, and stderr must be empty so that no module was skipped with a
    // message while the document still looked right.
    const auto r = sfhost({"sheet", "--all", "--markdown", "--path", SFB_MODULE_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out, readFile(fs::path(SFB_SOURCE_DIR) / "docs" / "blocks.md"))
        << "docs/blocks.md is stale: regenerate it with build/bin/sfhost sheet --all --markdown -o docs/blocks.md";
    for (const auto& name : libraryNames()) {
        // The line breaks on both sides make this a whole heading; a longer name that starts the
        // same way does not count.
        EXPECT_NE(r.out.find("\n### " + name + "\n"), std::string::npos) << name;
    }
}

// The fields of one block record of the library file.
std::map<std::string, std::string> fields(const sfhost::model::MdlRecord& record) {
    std::map<std::string, std::string> out;
    for (const sfhost::model::MdlField f : record.fields()) {
        // emplace keeps the first value when a key occurs twice. Callers read with at(), so a
        // missing field fails the test by exception.
        out.emplace(f.key(), f.text());
    }
    return out;
}

// Puts the separator between items and not after the last; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : separator) + items[i];
    }
    return out;
}

// Walks the library file from the outside in: library, its system, one subsystem block per group,
// that group's own system, and the S-Function blocks inside. Every block found is compared with
// its sheet, and the names are gathered to be checked for completeness at the end.
TEST(BlockLibrary, HoldsEveryBlockMaskedAsItsSheetSays) {
    const auto file = sfhost::model::readMdl(SFB_LIBRARY_FILE);
    const auto library = file.child(file.root(), "Library");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(fields(*library).at("Name"), "sfblocks");
    EXPECT_EQ(fields(*library).at("LibraryType"), "BlockLibrary");
    const auto top = file.child(*library, "System");
    ASSERT_NE(top, nullptr);

    std::vector<std::string> found;
    for (const sfhost::model::MdlRecord subsystem : top->children()) {
        ASSERT_EQ(subsystem.name(), "Block");
        ASSERT_EQ(fields(subsystem).at("BlockType"), "SubSystem");
        const std::string subsystem_name = fields(subsystem).at("Name");
        const auto inner = file.child(subsystem, "System");
        ASSERT_NE(inner, nullptr);
        for (const sfhost::model::MdlRecord b : inner->children()) {
            const auto block = fields(b);
            const std::string name = block.at("Name");
            // Adds the block's name to any failure reported below, since the loop checks many
            // blocks in one test.
            SCOPED_TRACE(name);
            const BlockSheet sheet = sheetOf(name);
            found.push_back(name);
            EXPECT_EQ(subsystem_name, sheet.subsystem);
            EXPECT_EQ(sfhost::cli::libraryPath(sheet), "sfblocks/" + subsystem_name + "/" + name);
            EXPECT_EQ(block.at("BlockType"), "S-Function");
            EXPECT_EQ(block.at("FunctionName"), name);
            EXPECT_EQ(block.at("MaskHelp"), sfhost::cli::purposeSentence(sheet));

            std::vector<std::string> parameters, variables, values;
            for (size_t k = 0; k < sheet.params.size(); ++k) {
                const auto& p = sheet.params[k];
                // Parameters lists every position, with a literal 0 where there is no name, while
                // the mask covers the named ones alone.
                parameters.push_back(p.name.value_or("0"));
                if (p.name) {
                    // Mask variables are numbered among the named parameters, not by position.
                    // With names A, none, B the parameters are "A, 0, B" and the variables
                    // "A=@1;B=@2;".
                    variables.push_back(*p.name + "=@" + std::to_string(variables.size() + 1) + ";");
                    values.push_back(sfhost::cli::maskDefault(sheet, k));
                }
            }
            EXPECT_EQ(block.at("Parameters"), joined(parameters, ", "));
            // A block without named parameters must leave the mask variables out, not write them
            // empty.
            if (variables.empty()) {
                EXPECT_EQ(block.count("MaskVariables"), 0u);
            } else {
                EXPECT_EQ(block.at("MaskVariables"), joined(variables, ""));
                EXPECT_EQ(block.at("MaskValueString"), joined(values, "|"));
                // Prompts are separated by bars, so three variables mean two bars. A prompt that
                // contained a bar itself would break the count.
                EXPECT_EQ(std::count(block.at("MaskPromptString").begin(), block.at("MaskPromptString").end(), '|'),
                          static_cast<long>(variables.size()) - 1);
            }
            // The output count is given only when there are outputs: no inputs and one output is
            // "[0, 1]", two inputs alone are "[2]", and a block with no ports is "[]".
            const std::string ports = sheet.outputs > 0 ? "[" + std::to_string(sheet.inputs) + ", " +
                                                              std::to_string(sheet.outputs) + "]"
                                      : sheet.inputs > 0 ? "[" + std::to_string(sheet.inputs) + "]"
                                                         : "[]";
            EXPECT_EQ(block.at("Ports"), ports);
        }
    }
    // The file is grouped by subsystem, so both lists are sorted first. Comparing them whole
    // catches a block that is missing, unknown or present twice.
    auto expected = libraryNames();
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// Every library block through a link to `sfblocks` builds to the same description as the bare
// S-Function block with the same values: once with the mask's defaults (the link sets nothing)
// and once with a distinct value per named parameter (the link sets each by its mask variable).
TEST(BlockLibrary, LinksBuildAsTheBareBlockWithTheSameValues) {
    for (const bool defaults : {true, false}) {
        SCOPED_TRACE(defaults ? "mask defaults" : "values set on the link");
        std::string links, bare;
        for (const auto& name : libraryNames()) {
            const BlockSheet sheet = sheetOf(name);
            // Collects the settings written on the link; inside this loop it hides the function of
            // the same name.
            std::string fields;
            std::vector<std::string> values;
            for (size_t k = 0; k < sheet.params.size(); ++k) {
                const auto& p = sheet.params[k];
                // A nameless parameter cannot be set through the mask, so the bare block gets 0 in
                // both rounds, the value the library holds for it.
                if (!p.name) {
                    values.push_back("0");
                    continue;
                }
                values.push_back(defaults ? sfhost::cli::maskDefault(sheet, k) : probeValue(sheet, k));
                // In the defaults round the link stays without settings, so its values have to
                // come from the library's mask. Writing them here would hide a wrong default
                // there.
                if (!defaults) {
                    fields += "      " + *p.name + " \"" + values.back() + "\"\n";
                }
            }
            links += "    Block {\n      BlockType Reference\n      Name \"" + name + "\"\n      SourceBlock \"" +
                     sfhost::cli::libraryPath(sheet) + "\"\n" + fields + "    }\n";
            // The bare block carries the same name as the link, so a difference in the two build
            // outputs cannot come from naming.
            bare += sfunction(name, name, joined(values, ", "));
        }
        ScratchDir dir;
        const auto linked = sfhost({"build", dir.write("linked.mdl", modelText(links)).string()});
        const auto expected = sfhost({"build", dir.write("bare.mdl", modelText(bare)).string()});
        // Both builds must succeed before they are compared; two failures with empty output would
        // otherwise count as equal.
        ASSERT_EQ(linked.status, 0) << linked.err;
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(linked.out, expected.out);
        // Guards against two outputs that agree because neither contains a record.
        EXPECT_NE(linked.out.find("SFcnParamSettings"), std::string::npos);
    }
}

TEST(BlockLibrary, IsTheOutputOfSheetAllLibrary) {
    const auto r = sfhost({"sheet", "--all", "--library", "--path", SFB_MODULE_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares the whole text, so spacing and block order count here, where the tests above look
    // at the meaning of single fields.
    EXPECT_EQ(r.out, readFile(SFB_LIBRARY_FILE));
}

// Underscores and changes of case split a name into words. Words after the first lose their
// capital unless they are written in capitals, like I2C1 or Z.
TEST(MaskPrompt, SplitsNamesIntoReadableWords) {
    // The harder rows: a run of capitals ends before the one that begins a word, so SCLRiseTime
    // gives "SCL rise time", and a small x stays attached to its neighbour, as in xNum, xCYCLES
    // and INx.
    const std::pair<const char*, const char*> rows[] = {
        {"GPIO_Port", "GPIO port"},
        {"Sample_Time", "Sample time"},
        {"BufferLength", "Buffer length"},
        {"I2C_isNeedI2C1PinRemap", "I2C is need I2C1 pin remap"},
        {"ADC_SAMPLETIME_xCYCLES_5", "ADC SAMPLETIME xCYCLES 5"},
        {"Average_xNum", "Average xNum"},
        {"DualBridge_First_A1N1_Port", "Dual bridge first A1N1 port"},
        {"INx", "INx"},
        {"I2C_SCLRiseTime", "I2C SCL rise time"},
        {"Is_Use_Accel_Z", "Is use accel Z"},
    };
    for (const auto& [name, prompt] : rows) {
        EXPECT_EQ(sfhost::cli::maskPrompt(name), prompt) << name;
    }
}

TEST(SheetCommand, TextJsonAndErrors) {
    const auto text = sfhost({"sheet", "PinSense"});
    ASSERT_EQ(text.status, 0) << text.err;
    // rfind with position 0 looks at the start of the text alone, so this checks the first line
    // and leaves the rest to the next check.
    EXPECT_EQ(text.out.rfind("PinSense: one digital input pin of the target board\n", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("Record SFcnParamSettings (4 entries)"), std::string::npos) << text.out;

    const auto json = sfhost({"sheet", "--json", "VoltProbe"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["record"], nullptr);
    EXPECT_EQ(doc["runtime_params"][0]["name"], "VoltTap_Pin");
    EXPECT_EQ(doc["runtime_params"][0]["dtype"], "SS_INT32");
    EXPECT_EQ(doc["entry_points"], nlohmann::json::array({"mexFunction"}));

    // err is the beginning of the expected stderr, not all of it.
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The NoSuchBlock row stops at the opening bracket because the module path that follows
    // depends on the machine. Probe can be loaded but has no sheet, which gives 1; ForeignFrame's
    // description cannot be read as a sheet, which gives 2.
    const Row rows[] = {
        {{"sheet"}, 2, "sfhost: sheet: give either NAME or --all\n"},
        {{"sheet", "--all", "PinSense"}, 2, "sfhost: sheet: give either NAME or --all\n"},
        {{"sheet", "NoSuchBlock"}, 2, "sfhost: no module for S-function 'NoSuchBlock' on the module path ("},
        {{"sheet", "--path", SFB_FIXTURE_DIR, "Probe"}, 1,
         "sfhost: Probe carries no data sheet (its module is not built on the block frame)\n"},
        {{"sheet", "--path", SFB_FIXTURE_DIR, "ForeignFrame"}, 2, "sfhost: " SFB_FIXTURE_DIR
                                                                  "/ForeignFrame.so: the frame's description is not a data sheet\n"},
    };
    for (const Row& row : rows) {
        const auto r = sfhost(row.args);
        EXPECT_EQ(r.status, row.status) << joined(row.args, " ");
        // Cuts stderr to the expected length before comparing. A shorter stderr is not an error
        // for substr; it just compares unequal.
        EXPECT_EQ(r.err.substr(0, row.err.size()), row.err) << joined(row.args, " ");
    }
}

}  // namespace
}  // namespace sfb_test
