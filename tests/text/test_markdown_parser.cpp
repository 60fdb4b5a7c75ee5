// The line pass of the markdown dialect: classification, block extents,
// text blocks and headings, lists, quotes, code fences, tables, status bits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/string_buffer.h"
#include "markdown_test_util.h"
#include "tests/support/cpu_time.h"
#include "text/markdown.h"

namespace {

// A text and the tree it must give, in the notation of compactTree. The tests that use it parse in
// mode 1 and expect status 0.
struct TreeCase {
    const char* label;
    const char* text;
    // Bit 1 admits alphabetic lists: without it "a. first" is a paragraph. Bit 2 is set where
    // invalid UTF-8 is to be reported.
    uint32_t flags;
    std::string tree;
};

// Setext headings against rules, PAR against PLN, lists, nesting and lazy
// continuation, quotes and code fences, all in mode 1.
TEST(MarkdownParser, BlockStructure) {
    // A final line feed leaves an empty last line, which counts as a blank one and so helps to
    // decide between PAR and PLN. One blank against one or two items makes the items paragraphs;
    // against three they stay PLN. A list takes its kind from its first item and accepts other
    // markers until a blank line. Dashes are a heading's underline directly below text, and a rule
    // after a blank line.
    const TreeCase cases[] = {
        {"setext H1", "Title\n=====\n", 1, "DOC[H1'Title']"},
        {"setext H2 joins its lines", "one\ntwo\n---\n", 1, "DOC[H2'one two']"},
        {"dashes after a blank are a rule", "text\n\n---\n", 1, "DOC[PAR'text',HR]"},
        {"stars make a rule", "***\n", 1, "DOC[HR]"},
        {"underscores make a rule", "___\n", 1, "DOC[HR]"},
        {"atx heading", "# Title", 1, "DOC[H1'Title']"},
        {"atx keeps trailing hashes", "### Title ##", 1, "DOC[H3'Title ##']"},
        {"no blank after hash", "#Title", 1, "DOC[PAR'#Title']"},
        {"seven hashes", "####### word", 1, "DOC[PAR'####### word']"},
        {"text before a list is PLN", "text\n- item\n", 1, "DOC[PLN'text',UNLI[LI[PAR'item']]]"},
        {"text before a blank is PAR", "text\n\n- item\n", 1, "DOC[PAR'text',UNLI[LI[PAR'item']]]"},
        {"two plain lines join", "one\ntwo\n", 1, "DOC[PAR'one two']"},
        {"numbers and bullets mix before a blank", "1. one\n- two\n", 1,
         "DOC[OLNU[LI[PAR'one'],LI[PAR'two']]]"},
        {"a blank splits mixed lists", "1. one\n\n- two\n", 1, "DOC[OLNU[LI[PAR'one']],UNLI[LI[PAR'two']]]"},
        {"one blank for two items: PAR", "- a\n- b\n\ntext\n", 1, "DOC[UNLI[LI[PAR'a'],LI[PAR'b']],PAR'text']"},
        {"one blank for three items: PLN", "- a\n- b\n- c\n\ntext\n", 1,
         "DOC[UNLI[LI[PLN'a'],LI[PLN'b'],LI[PLN'c']],PAR'text']"},
        {"lazy continuation", "- a\n  b\n", 1, "DOC[UNLI[LI[PAR'a b']]]"},
        {"nested list", "- a\n    - b\n", 1, "DOC[UNLI[LI[PAR'a',UNLI[LI[PAR'b']]]]]"},
        {"nested list by tab", "- a\n\t- b\n- c\n- d\n", 1,
         "DOC[UNLI[LI[PLN'a',UNLI[LI[PLN'b']]],LI[PLN'c'],LI[PLN'd']]]"},
        {"alphabetic item with flag 1", "a. first\n", 1, "DOC[OLAL[LI[PAR'first']]]"},
        {"alphabetic item without flag 1", "a. first\n", 0, "DOC[PAR'a. first']"},
        {"capital letter is plain", "A. first\n", 1, "DOC[PAR'A. first']"},
        {"number without blank is plain", "1.5 litres\n", 1, "DOC[PAR'1.5 litres']"},
        {"quote", "> quote\n> more\n", 1, "DOC[BLKQ[PAR'quote more']]"},
        {"quote in a quote", "> > deep\n", 1, "DOC[BLKQ[BLKQ[PAR'deep']]]"},
        {"plain line ends a quote", "> q\ntext\n", 1, "DOC[BLKQ[PAR'q'],PAR'text']"},
        {"code block keeps its lines", "```\na\\*b\n\n  c\n```\nafter\n", 1,
         "DOC[CDBK'a\\*b\n\n  c\n',PAR'after']"},
        {"unclosed fence drops the rest", "para\n\n```\ncode\nmore\n", 1, "DOC[PAR'para',CDBK]"},
        {"link line", "[docs](http://x/y)\n", 1, "DOC[LINK'http://x/y'[PLN'docs']]"},
        {"carriage returns are dropped", "one\r\ntwo\r\n", 1, "DOC[PAR'one two']"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedText parsed = parseMarkdown(c.text, c.flags);
        EXPECT_EQ(parsed.result.status, 0);
        EXPECT_EQ(parsed.tree, c.tree);
    }
}

// The alignment comes from the separator row by column: 1 for a colon on the left, 2 on the right,
// 3 for both, and 0, which the dump leaves out, for none. Head and body cells of a column get the
// same value.
TEST(MarkdownParser, Tables) {
    const TreeCase cases[] = {
        {"alignments", "| a | b |\n|:--|--:|\n| 1 | 2 |\n", 1,
         "DOC[TABL[THDR[TR[TH'a'@1,TH'b'@2]],TBDY[TR[TD'1'@1,TD'2'@2]]]]"},
        {"centre and none", "|x|y|\n|:-:|---|\n|1|2|\n", 1,
         "DOC[TABL[THDR[TR[TH'x'@3,TH'y']],TBDY[TR[TD'1'@3,TD'2']]]]"},
        {"escaped bar stays in the cell", "| a \\| b | c |\n|---|---|\n|1|2|\n", 1,
         "DOC[TABL[THDR[TR[TH'a | b',TH'c']],TBDY[TR[TD'1',TD'2']]]]"},
        {"empty cell", "| a | | c |\n|---|---|---|\n|1|2|3|\n", 1,
         "DOC[TABL[THDR[TR[TH'a',TH,TH'c']],TBDY[TR[TD'1',TD'2',TD'3']]]]"},
        {"cell beyond the separator has no alignment", "| a | b |\n|--:|\n| 1 | 2 |\n", 1,
         "DOC[TABL[THDR[TR[TH'a'@2,TH'b']],TBDY[TR[TD'1'@2,TD'2']]]]"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedText parsed = parseMarkdown(c.text, c.flags);
        EXPECT_EQ(parsed.result.status, 0);
        EXPECT_EQ(parsed.tree, c.tree);
    }
    // An empty body is an empty block.
    EXPECT_EQ(parseMarkdown("| a |\n|---|\n").result.status, 2);
}

// Rows are passed here without their leading bar. A closing bar ends the last cell and does not
// open another: "a|b|" has two cells, "   |" one empty cell and "" none. A bar after a single
// backslash belongs to the cell, while after two backslashes it splits, since they are an escaped
// backslash. The backslashes stay in the cells; it is the finished tree in Tables that shows them
// resolved.
TEST(MarkdownParser, SplitTableRow) {
    struct Case {
        const char* content;
        std::vector<std::string> cells;
    } cases[] = {
        {"a|b|", {"a", "b"}},
        {" a | b ", {"a", "b"}},
        {" a \\| b | c |", {"a \\| b", "c"}},
        {"a\\\\|b", {"a\\\\", "b"}},
        {"", {}},
        {"   |", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The cells are views of the row's characters, so the row must outlive them. They are
        // copied into strings for the comparison.
        std::vector<std::string_view> cells;
        MarkdownParser::splitTableRow(c.content, cells);
        std::vector<std::string> got(cells.begin(), cells.end());
        EXPECT_EQ(got, c.cells);
    }
}

// One failing parse and the place it must report; unlike TreeCase it also chooses the mode.
struct StatusCase {
    const char* label;
    const char* text;
    uint32_t flags;
    int32_t mode;
    // A set of bits, so failures of different kinds add up: 32 for bad encoding and 2 for an empty
    // block give 34.
    uint8_t status;
    // Counted from 1, whereas the column below is counted from 0.
    uint32_t line;
    uint32_t column;
};

TEST(MarkdownParser, FailureStatus) {
    const StatusCase cases[] = {
        {"empty text", "", 1, 1, 2, 1, 0},
        {"only blanks and line feeds", "\n  \n\t\n", 1, 1, 2, 0, 0},
        {"empty heading", "#\n", 1, 1, 2, 1, 0},
        {"empty quote", "> \n", 1, 1, 2, 1, 0},
        {"empty list item", "text\n\n- \n", 1, 1, 2, 3, 0},
        {"table without separator: empty head", "| a |\n| b |\n", 1, 1, 2, 1, 0},
        {"strict: table without separator", "| a |\n| b |\n", 1, 0, 8, 1, 0},
        {"strict: uneven row", "| a | b |\n|---|---|\n| 1 |\n", 1, 0, 8, 1, 0},
        {"strict: empty link text", "text\n[](x)\n", 1, 0, 2, 2, 0},
        {"invalid UTF-8: column counts characters", "ok\n\xc3\xa9t\xff\n", 2, 1, 32, 2, 2},
        {"invalid UTF-8 at the line start", "\xc3(\n", 2, 1, 32, 1, 0},
        {"smallest line wins when merging", "a\n\n\xc3(\n\n#\n", 3, 1, 34, 3, 0},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedText parsed = parseMarkdown(c.text, c.flags, c.mode);
        EXPECT_EQ(parsed.result.status, c.status);
        EXPECT_EQ(parsed.result.line, c.line);
        EXPECT_EQ(parsed.result.column, c.column);
    }
}

// One init serves three parses without a destroy between them.
TEST(MarkdownParser, NullTextAndReuse) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    MarkdownParseResult result = parser.parse(nullptr);
    EXPECT_EQ(result.status, 1);
    // With no text there is no line to point to, so both fields hold the largest value instead of
    // a place in the text.
    EXPECT_EQ(result.line, 0xffffffffu);
    EXPECT_EQ(result.column, 0xffffffffu);
    // A second parse replaces the first tree.
    EXPECT_EQ(parser.parse("first").status, 0);
    EXPECT_EQ(parser.parse("# second").status, 0);
    EXPECT_EQ(compactTree(parser.root()), "DOC[H1'second']");
    // destroy takes the tree with it: root is null afterwards, and node pointers taken from it
    // earlier must not be used any more.
    parser.destroy();
    EXPECT_EQ(parser.root(), nullptr);
}

// Every quote level is a parser of its own on the stack: a line of '>'
// characters must end in a failure, not in an exhausted stack.
TEST(MarkdownParser, DeepQuotesFail) {
    std::string deep(200000, '>');
    deep += " x\n";
    ParsedText parsed = parseMarkdown(deep.c_str());
    // The single bit is tested, since other failures may be merged into the same status.
    EXPECT_EQ(parsed.result.status & 8, 8);
    std::string nested;
    // The other side of the limit: ten levels are an ordinary text and must still parse.
    for (int i = 0; i < 10; ++i) nested += "> ";
    nested += "ten\n";
    EXPECT_EQ(parseMarkdown(nested.c_str()).result.status, 0);
}

// Every level of a quote reads the lines of the text where they stand; what
// one level does to them must not show in the levels around it.
TEST(MarkdownParser, NestedQuotes) {
    // A line with fewer markers closes the levels it lacks and is not joined to the deeper
    // paragraph: after "> > > a" the line "> > b" starts a paragraph of its own one level up. Text
    // directly before a deeper quote is PLN, as it is before a list. The blank after '>' may be
    // missing.
    const TreeCase cases[] = {
        {"three levels", "> > > deep\n", 1, "DOC[BLKQ[BLKQ[BLKQ[PAR'deep']]]]"},
        {"levels close one by one", "> > > a\n> > b\n> c\n", 1, "DOC[BLKQ[BLKQ[BLKQ[PAR'a'],PAR'b'],PAR'c']]"},
        {"markers without blanks", ">>> a\n", 1, "DOC[BLKQ[BLKQ[BLKQ[PAR'a']]]]"},
        {"list in a quote", "> - a\n> - b\n", 1, "DOC[BLKQ[UNLI[LI[PAR'a'],LI[PAR'b']]]]"},
        {"a quote indents by two blanks", ">   - a\n>     - b\n", 1,
         "DOC[BLKQ[UNLI[LI[PAR'a',UNLI[LI[PAR'b']]]]]]"},
        {"fence in a quote keeps its lines", "> ```\n> x *y*\n> ```\nafter\n", 1,
         "DOC[BLKQ[CDBK'x *y*\n'],PAR'after']"},
        {"headings, rules and links in a quote", "> # T\n> ---\n> [l](http://x)\n", 1,
         "DOC[BLKQ[H1'T',HR,LINK'http://x'[PLN'l']]]"},
        {"table in a quote", "> | a | b |\n> |---|---|\n> | 1 | 2 |\n", 1,
         "DOC[BLKQ[TABL[THDR[TR[TH'a',TH'b']],TBDY[TR[TD'1',TD'2']]]]]"},
        {"text after a quote sees a quote line before it", "> q\n> > r\ntext\n", 1,
         "DOC[BLKQ[PLN'q',BLKQ[PAR'r']],PAR'text']"},
        // The quote inside the item runs on past the item's lines; the list
        // ends before its less indented line, which is then read again.
        {"quote running past a list item", "    - a\n    > b\n> c\n", 1,
         "DOC[UNLI[LI[PLN'a',BLKQ[PAR'b c']]],BLKQ[PAR'c']]"},
        {"carriage returns in a quote", "> a\r\n> > b\r\n", 1, "DOC[BLKQ[PLN'a',BLKQ[PAR'b']]]"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedText parsed = parseMarkdown(c.text, c.flags);
        EXPECT_EQ(parsed.result.status, 0);
        EXPECT_EQ(parsed.tree, c.tree);
    }

    // Nodes in quotes carry the line numbers of the whole text.
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    // The lines from 0 are: text, an empty one, "> a", ">", "> > b", "> c". Node lines count from
    // 0, unlike the line of a parse result, so the quote starts at 2. The bare ">" makes no node
    // of its own, which leaves three children: a paragraph, the inner quote and a paragraph.
    ASSERT_EQ(parser.parse("text\n\n> a\n>\n> > b\n> c\n").status, 0);
    const MarkdownNode* quote = parser.root()->child(1);
    ASSERT_EQ(quote->kind, MD_BLKQ);
    EXPECT_EQ(quote->line, 2u);
    ASSERT_EQ(quote->childCount(), 3);
    EXPECT_EQ(quote->child(0)->line, 2u);
    EXPECT_EQ(quote->child(1)->line, 4u);
    EXPECT_EQ(quote->child(1)->child(0)->line, 4u);
    EXPECT_EQ(quote->child(2)->line, 5u);
    parser.destroy();

    // Invalid UTF-8 inside a quote fails the quote level too, which is
    // then left empty.
    ParsedText invalid = parseMarkdown("a\n\n> b\n> > c\xc3(\n", 2);
    // The bit is masked out because the emptied quote may add a failure of its own to the status.
    EXPECT_EQ(invalid.result.status & kMarkdownBadEncoding, kMarkdownBadEncoding);
    // The damage stays within the quote: the paragraph before it is kept, and the quote's own good
    // line "b" is gone.
    EXPECT_EQ(invalid.tree, "DOC[PAR'a',BLKQ]");

    // Sixty-four levels are shown; the sixty-fifth fails.
    EXPECT_EQ(parseMarkdown((std::string(64, '>') + " x\n").c_str()).result.status, 0);
    EXPECT_EQ(parseMarkdown((std::string(65, '>') + " x\n").c_str()).result.status & kMarkdownBadBlock,
              kMarkdownBadBlock);

    // Lists: 256 levels are shown, the 257th fails, also when quotes hold
    // the deepest levels.
    auto staircase = [](int levels, const std::string& prefix) {
        // One item per line, each a tab deeper than the last, with the prefix ahead of the tabs:
        // three levels without a prefix are "- a", "\t- a" and "\t\t- a".
        std::string text;
        for (int depth = 0; depth < levels; ++depth) text += prefix + std::string(static_cast<size_t>(depth), '\t') + "- a\n";
        return text;
    };
    EXPECT_EQ(parseMarkdown(staircase(256, "").c_str()).result.status, 0);
    const ParsedText deep = parseMarkdown(staircase(257, "").c_str());
    EXPECT_EQ(deep.result.status & kMarkdownBadBlock, kMarkdownBadBlock);
    // Line n holds level n, so the failure must name the first line that is too deep.
    EXPECT_EQ(deep.result.line, 257u);
    // The item in front is level 1 and the quote inside it holds the rest: 1 + 256 is one too
    // many, while 1 + 255 below just fits. This works only if a quote's parser starts from the
    // depth of the lists around it and not from zero.
    EXPECT_EQ(parseMarkdown(("- a\n" + staircase(256, "\t> ")).c_str()).result.status & kMarkdownBadBlock,
              kMarkdownBadBlock);
    EXPECT_EQ(parseMarkdown(("- a\n" + staircase(255, "\t> ")).c_str()).result.status, 0);
}

// The least processor time of `runs` parses of `text` with option `flags`.
double parseProcessorTime(const std::string& text, uint32_t flags, int runs) {
    // Setting up and destroying the parser are part of the measured time, and each run gets a new
    // parser, so no run profits from the memory of the one before. The parse result is ignored on
    // purpose: some callers time texts that fail.
    return cpu_time::bestOf(runs, [&] {
        MarkdownParser parser;
        parser.init({flags, 1, 4, 32, nullptr});
        parser.parse(text.c_str());
        parser.destroy();
    });
}

// Texts made of quote markers cost one reading per level, not a copy of the
// rest of the text per level (which took 15 s and 700 MB for 10 MB in an
// optimised build): 10 MB of them take about sixteen times the processor
// time of a sixteenth of that.
TEST(MarkdownParser, QuoteMarkerTextsParseInOnePass) {
    constexpr size_t kSize = 10u << 20;
    // Adds whole units as long as they fit, so the text may end a little short of the size. The
    // unit must not be empty, or the loop would never end.
    auto repeat = [](std::string_view unit, size_t size) {
        std::string text;
        text.reserve(size);
        while (text.size() + unit.size() <= size) text += unit;
        return text;
    };
    struct Case {
        const char* label;
        // Makes the text for a size, so one entry serves both measurements. The two cases with
        // deep lines use a quarter of the size they are given; both texts shrink alike, and the
        // ratio between them still tells the growth.
        std::function<std::string(size_t)> make;
    } cases[] = {
        {"one line of markers", [](size_t size) { return std::string(size, '>'); }},
        {"markers and blanks", [&](size_t size) { return repeat("> ", size); }},
        {"markers and tabs", [&](size_t size) { return repeat(">\t", size); }},
        {"lines 64 levels deep", [&](size_t size) { return repeat(std::string(64, '>') + " x\n", size / 4); }},
        {"lines 65 levels deep", [&](size_t size) { return repeat(std::string(65, '>') + " x\n", size / 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The text is built before the clock starts, as an argument of the call. With the factor
        // of sixteen named above, the small text has 10,485,760 / 16 = 655,360 bytes. Flags 3
        // include the UTF-8 check in the measured work.
        const double small = parseProcessorTime(c.make(kSize / static_cast<size_t>(cpu_time::kGrowthFactor)), 3, 1);
        const double large = parseProcessorTime(c.make(kSize), 3, 1);
        EXPECT_LT(cpu_time::ratio(large, small), cpu_time::kGrowthLimit)
            << small << " s of processor time, then " << large << " s";
    }
}

// In mode 2 an encoding failure ends the parse before the blocks are built, so even the good line
// "ok" is missing. The root exists all the same. Mode 1 keeps the blocks outside the damage, as
// NestedQuotes shows.
TEST(MarkdownParser, InvalidUtf8InMode2BuildsNoTree) {
    ParsedText parsed = parseMarkdown("ok\n\xff\n", 2, 2);
    EXPECT_EQ(parsed.result.status, 32);
    EXPECT_EQ(parsed.tree, "DOC");
}

// blockExtent tells how many lines after the start line belong to its block; 0 means the start
// line alone. A blank line that ends a paragraph or a list is counted in: text, text, blank, text
// gives 2. A line that opens another block is left out: text, text, quote gives 1. An underline
// belongs to the text above it and is counted.
TEST(MarkdownParser, BlockExtentOfHandMadeTables) {
    // Sets the kind and the indent and leaves the other fields at their defaults, so the cases
    // rest on these two alone.
    auto line = [](int32_t kind, int32_t indent) {
        MarkdownLine l;
        l.kind = kind;
        l.indent = indent;
        return l;
    };
    struct Case {
        const char* label;
        std::vector<MarkdownLine> lines;
        int32_t start;
        int32_t extent;
    } cases[] = {
        {"heading is its own block", {line(MD_H1, 0), line(MD_PLN, 0)}, 0, 0},
        {"paragraph up to the next paragraph", {line(MD_PLN, 0), line(MD_PLN, 0), line(MD_BLNK, 0), line(MD_PLN, 0)}, 0, 2},
        {"list takes nested lines", {line(MD_UNLI, 0), line(MD_UNLI, 1), line(MD_BLNK, 0), line(MD_UNLI, 0), line(MD_BLNK, 0)}, 0, 4},
        {"another list kind after a blank ends it", {line(MD_UNLI, 0), line(MD_BLNK, 0), line(MD_OLNU, 0)}, 0, 1},
        {"underline ends a text block with it", {line(MD_PLN, 0), line(MD_PLN, 0), line(MD_SETEXT_H2, 0), line(MD_PLN, 0)}, 0, 2},
        {"quote after text ends it", {line(MD_PLN, 0), line(MD_PLN, 0), line(MD_BLKQ, 0)}, 0, 1},
        {"lower indent ends a list", {line(MD_UNLI, 1), line(MD_UNLI, 0)}, 0, 0},
        {"runs to the last line", {line(MD_PLN, 0), line(MD_PLN, 0)}, 0, 1},
    };
    MarkdownParser parser;
    // No text is parsed: the line tables are passed in directly, without the classification that
    // would otherwise make them.
    parser.init({1, 1, 4, 32, nullptr});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DynArray<MarkdownLine> lines;
        for (const MarkdownLine& l : c.lines) lines.append(l);
        EXPECT_EQ(parser.blockExtent(lines, c.start), c.extent);
    }
}

TEST(MarkdownParser, DebugDumps) {
    StringBuffer sink;
    MarkdownParser parser;
    // The last field of the options is the sink for the dumps. The other tests pass null there.
    parser.init({1, 1, 4, 32, &sink});
    ASSERT_EQ(parser.parse("# T\n- a\n").status, 0);
    parser.destroy();
    const std::string dump(sink.view());
    // The first dump, up to the first empty line, is the table of lines: number, kind, indent and
    // text. The two lines of text give three rows, since the final line feed leaves a blank line
    // after it.
    EXPECT_EQ(dump.substr(0, dump.find("\n\n")),
              "0    : [ H1 ] (0   ) T\n"
              "1    : [UNLI] (2   ) a\n"
              "2    : [BLNK] (2   )");
    // The tree is dumped twice, under two headings. find checks that each part is present, not
    // which comes first.
    EXPECT_NE(dump.find("\n\n============ Topology Tree: ============\n\n+[DOC ]\n|     +[ H1 ] : T\n"),
              std::string::npos);
    EXPECT_NE(dump.find("============ Finalized Tree: ============"), std::string::npos);
    EXPECT_NE(dump.find("|     |     +[ LI ]\n|     |     |     +[PAR ] : a\n"), std::string::npos);
}

TEST(MarkdownParser, ColumnWidthsCountTextsWithoutLinkTargets) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    // Markers and targets do not count: "**bb**" is 2 wide, and the link is 3 for "ccc", wider
    // than the "a" above it. The third cell of the body has no head above it and still gets a
    // column, of width 1.
    ASSERT_EQ(parser.parse("| a | **bb** |\n|---|---|\n| [ccc](http://long/target) | d | e |\n").status, 0);
    const MarkdownNode* table = parser.root()->child(0);
    ASSERT_EQ(table->kind, MD_TABL);
    AllocVector<int32_t> widths;
    // The table must be a node of a parsed tree; the widths are written into the array passed in,
    // one for each column of the widest row.
    ASSERT_TRUE(MarkdownParser::tableColumnWidths(widths, table));
    ASSERT_EQ(widths.count(), 3);
    EXPECT_EQ(widths[0], 3);
    EXPECT_EQ(widths[1], 2);
    EXPECT_EQ(widths[2], 1);
}

// Extent scans, fence and closer searches stay linear: sixteen times the
// text must not take anything like 256 times the processor time.
TEST(MarkdownParser, PathologicalTextsParseInLinearTime) {
    auto build = [](int repeats) {
        std::string text;
        // Text lines followed by indented headings keep an extent scan open
        // to the end; a paragraph full of unclosed stars needs closer
        // searches; the unclosed fence comes last.
        for (int i = 0; i < repeats; ++i) text += "text\n  # h\n";
        for (int i = 0; i < repeats; ++i) text += "*a ";
        // The empty line closes the paragraph of stars first. The fence must stay at the end,
        // since an unclosed one swallows whatever follows it.
        text += "\n\n```\n";
        for (int i = 0; i < repeats; ++i) text += "code\n";
        return text;
    };
    const int kLarge = 16000;  // 64,000 lines
    // Both texts are built up front, so making them is not part of the measured time.
    const std::string small = build(kLarge / static_cast<int>(cpu_time::kGrowthFactor));
    const std::string large = build(kLarge);
    // The small text is measured by the first function and the large one by the second. Each call
    // parses once; repeating is left to growth, which gets the 3.
    const cpu_time::Growth growth = cpu_time::growth(
        3, [&] { return parseProcessorTime(small, 1, 1); }, [&] { return parseProcessorTime(large, 1, 1); });
    EXPECT_LT(growth.ratio(), cpu_time::kGrowthLimit)
        << "quadratic growth: " << growth.small << " s of processor time, then " << growth.large << " s";
}

}  // namespace
