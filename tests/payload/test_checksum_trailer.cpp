// The installer checksum trailer: which stretch each tag covers, that one
// changed byte inside it fails the check, and where the tag may be found.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/digest.h"
#include "installer/payload/checksum_trailer.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/installer_image_writer.h"

namespace {

std::vector<uint8_t> pseudoRandomBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

class ChecksumTrailerTest : public ::testing::Test {
protected:

    bool verify(const std::vector<uint8_t>& bytes, int32_t base = 0) {
        EXPECT_TRUE(writeFileBytes(path_, bytes));
        return verifyInstallerChecksum(path_.c_str(), base);
    }

    TempDir temp_{"zyndo_checksum"};
    const std::string dir_ = temp_.path();
    const std::string path_ = dir_ + "/installer";
};

TEST_F(ChecksumTrailerTest, EachTagCoversItsStretchUpToTheTag) {
    constexpr int32_t kBase = 8000;
    struct Case {
        const char* label;
        ChecksumTag tag;
        size_t flipped;  // byte changed before the check
        bool verifies;
    } cases[] = {
        {"MD5SUM: unchanged", ChecksumTag::Md5Sum, SIZE_MAX, true},
        {"MD5SUM: first byte", ChecksumTag::Md5Sum, 0, false},
        {"MD5SUM: last byte before the tag", ChecksumTag::Md5Sum, 19999, false},
        {"MD5SUM: tag byte", ChecksumTag::Md5Sum, 20000, false},
        {"MD5SUM: digest byte", ChecksumTag::Md5Sum, 20010, false},
        {"v2sum: unchanged", ChecksumTag::V2Sum, SIZE_MAX, true},
        {"v2sum: first 5000 bytes do not count", ChecksumTag::V2Sum, 4999, true},
        {"v2sum: byte 5000 counts", ChecksumTag::V2Sum, 5000, false},
        {"v2sum: last byte before the tag", ChecksumTag::V2Sum, 19999, false},
        {"v3sum: unchanged", ChecksumTag::V3Sum, SIZE_MAX, true},
        {"v3sum: before the payload does not count", ChecksumTag::V3Sum, kBase - 1, true},
        {"v3sum: first payload byte", ChecksumTag::V3Sum, kBase, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto bytes = pseudoRandomBytes(20000, 7);
        appendChecksumTrailer(bytes, c.tag, kBase);
        if (c.flipped != SIZE_MAX) bytes[c.flipped] ^= 0x20;
        EXPECT_EQ(verify(bytes, kBase), c.verifies);
    }
}

TEST_F(ChecksumTrailerTest, V3SumNeedsThePayloadBaseBeforeTheTag) {
    auto bytes = pseudoRandomBytes(20000, 3);
    appendChecksumTrailer(bytes, ChecksumTag::V3Sum, 19999);
    EXPECT_TRUE(verify(bytes, 19999));
    EXPECT_FALSE(verify(bytes, 20000));  // base at the tag: nothing covered
    EXPECT_FALSE(verify(bytes, 30000));  // base behind the tag
    EXPECT_FALSE(verify(bytes, -1));
}

TEST_F(ChecksumTrailerTest, TheTagIsSearchedOnlyInTheLastSixtiethOfTheFile) {
    // 1440 bytes: a window of 24 bytes holds the trailer exactly; one byte
    // less and the window (23 bytes) cannot.
    auto exact = pseudoRandomBytes(1440 - 24, 1);
    appendChecksumTrailer(exact, ChecksumTag::Md5Sum);
    EXPECT_TRUE(verify(exact));
    auto short1 = pseudoRandomBytes(1439 - 24, 1);
    appendChecksumTrailer(short1, ChecksumTag::Md5Sum);
    EXPECT_FALSE(verify(short1));

    // A trailer followed by more bytes than the window can reach.
    auto early = pseudoRandomBytes(20000, 2);
    appendChecksumTrailer(early, ChecksumTag::Md5Sum);
    const auto tail = pseudoRandomBytes(400, 9);
    early.insert(early.end(), tail.begin(), tail.end());
    EXPECT_FALSE(verify(early));

    // Within the window, trailing bytes after the digest are allowed and the
    // tag nearest to the end wins.
    auto twice = pseudoRandomBytes(20000, 4);
    appendChecksumTrailer(twice, ChecksumTag::Md5Sum);
    twice.insert(twice.end(), 10, 'x');
    EXPECT_TRUE(verify(twice));
    auto nearest = twice;
    appendChecksumTrailer(nearest, ChecksumTag::V2Sum);
    EXPECT_TRUE(verify(nearest));
    nearest[10] ^= 1;  // inside the MD5SUM stretch only
    EXPECT_TRUE(verify(nearest));
}

TEST_F(ChecksumTrailerTest, SmallDamagedOrMissingFilesDoNotVerify) {
    EXPECT_FALSE(verifyInstallerChecksum((dir_ + "/missing").c_str(), 0));
    EXPECT_FALSE(verifyInstallerChecksum(nullptr, 0));
    EXPECT_FALSE(verify({}));
    EXPECT_FALSE(verify(pseudoRandomBytes(23, 1)));
    auto small = pseudoRandomBytes(479 - 24, 5);
    appendChecksumTrailer(small, ChecksumTag::Md5Sum);
    EXPECT_FALSE(verify(small));
    // A short tag that ends the file has no digest after it.
    auto bare = pseudoRandomBytes(20000, 6);
    for (char c : std::string("v2sum: ")) bare.push_back(static_cast<uint8_t>(c));
    EXPECT_FALSE(verify(bare));
    EXPECT_FALSE(verify(pseudoRandomBytes(20000, 8)));
}

// A stretch of several 4 MiB pieces and a remainder.
TEST_F(ChecksumTrailerTest, LongStretchesAreHashedPieceByPiece) {
    auto bytes = pseudoRandomBytes((9 << 20) + 12345, 11);
    appendChecksumTrailer(bytes, ChecksumTag::Md5Sum);
    EXPECT_TRUE(verify(bytes));
    bytes[(8 << 20) + 1] ^= 4;
    EXPECT_FALSE(verify(bytes));
}

// Positions past 2 GiB: a sparse file of 2 GiB + 4 KiB whose "v3sum: "
// stretch starts just below 2 GiB, so the tag, the window and the stretch all
// lie beyond what 32-bit positions can address.
TEST_F(ChecksumTrailerTest, FilesOfTwoGibibytesAndMoreVerify) {
    const int64_t body = (int64_t{1} << 31) + 4096;
    const int32_t base = 0x7FFFF000;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, body), 0);
    auto stretch = pseudoRandomBytes(static_cast<size_t>(body - base), 12);
    ASSERT_EQ(::pwrite(fd, stretch.data(), stretch.size(), base), static_cast<ssize_t>(stretch.size()));
    uint8_t trailer[7 + 16];
    std::memcpy(trailer, "v3sum: ", 7);
    md5Digest(stretch.data(), static_cast<uint32_t>(stretch.size()), trailer + 7);
    ASSERT_EQ(::pwrite(fd, trailer, sizeof trailer, body), static_cast<ssize_t>(sizeof trailer));
    EXPECT_TRUE(verifyInstallerChecksum(path_.c_str(), base));

    ASSERT_EQ(::pwrite(fd, "X", 1, body - 1), 1);
    EXPECT_FALSE(verifyInstallerChecksum(path_.c_str(), base));
    ::close(fd);
}

}  // namespace
