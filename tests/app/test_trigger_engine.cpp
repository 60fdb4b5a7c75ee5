// The trigger engine on a real variable store: the types that read and write
// variables, paths and the exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "tests/actions/platform_description_support.h"

namespace {

// Stands in for a real interface and records what the engine asks for, so tests can check exit
// codes and messages without a display.
class ExitCodeUI : public InstallerUI {
public:
    bool isGUI() override { return false; }
    RefString getPlatformName() override { return RefString("test"); }
    void setExitCode(int32_t code) override { exitCode = code; }
    void showMessage(const char* text, const char* title, int32_t type, int32_t) override {
        // Joins title, text and type into one comparable string. Title and text must not be null,
        // since both are used as C strings.
        messages.push_back(std::string(title) + "|" + text + "|" + std::to_string(type));
    }
    // A start value that no trigger in these tests sets, so finding it afterwards means
    // setExitCode was not called.
    int32_t exitCode = -1000;
    std::vector<std::string> messages;
};

// A short form of TriggerDescription for table rows: the last three fields have defaults and can
// be left out. The strings are borrowed, so whatever they point to must live until run has copied
// them.
struct Trigger {
    int32_t type;
    const char* variable;
    const char* value;
    const char* text = nullptr;
    const char* condition = "";
    int32_t evaluateOn = kTriggerOnStart;
};

class TriggerTest : public PlatformDescriptionTest {
protected:
    // Copies the rows into real trigger descriptions and evaluates them in order in one call, so a
    // later trigger can see what an earlier one wrote. The mask selects the evaluation point.
    // changed_ is not cleared here and collects names across calls within a test.
    void run(const std::vector<Trigger>& list, int32_t mask = kTriggerOnStart) {
        DynArray<TriggerDescription> triggers;
        for (const Trigger& t : list) {
            TriggerDescription d;
            d.type = t.type;
            d.evaluateOn = t.evaluateOn;
            // The destination arrays have a fixed size, and snprintf cuts longer text without an
            // error. The "%s" format keeps percent signs in the data from being interpreted.
            std::snprintf(d.variable, sizeof d.variable, "%s", t.variable);
            std::snprintf(d.value, sizeof d.value, "%s", t.value);
            std::snprintf(d.condition, sizeof d.condition, "%s", t.condition);
            // A null text leaves the description's text unset, which the ShowMessage test uses to
            // check for a missing body.
            if (t.text != nullptr) d.text = RefString(t.text);
            triggers.append(d);
        }
        installer_.evaluateTriggers(mask, triggers, &ui_, &changed_);
    }
    // An empty result becomes "", so this helper cannot tell an empty variable from one that could
    // not be read.
    std::string value(const char* name) {
        RefString text;
        installer_.variables.getValueString(name, text);
        return text.empty() ? "" : text.c_str();
    }

    ExitCodeUI ui_;
    RefStringSet changed_;
};

TEST_F(TriggerTest, Table) {
    const std::string existing = dir_.file("there");
    ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);
    const std::string slashed = existing + "//";  // cleaned: runs of '/' collapsed
    const std::string cleaned = existing + "/";
    // The paths are separated by '|'. The first exists; the second does not, though its nearest
    // existing ancestor is the directory just created.
    const std::string twoPaths = existing + "|" + existing + "/new/sub";
    // The run actions of a RunActions trigger: a directory made and its
    // result stored, under the tag the trigger's Value names.
    const std::string made = dir_.file("made");
    // The description must be loaded before the table runs, because the RunActions row looks up
    // its actions there by the tag Act.
    load("<ZyndoGroupInstallation><ProductDesc/><Act><CreateDir ResultVariable=\"V\">" + made +
         "</CreateDir></Act></ZyndoGroupInstallation>");
    struct Case {
        const char* what;
        std::vector<Trigger> triggers;
        const char* variable;
        const char* expected;
        const char* logged;  // a text the log holds, or null
    };
    // Rows that expect "start" check that nothing was written or that V was reset; FileCheck of a
    // missing path first sets V to "x" so that a real reset is visible. PathCompare stores 0 for
    // equal paths and 1 for different ones: "/a//b/" and "/a/b" count as equal, while an empty
    // part is logged and gives 1. The c_str() pointers refer to strings declared above, which must
    // outlive the table.
    const std::vector<Case> cases = {
        {"StringReplace turns backslashes into slashes",
         {{kTriggerVarChange, "V", "a\\b\\c"}, {kTriggerStringReplace, "V", "\\", "/"}}, "V", "a/b/c", nullptr},
        {"StringReplace with an empty source changes nothing",
         {{kTriggerVarChange, "V", "abc"}, {kTriggerStringReplace, "V", "", "x"}}, "V", "abc",
         "Empty source string is invalid"},
        {"StringReplace on an undeclared name", {{kTriggerStringReplace, "NOPE", "a", "b"}}, "V", "start",
         "Unknown or predefined variable used for StringReplace trigger: NOPE"},
        {"FileCheck of an existing directory", {{kTriggerFileCheck, "V", slashed.c_str()}}, "V",
         cleaned.c_str(), nullptr},
        {"FileCheck of a missing path resets to the default",
         {{kTriggerVarChange, "V", "x"}, {kTriggerFileCheck, "V", "/no/such/path"}}, "V", "start", nullptr},
        {"DirectoryAccess of a writable directory", {{kTriggerDirectoryAccess, "V", "", existing.c_str()}}, "V", "1",
         nullptr},
        {"DirectoryAccess with two paths and one condition",
         {{kTriggerDirectoryAccess, "V", "0", twoPaths.c_str()}}, "V", "1",
         "Mismatching count of conditions"},
        {"PathCompare of equal paths", {{kTriggerPathCompare, "V", "x", "/a//b/;/a/b"}}, "V", "0", nullptr},
        {"PathCompare of different paths", {{kTriggerPathCompare, "V", "x", "/a/b;/a/c"}}, "V", "1", nullptr},
        {"PathCompare with three parts sets nothing", {{kTriggerPathCompare, "V", "x", "/a;/b;/c"}}, "V", "start",
         "expects exactly two paths separated by ';', got 3"},
        {"PathCompare with an empty part", {{kTriggerPathCompare, "V", "x", "/a;"}}, "V", "1",
         "'PathCompare' trigger has an empty path"},
        {"a condition that fails to evaluate still runs", {{kTriggerVarChange, "V", "ran", nullptr, "[UNSET_X]"}},
         "V", "ran", nullptr},
        {"a false condition skips", {{kTriggerVarChange, "V", "ran", nullptr, "0"}}, "V", "start", nullptr},
        {"later triggers see earlier changes",
         {{kTriggerVarChange, "W", "two"}, {kTriggerVarChange, "V", "[W]!", nullptr, "'[W]' == 'two'"}}, "V", "two!",
         nullptr},
        {"RunActions runs the actions of the tag named by Value", {{kTriggerRunActions, "", "Act"}}, "V", "0",
         nullptr},
        {"RunActions of a tag that is not there changes nothing", {{kTriggerRunActions, "", "Missing"}}, "V",
         "start", nullptr},
        {"a trigger of another evaluation point does not run",
         {{kTriggerVarChange, "V", "ran", nullptr, "", kTriggerOnEnd}}, "V", "start", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installer_.variables.declareVariable("V", "start");
        installer_.variables.declareVariable("W", "");
        // Puts V back to "start" after whatever the previous row wrote, so the rows do not depend
        // on each other's results.
        installer_.variables.setValue("V", "start");
        // Clears the earlier log so that a match below can only come from this row.
        console_.clear();
        run(c.triggers);
        EXPECT_EQ(value(c.variable), c.expected);
        if (c.logged != nullptr) {
            EXPECT_NE(console_.text().find(c.logged), std::string::npos) << console_.text();
        }
    }
    // The stored "0" only shows that a result was written; this confirms that the RunActions row
    // really created the directory.
    struct stat info = {};
    EXPECT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(TriggerTest, ExitCodeAndMessages) {
    // Leading digits are not enough: "12ab" is rejected as a whole instead of being read as 12,
    // and the exit code stays untouched.
    run({{kTriggerExitCode, "", "12ab"}});
    EXPECT_EQ(ui_.exitCode, -1000);
    EXPECT_NE(console_.text().find("'ExitCode' trigger expects an integer value, got: \"12ab\""), std::string::npos);

    installer_.variables.declareVariable("CODE", "7");
    // The reference is expanded before the number is parsed, so [CODE] becomes "7" and is
    // accepted.
    run({{kTriggerExitCode, "", "[CODE]"}});
    EXPECT_EQ(ui_.exitCode, 7);
    EXPECT_NE(console_.text().find("Installer exit code set to 7 by a trigger"), std::string::npos);

    // Three triggers produce two messages. WARNING is passed on as type 1, the unknown type "odd"
    // is logged but still shown as type 0, and the one without a text is logged and not shown.
    run({{kTriggerShowMessage, "WARNING", "Title", "Body"}, {kTriggerShowMessage, "odd", "T", "B"},
         {kTriggerShowMessage, "INFO", "T", nullptr}});
    ASSERT_EQ(ui_.messages.size(), 2u);
    EXPECT_EQ(ui_.messages[0], "Title|Body|1");
    EXPECT_EQ(ui_.messages[1], "T|B|0");
    EXPECT_NE(console_.text().find("Unsupported message type"), std::string::npos);
    EXPECT_NE(console_.text().find("mandatory for 'ShowMessage' triggers"), std::string::npos);
}

TEST_F(TriggerTest, ChangedSetNamesWrittenVariables) {
    installer_.variables.declareVariable("V", "");
    // P is never declared, yet PathCompare writes it. Equal paths give "0", and its name has to
    // appear in the changed set just like that of the declared V.
    run({{kTriggerVarChange, "V", "x"}, {kTriggerPathCompare, "P", "", "/a;/a"}});
    EXPECT_TRUE(changed_.contains(RefString("V")));
    EXPECT_TRUE(changed_.contains(RefString("P")));
    EXPECT_EQ(value("P"), "0");
}

// The triggers of DefValues reach the engine through the installer core's
// hook: they run in order after the values, without a UI.
TEST_F(DescriptionTest, DefValuesTriggersRunThroughTheEngine) {
    // The order of the triggers shows in the results. A starts as 1 and becomes "12", B copies
    // that "12", and then A is reset to 1 before the debug text is expanded. The first two
    // triggers have no Type and act as variable changes.
    load(R"(<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc><DefValues>
        <Value Name="A" DataType="value">1</Value>
        <Value Name="B" DataType="value">0</Value>
        <Trigger Variable="A" Value="[A]2"/>
        <Trigger Variable="B" Value="[A]"/>
        <Trigger Type="VarReset" Variable="A"/>
        <Trigger Type="DebugExpression" Value="A is [A]"/>
    </DefValues></ZyndoGroupInstallation>)");
    ASSERT_EQ(installer_.loadDefaultValues(nullptr), 0);
    RefString text;
    installer_.variables.getValueString("A", text);
    EXPECT_STREQ(text.c_str(), "1");  // changed to "12", then reset from its expression
    installer_.variables.getValueString("B", text);
    EXPECT_STREQ(text.c_str(), "12");
    EXPECT_EQ(console_.count("DEBUG: DefValues trigger expanded value: A is 1"), 1);
    // This warning would appear if the core found no engine behind its hook, so a count of zero
    // shows that the four triggers were handed over.
    EXPECT_EQ(console_.count("WARNING: No trigger engine in this program; 4 trigger(s) not run"), 0);
}

}  // namespace
