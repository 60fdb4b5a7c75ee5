// The HTML translators of the markdown dialect: BasicHTMLTranslator writes a
// whole HTML document into a text buffer; InstallerHTMLTranslator adds the
// text and link colours of the installer's HTML views. The GUI's HTML text
// views and the scrolling-text dialog use them: construct, walk
// (MarkdownParser::translate), read getOutputBuffer, destroy.
//
// Every text that reaches an attribute or the document (text runs, link
// targets, heading ids, the title) is escaped: '&', '"', '<' and '>' become
// entities. Header and footer overrides are written as given: they are HTML
// by definition.
#pragma once

#include <cstdint>

#include "foundation/refstring.h"
#include "foundation/string_buffer.h"
#include "text/zgm_translator.h"

// Flag bits of HTMLTranslatorOptions::flags.
inline constexpr uint8_t kHtmlHeader = 1;    // write the document header
inline constexpr uint8_t kHtmlFooter = 2;    // write the document footer
inline constexpr uint8_t kHtmlIndent = 4;    // indent block tags
inline constexpr uint8_t kHtmlNewlines = 8;  // write the newline character after block tags

struct HTMLTranslatorOptions {
    uint8_t flags = kHtmlHeader | kHtmlFooter;
    uint8_t indentWidth = 1;     // indent characters per level
    uint8_t baseIndent = 0;      // levels added to every indentation
    uint8_t headingAlign = 0;    // 0 none, 1 left, 2 right, 3 centre, 4 justify
    uint8_t paragraphAlign = 0;  // the same for paragraphs
    char indentChar = '\t';
    char newlineChar = '\n';
    RefString title;   // replaces "[Untitled]" when not empty
    RefString header;  // replaces the seven header lines when not empty
    RefString footer;  // replaces the footer when not empty
};

struct InstallerHTMLTranslatorOptions : HTMLTranslatorOptions {
    uint8_t colourFlags = 0;  // 1 wrap the body in a font colour, 2 colour links
    uint32_t textColour = 0;  // 0x00BBGGRR
    uint32_t linkColour = 0;  // 0x00BBGGRR
};

// "#rrggbb" of a 0x00BBGGRR colour.
RefString formatHtmlColour(uint32_t colour);

// Appends `text` with '&', '"', '<' and '>' replaced by their entities.
void appendHtmlEscaped(StringBuffer& output, const char* text);

class BasicHTMLTranslator : public ZGMTranslator {
public:
    explicit BasicHTMLTranslator(const HTMLTranslatorOptions& options);
    virtual ~BasicHTMLTranslator() = default;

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
    void beginBlockquote() override;
    void endBlockquote() override;
    void beginCode(int32_t inlineSpan) override;
    void endCode(int32_t inlineSpan) override;
    void beginParagraph() override;
    void endParagraph() override;
    void beginComposite() override;
    void endComposite() override;
    void beginLink(const char* target) override;
    void endLink(const char* target) override;
    void text(const char* text) override;
    void horizontalRule() override;
    void beginTable(const AllocVector<int32_t>& columnWidths) override;
    void endTable() override;
    void beginTableHead() override;
    void endTableHead() override;
    void beginTableBody() override;
    void endTableBody() override;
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

protected:
    void writeIndent(int32_t levels);
    void writeNewline();
    void writeBreak();
    // indent, the tag, newline, for the structural tags.
    void blockTag(const char* tag);

    bool pendingBreak = false;
    int32_t depth = 0;
    uint8_t flags;
    uint8_t indentWidth;
    uint8_t baseIndent;
    uint8_t headingAlign;
    uint8_t paragraphAlign;
    char indentChar;
    char newlineChar;
    RefString title;
    RefString header;
    RefString footer;
    StringBuffer output{16384, 1.6f};
};

class InstallerHTMLTranslator : public BasicHTMLTranslator {
public:
    explicit InstallerHTMLTranslator(const InstallerHTMLTranslatorOptions& options);
    ~InstallerHTMLTranslator() override = default;

    void beginDocument() override;
    void endDocument() override;
    void beginLink(const char* target) override;

private:
    uint8_t colourFlags;
    uint32_t textColour;
    uint32_t linkColour;
};
