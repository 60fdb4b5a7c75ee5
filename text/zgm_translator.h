// ZGMTranslator: the visitor through which a parsed markdown tree is
// rendered (HTML, terminal text, rich text). MarkdownParser::translate walks
// the tree depth first and calls one operation per block or span boundary;
// MarkdownParser::parseAndTranslate makes the same calls while it parses,
// and after a failure may stop anywhere (its caller then discards the
// output). The order of the operations below is the interface's slot order.
//
// Translators are made on the caller's stack and destroyed by their
// concrete type, so the interface has no virtual destructor. Texts passed
// in are NUL-terminated and valid only during the call.
#pragma once

#include <cstdint>

#include "foundation/containers.h"

class ZGMTranslator {
public:
    virtual void beginDocument() = 0;
    virtual void endDocument() = 0;
    // level 1-6; id: the heading's slug, may be "".
    virtual void beginHeading(int32_t level, const char* id) = 0;
    virtual void endHeading(int32_t level) = 0;
    // kind: 0 bullet, 1 numbered, 2 alphabetic.
    virtual void beginList(int32_t kind) = 0;
    virtual void endList(int32_t kind) = 0;
    virtual void beginListItem() = 0;
    virtual void endListItem() = 0;
    virtual void beginStrong() = 0;
    virtual void endStrong() = 0;
    virtual void beginEmphasis() = 0;
    virtual void endEmphasis() = 0;
    virtual void beginBlockquote() = 0;
    virtual void endBlockquote() = 0;
    // inlineSpan: 1 for a code span, 0 for a code block.
    virtual void beginCode(int32_t inlineSpan) = 0;
    virtual void endCode(int32_t inlineSpan) = 0;
    virtual void beginParagraph() = 0;
    virtual void endParagraph() = 0;
    virtual void beginComposite() = 0;
    virtual void endComposite() = 0;
    virtual void beginLink(const char* target) = 0;
    virtual void endLink(const char* target) = 0;
    // One text run.
    virtual void text(const char* text) = 0;
    virtual void horizontalRule() = 0;
    // The byte widths of the table's columns; valid only during the call.
    virtual void beginTable(const AllocVector<int32_t>& columnWidths) = 0;
    virtual void endTable() = 0;
    virtual void beginTableHead() = 0;
    virtual void endTableHead() = 0;
    virtual void beginTableBody() = 0;
    virtual void endTableBody() = 0;
    virtual void beginRow(int32_t cellCount) = 0;
    virtual void endRow(int32_t cellCount) = 0;
    // align: 0 none, 1 left, 2 right, 3 centre.
    virtual void beginHeaderCell(int32_t align) = 0;
    virtual void endHeaderCell(int32_t align) = 0;
    virtual void beginCell(int32_t align) = 0;
    virtual void endCell(int32_t align) = 0;
    // Called first by the walk with the size of the parser's source buffer
    // (at least 8192 and the text length + 1), so output can grow in large steps.
    virtual void reserve(uint32_t size) = 0;

protected:
    ZGMTranslator() = default;
    ~ZGMTranslator() = default;
    ZGMTranslator(const ZGMTranslator&) = default;
    ZGMTranslator& operator=(const ZGMTranslator&) = default;
};

// A translator whose every operation does nothing: the base of those that
// act on a few of the operations and let the others pass.
class ZGMQuietTranslator : public ZGMTranslator {
public:
    void beginDocument() override {}
    void endDocument() override {}
    void beginHeading(int32_t, const char*) override {}
    void endHeading(int32_t) override {}
    void beginList(int32_t) override {}
    void endList(int32_t) override {}
    void beginListItem() override {}
    void endListItem() override {}
    void beginStrong() override {}
    void endStrong() override {}
    void beginEmphasis() override {}
    void endEmphasis() override {}
    void beginBlockquote() override {}
    void endBlockquote() override {}
    void beginCode(int32_t) override {}
    void endCode(int32_t) override {}
    void beginParagraph() override {}
    void endParagraph() override {}
    void beginComposite() override {}
    void endComposite() override {}
    void beginLink(const char*) override {}
    void endLink(const char*) override {}
    void text(const char*) override {}
    void horizontalRule() override {}
    void beginTable(const AllocVector<int32_t>&) override {}
    void endTable() override {}
    void beginTableHead() override {}
    void endTableHead() override {}
    void beginTableBody() override {}
    void endTableBody() override {}
    void beginRow(int32_t) override {}
    void endRow(int32_t) override {}
    void beginHeaderCell(int32_t) override {}
    void endHeaderCell(int32_t) override {}
    void beginCell(int32_t) override {}
    void endCell(int32_t) override {}
    void reserve(uint32_t) override {}

protected:
    ZGMQuietTranslator() = default;
    ~ZGMQuietTranslator() = default;
    ZGMQuietTranslator(const ZGMQuietTranslator&) = default;
    ZGMQuietTranslator& operator=(const ZGMQuietTranslator&) = default;
};
