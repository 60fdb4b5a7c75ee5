// The font services of gui/controls/fonts.h that the page builder uses.
//
// fonts.h names its weight kinds as constants that clash with the dialog
// model's FontWeightCode enumerators, and the page builder needs the dialog
// model; so the page files see the declarations they use from here. They
// must stay identical to those in fonts.h.
#pragma once

#include <cstdint>

#include <wx/font.h>

extern double DisplayScale;
extern wxFont DefaultGuiFont;
wxFont MakeGuiFont(int pixelHeight, int32_t weightKind);
