// The option table and initArguments over the command line alone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/installer_arguments.h"

namespace {

// Turns lists of argument strings into InstallerArguments and checks the fields, the error chain
// and the text shown in logs. Each test gets its CommandLine from this helper, and the first two
// pass it to initArgumentsWithArea with a fresh InstallerArguments. The helper returns the line by
// pointer, so the caller has to keep that pointer as long as it uses the line or its arguments. A
// parse failure is recorded as a test failure but doesn't stop the test.
std::unique_ptr<CommandLine> parse(const std::vector<std::string>& args) {
    std::vector<RefString> list;
    for (const auto& a : args) list.emplace_back(a.c_str());
    auto line = std::make_unique<CommandLine>();
    EXPECT_EQ(line->parse(list), 0);
    return line;
}

}  // namespace

TEST(InstallerArguments, OptionTable) {
    // errorCode is the position of an invalid argument, counted from 1: {"-gui=0", "-help=x"}
    // gives 2. With several invalid ones the last position counts.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int32_t errorCode;  // 0: none
        std::function<void(const InstallerArguments&)> check;
    };
    using A = InstallerArguments;
    const std::vector<Case> cases = {
        {"defaults", {}, 0, [](const A& a) {
             // -1 stands for "not given" and so differs from an explicit -gui=0, which the
             // "values" case reads back as 0.
             EXPECT_EQ(a.gui, -1);
             EXPECT_EQ(a.quiet, -1);
             EXPECT_EQ(a.backup, 1);
             EXPECT_EQ(a.help, 0);
             EXPECT_FALSE(a.binGiven);
         }},
        {"bin twice, later wins", {"-bin=a", "--bin", "b"}, 0, [](const A& a) {
             EXPECT_TRUE(a.binGiven);
             EXPECT_STREQ(a.bin, "b");
         }},
        {"bin given with an empty value", {"-bin="}, 0, [](const A& a) { EXPECT_TRUE(a.binGiven); }},
        {"uninstall sets log", {"-uninstall=/x/log", "-uninstallApp=App"}, 0, [](const A& a) {
             EXPECT_TRUE(a.logGiven);
             EXPECT_STREQ(a.log, "/x/log");
             EXPECT_STREQ(a.uninstallApp, "App");
         }},
        {"bare int options", {"-gui", "-quiet", "-help", "-ignoreErrors", "-v", "-listComponents"}, 0,
         [](const A& a) {
             // An option without a value gets a default of its own: 1 for most here, but 3 for the
             // version and 2 for the component list.
             EXPECT_EQ(a.gui, 1);
             EXPECT_EQ(a.quiet, 1);
             EXPECT_EQ(a.help, 1);
             EXPECT_EQ(a.ignoreErrors, 1);
             EXPECT_EQ(a.version, 3);
             EXPECT_EQ(a.listComponents, 2);
         }},
        {"VERSION in capitals", {"-VERSION"}, 0, [](const A& a) { EXPECT_EQ(a.version, 3); }},
        {"values", {"-gui=0", "-h=2", "-binaryOffset=-5", "-backup=0", "-auto=whatever", "-child", "-testRun"}, 0,
         [](const A& a) {
             EXPECT_EQ(a.gui, 0);
             EXPECT_EQ(a.help, 2);
             EXPECT_EQ(a.binaryOffset, -5);
             EXPECT_EQ(a.backup, 0);
             // -auto accepts a value that isn't a number and still yields 1, whereas -gui=x is an
             // error.
             EXPECT_EQ(a.autoMode, 1);
             EXPECT_EQ(a.child, 1);
             EXPECT_EQ(a.testRun, 1);
         }},
        {"lists keep earlier values on empty", {"-unpackFilter=a,b", "-unpackFilter=", "-skipComponents=",
                                                 "-credits=zlib;libpng"}, 0, [](const A& a) {
             EXPECT_EQ(a.unpackFilter, "a,b");
             EXPECT_TRUE(a.skipComponents.empty());
             EXPECT_EQ(a.credits, 1);
             EXPECT_EQ(a.creditsNames, "zlib;libpng");
         }},
        {"unknown option ignored", {"-whatever=1"}, 0, [](const A&) {}},
        {"help=x", {"-gui=0", "-help=x"}, 2, [](const A& a) { EXPECT_EQ(a.help, 0); }},
        {"backup needs a value", {"-backup"}, 1, [](const A& a) { EXPECT_EQ(a.backup, 1); }},
        {"binaryOffset needs an int", {"-binaryOffset=12x"}, 1, [](const A& a) { EXPECT_EQ(a.binaryOffset, 0); }},
        {"last invalid position wins", {"-gui=x", "-auto", "-quiet=y"}, 3, [](const A& a) {
             // An invalid value leaves its field as it was, and the arguments after it are still
             // read; otherwise position 3 could not be reported after position 1 failed.
             EXPECT_EQ(a.gui, -1);
             EXPECT_EQ(a.quiet, -1);
         }},
    };
    for (const Case& c : cases) {
        InstallerArguments args;
        auto linePtr = parse(c.args);
        CommandLine& line = *linePtr;
        ErrorChain err = initArgumentsWithArea(args, line, nullptr, nullptr);
        EXPECT_EQ(getErrorCode(err), c.errorCode) << c.label;
        // Runs after an error too, so the cases can check what a rejected option left behind.
        c.check(args);
    }
}

TEST(InstallerArguments, InvalidValueMessagesNameEveryPosition) {
    InstallerArguments args;
    auto linePtr = parse({"-gui=x", "-auto", "-quiet=y"});
        CommandLine& line = *linePtr;
    ErrorChain err = initArgumentsWithArea(args, line, nullptr, nullptr);
    // An ASSERT, because the checks below dereference the head of the chain.
    ASSERT_TRUE(err);
    // The newest error is at the head and the earlier one follows it, so position 3 comes before
    // position 1. The valid -auto between them still counts as position 2.
    EXPECT_STREQ(err.head()->message, "Invalid value set to parameter 3 (quiet)");
    EXPECT_STREQ(err.head()->context, "initArguments");
    EXPECT_STREQ(err.head()->next->message, "Invalid value set to parameter 1 (gui)");
}

TEST(InstallerArguments, LoggedValuesHideSecrets) {
    struct Case {
        const char* arg;
        const char* shown;
    };
    // A variable's value is hidden whole, whatever the case of the prefix, but an empty one stays
    // empty. In an address only the part between the scheme and the host is hidden; an @ in the
    // path, as in x@y, is left alone.
    const Case cases[] = {
        {"-VARIABLE_PASSWORD=hunter2", "***"},
        {"-variable_x=1", "***"},
        {"-configFile=https://user:pw@example.com/a/config.xml", "https://***@example.com/a/config.xml"},
        {"-configFile=ftp://example.com/x@y", "ftp://example.com/x@y"},
        {"-configFile=/tmp/config.xml", "/tmp/config.xml"},
        {"-VARIABLE_EMPTY=", ""},
    };
    for (const Case& c : cases) {
        auto linePtr = parse({c.arg});
        CommandLine& line = *linePtr;
        EXPECT_EQ(loggableArgumentValue(*line.at(0)), c.shown) << c.arg;
    }
}
