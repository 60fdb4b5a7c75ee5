// lookup3 and FarmHash against their published reference values.
#include "foundation/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Hashlittle, MatchesTheReferenceValues) {
    struct Case {
        const char* text;
        uint32_t initval;
        uint32_t expected;
    };
    // From the self-test driver published with lookup3.c.
    const Case cases[] = {
        {"", 0, 0xdeadbeefu},
        {"", 0xdeadbeefu, 0xbd5b7ddeu},
        {"Four score and seven years ago", 0, 0x17770551u},
        {"Four score and seven years ago", 1, 0xcd628161u},
    };
    // For empty input the result is 0xdeadbeef plus initval modulo 2^32, so an initval of
    // 0xdeadbeef gives 0xbd5b7dde, the carry being dropped.
    for (const Case& c : cases) {
        EXPECT_EQ(hashlittle(c.text, std::strlen(c.text), c.initval), c.expected) << c.text << " " << c.initval;
    }
    // A null text hashes like the empty one. hashString and hashBytes both match hashlittle with
    // initval 0.
    EXPECT_EQ(hashString(nullptr), 0xdeadbeefu);
    EXPECT_EQ(hashString("Four score and seven years ago"), 0x17770551u);
    EXPECT_EQ(hashBytes("Four score and seven years ago", 30), 0x17770551u);
}

TEST(Hashlittle, ReadsOnlyTheGivenBytesAtAnyAlignment) {
    // Every tail length 0..12 and an odd start: the bytes past the length
    // (here different garbage) must not change the result.
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
    // lookup3 works in blocks of 12 bytes and leaves 1 to 12 for the tail, so lengths 13 to 24 put
    // one full block before each tail and 25 puts two.
    for (size_t length = 0; length <= 25; ++length) {
        // The leading byte differs between the two strings as well, so a read before the start
        // would also show. Starting at data() + 1 shifts the input by one byte.
        std::string a = "x" + text.substr(0, length) + "PADDING";
        std::string b = "y" + text.substr(0, length) + "other!!";
        EXPECT_EQ(hashlittle(a.data() + 1, length, 7), hashlittle(b.data() + 1, length, 7)) << length;
    }
}

// The data of FarmHash's self-test: 1 MiB from its pseudo-random generator.
std::vector<unsigned char> farmTestData() {
    const uint64_t k0 = 0xc3a5c85c97cb3127ULL;
    std::vector<unsigned char> data(1 << 20);
    uint64_t a = 9;
    uint64_t b = 777;
    for (size_t i = 0; i < data.size(); ++i) {
        // The order matters, since b adds the already updated a: the first round makes a 786 and b
        // 1563 before the multiplications. Overflow wraps modulo 2^64, as unsigned arithmetic
        // guarantees.
        a += b;
        b += a;
        a = (a ^ (a >> 41)) * k0;
        b = (b ^ (b >> 41)) * k0 + i;
        // The cast keeps the low 8 bits after the shift, which are bits 37 to 44 of b.
        data[i] = static_cast<unsigned char>(b >> 37);
    }
    return data;
}

// The self-test's per-offset seeds.
uint32_t createSeed(int offset, int salt) {
    const uint32_t c1 = 0xcc9e2d51u;
    uint32_t h = static_cast<uint32_t>(salt);
    // With salt 0 these rounds leave h at 0, so offset alone decides the seed, and offset 0 with
    // salt 0 gives seed 0.
    for (int i = 0; i < 3; ++i) {
        h *= c1;
        h ^= h >> 17;
    }
    h += static_cast<uint32_t>(offset);
    for (int i = 0; i < 3; ++i) {
        h *= c1;
        h ^= h >> 17;
    }
    return h;
}

TEST(Hash64, MatchesFarmhashteReferenceValues) {
    const std::vector<unsigned char> data = farmTestData();
    struct Case {
        size_t offset;
        size_t length;
        uint32_t high;
        uint32_t low;
    };
    // Published expected values of the farmhashte self-test (Hash64), one
    // length from each branch: na 0-16 and 17-32, xo 33-64 and 65-96, na's
    // loop 97-256, uo 257-511 and the long-input vector loop from 512 bytes (with tails of
    // 162, 14, 141 and 0 bytes).
    const Case cases[] = {
        {0, 0, 2598464059u, 797982799u},
        {1, 1, 1410420968u, 2134990486u},
        {4, 2, 255297188u, 2992121793u},
        {9, 3, 4019337850u, 452431531u},
        {16, 4, 299850021u, 2532580744u},
        {64, 8, 2700149065u, 2699376854u},
        {289, 17, 1790705123u, 2128624475u},
        {1024, 32, 126024219u, 146044391u},
        {1089, 33, 990500595u, 3056862311u},
        {1600, 40, 3006163611u, 2180594090u},
        {4096, 64, 956734128u, 581695350u},
        {4225, 65, 1651193125u, 3326135446u},
        {9216, 96, 1055817409u, 3847827123u},
        {9409, 97, 4243643405u, 2849988118u},
        {10000, 100, 95237878u, 2005032160u},
        {0, 299, 1492500905u, 553041029u},
        {0, 341, 4147115982u, 2993670925u},
        {0, 507, 3844250972u, 1275954779u},
        {0, 778637, 2190204787u, 1997584981u},
        {0, 889870, 1050036757u, 2954162084u},
        {0, 1016994, 2997173625u, 776018378u},
        {0, 1 << 20, 2677675207u, 918315064u},
    };
    for (const Case& c : cases) {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        const uint64_t expected = (uint64_t{c.high} << 32) | c.low;
        // Offset plus length must stay within the 1 MiB of data; the last case uses exactly all of
        // it.
        EXPECT_EQ(Hash64(data.data() + c.offset, c.length), expected) << "length " << c.length;
    }

    // Hash64WithSeeds with the self-test's seeds.
    struct SeededCase {
        int offset;
        size_t length;
        uint32_t high;
        uint32_t low;
    };
    const SeededCase seeded[] = {
        {0, 0, 1140953930u, 861465670u},
        {1, 1, 890626835u, 800175912u},
        {1089, 33, 1016656857u, 3022024459u},
        {0, 1 << 20, 1137560602u, 1938378389u},
    };
    for (const SeededCase& c : seeded) {
        const uint64_t expected = (uint64_t{c.high} << 32) | c.low;
        // The offset serves both as the start of the input and as part of the seeds, and salts 0
        // and 1 give the two seeds.
        EXPECT_EQ(Hash64WithSeeds(data.data() + c.offset, c.length, createSeed(c.offset, 0), createSeed(c.offset, 1)),
                  expected)
            << "length " << c.length;
    }
}

TEST(Hash64, TextOverload) {
    // A default view has a null data pointer and length 0. The expected value is the zero-length
    // entry of the table above, written as one hex number.
    EXPECT_EQ(Hash64(std::string_view()), 0x9ae16a3b2f90404fULL);
    EXPECT_EQ(Hash64(std::string_view("abc")), Hash64("abc", 3));
}

}  // namespace
