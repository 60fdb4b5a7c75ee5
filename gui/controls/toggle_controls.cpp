/*
 * Computes the geometry of check boxes and radio buttons, paints the skinned ones and keeps the
 * native ones in step with their labels. A skinned control renders its state pictures at
 * construction and after SetControlSize; Draw then picks one by value, hover and enabled state and
 * writes the label beside it. Radio buttons find their group by walking the parent's children,
 * which keyboard focus and the arrow keys rely on. Clicks are queued as events for the owner
 * window rather than handled on the spot. The native variants must run Native::Create before
 * CreateLabel, which measures the finished control.
 */
#include "gui/controls/toggle_controls.h"

#include <algorithm>
#include <cmath>

#include <wx/arrstr.h>

#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/event.h>

#include "gui/controls/colours.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"

// Halves round up: at a display scale of 1.5, 3 becomes floor(4.5 + 0.5) = 5. Lengths are rounded
// one by one, so a sum of scaled parts can differ by a pixel from the scaled sum.
int ScaledLength(double v) { return static_cast<int>(std::floor(v * DisplayScale + 0.5)); }

// At scale 1, a check box with a 100 x 16 label and a 20 x 20 native box gets width 100 + 20 + 2 *
// 3 = 126, height max(16 + 4, 20) = 20 and its label at (23, 2). A radio button takes the native
// height and keeps its label at y 0.
NativeToggleGeometry ComputeNativeToggleGeometry(bool checkBox, const wxSize& requested, int labelWidth,
                                                 int labelHeight, int nativeWidth, int nativeHeight) {
    NativeToggleGeometry geometry;
    const int gap = ScaledLength(3);
    geometry.size.x = requested.x < 0 ? labelWidth + nativeWidth + 2 * gap : requested.x;
    if (checkBox)
        geometry.size.y = requested.y < 0 ? std::max(labelHeight + ScaledLength(4), nativeHeight) : requested.y;
    else
        geometry.size.y = requested.y < 0 ? nativeHeight : requested.y;
    geometry.labelPosition.x = nativeWidth + gap;
    // The second term takes over when the caller asks for less height than the native box. With
    // height 10, label 16 and box 20, the first gives -3 and the second 2, so the label stays
    // centred on the box.
    geometry.labelPosition.y =
        checkBox ? std::max((geometry.size.y - labelHeight) / 2, (nativeHeight - labelHeight) / 2) : 0;
    return geometry;
}

// Disabled outranks hovered: checked, hovered and disabled gives 3 + 2 = 5. The numbering has to
// agree with the rows of kSlots in RenderAllStates, or Draw would show the picture of another
// state.
int ToggleStateSlot(bool checked, bool hovered, bool enabled) {
    const int base = checked ? 3 : 0;
    if (!enabled) return base + 2;
    return base + (hovered ? 1 : 0);
}

// ---- wxSpecialToggleBase ----------------------------------------------------------

wxSpecialToggleBase::wxSpecialToggleBase(wxWindow* owner, wxWindowID id, const wxString& label,
                                         const wxPoint& position, const wxSize& size, const uint32_t* colours,
                                         const uint32_t* activeColours, long style, int32_t styleValue,
                                         const wxFont* font, uint32_t hoverValue, uint32_t markValue)
    : wxCustomControl(owner, id, label, position, size, colours, activeColours, style, styleValue, font, nullptr) {
    // The bitmaps are not rendered here: RenderStateImage is still pure virtual while the base is
    // being constructed, and the radio button's radii are not set yet. Each subclass constructor
    // calls RenderAllStates in its own body instead.
    const wxColour base = OwnerBackground();
    hoverColour_ = ColourFromARGB(hoverValue, base);
    markColour_ = ColourFromARGB(markValue, base);
}

wxSpecialToggleBase::~wxSpecialToggleBase() {
    for (int slot = 5; slot >= 0; --slot) {
        delete states_[slot];
        states_[slot] = nullptr;
    }
}

void wxSpecialToggleBase::RenderAllStates() {
    // Each row is {checked, hovered, enabled} for the slot of that index. Row 4 is {true, true,
    // true}, which ToggleStateSlot maps to 3 + 1 = 4.
    static const bool kSlots[6][3] = {{false, false, true}, {false, true, true},  {false, false, false},
                                      {true, false, true},  {true, true, true},   {true, false, false}};
    for (int slot = 0; slot < 6; ++slot) {
        delete states_[slot];
        // The slot is cleared before rendering, so a control with an empty side, whose image is
        // not Ok, leaves null here rather than a pointer to the deleted bitmap. Draw tests for
        // that null.
        states_[slot] = nullptr;
        const wxImage image = RenderStateImage(kSlots[slot][0], kSlots[slot][1], kSlots[slot][2]);
        if (image.IsOk()) states_[slot] = new wxBitmap(image);
    }
}

void wxSpecialToggleBase::SetValue(bool checked) {
    // Setting the same value again costs no repaint. No event is posted from here, so the owner
    // can set values while handling a click without starting another one.
    if (value_ == checked) return;
    value_ = checked;
    RepaintNow();
}

void wxSpecialToggleBase::SetControlSize(const wxSize& size) {
    SetSize(size);
    // size_ must hold the new size before RenderAllStates runs, because RenderStateImage takes its
    // dimensions from it.
    size_ = size;
    RenderAllStates();
    RepaintNow();
}

// Fills lines greedily. At 10 pixels a character and width 80, "one two three" measures 130 and is
// split: "one two" fits with 70, adding "three" does not, so the result is "one two" and "three".
std::vector<wxString> WrapLabelLines(const wxString& text, int width,
                                     const std::function<int(const wxString&)>& widthOf) {
    std::vector<wxString> lines;
    if (text.empty()) return lines;
    if (width < 1 || widthOf(text) <= width) {
        lines.push_back(text);
        return lines;
    }
    wxString line;
    // The '\0' escape switches off wxSplit's backslash handling, so a backslash in a label stays
    // as text. Runs of blanks yield empty words, which are skipped, so wrapped lines are joined
    // with single blanks.
    for (const wxString& word : wxSplit(text, ' ', '\0')) {
        if (word.empty()) continue;
        const wxString longer = line.empty() ? word : line + " " + word;
        // An empty line accepts its word unmeasured. That keeps a word wider than the room from
        // pushing an empty line ahead of it.
        if (line.empty() || widthOf(longer) <= width) {
            line = longer;
        } else {
            lines.push_back(line);
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void wxSpecialToggleBase::Draw(wxDC& dc) {
    const wxBitmap* bitmap = states_[ToggleStateSlot(GetValue(), hovered_, enabled_)];
    if (!bitmap || !bitmap->IsOk()) return;
    dc.DrawBitmap(*bitmap, 0, 0, false);

    const wxString& label = mnemonic_.label;
    if (label.empty()) return;
    dc.SetFont(font_);
    wxColour colour = GetValue() ? activeTextColour_ : textColour_;
    // A label that would vanish into the page takes the page's text colour.
    colour = LegibleColour(colour, OwnerBackground(), OwnerText());
    // Dimming comes after the legibility check; the other way round, LegibleColour would judge the
    // already faded colour and could replace it.
    if (!enabled_) colour = BlendColours(colour, OwnerBackground(), 0.2f);
    dc.SetTextForeground(colour);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxCoord textWidth = 0, textHeight = 0;
    dc.GetTextExtent(label, &textWidth, &textHeight);
    const int height = size_.y;
    // A label wider than the room beside the glyph takes more lines,
    // centred as a block.
    const std::vector<wxString> lines = WrapLabelLines(label, size_.x - LabelX(), [&dc](const wxString& text) {
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(text, &w, &h);
        return static_cast<int>(w);
    });
    if (lines.size() > 1) {
        // textHeight is the height of the unwrapped label and serves as the line pitch. Two lines
        // of 15 in a height of 40 start at y 5 and 20. A block taller than the control starts at a
        // negative y and overflows evenly at top and bottom.
        int y = (height - static_cast<int>(lines.size()) * textHeight) / 2;
        for (const wxString& line : lines) {
            dc.DrawText(line, LabelX(), y);
            y += textHeight;
        }
    } else {
        int y = (height - textHeight) / 2;
        AlignTextBaseline(dc, font_, height, label, y);
        dc.DrawText(label, LabelX(), y);
    }
    DrawFocusMark(dc, colour, 0);
}

// ---- wxSpecialRadioButton ----------------------------------------------------------

wxSpecialRadioButton::wxSpecialRadioButton(wxWindow* owner, wxWindowID id, const wxString& label,
                                           const wxPoint& position, const wxSize& size, const uint32_t* colours,
                                           const uint32_t* activeColours, long style, int32_t styleValue,
                                           const wxFont* font, uint32_t hoverValue, uint32_t markValue,
                                           int32_t haloRadius, int32_t ringRadius, int32_t dotRadius)
    : wxSpecialToggleBase(owner, id, label, position, size, colours, activeColours, style, styleValue, font,
                          hoverValue, markValue),
      haloRadius_(ScaledLength(haloRadius)),
      ringRadius_(ScaledLength(ringRadius)),
      dotRadius_(ScaledLength(dotRadius)) {
    // The radii are initialised by now, and a virtual call from this body reaches this class's
    // RenderStateImage.
    RenderAllStates();
}

void wxSpecialRadioButton::SendClick(int id) {
    // A chosen option stays silent, so clicking it again or moving to it with an arrow key posts
    // nothing.
    if (value_ || !ownerWindow_) return;
    wxCommandEvent event(wxEVT_RADIOBUTTON, id);
    event.SetEventObject(this);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    // AddPendingEvent queues a copy, so the local event may go out of scope. The handler runs
    // later from the event loop, and value_ is still false when this returns.
    ownerWindow_->GetEventHandler()->AddPendingEvent(event);
}

// With siblings A (group), B, C (group), D, asking D moves the start from A to C and yields C and
// D; asking B yields A and B. Windows of other classes in between are skipped and do not split a
// group.
std::vector<wxSpecialRadioButton*> wxSpecialRadioButton::GroupMembers() const {
    std::vector<wxSpecialRadioButton*> members;
    wxWindow* parent = GetParent();
    if (!parent) {
        members.push_back(const_cast<wxSpecialRadioButton*>(this));
        return members;
    }
    const wxWindowList& siblings = parent->GetChildren();
    // The group's first option: the last group start at or before this one.
    auto start = siblings.end();
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        auto* radio = dynamic_cast<wxSpecialRadioButton*>(*it);
        // The first radio button found counts as a start even without wxRB_GROUP, so options
        // placed before any flagged one still form a group.
        if (radio && (radio->HasFlag(wxRB_GROUP) || start == siblings.end())) start = it;
        if (*it == this) break;
    }
    for (auto it = start; it != siblings.end(); ++it) {
        auto* radio = dynamic_cast<wxSpecialRadioButton*>(*it);
        if (!radio) continue;
        // The start itself may carry wxRB_GROUP; the test on members keeps it from ending its own
        // group.
        if (!members.empty() && radio->HasFlag(wxRB_GROUP)) break;
        members.push_back(radio);
    }
    if (members.empty()) members.push_back(const_cast<wxSpecialRadioButton*>(this));
    return members;
}

// The whole group is walked before deciding, since a chosen option may come after the first
// enabled one. A chosen option that is disabled or hidden does not count, so the group stays
// reachable through its first usable member.
bool wxSpecialRadioButton::AcceptsFocusFromKeyboard() const {
    if (!wxSpecialToggleBase::AcceptsFocusFromKeyboard()) return false;
    if (value_) return true;
    wxSpecialRadioButton* firstEnabled = nullptr;
    for (wxSpecialRadioButton* member : GroupMembers()) {
        const bool reachable = member->IsControlEnabled() && member->IsShown();
        if (reachable && member->GetValue()) return false;
        if (reachable && !firstEnabled) firstEnabled = member;
    }
    return firstEnabled == this;
}

void wxSpecialRadioButton::HandleKey(wxKeyEvent& event) {
    const ControlKeyDecision decision = DecideControlKey(event.GetKeyCode(), event.AltDown(), MnemonicsShown);
    const bool backward = decision.action == ControlKeyAction::NavigateBackward;
    // Arrow keys with a modifier held are left to the base class, like every key that does not
    // navigate.
    if ((!backward && decision.action != ControlKeyAction::NavigateForward) || event.HasAnyModifiers()) {
        wxSpecialToggleBase::HandleKey(event);
        return;
    }
    const std::vector<wxSpecialRadioButton*> members = GroupMembers();
    const auto self = std::find(members.begin(), members.end(), this);
    if (self == members.end()) return;
    const size_t count = members.size();
    size_t index = static_cast<size_t>(self - members.begin());
    for (size_t step = 1; step < count; ++step) {
        // Adding count before subtracting keeps the unsigned index from wrapping below zero: from
        // index 0 of 3, backward gives (0 + 3 - 1) % 3 = 2. Steps 1 to count - 1 visit each other
        // member once and never return to this one.
        index = backward ? (index + count - 1) % count : (index + 1) % count;
        wxSpecialRadioButton* target = members[index];
        if (!target->IsControlEnabled() || !target->IsShown()) continue;
        target->SetFocus();
        target->SendClick(target->GetId());
        return;
    }
}

// The glyph occupies a square as wide as the control is high, so the label starts after that
// square plus a small gap.
int wxSpecialRadioButton::LabelX() const { return size_.y + ScaledLength(2); }

namespace {

// Sets every pixel whose squared distance from (c, c) is below r².
void FillDisc(wxImage& image, int c, int r, const wxColour& colour) {
    if (r <= 0) return;
    // The strict comparison makes a disc 2r - 1 pixels wide: r = 1 sets just the centre, r = 2
    // spans three pixels. The loops below are clamped to the image, so a disc larger than the
    // control is cut off at its edges.
    const long long limit = static_cast<long long>(r) * r;
    const int width = image.GetWidth(), height = image.GetHeight();
    for (int y = std::max(0, c - r); y <= std::min(height - 1, c + r); ++y)
        for (int x = std::max(0, c - r); x <= std::min(width - 1, c + r); ++x) {
            const long long dx = x - c, dy = y - c;
            if (dx * dx + dy * dy < limit) image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
        }
}

}  // namespace

wxImage wxSpecialRadioButton::RenderStateImage(bool checked, bool hovered, bool enabled) {
    const int w = size_.x, h = size_.y;
    if (w < 1 || h < 1) return wxImage();
    const wxColour base = OwnerBackground();
    auto blended = [&](const wxColour& colour) { return enabled ? colour : BlendColours(colour, base, 0.2f); };
    // The odd size gives the image a true middle row: rows run from 0 to 2h, with h in the centre.
    // The memory is not cleared on creation, so the fill that follows has to cover every pixel.
    wxImage image(2 * w + 1, 2 * h + 1, false);
    image.SetRGB(wxRect(0, 0, 2 * w + 1, 2 * h + 1), backgroundColour_.Red(), backgroundColour_.Green(),
                 backgroundColour_.Blue());
    const int c = h;
    // The halo goes first because the later discs are painted over it.
    if (hovered && enabled) FillDisc(image, c, 2 * haloRadius_, hoverColour_);
    if (!checked) {
        // Two discs make the ring. For a ring radius of 11 they have radii 23 and 21, a band of 2
        // pixels that shrinks to about 1 when the image is halved. The inner disc also hides the
        // halo inside the ring.
        FillDisc(image, c, 2 * ringRadius_ + 1, blended(textColour_));
        FillDisc(image, c, 2 * ringRadius_ - 1, blended(backgroundColour_));
    } else {
        FillDisc(image, c, 2 * ringRadius_, blended(activeBackgroundColour_));
        FillDisc(image, c, 2 * dotRadius_, blended(markColour_));
    }
    ResampleWeightCache cache;
    return ResampleImage(cache, image, w, h);
}

// ---- wxSpecialCheckBox ----------------------------------------------------------------

wxSpecialCheckBox::wxSpecialCheckBox(wxWindow* owner, wxWindowID id, const wxString& label, const wxPoint& position,
                                     const wxSize& size, const uint32_t* colours, const uint32_t* activeColours,
                                     long style, int32_t styleValue, const wxFont* font, uint32_t hoverValue,
                                     uint32_t markValue)
    : wxSpecialToggleBase(owner, id, label, position, size, colours, activeColours, style, styleValue, font,
                          hoverValue, markValue) {
    RenderAllStates();
}

void wxSpecialCheckBox::SendClick(int id) {
    // Toggling comes first so that the event carries the new value. It happens even without an
    // owner window to tell.
    SetValue(!value_);
    if (!ownerWindow_) return;
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(this);
    event.SetInt(value_ ? 1 : 0);
    event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    ownerWindow_->GetEventHandler()->AddPendingEvent(event);
}

// 32 is half of the 64 used for the hover square in RenderStateImage, which draws at double size.
// Change both together, or the label drifts from the glyph.
int wxSpecialCheckBox::LabelX() const { return ScaledLength(32) + ScaledLength(4); }

wxImage wxSpecialCheckBox::RenderStateImage(bool checked, bool hovered, bool enabled) {
    const int w = size_.x, h = size_.y;
    if (w < 1 || h < 1) return wxImage();
    const wxColour base = OwnerBackground();
    auto blended = [&](const wxColour& colour) { return enabled ? colour : BlendColours(colour, base, 0.2f); };
    // The inner block ends the memory DC's life before ConvertToImage reads the bitmap, which
    // should not be selected into a DC at that time.
    wxBitmap bitmap(2 * w, 2 * h, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(base, wxBRUSHSTYLE_SOLID));
        dc.Clear();
        // Lengths here are in double-size pixels, so the box ends up 20 and the hover square 32 at
        // scale 1.
        const int pad = ScaledLength(40), square = ScaledLength(64);
        if (hovered && enabled) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(hoverColour_));
            dc.DrawRoundedRectangle(0, (2 * h - square) / 2, square, square, ScaledLength(4));
        }
        const int padX = (square - pad) / 2, padY = (2 * h - pad) / 2;
        if (checked) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(blended(activeBackgroundColour_)));
        } else {
            // The pen width of 2 is not scaled: the outline comes out about one pixel wide at any
            // display scale.
            dc.SetPen(wxPen(blended(textColour_), 2, wxPENSTYLE_SOLID));
            dc.SetBrush(wxBrush(blended(backgroundColour_)));
        }
        dc.DrawRoundedRectangle(padX, padY, pad, pad, ScaledLength(2));
        if (checked) {
            dc.SetPen(wxPen(blended(markColour_), ScaledLength(6), wxPENSTYLE_SOLID));
            // (x2, y1) is the low corner of the tick. At scale 1 with a height of 32, the box
            // starts at (12, 12) and the strokes run from (18, 34) to (28, 44) and on to (46, 26),
            // inside the box that ends at 52.
            const int x1 = padX + ScaledLength(6);
            const int y1 = padY + ScaledLength(22) + ScaledLength(10);
            const int x2 = x1 + ScaledLength(10);
            dc.DrawLine(x1, y1 - ScaledLength(10), x2, y1);
            dc.DrawLine(x2, y1, x1 + ScaledLength(28), y1 - ScaledLength(18));
        }
        dc.SelectObject(wxNullBitmap);
    }
    ResampleWeightCache cache;
    return ResampleImage(cache, bitmap.ConvertToImage(), w, h);
}

// ---- Native controls with a separate label --------------------------------------------

template <class Native>
wxNativeToggleWithLabel<Native>::~wxNativeToggleWithLabel() {
    // The label is a sibling, not a child: it goes with the control.
    if (label_) {
        label_->Destroy();
        label_ = nullptr;
    }
}

template <class Native>
void wxNativeToggleWithLabel<Native>::SetToolTipText(const wxString& text) {
    // The label is a window of its own, so the pointer over it would not bring up the control's
    // tooltip.
    Native::SetToolTip(text);
    if (label_) label_->SetToolTip(text);
}

template <class Native>
bool wxNativeToggleWithLabel<Native>::Enable(bool enable) {
    if (label_) label_->Enable(enable);
    return Native::Enable(enable);
}

template <class Native>
bool wxNativeToggleWithLabel<Native>::Show(bool show) {
    if (label_) label_->Show(show);
    return Native::Show(show);
}

template <class Native>
void wxNativeToggleWithLabel<Native>::DoSetSize(int x, int y, int width, int height, int sizeFlags) {
    Native::DoSetSize(x, y, width, height, sizeFlags);
    // There is no label yet while the native control is being created, and sizing calls can
    // already arrive then.
    if (!label_) return;
    // The position is read back instead of using x and y, since a caller may pass wxDefaultCoord
    // to leave a coordinate unchanged. The label is moved but keeps its size.
    const wxPoint position = Native::GetPosition();
    label_->SetSize(position.x + labelPosition_.x, position.y + labelPosition_.y, label_->GetSize().x,
                    label_->GetSize().y);
}

template <class Native>
void wxNativeToggleWithLabel<Native>::CreateLabel(wxWindow* owner, wxWindow* parent, wxWindowID id,
                                                  const wxString& text, const wxPoint& position,
                                                  const wxSize& size, bool checkBox, const wxColour& labelColour,
                                                  uint32_t disabledColourValue) {
    ownerWindow_ = owner;
    wxCoord textWidth = 0, textHeight = 0;
    const wxFont parentFont = parent->GetFont();
    parent->GetTextExtent(text, &textWidth, &textHeight, nullptr, nullptr, &parentFont);
    // This must be read before the SetSize at the end, which widens the control to take in the
    // label's room.
    const wxSize native = Native::GetSize();
    const NativeToggleGeometry geometry =
        ComputeNativeToggleGeometry(checkBox, size, textWidth, textHeight, native.x, native.y);
    labelPosition_ = geometry.labelPosition;
    label_ = new wxCustomStaticText(parent, id, text,
                                    wxPoint(position.x + labelPosition_.x, position.y + labelPosition_.y),
                                    wxSize(textWidth + ScaledLength(6), textHeight), 0, disabledColourValue);
    if (labelColour.IsOk()) label_->SetForegroundColour(labelColour);
    // Clicks on the label go to the label window, so they are forwarded to the control's
    // OnLabelClick.
    label_->Bind(wxEVT_LEFT_UP, &wxNativeToggleWithLabel::OnLabelClick, this);
    Native::SetSize(position.x, position.y, geometry.size.x, geometry.size.y);
}

wxCustomCheckBox::wxCustomCheckBox(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                                   const wxPoint& position, const wxSize& size, long style,
                                   const wxColour& labelColour, uint32_t disabledColourValue) {
    wxCheckBox::Create(parent, id, wxEmptyString, position, wxDefaultSize, style, wxDefaultValidator, "check");
    // GetId() is used rather than id because wxID_ANY is replaced by a generated id in Create. The
    // label shares that id, and OnLabelClick puts it into the event it posts.
    CreateLabel(owner, parent, GetId(), label, position, size, true, labelColour, disabledColourValue);
}

void wxCustomCheckBox::OnLabelClick(wxMouseEvent& event) {
    event.Skip();
    if (!IsEnabled()) return;
    // Setting the value from code sends no wxEVT_CHECKBOX, so the event is built by hand below,
    // after the toggle, and reports the new state.
    wxCheckBox::SetValue(!wxCheckBox::GetValue());
    if (!ownerWindow_) return;
    wxCommandEvent click(wxEVT_CHECKBOX, event.GetId());
    click.SetEventObject(this);
    click.SetInt(wxCheckBox::GetValue() ? 1 : 0);
    click.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    ownerWindow_->GetEventHandler()->AddPendingEvent(click);
}

wxCustomRadioButton::wxCustomRadioButton(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                                         const wxPoint& position, const wxSize& size, long style,
                                         const wxColour& labelColour, uint32_t disabledColourValue) {
    wxRadioButton::Create(parent, id, wxEmptyString, position, wxDefaultSize, style, wxDefaultValidator,
                          "radioButton");
    CreateLabel(owner, parent, GetId(), label, position, size, false, labelColour, disabledColourValue);
}

void wxCustomRadioButton::OnLabelClick(wxMouseEvent& event) {
    event.Skip();
    if (!IsEnabled()) return;
    // Unlike wxSpecialRadioButton, this selects the button at once and posts the event even if it
    // was already selected.
    wxRadioButton::SetValue(true);
    if (!ownerWindow_) return;
    wxCommandEvent click(wxEVT_RADIOBUTTON, event.GetId());
    click.SetEventObject(this);
    click.ResumePropagation(wxEVENT_PROPAGATE_MAX);
    ownerWindow_->GetEventHandler()->AddPendingEvent(click);
}

// The template's members are defined in this source file, so other sources link against these two
// instantiations. Another Native type would need its own line here.
template class wxNativeToggleWithLabel<wxCheckBox>;
template class wxNativeToggleWithLabel<wxRadioButton>;
