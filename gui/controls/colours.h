// Colour rules shared by every skinned control.
//
// The controls derive all the colours they paint from a few theme colour
// values and the background of the window they sit on. A theme colour value
// is an unsigned 32-bit number: red in bits 0-7, green 8-15, blue 16-23 and
// the opacity in 24-31 (255 opaque); 0xFFFFFF means "not set".
//
// All blending is done in single precision and truncated, so that a colour
// computed here matches the one computed by every other part of the GUI; the
// library is built with -ffp-contract=off for the same reason.
#pragma once

#include <cstdint>

#include <wx/colour.h>

// The theme colour value that means "not set".
constexpr uint32_t kUnsetColourValue = 0xFFFFFFu;

// For each of red, green and blue: c2 x (1 - f) + c1 x f in single precision,
// truncated (low 8 bits kept). The result is opaque. f = 1 gives c1, f = 0
// gives c2; "a colour blended f with the background" is BlendColours(colour,
// background, f).
wxColour BlendColours(const wxColour& c1, const wxColour& c2, float f);

// The colour of a theme colour value laid over `base` with the value's
// opacity: BlendColours(rgb(value), base, opacity / 255).
wxColour ColourFromARGB(uint32_t value, const wxColour& base);

// One smoothing pass over a grid of `columns` x `rows` colours stored row by
// row (`grid` holds at least columns x rows entries). Each cell becomes f times
// itself plus (1 - f) / 4 times each of its four neighbours; a missing
// neighbour at an edge is the cell itself. A factor outside 0..1 is taken as
// 0.2. The result is opaque. Non-positive dimensions do nothing.
void BlendColourArray(wxColour* grid, int columns, int rows, float f);

// The contrast ratio of two colours as accessibility guidelines define it:
// (L1 + 0.05) / (L2 + 0.05) of the lighter and the darker colour's relative
// luminance (sRGB). 1 for equal colours, 21 for black on white.
double ContrastRatio(const wxColour& a, const wxColour& b);

// The least contrast ratio at which a text reads well on its ground (the
// accessibility guidelines' 4.5:1 for normal text). The same bound holds
// for every colour the controls check: labels, links and the bar.
constexpr double kLegibleContrast = 4.5;

// True when `colour` on `ground` has a contrast ratio of at least
// kLegibleContrast.
bool IsLegible(const wxColour& colour, const wxColour& ground);

// The colour that keeps a computed text or bar colour legible on `ground`:
// `colour` itself when IsLegible on `ground`, else `fallback` (the page's
// text colour). An invalid colour or ground leaves `colour` as it is.
wxColour LegibleColour(const wxColour& colour, const wxColour& ground, const wxColour& fallback);
