// The install-parameter field: a read-only summary line, a caption and the
// value of its variable rendered by the kind of field that produced it.

#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "app/console_fields.h"
#include "foundation/paths.h"
#include "gui/fields/field_common.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "gui/message_dialogs.h"

using namespace FieldSupport;
using FieldLogic::kShortTextLimit;

// The kind is worked out once, from the description's content, and stays fixed; rendering,
// shortening and validation all branch on it. A null description passes null content on instead of
// being dereferenced here.
InstallParameterField::InstallParameterField(const SharedHandle<FieldDescription>& description_,
                                             const ElementLayout& layout, int32_t pageIndex_, int32_t spacing_)
    : DialogField(description_, layout, pageIndex_, spacing_),
      kind(FieldLogic::installParameterKind(description_ ? description_->content : nullptr)) {}

// Shows `text` as a tip after expanding the variables in it. Without a variable store the tip
// shows the text unexpanded; an empty text leaves the window's present tip alone.
void InstallParameterField::setExpandedToolTip(const std::string& text, wxWindow* window) {
    if (text.empty() || !window) return;
    RefString expanded{std::string_view(text)};
    if (services && services->variables()) services->variables()->expandToString(text.c_str(), expanded, false);
    // The separators are converted in place, so the expanded text is first copied into a writable
    // buffer with its own terminating NUL.
    std::vector<char> buffer(expanded.view().begin(), expanded.view().end());
    buffer.push_back('\0');
    convertSeparators(buffer.data(), '/');
    window->SetToolTip(fromUtf8(buffer.data()));
}

// Refreshes fullText, displayText and the tips from one value. Create calls this while valueText
// is still null: the strings are then filled in but nothing is painted, and Create applies them
// itself. LoadValue calls it with both controls made.
void InstallParameterField::renderValue(const char* value) {
    const bool secret = services && services->isPasswordVariable(description->variable);
    const FieldLogic::RenderedParameter rendered =
        FieldLogic::renderInstallParameter(kind, *description, value, secret);
    fullText = rendered.fullText;
    optionToolTip = RefString(std::string_view(rendered.optionTip));
    if (rendered.hasCaptionTip && caption) setExpandedToolTip(rendered.captionTip, caption);
    if (!rendered.optionTip.empty() && valueText) setExpandedToolTip(rendered.optionTip, valueText);
    // Must follow the assignment of fullText, which shortenText reads; it leaves its result in
    // displayText.
    shortened = shortenText();
    if (valueText) {
        valueText->SetLabel(fromUtf8(displayText));
        if (shortened) valueText->SetToolTip(fromUtf8(fullText));
    }
}

bool InstallParameterField::shortenText() {
    wxWindow* panel = services ? services->panel() : nullptr;
    // This is the width left beside the caption column. With width 500 and spacing 10 it is 300 -
    // 5 = 295, the same as the value control gets in Create: 500 - 195 - 10.
    const int available = floorDiv(3 * width, 5) - spacing / 2;
    auto widthOf = [panel](const std::string& text) {
        return panel ? measureText(panel, fromUtf8(text), panel->GetFont()).GetWidth() : 0;
    };
    auto shortenPath = [&](const std::string& path) {
        RefString out;
        ellipsizePath(out, path.c_str(), available, [&](const wxString& t) { return widthOf(toUtf8(t)); });
        // A null result means no shortened path was produced, so the path is used as it is.
        return out.isNull() ? path : out.str();
    };
    return FieldLogic::shortenParameterText(kind, fullText, available, widthOf, shortenPath, displayText);
}

void InstallParameterField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    shown = visible;
    // The caption gets two fifths of the field less half the gap: 200 - 5 = 195 for width 500 and
    // spacing 10.
    const int32_t captionWidth = floorDiv(2 * width, 5) - spacing / 2;
    caption = new wxStaticText(s.panel(), nextId, fromUtf8(d.label), wxPoint(x0, y0), wxSize(captionWidth, -1), 0,
                               "staticText");
    // A long caption takes more lines in its column, and the row grows.
    wrapLabel(caption, captionWidth);
    caption->Show(visible);
    ++nextId;

    // Rendered before the value control is made, because that control takes displayText as its
    // first label.
    renderValue(readVariable(s, d.variable, kShortTextLimit).c_str());

    valueText = new wxStaticText(s.panel(), nextId, fromUtf8(displayText), wxPoint(x0 + captionWidth + spacing, y0),
                                 wxSize(width - captionWidth - spacing, -1), 0, "staticText");
    valueText->Show(visible);
    ++nextId;
    // renderValue could not set these tips, as valueText did not exist yet. An option's own tip
    // takes precedence over the full text of a shortened value.
    if (!optionToolTip.empty()) {
        setExpandedToolTip(optionToolTip.str(), valueText);
    } else if (shortened) {
        valueText->SetToolTip(fromUtf8(fullText));
    }

    if (s.hasColourTheme() && isColourSet(labelColour)) {
        // Validate answers true for a field that is not shown, so one created hidden starts in the
        // normal colour; Layout checks again when it places the field.
        const int64_t colour = !Validate() && isColourSet(invalidFgColour) ? invalidFgColour : labelColour;
        applyForeground(caption, colour);
        applyForeground(valueText, colour);
    }
    // The caption may have wrapped to several lines, so the taller of the two controls sets the
    // row.
    rowHeight = std::max(caption->GetSize().GetHeight(), valueText->GetSize().GetHeight()) + spacing;
    if (visible) y0 += rowHeight;
    s.logFieldControl("InstallParameterField", d.variable, valueText);
    s.logFieldControl("InstallParameterFieldLabel", d.variable, caption);
}

void InstallParameterField::LoadValue() {
    if (!services || !services->variables() || !shown) return;
    renderValue(readVariable(*services, description->variable, kShortTextLimit).c_str());
}

// Only a shown, enabled directory value can fail. The check reads fullText, since displayText may
// hold a shortened path.
bool InstallParameterField::Validate() {
    if (!shown || !enabled || kind != FieldLogic::kParameterDirectory) return true;
    const std::string path = FieldLogic::cleanPathText(fullText, fullText.size());
    return validatePath(path.c_str(), description->details);
}

int32_t InstallParameterField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    if (caption && valueText) {
        caption->Move(caption->GetPosition().x, row);
        valueText->Move(valueText->GetPosition().x, row);
        showWindows({caption, valueText}, true);
        // The value may have changed since the controls were made, so its validity is judged again
        // and both controls are recoloured to match.
        if (services && services->hasColourTheme() && isColourSet(invalidFgColour)) {
            const int64_t colour = Validate() ? labelColour : invalidFgColour;
            applyForeground(caption, colour);
            applyForeground(valueText, colour);
        }
    }
    y0 += rowHeight;
    return rowHeight;
}

void InstallParameterField::Enable(bool enable) {
    DialogField::Enable(enable);
    enableWindows({caption, valueText}, enable);
}

void InstallParameterField::Raise() {
    if (shown) raiseWindows({caption, valueText});
}

void InstallParameterField::Show(bool show) {
    shown = show;
    showWindows({caption, valueText}, show);
}

void InstallParameterField::DestroyControls() {
    DialogField::DestroyControls();
    destroyWindows(caption, valueText);
}
