// The GUI's text renderers and text helpers without a display: the markdown
// translator and the RTF callback write through a recording target; the
// shortening functions measure with a fake 7 px per character; the link
// classification decides what a click may open.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/message_dialogs.h"
#include "gui/open_url.h"
#include "gui/rich_text_translator.h"
#include "gui/rtf_callback.h"
#include "rich_text_recorder.h"
#include "text/markdown.h"
#include "text/rtf_renderer.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The parser drives the translator, whose calls land in the recorder as strings. 120 is the indent
// of one list level. EXPECT is used because ASSERT_* needs a function returning void.
std::vector<std::string> translate(const char* markdown, uint32_t flags, uint32_t colour = 0x0000FF) {
    MarkdownParser parser;
    parser.init(MarkdownParserOptions{});
    EXPECT_EQ(parser.parse(markdown).status, 0);
    RecordingRichText target;
    WxRichEditTranslator translator(target, flags, 120, colour);
    parser.translate(translator);
    return target.calls;
}

// The callback must be attached before render(), which makes the recorded calls. Those are the
// result; the returned pointer is only checked for null.
std::vector<std::string> renderRtf(const char* rtf) {
    RecordingRichText target;
    wxRTFCallback callback(target);
    RtfTextRenderer renderer;
    renderer.init();
    renderer.setCallback(&callback);
    EXPECT_NE(renderer.render(rtf, 1, 0), nullptr);
    renderer.freeBuffer();
    return target.calls;
}

int count(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace

// ---- Markdown translator ----------------------------------------------------------

TEST(RichEditTranslator, OneColouredParagraph) {
    // 0x0000FF comes out as #FF0000, so the lowest byte is red. The one EndStyle closes the
    // alignment, begun last; the colour stays open.
    EXPECT_THAT(translate("Hello", kRichEditColour),
                ElementsAre("Clear", "BeginTextColour #FF0000", "BeginAlignment 1", "AddParagraph ",
                            "AppendText Hello", "EndStyle"));
}

TEST(RichEditTranslator, HeadingThenParagraph) {
    // Alignment 1 is opened at the start and closed unused when the heading arrives. The heading
    // begins alignment 2 and bold, hence the two EndStyle calls after its text.
    EXPECT_THAT(translate("# Title\n\nBody text", 0),
                ElementsAre("Clear", "BeginAlignment 1", "EndStyle", "BeginAlignment 2", "BeginBold",
                            "AddParagraph Title", "EndStyle", "EndStyle", "AddParagraph ", "BeginAlignment 1",
                            "AddParagraph ", "AppendText Body text", "EndStyle"));
}

TEST(RichEditTranslator, NestedBulletsIndentInnerItems) {
    // Four spaces nest the inner item, while "second" returns to the outer level, so the indent
    // has to go back from 120 to 0 for it.
    const auto calls = translate("- outer\n    - inner\n- second\n", kRichEditIndent);
    // Outer items at 0, the inner one at one level of 120.
    EXPECT_EQ(count(calls, "BeginLeftIndent 0 0"), 2);
    EXPECT_EQ(count(calls, "BeginLeftIndent 120 0"), 1);
    // Markers and texts arrive as text, each item's in one call.
    EXPECT_THAT(calls, ::testing::Contains(::testing::HasSubstr("- inner")));
    EXPECT_THAT(calls, ::testing::Contains(::testing::HasSubstr("- second")));
}

TEST(RichEditTranslator, CodeAndTablesArePlainText) {
    const auto code = translate("```\nint x;\n```\n", 0);
    EXPECT_THAT(code, ::testing::Contains(::testing::HasSubstr("int x;")));
    const auto table = translate("| a | b |\n|---|---|\n| c | d |\n", 0);
    std::string all;
    for (const auto& call : table) all += call + "\n";
    for (const char* cell : {"a", "b", "c", "d"}) EXPECT_NE(all.find(cell), std::string::npos) << all;
    // Even the header row is written without bold.
    EXPECT_EQ(all.find("BeginBold"), std::string::npos);
}

TEST(RichEditTranslator, StrongSplitsRuns) {
    // The blanks stay in the outer runs, "a " and " c". The first EndStyle ends bold, the last the
    // alignment.
    EXPECT_THAT(translate("a **b** c", 0),
                ElementsAre("Clear", "BeginAlignment 1", "AddParagraph ", "AppendText a ", "BeginBold",
                            "AppendText b", "EndStyle", "AppendText  c", "EndStyle"));
}

// ---- RTF callback ------------------------------------------------------------------------

TEST(RtfCallback, ParagraphBetweenTwoTexts) {
    const auto calls = renderRtf("{\\rtf1 One\\par Two}");
    std::vector<std::string> texts;
    for (const auto& call : calls)
        if (call.rfind("AppendText", 0) == 0 || call.rfind("AddParagraph", 0) == 0) texts.push_back(call);
    EXPECT_THAT(texts, ElementsAre("AppendText One", "AddParagraph ", "AppendText Two"));
}

TEST(RtfCallback, DoubleParagraphAddsOneEmptyParagraph) {
    // Between texts each \par gives one AddParagraph; the second one here leaves the empty line.
    const auto calls = renderRtf("{\\rtf1 One\\par\\par Two\\par}");
    std::vector<std::string> texts;
    for (const auto& call : calls)
        if (call.rfind("AppendText", 0) == 0 || call.rfind("AddParagraph", 0) == 0) texts.push_back(call);
    // A trailing paragraph mark leaves nothing behind.
    EXPECT_THAT(texts, ElementsAre("AppendText One", "AddParagraph ", "AddParagraph ", "AppendText Two"));
}

TEST(RtfCallback, AlignmentEndsBeforeTheNextOne) {
    // Each recorded value is the argument plus one. The first call has nothing to end; each later
    // one ends its predecessor first, or alignments would pile up on the style stack.
    RecordingRichText target;
    wxRTFCallback callback(target);
    callback.setAlignment(1);
    callback.text("x");
    callback.setAlignment(0);
    callback.setAlignment(3);
    callback.setAlignment(2);
    EXPECT_THAT(target.calls, ElementsAre("BeginAlignment 2", "AppendText x", "EndStyle", "BeginAlignment 1",
                                          "EndStyle", "BeginAlignment 4", "EndStyle", "BeginAlignment 3"));
}

TEST(RtfCallback, ResetEndsCharacterStylesOnce) {
    RecordingRichText target;
    target.fontSize = 12;
    wxRTFCallback callback(target);
    callback.setStyle(0, true);
    callback.text("b");
    callback.resetFormatting();
    EXPECT_EQ(callback.GetStyles(), 0u);
    // Marks where the first reset's calls stop. Their EndStyle belongs to bold; no alignment was
    // open yet.
    const size_t first = target.calls.size();
    callback.resetFormatting();
    // The second reset ends only the alignment it began itself.
    EXPECT_THAT(std::vector<std::string>(target.calls.begin() + static_cast<long>(first), target.calls.end()),
                ElementsAre("EndStyle", "BeginAlignment 1", "SetFont 12"));
    EXPECT_THAT(std::vector<std::string>(target.calls.begin(), target.calls.begin() + static_cast<long>(first)),
                ElementsAre("BeginBold", "AppendText b", "EndStyle", "BeginAlignment 1", "SetFont 12"));
}

TEST(RtfCallback, ColourComesBackAfterReset) {
    RecordingRichText target;
    wxRTFCallback callback(target);
    callback.setTextColour(0x00FF00);
    callback.setLeftIndent(50);
    // The indent lies above the colour, so one EndStyle removes it; a second would take the colour
    // too.
    callback.resetFormatting();
    // The indent is ended, not the colour begun before it.
    EXPECT_THAT(target.calls, ElementsAre("BeginTextColour #00FF00", "BeginLeftIndent 50 0", "EndStyle",
                                          "BeginAlignment 1", "SetFont 10"));
}

namespace {

// Replays the calls on a style stack as the control keeps it (EndStyle ends
// the latest begun style) and gives each written text with the styles then
// in force.
std::vector<std::string> styledTexts(const std::vector<std::string>& calls) {
    std::vector<std::string> stack, out;
    for (const std::string& call : calls) {
        if (call == "EndStyle") {
            if (!stack.empty()) stack.pop_back();
        } else if (call.rfind("Begin", 0) == 0) {
            // substr(5) drops "Begin" and keeps the arguments, as in "LeftIndent 100 0".
            // Alignments are pushed too, though never printed: their EndStyle would otherwise pop
            // a different style.
            stack.push_back(call.substr(5));
        } else if (call.rfind("AppendText ", 0) == 0) {
            // "AppendText " is 11 characters long. Styles are listed from the oldest to the
            // latest, so the expected texts name them in the order they were begun.
            std::string text = call.substr(11) + " [";
            for (const std::string& s : stack)
                if (s == "Bold" || s == "Italic" || s == "Underline" || s.rfind("TextColour", 0) == 0 ||
                    s.rfind("LeftIndent", 0) == 0)
                    text += (text.back() == '[' ? "" : " ") + s;
            out.push_back(text + "]");
        }
    }
    return out;
}

}  // namespace

TEST(RtfCallback, StylesInForceForEachText) {
    // In "\b\i a\b0 b" bold lies below italic, and EndStyle can only end the latest, so italic has
    // to be ended and begun again to leave b with italic alone. \li counts twips, 1440 to the
    // inch: 567 / 1440 x 254 is about 100 tenths of a millimetre. After \pard neither indent nor
    // bold is left. A blank after a closing brace is text, as in " plain ".
    const struct {
        const char* rtf;
        std::vector<std::string> texts;
    } cases[] = {
        {"{\\rtf1 {\\b\\i both} plain {\\ul u\\ul0 x}}", {"both [Bold Italic]", " plain  []", "u [Underline]", "x []"}},
        {"{\\rtf1 \\b\\i a\\b0 b\\i0 c}", {"a [Bold Italic]", "b [Italic]", "c []"}},
        {"{\\rtf1 \\li567\\b a\\pard b}", {"a [LeftIndent 100 0 Bold]", "b []"}},
        {"{\\rtf1 {\\b bold} normal {\\i once} end}", {"bold [Bold]", " normal  []", "once [Italic]", " end []"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(styledTexts(renderRtf(c.rtf)), c.texts);
    }
}

TEST(RtfCallback, ThemeColourOutlivesOtherStyles) {
    RecordingRichText target;
    wxRTFCallback callback(target);
    // Set before render(), so the colour lies at the bottom of the stack, below what the document
    // begins. One EndStyle too many would take it away from b or c.
    callback.setTextColour(0x0000FF);
    RtfTextRenderer renderer;
    renderer.init();
    renderer.setCallback(&callback);
    ASSERT_NE(renderer.render("{\\rtf1 \\qc\\b a\\par\\pard\\i b\\i0 c}", 1, 0), nullptr);
    renderer.freeBuffer();
    EXPECT_THAT(styledTexts(target.calls),
                ElementsAre("a [TextColour #FF0000 Bold]", "b [TextColour #FF0000 Italic]", "c [TextColour #FF0000]"));
}

// ---- Shortening --------------------------------------------------------------------------

namespace {

// length() counts characters, not UTF-8 bytes, so a width in the tables is 7 times the number of
// characters, dots included.
int sevenPerCharacter(const wxString& text) { return static_cast<int>(text.length()) * 7; }

}  // namespace

TEST(Ellipsize, TextTable) {
    // The result with its dots must be narrower than maxWidth, not equal: "a..." is 4 x 7 = 28,
    // which fails at 28 and passes at 29. At 70, "abcdef..." takes 63, and one letter more would
    // take exactly 70. The prefix also stops at length - 3, so the six umlauts keep three although
    // a fourth would give 49 < 50. Four characters could only become "a...", no shorter than
    // before, and give null.
    struct Case {
        const char* label;
        const char* text;
        int maxWidth;
        const char* expected;  // null: null result
    } cases[] = {
        {"four characters", "abcd", 1000, nullptr},
        {"first character plus dots too wide", "abcdefgh", 28, nullptr},
        {"one character fits", "abcdefgh", 29, "a..."},
        {"longest prefix below the width", "abcdefghij", 70, "abcdef..."},
        {"at most length - 3 characters", "abcdefghij", 1000, "abcdefg..."},
        {"multi-byte characters count once", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC", 50,
         "\xC3\xA4\xC3\xB6\xC3\xBC..."},
        {"four-byte characters are not cut", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82xyz", 36,
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x81..."},
    };
    for (const Case& c : cases) {
        // Starts with a value, so a null result shows that the function cleared it and did not
        // just leave it alone.
        RefString out("stale");
        ellipsizeText(out, c.text, c.maxWidth, sevenPerCharacter);
        if (c.expected)
            EXPECT_EQ(out.str(), c.expected) << c.label;
        else
            EXPECT_TRUE(out.isNull()) << c.label;
    }
}

TEST(Ellipsize, PathTable) {
    // The leading slash yields an empty first component, so two per side means "/Applications" and
    // "/Resources/file.txt": 36 characters, 252 below 259. At 140 only one per side fits,
    // "/.../file.txt" with 91. With three components, or when even one per side is too wide,
    // characters are cut from the end: "/abcdef..." takes 70 of 77, "/a/b/c..." 63 of 70.
    struct Case {
        const char* label;
        const char* path;
        int maxWidth;
        const char* expected;
    } cases[] = {
        {"two components per side", "/Applications/Tool.app/Contents/Resources/file.txt", 37 * 7,
         "/Applications/.../Resources/file.txt"},
        {"one per side", "/Applications/Tool.app/Contents/Resources/file.txt", 20 * 7, "/.../file.txt"},
        {"three components shorten characters", "/abcdefgh/ijklmnop", 11 * 7, "/abcdef..."},
        {"no n fits: characters", "/a/b/c/averyveryverylongname.txt", 10 * 7, "/a/b/c..."},
    };
    for (const Case& c : cases) {
        RefString out;
        ellipsizePath(out, c.path, c.maxWidth, sevenPerCharacter);
        EXPECT_EQ(out.str(), c.expected) << c.label;
    }
}

// ---- Links -------------------------------------------------------------------------------

TEST(OpenUrl, ClassifiesLinks) {
    const auto directory = std::filesystem::temp_directory_path() / ("zyndo_links_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const auto document = directory / "readme.txt";
    const auto program = directory / "tool.sh";
    // Gets the same content as readme.txt and not the execute bit that tool.sh gets, so its
    // refusal must come from its name.
    const auto desktop = directory / "evil.desktop";
    for (const auto& path : {document, program, desktop}) std::ofstream(path) << "x\n";
    ::chmod(program.c_str(), 0755);
    const std::string documentUrl = "file://" + document.string();
    const std::string documentUrlHost = "file://localhost" + document.string();
    const std::string programUrl = "file://" + program.string();
    const std::string desktopUrl = "file://" + desktop.string();
    const std::string folderUrl = "file://" + directory.string();

    // Schemes match in either case. A text without a scheme is relative, but "-n" is refused.
    // Blanks, tabs and 0x7F are refused even after http. A file link must name an existing file,
    // not a folder, on this host. readme%2Etxt is found only if the escape is decoded before the
    // lookup, while %00 is refused.
    struct Case {
        std::string url;
        UrlKind expected;
    } cases[] = {
        {"http://127.0.0.1/x", UrlKind::Openable},
        {"HTTPS://example.org/a?b#c", UrlKind::Openable},
        {"mailto:someone@example.org", UrlKind::Openable},
        {"page.html", UrlKind::Relative},
        {"docs/page.html#part", UrlKind::Relative},
        {"javascript:x", UrlKind::Refused},
        {"data:text/html,hi", UrlKind::Refused},
        {"smb://host/share", UrlKind::Refused},
        {"http://a b", UrlKind::Refused},
        {"http://a\tb", UrlKind::Refused},
        {"http://a\x7F", UrlKind::Refused},
        {"-n", UrlKind::Refused},
        {documentUrl, UrlKind::Openable},
        {documentUrlHost, UrlKind::Openable},
        {"file:" + document.string(), UrlKind::Openable},
        {programUrl, UrlKind::Refused},
        {desktopUrl, UrlKind::Refused},
        {folderUrl, UrlKind::Refused},
        {"file:///no/such/file.txt", UrlKind::Refused},
        {"file://otherhost" + document.string(), UrlKind::Refused},
        {"file://" + directory.string() + "/readme%2Etxt", UrlKind::Openable},
        {"file://" + directory.string() + "/readme%00.txt", UrlKind::Refused},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyUrl(c.url.c_str()), c.expected) << c.url;
    EXPECT_EQ(classifyUrl(nullptr), UrlKind::Refused);
    // Only links that must not open are passed to openUrl(), so the test starts no program.
    EXPECT_FALSE(openUrl("page.html"));
    EXPECT_FALSE(openUrl("javascript:x"));
    // The checks above are EXPECT, so a failed one still reaches this clean-up.
    std::filesystem::remove_all(directory);
}
