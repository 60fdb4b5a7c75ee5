// The console UI's own bodies: messages and their titles, status texts, log
// lines, questions, the exit code of run.
#include <gtest/gtest.h>
#include <vector>
#include <sys/stat.h>
#include "tests/support/temp_dir.h"
#include "installer/core/dialog_model.h"
#include "app/console_fields.h"

#include <string>

#include "app/console_ui.h"
#include "app_test_support.h"

namespace {

// Checks ConsoleUI by calling it in this process and comparing exactly what it wrote to a captured
// standard output, and checks validatePath with a table of paths. The routines here are handed to
// ConsoleUI::run, which answers their return value or an exit code set while they ran. Captures
// and replaced input are scoped objects, created before the UI that uses them.
int32_t routineReturning7(UserInterfaceContext*) { return 7; }

// Lets the plain function below reach the UI that runs it; it must point to a live UI before run
// starts.
ConsoleUI* gRunningUI = nullptr;

// The last code set wins and beats the returned -1. As that code is 0, the test also shows that a
// set 0 differs from no code set.
int32_t routineSettingExitCodes(UserInterfaceContext*) {
    gRunningUI->setExitCode(3);
    gRunningUI->setExitCode(0);
    return -1;
}

}  // namespace

TEST(ConsoleUI, MessageTitles) {
    struct Case {
        const char* text;
        const char* title;
        int32_t type;
        int32_t flags;
        const char* expected;
    };
    // Types 0, 1 and 2 have a default title, used for a null or an empty one; type 5 has none, so
    // its text stands alone. Empty or null text prints nothing, even with a title.
    const Case cases[] = {
        {"t", nullptr, 0, 0, "[Zyndo Installer Information]\nt\n"},
        {"t", "", 1, 0, "[Zyndo Installer Warning]\nt\n"},
        {"t", nullptr, 2, 0, "[Zyndo Installer Error]\nt\n"},
        {"t", nullptr, 2, kMessageNoDefaultTitle, "t\n"},
        {"t", "Own", 5, 0, "[Own]\nt\n"},
        {"t", nullptr, 5, 0, "t\n"},
        {"", "Own", 0, 0, ""},
        {nullptr, "Own", 0, 0, ""},
    };
    for (const Case& c : cases) {
        CapturedStdout captured;
        ConsoleUI ui(0, 0, 0);
        ui.showMessage(c.text, c.title, c.type, c.flags);
        // Standard output is a file here, so the colour escapes are removed.
        EXPECT_EQ(captured.text(), c.expected) << (c.title ? c.title : "null") << c.type;
    }
}

TEST(ConsoleUI, StatusLogAndQuiet) {
    {
        CapturedStdout captured;
        ConsoleUI ui(0, 1, 0);
        // The text is cut to 303 characters and the trailing newline is not kept: 400 letters come
        // back as 303.
        ui.setStatusText((std::string(400, 's') + "\n").c_str());
        EXPECT_EQ(std::string(ui.getStatusText()), std::string(303, 's'));
        ui.setStatusText("done\n");
        EXPECT_STREQ(ui.getStatusText(), "done");
        ui.beginProgress();
        ui.setStatusText("hidden");
        ui.addLogLine("log", true);
        ui.addLogLine(nullptr, true);
        ui.endProgress();
        EXPECT_EQ(ui.ignoresErrors(), 1);
        EXPECT_STREQ(ui.getName(), "ConsoleUI");
        EXPECT_EQ(ui.getPlatformName(), "osx_console");
        EXPECT_TRUE(ui.openDocument("x", false));
        const std::string out = captured.text();
        // The status set during progress is absent while the log line is printed. The 78 blanks
        // between carriage returns wipe the progress line.
        EXPECT_EQ(out, std::string(303, 's') + "\ndone\nlog\n\r" + std::string(78, ' ') + "\r\n");
    }
    {
        CapturedStdout captured;
        ConsoleUI ui(0, 0, 1);
        ui.setStatusText("s");
        ui.addLogLine("l", false);
        // A quiet UI answers by itself, without an input provider: yes to a question with text, no
        // to an empty one.
        EXPECT_TRUE(ui.askQuestion("Continue?", kQuestionYesNo));
        EXPECT_FALSE(ui.askQuestion("", kQuestionYesNo));
        EXPECT_EQ(captured.text(), "");
    }
}

TEST(ConsoleUI, QuestionsThroughTheProvider) {
    // The first four lines answer the first four questions in turn: empty, yes, no, OK.
    StdinFromText input("\nyes\nno\nOK\n\n");
    CapturedStdout captured;
    ConsoleUI ui(0, 0, 0);
    ASSERT_EQ(ui.createInputProvider(""), 0);
    // An empty answer is no where no is the default; yes must be typed.
    EXPECT_FALSE(ui.askQuestion("Remove it?", kQuestionYesNoDefaultNo));
    EXPECT_TRUE(ui.askQuestion("Remove it?", kQuestionYesNoDefaultNo));
    EXPECT_FALSE(ui.askQuestion("Go on?", kQuestionYesNo));
    EXPECT_TRUE(ui.askQuestion("Go on?", kQuestionOkCancel));
    EXPECT_FALSE(ui.askQuestion("Note", kQuestionInformation));
    EXPECT_TRUE(ui.askQuestion("Other", 9));
    // The end of input aborts: an aborted question is not a yes.
    EXPECT_FALSE(ui.askQuestion("Go on?", kQuestionYesNo));
}

TEST(ConsoleUI, RunAnswersTheSetExitCode) {
    ConsoleUI ui(0, 0, 0);
    EXPECT_EQ(ui.run(routineReturning7, nullptr, nullptr), 7);
    gRunningUI = &ui;
    EXPECT_EQ(ui.run(routineSettingExitCodes, nullptr, nullptr), 0);
    EXPECT_TRUE(ui.isExitCodeSet());
}

// validatePath: the checks a directory field's Details ask for.
namespace {

TEST(ValidatePath, RefusesWhatCanNotHoldAnInstallation) {
    TempDir root("zyndo-validate");
    writeWholeFile(root.file("file"), "x");
    ::mkdir(root.file("dir").c_str(), 0755);
    const int32_t both = kFieldPathValidation | kFieldAccessCheck;
    struct Case {
        const char* what;
        std::string path;
        int32_t details;
        bool valid;
    };
    // The empty path is refused even without checks. A path that does not exist yet is valid
    // (new/dir, dir/new), but with both checks a regular file is refused as the target and as a
    // parent.
    const std::vector<Case> cases = {
        {"empty", "", 0, false},
        {"anything without checks", "relative", 0, true},
        {"a relative path", "relative/dir", kFieldPathValidation, false},
        {"a control character", root.file("a\tb"), kFieldPathValidation, false},
        {"an absolute path", root.file("new/dir"), kFieldPathValidation, true},
        {"below an existing directory", root.file("dir/new"), both, true},
        {"an existing directory", root.file("dir"), both, true},
        {"a file", root.file("file"), both, false},
        {"below a file", root.file("file/sub"), both, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validatePath(c.path.c_str(), c.details), c.valid) << c.what << ": " << c.path;
    }
}

}  // namespace
