// The dialog model's records: defaults, copying and sharing, releasing.
#include <gtest/gtest.h>

#include <string>

#include "installer/core/dialog_condition.h"
#include "installer/core/dialog_model.h"

namespace {

TEST(DialogModel, Defaults) {
    DialogDescription dialog;
    EXPECT_STREQ(dialog.name, "");
    EXPECT_EQ(dialog.node, 0);
    EXPECT_EQ(dialog.width, 760);
    EXPECT_EQ(dialog.height, 520);
    // This default of the bare record is not what a parsed dialog ends up with: the parser tests
    // expect kColourUnset when the attribute is absent.
    EXPECT_EQ(dialog.backgroundColour, 0x00FFFFFF);
    EXPECT_EQ(dialog.foregroundColour, kColourUnset);
    // The literal is held in 64 bits, so it is 4294967295 and not -1. Colours need the wider type
    // for the unset mark to stay distinct from this 32-bit value.
    EXPECT_NE(kColourUnset, int64_t{0xFFFFFFFF});  // unset is not an opaque white
    EXPECT_EQ(dialog.special, 0);
    EXPECT_FALSE(dialog.dlgCondition);
    EXPECT_TRUE(dialog.autoCondition.isNull());
    EXPECT_EQ(dialog.fields.growStep(), 16);
    EXPECT_EQ(dialog.retain.growStep(), 100);

    ElementLayout layout;
    EXPECT_EQ(layout.fontSize, -1);
    for (int64_t colour : layout.colours) EXPECT_EQ(colour, kColourUnset);
    FieldDescription field;
    // Zero can't serve as the "no entry" value in these ids without looking like a real number, so
    // they start at -1. The generated buttons and lines in the parser tests keep it.
    EXPECT_EQ(field.langId, -1);
    EXPECT_EQ(field.descLangId, -1);
    EXPECT_EQ(field.tooltipLangId, -1);
    EXPECT_EQ(field.contentLangId, -1);
    ButtonDescription button;
    EXPECT_EQ(button.langId, -1);
    TriggerDescription trigger;
    EXPECT_EQ(trigger.type, kTriggerVarChange);
    EXPECT_TRUE(trigger.text.isNull());
    TaskDescription task;
    EXPECT_EQ(task.state, kTaskUnreached);
}

TEST(DialogModel, TextSlotsCutAtTheirSize) {
    // Eight bytes hold seven characters and the terminator, so 20 letters are cut to 7.
    char slot[8];
    copyTextSlot(slot, std::string(20, 'a'));
    EXPECT_EQ(std::string(slot), std::string(7, 'a'));
    // A null source empties the slot, replacing the seven letters left by the previous call. The
    // cast gives the argument the type of a C string pointer.
    copyTextSlot(slot, static_cast<const char*>(nullptr));
    EXPECT_STREQ(slot, "");
    // The explicit length of 5 takes in the embedded zero and the letters after it. Read as a C
    // string, the slot must still end at "ab".
    copyTextSlot(slot, std::string_view("ab\0cd", 5));
    EXPECT_STREQ(slot, "ab");
}

TEST(DialogModel, TaskCopyKeepsTheFirst199CharactersOfShowCondition) {
    TaskDescription task;
    const std::string longCondition(300, 'c');
    copyTextSlot(task.showCondition, longCondition);
    copyTextSlot(task.name, "Files");
    task.state = kTaskFinished;
    // The cut is checked on the copy: 300 characters went in and 199 come out. The parser tests
    // see the same limit on a task stored in a dialog's list.
    TaskDescription copy(task);
    EXPECT_EQ(std::string(copy.showCondition), std::string(199, 'c'));
    EXPECT_STREQ(copy.name, "Files");
    EXPECT_EQ(copy.state, kTaskFinished);
}

TEST(DialogModel, StaticElementTextTurnsBackslashNIntoCrLf) {
    StaticElementDescription element;
    // Once the compiler has read the literal, the text holds a backslash followed by n twice, then
    // two backslashes, x and a final backslash. Only the pairs with n are replaced; the doubled
    // backslash and the trailing one stay as they are.
    element.setText("one\\ntwo\\n\\\\x\\");
    EXPECT_STREQ(element.text, "one\r\ntwo\r\n\\\\x\\");
    // Null leaves a null pointer and not an empty string, so users of text have to allow for it.
    element.setText(nullptr);
    EXPECT_EQ(element.text, nullptr);
}

// Counts its own destructions through a pointer, which lets a test see when the last shared handle
// lets go. The counter has to outlive every handle, so the test declares it before the dialog.
class CountedCondition : public DlgCondition {
public:
    explicit CountedCondition(int* destroyed) : destroyed_(destroyed) {}
    ~CountedCondition() override { ++*destroyed_; }
    bool check(Installer*, InstallerUI*) override { return true; }
    void report(InstallerUI*, const char*) override {}

private:
    int* destroyed_;
};

TEST(DialogModel, CopySharesHandlesAndReleaseRestoresCounts) {
    int conditionsDestroyed = 0;
    DialogDescription dialog;
    copyTextSlot(dialog.name, "Main");
    dialog.width = 500;
    dialog.autoCondition = "[AUTO] == 1";
    dialog.dlgCondition.reset(new CountedCondition(&conditionsDestroyed));
    for (int i = 0; i < 3; ++i) dialog.fields.append(SharedHandle<FieldDescription>::make());
    dialog.buttons.append(SharedHandle<ButtonDescription>::make());
    TriggerDescription trigger;
    trigger.text = "trigger text";
    dialog.triggers.append(trigger);
    dialog.retain.append(RefString("Logo"));
    DialogDescription sub;
    // Appending sub copies the record but shares its element, so the count is 2 after that step.
    // The local handle taken from the dialog's copy makes it 3.
    sub.staticElements.append(SharedHandle<StaticElementDescription>::make());
    dialog.subDialogs.append(sub);
    const SharedHandle<StaticElementDescription> subElement = dialog.subDialogs[0].staticElements[0];

    {
        DialogDescription copy;
        // The target's own handles are released as they are overwritten.
        auto replaced = SharedHandle<FieldDescription>::make();
        // Five old fields against three new ones: the assignment must release the two surplus
        // handles as well as the three it overwrites. The count falls from 6 to 1, the local
        // handle alone.
        for (int i = 0; i < 5; ++i) copy.fields.append(replaced);
        copy = dialog;
        EXPECT_EQ(replaced.useCount(), 1);
        EXPECT_STREQ(copy.name, "Main");
        EXPECT_EQ(copy.width, 500);
        ASSERT_EQ(copy.fields.count(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(dialog.fields[i].useCount(), 2);
        EXPECT_EQ(copy.fields[0], dialog.fields[0]);
        EXPECT_EQ(dialog.dlgCondition.useCount(), 2);
        EXPECT_EQ(dialog.autoCondition.useCount(), 2);
        EXPECT_EQ(dialog.triggers[0].text.useCount(), 3);  // dialog, copy, and the local record
        EXPECT_EQ(subElement.useCount(), 4);               // local, dialog's sub, sub itself... and the copy
        // A move hands the references over without adding any. Had it copied them, the count would
        // be 3 instead of 2.
        DialogDescription moved(std::move(copy));
        EXPECT_EQ(dialog.fields[0].useCount(), 2);
        EXPECT_EQ(copy.fields.count(), 0);
    }
    // The end of the block destroyed both the moved-to record and the emptied one, so only the
    // original dialog still holds its fields.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dialog.fields[i].useCount(), 1);
    EXPECT_EQ(dialog.dlgCondition.useCount(), 1);
    // The remaining three are the local handle, the local sub and the copy of sub inside the
    // dialog.
    EXPECT_EQ(subElement.useCount(), 3);
    // The dialog now holds the only handle to the condition, so reset must destroy it at once. It
    // also puts plain values back to their defaults, here the width from 500 to 760.
    dialog.reset();
    EXPECT_EQ(conditionsDestroyed, 1);
    EXPECT_EQ(dialog.fields.count(), 0);
    EXPECT_EQ(dialog.width, 760);
}

}  // namespace
