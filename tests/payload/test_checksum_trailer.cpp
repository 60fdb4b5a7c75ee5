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
#include "tests/tools/payload_writer.h"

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

namespace {

// A single-file installer as the packer lays it out: an engine of
// `engineSize` bytes, a payload image with both blobs and an
// embedded-installations table, and an "MD5SUM: " trailer.
std::vector<uint8_t> singleFileInstaller(size_t engineSize, ImageLayout& layout, size_t& imageSize) {
    ImageSpec shape = samplePayloadSpec();
    shape.installations.push_back({"nested.ibin", "nested", buildPayloadImage(samplePayloadSpec()), std::nullopt});
    const std::string image = buildPayloadImage(shape, &layout);
    imageSize = image.size();
    std::vector<uint8_t> file = pseudoRandomBytes(engineSize, 7);
    file.insert(file.end(), image.begin(), image.end());
    appendChecksumTrailer(file, ChecksumTag::Md5Sum);
    return file;
}

}  // namespace

TEST_F(ChecksumTrailerTest, AnInstallerCutShortIsMeasuredAgainstItsPayloadsSizes) {
    constexpr int64_t kBase = 6000;
    ImageLayout layout;
    size_t imageSize = 0;
    const std::vector<uint8_t> whole = singleFileInstaller(kBase, layout, imageSize);
    const auto size = static_cast<int64_t>(whole.size());
    ASSERT_EQ(size, kBase + static_cast<int64_t>(imageSize) + 24);
    ASSERT_GT(layout.tableOffset, 0);
    const int64_t table = kBase + layout.tableOffset;
    struct Case {
        const char* label;
        int64_t cut;            // bytes kept
        bool known;             // the whole size can be read from the file
        int64_t expected;       // the size reported as expected
    } cases[] = {
        {"inside the engine", kBase / 2, false, kBase + 72 + 24},
        {"at the payload base", kBase, false, kBase + 72 + 24},
        {"inside the header", kBase + 71, false, kBase + 72 + 24},
        // Before the table's header ends, the size of its entries is not
        // there to be read.
        {"after the header", kBase + 72, false, table + 44 + 24},
        {"inside the early blob", kBase + layout.earlyOffset + 10, false, table + 44 + 24},
        {"inside the main blob", kBase + layout.mainOffset + 10, false, table + 44 + 24},
        {"inside the table header", table + 43, false, table + 44 + 24},
        {"inside the table", table + 100, true, size},
        {"at the trailer", size - 24, true, size},
        {"one byte short", size - 1, true, size},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileBytes(path_, std::vector<uint8_t>(whole.begin(), whole.begin() + c.cut))) << c.label;
        const InstallerFileCheck check = checkInstallerFile(path_.c_str(), kBase);
        EXPECT_FALSE(check.intact) << c.label;
        EXPECT_EQ(check.presentBytes, c.cut) << c.label;
        EXPECT_EQ(check.expectedKnown, c.known) << c.label;
        EXPECT_EQ(check.expectedBytes, c.expected) << c.label;
    }
    ASSERT_TRUE(writeFileBytes(path_, whole));
    EXPECT_TRUE(checkInstallerFile(path_.c_str(), kBase).intact);
    EXPECT_EQ(describeInstallerFileCheck({false, 10, 20, true}),
              "The installer file is incomplete or damaged (10 of 20 bytes). Download it again.");
    EXPECT_EQ(describeInstallerFileCheck({false, 10, 96, false}),
              "The installer file is incomplete or damaged (10 of at least 96 bytes). Download it again.");
}

TEST_F(ChecksumTrailerTest, AnInstallerWithImpossibleSizesOrAChangedByteIsDamaged) {
    constexpr int64_t kBase = 6000;
    ImageLayout layout;
    size_t imageSize = 0;
    const std::vector<uint8_t> whole = singleFileInstaller(kBase, layout, imageSize);
    const auto size = static_cast<int64_t>(whole.size());
    struct Case {
        const char* label;
        size_t at;                   // offset of the changed bytes
        std::vector<uint8_t> bytes;  // one byte: XORed in; more: written over
        int64_t base;
    } cases[] = {
        {"a control word", kBase, {0x01}, kBase},
        {"a negative early blob size", kBase + 40, {0xFF, 0xFF, 0xFF, 0xFF}, kBase},
        {"a main blob size near the int64 limit", kBase + 20, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, kBase},
        {"a table offset near the int64 limit", kBase + 48, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, kBase},
        {"a negative table entry size", static_cast<size_t>(kBase + layout.tableOffset + 4),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kBase},
        {"a byte of the main blob", static_cast<size_t>(kBase + layout.mainOffset + 10), {0x55}, kBase},
        {"a byte of the engine", 100, {0x55}, kBase},
        {"a negative base", 0, {0x00}, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = whole;
        // One byte changed, or a field overwritten with the bytes given.
        if (c.bytes.size() == 1) {
            damaged[c.at] ^= c.bytes[0];
        } else {
            std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<long>(c.at));
        }
        ASSERT_TRUE(writeFileBytes(path_, damaged)) << c.label;
        const InstallerFileCheck check = checkInstallerFile(path_.c_str(), c.base);
        EXPECT_FALSE(check.intact) << c.label;
        EXPECT_EQ(check.presentBytes, size) << c.label;
        EXPECT_TRUE(check.expectedKnown) << c.label;
    }
}
