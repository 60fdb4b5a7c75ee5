// The element parsers of one dialog: fields (with their disk-space
// triggers), static elements, buttons and triggers.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/dialog_test_support.h"

namespace {

// Feeds small pieces of dialog XML through the description loader and checks the records that come
// out, along with the warnings logged on the way. The tests build the children of a dialog as
// text, have loadDialog wrap and load them, and then read the fields, static elements, buttons or
// triggers of the returned record. The fixture's installer and console are shared state: settings
// that affect parsing must be made before the load, and a test that loads more than once has to
// clear them in between.
class ElementParsers : public DescriptionTest {
protected:
    // Loads one dialog "D" with `body` as its children (no default buttons);
    // its record.
    DialogDescription& loadDialog(const std::string& body) {
        // The default buttons are switched off so that the button counts cover just what a test
        // declares. EXPECT stands here because the fatal ASSERT macros need a function that
        // returns void.
        EXPECT_EQ(loadDialogs(withDialogs("<D>" + body + "</D>",
                                          "<Installation><GlobalSettings><GenerateDefaultButtons>0"
                                          "</GenerateDefaultButtons></GlobalSettings></Installation>")),
                  0);
        return dialog(0);
    }
};

// ---------------------------------------------------------------- fields

TEST_F(ElementParsers, FieldTypes) {
    struct Case {
        const char* type;
        int32_t expected;
    };
    // The odd spellings show that type names match in any case. An unknown or empty type gives 0.
    const Case cases[] = {
        {"Directory", 30},   {"checkbox", 31},      {"RadioButtons", 32}, {"InstallParameter", 34},
        {"editbox", 36},     {"PASSWORD", 37},      {"DiskSpace", 38},    {"TextWithLinks", 40},
        {"DropdownList", 41}, {"Slider", 0},        {"", 0},
    };
    std::string body;
    for (const Case& c : cases) body += std::string("<Field Type=\"") + c.type + "\">V</Field>";
    body += "<Field>NOTYPE</Field>";
    const DialogDescription& d = loadDialog(body);
    // One more than the table, for the field without a Type. Fields of unknown type are kept too,
    // so the indexes follow the order of the elements.
    ASSERT_EQ(d.fields.count(), static_cast<int32_t>(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(d.fields[static_cast<int32_t>(i)]->type, cases[i].expected) << cases[i].type;
    EXPECT_EQ(d.fields[d.fields.count() - 1]->type, kFieldNone);
}

TEST_F(ElementParsers, FieldAttributes) {
    // The first field sets nearly everything, with mixed case and odd numbers on purpose. The
    // second leaves most out to show the defaults.
    const DialogDescription& d = loadDialog(R"(
        <field Type="Directory" Label="Folder:" x="10" y=" 20px" w="-5" h="30" Content="a;b" Condition="[C]"
               Description="da;db" Enable="[E1]|[E2]" ValidationVariable="VALID" Tooltip="tip" Style="s"
               HAlign="CENTER" VAlign="bottom" LangID="3" DescLangID="x4" TooltipLangID="5" ContentLangID="+6"
               FontSize="12" FontWeight="Bold" LabelColour="010203" InputBkgColour="0000FF" InputFgColour="00FF00"
               ButtonBkgColour="111111" ButtonFgColour="222222" InvalidBkgColour="FF0000" InvalidFgColour="00FFFF"
               AlignPositionX="7" Details="accesscheck">INSTALL_DIR</field>
        <Field FontSize="12pt" FontWeight="bold" Details="PathValidation;AccessCheck;Other"/>)");
    ASSERT_EQ(d.fields.count(), 2);
    const FieldDescription& f = *d.fields[0];
    EXPECT_STREQ(f.variable, "INSTALL_DIR");
    EXPECT_STREQ(f.label, "Folder:");
    EXPECT_EQ(f.layout.x, 10);
    // Coordinates are read leniently: the blank before and the unit after the number are ignored.
    // A font size with a unit is refused, as the second field shows.
    EXPECT_EQ(f.layout.y, 20);
    EXPECT_EQ(f.layout.w, -5);
    EXPECT_EQ(f.layout.h, 30);
    EXPECT_STREQ(f.content, "a;b");
    EXPECT_STREQ(f.condition, "[C]");
    EXPECT_STREQ(f.description, "da;db");
    EXPECT_STREQ(f.enable, "[E1]|[E2]");
    EXPECT_STREQ(f.validationVariable, "VALID");
    EXPECT_EQ(f.tooltip, "tip");
    EXPECT_EQ(f.style, "s");
    EXPECT_EQ(f.layout.hAlign, kAlignCenter);
    EXPECT_EQ(f.layout.vAlign, kAlignBottom);
    EXPECT_EQ(f.langId, 3);
    // "x4" does not start with a number, so the id stays at -1, the same as when it is absent. A
    // leading plus sign, as in "+6", is accepted.
    EXPECT_EQ(f.descLangId, -1);
    EXPECT_EQ(f.tooltipLangId, 5);
    EXPECT_EQ(f.contentLangId, 6);
    EXPECT_EQ(f.layout.fontSize, 12);
    EXPECT_EQ(f.layout.fontWeight, kFontWeightBold);
    EXPECT_EQ(f.layout.colours[0], kColourUnset);  // the theme's slot
    // Colours are written as red, green, blue but stored with red in the lowest byte and an opaque
    // top byte: 010203 becomes 0xFF030201, and 0000FF becomes 0xFFFF0000.
    EXPECT_EQ(f.layout.colours[1], 0xFF030201);
    EXPECT_EQ(f.layout.colours[2], 0xFFFF0000);
    EXPECT_EQ(f.layout.colours[3], 0xFF00FF00);
    EXPECT_EQ(f.layout.colours[4], 0xFF111111);
    EXPECT_EQ(f.layout.colours[5], 0xFF222222);
    EXPECT_EQ(f.layout.colours[6], 0xFF0000FF);
    EXPECT_EQ(f.layout.colours[7], 0xFFFFFF00);
    // Slots 8 and 9 have no attribute in this element; they come out equal to the two
    // invalid-input colours in slots 6 and 7.
    EXPECT_EQ(f.layout.colours[8], f.layout.colours[6]);
    EXPECT_EQ(f.layout.colours[9], f.layout.colours[7]);
    EXPECT_EQ(f.layout.alignPositionX, 7);
    // The Style text of a field is kept as text in `style`; it sets no bits in the layout.
    EXPECT_EQ(f.layout.style, 0);
    EXPECT_EQ(f.details, kFieldAccessCheck);

    const FieldDescription& bare = *d.fields[1];
    EXPECT_STREQ(bare.variable, "");
    // Missing coordinates of a field are -1, unlike those of a static element, which are 0.
    EXPECT_EQ(bare.layout.x, -1);
    EXPECT_EQ(bare.layout.h, -1);
    // A missing tooltip is null, while the missing variable above reads as an empty text.
    EXPECT_TRUE(bare.tooltip.isNull());
    EXPECT_EQ(bare.langId, -1);
    EXPECT_EQ(bare.layout.fontSize, -1);
    // Font weights are case-sensitive: "bold" is not "Bold" and leaves the weight at 0.
    EXPECT_EQ(bare.layout.fontWeight, 0);
    // Details is a list split at semicolons. The unknown word adds no flag and does not spoil the
    // others.
    EXPECT_EQ(bare.details, kFieldPathValidation | kFieldAccessCheck);
    EXPECT_EQ(console_.count("WARNING: Failed parsing value of FontSize (integer expected, got: 12pt)"), 1);
}

TEST_F(ElementParsers, TrackedFieldsGetDiskSpaceTriggersFirst) {
    // Must come before the load, as the triggers are made while the fields are parsed.
    installer_.diskSpace.trackVariable("INSTALL_DIR");
    const DialogDescription& d = loadDialog(R"(
        <Trigger EvaluateOn="Start" Variable="X" Value="1"/>
        <Field Type="EditBox">OTHER</Field>
        <Field Type="Directory">INSTALL_DIR</Field>
        <Field Type="Directory"/>)");
    // One made for INSTALL_DIR and one declared. The untracked OTHER and the field without a
    // variable add none.
    ASSERT_EQ(d.triggers.count(), 2);
    const TriggerDescription& space = d.triggers[0];
    EXPECT_EQ(space.evaluateOn, kTriggerOnStart | kTriggerOnDynamic | kTriggerOnEnd);
    EXPECT_EQ(space.type, kTriggerDiskSpaceUpdate);
    EXPECT_STREQ(space.variable, "INSTALL_DIR");
    // The value is a reference to the variable, so it stands for whatever the variable holds when
    // the trigger is evaluated.
    EXPECT_STREQ(space.value, "[INSTALL_DIR]");
    EXPECT_STREQ(space.condition, "");
    EXPECT_TRUE(space.text.isNull());
    EXPECT_EQ(space.updateList, 0);
    EXPECT_STREQ(d.triggers[1].variable, "X");  // the declared one follows
}

// ---------------------------------------------------------------- static elements

TEST_F(ElementParsers, StaticElementTags) {
    // The order matters: the check below expects the type of entry i to be kStaticText + i. The
    // lower-case `rect` shows that tags match in any case.
    const char* tags[] = {"Text", "Image",  "HLine",     "RichEditText", "Progress",      "List",
                          "TaskLB", "Border", "SlideShow", "HtmlEditText", "PlainEditText", "rect"};
    // These elements come first to show that they neither become static elements nor shift the
    // indexes of those that follow.
    std::string body = "<Field>F</Field><Button x=\"1\" y=\"1\">B</Button><Unknown/><Trigger/>";
    for (const char* tag : tags) body += std::string("<") + tag + " x=\"1\"/>";
    const DialogDescription& d = loadDialog(body);
    ASSERT_EQ(d.staticElements.count(), 12);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(d.staticElements[i]->type, kStaticText + i) << tags[i];
    EXPECT_EQ(console_.count("WARNING: The initialization of the RichEditText could be very slow, use the "
                             "HtmlEditText instead"),
              1);
}

TEST_F(ElementParsers, StaticElementAttributes) {
    const DialogDescription& d = loadDialog(R"(
        <Text Name="title" Condition="[C]" Details="bold" LangID="4" x="5" y="6" w="7" h="8" HAlign="right"
              VAlign="center" FontSize="12pt" FontWeight="Light" BkgColour="FFFFFF" FgColour="000000">one\ntwo\n</Text>
        <Image LangID="5" FontSize="14"/>)");
    ASSERT_EQ(d.staticElements.count(), 2);
    const StaticElementDescription& text = *d.staticElements[0];
    EXPECT_STREQ(text.text, "one\r\ntwo\r\n");
    // In the raw string, \n is a backslash and an n. Each such pair becomes a carriage return and
    // a line feed, two characters for two, so the length stays at 10.
    EXPECT_EQ(std::string(text.text).size(), std::string("one\\ntwo\\n").size());
    EXPECT_STREQ(text.name, "title");
    EXPECT_STREQ(text.condition, "[C]");
    // Here Details is kept as it was written, where a field turns it into flags.
    EXPECT_STREQ(text.details, "bold");
    EXPECT_EQ(text.langId, 4);
    EXPECT_EQ(text.layout.x, 5);
    EXPECT_EQ(text.layout.h, 8);
    EXPECT_EQ(text.layout.hAlign, kAlignRight);
    EXPECT_EQ(text.layout.vAlign, kAlignCenter);
    EXPECT_EQ(text.layout.fontSize, -1);
    EXPECT_EQ(text.layout.fontWeight, kFontWeightLight);
    // Opaque white has all bits set, so the mark for an unset colour has to be a different value.
    EXPECT_EQ(text.layout.colours[0], 0xFFFFFFFF);  // opaque white, not unset
    EXPECT_EQ(text.layout.colours[1], 0xFF000000);
    EXPECT_EQ(text.layout.colours[2], kColourUnset);
    EXPECT_EQ(console_.count("WARNING: Failed parsing value of FontSize (integer expected, got: 12pt)"), 1);

    const StaticElementDescription& image = *d.staticElements[1];
    // An element without text has a null pointer here, not an empty string, so readers must check
    // before using it.
    EXPECT_EQ(image.text, nullptr);
    EXPECT_EQ(image.langId, -1);  // no text, so no language id
    EXPECT_EQ(image.layout.x, 0);
    EXPECT_EQ(image.layout.fontSize, 14);
}

// ---------------------------------------------------------------- buttons

TEST_F(ElementParsers, ButtonCases) {
    struct Case {
        const char* label;
        const char* attributes;
        int32_t flags;
        int32_t shift;
        const char* action;
    };
    // Flag 0x1 comes with a dialog shift and 0x2 with an action, even an empty one. Names match in
    // any case. Next, Customize and Express override a declared shift or supply one, Back keeps a
    // declared shift, and Cancel replaces its declared action. The three switches together give
    // 0x1C, that is 0x4 + 0x8 + 0x10, and Next also sets 0x10. A Disableable of 2 does not count
    // as on.
    const Case cases[] = {
        {"plain", "", 0, 0, ""},
        {"next", R"(Name="next" DialogShift="-3")", 0x11, 1, ""},
        {"back declared", R"(Name="Back" DialogShift="-2")", 0x1, -2, ""},
        {"back", R"(Name="back")", 0x1, -1, ""},
        {"forward", R"(Name="Forward")", 0x1, 1, ""},
        {"cancel", R"(Name="cancel" Action="OpenURL https://example.com")", 0x2, 0, "Cancel"},
        {"help", R"(Name="HELP")", 0x2, 0, "Help"},
        {"customize", R"(Name="Customize" DialogShift="4")", 0x3, 1, "[CUSTOMIZE]='1'"},
        {"express", R"(Name="Express")", 0x3, -1, "[CUSTOMIZE]='0'"},
        {"return", R"(Action="returnfromexit")", 0x3, 0, "returnfromexit"},
        {"exit list", R"(Action="ExitConfirmed;Cancel")", 0x2, 0, "ExitConfirmed;Cancel"},
        {"empty action", R"(Action="")", 0x2, 0, ""},
        {"shift", R"(DialogShift="2")", 0x1, 2, ""},
        {"switches", R"(Disableable="1" LinkStyle="1" Default="5")", 0x1C, 0, ""},
        {"switches off", R"(Disableable="2" LinkStyle="0" Default="0")", 0, 0, ""},
        {"other name", R"(Name="Install")", 0, 0, ""},
    };
    std::string body;
    // The coordinates are needed, since a button without them is dropped. The labels of the cases
    // are not part of the XML; they only name a failing case.
    for (const Case& c : cases) body += std::string("<Button x=\"1\" y=\"2\" ") + c.attributes + ">&amp;Install</Button>";
    const DialogDescription& d = loadDialog(body);
    ASSERT_EQ(d.buttons.count(), static_cast<int32_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ButtonDescription& button = *d.buttons[static_cast<int32_t>(i)];
        EXPECT_EQ(button.flags, cases[i].flags) << cases[i].label;
        EXPECT_EQ(button.dialogShift, cases[i].shift) << cases[i].label;
        EXPECT_STREQ(button.action, cases[i].action) << cases[i].label;
    }
    const ButtonDescription& plain = *d.buttons[0];
    // The entity is decoded, so the caption starts with a plain ampersand.
    EXPECT_STREQ(plain.caption, "&Install");
    EXPECT_EQ(plain.layout.x, 1);
    EXPECT_EQ(plain.layout.y, 2);
    // No size was declared: 80 by 30 is the default for buttons.
    EXPECT_EQ(plain.layout.w, 80);
    EXPECT_EQ(plain.layout.h, 30);
    EXPECT_EQ(plain.langId, -1);
}

TEST_F(ElementParsers, ButtonLayoutStyleAndColours) {
    const DialogDescription& d = loadDialog(R"(
        <Button x="1" y="2" w="90" h="25" LangID="8" HAlign="center" VAlign="TOP" Style="exit" FontSize="11"
                FontWeight="Normal" Condition="[C]" EnableCondition="[E]" BkgColour="010101" FgColour="020202"
                ActiveBkgColour="030303" ActiveFgColour="040404">A</Button>
        <Button x="1" y="2" HAlign="Right" VAlign="bottom" Style="Exit;Back;Unknown">B</Button>
        <Button x="1" y="2" Style="LanguageMenu">C</Button>)");
    ASSERT_EQ(d.buttons.count(), 3);
    const ButtonDescription& a = *d.buttons[0];
    EXPECT_EQ(a.layout.w, 90);
    EXPECT_EQ(a.layout.h, 25);
    EXPECT_EQ(a.langId, 8);
    EXPECT_EQ(a.layout.hAlign, 0);  // no centred buttons
    EXPECT_EQ(a.layout.vAlign, kAlignTop);
    EXPECT_EQ(a.layout.style, 0);   // style words are case-sensitive
    EXPECT_EQ(a.layout.fontSize, 11);
    EXPECT_EQ(a.layout.fontWeight, kFontWeightNormal);
    EXPECT_STREQ(a.condition, "[C]");
    EXPECT_STREQ(a.enableCondition, "[E]");
    // Slots 0 to 3 are the normal and then the active colours, background before foreground.
    EXPECT_EQ(a.layout.colours[0], 0xFF010101);
    EXPECT_EQ(a.layout.colours[3], 0xFF040404);
    EXPECT_EQ(a.layout.colours[4], kColourUnset);
    const ButtonDescription& b = *d.buttons[1];
    EXPECT_EQ(b.layout.hAlign, kAlignRight);
    EXPECT_EQ(b.layout.vAlign, kAlignBottom);
    // Of a list of styles both known words are kept, although the message says that one is
    // allowed. The error is logged once for the button, and "exit" in the first button causes
    // none.
    EXPECT_EQ(b.layout.style, kButtonStyleExit | kButtonStyleBack);
    EXPECT_EQ(console_.count("ERROR: A button's style can be only one of the following \"Exit\", \"Iconize\", "
                             "\"Back\", \"Forward\" or \"Language\""),
              1);
    EXPECT_EQ(d.buttons[2]->layout.style, kButtonStyleLanguageMenu);
}

TEST_F(ElementParsers, ButtonsDropped) {
    // The two lengths lie on either side of the limit: an action of 511 characters is kept, one of
    // 512 is not.
    const std::string longAction(512, 'a');
    const std::string fullAction(511, 'b');
    const std::string longCaption(200, 'c');
    const DialogDescription& d = loadDialog(
        R"(<Button y="2">No x</Button><Button x="1">No y</Button><Button x="1" y="2" Action="Cancel"></Button>
           <Button x="1" y="2" Action="Cancel"/>
           <Button x="1" y="2" Action=")" + longAction + R"(">Too long</Button>
           <Button x="1" y="2" Name="Cancel" Action=")" + longAction + R"(">Replaced</Button>
           <Button x="1" y="2" Action=")" + fullAction + R"(">Fits</Button>
           <Button x="1" y="2">)" + longCaption + R"(</Button>)");
    // Of the eight buttons two remain. "Replaced" survives its overlong action because the name
    // Cancel puts the short "Cancel" in its place before the length counts.
    ASSERT_EQ(d.buttons.count(), 2);
    EXPECT_STREQ(d.buttons[0]->caption, "Replaced");
    EXPECT_STREQ(d.buttons[0]->action, "Cancel");
    EXPECT_EQ(std::string(d.buttons[1]->action), fullAction);
    EXPECT_EQ(console_.count("WARNING: Button tag with no specified coordinates"), 2);
    EXPECT_EQ(console_.count("WARNING: Button \"Too long\" skipped: its action has 512 characters"), 1);
    EXPECT_EQ(console_.count("WARNING: Button skipped: its caption has 200 characters"), 1);
    // The total of 2 + 1 + 1 shows that no other warning was logged.
    EXPECT_EQ(console_.count("WARNING"), 4);  // the empty buttons go silently
}

// ---------------------------------------------------------------- triggers

TEST_F(ElementParsers, TriggerTypes) {
    struct Case {
        const char* type;
        int32_t expected;
        bool needsValue;
    };
    // `needsValue` marks the types that are dropped without a Value attribute. DiskSpaceUpdate
    // cannot be asked for by name: it is read as an unknown type, although tracked fields do get
    // such a trigger.
    const Case cases[] = {
        {"VarChange", 0, true},        {"RunActions", 1, true},   {"varreset", 2, false},
        {"VarRecalculation", 3, false}, {"StringReplace", 4, true}, {"FileCheck", 5, true},
        {"ui", 6, true},               {"FreeMemory", 7, false},  {"DebugExpression", 8, true},
        {"ReadRegistry", 10, true},    {"DirectoryAccess", 11, false}, {"ShowMessage", 12, true},
        {"PathCompare", 13, false},    {"EXITCODE", 14, true},    {"DiskSpaceUpdate", 0, true},
        {"Bogus", 0, true},
    };
    for (const Case& c : cases) {
        // Each round starts from an empty description, dialog list and console. Otherwise
        // dialog(0) and the message counts could still be those of the round before.
        installer_.description = PXML();
        installer_.dialogs.destroy();
        console_.clear();
        const std::string type = std::string("Type=\"") + c.type + "\"";
        // The first trigger has no Value, the second an empty one, which counts as given.
        const DialogDescription& d = loadDialog("<Trigger EvaluateOn=\"Start\" " + type + "/><Trigger EvaluateOn=\"End\" " +
                                                type + " Value=\"\"/>");
        // With a value the trigger is always kept; without one only when its type needs none.
        ASSERT_EQ(d.triggers.count(), c.needsValue ? 1 : 2) << c.type;
        // The last trigger is the one with the Value attribute, whether or not the first was kept.
        EXPECT_EQ(d.triggers[d.triggers.count() - 1].type, c.expected) << c.type;
        EXPECT_EQ(console_.count("WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: D)"),
                  c.needsValue ? 1 : 0)
            << c.type;
        // VarChange and unknown types share the number 0, so the name has to tell them apart. The
        // warning comes twice because the type is read before a trigger without a value is
        // dropped.
        const bool unknown = c.expected == 0 && std::string(c.type) != "VarChange";
        EXPECT_EQ(console_.count(std::string("WARNING: Unrecognized trigger type = ") + c.type + " (Parent dlg name: D)"),
                  unknown ? 2 : 0)
            << c.type;
    }
}

TEST_F(ElementParsers, TriggerFields) {
    // The limit for values lies between these two: 1023 characters fit, 1024 do not.
    const std::string longValue(1024, 'v');
    const std::string fullValue(1023, 'w');
    const DialogDescription& d = loadDialog(
        R"(<Trigger EvaluateOn="set;evaldlg;Button;later" Variable="A" Value="[B]" Condition="[C] == 1"
                    UpdateList="fields;buttons">text of the trigger</Trigger>
           <Trigger EvaluateOn="Dynamic;DlgEval;End;Start" Value="x"/>
           <Trigger EvaluateOn="" Value="x"/>
           <Trigger Value="x"/>
           <Trigger EvaluateOn="Start" Value=")" + longValue + R"("/>
           <Trigger EvaluateOn="Start" Value=")" + fullValue + R"("/>
           <Trigger EvaluateOn="Start" Type="VarReset" Variable="R"/>)");
    // Kept are the first two, the one with the full value and the VarReset, which needs no value.
    // Those with an empty or missing EvaluateOn and the one with the overlong value are dropped.
    ASSERT_EQ(d.triggers.count(), 4);
    const TriggerDescription& first = d.triggers[0];
    // The three known words give 0x10 + 0x8 + 0x1; "later" adds no bit, only a warning. Bits 0x1
    // and 0x8 come back in the 0xF of the second trigger, whose words are spelled differently.
    EXPECT_EQ(first.evaluateOn, 0x19);
    // A trigger without a Type is a VarChange, and no warning about its type is expected.
    EXPECT_EQ(first.type, kTriggerVarChange);
    EXPECT_STREQ(first.variable, "A");
    EXPECT_STREQ(first.value, "[B]");
    EXPECT_STREQ(first.condition, "[C] == 1");
    EXPECT_EQ(first.updateList, kUpdateFields | kUpdateButtons);
    EXPECT_EQ(first.text, "text of the trigger");
    EXPECT_EQ(console_.count("WARNING: Unrecognized trigger evaluation: later (Parent dlg name: D)"), 1);
    EXPECT_EQ(d.triggers[1].evaluateOn, 0xF);
    EXPECT_TRUE(d.triggers[1].text.isNull());
    EXPECT_EQ(std::string(d.triggers[2].value), fullValue);
    EXPECT_EQ(d.triggers[3].type, kTriggerVarReset);
    // The message speaks of type and value, yet here it is logged for the two triggers that have a
    // value but no time of evaluation.
    EXPECT_EQ(console_.count("WARNING: Extracted a trigger with no type nor specified value"), 2);
    EXPECT_EQ(console_.count("WARNING: Trigger skipped: its value has 1024 characters"), 1);
}

}  // namespace
