/*
 * Checks the MD5 and SHA-1 code against the published MD5 suite, against the system's md5sum and
 * sha1sum on the same bytes, and against itself with the input cut into pieces. The tool
 * comparisons write the input to a file in a temporary directory, run the tool on it through a
 * pipe and compare hex text, so both tools must be installed. Other tests cover argument errors,
 * the wiped context and an input whose length does not fit in 32 bits.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/digest.h"
#include "tests/support/optimised_build.h"
#include "tests/support/temp_dir.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha1Hex(const uint32_t words[5]) {
    char text[41];
    // Each call writes eight digits and a terminator that the next call overwrites, so 5 * 8 + 1 =
    // 41 bytes are enough.
    for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", words[i]);
    return text;
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Starts a system digest tool on `path` (paths here come from mkdtemp and
// hold no quote); digestOf collects the hex digest it printed.
FILE* startTool(const char* tool, const std::string& path) {
    std::string command = std::string(tool) + " '" + path + "'";
    return ::popen(command.c_str(), "r");
}

std::string digestOf(FILE* pipe) {
    // A failed start gives an empty string, which cannot equal a digest, so the comparison fails.
    if (!pipe) return "";
    char line[256] = {};
    std::string result;
    // The tools print the digest, a space and the path; the cut keeps what stands before the
    // space.
    if (std::fgets(line, sizeof line, pipe)) result = std::string(line).substr(0, std::strcspn(line, " "));
    ::pclose(pipe);
    return result;
}

std::string toolDigest(const char* tool, const std::string& path) { return digestOf(startTool(tool, path)); }

}  // namespace

// The RFC 1321 test suite, fed whole and split at every point.
TEST(Md5, ReferenceSuiteWholeAndSplit) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        std::string input = c.input;
        uint8_t digest[16];
        md5Digest(bytesOf(input), static_cast<uint32_t>(input.size()), digest);
        EXPECT_EQ(hex(digest, 16), c.digest) << "input \"" << input << "\"";
        for (size_t a = 0; a <= input.size(); ++a) {
            // Each run makes three updates, some of them empty. With the 80-digit input, a = 60
            // and b = 67 put the middle piece across the 64-byte block boundary.
            for (size_t b = a; b <= input.size(); b += 7) {
                Md5Context context;
                md5Init(&context);
                md5Update(&context, bytesOf(input), static_cast<uint32_t>(a));
                md5Update(&context, bytesOf(input) + a, static_cast<uint32_t>(b - a));
                md5Update(&context, bytesOf(input) + b, static_cast<uint32_t>(input.size() - b));
                md5Final(digest, &context);
                ASSERT_EQ(hex(digest, 16), c.digest) << "split at " << a << " and " << b;
            }
        }
    }
}

TEST(Md5, FinalWipesTheContext) {
    Md5Context context;
    md5Init(&context);
    md5Update(&context, bytesOf("secret"), 6);
    uint8_t digest[16];
    md5Final(digest, &context);
    Md5Context zero;
    std::memset(&zero, 0, sizeof zero);
    // The whole struct is compared as bytes, so no trace of the input or the state may stay in it.
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof zero), 0);
}

// Both digests against md5sum and sha1sum over lengths around the block and
// padding boundaries, and one input fed to SHA-1 in uneven pieces.
TEST(Checksum, MatchesSystemToolsAtBlockBoundaries) {
    TempDir dir;
    // Padding adds one marker byte and eight length bytes. 55 + 9 = 64 still ends in one block, 56
    // needs a second, and 119 and 120 are the same pair one block later. Length 0 is padding
    // alone.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 100003}) {
        std::string data(length, '\0');
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        std::string path = dir.path() + "/input";
        writeWholeFile(path, data);

        ChecksumRecord record{};
        ErrorChain err;
        checksumBuffer(err, &record, ChecksumMD5 | ChecksumSHA1, bytesOf(data), static_cast<int64_t>(length));
        ASSERT_TRUE(err.empty());
        EXPECT_EQ(hex(record.md5, 16), toolDigest("md5sum", path)) << "length " << length;
        EXPECT_EQ(sha1Hex(record.sha1), toolDigest("sha1sum", path)) << "length " << length;

        Sha1Context context;
        sha1Init(&context);
        // The pieces run 1, 4, 13, 40, 24 and so on, and min() cuts the last one. pos has to
        // advance by the old piece before piece changes, or bytes would be skipped or repeated.
        for (size_t pos = 0, piece = 1; pos < length; pos += piece, piece = piece * 3 % 97 + 1)
            sha1Update(&context, bytesOf(data) + pos, std::min(piece, length - pos));
        uint32_t words[5];
        EXPECT_EQ(sha1Result(&context, words), 1);
        EXPECT_EQ(sha1Hex(words), sha1Hex(record.sha1)) << "length " << length;
        // Updates after the result are ignored; the result stays.
        sha1Update(&context, bytesOf("x"), 1);
        sha1Result(&context, words);
        EXPECT_EQ(sha1Hex(words), sha1Hex(record.sha1));
        sha1Release(&context);
    }
}

TEST(Checksum, ArgumentErrors) {
    ChecksumRecord record{};
    ErrorChain err;
    // The method and the buffer are both missing, and the method is reported first.
    checksumBuffer(err, &record, 0, nullptr, 10);
    EXPECT_EQ(getErrorCode(err), -1);
    EXPECT_STREQ(err.head()->message, "No checksumming method specified");
    EXPECT_STREQ(err.head()->context, "checksumBuffer");

    for (int64_t size : {int64_t{5}, int64_t{-1}}) {
        const uint8_t byte = 0;
        // err still holds the earlier failure, so head() must show the newest one. Size 5 comes
        // with a null buffer and size -1 with a valid one, and both count as no buffer.
        checksumBuffer(err, &record, ChecksumMD5, size < 0 ? &byte : nullptr, size);
        EXPECT_EQ(getErrorCode(err), -2);
        EXPECT_STREQ(err.head()->message, "No buffer supplied for checksumming");
    }
}

// A sparse file a little over 4 GiB, with marks on both sides of the point
// where checksumBuffer cuts MD5's input into 32-bit pieces, mapped whole.
TEST(Checksum, BufferLargerThanFourGiB) {
    if (!kOptimisedBuild) GTEST_SKIP() << "gibibytes are moved in the optimised build";
    TempDir dir;
    std::string path = dir.path() + "/sparse";
    const int64_t size = (int64_t{1} << 32) + 4099;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    // Each mark is the three bytes "mar". The second lies just before offset 0xFFFFFFFF, the third
    // starts on it, and the last one ends the file.
    for (int64_t offset : {int64_t{0}, int64_t{0xFFFFFFFF} - 5, int64_t{0xFFFFFFFF}, size - 3}) {
        const char mark[] = "mark";
        ASSERT_EQ(::pwrite(fd, mark, 3, offset), 3);
    }
    // The tools read the file while this process digests it.
    FILE* md5sum = startTool("md5sum", path);
    FILE* sha1sum = startTool("sha1sum", path);
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // The mapping stays valid after the descriptor is closed.
    ASSERT_NE(map, MAP_FAILED);

    ChecksumRecord record{};
    ErrorChain err;
    checksumBuffer(err, &record, ChecksumMD5 | ChecksumSHA1, static_cast<const uint8_t*>(map), size);
    ::munmap(map, static_cast<size_t>(size));
    ASSERT_TRUE(err.empty());
    // digestOf() waits for the tool's line, so a tool that is still reading gets its time here.
    EXPECT_EQ(hex(record.md5, 16), digestOf(md5sum));
    EXPECT_EQ(sha1Hex(record.sha1), digestOf(sha1sum));
}
