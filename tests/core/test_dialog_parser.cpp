// The dialog description parser: dialog attributes and "Special" words, the
// default buttons, task lists and sub-dialogs, the exit confirmation.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/dialog_test_support.h"

namespace {

using DialogParser = DescriptionTest;

TEST_F(DialogParser, DialogAttributes) {
    // The button in the first dialog is there for a reason: without a declared button the parser
    // would add default ones and force the size to 500x390, hiding the parsed width and height.
    ASSERT_EQ(loadDialogs(withDialogs(R"(
        <Plain><Button x="1" y="1">Go</Button></Plain>
        <Sized w="300" h="abc" Condition="[A] == 1" AutoCondition="[B]" InstallerAlias="comp"
               BkgColour="FF8000" FgColour="Group:none" UseMainProgress="1 == 1" Retain="logo;;banner"/>
        <Faulty UseMainProgress="((("/>
        <Off UseMainProgress="1 == 2"/>)")),
              0);
    ASSERT_EQ(installer_.dialogs.count(), 4);
    const DialogDescription& plain = dialog(0);
    EXPECT_STREQ(plain.name, "Plain");
    EXPECT_EQ(plain.width, 760);
    EXPECT_EQ(plain.height, 520);
    // A missing attribute is stored as unset, overriding the 0x00FFFFFF that a fresh record
    // carries.
    EXPECT_EQ(plain.backgroundColour, kColourUnset);
    EXPECT_TRUE(plain.autoCondition.isNull());
    EXPECT_EQ(plain.useMainProgress, 0);
    EXPECT_GT(plain.node, 0);

    const DialogDescription& sized = dialog(1);
    EXPECT_EQ(sized.width, 300);
    EXPECT_EQ(sized.height, 0);  // atoi of text without digits
    EXPECT_STREQ(sized.condition, "[A] == 1");
    EXPECT_EQ(sized.autoCondition, "[B]");
    EXPECT_EQ(sized.installerAlias, "comp");
    // The attribute is written red, green, blue, but stored with those bytes reversed under an
    // opaque top byte: FF 80 00 becomes 0xFF, 00, 80, FF.
    EXPECT_EQ(sized.backgroundColour, 0xFF0080FF);
    EXPECT_EQ(sized.foregroundColour, kColourUnset);  // no such group
    EXPECT_EQ(sized.useMainProgress, 1);
    // The empty piece between the two semicolons is dropped, so "logo;;banner" gives two names and
    // not three.
    ASSERT_EQ(sized.retain.count(), 2);
    EXPECT_EQ(sized.retain[0], "logo");
    EXPECT_EQ(sized.retain[1], "banner");
    EXPECT_EQ(dialog(2).useMainProgress, 1);  // a faulty condition (-1) counts
    EXPECT_EQ(dialog(3).useMainProgress, 0);
}

TEST_F(DialogParser, SpecialWords) {
    struct Case {
        const char* special;
        int32_t flags;
    };
    // Words match in any letter case, and "1" means the same as BadFinish. Words joined by
    // semicolons add their bits: busy (0x20) and AUTONEXT (0x4) give 0x24, while the unknown foo
    // adds nothing.
    const Case cases[] = {
        {"BadFinish", 0x1},    {"1", 0x1},          {"hassubdialogs", 0x2}, {"AutoNext", 0x4},
        {"FINISH", 0x8},       {"WeakCondition", 0x10}, {"Busy", 0x20},     {"Automated", 0x40},
        {"NoCaption", 0x80},   {"ShowUI", 0x100},   {"busy;AUTONEXT;foo", 0x24}, {"", 0},
    };
    for (const Case& c : cases) {
        load(withDialogs(std::string("<D Special=\"") + c.special + "\"/>"));
        // Messages from loading are dropped here, so the counts below concern only the reading of
        // this one element.
        console_.clear();
        const int32_t element = installer_.description.FindNextTag("D");
        // The element is read directly and not through readDialogs, so default buttons and sizes
        // play no part.
        const DialogDescription read = installer_.readDialogDescription(element);
        EXPECT_EQ(read.special, c.flags) << c.special;
        if (std::string(c.special) == "busy;AUTONEXT;foo") {
            EXPECT_EQ(console_.count("WARNING: Unknown dialog special attribute encontered: foo"), 1);
            EXPECT_EQ(console_.count("WARNING"), 1);
        }
        // The next round loads another document into the same installer, and its search for the
        // tag must not meet this one.
        installer_.description = PXML();
    }
    // A position outside the document gives the fresh dialog.
    const DialogDescription outside = installer_.readDialogDescription(-1);
    EXPECT_STREQ(outside.name, "");
    EXPECT_EQ(outside.width, 760);
}

// With no button declared anywhere, each dialog gets a line and a set of buttons laid out for a
// fixed size. That size replaces declared ones as well: 700x600 becomes 500x390.
TEST_F(DialogParser, DefaultButtonsWhenNoDialogDeclaresOne) {
    ASSERT_EQ(loadDialogs(withDialogs(R"(<welcome w="700" h="600"><Text x="1" y="2">Hi</Text></welcome>
                                         <Options w="700"/>)")),
              0);
    ASSERT_EQ(installer_.dialogs.count(), 2);
    for (int32_t d = 0; d < 2; ++d) {
        EXPECT_EQ(dialog(d).width, 500);
        EXPECT_EQ(dialog(d).height, 390);
        // The generated line is added after the declared elements, so it is the last one even in
        // the dialog that already has a text.
        const StaticElementDescription& line = *dialog(d).staticElements.back();
        EXPECT_EQ(line.type, kStaticHLine);
        EXPECT_EQ(line.layout.x, 1);
        EXPECT_EQ(line.layout.y, 70);
        EXPECT_EQ(line.layout.w, -1);
        EXPECT_EQ(line.layout.h, 1);
        EXPECT_EQ(line.layout.hAlign, kAlignLeft);
        EXPECT_EQ(line.layout.vAlign, kAlignBottom);
        EXPECT_EQ(line.langId, -1);
        EXPECT_EQ(line.text, nullptr);
    }
    // "welcome" in lower case still has no &Back.
    ASSERT_EQ(dialog(0).buttons.count(), 2);
    ASSERT_EQ(dialog(1).buttons.count(), 3);

    struct Expected {
        const char* caption;
        const char* action;
        int32_t shift, flags, x, y, hAlign;
    };
    // Back comes last, so Next and Cancel keep positions 0 and 1 in dialogs that go without it.
    // The shift is the step through the dialogs: 1 forward, -1 back, 0 for a button that acts
    // instead. Next and Back are both right-aligned, 90 apart and 80 wide, which leaves a gap of
    // 10.
    const Expected expected[] = {
        {"&Next", "", 1, kButtonNavigates, 100, 50, kAlignRight},
        {"&Cancel", "Cancel", 0, kButtonHasAction, 20, 50, kAlignLeft},
        {"&Back", "", -1, kButtonNavigates, 190, 50, kAlignRight},
    };
    for (int32_t i = 0; i < 3; ++i) {
        const ButtonDescription& button = *dialog(1).buttons[i];
        EXPECT_STREQ(button.caption, expected[i].caption);
        EXPECT_STREQ(button.action, expected[i].action);
        EXPECT_EQ(button.dialogShift, expected[i].shift);
        EXPECT_EQ(button.flags, expected[i].flags);
        EXPECT_EQ(button.layout.x, expected[i].x);
        EXPECT_EQ(button.layout.y, expected[i].y);
        EXPECT_EQ(button.layout.w, 80);
        EXPECT_EQ(button.layout.h, 30);
        EXPECT_EQ(button.layout.hAlign, expected[i].hAlign);
        EXPECT_EQ(button.layout.vAlign, kAlignBottom);
        EXPECT_EQ(button.layout.fontSize, -1);
        EXPECT_EQ(button.langId, -1);
        EXPECT_EQ(button.layout.colours[0], kColourUnset);
    }
}

TEST_F(DialogParser, DefaultButtonNamesAndSetting) {
    // Finish and BadFinish by name (not by Special) lose &Back too.
    ASSERT_EQ(loadDialogs(withDialogs("<FINISH/><BadFinish/><Other Special=\"Finish\"/>")), 0);
    EXPECT_EQ(dialog(0).buttons.count(), 2);
    EXPECT_EQ(dialog(1).buttons.count(), 2);
    EXPECT_EQ(dialog(2).buttons.count(), 3);

    // A false setting generates nothing and keeps the sizes; a faulty one generates.
    const std::string settings = "<Installation><GlobalSettings><GenerateDefaultButtons>%s"
                                 "</GenerateDefaultButtons></GlobalSettings></Installation>";
    // The setting is evaluated as a condition. One that cannot be evaluated has the same effect as
    // a true one, so only a condition that is really false turns generation off.
    for (const auto& [value, generated] : {std::pair{"1 == 2", false}, std::pair{"(((", true}}) {
        // The same installer serves both rounds, so the document and the dialogs of the previous
        // round are cleared first.
        installer_.description = PXML();
        installer_.dialogs.destroy();
        std::string extra = settings;
        // The 2 is the length of the %s mark, which is replaced by hand with the condition under
        // test.
        extra.replace(extra.find("%s"), 2, value);
        load("<ZyndoGroupInstallation>" + extra + "<Dialogs><A w=\"600\"/><B/></Dialogs></ZyndoGroupInstallation>");
        ASSERT_EQ(installer_.readDialogs(0), 0);
        EXPECT_EQ(dialog(0).buttons.count(), generated ? 3 : 0) << value;
        EXPECT_EQ(dialog(0).width, generated ? 500 : 600) << value;
        EXPECT_EQ(dialog(1).staticElements.count(), generated ? 1 : 0) << value;
    }
}

TEST_F(DialogParser, DefaultButtonsOnlyBeforeTheFirstDeclaredButton) {
    // The outcome depends on document order. One is finished before any button has been seen and
    // gets the defaults; Two declares its own button, which ends generation for itself and for
    // Three after it.
    ASSERT_EQ(loadDialogs(withDialogs(R"(<One/><Two><Button x="1" y="1">Go</Button></Two><Three/>)")), 0);
    EXPECT_EQ(dialog(0).buttons.count(), 3);
    EXPECT_EQ(dialog(0).width, 500);
    EXPECT_EQ(dialog(1).buttons.count(), 1);
    EXPECT_EQ(dialog(1).width, 760);
    EXPECT_EQ(dialog(2).buttons.count(), 0);
    EXPECT_EQ(dialog(2).staticElements.count(), 0);

    // A button declared in a sub-dialog of the first dialog counts as well.
    installer_.description = PXML();
    installer_.dialogs.destroy();
    // The sub-dialogs are read before the defaults of their owner are decided, so this button
    // already keeps the first dialog from getting any.
    ASSERT_EQ(loadDialogs(withDialogs(R"(<Tasks Special="HasSubDialogs"><SubDialogs>
                                           <Sub><Button x="1" y="1">Go</Button></Sub></SubDialogs></Tasks><Next/>)")),
              0);
    EXPECT_EQ(dialog(0).buttons.count(), 0);
    EXPECT_EQ(dialog(1).buttons.count(), 0);
}

// The Frameless style adds the NoCaption flag to every dialog and sub-dialog here on top of its
// own flags; Hidden adds nothing. For the second dialog that means 0x2 with 0x80, or 0x82.
TEST_F(DialogParser, FramelessStyleSetsNoCaption) {
    const std::string dialogs = R"(<A/><B Special="HasSubDialogs"><SubDialogs><S/></SubDialogs></B>)";
    for (const auto& [style, noCaption] : {std::pair{"Frameless", true}, std::pair{"Hidden", false}}) {
        installer_.description = PXML();
        installer_.dialogs.destroy();
        // The configuration is reset as well, or the Frameless style of the first round could
        // carry over into the second.
        installer_.uiConfiguration = UIConfiguration();
        load(withDialogs(dialogs, std::string("<UIConfiguration><DialogsStyle>") + style +
                                      "</DialogsStyle></UIConfiguration>"));
        // The configuration has to be read before the dialogs, because the style is applied while
        // they are being built.
        installer_.readUIConfiguration();
        ASSERT_EQ(installer_.readDialogs(0), 0);
        const int32_t expected = noCaption ? kDialogNoCaption : 0;
        EXPECT_EQ(dialog(0).special, expected) << style;
        EXPECT_EQ(dialog(1).special, kDialogHasSubDialogs | expected) << style;
        ASSERT_EQ(dialog(1).subDialogs.count(), 1);
        EXPECT_EQ(dialog(1).subDialogs[0].special, expected) << style;
    }
}

TEST_F(DialogParser, TaskListPicksSubDialogsByName) {
    // The tasks are Files, Fonts and Links, while the sub-dialogs are given as Links then Files,
    // with none for Fonts. This separates matching by name from matching by position. The result
    // is still 0, although the missing one is reported.
    ASSERT_EQ(loadDialogs(withDialogs(R"(
        <Setup Special="HasSubDialogs">
          <TaskList>
            <Files CurrentLabel="Copying" FinishLabel="Copied" UnreachedLabel="To copy" EnableCondition="[E]"/>
            <Fonts ShowCondition=")" + std::string(300, 'c') + R"("/>
            <Links/>
          </TaskList>
          <SubDialogs>
            <Links><Text x="0" y="0">links page</Text><Button x="1" y="1">Go</Button></Links>
            <Files w="400" Retain="a"><Field Type="EditBox">NAME</Field></Files>
          </SubDialogs>
        </Setup>)")),
              0);
    const DialogDescription& setup = dialog(0);
    ASSERT_EQ(setup.tasks.count(), 3);
    EXPECT_STREQ(setup.tasks[0].name, "Files");
    EXPECT_STREQ(setup.tasks[0].currentLabel, "Copying");
    EXPECT_STREQ(setup.tasks[0].finishLabel, "Copied");
    EXPECT_STREQ(setup.tasks[0].unreachedLabel, "To copy");
    EXPECT_STREQ(setup.tasks[0].enableCondition, "[E]");
    EXPECT_EQ(setup.tasks[0].state, kTaskUnreached);
    EXPECT_EQ(std::string(setup.tasks[1].showCondition), std::string(199, 'c'));
    // One sub-dialog per task that has one, in task order.
    ASSERT_EQ(setup.subDialogs.count(), 2);
    EXPECT_STREQ(setup.subDialogs[0].name, "Files");
    EXPECT_EQ(setup.subDialogs[0].width, 400);
    EXPECT_EQ(setup.subDialogs[0].fields.count(), 1);
    EXPECT_EQ(setup.subDialogs[0].retain.count(), 1);
    EXPECT_STREQ(setup.subDialogs[1].name, "Links");
    EXPECT_EQ(setup.subDialogs[1].staticElements.count(), 1);
    EXPECT_EQ(console_.count("ERROR: Tasks count is not the same as subdialogs count"), 1);
    // The sub-dialog's button counts: no default buttons anywhere.
    EXPECT_EQ(setup.buttons.count(), 0);
}

TEST_F(DialogParser, SubDialogsWithoutTaskListGoByPosition) {
    ASSERT_EQ(loadDialogs(withDialogs(R"(
        <Setup Special="HasSubDialogs"><SubDialogs><First/><Second Special="HasSubDialogs"><SubDialogs><Deep/>
        </SubDialogs></Second></SubDialogs></Setup>)")),
              0);
    const DialogDescription& setup = dialog(0);
    // Without a task list, one task is made per sub-dialog and named after its element, so both
    // lists have two entries and run in step.
    ASSERT_EQ(setup.tasks.count(), 2);
    EXPECT_STREQ(setup.tasks[1].name, "Second");
    ASSERT_EQ(setup.subDialogs.count(), 2);
    EXPECT_STREQ(setup.subDialogs[1].name, "Second");
    EXPECT_EQ(setup.subDialogs[1].subDialogs.count(), 0);  // one level only
    // The nested sub-dialogs are skipped silently: neither the unread level nor the task count
    // gives an error.
    EXPECT_EQ(console_.count("ERROR"), 0);
}

TEST_F(DialogParser, MissingSubDialogsStopsTheDialogs) {
    struct Case {
        const char* body;
        const char* message;
    };
    // A task list alone is not enough. The message tells the two cases apart: it names both tags
    // when neither is present, and only SubDialogs when the task list was found.
    const Case cases[] = {
        {"", "ERROR: Could NOT find <TaskList> nor <SubDialogs> tag! (parent: Setup)"},
        {"<TaskList><T/></TaskList>", "ERROR: Could NOT find <SubDialogs> tag! (parent: Setup)"},
    };
    for (const Case& c : cases) {
        installer_.description = PXML();
        installer_.dialogs.destroy();
        // The flag and the record are cleared so that the checks below prove the exit confirmation
        // was read in this round.
        installer_.hasExitConfirmation = false;
        installer_.exitConfirmation.reset();
        console_.clear();
        const int32_t result = loadDialogs(withDialogs(std::string("<First/><Setup Special=\"HasSubDialogs\">") +
                                                           c.body + "</Setup><Never/>",
                                                       "<ExitConfirmation><Text x=\"0\" y=\"0\">Sure?</Text>"
                                                       "</ExitConfirmation>"));
        EXPECT_EQ(result, -1) << c.body;
        EXPECT_EQ(console_.count(c.message), 1) << console_.text();
        ASSERT_EQ(installer_.dialogs.count(), 2) << c.body;  // the failing dialog is kept, the next not read
        EXPECT_STREQ(dialog(1).name, "Setup");
        // A failing dialog ends the list, but the exit confirmation is still looked up before -1
        // is returned.
        EXPECT_TRUE(installer_.hasExitConfirmation);
        EXPECT_EQ(installer_.exitConfirmation.staticElements.count(), 1);
    }
}

TEST_F(DialogParser, InstallAndUninstallDialogsAreSeparate) {
    load("<ZyndoGroupInstallation><UninstallDialogs><Remove/></UninstallDialogs>"
         "<Dialogs><Install/><Copy/></Dialogs></ZyndoGroupInstallation>");
    // The argument selects the element: 1 reads UninstallDialogs and 0 reads Dialogs, whichever
    // comes first in the document. Both reads use the same loaded description; only the dialog
    // list is emptied between them.
    ASSERT_EQ(installer_.readDialogs(1), 0);
    ASSERT_EQ(installer_.dialogs.count(), 1);
    EXPECT_STREQ(dialog(0).name, "Remove");
    installer_.dialogs.destroy();
    ASSERT_EQ(installer_.readDialogs(0), 0);
    ASSERT_EQ(installer_.dialogs.count(), 2);
    EXPECT_STREQ(dialog(0).name, "Install");

    installer_.dialogs.destroy();
    installer_.description = PXML();
    load("<ZyndoGroupInstallation><Dialogs><Install/></Dialogs>"
         "<ExitConfirmation><Text x=\"0\" y=\"0\">Sure?</Text></ExitConfirmation></ZyndoGroupInstallation>");
    // There is no UninstallDialogs element, so the call gives up at once. This differs from a
    // dialog that fails halfway, after which the exit confirmation is still read.
    EXPECT_EQ(installer_.readDialogs(1), -1);
    EXPECT_EQ(installer_.dialogs.count(), 0);
    EXPECT_FALSE(installer_.hasExitConfirmation);  // not looked at without the dialogs element
}

TEST_F(DialogParser, ExitConfirmationAnywhere) {
    // The element is found at any depth, here two levels down. Only its texts and buttons are
    // taken: the declared 100x100 size, the Busy flag, the field and the trigger must all leave no
    // trace in the record.
    ASSERT_EQ(loadDialogs(withDialogs("<A><Button x=\"1\" y=\"1\">Go</Button></A>",
                                      R"(<Deep><Nested><ExitConfirmation w="100" h="100" Special="Busy">
                                           <Text x="1" y="2">Really quit?</Text>
                                           <Field Type="EditBox">X</Field>
                                           <Trigger EvaluateOn="Start" Value="1" Variable="X"/>
                                           <Button x="1" y="1" Action="ExitConfirmed">&amp;Yes</Button>
                                           <Button x="90" y="1" Action="ReturnFromExit">&amp;No</Button>
                                         </ExitConfirmation></Nested></Deep>)")),
              0);
    ASSERT_TRUE(installer_.hasExitConfirmation);
    const DialogDescription& exit = installer_.exitConfirmation;
    // The record keeps the position of its element in the document, the same one a search for the
    // tag returns.
    EXPECT_EQ(exit.node, installer_.description.FindNextTag("ExitConfirmation"));
    EXPECT_EQ(exit.width, 760);
    EXPECT_EQ(exit.height, 520);
    EXPECT_EQ(exit.special, 0);
    EXPECT_EQ(exit.staticElements.count(), 1);
    EXPECT_EQ(exit.fields.count(), 0);
    EXPECT_EQ(exit.triggers.count(), 0);
    ASSERT_EQ(exit.buttons.count(), 2);
    // A button with an exit action carries both flags: it has an action to run and it also
    // navigates.
    EXPECT_EQ(exit.buttons[0]->flags, kButtonHasAction | kButtonNavigates);
    // The addresses are compared, so the getter must hand out the installer's own record and not a
    // copy of it.
    EXPECT_EQ(installer_.getExitConfirmationDialog(), &installer_.exitConfirmation);
}

}  // namespace
