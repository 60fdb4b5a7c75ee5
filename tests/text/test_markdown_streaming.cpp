// Rendering while parsing (MarkdownParser::parseAndTranslate) against
// parse() then translate(): the same translator calls, hence the same HTML,
// terminal and rich text, for every text that parses, and the same status,
// line and column for every text that does not. Random texts mixing every
// construct (fixed seed), the size shapes at a small size, and the markdown
// files of the source tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/text/markdown_shapes.h"
#include "tests/text/recording_translator.h"
#include "text/html_translator.h"
#include "text/markdown.h"
#include "text/plain_text_translator.h"

namespace {

struct Outcome {
    MarkdownParseResult result;
    std::vector<std::string> calls;
};

Outcome viaTree(const std::string& text, const MarkdownParserOptions& options) {
    MarkdownParser parser;
    parser.init(options);
    Outcome outcome;
    outcome.result = parser.parse(text.c_str());
    RecordingTranslator recorder;
    if (outcome.result.status == 0) parser.translate(recorder);
    outcome.calls = std::move(recorder.calls);
    return outcome;
}

Outcome whileParsing(const std::string& text, const MarkdownParserOptions& options) {
    MarkdownParser parser;
    parser.init(options);
    RecordingTranslator recorder;
    Outcome outcome;
    outcome.result = parser.parseAndTranslate(text.c_str(), recorder);
    EXPECT_EQ(parser.root(), nullptr);
    if (outcome.result.status == 0) outcome.calls = std::move(recorder.calls);
    return outcome;
}

std::string htmlViaTree(const std::string& text) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    if (parser.parse(text.c_str()).status != 0) return "<refused>";
    InstallerHTMLTranslator translator(shapeHtmlOptions());
    parser.translate(translator);
    return translator.getOutputBuffer();
}

std::string htmlWhileParsing(const std::string& text) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    InstallerHTMLTranslator translator(shapeHtmlOptions());
    if (parser.parseAndTranslate(text.c_str(), translator).status != 0) return "<refused>";
    return translator.getOutputBuffer();
}

constexpr uint64_t kConsoleWord1 = plainTextOptionWord1(0x1e, ' ', '-', '=', '-', '|', '+');

std::string terminalViaTree(const std::string& text) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    if (parser.parse(text.c_str()).status != 0) return "<refused>";
    InstallerPlainTextTranslator translator(kConsoleWord1, plainTextOptionWord2(2, 40));
    parser.translate(translator);
    return translator.getOutputBuffer();
}

std::string terminalWhileParsing(const std::string& text) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    InstallerPlainTextTranslator translator(kConsoleWord1, plainTextOptionWord2(2, 40));
    if (parser.parseAndTranslate(text.c_str(), translator).status != 0) return "<refused>";
    return translator.getOutputBuffer();
}

// Compares both ways in every mode, with and without UTF-8 validation.
void expectSameWalk(const std::string& text) {
    for (uint32_t flags : {1u, 3u}) {
        for (int32_t mode : {0, 1, 2}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", mode " + std::to_string(mode));
            const MarkdownParserOptions options{flags, mode, 4, 32, nullptr};
            const Outcome expected = viaTree(text, options);
            const Outcome got = whileParsing(text, options);
            ASSERT_EQ(got.result.status, expected.result.status);
            if (expected.result.status != 0) {
                EXPECT_EQ(got.result.line, expected.result.line);
                EXPECT_EQ(got.result.column, expected.result.column);
            }
            ASSERT_EQ(got.calls, expected.calls);
        }
    }
}

// A random text of `lines` lines drawn from every block and span shape of
// the dialect, nested in lists and quotes at random depths.
std::string randomText(std::mt19937& random, int lines) {
    static const char* const kInline[] = {
        "a",   "word", " ",     "*",    "**",   "_",     "__",    "`",     "``",   "<",      ">",
        "[",   "]",    "(",     ")",    "](",   "\\",    "\\*",   "|",     "\\|",  "*em*",   "**strong**",
        "_u_", "`c`",  "<x>",   "[l](t)", "[l](#Head ing)", "snake_case", "# ", "- ", "1. ", "\xc3\xa9", "\xff",
    };
    static const char* const kStarts[] = {
        "",      "",       "",      "# ",     "## ",   "###### ", "####### ", "- ",    "* ",   "+ ",
        "1. ",   "22. ",   "a. ",   "b.",     "> ",    ">",       "> > ",     ">>> ",  "|",    "| ",
        "---",   "===",    "***",   "___",    "-",     "```",     "[",        "\t",    "    ", "  ",
        "    - ", "\t- ",  "\t\t1. ", "> - ", "> | ",   "> ```",   "|---|:-:|", "| a | b |", "|:--|--:|", "#",
    };
    std::string text;
    for (int line = 0; line < lines; ++line) {
        const int roll = static_cast<int>(random() % 10);
        if (roll == 0) {
            text += "\n";
            continue;
        }
        if (roll == 1) text += "\r";
        text += kStarts[random() % std::size(kStarts)];
        const int pieces = static_cast<int>(random() % 6);
        for (int i = 0; i < pieces; ++i) text += kInline[random() % std::size(kInline)];
        if (random() % 8 == 0) text += ")";
        text += "\n";
    }
    if (random() % 4 == 0 && !text.empty()) text.pop_back();
    return text;
}

TEST(MarkdownWhileParsing, RandomTextsGiveTheSameWalkAndStatus) {
    std::mt19937 random(20261217);
    for (int n = 0; n < 400; ++n) {
        const std::string text = randomText(random, 1 + static_cast<int>(random() % 24));
        SCOPED_TRACE("text: " + text);
        expectSameWalk(text);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(MarkdownWhileParsing, EveryShapeGivesTheSameWalk) {
    for (size_t i = 0; i < kMarkdownShapeCount; ++i) {
        SCOPED_TRACE(kMarkdownShapes[i].name);
        expectSameWalk(markdownShape(i, 3000));
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(MarkdownWhileParsing, HtmlAndTerminalTextAreByteIdentical) {
    std::mt19937 random(17);
    std::vector<std::string> texts;
    for (size_t i = 0; i < kMarkdownShapeCount; ++i) texts.push_back(markdownShape(i, 2000));
    for (int n = 0; n < 100; ++n) texts.push_back(randomText(random, 30));
    for (const std::string& text : texts) {
        SCOPED_TRACE("text: " + text.substr(0, 200));
        EXPECT_EQ(htmlWhileParsing(text), htmlViaTree(text));
        EXPECT_EQ(terminalWhileParsing(text), terminalViaTree(text));
    }
}

// The failures that parse() finds after the part that holds them was
// rendered: a failing quote is kept empty, a failing item is dropped, the
// inline pass of mode 0 stops at its first failure.
TEST(MarkdownWhileParsing, LateFailuresMatchParse) {
    const char* const kTexts[] = {
        "> *a\n> |x|\n> |x|\n",              // a quote whose table fails in mode 0
        "- *a\n    |x|\n",                   // an item whose nested table fails
        "*a\n\n- b\n\n|a|\n",                // an unclosed span, then a head-less table
        "> \n> \n",                          // a quote of blank lines
        "|a|b|\n|--|--|\n|",                 // a row without cells
        "- a\n" "\t\t\t\t\t\t\t\t\t- b\n",  // a list run past its items
        "\n\n",                              // nothing but blank lines
        "[a]() [](b)\n\n[x](y\n",            // links of the wrong shape
    };
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        expectSameWalk(text);
    }
}

// Parts rendered as their inline pass splits them: a long heading (its id
// gathered first), a long span holding others, a long link text, a long
// table cell (measured first); each with every kind of span inside.
TEST(MarkdownWhileParsing, LongPartsGiveTheSameWalk) {
    std::string spans;
    for (int i = 0; spans.size() < 6000; ++i)
        spans += i % 5 == 0 ? "*em* " : i % 5 == 1 ? "`c|d` " : i % 5 == 2 ? "[l](#Some Where) " : i % 5 == 3 ? "\\* <u> " : "_x_ w ";
    const std::string texts[] = {
        "# Head " + spans + "\n\ntext\n",
        "Under " + spans + "\n===\n",
        "para **strong " + spans + "** end\n",
        "see [" + spans + "](target) and more\n",
        "| a | b |\n|---|:-:|\n| " + spans + " | x |\n| y | " + spans.substr(0, 300) + " |\n",
        "- item " + spans + "\n    > quoted " + spans + "\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        expectSameWalk(text);
        EXPECT_EQ(htmlWhileParsing(text), htmlViaTree(text));
        EXPECT_EQ(terminalWhileParsing(text), terminalViaTree(text));
    }
}

TEST(MarkdownWhileParsing, NullAndEmptyTextsRenderNothing) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    RecordingTranslator recorder;
    EXPECT_EQ(parser.parseAndTranslate(nullptr, recorder).status, kMarkdownNullText);
    EXPECT_EQ(parser.parseAndTranslate("", recorder).status, kMarkdownEmpty);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(MarkdownWhileParsing, MarkdownFilesOfTheSourceTree) {
    namespace fs = std::filesystem;
    int files = 0;
    for (auto it = fs::recursive_directory_iterator(ZYNDO_SOURCE_DIR); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.rfind("build", 0) == 0 || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->path().extension() != ".md") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        SCOPED_TRACE(it->path().string());
        expectSameWalk(content.str());
        EXPECT_EQ(htmlWhileParsing(content.str()), htmlViaTree(content.str()));
        EXPECT_EQ(terminalWhileParsing(content.str()), terminalViaTree(content.str()));
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
