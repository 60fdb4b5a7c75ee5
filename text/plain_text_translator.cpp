#include "text/plain_text_translator.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

int32_t decimalDigits(int64_t value) {
    int32_t digits = 1;
    if (value < 0) value = -value;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

InstallerPlainTextTranslator::InstallerPlainTextTranslator(uint64_t optionWord1, uint64_t optionWord2)
    : flags(static_cast<uint8_t>(optionWord1)),
      indentChar(static_cast<char>(optionWord1 >> 8)),
      bullet(static_cast<char>(optionWord1 >> 16)),
      headRuleChar(static_cast<char>(optionWord1 >> 24)),
      bodyRuleChar(static_cast<char>(optionWord1 >> 32)),
      columnChar(static_cast<char>(optionWord1 >> 40)),
      cornerChar(static_cast<char>(optionWord1 >> 48)),
      indentPerLevel(static_cast<int32_t>(optionWord2 & 0xffffffffu)),
      width(static_cast<int32_t>(optionWord2 >> 32)) {
    markers.init(bullet);
}

// ---------------------------------------------------------------- collection

void InstallerPlainTextTranslator::flush() {
    if (!(flags & kPlainCollect) || spanOpen() || inCell) return;
    // text() appends to the word buffer only inside a span or a cell, so it
    // may read the buffer's own text here.
    text(wordBuffer.c_str());
    wordBuffer.clear();
}

void InstallerPlainTextTranslator::startCollection() {
    // A cell collects its whole text from beginCell on: a span inside it must
    // not empty the buffer, or the cell's text before the span would be lost.
    if (inCell) return;
    if ((flags & kPlainCollect) && !spanOpen()) wordBuffer.clear();
}

void InstallerPlainTextTranslator::boldEscape(const char* escape) {
    if (!(flags & kPlainBold) || inCell) return;
    ((flags & kPlainCollect) ? wordBuffer : output).append(escape);
}

// ---------------------------------------------------------------- blocks

void InstallerPlainTextTranslator::beginHeading(int32_t, const char*) {
    markerWritten = false;
    if (flags & kPlainBold) output.append("\033[1m");
}

void InstallerPlainTextTranslator::endHeading(int32_t level) {
    if (flags & kPlainBold) output.append("\033[0m");
    if (flags & kPlainUnderline) {
        output.append("\n");
        const int32_t count = (flags & kPlainWrap) ? width : 40;
        if (count > 0) output.appendChars(level == 1 ? '=' : '-', static_cast<uint32_t>(count));
    }
    output.append("\n\n");
}

void InstallerPlainTextTranslator::beginList(int32_t kind) {
    markers.push(kind);
    markerWritten = true;
    textSeen = false;
}

void InstallerPlainTextTranslator::endList(int32_t) { markers.pop(); }

void InstallerPlainTextTranslator::beginListItem() {
    markerWritten = true;
    // Text seen counts from the item's own marker: the first paragraph of
    // every item, not only of the first, starts right after the marker.
    textSeen = false;
    // Unwrapped text ends without a line feed: a nested item starts a line
    // of its own instead of following its parent's text.
    if (!output.empty() && output.view().back() != '\n') output.append("\n");
    if ((flags & kPlainIndentLists) && markers.depth() > 1 && indentPerLevel > 0)
        output.appendChars(indentChar, static_cast<uint32_t>((markers.depth() - 1) * indentPerLevel));
    markers.writeMarker(output);
}

void InstallerPlainTextTranslator::endListItem() { output.append("\n"); }

void InstallerPlainTextTranslator::beginStrong() {
    startCollection();
    ++strongDepth;
    boldEscape("\033[1m");
}

void InstallerPlainTextTranslator::endStrong() {
    boldEscape("\033[0m");
    if (strongDepth) --strongDepth;
    flush();
}

void InstallerPlainTextTranslator::beginEmphasis() {
    startCollection();
    ++emphasisDepth;
    boldEscape("\033[1m");
}

void InstallerPlainTextTranslator::endEmphasis() {
    boldEscape("\033[0m");
    if (emphasisDepth) --emphasisDepth;
    flush();
}

void InstallerPlainTextTranslator::beginParagraph() {
    if (markerWritten && textSeen) markerWritten = false;
    startCollection();
    ++paragraphDepth;
}

void InstallerPlainTextTranslator::endParagraph() {
    if (paragraphDepth) --paragraphDepth;
    flush();
    output.append("\n");
}

void InstallerPlainTextTranslator::beginComposite() {
    startCollection();
    ++compositeDepth;
}

void InstallerPlainTextTranslator::endComposite() {
    if (compositeDepth) --compositeDepth;
    flush();
}

void InstallerPlainTextTranslator::horizontalRule() {
    const int32_t count = (flags & kPlainWrap) ? width : 40;
    if (count > 0) output.appendChars('_', static_cast<uint32_t>(count));
    output.append("\n");
}

// ---------------------------------------------------------------- text and wrapping

void InstallerPlainTextTranslator::text(const char* s) {
    if (s == nullptr || *s == '\0') return;
    textSeen = true;
    if (inCell) {
        wordBuffer.append(s);
        return;
    }
    if (!(flags & kPlainWrap)) {
        output.append(s);
        return;
    }
    if ((flags & kPlainCollect) && spanOpen()) {
        wordBuffer.append(s);
        return;
    }
    wrap(s);
}

int64_t InstallerPlainTextTranslator::listIndent() const {
    const int32_t depth = markers.depth();
    if (depth == 0) return 0;
    const ListMarkerStack::Level& level = markers.innermost();
    int64_t markerWidth = 2;
    if (level.kind == 2)
        markerWidth = 3;
    else if (level.kind == 1)
        markerWidth = level.counter == -1 ? 2 : 2 + decimalDigits(int64_t{level.counter} + 1);
    return markerWidth + int64_t{depth - 1} * indentPerLevel;
}

void InstallerPlainTextTranslator::wrap(std::string_view s) {
    const int64_t indent = (flags & kPlainIndentLists) ? listIndent() : 0;
    if (int64_t{width} >= static_cast<int64_t>(s.size()) + indent) {
        output.append(s);
        output.append("\n");
        return;
    }
    if (s.find('\n') != std::string_view::npos) {
        // A code block keeps its lines: each is wrapped on its own rather
        // than the whole block being packed into one paragraph.
        for (size_t start = 0; start < s.size();) {
            size_t end = s.find('\n', start);
            if (end == std::string_view::npos) end = s.size();
            if (end == start)
                output.append("\n");
            else
                wrap(s.substr(start, end - start));
            start = end + 1;
        }
        return;
    }
    // The words are the runs between blanks. They are visited twice, to
    // learn whether any is as wide as the text and then to pack them, and
    // never held all at once: a paragraph may have millions.
    auto forEachWord = [&s](auto&& visit) {
        for (size_t at = 0; at < s.size();) {
            const size_t end = std::min(s.find(' ', at), s.size());
            if (end > at) visit(s.substr(at, end - at));
            at = end + 1;
        }
    };
    bool anyWord = false;
    bool anyLong = false;
    forEachWord([&](std::string_view word) {
        anyWord = true;
        if (static_cast<int64_t>(word.size()) >= width) anyLong = true;
    });
    const int64_t avail = int64_t{width} - indent;
    // No room beside the indentation, or nothing but blanks: the text as it is.
    if (avail <= 0 || !anyWord) {
        output.append(s);
        output.append("\n");
        return;
    }
    // Greedy packing: a line holds at most avail - 1 bytes unless it is one
    // word. A line is written once the next word does not fit, justified to
    // the width; the last one is not justified.
    std::vector<std::string_view>& line = lineWords;
    line.clear();
    int64_t lineLength = 0;
    bool firstLine = true;
    auto writeLine = [&](bool last) {
        if (indent > 0 && !(firstLine && markerWritten)) output.appendChars(indentChar, static_cast<uint32_t>(indent));
        const int64_t slack = last ? 0 : avail - (lineLength + 1);
        const int64_t n = static_cast<int64_t>(line.size());
        for (size_t w = 0; w < line.size(); ++w) {
            if (w > 0) {
                int64_t blanks = 1 + (slack > 0 ? slack / n : 0);
                if (slack > 0 && static_cast<int64_t>(w - 1) < slack % n) ++blanks;
                output.appendChars(' ', static_cast<uint32_t>(blanks));
            }
            output.append(line[w]);
        }
        output.append("\n");
        firstLine = false;
        line.clear();
        lineLength = 0;
    };
    auto pack = [&](std::string_view word) {
        const int64_t wordLength = static_cast<int64_t>(word.size());
        if (!line.empty() && lineLength + 1 + wordLength >= avail) writeLine(false);
        lineLength += (line.empty() ? 0 : 1) + wordLength;
        line.push_back(word);
    };
    forEachWord([&](std::string_view word) {
        // With a word as wide as the text, every word wider than the room
        // beside the indentation is cut into pieces of that room.
        while (anyLong && static_cast<int64_t>(word.size()) > avail) {
            pack(word.substr(0, static_cast<size_t>(avail)));
            word.remove_prefix(static_cast<size_t>(avail));
        }
        pack(word);
    });
    writeLine(true);
}

// ---------------------------------------------------------------- tables

void InstallerPlainTextTranslator::beginTable(const AllocVector<int32_t>& widths) {
    columnWidths.clear();
    if (columnWidths.resize(widths.count(), true)) {
        for (int32_t i = 0; i < widths.count(); ++i) columnWidths[i] = widths[i];
    }
    cellIndex = 0;
}

void InstallerPlainTextTranslator::writeRule(char rule) {
    for (int32_t w : columnWidths) {
        output.appendN(&cornerChar, 1);
        output.appendChars(rule, static_cast<uint32_t>(w > 0 ? w : 0) + 2);
    }
    output.appendN(&cornerChar, 1);
    output.append("\n");
}

void InstallerPlainTextTranslator::beginTableHead() {
    inBody = false;
    writeRule(headRuleChar);
}

void InstallerPlainTextTranslator::beginRow(int32_t) { cellIndex = 0; }

void InstallerPlainTextTranslator::endRow(int32_t) {
    output.appendN(&columnChar, 1);
    output.append("\n");
    writeRule(inBody ? bodyRuleChar : headRuleChar);
}

void InstallerPlainTextTranslator::beginHeaderCell(int32_t) {
    inCell = true;
    if (!spanOpen()) wordBuffer.clear();
}

void InstallerPlainTextTranslator::beginCell(int32_t) {
    inCell = true;
    if (!spanOpen()) wordBuffer.clear();
}

void InstallerPlainTextTranslator::endHeaderCell(int32_t align) {
    inCell = false;
    writeCell(align);
    ++cellIndex;
}

void InstallerPlainTextTranslator::endCell(int32_t align) {
    inCell = false;
    writeCell(align);
    ++cellIndex;
}

void InstallerPlainTextTranslator::writeCell(int32_t align) {
    const int64_t columnWidth = cellIndex >= 0 && cellIndex < columnWidths.count() ? columnWidths[cellIndex] : 0;
    int64_t d = columnWidth - wordBuffer.length();
    if (d < 0) d = 0;
    int64_t before = 1;
    int64_t after = d + 1;
    if (align == 2) {
        before = d + 1;
        after = 1;
    } else if (align == 3) {
        before = d / 2 + 1;
        after = (d + 1) / 2 + 1;
    }
    output.appendN(&columnChar, 1);
    output.appendChars(' ', static_cast<uint32_t>(before));
    output.append(wordBuffer.view());
    output.appendChars(' ', static_cast<uint32_t>(after));
    wordBuffer.clear();
}

void InstallerPlainTextTranslator::reserve(uint32_t size) {
    output.setChunkSize(2 * static_cast<int64_t>(size));
    wordBuffer.setChunkSize(size);
}

void InstallerPlainTextTranslator::getOutput(RefString& out) const { out = output.toRefString(); }

const char* InstallerPlainTextTranslator::getOutputBuffer() const { return output.c_str(); }
