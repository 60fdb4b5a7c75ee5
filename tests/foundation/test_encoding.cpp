/*
 * Checks the text conversions: character classes, Base64, integers to and from text, environment
 * strings, and UTF-8 to wide characters and back. In the wide form a character above U+FFFF takes
 * two wchar_t units, and a byte that is not valid UTF-8 becomes such a character too, so the
 * original bytes can be restored. toWide() and toNarrow() wrap the two directions and check length
 * and terminator on each call. The pair layout needs a wchar_t of 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/charset.h"
#include "foundation/encoding.h"

namespace {

std::vector<wchar_t> toWide(const std::string& text) {
    // A null buffer makes the call count the units without the terminator. The second call gets
    // room for one more, and the '#' filling shows whether the terminator was really written.
    int32_t needed = utf8ToWide(text.c_str(), nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(needed) + 1, L'#');
    EXPECT_EQ(utf8ToWide(text.c_str(), wide.data(), needed + 1), needed);
    EXPECT_EQ(wide[static_cast<size_t>(needed)], 0);
    wide.pop_back();
    return wide;
}

std::string toNarrow(const std::vector<wchar_t>& wide) {
    // Vectors from toWide() carry no terminator, and the conversion needs one to stop at.
    std::vector<wchar_t> terminated(wide);
    terminated.push_back(0);
    int32_t needed = wideToUtf8(terminated.data(), nullptr, 0);
    std::string narrow(static_cast<size_t>(needed) + 1, '#');
    EXPECT_EQ(wideToUtf8(terminated.data(), narrow.data(), needed + 1), needed);
    EXPECT_EQ(narrow[static_cast<size_t>(needed)], '\0');
    narrow.pop_back();
    return narrow;
}

// The character a two-unit pair carries.
uint32_t pairCharacter(wchar_t first) {
    auto unit = static_cast<uint32_t>(first);
    // The first unit holds both surrogates, the high one in its lower 16 bits. 0xDE00D83D gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + (((unit & 0xFFFF) - 0xD800) << 10) + ((unit >> 16) - 0xDC00);
}

}  // namespace

TEST(CharSet, PredefinedClasses) {
    struct Case {
        const char* label;
        CharSet set;
        int count;
        const char* members;
        const char* nonMembers;
    };
    // Text is the 95 printable characters plus the 128 bytes from 0x80 up, 223 in all. A file name
    // also excludes '/', which leaves 222, while a path keeps it.
    const Case cases[] = {
        {"whitespace", whitespaceChars(), 6, " \t\n\v\f\r", "a\x1f"},
        {"digits", digitChars(), 10, "0189", "a/:"},
        {"upper", upperCaseChars(), 26, "AZ", "az@["},
        {"lower", lowerCaseChars(), 26, "az", "AZ`{"},
        {"letters", letterChars(), 52, "aZ", "0_"},
        {"alphanumeric", alphanumericChars(), 62, "a9Z", "-_ "},
        {"printable", printableChars(), 95, " ~a", "\x7f\x1f\x80"},
        {"text", textChars(), 223, " ~\x80\xff", "\x7f\n"},
        {"file name", fileNameChars(), 222, "a.\xc3", "/\n"},
        {"path", pathChars(), 223, "/a\xc3", "\n\x7f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set.count(), c.count) << c.label;
        for (const char* p = c.members; *p; ++p) EXPECT_TRUE(c.set.contains(*p)) << c.label << " " << int(*p);
        for (const char* p = c.nonMembers; *p; ++p) EXPECT_FALSE(c.set.contains(*p)) << c.label << " " << int(*p);
    }
    EXPECT_EQ(pathChars(), textChars());
    // The loops above stop at a NUL, so it needs a check of its own.
    EXPECT_FALSE(whitespaceChars().contains('\0'));

    CharSet custom("ab");
    custom.add('\xff').remove('a');
    // The set went from a and b to b and 0xFF, so two of the 256 byte values are in it and the
    // complement has 254.
    EXPECT_EQ(custom.count(), 2);
    EXPECT_TRUE(custom.contains('\xff'));
    EXPECT_EQ((~custom).count(), 254);
    EXPECT_EQ((letterChars() - upperCaseChars()), lowerCaseChars());
}

TEST(Base64, LengthsAndAlphabets) {
    // Each started group of three bytes costs four characters. The largest length here gives
    // 715827883 groups and 2863311532 characters, more than an int32_t can hold.
    const int64_t lengths[][2] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {-3, 0}, {2147483647, 2863311532}};
    for (const auto& l : lengths) EXPECT_EQ(base64EncodedLength(l[0]), l[1]) << l[0];

    // The first three bytes split into the six-bit values 62, 63, 62, 63, so their output shows
    // just the two characters that differ between alphabets.
    const unsigned char bytes[] = {0xFB, 0xFF, 0xBF, 'M', 'a'};
    struct Case {
        int32_t length;
        char c62, c63;
        const char* expected;
    };
    // '*' is refused as character 62 and yields nothing, while '-' and '_' work in either order.
    const Case cases[] = {
        {3, '+', '/', "+/+/"}, {3, '-', '_', "-_-_"}, {3, '_', '-', "_-_-"},
        {2, '+', '/', "+/8="}, {4, '+', '/', "+/+/TQ=="}, {5, '+', '/', "+/+/TWE="},
        {1, '+', '/', "+w=="}, {3, '*', '/', ""},      {0, '+', '/', ""},
        {-1, '+', '/', ""},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 0, sizeof out);
        int64_t written = base64Encode(bytes, c.length, out, sizeof out, c.c62, c.c63, '=');
        EXPECT_STREQ(out, c.expected) << c.length << c.c62 << c.c63;
        EXPECT_EQ(written, static_cast<int64_t>(std::strlen(c.expected)));
    }
    // An output that cannot hold the text gets nothing.
    char small[7];
    std::memset(small, '#', sizeof small);
    // Five bytes need eight characters, one more than fits, and there is no partial output.
    EXPECT_EQ(base64Encode(bytes, 5, small, sizeof small, '+', '/', '='), 0);
    EXPECT_EQ(small[0], '#');
    EXPECT_EQ(base64Encode(nullptr, 5, small, sizeof small, '+', '/', '='), 0);
}

TEST(IntegerText, ToText) {
    struct Case {
        int64_t value;
        int32_t base;
        int32_t size;
        const char* expected;
    };
    // The size counts the terminator, and digits are kept from the right: 12345 in 4 bytes leaves
    // "345". The sign is dropped when it does not fit, and also in base 16, where -255 gives its
    // magnitude, FF. Bases 1 and 17 give an empty text.
    const Case cases[] = {
        {-255, 16, 34, "FF"},
        {-255, 10, 34, "-255"},
        {0, 10, 34, "0"},
        {0, 10, 1, ""},
        {7, 17, 34, ""},
        {7, 1, 34, ""},
        {12345, 10, 4, "345"},
        {-12345, 10, 6, "12345"},  // no room for the sign
        {-12345, 10, 7, "-12345"},
        {5, 2, 34, "101"},
        {INT32_MIN, 10, 34, "-2147483648"},
        {INT32_MIN, 16, 34, "80000000"},
        {INT32_MAX, 10, 34, "2147483647"},
    };
    for (const Case& c : cases) {
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        intToText(static_cast<int32_t>(c.value), buffer, c.base, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.value << " base " << c.base << " size " << c.size;
    }
    char buffer[70];
    // The magnitude 2^63 does not fit an int64_t, so plain negation would overflow.
    int64ToText(INT64_MIN, buffer, 10, sizeof buffer);
    EXPECT_STREQ(buffer, "-9223372036854775808");
    int64ToText(INT64_MIN, buffer, 16, sizeof buffer);
    EXPECT_STREQ(buffer, "8000000000000000");
    uint64ToText(UINT64_MAX, buffer, 2, sizeof buffer);
    EXPECT_EQ(std::string(buffer), std::string(64, '1'));
    uint64ToText(UINT64_MAX, buffer, 16, sizeof buffer);
    EXPECT_STREQ(buffer, "FFFFFFFFFFFFFFFF");
    buffer[0] = '#';
    intToText(5, buffer, 10, 0);  // size 0: nothing written
    EXPECT_EQ(buffer[0], '#');
}

TEST(IntegerText, FromText) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // After leading whitespace one minus and one plus may follow, in that order, and the rest must
    // be digits to the end. Other text gives 0, so a caller cannot tell an error from a real zero.
    const Case cases[] = {
        {" 42", 42},
        {"\t\n\v\f\r42", 42},
        {"-42", -42},
        {"-+42", 42},
        {"+42", 42},
        {"+-42", 0},
        {"42 ", 0},
        {"4a", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},    // wraps as 32-bit arithmetic does
        {"4294967297", 1},            // 2^32 + 1
        {"99999999999999999999", 1661992959},  // 10^20 - 1 modulo 2^32
    };
    for (const Case& c : cases) EXPECT_EQ(textToInt(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(textToInt(nullptr), 0);
}

TEST(EnvString, UnsetEmptyAndSet) {
    const char* name = "ZYNDO_TEST_ENV_STRING";
    // The old value shows that an unset variable sets the result to null instead of leaving it
    // alone.
    RefString value("stale");
    ::unsetenv(name);
    getEnvString(value, name);
    EXPECT_TRUE(value.isNull());

    ::setenv(name, "", 1);
    // Set but empty stays distinct from unset: empty text, not null.
    getEnvString(value, name);
    EXPECT_FALSE(value.isNull());
    EXPECT_EQ(value, "");

    ::setenv(name, "/opt/product", 1);
    getEnvString(value, name);
    EXPECT_EQ(value, "/opt/product");
    ::unsetenv(name);

    getEnvString(value, "");
    EXPECT_TRUE(value.isNull());
    value = "x";
    getEnvString(value, nullptr);
    EXPECT_TRUE(value.isNull());
}

TEST(Utf8Wide, ConversionTable) {
    struct Case {
        const char* label;
        std::string utf8;
        std::vector<uint32_t> characters;  // one entry per character; pairs take two units
        int32_t units;
    };
    // A byte b that fits no valid sequence becomes 0x100000 + b and takes two units. Text that
    // really contains such a character, here U+100041 as F4 80 81 81, is escaped byte by byte too;
    // otherwise it would come back as the single byte 0x41. In the cut sequence E2 82 A the stray
    // bytes take two units each and A takes one, 5 in total.
    const Case cases[] = {
        {"ascii and two-byte", "A\xC3\xA9", {0x41, 0xE9}, 2},
        {"three-byte", "\xE2\x82\xAC", {0x20AC}, 1},
        {"four-byte", "\xF0\x9F\x98\x80", {0x1F600}, 2},
        {"lone 0xFF", "\xFF", {0x1000FF}, 2},
        {"lone continuation", "\x80", {0x100080}, 2},
        {"overlong NUL", "\xC0\x80", {0x1000C0, 0x100080}, 4},
        {"overlong three-byte", "\xE0\x80\xAF", {0x1000E0, 0x100080, 0x1000AF}, 6},
        {"escape range is escaped", "\xF4\x80\x81\x81", {0x1000F4, 0x100080, 0x100081, 0x100081}, 8},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0x1000F4, 0x100090, 0x100080, 0x100080}, 8},
        {"cut short, next byte read again", "\xE2\x82" "A", {0x1000E2, 0x100082, 0x41}, 5},
        {"truncated at the end", "\xF0\x9F", {0x1000F0, 0x10009F}, 4},
        {"five leading ones", "\xF8", {0x1000F8}, 2},
        {"encoded surrogate accepted", "\xED\xA0\x80", {0xD800}, 1},
    };
    for (const Case& c : cases) {
        std::vector<wchar_t> wide = toWide(c.utf8);
        EXPECT_EQ(static_cast<int32_t>(wide.size()), c.units) << c.label;
        size_t at = 0;
        for (uint32_t character : c.characters) {
            ASSERT_LT(at, wide.size()) << c.label;
            if (character > 0xFFFF) {
                EXPECT_EQ(pairCharacter(wide[at]), character) << c.label;
                // The second unit repeats the low surrogate.
                EXPECT_EQ(static_cast<uint32_t>(wide[at + 1]), static_cast<uint32_t>(wide[at]) >> 16) << c.label;
                at += 2;
            } else {
                EXPECT_EQ(static_cast<uint32_t>(wide[at]), character) << c.label;
                at += 1;
            }
        }
        EXPECT_EQ(toNarrow(wide), c.utf8) << c.label;
    }
}

TEST(Utf8Wide, AnyBytesSurviveTheRoundTrip) {
    std::vector<std::string> inputs;
    std::string everyByte;
    // Starts at 1 because a zero byte would end the string.
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    inputs.push_back(everyByte);
    // Surrogates encoded one by one must not merge into a pair on the way back.
    inputs.push_back("\xED\xA0\x80\xED\xB0\x80");
    // These are 0xDBFF and 0xDFFF. A real pair carries the low surrogate in the upper half of its
    // first unit, which separate surrogates lack, so they return to six bytes rather than four.
    inputs.push_back("\xED\xAF\xBF\xED\xBF\xBF x");
    uint32_t seed = 7;
    for (int i = 0; i < 300; ++i) {
        std::string random;
        for (int j = 0; j < 40; ++j) {
            seed = seed * 1664525u + 1013904223u;
            char byte = static_cast<char>((seed >> 24) | 1);  // never NUL
            // Bias towards lead and continuation bytes.
            if ((seed >> 8) % 3 == 0) byte = static_cast<char>(0x80 | ((seed >> 12) & 0x3F));
            random += byte;
        }
        inputs.push_back(random);
    }
    for (const std::string& input : inputs) EXPECT_EQ(toNarrow(toWide(input)), input);

    // Plain UTF-32 text from elsewhere converts as well.
    const wchar_t plain[] = {L'a', static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0x20AC), 0};
    char out[16];
    // Here 0x1F600 sits in one unit instead of a pair, and the bytes add up to 1 + 4 + 3 = 8.
    EXPECT_EQ(wideToUtf8(plain, out, sizeof out), 8);
    EXPECT_STREQ(out, "a\xF0\x9F\x98\x80\xE2\x82\xAC");
}

TEST(Utf8Wide, SmallBuffers) {
    wchar_t wide[8];
    // Room for "AB" but not the terminator: a full buffer is not terminated.
    std::fill(std::begin(wide), std::end(wide), L'#');
    EXPECT_EQ(utf8ToWide("ABC", wide, 2), 2);
    EXPECT_EQ(wide[1], L'B');
    EXPECT_EQ(wide[2], L'#');

    // A pair is written only when it leaves room for the terminator.
    std::fill(std::begin(wide), std::end(wide), L'#');
    // A, the two units and the terminator need 4, so with 3 the pair is dropped whole and the text
    // ends after A.
    EXPECT_EQ(utf8ToWide("A\xF0\x9F\x98\x80", wide, 3), 1);
    EXPECT_EQ(wide[1], 0);
    EXPECT_EQ(utf8ToWide("A\xF0\x9F\x98\x80", wide, 4), 3);
    EXPECT_EQ(wide[3], 0);
    // The same for an escaped byte.
    EXPECT_EQ(utf8ToWide("A\xFF", wide, 3), 1);
    EXPECT_EQ(wide[1], 0);

    // A null source counts as empty text, and the buffer is still terminated.
    EXPECT_EQ(utf8ToWide(nullptr, wide, 8), 0);
    EXPECT_EQ(wide[0], 0);

    const std::vector<wchar_t> euro = toWide("a\xE2\x82\xAC");
    const wchar_t terminated[] = {euro[0], euro[1], 0};
    char narrow[8];
    std::memset(narrow, '#', sizeof narrow);
    // The three-byte form does not fit behind "a" in 3 bytes: the conversion ends.
    EXPECT_EQ(wideToUtf8(terminated, narrow, 3), 1);
    // Unlike the exactly full buffer below, a conversion that stops early is terminated.
    EXPECT_STREQ(narrow, "a");
    std::memset(narrow, '#', sizeof narrow);
    EXPECT_EQ(wideToUtf8(terminated, narrow, 4), 4);  // fits exactly, not terminated
    EXPECT_EQ(narrow[4], '#');
    EXPECT_EQ(wideToUtf8(nullptr, narrow, 4), 0);
}

TEST(NarrowWideString, FromNarrow) {
    const char* path = "/Applications/Caf\xC3\xA9.app";
    NarrowWideString holder(path);
    // This size counts the terminator, unlike the return values of the conversion functions.
    EXPECT_EQ(holder.narrowSize(), static_cast<int32_t>(std::strlen(path)) + 1);

    wchar_t wide[260];
    std::fill(std::begin(wide), std::end(wide), 0);
    ASSERT_TRUE(holder.copyWide(wide, 260));
    EXPECT_EQ(std::vector<wchar_t>(wide, wide + std::wcslen(wide)), toWide(path));

    wchar_t small[5];
    // Four characters and the terminator fill the 5 units. false reports the cut, but the text is
    // terminated, which utf8ToWide() does not do for a full buffer.
    EXPECT_FALSE(holder.copyWide(small, 5));
    EXPECT_EQ(std::wcslen(small), 4u);

    // A two-unit character (here an escaped byte) that ends just before the
    // last unit still fits with the terminator; one unit less cuts it whole.
    NarrowWideString escaped("A\xFF");
    wchar_t exact[4];
    ASSERT_TRUE(escaped.copyWide(exact, 4));
    EXPECT_EQ(std::vector<wchar_t>(exact, exact + 3), toWide("A\xFF"));
    EXPECT_EQ(exact[3], 0);
    EXPECT_FALSE(escaped.copyWide(exact, 3));
    EXPECT_EQ(exact[0], L'A');
    EXPECT_EQ(exact[1], 0);

    char narrow[64];
    ASSERT_TRUE(holder.copyNarrow(narrow, sizeof narrow));
    EXPECT_STREQ(narrow, path);
    // Cut before the two-byte character rather than through it.
    char cut[19];
    // The text before the accented letter has 17 bytes. The letter brings it to 19, which leaves
    // no room for the terminator.
    EXPECT_FALSE(holder.copyNarrow(cut, sizeof cut));
    EXPECT_STREQ(cut, "/Applications/Caf");

    RefString text;
    holder.toString(text);
    EXPECT_EQ(text, path);

    // The cast picks the constructor for narrow text. Null stays recognisable: the size is 0,
    // copying succeeds with an empty result, and toString() gives a null string.
    NarrowWideString empty(static_cast<const char*>(nullptr));
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.narrowSize(), 0);
    ASSERT_TRUE(empty.copyWide(wide, 260));
    EXPECT_EQ(wide[0], 0);
    empty.toString(text);
    EXPECT_TRUE(text.isNull());
}

TEST(NarrowWideString, FromWide) {
    const std::vector<wchar_t> units = toWide("x\xF0\x9F\x98\x80\xFF");
    std::vector<wchar_t> terminated(units);
    terminated.push_back(0);
    NarrowWideString holder(terminated.data());
    // 1 + 4 + 1 bytes and the terminator: the escaped 0xFF counts as the single byte it came from.
    EXPECT_EQ(holder.narrowSize(), 7);

    char narrow[16];
    ASSERT_TRUE(holder.copyNarrow(narrow, sizeof narrow));
    EXPECT_STREQ(narrow, "x\xF0\x9F\x98\x80\xFF");
    EXPECT_FALSE(holder.copyNarrow(narrow, 4));
    EXPECT_STREQ(narrow, "x");  // the four-byte form does not fit whole

    RefString text;
    holder.toString(text);
    EXPECT_EQ(text, "x\xF0\x9F\x98\x80\xFF");
    EXPECT_EQ(holder.narrowSize(), 7);

    wchar_t copy[8];
    ASSERT_TRUE(holder.copyWide(copy, 8));
    // The wide text comes back as the same five units, pairs included.
    EXPECT_EQ(std::vector<wchar_t>(copy, copy + units.size()), units);
}
