// The description's command-line overrides (filters, print, verify, required,
// exit codes) and its processor requirements.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "installer/core/installer_ui.h"
#include "installer/core/startup_checks.h"
#include "installer/core/system_requirements.h"
#include "platform/cpuid_provider.h"
#include "tests/core/dialog_test_support.h"

namespace {

// Keeps the messages and the exit code.
class RecordingUI : public InstallerUI {
public:
    RefString getPlatformName() override { return RefString("osx_console"); }
    bool isGUI() override { return false; }
    void showSplashScreen(SplashImageData, int32_t, int32_t) override {}
    ErrorChain createExitConfirmationControls() override { return {}; }
    void showMessage(const char* text, const char* title, int32_t type, int32_t flags) override {
        messages.push_back({text != nullptr ? text : "", title != nullptr ? title : "<none>", type, flags});
    }
    void setExitCode(int32_t code) override {
        exitCode = code;
        // Kept apart from the code, because 0 is both the initial value and a code that an
        // override may set.
        exitCodeSet = true;
    }
    void processEvents() override {}
    int32_t setProgress(int32_t) override { return 0; }
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char*, bool) override { return 0; }

    struct Message {
        std::string text;
        std::string title;
        int32_t type;
        int32_t flags;
    };
    std::vector<Message> messages;
    int32_t exitCode = 0;
    bool exitCodeSet = false;
};

// The cases of a test share one installer and one console. Each run replaces the description, the
// arguments and ui_, but logged warnings and variables stay, so warning counts at the end of a
// test are totals over its runs.
class CommandLineOverrides : public DescriptionTest {
protected:
    // Runs the overrides of `overrides` with `arguments`; answers the record's
    // code (0 for none).
    int32_t run(const std::string& overrides, const std::vector<std::string>& arguments) {
        installer_.description = PXML();
        load("<ZyndoGroupInstallation><ProductDesc/><CommandLineOverrides>" + overrides +
             "</CommandLineOverrides></ZyndoGroupInstallation>");
        // Cleared first, so that a run sees its own arguments alone.
        commandLine_.clear();
        setArguments(arguments);
        // A fresh record for each run; it stays readable after run returns, until the next one.
        ui_ = RecordingUI();
        ErrorChain err = executeCommandLineOverrides(installer_, &ui_);
        return err ? getErrorCode(err) : 0;
    }
    RecordingUI ui_;
};

// A filter compares the name of each argument, without its dash and value, with its list in exact
// letter case. A refusal names all the unknown ones in one message, sets exit code -2 and answers
// code 1.
TEST_F(CommandLineOverrides, Filters) {
    const std::string filter = R"(<Filter><Arg>gui</Arg><Arg>auto</Arg><Arg></Arg></Filter>)";
    struct Case {
        const char* label;
        std::string overrides;
        std::vector<std::string> arguments;
        int32_t code;
        const char* message;  // null: no message
    };
    // Worth noting: -bin and -psn_... pass a filter that does not list them; macOS may add the
    // latter when it starts an application. A filter whose condition is false checks nothing.
    // List="0" shows the body without the names. An Argument element adds its Name and ShortName
    // to the allowed ones, but only while its own condition holds.
    const Case cases[] = {
        {"no overrides", "", {"-anything"}, 0, nullptr},
        {"allowed", filter, {"-gui=0", "-auto"}, 0, nullptr},
        {"unknown", filter, {"-gui=0", "-debug"}, 1, "Unrecognized command line arguments: \n  debug"},
        {"case-sensitive", filter, {"-GUI=0", "-debug"}, 1, "Unrecognized command line arguments: \n  GUI, debug"},
        {"bin and psn", filter, {"-bin=x", "-psn_0_1"}, 0, nullptr},
        {"false filter", R"(<Filter Condition="0 == 1"><Arg>gui</Arg></Filter>)", {"-debug"}, 0, nullptr},
        {"no list", R"(<Filter List="0"><Title>Bad</Title><Body>Wrong arguments</Body><Arg>gui</Arg></Filter>)",
         {"-debug"}, 1, "Wrong arguments"},
        {"argument makes its names allowed",
         filter + R"(<Argument Name="version" ShortName="v" Action="print">Version 1</Argument>)", {"-v"}, 0,
         "Version 1"},
        {"false argument is not allowed",
         filter + R"(<Argument Condition="0 == 1" Name="version" Action="print">x</Argument>)", {"-version"}, 1,
         "Unrecognized command line arguments: \n  version"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.overrides, c.arguments), c.code) << c.label;
        if (c.message == nullptr) {
            EXPECT_TRUE(ui_.messages.empty()) << c.label;
            continue;
        }
        // Stops here on an empty list, since back() below needs an element.
        ASSERT_FALSE(ui_.messages.empty()) << c.label;
        EXPECT_EQ(ui_.messages.back().text, c.message) << c.label;
        // A message alone does not mean a refusal: the print of "Version 1" comes with code 0, so
        // the error type and the exit code are checked for refused cases only.
        if (c.code == 1) {
            EXPECT_EQ(ui_.messages.back().type, kMessageError) << c.label;
            EXPECT_EQ(ui_.exitCode, -2) << c.label;
        }
    }
    // One for each of the six runs that use `filter`, whose third Arg is empty; the false filter
    // and the one without a list have no such Arg.
    EXPECT_EQ(console_.count("WARNING: Empty argument filter passed."), 6);
}

// The presence of ExitCode, not its value, decides whether a print ends the run: ExitCode="0"
// answers 1 and sets the exit code to 0, while a print without it answers 0 and goes on.
TEST_F(CommandLineOverrides, Arguments) {
    struct Case {
        const char* label;
        const char* overrides;
        std::vector<std::string> arguments;
        int32_t code;
        int32_t type;          // of the message; -1: no message
        const char* title;
        bool exitCodeSet;
        int32_t exitCode;
    };
    // "T [A]" becomes "T 1" through the variable set in the loop. Verify ignores letter case, so B
    // matches "a;b" and c is refused. An argument marked required is reported when it is absent,
    // as an error even though its action is print. An unknown action or tag gives a warning and
    // the run goes on.
    const Case cases[] = {
        {"print with exit code", R"(<Argument Name="version" Action="print" ExitCode="0"><Title>T [A]</Title><Body>Body [A]</Body></Argument>)",
         {"-version"}, 1, kMessageInformation, "T 1", true, 0},
        {"print goes on", R"(<Argument Name="version" Action="print">Body</Argument>)", {"-version"}, 0,
         kMessageInformation, "<none>", false, 0},
        {"absent", R"(<Argument Name="version" Action="print" ExitCode="3">Body</Argument>)", {"-other"}, 0, -1, "",
         false, 0},
        {"verify accepts", R"(<Argument Name="mode" Action="verify" Values="a;b" ExitCode="7">Bad mode</Argument>)",
         {"-mode=B"}, 0, -1, "", false, 0},
        {"verify refuses", R"(<Argument Name="mode" Action="verify" Values="a;b" ExitCode="7">Bad mode</Argument>)",
         {"-mode=c"}, 1, kMessageError, "<none>", true, 7},
        {"required", R"(<Argument Name="key" Action="print" Details="required;untitled" ExitCode="-5">Need key</Argument>)",
         {}, 1, kMessageError, "<none>", true, -5},
        {"unknown action", R"(<Argument Name="x" Action="dance">x</Argument><Bogus/>)", {"-x"}, 0, -1, "", false, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(installer_.variables.setValue("A", "1"), 0);
        EXPECT_EQ(run(c.overrides, c.arguments), c.code) << c.label;
        if (c.type < 0) {
            EXPECT_TRUE(ui_.messages.empty()) << c.label;
        } else {
            ASSERT_EQ(ui_.messages.size(), 1u) << c.label;
            EXPECT_EQ(ui_.messages[0].type, c.type) << c.label;
            EXPECT_EQ(ui_.messages[0].title, c.title) << c.label;
        }
        EXPECT_EQ(ui_.exitCodeSet, c.exitCodeSet) << c.label;
        if (c.exitCodeSet) {
            EXPECT_EQ(ui_.exitCode, c.exitCode) << c.label;
        }
    }
    // ui_ holds the last case alone, the unknown action, which shows nothing.
    EXPECT_EQ(ui_.messages.size(), 0u);
    EXPECT_EQ(console_.count("WARNING: Unknown action was passed to a command line override: dance (arg: x)"), 1);
    EXPECT_EQ(console_.count("WARNING: Unrecognized tag in <CommandLineOverrides>: Bogus"), 1);
}

// Neither a description nor a command line has been handed over. Both functions then answer an
// error instead of going on.
TEST_F(CommandLineOverrides, IncompleteInitialisation) {
    RecordingUI ui;
    ErrorChain err = executeCommandLineOverrides(installer_, &ui);
    EXPECT_EQ(getErrorCode(err), -1);
    EXPECT_STREQ(err.head()->message, "Incomplete initialization for command line overrides.");
    err = checkProductSystemRequirements(installer_, &ui);
    EXPECT_STREQ(err.head()->message, "Incomplete initialization for product requirements check.");
}

// A processor with SSE and SSE2 only.
class FakeCpu : public CpuidProvider {
public:
    // Leaf 1 reports SSE in bit 25 and SSE2 in bit 26 of EDX, the fourth register. Other leaves
    // answer zeros, so AVX2, which is reported in leaf 7, counts as missing.
    CpuidRegisters query(uint32_t leaf, uint32_t subleaf) override {
        if (leaf == 1 && subleaf == 0) return {0, 0, 0, (1u << 25) | (1u << 26)};
        return {};
    }
};

// Requirements are checked against the fake processor, so the result does not depend on the
// machine that runs the test.
TEST_F(CommandLineOverrides, InstructionSetRequirements) {
    FakeCpu cpu;
    setCpuidProvider(&cpu);
    struct Case {
        const char* label;
        const char* requirements;
        int32_t code;
        const char* message;
    };
    // In the "missing" case SSE is there and stays out of the message. avx512_f is no known name
    // and Memory no known kind of requirement: each is logged as a warning and does not count as
    // missing. NEON is a known name that this processor lacks, so it fails like AVX2.
    const Case cases[] = {
        {"none", "", 0, nullptr},
        {"present", "<x64><InstructionSet>SSE2</InstructionSet></x64>", 0, nullptr},
        {"missing", "<x64><InstructionSet>SSE</InstructionSet><InstructionSet>AVX2</InstructionSet>"
                    "<InstructionSet>avx512_f</InstructionSet><Memory>4</Memory></x64>",
         3, "Incompatible CPU detected! Missing instruction sets: AVX2"},
        {"other family", "<x64><InstructionSet>NEON</InstructionSet></x64>", 3,
         "Incompatible CPU detected! Missing instruction sets: NEON"},
    };
    for (const Case& c : cases) {
        installer_.description = PXML();
        load(std::string("<ZyndoGroupInstallation><ProductDesc/><ProductRequirements>") + c.requirements +
             "</ProductRequirements></ZyndoGroupInstallation>");
        RecordingUI ui;
        ErrorChain err = checkProductSystemRequirements(installer_, &ui);
        EXPECT_EQ(err ? getErrorCode(err) : 0, c.code) << c.label;
        if (c.message == nullptr) {
            EXPECT_TRUE(ui.messages.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(ui.messages.size(), 1u) << c.label;
        EXPECT_EQ(ui.messages[0].text, c.message);
        EXPECT_EQ(ui.messages[0].title, "System Requirements");
        EXPECT_EQ(ui.exitCode, -3);
        // The error carries the text shown to the user behind a prefix of its own.
        EXPECT_EQ(std::string(err.head()->message), std::string("CPU ISA Requirement failure: ") + c.message);
    }
    EXPECT_EQ(console_.count("WARNING: Unrecognized required Instruction Set Architecture: avx512_f"), 1);
    EXPECT_EQ(console_.count("WARNING: Unknown CPU requirement type: Memory"), 1);
    // The fake is a local variable, so it must be taken out of use before the test returns.
    setCpuidProvider(nullptr);
}

// Each known name has one bit in a 64-bit set; SME at bit 56 would not fit in 32 bits. 0 means
// that the name is not known, which includes a wrong letter case, an empty name and null.
TEST(InstructionSetBit, Names) {
    EXPECT_EQ(instructionSetBit("SSE"), 1u);
    EXPECT_EQ(instructionSetBit("SSE4.1"), 1u << 4);
    EXPECT_EQ(instructionSetBit("SME"), uint64_t{1} << 56);
    EXPECT_EQ(instructionSetBit("sse"), 0u);
    EXPECT_EQ(instructionSetBit(""), 0u);
    EXPECT_EQ(instructionSetBit(nullptr), 0u);
}

}  // namespace
