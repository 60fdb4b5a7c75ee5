// Text utilities: one table per function, with the null/empty distinctions.
#include "foundation/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/cpu_time.h"

namespace {

// A string as the tests compare it: nullopt for a null RefString.
std::optional<std::string> opt(const RefString& s) {
    // Comparing str() alone would hide the difference between a null string and "", which many of
    // the functions tested here use to mean different things.
    return s.isNull() ? std::nullopt : std::optional<std::string>(s.str());
}
std::vector<std::optional<std::string>> items(const DynArray<RefString>& list) {
    std::vector<std::optional<std::string>> out;
    for (const RefString& s : list) out.push_back(opt(s));
    return out;
}
const std::nullopt_t null = std::nullopt;

TEST(SplitString, TokensAndEmptyTokens) {
    using Items = std::vector<std::optional<std::string>>;
    struct Case {
        const char* text;
        uint32_t flags;
        int32_t count;
        Items expected;
    };
    // An empty token is dropped by default, kept as null with kSplitKeepEmpty, and kept as "" when
    // kSplitEmptyAsNonNull is added. Separators at the ends count too: ",a," has three tokens when
    // empty ones are kept and one otherwise.
    const Case cases[] = {
        {"a,,b", 0, 2, {"a", "b"}},
        {"a,,b", kSplitKeepEmpty, 3, {"a", null, "b"}},
        {"a,,b", kSplitKeepEmpty | kSplitEmptyAsNonNull, 3, {"a", "", "b"}},
        {",a,", 0, 1, {"a"}},
        {",a,", kSplitKeepEmpty, 3, {null, "a", null}},
        {"abc", 0, 1, {"abc"}},
        {",", kSplitKeepEmpty, 2, {null, null}},
    };
    for (const Case& c : cases) {
        DynArray<RefString> list;
        // The old entry must be gone from the expected items, since a split without kSplitAppend
        // replaces the list's content.
        list.append(RefString("old"));
        EXPECT_EQ(splitString(c.text, ',', list, c.flags), c.count) << c.text << " " << c.flags;
        EXPECT_EQ(items(list), c.expected) << c.text << " " << c.flags;
    }
}

TEST(SplitString, AppendEmptyTextAndEarlierEntries) {
    DynArray<RefString> list;
    list.append(RefString("x"));
    // Empty and null text return before the list is touched: "x" survives although kSplitAppend is
    // not given.
    EXPECT_EQ(splitString("", ',', list, 0), 0);
    EXPECT_EQ(splitString(nullptr, ',', list, 0), 0);
    EXPECT_EQ(items(list), (std::vector<std::optional<std::string>>{"x"}));
    // The answer counts the tokens added by this call, 2, and not the new length of the list, 3.
    EXPECT_EQ(splitString("a,b", ',', list, kSplitAppend), 2);
    EXPECT_EQ(items(list), (std::vector<std::optional<std::string>>{"x", "a", "b"}));

    // With flags 7 earlier null entries also become "".
    DynArray<RefString> mixed;
    mixed.append(RefString());
    // The null entry was there before the call and is no token of "a,". It still turns into "",
    // while the answer counts the two new tokens alone.
    EXPECT_EQ(splitString("a,", ',', mixed, 7), 2);
    EXPECT_EQ(items(mixed), (std::vector<std::optional<std::string>>{"", "a", ""}));

    // Many tokens: more positions than the local storage holds.
    std::string many;
    for (int i = 0; i < 300; ++i) many += std::to_string(i) + ";";
    DynArray<RefString> big;
    // The text ends with a separator, so there is an empty 301st token, which is dropped without
    // kSplitKeepEmpty.
    EXPECT_EQ(splitString(many.c_str(), ';', big, 0), 300);
    EXPECT_EQ(big[299], "299");
}

TEST(SplitString, AnyAndWithLengthsAndNulSeparatedLists) {
    DynArray<RefString> list;
    // Each character of the set separates on its own. The comma and the blank after "a" therefore
    // enclose an empty token, which is dropped, leaving three.
    EXPECT_EQ(splitStringAny("a, b\tc", ", \t", list, 0), 3);
    EXPECT_EQ(items(list), (std::vector<std::optional<std::string>>{"a", "b", "c"}));
    // An empty separator set gives 0 tokens; the text is not returned as a single token.
    EXPECT_EQ(splitStringAny("a", "", list, 0), 0);

    DynArray<RefStringToken> tokens;
    EXPECT_EQ(splitStringWithLengths("ab,,cde", ',', tokens, kSplitKeepEmpty), 3);
    ASSERT_EQ(tokens.count(), 3);
    EXPECT_EQ(tokens[0].text, "ab");
    EXPECT_EQ(tokens[0].length, 2);
    // A kept empty token is null text with length 0, so its length can be read without a null
    // check.
    EXPECT_TRUE(tokens[1].text.isNull());
    EXPECT_EQ(tokens[1].length, 0);
    EXPECT_EQ(tokens[2].length, 3);

    // NUL-separated items ended by an empty item.
    const char listText[] = "one\0two\0\0";
    DynArray<int32_t> positions;
    // The separators sit at 3 and 7, and the empty item after 7 ends the list. The answer is the
    // length up to the end of "two", and the separator at 7 is not reported, so the call below
    // yields two parts and no empty third one.
    EXPECT_EQ(findCharPositions(listText, '\0', positions), 7);
    ASSERT_EQ(positions.count(), 1);
    EXPECT_EQ(positions[0], 3);
    DynArray<RefString> parts;
    // The null argument stands in the place of the list of lengths, which is not wanted here.
    EXPECT_EQ(splitAtPositions(listText, 7, parts, nullptr, positions.span(), 0), 2);
    EXPECT_EQ(items(parts), (std::vector<std::optional<std::string>>{"one", "two"}));

    // Positions out of order or past the length are clamped, never read beyond.
    const int32_t bad[] = {5, 2, 100};
    DynArray<RefString> clamped;
    DynArray<int32_t> lengths;
    splitAtPositions("abcdef", 6, clamped, &lengths, bad, kSplitKeepEmpty);
    // Three positions make four parts. Position 5 ends "abcde" and the next part starts at 6, the
    // end of the text. Position 2 lies before that start and 100 beyond the end, so the remaining
    // parts come out empty and are kept as null.
    EXPECT_EQ(items(clamped), (std::vector<std::optional<std::string>>{"abcde", null, null, null}));
}

TEST(SplitAtChar, Table) {
    struct Case {
        const char* text;
        char c;
        std::optional<std::string> first;
        std::optional<std::string> second;
    };
    // The split is at the first separator, so "key=value=x" keeps "=x" in the second half. An
    // empty first half is null, but an empty second half is "" when the separator was there: "k="
    // and "k" can be told apart by that. A '\0' separator gives two nulls.
    const Case cases[] = {
        {"key=value=x", '=', "key", "value=x"},
        {"=v", '=', null, "v"},
        {"k=", '=', "k", ""},
        {"k", '=', "k", null},
        {"", '=', null, null},
        {nullptr, '=', null, null},
        {"a=b", '\0', null, null},
    };
    for (const Case& c : cases) {
        const RefStringPair pair = splitAtChar(c.text, c.c);
        EXPECT_EQ(opt(pair.first), c.first) << (c.text ? c.text : "(null)");
        EXPECT_EQ(opt(pair.second), c.second) << (c.text ? c.text : "(null)");
    }
    // Whichever set member comes first in the text decides: '/' splits, and the later ':' stays in
    // the second half.
    const RefStringPair pair = splitAtCharSet("path/to:x", CharSet("/:"));
    EXPECT_EQ(pair.first, "path");
    EXPECT_EQ(pair.second, "to:x");
}

TEST(KeyValue, PairsAndMaps) {
    DynArray<RefStringPair> pairs;
    // The empty piece between the two ';' makes no pair. A piece without '=' becomes a key with a
    // null value.
    parseKeyValuePairs("a=1;;b=2;c", pairs, ";", '=', 0);
    ASSERT_EQ(pairs.count(), 3);
    EXPECT_EQ(pairs[0].first, "a");
    EXPECT_EQ(pairs[0].second, "1");
    EXPECT_EQ(pairs[1].first, "b");
    EXPECT_EQ(pairs[2].first, "c");
    EXPECT_TRUE(pairs[2].second.isNull());
    // Empty text leaves the earlier pairs in place even without kSplitAppend, as splitString does.
    parseKeyValuePairs("", pairs, ";", '=', 0);
    EXPECT_EQ(pairs.count(), 3);
    parseKeyValuePairs("d=4", pairs, ";", '=', kSplitAppend);
    EXPECT_EQ(pairs.count(), 4);
    // With '\0' as the key separator no key can be found, so the first half is null. The four
    // earlier pairs are replaced because kSplitAppend is missing.
    parseKeyValuePairs("x=1;y", pairs, ";", '\0', 0);
    ASSERT_EQ(pairs.count(), 2);
    EXPECT_TRUE(pairs[0].first.isNull());

    StringHashMap<RefString> map;
    map["old"] = RefString("1");
    // The last value of a repeated key wins, and a piece without a key is left out. The size of 1
    // also shows that "old" was removed first.
    parseKeyValueMap("a=1;a=2;=skipped", map, ";", '=', 0);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(*map.get("a"), "2");
    parseKeyValueMap("b=3", map, ";", '=', kSplitAppend);
    EXPECT_EQ(map.size(), 2u);
    // Null text leaves the map as it was, although no append flag is given.
    parseKeyValueMap(nullptr, map, ";", '=', 0);
    EXPECT_EQ(map.size(), 2u);
}

TEST(BetweenChars, Table) {
    struct Case {
        const char* text;
        size_t size;
        bool ok;
        const char* expected;
    };
    // A missing opening character means from the start, a missing closing one up to the end, so
    // "abc" is copied whole. A closing character before the opening one fails and leaves the
    // destination alone. A small destination is no failure: size 3 gives "ab" and true.
    const Case cases[] = {
        {"x(abc)y", 16, true, "abc"},
        {"abc", 16, true, "abc"},
        {"a)b(c", 16, false, "untouched"},
        {"x(abc)y", 3, true, "ab"},
        {"(open", 16, true, "open"},
        {"close)", 16, true, "close"},
        {nullptr, 16, false, "untouched"},
        {"x(abc)y", 0, false, "untouched"},
    };
    for (const Case& c : cases) {
        char destination[16] = "untouched";
        // The array has 16 bytes in every row, and the span narrows what the function may use.
        // That lets size 0 be tested while the old content can still be read.
        EXPECT_EQ(copyBetweenChars(c.text, '(', ')', std::span<char>(destination, c.size)), c.ok);
        EXPECT_STREQ(destination, c.expected) << (c.text ? c.text : "(null)");
    }
    // A single character that both opens and closes gives "".
    char quote[8] = "-";
    EXPECT_TRUE(copyBetweenChars("a\"b", '"', '"', quote));
    EXPECT_STREQ(quote, "");

    EXPECT_EQ(substringBetweenChars("x(abc)y", '(', ')'), "abc");
    // This form returns "" where the copying form answers false, so its callers cannot tell a null
    // text from an empty one.
    EXPECT_FALSE(substringBetweenChars(nullptr, '(', ')').isNull());
    EXPECT_EQ(substringBetweenChars("a)b(", '(', ')'), "");

    EXPECT_EQ(spanBetweenChars("[a]", '[', ']'), "a");
    // Here an empty result is a view without data, the same as for a missing character. "a]" gives
    // nothing, although copyBetweenChars accepts a text that lacks the opening character.
    EXPECT_EQ(spanBetweenChars("[]", '[', ']').data(), nullptr);
    EXPECT_EQ(spanBetweenChars("a]", '[', ']').data(), nullptr);

    EXPECT_EQ(extractBetweenMarkers("<b>bold</b>", "<b>", "</b>"), "bold");
    // The closing marker is looked for after the opening one, so the earlier "</b>" does not count
    // and the result is null.
    EXPECT_TRUE(extractBetweenMarkers("</b><b>bold", "<b>", "</b>").isNull());
    // A null first marker takes the text from its start, and a null second marker takes it up to
    // the end.
    EXPECT_EQ(extractBetweenMarkers("head:tail", nullptr, ":"), "head");
    EXPECT_EQ(extractBetweenMarkers("head:tail", ":", nullptr), "tail");
    EXPECT_TRUE(extractBetweenMarkers(nullptr, ":", nullptr).isNull());
}

TEST(ReplaceAllPairs, OneFixedResultForOverlapsAndTies) {
    auto pairsOf = [](std::initializer_list<std::pair<const char*, const char*>> list) {
        DynArray<RefStringPair> pairs;
        for (const auto& [from, to] : list) pairs.append(RefStringPair{RefString(from), RefString(to)});
        return pairs;
    };
    struct Case {
        const char* text;
        DynArray<RefStringPair> pairs;
        std::optional<std::string> expected;
    };
    // Matches of different patterns are found independently and may overlap. In "ab" the pattern
    // "ab" matches at 0 and "b" at 1; both are replaced in order of position, giving "XY". Within
    // one pattern the search goes on after the match: "aaa" has "aa" at 0 and a single "a" left. A
    // null replacement deletes the match, and an empty pattern matches nothing.
    const Case cases[] = {
        {"a-b-c", pairsOf({{"-", "+"}}), "a+b+c"},
        {"ab", pairsOf({{"ab", "X"}, {"b", "Y"}}), "XY"},
        // A match inside an earlier one: both replaced, "c" copied once.
        {"abc", pairsOf({{"abc", "X"}, {"b", "Y"}}), "XY"},
        // Ties at one position: pair order, whatever the listing order.
        {"ab", pairsOf({{"ab", "1"}, {"a", "2"}}), "12"},
        {"ab", pairsOf({{"a", "2"}, {"ab", "1"}}), "21"},
        // One pattern does not overlap itself.
        {"aaa", pairsOf({{"aa", "b"}}), "ba"},
        {"text", pairsOf({{"x", nullptr}, {"", "never"}}), "tet"},
        {"none", pairsOf({{"q", "z"}}), "none"},
        {nullptr, pairsOf({{"q", "z"}}), null},
    };
    for (const Case& c : cases) EXPECT_EQ(opt(replaceAllPairs(c.text, c.pairs)), c.expected);

    // Many matches of several patterns exercise the sort beyond ten records.
    std::string text;
    for (int i = 0; i < 200; ++i) text += "<a><b>";
    // The pairs are listed in the opposite order to the text. The output has to follow the
    // positions in the text, "AB" 200 times, and not the order of the pairs.
    const RefString replaced = replaceAllPairs(text.c_str(), pairsOf({{"<b>", "B"}, {"<a>", "A"}}));
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "AB";
    EXPECT_EQ(replaced, expected);
}

TEST(ReplaceAllPairs, ManyMatchesCostLinearTime) {
    // 200,000 matches used to grow the occurrence list 100 records at a time.
    DynArray<RefStringPair> pairs;
    pairs.append(RefStringPair{RefString("a"), RefString("xy")});
    pairs.append(RefStringPair{RefString("b"), RefString("")});
    // Each "ab" holds one match per pair, hence half as many repetitions as matches. The text is
    // built outside the timed callback, so its cost is not measured.
    auto replace = [&](int matches, RefString& replaced) {
        std::string text;
        for (int i = 0; i < matches / 2; ++i) text += "ab";
        return cpu_time::bestOf(3, [&] { replaced = replaceAllPairs(text.c_str(), pairs); });
    };
    constexpr int kMatches = 200000;
    RefString replaced;
    // The small run is the large one divided by the growth factor. Linear cost makes the ratio of
    // the two times about that factor, quadratic cost about its square, and the limit is there to
    // tell them apart.
    const double small = replace(kMatches / static_cast<int>(cpu_time::kGrowthFactor), replaced);
    const double large = replace(kMatches, replaced);
    // 100,000 times "ab" turns into 100,000 times "xy", since every "b" is deleted: 200,000
    // characters.
    ASSERT_EQ(replaced.length(), 200000);
    EXPECT_EQ(replaced.view().substr(0, 6), "xyxyxy");
    EXPECT_LT(cpu_time::ratio(large, small), cpu_time::kGrowthLimit) << small << " s, then " << large << " s";
}

TEST(Masks, MatchTokenMaskAndJoinFlagNames) {
    // A token's bit is its position in the second list, and case is ignored: AccessCheck is the
    // second name and gives bit 1, value 2. Both names give 1 + 2 = 3, and the empty token between
    // two separators adds nothing.
    EXPECT_EQ(matchTokenMask("accesscheck", "PathValidation;AccessCheck", ';'), 2u);
    EXPECT_EQ(matchTokenMask("AccessCheck;;pathvalidation", "PathValidation;AccessCheck", ';'), 3u);
    EXPECT_EQ(matchTokenMask("", "PathValidation", ';'), 0u);
    EXPECT_EQ(matchTokenMask("a", "a", '\0'), 0u);

    const char* names[] = {"One", "Two", "Three"};
    // Bit i selects names[i]: 5 is binary 101, which takes the first and third names and skips
    // "Two".
    EXPECT_EQ(joinFlagNames(5, names, ", "), "One, Three");
    EXPECT_EQ(joinFlagNames(2, names, ", "), "Two");
    EXPECT_EQ(joinFlagNames(0, names, ", "), "");
    EXPECT_EQ(joinFlagNames(5, names, nullptr), "");
    EXPECT_FALSE(joinFlagNames(5, {}, ", ").isNull());
    const char* withNull[] = {nullptr, "B"};
    // A null name adds no text but still takes its place, so the separator before "B" remains.
    EXPECT_EQ(joinFlagNames(3, withNull, "|"), "|B");
}

TEST(CharacterTests, ContainsCharsAndUtf8) {
    struct Case {
        const char* text;
        const char* characters;
        int32_t mode;
        bool expected;
    };
    // Empty text satisfies kContainsOnly, having no character outside the set, but fails
    // kContainsAny. Repeats do not matter: "helo" covers both l's of "hello". An unknown mode such
    // as 7 answers false, even though 'h' does occur.
    const Case cases[] = {
        {"", "abc", kContainsOnly, true},  {"", "abc", kContainsAny, false},  {"abc", "", kContainsNone, true},
        {"hello", "lo", kContainsAny, true}, {"hello", "lz", kContainsAll, false}, {"hello", "hel", kContainsAll, true},
        {"hello", "xyz", kContainsNone, true}, {"hello", "helo", kContainsOnly, true},
        {"hello", "hel", kContainsOnly, false}, {"hello", "h", 7, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsChars(c.text, c.characters, c.mode), c.expected) << c.text << " " << c.characters << " " << c.mode;
    }

    struct Utf8Case {
        const char* bytes;
        int32_t expected;
    };
    // A valid sequence gives its length in bytes. A lone continuation byte, a lead byte that UTF-8
    // does not allow and a sequence cut short by the terminator all give 0, as does empty text.
    const Utf8Case utf8[] = {{"A", 1}, {"\xE2\x82\xAC", 3}, {"\xE2\x82", 0}, {"\x80", 0}, {"\xC3\xA9", 2},
                             {"\xF0\x9F\x98\x80", 4}, {"\xF8\x80", 0}, {"", 0}};
    for (const Utf8Case& c : utf8) EXPECT_EQ(utf8SequenceLength(c.bytes), c.expected);
    EXPECT_EQ(utf8SequenceLength(nullptr), 0);
}

// Runs an in-place edit on a copy of `text`; returns {result text, answer}.
template <typename Edit>
std::pair<std::string, int32_t> inPlace(const char* text, Edit edit) {
    // The copy includes the terminator and has no spare room, which suffices because the edits
    // tested here only shorten the text.
    std::vector<char> buffer(text, text + std::strlen(text) + 1);
    const int32_t answer = edit(buffer.data());
    return {std::string(buffer.data()), answer};
}

TEST(InPlaceEdits, EscapeUnescapeRemoveTrimSqueeze) {
    // The escape goes in front of every separator. Null text gives a non-null "", so the result
    // can be used without a check.
    EXPECT_EQ(escapeChar("a;b;c", ';', '\\'), "a\\;b\\;c");
    EXPECT_EQ(escapeChar("abc", ';', '\\'), "abc");
    EXPECT_EQ(escapeChar(nullptr, ';', '\\'), "");
    EXPECT_FALSE(escapeChar(nullptr, ';', '\\').isNull());

    struct Case {
        const char* text;
        std::string expected;
        int32_t answer;
    };
    // `edit` is a template parameter in effect, so each lambda below can be passed as it is. The
    // answer compared here is the number of characters removed, or -1 where the function refuses
    // the text.
    auto check = [](const char* label, std::initializer_list<Case> cases, auto edit) {
        for (const Case& c : cases) {
            const auto [result, answer] = inPlace(c.text, edit);
            EXPECT_EQ(result, c.expected) << label << ": " << c.text;
            EXPECT_EQ(answer, c.answer) << label << ": " << c.text;
        }
    };
    // An empty set means that any character may be escaped. A doubled escape leaves one, and an
    // escape at the very end is removed too.
    check("unescape any", {{"a\\b", "ab", 1}, {"a\\\\b", "a\\b", 1}, {"end\\", "end", 1}, {"plain", "plain", 0}},
          [](char* b) { return unescapeChars(b, '\\', CharSet()); });
    // An escape is removed only in front of a member of the set. In the last row the first
    // backslash is followed by another backslash, which is no member, so it stays; the second
    // precedes ';' and goes.
    check("unescape set", {{"a\\;b", "a;b", 1}, {"a\\nb", "a\\nb", 0}, {"\\\\;", "\\;", 1}},
          [](char* b) { return unescapeChars(b, '\\', CharSet(";")); });
    check("unescape set with escape", {{"\\\\x", "\\x", 1}},
          [](char* b) { return unescapeChars(b, '\\', CharSet(";\\")); });
    // A limit of -1 removes every occurrence, while a limit of 1 stops after the first and keeps
    // the rest.
    check("removeChar", {{"a\r\nb\r\n", "a\nb\n", 2}, {"none", "none", 0}},
          [](char* b) { return removeChar(b, '\r', -1); });
    check("removeChar max", {{"a-b-c-d", "ab-c-d", 1}}, [](char* b) { return removeChar(b, '-', 1); });
    // The answer adds both ends: two blanks in front, a blank and a tab behind. The blank between
    // "a" and "b" is kept.
    check("trimWhitespace", {{"  a b \t", "a b", 4}, {"   ", "", 3}, {"", "", 0}, {"x", "x", 0}},
          [](char* b) { return trimWhitespace(b); });
    check("trimCharSet", {{"--x--", "x", 4}}, [](char* b) { return trimCharSet(b, CharSet("-")); });
    // A run of the character shrinks to one, so "//" loses 1 and "///" loses 2. Empty text answers
    // -1 here, whereas trimWhitespace answers 0.
    check("squeeze slashes", {{"a//b///c", "a/b/c", 3}, {"", "", -1}},
          [](char* b) { return squeezeAfterChar(b, '/', nullptr, 0); });
    check("squeeze colons", {{"a::b:::", "a:b:", 3}}, [](char* b) { return squeezeAfterChar(b, ':', nullptr, 0); });
    // With the last argument 1, members of the set are removed in front of the character: two
    // blanks before the first '/', a blank and a tab before the second.
    check("squeeze backward blanks", {{"a  /b \t/c", "a/b/c", 4}},
          [](char* b) { return squeezeAfterChar(b, '/', " \t", 1); });
    // The same backward mode drops the backslashes in front of quotes: two before the first quote
    // and one before the second.
    check("squeeze backward quotes", {{"say \\\\\"hi\\\"", "say \"hi\"", 3}},
          [](char* b) { return squeezeAfterChar(b, '"', "\\", 1); });
    // A '\0' in place of the character squeezes repeats of any character: "aaa" loses two and "cc"
    // one.
    check("squeeze repeats", {{"aaabccd", "abcd", 3}}, [](char* b) { return squeezeAfterChar(b, '\0', nullptr, 0); });

    EXPECT_EQ(unescapeChars(nullptr, '\\', CharSet()), -1);
    EXPECT_EQ(removeChar(nullptr, 'a', -1), -1);
    // Null is answered with 0 here and with -1 by the three other edits, so 0 does not prove that
    // there was a text.
    EXPECT_EQ(trimWhitespace(nullptr), 0);
    EXPECT_EQ(squeezeAfterChar(nullptr, '/', nullptr, 0), -1);

    EXPECT_EQ(trimSpan("  ab ", whitespaceChars()), "ab");
    // If nothing is left after trimming, the view has no data pointer, so it must not be used as a
    // C string.
    EXPECT_EQ(trimSpan("   ", whitespaceChars()).data(), nullptr);
}

TEST(IntegerParsing, Table) {
    struct Int32Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // The whole text must be a decimal number: a leading blank, trailing letters, a hex prefix or
    // a sign alone is refused. A leading '+' is allowed. Both int32 limits are accepted and the
    // values one beyond them are not.
    const Int32Case ints[] = {
        {"2147483648", false, 0}, {" 1", false, 0},          {"-7", true, -7},
        {"+12", true, 12},        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"-2147483649", false, 0}, {"99999999999999999999999", false, 0}, {"12a", false, 0},
        {"", false, 0},           {"-", false, 0},           {"0x10", false, 0},
    };
    for (const Int32Case& c : ints) {
        // The starting value must survive a failed parse, so callers can set a default first.
        int32_t out = 12345;
        EXPECT_EQ(parseInt32(out, c.text), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
    }
    int32_t unused = 0;
    EXPECT_FALSE(parseInt32(unused, nullptr));

    struct UInt32Case {
        const char* text;
        int32_t base;
        bool ok;
        uint32_t value;
    };
    // Base 0 picks the base from the prefix, 0x for hex and 0 for octal, so "017" is 15. Otherwise
    // 1, 37 and negative bases are refused. "zz" in base 36 is 35 * 36 + 35 = 1295. "-1" is
    // refused, whereas strtoul would wrap it to a large value.
    const UInt32Case uints[] = {
        {"ff", 16, true, 255},         {"4294967296", 10, false, 0}, {"-1", 10, false, 0},
        {"4294967295", 10, true, UINT32_MAX}, {"0x1f", 0, true, 31}, {"017", 0, true, 15},
        {"12", 37, false, 0},          {"12", -1, false, 0},         {" 5", 10, false, 0},
        {"-1", 16, false, 0},          {"zz", 36, true, 1295},       {"99999999999999999999999", 10, false, 0},
        {"12", 1, false, 0},           {"1x", 10, false, 0},
    };
    for (const UInt32Case& c : uints) {
        uint32_t out = 7;
        EXPECT_EQ(parseUInt32(out, c.text, c.base), c.ok) << c.text << " base " << c.base;
        EXPECT_EQ(out, c.ok ? c.value : 7u) << c.text;
    }
}

}  // namespace
