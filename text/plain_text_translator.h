// InstallerPlainTextTranslator: renders a parsed markdown tree as plain
// text. The console UI prints description pages with it (justified word wrap
// to the terminal width, list markers and indentation, underlined headings,
// boxed tables); the GUI's plain text view fills a read-only text control
// with it, unwrapped. Links keep only their text, code and quotes have no
// markup, emphasis is shown as bold.
//
// Made on the caller's stack with two packed option words, walked once by
// MarkdownParser::translate or parseAndTranslate, read with
// getOutputBuffer, destroyed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/containers.h"
#include "foundation/refstring.h"
#include "foundation/string_buffer.h"
#include "text/list_marker_stack.h"
#include "text/zgm_translator.h"

// Flag bits of option word 1, byte 0.
inline constexpr uint8_t kPlainBold = 1;           // ANSI bold on and off
inline constexpr uint8_t kPlainIndentLists = 2;    // indent list content
inline constexpr uint8_t kPlainWrap = 4;           // wrap to the width
inline constexpr uint8_t kPlainCollect = 8;        // wrap paragraphs and spans as one text
inline constexpr uint8_t kPlainUnderline = 16;     // underline headings

// Option word 1, bytes from the least significant: flags, indentChar,
// bullet, headRuleChar, bodyRuleChar, columnChar, cornerChar, unused.
constexpr uint64_t plainTextOptionWord1(uint8_t flags, char indentChar, char bullet, char headRuleChar,
                                        char bodyRuleChar, char columnChar, char cornerChar) {
    return uint64_t{flags} | uint64_t{static_cast<uint8_t>(indentChar)} << 8 |
           uint64_t{static_cast<uint8_t>(bullet)} << 16 | uint64_t{static_cast<uint8_t>(headRuleChar)} << 24 |
           uint64_t{static_cast<uint8_t>(bodyRuleChar)} << 32 | uint64_t{static_cast<uint8_t>(columnChar)} << 40 |
           uint64_t{static_cast<uint8_t>(cornerChar)} << 48;
}
// Option word 2: indentation per list level (low 32 bits) and width (high 32 bits).
constexpr uint64_t plainTextOptionWord2(uint32_t indentPerLevel, uint32_t width) {
    return uint64_t{indentPerLevel} | uint64_t{width} << 32;
}

class InstallerPlainTextTranslator : public ZGMTranslator {
public:
    InstallerPlainTextTranslator(uint64_t optionWord1, uint64_t optionWord2);
    virtual ~InstallerPlainTextTranslator() = default;

    void beginDocument() override {}
    void endDocument() override {}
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
    void beginBlockquote() override { markerWritten = false; }
    void endBlockquote() override {}
    void beginCode(int32_t) override { markerWritten = false; }
    void endCode(int32_t) override {}
    void beginParagraph() override;
    void endParagraph() override;
    void beginComposite() override;
    void endComposite() override;
    void beginLink(const char*) override {}
    void endLink(const char*) override {}
    void text(const char* text) override;
    void horizontalRule() override;
    void beginTable(const AllocVector<int32_t>& columnWidths) override;
    void endTable() override {}
    void beginTableHead() override;
    void endTableHead() override {}
    void beginTableBody() override { inBody = true; }
    void endTableBody() override {}
    void beginRow(int32_t cellCount) override;
    void endRow(int32_t cellCount) override;
    void beginHeaderCell(int32_t align) override;
    void endHeaderCell(int32_t align) override;
    void beginCell(int32_t align) override;
    void endCell(int32_t align) override;
    void reserve(uint32_t size) override;

    // A copy of the output (cut at 2,147,483,646 bytes).
    virtual void getOutput(RefString& out) const;
    // The output, owned by the translator; valid until its next operation.
    virtual const char* getOutputBuffer() const;

private:
    bool spanOpen() const noexcept { return paragraphDepth || compositeDepth || strongDepth || emphasisDepth; }
    void flush();
    void startCollection();
    void boldEscape(const char* escape);
    int64_t listIndent() const;
    void wrap(std::string_view text);
    void writeRule(char rule);
    void writeCell(int32_t align);

    uint8_t paragraphDepth = 0;
    uint8_t compositeDepth = 0;
    uint8_t strongDepth = 0;
    uint8_t emphasisDepth = 0;
    bool inCell = false;
    uint8_t flags;
    char indentChar;
    char bullet;
    char headRuleChar;
    char bodyRuleChar;
    char columnChar;
    char cornerChar;
    int32_t indentPerLevel;
    int32_t width;
    ListMarkerStack markers;
    AllocVector<int32_t> columnWidths;
    int32_t cellIndex = 0;
    bool inBody = false;
    StringBuffer output{16384, 1.6f};
    StringBuffer wordBuffer{256};
    std::vector<std::string_view> lineWords;  // the words of the line being packed (wrap)
    bool markerWritten = false;
    bool textSeen = false;
};
