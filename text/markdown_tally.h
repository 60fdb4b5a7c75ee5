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
#include "text/markdown.h"
#include "text/zgm_translator.h"

class MarkdownTally final : public ZGMQuietTranslator {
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

private:
    StringBuffer* headingText_;
    int64_t textLength_ = 0;
};

namespace markdown_failure {

// Adds `status` to the result's failures; the position kept is the earliest.
inline void fail(MarkdownParseResult& result, uint8_t status, uint32_t line, uint32_t column) {
    if (result.status == 0 || line < result.line || (line == result.line && column < result.column)) {
        result.line = line;
        result.column = column;
    }
    result.status |= status;
}

// Adds the failures of another pass to `into`.
inline void merge(MarkdownParseResult& into, const MarkdownParseResult& other) {
    if (other.status != 0) fail(into, other.status, other.line, other.column);
}

}  // namespace markdown_failure
