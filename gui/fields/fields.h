// The concrete input fields of a graphical page (see gui/dialog_field.h for
// the contract every slot keeps) and the two native toggle adapters.
//
// Each class binds one installer variable. Text fields (directory, edit
// box, password) write every change through at once and refresh what
// depends on the variable; choice fields (drop-down list, check box, radio
// buttons) write a selection through when it changes a declared variable.
// The summary fields (install parameter, disk space) and the text with
// links only show.
//
// Made by MainFrame::createField; tests construct them with fake services.
// GUI thread only.
#pragma once

#include <wx/checkbox.h>
#include <wx/colour.h>
#include <wx/radiobut.h>

#include <cstdint>
#include <string>

#include "gui/controls/toggle_controls.h"
#include "gui/dialog_field.h"
#include "installer/core/disk_space.h"

class wxComboBox;
class wxFocusEvent;
class wxMouseEvent;
class wxStaticText;
class wxTextCtrl;

// ---------------------------------------------------------------- skinned text look

// The skinned text fields' hover and focus look: the text control's
// background and the label's colour follow the pointer and the focus.
class TextHighlight {
public:
    // Reads the theme's colours and follows the pointer and focus events of
    // `*text` (focus events of `id`); `*text` and `*label` are the field's
    // own members, read at each event, so a destroyed control is never
    // touched.
    void follow(FieldServices& services, wxTextCtrl** text, wxStaticText** label, int32_t id);
    // Paints the state when it differs from the one painted (or `force`).
    void update(bool hover, bool focus, bool force);
    // The colours of neither hover nor focus.
    void paintNormal();

private:
    void repaint();

    FieldServices* services = nullptr;
    wxTextCtrl** text = nullptr;
    wxStaticText** label = nullptr;
    bool hovered = false;
    bool focused = false;
    wxColour hoverBackground;
    wxColour focusBackground;
    wxColour normalBackground;
    wxColour focusLabelColour;
    wxColour normalLabelColour;
};

// ---------------------------------------------------------------- directory

class DirectoryField : public DialogField {
public:
    using DialogField::DialogField;
    ~DirectoryField() override;

    void OnAction(int32_t controlId) override;  // the browse button
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void DestroyControls() override;
    void Enable(bool enable) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override;
    int32_t Layout(int32_t& y) override;
    bool Validate() override;
    void Show(bool show) override;

    wxStaticText* label = nullptr;
    wxTextCtrl* textControl = nullptr;
    wxWindow* browseButton = nullptr;

protected:
    void onTextChanged(wxCommandEvent& event);
    void onFocusGained(wxFocusEvent& event);
    void onFocusLost(wxFocusEvent& event);
    // The text control bound to the shared handlers.
    void createTextControl(int32_t id, const std::string& value, const wxPoint& position, int32_t textWidth);
    void routeBrowseButton(int32_t id);

    bool updating = false;
    bool lastValid = false;
    int32_t browseId = -1;
};

class SpecialDirectoryField : public DirectoryField {
public:
    using DirectoryField::DirectoryField;

    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    int32_t Layout(int32_t& y) override;

    TextHighlight highlight;
};

// ---------------------------------------------------------------- edit box, password

class EditBoxField : public DialogField {
public:
    // trimValue: the committed value loses its surrounding whitespace (edit
    // boxes); a password keeps it.
    EditBoxField(const SharedHandle<FieldDescription>& description, const ElementLayout& layout, int32_t pageIndex,
                 int32_t spacing, bool trimValue = true);

    void OnAction(int32_t controlId) override;  // routes nothing
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void DestroyControls() override;
    void Enable(bool enable) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override;
    int32_t Layout(int32_t& y) override;
    bool Validate() override;
    void Show(bool show) override;
    // Puts the label and the text control on `row` and shows them.
    virtual void PositionControls(int32_t row);

    wxStaticText* label = nullptr;
    wxTextCtrl* textControl = nullptr;
    bool trimValue = true;

protected:
    // Create of the plain edit box and the password: `textStyle` 0 or
    // wxTE_PASSWORD.
    void createPlain(int32_t x, int32_t& y, int32_t& nextId, bool visible, long textStyle);
    void bindTextEvents();
    void onTextChanged(wxCommandEvent& event);
    void onFocusGained(wxFocusEvent& event);
    void onFocusLost(wxFocusEvent& event);

    bool updating = false;
};

class PasswordField : public EditBoxField {
public:
    PasswordField(const SharedHandle<FieldDescription>& description, const ElementLayout& layout, int32_t pageIndex,
                  int32_t spacing)
        : EditBoxField(description, layout, pageIndex, spacing, false) {}
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
};

class SpecialEditBoxField : public EditBoxField {
public:
    using EditBoxField::EditBoxField;
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void PositionControls(int32_t row) override;

    TextHighlight highlight;
};

// ---------------------------------------------------------------- drop-down list

class DropdownListField : public DialogField {
public:
    DropdownListField(const SharedHandle<FieldDescription>& description, const ElementLayout& layout,
                      int32_t pageIndex, int32_t spacing);

    void OnAction(int32_t controlId) override;  // a selection
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void DestroyControls() override;
    void Enable(bool enable) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override;
    int32_t Layout(int32_t& y) override;
    bool Validate() override { return true; }
    void Show(bool show) override;

    // The entries of `text`: see FieldLogic::buildItems.
    int32_t buildItems(const char* text, DynArray<RefString>& items);

    wxStaticText* label = nullptr;
    wxComboBox* list = nullptr;
    bool allowEmpty = false;

protected:
    // The selection at creation (and its store); then rowHeight is final.
    void selectInitial(int32_t listId);
};

class SpecialDropDownField : public DropdownListField {
public:
    using DropdownListField::DropdownListField;
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    int32_t Layout(int32_t& y) override;
};

// ---------------------------------------------------------------- check box

// The toolkit's check box as a wxSettableControl.
class wxNativeCheckBox : public wxCheckBox, public wxSettableControl {
public:
    wxNativeCheckBox(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                     const wxSize& size, long style);
    void SetValue(bool checked) override { wxCheckBox::SetValue(checked); }
    bool GetValue() const override { return wxCheckBox::GetValue(); }
    wxWindow* GetWindow() override { return this; }
};

// The toolkit's radio button as a wxSettableControl.
class wxNativeRadioButton : public wxRadioButton, public wxSettableControl {
public:
    wxNativeRadioButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                        const wxSize& size, long style);
    void SetValue(bool checked) override { wxRadioButton::SetValue(checked); }
    bool GetValue() const override { return wxRadioButton::GetValue(); }
    wxWindow* GetWindow() override { return this; }
};

class CheckBoxField : public DialogField {
public:
    using DialogField::DialogField;

    void OnAction(int32_t controlId) override;  // a toggle
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    bool UpdateLanguageTexts() override;
    void DestroyControls() override;
    void LoadValue() override;
    void StoreValue() override;
    int32_t Layout(int32_t& y) override;
    bool Validate() override { return true; }
    void Show(bool show) override;

    // The box's size and, for the owner-drawn box, its font.
    void computeControlSize(const wxString& label, wxSize& size, wxFont& font);
    void applyToolTip(wxSettableControl* control);

    wxSettableControl* checkControl = nullptr;
};

// ---------------------------------------------------------------- radio buttons

class RadioButtonsField : public DialogField {
public:
    RadioButtonsField(const SharedHandle<FieldDescription>& description, const ElementLayout& layout,
                      int32_t pageIndex, int32_t spacing);

    void OnAction(int32_t controlId) override;  // an option clicked
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void DestroyControls() override;
    bool UpdateLanguageTexts() override;
    void Enable(bool enable) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override;
    int32_t Layout(int32_t& y) override;
    bool Validate() override { return true; }
    void Show(bool show) override;

    int32_t buildOptionTexts(const char* text, DynArray<RefString>& list);
    void applyOptionConditions();

    static constexpr int32_t kMaxOptions = 20;

    wxStaticText* label = nullptr;
    wxSettableControl* options[kMaxOptions] = {};
    wxStaticText* optionLabels[kMaxOptions] = {};
    bool hasDescriptions = false;
    bool optionEnabled[kMaxOptions] = {};
    int32_t optionCount = 0;
    bool horizontal = false;
    // A horizontal group whose options do not fit side by side in their
    // columns: they are stacked in the options' column instead.
    bool stacked = false;
    bool allowEmpty = false;
    bool showLabelGui = false;
    bool useDescriptionsAsLabels = false;

private:
    bool ownerDrawn() const;
    wxString labelText() const;
    wxSize ownerOptionSize(const wxString& text, const wxFont& font, int32_t& glyph);
    // Native groups cannot be all unchecked: a hidden extra radio of the
    // group takes the check when no option is chosen.
    void uncheckAll();

    wxWindow* noneOption = nullptr;
};

// ---------------------------------------------------------------- summary line

class InstallParameterField : public DialogField {
public:
    InstallParameterField(const SharedHandle<FieldDescription>& description, const ElementLayout& layout,
                          int32_t pageIndex, int32_t spacing);

    void OnAction(int32_t) override {}
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void DestroyControls() override;
    void Enable(bool enable) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override {}
    int32_t Layout(int32_t& y) override;
    bool Validate() override;
    void Show(bool show) override;

    void renderValue(const char* value);
    bool shortenText();
    void setExpandedToolTip(const std::string& text, wxWindow* window);

    wxStaticText* caption = nullptr;
    wxStaticText* valueText = nullptr;
    std::string fullText;
    std::string displayText;
    RefString optionToolTip;
    bool shortened = false;
    int32_t kind = 0;
};

// ---------------------------------------------------------------- disk space

struct DiskSpaceRow {
    wxStaticText* caption = nullptr;
    wxStaticText* valueLine = nullptr;
    RefString valueText;
    RefString fullPath;
    RefString shownPath;
    bool shortened = false;
    bool visible = false;
};

class DiskSpaceField : public DialogField {
public:
    DiskSpaceField(const SharedHandle<FieldDescription>& description, const ElementLayout& layout,
                   int32_t pageIndex, int32_t spacing);

    void OnAction(int32_t) override {}
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void DestroyControls() override;
    void Enable(bool enable) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override {}
    int32_t Layout(int32_t& y) override;
    bool Validate() override { return true; }
    void Show(bool show) override;

    void updateRowCaption(int32_t i);
    void updateRowValue(int32_t i);

    DynArray<DiskSpaceInfo> results{100};
    DynArray<RefString> destinations{100};
    DynArray<DiskSpaceRow> rows{100};

private:
    int32_t captionWidth() const;
    void evaluate();
    // The row's caption and line from the last evaluation.
    void refreshRow(int32_t i);
};

// ---------------------------------------------------------------- text with links

class TextWithLinksField : public DialogField {
public:
    using DialogField::DialogField;

    // A link: its window id, its window and its action list.
    struct LinkEntry {
        int32_t id = -1;
        wxWindow* window = nullptr;
        std::string action;
        int32_t line = 0;  // its line's offset below the field's row
    };

    void OnAction(int32_t controlId) override;  // a link clicked
    void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) override;
    void DestroyControls() override;
    void Enable(bool enable) override;
    void Raise() override;
    void LoadValue() override {}
    void StoreValue() override {}
    int32_t Layout(int32_t& y) override;
    bool Validate() override { return true; }
    void Show(bool show) override;

    DynArray<wxWindow*> texts{100};
    std::vector<int32_t> textLines;  // per text, its line's offset below the row
    DynArray<LinkEntry> links{100};
};
