// The drop-down list field: the variable holds the index of the chosen
// entry as decimal text.

#include <wx/combobox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>

#include "gui/controls/fonts.h"
#include "gui/fields/field_common.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"

using namespace FieldSupport;

// With the allow_empty style token the list may stay without a selection; otherwise selectInitial
// falls back to the first entry.
DropdownListField::DropdownListField(const SharedHandle<FieldDescription>& description_, const ElementLayout& layout,
                                     int32_t pageIndex_, int32_t spacing_)
    : DialogField(description_, layout, pageIndex_, spacing_),
      allowEmpty(description_ && FieldLogic::styleHasToken(description_->style.c_str(), "allow_empty")) {}

int32_t DropdownListField::buildItems(const char* text, DynArray<RefString>& items) {
    return FieldLogic::buildItems(services ? services->variables() : nullptr, text, items);
}

namespace {

wxArrayString toChoices(const DynArray<RefString>& items) {
    wxArrayString choices;
    for (const RefString& item : items) choices.Add(fromUtf8(item.c_str()));
    return choices;
}

}  // namespace

// Needs the list already filled, because its entry count bounds the stored index. With three
// entries a stored "2" selects the last one. A stored "3" is out of range and is handled like a
// missing variable: the first entry is selected and stored, unless empty is allowed.
void DropdownListField::selectInitial(int32_t listId) {
    VariableLookupResult found;
    // Fifteen bytes are enough for any 32-bit decimal; the longest, -2147483648, has 11
    // characters.
    const std::string stored = readVariable(*services, description->variable, 15, &found);
    int32_t index = -1;
    if (found != VariableLookupResult::NotFound && FieldLogic::parseDecimal(stored.c_str(), index) && index >= 0 &&
        index < static_cast<int32_t>(list->GetCount())) {
        list->SetSelection(index);
        return;
    }
    // Without entries there is nothing to select and nothing is stored: the
    // variable keeps its value rather than a "0" that names no entry.
    if (allowEmpty || list->GetCount() == 0) return;
    // SetSelection raises no event in wxWidgets, so OnAction is called by hand to bring the
    // variable in line with what the list shows.
    list->SetSelection(0);
    OnAction(listId);
}

// Stacks the label above the list, one spacing apart. The label uses the first id and the list the
// second.
void DropdownListField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    shown = visible;
    const int32_t labelY = y0 + spacing;
    label = createLabel(s, nextId, fromUtf8(d.label), wxPoint(x0, labelY), wxDefaultSize);
    label->Show(visible);

    const int32_t listY = labelY + label->GetSize().GetHeight() + spacing;
    DynArray<RefString> items;
    buildItems(d.content, items);
    list = new wxComboBox(s.panel(), nextId, wxEmptyString, wxPoint(x0, listY), wxDefaultSize, toChoices(items),
                          wxCB_READONLY, wxDefaultValidator, "comboBox");
    list->Show(visible);

    const wxFont font = choiceFont(*this);
    list->SetFont(font);

    int32_t widest = 0;
    for (const RefString& item : items) {
        int32_t entryWidth = 0;
        // With both layout sizes given, an entry counts as wide as the field. Otherwise its text
        // is measured in the list's font and widened. Where ScaledLength changes nothing, a text
        // of 80 by 16 counts 80 + 37 + 4 = 121, and the list becomes 121 + 60 = 181 wide.
        if (d.layout.w != -1 && d.layout.h != -1) {
            entryWidth = width;
        } else {
            const wxSize extent = measureText(s.pageWindow(), fromUtf8(item.c_str()), font);
            entryWidth = extent.GetWidth() + ScaledLength(std::max(extent.GetHeight(), ScaledLength(37)) + 4);
        }
        widest = std::max(widest, entryWidth);
    }
    list->SetSize(widest + widest / 2, list->GetSize().GetHeight());

    if (!d.tooltip.empty()) label->SetToolTip(fromUtf8(d.tooltip.c_str()));
    setToolTip(list, d.description);
    if (s.hasColourTheme()) applyForeground(label, labelColour);

    // Keeps the list's id for the routing and the first selection, as nextId moves on in between.
    const int32_t listId = nextId;
    s.routeControl(listId, this, wxEVT_COMBOBOX);
    ++nextId;
    selectInitial(listId);

    rowHeight = label->GetSize().GetHeight() + 3 * spacing;
    if (visible) y0 += rowHeight;
    s.logFieldControl("DropdownListField", d.variable, list);
}

void SpecialDropDownField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    shown = visible;
    // Normal weight, not light: the thin strokes of a light face lose the
    // contrast of the focused label's colour.
    const wxFont labelFont = MakeGuiFont(15, 1);
    const wxFont textFont = MakeGuiFont(13, 1);
    // A long label may claim no more than half the field. With width 400 and spacing 10, a text of
    // 260 is cut to 200, so the list starts 210 from x0 and is 190 wide.
    const int32_t labelTextWidth = std::min(measureText(s.pageWindow(), fromUtf8(d.label), labelFont).GetWidth(),
                                            sideLabelLimit(width));
    int32_t listX = x0 + labelTextWidth + spacing;
    int32_t listWidth = width - labelTextWidth - spacing;
    // A fixed start replaces the one derived from the label, while the right edge stays at x0 +
    // width: with x0 20, width 400 and a start of 180, the list is 240 wide.
    if (alignPositionX != 0) {
        listX = alignPositionX;
        listWidth = x0 + width - alignPositionX;
    }

    DynArray<RefString> items;
    buildItems(d.content, items);
    wxWindow* panel = s.panel();
    const wxFont panelFont = panel->GetFont();
    // A new control takes its font from its parent, so the panel carries the list's font during
    // the creation and gets its own back afterwards. Otherwise later controls would inherit it as
    // well.
    panel->SetFont(textFont);
    list = new wxComboBox(panel, nextId, wxEmptyString, wxPoint(listX, y0), wxSize(listWidth, -1), toChoices(items),
                          wxCB_READONLY, wxDefaultValidator, "comboBox");
    panel->SetFont(panelFont);
    list->Show(visible);
    const int32_t listId = nextId;
    s.routeControl(listId, this, wxEVT_COMBOBOX);
    ++nextId;

    label = createSideLabel(s, d, nextId, wxPoint(x0, y0), wxDefaultSize, visible, &labelFont);
    // wrapLabel counts a 6-pixel margin on top of the text, so the limit includes it. Without it a
    // label that just fits its column would be wrapped.
    wrapLabel(label, listX - x0 - spacing + ScaledLength(6));
    setToolTip(list, toolTipText(d));

    // Both heights are read after the wrapping, which can make the label the taller of the two.
    // Heights 20 and 24 with spacing 5 give a row of 24 + 7 = 31.
    const int32_t listHeight = list->GetSize().GetHeight();
    const int32_t labelHeight = label->GetSize().GetHeight();
    alignBottoms(label, {list}, y0);
    applyForeground(list, inputFgColour);
    applyBackground(list, inputBkgColour);
    applyForeground(label, labelColour);

    rowHeight = std::max(labelHeight, listHeight) + floorDiv(3 * spacing, 2);
    selectInitial(listId);
    if (visible) y0 += rowHeight;
    s.logFieldControl("SpecialDropDownField", d.variable, list);
    s.logFieldControl("SpecialDropDownFieldLabel", d.variable, label);
}

// Runs for a user's choice and also from selectInitial. Without a selection the variable keeps its
// value.
void DropdownListField::OnAction(int32_t) {
    if (!services || !list) return;
    const int index = list->GetSelection();
    if (index == wxNOT_FOUND) return;
    char value[16];
    std::snprintf(value, sizeof value, "%d", index);
    FieldLogic::writeThroughChoice(*services, description->variable, value, 16, list);
}

// Unlike selectInitial, this has no fallback: text that is no number, or an index outside the
// list, leaves the current selection as it is.
void DropdownListField::LoadValue() {
    if (!services || !services->variables() || !shown || !list) return;
    const std::string stored = readVariable(*services, description->variable, 15);
    int32_t index = -1;
    if (!FieldLogic::parseDecimal(stored.c_str(), index)) return;
    if (index >= 0 && index < static_cast<int32_t>(list->GetCount())) list->SetSelection(index);
}

// Sets the variable directly instead of going through writeThroughChoice. A hidden list or one
// without a selection stores nothing.
void DropdownListField::StoreValue() {
    if (!services || !services->variables() || !shown || !list) return;
    const int index = list->GetSelection();
    if (index == wxNOT_FOUND) return;
    char value[16];
    std::snprintf(value, sizeof value, "%d", index);
    services->variables()->setValue(description->variable, value);
}

// A failed condition has already hidden the field in beginLayout, so y0 stays and the height is 0.
// The controls go to the row that beginLayout found, which can differ from y0, while y0 itself
// advances by rowHeight.
int32_t DropdownListField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    if (label && list) {
        label->Move(label->GetPosition().x, row + spacing);
        // Repeats the offsets used in Create, so the label and list keep their distance when the
        // row moves.
        list->Move(list->GetPosition().x, row + spacing + label->GetSize().GetHeight() + spacing);
        showWindows({label, list}, true);
    }
    y0 += rowHeight;
    return rowHeight;
}

int32_t SpecialDropDownField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    if (label && list) {
        alignBottoms(label, {list}, row);
        showWindows({label, list}, true);
        applyBackground(list, inputBkgColour);
        applyForeground(list, inputFgColour);
    }
    y0 += rowHeight;
    return rowHeight;
}

void DropdownListField::Enable(bool enable) {
    DialogField::Enable(enable);
    enableWindows({label, list}, enable);
}

void DropdownListField::Raise() {
    if (shown) raiseWindows({label, list});
}

void DropdownListField::Show(bool show) {
    shown = show;
    showWindows({label, list}, show);
}

void DropdownListField::DestroyControls() {
    DialogField::DestroyControls();
    destroyWindows(label, list);
}
