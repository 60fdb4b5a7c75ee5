// The descinfo driver's dialog-model commands: dialogs, --gui, lang and
// controls, over a description with every field type, a task list with
// sub-dialogs, a theme with a custom group and two languages.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/descinfo_run.h"

namespace {

const std::string kDialogsDir = std::string(ZYNDO_TEST_DATA_DIR) + "/dialogs";

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Each expected string is searched for in the whole output, so a match proves the text is there
// but not its order or which dialog it belongs to. The leading spaces help tell nesting levels
// apart: two for a dialog's own field, six for a field of a sub-dialog.
TEST(DescinfoDialogs, PrintsTheModel) {
    const DescinfoRun run = runDescinfo({"--fileTree", kDialogsDir, "dialogs"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Most strings stop before the end of the printed line, which leaves the later columns free to
    // change. Flag values are sums of bits: special=0x82 is 0x80 (NoCaption) plus 0x2
    // (HasSubDialogs), as the words in brackets confirm.
    const char* expected[] = {
        "dialog 0: Welcome size=760x520 special=0x80 (NoCaption)",
        "  button 0: caption=\"&Next\" flags=0x11 shift=1 action=\"\"",
        "  button 1: caption=\"&Cancel\" flags=0x2 shift=0 action=\"Cancel\"",
        "dialog 1: Settings size=760x520 special=0x82 (HasSubDialogs;NoCaption)",
        "  task 0: Location current=\"Choosing the folder\" finish=\"Folder chosen\"",
        "    subdialog 0: Location",
        "      field 0: type=Directory(30) variable=INSTALL_DIR label=\"Folder:\" langId=3",
        "      trigger 0: on=0x7 type=DiskSpaceUpdate(9) variable=INSTALL_DIR value=\"[INSTALL_DIR]\"",
        "    subdialog 1: Account",
        "      field 1: type=Password(37) variable=USER_PASSWORD",
        "      trigger 0: on=0x2 type=VarRecalculation(3) variable=USER_VALID value=\"\" condition=\"\" update=0xA",
        "  field 1: type=RadioButtons(32) variable=SETUP_KIND",
        "  field 2: type=DropdownList(41) variable=DOC_LANGUAGE",
        "  button 0: caption=\"C&ustomize\" flags=0x3 shift=1 action=\"[CUSTOMIZE]='1'\"",
        "  trigger 0: on=0x5 type=VarChange(0) variable=SETUP_KIND value=\"full\"",
        "exitconfirmation 0:  size=760x520",
        "  button 1: caption=\"&No\" flags=0x3 shift=0 action=\"ReturnFromExit\"",
    };
    for (const char* line : expected) EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
    // Console mode: no theme, so no colours.
    EXPECT_FALSE(contains(run.out, "colours=")) << run.out;
    // The mismatch between tasks and sub-dialogs is reported on the error stream only. The status
    // was already asserted to be 0, so this message must not make the command fail.
    EXPECT_TRUE(contains(run.err, "ERROR: Tasks count is not the same as subdialogs count")) << run.err;
}

TEST(DescinfoDialogs, GuiFillsThemeColours) {
    const DescinfoRun run = runDescinfo({"--gui", "--fileTree", kDialogsDir, "dialogs"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "dialog 0: Welcome size=760x520 special=0x80 (NoCaption) condition=\"\" "
                                  "bkg=0xFFFFFFFF fg=-"))
        << run.out;
    // The closing newline pins the end of the list: exactly two colours, slots 0 and 1, belong to
    // this element.
    EXPECT_TRUE(contains(run.out, "colours=0:0xFFFFFFFF,1:0xFF202020\n")) << run.out;
    // ButtonsBackground refers to the custom group; ButtonsText carries 50% opacity.
    EXPECT_TRUE(contains(run.out, "colours=0:0xFF0080FF,1:0x7F000000,2:0xFF0080FF,3:0x7F000000")) << run.out;
}

TEST(DescinfoDialogs, LanguageSwitch) {
    // Commands run from left to right, so the language has to be chosen before the dialogs are
    // printed.
    const DescinfoRun run = runDescinfo({"--fileTree", kDialogsDir, "lang", "1", "dialogs"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "language 1: Deutsch (DE)\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "text=\"Willkommen bei [PRODUCT_TITLE].\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "caption=\"&Weiter\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "caption=\"DE\"")) << run.out;  // the language menu
    EXPECT_TRUE(contains(run.out, "label=\"Ordner:\"")) << run.out;

    // Language numbers start at 0. With two languages, 1 is the last valid number and 2 is the
    // first one refused, with status 1 and the count in the message.
    const DescinfoRun missing = runDescinfo({"--fileTree", kDialogsDir, "lang", "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "No language 2: the description has 2")) << missing.err;
}

TEST(DescinfoDialogs, Controls) {
    const DescinfoRun run = runDescinfo({"--fileTree", kDialogsDir, "controls"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "role 4 CustomizeSettings: CUSTOMIZE\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "role 12 InstallerLanguage: LANGUAGE\n")) << run.out;
    // A role for which the description has no variable is still listed, with a dash in place of
    // the name.
    EXPECT_TRUE(contains(run.out, "role 1 PreviousInstallation: -\n")) << run.out;
    // The five lines are matched as one string, so their order and the absence of other lines
    // between them are checked too, unlike with separate searches.
    EXPECT_TRUE(contains(run.out,
                         "exclude INSTALL_ERROR flags=0x2\nexclude CUSTOMIZE flags=0x3\nexclude USER_VALID flags=0x3\n"
                         "exclude USER_PASSWORD flags=0x3\nexclude LICENSE_KEY flags=0x1\n"))
        << run.out;
}

TEST(DescinfoDialogs, PasswordMaskedInTheDump) {
    // The value goes in as plain text through the set command, and dump comes after it so that
    // there is a value to print. The mask is eight asterisks while the value has seven characters,
    // so the mask does not follow the value's length.
    const DescinfoRun run =
        runDescinfo({"--fileTree", kDialogsDir, "controls", "set", "USER_PASSWORD=hunter2", "dump"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "[USER_PASSWORD] = \"********\"")) << run.out;
    // Both streams are joined for the search, because an echo of the value in a message would be
    // as bad as one in the dump.
    EXPECT_FALSE(contains(run.out + run.err, "hunter2"));
}

TEST(DescinfoDialogs, Demo) {
    const std::string demo = std::string(ZYNDO_TEST_DATA_DIR) + "/demo";
    const DescinfoRun run = runDescinfo({"--gui", "--fileTree", demo, "dialogs"});
    ASSERT_EQ(run.status, 0) << run.err;
    // In the colours of the first button, slot 2 has the same red, green and blue digits as slot 0
    // and differs only in its top byte: 0xCC is 204 of 255, or 80% opacity.
    const char* expected[] = {
        "dialog 0: Welcome size=500x390 special=0x0 (-) condition=\"\" bkg=0xFFFFFFFF fg=-\n",
        "  button 0: caption=\"&Next\" flags=0x1 shift=1 action=\"\" at=100,50 size=80x30 style=0x0 "
        "colours=0:0xFFB26F1F,1:0xFFFFFFFF,2:0xCCB26F1F,3:0xFFFFFFFF\n",
        "dialog 2: Options size=500x390 special=0x2 (HasSubDialogs)",
        "      field 1: type=Password(37) variable=USER_PASSWORD label=\"Password:\" langId=6",
        "      trigger 0: on=0x2 type=VarChange(0) variable=USER_VALID value=\"1\" condition=\"[USER_NAME] != ''\" "
        "update=0x8\n",
        "  button 1: caption=\"&No\" flags=0x13 shift=0 action=\"ReturnFromExit\"",
    };
    for (const char* line : expected) EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
}

// A well-formed description without any dialogs element must give status 1 and a message, not an
// empty listing. The file is written to its own temporary directory, which is then passed as the
// file tree.
TEST(DescinfoDialogs, NoDialogsFails) {
    TempDir dir("descinfo-nodialogs");
    writeWholeFile(dir.file("zyndo_install.xml"), "<ZyndoGroupInstallation><ProductDesc/></ZyndoGroupInstallation>");
    const DescinfoRun run = runDescinfo({"--fileTree", dir.path(), "dialogs"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "cannot read the dialogs")) << run.err;
}

}  // namespace
