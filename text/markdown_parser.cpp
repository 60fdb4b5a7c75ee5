// The line pass of the markdown dialect: line splitting and classification,
// block extents and the block builders (text blocks, lists, quotes, code
// fences, link lines, tables), the column widths and the debug dumps.
//
// Linear time: the closing fence of a code block is looked up in the list of
// fence lines made once per level; a text block runs the extent scan only as
// far as the block itself reaches; a quote level classifies its lines again
// where they stand instead of copying the quote's text (parseQuoteLines).
// Small memory: a line is 8 bytes of table (its start, kind and indent); its
// text and content are found again when a builder reads it. Rendering while
// parsing (parseAndTranslate), every container the builders make is open
// while its children are built: each finished child goes through the inline
// pass to the translator and the arena is rewound to where it stood when the
// container opened, so only the chain of open containers and the part being
// built are ever held.
#include "text/markdown.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <type_traits>

#include "foundation/text_utils.h"
#include "text/markdown_tally.h"
#include "text/zgm_translator.h"

using namespace markdown_chars;

namespace {

constexpr uint32_t kAllOnes = 0xffffffffu;
constexpr size_t kMaxTextLength = 2147483646u;

bool isListKind(int32_t kind) { return kind == MD_UNLI || kind == MD_OLNU || kind == MD_OLAL; }
bool isUnderline(int32_t kind) { return kind == MD_SETEXT_H1 || kind == MD_SETEXT_H2; }
// Blank lines, underlines and rules separate blocks.
bool isBLine(int32_t kind) { return kind == MD_BLNK || isUnderline(kind) || kind == MD_HR; }
bool isHeading(int32_t kind) { return kind >= static_cast<int32_t>(MD_H1) && kind <= static_cast<int32_t>(MD_H6); }

using markdown_failure::fail;
using markdown_failure::merge;

// The position after the blank characters from `at`.
size_t skipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

// The rest from `at` on, without leading blanks; null data when it is empty.
std::string_view restFrom(std::string_view text, size_t at) {
    at = skipBlanks(text, at);
    if (at >= text.size()) return {};
    return text.substr(at);
}

// True when `text` from `at` holds only blank characters.
bool onlyBlanksFrom(std::string_view text, size_t at) { return skipBlanks(text, at) == text.size(); }

// `c` repeated at least `minimum` times from the start, then only blanks.
bool isRuleOf(std::string_view text, char c, size_t minimum) {
    size_t n = 0;
    while (n < text.size() && text[n] == c) ++n;
    return n >= minimum && onlyBlanksFrom(text, n);
}

void shiftLines(MarkdownNode* node, uint32_t by) {
    node->line += by;
    for (int32_t i = 0; i < node->childCount(); ++i) shiftLines(node->child(i), by);
}

}  // namespace

const char* markdownKindLabel(uint32_t kind) noexcept {
    return kind < kMarkdownKindCount ? markdownKindLabels[kind] : markdownKindLabels[0];
}

// ---------------------------------------------------------------- nodes

namespace {
constexpr size_t kSlabSize = 64 * 1024;
// Slabs of released arenas wait here for the next parse, up to this many
// bytes: fresh memory costs a page fault per page on first touch, which
// would otherwise dominate parsing a large text.
constexpr size_t kCachedSlabLimit = 8 * 1024 * 1024;

struct SlabCache {
    std::mutex mutex;
    void* slabs = nullptr;  // singly linked through the first word
    size_t bytes = 0;
};

SlabCache& slabCache() {
    static SlabCache cache;
    return cache;
}

void* takeCachedSlab() {
    SlabCache& cache = slabCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    void* slab = cache.slabs;
    if (slab) {
        cache.slabs = *static_cast<void**>(slab);
        cache.bytes -= kSlabSize;
    }
    return slab;
}

// False when the cache is full; the caller frees the slab.
bool cacheSlab(void* slab) {
    SlabCache& cache = slabCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.bytes + kSlabSize > kCachedSlabLimit) return false;
    *static_cast<void**>(slab) = cache.slabs;
    cache.slabs = slab;
    cache.bytes += kSlabSize;
    return true;
}

constexpr size_t kAlign = alignof(void*);
constexpr size_t roundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

namespace {
// Past this many bytes in slabs, an arena takes huge slabs, backed by huge
// pages where the system offers them: a tree of millions of nodes would
// otherwise take a page fault per 4 KB.
constexpr size_t kHugeSlabsFrom = 4 * 1024 * 1024;
constexpr size_t kHugeSlabSize = 2 * 1024 * 1024;

// `size` bytes for std::free; from 2 MB on aligned to huge pages and
// advised to take them.
void* allocateLargeBlock(size_t size) {
    if (size < kHugeSlabSize) return std::malloc(size);
    if (size > SIZE_MAX - kHugeSlabSize) return nullptr;
    const size_t rounded = (size + kHugeSlabSize - 1) & ~(kHugeSlabSize - 1);
    void* block = std::aligned_alloc(kHugeSlabSize, rounded);
    if (block) ::madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}
}  // namespace

char* MarkdownArena::carve(Region& region, size_t size) {
    if (region.cursor == nullptr || static_cast<size_t>(region.end - region.cursor) < size) {
        const size_t header = roundUp(sizeof(Slab));
        if (size > SIZE_MAX / 2 - header) throw std::bad_alloc();
        const size_t standard = slabBytes_ >= kHugeSlabsFrom ? kHugeSlabSize : kSlabSize;
        const bool ownSlab = size + header > standard;
        const size_t slabSize = ownSlab ? size + header : standard;
        Slab* slab = takeSpare(slabSize);
        if (slab == nullptr) {
            slab = static_cast<Slab*>(slabSize == kSlabSize ? takeCachedSlab() : nullptr);
            if (slab == nullptr) slab = static_cast<Slab*>(allocateLargeBlock(slabSize));
            if (slab == nullptr) throw std::bad_alloc();
            slab->size = slabSize;
        }
        slab->next = slabs_;
        slabs_ = slab;
        slabBytes_ += slab->size;
        char* start = reinterpret_cast<char*>(slab) + header;
        // A slab of its own for one large piece leaves the region's slab in use.
        if (ownSlab) return start;
        region.cursor = start;
        region.end = reinterpret_cast<char*>(slab) + slab->size;
    }
    char* result = region.cursor;
    region.cursor += size;
    return result;
}

MarkdownArena::Slab* MarkdownArena::takeSpare(size_t size) noexcept {
    for (Slab** link = &spare_; *link; link = &(*link)->next) {
        if ((*link)->size < size) continue;
        Slab* slab = *link;
        *link = slab->next;
        return slab;
    }
    return nullptr;
}

void MarkdownArena::freeSlabs(Slab* slabs) noexcept {
    while (slabs) {
        Slab* next = slabs->next;
        if (slabs->size != kSlabSize || !cacheSlab(slabs)) std::free(slabs);
        slabs = next;
    }
}

void* MarkdownArena::allocate(size_t size) { return carve(records_, roundUp(size ? size : 1)); }

char* MarkdownArena::copyText(std::string_view text) {
    if (text.size() >= UINT32_MAX) throw std::bad_alloc();
    char* copy = carve(texts_, text.size() + 1);
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void* MarkdownArena::resizeLarge(void* block, size_t size) {
    LargeBlock* old = block ? static_cast<LargeBlock*>(block) - 1 : nullptr;
    if (size > SIZE_MAX - sizeof(LargeBlock)) throw std::bad_alloc();
    auto* fresh = static_cast<LargeBlock*>(std::realloc(old, sizeof(LargeBlock) + size));
    if (fresh == nullptr) throw std::bad_alloc();
    if (old == nullptr) {
        fresh->serial = ++largeSerial_;
        fresh->previous = nullptr;
        fresh->next = large_;
        if (large_) large_->previous = fresh;
        large_ = fresh;
    } else if (fresh != old) {
        // The neighbours still point at the old place.
        if (fresh->previous) fresh->previous->next = fresh;
        else large_ = fresh;
        if (fresh->next) fresh->next->previous = fresh;
    }
    return fresh + 1;
}

void MarkdownArena::release() noexcept {
    freeSlabs(slabs_);
    slabs_ = nullptr;
    freeSlabs(spare_);
    spare_ = nullptr;
    while (large_) {
        LargeBlock* next = large_->next;
        std::free(large_);
        large_ = next;
    }
    records_ = Region();
    texts_ = Region();
    slabBytes_ = 0;
}

MarkdownArena::Mark MarkdownArena::mark() const noexcept {
    Mark mark;
    mark.slabs = slabs_;
    mark.slabBytes = slabBytes_;
    mark.recordsCursor = records_.cursor;
    mark.recordsEnd = records_.end;
    mark.textsCursor = texts_.cursor;
    mark.textsEnd = texts_.end;
    mark.largeSerial = largeSerial_;
    return mark;
}

void MarkdownArena::rewind(const Mark& mark) noexcept {
    // Slabs and large blocks are listed newest first; the regions of the
    // mark lie in slabs made before it, which stay. The slabs given back are
    // kept for the next part: rendering while parsing rewinds after every
    // part, and a huge slab made and freed each time would cost a mapping
    // and a cleared huge page per part.
    while (slabs_ && slabs_ != mark.slabs) {
        Slab* next = slabs_->next;
        slabs_->next = spare_;
        spare_ = slabs_;
        slabs_ = next;
    }
    while (large_ && large_->serial > mark.largeSerial) {
        LargeBlock* next = large_->next;
        std::free(large_);
        large_ = next;
        if (large_) large_->previous = nullptr;
    }
    slabBytes_ = mark.slabBytes;
    records_ = {mark.recordsCursor, mark.recordsEnd};
    texts_ = {mark.textsCursor, mark.textsEnd};
}

MarkdownNode* MarkdownNode::make(MarkdownArena& arena, uint32_t kind, uint32_t line) {
    static_assert(std::is_trivially_destructible_v<MarkdownNode>, "nodes are freed with their arena");
    static_assert(sizeof(MarkdownNode) <= 32, "a large text makes millions of nodes");
    return new (arena.allocate(sizeof(MarkdownNode))) MarkdownNode(kind, line);
}

namespace {
// Child arrays from this many entries on are blocks of their own, which
// grow in place where they can instead of leaving their old copies in the
// arena.
constexpr int32_t kLargeChildArray = 1024;
}  // namespace

void MarkdownNode::appendChild(MarkdownArena& arena, MarkdownNode* node, bool unescape) {
    if (unescape) node->unescapeText();
    if (count == 0) {
        children_.single = node;
        count = 1;
        return;
    }
    // From two children on, the array's capacity is the power of two from
    // `count`: full when count is one.
    if ((count & (count - 1)) == 0) {
        if (count == INT32_MAX / 2 + 1) throw std::bad_alloc();
        const size_t grown = static_cast<size_t>(count) * 2;
        const size_t bytes = sizeof(MarkdownNode*) * grown;
        if (count > kLargeChildArray) {
            children_.array = static_cast<MarkdownNode**>(arena.resizeLarge(children_.array, bytes));
        } else {
            auto** fresh = static_cast<MarkdownNode**>(count == kLargeChildArray ? arena.resizeLarge(nullptr, bytes)
                                                                                 : arena.allocate(bytes));
            if (count == 1)
                fresh[0] = children_.single;
            else
                for (int32_t i = 0; i < count; ++i) fresh[i] = children_.array[i];
            children_.array = fresh;
        }
    }
    children_.array[count++] = node;
}

void MarkdownNode::setText(MarkdownArena& arena, std::string_view value) {
    if (value.data() == nullptr) {
        text = MarkdownText();
        return;
    }
    text.data_ = arena.copyText(value);
    text.length_ = static_cast<uint32_t>(value.size());
}

void MarkdownNode::unescapeIn(const CharSet& set) {
    if (text.data_ == nullptr || std::memchr(text.data_, '\\', text.length_) == nullptr) return;
    const int32_t removed = unescapeChars(text.data_, '\\', set);
    if (removed > 0) text.length_ -= static_cast<uint32_t>(removed);
}

void MarkdownNode::unescapeText() {
    if (unescaped) return;
    unescaped = true;
    unescapeIn(kEscapable);
}

// ---------------------------------------------------------------- set-up

void MarkdownParser::init(const MarkdownParserOptions& options) {
    destroy();
    flags = options.flags;
    mode = options.mode;
    tabWidth = options.tabWidth;
    joinChar = options.joinChar;
    debugSink = options.debugSink;
    runInlinePass = true;
    work.clear();
    work.setChunkSize(8192);
    work.setGrowFactor(1.6f);
}

void MarkdownParser::destroy() {
    root_ = nullptr;
    ownArena_.release();
    work = StringBuffer(8192, 1.6f);
    lineStorage_.reset();
    lines_ = nullptr;
    lineCount_ = 0;
    std::string().swap(source_);
    std::vector<int32_t>().swap(fences_);
    std::vector<EncodingFault>().swap(encodingFaults_);
}

// ---------------------------------------------------------------- line pass

void MarkdownParser::classifyLine(MarkdownLine& line, std::string_view text) const {
    // `text` starts at the first non-blank character of the line.
    const char c = text[0];
    const char next = text.size() > 1 ? text[1] : '\0';
    line.content = {};
    switch (c) {
        case '#': {
            size_t count = 0;
            while (count < text.size() && text[count] == '#') ++count;
            if (count <= 6 && (count == text.size() || kWhite.contains(text[count]))) {
                line.kind = MD_H1 + static_cast<int32_t>(count) - 1;
                line.content = restFrom(text, count);
                return;
            }
            break;
        }
        case '*':
        case '+':
        case '-':
            if (next == ' ' || next == '\t') {
                line.kind = MD_UNLI;
                line.content = restFrom(text, 1);
                return;
            }
            if (c == '*' && isRuleOf(text, '*', 3)) {
                line.kind = MD_HR;
                return;
            }
            if (c == '-' && isRuleOf(text, '-', 2)) {
                line.kind = MD_SETEXT_H2;
                return;
            }
            break;
        case '=':
            if (isRuleOf(text, '=', 2)) {
                line.kind = MD_SETEXT_H1;
                return;
            }
            break;
        case '>': {
            size_t at = 1;
            if (at < text.size() && kWhite.contains(text[at])) ++at;
            line.kind = MD_BLKQ;
            if (at < text.size()) line.content = text.substr(at);
            return;
        }
        case '[': {
            size_t end = text.size();
            while (end > 0 && kWhite.contains(text[end - 1])) --end;
            if (end > 0 && text[end - 1] == ')') {
                line.kind = MD_LINK;
                line.content = text;
                return;
            }
            break;
        }
        case '_':
            if (isRuleOf(text, '_', 3)) {
                line.kind = MD_HR;
                return;
            }
            break;
        case '`':
            if (text.size() >= 3 && text[1] == '`' && text[2] == '`') {
                line.kind = MD_CDBK;
                if (text.size() > 3) line.content = text.substr(3);
                return;
            }
            break;
        case '|':
            line.kind = MD_TABL;
            if (text.size() > 1) line.content = text.substr(1);
            return;
        default:
            break;
    }
    if ((flags & 1) && c >= 'a' && c <= 'z' && next == '.' &&
        (text.size() == 2 || text[2] == ' ' || text[2] == '\t')) {
        line.kind = MD_OLAL;
        line.content = restFrom(text, 2);
        return;
    }
    if (c >= '0' && c <= '9') {
        size_t at = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at + 1 < text.size() && text[at] == '.' && (text[at + 1] == ' ' || text[at + 1] == '\t')) {
            line.kind = MD_OLNU;
            line.content = restFrom(text, at + 1);
            return;
        }
    }
    line.kind = MD_PLN;
    line.content = text;
}

void MarkdownParser::splitLines() {
    // The source copy has no carriage returns. Every line feed ends a line;
    // a last part that is not empty is a line of its own, followed by an
    // empty one, so that the table always ends with a blank record.
    std::string_view source = sourceView_;
    size_t count = 1;
    for (const char* at = source.data(), *stop = at + source.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(stop - at)))) != nullptr; ++at)
        ++count;
    if (!source.empty() && source.back() != '\n') ++count;
    // The table is written once and dropped at the end of the parse.
    if (count + 1 > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    lineStorage_.reset(static_cast<LineRecord*>(allocateLargeBlock(sizeof(LineRecord) * (count + 1))));
    if (!lineStorage_) throw std::bad_alloc();
    lines_ = lineStorage_.get();
    int32_t used = 0;
    size_t start = 0;
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view text = source.substr(start, end - start);
        lines_[used] = splitLine(text);
        lines_[used++].start = static_cast<uint32_t>(start);
        if (end == source.size()) {
            if (!text.empty()) lines_[used++] = {static_cast<uint32_t>(end), MD_BLNK};
            break;
        }
        start = end + 1;
    }
    if (used == 0 || (lines_[used - 1].kindIndent & 31) != MD_BLNK)
        lines_[used++] = {static_cast<uint32_t>(source.size()), MD_BLNK};
    lineCount_ = used;
    indexFences();
}

// One line of text without its line feed: blank, or its indentation units
// and its kind. The caller sets the start.
MarkdownParser::LineRecord MarkdownParser::splitLine(std::string_view text) const {
    const int32_t unit = tabWidth > 0 ? tabWidth : 1;
    size_t first = 0;
    int64_t units = 0;
    int32_t blanks = 0;
    bool counted = false;
    for (; first < text.size() && isBlank(text[first]); ++first) {
        const char c = text[first];
        if (c == '\t') {
            ++units;
            blanks = 0;
        } else if (c == ' ') {
            counted = true;
            if (++blanks == unit) {
                ++units;
                blanks = 0;
            }
        }
    }
    if (first == text.size()) return {0, MD_BLNK};
    MarkdownLine line;
    classifyLine(line, text.substr(first));
    const int64_t indent = (units == 0 && counted) ? 1 : units;
    const uint32_t stored = indent > kMaxIndent ? kMaxIndent : static_cast<uint32_t>(indent);
    return {0, stored << 5 | static_cast<uint32_t>(line.kind)};
}

std::string_view MarkdownParser::rawAt(int32_t line) const {
    if (kindAt(line) == MD_BLNK) return {};
    const size_t start = lines_[line].start;
    const size_t end = sourceView_.find('\n', start);
    return sourceView_.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

MarkdownLine MarkdownParser::lineAt(int32_t line) const {
    MarkdownLine record;
    record.kind = kindAt(line);
    record.indent = indentAt(line);
    if (record.kind == MD_BLNK) return record;
    record.raw = rawAt(line);
    // The content as the line pass found it: the kind is the stored one.
    MarkdownLine classified;
    classifyLine(classified, record.raw.substr(skipBlanks(record.raw, 0)));
    record.content = classified.content;
    return record;
}

// The fence lines of this level, in order.
void MarkdownParser::indexFences() {
    fences_.clear();
    for (int32_t i = 0; i < lineCount_; ++i)
        if (kindAt(i) == MD_CDBK) fences_.push_back(i);
}

int32_t MarkdownParser::nextFence(int32_t line) const {
    const auto found = std::upper_bound(fences_.begin(), fences_.end(), line);
    return found == fences_.end() ? -1 : *found;
}

// ---------------------------------------------------------------- block extent

namespace {
enum class ExtentState { Continue, AfterBlank, Nested, AfterText };
}

int32_t MarkdownParser::blockExtent(const DynArray<MarkdownLine>& lines, int32_t start) const {
    // Scanned through a parser of its own over records of the kinds and indents.
    MarkdownParser scratch;
    scratch.lineStorage_.reset(
        static_cast<LineRecord*>(allocateLargeBlock(sizeof(LineRecord) * (static_cast<size_t>(lines.count()) + 1))));
    if (!scratch.lineStorage_) throw std::bad_alloc();
    scratch.lines_ = scratch.lineStorage_.get();
    scratch.lineCount_ = lines.count();
    for (int32_t i = 0; i < lines.count(); ++i) {
        const uint32_t indent = lines[i].indent < 0 ? 0 : static_cast<uint32_t>(lines[i].indent);
        scratch.lines_[i] = {0, std::min(indent, kMaxIndent) << 5 | (static_cast<uint32_t>(lines[i].kind) & 31)};
    }
    return scratch.extentUpTo(start, lines.count() - 1);
}

// The extent of the block at `start`, or `limit` when the block reaches at
// least that far: the scan never looks past `limit`.
int32_t MarkdownParser::extentUpTo(int32_t start, int32_t limit) const {
    if (start < 0 || start >= lineCount_) return start;
    if (limit >= lineCount_) limit = lineCount_ - 1;
    const int32_t t0 = kindAt(start);
    const int32_t i0 = indentAt(start);
    if (isBLine(t0) || isHeading(t0)) return start;
    const bool plain0 = t0 == MD_PLN;
    ExtentState state = ExtentState::Continue;
    bool blankSeen = false;
    for (int32_t j = start + 1; j <= limit; ++j) {
        const int32_t t = kindAt(j);
        const int32_t indent = indentAt(j);
        const bool plain = t == MD_PLN;
        switch (state) {
            case ExtentState::Continue:
                if (isBLine(t)) state = ExtentState::AfterBlank;
                else if (plain) state = ExtentState::AfterText;
                else if (indent < i0) return j - 1;
                else if (plain0 && (isListKind(t) || t == MD_BLKQ)) return j - 1;
                else if (indent > i0) state = ExtentState::Nested;
                break;
            case ExtentState::AfterBlank:
                blankSeen = true;
                if (isBLine(t)) break;
                if (indent < i0) return j - 1;
                if (indent > i0) state = ExtentState::Nested;
                else if (t == t0 && !plain0) state = ExtentState::Continue;
                else return j - 1;
                break;
            case ExtentState::Nested:
                if (isBLine(t)) state = ExtentState::AfterBlank;
                else if (indent >= i0) break;
                else if (plain) state = ExtentState::AfterText;
                else return j - 1;
                break;
            case ExtentState::AfterText:
                if (plain) break;
                if (t == MD_BLNK) state = ExtentState::AfterBlank;
                else if (plain0 && t == MD_BLKQ) return j - 1;
                else if (indent > i0) state = ExtentState::Nested;
                else if (indent < i0) return j - 1;
                else if (t == t0) state = ExtentState::Continue;
                else if (!blankSeen && isListKind(t0) && isListKind(t) && (t0 == MD_UNLI) != (t == MD_UNLI))
                    state = ExtentState::Continue;
                else if (!blankSeen && plain0 && isListKind(t)) break;
                else if (isUnderline(t) || t == MD_HR) return j;
                else return j - 1;
                break;
        }
    }
    return limit;
}

// ---------------------------------------------------------------- parse

namespace {
// Whether `text` can be parsed at all: not null, not empty, not longer than
// the line table can index. `length` is its length; `result` the failure.
bool acceptableText(const char* text, size_t& length, MarkdownParseResult& result) {
    if (text == nullptr) {
        result.status = kMarkdownNullText;
        result.line = kAllOnes;
        result.column = kAllOnes;
        return false;
    }
    length = std::strlen(text);
    if (length == 0 || length > kMaxTextLength) {
        fail(result, kMarkdownEmpty, 1, 0);
        return false;
    }
    return true;
}
}  // namespace

void MarkdownParser::useSource(const char* text, size_t length) {
    if (std::memchr(text, '\r', length)) {
        source_.clear();
        source_.reserve(length);
        for (size_t i = 0; i < length; ++i)
            if (text[i] != '\r') source_.push_back(text[i]);
        sourceView_ = source_;
    } else {
        sourceView_ = std::string_view(text, length);
    }
}

MarkdownParseResult MarkdownParser::parse(const char* text) {
    MarkdownParseResult result;
    size_t length = 0;
    if (!acceptableText(text, length, result)) return result;
    root_ = nullptr;
    listDepth_ = 0;
    if (arena_ == &ownArena_) ownArena_.release();
    // Carriage returns are dropped; without any, the lines point into the
    // caller's text, which outlives the parse.
    useSource(text, length);
    splitLines();
    if (debugSink) dumpLines();

    if (flags & 2) checkEncoding(result);
    const bool encodingFailed = result.status != 0;

    work.clear();
    if (static_cast<int64_t>(length) + 1 > work.getChunkSize()) work.setChunkSize(static_cast<int64_t>(length) + 1);
    root_ = newNode(MD_DOC, kAllOnes);
    if (!(encodingFailed && mode == 2)) merge(result, buildBlocks(root_, 0, lineCount_ - 1));
    if (debugSink) dumpTree("\n\n============ Topology Tree: ============\n\n");
    // The nodes hold copies of their texts: the line table, the source copy
    // and the other state of the line pass go before the inline pass adds
    // its nodes.
    lineStorage_.reset();
    lines_ = nullptr;
    lineCount_ = 0;
    std::string().swap(source_);
    sourceView_ = {};
    std::vector<int32_t>().swap(fences_);
    std::vector<EncodingFault>().swap(encodingFaults_);
    if (!(result.status && mode == 2) && runInlinePass) {
        merge(result, finalize(root_, 0));
        if (debugSink) dumpTree("\n\n============ Finalized Tree: ============\n\n");
    }
    return result;
}

namespace {

// The characters of `raw` before its first invalid UTF-8 sequence; -1 when
// it has none. A sequence may not run past the end of the line.
int64_t invalidSequenceColumn(std::string_view raw) {
    uint32_t characters = 0;
    size_t at = 0;
    while (at < raw.size()) {
        if (static_cast<unsigned char>(raw[at]) < 0x80) {
            ++at;
            ++characters;
            continue;
        }
        const int32_t n = utf8SequenceLength(raw.data() + at);
        if (n <= 0 || static_cast<size_t>(n) > raw.size() - at) return characters;
        at += static_cast<size_t>(n);
        ++characters;
    }
    return -1;
}

}  // namespace

// The first line (from the top) with invalid UTF-8 fails with its column.
// The outermost parser scans the text once; when it finds a fault it notes
// the fault of every line, and a quote level takes its answers from there:
// a quote line is the end of a line of the text after markers and blanks,
// which are single bytes, so its fault is the same sequence, fewer columns
// in.
void MarkdownParser::checkEncoding(MarkdownParseResult& result) {
    if (outermost_ == this) {
        bool found = false;
        for (int32_t i = 0; i < lineCount_; ++i) {
            std::string_view raw = rawAt(i);
            if (raw.data() == nullptr) continue;
            const int64_t column = invalidSequenceColumn(raw);
            if (column < 0) continue;
            if (!found) {
                fail(result, kMarkdownBadEncoding, static_cast<uint32_t>(i) + 1, static_cast<uint32_t>(column));
                found = true;
                encodingFaults_.resize(static_cast<size_t>(lineCount_));
            }
            encodingFaults_[static_cast<size_t>(i)] = {raw.data(), static_cast<uint32_t>(column)};
        }
        return;
    }
    const std::vector<EncodingFault>& faults = outermost_->encodingFaults_;
    if (faults.empty()) return;
    for (int32_t i = 0; i < lineCount_; ++i) {
        std::string_view raw = rawAt(i);
        if (raw.data() == nullptr) continue;
        const EncodingFault& fault = faults[static_cast<size_t>(outermostLine_ + i)];
        if (fault.lineStart == nullptr) continue;
        const auto skipped = static_cast<uint32_t>(raw.data() - fault.lineStart);
        fail(result, kMarkdownBadEncoding, static_cast<uint32_t>(i) + 1, fault.column - skipped);
        return;
    }
}

// ---------------------------------------------------------------- builders

MarkdownParseResult MarkdownParser::buildBlocks(MarkdownNode* parent, int32_t first, int32_t last) {
    MarkdownParseResult result;
    if (last < first) {
        fail(result, kMarkdownEmpty, static_cast<uint32_t>(first) + 1, 0);
        return result;
    }
    const char join = static_cast<char>(joinChar & 0xff);
    int32_t i = first;
    while (i <= last) {
        const MarkdownLine line = lineAt(i);
        const uint32_t lineNo = static_cast<uint32_t>(i);
        int32_t next = i + 1;
        MarkdownParseResult step;
        switch (line.kind) {
            case MD_BLNK:
                break;
            case MD_PLN: {
                work.clear();
                work.append(line.content);
                // The block never reaches past the first line that is not
                // plain text, so the extent scan stops there too.
                int32_t stop = i + 1;
                while (stop <= last && kindAt(stop) == MD_PLN) ++stop;
                const int32_t e = extentUpTo(i, stop <= last ? stop : last);
                uint32_t kind = 0;
                int32_t lastText = i;
                int32_t j = i + 1;
                for (; j <= e; ++j) {
                    const int32_t otherKind = kindAt(j);
                    if (otherKind == MD_PLN) {
                        const std::string_view content = lineAt(j).content;
                        if (!content.empty()) {
                            work.appendN(&join, 1);
                            work.append(content);
                        }
                        lastText = j;
                    } else if (isUnderline(otherKind)) {
                        kind = otherKind == MD_SETEXT_H1 ? MD_H1 : MD_H2;
                        ++j;
                        break;
                    } else {
                        if (otherKind == MD_BLNK) ++j;
                        break;
                    }
                }
                next = j;
                if (kind == 0) {
                    if (parent->kind == MD_LI) {
                        kind = MD_PAR;
                    } else {
                        const bool before = i > 0 && isBLine(kindAt(i - 1));
                        const bool after = lastText + 1 < lineCount_ && isBLine(kindAt(lastText + 1));
                        kind = (before || after) ? MD_PAR : MD_PLN;
                    }
                }
                MarkdownNode* node = newNode(kind, lineNo);
                // Rendered at once, the block reads its text where it was
                // gathered.
                if (streaming(parent) && !work.empty())
                    node->borrowText(work.data(), static_cast<uint32_t>(work.length()));
                else
                    node->setText(*arena_, work.view());
                attach(parent, node);
                break;
            }
            case MD_UNLI:
            case MD_OLNU:
            case MD_OLAL: {
                int32_t e = extentUpTo(i, last);
                MarkdownNode* list = newNode(static_cast<uint32_t>(line.kind), lineNo);
                const bool streamed = streaming(parent);
                if (streamed)
                    openContainer(list);
                else
                    parent->appendChild(*arena_, list);
                if (listDepth_ >= kMaxListDepth) {
                    fail(step, kMarkdownBadBlock, lineNo + 1, 0);
                } else {
                    ++listDepth_;
                    step = buildList(list, i, e);
                    --listDepth_;
                }
                if (streamed) closeContainer(Close::Keep);
                next = e + 1;
                break;
            }
            case MD_H1:
            case MD_H2:
            case MD_H3:
            case MD_H4:
            case MD_H5:
            case MD_H6: {
                MarkdownNode* node = newNode(static_cast<uint32_t>(line.kind), lineNo);
                node->setText(*arena_, line.content);
                attach(parent, node);
                break;
            }
            case MD_SETEXT_H1:
            case MD_SETEXT_H2:
            case MD_HR:
                attach(parent, newNode(MD_HR, lineNo));
                break;
            case MD_BLKQ: {
                int32_t consumed = i;
                step = buildQuote(parent, i, last, consumed);
                next = consumed + 1;
                break;
            }
            case MD_CDBK: {
                MarkdownNode* node = newNode(MD_CDBK, lineNo);
                const int32_t close = nextFence(i);
                if (close < 0) {
                    attach(parent, node);
                    return result;  // unclosed: the rest of the range is dropped
                }
                work.clear();
                for (int32_t k = i + 1; k < close; ++k) {
                    work.append(rawAt(k));
                    work.append("\n");
                }
                if (close > i + 1) node->setText(*arena_, work.view());
                attach(parent, node);
                next = close + 1;
                break;
            }
            case MD_LINK: {
                MarkdownNode* node = newNode(MD_PLN, lineNo);
                const uint8_t status = parseLink(node, trimSpan(line.content, kWhite));
                if (status) fail(step, status, lineNo + 1, 0);
                attach(parent, node);
                break;
            }
            case MD_TABL: {
                int32_t consumed = i;
                step = buildTable(parent, i, last, consumed);
                next = consumed + 1;
                break;
            }
            default:
                if (mode == 2) {
                    MarkdownNode* node = newNode(static_cast<uint32_t>(line.kind), lineNo);
                    node->setText(*arena_, line.content);
                    attach(parent, node);
                } else {
                    fail(step, kMarkdownBadBlock, lineNo + 1, 0);
                }
                break;
        }
        merge(result, step);
        if (step.status && stream_) stream_->failed = true;
        if (step.status && mode != 2) break;
        i = next;
    }
    return result;
}

MarkdownParseResult MarkdownParser::buildList(MarkdownNode* list, int32_t first, int32_t last) {
    MarkdownParseResult result;
    const int32_t kind = kindAt(first);
    const int32_t indent = indentAt(first);
    // Item lines: the indent of the list and its kind, or any list kind
    // until the first blank line of the range. They are counted first, then
    // found again one by one as the items are built, rather than listed: a
    // list may have millions.
    bool blankMet = false;
    auto isItem = [&](int32_t i) {
        const int32_t lineKind = kindAt(i);
        if (lineKind == MD_BLNK) blankMet = true;
        return indentAt(i) == indent && (lineKind == kind || (!blankMet && isListKind(lineKind)));
    };
    int32_t itemCount = 0;
    int32_t bLines = 0;
    for (int32_t i = first; i <= last; ++i) {
        if (isBLine(kindAt(i))) ++bLines;
        if (isItem(i)) ++itemCount;
    }
    if (itemCount == 0) {
        fail(result, kMarkdownBadBlock, static_cast<uint32_t>(first) + 1, 0);
        return result;
    }
    const uint32_t textKind = (bLines >= 1 && bLines >= itemCount - 1) ? MD_PAR : MD_PLN;
    const char join = static_cast<char>(joinChar & 0xff);
    // The scan for the next item line goes on from where the last one
    // stopped, with the blank line seen so far.
    blankMet = false;
    int32_t scan = first;
    auto nextItem = [&]() {
        for (; scan <= last; ++scan)
            if (isItem(scan)) return scan++;
        return last + 1;
    };
    int32_t following = nextItem();
    for (int32_t n = 0; n < itemCount; ++n) {
        const int32_t s = following;
        following = nextItem();
        const int32_t t = following - 1;
        work.clear();
        work.append(lineAt(s).content);
        int32_t end = s;
        while (end + 1 <= t && kindAt(end + 1) == MD_PLN) {
            ++end;
            if (!work.empty()) work.appendN(&join, 1);
            work.append(lineAt(end).content);
        }
        MarkdownNode* item = newNode(MD_LI, static_cast<uint32_t>(s));
        const bool streamed = streaming(list);
        if (streamed) openContainer(item);
        MarkdownNode* text = newNode(textKind, static_cast<uint32_t>(s));
        if (streamed && !work.empty())
            text->borrowText(work.data(), static_cast<uint32_t>(work.length()));
        else if (!work.empty())
            text->setText(*arena_, work.view());
        attach(item, text);
        MarkdownParseResult inner;
        if (end < t) inner = buildBlocks(item, end + 1, t);
        merge(result, inner);
        if (mode == 0 && inner.status) {  // the item is dropped
            if (streamed) closeContainer(Close::Drop);
            break;
        }
        if (streamed)
            closeContainer(Close::Keep);
        else
            list->appendChild(*arena_, item);
        if (inner.status && mode != 2) break;
    }
    return result;
}

MarkdownParseResult MarkdownParser::buildQuote(MarkdownNode* parent, int32_t first, int32_t last,
                                               int32_t& consumed) {
    MarkdownParseResult result;
    int32_t end = first;
    while (end < lineCount_ && kindAt(end) == MD_BLKQ) ++end;
    consumed = end - 1;
    // Each level is a parser of its own on the stack: a line of a million
    // '>' would exhaust it, so nesting stops at a depth no real text reaches.
    if (quoteDepth_ >= kMaxQuoteDepth) {
        attach(parent, newNode(MD_BLKQ, static_cast<uint32_t>(first)));
        fail(result, kMarkdownBadBlock, static_cast<uint32_t>(first) + 1, 0);
        return result;
    }
    MarkdownParser nested;
    nested.quoteDepth_ = quoteDepth_ + 1;
    nested.listDepth_ = listDepth_;
    nested.init({flags, mode, 2, joinChar, debugSink});
    nested.runInlinePass = false;
    nested.arena_ = arena_;
    // Rendering as it parses, the quote is open while its level is built,
    // and the level builds its children straight into it.
    const bool streamed = streaming(parent);
    if (streamed) {
        MarkdownNode* quote = newNode(MD_BLKQ, static_cast<uint32_t>(first));
        openContainer(quote);
        nested.root_ = quote;
        nested.stream_ = stream_;
        nested.lineOffset_ = lineOffset_ + static_cast<uint32_t>(first);
    }
    // The builders of every level share one scratch buffer: none holds text
    // in it across a nested build.
    std::swap(nested.work, work);
    MarkdownParseResult inner;
    try {
        inner = nested.parseQuoteLines(*this, first, last, end);
    } catch (...) {
        std::swap(nested.work, work);
        throw;
    }
    std::swap(nested.work, work);
    if (streamed) {
        nested.root_ = nullptr;
        closeContainer(inner.status == 0 || mode == 2 ? Close::Keep : Close::Empty);
        if (inner.status) {
            if (inner.line != kAllOnes) inner.line += static_cast<uint32_t>(first);
            merge(result, inner);
        }
        return result;
    }
    MarkdownNode* quote;
    if (inner.status == 0 || mode == 2) {
        quote = nested.root_;
        nested.root_ = nullptr;
        // Nested lines count from the quote's first line.
        for (int32_t i = 0; i < quote->childCount(); ++i) shiftLines(quote->child(i), static_cast<uint32_t>(first));
        quote->line = static_cast<uint32_t>(first);
        quote->kind = MD_BLKQ;
    } else {
        quote = newNode(MD_BLKQ, static_cast<uint32_t>(first));
    }
    parent->appendChild(*arena_, quote);
    if (inner.status) {
        if (inner.line != kAllOnes) inner.line += static_cast<uint32_t>(first);
        merge(result, inner);
    }
    return result;
}

// A quote's text is the rest of each of its lines after the marker, one line
// each, and a blank line after them. Rather than copying that text and
// splitting it again, the level reads it where it stands: the records of the
// outer table from `first` (the quote's first line) to `end` (the line after
// it) are classified again in place, with this level's indentation unit, and
// serve as this level's table, whose fence lines are listed anew.
// The outer builders go on after the outer range, which ends at `last`, and
// read of the lines up to there only the kind of the last one (a block quote
// line); the records after `last` are kept aside and put back: a quote may
// run past the range it started in (a quote line less indented than the list
// item it continues), and the outer builders then read those lines again.
// The whole nesting thus reads each line once per level, without copies of
// its text.
MarkdownParseResult MarkdownParser::parseQuoteLines(MarkdownParser& outer, int32_t first, int32_t last,
                                                    int32_t end) {
    MarkdownParseResult result;
    outermost_ = outer.outermost_;
    outermostLine_ = outer.outermostLine_ + first;
    const int32_t count = end - first + 1;
    const int32_t keptFrom = std::min(std::max(first, last + 1), end);
    std::vector<LineRecord> kept(outer.lines_ + keptFrom, outer.lines_ + end + 1);
    // Each record is read (its content found) before it is overwritten.
    sourceView_ = outer.sourceView_;
    lines_ = outer.lines_ + first;
    lineCount_ = count;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const std::string_view content = outer.lineAt(first + i).content;
        LineRecord record = splitLine(content);
        record.start = content.data() ? static_cast<uint32_t>(content.data() - sourceView_.data()) : 0;
        lines_[i] = record;
    }
    lines_[count - 1] = {0, MD_BLNK};
    indexFences();
    if (debugSink) dumpLines();
    if (flags & 2) checkEncoding(result);
    const bool encodingFailed = result.status != 0;

    work.clear();
    if (root_ == nullptr) root_ = newNode(MD_DOC, kAllOnes);
    if (!(encodingFailed && mode == 2)) merge(result, buildBlocks(root_, 0, lineCount_ - 1));
    if (debugSink) dumpTree("\n\n============ Topology Tree: ============\n\n");

    lines_ = nullptr;
    lineCount_ = 0;
    for (int32_t i = first; i < keptFrom; ++i) outer.lines_[i].kindIndent = (outer.lines_[i].kindIndent & ~31u) | MD_BLKQ;
    std::copy(kept.begin(), kept.end(), outer.lines_ + keptFrom);
    return result;
}

namespace {

// Calls `visit` with each cell of a table row's content, trimmed, left to
// right: a bar ends a cell (not one after a backslash), and the rest after
// the last bar is a cell when it is not blank.
template <typename Visit>
void forEachTableCell(std::string_view content, Visit&& visit) {
    size_t start = 0;
    size_t at = 0;
    while (at < content.size()) {
        const char c = content[at];
        if (c == '\\') {
            at += 2;
            continue;
        }
        if (c == '|') {
            visit(trimSpan(content.substr(start, at - start), kWhite));
            start = at + 1;
        }
        ++at;
    }
    if (start < content.size()) {
        std::string_view rest = trimSpan(content.substr(start), kWhite);
        if (!rest.empty()) visit(rest);
    }
}

}  // namespace

void MarkdownParser::splitTableRow(std::string_view content, std::vector<std::string_view>& cells) {
    cells.clear();
    forEachTableCell(content, [&](std::string_view cell) { cells.push_back(cell); });
}

namespace {

// Alignment of a separator cell, or -1 when the cell is not one.
int32_t separatorAlignment(std::string_view cell) {
    if (cell.empty()) return -1;
    size_t from = 0;
    size_t to = cell.size();
    const bool leading = cell[0] == ':';
    const bool trailing = cell.size() > 1 && cell.back() == ':';
    if (leading) ++from;
    if (trailing) --to;
    if (from >= to) return -1;
    for (size_t i = from; i < to; ++i)
        if (cell[i] != '-') return -1;
    if (leading && trailing) return 3;
    if (leading) return 1;
    if (trailing) return 2;
    return 0;
}

}  // namespace

namespace {

int64_t subtreeTextLength(const MarkdownNode* node) {
    int64_t length = node->kind == MD_LINK ? 0 : node->text.length();
    for (int32_t i = 0; i < node->childCount(); ++i) length += subtreeTextLength(node->child(i));
    return length;
}

}  // namespace

MarkdownParseResult MarkdownParser::buildTable(MarkdownNode* parent, int32_t first, int32_t last,
                                               int32_t& consumed) {
    (void)last;
    MarkdownParseResult result;
    int32_t end = first;
    while (end < lineCount_ && kindAt(end) == MD_TABL) ++end;
    consumed = end - 1;
    const int32_t rowCount = end - first;

    // The rows are split again for each step rather than held: a table of
    // millions of cells would otherwise hold a record of each twice.
    int32_t separator = -1;
    std::vector<int8_t> alignments;
    for (int32_t r = 0; r < rowCount && separator < 0; ++r) {
        const std::string_view content = lineAt(first + r).content;
        bool isSeparator = true;
        forEachTableCell(content, [&](std::string_view cell) {
            if (separatorAlignment(cell) < 0) isSeparator = false;
        });
        if (isSeparator) {
            separator = r;
            forEachTableCell(content, [&](std::string_view cell) {
                alignments.push_back(static_cast<int8_t>(separatorAlignment(cell)));
            });
        }
    }

    if (mode == 0) {
        bool uneven = false;
        for (int32_t r = 0; r < rowCount && !uneven; ++r) {
            if (r == separator) continue;
            size_t cells = 0;
            forEachTableCell(lineAt(first + r).content, [&](std::string_view) { ++cells; });
            if (cells != alignments.size()) uneven = true;
        }
        if (separator <= 0 || uneven) {
            work.clear();
            const char join = static_cast<char>(joinChar & 0xff);
            for (int32_t r = 0; r < rowCount; ++r) {
                if (r) work.appendN(&join, 1);
                work.append(rawAt(first + r));
            }
            MarkdownNode* node = newNode(MD_PLN, static_cast<uint32_t>(first));
            node->setText(*arena_, work.view());
            attach(parent, node);
            fail(result, kMarkdownBadBlock, static_cast<uint32_t>(first) + 1, 0);
            return result;
        }
    }

    // A cell as the tree holds it before the inline pass.
    auto makeCell = [&](std::string_view cell, bool inHead, int32_t r, size_t column) {
        MarkdownNode* node = newNode(inHead ? MD_TH : MD_TD, static_cast<uint32_t>(first + r));
        if (!cell.empty()) {
            node->setText(*arena_, cell);
            node->unescapeIn(CharSet("|"));
        }
        node->align = column < alignments.size() ? alignments[column] : 0;
        return node;
    };

    if (streaming(parent)) {
        // The column widths come first: each cell is made and run through
        // the inline pass once to measure what it renders, keeping only the
        // widths (what tableColumnWidths measures in the finished tree),
        // then made again and rendered row by row.
        // A table without head rows fails (its head is empty) outside mode
        // 2: nothing of it is rendered, and it is not measured.
        const int32_t headRows = separator >= 0 ? separator : 0;
        if (headRows == 0 && mode != 2) stream_->failed = true;
        AllocVector<int32_t> widths;
        bool haveWidths = !stream_->failed;
        for (int32_t r = 0; r < rowCount && haveWidths; ++r) {
            if (r == separator) continue;
            const bool inHead = separator >= 0 && r < separator;
            size_t column = 0;
            forEachTableCell(lineAt(first + r).content, [&](std::string_view cell) {
                const MarkdownArena::Mark mark = arena_->mark();
                MarkdownNode* node = makeCell(cell, inHead, r, column);
                MarkdownTally tally;
                (void)finalizeNode(node, 0, &tally);
                const int64_t length = tally.textLength();
                arena_->rewind(mark);
                const int32_t clamped = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
                if (!haveWidths) return;
                if (static_cast<int64_t>(column) >= widths.count() &&
                    !widths.resize(static_cast<int32_t>(column) + 1)) {
                    haveWidths = false;
                    return;
                }
                if (clamped > widths[static_cast<int32_t>(column)]) widths[static_cast<int32_t>(column)] = clamped;
                ++column;
            });
        }
        if (!haveWidths) widths.clear();
        MarkdownNode* table = newNode(MD_TABL, static_cast<uint32_t>(first));
        openContainer(table, 0, &widths);
        auto section = [&](uint32_t kind, int32_t from, int32_t to, bool inHead) {
            openContainer(newNode(kind, static_cast<uint32_t>(first)));
            for (int32_t r = from; r < to; ++r) {
                if (r == separator) continue;
                int32_t cells = 0;
                forEachTableCell(lineAt(first + r).content, [&](std::string_view) { ++cells; });
                MarkdownNode* row = newNode(MD_TR, static_cast<uint32_t>(first + r));
                openContainer(row, cells);
                size_t column = 0;
                forEachTableCell(lineAt(first + r).content, [&](std::string_view cell) {
                    attach(row, makeCell(cell, inHead, r, column));
                    ++column;
                });
                closeContainer(Close::Keep);
            }
            closeContainer(Close::Keep);
        };
        section(MD_THDR, 0, headRows, true);
        section(MD_TBDY, headRows, rowCount, false);
        closeContainer(Close::Keep);
        return result;
    }

    MarkdownNode* table = newNode(MD_TABL, static_cast<uint32_t>(first));
    MarkdownNode* head = newNode(MD_THDR, static_cast<uint32_t>(first));
    MarkdownNode* body = newNode(MD_TBDY, static_cast<uint32_t>(first));
    table->appendChild(*arena_, head);
    table->appendChild(*arena_, body);
    for (int32_t r = 0; r < rowCount; ++r) {
        if (r == separator) continue;
        const bool inHead = separator >= 0 && r < separator;
        MarkdownNode* row = newNode(MD_TR, static_cast<uint32_t>(first + r));
        size_t column = 0;
        forEachTableCell(lineAt(first + r).content, [&](std::string_view cell) {
            row->appendChild(*arena_, makeCell(cell, inHead, r, column));
            ++column;
        });
        (inHead ? head : body)->appendChild(*arena_, row);
    }
    parent->appendChild(*arena_, table);
    return result;
}

// ---------------------------------------------------------------- column widths

bool MarkdownParser::tableColumnWidths(AllocVector<int32_t>& widths, const MarkdownNode* table) {
    if (table == nullptr) return true;
    for (int32_t part = 0; part < table->childCount(); ++part) {
        const MarkdownNode* section = table->child(part);
        for (int32_t r = 0; r < section->childCount(); ++r) {
            const MarkdownNode* row = section->child(r);
            if (row->childCount() > widths.count() && !widths.resize(row->childCount())) return false;
            for (int32_t c = 0; c < row->childCount(); ++c) {
                const int64_t length = subtreeTextLength(row->child(c));
                const int32_t clamped = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
                if (clamped > widths[c]) widths[c] = clamped;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- dumps

void MarkdownParser::dumpLines() {
    for (int32_t i = 0; i < lineCount_; ++i) {
        const MarkdownLine line = lineAt(i);
        debugSink->appendFormat("%-4d : [", i);
        debugSink->append(markdownKindLabel(static_cast<uint32_t>(line.kind)));
        debugSink->appendFormat("] (%-4d)", extentUpTo(i, lineCount_ - 1));
        if (!line.content.empty()) {
            debugSink->append(" ");
            debugSink->append(line.content);
        }
        debugSink->append("\n");
    }
}

namespace {

void dumpNode(StringBuffer& sink, const MarkdownNode* node, int depth) {
    for (int i = 0; i < depth; ++i) sink.append("|     ");
    sink.append("+[");
    sink.append(markdownKindLabel(node->kind));
    sink.append("]");
    if (!node->text.empty()) {
        sink.append(" : ");
        sink.append(node->text.view());
    }
    sink.append("\n");
    for (int32_t i = 0; i < node->childCount(); ++i) dumpNode(sink, node->child(i), depth + 1);
}

}  // namespace

void MarkdownParser::dumpTree(const char* title) {
    debugSink->append(title);
    if (root_) dumpNode(*debugSink, root_, 0);
    debugSink->append("\n\n");
}

// ---------------------------------------------------------------- walk

void MarkdownParser::translate(ZGMTranslator& translator) {
    if (!root_) return;
    translator.reserve(static_cast<uint32_t>(work.getChunkSize()));
    walkNode(root_, translator);
}

void MarkdownParser::walkNode(const MarkdownNode* node, ZGMTranslator& translator) {
    emitBegin(node, translator);
    if (node->kind != MD_LINK && !node->text.empty()) translator.text(node->text.c_str());
    for (int32_t i = 0; i < node->childCount(); ++i) walkNode(node->child(i), translator);
    emitEnd(node, translator);
}

void MarkdownParser::emitBegin(const MarkdownNode* node, ZGMTranslator& translator) {
    const uint32_t kind = node->kind;
    switch (kind) {
        case MD_DOC: translator.beginDocument(); break;
        case MD_PAR: translator.beginParagraph(); break;
        case MD_ICBK: translator.beginCode(1); break;
        case MD_BOLD: translator.beginStrong(); break;
        case MD_ITAL: translator.beginEmphasis(); break;
        case MD_UNLI: translator.beginList(0); break;
        case MD_OLNU: translator.beginList(1); break;
        case MD_OLAL: translator.beginList(2); break;
        case MD_LI: translator.beginListItem(); break;
        case MD_H1:
        case MD_H2:
        case MD_H3:
        case MD_H4:
        case MD_H5:
        case MD_H6: {
            if (headingId_) {
                translator.beginHeading(static_cast<int32_t>(kind) - 11, headingId_);
                break;
            }
            slug_.clear();
            appendHeadingText(slug_, node);
            if (slug_.data()) slug_.shorten(static_cast<int64_t>(makeHeadingSlug(slug_.data())));
            translator.beginHeading(static_cast<int32_t>(kind) - 11, slug_.c_str());
            break;
        }
        case MD_HR: translator.horizontalRule(); break;
        case MD_BLKQ: translator.beginBlockquote(); break;
        case MD_CMPS: translator.beginComposite(); break;
        case MD_CDBK: translator.beginCode(0); break;
        case MD_LINK: translator.beginLink(node->text.c_str()); break;
        case MD_TABL: {
            AllocVector<int32_t> widths;
            if (!tableColumnWidths(widths, node)) widths.clear();
            translator.beginTable(widths);
            break;
        }
        case MD_TR: translator.beginRow(node->childCount()); break;
        case MD_THDR: translator.beginTableHead(); break;
        case MD_TH: translator.beginHeaderCell(node->align); break;
        case MD_TBDY: translator.beginTableBody(); break;
        case MD_TD: translator.beginCell(node->align); break;
        default: break;
    }
}

void MarkdownParser::emitEnd(const MarkdownNode* node, ZGMTranslator& translator) {
    const uint32_t kind = node->kind;
    // A streamed node's count is that of the children it handed on.
    const int32_t count = node->streamed ? node->count : node->childCount();
    switch (kind) {
        case MD_DOC: translator.endDocument(); break;
        case MD_PAR: translator.endParagraph(); break;
        case MD_ICBK: translator.endCode(1); break;
        case MD_BOLD: translator.endStrong(); break;
        case MD_ITAL: translator.endEmphasis(); break;
        case MD_UNLI: translator.endList(0); break;
        case MD_OLNU: translator.endList(1); break;
        case MD_OLAL: translator.endList(2); break;
        case MD_LI: translator.endListItem(); break;
        case MD_H1:
        case MD_H2:
        case MD_H3:
        case MD_H4:
        case MD_H5:
        case MD_H6: translator.endHeading(static_cast<int32_t>(kind) - 11); break;
        case MD_BLKQ: translator.endBlockquote(); break;
        case MD_CMPS: translator.endComposite(); break;
        case MD_CDBK: translator.endCode(0); break;
        case MD_LINK: translator.endLink(node->text.c_str()); break;
        case MD_TABL: translator.endTable(); break;
        case MD_TR: translator.endRow(count); break;
        case MD_THDR: translator.endTableHead(); break;
        case MD_TH: translator.endHeaderCell(node->align); break;
        case MD_TBDY: translator.endTableBody(); break;
        case MD_TD: translator.endCell(node->align); break;
        default: break;
    }
}

// ---------------------------------------------------------------- rendering while parsing

MarkdownParseResult MarkdownParser::parseAndTranslate(const char* text, ZGMTranslator& translator) {
    if (debugSink) {
        MarkdownParseResult result = parse(text);
        if (result.status == 0) translate(translator);
        return result;
    }
    MarkdownParseResult result;
    size_t length = 0;
    if (!acceptableText(text, length, result)) return result;
    root_ = nullptr;
    listDepth_ = 0;
    ownArena_.release();
    StreamState state;
    state.translator = &translator;
    stream_ = &state;
    lineOffset_ = 0;
    // Whatever happens, no tree and no line table stay behind.
    struct Cleanup {
        MarkdownParser& parser;
        ~Cleanup() {
            parser.stream_ = nullptr;
            parser.root_ = nullptr;
            parser.ownArena_.release();
            parser.lineStorage_.reset();
            parser.lines_ = nullptr;
            parser.lineCount_ = 0;
            std::string().swap(parser.source_);
            parser.sourceView_ = {};
            std::vector<int32_t>().swap(parser.fences_);
            std::vector<EncodingFault>().swap(parser.encodingFaults_);
        }
    } cleanup{*this};
    useSource(text, length);
    splitLines();
    if (flags & 2) checkEncoding(result);
    const bool encodingFailed = result.status != 0;
    state.failed = encodingFailed;

    work.clear();
    if (static_cast<int64_t>(length) + 1 > work.getChunkSize()) work.setChunkSize(static_cast<int64_t>(length) + 1);
    translator.reserve(static_cast<uint32_t>(work.getChunkSize()));
    root_ = newNode(MD_DOC, kAllOnes);
    state.open.push_back({root_, arena_->mark(), {}, false});
    root_->streamed = true;
    emitBegin(root_, translator);
    if (!(encodingFailed && mode == 2)) merge(result, buildBlocks(root_, 0, lineCount_ - 1));
    if (!state.failed) emitEnd(root_, translator);
    accountEmpty(root_);
    // parse() runs the inline pass over the tree the line pass left unless
    // that failed in mode 2, where the inline pass cannot fail.
    merge(result, state.inlineResult);
    return result;
}

void MarkdownParser::attach(MarkdownNode* parent, MarkdownNode* child, bool unescape) {
    if (!streaming(parent)) {
        parent->appendChild(*arena_, child, unescape);
        return;
    }
    StreamState& state = *stream_;
    if (unescape) child->unescapeText();
    if (lineOffset_) shiftLines(child, lineOffset_);
    // After the inline pass's first failure in mode 0, parse() leaves the
    // rest unchecked; what is rendered then is discarded anyway.
    if (!state.halted) {
        // Once a failure is certain the inline pass still runs, for the
        // status, into a translator that renders nothing.
        MarkdownTally discard;
        const MarkdownParseResult inner = finalizeNode(child, 0, state.failed ? &discard : state.translator);
        merge(state.inlineResult, inner);
        if (inner.status) state.failed = true;
        if (inner.status && mode == 0) state.halted = true;
    }
    ++parent->count;
    arena_->rewind(state.open.back().mark);
}

void MarkdownParser::openContainer(MarkdownNode* node, int32_t cellCount, const AllocVector<int32_t>* widths) {
    StreamState& state = *stream_;
    node->line += lineOffset_;
    node->streamed = true;
    if (!state.failed) {
        if (node->kind == MD_TABL)
            state.translator->beginTable(*widths);
        else if (node->kind == MD_TR)
            state.translator->beginRow(cellCount);
        else
            emitBegin(node, *state.translator);
    }
    state.open.push_back({node, arena_->mark(), state.inlineResult, state.halted});
}

void MarkdownParser::closeContainer(Close how) {
    StreamState& state = *stream_;
    const OpenContainer closing = state.open.back();
    state.open.pop_back();
    MarkdownNode* node = closing.node;
    if (how != Close::Keep) {
        // Its children are not in parse()'s tree: their failures go.
        state.inlineResult = closing.inlineResult;
        state.halted = closing.halted;
        node->count = 0;
    }
    if (!state.failed) emitEnd(node, *state.translator);
    if (how != Close::Drop) {
        accountEmpty(node);
        ++state.open.back().node->count;
    }
    arena_->rewind(state.open.back().mark);
}

void MarkdownParser::accountEmpty(const MarkdownNode* node) {
    StreamState& state = *stream_;
    if (node->count != 0 || state.halted || mode == 2 || node->kind == MD_TH || node->kind == MD_TD) return;
    fail(state.inlineResult, kMarkdownEmpty, node->line + 1, 0);
    state.failed = true;
    if (mode == 0) state.halted = true;
}
