// The colour theme and the UI configuration that the description gives the
// graphical front end. The Installer holds one of each (colourTheme,
// uiConfiguration); the reader of the "ColourTheme" and "UIConfiguration"
// elements fills them during the loading sequence, the front ends read them
// through Installer::getThemeColour and Installer::getUIConfiguration.
//
// Colours are the dialog model's int64 values (0xAABBGGRR, kColourUnset for
// a slot nothing filled).
#pragma once

#include <cstdint>

#include "foundation/hash_map.h"
#include "installer/core/dialog_model.h"

// Indices of ColourTheme::colours (the tag names of a "ColourTheme" element).
enum ThemeColour : int32_t {
    kThemeDialogBackground = 0,
    kThemeDialogForeground = 1,
    kThemeListBackground = 2,
    kThemeInputBoxBackground = 3,
    kThemeInputBoxText = 4,
    kThemeLinkButtons = 5,
    kThemeButtonsBackground = 6,
    kThemeButtonsText = 7,
    kThemeActiveButtonsBackground = 8,
    kThemeActiveButtonsText = 9,
    kThemeActiveText = 10,
    kThemeInactiveText = 11,
    kThemeHighlightedText = 12,
    kThemeProgressBarForeground = 13,
    kThemeProgressBarBackground = 14,
    kThemeFieldForeground = 15,
    kThemeFieldBackground = 16,
    kThemeInvalidFieldForeground = 17,
    kThemeInvalidFieldBackground = 18,
    kThemeStaticElements = 19,
    kThemeDefaultButtonBackground = 20,
    kThemeDefaultButtonText = 21,
    kThemeDefaultActiveButtonBackground = 22,
    kThemeDefaultActiveButtonText = 23,
    kThemeCheckBoxTextOff = 24,
    kThemeCheckBoxTextOn = 25,
    kThemeCheckBoxPadOff = 26,
    kThemeCheckBoxPadOn = 27,
    kThemeCheckBoxPadHovered = 28,
    kThemeCheckBoxCheckMark = 29,
    kThemeDisabledButtonsBackground = 30,
    kThemeMarkdownLinkText = 31,
};
inline constexpr int32_t kThemeColourCount = 32;

// A colour literal: `text` read like strtoul base 16 as 0xRRGGBB (no digits
// give 0, bits above 24 dropped); the opacity, when not null or empty, is
// "N%" (N decimal, 0x hexadecimal or 0 octal, capped at 100; unreadable
// gives 255) or a hexadecimal alpha capped at 255. Answers
// alpha << 24 | blue << 16 | green << 8 | red (opacity absent: alpha 255).
int64_t parseColour(const char* text, const char* opacity);

// The tag of a ThemeColour index in a "ColourTheme" element; null outside
// 0..31.
const char* themeColourTag(int32_t index);

// The 32 named colours (all unset at construction) and the named custom
// colour groups (case-sensitive names).
struct ColourTheme {
    ColourTheme() {
        for (int64_t& colour : colours) colour = kColourUnset;
    }

    int64_t colours[kThemeColourCount];
    StringHashMap<int64_t> customGroups;
};

// UIConfiguration::DialogsStyle bits.
enum DialogsStyleFlags : int32_t {
    kDialogsFrameless = 0x1,
    kDialogsHidden = 0x2,
};

// The window style and the version switches of the skinned controls; all 0
// at construction (version 1 selects the skinned variants).
struct UIConfiguration {
    int32_t DialogsStyle = 0;
    int32_t DialogButtonsVersion = 0;
    int32_t LinkButtonsVersion = 0;
    int32_t CheckBoxVersion = 0;
    int32_t ProgressBarVersion = 0;
    int32_t RadioButtonVersion = 0;
    int32_t DirectoryFieldVersion = 0;
    int32_t EditBoxFieldVersion = 0;
    int32_t DropDownFieldVersion = 0;
};
