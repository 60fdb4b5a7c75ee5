#include "installer/actions/action_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

TEST(ParseLogAttributeTest, Table) {
    struct Case {
        const char* text;
        uint8_t expected;
    };
    const Case cases[] = {
        {nullptr, 1},
        {"", 1},
        {"Uninstall", 1},
        {"Cleanup", 2},
        {"Uninstall;Cleanup", 3},
        {"cleanup;UNINSTALL", 3},
        {"Cleanup;None", 0},
        {"None;Cleanup", 0},
        {"none", 0},
        {";;Cleanup;;", 2},
        {"Other;Cleanup", 2},
        {"Other", 0},
        {"Uninstallx", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseLogAttribute(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

class ReadVariableFromLogTest : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        std::string path = dir_.file("action.log");
        writeWholeFile(path, content);
        return path;
    }
    TempDir dir_;
};

TEST_F(ReadVariableFromLogTest, Table) {
    std::string path = write(
        "/saved/install.xml\r\n/tmp/backup\r\n"
        "NUMVARS\t6\r\n"
        "VAR\tINSTALLDIR\t/Applications/Demo  \r\n"
        "VAR\tEMPTY\t\r\n"
        "VAR\tMULTI\tone\\ntwo\tESCAPED\r\n"
        "garbage line\r\n"
        "VAR\tTABBED\tleft\tright\r\n"
        "VAR\tINSTALLDIR\tsecond\r\n"
        "VAR\tBEYOND\toutside the count\r\n"
        "NUMVARS\t1\r\nVAR\tLATER\tx\r\n");
    struct Case {
        const char* name;
        int32_t found;
        const char* value;
    };
    const Case cases[] = {
        {"INSTALLDIR", 1, "/Applications/Demo"},  // trailing blanks stripped; first match wins
        {"installdir", 0, ""},                     // exact case
        {"EMPTY", 0, ""},                          // an empty value does not match
        {"MULTI", 1, "one\ntwo"},
        {"TABBED", 1, "left"},
        {"BEYOND", 0, ""},  // past the announced count
        {"LATER", 0, ""},   // only the first block
        {"MISSING", 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[64] = "untouched";
        int32_t found = readVariableFromLog(path.c_str(), c.name, buffer, sizeof buffer);
        EXPECT_EQ(found, c.found) << c.name;
        if (c.found) {
            EXPECT_STREQ(buffer, c.value) << c.name;
        }
    }
}

TEST_F(ReadVariableFromLogTest, CutsToTheBufferAndHandlesBadInput) {
    std::string path = write("a\r\nb\r\nNUMVARS\t1\r\nVAR\tN\t0123456789\r\n");
    char small[5];
    EXPECT_EQ(readVariableFromLog(path.c_str(), "N", small, sizeof small), 1);
    EXPECT_STREQ(small, "0123");
    char buffer[8];
    EXPECT_EQ(readVariableFromLog(nullptr, "N", buffer, sizeof buffer), 0);
    EXPECT_EQ(readVariableFromLog(path.c_str(), nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(readVariableFromLog(dir_.file("missing").c_str(), "N", buffer, sizeof buffer), 0);
    std::string noBlock = write("a\r\nb\r\nFILE\tCREATE\t/x\r\n");
    EXPECT_EQ(readVariableFromLog(noBlock.c_str(), "N", buffer, sizeof buffer), 0);
}

TEST_F(ReadVariableFromLogTest, AnOverLongLineIsOneLineThatMatchesNothing) {
    // A cut reader would see the tail "VAR\tN\tinjected" as a line of its own.
    std::string longValue(3000, 'x');
    std::string path = write("a\r\nb\r\nNUMVARS\t2\r\nVAR\tLONG\t" + longValue + "VAR\tN\tinjected\r\nVAR\tN\treal\r\n");
    char buffer[32];
    ASSERT_EQ(readVariableFromLog(path.c_str(), "N", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "real");
}

TEST(LogValueTest, EncodingRoundTripsAndLeavesPlainValuesAlone) {
    const char* plain[] = {"", "/usr/local", "a\\b", "with \"quotes\" and $HOME", "tab\tinside"};
    for (const char* value : plain) EXPECT_EQ(encodeLogValue(value), value);
    const std::string broken[] = {"one\ntwo", "cr\r\nlf", "\\n literal\nand real", "tab\tand\nline", "\n"};
    for (const std::string& value : broken) {
        std::string encoded = encodeLogValue(value);
        EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos) << encoded;
        std::string name;
        std::string decoded;
        ASSERT_TRUE(parseLogVariableLine("\tNAME\t" + encoded, name, decoded));
        EXPECT_EQ(name, "NAME");
        EXPECT_EQ(decoded, value);
    }
}

}  // namespace
