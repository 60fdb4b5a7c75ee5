/*
 * Turns the callbacks of a markdown walk into calls on a RichTextTarget. text() and the list
 * markers only fill `pending`; flushText sends it on, and the heading, bold, italic and list item
 * callbacks flush before they change a style, so text is written under the styles it was read in.
 * EndStyle ends whichever style was begun last, so the order of begins and ends matters.
 * startParagraph carries a paragraph break forward until a later callback acts on it.
 */
#include "gui/rich_text_translator.h"

#include <wx/colour.h>
#include <wx/string.h>

#include "gui/rich_text_target.h"

namespace {

constexpr int kParagraphLeft = 1;
constexpr int kParagraphCentre = 2;

// Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
wxColour ColourOf(uint32_t value) {
    return wxColour(static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                    static_cast<unsigned char>((value >> 16) & 0xFF));
}

}  // namespace

WxRichEditTranslator::WxRichEditTranslator(RichTextTarget& target, uint32_t optionFlags, uint32_t indent,
                                           uint32_t colour)
    : ctrl(target), flags(optionFlags), indentPerLevel(indent), textColour(colour) {
    markers.init('-');
}

// With nothing pending no paragraph is added either, even when `newParagraph` is true.
void WxRichEditTranslator::flushText(bool newParagraph) {
    if (pending.empty()) return;
    const wxString text = wxString::FromUTF8(pending.c_str(), static_cast<size_t>(pending.length()));
    if (newParagraph)
        ctrl.AddParagraph(text);
    else
        ctrl.AppendText(text);
    pending.clear();
}

void WxRichEditTranslator::beginDocument() {
    ctrl.Clear();
    if (flags & kRichEditColour) ctrl.BeginTextColour(ColourOf(textColour));
    ctrl.BeginAlignment(kParagraphLeft);
}

void WxRichEditTranslator::endDocument() {
    flushText(startParagraph);
    ctrl.EndStyle();
}

// Ends the left alignment begun by beginDocument or the previous heading before centring.
// endHeading ends bold and centring, then begins left alignment again for what follows.
void WxRichEditTranslator::beginHeading(int32_t, const char*) {
    flushText(false);
    ctrl.EndStyle();
    ctrl.BeginAlignment(kParagraphCentre);
    ctrl.BeginBold();
}

void WxRichEditTranslator::endHeading(int32_t) {
    if (!pending.empty()) flushText(true);
    ctrl.EndStyle();
    ctrl.EndStyle();
    ctrl.AddParagraph(wxString());
    ctrl.BeginAlignment(kParagraphLeft);
}

void WxRichEditTranslator::beginList(int32_t kind) {
    if (markers.depth() == 0) startParagraph = true;
    markers.push(kind);
    if (flags & kRichEditIndent) {
        ctrl.EndStyle();
        startParagraph = true;
        currentIndent = 0;
    }
}

void WxRichEditTranslator::endList(int32_t) {
    markers.pop();
    startParagraph = true;
}

void WxRichEditTranslator::beginListItem() {
    flushText(false);
    // The marker goes into `pending` after the flush, so it is written together with the item's
    // own text and not with the text before it.
    markers.writeMarker(pending);
    if (flags & kRichEditColour) ctrl.BeginTextColour(ColourOf(textColour));
    if (flags & kRichEditIndent) {
        if (currentIndent >= 1) {
            ctrl.EndStyle();
            startParagraph = true;
        }
        // With 50 per level, items at depth 1 get 0 and at depth 3 get 100. The 64-bit product
        // keeps a large setting from wrapping; a result outside the int range skips the indent.
        const int64_t indent = static_cast<int64_t>(indentPerLevel) * (markers.depth() - 1);
        if (indent >= 0 && indent <= INT32_MAX) {
            ctrl.BeginLeftIndent(static_cast<int>(indent), 0);
            ctrl.AddParagraph(wxString());
            // The indented paragraph is already open, so text() must not add another between it
            // and the marker.
            startParagraph = false;
            currentIndent = static_cast<int32_t>(indent);
        }
    }
}

void WxRichEditTranslator::endListItem() {
    flushText(false);
    if (flags & kRichEditIndent) {
        if (currentIndent > 0) ctrl.EndStyle();
        currentIndent = 0;
    }
}

void WxRichEditTranslator::beginStrong() {
    flushText(false);
    ctrl.BeginBold();
}

void WxRichEditTranslator::endStrong() {
    flushText(false);
    ctrl.EndStyle();
}

void WxRichEditTranslator::beginEmphasis() {
    flushText(false);
    ctrl.BeginItalic();
}

void WxRichEditTranslator::endEmphasis() {
    flushText(false);
    ctrl.EndStyle();
}

void WxRichEditTranslator::beginParagraph() { ctrl.AddParagraph(wxString()); }

void WxRichEditTranslator::endParagraph() {
    flushText(false);
    startParagraph = true;
}

void WxRichEditTranslator::text(const char* text) {
    // The break is made only when text arrives, so several ended blocks in a row lead to one new
    // paragraph here.
    if (startParagraph) {
        ctrl.AddParagraph(wxString());
        startParagraph = false;
    }
    pending.append(text);
}

void WxRichEditTranslator::reserve(uint32_t size) {
    // A size of 0 keeps the current chunk size.
    if (size > 0) pending.setChunkSize(size);
}
