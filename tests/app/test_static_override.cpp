// The static override area: the "ICO1" reader, rule matching, and the
// implications as initArguments applies them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/installer_arguments.h"
#include "app/static_override.h"
#include "ico_writer.h"

namespace {

// A parse failure is recorded as a test failure, but the line is still returned, so the calling
// test goes on. The caller owns the result.
std::unique_ptr<CommandLine> parse(const std::vector<std::string>& args) {
    std::vector<RefString> list;
    for (const auto& a : args) list.emplace_back(a.c_str());
    auto line = std::make_unique<CommandLine>();
    EXPECT_EQ(line->parse(list), 0);
    return line;
}

// Produces the magic and the rule count alone. Tests append the rest themselves, which lets them
// form blocks that break the format.
std::vector<uint8_t> header(int32_t count) {
    std::vector<uint8_t> block = {'I', 'C', 'O', '1'};
    appendInt32(block, count);
    return block;
}

}  // namespace

// The test program is not a patched copy, so its own built-in area must report that it holds no
// rules.
TEST(StaticOverrideArea, BuildTimeTextIsInactive) { EXPECT_FALSE(isStaticOverrideActive()); }

TEST(StaticOverrideReader, ReadsRulesAndSplitsAtTheFirstEquals) {
    // The first rule has no conditions, which is valid. padToArea extends the block so that the
    // 4096 bytes announced to the reader really exist.
    const auto area = padToArea(buildIcoBlock({{{}, {"auto", "quiet=0"}}, {{"gui=0", "help"}, {"configFile=a=b"}}}));
    std::vector<StaticOverride> overrides;
    ErrorChain err = readOverrides(overrides, reinterpret_cast<const char*>(area.data()), 4096);
    ASSERT_FALSE(err) << formatErrorLines(err, 2);
    ASSERT_EQ(overrides.size(), 2u);
    EXPECT_TRUE(overrides[0].conditions.empty());
    ASSERT_EQ(overrides[0].implications.size(), 2u);
    EXPECT_EQ(overrides[0].implications[0].getName(), "auto");
    // A parameter without an equals sign gets an empty value. With "configFile=a=b" only the first
    // equals sign separates, so the value below keeps the second one.
    EXPECT_EQ(overrides[0].implications[0].getValue(), "");
    EXPECT_EQ(overrides[0].implications[1].getValue(), "0");
    ASSERT_EQ(overrides[1].conditions.size(), 2u);
    EXPECT_EQ(overrides[1].implications[0].getName(), "configFile");
    EXPECT_EQ(overrides[1].implications[0].getValue(), "a=b");
}

// The error code tells which stage rejected the block: -2 the magic, -3 the number of rules, -4
// the counts within a rule, and -1 an empty string.
TEST(StaticOverrideReader, DamagedBlocksFailWithTheirCodes) {
    struct Case {
        const char* label;
        std::vector<uint8_t> block;
        int32_t code;
        const char* context;
        const char* message;
    };
    // The block is taken by value, so the caller's header is not modified. The condition count
    // must come before the implication count, as the reader expects them in that order.
    auto rule = [](std::vector<uint8_t> block, int32_t c, int32_t i) {
        appendInt32(block, c);
        appendInt32(block, i);
        return block;
    };
    // One rule with no conditions and one implication, whose string consists of nothing but its
    // terminating zero.
    std::vector<uint8_t> emptyString = rule(header(1), 0, 1);
    emptyString.push_back(0);
    // Zero conditions are allowed, but a rule without implications is refused. The negative
    // condition count checks that the value is treated as signed and not merely compared with an
    // upper limit.
    const std::vector<Case> cases = {
        {"magic", {'I', 'C', 'O', '2'}, -2, "readOverrides", "Binary header mismatch (expected: ICO1, read: ICO2)"},
        {"N 0", header(0), -3, "readOverrides", "Invalid number of overrides read: 0"},
        {"N 33", header(33), -3, "readOverrides", "Invalid number of overrides read: 33"},
        {"C 33", rule(header(1), 33, 1), -4, "readOverrides",
         "Invalid number of conditions or implications read: conds: 33, imp: 1"},
        {"C -1", rule(header(1), -1, 1), -4, "readOverrides",
         "Invalid number of conditions or implications read: conds: -1, imp: 1"},
        {"I 0", rule(header(1), 0, 0), -4, "readOverrides",
         "Invalid number of conditions or implications read: conds: 0, imp: 0"},
        {"I 33", rule(header(1), 0, 33), -4, "readOverrides",
         "Invalid number of conditions or implications read: conds: 0, imp: 33"},
        {"empty string", emptyString, -1, "readParamList", "Empty param info read"},
    };
    for (const Case& c : cases) {
        const auto area = padToArea(c.block);
        std::vector<StaticOverride> overrides;
        ErrorChain err = readOverrides(overrides, reinterpret_cast<const char*>(area.data()), 4096);
        ASSERT_TRUE(err) << c.label;
        EXPECT_EQ(getErrorCode(err), c.code) << c.label;
        // The head is the outermost entry. For the empty string it is still readParamList, so
        // readOverrides adds no entry of its own on top.
        EXPECT_STREQ(err.head()->context, c.context) << c.label;
        EXPECT_STREQ(err.head()->message, c.message) << c.label;
    }
}

TEST(StaticOverrideReader, StringRunningPastTheAreaIsAReadError) {
    std::vector<uint8_t> block = header(1);
    appendInt32(block, 0);
    appendInt32(block, 1);
    // The first 16 bytes are the magic and three counts; the remaining 4080 are all 'x' with no
    // terminating zero. A search for the end of the string that ignored the area's size would run
    // off the vector.
    block.resize(4096, 'x');  // the implication never ends inside the area
    std::vector<StaticOverride> overrides;
    ErrorChain err = readOverrides(overrides, reinterpret_cast<const char*>(block.data()), 4096);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->context, "ReadBuffer");
    EXPECT_EQ(getErrorCode(err), -1);
    // A null or empty area.
    err = readOverrides(overrides, nullptr, 4096);
    EXPECT_STREQ(err.head()->message, "Empty override buffer!");
    // The length is checked before the content: the magic is present here, but a length of zero
    // means it must not be read.
    err = readOverrides(overrides, "ICO1", 0);
    EXPECT_STREQ(err.head()->message, "Empty override buffer!");
}

TEST(StaticOverrideMatching, ConditionsAgainstTheCommandLine) {
    struct Case {
        const char* label;
        std::vector<std::string> conditions;
        std::vector<std::string> args;
        bool applies;
    };
    // A bare name asks only for presence, with or without a value. A name with a value is compared
    // with the last occurrence, so "-gui=0 -gui=1" does not satisfy gui=0, while the reverse order
    // does. Conditions in one rule are alternatives: with "auto" and "gui=0", -gui=0 alone is
    // enough.
    const std::vector<Case> cases = {
        {"no conditions", {}, {}, true},
        {"bare name present without value", {"quiet"}, {"-quiet"}, true},
        {"bare name present with value", {"quiet"}, {"-quiet=0"}, true},
        {"bare name absent", {"quiet"}, {"-auto"}, false},
        {"name case", {"QUIET"}, {"-quiet"}, true},
        {"value any case", {"gui=ABC"}, {"-gui=abc"}, true},
        {"last occurrence counts", {"gui=0"}, {"-gui=0", "-gui=1"}, false},
        {"last occurrence has it", {"gui=0"}, {"-gui=1", "-gui=0"}, true},
        {"valueless occurrence does not satisfy a value", {"gui=0"}, {"-gui"}, false},
        {"one of several is enough", {"auto", "gui=0"}, {"-gui=0"}, true},
    };
    for (const Case& c : cases) {
        std::vector<StaticOverride> overrides;
        // The single rule implies exactly one parameter, so the number of collected implications,
        // 1 or 0, directly shows whether the rule applied.
        const auto area = padToArea(buildIcoBlock({{c.conditions, {"help"}}}));
        ASSERT_FALSE(readOverrides(overrides, reinterpret_cast<const char*>(area.data()), 4096)) << c.label;
        auto linePtr = parse(c.args);
        CommandLine& line = *linePtr;
        std::vector<CommandLineParam> implications;
        collectImplications(overrides, implications, line);
        EXPECT_EQ(implications.size(), c.applies ? 1u : 0u) << c.label;
    }
}

TEST(StaticOverrideArguments, ImplicationsApplyAfterTheCommandLine) {
    const auto area = padToArea(buildIcoBlock({{{"quiet"}, {"auto", "listComponents=4"}}, {{}, {"backup=0"}}}));
    InstallerArguments args;
    auto linePtr = parse({"-quiet", "-listComponents=1"});
        CommandLine& line = *linePtr;
    ErrorChain err = initArgumentsWithArea(args, line, nullptr, reinterpret_cast<const char*>(area.data()));
    ASSERT_FALSE(err);
    EXPECT_EQ(args.autoMode, 1);
    // The command line asked for 1 and the rule implies 4. The implied value is applied later and
    // therefore wins.
    EXPECT_EQ(args.listComponents, 4);
    EXPECT_EQ(args.backup, 0);
    // The command line itself is not changed by the implications.
    EXPECT_EQ(line.count(), 2);
}

TEST(StaticOverrideArguments, InvalidImpliedValueAndUnreadableArea) {
    const auto bad = padToArea(buildIcoBlock({{{}, {"help=x", "backup"}}}));
    InstallerArguments args;
    auto linePtr = parse({});
        CommandLine& line = *linePtr;
    ErrorChain err = initArgumentsWithArea(args, line, nullptr, reinterpret_cast<const char*>(bad.data()));
    ASSERT_TRUE(err);
    EXPECT_EQ(getErrorCode(err), -2);
    // Both implications are tried even though the first one fails. Each error goes to the front of
    // the chain, so backup, the later one, is at the head and help follows. Unlike auto, backup is
    // not accepted without a value.
    EXPECT_STREQ(err.head()->message, "Invalid value set to parameter backup from override (value: <null>)");
    EXPECT_STREQ(err.head()->next->message, "Invalid value set to parameter help from override (value: x)");

    const auto unreadable = padToArea(header(33));
    // The same argument object and line are used again, and err is replaced by the new chain.
    err = initArgumentsWithArea(args, line, nullptr, reinterpret_cast<const char*>(unreadable.data()));
    ASSERT_TRUE(err);
    EXPECT_EQ(getErrorCode(err), -1);
    EXPECT_STREQ(err.head()->message, "Error reading command line overrides");
    // Index 1 is the entry below the head. It keeps the reader's own -3 for the rule count of 33,
    // wrapped by the general -1.
    EXPECT_EQ(getErrorCode(err, 1), -3);
}
