// The RTF renderer: scanning, control words, terminal escapes, the
// rich-text callback and the justified re-wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/rtf_renderer.h"

namespace {

// Feeds RTF snippets to a fresh RtfTextRenderer and compares the returned buffer, or a recorded
// list of callback calls, with literal text. The calls run in the order init, setCallback where a
// callback is wanted, render, freeBuffer; the output is compared before freeBuffer, which leaves
// the buffer pointer null. Style mode 0 puts terminal escapes into the text, 2 gives bare text,
// and 1 is paired here with a callback that receives the formatting.
struct RenderCase {
    const char* label;
    const char* rtf;
    int32_t styleMode;
    // Line width in characters, with the gaps padded to fill the line; 0 leaves the text unwrapped
    // and adds no final line feed.
    int32_t wrapWidth;
    const char* expected;  // null: the render fails
};

TEST(RtfRenderer, Renders) {
    // The wrap results follow from counting. At width 7, "aa bb" takes 5 columns and " cc" would
    // make 8, so the line breaks there and its gap takes the 2 spare columns; the last line is not
    // padded. At 8, "aa bb cc" fits exactly. In mode 0 the output ends with a reset escape even
    // where no style was used. A reset clears all styles, so ending bold inside underlined text
    // must switch the underline on again.
    const RenderCase cases[] = {
        {"paragraph", "{\\rtf1 Hello\\par World}", 2, 0, "Hello\nWorld"},
        {"nested groups are dropped", "{\\rtf1 {\\fonttbl {\\f0 Arial;}}Text}", 2, 0, "Text"},
        {"copyright", "{\\'a9}", 2, 0, "(c)"},
        {"registered", "\\'AE", 2, 0, "(r)"},
        {"other hex values vanish", "{a\\'e9b}", 2, 0, "ab"},
        {"escaped braces", "{\\rtf1 a\\{b\\}c}", 2, 0, "a{b}c"},
        {"escaped backslash", "{a\\\\b}", 2, 0, "a\\b"},
        {"symbols and control words",
         "{\\rtf1 a\\tab b\\endash c\\rquote\\ldblquote d\\rdblquote\\_e\\~f\r\n\tg}", 2, 0, "a\tb-c'\"d\"-e fg"},
        {"unknown control symbol", "{a\\*b}", 2, 0, "ab"},
        {"bold escapes in terminal mode", "{\\rtf1 \\b bold\\b0 }", 0, 0, "\033[1mbold\033[0m\033[0m"},
        {"underline and italic in terminal mode", "{\\ul u\\ulnone \\i i\\i0}", 0, 0,
         "\033[4mu\033[0m\033[1mi\033[0m\033[0m"},
        {"styles dropped without a callback", "{\\rtf1 \\b x\\b0}", 2, 0, "x"},
        {"formatting groups keep their text", "{\\rtf1 {\\b bold} normal {\\i once} end}", 2, 0,
         "bold normal once end"},
        {"destination groups are dropped with their words",
         "{\\rtf1{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Gen;}{\\info{\\title T}}x}", 0, 0, "x\033[0m"},
        {"a group's styles end at its brace", "{\\rtf1 \\b a{\\i b}c}", 0, 0,
         "\033[1ma\033[1mb\033[0m\033[1mc\033[0m\033[0m"},
        {"ul0 ends underlining", "{\\ul a\\ul0 b}", 0, 0, "\033[4ma\033[0mb\033[0m"},
        {"b0 keeps the underline on", "{\\b\\ul a\\b0 b\\ulnone}", 0, 0,
         "\033[1m\033[4ma\033[0m\033[4mb\033[0m\033[0m"},
        {"extra closing brace", "{a}}", 2, 0, nullptr},
        {"unclosed group", "{a", 2, 0, nullptr},
        {"backslash at the end", "{a}\\", 2, 0, "a"},
        {"truncated hex escape", "{a}\\'a", 2, 0, "a"},
        {"re-wrap to 7", "aa bb cc dd", 2, 7, "aa   bb\ncc dd\n"},
        {"re-wrap to 8", "aa bb cc dd", 2, 8, "aa bb cc\ndd\n"},
        {"empty lines stay", "{\\rtf1 a\\par\\par b}", 2, 10, "a\n\nb\n"},
        {"a wide run has its own line", "aaaaaaaaaa bbbbbbbbbbbb cc", 2, 5, "aaaaaaaaaa\nbbbbbbbbbbbb\ncc\n"},
        {"characters, not bytes", "\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9 x", 2, 5, "\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\nx\n"},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.label);
        RtfTextRenderer renderer;
        renderer.init();
        const char* output = renderer.render(c.rtf, c.styleMode, c.wrapWidth);
        if (c.expected == nullptr) {
            EXPECT_EQ(output, nullptr);
        } else {
            // Stops the whole test on a null result, since building a std::string from null is
            // undefined.
            ASSERT_NE(output, nullptr);
            EXPECT_EQ(std::string(output), c.expected);
        }
        renderer.freeBuffer();
        EXPECT_EQ(renderer.buffer, nullptr);
    }
    RtfTextRenderer renderer;
    renderer.init();
    EXPECT_EQ(renderer.render(nullptr, 2, 0), nullptr);
    renderer.freeBuffer();
}

// Records the calls, with consecutive texts joined.
class RecordingCallback : public RichTextCallback {
public:
    std::vector<std::string> calls;
    void text(const char* text) override {
        // The prefix test merges adjacent texts, so the expected lists do not depend on how the
        // renderer cuts its text into calls.
        if (!calls.empty() && calls.back().rfind("text:", 0) == 0)
            calls.back() += text;
        else
            calls.push_back(std::string("text:") + text);
    }
    void newParagraph() override { calls.push_back("par"); }
    void setStyle(int32_t kind, bool on) override {
        // In the expected lists 0 is bold, 1 italic and 2 underline.
        calls.push_back("style" + std::to_string(kind) + (on ? "+" : "-"));
    }
    void setFontSize(int32_t points) override { calls.push_back("size" + std::to_string(points)); }
    void setAlignment(int32_t alignment) override { calls.push_back("align" + std::to_string(alignment)); }
    void resetFormatting() override { calls.push_back("reset"); }
    void setLeftIndent(int32_t indent) override { calls.push_back("indent" + std::to_string(indent)); }
    void flush() override { calls.push_back("flush"); }
    void setTextColour(uint32_t colour) override { calls.push_back("colour" + std::to_string(colour)); }
};

std::string joined(const std::vector<std::string>& calls) {
    std::string out;
    // The separator adds to the spaces a text carries, which is why "text: normal " is followed by
    // two spaces in an expected list.
    for (const std::string& call : calls) out += (out.empty() ? "" : " ") + call;
    return out;
}

TEST(RtfRenderer, ListThroughTheCallback) {
    RecordingCallback sink;
    RtfTextRenderer renderer;
    renderer.init();
    renderer.setCallback(&sink);
    // The indent arrives scaled to a whole number: \li720 as 126 and \li1440 as 253. Each \pard
    // gives a reset, and one more comes before the final flush.
    const char* output = renderer.render(
        "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\li720 \\b Item one\\b0\\par\\pard\\li1440 Item two\\par}", 1, 0);
    ASSERT_NE(output, nullptr);
    EXPECT_STREQ(output, "Item one\nItem two\n");
    EXPECT_EQ(joined(sink.calls),
              "reset align1 indent126 style0+ text:Item one style0- par reset indent253 text:Item two par reset flush");
    renderer.freeBuffer();
}

TEST(RtfRenderer, GroupsThroughTheCallback) {
    const struct {
        const char* rtf;
        const char* calls;
    } cases[] = {
        {"{\\rtf1 {\\b bold} normal {\\i once} end}",
         "style0+ text:bold style0- text: normal  style1+ text:once style1- text: end reset flush"},
        {"{\\rtf1 \\b\\i a{\\b0 b}c\\ul0}", "style0+ style1+ text:a style0- text:b style0+ text:c style2- style0- style1- reset flush"},
        {"{\\rtf1{\\fonttbl{\\f0\\fbidi Arial;}}{\\colortbl;\\red1\\blue2;}\\ul x\\ul0 y}",
         "style2+ text:x style2- text:y reset flush"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtf);
        RecordingCallback sink;
        RtfTextRenderer renderer;
        renderer.init();
        renderer.setCallback(&sink);
        ASSERT_NE(renderer.render(c.rtf, 1, 0), nullptr);
        EXPECT_EQ(joined(sink.calls), c.calls);
        renderer.freeBuffer();
    }
}

TEST(RtfRenderer, TerminalEscapesReachTheCallbackAsText) {
    RecordingCallback sink;
    RtfTextRenderer renderer;
    renderer.init();
    renderer.setCallback(&sink);
    ASSERT_NE(renderer.render("{\\b x}", 0, 0), nullptr);
    // One reset escape comes from the closing group, the other from the end of the render; mode 0
    // makes no style calls.
    EXPECT_EQ(joined(sink.calls), "text:\033[1mx\033[0m\033[0m flush");
    renderer.freeBuffer();
}

TEST(RtfRenderer, LargeTextGrowsTheBuffer) {
    std::string rtf = "{\\rtf1 ";
    // Each round renders as "word" (c) and a space, 11 characters, so 20000 rounds give 220000
    // before wrapping. The space that ends a control word is consumed.
    for (int i = 0; i < 20000; ++i) rtf += "\\ldblquote word\\rdblquote  \\'a9 ";
    rtf += "}";
    RtfTextRenderer renderer;
    renderer.init();
    const char* output = renderer.render(rtf.c_str(), 2, 40);
    ASSERT_NE(output, nullptr);
    const std::string text(output);
    EXPECT_EQ(text.size(), renderer.length);
    EXPECT_LT(renderer.length, renderer.capacity);
    EXPECT_EQ(text.find('\\'), std::string::npos);
    EXPECT_NE(text.find("\"word\""), std::string::npos);
    // Measures bytes, which equal characters here because the output is plain ASCII.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ASSERT_LE(end - start, 40u) << text.substr(start, end - start);
    renderer.freeBuffer();
}

}  // namespace
