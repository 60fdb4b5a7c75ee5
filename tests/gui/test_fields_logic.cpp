// The input fields' rules that need no display: write-through of edits and
// selections, Style tokens, option lists, radio enabling and choice, check
// box values, summary lines and their shortening, text-with-links parts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/fields/field_logic.h"
#include "installer/core/dialog_model.h"
#include "test_fields_support.h"

using namespace FieldLogic;

namespace {

// The lookup's result is ignored, so an undeclared variable reads as "", just like a declared
// empty one. Tests that must tell the two apart need another check.
std::string valueOf(VariableManager& store, const char* name) {
    RefString value;
    store.getValueString(name, value);
    return value.str();
}

}  // namespace

// The limit counts bytes, not characters. A character that would be split is dropped whole, so "a"
// and é (three bytes) cut at 2 leaves "a", and a lone € cut at 2 leaves nothing.
TEST(FieldTextCuts, EndOnACharacterBoundary) {
    const std::string e = "\xC3\xA9";          // é, two bytes
    const std::string euro = "\xE2\x82\xAC";   // €, three bytes
    const struct {
        std::string text;
        size_t limit;
        std::string expected;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"a" + e, 2, "a"},
        {"a" + e, 3, "a" + e},
        {euro + euro, 4, euro},
        {euro, 2, ""},
        {std::string(510, 'a') + e, 511, std::string(510, 'a')},
        {std::string(1558, 'a') + euro, 1559, std::string(1558, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(cutUtf8(c.text, c.limit), c.expected) << c.text.size() << " " << c.limit;
}

// Outer blanks go, backslashes become slashes and doubled separators become one. The blank in
// front of the last separator goes too, while the separator itself and the blank inside "Program
// Files" stay.
TEST(FieldTextCuts, PathFormAfterTheCut) {
    EXPECT_EQ(cleanPathText("  C:\\Program Files\\\\App \\  ", 511), "C:/Program Files/App/");
    EXPECT_EQ(cleanPathText(std::string(600, 'x'), 511).size(), 511u);
}

// Text pattern: every edit is stored; the extra fields bit only for a
// declared variable whose value changes.
TEST(FieldWriteThrough, TextEdits) {
    // The expected mask is the variable's dependency bits, joined with kUpdateFields when the
    // callback is asked and answers true. With kUpdateButtons as dependency and a true answer,
    // both bits come out.
    const struct {
        const char* label;
        bool declare;
        const char* before;
        const char* text;
        int32_t dependencies;
        // What the callback would answer. The rows where it is true but extraAsked is false show
        // that the answer has no effect unless the question is put.
        bool extraAnswer;
        bool extraAsked;
        int32_t expectedMask;
    } cases[] = {
        {"typing into an empty declared box", true, "", "A", 0, true, true, kUpdateFields},
        {"typing on, validity unchanged", true, "A", "AB", 0, false, true, 0},
        {"dependants refreshed without focus", true, "A", "AB", kUpdateControls, false, true, kUpdateControls},
        {"both bits", true, "A", "", kUpdateButtons, true, true, kUpdateButtons | kUpdateFields},
        {"same text: no extra bit asked", true, "A", "A", 0, true, false, 0},
        {"undeclared: stored, no extra bit", false, nullptr, "X", 0, true, false, 0},
        {"undeclared with dependants", false, nullptr, "X", kUpdateTasks, true, false, kUpdateTasks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFieldServices services;
        // Undeclared rows skip this, so the write itself has to create the variable for the later
        // value check to pass.
        if (c.declare) services.store.setVariable("NAME", c.before, nullptr, 0, nullptr);
        services.dependencies["NAME"] = c.dependencies;
        bool asked = false;
        // The callback must receive the value from before the edit, even though the new text is in
        // the store once the call returns. That lets the caller compare the two.
        const int32_t mask = writeThroughText(services, "NAME", c.text, [&](const char* stored) {
            asked = true;
            EXPECT_STREQ(stored, c.before);
            return c.extraAnswer;
        });
        EXPECT_EQ(mask, c.expectedMask);
        EXPECT_EQ(asked, c.extraAsked);
        EXPECT_EQ(valueOf(services.store, "NAME"), c.text);
        // A zero mask must cause no update at all, not an update with an empty mask. Otherwise
        // exactly one is sent, without focus, so typing is not disturbed.
        if (c.expectedMask != 0) {
            ASSERT_EQ(services.updates.size(), 1u);
            EXPECT_EQ(services.updates[0].mask, c.expectedMask);
            EXPECT_FALSE(services.updates[0].focus);
        } else {
            EXPECT_TRUE(services.updates.empty());
        }
    }
}

// The edit box's and the password's extra bit: emptiness on either side
// (as before), and any edit that flips the field's validity, so the page
// state follows a name cleared to blanks even when nothing depends on it.
TEST(FieldWriteThrough, TextExtraBitFollowsValidity) {
    const struct {
        const char* label;
        const char* stored;
        const char* text;
        // Decides whether blanks count as empty. With trimming, "Alice" replaced by two blanks
        // goes from valid to invalid and needs the bit; without it, "s3cret" replaced by two
        // blanks stays valid and does not.
        bool trimValue;
        bool expected;
    } cases[] = {
        {"cleared", "Alice", "", true, true},
        {"typed into an empty box", "", "A", true, true},
        {"typing on", "Alice", "Alice ", true, false},
        {"valid name cleared to blanks", "Alice", "  ", true, true},
        {"blanks become a name", " ", " B", true, true},
        {"blanks stay blanks", " ", "  ", true, false},
        {"password blanks stay valid", "s3cret", "  ", false, false},
        {"password cleared", "s3cret", "", false, true},
        {"tab and newline are blanks too", "x", "\t\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(textEditNeedsFieldsBit(c.text, c.stored, c.trimValue), c.expected);
    }
    // A null stored value counts as an empty one, so the first character typed asks for the bit.
    EXPECT_TRUE(textEditNeedsFieldsBit("A", nullptr, true));
}

// With no store to write to, the mask is 0 and no update is sent.
TEST(FieldWriteThrough, TextWithoutInstallerDoesNothing) {
    FakeFieldServices services;
    services.withStore = false;
    EXPECT_EQ(writeThroughText(services, "NAME", "A", nullptr), 0);
    EXPECT_TRUE(services.updates.empty());
}

// Choice pattern: only a declared variable whose value differs ignoring case
// is stored; a refresh then gives the control the focus back.
TEST(FieldWriteThrough, ChoiceSelections) {
    // An invented address that is only compared for identity; code reached from this test must
    // never dereference it.
    wxWindow* const control = reinterpret_cast<wxWindow*>(0x10);
    const struct {
        const char* label;
        bool declare;
        const char* before;
        const char* value;
        int32_t dependencies;
        // 0 and -1 are different outcomes: 0 means the value was stored but nothing depends on it,
        // -1 that nothing was written, even when the variable has dependants. A caller that only
        // tests for non-zero would confuse them.
        int32_t expected;  // -1 not stored
        const char* after;
    } cases[] = {
        {"new index with dependants", true, "0", "1", kUpdateFields, kUpdateFields, "1"},
        {"new index, nothing depends", true, "0", "2", 0, 0, "2"},
        {"same value", true, "1", "1", kUpdateFields, -1, "1"},
        {"same value in another case", true, "a", "A", kUpdateFields, -1, "a"},
        {"undeclared: nothing", false, nullptr, "1", kUpdateFields, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFieldServices services;
        if (c.declare) services.store.setVariable("OPT", c.before, nullptr, 0, nullptr);
        services.dependencies["OPT"] = c.dependencies;
        EXPECT_EQ(writeThroughChoice(services, "OPT", c.value, 16, control), c.expected);
        // For the row that differs only in case this also shows that the old spelling "a" stays in
        // the store.
        EXPECT_EQ(valueOf(services.store, "OPT"), c.after);
        // Both 0 and -1 take the other branch: without a refresh, the control to focus must not be
        // recorded either.
        if (c.expected > 0) {
            ASSERT_EQ(services.updates.size(), 1u);
            EXPECT_TRUE(services.updates[0].focus);
            EXPECT_EQ(services.pressedButton, control);
        } else {
            EXPECT_TRUE(services.updates.empty());
            EXPECT_EQ(services.pressedButton, nullptr);
        }
    }
}

// Tokens are separated by semicolons and compared without regard to case. Empty and unknown tokens
// are skipped, a null style gives the defaults, and of "horizontal" and "vertical" the later one
// wins.
TEST(FieldStyles, RadioTokens) {
    const struct {
        const char* style;
        bool horizontal, allowEmpty, showLabelGui, useDescriptions;
    } cases[] = {
        {nullptr, false, false, false, false},
        {"vertical;HORIZONTAL", true, false, false, false},
        {"horizontal;Vertical", false, false, false, false},
        {";;Allow_Empty;;show_label_gui;use_descriptions_as_labels;other", false, true, true, true},
        {"horizontal ; allow_empty", false, false, false, false},  // tokens are not trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style ? c.style : "(null)");
        const RadioStyle style = parseRadioStyle(c.style);
        EXPECT_EQ(style.horizontal, c.horizontal);
        EXPECT_EQ(style.allowEmpty, c.allowEmpty);
        EXPECT_EQ(style.showLabelGui, c.showLabelGui);
        EXPECT_EQ(style.useDescriptionsAsLabels, c.useDescriptions);
    }
    // Whole tokens are compared, so a longer token that merely begins with the wanted name does
    // not match.
    EXPECT_TRUE(styleHasToken("wide;ALLOW_EMPTY", "allow_empty"));
    EXPECT_FALSE(styleHasToken("allow_empty_not", "allow_empty"));
    EXPECT_FALSE(styleHasToken("", "allow_empty"));
}

// An empty part is dropped and takes no index, so Green gets index 1, not 2. A known variable is
// replaced by its value and cleaned as a path; an unknown one keeps its brackets as literal text.
// The returned number equals the length of the list.
TEST(FieldOptions, BuildItemsDropsEmptyPartsExpandsAndCleans) {
    FakeFieldServices services;
    services.store.setVariable("DIR", "C:\\Apps\\\\Tool", nullptr, 0, nullptr);
    DynArray<RefString> items;
    EXPECT_EQ(buildItems(&services.store, "Red;;Green;[DIR];[NOPE]", items), 4);
    ASSERT_EQ(items.count(), 4);
    EXPECT_EQ(items[0].str(), "Red");
    EXPECT_EQ(items[1].str(), "Green");
    EXPECT_EQ(items[2].str(), "C:/Apps/Tool");
    EXPECT_EQ(items[3].str(), "[NOPE]");
    DynArray<RefString> none;
    EXPECT_EQ(buildItems(&services.store, "", none), 0);
}

// Conditions are separated by '|' and matched to the options by position. The flags are changed in
// place, and in these cases the result is true as long as at least one option remains enabled.
TEST(FieldRadio, PerOptionEnableConditions) {
    FakeFieldServices services;
    bool enabled[3] = {true, true, true};
    EXPECT_TRUE(applyOptionConditions(services.store, "1 == 1|1 == 2", enabled, 3));
    EXPECT_TRUE(enabled[0]);
    EXPECT_FALSE(enabled[1]);
    EXPECT_TRUE(enabled[2]);  // no condition: keeps its flag

    bool two[2] = {true, true};
    EXPECT_FALSE(applyOptionConditions(services.store, "1 == 2|2 == 3", two, 2));  // the label goes grey too
    EXPECT_FALSE(two[0]);
    EXPECT_FALSE(two[1]);

    // An empty condition list does not switch anything back on: the flag that came in false stays
    // false.
    bool kept[2] = {true, false};
    EXPECT_TRUE(applyOptionConditions(services.store, "", kept, 2));
    EXPECT_FALSE(kept[1]);
}

// The two functions treat a disabled stored option differently. With "1" stored and the middle
// option off, the initial choice falls back to the first enabled option, 0, while loading moves on
// to the next one, 2.
TEST(FieldRadio, InitialChoiceAndLoadedChoice) {
    const bool all[3] = {true, true, true};
    const bool middleOff[3] = {true, false, true};
    const bool firstOff[3] = {false, true, true};
    const bool onlyMiddle[3] = {false, true, false};
    const bool noneOn[3] = {false, false, false};
    const struct {
        const char* label;
        bool found;
        const char* stored;
        const bool* enabled;
        bool allowEmpty;
        int32_t expected;
        // Whether the caller has to write the choice back. It is true only where a fallback index
        // replaces the stored value; a valid index needs no write, and a result of -1 has nothing
        // to write.
        bool store;
    } initial[] = {
        {"valid index", true, "2", all, false, 2, false},
        {"undefined variable", false, "", all, false, 0, true},
        {"index beyond", true, "7", all, false, 0, true},
        {"not a number", true, "x", all, false, 0, true},
        {"disabled option: first enabled stored", true, "1", middleOff, false, 0, true},
        {"first option disabled", true, "9", firstOff, false, 1, true},
        {"allow_empty: nothing", true, "9", all, true, -1, false},
        {"none enabled", true, "9", noneOn, false, -1, false},
    };
    for (const auto& c : initial) {
        SCOPED_TRACE(c.label);
        // Starts as true, so the rows expecting false pass only if the function really sets it.
        bool store = true;
        EXPECT_EQ(initialRadioChoice(c.found, c.stored, c.enabled, 3, c.allowEmpty, store), c.expected);
        EXPECT_EQ(store, c.store);
    }
    // Loading looks past a disabled option first, but covers the earlier ones too: with "2" stored
    // and only the middle enabled it gives 1. A stored value that is no valid index gives -1
    // instead of a fallback, and so does a list with nothing enabled.
    const struct {
        const char* stored;
        const bool* enabled;
        int32_t expected;
    } loaded[] = {
        {"1", all, 1},       {"1", middleOff, 2},  {"2", onlyMiddle, 1}, {"0", firstOff, 1},
        {"1", onlyMiddle, 1}, {"3", all, -1},       {"-1", all, -1},      {"", all, -1},
        {"0", noneOn, -1},
    };
    for (const auto& c : loaded) {
        EXPECT_EQ(loadRadioChoice(c.stored, c.enabled, 3), c.expected) << c.stored;
    }
}

// On loading, only "0" clears the box; an empty, null or odd value checks it. On creation those
// same values leave it clear, and "10" checks it while "2" does not. The two functions cannot
// stand in for each other.
TEST(FieldCheckBox, CreateAndLoadReadValuesDifferently) {
    const struct {
        const char* value;
        bool atCreate;
        bool atLoad;
    } cases[] = {
        {"1", true, true}, {"10", true, true}, {"0", false, false}, {"", false, true},
        {"yes", false, true}, {"2", false, true}, {nullptr, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkBoxCreateState(c.value), c.atCreate) << (c.value ? c.value : "(null)");
        EXPECT_EQ(checkBoxLoadState(c.value), c.atLoad) << (c.value ? c.value : "(null)");
    }
}

// Names are matched without regard to case. "Password" has no kind of its own here, which is why
// the rendering cases show a password as an edit box with the secret flag set.
TEST(FieldSummary, Kinds) {
    EXPECT_EQ(installParameterKind("radiobuttons"), kParameterRadioButtons);
    EXPECT_EQ(installParameterKind("Directory"), kParameterDirectory);
    EXPECT_EQ(installParameterKind("CHECKBOX"), kParameterCheckBox);
    EXPECT_EQ(installParameterKind("Info"), kParameterInfo);
    EXPECT_EQ(installParameterKind("EditBox"), kParameterEditBox);
    EXPECT_EQ(installParameterKind("Password"), kParameterUnrecognised);
    EXPECT_EQ(installParameterKind(""), kParameterUnrecognised);
}

// The check box goes by the number in the text, so "7" is Yes and "abc" is No. A radio value is an
// index into the description's parts; one beyond the end is shown as it is, and an empty one shows
// the first option.
TEST(FieldSummary, RenderedValues) {
    FieldDescription d;
    // Shared by all rows: the radio rows read it as a list of options, the info row shows it
    // unsplit.
    copyTextSlot(d.description, "Red;Green;;Blue");
    const struct {
        const char* label;
        int32_t kind;
        const char* value;
        // The mask has eight asterisks although "s3cret " has seven characters, so it does not
        // follow the value's length. An empty secret stays empty, which shows that nothing was
        // entered.
        bool secret;
        const char* expected;
    } cases[] = {
        {"check 0", kParameterCheckBox, "0", false, "No"},
        {"check 1", kParameterCheckBox, "1", false, "Yes"},
        {"check 7", kParameterCheckBox, "7", false, "Yes"},
        {"check text", kParameterCheckBox, "abc", false, "No"},
        {"check empty", kParameterCheckBox, "", false, "No"},
        {"radio index", kParameterRadioButtons, "1", false, "Green"},
        {"radio beyond", kParameterRadioButtons, "5", false, "5"},
        {"radio undefined: first", kParameterRadioButtons, "", false, "Red"},
        {"directory", kParameterDirectory, "C:\\a\\\\b ", false, "C:/a/b"},
        {"edit box unchanged", kParameterEditBox, " two  words ", false, " two  words "},
        {"password edit box", kParameterEditBox, "s3cret ", true, "********"},
        {"empty password", kParameterEditBox, "", true, ""},
        {"info shows the description", kParameterInfo, "ignored", false, "Red;Green;;Blue"},
        {"unrecognised", kParameterUnrecognised, "x", false, "Error reading parameter!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(renderInstallParameter(c.kind, d, c.value, c.secret).fullText, c.expected);
    }
    // A long value is cut on a character boundary.
    std::string longValue(510, 'a');
    // The é takes bytes 511 and 512, and neither may be left in the result.
    longValue += "\xC3\xA9zz";
    EXPECT_EQ(renderInstallParameter(kParameterEditBox, d, longValue.c_str(), false).fullText, std::string(510, 'a'));
}

// For radio buttons the style is a list of tooltips, and its length against the number of options
// decides what the first entry is. With three entries for two options the first belongs to the
// caption, which shifts the rest by one: option 1 gets the third entry.
TEST(FieldSummary, RadioStyleTooltips) {
    FieldDescription d;
    copyTextSlot(d.description, "Red;Green");
    d.style = "caption tip;red tip;green tip";  // more entries than options
    RenderedParameter r = renderInstallParameter(kParameterRadioButtons, d, "1", false);
    EXPECT_TRUE(r.hasCaptionTip);
    EXPECT_EQ(r.captionTip, "caption tip");
    EXPECT_EQ(r.optionTip, "green tip");

    // With as many entries as options there is no shift, and the caption goes without a tip
    // although the description is not empty.
    d.style = "red tip;green tip";  // one per option
    r = renderInstallParameter(kParameterRadioButtons, d, "0", false);
    EXPECT_FALSE(r.hasCaptionTip);
    EXPECT_EQ(r.optionTip, "red tip");

    d.style = "only";  // a single entry is the caption's
    r = renderInstallParameter(kParameterRadioButtons, d, "0", false);
    EXPECT_TRUE(r.hasCaptionTip);
    EXPECT_EQ(r.captionTip, "only");
    EXPECT_EQ(r.optionTip, "");
}

// The tooltip comes before the description, which is only the fallback; with neither, as in a
// default FieldDescription, there is no caption tip.
TEST(FieldSummary, TooltipOfTheCaption) {
    FieldDescription d;
    copyTextSlot(d.description, "described");
    RenderedParameter r = renderInstallParameter(kParameterEditBox, d, "v", false);
    EXPECT_TRUE(r.hasCaptionTip);
    EXPECT_EQ(r.captionTip, "described");
    d.tooltip = "tip";
    EXPECT_EQ(renderInstallParameter(kParameterDirectory, d, "v", false).captionTip, "tip");
    EXPECT_FALSE(renderInstallParameter(kParameterCheckBox, FieldDescription{}, "1", false).hasCaptionTip);
}

// Fake widths: ten pixels a byte.
TEST(FieldSummary, Shortening) {
    // Makes the limits easy to work out: "short" is 50 wide and fits into exactly 50. The three
    // dots count as well, so "alpha beta..." needs 130 and fits into 140, while one more word
    // would need 190.
    const WidthFunction width = [](const std::string& text) { return static_cast<int>(text.size()) * 10; };
    // Returns a fixed text whatever it is given, so finding that text in the result proves the
    // path function was used.
    const auto path = [](const std::string&) { return std::string("/a/.../z"); };
    const struct {
        const char* label;
        int32_t kind;
        const char* text;
        int available;
        // False also for kinds that are never shortened, even if the text is far too wide. The
        // display text is filled in either way, so a caller can show it without looking at the
        // result.
        bool shortened;
        const char* display;
    } cases[] = {
        {"fits", kParameterEditBox, "short", 50, false, "short"},
        {"longest prefix before a blank", kParameterEditBox, "alpha beta gamma delta", 140, true, "alpha beta..."},
        {"first word only", kParameterRadioButtons, "alpha beta gamma", 100, true, "alpha..."},
        {"first word even when too wide", kParameterEditBox, "alphabet soup", 50, true, "alphabet..."},
        {"no blank: whole text", kParameterEditBox, "abcdefghijkl", 50, true, "abcdefghijkl..."},
        {"directory by path", kParameterDirectory, "/a/b/c/d/e/z", 60, true, "/a/.../z"},
        {"check box never", kParameterCheckBox, "Yes but long", 10, false, "Yes but long"},
        {"info never", kParameterInfo, "some long info text", 10, false, "some long info text"},
        {"unrecognised never", kParameterUnrecognised, "Error reading parameter!", 10, false,
         "Error reading parameter!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string display;
        EXPECT_EQ(shortenParameterText(c.kind, c.text, c.available, width, path, display), c.shortened);
        EXPECT_EQ(display, c.display);
    }
    // Many words: the bisection still finds the longest fitting prefix.
    std::string words;
    // Gives 120 bytes, or 1200 pixels, against the 200 available below, so the answer lies well
    // inside the text and not at either end of the search.
    for (int i = 0; i < 40; ++i) words += "w" + std::to_string(i % 10) + " ";
    std::string display;
    EXPECT_TRUE(shortenParameterText(kParameterEditBox, words, 200, width, path, display));
    EXPECT_EQ(display, "w0 w1 w2 w3 w4 w5...");  // 20 bytes: exactly the width; one more word is 23
}

// The text is cut at every brace and the parts are taken as plain and link in turn. Empty parts
// are left out of the result but still count in that order, so a text that opens with a brace
// starts with a link.
TEST(FieldTextWithLinks, Parts) {
    auto parts = splitTextWithLinks("Read {the terms} now", "URL:https://example.com/terms");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].text, "Read ");
    EXPECT_FALSE(parts[0].isLink);
    EXPECT_EQ(parts[1].text, "the terms");
    EXPECT_TRUE(parts[1].isLink);
    EXPECT_EQ(parts[1].action, "URL:https://example.com/terms");
    EXPECT_EQ(parts[2].text, " now");
    EXPECT_FALSE(parts[2].isLink);

    // Unpaired braces: a text between '}' and '{' is a link too.
    parts = splitTextWithLinks("a}b{c", "");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[1].isLink);
    EXPECT_EQ(parts[1].text, "b");
    EXPECT_EQ(parts[1].action, "");

    // Doubled braces: the text is the third part, plain.
    parts = splitTextWithLinks("{{x}}", "A");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].text, "x");
    EXPECT_FALSE(parts[0].isLink);

    EXPECT_TRUE(splitTextWithLinks("", "A").empty());
}

// Links take the actions in order. An empty action keeps its place, so the second link has none
// and the third gets A2, without its blanks. Actions left over, here A4 and A5, are unused.
TEST(FieldTextWithLinks, ActionsPerLink) {
    auto parts = splitTextWithLinks("{one} {two} {three} {four}", "A1;;  A2  ;A3;A4;A5");
    std::vector<std::string> actions;
    for (const auto& part : parts) {
        if (part.isLink) actions.push_back(part.action);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"A1", "", "A2", "A3"}));

    // The blank entry uses up the first link's turn instead of letting B move forward.
    parts = splitTextWithLinks("{one}{two}", "   ;B");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].action, "");  // blanks only: no action
    EXPECT_EQ(parts[1].action, "B");

    parts = splitTextWithLinks("{one}{two}{three}", "X");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].action, "");  // links beyond the actions have none
}

// The links row flows between words: every character measures 10, so the
// cases read as columns. left 0, right 100 (ten characters a line).
TEST(FieldTextWithLinks, FlowsOntoFurtherLines) {
    // Ignores its second argument, so a piece is equally wide whatever the flow passes there.
    const auto measure = [](const std::string& text, bool) { return static_cast<int32_t>(text.size()) * 10; };
    struct Piece {
        // Index into the parts from splitTextWithLinks. Several pieces may share one, which is how
        // both halves of a cut link lead back to the same link and action.
        size_t part;
        const char* text;
        // Starts again at the left edge on each new line; lines count from 0.
        int32_t x;
        int32_t line;
    };
    struct Case {
        const char* label;
        const char* content;
        std::vector<Piece> pieces;
    };
    const std::vector<Case> cases = {
        {"fits on one line", "See {home} x", {{0, "See ", 0, 0}, {1, "home", 40, 0}, {2, " x", 80, 0}}},
        {"a text cut between words", "aaaa bbbb cccc", {{0, "aaaa bbbb", 0, 0}, {0, "cccc", 0, 1}}},
        {"a link cut keeps both halves a link",
         "aaaaaa {bb cc dd}",
         {{0, "aaaaaa ", 0, 0}, {1, "bb", 70, 0}, {1, "cc dd", 0, 1}}},
        {"a link that does not fit moves whole", "aaaaaaa {bbbbb}", {{0, "aaaaaaa ", 0, 0}, {1, "bbbbb", 0, 1}}},
        {"a word wider than a line takes its own",
         "a {bbbbbbbbbbbbb} c",
         {{0, "a ", 0, 0}, {1, "bbbbbbbbbbbbb", 0, 1}, {2, "c", 0, 2}}},
        {"blanks at a part's end are no reason to break", "aaaaaaaaaa {b}",
         {{0, "aaaaaaaaaa ", 0, 0}, {1, "b", 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<LinkTextPiece> pieces = flowLinkText(splitTextWithLinks(c.content, ""), 0, 100, measure);
        // Has to stop the case on a mismatch, since the loop uses one index for both lists.
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].part, c.pieces[i].part) << i;
            EXPECT_EQ(pieces[i].text, c.pieces[i].text) << i;
            EXPECT_EQ(pieces[i].x, c.pieces[i].x) << i;
            EXPECT_EQ(pieces[i].line, c.pieces[i].line) << i;
        }
    }
}
