// The named dialogs of samples/demo (RegisterApplication, PostInstall,
// Finish, UnregisterApplication) and their neighbours, each entered through
// the controller's performDialogOperation with the demo's description loaded
// (its records pointed into a temporary directory).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/installation_controller.h"
#include "installer/core/installer_ui.h"
#include "installer/core/installer_errors.h"
#include "tests/actions/platform_description_support.h"
#include "tests/support/test_ui.h"

namespace {

// Stands in for the screen: it keeps the log text and counts the calls for static elements and
// button states, so a test can tell from ui_ which path the controller took.
class LinesUI : public TestUI {
public:
    void showStaticElements(int32_t, int32_t, bool) override { ++staticShown; }
    void updateButtonStates(int32_t, int32_t) override { ++buttonUpdates; }
    int32_t addLogLine(const char* text, bool) override {
        // Null and empty texts are dropped, so the tests that index from the end of lines count
        // only lines with text.
        if (text != nullptr && *text != '\0') lines.emplace_back(text);
        return 0;
    }
    std::vector<std::string> lines;
    int staticShown = 0;
    int buttonUpdates = 0;
};

// Each test calls enter() on one dialog after another against the same installer, controller and
// registry file, so what one call leaves behind is the starting point of the next.
class DemoNamedDialogs : public PlatformDescriptionTest {
protected:
    void SetUp() override {
        PlatformDescriptionTest::SetUp();
        std::string xml = readWholeFile(std::string(ZYNDO_SOURCE_DIR) + "/samples/demo/zyndo_install.xml");
        const std::string log = "/var/log/zyndo-demo.log";
        // Only the first occurrence is replaced. If the demo no longer names this log, find
        // returns npos and replace throws std::out_of_range, so the test fails instead of running
        // with the system path.
        xml.replace(xml.find(log), log.size(), dir_.file("zyndo-demo.log"));
        // A replaced length of 0 makes this an insertion: the CreateDir becomes the last element
        // of PostInstall, and the directory it creates shows that the operations ran.
        xml.replace(xml.find("</PostInstall>"), 0, "<CreateDir>[INSTALL_DIR]/post-install-ran</CreateDir>");
        load(xml);
        ASSERT_EQ(installer_.readDialogs(0), 0);
        installer_.readControlVariables();
        // Set after the control variables are read, so the tests run with the temporary directory.
        installer_.variables.setValue("INSTALL_DIR", dir_.file("product").c_str());
    }

    // performDialogOperation on a dialog of that name and Special flags.
    bool enter(const char* name, int32_t special = 0) {
        std::snprintf(page_.name, sizeof page_.name, "%s", name);
        page_.special = special;
        // Cleared before every call, so a 1 seen afterwards was set by that call.
        autoNext_ = 0;
        return controller_.performDialogOperation({0, -1}, &page_, autoNext_, false);
    }
    std::string registry() { return readWholeFile(dir_.file("registry")); }

    LinesUI ui_;
    // Takes the address of ui_, which is declared above it and so is constructed earlier and
    // destroyed later.
    InstallationController controller_{&installer_, &ui_, &console_};
    DialogDescription page_;
    int32_t autoNext_ = 0;
};

TEST_F(DemoNamedDialogs, TheDemoDialogsInOrder) {
    std::vector<std::string> names;
    for (int32_t d = 0; d < installer_.getDialogCount(); ++d) names.emplace_back(installer_.getDialog(d, -1)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Welcome", "Licence", "LicenceDeclined", "Fields", "Summary",
                                               "Uninstall", "CopyProgress",
                                               "RevertInstallation", "RevertUninstallation", "RegisterApplication",
                                               "PostInstall", "Finish"}));
}

TEST_F(DemoNamedDialogs, RegisterPostInstallAndFinish) {
    EXPECT_TRUE(enter("RegisterApplication"));
    EXPECT_FALSE(controller_.hasError());
    // The newline in the searched text pins the end of the path, so a longer path that merely
    // starts with it does not match.
    EXPECT_NE(registry().find("Zyndo Demo=" + dir_.file("product") + "\n"), std::string::npos) << registry();

    // Another letter case is no named dialog: only the static elements.
    EXPECT_FALSE(enter("postinstall"));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("product/post-install-ran")));
    // The count covers both calls so far: RegisterApplication showed no static elements, the
    // misspelt name did once.
    EXPECT_EQ(ui_.staticShown, 1);

    EXPECT_TRUE(enter("PostInstall"));
    EXPECT_EQ(autoNext_, 1);
    EXPECT_FALSE(controller_.hasError());
    EXPECT_TRUE(std::filesystem::exists(dir_.file("product/post-install-ran")));

    // Added by hand, so the summary has exactly one known entry to print after its heading.
    installer_.getFailedOperations()->add("FAILED to delete /x");
    EXPECT_TRUE(enter("Finish", kDialogFinish));
    EXPECT_EQ(ui_.lines.back(), "FAILED to delete /x");
    EXPECT_EQ(ui_.lines[ui_.lines.size() - 2], "Installation errors summary:");

    // Unregistering belongs to uninstall mode only.
    EXPECT_TRUE(enter("UnregisterApplication"));
    EXPECT_NE(registry().find("Zyndo Demo="), std::string::npos);
}

TEST_F(DemoNamedDialogs, InUninstallMode) {
    ASSERT_TRUE(enter("RegisterApplication"));
    // This flag puts the installer in uninstall mode. It is set after the first registration, so
    // there is an entry to remove below.
    installer_.actionLog.loaded = true;

    EXPECT_TRUE(enter("RegisterApplication"));
    EXPECT_TRUE(controller_.hasError());
    EXPECT_NE(console_.text().find("WARNING: Tried to register application during uninstallation"), std::string::npos);

    EXPECT_TRUE(enter("UnregisterApplication"));
    // The error of the refused registration does not carry over to the next dialog.
    EXPECT_FALSE(controller_.hasError());
    EXPECT_EQ(registry().find("Zyndo Demo="), std::string::npos) << registry();
    // Nothing left to unregister (a run that stopped before it registered):
    // no failure.
    EXPECT_TRUE(enter("UnregisterApplication"));
    EXPECT_FALSE(controller_.hasError());

    installer_.getFailedOperations()->add("FAILED to remove /y");
    EXPECT_TRUE(enter("BadFinish", kDialogBadFinish));
    EXPECT_EQ(ui_.lines[ui_.lines.size() - 2], "Uninstallation errors summary:");
    EXPECT_TRUE(controller_.hasFailed());
}

TEST_F(DemoNamedDialogs, ABusyPageGoesBackToIdle) {
    // Any state other than 0 would do here, as the test has to see it change.
    installer_.setInstallerState(5);
    EXPECT_FALSE(enter("Welcome", kDialogBusy));
    EXPECT_EQ(installer_.getInstallerState(), 0);
    EXPECT_EQ(ui_.buttonUpdates, 1);

    installer_.setInstallerState(5);
    EXPECT_TRUE(enter("PreUninstall"));
    EXPECT_EQ(installer_.getInstallerState(), 5);
    EXPECT_EQ(installer_.preUninstallDone, 1);
}

}  // namespace
