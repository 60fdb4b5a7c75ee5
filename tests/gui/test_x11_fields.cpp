// The input fields on a real display: each test builds fields on a plain
// panel with fake page services over a real variable store, then drives
// them through their controls (and, for typing and the directory chooser,
// through xdotool).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/controls/custom_control.h"
#include "gui/controls/fonts.h"
#include "gui/fields/field_common.h"
#include "gui/fields/fields.h"
#include "gui_test_support.h"
#include "test_fields_support.h"

namespace {

std::string valueOf(VariableManager& store, const char* name) {
    RefString value;
    store.getValueString(name, value);
    return value.str();
}

int xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

class FieldsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "fields-test", wxPoint(0, 0), wxSize(760, 520));
        panel = new wxPanel(frame);
        frame->Show();
        services = std::make_shared<FakeFieldServices>();
        services->panelWindow = panel;
        gui_test::Pump(30);
    }
    void TearDown() override {
        for (DialogField* field : fields) {
            field->DestroyControls();
            delete field;
        }
        frame->Destroy();
        gui_test::Pump(30);
    }

    // A description of `type` for variable `variable`; `layout.w` 700.
    SharedHandle<FieldDescription> describe(int32_t type, const char* variable, const char* label = "Label") {
        auto d = SharedHandle<FieldDescription>::make();
        d->type = type;
        copyTextSlot(d->variable, variable);
        copyTextSlot(d->label, label);
        d->layout.x = -1;
        d->layout.y = -1;
        d->layout.w = -1;
        d->layout.h = -1;
        return d;
    }

    template <class Field, class... Extra>
    Field* create(const SharedHandle<FieldDescription>& d, bool visible = true, Extra... extra) {
        ElementLayout layout = d->layout;
        layout.w = 700;
        if (d->layout.w > 0) layout.w = d->layout.w;
        if (d->layout.h > 0) layout.h = d->layout.h;
        auto* field = new Field(d, layout, static_cast<int32_t>(fields.size()), 8, extra...);
        field->services = services;
        field->Create(25, y, nextId, visible);
        fields.push_back(field);
        return field;
    }

    void declare(const char* name, const char* value) { services->store.setVariable(name, value, nullptr, 0, nullptr); }

    // Gives the frame the X focus and the control the keyboard focus.
    void focus(wxWindow* control) {
        xdotool("search --sync --name '^fields-test$' windowfocus --sync");
        gui_test::Pump(30);
        EXPECT_TRUE(gui_test::FocusOn(control));
    }

    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    std::shared_ptr<FakeFieldServices> services;
    std::vector<DialogField*> fields;
    int32_t y = 65;
    int32_t nextId = 200;
};

// ---------------------------------------------------------------- directory

TEST_F(FieldsX11, DirectoryShowsPathFormAndCutsTypedText) {
    declare("TARGETDIR", "C:\\Program Files\\\\App  ");
    auto* field = create<DirectoryField>(describe(kFieldDirectory, "TARGETDIR"));
    EXPECT_EQ(field->textControl->GetValue(), "C:/Program Files/App");
    EXPECT_EQ(field->browseButton->GetLabel(), "...");
    EXPECT_EQ(field->textControl->GetName(), "text");
    ASSERT_EQ(services->routes.size(), 1u);
    EXPECT_EQ(services->routes[0].id, field->browseButton->GetId());
    // The text and its "..." button each get a control line.
    EXPECT_EQ(services->controlLines,
              (std::vector<std::string>{"DirectoryField TARGETDIR", "DirectoryFieldBrowse TARGETDIR"}));

    // 600 characters, the last ones two-byte: stored cut at 511 bytes on a
    // character boundary.
    std::string typed = "/" + std::string(508, 'd') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    field->textControl->SetValue(wxString::FromUTF8(typed));
    const std::string stored = valueOf(services->store, "TARGETDIR");
    EXPECT_EQ(stored, "/" + std::string(508, 'd') + "\xC3\xA9");
    // A value loaded later is shown up to 1559 bytes.
    declare("TARGETDIR", ("/" + std::string(1000, 'x')).c_str());
    field->LoadValue();
    EXPECT_EQ(field->textControl->GetValue().length(), 1001u);
}

TEST_F(FieldsX11, DirectoryValidityAndItsRefreshBit) {
    char tmpl[] = "/tmp/zyndo-fields.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    declare("TARGETDIR", tmpl);
    auto d = describe(kFieldDirectory, "TARGETDIR");
    d->details = kFieldAccessCheck;
    copyTextSlot(d->validationVariable, "TARGET_OK");
    auto* field = create<DirectoryField>(d);
    EXPECT_TRUE(field->Validate());

    field->textControl->SetValue("");  // valid -> invalid: the fields bit although nothing depends
    EXPECT_FALSE(field->Validate());
    ASSERT_EQ(services->updates.size(), 1u);
    EXPECT_EQ(services->updates[0].mask, kUpdateFields);
    EXPECT_FALSE(services->updates[0].focus);
    field->textControl->SetValue("");  // no change, nothing more
    field->textControl->SetValue(" ");  // still invalid: no bit
    EXPECT_EQ(services->updates.size(), 1u);

    field->Enable(false);
    EXPECT_TRUE(field->Validate());  // disabled fields are always valid
    field->Enable(true);
    field->Show(false);
    EXPECT_TRUE(field->Validate());
    ::rmdir(tmpl);
}

TEST_F(FieldsX11, DirectoryHiddenKeepsItsVariable) {
    declare("TARGETDIR", "/opt/a");
    auto* field = create<DirectoryField>(describe(kFieldDirectory, "TARGETDIR"), false);
    EXPECT_EQ(y, 65);  // an invisible field takes no row
    field->textControl->ChangeValue("/opt/b");
    field->textControl->MarkDirty();
    field->StoreValue();
    EXPECT_EQ(valueOf(services->store, "TARGETDIR"), "/opt/a");
}

// Typing while every keystroke refreshes the page (which loads the field
// again) loses nothing.
TEST_F(FieldsX11, DirectoryTypingSurvivesRefreshes) {
    declare("TARGETDIR", "");
    services->dependencies["TARGETDIR"] = kUpdateFields;
    auto* field = create<DirectoryField>(describe(kFieldDirectory, "TARGETDIR"));
    services->onUpdate = [field](int32_t) { field->LoadValue(); };
    focus(field->textControl);
    xdotool("type --delay 2 '/srv/data/zyndo'");
    const bool done = gui_test::PumpUntil([&] { return valueOf(services->store, "TARGETDIR") == "/srv/data/zyndo"; });
    EXPECT_TRUE(done) << valueOf(services->store, "TARGETDIR");
    EXPECT_EQ(field->textControl->GetValue(), "/srv/data/zyndo");
    EXPECT_TRUE(services->textInputFocused);
}

// The chooser opens on the text's folder; Escape keeps the variable, Return
// takes the folder.
TEST_F(FieldsX11, DirectoryChooserChooseAndCancel) {
    char tmpl[] = "/tmp/zyndo-chooser.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string chosen = std::string(tmpl) + "/picked";
    ASSERT_EQ(::mkdir(chosen.c_str(), 0700), 0);
    declare("TARGETDIR", "/opt/keep");
    auto* field = create<DirectoryField>(describe(kFieldDirectory, "TARGETDIR"));
    // Presses `key` in the chooser once it shows, again while it stays shown
    // (a loaded chooser may not take the first key), never for ever. A
    // closed chooser may linger unmapped: only shown windows count.
    auto pressInChooser = [](const char* key) {
        return std::thread([key] {
            std::system("timeout 10 xdotool search --sync --onlyvisible --name '^Select a directory$' "
                        "windowfocus --sync >/dev/null 2>&1");
            for (int attempt = 0; attempt < 20; ++attempt) {
                ::usleep(300000);
                if (xdotool("search --onlyvisible --name '^Select a directory$'") != 0) return;
                xdotool(std::string("key ") + key);
            }
            // A chooser still open is closed so the test cannot hang.
            xdotool("key Escape");
        });
    };

    field->textControl->ChangeValue("/opt/keep");
    std::thread cancel = pressInChooser("Escape");
    field->OnAction(field->browseButton->GetId());
    cancel.join();
    EXPECT_EQ(valueOf(services->store, "TARGETDIR"), "/opt/keep");
    EXPECT_EQ(services->pressedButton, field->browseButton);

    field->textControl->ChangeValue(wxString::FromUTF8(chosen));
    std::thread choose = pressInChooser("Return");
    field->OnAction(field->browseButton->GetId());
    choose.join();
    EXPECT_EQ(valueOf(services->store, "TARGETDIR"), chosen);
    EXPECT_EQ(field->textControl->GetValue(), wxString::FromUTF8(chosen));
    ::rmdir(chosen.c_str());
    ::rmdir(tmpl);
}

// ---------------------------------------------------------------- edit box, password

TEST_F(FieldsX11, EditBoxAndPasswordStoreAndValidate) {
    declare("NAME", "");
    declare("PASS", "");
    auto* edit = create<EditBoxField>(describe(kFieldEditBox, "NAME"));
    auto* password = create<PasswordField>(describe(kFieldPassword, "PASS"));
    EXPECT_TRUE(password->textControl->HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(edit->textControl->HasFlag(wxTE_PASSWORD));

    // Typing into an empty box: the fields bit; going on: no bit.
    edit->textControl->SetValue("Alice");
    ASSERT_EQ(services->updates.size(), 1u);
    EXPECT_EQ(services->updates[0].mask, kUpdateFields);
    edit->textControl->SetValue("Alice  ");
    EXPECT_EQ(services->updates.size(), 1u);
    EXPECT_EQ(valueOf(services->store, "NAME"), "Alice  ");  // at once, with the blanks
    edit->textControl->MarkDirty();
    edit->StoreValue();
    EXPECT_EQ(valueOf(services->store, "NAME"), "Alice");  // committed trimmed

    password->textControl->SetValue("s3cret ");
    password->textControl->MarkDirty();
    password->StoreValue();
    EXPECT_EQ(valueOf(services->store, "PASS"), "s3cret ");

    edit->textControl->SetValue("   ");
    EXPECT_FALSE(edit->Validate());
    password->textControl->SetValue("   ");
    EXPECT_TRUE(password->Validate());
    password->textControl->MarkDirty();
    password->StoreValue();
    EXPECT_EQ(valueOf(services->store, "PASS"), "   ");

    // No value ever reaches the control lines.
    for (const std::string& line : services->controlLines) EXPECT_EQ(line.find("s3cret"), std::string::npos);
    EXPECT_NE(std::find(services->controlLines.begin(), services->controlLines.end(), "PasswordField PASS"),
              services->controlLines.end());
}

// A required box whose variable nothing else shows: clearing it to blanks
// must still refresh the fields, or the page state (and the Next button it
// disables) would stay valid.
TEST_F(FieldsX11, EditBoxClearedToBlanksRefreshesWithoutDependants) {
    declare("NAME", "Alice");
    auto* edit = create<EditBoxField>(describe(kFieldEditBox, "NAME"));
    ASSERT_TRUE(edit->Validate());
    edit->textControl->SetValue("  ");
    EXPECT_FALSE(edit->Validate());
    ASSERT_EQ(services->updates.size(), 1u);
    EXPECT_EQ(services->updates[0].mask, kUpdateFields);
    edit->textControl->SetValue("   ");
    EXPECT_EQ(services->updates.size(), 1u);
    edit->textControl->SetValue("  Bob");
    ASSERT_EQ(services->updates.size(), 2u);
    EXPECT_EQ(services->updates[1].mask, kUpdateFields);
}

// Themed: an empty box is drawn invalid, until the page disables it (a
// disabled box is never invalid) and again once it is enabled.
TEST_F(FieldsX11, DisabledEmptyBoxLosesTheInvalidColours) {
    services->colourTheme = true;
    declare("PASS", "");
    auto d = describe(kFieldPassword, "PASS");
    d->layout.colours[2] = 0xFFFFFF00;  // input background
    d->layout.colours[6] = 0x000000FF;  // invalid background
    auto* edit = create<EditBoxField>(d);
    const wxColour input = FieldSupport::toColour(d->layout.colours[2]);
    const wxColour invalid = FieldSupport::toColour(d->layout.colours[6]);
    EXPECT_EQ(edit->textControl->GetBackgroundColour(), invalid);
    edit->Enable(false);
    EXPECT_EQ(edit->textControl->GetBackgroundColour(), input);
    edit->Enable(true);
    EXPECT_EQ(edit->textControl->GetBackgroundColour(), invalid);
}

TEST_F(FieldsX11, EditBoxLongValueCutAtCreationWholeOnLoad) {
    const std::string value(600, 'v');
    declare("NAME", value.c_str());
    auto* edit = create<EditBoxField>(describe(kFieldEditBox, "NAME"));
    EXPECT_EQ(edit->textControl->GetValue().length(), 511u);
    edit->LoadValue();
    EXPECT_EQ(edit->textControl->GetValue().length(), 600u);
}

// The skinned fields give their label a larger font after creating it: the
// label must take the size of its text in that font, or a label of two
// words wraps and shows only its first. A page is built hidden, and GTK
// sizes a label that was never shown by its old font.
TEST_F(FieldsX11, SkinnedLabelsFitTheirText) {
    CalibrateFontScale();  // as the installer does: the label font is then larger than the panel's
    panel = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(760, 520));
    panel->Hide();
    services->panelWindow = panel;
    for (const bool themed : {true, false}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        services->colourTheme = themed;
        declare("DIR", "/tmp");
        declare("NAME", "Bob");
        declare("LIST", "0");
        auto list = describe(kFieldDropdownList, "LIST", "Edition of the demo:");
        copyTextSlot(list->content, "a;b");
        const std::vector<wxStaticText*> labels = {
            create<SpecialDirectoryField>(describe(kFieldDirectory, "DIR", "Install into:"))->label,
            create<SpecialEditBoxField>(describe(kFieldEditBox, "NAME", "Your full name:"))->label,
            create<SpecialDropDownField>(list)->label};
        const wxFont labelFont = MakeGuiFont(15, 2);
        for (wxStaticText* label : labels) {
            ASSERT_NE(label, nullptr);
            int w = 0, h = 0;
            panel->GetTextExtent(label->GetLabel(), &w, &h, nullptr, nullptr, &labelFont);
            EXPECT_GE(label->GetSize().GetWidth(), w) << label->GetLabel();
            EXPECT_GE(label->GetSize().GetHeight(), h) << label->GetLabel();
        }
    }
}

TEST_F(FieldsX11, SkinnedEditBoxShowsPathFormFirst) {
    declare("NAME", "a\\b");
    auto* edit = create<SpecialEditBoxField>(describe(kFieldEditBox, "NAME"));
    EXPECT_EQ(edit->textControl->GetValue(), "a/b");
    edit->LoadValue();
    EXPECT_EQ(edit->textControl->GetValue(), "a\\b");
}

// The skinned text fields paint focus and hover in the theme's colours, and
// go back to the normal ones when the focus leaves.
TEST_F(FieldsX11, SkinnedTextFieldsFollowFocusAndHover) {
    declare("NAME", "Ada");
    declare("TARGETDIR", "/tmp");
    auto* edit = create<SpecialEditBoxField>(describe(kFieldEditBox, "NAME"));
    auto* directory = create<SpecialDirectoryField>(describe(kFieldDirectory, "TARGETDIR"));
    const auto theme = [&](int32_t index) { return FieldSupport::toColour(services->themeColour(index)); };
    const struct {
        wxTextCtrl* text;
        wxStaticText* label;
    } looks[] = {{edit->textControl, edit->label}, {directory->textControl, directory->label}};
    for (const auto& look : looks) {
        EXPECT_EQ(look.text->GetBackgroundColour(), theme(kThemeActiveText));
        EXPECT_EQ(look.label->GetForegroundColour(), theme(kThemeActiveText));
    }
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        focus(looks[i].text);
        EXPECT_EQ(looks[i].text->GetBackgroundColour(), theme(kThemeActiveButtonsText));
        EXPECT_EQ(looks[i].label->GetForegroundColour(), theme(kThemeActiveButtonsText));
        EXPECT_EQ(looks[1 - i].text->GetBackgroundColour(), theme(kThemeActiveText));
    }
    // The pointer over the unfocused edit box: the hover background.
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    edit->textControl->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(edit->textControl->GetBackgroundColour(), theme(kThemeDefaultActiveButtonBackground));
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    edit->textControl->GetEventHandler()->ProcessEvent(leave);
    EXPECT_EQ(edit->textControl->GetBackgroundColour(), theme(kThemeActiveText));
}

TEST_F(FieldsX11, TypingIntoAnEditBoxLosesNothing) {
    declare("NAME", "");
    services->dependencies["NAME"] = kUpdateControls | kUpdateFields;
    auto* edit = create<EditBoxField>(describe(kFieldEditBox, "NAME"));
    services->onUpdate = [edit](int32_t) { edit->LoadValue(); };
    focus(edit->textControl);
    const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
    xdotool("type --delay 2 '" + text + "'");
    EXPECT_TRUE(gui_test::PumpUntil([&] { return valueOf(services->store, "NAME") == text; }))
        << valueOf(services->store, "NAME");
    EXPECT_EQ(edit->textControl->GetValue(), wxString(text));
}

// ---------------------------------------------------------------- drop-down

TEST_F(FieldsX11, DropdownWidthRowAndInitialSelection) {
    declare("FLAVOUR", "7");
    auto d = describe(kFieldDropdownList, "FLAVOUR");
    copyTextSlot(d->content, "Vanilla;;Chocolate;Strawberry");
    const int32_t top = y;
    auto* field = create<DropdownListField>(d);
    ASSERT_EQ(field->list->GetCount(), 3u);  // the empty part is dropped
    EXPECT_EQ(field->list->GetSelection(), 0);
    EXPECT_EQ(valueOf(services->store, "FLAVOUR"), "0");
    EXPECT_TRUE(field->list->HasFlag(wxCB_READONLY));
    EXPECT_EQ(field->rowHeight, field->label->GetSize().GetHeight() + 3 * 8);  // the list's height is not in it
    EXPECT_EQ(y, top + field->rowHeight);

    const wxFont font = MakeGuiFont(15, 1);
    int widest = 0;
    for (const char* entry : {"Vanilla", "Chocolate", "Strawberry"}) {
        int w = 0, h = 0;
        panel->GetTextExtent(entry, &w, &h, nullptr, nullptr, &font);
        widest = std::max(widest, w + static_cast<int>(std::floor(DisplayScale * (std::max(h, 37) + 4) + 0.5)));
    }
    EXPECT_EQ(field->list->GetSize().GetWidth(), widest + widest / 2);

    // Choosing the stored entry changes nothing; another one is stored.
    services->dependencies["FLAVOUR"] = kUpdateFields;
    field->OnAction(field->list->GetId());
    EXPECT_TRUE(services->updates.empty());
    field->list->SetSelection(2);
    field->OnAction(field->list->GetId());
    EXPECT_EQ(valueOf(services->store, "FLAVOUR"), "2");
    ASSERT_EQ(services->updates.size(), 1u);
    EXPECT_TRUE(services->updates[0].focus);
    EXPECT_EQ(services->pressedButton, field->list);

    declare("FLAVOUR", "9");
    field->LoadValue();  // an index beyond the list leaves the selection
    EXPECT_EQ(field->list->GetSelection(), 2);
}

TEST_F(FieldsX11, DropdownWithGivenSizeAllowEmptyAndNoEntries) {
    auto sized = describe(kFieldDropdownList, "A");
    copyTextSlot(sized->content, "x;yy");
    sized->layout.w = 200;
    sized->layout.h = 30;
    declare("A", "1");
    auto* a = create<DropdownListField>(sized);
    EXPECT_EQ(a->list->GetSize().GetWidth(), 300);
    EXPECT_EQ(a->list->GetSelection(), 1);

    auto empty = describe(kFieldDropdownList, "B");
    copyTextSlot(empty->content, "x;y");
    empty->style = "allow_empty";
    auto* b = create<DropdownListField>(empty);  // B undefined: nothing selected or stored
    EXPECT_EQ(b->list->GetSelection(), wxNOT_FOUND);
    VariableLookupResult found = services->store.getValue("B", nullptr, 0);
    EXPECT_EQ(found, VariableLookupResult::NotFound);

    declare("C", "5");
    auto* c = create<DropdownListField>(describe(kFieldDropdownList, "C"));  // no Content, no allow_empty
    EXPECT_EQ(c->list->GetCount(), 0u);
    EXPECT_EQ(valueOf(services->store, "C"), "5");
}

// ---------------------------------------------------------------- check box

TEST_F(FieldsX11, CheckBoxLooksAndValues) {
    declare("OPT", "1x");
    auto* native = create<CheckBoxField>(describe(kFieldCheckBox, "OPT", "Tick me"));
    EXPECT_TRUE(native->checkControl->GetValue());
    EXPECT_NE(dynamic_cast<wxNativeCheckBox*>(native->checkControl), nullptr);
    EXPECT_EQ(native->mainControl, native->checkControl->GetWindow());
    EXPECT_EQ(native->checkControl->GetWindow()->GetName(), "check");

    declare("OPT", "");
    native->LoadValue();  // an empty value checks the box on a load
    EXPECT_TRUE(native->checkControl->GetValue());
    native->checkControl->SetValue(false);
    native->OnAction(native->checkControl->GetWindow()->GetId());
    EXPECT_EQ(valueOf(services->store, "OPT"), "0");

    // The skinned box: as high as max(36, text + 2), as wide as that plus
    // the text plus 6, whatever h says and w when the label fits it.
    services->configuration.CheckBoxVersion = 1;
    auto d = describe(kFieldCheckBox, "SKIN", "Skinned label");
    d->layout.w = 400;
    d->layout.h = 10;
    auto* skinned = create<CheckBoxField>(d);
    ASSERT_NE(dynamic_cast<wxSpecialCheckBox*>(skinned->checkControl), nullptr);
    int w = 0, h = 0;
    const wxFont font = MakeGuiFont(15, 1);
    panel->GetTextExtent("Skinned label", &w, &h, nullptr, nullptr, &font);
    const int boxHeight = std::max(36, h + 2);
    EXPECT_EQ(skinned->checkControl->GetWindow()->GetSize(), wxSize(6 + w + boxHeight, boxHeight));
    EXPECT_FALSE(skinned->checkControl->GetValue());  // SKIN undefined: unchecked at creation

    // A label longer than the field's width takes a line per word that
    // does not fit beside the glyph, and stays inside the field.
    auto narrow = describe(kFieldCheckBox, "SKIN2", "Skinned label");
    narrow->layout.w = 50;
    auto* wrapped = create<CheckBoxField>(narrow);
    EXPECT_EQ(wrapped->checkControl->GetWindow()->GetSize(), wxSize(wrapped->width, std::max(36, 2 * h + 2)));
}

TEST_F(FieldsX11, ThemedCheckBoxLanguageSwitchShowsTheNewLabel) {
    services->colourTheme = true;
    declare("OPT", "0");
    auto d = describe(kFieldCheckBox, "OPT", "Before");
    d->langId = 12;
    auto* field = create<CheckBoxField>(d);
    auto* custom = dynamic_cast<wxCustomCheckBox*>(field->checkControl);
    ASSERT_NE(custom, nullptr);
    ASSERT_NE(custom->GetLabelWindow(), nullptr);
    EXPECT_EQ(custom->GetLabelWindow()->GetLabel(), "Before");
    copyTextSlot(d->label, "After");
    EXPECT_TRUE(field->UpdateLanguageTexts());
    EXPECT_EQ(custom->GetLabelWindow()->GetLabel(), "After");
}

// ---------------------------------------------------------------- radio buttons

TEST_F(FieldsX11, RadioEnableSplitAndStoredIndex) {
    declare("MODE", "1");
    declare("ALLOW", "0");
    auto d = describe(kFieldRadioButtons, "MODE");
    copyTextSlot(d->content, "One;Two;Three");
    copyTextSlot(d->enable, "1 == 1|[ALLOW] == 1");
    auto* field = create<RadioButtonsField>(d);
    ASSERT_EQ(field->optionCount, 3);
    EXPECT_FALSE(field->options[1]->GetWindow()->IsEnabled());
    EXPECT_TRUE(field->options[2]->GetWindow()->IsEnabled());  // no condition of its own
    // The stored option is disabled: the first enabled one is chosen and stored.
    EXPECT_TRUE(field->options[0]->GetValue());
    EXPECT_EQ(valueOf(services->store, "MODE"), "0");

    declare("MODE", "1");
    field->LoadValue();  // a load moves on to the next enabled option
    EXPECT_TRUE(field->options[2]->GetValue());

    // A click on the third option stores its index.
    field->options[2]->SetValue(true);
    field->OnAction(field->options[2]->GetWindow()->GetId());
    EXPECT_EQ(valueOf(services->store, "MODE"), "2");
    field->StoreValue();
    EXPECT_EQ(valueOf(services->store, "MODE"), "2");
}

TEST_F(FieldsX11, RadioAllowEmptyLeavesEverythingUnchecked) {
    auto d = describe(kFieldRadioButtons, "PICK");
    copyTextSlot(d->content, "A;B");
    d->style = "allow_empty";
    auto* field = create<RadioButtonsField>(d);
    EXPECT_FALSE(field->options[0]->GetValue());
    EXPECT_FALSE(field->options[1]->GetValue());
    EXPECT_EQ(services->store.getValue("PICK", nullptr, 0), VariableLookupResult::NotFound);
    field->StoreValue();
    EXPECT_EQ(services->store.getValue("PICK", nullptr, 0), VariableLookupResult::NotFound);
}

// Owner-drawn options are taller than the label whose row they share: a
// horizontal group's row must end below them, or the next field covers
// them. Holds for the plain options as well.
TEST_F(FieldsX11, HorizontalRadioRowHoldsItsOptions) {
    for (const int version : {1, 0}) {
        SCOPED_TRACE(version);
        services->configuration.RadioButtonVersion = version;
        auto d = describe(kFieldRadioButtons, "MODE");
        copyTextSlot(d->content, "Typical;Compact;Custom");
        d->style = "horizontal;show_label_gui";
        const int32_t top = y;
        auto* field = create<RadioButtonsField>(d);
        for (int32_t i = 0; i < field->optionCount; ++i) {
            const wxRect option = field->options[i]->GetWindow()->GetRect();
            EXPECT_LE(option.GetBottom() + 1, top + field->rowHeight) << i;
        }
        EXPECT_EQ(y, top + field->rowHeight);
    }
}

TEST_F(FieldsX11, RadioArrangementsAndLimits) {
    auto h = describe(kFieldRadioButtons, "H");
    copyTextSlot(h->content, "Left;Middle;Right");
    h->style = "Vertical;HORIZONTAL";
    auto* horizontal = create<RadioButtonsField>(h);
    const wxPoint p0 = horizontal->options[0]->GetWindow()->GetPosition();
    const wxPoint p1 = horizontal->options[1]->GetWindow()->GetPosition();
    EXPECT_EQ(p0.y, p1.y);
    EXPECT_EQ(p1.x - p0.x, (2 * 700 / 3) / 3);

    // Horizontal without options: its label alone, no division.
    auto empty = describe(kFieldRadioButtons, "E");
    empty->style = "horizontal";
    auto* none = create<RadioButtonsField>(empty);
    EXPECT_EQ(none->optionCount, 0);
    EXPECT_GT(none->rowHeight, 0);

    // More than 20 options: the first 20 and a warning.
    std::string many;
    for (int i = 0; i < 25; ++i) many += "o" + std::to_string(i) + ";";
    auto big = describe(kFieldRadioButtons, "BIG");
    copyTextSlot(big->content, many);
    auto* twenty = create<RadioButtonsField>(big);
    EXPECT_EQ(twenty->optionCount, 20);
    ASSERT_EQ(services->warnings.size(), 1u);
    EXPECT_NE(services->warnings[0].find("BIG"), std::string::npos);
}

TEST_F(FieldsX11, OwnerDrawnRadiosWithDescriptionLines) {
    services->configuration.RadioButtonVersion = 1;
    auto d = describe(kFieldRadioButtons, "OWN");
    copyTextSlot(d->content, "First;Second");
    copyTextSlot(d->description, "The first choice;The second choice");
    d->style = "use_descriptions_as_labels";
    declare("OWN", "1");
    auto* vertical = create<RadioButtonsField>(d);
    ASSERT_NE(vertical->optionLabels[0], nullptr);
    EXPECT_EQ(vertical->optionLabels[1]->GetLabel(), "The second choice");
    EXPECT_GT(vertical->optionLabels[0]->GetPosition().y, vertical->options[0]->GetWindow()->GetPosition().y);
    EXPECT_TRUE(vertical->options[1]->GetValue());
    // The owner-drawn buttons do not group themselves: a click unchecks the rest.
    vertical->OnAction(vertical->options[0]->GetWindow()->GetId());
    EXPECT_TRUE(vertical->options[0]->GetValue());
    EXPECT_FALSE(vertical->options[1]->GetValue());

    d->style = "use_descriptions_as_labels;horizontal";
    auto h = describe(kFieldRadioButtons, "OWN2");
    copyTextSlot(h->content, "First;Second");
    copyTextSlot(h->description, "The first choice;The second choice");
    h->style = "use_descriptions_as_labels;horizontal";
    auto* horizontal = create<RadioButtonsField>(h);
    EXPECT_EQ(horizontal->optionLabels[0], nullptr);
}

// ---------------------------------------------------------------- summary, disk space, links

TEST_F(FieldsX11, SummaryMasksPasswordsAndShortensWithTooltip) {
    declare("PASS", "s3cret");
    services->passwordVariables.insert("PASS");
    auto p = describe(kFieldInstallParameter, "PASS");
    copyTextSlot(p->content, "EditBox");
    auto* secret = create<InstallParameterField>(p);
    EXPECT_EQ(secret->valueText->GetLabel(), "********");
    EXPECT_EQ(secret->valueText->GetToolTip(), nullptr);

    declare("NOTE", "word after word after word after word after word after word after word after word");
    auto n = describe(kFieldInstallParameter, "NOTE");
    copyTextSlot(n->content, "EditBox");
    auto* note = create<InstallParameterField>(n);
    note->width = 200;
    note->LoadValue();
    EXPECT_TRUE(note->shortened);
    EXPECT_TRUE(note->valueText->GetLabel().EndsWith("..."));
    ASSERT_NE(note->valueText->GetToolTip(), nullptr);
    EXPECT_EQ(note->valueText->GetToolTip()->GetTip(), wxString(note->fullText));
}

TEST_F(FieldsX11, DiskSpaceOneLinePerVolume) {
    char tmpl[] = "/tmp/zyndo-space.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    DiskSpaceEvaluator evaluator;
    evaluator.trackVariable("APP");
    evaluator.trackVariable("DATA");
    evaluator.addFileSetConditionText("");
    ASSERT_EQ(evaluator.addFileEntry(4096, "[APP]/a", "", 0), 0);
    ASSERT_EQ(evaluator.addFileEntry(2048, "[DATA]/b", "", 0), 0);
    evaluator.onVariableChanged("APP", (std::string(tmpl) + "/app").c_str());
    evaluator.onVariableChanged("DATA", (std::string(tmpl) + "/data").c_str());
    services->evaluator = &evaluator;
    auto d = describe(kFieldDiskSpace, "");
    copyTextSlot(d->content, "APP;DATA");
    auto* field = create<DiskSpaceField>(d);
    ASSERT_EQ(field->rows.count(), 2);
    ASSERT_EQ(field->results.count(), 1);
    EXPECT_TRUE(field->rows[0].caption->IsShown());
    EXPECT_FALSE(field->rows[1].caption->IsShown());
    EXPECT_TRUE(field->rows[0].valueLine->GetLabel().StartsWith("Free space: "));
    EXPECT_NE(field->rows[0].valueLine->GetLabel().Find("Required space: "), wxNOT_FOUND);
    int32_t y2 = 100;
    field->Layout(y2);  // evaluated again; the second row stays hidden
    EXPECT_FALSE(field->rows[1].caption->IsShown());
    field->Show(true);
    EXPECT_FALSE(field->rows[1].caption->IsShown());
    ::rmdir(tmpl);
}

TEST_F(FieldsX11, TextWithLinksJoinsPartsAndRunsActions) {
    auto d = describe(kFieldTextWithLinks, "");
    copyTextSlot(d->content, "Read {the licence} or {nothing} here");
    copyTextSlot(d->description, "URL:https://example.com/licence");
    const int32_t top = y;
    auto* field = create<TextWithLinksField>(d);
    ASSERT_EQ(field->texts.count(), 3);
    ASSERT_EQ(field->links.count(), 2);
    // Each part starts where the measured one before it ends.
    int w = 0, h = 0;
    const wxFont textFont = MakeGuiFont(15, 2);
    panel->GetTextExtent("Read ", &w, &h, nullptr, nullptr, &textFont);
    EXPECT_EQ(field->texts[0]->GetPosition().x, 25);
    EXPECT_EQ(field->links[0].window->GetPosition().x, 25 + w);
    EXPECT_EQ(y, top + field->rowHeight);
    ASSERT_EQ(services->routes.size(), 1u);  // the link without action routes nothing
    field->OnAction(field->links[0].id);
    field->OnAction(field->links[1].id);
    ASSERT_EQ(services->actionsRun.size(), 1u);
    EXPECT_EQ(services->actionsRun[0], "URL:https://example.com/licence");
}

// A links row wider than its field goes on over more lines: every part stays
// inside the field, a cut link carries its action on each of its lines, and
// a re-layout keeps the lines apart.
TEST_F(FieldsX11, TextWithLinksFlowsOntoFurtherLines) {
    auto d = describe(kFieldTextWithLinks, "");
    copyTextSlot(d->content,
                 "Further information about the application is found on {the internet pages of the demonstration "
                 "application} in the documentation area.");
    copyTextSlot(d->description, "URL:https://example.com/demo");
    d->layout.w = 300;
    const int32_t top = y;
    auto* field = create<TextWithLinksField>(d);
    std::vector<wxWindow*> windows;
    for (wxWindow* window : field->texts) windows.push_back(window);
    for (const auto& link : field->links) windows.push_back(link.window);
    int32_t lowest = top;
    for (wxWindow* window : windows) {
        const wxRect rect = window->GetRect();
        EXPECT_GE(rect.GetLeft(), 25);
        EXPECT_LE(rect.GetRight(), 25 + 300);
        lowest = std::max(lowest, rect.GetTop());
    }
    EXPECT_GT(lowest, top);  // more than one line
    EXPECT_EQ(y, top + field->rowHeight);
    ASSERT_GE(field->links.count(), 2);  // the link was cut
    for (const auto& link : field->links) {
        field->OnAction(link.id);
    }
    EXPECT_EQ(services->actionsRun,
              std::vector<std::string>(static_cast<size_t>(field->links.count()), "URL:https://example.com/demo"));

    // Laid out again lower down: every window moves by the same amount.
    std::vector<int32_t> before;
    for (wxWindow* window : windows) before.push_back(window->GetPosition().y);
    int32_t row = top + 40;
    field->Layout(row);
    for (size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(windows[i]->GetPosition().y, before[i] + 40) << i;
}

// The link is painted on the page's own background, so text in the theme's
// button-text colour (white for filled buttons) or in no colour at all (no
// theme: the unset value blends into the page) would leave it blank. Its
// text must show ink in its rectangle in both looks.
TEST_F(FieldsX11, TextWithLinksPaintsItsLinkReadably) {
    struct ThemeServices : FakeFieldServices {
        int64_t themeColour(int32_t index) override {
            if (!themed) return kColourUnset;
            switch (index) {
                case kThemeDialogBackground:
                case kThemeButtonsText:
                case kThemeActiveButtonsText:
                    return 0xFFFFFFFF;
                case kThemeButtonsBackground:
                    return 0xFFB26F1F;
                case kThemeActiveButtonsBackground:
                    return 0xCCB26F1F;
                case kThemeInactiveText:
                    return 0xFFA0A0A0;
                default:
                    return kColourUnset;
            }
        }
        bool themed = false;
    };
    for (const bool themed : {true, false}) {
        SCOPED_TRACE(themed ? "themed" : "native");
        auto themeServices = std::make_shared<ThemeServices>();
        themeServices->themed = themed;
        themeServices->colourTheme = themed;
        themeServices->panelWindow = panel;
        services = themeServices;
        panel->SetBackgroundColour(*wxWHITE);
        auto d = describe(kFieldTextWithLinks, "");
        copyTextSlot(d->content, "Read {the licence} first.");
        copyTextSlot(d->description, "URL:https://zyndo.example/licence");
        auto* field = create<TextWithLinksField>(d);
        ASSERT_EQ(field->links.count(), 1);
        auto* link = dynamic_cast<wxCustomControl*>(field->links[0].window);
        ASSERT_NE(link, nullptr);
        const wxSize size = link->GetControlSize();
        ASSERT_GT(size.x, 0);
        ASSERT_GT(size.y, 0);
        wxBitmap bitmap(size.x, size.y, 24);
        {
            wxMemoryDC dc(bitmap);
            link->Draw(dc);
        }
        const wxImage painted = bitmap.ConvertToImage();
        int ink = 0;
        for (int py = 0; py < painted.GetHeight(); ++py)
            for (int px = 0; px < painted.GetWidth(); ++px) {
                const int distance = std::abs(painted.GetRed(px, py) - 255) + std::abs(painted.GetGreen(px, py) - 255) +
                                     std::abs(painted.GetBlue(px, py) - 255);
                ink += distance > 200;
            }
        EXPECT_GT(ink, 15) << "the link's text is not painted";
        // The plain texts around it stay as they were.
        ASSERT_EQ(field->texts.count(), 2);
        EXPECT_EQ(field->texts[0]->GetLabel(), "Read ");
    }
}

}  // namespace

namespace {

// Building a page of every field type with a 20-option owner-drawn radio
// group, and the write-through of keystrokes with their refresh. The times
// are printed only: their goals (under 100 ms and 16 ms in a Release build)
// are bench_gui_fields', since a busy machine stretches any time.
TEST_F(FieldsX11, APageOfEveryFieldAndKeystrokesWrittenThrough) {
    services->configuration.RadioButtonVersion = 1;
    declare("TARGETDIR", "/tmp");
    declare("NAME", "");
    const auto start = std::chrono::steady_clock::now();
    create<DirectoryField>(describe(kFieldDirectory, "TARGETDIR"));
    auto* edit = create<EditBoxField>(describe(kFieldEditBox, "NAME"));
    create<PasswordField>(describe(kFieldPassword, "PASS"));
    auto list = describe(kFieldDropdownList, "FLAVOUR");
    copyTextSlot(list->content, "a;b;c");
    create<DropdownListField>(list);
    create<CheckBoxField>(describe(kFieldCheckBox, "OPT"));
    std::string many;
    for (int i = 0; i < 20; ++i) many += "option " + std::to_string(i) + ";";
    auto radios = describe(kFieldRadioButtons, "MODE");
    copyTextSlot(radios->content, many);
    create<RadioButtonsField>(radios);
    auto summary = describe(kFieldInstallParameter, "NAME");
    copyTextSlot(summary->content, "EditBox");
    create<InstallParameterField>(summary);
    create<DiskSpaceField>(describe(kFieldDiskSpace, ""));
    auto links = describe(kFieldTextWithLinks, "");
    copyTextSlot(links->content, "a {b} c");
    create<TextWithLinksField>(links);
    const double pageMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("fields page built in %.1f ms\n", pageMs);

    // 300 keystrokes, each written through and refreshed (the field loads
    // itself again on the refresh, as the page does).
    services->dependencies["NAME"] = kUpdateControls | kUpdateFields;
    services->onUpdate = [edit](int32_t) { edit->LoadValue(); };
    std::vector<double> times;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += static_cast<char>('a' + i % 26);
        const auto before = std::chrono::steady_clock::now();
        edit->textControl->AppendText(wxString(static_cast<char>('a' + i % 26)));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    }
    EXPECT_EQ(valueOf(services->store, "NAME"), text);
    std::sort(times.begin(), times.end());
    std::printf("keystroke write-through and refresh: median %.3f ms\n", times[times.size() / 2]);
}

}  // namespace
