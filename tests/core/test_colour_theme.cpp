// The colour theme and the UI configuration: colour literals, "Group:"
// references, theme elements and their conditions, the filling of unset
// colours, and the version switches.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/dialog_test_support.h"

namespace {

// A literal is read as hexadecimal red, green, blue and stored with opacity on top and red lowest:
// "FF8000" has red FF, green 80 and blue 00, so it becomes 0xFF0080FF. Without a usable opacity
// the top byte is FF. With a percent sign the number is a share of 255, cut to a whole number: 50%
// gives 127, 0x7F. Without the sign it is the byte itself in hexadecimal, so "80" gives 0x80.
TEST(ParseColour, Literals) {
    struct Case {
        const char* text;
        const char* opacity;
        // 64 bits wide, since an opaque colour such as 0xFF0080FF does not fit a signed 32-bit
        // integer.
        int64_t expected;
    };
    // Blanks and a 0x prefix before the digits are accepted, but a "#" is not: that text, like an
    // empty or null one, yields opaque black and not the unset colour.
    const Case cases[] = {
        {"FF8000", nullptr, 0xFF0080FF},
        {"FF8000", "", 0xFF0080FF},
        {"FF8000", "50%", 0x7F0080FF},
        {"FF8000", "80", 0x800080FF},
        {"FF8000", "150%", 0xFF0080FF},
        {"FF8000", "0x32%", 0x7F0080FF},  // 50 in hexadecimal
        {"FF8000", "abc%", 0xFF0080FF},
        {"FF8000", "1FF", 0xFF0080FF},    // clamped to 255
        {"FFFFFF", "0", 0x00FFFFFF},      // reads as unset
        {"#FF8000", nullptr, 0xFF000000},
        {"  0x0000ff", nullptr, 0xFFFF0000},
        {"1FF8000", nullptr, 0xFF0080FF},  // bits above 24 dropped
        {"", nullptr, 0xFF000000},
        {nullptr, nullptr, 0xFF000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseColour(c.text, c.opacity), c.expected)
            << (c.text ? c.text : "(null)") << " / " << (c.opacity ? c.opacity : "(null)");
}

using ColourTheme_ = DescriptionTest;

// Three themes are read in order. The first has a false condition, so its 111111 never reaches
// DialogBackground. In the second, a condition that cannot be evaluated ("(((") and an empty
// element both leave their colour unset, and a tag in lower case still matches. The third uses the
// group that the second defined.
TEST_F(ColourTheme_, ThemeElementsGroupsAndConditions) {
    load(R"(<ZyndoGroupInstallation>
        <ColourTheme Condition="1 == 2"><DialogBackground>111111</DialogBackground></ColourTheme>
        <ColourTheme>
          <DialogBackground Opacity="50%">Group:Brand</DialogBackground>
          <dialogforeground Opacity="50%">102030</dialogforeground>
          <ListBackground Condition="(((">222222</ListBackground>
          <ActiveText Condition="1 == 1">333333</ActiveText>
          <InactiveText></InactiveText>
          <Sparkle>444444</Sparkle>
          <CustomGroup Name="Brand">FF8000</CustomGroup>
          <CustomGroup>555555</CustomGroup>
        </ColourTheme>
        <ColourTheme><ButtonsText>group:Brand</ButtonsText><ButtonsBackground>Group:brand</ButtonsBackground>
        </ColourTheme>
      </ZyndoGroupInstallation>)");
    // Loading the description alone does not turn the theme on; readColourTheme does.
    EXPECT_FALSE(installer_.hasColourTheme());
    EXPECT_EQ(installer_.readColourTheme(), 0);
    EXPECT_TRUE(installer_.hasColourTheme());
    // A group used before its definition in the same theme still resolves,
    // and keeps its own opacity.
    EXPECT_EQ(installer_.getThemeColour(kThemeDialogBackground), 0xFF0080FF);
    // 102030 has its bytes reversed to 302010, and 50% opacity puts 7F on top.
    EXPECT_EQ(installer_.getThemeColour(kThemeDialogForeground), 0x7F302010);
    EXPECT_EQ(installer_.getThemeColour(kThemeListBackground), kColourUnset);
    EXPECT_EQ(installer_.getThemeColour(kThemeActiveText), 0xFF333333);
    EXPECT_EQ(installer_.getThemeColour(kThemeInactiveText), kColourUnset);
    EXPECT_EQ(installer_.getThemeColour(kThemeButtonsText), 0xFF0080FF);       // a later theme sees the group
    EXPECT_EQ(installer_.getThemeColour(kThemeButtonsBackground), kColourUnset);  // names are case-sensitive
    // 32 is one past the last colour, whose tag is checked below under index 31. An index out of
    // range answers unset.
    EXPECT_EQ(installer_.getThemeColour(32), kColourUnset);
    EXPECT_EQ(console_.count("WARNING: Colour theme tag is not supported by installer: \"Sparkle\""), 1);
    EXPECT_EQ(console_.count("WARNING: Theme custom group tag is missing 'Name' attribute!"), 1);

    // The prefix matches in any letter case, and the opacity given with a reference is ignored:
    // the 10% does not change the FF of the group.
    EXPECT_EQ(installer_.resolveColour("GROUP:Brand", "10%"), 0xFF0080FF);
    EXPECT_EQ(installer_.resolveColour("Group:", nullptr), kColourUnset);
    EXPECT_EQ(installer_.resolveColour(nullptr, nullptr), kColourUnset);
    // "Grou" is too short to be a reference, so it is read as a literal. It starts with no
    // hexadecimal digit and gives opaque black, while a reference without a name and a null text
    // give the unset colour.
    EXPECT_EQ(installer_.resolveColour("Grou", nullptr), 0xFF000000);
    EXPECT_STREQ(themeColourTag(31), "MarkdownLinkText");
    EXPECT_EQ(themeColourTag(32), nullptr);
}

// What turns the theme on is an element whose condition holds, not the colours in it: a false
// theme leaves it off with every colour unset, and an empty one turns it on.
TEST_F(ColourTheme_, FalseThemeAndEmptyTheme) {
    load("<R><ColourTheme Condition=\"0\"><DialogBackground>111111</DialogBackground></ColourTheme></R>");
    installer_.readColourTheme();
    EXPECT_FALSE(installer_.hasColourTheme());
    for (int32_t i = 0; i < kThemeColourCount; ++i) EXPECT_EQ(installer_.getThemeColour(i), kColourUnset);

    // The second half starts from an empty description, so the false theme is gone when the empty
    // one is read.
    installer_.description = PXML();
    load("<R><ColourTheme/></R>");
    installer_.readColourTheme();
    EXPECT_TRUE(installer_.hasColourTheme());
}

// No ColourTheme element is given here. The one colour of dialog B is enough for
// applyThemeDefaults to turn colours on, yet dialog A and its text stay unset because there is no
// theme colour to fill them with.
TEST_F(ColourTheme_, WithoutThemeADialogColourTurnsColoursOn) {
    ASSERT_EQ(loadDialogs(withDialogs(R"(<A><Text x="0" y="0">t</Text></A><B BkgColour="FFFFFF"/>)")), 0);
    installer_.applyThemeDefaults();
    EXPECT_TRUE(installer_.hasColourTheme());
    EXPECT_EQ(dialog(0).backgroundColour, kColourUnset);
    EXPECT_EQ(dialog(0).staticElements[0]->layout.colours[0], kColourUnset);  // nothing filled
    // The second argument picks a sub-dialog, and -1 stands for the dialog itself. Opaque white is
    // 0xFFFFFFFF and so stays distinct from unset. A sub-dialog or a dialog that does not exist,
    // such as 5 or 2 here, answers unset.
    EXPECT_EQ(installer_.getDialogColours(1, -1).first, 0xFFFFFFFF);
    EXPECT_EQ(installer_.getDialogColours(0, 5).first, kColourUnset);
    EXPECT_EQ(installer_.getDialogColours(2, -1).second, kColourUnset);

    // The dialogs, the flag and the description of the first half are all reset, so that the last
    // check shows applyThemeDefaults leaving colours off when no dialog names one.
    installer_.dialogs.destroy();
    installer_.useColourTheme = false;
    installer_.description = PXML();
    ASSERT_EQ(loadDialogs(withDialogs("<A/>")), 0);
    installer_.applyThemeDefaults();
    EXPECT_FALSE(installer_.hasColourTheme());
}

// Every theme colour gets its own value: slot checks then name the source.
void fillTheme(Installer& installer) {
    // Writes the theme directly instead of through readColourTheme, so both the flag and the
    // colours have to be set here.
    installer.useColourTheme = true;
    // The index goes into the lowest byte under full opacity: colour 5 becomes 0xFF000005, which
    // cannot be taken for unset.
    for (int32_t i = 0; i < kThemeColourCount; ++i) installer.colourTheme.colours[i] = 0xFF000000 + i;
}

// The value fillTheme gives to the colour at `index`; the two formulas must stay the same.
constexpr int64_t theme(int32_t index) { return 0xFF000000 + index; }

// Filling touches only what the description left unset. The dialog, one text, one field and one
// button each name a colour of their own, and these must survive while the slots around them take
// theme values. CheckBox and button versions are left at 0 here.
TEST_F(ColourTheme_, FillsStaticElementsFieldsAndButtons) {
    ASSERT_EQ(loadDialogs(withDialogs(R"(
        <D FgColour="ABCDEF">
          <Text x="0" y="0" FgColour="010101">t</Text><Rect/><Image/><SlideShow/><HLine/><Border/><Progress/><List/>
          <RichEditText/><TaskLB/><HtmlEditText/><PlainEditText/>
          <Field Type="EditBox" LabelColour="020202">A</Field>
          <Field Type="CheckBox">B</Field>
          <Button x="0" y="0" LinkStyle="1">Link</Button>
          <Button x="0" y="0" ActiveBkgColour="030303">Plain</Button>
        </D>)",
                                      "")),
              0);
    // The theme comes after the dialogs are read and before the defaults are applied, since
    // applyThemeDefaults copies the theme's values into the slots.
    fillTheme(installer_);
    installer_.applyThemeDefaults();
    const DialogDescription& d = dialog(0);
    EXPECT_EQ(d.backgroundColour, theme(kThemeDialogBackground));
    EXPECT_EQ(d.foregroundColour, 0xFFEFCDAB);  // its own
    const int64_t bkg = theme(kThemeDialogBackground);
    struct Expected {
        int64_t slot0, slot1;
    };
    // In the order of the elements in the description. Slot 0 is the background and slot 1 the
    // foreground. Pictures get no foreground, lines and borders no background. The Rect takes
    // ActiveText although the dialog has its own foreground ABCDEF: that one is not passed on to
    // static elements.
    const Expected expected[] = {
        {bkg, 0xFF010101},                                                         // Text (own foreground)
        {bkg, theme(kThemeActiveText)},                                            // Rect
        {bkg, kColourUnset},                                                       // Image
        {bkg, kColourUnset},                                                       // SlideShow
        {kColourUnset, theme(kThemeStaticElements)},                               // HLine
        {kColourUnset, theme(kThemeStaticElements)},                               // Border
        {theme(kThemeProgressBarBackground), theme(kThemeProgressBarForeground)},  // Progress
        {theme(kThemeListBackground), theme(kThemeActiveText)},                    // List
        {theme(kThemeListBackground), kColourUnset},                               // RichEditText
        {theme(kThemeListBackground), kColourUnset},                               // TaskLB
        {theme(kThemeListBackground), kColourUnset},                               // HtmlEditText
        {theme(kThemeListBackground), kColourUnset},                               // PlainEditText
    };
    // Stops the test on another count, because the loop indexes both the elements and the table up
    // to 11.
    ASSERT_EQ(d.staticElements.count(), 12);
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(d.staticElements[i]->layout.colours[0], expected[i].slot0) << i;
        EXPECT_EQ(d.staticElements[i]->layout.colours[1], expected[i].slot1) << i;
    }

    // FieldForeground is set: labels take the dialog's foreground.
    const int64_t* edit = d.fields[0]->layout.colours;
    // The field's own LabelColour wins over the dialog's foreground.
    EXPECT_EQ(edit[1], 0xFF020202);
    EXPECT_EQ(edit[0], theme(kThemeFieldBackground));
    // An ordinary field uses slots 2 and 3 for its input box, 4 and 5 for its button, 6 and 7 for
    // its invalid state. Slot 8 stays unset.
    EXPECT_EQ(edit[2], theme(kThemeInputBoxBackground));
    EXPECT_EQ(edit[3], theme(kThemeInputBoxText));
    EXPECT_EQ(edit[4], theme(kThemeButtonsBackground));
    EXPECT_EQ(edit[5], theme(kThemeButtonsText));
    EXPECT_EQ(edit[6], theme(kThemeInvalidFieldBackground));
    EXPECT_EQ(edit[7], theme(kThemeInvalidFieldForeground));
    EXPECT_EQ(edit[8], kColourUnset);
    EXPECT_EQ(d.fields[1]->layout.colours[1], d.foregroundColour);  // CheckBox version 0: an ordinary field

    const int64_t* link = d.buttons[0]->layout.colours;
    // A link differs from a plain button in its text colour only; its background and active
    // colours are those of the other buttons.
    EXPECT_EQ(link[1], theme(kThemeLinkButtons));
    EXPECT_EQ(link[0], theme(kThemeButtonsBackground));
    EXPECT_EQ(link[3], theme(kThemeActiveButtonsText));
    EXPECT_EQ(link[2], theme(kThemeActiveButtonsBackground));
    EXPECT_EQ(link[8], kColourUnset);
    EXPECT_EQ(d.buttons[1]->layout.colours[1], theme(kThemeButtonsText));
    // ActiveBkgColour fills slot 2, so the theme's active background is not used.
    EXPECT_EQ(d.buttons[1]->layout.colours[2], 0xFF030303);
}

// Only four theme colours are set, so the more specific ones are missing and each slot has to fall
// back on a more general colour.
TEST_F(ColourTheme_, FieldAndButtonRulesWithoutSomeThemeColours) {
    ASSERT_EQ(loadDialogs(withDialogs(R"(<D><Field Type="EditBox">A</Field><Button x="0" y="0">B</Button></D>)")), 0);
    installer_.useColourTheme = true;
    installer_.colourTheme.colours[kThemeActiveText] = 0xFF111111;
    installer_.colourTheme.colours[kThemeDialogBackground] = 0xFF222222;
    installer_.colourTheme.colours[kThemeButtonsText] = 0xFF333333;
    installer_.colourTheme.colours[kThemeButtonsBackground] = 0xFF444444;
    installer_.applyThemeDefaults();
    const int64_t* field = dialog(0).fields[0]->layout.colours;
    EXPECT_EQ(field[1], 0xFF111111);  // no FieldForeground: ActiveText
    EXPECT_EQ(field[0], 0xFF222222);  // no FieldBackground: the dialog's background
    const int64_t* button = dialog(0).buttons[0]->layout.colours;
    // The active slots 3 and 2 repeat the button's normal text (slot 1) and background (slot 0).
    EXPECT_EQ(button[3], 0xFF333333);  // no active colours: the button's own
    EXPECT_EQ(button[2], 0xFF444444);
}

// With version 1 controls the same slots carry other meanings, so code that reads a slot must know
// the control's version.
TEST_F(ColourTheme_, VersionOneControls) {
    ASSERT_EQ(loadDialogs(withDialogs(R"(
        <D Special="HasSubDialogs">
          <Field Type="RadioButtons">R</Field>
          <Button x="0" y="0" Default="1">Default</Button>
          <Button x="0" y="0" Style="Back">Glyph</Button>
          <Button x="0" y="0">Plain</Button>
          <SubDialogs><S><Text x="0" y="0">t</Text></S></SubDialogs>
        </D>)",
                                      R"(<UIConfiguration><CheckBoxVersion>1</CheckBoxVersion>
          <RadioButtonVersion>1</RadioButtonVersion><DialogButtonsVersion>1</DialogButtonsVersion>
          </UIConfiguration><ExitConfirmation><Text x="0" y="0">Sure?</Text></ExitConfirmation>)")),
              0);
    // Has to run before applyThemeDefaults, which picks the slot layout by these versions.
    installer_.readUIConfiguration();
    fillTheme(installer_);
    installer_.applyThemeDefaults();
    const DialogDescription& d = dialog(0);
    const int64_t* radio = d.fields[0]->layout.colours;
    // Slots 0 and 1 are the unchecked state, 2 and 3 the checked one, 4 the check mark and 5 the
    // pad under the pointer. Slot 6, an invalid-state colour in an ordinary field, is unused here.
    EXPECT_EQ(radio[1], theme(kThemeCheckBoxTextOff));
    EXPECT_EQ(radio[0], theme(kThemeCheckBoxPadOff));
    EXPECT_EQ(radio[3], theme(kThemeCheckBoxTextOn));
    EXPECT_EQ(radio[2], theme(kThemeCheckBoxPadOn));
    EXPECT_EQ(radio[5], theme(kThemeCheckBoxPadHovered));
    EXPECT_EQ(radio[4], theme(kThemeCheckBoxCheckMark));
    EXPECT_EQ(radio[6], kColourUnset);

    // A button marked Default takes the theme's separate default colours, and slot 8, unset in
    // version 0, now holds the disabled background.
    const int64_t* byDefault = d.buttons[0]->layout.colours;
    EXPECT_EQ(byDefault[1], theme(kThemeDefaultButtonText));
    EXPECT_EQ(byDefault[0], theme(kThemeDefaultButtonBackground));
    EXPECT_EQ(byDefault[3], theme(kThemeDefaultActiveButtonText));
    EXPECT_EQ(byDefault[2], theme(kThemeDefaultActiveButtonBackground));
    EXPECT_EQ(byDefault[8], theme(kThemeDisabledButtonsBackground));
    // A button with a Style such as Back takes InactiveText in slot 0, where a plain one takes
    // ButtonsBackground.
    EXPECT_EQ(d.buttons[1]->layout.colours[0], theme(kThemeInactiveText));
    EXPECT_EQ(d.buttons[2]->layout.colours[0], theme(kThemeButtonsBackground));
    EXPECT_EQ(d.buttons[2]->layout.colours[3], theme(kThemeActiveButtonsText));

    // Sub-dialogs and the exit confirmation are filled as well.
    ASSERT_EQ(d.subDialogs.count(), 1);
    EXPECT_EQ(d.subDialogs[0].backgroundColour, theme(kThemeDialogBackground));
    EXPECT_EQ(d.subDialogs[0].staticElements[0]->layout.colours[1], theme(kThemeActiveText));
    EXPECT_EQ(installer_.exitConfirmation.backgroundColour, theme(kThemeDialogBackground));
    EXPECT_EQ(installer_.exitConfirmation.staticElements[0]->layout.colours[1], theme(kThemeActiveText));
}

// Style words may come in any order, versions may be negative, and just the first UIConfiguration
// element counts: the 9 of the second is ignored.
TEST_F(ColourTheme_, UIConfiguration) {
    load(R"(<R><UIConfiguration><DialogsStyle>hidden;frameless</DialogsStyle>
              <DialogButtonsVersion>1</DialogButtonsVersion><LinkButtonsVersion>2</LinkButtonsVersion>
              <CheckBoxVersion>x1</CheckBoxVersion><ProgressBarVersion/><RadioButtonVersion>-3</RadioButtonVersion>
              <DirectoryFieldVersion>4</DirectoryFieldVersion><EditBoxFieldVersion>5</EditBoxFieldVersion>
              <DropDownFieldVersion>6</DropDownFieldVersion></UIConfiguration>
            <UIConfiguration><DialogButtonsVersion>9</DialogButtonsVersion></UIConfiguration></R>)");
    // Presets that differ from 0 show that an element with a bad or empty value writes 0 and does
    // not leave the old number.
    installer_.uiConfiguration.ProgressBarVersion = 7;
    installer_.uiConfiguration.CheckBoxVersion = 7;
    EXPECT_EQ(installer_.readUIConfiguration(), 0);
    const UIConfiguration& ui = *installer_.getUIConfiguration();
    EXPECT_EQ(ui.DialogsStyle, kDialogsFrameless | kDialogsHidden);
    EXPECT_EQ(ui.DialogButtonsVersion, 1);  // the first element only
    EXPECT_EQ(ui.LinkButtonsVersion, 2);
    EXPECT_EQ(ui.CheckBoxVersion, 0);
    EXPECT_EQ(ui.ProgressBarVersion, 0);
    EXPECT_EQ(ui.RadioButtonVersion, -3);
    EXPECT_EQ(ui.DirectoryFieldVersion, 4);
    EXPECT_EQ(ui.EditBoxFieldVersion, 5);
    EXPECT_EQ(ui.DropDownFieldVersion, 6);
    // Text that is not wholly an integer is refused as a whole: "x1" does not become 1.
    EXPECT_EQ(console_.count("WARNING: Failed parsing value of CheckBoxVersion (integer expected, got: x1)"), 1);
}

}  // namespace
