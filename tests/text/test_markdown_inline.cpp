// The inline pass of the markdown dialect: spans, escapes, code spans,
// links, heading texts and slugs, and the strict-mode failures.
#include <gtest/gtest.h>

#include <string>

#include "foundation/string_buffer.h"
#include "markdown_test_util.h"
#include "text/markdown.h"

namespace {

TEST(MarkdownInline, Spans) {
    struct Case {
        const char* label;
        const char* text;
        std::string tree;
    } cases[] = {
        {"three characters are literal", "*a*", "DOC[PAR[PLN'*a*']]"},
        {"emphasis needs a character after it", "*a* b", "DOC[PAR[ITAL'a',PLN' b']]"},
        {"underscores inside a word", "snake_case_word", "DOC[PAR[PLN'snake_case_word']]"},
        {"underscore emphasis", "_word_ x", "DOC[PAR[ITAL'word',PLN' x']]"},
        {"strong", "a **bold** b", "DOC[PAR[PLN'a ',BOLD'bold',PLN' b']]"},
        {"strong with underscores", "__bold__ b", "DOC[PAR[BOLD'bold',PLN' b']]"},
        {"star before a blank is literal", "a * b * c", "DOC[PAR[PLN'a * b * c']]"},
        {"emphasis inside strong", "**x *y* z** q", "DOC[PAR[BOLD[PLN'x ',ITAL'y',PLN' z'],PLN' q']]"},
        {"code span keeps its stars", "`a*b` x", "DOC[PAR[ICBK'a*b',PLN' x']]"},
        {"code span keeps backslashes", "``a\\*b`` x", "DOC[PAR[ICBK'a\\*b',PLN' x']]"},
        {"escaped stars", "\\*a\\* and \\\\ x", "DOC[PAR'*a* and \\ x']"},
        {"escaped closer is skipped", "*a\\*b* c", "DOC[PAR[ITAL'a*b',PLN' c']]"},
        {"autolink", "see <page.html> now", "DOC[PAR[PLN'see ',LINK'page.html'[PLN'page.html'],PLN' now']]"},
        {"inline link", "[a](b) x", "DOC[PAR[LINK'b'[PLN'a'],PLN' x']]"},
        {"link inside a link is text", "[x <y> z](t) q", "DOC[PAR[LINK't'[CMPS[PLN'x ',PLN'<y>',PLN' z']],PLN' q']]"},
        {"link to a heading", "[docs](#Release Notes)\n", "DOC[LINK'#release-notes'[PLN'docs']]"},
        {"bracket without a target is text", "[a] b c", "DOC[PAR[PLN'[a] b c']]"},
        {"unclosed star is text in mode 1", "*a b", "DOC[PAR[PLN'*a b']]"},
        {"tight list item becomes composite", "- **b** x\n- c\n- d\n",
         "DOC[UNLI[LI[CMPS[BOLD'b',PLN' x']],LI[PLN'c'],LI[PLN'd']]]"},
        {"heading spans", "# Hello **World**", "DOC[H1[PLN'Hello ',BOLD'World']]"},
        {"table cell spans", "| *a* b |\n|---|\n| c |\n", "DOC[TABL[THDR[TR[TH[ITAL'a',PLN' b']]],TBDY[TR[TD'c']]]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedText parsed = parseMarkdown(c.text);
        EXPECT_EQ(parsed.result.status, 0);
        EXPECT_EQ(parsed.tree, c.tree);
    }
}

// Mode 0 turns markers that mode 1 leaves as text into failures. Lines count from 1 and columns
// from 0: in "ab *a b" the star is at column 3. For the link inside a link, column 2 is the place
// of '<' within the link text "x <y> z", not within the line, where it would be 3.
TEST(MarkdownInline, StrictModeFailures) {
    struct Case {
        const char* label;
        const char* text;
        uint8_t status;
        uint32_t line;
        uint32_t column;
    } cases[] = {
        {"marker without closer", "x\n\nab *a b", 16, 3, 3},
        {"star before a blank", "x * y z", 16, 1, 2},
        {"closer preceded by a blank and followed by text", "**a c **d e f", 16, 1, 0},
        {"span inside a span of its kind", "[x <y> z](t) q", 16, 1, 2},
        {"empty link target", "[a]( )", 0, 0, 0},
        {"empty link text", "[](x)", 2, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedText parsed = parseMarkdown(c.text, 1, 0);
        EXPECT_EQ(parsed.result.status, c.status);
        // A successful parse has no position to report, so line and column are compared for
        // failures alone.
        if (c.status) {
            EXPECT_EQ(parsed.result.line, c.line);
            EXPECT_EQ(parsed.result.column, c.column);
        }
    }
}

// scanInlineMarker is static and needs no parser or tree, so the answer for one marker can be
// checked without the block rules.
TEST(MarkdownInline, ScannerAnswers) {
    struct Case {
        const char* text;
        // Characters before the position matter: at 1 in "x_y_ z" the '_' follows a letter and is
        // therefore literal.
        size_t position;
        // The length of the span with both its markers: "**a** " gives 2 + 1 + 2 = 5. A total of 1
        // with no bits means that the character is plain text; 0 means that a marker was tried and
        // has no match.
        uint64_t total;
        uint32_t bits;
    } cases[] = {
        {"*a*", 0, 1, 0},         // too short: literal
        {"*a* ", 0, 3, 4},        // emphasis
        {"**a** ", 0, 5, 1},      // strong
        {"* a* ", 0, 0, 0},       // no match
        {"x_y_ z", 1, 1, 0},      // inside a word: literal
        {"`a` x", 0, 3, 16},      // code
        {"<a> x", 0, 3, 32},      // autolink: the whole span
        {"[a](b) x", 0, 6, 32},   // link
        {"[a] (b) x", 0, 1, 0},   // no "](": literal
        {"] x y z", 0, 1, 0},     // closing bracket: literal
        {"*a \\* b", 0, 0, 0},    // escaped closer, none left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const InlineMarkerMatch match = MarkdownParser::scanInlineMarker(c.text, c.position);
        EXPECT_EQ(match.totalLength, c.total);
        EXPECT_EQ(match.spanBits, c.bits);
    }
}

// Blanks and tabs become one '-' per run and none at the ends; punctuation other than '-' and '_'
// is dropped; bytes beyond ASCII stay. In "a , b" the comma is dropped but still parts two runs of
// blanks, hence "a--b". A text of punctuation alone gives an empty slug.
TEST(MarkdownInline, HeadingSlugs) {
    struct Case {
        const char* text;
        const char* slug;
    } cases[] = {
        {"Hello, World!", "hello-world"},
        {"a , b", "a--b"},
        {"Install notes", "install-notes"},
        {"  Tabs\tand   blanks  ", "tabs-and-blanks"},
        {"snake_case-word", "snake_case-word"},
        {"!!!", ""},
        {"Caf\xc3\xa9 2", "caf\xc3\xa9-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The slug is written over the text it is made from and its length is returned, so the
        // test works on a copy and cuts off what is left behind the slug.
        std::string text = c.text;
        text.resize(makeHeadingSlug(text.data()));
        EXPECT_EQ(text, c.slug);
    }
}

TEST(MarkdownInline, HeadingTextIncludesLinkTargets) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    ASSERT_EQ(parser.parse("# Hello **World** [x](y)").status, 0);
    const MarkdownNode* heading = parser.root()->child(0);
    // The target comes before the link's text, hence "yx". tableColumnWidths, in contrast, leaves
    // targets out.
    EXPECT_EQ(MarkdownParser::headingText(heading), "Hello World yx");
}

// parseLink gets the span with its brackets and rewrites the node it is given. When the span is no
// link, the node stays PLN with the span as its text in either mode; mode 1 answers 0, mode 0
// tells why. Blanks round a target are trimmed.
TEST(MarkdownInline, ParseLinkShapes) {
    struct Case {
        const char* span;
        int32_t mode;
        uint8_t status;
        std::string tree;
    } cases[] = {
        {"<page.html>", 1, 0, "LINK'page.html'[PLN'page.html']"},
        {"[a](  b  )", 1, 0, "LINK'b'[PLN'a']"},
        {"[a](#Top Part)", 1, 0, "LINK'#top-part'[PLN'a']"},
        {"[a]b", 1, 0, "PLN'[a]b'"},
        {"[a]b", 0, 4, "PLN'[a]b'"},
        {"<>", 0, 2, "PLN'<>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        // No text is parsed here, so the node comes from an arena of the test's own and not from a
        // parser's tree.
        MarkdownArena arena;
        MarkdownParser parser;
        parser.init({1, static_cast<int32_t>(c.mode), 4, 32, nullptr});
        MarkdownNode* node = MarkdownNode::make(arena, MD_PLN, 0);
        EXPECT_EQ(parser.parseLink(node, c.span), c.status);
        EXPECT_EQ(compactTree(node), c.tree);
    }
}

}  // namespace
