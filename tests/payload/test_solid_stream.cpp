// Solid streams: the probe, chunk-table checks and chunk inflation.
#include "installer/payload/solid_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/tools/payload_writer.h"

namespace {

std::string sampleOutput(size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>("payload text "[i % 13] + (i / 1000) % 3));
    return out;
}

void putI32At(std::string& blob, size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

struct Inflated {
    ErrorChain err;
    std::string output;
};

Inflated inflate(const std::string& blob) {
    Inflated result;
    ZlibSolidDecompressor decompressor;
    std::unique_ptr<char[]> output;
    int64_t size = -1;
    decompressor.decompressData(result.err, blob.data(), static_cast<int64_t>(blob.size()), output, size, nullptr);
    if (result.err.empty()) result.output.assign(output.get(), static_cast<size_t>(size));
    return result;
}

TEST(SolidStream, ProbeAcceptsOnlyAValidHeader) {
    const std::string valid = buildSolidStream(sampleOutput(100), 2, false, 6);
    EXPECT_NE(createSolidDecompressor(valid.data(), static_cast<int64_t>(valid.size())), nullptr);

    struct Case {
        const char* label;
        size_t offset;  // where an int32 is overwritten (SIZE_MAX: cut the blob to 19 bytes)
        int32_t value;
    };
    for (const Case& c : {Case{"short", SIZE_MAX, 0}, Case{"magic", 0, 0x696c6f73}, Case{"version", 8, 101},
                          Case{"marker", 12, 0x20121112}, Case{"no chunks", 16, 0}, Case{"too many", 16, 257},
                          Case{"negative count", 16, -1}}) {
        std::string blob = valid;
        if (c.offset == SIZE_MAX)
            blob.resize(19);
        else
            putI32At(blob, c.offset, c.value);
        EXPECT_EQ(createSolidDecompressor(blob.data(), static_cast<int64_t>(blob.size())), nullptr) << c.label;
    }
    EXPECT_EQ(createSolidDecompressor(nullptr, 100), nullptr);
}

TEST(SolidStream, InflatesWhateverTheChunkLayout) {
    const std::string output = sampleOutput(100000);
    struct Case {
        const char* label;
        int chunks;
        bool shuffle;
    };
    // Compressed ranges are written back to back, so neighbours touch.
    for (const Case& c : {Case{"one chunk", 1, false}, Case{"in order", 7, false}, Case{"reordered", 7, true},
                          Case{"most chunks", 256, true}}) {
        Inflated result = inflate(buildSolidStream(output, c.chunks, c.shuffle, 6));
        ASSERT_TRUE(result.err.empty()) << c.label << ": " << formatErrorLines(result.err, 2);
        EXPECT_EQ(result.output, output) << c.label;
    }
}

TEST(SolidStream, HeaderErrors) {
    const std::string valid = buildSolidStream(sampleOutput(1000), 4, false, 6);
    std::string wrongMarker = valid;
    putI32At(wrongMarker, 12, 0x1234);
    std::string cutTable = valid.substr(0, 20 + 32 * 3);
    struct Case {
        const char* label;
        std::string blob;
        int32_t code;
        const char* message;
    };
    for (const Case& c : {Case{"header cut", valid.substr(0, 19), kSolidHeaderShort,
                                "Could not read the zlib compression header!"},
                          Case{"marker", wrongMarker, kSolidHeaderInvalid, "Invalid zlib compression header!"},
                          Case{"table cut", cutTable, kSolidHeaderShort, "Could not read the thread number info!"}}) {
        Inflated result = inflate(c.blob);
        EXPECT_EQ(getErrorCode(result.err), c.code) << c.label;
        ASSERT_FALSE(result.err.empty());
        EXPECT_STREQ(result.err.head()->context, "decompressData");
        EXPECT_STREQ(result.err.head()->message, c.message);
    }
}

TEST(SolidStream, TableErrors) {
    // 150 bytes in two chunks [0,75) and [75,150), listed in offset order.
    const std::string output = sampleOutput(150);
    struct Case {
        const char* label;
        std::function<void(std::vector<WriterChunk>&)> edit;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"zero-size chunk inside another", [](auto& t) { t[1].uncompressedOffset = 10, t[1].uncompressedSize = 0; },
         kSolidOverlap},
        {"compressed ranges share a byte", [](auto& t) { t[1].compressedOffset -= 1; }, kSolidOverlap},
        {"inflates short of its size",
         [](auto& t) { t[0].uncompressedSize = 80, t[1].uncompressedOffset = 80, t[1].uncompressedSize = 70; },
         kSolidInflateFailed},
        {"inflates past its size",
         [](auto& t) { t[0].uncompressedSize = 70, t[1].uncompressedOffset = 70, t[1].uncompressedSize = 80; },
         kSolidInflateFailed},
        {"gap", [](auto& t) { t[1].uncompressedOffset = 76; }, kSolidSizeMismatch},
        {"huge offset", [](auto& t) { t[1].uncompressedOffset = INT64_MAX - 10; }, kSolidChunkSizeInvalid},
        {"compressed size wraps", [](auto& t) { t[1].compressedSize = INT64_MAX; }, kSolidReadFailed},
    };
    for (const Case& c : cases) {
        BlobSpec overrides;
        overrides.editChunks = c.edit;
        Inflated result = inflate(buildSolidStream(output, 2, false, 6, &overrides));
        EXPECT_EQ(getErrorCode(result.err), c.code) << c.label << ": " << formatErrorLines(result.err, 2);
    }
}

TEST(SolidStream, SeekPastTheBlobNamesTheDistanceFromThePreviousChunk) {
    // The reader starts at the header area (20 + 2 x 32 bytes) and moves on
    // from the end of the chunk before in table order.
    const std::string output = sampleOutput(150);
    struct Case {
        int chunk;
        const char* message;
    };
    for (const Case& c : {Case{0, "Decompressor (chunk 0): Seeking compressed offset failed (Error: -12) : "
                                  "(off: 1048492)"},
                          Case{1, "Decompressor (chunk 1): Seeking compressed offset failed (Error: -12) : "
                                  "(off: 1048576)"}}) {
        BlobSpec overrides;
        overrides.editChunks = [&c](std::vector<WriterChunk>& t) {
            if (c.chunk == 0)
                t[0].compressedOffset = int64_t{1} << 20;  // 1 MiB - 84 from the header area's end
            else
                t[1].compressedOffset = t[0].compressedOffset + t[0].compressedSize + (int64_t{1} << 20);
        };
        Inflated result = inflate(buildSolidStream(output, 2, false, 6, &overrides));
        ASSERT_EQ(getErrorCode(result.err), kSolidSeekFailed) << formatErrorLines(result.err, 2);
        EXPECT_STREQ(result.err.head()->message, c.message);
    }
}

TEST(SolidStream, ErrorTexts) {
    ZlibSolidDecompressor decompressor;
    EXPECT_STREQ(decompressor.errorText(-5), "output buffer is not big enough");
    EXPECT_STREQ(decompressor.errorText(-4), "insufficient memory");
    EXPECT_STREQ(decompressor.errorText(-3), "corrupted compressed data");
    EXPECT_STREQ(decompressor.errorText(7), "unknown error");
}

}  // namespace
