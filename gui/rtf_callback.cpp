#include "gui/rtf_callback.h"

#include "gui/rich_text_target.h"

wxRTFCallback::wxRTFCallback(RichTextTarget& target) : defaultFontSize(target.GetFontPointSize()), ctrl(target) {}

void wxRTFCallback::writePending() {
    if (pendingText.empty()) return;
    ctrl.AppendText(pendingText);
    pendingText.clear();
}

void wxRTFCallback::text(const char* text) {
    while (pendingParagraphs > 0) {
        ctrl.AddParagraph(wxString());
        --pendingParagraphs;
    }
    if (text) pendingText += wxString::FromUTF8(text);
}

void wxRTFCallback::newParagraph() {
    writePending();
    if (pendingParagraphs != 0) ctrl.AddParagraph(wxString());
    pendingParagraphs = 1;
}

void wxRTFCallback::setStyle(int32_t kind, bool on) {
    writePending();
    uint32_t bit = 0;
    switch (kind) {
        case 0: bit = 1; break;
        case 1: bit = 2; break;
        case 2: bit = 4; break;
        default: return;
    }
    if (on) {
        if (kind == 0) ctrl.BeginBold();
        if (kind == 1) ctrl.BeginItalic();
        if (kind == 2) ctrl.BeginUnderline();
        styles |= bit;
    } else {
        ctrl.EndStyle();
        styles &= ~bit;
    }
}

void wxRTFCallback::setFontSize(int32_t points) {
    writePending();
    const int32_t size = points == 0 ? defaultFontSize : points;
    if (size > 0) ctrl.SetFontPointSize(size);
}

void wxRTFCallback::setAlignment(int32_t alignment) {
    writePending();
    if (alignmentBegun) ctrl.EndStyle();
    alignmentBegun = true;
    int value = 1;
    switch (alignment) {
        case 1: value = 2; break;
        case 2: value = 3; break;
        case 3: value = 4; break;
        default: value = 1; break;
    }
    ctrl.BeginAlignment(value);
}

void wxRTFCallback::resetFormatting() {
    writePending();
    setAlignment(0);
    if (indentBegun) {
        ctrl.EndStyle();
        indentBegun = false;
    }
    for (uint32_t bit : {1u, 2u, 4u})
        if (styles & bit) {
            ctrl.EndStyle();
            styles &= ~bit;
        }
    if (hasColour) ctrl.BeginTextColour(colour);
    setFontSize(0);
}

void wxRTFCallback::setLeftIndent(int32_t tenthsOfMillimetre) {
    writePending();
    indentBegun = true;
    ctrl.BeginLeftIndent(tenthsOfMillimetre, 0);
}

void wxRTFCallback::flush() { writePending(); }

void wxRTFCallback::setTextColour(uint32_t value) {
    hasColour = true;
    colour = wxColour(static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                      static_cast<unsigned char>((value >> 16) & 0xFF));
    ctrl.BeginTextColour(colour);
}
