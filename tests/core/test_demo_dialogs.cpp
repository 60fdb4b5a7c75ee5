// The dialogs of the demo fixture (tests/core/data/demo) as the graphical mode loads them: every field
// type, a task list with sub-dialogs, the theme with its custom group, two
// languages, the password field's exclusions and the default buttons.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/dialog_test_support.h"

namespace {

// Loads the demo description from a directory tree and runs the dialog part of the loading
// sequence once per test. The tests then inspect the resulting model: dialogs, fields, triggers
// and buttons, theme colours, translated texts and excluded variables. They depend on the order of
// the steps in the fixture, since later steps work on what earlier ones built. Indexes follow the
// demo description, so a change to its dialogs or fields has to be matched in the tables below.
const std::string kDemoDir = std::string(ZYNDO_TEST_DATA_DIR) + "/demo";

class DemoDialogs : public DescriptionTest {
protected:
    void SetUp() override {
        DescriptionTest::SetUp();
        ErrorChain err;
        installer_.initFileManager(err, kDemoDir.c_str(), 0, 0, kInitDirectoryTree, nullptr);
        // A fatal failure in SetUp keeps the test body from running on a half-loaded installer.
        // The message is read from the chain just when the check fails.
        ASSERT_FALSE(err) << err.head()->message;
        installer_.setGuiMode(1);
        // The dialog part of the loading sequence, in its order.
        const PXML& doc = installer_.description;
        const int32_t info = doc.FindNextTag("DiskSpaceInfo");
        // Passing the previous index continues the search behind it, and a negative index ends the
        // loop. The tracked variables are registered before the dialogs are read, which later give
        // the tracked directory its disk-space triggers.
        for (int32_t track = doc.FindNextChild(info, "Track"); track >= 0; track = doc.FindNextChild(info, "Track", track))
            installer_.diskSpace.trackVariable(doc.GetText(track));
        installer_.readFileSets();
        installer_.readColourTheme();
        installer_.readLocalization();
        installer_.readUIConfiguration();
        ASSERT_EQ(installer_.readDialogs(0), 0);
        ASSERT_EQ(installer_.readControlVariables(), 0);
        // Runs after the dialogs and control variables, because password fields, validation
        // variables and role names all feed the exclusion list.
        installer_.readExcludeVariables();
        // Comes last, since it fills in colours on buttons and elements that must already exist.
        installer_.applyThemeDefaults();
    }
    // Takes dialog, sub-dialog, field, while getField expects the field before the sub-dialog. A
    // sub-dialog of -1 means the dialog itself. The result is dereferenced unchecked, so the
    // indexes must exist in the demo.
    const FieldDescription& field(int32_t d, int32_t s, int32_t k) { return *installer_.getField(d, k, s); }
};

TEST_F(DemoDialogs, Model) {
    // Fatal, because the loop below indexes five dialogs.
    ASSERT_EQ(installer_.getDialogCount(), 5);
    const char* names[] = {"Welcome", "Destination", "Options", "CopyProgress", "Finished"};
    for (int32_t d = 0; d < 5; ++d) {
        EXPECT_STREQ(dialog(d).name, names[d]);
        // No button anywhere: every dialog has the default ones.
        EXPECT_EQ(dialog(d).width, 500);
        EXPECT_EQ(dialog(d).height, 390);
        // The first dialog gets one default button fewer than the others: Cancel is its second
        // button, at index 1.
        EXPECT_EQ(dialog(d).buttons.count(), d == 0 ? 2 : 3) << names[d];
    }
    EXPECT_EQ(dialog(3).special, kDialogBusy);
    EXPECT_EQ(dialog(4).special, kDialogFinish);
    EXPECT_STREQ(dialog(0).buttons[1]->action, "Cancel");

    // Every field type, with its variable.
    struct Expected {
        int32_t d, s, k, type;
        const char* variable;
    };
    // The fields of dialog 2 sit in its sub-dialogs 0 and 1, so s selects the page. INSTALL_DIR
    // appears twice, since the directory field and the disk-space field share one variable.
    const Expected fields[] = {
        {1, -1, 0, kFieldDirectory, "INSTALL_DIR"},   {1, -1, 1, kFieldCheckBox, "INSTALL_DOCS"},
        {1, -1, 2, kFieldDiskSpace, "INSTALL_DIR"},   {2, 0, 0, kFieldEditBox, "USER_NAME"},
        {2, 0, 1, kFieldPassword, "USER_PASSWORD"},   {2, 0, 2, kFieldInstallParameter, "LICENSE_KEY"},
        {2, 1, 0, kFieldRadioButtons, "SETUP_KIND"},  {2, 1, 1, kFieldDropdownList, "DOC_LANGUAGE"},
        {2, 1, 2, kFieldTextWithLinks, "NOTES_SEEN"},
    };
    for (const Expected& e : fields) {
        EXPECT_EQ(field(e.d, e.s, e.k).type, e.type) << e.variable;
        EXPECT_STREQ(field(e.d, e.s, e.k).variable, e.variable);
    }
    // Compares the whole value, so an additional detail bit would fail as well as a missing one.
    EXPECT_EQ(field(1, -1, 0).details, kFieldPathValidation | kFieldAccessCheck);

    // The task list and its sub-dialogs.
    ASSERT_EQ(installer_.getTaskCount(2), 2);
    EXPECT_STREQ(installer_.getTask(2, 1)->name, "Setup");
    ASSERT_EQ(installer_.getSubDialogCount(2), 2);
    EXPECT_STREQ(installer_.getDialog(2, 0)->name, "Account");

    // Triggers: the tracked directory's disk-space triggers, the declared ones.
    const DialogDescription& destination = dialog(1);
    ASSERT_EQ(destination.triggers.count(), 3);  // INSTALL_DIR twice, INSTALL_DOCS (a file-set condition)
    EXPECT_EQ(destination.triggers[0].type, kTriggerDiskSpaceUpdate);
    EXPECT_EQ(destination.triggers[0].evaluateOn, 0x7);
    const TriggerDescription& account = installer_.getDialog(2, 0)->triggers[0];
    EXPECT_EQ(account.evaluateOn, kTriggerOnDynamic);
    EXPECT_EQ(account.type, kTriggerVarChange);
    EXPECT_STREQ(account.variable, "USER_VALID");
    EXPECT_EQ(account.updateList, kUpdateButtons);
    // Both bits and no others: unlike the trigger of the first sub-dialog, this one does not react
    // to dynamic changes.
    EXPECT_EQ(installer_.getDialog(2, 1)->triggers[0].evaluateOn, kTriggerOnStart | kTriggerOnEnd);

    // The exit confirmation.
    ASSERT_NE(installer_.getExitConfirmationDialog(), nullptr);
    EXPECT_EQ(installer_.exitConfirmation.buttons.count(), 2);
    // Button 1 is the one captioned "&No" in the language test, so declining is the default
    // answer.
    EXPECT_EQ(installer_.exitConfirmation.buttons[1]->flags, kButtonHasAction | kButtonNavigates | kButtonDefault);
}

TEST_F(DemoDialogs, ThemeColours) {
    EXPECT_TRUE(installer_.hasColourTheme());
    // Held in 64 bits because the value does not fit a signed 32-bit integer. The active
    // background below keeps the lower three bytes and differs in the top one, 0xCC instead of
    // 0xFF.
    const int64_t brand = 0xFFB26F1F;
    EXPECT_EQ(installer_.getThemeColour(kThemeButtonsBackground), brand);
    EXPECT_EQ(installer_.getThemeColour(kThemeActiveButtonsBackground), 0xCCB26F1F);
    EXPECT_EQ(installer_.getDialogColours(0, -1).first, 0xFFFFFFFF);
    EXPECT_EQ(installer_.getDialogColours(2, 1).first, 0xFFFFFFFF);
    const ButtonDescription& next = *dialog(0).buttons[0];
    // The demo button ends up with the theme's button background at index 0 and the active
    // background at index 2.
    EXPECT_EQ(next.layout.colours[0], brand);
    EXPECT_EQ(next.layout.colours[1], 0xFFFFFFFF);
    EXPECT_EQ(next.layout.colours[2], 0xCCB26F1F);
    EXPECT_EQ(dialog(0).staticElements[0]->layout.colours[1], 0xFF202020);  // text: ActiveText
    EXPECT_EQ(dialog(0).staticElements[1]->layout.colours[1], 0xFFC0C0C0);  // the generated line
    EXPECT_EQ(dialog(3).staticElements[0]->layout.colours[1], brand);       // progress bar
}

TEST_F(DemoDialogs, LanguageSwitch) {
    DynArray<RefString> names;
    installer_.getLanguageNames(names);
    ASSERT_EQ(names.count(), 2);
    ASSERT_TRUE(installer_.setLanguageIndex(1));
    // Selecting an index and applying its texts are separate steps; the labels are checked after
    // both.
    ASSERT_TRUE(installer_.switchLanguage(nullptr));
    // The reference stays unexpanded in the model, so the translated text still follows the
    // variable's value.
    EXPECT_STREQ(dialog(0).staticElements[0]->text, "Willkommen beim Setup von [PRODUCT_TITLE].");
    EXPECT_STREQ(field(1, -1, 0).label, "Ordner:");
    EXPECT_STREQ(field(2, 0, 1).label, "Passwort:");
    EXPECT_STREQ(installer_.exitConfirmation.buttons[0]->caption, "&Ja");
    // Going back shows that the first language's texts survive a switch.
    ASSERT_TRUE(installer_.setLanguageIndex(0));
    ASSERT_TRUE(installer_.switchLanguage(nullptr));
    EXPECT_STREQ(field(2, 0, 1).label, "Password:");
    EXPECT_STREQ(installer_.exitConfirmation.buttons[1]->caption, "&No");
}

TEST_F(DemoDialogs, PasswordAndExclusions) {
    EXPECT_TRUE(installer_.isVariableExcluded("USER_PASSWORD", kExcludeFromActionLog));
    EXPECT_TRUE(installer_.isVariableExcluded("USER_PASSWORD", kExcludeFromAnswersFile));
    EXPECT_TRUE(installer_.isVariableExcluded("USER_VALID", kExcludeFromAnswersFile));
    EXPECT_TRUE(installer_.isVariableExcluded("CUSTOMIZE", kExcludeFromActionLog));
    EXPECT_TRUE(installer_.isVariableExcluded("LICENSE_KEY", kExcludeFromActionLog));
    // The flags are separate: this key is kept out of the log but may still be written to the
    // answers file.
    EXPECT_FALSE(installer_.isVariableExcluded("LICENSE_KEY", kExcludeFromAnswersFile));
    EXPECT_FALSE(installer_.isVariableExcluded("USER_NAME", kExcludeFromActionLog));

    // The value is set after the exclusions were read, so the mask belongs to the variable and not
    // to the value it had then.
    installer_.variables.setValue("USER_PASSWORD", "correct horse");
    console_.clear();
    installer_.variables.dumpVariables();
    EXPECT_EQ(console_.text().find("correct horse"), std::string::npos) << console_.text();
    EXPECT_NE(console_.text().find("[USER_PASSWORD] = \"********\""), std::string::npos) << console_.text();
}

}  // namespace
