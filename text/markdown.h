// The installer's markdown dialect ("ZyndoMarkdown"): the parser that turns
// a description text into a block tree of MarkdownNode records, the inline
// pass that splits block texts into strong, emphasis, code and link spans,
// and the heading-id rules shared with the translators.
//
// Callers (the console page display, the GUI text views and the scrolling
// text dialog) make one parser on the stack, parse one text, hand the tree
// to a translator (zgm_translator.h) and destroy the parser:
//
//     MarkdownParser parser;
//     parser.init({1, 1, 4, 32, nullptr});
//     MarkdownParseResult result = parser.parse(text);
//     if (result.status == 0) parser.translate(translator);
//     parser.destroy();
//
// or, rendering while parsing (parseAndTranslate), without ever holding the
// whole tree:
//
//     MarkdownParseResult result = parser.parseAndTranslate(text, translator);
//     if (result.status != 0) { /* discard what the translator received */ }
//
// A nonzero status means the text is not shown as markdown; a failed parse
// may leave a partial tree, which callers do not translate. The dialect
// differs from common markdown on purpose (indentation units, list grouping,
// table rules, underscores); the rules are in the .cpp files beside this
// header. One parser is used by one thread; the static tables here are
// constant-initialised and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/charset.h"
#include "foundation/containers.h"
#include "foundation/refstring.h"
#include "foundation/string_buffer.h"

class ZGMTranslator;

// Node kinds; the values are fixed (they are also the line kinds of the line
// table and appear in the debug dumps).
enum MarkdownNodeKind : uint32_t {
    MD_NONE = 0,
    MD_BLNK = 1,   // blank line (line kind only)
    MD_DOC = 2,    // document root
    MD_PLN = 3,    // plain text; a text block without paragraph wrapping
    MD_PAR = 4,    // paragraph
    MD_ICBK = 5,   // inline code span
    MD_BOLD = 6,   // strong span
    MD_ITAL = 7,   // emphasis span
    MD_UNLI = 8,   // bullet list / bullet item line
    MD_OLNU = 9,   // numbered list / numbered item line
    MD_OLAL = 10,  // alphabetic list / alphabetic item line
    MD_LI = 11,    // list item
    MD_H1 = 12,
    MD_H2 = 13,
    MD_H3 = 14,
    MD_H4 = 15,
    MD_H5 = 16,
    MD_H6 = 17,
    MD_SETEXT_H1 = 18,  // '=' underline (line kind only)
    MD_SETEXT_H2 = 19,  // '-' underline (line kind only)
    MD_HR = 20,         // horizontal rule
    MD_BLKQ = 21,       // block quote
    MD_CMPS = 22,       // composite: plain text split into inline spans
    MD_CDBK = 23,       // code block; code-fence line kind
    MD_LINK = 24,       // link: text = target, one plain child = link text
    MD_TABL = 25,       // table; table-row line kind
    MD_TR = 26,         // table row
    MD_THDR = 27,       // table head
    MD_TH = 28,         // header cell
    MD_TBDY = 29,       // table body
    MD_TD = 30,         // data cell
};
inline constexpr uint32_t kMarkdownKindCount = 31;

// Four-character labels of the kinds, indexed by kind (dumps and tests).
inline constexpr const char* markdownKindLabels[kMarkdownKindCount] = {
    "NONE", "BLNK", "DOC ", "PLN ", "PAR ", "ICBK", "BOLD", "ITAL", "UNLI", "OLNU", "OLAL",
    " LI ", " H1 ", " H2 ", " H3 ", " H4 ", " H5 ", " H6 ", "=H1=", "-H2-", " HR ", "BLKQ",
    "CMPS", "CDBK", "LINK", "TABL", " TR ", "THDR", " TH ", "TBDY", " TD ",
};

// The label of a kind; "NONE" for a value outside the table.
const char* markdownKindLabel(uint32_t kind) noexcept;

// Character classes of the dialect.
namespace markdown_chars {
inline constexpr CharSet kInlineMarker{"*<>[]_`"};
inline constexpr CharSet kEscapable{"#()*+-.<>[\\]_`|"};
inline constexpr CharSet kWhite{" \t\n\v\f\r"};
inline constexpr CharSet kWord = [] {
    CharSet set;
    set.addRange('a', 'z').addRange('A', 'Z').addRange('0', '9').addRange(0x80, 0xff);
    return set;
}();
inline constexpr CharSet kSlug = CharSet(kWord).add("-_");
inline constexpr CharSet kSeparatorCell{"-:"};
// A blank character of the line pass: the blank or a byte 9-13.
inline constexpr bool isBlank(char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }
}  // namespace markdown_chars

// Span bits of the inline pass (inherited sets and InlineMarkerMatch::spanBits).
inline constexpr uint32_t kSpanStrongStar = 1;
inline constexpr uint32_t kSpanStrongUnderscore = 2;
inline constexpr uint32_t kSpanEmphasisStar = 4;
inline constexpr uint32_t kSpanEmphasisUnderscore = 8;
inline constexpr uint32_t kSpanCode = 16;
inline constexpr uint32_t kSpanLink = 32;

// Status bits of MarkdownParseResult.
inline constexpr uint8_t kMarkdownNullText = 1;     // null text
inline constexpr uint8_t kMarkdownEmpty = 2;        // empty text, range, block, link part; text too long
inline constexpr uint8_t kMarkdownBadShape = 4;     // mode 0: link of the wrong shape
inline constexpr uint8_t kMarkdownBadBlock = 8;     // unexpected line kind, list without items, bad table (mode 0)
inline constexpr uint8_t kMarkdownUnclosed = 16;    // mode 0: marker without closer, span in a span of its kind
inline constexpr uint8_t kMarkdownBadEncoding = 32; // invalid UTF-8 (flag bit 1)

struct MarkdownParserOptions {
    uint32_t flags = 1;    // 1: alphabetic list items; 2: validate UTF-8
    int32_t mode = 1;      // 0 strict, 1 normal, 2 keep going
    int32_t tabWidth = 4;  // blanks per indentation unit
    uint32_t joinChar = ' ';       // low byte joins the lines of a paragraph
    StringBuffer* debugSink = nullptr;  // receives the line table and tree dumps; may be null
};

// The result of a parse. line and column mean something only with a nonzero
// status: those of the failure with the smallest line (then column).
struct MarkdownParseResult {
    uint8_t status = 0;
    uint32_t line = 0;    // 1-based
    uint32_t column = 0;
};

// One line as the builders read it (the table itself keeps 8 bytes a line).
// raw and content are views into the parser's copy of the source and live
// only during the parse.
struct MarkdownLine {
    std::string_view raw;      // the whole line; null data for a blank line
    std::string_view content;  // from the classifier; null data when there is none
    int32_t kind = MD_NONE;
    int32_t indent = 0;
};

// Storage of one parse: nodes, their texts and child arrays are carved from
// slabs that are freed together when the parser parses again or is
// destroyed. A parse of a large text thus costs a few allocations instead of
// several per node. Texts are packed byte by byte, apart from the records,
// which keep a pointer's alignment. Released slabs are kept for the next
// parse, up to 8 MB for the whole process, so that a large text does not pay
// a page fault per page of its tree every time it is shown.
class MarkdownArena {
public:
    MarkdownArena() = default;
    MarkdownArena(const MarkdownArena&) = delete;
    MarkdownArena& operator=(const MarkdownArena&) = delete;
    ~MarkdownArena() { release(); }

    // `size` bytes aligned for a pointer; throws std::bad_alloc
    // when memory runs out.
    void* allocate(size_t size);
    // A NUL-terminated copy of `text`, not aligned.
    char* copyText(std::string_view text);
    // A block of `size` bytes that may grow: null `block` makes one, any
    // other (from this function) is resized, moving its content when it
    // must. Freed with the arena. Throws std::bad_alloc.
    void* resizeLarge(void* block, size_t size);
    // Frees every slab.
    void release() noexcept;

    // A point in the arena's history: rewind(mark) frees everything
    // allocated after mark() was taken (slabs, texts, records and large
    // blocks alike) and keeps what came before. A large block made before the
    // mark and resized after it stays.
    struct Mark {
        void* slabs = nullptr;
        size_t slabBytes = 0;
        char* recordsCursor = nullptr;
        char* recordsEnd = nullptr;
        char* textsCursor = nullptr;
        char* textsEnd = nullptr;
        uint64_t largeSerial = 0;
    };
    Mark mark() const noexcept;
    void rewind(const Mark& mark) noexcept;

private:
    struct Slab {
        Slab* next;
        size_t size;
    };
    struct Region {
        char* cursor = nullptr;
        char* end = nullptr;
    };
    // `size` bytes from `region`, from a new slab when it has no room.
    char* carve(Region& region, size_t size);
    // A kept slab of at least `size` bytes, taken off the spare list; null
    // when none is that large.
    Slab* takeSpare(size_t size) noexcept;
    static void freeSlabs(Slab* slabs) noexcept;
    struct LargeBlock {
        LargeBlock* previous;
        LargeBlock* next;
        uint64_t serial;  // order of making: the newest block is first in the list
    };
    Slab* slabs_ = nullptr;
    Slab* spare_ = nullptr;  // slabs given back by rewind, for reuse
    size_t slabBytes_ = 0;  // in slabs so far
    LargeBlock* large_ = nullptr;
    uint64_t largeSerial_ = 0;
    Region records_;
    Region texts_;
};

// A node's text: NUL-terminated bytes in the parser's arena, or none (null).
// Packed to twelve bytes, so that a node takes 32.
class __attribute__((packed, aligned(4))) MarkdownText {
public:
    bool isNull() const noexcept { return data_ == nullptr; }
    bool empty() const noexcept { return length_ == 0; }
    int32_t length() const noexcept { return static_cast<int32_t>(length_); }
    const char* data() const noexcept { return data_; }
    // The text, "" when there is none.
    const char* c_str() const noexcept { return data_ ? data_ : ""; }
    std::string_view view() const noexcept { return {c_str(), length_}; }
    std::string str() const { return std::string(view()); }
    friend bool operator==(const MarkdownText& a, std::string_view b) noexcept { return a.view() == b; }

private:
    friend class MarkdownNode;
    char* data_ = nullptr;
    uint32_t length_ = 0;
};

// One node of the tree, 32 bytes: a large text makes millions of them.
class MarkdownNode {
public:
    // A node in `arena`; nodes are never freed one by one: the arena frees a
    // whole tree at once.
    static MarkdownNode* make(MarkdownArena& arena, uint32_t kind, uint32_t line);

    int32_t childCount() const noexcept { return count; }
    MarkdownNode* child(int32_t index) const noexcept { return count == 1 ? children_.single : children_.array[index]; }
    // Appends `node`; with `unescape` its text loses its backslash escapes
    // first. A single child is held in the node itself; from two on, the
    // child array lives in `arena`, the arena of the tree, and doubles when
    // full (its capacity is the power of two from `count`).
    void appendChild(MarkdownArena& arena, MarkdownNode* node, bool unescape = false);
    // Removes backslash escapes from the text once (a backslash before an
    // escapable character is dropped, a doubled backslash becomes one).
    void unescapeText();
    // Removes the backslashes before members of `set` (a doubled backslash
    // becomes one when the backslash is in the set).
    void unescapeIn(const CharSet& set);
    // The text becomes a copy of `text` in `arena`; null data gives no text.
    void setText(MarkdownArena& arena, std::string_view text);
    // The text becomes the `length` bytes at `data` without a copy: they
    // must be followed by a NUL, may be changed by the node (unescaping) and
    // must outlive it. Rendering while parsing hands a block its text in the
    // scratch buffer this way, and a split text its last part.
    void borrowText(char* data, uint32_t length) noexcept {
        text.data_ = data;
        text.length_ = length;
    }
    void clearText() noexcept { text = MarkdownText(); }

    MarkdownText text;
    uint32_t line;  // 0-based; all ones for the root

private:
    // The only child, or from two on the array of `count` children.
    union Children {
        MarkdownNode* single;
        MarkdownNode** array;
    } children_{nullptr};

public:
    // Children; for a container rendered while it is built (`streamed`),
    // the number of children handed on so far, none of which it holds.
    int32_t count = 0;
    uint8_t kind;
    int8_t align = 0;  // cells: 0 none, 1 left, 2 right, 3 centre
    bool unescaped = false;
    bool streamed = false;

private:
    MarkdownNode(uint32_t kind, uint32_t line) noexcept : line(line), kind(static_cast<uint8_t>(kind)) {}
};

// The scanner's answer for one position of an inline text.
struct InlineMarkerMatch {
    uint64_t markerLength = 0;   // 1 or 2; 0 for no match
    uint64_t contentLength = 0;
    uint64_t totalLength = 0;    // whole span; 0 no match; 1 literal character
    uint32_t spanBits = 0;       // kSpan* of the span; 0 literal and no match
    bool emphasisMarker = false; // star or underscore
    bool underscoreMarker = false;
    bool link = false;
    bool code = false;
};

// Remembers, per closer kind, the last closer search of one text, so that
// scanning a text left to right searches each part of it once per kind.
struct InlineScanCache {
    static constexpr int kKinds = 9;
    size_t from[kKinds];
    size_t found[kKinds];  // npos: no deciding position at or after `from`
    bool accepted[kKinds];
    bool valid[kKinds] = {};
};

class MarkdownParser {
public:
    MarkdownParser() = default;
    MarkdownParser(const MarkdownParser&) = delete;
    MarkdownParser& operator=(const MarkdownParser&) = delete;
    ~MarkdownParser() { destroy(); }

    // Copies the options; runs the inline pass after the line pass.
    void init(const MarkdownParserOptions& options);
    // Parses a NUL-terminated text, replacing the previous tree. Null text:
    // status 1; empty or longer than 2,147,483,646 bytes: status 2.
    MarkdownParseResult parse(const char* text);
    // Walks the tree into the translator; nothing without a tree.
    void translate(ZGMTranslator& translator);
    // Parses a text and renders it into `translator` at once: each part of
    // the tree (a block, and inside a list, quote or table each item, child,
    // row and cell; inside a long text each span) goes to the translator as
    // soon as it is complete and is freed, so the memory held is the text,
    // its line table and the part being built rather than the whole tree.
    // With status 0 the translator receives exactly the calls that parse()
    // and translate() make. With a nonzero status (the same status, line and
    // column as parse() gives) it has received part of the text, or nothing
    // for a null or empty text: the caller discards its output. No tree is
    // left (root() is null), except with a debug sink, where this is parse()
    // then translate(), so that the dumps show the whole tree. Throws
    // std::bad_alloc as parse() does; the parser is then empty.
    MarkdownParseResult parseAndTranslate(const char* text, ZGMTranslator& translator);
    // Frees the tree and the scratch buffer. The parser may be init'ed again.
    void destroy();

    // Width of every column of a table node: the largest byte length of the
    // texts of the column's cells (link targets not counted). Grows `widths`
    // with zeros to the widest row; false when memory runs out.
    [[nodiscard]] static bool tableColumnWidths(AllocVector<int32_t>& widths, const MarkdownNode* table);

    // The concatenated texts of a heading's subtree (a link gives its target,
    // then its text).
    static RefString headingText(const MarkdownNode* node);

    // The inline scanner: what starts at `position` of `text`.
    static InlineMarkerMatch scanInlineMarker(std::string_view text, size_t position,
                                              InlineScanCache* cache = nullptr);

    // The tree of the last parse (null before it); owned by the parser.
    const MarkdownNode* root() const noexcept { return root_; }

    // Index of the last line of the block that starts at line `start` of
    // `lines` (only their kinds and indents count); the scan is not bounded
    // by any range being built.
    int32_t blockExtent(const DynArray<MarkdownLine>& lines, int32_t start) const;

    // Internal steps, public for the tests of the dialect's rules.
    MarkdownParseResult finalize(MarkdownNode* node, uint32_t inherited);
    uint8_t parseLink(MarkdownNode* node, std::string_view span);
    static void splitTableRow(std::string_view content, std::vector<std::string_view>& cells);

private:
    // One line of a level's table, 8 bytes: a text of blank lines has as
    // many lines as bytes. The line's text and its content are found again
    // from `start` when a builder needs them (lineAt).
    struct LineRecord {
        uint32_t start;       // offset of the line's text in the source; for a quote level, of its rest after the marker
        uint32_t kindIndent;  // kind in the low 5 bits, indentation units (at most kMaxIndent) above
    };
    static constexpr uint32_t kMaxIndent = (1u << 27) - 1;

    MarkdownParseResult buildBlocks(MarkdownNode* parent, int32_t first, int32_t last);
    MarkdownParseResult buildList(MarkdownNode* list, int32_t first, int32_t last);
    MarkdownParseResult buildQuote(MarkdownNode* parent, int32_t first, int32_t last, int32_t& consumed);
    MarkdownParseResult parseQuoteLines(MarkdownParser& outer, int32_t first, int32_t last, int32_t end);
    MarkdownParseResult buildTable(MarkdownNode* parent, int32_t first, int32_t last, int32_t& consumed);
    int32_t extentUpTo(int32_t start, int32_t limit) const;
    // The text the line table points into: `text` itself, or a copy without
    // its carriage returns when it has any.
    void useSource(const char* text, size_t length);
    void splitLines();
    // The record of a line whose text (without its line feed) is `text`.
    LineRecord splitLine(std::string_view text) const;
    void indexFences();
    // The first fence line after line `line`, -1 when there is none.
    int32_t nextFence(int32_t line) const;
    void checkEncoding(MarkdownParseResult& result);
    void classifyLine(MarkdownLine& line, std::string_view text) const;
    int32_t kindAt(int32_t line) const noexcept { return static_cast<int32_t>(lines_[line].kindIndent & 31); }
    int32_t indentAt(int32_t line) const noexcept { return static_cast<int32_t>(lines_[line].kindIndent >> 5); }
    // A line's text: null data for a blank line.
    std::string_view rawAt(int32_t line) const;
    // The whole record of a line, with its text and content.
    MarkdownLine lineAt(int32_t line) const;
    void dumpLines();
    void dumpTree(const char* title);
    void walkNode(const MarkdownNode* node, ZGMTranslator& translator);
    // The translator calls that open and close `node` (walkNode's halves).
    void emitBegin(const MarkdownNode* node, ZGMTranslator& translator);
    void emitEnd(const MarkdownNode* node, ZGMTranslator& translator);
    // The inline pass of one node; with `emit`, the node is rendered into it
    // as its spans are made, each freed once rendered.
    MarkdownParseResult finalizeNode(MarkdownNode* node, uint32_t inherited, ZGMTranslator* emit);
    // finalize's pass; with `emit`, a node whose text is split is rendered
    // as it is split (`rendered` then becomes true).
    MarkdownParseResult inlinePass(MarkdownNode* node, uint32_t inherited, ZGMTranslator* emit, bool& rendered);

    // Rendering while parsing (parseAndTranslate). Open containers form a
    // stack shared by the quote levels; each remembers the arena mark after
    // it was made, to which the arena goes back once a child is rendered,
    // and the inline pass's failures before it, which a dropped item or an
    // emptied quote gives back.
    enum class Close { Keep, Drop, Empty };
    struct OpenContainer {
        MarkdownNode* node;
        MarkdownArena::Mark mark;
        MarkdownParseResult inlineResult;
        bool halted;
    };
    struct StreamState {
        ZGMTranslator* translator = nullptr;
        MarkdownParseResult inlineResult;  // failures of the inline pass so far
        bool halted = false;               // mode 0: the inline pass stopped at its first failure
        bool failed = false;               // a failure is certain: nothing more is rendered
        std::vector<OpenContainer> open;
    };
    bool streaming(const MarkdownNode* parent) const noexcept { return stream_ && parent->streamed; }
    // Adds a finished `child` to `parent`: into the tree, or, for a streamed
    // parent, through the inline pass to the translator, then freed.
    void attach(MarkdownNode* parent, MarkdownNode* child, bool unescape = false);
    // Renders the opening of `node` (a row announces `cellCount` cells, a
    // table `widths`) and makes it the innermost open container.
    void openContainer(MarkdownNode* node, int32_t cellCount = 0, const AllocVector<int32_t>* widths = nullptr);
    // Renders the closing of the innermost open container and frees it:
    // kept as it is, dropped from its parent, or kept empty (a quote that
    // failed), the inline pass counting it as parse() would.
    void closeContainer(Close how);
    // The inline pass's failure for a container left without children.
    void accountEmpty(const MarkdownNode* node);
    MarkdownNode* newNode(uint32_t kind, uint32_t line) { return MarkdownNode::make(*arena_, kind, line); }

public:
    // Options, in the order of MarkdownParserOptions.
    uint32_t flags = 1;
    int32_t mode = 1;
    int32_t tabWidth = 4;
    uint32_t joinChar = ' ';
    StringBuffer* debugSink = nullptr;
    bool runInlinePass = true;
    StringBuffer work;  // scratch text of every builder

private:
    static constexpr int32_t kMaxQuoteDepth = 64;  // quotes nested deeper fail with status 8
    int32_t quoteDepth_ = 0;
    // Each list level is a few frames of every walk of the tree (building,
    // the inline pass, translating): lists nested deeper, counted through
    // quotes too, fail with status 8 rather than exhaust the stack.
    static constexpr int32_t kMaxListDepth = 256;
    int32_t listDepth_ = 0;
    MarkdownNode* root_ = nullptr;
    MarkdownArena ownArena_;
    MarkdownArena* arena_ = &ownArena_;  // a quote's nested parser builds into its parent's
    // State of one parse: the text the line table points into (a copy when
    // carriage returns had to go), the line table and the fence lines of
    // this level. A quote's nested parser borrows the records of its lines
    // from its parent's table (see parseQuoteLines): the pointer then leads
    // into the parent's storage.
    std::string source_;
    std::string_view sourceView_;
    struct FreeBlock {
        void operator()(void* block) const noexcept { std::free(block); }
    };
    std::unique_ptr<LineRecord, FreeBlock> lineStorage_;  // the outermost level's table
    LineRecord* lines_ = nullptr;
    int32_t lineCount_ = 0;
    std::vector<int32_t> fences_;
    // Invalid UTF-8 (flag bit 2): for each line of the whole text, where its
    // first invalid sequence starts and its column; filled by the outermost
    // parser only when the text has one, so that quote levels report the
    // same failures without validating their lines again.
    struct EncodingFault {
        const char* lineStart = nullptr;  // the line's raw text; null: the line is valid
        uint32_t column = 0;              // characters before the invalid sequence
    };
    std::vector<EncodingFault> encodingFaults_;
    const MarkdownParser* outermost_ = this;
    int32_t outermostLine_ = 0;  // the outermost table's index of line 0 of this table
    StreamState* stream_ = nullptr;  // while rendering as it parses; shared with the quote levels
    uint32_t lineOffset_ = 0;        // added to this level's line numbers for the rendered parts
    StringBuffer slug_{256};         // a heading's id while it is rendered
    // A heading longer than this many bytes is rendered as its inline pass
    // splits it, its id gathered by a first pass (finalizeNode); a shorter
    // one is rendered whole after its pass.
    static constexpr int32_t kLongHeading = 4096;
    const char* headingId_ = nullptr;  // the id of the long heading being rendered
};

// Rewrites a heading text into its id in place and returns the new length:
// characters that are not slug characters are trimmed from both ends, then
// slug characters are kept (A-Z lower-cased), each run of blank characters
// becomes one '-', and everything else is dropped. "Hello, World!" gives
// "hello-world". A null text gives 0.
size_t makeHeadingSlug(char* text);
// The same on a string.
void makeHeadingSlug(RefString& text);

// Appends the node's text and, depth first, the texts of its subtree (what
// MarkdownParser::headingText returns).
void appendHeadingText(StringBuffer& buffer, const MarkdownNode* node);
