// MarkdownTally: a translator that renders nothing. The markdown parser
// runs its inline pass through it where the pass must run but nothing may
// be rendered: while measuring a table's columns (the bytes of the texts a
// cell renders, link targets not counted, as tableColumnWidths counts
// them), while gathering a heading's text for its id (the texts and link
// targets in the order appendHeadingText gives them), and once a failure is
// certain. Internal to the parser's files.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/string_buffer.h"
#include "text/zgm_translator.h"

class MarkdownTally final : public ZGMTranslator {
public:
    // `headingText`: receives the texts and link targets; may be null.
    explicit MarkdownTally(StringBuffer* headingText = nullptr) : headingText_(headingText) {}

    // Bytes of the texts rendered so far.
    int64_t textLength() const noexcept { return textLength_; }

    void text(const char* text) override {
        textLength_ += static_cast<int64_t>(std::strlen(text));
        if (headingText_) headingText_->append(text);
    }
    void beginLink(const char* target) override {
        if (headingText_) headingText_->append(target);
    }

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
    void endLink(const char*) override {}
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

private:
    StringBuffer* headingText_;
    int64_t textLength_ = 0;
};
