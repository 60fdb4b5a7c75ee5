// The disk-space field: one line per volume of the named destinations with
// its free and required space, evaluated again at every layout.

#include <wx/stattext.h>

#include <algorithm>
#include <string>

#include "foundation/install_fs.h"
#include "foundation/text_utils.h"
#include "gui/fields/field_common.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "gui/message_dialogs.h"

using namespace FieldSupport;

DiskSpaceField::DiskSpaceField(const SharedHandle<FieldDescription>& description_, const ElementLayout& layout,
                               int32_t pageIndex_, int32_t spacing_)
    : DialogField(description_, layout, pageIndex_, spacing_) {
    // The content names the destinations separated by semicolons. Each entry gets a pair of labels
    // in Create, even when a later evaluation has no result for it.
    if (description_) splitString(description_->content, ';', destinations, 0);
}

int32_t DiskSpaceField::captionWidth() const {
    // Two fifths of the field less half the gap. With width 500 and spacing 10 the caption gets
    // 200 - 5 = 195, and the value column gets the remaining 500 - 10 - 195 = 295.
    return floorDiv(2 * width, 5) - spacing / 2;
}

// Replaces the results as a whole, so their number can change from call to call while the rows
// stay as Create made them. This is why the loops over rows also check results.count(). Without
// services or an evaluator the earlier results stay in place.
void DiskSpaceField::evaluate() {
    if (!services) return;
    DiskSpaceEvaluator* evaluator = services->diskSpaceEvaluator();
    if (!evaluator) return;
    ErrorChain err;
    DynArray<DiskSpaceInfo> fresh(100);
    // An evaluation error is not shown: the lines keep what it returned.
    (void)evaluator->evaluateDiskSpace(destinations, fresh, err);
    results = std::move(fresh);
}

void DiskSpaceField::updateRowCaption(int32_t i) {
    if (i < 0 || i >= results.count() || i >= rows.count() || !services) return;
    DiskSpaceRow& row = rows[i];
    // Both paths start as the full directory, so a path that fits, or one for which ellipsizePath
    // yields null, is shown whole.
    row.fullPath = results[i].directory;
    row.shownPath = results[i].directory;
    wxWindow* panel = services->panel();
    auto widthOf = [panel](const wxString& text) {
        return panel ? measureText(panel, text, panel->GetFont()).GetWidth() : 0;
    };
    // A path exactly as wide as the column is shortened too. Without a panel the measured width is
    // 0, so a column of positive width leaves the path whole.
    row.shortened = widthOf(fromUtf8(row.fullPath.c_str())) >= captionWidth();
    if (row.shortened) {
        RefString out;
        ellipsizePath(out, row.fullPath.c_str(), captionWidth(), widthOf);
        if (!out.isNull()) row.shownPath = out;
    }
}

void DiskSpaceField::updateRowValue(int32_t i) {
    if (i < 0 || i >= results.count() || i >= rows.count()) return;
    RefString freeText, requiredText;
    formatByteSize(freeText, results[i].freeBytes);
    formatByteSize(requiredText, results[i].requiredBytes);
    const std::string line =
        "Free space: " + freeText.str() + ", Required space: " + requiredText.str();
    rows[i].valueText = RefString(std::string_view(line));
}

// Indexes the row before any check, so the caller must keep i below both counts and the two labels
// must exist. The caption is updated first because that sets the shortened flag tested for the
// tooltip.
void DiskSpaceField::refreshRow(int32_t i) {
    DiskSpaceRow& row = rows[i];
    updateRowCaption(i);
    row.caption->SetLabel(fromUtf8(row.shownPath.c_str()));
    if (row.shortened) row.caption->SetToolTip(fromUtf8(row.fullPath.c_str()));
    updateRowValue(i);
    // The unbroken text has to be set again before wrapping, since Wrap puts line breaks into the
    // label itself.
    row.valueLine->SetLabel(fromUtf8(row.valueText.c_str()));
    // The label grows with its text: a long one takes more lines in its
    // column instead of running past the page.
    wrapLabel(row.valueLine, width - spacing - captionWidth());
}

// Works in two passes: hidden labels for each destination first, then an evaluation that decides
// which of them get a line. Every destination uses up two ids, whether or not it has a result.
void DiskSpaceField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const int32_t cw = captionWidth();
    for (int32_t k = 0; k < destinations.count(); ++k) {
        DiskSpaceRow row;
        row.caption = new wxStaticText(s.panel(), nextId++, wxEmptyString, wxPoint(x0, y0), wxSize(cw, -1), 0,
                                       "staticText");
        row.caption->Hide();
        row.valueLine = new wxStaticText(s.panel(), nextId++, wxEmptyString, wxPoint(x0 + cw + spacing, y0),
                                         wxSize(width - spacing - cw, -1), 0, "staticText");
        row.valueLine->Hide();
        rows.append(row);
    }
    evaluate();
    shown = visible;
    for (int32_t i = 0; i < results.count() && i < rows.count(); ++i) {
        DiskSpaceRow& row = rows[i];
        row.visible = visible;
        refreshRow(i);
        // The first pass put all labels at the same height; only here does each line get its own.
        // An invisible field leaves y0 alone, so it takes no room.
        row.caption->Move(row.caption->GetPosition().x, y0);
        row.caption->Show(visible);
        row.valueLine->Move(row.valueLine->GetPosition().x, y0);
        row.valueLine->Show(visible);
        if (s.hasColourTheme()) {
            applyForeground(row.caption, labelColour);
            applyForeground(row.valueLine, labelColour);
        }
        // Has to follow refreshRow, as wrapping can make the value taller than the caption:
        // heights of 16 and 32 with spacing 8 give 40.
        rowHeight = std::max(row.caption->GetSize().GetHeight(), row.valueLine->GetSize().GetHeight()) + spacing;
        if (visible) y0 += rowHeight;
        s.logFieldControl("DiskSpaceField", description->variable, row.valueLine);
    }
}

// Rewrites the texts from the last evaluation without starting a new one, and moves nothing.
void DiskSpaceField::LoadValue() {
    if (!services || !services->variables()) return;
    for (int32_t i = 0; i < results.count() && i < rows.count(); ++i) {
        if (rows[i].visible) refreshRow(i);
    }
}

// Evaluates even when the condition fails, so the results are current once the field returns. Only
// positions and visibility change here; the label texts are rewritten by refreshRow. Two lines of
// height 40 advance y0 by 80 and return 80, while a failed condition returns 0.
int32_t DiskSpaceField::Layout(int32_t& y0) {
    const bool holds = !conditionFails(*this);
    evaluate();
    shown = holds;
    int32_t taken = 0;
    for (int32_t i = 0; i < rows.count(); ++i) {
        DiskSpaceRow& row = rows[i];
        if (holds && i < results.count()) {
            row.visible = true;
            row.caption->Move(row.caption->GetPosition().x, y0);
            row.valueLine->Move(row.valueLine->GetPosition().x, y0);
            row.caption->Show();
            row.valueLine->Show();
            if (services && services->hasColourTheme() && isColourSet(invalidFgColour)) {
                applyForeground(row.caption, labelColour);
                applyForeground(row.valueLine, labelColour);
            }
            y0 += rowHeight;
            taken += rowHeight;
        } else {
            // A row without a result is hidden but kept, so it can come back when a later
            // evaluation returns more volumes.
            row.visible = false;
            row.caption->Hide();
            row.valueLine->Hide();
        }
    }
    return taken;
}

void DiskSpaceField::Enable(bool enable) {
    DialogField::Enable(enable);
    for (int32_t i = 0; i < rows.count() && i < results.count(); ++i) {
        rows[i].caption->Enable(enable);
        rows[i].valueLine->Enable(enable);
    }
}

void DiskSpaceField::Raise() {
    if (!shown) return;
    for (int32_t i = 0; i < rows.count() && i < results.count(); ++i) {
        rows[i].caption->Raise();
        rows[i].valueLine->Raise();
    }
}

void DiskSpaceField::Show(bool show) {
    shown = show;
    // Rows beyond the last evaluation stay hidden: they have no line to show.
    for (int32_t i = 0; i < rows.count(); ++i) {
        DiskSpaceRow& row = rows[i];
        const bool visible = show && i < results.count();
        row.visible = visible;
        if (row.caption) row.caption->Show(visible);
        if (row.valueLine) row.valueLine->Show(visible);
    }
}

// The rows themselves remain with null pointers. Show checks for these, and a second call here
// finds nothing left to destroy.
void DiskSpaceField::DestroyControls() {
    DialogField::DestroyControls();
    for (DiskSpaceRow& row : rows) {
        if (row.caption) row.caption->Destroy();
        if (row.valueLine) row.valueLine->Destroy();
        row.caption = nullptr;
        row.valueLine = nullptr;
    }
}
