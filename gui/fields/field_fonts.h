// The font services of gui/controls/fonts.h that the fields use.
//
// fonts.h names its weight kinds as constants that clash with the dialog
// model's FontWeightCode enumerators, and every field needs the dialog
// model; so the fields see the two declarations they use from here. They
// must stay identical to those in fonts.h.
#pragma once

#include <wx/font.h>

#include <cstdint>

extern double DisplayScale;
wxFont MakeGuiFont(int pixelHeight, int32_t weightKind);
