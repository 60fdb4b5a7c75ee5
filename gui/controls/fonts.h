// Scale factors, the GUI font and text measuring.
//
// Two process-wide factors are calibrated once from a measured pangram:
// DisplayScale multiplies every pixel measure of the GUI (geometry, glyphs,
// images) and FontScale every font size. DefaultGuiFont is the font every
// control starts from; it must be set (InitDefaultGuiFont) before controls are
// created, and controls copy it at creation. GUI thread only, no locks.
#pragma once

#include <cstdint>

#include <wx/font.h>

#include "installer/core/font_weight.h"

class wxDC;
class wxString;

extern double DisplayScale;  // 1.0 until CalibrateFontScale
extern double FontScale;     // 1.0 until CalibrateFontScale
extern wxFont DefaultGuiFont;  // empty until InitDefaultGuiFont

// Font weight kinds: FontWeightCode (installer/core/font_weight.h); 0 keeps
// the font's own weight.
constexpr int32_t kFontWeightKeep = 0;

// The dialog-style value of the frameless window style (the theme loader's
// UI configuration hands it out).
constexpr int32_t kDialogsStyleFrameless = 0x1;

// floor(size x FontScale + 0.5).
int ScaleFontSize(int size);

// A copy of DefaultGuiFont; a `pixelHeight` other than -1 sets the pixel size
// (0, ScaleFontSize(pixelHeight)); a weight kind other than 0 sets the weight
// (700 bold, 300 light, 400 otherwise).
wxFont MakeGuiFont(int pixelHeight, int32_t weightKind);

// Once per process (later calls return at once): measures the pangram in a
// 16-pixel probe font and in the system GUI font and sets FontScale and
// DisplayScale from them. Needs the toolkit to be initialised. DefaultGuiFont
// is left as it was.
void CalibrateFontScale();

// Shrinks DisplayScale and FontScale together by `factor` (0 < factor < 1;
// other values change nothing), so that a page too large for the screen is
// drawn smaller with every text still fitting its box.
void ShrinkGuiScales(double factor);

// True once CalibrateFontScale has run.
bool FontScaleCalibrated();

// Sets DefaultGuiFont: the system GUI font, or, when `dialogsStyle` (the UI
// configuration's dialog-style value; 0 when there is none) equals exactly
// the frameless style, a 16-point font of the default family, normal style
// and weight 400.
void InitDefaultGuiFont(int32_t dialogsStyle);

// Ink bounds of `utf8Text` laid out in `font`: ascent is how far the ink
// reaches above the baseline, descent how far below (both in pixels; positive
// when the ink crosses that side). False, with the outputs untouched, for an
// invalid font, a null or empty text, a text that is not valid UTF-8, or a
// text without ink. Needs the toolkit to be initialised.
bool MeasureTextBounds(const wxFont& font, const char* utf8Text, double& ascent, double& descent);
