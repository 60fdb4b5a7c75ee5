/*
 * Turns the RTF renderer's calls into Begin and End calls on the target control. Text collects in
 * pendingText, and writePending hands it over before a style change, so that it still gets the
 * formatting it was read with. The list begun mirrors the control's own style stack: begin pushes
 * to both, end pops from both, and setStyle, setAlignment, setLeftIndent and setTextColour work
 * through these two. Font size is set directly and has no entry in the list.
 */
#include "gui/rtf_callback.h"

#include "gui/rich_text_target.h"

#include <algorithm>

namespace {

// Red in bits 0-7, green 8-15, blue 16-23.
wxColour colourOf(uint32_t value) {
    // The mask before each cast keeps one byte: 0x00102030 gives red 0x30, green 0x20 and blue
    // 0x10.
    return wxColour(static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                    static_cast<unsigned char>((value >> 16) & 0xFF));
}

}  // namespace

wxRTFCallback::wxRTFCallback(RichTextTarget& target) : defaultFontSize(target.GetFontPointSize()), ctrl(target) {}

void wxRTFCallback::writePending() {
    if (pendingText.empty()) return;
    ctrl.AppendText(pendingText);
    pendingText.clear();
}

void wxRTFCallback::text(const char* text) {
    // Even a null or empty text starts the pending paragraph, since this runs before the text is
    // looked at.
    while (pendingParagraphs > 0) {
        ctrl.AddParagraph(wxString());
        --pendingParagraphs;
    }
    if (text) pendingText += wxString::FromUTF8(text);
}

void wxRTFCallback::newParagraph() {
    writePending();
    // For "A", par, par, "B" the first par writes A and sets the count to 1, the second adds the
    // empty paragraph here, and B starts its own in text().
    if (pendingParagraphs != 0) ctrl.AddParagraph(wxString());
    pendingParagraphs = 1;
}

void wxRTFCallback::applyBegin(const Begun& style) {
    switch (style.kind) {
        case Kind::Bold: ctrl.BeginBold(); break;
        case Kind::Italic: ctrl.BeginItalic(); break;
        case Kind::Underline: ctrl.BeginUnderline(); break;
        case Kind::Alignment: ctrl.BeginAlignment(style.value); break;
        case Kind::Indent: ctrl.BeginLeftIndent(style.value, 0); break;
        case Kind::Colour: ctrl.BeginTextColour(colourOf(static_cast<uint32_t>(style.value))); break;
    }
}

void wxRTFCallback::begin(Begun style) {
    begun.push_back(style);
    applyBegin(style);
}

bool wxRTFCallback::end(Kind kind) {
    // Searches from the back. With Bold, Italic, Colour begun, ending Bold stops at index 0, calls
    // EndStyle three times, drops Bold and begins Italic and Colour again in their old order.
    size_t at = begun.size();
    while (at > 0 && begun[at - 1].kind != kind) --at;
    if (at == 0) return false;
    const size_t index = at - 1;
    for (size_t n = begun.size(); n > index; --n) ctrl.EndStyle();
    begun.erase(begun.begin() + static_cast<long>(index));
    for (size_t k = index; k < begun.size(); ++k) applyBegin(begun[k]);
    return true;
}

void wxRTFCallback::setStyle(int32_t kind, bool on) {
    writePending();
    uint32_t bit = 0;
    Kind which = Kind::Bold;
    switch (kind) {
        case 0: bit = 1; which = Kind::Bold; break;
        case 1: bit = 2; which = Kind::Italic; break;
        case 2: bit = 4; which = Kind::Underline; break;
        default: return;
    }
    // The bits in styles must match what begun holds, or end() would be asked for a style that is
    // not there.
    if (on == ((styles & bit) != 0)) return;  // already so: nothing to begin or end
    if (on) {
        begin({which, 0});
        styles |= bit;
    } else {
        end(which);
        styles &= ~bit;
    }
}

void wxRTFCallback::setFontSize(int32_t points) {
    writePending();
    // A negative size, or a default that is not positive, leaves the control's size as it is.
    const int32_t size = points == 0 ? defaultFontSize : points;
    if (size > 0) ctrl.SetFontPointSize(size);
}

void wxRTFCallback::setAlignment(int32_t alignment) {
    writePending();
    if (alignmentBegun) end(Kind::Alignment);
    alignmentBegun = true;
    // The control's values lie one above the renderer's: 0 to 3 become 1 to 4, and a value outside
    // that range becomes 1.
    int value = 1;
    switch (alignment) {
        case 1: value = 2; break;
        case 2: value = 3; break;
        case 3: value = 4; break;
        default: value = 1; break;
    }
    begin({Kind::Alignment, value});
}

void wxRTFCallback::resetFormatting() {
    writePending();
    // Character styles and the indent first, so that ending them does not
    // end and begin again the alignment begun below.
    if (indentBegun) {
        end(Kind::Indent);
        indentBegun = false;
    }
    setStyle(0, false);
    setStyle(1, false);
    setStyle(2, false);
    setAlignment(0);
    // The text colour is never ended by the styles above; begin it only
    // when nothing holds it.
    if (hasColour && std::none_of(begun.begin(), begun.end(), [](const Begun& b) { return b.kind == Kind::Colour; }))
        begin({Kind::Colour, static_cast<int>(colour.GetRGB())});
    setFontSize(0);
}

void wxRTFCallback::setLeftIndent(int32_t tenthsOfMillimetre) {
    writePending();
    if (indentBegun) end(Kind::Indent);  // a new indent replaces the old one
    indentBegun = true;
    begin({Kind::Indent, tenthsOfMillimetre});
}

void wxRTFCallback::flush() { writePending(); }

void wxRTFCallback::setTextColour(uint32_t value) {
    hasColour = true;
    colour = colourOf(value);
    end(Kind::Colour);  // a new colour replaces the old one
    // The mask drops the top byte, so the stored int is not negative and converts back to the same
    // colour in applyBegin.
    begin({Kind::Colour, static_cast<int>(value & 0xFFFFFF)});
}
