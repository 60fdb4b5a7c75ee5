// Default values: every data type, the two passes, UseOld, Recalculate,
// Flags, ChangedDefault, the triggers of DefValues, the answers file, the
// VARIABLE_ arguments and the undeclared control variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/actions/installed_app_support.h"

namespace {

// Each test feeds an XML description to installer_ and then reads back the variables, the console
// text or the environment. GoogleTest builds a new fixture per test, so installer_, dir_ and
// console_ start afresh, but the process environment does not: a test that sets an environment
// variable has to undo it or use a name no other test reads.
class DefaultValues : public InstalledAppTest {
protected:
    // The strings are pasted into the description as raw XML, so a caller must pass well-formed
    // elements with any special characters already escaped. Variables set before the call survive
    // the load, which is how the tests below stand in for values from an earlier installation.
    int32_t loadDefaults(const std::string& values, const std::string& extra = "") {
        load("<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc>" + extra +
             "<DefValues>" + values + "</DefValues></ZyndoGroupInstallation>");
        // The result goes to the caller unchanged: 0 for a complete load, something else when the
        // defaults or the answers file could not be read.
        return installer_.loadDefaultValues(nullptr);
    }
};

// One entry per data type: the value it gives in a prepared world (an
// environment variable, a file, a registered application with its action log
// and saved description, a property list, a command line).
TEST_F(DefaultValues, DataTypes) {
    ::setenv("ZYNDO_TEST_ENV", "from env", 1);
    ::unsetenv("ZYNDO_TEST_UNSET");
    // FILE_YES checks this path and gets the path itself as its value; FILE_NO appends ".gone" to
    // it and so falls back to its Default.
    const std::string file = dir_.file("present.txt");
    writeWholeFile(file, "x");
    writeWholeFile(dir_.file("info.plist"),
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleVersion</key><string>7.1</string></dict></plist>");
    // One installed application serves several types at once: its presence gives APP_YES, its
    // logged variable gives IVAR, and its saved description gives XMLDATA and the version 2.5 that
    // OLDER and NEWER are compared with.
    install("Other", savedDescription("Other", "<MajorVersion>2</MajorVersion><MinorVersion>5</MinorVersion>"),
            {{"OTHER_DIR", "/opt/other"}});
    // Both spellings of the argument are present, with the alias last, so ARG must come out as "a"
    // and not "b".
    setArguments({"-dir=b", "-d=a"});

    // B has to stay first, because later entries read it while they are being loaded. A "value"
    // entry resolves $B but leaves [B] alone, and "expandvar" resolves [B]. The raw string is
    // closed and reopened where a path of the temporary directory has to be spliced in.
    ASSERT_EQ(loadDefaults(R"(
        <Value Name="B" DataType="value">/opt</Value>
        <Value Name="V_DOLLAR" DataType="value">$B/x</Value>
        <Value Name="V_BRACKET" DataType="Value123">[B]/x</Value>
        <Value Name="V_DOUBLE" DataType="value">a//b</Value>
        <Value Name="V_VERBATIM" DataType="value" Flags="verbatim">a//b</Value>
        <Value Name="E" DataType="expandvar">[B]/y</Value>
        <Value Name="E_DEFAULT" DataType="expandvar" Default="/tmp">[UNSET]/x</Value>
        <Value Name="E_NODEFAULT" DataType="expandvar">[UNSET]/x</Value>
        <Value Name="PROC" DataType="checkproc">no-such-process-zyndo</Value>
        <Value Name="ARG" DataType="cmdlinearg" ArgName="dir" ArgAlias="d">none</Value>
        <Value Name="ARG_ABSENT" DataType="cmdlinearg">fallback</Value>
        <Value Name="FILE_YES" DataType="checkfile">)" + file + R"(</Value>
        <Value Name="FILE_NO" DataType="checkfile" Default="missing">)" + file + R"(.gone</Value>
        <Value Name="ENV" DataType="envvar">ZYNDO_TEST_ENV</Value>
        <Value Name="ENV_DEFAULT" DataType="envvar" Default="dflt">ZYNDO_TEST_UNSET</Value>
        <Value Name="APP_YES" DataType="install_app">Other</Value>
        <Value Name="APP_NO" DataType="install_app">Nobody</Value>
        <Value Name="IVAR" DataType="installvar" AppName="Other">OTHER_DIR</Value>
        <Value Name="IVAR_DEFAULT" DataType="installvar" AppName="Nobody" Default="none">OTHER_DIR</Value>
        <Value Name="XMLDATA" DataType="install_xml_data" AppName="Other">ZyndoGroupInstallation/ProductDesc/Fullname</Value>
        <Value Name="OLDER" DataType="compare_version" AppName="Other">2.6</Value>
        <Value Name="NEWER" DataType="compare_version" AppName="Other">2.5</Value>
        <Value Name="PLIST" DataType="info_plist" File=")" + dir_.file("info.plist") + R"(">CFBundleVersion</Value>
        <Value Name="PLIST_MISSING" DataType="info_plist" File=")" + dir_.file("none.plist") + R"(">K</Value>
        <Value Name="REG" DataType="registry_match">HKLM\x</Value>
    )"),
              0);

    // The table holds plain pointers; file.c_str() stays valid because the string is neither
    // changed nor destroyed before the loop ends.
    struct Case {
        const char* name;
        const char* expected;
    };
    // The pairs show the limits of each type. "a//b" shrinks to "a/b" unless the entry is
    // verbatim. An unresolved [UNSET] yields the Default if there is one, otherwise the text stays
    // as written. The version check is strict: installed 2.5 is older than 2.6, giving 1, but not
    // older than 2.5, giving 0.
    const Case cases[] = {
        {"V_DOLLAR", "/opt/x"},     {"V_BRACKET", "[B]/x"},       {"V_DOUBLE", "a/b"},
        {"V_VERBATIM", "a//b"},     {"E", "/opt/y"},               {"E_DEFAULT", "/tmp"},
        {"E_NODEFAULT", "[UNSET]/x"}, {"PROC", "0"},               {"ARG", "a"},
        {"ARG_ABSENT", "fallback"}, {"FILE_YES", file.c_str()},   {"FILE_NO", "missing"},
        {"ENV", "from env"},        {"ENV_DEFAULT", "dflt"},       {"APP_YES", "1"},
        {"APP_NO", "0"},            {"IVAR", "/opt/other"},        {"IVAR_DEFAULT", "none"},
        {"XMLDATA", "Other"},       {"OLDER", "1"},                {"NEWER", "0"},
        {"PLIST", "7.1"},           {"PLIST_MISSING", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.name), c.expected) << c.name;
    // An unsupported type leaves its variable undeclared instead of empty, and the load as a whole
    // still returned 0 above.
    EXPECT_FALSE(declared("REG"));
    EXPECT_EQ(console_.count("WARNING: Registry value type used on non Windows system (Variable: [REG])"), 1);
    EXPECT_EQ(console_.count("WARNING: Registry matching is not supported by this installer version (Variable: [REG])"),
              1);
    // Two property lists are queried and one warning is expected: the missing file warns and
    // yields "0", while the readable one adds no warning.
    EXPECT_EQ(console_.count("WARNING: Failed extracting data from the specified file: "), 1);
}

// Position on the command line decides, not whether the full name or the alias was used. A bare
// "-d" counts as "1", and with neither spelling present the text of the element is the value.
TEST_F(DefaultValues, CommandLineArgumentTakesTheLaterOfNameAndAlias) {
    struct Case {
        std::vector<std::string> arguments;
        const char* expected;
    };
    const Case cases[] = {{{"-d=a", "-dir=b"}, "b"}, {{"-dir=b", "-d=a"}, "a"}, {{"-d"}, "1"}, {{"-other"}, "text"}};
    for (const Case& c : cases) {
        // All rounds share one installer, so the arguments and the description of the previous
        // round are emptied first; a leftover "-dir=b" could otherwise decide the next case.
        commandLine_.clear();
        setArguments(c.arguments);
        installer_.description = PXML();
        loadDefaults(R"(<Value Name="ARG" DataType="cmdlinearg" ArgName="dir" ArgAlias="d">text</Value>)");
        EXPECT_EQ(value("ARG"), c.expected) << c.arguments.front();
    }
}

TEST_F(DefaultValues, RecalculateUseOldAndFlags) {
    // KEPT must exist before the load, since UseOld can only preserve a value that is already
    // there.
    ASSERT_TRUE(installer_.variables.setVariable("KEPT", "old value", "", 0, "") == 0);
    // B comes before its three dependants, which all start as "/opt/x" and differ only in whether
    // and how they ask for recalculation.
    ASSERT_EQ(loadDefaults(R"(
        <Value Name="B" DataType="value">/opt</Value>
        <Value Name="FOLLOWS" DataType="value" Recalculate="1">$B/x</Value>
        <Value Name="STAYS" DataType="value">$B/x</Value>
        <Value Name="FLAGGED" DataType="value" Flags="recalculate">$B/x</Value>
        <Value Name="KEPT" DataType="value" UseOld="">new value</Value>
        <Value Name="TEMP" DataType="expandvar" Flags="temporary;verbatim">x//y</Value>
        <Value Name="SKIPPED" DataType="value" Condition="0 == 1">never</Value>
    )"),
              0);
    EXPECT_EQ(value("KEPT"), "old value");
    char fallback[64] = {};
    // UseOld protects the current value only. The text of the new description is still recorded as
    // the default, so the two can differ for one variable.
    installer_.variables.getDefaultValue("KEPT", fallback, sizeof fallback);
    EXPECT_STREQ(fallback, "new value");
    // The condition 0 == 1 is false, and the entry is passed over entirely: the name is not
    // declared at all.
    EXPECT_FALSE(declared("SKIPPED"));

    VariableRecord record;
    installer_.variables.lookup("TEMP", nullptr, 0, &record);
    // The names in Flags are separated by semicolons and combined as bits. The comparison is for
    // equality, so an additional flag on TEMP would fail here too.
    EXPECT_EQ(record.flags, VariableFlags::Temporary | VariableFlags::Verbatim);
    EXPECT_EQ(value("TEMP"), "x//y");

    // Changing B after the load is what sets off the recalculation: FOLLOWS goes from "/opt/x" to
    // "/usr/x", whereas STAYS keeps the text worked out when it was loaded.
    ASSERT_EQ(installer_.variables.setValue("B", "/usr"), 0);
    EXPECT_EQ(value("FOLLOWS"), "/usr/x");
    EXPECT_EQ(value("STAYS"), "/opt/x");
    EXPECT_EQ(value("FLAGGED"), "/opt/x");  // for "value" only the attribute counts
}

// Loading and recalculating treat the same text "[B]/$C" differently: the first resolves only the
// bracket form, the second only the dollar form.
TEST_F(DefaultValues, ExpandvarRecalculationKeepsItsBrackets) {
    ASSERT_EQ(loadDefaults(R"(
        <Value Name="B" DataType="value">b</Value>
        <Value Name="C" DataType="value">c</Value>
        <Value Name="P" DataType="expandvar" Recalculate="1">[B]/$C</Value>
    )"),
              0);
    EXPECT_EQ(value("P"), "b/$C");
    // Setting C makes P start again from its original text and not from "b/$C". $C becomes "z"
    // while [B] is left standing, hence "[B]/z".
    ASSERT_EQ(installer_.variables.setValue("C", "z"), 0);
    EXPECT_EQ(value("P"), "[B]/z");
}

TEST_F(DefaultValues, ChangedDefaultForcesTheNewValue) {
    // The saved description carries the same product name, "Demo", that loadDefaults writes, which
    // makes it the earlier installation whose defaults are compared. It holds an entry for PORT
    // and none for SAME.
    install("Demo", savedDescription("Demo", "", R"(<Value Name="PORT" DataType="value">80</Value>)"));
    // Both variables get a current value first, so that UseOld would keep 80 and 5 if
    // ChangedDefault did not step in.
    ASSERT_TRUE(installer_.variables.setVariable("PORT", "80", "", 0, "") == 0);
    ASSERT_TRUE(installer_.variables.setVariable("SAME", "5", "", 0, "") == 0);
    ASSERT_EQ(loadDefaults(R"(<Value Name="PORT" DataType="value" UseOld="1" ChangedDefault="1">8080</Value>
                              <Value Name="SAME" DataType="value" UseOld="1" ChangedDefault="1">6</Value>)"),
              0);
    EXPECT_EQ(value("PORT"), "8080");  // the old default 80 differs from 8080
    EXPECT_EQ(value("SAME"), "5");     // no old default of SAME: the kept value stays
}

// Faulty entries cost only themselves: each one is reported on the console, the load goes on with
// the next and still returns 0.
TEST_F(DefaultValues, TriggersAndMalformedEntries) {
    ASSERT_EQ(loadDefaults(R"(
        <Value Name="A" DataType="value">1</Value>
        <Value DataType="value">no name</Value>
        <Value Name="NOTYPE">x</Value>
        <Unknown/>
        <Trigger Variable="A" Value="[A]2"/>
        <Trigger Type="VarReset" Variable="A"/>
        <Trigger Type="VarChange" Variable="A"/>
        <Trigger Type="Bogus" Variable="A" Value="9"/>
        <Trigger Type="DebugExpression" Value="A is [A]"/>
    )"),
              0);
    // The triggers need the trigger engine of the start-up layer, which this
    // program does not carry (tests/app/test_trigger_engine.cpp runs them).
    EXPECT_EQ(value("A"), "1");
    // The index in these messages counts from zero: A is 0, the nameless entry is 1 and NOTYPE is
    // 2.
    EXPECT_EQ(console_.count("WARNING: A variable in <DefValues> is missing \"Name\" attribute! (Value index: 1)"), 1);
    EXPECT_EQ(console_.count("WARNING: A variable in <DefValues> is missing \"Type\" attribute! (Value index: 2 with "
                             "name: NOTYPE)"),
              1);
    EXPECT_EQ(console_.count("WARNING: Unrecognized tag type \"Unknown\" in <DefValues> tag!"), 1);
    EXPECT_EQ(console_.count("ERROR: Insufficient trigger attributes in DefValues!"), 1);
    EXPECT_EQ(console_.count("WARNING: Unrecognized trigger type in DefValues: Bogus"), 1);
    // Of the five triggers one is turned down for missing attributes and one for its type, which
    // leaves three that were accepted but not run.
    EXPECT_EQ(console_.count("WARNING: No trigger engine in this program; 3 trigger(s) not run"), 1);
}

// A description without DefValues makes the call return -1, yet the later steps are still carried
// out. load is used directly because loadDefaults would add a DefValues element.
TEST_F(DefaultValues, MissingDefValuesStillAppliesArgumentsAndControlVariables) {
    setArguments({"-VARIABLE_X=7"});
    load("<ZyndoGroupInstallation><ProductDesc/><InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall>"
         "</InstallerControlVariables></ZyndoGroupInstallation>");
    // This has to precede loadDefaultValues: it picks up the name SHOULD from the description, and
    // only then can the undeclared variable be noticed and given "0".
    installer_.readControlVariables();
    EXPECT_EQ(installer_.loadDefaultValues(nullptr), -1);
    EXPECT_EQ(value("X"), "7");
    EXPECT_EQ(value("SHOULD"), "0");
    EXPECT_EQ(console_.count("WARNING: Control variable [SHOULD] was not explicitly declared -> It will be declared "
                             "with default value '0'"),
              1);
}

TEST_F(DefaultValues, CommandLineVariables) {
    // Each argument tries another rule: a plain assignment, the prefix in lower case, an empty
    // name, a name the command line cannot change, a missing value, a name the description
    // declares as well, and an environment variable.
    setArguments({"-VARIABLE_Foo=1", "-variable_Foo=2", "-VARIABLE_=3", "-VARIABLE_INSTALLER_ARCH=x",
                  "-VARIABLE_Flag", "-VARIABLE_DECLARED=new", "-VARIABLE_$HOME=/tmp/evil"});
    const char* home = std::getenv("HOME");
    // The text is copied because the pointer from getenv may no longer be valid, or may show other
    // content, once the environment is modified. An unset HOME is treated as empty both here and
    // below.
    const std::string homeBefore = home != nullptr ? home : "";
    ASSERT_EQ(loadDefaults(R"(<Value Name="DECLARED" DataType="value">old</Value>)"), 0);
    // The lower-case argument comes later and carries 2, so a result of 1 shows that it did not
    // touch Foo.
    EXPECT_EQ(value("Foo"), "1");
    EXPECT_EQ(value("Flag"), "1");
    EXPECT_EQ(value("DECLARED"), "new");
    EXPECT_EQ(value("INSTALLER_ARCH"), "x64");
    home = std::getenv("HOME");
    EXPECT_EQ(home != nullptr ? home : "", homeBefore);
    EXPECT_EQ(console_.count("WARNING: The command line may not set the environment variable $HOME"), 1);
    // Variables that exist only through an argument are kept out of the action log and the answers
    // file. DECLARED also has an entry in the description, so overriding its value does not
    // exclude it from the log.
    EXPECT_TRUE(installer_.isVariableExcluded("Foo", kExcludeFromActionLog));
    EXPECT_TRUE(installer_.isVariableExcluded("Flag", kExcludeFromAnswersFile));
    EXPECT_FALSE(installer_.isVariableExcluded("DECLARED", kExcludeFromActionLog));
}

TEST_F(DefaultValues, AnswersFile) {
    const std::string answers = dir_.file("config.xml");
    writeWholeFile(answers, R"(<ZyndoGroupInstallation><DefValues>
        <Value Name="INSTALL_DIR" DataType="value">/srv/answer</Value>
        <Value Name="NEW_ONE" DataType="value">declared by the answers</Value>
        <Value Name="$ZYNDO_ANSWER_ENV" DataType="value">set</Value>
        <Trigger Variable="$ZYNDO_ANSWER_ENV" Value="set"/>
      </DefValues></ZyndoGroupInstallation>)");
    ::unsetenv("ZYNDO_ANSWER_ENV");
    // The path must be set before the defaults are loaded, because the answers are read during
    // that call.
    installer_.setConfigFile(answers.c_str());
    setArguments({"-VARIABLE_INSTALL_DIR=/from/args"});
    // INSTALL_DIR passes through three sources, each overriding the one before: "/opt/x" from the
    // description, "/srv/answer" from the answers file, "/from/args" from the command line.
    ASSERT_EQ(loadDefaults(R"(<Value Name="INSTALL_DIR" DataType="value">/opt/x</Value>
                              <Value Name="$ZYNDO_DESCRIPTION_ENV" DataType="value">allowed</Value>)"),
              0);
    EXPECT_EQ(value("INSTALL_DIR"), "/from/args");
    EXPECT_EQ(value("NEW_ONE"), "declared by the answers");
    EXPECT_EQ(std::getenv("ZYNDO_ANSWER_ENV"), nullptr);
    const char* described = std::getenv("ZYNDO_DESCRIPTION_ENV");
    EXPECT_STREQ(described != nullptr ? described : "", "allowed");  // the description keeps "$NAME"
    // Two warnings are due because the answers file names the variable twice, once in a Value and
    // once in a Trigger, and both are refused.
    EXPECT_EQ(console_.count("WARNING: The answers file may not set the environment variable $ZYNDO_ANSWER_ENV"), 2);
    ::unsetenv("ZYNDO_DESCRIPTION_ENV");
}

TEST_F(DefaultValues, AnswersReachRecalculatedVariables) {
    const std::string answers = dir_.file("config.xml");
    writeWholeFile(answers, R"(<ZyndoGroupInstallation><DefValues>
        <Value Name="INSTALL_DIR" DataType="value">/srv/answer</Value></DefValues></ZyndoGroupInstallation>)");
    installer_.setConfigFile(answers.c_str());
    // The answers are applied after the values of the description. DOC_DIR is recalculated when
    // INSTALL_DIR changes, while FIXED was already worked out from "/opt/x" and keeps that result.
    ASSERT_EQ(loadDefaults(R"(<Value Name="INSTALL_DIR" DataType="value">/opt/x</Value>
                              <Value Name="DOC_DIR" DataType="value" Recalculate="1">$INSTALL_DIR/doc</Value>
                              <Value Name="FIXED" DataType="value">$INSTALL_DIR/fixed</Value>)"),
              0);
    EXPECT_EQ(value("DOC_DIR"), "/srv/answer/doc");
    EXPECT_EQ(value("FIXED"), "/opt/x/fixed");
}

// Both kinds of bad file give a nonzero result, but only the one that cannot be parsed must also
// produce the error message.
TEST_F(DefaultValues, BrokenAnswersFile) {
    struct Case {
        const char* label;
        const char* content;
        bool parses;
    };
    const Case cases[] = {{"unclosed", "<ZyndoGroupInstallation><DefValues>", false},
                          {"no DefValues", "<ZyndoGroupInstallation/>", true}};
    for (const Case& c : cases) {
        // The messages of the previous round are dropped so that the counts of 1 below refer to
        // this file alone.
        console_.clear();
        const std::string answers = dir_.file(std::string("answers-") + c.label + ".xml");
        writeWholeFile(answers, c.content);
        installer_.setConfigFile(answers.c_str());
        installer_.description = PXML();
        const int32_t result = loadDefaults(R"(<Value Name="A" DataType="value">1</Value>)");
        EXPECT_NE(result, 0) << c.label;
        if (c.parses) {
            EXPECT_EQ(result, -1);
        } else {
            // The parser's own explanation stands between the opening parenthesis and the closing
            // sentence. The fixed parts are therefore checked separately, and its wording may
            // change freely.
            EXPECT_EQ(console_.count("ERROR: Error loading configuration file \"" + answers + "\" ("), 1) << c.label;
            EXPECT_EQ(console_.count("). Installation can not continue."), 1) << c.label;
        }
    }
}

TEST_F(DefaultValues, UninstallModeReadsNoAnswersFile) {
    const std::string answers = dir_.file("config.xml");
    // Content that cannot be parsed is deliberate: if the file were read at all, the load would
    // fail as in the previous test and not return 0.
    writeWholeFile(answers, "<broken");
    installer_.setConfigFile(answers.c_str());
    // A loaded action log is what puts the installer into uninstall mode. Only the flag is set
    // here, with no log behind it, and it is put back before the fixture is torn down.
    installer_.actionLog.loaded = true;
    EXPECT_EQ(loadDefaults(R"(<Value Name="A" DataType="value">1</Value>)"), 0);
    installer_.actionLog.loaded = false;
}

}  // namespace
