// The colour theme and the UI configuration: colour literals and "Group:"
// references, the "ColourTheme" and "UIConfiguration" elements, and the
// filling of unset colours of the dialog model in graphical mode.
#include "installer/core/colour_theme.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text_utils.h"
#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

using element_attributes::equalsIgnoringCase;

namespace {

// The position of a tag is its colour index: readColourTheme stores a colour at the position where
// the tag matched, and the applyTheme methods read it back through the kTheme constants. The order
// here must therefore agree with those constants, or colours land on the wrong elements.
constexpr const char* kThemeColourTags[kThemeColourCount] = {
    "DialogBackground",
    "DialogForeground",
    "ListBackground",
    "InputBoxBackground",
    "InputBoxText",
    "LinkButtons",
    "ButtonsBackground",
    "ButtonsText",
    "ActiveButtonsBackground",
    "ActiveButtonsText",
    "ActiveText",
    "InactiveText",
    "HighlightedText",
    "ProgressBarForeground",
    "ProgressBarBackground",
    "FieldForeground",
    "FieldBackground",
    "InvalidFieldForeground",
    "InvalidFieldBackground",
    "StaticElements",
    "DefaultButtonBackground",
    "DefaultButtonText",
    "DefaultActiveButtonBackground",
    "DefaultActiveButtonText",
    "CheckBoxTextOff",
    "CheckBoxTextOn",
    "CheckBoxPadOff",
    "CheckBoxPadOn",
    "CheckBoxPadHovered",
    "CheckBoxCheckMark",
    "DisabledButtonsBackground",
    "MarkdownLinkText",
};

// The UIConfiguration version fields in the order they are read.
struct VersionField {
    const char* tag;
    // A pointer to member, so that one loop can read and check the version fields alike.
    int32_t UIConfiguration::*field;
};

constexpr VersionField kVersionFields[] = {
    {"DialogButtonsVersion", &UIConfiguration::DialogButtonsVersion},
    {"LinkButtonsVersion", &UIConfiguration::LinkButtonsVersion},
    {"CheckBoxVersion", &UIConfiguration::CheckBoxVersion},
    {"ProgressBarVersion", &UIConfiguration::ProgressBarVersion},
    {"RadioButtonVersion", &UIConfiguration::RadioButtonVersion},
    {"DirectoryFieldVersion", &UIConfiguration::DirectoryFieldVersion},
    {"EditBoxFieldVersion", &UIConfiguration::EditBoxFieldVersion},
    {"DropDownFieldVersion", &UIConfiguration::DropDownFieldVersion},
};

// Writes `colour` into `slot` only while the slot is unset.
void fill(int64_t& slot, int64_t colour) {
    // The first colour stored wins, so a declared colour is not overwritten and a second pass
    // changes nothing already set. Filling with kColourUnset leaves the slot open for a later
    // fill.
    if (slot == kColourUnset) slot = colour;
}

}  // namespace

// An index out of range gives null instead of reading past the table.
const char* themeColourTag(int32_t index) {
    return (index >= 0 && index < kThemeColourCount) ? kThemeColourTags[index] : nullptr;
}

// Turns hexadecimal RRGGBB text and an optional opacity into one number with alpha in the top
// byte, then blue, green and red. "FF8000" with "50%" has alpha 50 * 255 / 100 = 127, so the
// result is 0x7F0080FF. Without an opacity the colour is opaque.
int64_t parseColour(const char* text, const char* opacity) {
    // strtoul stops at the first character that is not a hexadecimal digit, so null or unreadable
    // text gives 0, which is black. The mask keeps the low 24 bits: "80FF0000" is read as FF0000.
    const uint32_t rgb = static_cast<uint32_t>(std::strtoul(text != nullptr ? text : "", nullptr, 16)) & 0xFFFFFFu;
    uint32_t alpha = 255;
    if (opacity != nullptr && opacity[0] != '\0') {
        if (const char* percent = std::strchr(opacity, '%'); percent != nullptr) {
            const std::string number(opacity, static_cast<size_t>(percent - opacity));
            uint32_t value = 0;
            // Percentages above 100 count as 100, and the division rounds down: "33%" gives 84. A
            // number that cannot be parsed leaves the colour opaque.
            if (parseUInt32(value, number.c_str(), 0)) alpha = (value < 100 ? value : 100) * 255 / 100;
        } else {
            // Without a percent sign the opacity is a hexadecimal alpha, so "80" means 128 whereas
            // "80%" means 204. Larger values are held at 255.
            const unsigned long value = std::strtoul(opacity, nullptr, 16);
            alpha = value > 255 ? 255 : static_cast<uint32_t>(value);
        }
    }
    const uint32_t red = (rgb >> 16) & 0xFF;
    const uint32_t green = (rgb >> 8) & 0xFF;
    const uint32_t blue = rgb & 0xFF;
    // The shifts are done in unsigned 32-bit arithmetic, so an alpha of 128 or more does not make
    // the widened result negative.
    return static_cast<int64_t>(alpha << 24 | blue << 16 | green << 8 | red);
}

// Null text stays kColourUnset, so that a theme colour can still fill the slot. A "Group:"
// reference is looked up at the time of the call, which means that the groups must have been read
// before any element that refers to them; an unknown group also gives kColourUnset.
int64_t Installer::resolveColour(const char* text, const char* opacity) const {
    if (text == nullptr) return kColourUnset;
    // The length test comes first because the string constructor copies exactly six characters and
    // would otherwise read past a shorter text.
    if (std::strlen(text) >= 6 && equalsIgnoringCase(std::string(text, 6).c_str(), "Group:")) {
        // The rest of the text, including any space after the colon, is the group's key. A group
        // brings its own alpha, so `opacity` plays no part here.
        const int64_t* group = colourTheme.customGroups.get(text + 6);
        return group != nullptr ? *group : kColourUnset;
    }
    return parseColour(text, opacity);
}

// Goes through the "ColourTheme" elements in document order and stores the colours of those whose
// condition holds. Themes add up: a later one overwrites the colours it names, keeps the others,
// and may refer to groups of an earlier one.
int32_t Installer::readColourTheme() {
    for (int32_t theme = description.FindNextTag("ColourTheme"); theme >= 0;
         theme = description.FindNextTag("ColourTheme", theme)) {
        // A faulty condition (-1) skips the theme like a false one.
        if (variables.evaluateCondition(description.GetAttribute(theme, "Condition")) != 1) continue;
        // Set as soon as one theme applies, even if it holds no usable colour; applyThemeDefaults
        // chooses its path by this flag.
        useColourTheme = true;

        // Groups first, so that a colour may refer to a group declared after it.
        std::vector<int32_t> children;
        description.GetChildren(theme, children);
        // Both passes keep document order. A group that refers to another group therefore still
        // needs that one declared before it.
        std::vector<int32_t> ordered;
        for (int32_t child : children)
            if (equalsIgnoringCase(description.GetName(child), "CustomGroup")) ordered.push_back(child);
        for (int32_t child : children)
            if (!equalsIgnoringCase(description.GetName(child), "CustomGroup")) ordered.push_back(child);

        for (int32_t child : ordered) {
            if (variables.evaluateCondition(description.GetAttribute(child, "Condition")) != 1) continue;
            const char* text = element_attributes::nonEmptyText(description, child);
            if (text == nullptr) continue;
            const int64_t colour = resolveColour(text, description.GetAttribute(child, "Opacity"));
            const char* tag = description.GetName(child);
            if (equalsIgnoringCase(tag, "CustomGroup")) {
                const char* name = description.GetAttribute(child, "Name");
                if (name == nullptr || name[0] == '\0') {
                    if (logConsole != nullptr)
                        logConsole->Print("WARNING: Theme custom group tag is missing 'Name' attribute!");
                    continue;
                }
                // A repeated name replaces the earlier colour. Colours already resolved from it
                // keep the old value, since they hold a copy and not a reference.
                colourTheme.customGroups[name] = colour;
                continue;
            }
            int32_t index = -1;
            for (int32_t i = 0; i < kThemeColourCount; ++i) {
                if (equalsIgnoringCase(tag, kThemeColourTags[i])) {
                    index = i;
                    break;
                }
            }
            if (index < 0) {
                if (logConsole != nullptr)
                    logConsole->Print("WARNING: Colour theme tag is not supported by installer: \"%s\"", tag);
                continue;
            }
            colourTheme.colours[index] = colour;
        }
    }
    return 0;
}

// Reads only the first "UIConfiguration" element. A setting whose child element is missing keeps
// its present value, while a child that is there but empty or unreadable sets it to 0.
int32_t Installer::readUIConfiguration() {
    const int32_t element = description.FindNextTag("UIConfiguration");
    if (element < 0) return 0;
    if (const int32_t style = description.FindNextChild(element, "DialogsStyle"); style >= 0) {
        uiConfiguration.DialogsStyle = 0;
        const char* text = description.GetText(style);
        if (text != nullptr && text[0] != '\0')
            uiConfiguration.DialogsStyle = static_cast<int32_t>(matchTokenMask(text, "Frameless;Hidden", ';'));
    }
    for (const VersionField& version : kVersionFields) {
        const int32_t child = description.FindNextChild(element, version.tag);
        if (child < 0) continue;
        int32_t& field = uiConfiguration.*version.field;
        // Cleared before the text is examined, so the early exit and the failed parse below both
        // leave 0.
        field = 0;
        const char* text = description.GetText(child);
        if (text == nullptr || text[0] == '\0') continue;
        int32_t value = 0;
        if (parseInt32(value, text)) {
            field = value;
        } else if (logConsole != nullptr) {
            logConsole->Print("WARNING: Failed parsing value of %s (integer expected, got: %s)", version.tag, text);
        }
    }
    return 0;
}

// Has to run after the theme, the UI configuration and the dialogs have been read, since it fills
// only what is still unset in the model and chooses button and check box colours by version.
void Installer::applyThemeDefaults() {
    if (useColourTheme) {
        for (DialogDescription& dialog : dialogs) applyThemeToDialog(dialog);
        applyThemeToDialog(exitConfirmation);
        return;
    }
    // Without a theme, a dialog's own colours still ask the UI to use colours.
    for (const DialogDescription& dialog : dialogs) {
        // One dialog with a colour of its own is enough, so the search ends there. No colours are
        // filled on this path.
        if (dialog.backgroundColour != kColourUnset || dialog.foregroundColour != kColourUnset) {
            useColourTheme = true;
            return;
        }
    }
}

// The dialog's own two colours are settled first, because static elements and fields below take
// them over. An element thus follows a background declared on its dialog rather than the theme's.
void Installer::applyThemeToDialog(DialogDescription& dialog) {
    const int64_t* theme = colourTheme.colours;
    fill(dialog.backgroundColour, theme[kThemeDialogBackground]);
    fill(dialog.foregroundColour, theme[kThemeDialogForeground]);
    // Sub-dialogs are filled from the theme directly and do not inherit colours declared on the
    // parent dialog.
    if ((dialog.special & kDialogHasSubDialogs) != 0) {
        for (DialogDescription& subDialog : dialog.subDialogs) applyThemeToDialog(subDialog);
    }

    for (SharedHandle<StaticElementDescription>& handle : dialog.staticElements) {
        if (!handle) continue;
        int64_t* slots = handle->layout.colours;
        switch (handle->type) {
            case kStaticText:
            case kStaticRect:
                // Uses the dialog's settled background, so that text and rectangles blend into a
                // dialog with its own colour.
                fill(slots[0], dialog.backgroundColour);
                fill(slots[1], theme[kThemeActiveText]);
                break;
            case kStaticImage:
            case kStaticSlideShow:
                fill(slots[0], dialog.backgroundColour);
                break;
            case kStaticHLine:
            case kStaticBorder:
                // Lines and borders get only slot 1; their slot 0 stays as declared.
                fill(slots[1], theme[kThemeStaticElements]);
                break;
            case kStaticProgress:
                fill(slots[0], theme[kThemeProgressBarBackground]);
                fill(slots[1], theme[kThemeProgressBarForeground]);
                break;
            case kStaticList:
                fill(slots[0], theme[kThemeListBackground]);
                fill(slots[1], theme[kThemeActiveText]);
                break;
            case kStaticRichEditText:
            case kStaticTaskLB:
            case kStaticHtmlEditText:
            case kStaticPlainEditText:
                fill(slots[0], theme[kThemeListBackground]);
                break;
            // Other types keep exactly the colours they declared.
            default:
                break;
        }
    }
    for (SharedHandle<FieldDescription>& handle : dialog.fields) {
        if (handle) applyThemeToField(*handle, dialog.backgroundColour, dialog.foregroundColour);
    }
    for (SharedHandle<ButtonDescription>& handle : dialog.buttons) {
        if (handle) applyThemeToButton(*handle);
    }
}

// Expects the dialog's colours to be settled already. The same slot number means different things
// in the two branches, so a slot must be read with the field's type and the configured version in
// mind.
void Installer::applyThemeToField(FieldDescription& field, int64_t dialogBackground, int64_t dialogForeground) {
    const int64_t* theme = colourTheme.colours;
    int64_t* slots = field.layout.colours;
    // Check boxes and radio buttons each have their own version setting; version 1 selects the pad
    // colours.
    const bool skinnedCheck = (field.type == kFieldCheckBox && uiConfiguration.CheckBoxVersion == 1) ||
                              (field.type == kFieldRadioButtons && uiConfiguration.RadioButtonVersion == 1);
    if (skinnedCheck) {
        // Here slots 0 and 1 are pad and text when off, 2 and 3 the same when on, 4 the check mark
        // and 5 the hovered pad. The return keeps the input box colours below out of these slots.
        fill(slots[1], theme[kThemeCheckBoxTextOff]);
        fill(slots[0], theme[kThemeCheckBoxPadOff]);
        fill(slots[3], theme[kThemeCheckBoxTextOn]);
        fill(slots[2], theme[kThemeCheckBoxPadOn]);
        fill(slots[5], theme[kThemeCheckBoxPadHovered]);
        fill(slots[4], theme[kThemeCheckBoxCheckMark]);
        return;
    }
    fill(slots[1], theme[kThemeFieldForeground] == kColourUnset ? theme[kThemeActiveText] : dialogForeground);
    // The theme's field background comes first, and the dialog's is used when the theme has none.
    fill(slots[0], theme[kThemeFieldBackground] != kColourUnset ? theme[kThemeFieldBackground] : dialogBackground);
    fill(slots[2], theme[kThemeInputBoxBackground]);
    fill(slots[3], theme[kThemeInputBoxText]);
    fill(slots[4], theme[kThemeButtonsBackground]);
    fill(slots[5], theme[kThemeButtonsText]);
    fill(slots[6], theme[kThemeInvalidFieldBackground]);
    fill(slots[7], theme[kThemeInvalidFieldForeground]);
}

// Button version 1 has separate colours for the default button and for the disabled state. Other
// versions share one set and derive missing active colours from the normal ones.
void Installer::applyThemeToButton(ButtonDescription& button) {
    const int64_t* theme = colourTheme.colours;
    int64_t* slots = button.layout.colours;
    if (uiConfiguration.DialogButtonsVersion != 1) {
        fill(slots[1], (button.flags & kButtonLinkStyle) != 0 ? theme[kThemeLinkButtons] : theme[kThemeButtonsText]);
        fill(slots[0], theme[kThemeButtonsBackground]);
        // Relies on slot 1 having been filled above: without an active text colour in the theme,
        // the button keeps its normal text colour when active. The background below depends on
        // slot 0 in the same way.
        fill(slots[3], theme[kThemeActiveButtonsText] != kColourUnset ? theme[kThemeActiveButtonsText] : slots[1]);
        fill(slots[2],
             theme[kThemeActiveButtonsBackground] != kColourUnset ? theme[kThemeActiveButtonsBackground] : slots[0]);
        return;
    }
    const bool isDefault = (button.flags & kButtonDefault) != 0;
    fill(slots[1], isDefault ? theme[kThemeDefaultButtonText] : theme[kThemeButtonsText]);
    // Tested by hand instead of through fill, since the colour to store depends on the style; a
    // declared background still wins.
    if (slots[0] == kColourUnset) {
        // The language menu style is not in this set, so such a button gets an ordinary button
        // background.
        constexpr int32_t kGlyphStyles = kButtonStyleExit | kButtonStyleIconize | kButtonStyleBack | kButtonStyleForward;
        if ((button.layout.style & kGlyphStyles) != 0) {
            // For these styles slot 0 receives a text colour of the theme, not a button
            // background, and being the default button makes no difference.
            slots[0] = theme[kThemeInactiveText];
        } else {
            slots[0] = isDefault ? theme[kThemeDefaultButtonBackground] : theme[kThemeButtonsBackground];
        }
    }
    // There is no fallback to the normal colours here: an active colour missing from the theme
    // leaves the slot unset.
    fill(slots[3], isDefault ? theme[kThemeDefaultActiveButtonText] : theme[kThemeActiveButtonsText]);
    fill(slots[2], isDefault ? theme[kThemeDefaultActiveButtonBackground] : theme[kThemeActiveButtonsBackground]);
    fill(slots[8], theme[kThemeDisabledButtonsBackground]);
}
