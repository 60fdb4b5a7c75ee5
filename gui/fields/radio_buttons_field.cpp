// The radio-buttons field: a label and a group of at most 20 options; the
// variable holds the index of the chosen option as decimal text.

#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "gui/controls/custom_control.h"
#include "gui/controls/fonts.h"
#include "gui/fields/field_common.h"
#include "gui/fields/field_logic.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "installer/core/colour_theme.h"

using namespace FieldSupport;

// The style text is parsed once into four flags that steer Create, Layout and the choice logic; a
// null description is parsed as a null style. The options themselves are built in Create, so
// optionCount stays 0 until then.
RadioButtonsField::RadioButtonsField(const SharedHandle<FieldDescription>& description_, const ElementLayout& layout,
                                     int32_t pageIndex_, int32_t spacing_)
    : DialogField(description_, layout, pageIndex_, spacing_) {
    const FieldLogic::RadioStyle style =
        FieldLogic::parseRadioStyle(description_ ? description_->style.c_str() : nullptr);
    horizontal = style.horizontal;
    allowEmpty = style.allowEmpty;
    showLabelGui = style.showLabelGui;
    useDescriptionsAsLabels = style.useDescriptionsAsLabels;
}

// The answer is looked up at each call, not stored. Create fixes the class of the option windows
// by it, and OnAction, LoadValue and UpdateLanguageTexts rely on getting the same answer while
// those windows live.
bool RadioButtonsField::ownerDrawn() const {
    return services && services->uiConfiguration().RadioButtonVersion == 1;
}

// A skinned group has an empty label unless its style asks for one. The label control is still
// made, so the layout code can measure it either way.
wxString RadioButtonsField::labelText() const {
    if (ownerDrawn() && !showLabelGui) return wxEmptyString;
    return fromUtf8(description->label);
}

wxSize RadioButtonsField::ownerOptionSize(const wxString& text, const wxFont& font, int32_t& glyph) {
    const wxSize extent = measureText(services->pageWindow(), text, font);
    // Setting the lowest bit makes the glyph's side odd: with ScaledLength(37) giving 37, a text
    // 20 high yields 37 and one 40 high yields 41.
    glyph = std::max(extent.GetHeight(), ScaledLength(37)) | 1;
    // A size given in full in the layout wins over the measured one. The glyph is still handed
    // back, because Create indents the description line by it.
    if (description->layout.w != -1 && description->layout.h != -1) return wxSize(width, height);
    return wxSize(extent.GetWidth() + ScaledLength(glyph + 4), glyph);
}

int32_t RadioButtonsField::buildOptionTexts(const char* text, DynArray<RefString>& list) {
    return FieldLogic::buildItems(services ? services->variables() : nullptr, text, list);
}

// Re-evaluates the enable conditions into optionEnabled and passes them on to the option windows;
// the label follows the overall result. Without a condition the flags stay as they are, which is
// all true after Create. Create and LoadValue run this before picking a choice, since the choice
// depends on the flags.
void RadioButtonsField::applyOptionConditions() {
    if (!services || !services->variables() || description->enable[0] == '\0') return;
    const bool any =
        FieldLogic::applyOptionConditions(*services->variables(), description->enable, optionEnabled, optionCount);
    for (int32_t i = 0; i < optionCount; ++i) {
        if (options[i]) options[i]->GetWindow()->Enable(optionEnabled[i]);
    }
    if (label) label->Enable(any);
}

// Builds the label, then the options from top to bottom or in equal columns, then corrects a
// horizontal group whose texts are too wide. Only after that are the conditions applied, the
// stored choice selected and rowHeight fixed.
void RadioButtonsField::Create(int32_t x0, int32_t& y0, int32_t& nextId, bool visible) {
    if (!services) return;
    FieldServices& s = *services;
    const FieldDescription& d = *description;
    const bool owner = ownerDrawn();
    shown = visible;

    DynArray<RefString> texts;
    DynArray<RefString> descriptions;
    int32_t count = buildOptionTexts(d.content, texts);
    const int32_t descriptionCount = buildOptionTexts(d.description, descriptions);
    // Descriptions are matched to options by index, so they count only when there is exactly one
    // for each: three options with two descriptions show none. The comparison uses the full
    // counts, before the cut to kMaxOptions.
    hasDescriptions = count == descriptionCount && count != 0;
    if (count > kMaxOptions) {
        const std::string warning = "The radio buttons of variable " + std::string(d.variable) + " name " +
                                    std::to_string(count) + " options; only the first 20 are shown";
        s.logWarning(warning.c_str());
        // The member arrays hold kMaxOptions entries, and every loop over optionCount relies on
        // this cut to stay inside them.
        count = kMaxOptions;
    }
    optionCount = count;

    const int32_t labelY = y0 + spacing;
    label = createLabel(s, nextId, labelText(), wxPoint(x0, labelY), wxDefaultSize);
    label->Show(visible);
    if (!d.tooltip.empty()) label->SetToolTip(fromUtf8(d.tooltip.c_str()));
    if (s.hasColourTheme()) applyForeground(label, labelColour);
    // The label keeps to its column: beside the options of a horizontal
    // group, above them across the field otherwise.
    wrapLabel(label, horizontal ? floorDiv(width, 3) - spacing : width);
    ++nextId;

    // A horizontal group without options is its label alone: no step to
    // divide the width by.
    int32_t firstX = x0, step = 0;
    int32_t optionY = labelY + label->GetSize().GetHeight() + spacing;
    if (horizontal) {
        firstX = x0 + floorDiv(width, 3);
        // The options share the right two thirds in equal columns. With width 600 and three
        // options, firstX is x0 + 200 and step is floor(400 / 3) = 133.
        step = optionCount > 0 ? floorDiv(floorDiv(2 * width, 3), optionCount) : 0;
        optionY = labelY;
    }
    const wxFont font = owner ? choiceFont(*this) : wxFont();
    int32_t tallestOption = 0;

    for (int32_t i = 0; i < optionCount; ++i) {
        // Description lines below take ids from the same counter, so the options' ids need not be
        // consecutive. OnAction therefore searches for the id and does not compute the index from
        // it.
        const int32_t id = nextId++;
        const wxString text = fromUtf8(texts[i].c_str());
        // In wxWidgets the first button with wxRB_GROUP opens a group and the following ones
        // without it join, which also keeps this field apart from an earlier radio group on the
        // panel.
        const long groupStyle = i == 0 ? wxRB_GROUP : 0;
        wxSettableControl* option = nullptr;
        if (owner) {
            int32_t glyph = 0;
            const wxSize size = ownerOptionSize(text, font, glyph);
            const uint32_t colours[2] = {static_cast<uint32_t>(kColourUnset), static_cast<uint32_t>(labelColour)};
            const uint32_t active[2] = {static_cast<uint32_t>(inputBkgColour), static_cast<uint32_t>(inputFgColour)};
            option = new wxSpecialRadioButton(s.panel(), id, text, wxPoint(firstX + i * step, optionY), size, colours,
                                              active, groupStyle, 0, &font, static_cast<uint32_t>(buttonFgColour),
                                              static_cast<uint32_t>(buttonBkgColour), 17, 11, 6);
            if (!horizontal) {
                // Each description becomes a line of its own under its option, indented past the
                // glyph. Otherwise the descriptions serve as tool tips.
                if (hasDescriptions && useDescriptionsAsLabels) {
                    optionY += option->GetWindow()->GetSize().GetHeight();
                    wxStaticText* line =
                        createLabel(s, nextId++, fromUtf8(descriptions[i].c_str()),
                                    wxPoint(x0 + glyph + ScaledLength(2), optionY), wxDefaultSize);
                    // One size below the field's own font: 12 gives 11, and an unset size (-1)
                    // gives 14.
                    line->SetFont(MakeGuiFont(fontSize == -1 ? 14 : fontSize - 1, fontWeight == 0 ? 1 : fontWeight));
                    line->Wrap(width - x);
                    line->Show(visible);
                    optionLabels[i] = line;
                    optionY += line->GetSize().GetHeight() + spacing;
                } else {
                    optionY += option->GetWindow()->GetSize().GetHeight() + spacing;
                }
            }
        } else {
            const wxPoint position(firstX + i * step + spacing, optionY);
            if (s.hasColourTheme()) {
                auto* custom = new wxCustomRadioButton(
                    s.panel(), s.panel(), id, text, position, wxDefaultSize, groupStyle,
                    isColourSet(labelColour) ? toColour(labelColour) : wxNullColour,
                    themeValue(s, kThemeInactiveText));
                if (hasDescriptions && !useDescriptionsAsLabels)
                    custom->SetToolTipText(fromUtf8(descriptions[i].c_str()));
                option = custom;
            } else {
                option = new wxNativeRadioButton(s.panel(), id, text, position, wxDefaultSize, groupStyle);
            }
            if (!horizontal) optionY += option->GetWindow()->GetSize().GetHeight() + spacing;
        }
        options[i] = option;
        wxWindow* window = option->GetWindow();
        tallestOption = std::max(tallestOption, window->GetSize().GetHeight());
        window->Show(visible);
        if (s.hasColourTheme()) applyForeground(window, labelColour);
        // A click on this option comes back to this field through OnAction with this id.
        s.routeControl(id, this, wxEVT_RADIOBUTTON);
        if (hasDescriptions && !useDescriptionsAsLabels) setToolTip(window, descriptions[i].str());
        optionEnabled[i] = true;
    }
    // GTK radio groups always hold one checked button: a hidden extra one
    // of the group stands for "no option".
    if (!owner && optionCount > 0) {
        // Made after the options and without wxRB_GROUP, so that it belongs to the group they
        // opened. With no options there would be no group of this field to join, hence the count
        // check.
        noneOption = new wxRadioButton(s.panel(), wxID_ANY, wxEmptyString, wxPoint(x0, labelY), wxSize(1, 1), 0);
        noneOption->Hide();
    }

    // Options that would run into the next one's column (or past the field)
    // are placed side by side at their own widths or, when that does not fit
    // either, stacked in the options' column, so that no label covers
    // another. A skinned option's window is wider than what it draws (its
    // glyph, a small gap and the text); only what it draws has to fit, and
    // the window is cut to its room.
    stacked = false;
    if (horizontal && optionCount > 0) {
        const auto special = [&](int32_t i) { return dynamic_cast<wxSpecialRadioButton*>(options[i]); };
        // A skinned option draws a square glyph as high as its window, then a gap, the text and a
        // margin. At a scale of 1, a window of 300 by 37 with a text 100 wide draws 37 + 2 + 100 +
        // 4 = 143. Other options count with their whole window.
        const auto drawnWidth = [&](int32_t i) -> int32_t {
            const wxWindow* window = options[i]->GetWindow();
            if (!special(i)) return window->GetSize().GetWidth();
            const int32_t text = measureText(s.pageWindow(), fromUtf8(texts[i].c_str()), font).GetWidth();
            return std::min(window->GetSize().GetWidth(),
                            window->GetSize().GetHeight() + ScaledLength(2) + text + ScaledLength(4));
        };
        // Moves an option sideways and narrows a skinned one to `room`; it never widens a window,
        // and it leaves the size of the other kinds alone.
        const auto fitInto = [&](int32_t i, int32_t x, int32_t room) {
            wxWindow* window = options[i]->GetWindow();
            window->Move(x, window->GetPosition().y);
            if (special(i) && window->GetSize().GetWidth() > room)
                special(i)->SetControlSize(wxSize(room, window->GetSize().GetHeight()));
        };
        bool inColumns = true;
        for (int32_t i = 0; i < optionCount && inColumns; ++i) {
            // Each option must end before the next column starts, and the last before the field's
            // right edge. With x0 0, width 600 and three options the limits are 333, 466 and 600.
            const int32_t limit = i + 1 < optionCount ? firstX + (i + 1) * step : x0 + width;
            inColumns = options[i]->GetWindow()->GetPosition().x + drawnWidth(i) <= limit;
        }
        if (inColumns) {
            for (int32_t i = 0; i < optionCount; ++i) {
                const int32_t x = options[i]->GetWindow()->GetPosition().x;
                // The last option's room runs to the field's edge, so it also gets the pixels lost
                // when step was rounded down.
                fitInto(i, x, (i + 1 < optionCount ? firstX + (i + 1) * step : x0 + width) - x);
            }
        } else {
            const int32_t start = options[0]->GetWindow()->GetPosition().x;
            // Starting one gap early cancels the gap the loop adds before the first option. With
            // start 210, spacing 10 and drawn widths 100, 150 and 120, end is 200 + 110 + 160 +
            // 130 = 600, which just fits a field ending at 600; the options then go to 210, 320
            // and 480.
            int32_t end = start - spacing;
            for (int32_t i = 0; i < optionCount; ++i) end += spacing + drawnWidth(i);
            if (end <= x0 + width) {
                int32_t at = start;
                for (int32_t i = 0; i < optionCount; ++i) {
                    const int32_t drawn = drawnWidth(i);
                    fitInto(i, at, drawn);
                    at += drawn + spacing;
                }
            } else {
                stacked = true;
            }
        }
    }
    if (stacked) {
        // Stacking starts on the label's row, because optionY has not moved from labelY in a
        // horizontal group. The first option's x becomes the column for all.
        const int32_t column = options[0]->GetWindow()->GetPosition().x;
        for (int32_t i = 0; i < optionCount; ++i) {
            wxWindow* window = options[i]->GetWindow();
            window->Move(column, optionY);
            optionY += window->GetSize().GetHeight() + spacing;
        }
        // A label wrapped in its third may be taller than the whole stack; the row must end below
        // whichever is lower.
        optionY = std::max(optionY, labelY + label->GetSize().GetHeight() + spacing);
    }

    // In a vertical or stacked group optionY already lies below the last option; in a side-by-side
    // group it is still the top of the shared row.
    int32_t bottom = optionY;
    // Options sharing the label's row may be taller than the label (the
    // owner-drawn ones are): the row ends below the tallest of them, not
    // inside it where the next field would cover it.
    if (horizontal && !stacked) bottom += std::max(label->GetSize().GetHeight(), tallestOption);
    bottom += spacing;
    for (int32_t i = 0; i < optionCount; ++i) s.logFieldControl("RadioButtonsField", d.variable, options[i]->GetWindow());
    if (!label->GetLabel().empty()) s.logFieldControl("RadioButtonsFieldLabel", d.variable, label);

    // Has to come before the initial choice, which reads optionEnabled, and after the loop that
    // set every flag to true.
    applyOptionConditions();

    // The lookup result tells a variable that does not exist from one that exists but is empty;
    // the text alone cannot.
    VariableLookupResult found;
    const std::string stored = readVariable(s, d.variable, 15, &found);
    bool storeIt = false;
    const int32_t choice = FieldLogic::initialRadioChoice(found != VariableLookupResult::NotFound, stored.c_str(),
                                                          optionEnabled, optionCount, allowEmpty, storeIt);
    if (choice >= 0) {
        options[choice]->SetValue(true);
        // The initial choice is stored the way a click would be, so it takes the same
        // write-through path. This needs the options array filled, as OnAction finds the index by
        // window id.
        if (storeIt) OnAction(options[choice]->GetWindow()->GetId());
    } else {
        uncheckAll();
    }

    // Measured from the y0 passed in, so the row includes the gap above the label and the one at
    // the bottom. A hidden field records its height but takes no room on the page.
    rowHeight = bottom - y0;
    if (visible) y0 += rowHeight;
}

void RadioButtonsField::uncheckAll() {
    for (int32_t i = 0; i < optionCount; ++i) {
        if (options[i]) options[i]->SetValue(false);
    }
    // The cast yields null when there is no hidden button, as in a skinned group, where clearing
    // the options is enough.
    if (auto* none = dynamic_cast<wxRadioButton*>(noneOption)) none->SetValue(true);
}

// Turns the clicked window's id into an option index and writes that index as decimal text, so the
// third option writes "2". Create also calls it to store an initial choice.
void RadioButtonsField::OnAction(int32_t controlId) {
    if (!services) return;
    int32_t index = -1;
    for (int32_t i = optionCount - 1; i >= 0; --i) {
        if (options[i] && options[i]->GetWindow()->GetId() == controlId) {
            index = i;
            break;
        }
    }
    // For skinned options the field itself enforces the single choice, checking the clicked one
    // and clearing all others.
    if (ownerDrawn() && index >= 0) {
        for (int32_t i = 0; i < optionCount; ++i) {
            if (options[i]) options[i]->SetValue(i == index);
        }
    }
    if (index < 0 && allowEmpty) return;
    char value[16] = "";
    if (index >= 0) std::snprintf(value, sizeof value, "%d", index);
    FieldLogic::writeThroughChoice(*services, description->variable, value, 16,
                                   index >= 0 ? options[index]->GetWindow() : nullptr);
}

// Brings the buttons in line with the variable, for a shown field only. The conditions are
// refreshed first, because other variables may have changed them and the choice is made against
// the new flags.
void RadioButtonsField::LoadValue() {
    if (!services || !services->variables() || !shown) return;
    applyOptionConditions();
    const std::string stored = readVariable(*services, description->variable, 15);
    const int32_t choice = FieldLogic::loadRadioChoice(stored.c_str(), optionEnabled, optionCount);
    // With no usable choice the buttons keep their present state; nothing is unchecked here.
    if (choice < 0) return;
    // Skinned options are each set on or off, as in OnAction; for the other kinds only the chosen
    // one is set.
    if (ownerDrawn()) {
        for (int32_t i = 0; i < optionCount; ++i) options[i]->SetValue(i == choice);
    } else {
        options[choice]->SetValue(true);
    }
}

// Writes the index of the checked option. The hidden "no option" button is not among those
// searched, so when it holds the check, or nothing does, the variable keeps its value. A hidden
// field stores nothing.
void RadioButtonsField::StoreValue() {
    if (!services || !services->variables() || !shown) return;
    for (int32_t i = optionCount - 1; i >= 0; --i) {
        if (options[i] && options[i]->GetValue()) {
            char value[16];
            std::snprintf(value, sizeof value, "%d", i);
            services->variables()->setValue(description->variable, value);
            return;
        }
    }
}

// Repeats the vertical placing of Create from a new row. The x positions are kept, so the columns,
// the side-by-side fit or the stacking found in Create carry over without being worked out again.
int32_t RadioButtonsField::Layout(int32_t& y0) {
    int32_t row = 0;
    if (!beginLayout(*this, y0, row)) return 0;
    int32_t r = row + spacing;
    if (label) {
        label->Move(label->GetPosition().x, r);
        label->Show();
        // Horizontal options start on the label's own row, stacked ones included, so only a
        // vertical group moves below the label.
        if (!horizontal) r += label->GetSize().GetHeight() + spacing;
    }
    for (int32_t i = 0; i < optionCount; ++i) {
        wxWindow* window = options[i]->GetWindow();
        window->Move(window->GetPosition().x, r);
        window->Show();
        // Side-by-side options all share one r; otherwise each option, with its description line
        // if it has one, pushes the next one down.
        if (!horizontal || stacked) {
            r += window->GetSize().GetHeight();
            if (optionLabels[i]) {
                optionLabels[i]->Move(optionLabels[i]->GetPosition().x, r);
                optionLabels[i]->Show();
                r += optionLabels[i]->GetSize().GetHeight();
            }
            r += spacing;
        }
    }
    // The height comes from Create, as adjusted by UpdateLanguageTexts; it is not measured again
    // from the positions set above.
    y0 += rowHeight;
    return rowHeight;
}

// Changes the texts of the existing windows in place; no option is added or removed, so indexes,
// ids and the current choice stay valid. When the base class reports false, nothing here is
// touched.
bool RadioButtonsField::UpdateLanguageTexts() {
    if (!DialogField::UpdateLanguageTexts()) return false;
    const FieldDescription& d = *description;
    if (label) {
        // Wrapped to its column as when it was made; a label that takes more
        // lines than before makes the field's row taller by as much.
        const int32_t before = label->GetSize().GetHeight();
        label->SetLabel(labelText());
        wrapLabel(label, horizontal ? floorDiv(width, 3) - spacing : width);
        // A label growing from 20 to 40 adds 20 to the row; one that shrinks adds 0, so the row
        // never gets shorter here.
        rowHeight += std::max(0, label->GetSize().GetHeight() - before);
        if (!d.tooltip.empty()) label->SetToolTip(fromUtf8(d.tooltip.c_str()));
    }
    DynArray<RefString> texts;
    DynArray<RefString> descriptions;
    buildOptionTexts(d.content, texts);
    buildOptionTexts(d.description, descriptions);
    // The new content may hold fewer texts than there are options; those beyond it keep their old
    // text, and surplus texts are ignored.
    const int32_t n = std::min(optionCount, texts.count());
    const bool owner = ownerDrawn();
    const wxFont font = owner ? choiceFont(*this) : wxFont();
    for (int32_t i = 0; i < n; ++i) {
        const wxString text = fromUtf8(texts[i].c_str());
        wxWindow* window = options[i]->GetWindow();
        if (owner) {
            int32_t glyph = 0;
            // A skinned option's size was derived from its old text, so it is measured again for
            // the new one.
            if (auto* special = dynamic_cast<wxSpecialRadioButton*>(options[i]))
                special->SetControlSize(ownerOptionSize(text, font, glyph));
            window->SetLabel(text);
            if (i < descriptions.count()) {
                if (optionLabels[i]) {
                    optionLabels[i]->SetLabel(fromUtf8(descriptions[i].c_str()));
                    optionLabels[i]->Wrap(width - x);
                } else {
                    setToolTip(window, descriptions[i].str());
                }
            }
        } else {
            window->SetLabel(text);
            if (i < descriptions.count()) {
                if (auto* custom = dynamic_cast<wxCustomRadioButton*>(options[i])) {
                    custom->SetToolTipText(fromUtf8(descriptions[i].c_str()));
                } else {
                    setToolTip(window, descriptions[i].str());
                }
            }
        }
    }
    return true;
}

// Enabling the field does not wake an option that its own condition has disabled: each window
// needs both `enable` and its flag. Disabling leaves optionEnabled as it is, so enabling again
// restores the same pattern.
void RadioButtonsField::Enable(bool enable) {
    DialogField::Enable(enable);
    if (label) label->Enable(enable);
    for (int32_t i = 0; i < optionCount; ++i) {
        if (options[i]) options[i]->GetWindow()->Enable(enable && optionEnabled[i]);
        if (optionLabels[i]) optionLabels[i]->Enable(enable && optionEnabled[i]);
    }
}

void RadioButtonsField::Raise() {
    if (!shown) return;
    if (label) label->Raise();
    for (int32_t i = 0; i < optionCount; ++i) {
        if (options[i]) options[i]->GetWindow()->Raise();
        if (optionLabels[i]) optionLabels[i]->Raise();
    }
}

// The shown flag also decides whether LoadValue, StoreValue and Raise do anything. The extra "no
// option" button is left out, since it must stay invisible even when the group is shown.
void RadioButtonsField::Show(bool show) {
    shown = show;
    if (label) label->Show(show);
    for (int32_t i = 0; i < optionCount; ++i) {
        if (options[i]) options[i]->GetWindow()->Show(show);
        if (optionLabels[i]) optionLabels[i]->Show(show);
    }
}

// Goes through all kMaxOptions slots, as unused ones are null and skipped. Clearing each pointer
// keeps a second call from destroying a window twice.
void RadioButtonsField::DestroyControls() {
    DialogField::DestroyControls();
    if (label) label->Destroy();
    label = nullptr;
    for (int32_t i = 0; i < kMaxOptions; ++i) {
        if (options[i]) RetireWindow(options[i]->GetWindow());
        if (optionLabels[i]) optionLabels[i]->Destroy();
        options[i] = nullptr;
        optionLabels[i] = nullptr;
    }
    RetireWindow(noneOption);
    noneOption = nullptr;
}
