// The text-with-links field: a line of plain texts and links whose clicks
// carry out the description's actions like a page button's; a line wider
// than the field flows on over more lines.

#include <wx/stattext.h>

#include <algorithm>
#include <limits>

#include "gui/controls/custom_control.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/fonts.h"
#include "gui/fields/field_common.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "installer/core/colour_theme.h"

using namespace FieldSupport;

// Makes one control per piece of flowed text, using one id for each, and moves y0 below the last
// line. Without services nothing is made, and y0 and nextId stay as they were.
void TextWithLinksField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    shown = visible;
    const std::vector<FieldLogic::LinkTextPart> parts = FieldLogic::splitTextWithLinks(d.content, d.description);
    const wxFont textFont = MakeGuiFont(15, 2);
    const wxFont linkFont = MakeGuiFont(15, 3);
    // A line longer than the field goes on over more lines, cut between
    // words; a link cut so shows as one link per line, each with its action.
    int32_t lineHeight = 0;
    // Both kinds of piece can share a line, so the taller of the two fonts sets the step between
    // lines.
    for (const wxFont* font : {&textFont, &linkFont})
        lineHeight = std::max(lineHeight, measureText(s.pageWindow(), "Ag", *font).GetHeight());
    // A width of zero or less sets no right edge. With x0 20 and width 300 the edge is 320.
    const int32_t right = width > 0 ? x0 + width : std::numeric_limits<int32_t>::max();
    // The callback must measure with the fonts the controls get below, or the pieces would be
    // placed by other widths than they are drawn with.
    const std::vector<FieldLogic::LinkTextPiece> pieces =
        FieldLogic::flowLinkText(parts, x0, right, [&](const std::string& text, bool isLink) {
            return measureText(s.pageWindow(), fromUtf8(text), isLink ? linkFont : textFont).GetWidth();
        });
    rowHeight = 0;
    textLines.clear();
    for (const FieldLogic::LinkTextPiece& piece : pieces) {
        const FieldLogic::LinkTextPart& part = parts[piece.part];
        const wxString text = fromUtf8(piece.text);
        const int32_t lineY = y0 + piece.line * lineHeight;
        wxSize extent;
        if (part.isLink) {
            extent = measureText(s.pageWindow(), text, linkFont);
            const uint32_t colours[2] = {themeValue(s, kThemeButtonsBackground), themeValue(s, kThemeButtonsText)};
            const uint32_t active[2] = {themeValue(s, kThemeActiveButtonsBackground),
                                        themeValue(s, kThemeActiveButtonsText)};
            LinkEntry entry;
            entry.id = nextId;
            entry.line = piece.line * lineHeight;
            entry.window = new wxSpecialLinkButton(s.panel(), nextId, text, wxPoint(piece.x, lineY), extent, colours,
                                                   active, wxTAB_TRAVERSAL, 0, &linkFont, nullptr);
            ++nextId;
            // A link without an action gets no route, so its click does not reach OnAction.
            if (!part.action.empty()) {
                s.routeControl(entry.id, this, wxEVT_BUTTON);
                entry.action = part.action;
            }
            s.logFieldControl("TextWithLinksField", d.variable[0] ? d.variable : "-", entry.window);
            links.append(entry);
        } else {
            extent = measureText(s.pageWindow(), text, textFont);
            wxStaticText* window = CreateStaticText(s.hasColourTheme(), s.panel(), nextId, text,
                                                    wxPoint(piece.x, lineY), extent, 0,
                                                    themeValue(s, kThemeInactiveText));
            ++nextId;
            window->SetFont(textFont);
            texts.append(window);
            // Runs parallel to texts: the entry at an index is the line offset of the text at that
            // index, so both must grow together.
            textLines.push_back(piece.line * lineHeight);
        }
        rowHeight = std::max(rowHeight, piece.line * lineHeight + extent.GetHeight());
    }
    // The line takes its row even while its condition is false; the next
    // Layout hides it.
    y0 += rowHeight;
}

// Create gives each link its own id, so a click matches one entry at most.
void TextWithLinksField::OnAction(int32_t controlId) {
    if (!services) return;
    for (const LinkEntry& entry : links) {
        if (entry.id == controlId && !entry.action.empty()) services->performButtonActions(entry.action.c_str());
    }
}

// Only the vertical position changes; the x that the flow gave each piece in Create is kept. When
// beginLayout declines, the field adds no height.
int32_t TextWithLinksField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    for (int32_t i = 0; i < texts.count(); ++i) {
        wxWindow* window = texts[i];
        if (!window) continue;
        const size_t index = static_cast<size_t>(i);
        window->Move(window->GetPosition().x, row + (index < textLines.size() ? textLines[index] : 0));
        window->Show();
    }
    for (LinkEntry& entry : links) {
        if (!entry.window) continue;
        entry.window->Move(entry.window->GetPosition().x, row + entry.line);
        entry.window->Show();
    }
    y0 += rowHeight;
    return rowHeight;
}

void TextWithLinksField::Enable(bool enable) {
    enabled = enable;
    for (wxWindow* window : texts) {
        if (window) window->Enable(enable);
    }
    for (LinkEntry& entry : links) {
        if (entry.window) entry.window->Enable(enable);
    }
}

// A hidden field is left where it is in the stacking order.
void TextWithLinksField::Raise() {
    if (!shown) return;
    for (wxWindow* window : texts) {
        if (window) window->Raise();
    }
    for (LinkEntry& entry : links) {
        if (entry.window) entry.window->Raise();
    }
}

void TextWithLinksField::Show(bool show) {
    shown = show;
    for (wxWindow* window : texts) {
        if (window) window->Show(show);
    }
    for (LinkEntry& entry : links) {
        if (entry.window) entry.window->Show(show);
    }
}

void TextWithLinksField::DestroyControls() {
    DialogField::DestroyControls();
    // The loop variable is a reference to the stored pointer, so the null lands in the array. The
    // entries themselves remain, which is why the other loops test each window.
    for (wxWindow*& window : texts) {
        if (window) window->Destroy();
        window = nullptr;
    }
    for (LinkEntry& entry : links) {
        RetireWindow(entry.window);
        entry.window = nullptr;
    }
}
