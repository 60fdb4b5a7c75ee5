// The terminal text translator: wrapping and justification, lists, headings,
// rules, tables, and the unwrapped GUI form.
#include <gtest/gtest.h>

#include <string>

#include "text/markdown.h"
#include "text/plain_text_translator.h"

namespace {

constexpr uint64_t kConsoleWord1 = plainTextOptionWord1(0x1e, ' ', '-', '=', '-', '|', '+');
constexpr uint64_t kGuiWord1 = plainTextOptionWord1(0x12, '\t', '-', '=', '-', '|', '+');

std::string renderText(const char* markdown, uint64_t word1, uint32_t width, uint32_t indentPerLevel = 2) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    const MarkdownParseResult result = parser.parse(markdown);
    EXPECT_EQ(result.status, 0) << markdown;
    InstallerPlainTextTranslator translator(word1, plainTextOptionWord2(indentPerLevel, width));
    parser.translate(translator);
    parser.destroy();
    RefString copy;
    translator.getOutput(copy);
    EXPECT_EQ(copy, translator.getOutputBuffer());
    return translator.getOutputBuffer();
}

TEST(PlainTextTranslator, Console) {
    struct Case {
        const char* label;
        const char* markdown;
        uint32_t width;
        std::string text;
    } cases[] = {
        {"table", "| a | b |\n|---|---|\n| 1 | 22 |\n", 80,
         "+===+====+\n| a | b  |\n+===+====+\n| 1 | 22 |\n+---+----+\n"},
        {"aligned cells", "| r | c | l |\n|--:|:-:|:--|\n| 100 | 1 | 22 |\n", 80,
         "+=====+===+====+\n|   r | c | l  |\n+=====+===+====+\n| 100 | 1 | 22 |\n+-----+---+----+\n"},
        {"paragraph that fits", "Short text.", 80, "Short text.\n\n"},
        {"justified paragraph", "Installing the product needs administrator rights on this machine", 20,
         "Installing    the\nproduct    needs\nadministrator\nrights   on   this\nmachine\n\n"},
        {"level-2 heading", "## Setup", 10, "Setup\n\n----------\n\n"},
        {"tight list", "- a\n- b\n- c\n", 80, "- a\n\n- b\n\n- c\n\n"},
        {"nested list", "- a\n- b\n    - c\n- d\n", 80, "- a\n\n- b\n  - c\n\n\n- d\n\n"},
        {"wrapped item indents to the text", "- alpha beta gamma delta\n- x\n- y\n", 14,
         "- alpha  beta\n  gamma delta\n\n- x\n\n- y\n\n"},
        {"rule", "***", 30, std::string(30, '_') + "\n"},
        {"link keeps its text", "see [the terms](http://x) now", 80, "see the terms now\n\n"},
        {"long word is cut", "abcdefghijkl xy", 5, "abcde\nfghij\nkl\nxy\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(renderText(c.markdown, kConsoleWord1, c.width), c.text);
    }
}

TEST(PlainTextTranslator, BoldHeading) {
    const uint64_t word1 = plainTextOptionWord1(0x1f, ' ', '-', '=', '-', '|', '+');
    EXPECT_EQ(renderText("# Title", word1, 10), "\033[1mTitle\n\033[0m\n==========\n\n");
    // Emphasis is bold, collected with its paragraph.
    EXPECT_EQ(renderText("a *b* c", word1, 80), "a \033[1mb\033[0m c\n\n");
    // No escapes inside table cells.
    EXPECT_EQ(renderText("| *ab* x |\n|---|\n| c |\n", word1, 80), "+======+\n| ab x |\n+======+\n| c    |\n+------+\n");
}

// The ninth item's marker is counted four wide (the digits of ten), one
// more than the eighth's, so its continuation lines sit one column further.
TEST(PlainTextTranslator, NinthItemIndent) {
    std::string markdown;
    for (int i = 1; i <= 10; ++i)
        markdown += std::to_string(i) + ". " + (i == 8 || i == 9 ? "aaaa bbbb cccc dddd" : "x") + "\n";
    const std::string text = renderText(markdown.c_str(), kConsoleWord1, 16);
    EXPECT_NE(text.find("\n8. aaaa   bbbb\n   cccc dddd\n\n9. aaaa  bbbb\n    cccc dddd\n\n10. x\n"), std::string::npos)
        << text;
}

// Unwrapped: lines end only where blocks end; a nested item still starts
// a line of its own.
TEST(PlainTextTranslator, GuiForm) {
    EXPECT_EQ(renderText("one\ntwo\n\n***\n\n- a\n- b\n    - c\n- d\n", kGuiWord1, 0, 1),
              "one two\n" + std::string(40, '_') + "\n- a\n- b\n\t- c\n\n- d\n");
}

// No room beside the indentation, or a text of blanks only: the text is
// written as it is, on its own line, instead of looping or cutting it to
// nothing.
TEST(PlainTextTranslator, NoRoomToWrap) {
    EXPECT_EQ(renderText("hello world", kConsoleWord1, 0), "hello world\n\n");
    EXPECT_EQ(renderText("- hello world\n- b\n- c\n", kConsoleWord1, 2), "- hello world\n\n- b\n\n- c\n\n");
    InstallerPlainTextTranslator translator(kConsoleWord1, plainTextOptionWord2(2, 3));
    translator.text("      ");
    EXPECT_STREQ(translator.getOutputBuffer(), "      \n");
}

// Every item of a loose list starts its first line right after the marker.
TEST(PlainTextTranslator, LooseListItemsStartAfterTheirMarker) {
    EXPECT_EQ(renderText("- alpha beta gamma delta\n\n- alpha beta gamma delta\n", kConsoleWord1, 14),
              "- alpha  beta\n  gamma delta\n\n\n- alpha  beta\n  gamma delta\n\n\n");
}

// A code block longer than the width keeps its line breaks.
TEST(PlainTextTranslator, LongCodeBlockKeepsItsLines) {
    EXPECT_EQ(renderText("```\nline one here\n\nline two is longer than twenty\n```\n", kConsoleWord1, 20),
              "line one here\n\nline  two is longer\nthan twenty\n");
    EXPECT_EQ(renderText("```\nshort\ncode\n```\n", kConsoleWord1, 20), "short\ncode\n\n");
}

// A span inside a cell keeps the text before it.
TEST(PlainTextTranslator, CellTextAroundSpans) {
    EXPECT_EQ(renderText("| a **b** c |\n|---|\n| d |\n", kConsoleWord1, 80),
              "+=======+\n| a b c |\n+=======+\n| d     |\n+-------+\n");
}

}  // namespace
