// The display-free rules of the page builder: where buttons and static
// elements go, what a text element's and a text view's Details ask for,
// which slide a slide show picks, how a page's field validity becomes
// INSTALLER_STATE, and the small label rules of mnemonics and the debug log.
//
// MainFrame's page operations (gui/page_buttons.cpp, gui/page_elements.cpp)
// call these with the values they read from the toolkit and the Installer,
// so the arithmetic can be checked without a display or a description.
//
// Lengths of the description are multiplied by the display scale s and taken
// as floor(v + 0.5) (scaleLength). Alignment codes are AlignCode values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/page_entries.h"
#include "installer/core/colour_theme.h"
#include "installer/core/dialog_model.h"

// A position and size in pixels.
struct PageRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// floor(value x scale + 0.5), saturated to the int32 range.
int32_t scaleLength(int32_t value, double scale);

// The page's size for the geometry. `clientWidth`/`clientHeight`: the
// frame's client size now. `stored`: the process-wide remembered size (both
// sides 0 before the first call). `dialogWidth`/`dialogHeight`: the current
// dialog's unscaled size, used only when neither the client nor the stored
// size has a positive side. A client size with a positive side replaces the
// stored one; the dialog size, when used, is stored too.
struct PageSize {
    int32_t width = 0;
    int32_t height = 0;
};
PageSize resolvePageSize(int32_t clientWidth, int32_t clientHeight, PageSize& stored, int32_t dialogWidth,
                         int32_t dialogHeight);

// Measures the button label in the button's font: width and height of its
// text extent. Called only when the description leaves w or h at 0.
using LabelMeasure = std::function<void(int32_t& width, int32_t& height)>;

// A button's position and size. x counts from the right edge for HAlign
// right, y from the bottom for VAlign bottom. A side of 0 is the label's
// extent plus a margin (4 for a link-style button, 10 otherwise, both
// scaled); a negative width ends |w| from the page's right edge and a
// negative height |h| from its bottom edge. A side that would come out
// negative is 0.
PageRect computeButtonRect(const ElementLayout& layout, bool linkStyle, double scale, int32_t pageWidth,
                           int32_t pageHeight, const LabelMeasure& measure);

// A static element's position and size: as for buttons, except that a side
// of 0 stays 0 and a negative side ends |w| - 1 (|h| - 1) pixels before the
// page's edge. A side that would come out negative is 0.
PageRect computeElementRect(const ElementLayout& layout, double scale, int32_t pageWidth, int32_t pageHeight);

// The skinned-button defaults of the UI configuration, applied to a copy of
// a button's layout: with DialogButtonsVersion 1 a button that is not
// link-style gets the outline bit 0x1 unless it is the default button, and an
// unset font size becomes 16 and an unset weight bold; with
// LinkButtonsVersion 1 a link-style button gets size 15 and bold when unset.
// `flags` are the button's ButtonFlags; a null configuration changes nothing.
void applyButtonVersionDefaults(ElementLayout& layout, int32_t flags, const UIConfiguration* configuration);

// The text-view options of a Details text ("key=value;..."): ZyndoMarkdown,
// font-size (a value starting with '+' or '-' is added to
// `defaultPointSize`), HAlign and TAlign. Keys ignore case; unknown keys and
// unreadable values are ignored. A font size that comes out below 1 is none.
TextStyle parseTextStyleDetails(const char* details, int32_t defaultPointSize);

// What a Text element's Details items ask for ("left", "center", "right",
// "bold", "italics"; ";"-separated, case ignored, others ignored).
struct StaticTextDetails {
    enum Alignment : int32_t { kLeft = 0, kCentre = 1, kRight = 2 };
    int32_t alignment = kLeft;
    bool bold = false;
    bool italics = false;
};
StaticTextDetails parseStaticTextDetails(const char* details);

// The text with only printable characters kept: printable ASCII, bytes 0x80
// to 0xFF and line feed.
std::string printableText(std::string_view text);

// The task-list icon size of a Details text: "size" sets both sides,
// "width" and "height" one each (integers); 0 by 0 when absent.
void parseIconSize(const char* details, int32_t& width, int32_t& height);

// The number of pictures a slide show names: its text as a decimal number;
// 0 when it is null or not a number.
int32_t slideCount(const char* text);

// Picks the slide among `count`: nextRandom() mod count, drawn again while it
// equals `lastIndex` (when that is not -1 and count > 1); the pick is stored
// in `lastIndex`. -1 (and `lastIndex` unchanged) for a count below 1.
int32_t chooseSlideIndex(int32_t count, int32_t& lastIndex, const std::function<int()>& nextRandom);

// The process's slide choice: the C library generator, seeded from the time
// at its first use, and the process-wide last index (-1 at start).
int32_t nextSlideIndex(int32_t count);

// The payload alias of slide `index`: the element's Name followed by the
// index in decimal, cut to 199 characters.
std::string slideAlias(const char* name, int32_t index);

// Where the image window of a picture of bitmapWidth x bitmapHeight goes in
// the element's box: the box's corner, or, when the corner is not negative
// and the picture is smaller than the box on both sides, aligned inside it
// (right and bottom leave one pixel free, centre halves the rest).
void imageWindowPosition(const PageRect& box, int32_t hAlign, int32_t vAlign, int32_t bitmapWidth,
                         int32_t bitmapHeight, int32_t& x, int32_t& y);

// INSTALLER_STATE for a page: 4 when a field is invalid, else the current
// state with 4 turned into 0.
int32_t pageStateFor(bool anyFieldInvalid, int32_t installerState);

// The key of a label's mnemonic accelerator: the character after the first
// '&' ("&&" makes the second '&' the key), letters in upper case because the
// toolkit on GTK reports letter key-downs so; 0 when the label has no
// mnemonic or marks a character outside ASCII.
int32_t mnemonicKeyCode(const char* label);

// A button's name in the debug log: its label without '&' and blanks.
std::string controlLogName(const char* label);

// Position of the next field of buildPageFields. fieldColumn: 25 (scaled)
// for an own x of -1, else the own x aligned to its edge and scaled. fieldRow:
// an own y other than -1 sets the running row `rowY` (aligned and scaled);
// -1 leaves it where the previous field ended.
int32_t fieldColumn(const ElementLayout& layout, double scale, int32_t pageWidth);
void fieldRow(const ElementLayout& layout, double scale, int32_t pageHeight, int32_t& rowY);

// MainFrame::alignFieldPosition without the frame: a positive own x or y is
// aligned to its edge and scaled; other values leave the outputs unchanged.
void alignedFieldPosition(int32_t ownX, int32_t ownY, int32_t hAlign, int32_t vAlign, double scale,
                          int32_t pageWidth, int32_t pageHeight, int32_t& x, int32_t& y);


// The keyboard order of a page's controls: the order a reader meets them,
// row by row from the top, each row from the left. A control starts a new row
// when its top lies at or below the vertical middle of some control of the
// row so far (so a label and the taller box beside it share a row). Returns
// the indexes of `rects` in that order; equal places keep their order.
std::vector<size_t> readingOrder(const std::vector<PageRect>& rects);

// How much the GUI's scales must shrink so that the largest page fits the
// screen's work area. `pageWidth`/`pageHeight`: the largest dialog's
// unscaled size; `scale`: the display scale now; `areaWidth`/`areaHeight`:
// the work area in the toolkit's pixels; `frameWidth`/`frameHeight`: what
// the window's borders and caption add around the page. 1 when the page
// fits (or nothing is known of the area), else the factor below 1 that
// makes it fit on both sides.
double screenFitFactor(int32_t pageWidth, int32_t pageHeight, double scale, int32_t areaWidth, int32_t areaHeight,
                       int32_t frameWidth, int32_t frameHeight);

// A button made wide enough for its label: `needed` is the label's width
// with the button's margins (and a language button's flag). A narrower
// button grows towards the page's inside (leftwards when it counts from the
// right edge, else rightwards) and is then kept inside the page's width.
void fitButtonToLabel(PageRect& rect, bool fromRight, int32_t needed, int32_t pageWidth);

// Moves buttons that grew into each other apart, `gap` pixels between
// them: those counted from the right edge (`fromRight`) are pushed left of
// their right-hand neighbours, the others right of their left-hand ones.
// Only buttons whose rows overlap are compared. `rects` and `fromRight`
// have the same length.
void separateButtons(std::vector<PageRect>& rects, const std::vector<bool>& fromRight, int32_t gap);
