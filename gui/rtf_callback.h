// wxRTFCallback: the sink of the RTF renderer for the GUI's rich-text views.
// It writes the text with bold, italic, underline, alignment, left indent,
// font size and text colour into a rich-text control.
//
// Text is gathered and written whenever formatting changes, a paragraph
// ends or the render ends. The first "par" after text only marks a
// paragraph as pending; a further one before any text adds an empty
// paragraph at once; the pending one starts just before the next text, so
// trailing paragraph marks leave no empty paragraph at the end.
//
// The control's EndStyle ends the most recently begun style, whichever it
// is, so the callback keeps the styles it began in order: ending one ends
// those begun after it too and begins them again.
//
// Made on the caller's stack for one render; GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/colour.h>
#include <wx/string.h>

#include "text/rtf_renderer.h"

class RichTextTarget;

class wxRTFCallback : public RichTextCallback {
public:
    // ctrl: not owned, must outlive the callback; its font size now is the
    // size that setFontSize(0) restores.
    explicit wxRTFCallback(RichTextTarget& ctrl);

    void text(const char* text) override;
    void newParagraph() override;
    void setStyle(int32_t kind, bool on) override;
    void setFontSize(int32_t points) override;
    void setAlignment(int32_t alignment) override;
    void resetFormatting() override;
    void setLeftIndent(int32_t tenthsOfMillimetre) override;
    void flush() override;
    // 0x00BBGGRR; also what resetFormatting restores.
    void setTextColour(uint32_t colour) override;

    uint32_t GetStyles() const { return styles; }

private:
    enum class Kind { Bold, Italic, Underline, Alignment, Indent, Colour };
    struct Begun {
        Kind kind;
        int value;  // alignment, indent or colour
    };
    void writePending();
    void begin(Begun style);
    void applyBegin(const Begun& style);
    // Ends the latest begun style of this kind; false when none is begun.
    bool end(Kind kind);
    std::vector<Begun> begun;

    wxString pendingText;
    wxColour colour;
    bool hasColour = false;
    bool alignmentBegun = false;
    uint32_t styles = 0;
    int32_t defaultFontSize = 0;
    bool indentBegun = false;
    int32_t pendingParagraphs = 0;
    RichTextTarget& ctrl;
};
