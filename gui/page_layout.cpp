// The display-free rules of the page builder.
#include "gui/page_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "foundation/text_utils.h"

namespace {

// Turns dialog descriptions into plain numbers and text: pixel rectangles for buttons, elements
// and fields, text options from Details strings, slide choices, key codes and a reading order.
// Nearly every length goes through scaleLength, and edgePosition adds the choice between the near
// and the far page edge. Details strings are split by forEachItem, which hands key and value to a
// lambda for each format. Sums that could overflow run in 64 bits and are clamped. State lives in
// the caller's reference arguments, except for the last slide drawn and the seeding flag, which
// nextSlideIndex keeps in statics.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) continue;
        // Only A to Z are folded, by their ASCII distance of 32, so the result does not depend on
        // the locale and bytes above 0x7F must match exactly.
        if (ca >= 'A' && ca <= 'Z' && ca + 32 == cb) continue;
        if (cb >= 'A' && cb <= 'Z' && cb + 32 == ca) continue;
        return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    static constexpr CharSet kBlanks(" \t");
    return trimSpan(text, kBlanks);
}

// Calls `visit(key, value)` for every ";"-separated item of `text`; an item
// without '=' has an empty value.
template <typename Visit>
void forEachItem(const char* text, Visit visit) {
    if (!text) return;
    std::string_view rest(text);
    while (!rest.empty()) {
        // Without a further ';' the position is npos: substr then takes the whole remainder, and
        // rest becomes empty, which ends the loop.
        const size_t end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Doubled or trailing semicolons give empty items, which never reach the visitor.
        if (item.empty()) continue;
        // The split is at the first '=', so a value may itself contain one: "a=b=c" gives the key
        // "a" and the value "b=c".
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            visit(trimmed(item), std::string_view());
        } else {
            visit(trimmed(item.substr(0, equals)), trimmed(item.substr(equals + 1)));
        }
    }
}

// A whole decimal integer, or false.
bool parseNumber(std::string_view text, int32_t& out) {
    // The view points into a longer string and has no terminator of its own, so the C-string
    // parser needs a copy.
    const std::string copy(text);
    return parseInt32(out, copy.c_str());
}

int32_t clampToInt32(double value) {
    // Only NaN differs from itself. It must be caught before the cast, as converting NaN or an
    // out-of-range double to an integer is undefined.
    if (!(value == value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// a + b - c without leaving the int32 range.
int32_t combine(int64_t a, int64_t b, int64_t c = 0) {
    // The operands are 64-bit, so the sum of int32 lengths cannot overflow before it is clamped.
    const int64_t value = a + b - c;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t notNegative(int32_t value) { return value < 0 ? 0 : value; }

// From the far edge the scaled value is a distance back from the page's extent: 30 at scale 1.5 on
// a 600 pixel page gives 600 - 45 = 555. From the near edge it is 45.
int32_t edgePosition(int32_t value, bool fromFarEdge, double scale, int32_t pageExtent) {
    const int32_t scaled = scaleLength(value, scale);
    return fromFarEdge ? combine(pageExtent, 0, scaled) : scaled;
}

}  // namespace

int32_t scaleLength(int32_t value, double scale) { return clampToInt32(std::floor(value * scale + 0.5)); }

// Takes the first known size in the order client area, stored size, dialog size. One positive side
// is enough to count as known, and then both sides are taken together. The choice is written back
// to stored, so a later call with no client size repeats it.
PageSize resolvePageSize(int32_t clientWidth, int32_t clientHeight, PageSize& stored, int32_t dialogWidth,
                         int32_t dialogHeight) {
    if (clientWidth > 0 || clientHeight > 0) {
        stored = {clientWidth, clientHeight};
        return stored;
    }
    if (stored.width > 0 || stored.height > 0) return stored;
    stored = {dialogWidth, dialogHeight};
    return stored;
}

// The position is computed first because a negative width or height is measured from it. The zero
// sizes come from the label, and positive sizes are simply scaled.
PageRect computeButtonRect(const ElementLayout& layout, bool linkStyle, double scale, int32_t pageWidth,
                           int32_t pageHeight, const LabelMeasure& measure) {
    PageRect rect;
    rect.x = edgePosition(layout.x, layout.hAlign == kAlignRight, scale, pageWidth);
    rect.y = edgePosition(layout.y, layout.vAlign == kAlignBottom, scale, pageHeight);
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    // Measuring is skipped when both sizes are given. With no measure function the text counts as
    // 0 by 0, and an automatic size is the margin alone.
    if ((layout.w == 0 || layout.h == 0) && measure) measure(textWidth, textHeight);
    // The margin is the total added to the text in each direction, not an amount for each side.
    const int32_t margin = scaleLength(linkStyle ? 4 : 10, scale);
    if (layout.w < 0) {
        // A negative width puts the right edge |w| from the page's right: on a 600 pixel page with
        // x = 50 and w = -20 at scale 1, the width is 600 - 20 - 50 = 530.
        rect.w = combine(pageWidth, scaleLength(layout.w, scale), rect.x);
    } else if (layout.w == 0) {
        rect.w = combine(margin, textWidth);
    } else {
        rect.w = scaleLength(layout.w, scale);
    }
    // A negative height is read like a negative width: the bottom edge |h|
    // from the page's bottom, so a button placed low on the page does not
    // reach below it.
    if (layout.h < 0) {
        rect.h = combine(pageHeight, scaleLength(layout.h, scale), rect.y);
    } else if (layout.h == 0) {
        rect.h = combine(margin, textHeight);
    } else {
        rect.h = scaleLength(layout.h, scale);
    }
    // A position beyond the edge that a negative size refers to would give a negative extent; it
    // becomes 0.
    rect.w = notNegative(rect.w);
    rect.h = notNegative(rect.h);
    return rect;
}

// Differs from the button rule in two ways: a zero size stays 0 instead of being measured, and a
// negative size reaches one pixel further. With a 600 pixel page, x = 50 and w = -20 at scale 1,
// the width is 531 where a button gets 530.
PageRect computeElementRect(const ElementLayout& layout, double scale, int32_t pageWidth, int32_t pageHeight) {
    PageRect rect;
    rect.x = edgePosition(layout.x, layout.hAlign == kAlignRight, scale, pageWidth);
    rect.y = edgePosition(layout.y, layout.vAlign == kAlignBottom, scale, pageHeight);
    if (layout.w < 0) {
        rect.w = combine(int64_t{pageWidth} + 1, scaleLength(layout.w, scale), rect.x);
    } else {
        rect.w = layout.w == 0 ? 0 : scaleLength(layout.w, scale);
    }
    if (layout.h < 0) {
        rect.h = combine(int64_t{pageHeight} + 1, scaleLength(layout.h, scale), rect.y);
    } else {
        rect.h = layout.h == 0 ? 0 : scaleLength(layout.h, scale);
    }
    rect.w = notNegative(rect.w);
    rect.h = notNegative(rect.h);
    return rect;
}

// Fills in only what the description left open: a font size of -1 and the default weight are
// replaced, explicit values stay. Ordinary and link buttons each follow their own version setting,
// so one kind can change without the other.
void applyButtonVersionDefaults(ElementLayout& layout, int32_t flags, const UIConfiguration* configuration) {
    if (!configuration) return;
    const bool linkStyle = (flags & kButtonLinkStyle) != 0;
    if (configuration->DialogButtonsVersion == 1 && !linkStyle) {
        // The style bit is added to every ordinary button except the one flagged as default.
        if ((flags & kButtonDefault) == 0) layout.style |= 0x1;
        if (layout.fontSize == -1) layout.fontSize = 16;
        if (layout.fontWeight == kFontWeightDefault) layout.fontWeight = kFontWeightBold;
    }
    if (configuration->LinkButtonsVersion == 1 && linkStyle) {
        if (layout.fontSize == -1) layout.fontSize = 15;
        if (layout.fontWeight == kFontWeightDefault) layout.fontWeight = kFontWeightBold;
    }
}

// Items are applied in order, so a later valid one overrides an earlier one. Unknown keys and
// unreadable values leave the style as it was.
TextStyle parseTextStyleDetails(const char* details, int32_t defaultPointSize) {
    TextStyle style;
    forEachItem(details, [&](std::string_view key, std::string_view value) {
        if (equalsIgnoringCase(key, "ZyndoMarkdown")) {
            style.isMarkdown = true;
        } else if (equalsIgnoringCase(key, "font-size")) {
            // A sign makes the size relative to the default: with a default of 10, "+2" gives 12,
            // "-2" gives 8 and "14" gives 14. Only the plus is stripped, as the minus has to reach
            // the parser to make the number negative.
            const bool relative = !value.empty() && (value.front() == '+' || value.front() == '-');
            std::string_view number = value;
            if (!number.empty() && number.front() == '+') number.remove_prefix(1);
            int32_t size = 0;
            if (!parseNumber(number, size)) return;
            const int64_t points = relative ? int64_t{defaultPointSize} + size : size;
            // A result below one point or beyond int32 falls back to 0, which stands for the
            // default size.
            style.fontSize = points >= 1 && points <= std::numeric_limits<int32_t>::max()
                                 ? static_cast<int32_t>(points)
                                 : 0;
        } else if (equalsIgnoringCase(key, "HAlign") || equalsIgnoringCase(key, "TAlign")) {
            uint8_t align = TextStyle::kNone;
            if (equalsIgnoringCase(value, "left")) align = TextStyle::kLeft;
            else if (equalsIgnoringCase(value, "right")) align = TextStyle::kRight;
            else if (equalsIgnoringCase(value, "center")) align = TextStyle::kCenter;
            else if (equalsIgnoringCase(value, "justify")) align = TextStyle::kJustify;
            else return;
            // The key has already matched one of the two names, so it is not empty and its first
            // letter is enough to tell them apart.
            if (key.front() == 'H' || key.front() == 'h') style.hAlign = align;
            else style.tAlign = align;
        }
    });
    return style;
}

StaticTextDetails parseStaticTextDetails(const char* details) {
    StaticTextDetails result;
    forEachItem(details, [&](std::string_view key, std::string_view value) {
        // Only bare words count here: "bold" sets the flag, "bold=1" is skipped. Of several
        // alignment words the last one wins.
        if (!value.empty()) return;
        if (equalsIgnoringCase(key, "left")) result.alignment = StaticTextDetails::kLeft;
        else if (equalsIgnoringCase(key, "center")) result.alignment = StaticTextDetails::kCentre;
        else if (equalsIgnoringCase(key, "right")) result.alignment = StaticTextDetails::kRight;
        else if (equalsIgnoringCase(key, "bold")) result.bold = true;
        else if (equalsIgnoringCase(key, "italics")) result.italics = true;
    });
    return result;
}

std::string printableText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept so that UTF-8 sequences stay whole. Of the control
        // characters only the line feed survives; tabs, carriage returns and 0x7F are dropped.
        if ((u >= 0x20 && u < 0x7F) || u >= 0x80 || u == '\n') result.push_back(c);
    }
    return result;
}

void parseIconSize(const char* details, int32_t& width, int32_t& height) {
    width = 0;
    height = 0;
    // Order matters, because "size" sets both sides: "size=32;width=48" gives 48 by 32, while
    // "width=48;size=32" gives 32 by 32.
    forEachItem(details, [&](std::string_view key, std::string_view value) {
        int32_t number = 0;
        if (!parseNumber(value, number)) return;
        if (equalsIgnoringCase(key, "size")) {
            width = number;
            height = number;
        } else if (equalsIgnoringCase(key, "width")) {
            width = number;
        } else if (equalsIgnoringCase(key, "height")) {
            height = number;
        }
    });
}

// Null or unreadable text gives 0. A negative number is passed on as it is; chooseSlideIndex
// treats any count below 1 as no slides.
int32_t slideCount(const char* text) {
    if (!text) return 0;
    int32_t count = 0;
    if (!parseNumber(trimmed(text), count)) return 0;
    return count;
}

// Draws an index from 0 to count - 1 that differs from lastIndex, where -1 means nothing was drawn
// yet. With three slides, a last index of 1 and the random numbers 4 and 5, the first gives 1 and
// is rejected, the second gives 2.
int32_t chooseSlideIndex(int32_t count, int32_t& lastIndex, const std::function<int()>& nextRandom) {
    if (count < 1) return -1;
    // The unsigned casts keep the remainder non-negative even if the source returns a negative
    // number.
    int32_t index = static_cast<int32_t>(static_cast<unsigned>(nextRandom()) % static_cast<unsigned>(count));
    // With a single slide the index can only repeat, so the loop below would never end. It also
    // relies on nextRandom varying: a constant source would keep it running.
    if (lastIndex != -1 && count > 1) {
        while (index == lastIndex)
            index = static_cast<int32_t>(static_cast<unsigned>(nextRandom()) % static_cast<unsigned>(count));
    }
    lastIndex = index;
    return index;
}

int32_t nextSlideIndex(int32_t count) {
    static bool seeded = false;
    // Shared by all callers, so the slide drawn last is avoided whichever slide show asks next.
    static int32_t lastSlideIndex = -1;
    if (count < 1) return -1;
    if (!seeded) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        seeded = true;
    }
    return chooseSlideIndex(count, lastSlideIndex, [] { return std::rand(); });
}

// Appends the index in decimal, so "Slide" and 2 give "Slide2"; a null name counts as empty. The
// cut at 199 bytes is the longest text a 200-byte buffer holds with its terminator.
std::string slideAlias(const char* name, int32_t index) {
    std::string alias = name ? name : "";
    alias += std::to_string(index);
    if (alias.size() > 199) alias.resize(199);
    return alias;
}

void imageWindowPosition(const PageRect& box, int32_t hAlign, int32_t vAlign, int32_t bitmapWidth,
                         int32_t bitmapHeight, int32_t& x, int32_t& y) {
    x = box.x;
    y = box.y;
    // Alignment applies only to a picture smaller than its box in both directions, in a box with
    // no negative coordinate. Otherwise the picture starts at the box's top left corner.
    if (box.x < 0 || box.y < 0 || bitmapWidth >= box.w || bitmapHeight >= box.h) return;
    if (vAlign == kAlignBottom) y = box.y + box.h - bitmapHeight - 1;
    else if (vAlign == kAlignCenter) y = box.y + (box.h - bitmapHeight) / 2;
    // In a box at x = 20 and 100 wide, a 40 pixel picture goes to 79 when right-aligned, one pixel
    // short of the edge, and to 50 when centred.
    if (hAlign == kAlignRight) x = box.x + box.w - bitmapWidth - 1;
    else if (hAlign == kAlignCenter) x = box.x + (box.w - bitmapWidth) / 2;
}

// State 4 is decided by the fields alone: one invalid field forces it, and an installer state of 4
// left from before becomes 0 once all are valid. Other states pass through.
int32_t pageStateFor(bool anyFieldInvalid, int32_t installerState) {
    if (anyFieldInvalid) return 4;
    return installerState == 4 ? 0 : installerState;
}

int32_t mnemonicKeyCode(const char* label) {
    if (!label) return 0;
    const char* amp = std::strchr(label, '&');
    if (!amp || amp[1] == '\0') return 0;
    const unsigned char key = static_cast<unsigned char>(amp[1]);
    if (key >= 0x80 || key < 0x20) return 0;
    // Lower case maps to the upper-case code, so "&Next" and "&next" both give 78.
    if (key >= 'a' && key <= 'z') return key - 32;
    return key;
}

std::string controlLogName(const char* label) {
    std::string name;
    if (!label) return name;
    for (const char* p = label; *p; ++p) {
        // Drops mnemonic marks and blanks so that the name is a single word: "&Next >" becomes
        // "Next>".
        if (*p == '&' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') continue;
        name.push_back(*p);
    }
    return name;
}

int32_t fieldColumn(const ElementLayout& layout, double scale, int32_t pageWidth) {
    // An x of -1 means no column was given; the field then starts 25 units from the left, scaled.
    if (layout.x == -1) return scaleLength(25, scale);
    return edgePosition(layout.x, layout.hAlign == kAlignRight, scale, pageWidth);
}

void fieldRow(const ElementLayout& layout, double scale, int32_t pageHeight, int32_t& rowY) {
    // A y of -1 keeps the caller's running row, so fields without a position continue where rowY
    // stands.
    if (layout.y == -1) return;
    rowY = edgePosition(layout.y, layout.vAlign == kAlignBottom, scale, pageHeight);
}

void alignedFieldPosition(int32_t ownX, int32_t ownY, int32_t hAlign, int32_t vAlign, double scale,
                          int32_t pageWidth, int32_t pageHeight, int32_t& x, int32_t& y) {
    // Only a positive coordinate of the field's own replaces the caller's. Zero and negative
    // values keep x or y, each decided separately.
    if (ownX > 0) x = edgePosition(ownX, hAlign == kAlignRight, scale, pageWidth);
    if (ownY > 0) y = edgePosition(ownY, vAlign == kAlignBottom, scale, pageHeight);
}


// Returns indices into rects, row by row from the top and left to right within a row. Sorting by y
// alone would put a field before its label when the field starts a few pixels higher. The sorts
// are stable, so rectangles at the same place keep their input order.
std::vector<size_t> readingOrder(const std::vector<PageRect>& rects) {
    std::vector<size_t> byTop(rects.size());
    for (size_t i = 0; i < rects.size(); ++i) byTop[i] = i;
    std::stable_sort(byTop.begin(), byTop.end(), [&](size_t a, size_t b) { return rects[a].y < rects[b].y; });
    std::vector<size_t> order;
    order.reserve(rects.size());
    size_t rowStart = 0;
    int64_t rowMiddle = 0;  // the smallest vertical middle of the row so far
    for (size_t k = 0; k < byTop.size(); ++k) {
        const PageRect& rect = rects[byTop[k]];
        const int64_t middle = static_cast<int64_t>(rect.y) + rect.h / 2;
        // A rectangle starts a new row when its top is at or below the smallest middle so far.
        // Beside a box at y = 100 and 200 high, a field at 100 and 20 high sets that middle to
        // 110, so a field at 130 opens the next row instead of being drawn into the tall box's
        // row.
        if (k > rowStart && rect.y >= rowMiddle) {
            std::stable_sort(byTop.begin() + static_cast<std::ptrdiff_t>(rowStart),
                             byTop.begin() + static_cast<std::ptrdiff_t>(k),
                             [&](size_t a, size_t b) { return rects[a].x < rects[b].x; });
            order.insert(order.end(), byTop.begin() + static_cast<std::ptrdiff_t>(rowStart),
                         byTop.begin() + static_cast<std::ptrdiff_t>(k));
            rowStart = k;
        }
        // A new row starts from its own middle; the previous row's value must not carry over.
        rowMiddle = k == rowStart ? middle : std::min(rowMiddle, middle);
    }
    // The loop closes a row only when the next one begins, so the last row is sorted and appended
    // here. For empty input both ranges are empty.
    std::stable_sort(byTop.begin() + static_cast<std::ptrdiff_t>(rowStart), byTop.end(),
                     [&](size_t a, size_t b) { return rects[a].x < rects[b].x; });
    order.insert(order.end(), byTop.begin() + static_cast<std::ptrdiff_t>(rowStart), byTop.end());
    return order;
}

// Returns a factor of at most 1 for the scale, set by the tighter side. A page of 800 by 600 at
// scale 1.5 needs 1200 by 900; in an area of 1280 by 800 with a frame of 16 by 40 the width fits,
// but the height has 760, so the factor is 759 / 900, about 0.84.
double screenFitFactor(int32_t pageWidth, int32_t pageHeight, double scale, int32_t areaWidth, int32_t areaHeight,
                       int32_t frameWidth, int32_t frameHeight) {
    double factor = 1.0;
    // One side at a time: a side the area does not bound (no size known) or
    // a page without that side asks for nothing.
    const auto fit = [&factor, scale](int32_t page, int32_t area, int32_t frame) {
        if (page <= 0 || area <= 0 || scale <= 0) return;
        const double room = static_cast<double>(area) - std::max(frame, 0);
        // Scaled lengths round up by half a pixel; keep one pixel spare.
        const double wanted = page * scale + 1.0;
        if (room >= wanted) return;
        // The inner maximum keeps the factor above zero even when the frame takes up the whole
        // area.
        factor = std::min(factor, std::max(room - 1.0, 1.0) / (page * scale));
    };
    fit(pageWidth, areaWidth, frameWidth);
    fit(pageHeight, areaHeight, frameHeight);
    return factor;
}

void fitButtonToLabel(PageRect& rect, bool fromRight, int32_t needed, int32_t pageWidth) {
    if (needed > rect.w) {
        // A right-aligned button grows to the left so that its right edge stays: x = 500 and w =
        // 80 with 100 needed become x = 480 and w = 100.
        if (fromRight) rect.x -= needed - rect.w;
        rect.w = needed;
    }
    if (pageWidth > 0) {
        // The width is limited first, because std::clamp needs an upper bound that is not below
        // the lower one.
        rect.w = std::min(rect.w, pageWidth);
        rect.x = std::clamp(rect.x, 0, pageWidth - rect.w);
    }
}

// Handles the buttons placed from the right and those placed from the left as two separate groups.
// In each group the button nearest its edge stays, and the others move inwards until the gap is
// kept.
void separateButtons(std::vector<PageRect>& rects, const std::vector<bool>& fromRight, int32_t gap) {
    // Both comparisons are strict, so a button that ends at y = 120 does not share a row with one
    // that starts there.
    const auto rowsMeet = [](const PageRect& a, const PageRect& b) { return a.y < b.y + b.h && b.y < a.y + a.h; };
    for (const bool right : {true, false}) {
        std::vector<size_t> order;
        for (size_t i = 0; i < rects.size() && i < fromRight.size(); ++i)
            if (fromRight[i] == right) order.push_back(i);
        // From the page's edge inwards: the rightmost first, or the leftmost.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return right ? rects[a].x + rects[a].w > rects[b].x + rects[b].w : rects[a].x < rects[b].x;
        });
        for (size_t k = 1; k < order.size(); ++k) {
            PageRect& moving = rects[order[k]];
            // A move past one neighbour may meet another: again until none
            // is met (each pass moves past at least one, so k passes do).
            for (size_t pass = 0; pass < k; ++pass) {
                bool moved = false;
                for (size_t j = 0; j < k; ++j) {
                    const PageRect& placed = rects[order[j]];
                    if (!rowsMeet(moving, placed)) continue;
                    if (moving.x + moving.w + gap <= placed.x || placed.x + placed.w + gap <= moving.x) continue;
                    // Moves away from the group's own edge: with a gap of 8, a right-hand button
                    // 80 wide next to one at x = 500 goes to 412.
                    moving.x = right ? placed.x - gap - moving.w : placed.x + placed.w + gap;
                    moved = true;
                }
                if (!moved) break;
            }
        }
    }
}
