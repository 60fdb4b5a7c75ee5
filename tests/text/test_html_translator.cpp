// The translator walk, the HTML translators and the list-marker stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/string_buffer.h"
#include "text/html_translator.h"
#include "tests/text/recording_translator.h"
#include "text/list_marker_stack.h"
#include "text/markdown.h"

namespace {

// Parses and translates in two steps, unlike parseAndTranslate, which does both in one call. The
// tree is destroyed before the output is read, so the translator's text must not depend on it. The
// return value copies that text into a string while the translator still lives. A failed parse is
// reported but does not stop the rendering, so the caller's comparison runs as well.
std::string renderHtml(const char* markdown, const InstallerHTMLTranslatorOptions& options) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    const MarkdownParseResult result = parser.parse(markdown);
    EXPECT_EQ(result.status, 0) << markdown;
    InstallerHTMLTranslator translator(options);
    parser.translate(translator);
    parser.destroy();
    return translator.getOutputBuffer();
}

// Sets the flags and the layout fields, and leaves the title, colours, heading alignment and own
// header or footer at their defaults. With flags 0 the result is a bare fragment on one line,
// which keeps the expected texts short.
InstallerHTMLTranslatorOptions bareOptions(uint8_t flags) {
    InstallerHTMLTranslatorOptions options;
    options.flags = flags;
    options.indentWidth = 1;
    options.baseIndent = 0;
    options.indentChar = '\t';
    options.newlineChar = '\n';
    return options;
}

// Without the newline and indent flags the page comes out as one line, even though both characters
// are set in the options. The title was left unset, hence "[Untitled]".
TEST(HtmlTranslator, WholeDocumentWithHeaderAndFooter) {
    EXPECT_EQ(renderHtml("a & b", bareOptions(kHtmlHeader | kHtmlFooter)),
              "<!DOCTYPE html><html><head><title>[Untitled]</title>"
              "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/>"
              "</head><body><p>a &amp; b</p></body></html>");
}

// Base indent 1 at width 2 starts the head and the body at two blanks. The list stands level with
// the body tag, not below it, and each nested element then adds two: ul 2, li 4, inner ul 6, inner
// li 8, its paragraph 10.
TEST(HtmlTranslator, IndentedDocument) {
    InstallerHTMLTranslatorOptions options = bareOptions(kHtmlHeader | kHtmlFooter | kHtmlIndent | kHtmlNewlines);
    options.indentChar = ' ';
    options.indentWidth = 2;
    options.baseIndent = 1;
    EXPECT_EQ(renderHtml("- one\n- two\n    - deep\n", options),
              "<!DOCTYPE html>\n<html>\n  <head>\n    <title>[Untitled]</title>\n"
              "    <meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/>\n"
              "  </head>\n  <body>\n"
              "  <ul>\n"
              "    <li>\n      <p>one</p>\n    </li>\n"
              "    <li>\n      <p>two</p>\n"
              "      <ul>\n        <li>\n          <p>deep</p>\n        </li>\n      </ul>\n"
              "    </li>\n"
              "  </ul>\n"
              "  </body>\n</html>\n");
}

// The lists have three items so that their texts stand directly in the li. With fewer items, the
// blank line left by the final line feed would make them paragraphs, as in IndentedDocument.
TEST(HtmlTranslator, BlockFragments) {
    struct Case {
        const char* label;
        const char* markdown;
        // 3 writes align="center"; 0 leaves the attribute out.
        uint8_t headingAlign;
        std::string html;
    } cases[] = {
        {"centred heading with id", "# Install notes", 3, "<h1 align=\"center\" id=\"install-notes\">Install notes</h1>"},
        {"heading id of spans", "## A *b* c", 0, "<h2 id=\"a-b-c\">A <em>b</em> c</h2>"},
        {"alphabetic list", "a. x\nb. y\nc. z\n", 0, "<ol type=\"a\"><li>x</li><li>y</li><li>z</li></ol>"},
        {"numbered list", "1. x\n2. y\n3. z\n", 0, "<ol><li>x</li><li>y</li><li>z</li></ol>"},
        {"cell alignments", "| a | b |\n|---|--:|\n| 1 | 2 |\n", 0,
         "<table><thead><tr><th>a</th><th style=\"text-align: right\">b</th></tr></thead>"
         "<tbody><tr><td>1</td><td style=\"text-align: right\">2</td></tr></tbody></table>"},
        {"code block and span", "```\nx < y\n```\nuse `a&b` now\n", 0,
         "<pre><code>x &lt; y\n</code></pre><p>use <code>a&amp;b</code> now</p>"},
        {"quote and rule", "> q\n\n***\n", 0, "<blockquote><p>q</p></blockquote><hr/>"},
        {"link and strong", "see **[the terms](http://x/t)** now", 0,
         "<p>see <strong><a href=\"http://x/t\">the terms</a></strong> now</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The options are made anew in each round, so the alignment of one case cannot carry over
        // into the next.
        InstallerHTMLTranslatorOptions options = bareOptions(0);
        options.headingAlign = c.headingAlign;
        EXPECT_EQ(renderHtml(c.markdown, options), c.html);
    }
}

// A '"' in a link target would end the href attribute and let the text
// after it add attributes of its own.
TEST(HtmlTranslator, LinkTargetsAndTitleAreEscaped) {
    // The target ends at the first ')', so it is everything up to "evil(", and the second ')'
    // falls into the text after the link. Both quotes inside the target become &quot;.
    EXPECT_EQ(renderHtml("[x](a\" onclick=\"evil()) y", bareOptions(0)),
              "<p><a href=\"a&quot; onclick=&quot;evil(\">x</a>) y</p>");
    InstallerHTMLTranslatorOptions options = bareOptions(0);
    // Value 2 colours the links alone: a style attribute appears, but no font element round the
    // text as with 3 in InstallerColours.
    options.colourFlags = 2;
    options.linkColour = 0x0000ff;
    // An autolink uses the same characters as target and as text, so the inner '<' has to be
    // escaped in both places.
    EXPECT_EQ(renderHtml("<a<b>", options), "<p><a href=\"a&lt;b\" style=\"color:#ff0000\">a&lt;b</a></p>");

    // Assigning a fresh set also drops the link colour set above.
    options = bareOptions(kHtmlHeader);
    options.title = "Terms & \"Conditions\" <1>";
    const std::string html = renderHtml("x", options);
    EXPECT_NE(html.find("<title>Terms &amp; &quot;Conditions&quot; &lt;1&gt;</title>"), std::string::npos) << html;
}

TEST(HtmlTranslator, Overrides) {
    InstallerHTMLTranslatorOptions options = bareOptions(kHtmlHeader | kHtmlFooter);
    options.title = "Licence";
    EXPECT_NE(renderHtml("x", options).find("<title>Licence</title>"), std::string::npos);
    // An empty title counts as none and falls back to the default.
    options.title = "";
    EXPECT_NE(renderHtml("x", options).find("<title>[Untitled]</title>"), std::string::npos);
    // An own header and footer replace the built ones whole, so the title no longer appears
    // anywhere.
    options.header = "<html><body>";
    options.footer = "</body></html>";
    EXPECT_EQ(renderHtml("x", options), "<html><body><p>x</p></body></html>");
}

TEST(HtmlTranslator, InstallerColours) {
    // Red is in the lowest byte: 0x332211 has red 0x11, green 0x22 and blue 0x33, and the HTML
    // form lists them in that order. Zero still gives six digits.
    EXPECT_EQ(formatHtmlColour(0x332211), "#112233");
    EXPECT_EQ(formatHtmlColour(0x000000), "#000000");
    InstallerHTMLTranslatorOptions options = bareOptions(kHtmlNewlines);
    options.colourFlags = 3;
    options.textColour = 0x332211;
    options.linkColour = 0x0000ff;
    // The font element encloses the whole fragment. One line feed ends the paragraph and another
    // stands before the closing font tag, which has none after it.
    EXPECT_EQ(renderHtml("<x> y", options),
              "<font color=\"#112233\">\n<p><a href=\"x\" style=\"color:#ff0000\">x</a> y</p>\n\n</font>");
}

// Each level keeps its own counter: kind 1 counts in numbers, 2 in letters, and 0 writes the
// bullet given to init. pop returns the depth that is left, so after two pops the outer list goes
// on with "3. " where it stopped. Popping an empty stack returns 0 again.
TEST(ListMarkerStack, Markers) {
    ListMarkerStack stack;
    stack.init('*');
    StringBuffer out;
    stack.push(1);
    stack.writeMarker(out);
    stack.writeMarker(out);
    stack.push(2);
    stack.writeMarker(out);
    stack.writeMarker(out);
    stack.push(0);
    stack.writeMarker(out);
    EXPECT_EQ(stack.depth(), 3);
    EXPECT_EQ(stack.pop(), 2);
    EXPECT_EQ(stack.pop(), 1);
    stack.writeMarker(out);
    EXPECT_EQ(out.view(), "1. 2. a. b. * 3. ");
    EXPECT_EQ(stack.pop(), 0);
    EXPECT_EQ(stack.pop(), 0);
    stack.writeMarker(out);  // nothing at depth 0
    EXPECT_EQ(out.view(), "1. 2. a. b. * 3. ");
}

// Entries may hold blanks themselves ("table 1 2", "'Top '"), so the joined text serves for
// comparing and cannot be split back into calls.
std::string joinCalls(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& call : calls) out += (out.empty() ? "" : " ") + call;
    return out;
}

TEST(MarkdownWalk, OperationsInTreeOrder) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    // The list needs three items here as well, so that "b" and "c" are recorded without a
    // paragraph round them. The first item mixes a link into its text and gets a composite.
    ASSERT_EQ(parser.parse("# Top *x* y\n\n- [l](t)\n- b\n- c\n\n| a | bb |\n|:--|---|\n| 1 | 2 |\n").status, 0);
    RecordingTranslator recorder;
    parser.translate(recorder);
    EXPECT_EQ(joinCalls(recorder.calls),
              "reserve8192 doc h1#top-x-y 'Top ' i 'x' /i ' y' /h1 "
              "list0 li c a:t 'l' /a /c /li li 'b' /li li 'c' /li /list0 "
              "table 1 2 thead tr2 th1 'a' /th th0 'bb' /th /tr2 /thead tbody tr2 td1 '1' /td td0 '2' /td /tr2 /tbody "
              "/table /doc");
    // No tree, no walk.
    MarkdownParser empty;
    // The parser is set up but has parsed nothing, so it has no root; the walk must then leave out
    // even "reserve" and "doc".
    empty.init({1, 1, 4, 32, nullptr});
    RecordingTranslator none;
    empty.translate(none);
    EXPECT_TRUE(none.calls.empty());
}

}  // namespace
