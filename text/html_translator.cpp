/*
 * Turns a sequence of begin, text and end calls, such as a markdown parser makes while walking a
 * document, into HTML text collected in one output buffer. beginDocument must come first, since it
 * empties the buffer and resets the state that the other calls share. That state is the nesting
 * depth, which sets the indentation of block tags, and a pending line break, which lets a short
 * list item stay on one line. Begin and end calls have to be balanced, or the depth drifts. Option
 * flags switch indentation, newlines, header and footer separately, and a derived translator adds
 * text and link colours on top.
 */
#include "text/html_translator.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Alignment attributes of headings and paragraphs, and of table cells,
// indexed by alignment (0 none ... 4 justify).
constexpr std::string_view kBlockAlign[] = {
    "", " align=\"left\"", " align=\"right\"", " align=\"center\"", " align=\"justify\""};
constexpr std::string_view kCellAlign[] = {"", " style=\"text-align: left\"", " style=\"text-align: right\"",
                                           " style=\"text-align: center\"", " style=\"text-align: justify\""};
// Must equal the length of both alignment arrays, as it is the only bound checked before they are
// indexed.
constexpr int32_t kAlignCount = 5;

// An index outside 0 to 4 yields no attribute, so the tag is still well formed.
std::string_view blockAlign(int32_t index) { return index >= 0 && index < kAlignCount ? kBlockAlign[index] : ""; }
std::string_view cellAlign(int32_t index) { return index >= 0 && index < kAlignCount ? kCellAlign[index] : ""; }

// The characters that need an entity, and the entities.
constexpr const char* kEscapeTrigger = "&\"<>";

// Has to cover each character in kEscapeTrigger, because the escaping loop appends the result
// without checking for null.
const char* entityOf(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '"': return "&quot;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return nullptr;
    }
}

// The header lines and their indentation levels.
struct HeaderLine {
    const char* text;
    int32_t level;
};
// The null entry marks where the title is written. The levels here are absolute and do not include
// baseIndent.
constexpr HeaderLine kHeaderLines[] = {
    {"<!DOCTYPE html>", 0},
    {"<html>", 0},
    {"<head>", 1},
    {nullptr, 2},  // the title line
    {"<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/>", 2},
    {"</head>", 1},
    {"<body>", 1},
};

}  // namespace

// Copies unescaped runs whole and replaces only the trigger characters: for "a<b" it appends "a",
// then "&lt;", then the rest, "b". Null text adds nothing. Quotes are escaped too, so the same
// function serves element text and double-quoted attribute values.
void appendHtmlEscaped(StringBuffer& output, const char* text) {
    if (text == nullptr) return;
    const char* run = text;
    for (const char* at = text + std::strcspn(text, kEscapeTrigger); *at; at += 1 + std::strcspn(at + 1, kEscapeTrigger)) {
        output.appendN(run, at - run);
        output.append(entityOf(*at));
        run = at + 1;
    }
    output.append(run);
}

// The input holds red in its lowest byte and blue in its third, so the two are swapped for HTML:
// 0x112233 becomes "#332211". The top byte is dropped, which keeps the result at six digits and
// within the 8-byte buffer, terminator included.
RefString formatHtmlColour(uint32_t colour) {
    const uint32_t rgb = ((colour & 0xff) << 16) | (colour & 0xff00) | ((colour >> 16) & 0xff);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06x", rgb);
    return RefString(buffer);
}

// ---------------------------------------------------------------- BasicHTMLTranslator

BasicHTMLTranslator::BasicHTMLTranslator(const HTMLTranslatorOptions& options)
    : flags(options.flags),
      indentWidth(options.indentWidth),
      baseIndent(options.baseIndent),
      headingAlign(options.headingAlign),
      paragraphAlign(options.paragraphAlign),
      indentChar(options.indentChar),
      newlineChar(options.newlineChar),
      title(options.title),
      header(options.header),
      footer(options.footer) {}

void BasicHTMLTranslator::writeIndent(int32_t levels) {
    if (!(flags & kHtmlIndent) || levels <= 0) return;
    output.appendChars(indentChar, static_cast<uint32_t>(levels) * indentWidth);
}

void BasicHTMLTranslator::writeNewline() {
    if (flags & kHtmlNewlines) output.appendN(&newlineChar, 1);
}

// Ends the line of an open "<li>" once a block starts inside the item; at other times it does
// nothing.
void BasicHTMLTranslator::writeBreak() {
    if (!pendingBreak) return;
    writeNewline();
    pendingBreak = false;
}

// Indents by the current depth, so an opening tag is written before depth is raised and its
// closing tag after depth is lowered; that puts the pair in the same column.
void BasicHTMLTranslator::blockTag(const char* tag) {
    writeIndent(baseIndent + depth);
    output.append(tag);
    writeNewline();
}

void BasicHTMLTranslator::beginDocument() {
    output.clear();
    depth = 0;
    pendingBreak = false;
    if (!(flags & kHtmlHeader)) return;
    // A custom header replaces the whole built-in one and is written as given, without escaping or
    // an added newline.
    if (!header.empty()) {
        output.append(header);
        return;
    }
    for (const HeaderLine& line : kHeaderLines) {
        writeIndent(line.level);
        if (line.text) {
            output.append(line.text);
        } else {
            output.append("<title>");
            if (title.empty())
                output.append("[Untitled]");
            else
                appendHtmlEscaped(output, title.c_str());
            output.append("</title>");
        }
        writeNewline();
    }
}

// Depends on its own flag, not on the header's, so a caller can get either part alone.
void BasicHTMLTranslator::endDocument() {
    if (!(flags & kHtmlFooter)) return;
    if (!footer.empty()) {
        output.append(footer);
        return;
    }
    writeIndent(1);
    output.append("</body>");
    writeNewline();
    output.append("</html>");
    writeNewline();
}

void BasicHTMLTranslator::beginHeading(int32_t level, const char* id) {
    writeBreak();
    writeIndent(baseIndent + depth);
    output.append("<h").appendInt(level, 10).append(blockAlign(headingAlign));
    if (id && *id) {
        output.append(" id=\"");
        appendHtmlEscaped(output, id);
        output.append("\"");
    }
    output.append(">");
}

void BasicHTMLTranslator::endHeading(int32_t level) {
    output.append("</h").appendInt(level, 10).append(">");
    writeNewline();
}

void BasicHTMLTranslator::beginList(int32_t kind) {
    writeBreak();
    // Kind 0 is a bulleted list, 1 a numbered one, and other values a lettered one. Both ordered
    // forms close with the same tag.
    blockTag(kind == 0 ? "<ul>" : kind == 1 ? "<ol>" : "<ol type=\"a\">");
    ++depth;
}

void BasicHTMLTranslator::endList(int32_t kind) {
    --depth;
    blockTag(kind == 0 ? "</ul>" : "</ol>");
}

void BasicHTMLTranslator::beginListItem() {
    writeIndent(baseIndent + depth);
    output.append("<li>");
    // The newline is held back until it is known whether a block follows. Plain text gives
    // "<li>text</li>" on one line, while a paragraph or nested list first moves to a new line.
    pendingBreak = true;
    ++depth;
}

void BasicHTMLTranslator::endListItem() {
    --depth;
    // A break still pending means no block ended the "<li>" line, so the closing tag follows the
    // text directly. Otherwise it stands on its own line and needs indentation. Clearing the flag
    // keeps it from leaking into the next block.
    if (!pendingBreak) writeIndent(baseIndent + depth);
    pendingBreak = false;
    output.append("</li>");
    writeNewline();
}

void BasicHTMLTranslator::beginStrong() { output.append("<strong>"); }
void BasicHTMLTranslator::endStrong() { output.append("</strong>"); }
void BasicHTMLTranslator::beginEmphasis() { output.append("<em>"); }
void BasicHTMLTranslator::endEmphasis() { output.append("</em>"); }

void BasicHTMLTranslator::beginBlockquote() {
    writeBreak();
    blockTag("<blockquote>");
    ++depth;
}

void BasicHTMLTranslator::endBlockquote() {
    --depth;
    blockTag("</blockquote>");
}

// A nonzero argument selects a span within running text, which must leave line breaks and depth
// alone. endCode has to get the same choice, since only the block form changes depth.
void BasicHTMLTranslator::beginCode(int32_t inlineSpan) {
    if (inlineSpan) {
        output.append("<code>");
        return;
    }
    writeBreak();
    blockTag("<pre><code>");
    ++depth;
}

void BasicHTMLTranslator::endCode(int32_t inlineSpan) {
    if (inlineSpan) {
        output.append("</code>");
        return;
    }
    --depth;
    blockTag("</code></pre>");
}

void BasicHTMLTranslator::beginParagraph() {
    writeBreak();
    writeIndent(baseIndent + depth);
    output.append("<p").append(blockAlign(paragraphAlign)).append(">");
}

void BasicHTMLTranslator::endParagraph() {
    output.append("</p>");
    writeNewline();
}

// Composite groups have no markup of their own; their contents are written as they come.
void BasicHTMLTranslator::beginComposite() {}
void BasicHTMLTranslator::endComposite() {}

void BasicHTMLTranslator::beginLink(const char* target) {
    output.append("<a href=\"");
    appendHtmlEscaped(output, target);
    output.append("\">");
}

void BasicHTMLTranslator::endLink(const char*) { output.append("</a>"); }

void BasicHTMLTranslator::text(const char* text) { appendHtmlEscaped(output, text); }

void BasicHTMLTranslator::horizontalRule() {
    writeNewline();
    blockTag("<hr/>");
}

// The column alignments passed here are not used, because header and body cells receive their
// alignment with their own begin calls.
void BasicHTMLTranslator::beginTable(const AllocVector<int32_t>&) {
    blockTag("<table>");
    ++depth;
}

void BasicHTMLTranslator::endTable() {
    --depth;
    blockTag("</table>");
}

void BasicHTMLTranslator::beginTableHead() {
    blockTag("<thead>");
    ++depth;
}

void BasicHTMLTranslator::endTableHead() {
    --depth;
    blockTag("</thead>");
}

void BasicHTMLTranslator::beginTableBody() {
    blockTag("<tbody>");
    ++depth;
}

void BasicHTMLTranslator::endTableBody() {
    --depth;
    blockTag("</tbody>");
}

void BasicHTMLTranslator::beginRow(int32_t) {
    blockTag("<tr>");
    ++depth;
}

void BasicHTMLTranslator::endRow(int32_t) {
    --depth;
    blockTag("</tr>");
}

void BasicHTMLTranslator::beginHeaderCell(int32_t align) {
    writeIndent(baseIndent + depth);
    output.append("<th").append(cellAlign(align)).append(">");
}

void BasicHTMLTranslator::endHeaderCell(int32_t) {
    output.append("</th>");
    writeNewline();
}

void BasicHTMLTranslator::beginCell(int32_t align) {
    writeIndent(baseIndent + depth);
    output.append("<td").append(cellAlign(align)).append(">");
}

void BasicHTMLTranslator::endCell(int32_t) {
    output.append("</td>");
    writeNewline();
}

// Allows for output twice the size of the input. The size is widened before doubling, since
// 0x80000000 doubled in 32 bits would wrap to 0.
void BasicHTMLTranslator::reserve(uint32_t size) { output.setChunkSize(2 * static_cast<int64_t>(size)); }

void BasicHTMLTranslator::getOutput(RefString& out) const { out = output.toRefString(); }

// Gives access to the translator's own buffer, so use the pointer before the translator is
// destroyed or starts another document.
const char* BasicHTMLTranslator::getOutputBuffer() const { return output.c_str(); }

// ---------------------------------------------------------------- InstallerHTMLTranslator

InstallerHTMLTranslator::InstallerHTMLTranslator(const InstallerHTMLTranslatorOptions& options)
    : BasicHTMLTranslator(options),
      colourFlags(options.colourFlags),
      textColour(options.textColour),
      linkColour(options.linkColour) {}

void InstallerHTMLTranslator::beginDocument() {
    // Must run first: it clears the output, and the font tag belongs after the header, inside the
    // body.
    BasicHTMLTranslator::beginDocument();
    if (colourFlags & 1) {
        output.append("<font color=\"").append(formatHtmlColour(textColour)).append("\">");
        writeNewline();
    }
}

void InstallerHTMLTranslator::endDocument() {
    // Tests the same bit as beginDocument so the font element is closed exactly when it was
    // opened, and before the footer closes the body.
    if (colourFlags & 1) {
        writeNewline();
        output.append("</font>");
    }
    BasicHTMLTranslator::endDocument();
}

// Writes the tag in full instead of calling the base version, which would already have closed it
// with ">" before the style could be added. Bit 2 of colourFlags controls links independently of
// bit 1 for text. The inherited endLink closes the element.
void InstallerHTMLTranslator::beginLink(const char* target) {
    output.append("<a href=\"");
    appendHtmlEscaped(output, target);
    output.append("\"");
    if (colourFlags & 2) output.append(" style=\"color:").append(formatHtmlColour(linkColour)).append("\"");
    output.append(">");
}
