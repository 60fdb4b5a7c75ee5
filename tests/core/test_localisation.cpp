// Localisation: languages and string tables, the default language's table
// from the description's own texts, and switching the dialog model's texts.
#include <gtest/gtest.h>

#include <string>

#include "installer/core/installer_ui.h"
#include "tests/core/dialog_test_support.h"

namespace {

// Stands in for the user interface during a language switch and counts how often the exit
// confirmation controls are rebuilt.
class CountingUI : public InstallerUI {
public:
    RefString getPlatformName() override { return "osx_console"; }
    bool isGUI() override { return false; }
    void showSplashScreen(SplashImageData, int32_t, int32_t) override {}
    // Returns an error on each call. SwitchingRewritesTheTexts still expects the switch to
    // succeed, which shows that a failed rebuild does not undo or fail it.
    ErrorChain createExitConfirmationControls() override {
        ++rebuilds;
        ErrorChain err;
        makeError(err, "createExitConfirmationControls", -1, "dropped by the caller");
        return err;
    }
    void showMessage(const char*, const char*, int32_t, int32_t) override {}
    void setExitCode(int32_t) override {}
    void processEvents() override {}
    int32_t setProgress(int32_t) override { return 0; }
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char*, bool) override { return 0; }
    int rebuilds = 0;
};

// In this raw string \n is a backslash followed by the letter n, not a line break, so the tests
// can see where the sequence is converted and where it is kept. LangID attributes refer to LS ids;
// id 99 has no entry, and id 10 has an empty one.
const char* const kDescription = R"(<ZyndoGroupInstallation>
  <InstallerControlVariables><InstallerLanguage>LANGUAGE</InstallerLanguage></InstallerControlVariables>
  <Localization>
    <Lang Name="English" Code="EN" Default="[PICK_DEFAULT] == 1" FontRequirement="Sans;Serif">
      <LS id="1">ignored: the default language reads the description</LS>
    </Lang>
    <Lang Name="Deutsch" Code="DE">
      <LS id="1">Willkommen\nbei Zyndo</LS>
      <LS id="2">&amp;Weiter</LS>
      <LS id="3">Ordner:</LS>
      <LS id="4">Beschreibung</LS>
      <LS id="5">Hinweis</LS>
      <LS id="6">a;b;c</LS>
      <LS id="7">erste</LS>
      <LS id="7">zweite</LS>
      <LS id="7x">kein Text</LS>
      <LS id="">leer</LS>
      <LS id="8">Zeile\nzwei</LS>
      <LS id="9">Wirklich beenden?</LS>
      <LS id="10"></LS>
    </Lang>
  </Localization>
  <Dialogs>
    <Welcome>
      <Text x="0" y="0" LangID="1">Welcome\nto Zyndo</Text>
      <Text x="0" y="0" LangID="10">Kept</Text>
      <Field Type="Directory" Label="Folder:" LangID="3" Description="Description" DescLangID="4"
             Tooltip="Hint" TooltipLangID="5" Content="x;y;z" ContentLangID="6">INSTALL_DIR</Field>
      <Field Type="EditBox" Label="Line" LangID="8">OTHER</Field>
      <Button x="1" y="1" LangID="2">&amp;Next</Button>
      <Button x="1" y="1" Style="LanguageMenu">EN</Button>
      <Button x="1" y="1" LangID="99">&amp;Keep</Button>
    </Welcome>
    <Tasks Special="HasSubDialogs"><SubDialogs><Sub><Text x="0" y="0" LangID="7">Seven</Text></Sub></SubDialogs></Tasks>
  </Dialogs>
  <ExitConfirmation><Text x="0" y="0" LangID="9">Really quit?</Text></ExitConfirmation>
</ZyndoGroupInstallation>)";

class Localisation : public DescriptionTest {
protected:
    // PICK_DEFAULT is set before readLocalization because the Default condition of the first
    // language refers to it: "1" makes English the default, "0" leaves no default. The function
    // returns void because the ASSERT macros need that.
    void loadAll(const std::string& xml, bool defaultLanguage = true) {
        load(xml);
        installer_.variables.setVariable("PICK_DEFAULT", defaultLanguage ? "1" : "0", nullptr, 0, nullptr);
        ASSERT_EQ(installer_.readLocalization(), 0);
        ASSERT_EQ(installer_.readDialogs(0), 0);
        installer_.readControlVariables();
    }
    // Selects the index and then applies it. Selecting is expected to succeed even for an index
    // past the last language; it is switchLanguage that turns such an index down by returning
    // false.
    bool switchTo(int32_t index, InstallerUI* ui = nullptr) {
        EXPECT_TRUE(installer_.setLanguageIndex(index));
        return installer_.switchLanguage(ui);
    }
    const StaticElementDescription& text(int32_t d, int32_t k) { return *dialog(d).staticElements[k]; }
};

TEST_F(Localisation, TablesAndTheDefaultLanguage) {
    loadAll(kDescription);
    ASSERT_TRUE(installer_.localisation.languagesLoaded);
    // Loading selects nothing: the index stays -1 until the first successful switch.
    EXPECT_EQ(installer_.localisation.currentLanguage, -1);
    ASSERT_EQ(installer_.localisation.languageCount(), 2);
    DynArray<RefString> names;
    installer_.getLanguageNames(names);
    ASSERT_EQ(names.count(), 2);
    EXPECT_EQ(names[1], "Deutsch");

    const LanguageDescription& english = (*installer_.localisation.languages)[0];
    EXPECT_EQ(english.code, "EN");
    // "Sans;Serif" is split at the semicolon into two entries.
    ASSERT_EQ(english.fontRequirements.count(), 2);
    EXPECT_EQ(english.fontRequirements[1], "Serif");
    // The default language's texts are the description's own.
    EXPECT_EQ(*english.texts.get(1), "Welcome\\nto Zyndo");
    // These ids have no LS entry under English, so the texts can only come from the label,
    // description, tooltip and content of the field in the Welcome dialog.
    EXPECT_EQ(*english.texts.get(3), "Folder:");
    EXPECT_EQ(*english.texts.get(4), "Description");
    EXPECT_EQ(*english.texts.get(5), "Hint");
    EXPECT_EQ(*english.texts.get(6), "x;y;z");
    // The XML entity is already decoded here, so the table holds a plain ampersand.
    EXPECT_EQ(*english.texts.get(2), "&Next");

    const LanguageDescription& german = (*installer_.localisation.languages)[1];
    EXPECT_EQ(*german.texts.get(7), "erste");  // the first of an id stays
    // Of the 13 German entries, the second "7", "7x" and the empty id drop out, which leaves 10.
    // The empty text of id 10 is still counted.
    EXPECT_EQ(german.texts.size(), 10u);       // "7x" and "" passed over
}

TEST_F(Localisation, SwitchingRewritesTheTexts) {
    loadAll(kDescription);
    CountingUI ui;
    ASSERT_TRUE(switchTo(1, &ui));
    EXPECT_EQ(installer_.localisation.currentLanguage, 1);
    // Static texts get a real CR LF in place of the two-character sequence that the table holds.
    EXPECT_STREQ(text(0, 0).text, "Willkommen\r\nbei Zyndo");
    EXPECT_STREQ(text(0, 1).text, "Kept");  // an empty table text changes nothing
    const FieldDescription& folder = *dialog(0).fields[0];
    EXPECT_STREQ(folder.label, "Ordner:");
    EXPECT_STREQ(folder.description, "Beschreibung");
    EXPECT_EQ(folder.tooltip, "Hinweis");
    EXPECT_STREQ(folder.content, "a;b;c");
    EXPECT_STREQ(dialog(0).fields[1]->label, "Zeile\\nzwei");  // labels keep the sequence as written
    EXPECT_STREQ(dialog(0).buttons[0]->caption, "&Weiter");
    EXPECT_STREQ(dialog(0).buttons[1]->caption, "DE");  // the language menu shows the code
    // Id 99 is in no table, so the caption stays as it was.
    EXPECT_STREQ(dialog(0).buttons[2]->caption, "&Keep");
    // The switch also reaches sub-dialogs and, below, the exit confirmation, which lies outside
    // the dialog list.
    EXPECT_STREQ(dialog(1).subDialogs[0].staticElements[0]->text, "erste");
    EXPECT_STREQ(installer_.exitConfirmation.staticElements[0]->text, "Wirklich beenden?");
    // One rebuild for the whole switch, however many texts changed.
    EXPECT_EQ(ui.rebuilds, 1);

    // The same index again changes nothing.
    EXPECT_FALSE(switchTo(1, &ui));
    EXPECT_EQ(ui.rebuilds, 1);
    // Back to the default language: its table comes from the description.
    ASSERT_TRUE(switchTo(0));
    // The first switch overwrote this text in the dialog, so it can only be restored from the
    // table filled while the description was read. The LS text of the default language, "ignored:
    // ...", must not show up.
    EXPECT_STREQ(text(0, 0).text, "Welcome\r\nto Zyndo");
    EXPECT_STREQ(dialog(0).buttons[0]->caption, "&Next");
    EXPECT_STREQ(dialog(0).buttons[1]->caption, "EN");
    EXPECT_STREQ(dialog(0).fields[0]->label, "Folder:");
    // With two languages the valid indices are 0 and 1. Index 2 is refused and the current
    // language stays in force.
    EXPECT_FALSE(switchTo(2));
    EXPECT_EQ(installer_.localisation.currentLanguage, 0);
}

TEST_F(Localisation, WithoutADefaultLanguageTheOwnTextsHaveNoTable) {
    loadAll(kDescription, false);
    const LanguageDescription& english = (*installer_.localisation.languages)[0];
    // With the condition false, English is filled from its LS entries like the other language, and
    // it has just one, id 1.
    EXPECT_EQ(*english.texts.get(1), "ignored: the default language reads the description");
    ASSERT_TRUE(switchTo(1));
    ASSERT_TRUE(switchTo(0));
    EXPECT_STREQ(text(0, 0).text, "ignored: the default language reads the description");
    // English has no text for id 3 in this setup, so the German label from the previous switch
    // remains.
    EXPECT_STREQ(dialog(0).fields[0]->label, "Ordner:");  // nothing to switch back to
}

TEST_F(Localisation, SwitchingOff) {
    // The localization text is pasted into the description as it stands; an empty string leaves
    // the tag out altogether.
    struct Case {
        const char* label;
        const char* localization;
        bool logsError;
    };
    const Case cases[] = {
        {"one language", "<Localization><Lang Name=\"Only\"><LS id=\"1\">x</LS></Lang></Localization>", false},
        {"unsupported tag",
         "<Localization><Lang Name=\"A\"/><Comment/><Lang Name=\"B\"/></Localization>", true},
        {"empty", "<Localization/>", false},
        {"none", "", false},
    };
    for (const Case& c : cases) {
        // One fixture serves all four cases, so the description, dialogs and captured log are
        // reset to make the checks below speak for the current case only.
        installer_.description = PXML();
        installer_.dialogs.destroy();
        console_.clear();
        loadAll(std::string("<ZyndoGroupInstallation><InstallerControlVariables><InstallerLanguage>LANGUAGE"
                            "</InstallerLanguage></InstallerControlVariables>") +
                c.localization + "<Dialogs><D><Text x=\"0\" y=\"0\" LangID=\"1\">t</Text></D></Dialogs>"
                                 "</ZyndoGroupInstallation>");
        // Switching needs at least two languages and a tag without unsupported children. In each
        // of these cases loadAll still expects readLocalization to return 0, so the feature is
        // turned off without failing the load.
        EXPECT_FALSE(installer_.localisation.languagesLoaded) << c.label;
        DynArray<RefString> names;
        installer_.getLanguageNames(names);
        EXPECT_EQ(names.count(), 0) << c.label;
        installer_.setLanguageIndex(0);
        EXPECT_FALSE(installer_.switchLanguage(nullptr)) << c.label;
        // Even the case whose only language has a text for id 1 leaves the dialog text alone.
        EXPECT_STREQ(text(0, 0).text, "t") << c.label;
        EXPECT_EQ(console_.count("ERROR: Unsupported tag <Comment> found in the <Localization> tag"),
                  c.logsError ? 1 : 0)
            << c.label;
        // The records read before the unsupported tag stay.
        if (c.logsError) {
            // Language A stays in the list although languagesLoaded is false, so a filled list
            // does not mean that switching is available.
            EXPECT_EQ((*installer_.localisation.languages)[0].name, "A");
        }
    }
}

TEST_F(Localisation, OverlongCaptionKeepsTheOldOne) {
    // 200 characters are more than a button caption takes. The text is not cut to fit: the old
    // caption stays and one warning names the language id.
    const std::string longCaption(200, 'L');
    loadAll(R"(<ZyndoGroupInstallation>
      <InstallerControlVariables><InstallerLanguage>LANGUAGE</InstallerLanguage></InstallerControlVariables>
      <Localization><Lang Name="A"/><Lang Name="B"><LS id="1">)" + longCaption + R"(</LS></Lang></Localization>
      <Dialogs><D><Button x="1" y="1" LangID="1">&amp;Go</Button></D></Dialogs></ZyndoGroupInstallation>)");
    // The rejected caption does not make the switch itself fail.
    ASSERT_TRUE(switchTo(1));
    EXPECT_STREQ(dialog(0).buttons[0]->caption, "&Go");
    EXPECT_EQ(console_.count("WARNING: Button caption of language id 1 not translated"), 1);
}

}  // namespace
