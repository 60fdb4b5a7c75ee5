// WxRichEditTranslator: renders a parsed markdown tree into a rich-text
// control. Headings become centred bold paragraphs followed by an empty
// one; paragraphs, bold and italic spans and lists (markers from a
// ListMarkerStack, a left indent per nesting level) are kept; code, quotes,
// rules and tables keep only their text, links only their text. Everything
// else is left aligned, in one optional colour.
//
// Text is gathered and written only when a style changes, a list item or
// paragraph ends, or the document ends, so each run of equally styled text
// is one call. One translator serves one walk into one control (cleared at
// beginDocument); destroyed by its concrete type.
#pragma once

#include <cstdint>

#include "foundation/string_buffer.h"
#include "text/list_marker_stack.h"
#include "text/zgm_translator.h"

class RichTextTarget;

// Bits of WxRichEditTranslator's flags.
inline constexpr uint32_t kRichEditColour = 1;  // colour the text
inline constexpr uint32_t kRichEditIndent = 2;  // indent list items

class WxRichEditTranslator : public ZGMQuietTranslator {
public:
    // ctrl: not owned, must outlive the translator. indentPerLevel: left
    // indent per list level in tenths of a millimetre. textColour: 0x00BBGGRR.
    WxRichEditTranslator(RichTextTarget& ctrl, uint32_t flags, uint32_t indentPerLevel, uint32_t textColour);
    ~WxRichEditTranslator() = default;

    void beginDocument() override;
    void endDocument() override;
    void beginHeading(int32_t level, const char* id) override;
    void endHeading(int32_t level) override;
    void beginList(int32_t kind) override;
    void endList(int32_t kind) override;
    void beginListItem() override;
    void endListItem() override;
    void beginStrong() override;
    void endStrong() override;
    void beginEmphasis() override;
    void endEmphasis() override;
    void beginParagraph() override;
    void endParagraph() override;
    void text(const char* text) override;
    void reserve(uint32_t size) override;

    // Writes pending text: as a new paragraph when `newParagraph`, else
    // appended; then empties it.
    void flushText(bool newParagraph);

private:
    ListMarkerStack markers;
    RichTextTarget& ctrl;
    uint32_t flags;
    uint32_t indentPerLevel;
    uint32_t textColour;
    StringBuffer pending{16384};
    bool startParagraph = false;
    int32_t currentIndent = 0;
};
