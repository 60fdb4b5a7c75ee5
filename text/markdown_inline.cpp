// The inline pass of the markdown dialect: strong, emphasis, code and link
// spans inside block texts, backslash escapes, the link parser and the
// heading ids.
//
// Closer searches are cached per closer kind while one text is scanned left
// to right (InlineScanCache): whether a position closes a span depends only
// on the text around it, so the first deciding position found from one start
// still answers every later start before it, and a text with many unclosed
// markers is searched once per kind instead of once per marker.
#include <cstring>

#include "foundation/text_utils.h"
#include "text/markdown.h"
#include "text/markdown_tally.h"

using namespace markdown_chars;

namespace {

constexpr size_t npos = std::string_view::npos;

// Closer kinds of the cache: the closer texts of star, double star,
// underscore, double underscore, backtick, double backtick, '<' and '[' spans,
// and the "](" that a '[' span needs.
constexpr std::string_view kCloserTexts[InlineScanCache::kKinds] = {"*", "**", "_", "__", "`", "``", ">", ")", "]("};
constexpr int kCloseParen = 7;
constexpr int kBracketParen = 8;

struct CloserSearch {
    size_t at = npos;
    bool accepted = false;
};

bool oddBackslashesBefore(std::string_view text, size_t at) {
    size_t count = 0;
    while (at > count && text[at - count - 1] == '\\') ++count;
    return count % 2 == 1;
}

// The first position from `from` that decides the span: a closer that is
// accepted, or (stars and underscores) one preceded by white space and
// followed by text, which makes the whole span fail.
CloserSearch searchCloser(std::string_view text, size_t from, int kind) {
    const std::string_view closer = kCloserTexts[kind];
    const bool emphasis = kind <= 3;
    const bool underscore = kind == 2 || kind == 3;
    const bool code = kind == 4 || kind == 5;
    const size_t length = text.size();
    size_t q = from;
    while (q < length) {
        q = text.find(closer, q);
        if (q == npos) break;
        if (kind == kBracketParen) return {q, true};
        if (!code && oddBackslashesBefore(text, q)) {
            ++q;
            continue;
        }
        const size_t after = q + closer.size();
        if (emphasis && q > 0 && kWhite.contains(text[q - 1])) {
            if (after == length) return {q, true};
            if (kWhite.contains(text[after])) {
                ++q;
                continue;
            }
            return {q, false};
        }
        if (underscore && after < length && kWord.contains(text[after])) {
            ++q;
            continue;
        }
        return {q, true};
    }
    return {};
}

CloserSearch findCloser(std::string_view text, size_t from, int kind, InlineScanCache* cache) {
    if (cache == nullptr) return searchCloser(text, from, kind);
    if (cache->valid[kind] && from >= cache->from[kind] && (cache->found[kind] == npos || from <= cache->found[kind]))
        return {cache->found[kind], cache->found[kind] != npos && cache->accepted[kind]};
    CloserSearch result = searchCloser(text, from, kind);
    cache->valid[kind] = true;
    cache->from[kind] = from;
    cache->found[kind] = result.at;
    cache->accepted[kind] = result.accepted;
    return result;
}

InlineMarkerMatch literalMatch() {
    InlineMarkerMatch match;
    match.totalLength = 1;
    return match;
}

using markdown_failure::fail;
using markdown_failure::merge;

uint32_t spanKind(uint32_t bits) {
    if (bits & (kSpanStrongStar | kSpanStrongUnderscore)) return MD_BOLD;
    if (bits & (kSpanEmphasisStar | kSpanEmphasisUnderscore)) return MD_ITAL;
    if (bits & kSpanCode) return MD_ICBK;
    return MD_LINK;
}

}  // namespace

// ---------------------------------------------------------------- scanner

InlineMarkerMatch MarkdownParser::scanInlineMarker(std::string_view text, size_t p, InlineScanCache* cache) {
    const size_t length = text.size();
    if (p >= length || length - p <= 3) return literalMatch();
    InlineMarkerMatch match;
    const char c = text[p];
    switch (c) {
        case '*':
        case '_': {
            // Underscores inside a word are text; tested before the span
            // rules so that snake_case_word stays plain.
            if (c == '_' && p > 0 && kWord.contains(text[p - 1])) return literalMatch();
            const bool doubled = text[p + 1] == c;
            const size_t marker = doubled ? 2 : 1;
            if (kWhite.contains(text[p + marker])) return match;
            const int kind = (c == '*' ? 0 : 2) + (doubled ? 1 : 0);
            const CloserSearch found = findCloser(text, p + marker + 1, kind, cache);
            if (!found.accepted) return match;
            match.markerLength = marker;
            match.contentLength = found.at - (p + marker);
            match.totalLength = found.at + marker - p;
            match.spanBits = doubled ? (c == '*' ? kSpanStrongStar : kSpanStrongUnderscore)
                                     : (c == '*' ? kSpanEmphasisStar : kSpanEmphasisUnderscore);
            match.emphasisMarker = true;
            match.underscoreMarker = c == '_';
            return match;
        }
        case '`': {
            const size_t marker = text[p + 1] == '`' ? 2 : 1;
            const CloserSearch found = findCloser(text, p + marker + 1, marker == 2 ? 5 : 4, cache);
            if (!found.accepted) return match;
            match.markerLength = marker;
            match.contentLength = found.at - (p + marker);
            match.totalLength = found.at + marker - p;
            match.spanBits = kSpanCode;
            match.code = true;
            return match;
        }
        case '<': {
            const CloserSearch found = findCloser(text, p + 2, 6, cache);
            if (!found.accepted) return match;
            match.markerLength = 1;
            match.totalLength = found.at + 1 - p;
            match.contentLength = match.totalLength;
            match.spanBits = kSpanLink;
            match.link = true;
            return match;
        }
        case '[': {
            const CloserSearch bracket = findCloser(text, p + 2, kBracketParen, cache);
            if (!bracket.accepted) return literalMatch();
            const size_t paren = bracket.at + 1;
            if (paren + 1 >= length) return literalMatch();
            const CloserSearch found = findCloser(text, paren + 2, kCloseParen, cache);
            if (!found.accepted) return match;
            match.markerLength = 1;
            match.totalLength = found.at + 1 - p;
            match.contentLength = match.totalLength;
            match.spanBits = kSpanLink;
            match.link = true;
            return match;
        }
        default:
            return literalMatch();
    }
}

// ---------------------------------------------------------------- inline pass

MarkdownParseResult MarkdownParser::finalize(MarkdownNode* node, uint32_t inherited) {
    bool rendered = false;
    return inlinePass(node, inherited, nullptr, rendered);
}

// With `emit`, the node is rendered too: a node whose text is split into
// spans is opened, each span or plain part is rendered and freed as soon as
// it is made, and the node is closed; any other node is rendered whole
// after its pass. A heading is rendered whole: its id needs all its text.
MarkdownParseResult MarkdownParser::finalizeNode(MarkdownNode* node, uint32_t inherited, ZGMTranslator* emit) {
    bool rendered = false;
    const bool heading = node->kind >= MD_H1 && node->kind <= MD_H6;
    if (emit && heading && node->text.length() > kLongHeading) {
        // A long heading's id needs all its text before it is opened: its
        // pass runs twice, first gathering the text (a copy of the heading's
        // own text comes back for the second run), then rendering.
        const MarkdownText original = node->text;
        const std::string_view copy(arena_->copyText(original.view()), static_cast<size_t>(original.length()));
        StringBuffer gathered(4096, 1.6f);
        MarkdownTally tally(&gathered);
        (void)inlinePass(node, inherited, &tally, rendered);
        if (!rendered) walkNode(node, tally);
        if (gathered.data()) gathered.shorten(static_cast<int64_t>(makeHeadingSlug(gathered.data())));
        node->borrowText(const_cast<char*>(copy.data()), static_cast<uint32_t>(copy.size()));
        node->unescaped = false;
        rendered = false;
        headingId_ = gathered.c_str();
        MarkdownParseResult result;
        try {
            result = inlinePass(node, inherited, emit, rendered);
            if (!rendered) walkNode(node, *emit);
        } catch (...) {
            headingId_ = nullptr;
            throw;
        }
        headingId_ = nullptr;
        return result;
    }
    const MarkdownParseResult result = inlinePass(node, inherited, heading ? nullptr : emit, rendered);
    if (emit && !rendered) walkNode(node, *emit);
    return result;
}

MarkdownParseResult MarkdownParser::inlinePass(MarkdownNode* node, uint32_t inherited, ZGMTranslator* emit,
                                               bool& rendered) {
    MarkdownParseResult result;
    const uint32_t kind = node->kind;
    if (kind == MD_ICBK || kind == MD_HR || kind == MD_CDBK) return result;
    const uint32_t failLine = node->line + 1;
    if (node->text.empty() || kind == MD_LINK) {
        if (node->childCount() == 0) {
            if (kind != MD_TH && kind != MD_TD && mode != 2) fail(result, kMarkdownEmpty, failLine, 0);
            return result;
        }
        // A link's text may be long: with `emit`, it is rendered as it is
        // split, between the link's opening and closing.
        if (emit) {
            rendered = true;
            emitBegin(node, *emit);
        }
        for (int32_t i = 0; i < node->childCount(); ++i) {
            MarkdownParseResult inner =
                emit ? finalizeNode(node->child(i), inherited, emit) : finalize(node->child(i), inherited);
            merge(result, inner);
            if (inner.status && mode == 0) return result;
        }
        if (emit) emitEnd(node, *emit);
        return result;
    }

    std::string_view text = node->text.view();
    size_t p = 0;
    while (p < text.size()) {
        if (text[p] == '\\') {
            p += 2;
            continue;
        }
        if (kInlineMarker.contains(text[p])) break;
        ++p;
    }
    if (p >= text.size()) {
        node->unescapeText();
        for (int32_t i = 0; i < node->childCount(); ++i) {
            MarkdownParseResult inner = finalize(node->child(i), inherited);
            merge(result, inner);
            if (inner.status && mode == 0) break;
        }
        return result;
    }

    // The text is rebuilt as children, left to right.
    // The old text stays in the arena while its parts become children.
    node->clearText();
    const MarkdownArena::Mark mark = arena_->mark();
    if (emit) {
        // The kind the pass gives the node when it reaches the end; a
        // failure on the way makes the whole rendering void.
        rendered = true;
        if (node->kind == MD_PLN) node->kind = MD_CMPS;
        emitBegin(node, *emit);
    }
    // A finished part: into the node, or rendered and freed.
    auto addPart = [&](MarkdownNode* part, bool unescape) {
        if (emit == nullptr) {
            node->appendChild(*arena_, part, unescape);
            return;
        }
        if (unescape) part->unescapeText();
        walkNode(part, *emit);
        arena_->rewind(mark);
    };
    const size_t length = text.size();
    size_t segment = 0;
    auto flushPlain = [&](size_t end) {
        if (end > segment) {
            MarkdownNode* plain = MarkdownNode::make(*arena_, MD_PLN, node->line);
            // Rendered at once, the last part reads the old text in place:
            // nothing after it is read again, and a NUL ends it.
            if (emit && end == length)
                plain->borrowText(const_cast<char*>(text.data()) + segment, static_cast<uint32_t>(end - segment));
            else
                plain->setText(*arena_, text.substr(segment, end - segment));
            addPart(plain, true);
        }
        segment = end;
    };
    InlineScanCache cache;
    while (p < length) {
        const char c = text[p];
        if (c == '\\') {
            p += 2;
            continue;
        }
        if (!kInlineMarker.contains(c)) {
            ++p;
            continue;
        }
        const InlineMarkerMatch match = scanInlineMarker(text, p, &cache);
        if (match.totalLength == 0) {
            if (mode == 0) {
                fail(result, kMarkdownUnclosed, failLine, static_cast<uint32_t>(p));
                flushPlain(length);
                return result;
            }
            ++p;
            continue;
        }
        if (match.spanBits == 0) {
            ++p;
            continue;
        }
        flushPlain(p);
        const std::string_view content =
            match.link ? text.substr(p, match.totalLength) : text.substr(p + match.markerLength, match.contentLength);
        if (match.spanBits & inherited) {
            if (mode == 0) {
                fail(result, kMarkdownUnclosed, failLine, static_cast<uint32_t>(p));
                flushPlain(length);
                return result;
            }
            MarkdownNode* plain = MarkdownNode::make(*arena_, MD_PLN, node->line);
            plain->setText(*arena_, content);
            addPart(plain, true);
        } else {
            MarkdownNode* span = MarkdownNode::make(*arena_, spanKind(match.spanBits), node->line);
            MarkdownParseResult inner;
            if (match.link) {
                const uint8_t status = parseLink(span, content);
                if (status) fail(inner, status, failLine, 0);
            } else {
                span->setText(*arena_, content);
            }
            // Rendering, a span is rendered as its own pass splits it: a long
            // span holding many others is never held whole either.
            if (inner.status == 0)
                inner = emit ? finalizeNode(span, inherited | match.spanBits, emit)
                             : finalize(span, inherited | match.spanBits);
            merge(result, inner);
            if (inner.status && mode == 0) {  // the span is dropped
                segment = p;
                flushPlain(length);
                return result;
            }
            if (emit)
                arena_->rewind(mark);
            else
                node->appendChild(*arena_, span);
        }
        p += match.totalLength;
        segment = p;
    }
    flushPlain(length);
    if (node->kind == MD_PLN) node->kind = MD_CMPS;
    if (emit) emitEnd(node, *emit);
    return result;
}

// ---------------------------------------------------------------- links

uint8_t MarkdownParser::parseLink(MarkdownNode* node, std::string_view span) {
    std::string_view linkText;
    std::string_view target;
    bool shaped = false;
    if (span.size() >= 2 && span.front() == '<' && span.back() == '>') {
        linkText = target = spanBetweenChars(span, '<', '>');
        shaped = true;
    } else if (span.size() >= 2 && span.front() == '[' && span.back() == ')') {
        linkText = spanBetweenChars(span, '[', ']');
        target = spanBetweenChars(span, '(', ')');
        shaped = true;
    }
    if (!shaped || linkText.empty() || target.empty()) {
        node->kind = MD_PLN;
        node->setText(*arena_, span);
        if (mode != 0) return 0;
        return shaped ? kMarkdownEmpty : kMarkdownBadShape;
    }
    node->kind = MD_LINK;
    MarkdownNode* label = MarkdownNode::make(*arena_, MD_PLN, node->line);
    label->setText(*arena_, linkText);
    node->appendChild(*arena_, label);
    target = trimSpan(target, kWhite);
    if (!target.empty() && target.front() == '#') {
        std::string slug(target);
        slug.resize(1 + makeHeadingSlug(slug.data() + 1));
        node->setText(*arena_, slug);
    } else {
        node->setText(*arena_, target);
    }
    return 0;
}

// ---------------------------------------------------------------- headings

void appendHeadingText(StringBuffer& buffer, const MarkdownNode* node) {
    buffer.append(node->text.view());
    for (int32_t i = 0; i < node->childCount(); ++i) appendHeadingText(buffer, node->child(i));
}

RefString MarkdownParser::headingText(const MarkdownNode* node) {
    StringBuffer buffer(512);
    if (node) appendHeadingText(buffer, node);
    return buffer.toRefString();
}

size_t makeHeadingSlug(char* text) {
    if (text == nullptr) return 0;
    const size_t length = std::strlen(text);
    size_t start = 0;
    while (start < length && !kSlug.contains(text[start])) ++start;
    size_t end = length;
    while (end > start && !kSlug.contains(text[end - 1])) --end;
    size_t write = 0;
    size_t read = start;
    while (read < end) {
        const char c = text[read];
        if (kSlug.contains(c)) {
            text[write++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++read;
        } else if (isBlank(c)) {
            while (read < end && isBlank(text[read])) ++read;
            text[write++] = '-';  // after the run: write may equal read
        } else {
            ++read;
        }
    }
    text[write] = '\0';
    return write;
}

void makeHeadingSlug(RefString& text) {
    if (text.isNull()) return;
    makeHeadingSlug(text.mutableData());
    text.setLength(-1);
}
