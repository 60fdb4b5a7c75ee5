// Two-state controls: check boxes and radio buttons in two looks.
//
// The check-box and radio-button fields hold their controls through
// wxSettableControl only, so a field does not care which look it shows:
//  - wxSpecialCheckBox / wxSpecialRadioButton: skinned controls painted from
//    six state bitmaps rendered at twice the size and reduced, so the edges
//    are smooth;
//  - wxCustomCheckBox / wxCustomRadioButton: the native control without text
//    plus a wxCustomStaticText label that can take its own disabled colour.
//
// A click is reported only by posting wxEVT_CHECKBOX / wxEVT_RADIOBUTTON to
// the owner window. Setting a radio button's value never clears its
// siblings: the radio-buttons field keeps its group consistent.
//
// GTK's native check box and radio button have no client area, so the label
// of the native-based controls is a sibling on the same parent, kept at the
// control's position + labelPosition and moved, shown, enabled and destroyed
// with the control.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <wx/checkbox.h>
#include <wx/radiobut.h>

#include "gui/controls/custom_control.h"

class wxSettableControl {
public:
    virtual ~wxSettableControl() = default;
    virtual void SetValue(bool checked) = 0;
    virtual bool GetValue() const = 0;
    virtual wxWindow* GetWindow() = 0;
};

// ---- Display-free geometry ------------------------------------------------------

// floor(v x DisplayScale + 0.5).
int ScaledLength(double v);

// The size and label position of a native-based control. labelWidth and
// labelHeight: the label text's extent in the parent's font; nativeWidth and
// nativeHeight: the native control's own size without text; requested: the
// caller's size (a negative side fits the label and the control).
struct NativeToggleGeometry {
    wxSize size;
    wxPoint labelPosition;
};
NativeToggleGeometry ComputeNativeToggleGeometry(bool checkBox, const wxSize& requested, int labelWidth,
                                                 int labelHeight, int nativeWidth, int nativeHeight);

// The lines of `text` kept within `width` pixels as `widthOf` measures them:
// broken at blanks, each line as long as fits; a word wider than `width`
// stands alone on its line. One line (the text) when it fits or when
// `width` is below 1; none for an empty text.
std::vector<wxString> WrapLabelLines(const wxString& text, int width,
                                     const std::function<int(const wxString&)>& widthOf);

// The slot of the six state bitmaps: 0 unchecked normal, 1 unchecked
// hovered, 2 unchecked disabled, 3 checked normal, 4 checked hovered,
// 5 checked disabled.
int ToggleStateSlot(bool checked, bool hovered, bool enabled);

// ---- Skinned controls ------------------------------------------------------------

// The parts both skinned controls share: the six bitmaps, the two extra
// colours, the value and painting.
class wxSpecialToggleBase : public wxCustomControl, public wxSettableControl {
public:
    // Stores the value and repaints at once when it changed.
    void SetValue(bool checked) override;
    bool GetValue() const override { return value_; }
    wxWindow* GetWindow() override { return this; }
    // Space clicks (a check box toggles, a radio button is chosen); Enter
    // belongs to the page's default button.
    bool ClicksOnEnter() const override { return false; }
    // Resizes keeping the position and renders the six bitmaps again.
    void SetControlSize(const wxSize& size);
    void Draw(wxDC& dc) override;

    // The state bitmap in slot 0..5 (null before rendering).
    const wxBitmap* GetStateBitmap(int slot) const { return states_[slot]; }
    const wxColour& GetHoverColour() const { return hoverColour_; }
    const wxColour& GetMarkColour() const { return markColour_; }

protected:
    // colours, activeColours, font: as for wxCustomControl; hoverValue and
    // markValue: theme colour values laid over the owner's background.
    wxSpecialToggleBase(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                        const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                        int32_t styleValue, const wxFont* font, uint32_t hoverValue, uint32_t markValue);
    ~wxSpecialToggleBase() override;

    // The state image of (checked, hovered, enabled) at the control's size.
    virtual wxImage RenderStateImage(bool checked, bool hovered, bool enabled) = 0;
    // Where the label starts.
    virtual int LabelX() const = 0;
    // Renders all six bitmaps (called by the subclasses once they are whole).
    void RenderAllStates();

    bool value_ = false;
    wxColour hoverColour_;
    wxColour markColour_;
    wxBitmap* states_[6] = {};
};

class wxSpecialRadioButton : public wxSpecialToggleBase {
public:
    // haloRadius, ringRadius, dotRadius: unscaled radii (the field passes
    // 17, 11 and 6).
    wxSpecialRadioButton(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                         const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                         int32_t styleValue, const wxFont* font, uint32_t hoverValue, uint32_t markValue,
                         int32_t haloRadius, int32_t ringRadius, int32_t dotRadius);

    // When not checked, posts wxEVT_RADIOBUTTON (id) to the owner; the value
    // stays as it is until the field sets it.
    void SendClick(int id) override;
    // The arrow keys move the focus to the previous or next enabled option
    // of the group (round at the ends) and choose it; other keys as for any
    // skinned control.
    void HandleKey(wxKeyEvent& event) override;
    // From the keyboard a group is one stop: its chosen option, or its first
    // enabled one while none is chosen.
    bool AcceptsFocusFromKeyboard() const override;

    // The options of this control's group in sibling order: the radio buttons
    // from the nearest one at or before this that starts a group (style
    // wxRB_GROUP) up to the next that starts one.
    std::vector<wxSpecialRadioButton*> GroupMembers() const;

    int32_t GetHaloRadius() const { return haloRadius_; }
    int32_t GetRingRadius() const { return ringRadius_; }
    int32_t GetDotRadius() const { return dotRadius_; }

protected:
    wxImage RenderStateImage(bool checked, bool hovered, bool enabled) override;
    int LabelX() const override;

private:
    int32_t haloRadius_;
    int32_t ringRadius_;
    int32_t dotRadius_;
};

class wxSpecialCheckBox : public wxSpecialToggleBase {
public:
    wxSpecialCheckBox(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                      const wxSize& size, const uint32_t* colours, const uint32_t* activeColours, long style,
                      int32_t styleValue, const wxFont* font, uint32_t hoverValue, uint32_t markValue);

    // Toggles the value, then posts wxEVT_CHECKBOX (id) to the owner.
    void SendClick(int id) override;

protected:
    wxImage RenderStateImage(bool checked, bool hovered, bool enabled) override;
    int LabelX() const override;
};

// ---- Native controls with a separate label ------------------------------------------

// What the two native-based controls share; Native is wxCheckBox or
// wxRadioButton.
template <class Native>
class wxNativeToggleWithLabel : public Native, public wxSettableControl {
public:
    ~wxNativeToggleWithLabel() override;

    // Sets the tooltip of the control and of its label.
    virtual void SetToolTipText(const wxString& text);
    void SetValue(bool checked) override { Native::SetValue(checked); }
    bool GetValue() const override { return Native::GetValue(); }
    wxWindow* GetWindow() override { return this; }

    // The label first, then the control.
    bool Enable(bool enable = true) override;
    bool Show(bool show = true) override;

    wxCustomStaticText* GetLabelWindow() const { return label_; }
    const wxPoint& GetLabelPosition() const { return labelPosition_; }
    wxWindow* GetOwnerWindow() const { return ownerWindow_; }

protected:
    wxNativeToggleWithLabel() = default;
    void CreateLabel(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& position,
                     const wxSize& size, bool checkBox, const wxColour& labelColour, uint32_t disabledColourValue);
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;
    virtual void OnLabelClick(wxMouseEvent& event) = 0;

    wxCustomStaticText* label_ = nullptr;
    wxPoint labelPosition_;
    wxWindow* ownerWindow_ = nullptr;
};

class wxCustomCheckBox : public wxNativeToggleWithLabel<wxCheckBox> {
public:
    // size: a negative side fits the label and the native box; labelColour
    // may be invalid (the label inherits the parent's colour).
    wxCustomCheckBox(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                     const wxPoint& position, const wxSize& size, long style, const wxColour& labelColour,
                     uint32_t disabledColourValue);

protected:
    // Toggles the box, as a native label does, then posts wxEVT_CHECKBOX.
    void OnLabelClick(wxMouseEvent& event) override;
};

class wxCustomRadioButton : public wxNativeToggleWithLabel<wxRadioButton> {
public:
    wxCustomRadioButton(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                        const wxPoint& position, const wxSize& size, long style, const wxColour& labelColour,
                        uint32_t disabledColourValue);

protected:
    // When enabled: selects the radio, then posts wxEVT_RADIOBUTTON.
    void OnLabelClick(wxMouseEvent& event) override;
};
