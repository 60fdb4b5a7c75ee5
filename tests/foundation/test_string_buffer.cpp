/*
 * Covers a growing text buffer that can start on storage lent by the caller, on memory of its own
 * or on none. The tests append text in various forms and compare content, length, terminator and
 * capacity, since the growth steps are part of the expected behaviour. Several cases append the
 * buffer's own text, where a growth must not disturb the source. The last tests cut the text,
 * reserve room and hand the content on by copy or move.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "foundation/string_buffer.h"

TEST(StringBuffer, ChunkAndFactorSettings) {
    StringBuffer buffer;
    EXPECT_EQ(buffer.getChunkSize(), 1024);
    EXPECT_EQ(buffer.getGrowFactor(), 0.0f);
    struct ChunkCase {
        int64_t n, expected;
    };
    // Chunk sizes are held between 16 and 2^30, so 5 is raised to 16 and 2^31 is lowered to 2^30.
    for (const ChunkCase& c : {ChunkCase{5, 16}, ChunkCase{-1, 16}, ChunkCase{100, 100},
                               ChunkCase{int64_t{1} << 31, int64_t{1} << 30}}) {
        buffer.setChunkSize(c.n);
        EXPECT_EQ(buffer.getChunkSize(), c.expected) << c.n;
    }
    struct FactorCase {
        float f, expected;
    };
    // A factor of 1 or less could not enlarge anything and is stored as 0, which leaves growth to
    // the chunk size; 5000 is cut to 1024.
    for (const FactorCase& c : {FactorCase{1.0f, 0.0f}, FactorCase{0.5f, 0.0f}, FactorCase{1.5f, 1.5f},
                                FactorCase{5000.0f, 1024.0f}}) {
        buffer.setGrowFactor(c.f);
        EXPECT_EQ(buffer.getGrowFactor(), c.expected) << c.f;
    }
}

// The need is the text plus one byte for the terminator, rounded up to a multiple of the chunk;
// the old capacity times the factor is used if that is larger. 1000 + 100 + 1 = 1101 becomes 1104
// with chunk 16, but 2048 with factor 2. 1000 + 3000 + 1 = 4001 is above 1024 * 1.5 = 1536, so it
// is rounded to 4096.
TEST(StringBuffer, GrowthRule) {
    struct Case {
        const char* label;
        int64_t chunk;
        float factor;
        int64_t first;   // bytes appended first (within 1024 bytes of lent storage when lent)
        bool lent;       // start at capacity 1024 on lent storage
        int64_t second;  // bytes of the append that grows
        int64_t expectedCapacity;
    };
    const Case cases[] = {
        {"one byte", 1024, 0, 0, false, 1, 1024},
        {"exactly a chunk: the NUL must fit", 1024, 0, 0, false, 1024, 2048},
        {"factor 2 from 1024", 1024, 2, 1000, true, 100, 2048},
        {"factor beats a small chunk", 16, 2, 1000, true, 100, 2048},
        {"small chunk without factor", 16, 0, 1000, true, 100, 1104},
        {"factor below the need", 1024, 1.5f, 1000, true, 3000, 4096},
    };
    for (const Case& c : cases) {
        // Declared before the buffer, so that the lent storage outlives it.
        char local[1024];
        StringBuffer buffer = c.lent ? StringBuffer(local, sizeof local, 0) : StringBuffer();
        buffer.setChunkSize(c.chunk);
        buffer.setGrowFactor(c.factor);
        if (c.first > 0) buffer.appendChars('a', static_cast<uint32_t>(c.first));
        buffer.appendChars('b', static_cast<uint32_t>(c.second));
        EXPECT_EQ(buffer.capacity(), c.expectedCapacity) << c.label;
        EXPECT_EQ(buffer.length(), c.first + c.second) << c.label;
        EXPECT_EQ(buffer.c_str()[buffer.length()], '\0') << c.label;
    }
}

TEST(StringBuffer, LentStorageIsLeftUntouchedOnGrowth) {
    // The filler has no zero byte, so the check of local[0] shows that the constructor itself
    // starts with an empty text.
    char local[16];
    std::memset(local, '#', sizeof local);
    StringBuffer buffer(local, sizeof local, 0);
    EXPECT_EQ(buffer.flags(), StringBuffer::kExternalStorage);
    EXPECT_EQ(local[0], '\0');
    buffer.append("0123456789");
    EXPECT_EQ(buffer.data(), local);

    buffer.append("abcdefghij");  // 20 bytes: beyond the 16 lent
    EXPECT_NE(buffer.data(), local);
    // 20 characters and the terminator need 21 bytes, rounded up to the default chunk of 1024. The
    // external flag disappears together with the lent storage.
    EXPECT_EQ(buffer.capacity(), 1024);
    EXPECT_EQ(buffer.flags(), 0u);
    EXPECT_EQ(buffer.view(), "0123456789abcdefghij");
    EXPECT_STREQ(local, "0123456789");  // as it was before the growth
}

TEST(StringBuffer, LentStorageWithText) {
    char local[16] = "abc";
    StringBuffer buffer(local, sizeof local, StringBuffer::kKeepText);
    // With kKeepText the length is taken from the text already there, so the next append continues
    // behind "abc".
    EXPECT_EQ(buffer.length(), 3);
    EXPECT_EQ(buffer.flags(), StringBuffer::kExternalStorage | StringBuffer::kKeepText);
    buffer.append("d");
    EXPECT_STREQ(local, "abcd");

    // Lent storage without a terminator is not trusted.
    char unterminated[4] = {'w', 'x', 'y', 'z'};
    StringBuffer guarded(unterminated, sizeof unterminated, StringBuffer::kKeepText);
    EXPECT_EQ(guarded.length(), 0);
}

TEST(StringBuffer, FormattedTextLongerThanFreeSpace) {
    char local[32];
    StringBuffer buffer(local, sizeof local, 0);
    buffer.appendFormat("%s-%d", "short", 7);
    EXPECT_EQ(buffer.view(), "short-7");
    EXPECT_EQ(buffer.data(), local);

    std::string longText(3000, 'x');
    buffer.appendFormat("[%s]%d", longText.c_str(), 42);
    EXPECT_EQ(buffer.view(), "short-7[" + longText + "]42");
    // 7 + 3004 characters and the terminator make 3012 bytes, rounded up to three chunks of 1024.
    EXPECT_EQ(buffer.capacity(), 3072);

    // Without storage the length is measured first.
    StringBuffer fresh;
    fresh.appendFormat("%05d", 12);
    EXPECT_EQ(fresh.view(), "00012");

    // Null and empty formats append nothing.
    fresh.appendFormat(nullptr);
    fresh.appendFormat("%s", "");
    EXPECT_EQ(fresh.view(), "00012");
}

namespace {

// A caller that hands its own argument list on: the list is walked twice
// when the text does not fit in place.
void appendLogLine(StringBuffer& buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // One formatting call uses up a va_list, so appendFormatV needs a copy for a second attempt.
    // Ending the original list remains the job of this caller.
    buffer.appendFormatV(format, args);
    va_end(args);
}

}  // namespace

TEST(StringBuffer, FormatArgumentListSurvivesASecondPass) {
    char local[16];
    StringBuffer buffer(local, sizeof local, 0);
    // The result has 30 characters and the lent storage 16 bytes, so the arguments have to be read
    // a second time.
    appendLogLine(buffer, "%s=%d;%s", "a-rather-long-name", 123456, "tail");
    EXPECT_EQ(buffer.view(), "a-rather-long-name=123456;tail");
}

TEST(StringBuffer, AppendsOfTextAndNumbers) {
    StringBuffer buffer;
    buffer.append("a").append(static_cast<const char*>(nullptr)).append("");
    // appendN stops at a zero byte within its count, so only y arrives from the three bytes of the
    // last call.
    buffer.appendN("bcdef", 2).appendN("x", 0).appendN("y\0z", 3);
    buffer.appendChars('-', 3).appendChars('\0', 5).appendChars('+', 0);
    EXPECT_EQ(buffer.view(), "abcy---");

    StringBuffer numbers;
    // Base 16 writes the magnitude without a sign, so -255 gives FF, while base 10 keeps the
    // minus. INT32_MIN is the edge case because its magnitude does not fit an int32_t.
    numbers.appendInt(-255, 16).append(" ").appendInt(-255, 10).append(" ").appendInt(INT32_MIN, 10);
    numbers.append(" ").appendUInt(4294967295u, 16).append(" ").appendUInt64(UINT64_MAX, 10);
    // Base 17 is not accepted and appends nothing, so the bar follows the space directly.
    numbers.append(" ").appendInt(5, 17).append("|");
    EXPECT_EQ(numbers.view(), "FF -255 -2147483648 FFFFFFFF 18446744073709551615 |");
}

TEST(StringBuffer, AppendingItsOwnTextIsSafe) {
    char local[8];
    StringBuffer buffer(local, sizeof local, 0);
    buffer.append("abcd");
    buffer.appendBuffer(buffer);  // grows past the lent storage while reading from it
    EXPECT_EQ(buffer.view(), "abcdabcd");
    // This append fits without growth, but its first byte lands on the terminator of its own
    // source. The length must therefore be taken before copying starts.
    buffer.append(buffer.c_str());
    EXPECT_EQ(buffer.view(), "abcdabcdabcdabcd");

    StringBuffer big(16, 0);
    // 15 characters and the terminator fill the 16 bytes exactly, so the next append must move the
    // text that its argument points into.
    big.appendChars('x', 15);
    big.append(big.c_str() + 10);  // a suffix, with a growth
    EXPECT_EQ(big.view(), std::string(20, 'x'));
    big.appendFiltered(big.c_str(), lowerCaseChars(), '\0');
    EXPECT_EQ(big.view(), std::string(40, 'x'));
    // texts[0] points into big itself, so the join has to read from storage that it may need to
    // replace.
    const char* texts[] = {big.c_str(), "y"};
    big.appendJoined(texts, 2, ",");
    EXPECT_EQ(big.view(), std::string(40, 'x') + std::string(40, 'x') + ",y");
}

TEST(StringBuffer, Joins) {
    const char* texts[] = {"a", nullptr, "c"};
    StringBuffer buffer;
    buffer.appendJoined(texts, 3, ", ");
    // A null entry counts as empty text but keeps its separators.
    EXPECT_EQ(buffer.view(), "a, , c");

    const char* many[100];
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        many[i] = (i % 2) ? "odd" : "";
        expected += many[i];
        if (i < 99) expected += ";";
    }
    StringBuffer join;
    // No count is passed, so it has to come from the array argument, which a plain pointer could
    // not supply.
    join.appendJoinedList(many, ";");
    EXPECT_EQ(join.view(), expected);

    RefString strings[] = {RefString("x"), RefString(), RefString(""), RefString("y")};
    StringBuffer joinedStrings;
    joinedStrings.appendJoinedStringList(strings, "/");
    EXPECT_EQ(joinedStrings.view(), "x///y");
    joinedStrings.appendJoinedStrings(strings, 2, nullptr);
    // With a null separator the two entries, x and null, add just one x to the earlier text.
    EXPECT_EQ(joinedStrings.view(), "x///yx");

    StringBuffer nothing;
    nothing.appendJoined(texts, 0, ",").appendJoined(nullptr, 3, ",");
    // Zero entries or a null array leave the buffer without storage.
    EXPECT_FALSE(nothing.hasStorage());
}

TEST(StringBuffer, FilteredAndEncoded) {
    StringBuffer filtered;
    // A zero replacement drops the unwanted character, while '_' is put in its place.
    filtered.appendFiltered("a-b", letterChars(), '\0').append("|").appendFiltered("a-b", letterChars(), '_');
    EXPECT_EQ(filtered.view(), "ab|a_b");

    const unsigned char one[] = {0xAB};
    const unsigned char two[] = {0x01, 0xF2};
    const unsigned char text[] = {'f', 'o', 'o', 'b', 0xFB, 0xFF};
    struct Case {
        const unsigned char* bytes;
        uint64_t count;
        uint32_t flags;
        const char* expected;
    };
    // Reversing swaps whole bytes and not digits: 01 F2 becomes f201. The bytes 62 FB FF split
    // into the six-bit values 24, 47, 47 and 63, giving Yvv/, and the URL form writes 63 as an
    // underscore. With five bytes the last group lacks one, so it ends in a padding sign.
    const Case cases[] = {
        {one, 1, 0, "ab"},
        {one, 1, StringBuffer::kHexUpperCase, "AB"},
        {two, 2, 0, "01f2"},
        {two, 2, StringBuffer::kHexReversed, "f201"},
        {two, 2, StringBuffer::kHexReversed | StringBuffer::kHexUpperCase, "F201"},
        {text, 6, StringBuffer::kBase64, "Zm9vYvv/"},
        {text, 6, StringBuffer::kBase64Url, "Zm9vYvv_"},
        {text, 5, StringBuffer::kBase64, "Zm9vYvs="},
        {text, 0, StringBuffer::kBase64, ""},
        {nullptr, 3, 0, ""},
    };
    for (const Case& c : cases) {
        StringBuffer buffer;
        buffer.appendEncoded(c.bytes, c.count, c.flags);
        EXPECT_EQ(buffer.view(), c.expected) << c.expected;
    }
}

TEST(StringBuffer, TruncateShortenReserve) {
    struct Case {
        const char* label;
        bool truncate;  // else shorten
        int64_t pos;
        const char* expected;
    };
    // Negative positions count from the end: -1 keeps 3 - 1 = 2 characters. truncate limits a
    // position that is too far back to 0, whereas shorten ignores one outside the text, so -4 and
    // 9 change nothing. INT64_MIN matters because it cannot be negated.
    const Case cases[] = {
        {"truncate -1", true, -1, "ab"},    {"truncate -9", true, -9, ""},
        {"truncate 10", true, 10, "abc"},   {"truncate 1", true, 1, "a"},
        {"shorten 9", false, 9, "abc"},     {"shorten -3", false, -3, ""},
        {"shorten -4", false, -4, "abc"},   {"shorten 2", false, 2, "ab"},
        {"truncate min", true, INT64_MIN, ""},
    };
    for (const Case& c : cases) {
        StringBuffer buffer(16, 0);
        buffer.append("abc");
        if (c.truncate)
            buffer.truncate(c.pos);
        else
            buffer.shorten(c.pos);
        EXPECT_EQ(buffer.view(), c.expected) << c.label;
        EXPECT_EQ(buffer.c_str()[buffer.length()], '\0') << c.label;
    }
    StringBuffer wide(16, 0);
    wide.append("abc");
    wide.truncate(100);
    // A position beyond the length keeps the text but makes room up to it, so truncate can also
    // raise the capacity.
    EXPECT_GE(wide.capacity(), 100);
    EXPECT_EQ(wide.view(), "abc");

    StringBuffer empty;
    empty.truncate(-5);
    empty.shorten(0);
    // Neither call needs room, so nothing is allocated; the positive position below does allocate
    // one chunk.
    EXPECT_FALSE(empty.hasStorage());
    empty.truncate(10);
    EXPECT_TRUE(empty.hasStorage());
    EXPECT_EQ(empty.capacity(), 1024);
    empty.reserve(1025);
    // 1025 is rounded up to two chunks, and the smaller request after it does not shrink the
    // buffer.
    EXPECT_EQ(empty.capacity(), 2048);
    empty.reserve(10);
    EXPECT_EQ(empty.capacity(), 2048);
}

TEST(StringBuffer, ToRefStringAndMove) {
    StringBuffer buffer;
    // Even without storage the result is an empty string and not a null one.
    EXPECT_FALSE(buffer.toRefString().isNull());
    EXPECT_EQ(buffer.toRefString(), "");
    buffer.append("done");
    RefString text = buffer.toRefString();
    EXPECT_EQ(text, "done");

    StringBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.view(), "done");
    // The move takes the storage away from the source, which can then be filled again like a new
    // buffer.
    EXPECT_FALSE(buffer.hasStorage());  // NOLINT(bugprone-use-after-move)
    buffer.append("again");
    EXPECT_EQ(buffer.view(), "again");
}
