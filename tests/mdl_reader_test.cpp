// The .mdl reader: what it keeps of a file, and hostile or broken files giving clear errors.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "mdl_reader.hpp"
#include "model.hpp"

namespace {

using sfhost::model::MdlError;
using sfhost::model::MdlFile;
using sfhost::model::MdlValue;
using sfhost::model::parseMdl;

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
    const auto* model = f.child(f.root(), "Model");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->line, 1);
    EXPECT_EQ(model->field("Name")->value.text, "rover") << "consecutive quoted pieces are joined";
    EXPECT_EQ(model->field("Name")->value.kind, MdlValue::Kind::String);
    EXPECT_EQ(model->field("Version")->value.kind, MdlValue::Kind::Bare);
    EXPECT_EQ(model->field("Version")->line, 3);
    const auto* block = f.child(*f.child(*model, "System"), "Block");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->line, 6);
    EXPECT_EQ(block->field("BlockType")->value.text, "S-Function");
    EXPECT_EQ(block->field("Position")->value.kind, MdlValue::Kind::Vector);
    EXPECT_EQ(block->field("Position")->value.text, "[100, 200,\n                                             130, 230]");
    EXPECT_EQ(block->field("Note")->value.text, "say \"hi\"\n\\");
    EXPECT_EQ(block->field("Note")->line, 7);
    EXPECT_EQ(block->field("Missing"), nullptr);
}

struct BadFile {
    const char* name;
    std::string text;
    const char* error;  // what() of the MdlError
};

class MdlReaderRefuses : public testing::TestWithParam<BadFile> {};

TEST_P(MdlReaderRefuses, WithTheFileLineAndReason) {
    try {
        parseMdl(GetParam().text, "bad.mdl");
        FAIL() << "no error";
    } catch (const MdlError& e) {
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
        BadFile{"FieldWithoutValue", "Model {\n  Name\n}\n", "bad.mdl:2: field 'Name' has no value (found '}')"},
        BadFile{"FieldAtTheEnd", "Model {\n  Name", "bad.mdl:2: field 'Name' has no value (found the end of the file)"},
        BadFile{"UnterminatedVector", "Model {\n  Position [1, 2\n", "bad.mdl:2: unterminated vector (no closing ']')"},
        BadFile{"BraceInVector", "Model {\n  Position [1, 2\n}\n", "bad.mdl:3: unexpected '}' inside the vector that starts on line 2"},
        BadFile{"StrayBracket", "Model {\n  ] 1\n}\n", "bad.mdl:2: ']' without a matching '['"},
        BadFile{"StringAsName", "Model {\n  \"Name\" 1\n}\n", "bad.mdl:2: expected a field or record name, found a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MdlReader, RefusesAFileLargerThanTheLimitBeforeReadingIt) {
    EXPECT_THROW(parseMdl("Model { }", "m.mdl", {.max_bytes = 4}), MdlError);

    // A sparse file of 2 GiB: refused from its size, without reading or allocating it, as a
    // model file and as a variables file.
    const std::string path = testing::TempDir() + "/huge.mdl";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
    ::close(fd);
    const std::function<void()> readers[] = {[&] { sfhost::model::readMdl(path); },
                                             [&] { sfhost::Workspace w; sfhost::model::readVariables(path, w); }};
    for (const auto& read : readers) {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const MdlError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": the file is larger than the limit of 1073741824 bytes");
        }
    }
    std::filesystem::remove(path);

    // A file that reports no size (those of /proc) is read to its end, within the limit.
    EXPECT_NE(sfhost::model::readRegularFile("/proc/self/status", 1 << 20).find("Name:"), std::string::npos);
    EXPECT_THROW(sfhost::model::readRegularFile("/proc/self/status", 16), MdlError);
}

TEST(MdlReader, NamesAFileThatCannotBeOpened) {
    try {
        sfhost::model::readMdl("/nonexistent/m.mdl");
        FAIL() << "no error";
    } catch (const MdlError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/m.mdl: cannot open: No such file or directory");
    }
}

}  // namespace
