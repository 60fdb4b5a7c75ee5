// Solid streams: the probe, chunk-table checks and chunk inflation.
#include "installer/payload/solid_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// ---------------------------------------------------------------------------
// SolidChunkWindow

// Bytes that compress a few times over but are not one repeated phrase.
std::string varied(size_t size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    static const char* words[] = {"alpha ", "bravo ", "charlie ", "delta\n", "echo ", "foxtrot ", "golf\t", "hotel "};
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        if (rng() % 5 == 0) {
            out.push_back(static_cast<char>(rng()));
        } else {
            out += words[rng() % 8];
        }
    }
    out.resize(size);
    return out;
}

// A window over `blob` (kept by the caller), or null with `err`.
std::unique_ptr<SolidChunkWindow> openWindow(const std::string& blob, int64_t windowBytes, int32_t readers,
                                             ErrorChain& err) {
    std::vector<SolidChunkEntry> chunks;
    int64_t total = 0;
    const auto size = static_cast<int64_t>(blob.size());
    if (!readSolidChunkTable(err, blob.data(), size, chunks)) return nullptr;
    const int64_t header = kSolidHeaderSize + kSolidChunkEntrySize * static_cast<int64_t>(chunks.size());
    if (!checkSolidChunkTable(err, chunks, header, size, total)) return nullptr;
    return std::make_unique<SolidChunkWindow>(std::make_unique<ZlibSolidDecompressor>(), blob.data(), size,
                                              std::move(chunks), total, windowBytes, readers, false);
}

// Records that tile `total` bytes, of 1 to `longest` bytes each.
std::vector<std::pair<int64_t, int64_t>> randomRecords(int64_t total, int64_t longest, uint64_t seed) {
    std::vector<std::pair<int64_t, int64_t>> records;
    std::mt19937_64 rng(seed);
    for (int64_t at = 0; at < total;) {
        const int64_t length = std::min<int64_t>(1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(longest)), total - at);
        records.push_back({at, length});
        at += length;
    }
    return records;
}

// `readers` threads take the records in turn (last to first when
// `downwards`), as the installing run's workers do, and compare each with
// `output`; the count of records that did not read back, the first few
// printed.
int readRecordsInTurn(SolidChunkWindow& window, const std::vector<std::pair<int64_t, int64_t>>& records,
                      const std::string& output, int readers, bool downwards) {
    std::atomic<size_t> next{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&] {
            std::string got;
            for (size_t i = next++; i < records.size(); i = next++) {
                const size_t k = downwards ? records.size() - 1 - i : i;
                const auto [offset, length] = records[k];
                got.assign(static_cast<size_t>(length), '\0');
                ErrorChain readError;
                if (!window.read(readError, offset, length, got.data(), true) ||
                    got.compare(0, got.size(), output, static_cast<size_t>(offset), static_cast<size_t>(length)) != 0) {
                    if (wrong++ < 3) {
                        std::fprintf(stderr, "record %zu at %lld+%lld: %s\n", k, static_cast<long long>(offset),
                                     static_cast<long long>(length), formatErrorLines(readError, 2).c_str());
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return wrong.load();
}

struct WindowShape {
    const char* label;
    size_t size;
    int chunks;
    int64_t windowBytes;
    bool streamed;  // chunks too large for the window, inflated in pieces
};

// Chunks held whole in a few buffers, and chunks larger than half the window
// inflated in 1 MiB pieces.
const WindowShape kWindowShapes[] = {
    {"held", 3 << 20, 12, 1 << 20, false},
    {"streamed", 5 << 20, 2, 2 << 20, true},
};

TEST(SolidChunkWindow, ReadsAnyRangeAcrossChunkBorders) {
    for (const WindowShape& shape : kWindowShapes) {
        SCOPED_TRACE(shape.label);
        const std::string output = varied(shape.size, 7);
        const std::string blob = buildSolidStream(output, shape.chunks, true, 6);
        ErrorChain err;
        auto window = openWindow(blob, shape.windowBytes, 2, err);
        ASSERT_TRUE(window) << formatErrorLines(err, 2);
        ASSERT_EQ(window->size(), static_cast<int64_t>(output.size()));
        EXPECT_EQ(window->streamed(0), shape.streamed);
        if (!shape.streamed) {
            EXPECT_LT(window->slotCount(), shape.chunks);
        }

        // Around every chunk border, across several chunks, backwards, and
        // the very last byte.
        std::vector<std::pair<int64_t, int64_t>> ranges;
        const auto total = static_cast<int64_t>(output.size());
        for (int k = 1; k < shape.chunks; ++k) {
            const int64_t border = total * k / shape.chunks;
            ranges.push_back({border - 3, 7});
            ranges.push_back({border - 1, 1});
            ranges.push_back({border, 1});
        }
        ranges.push_back({0, total});
        ranges.push_back({total / 3, total / 2});
        ranges.push_back({total - 1, 1});
        ranges.push_back({10, 100});  // behind the reads before it
        ranges.push_back({(1 << 20) + 5, 3 << 10});  // inside a second piece
        for (const auto& [offset, length] : ranges) {
            std::string got(static_cast<size_t>(length), '\0');
            ASSERT_TRUE(window->read(err, offset, length, got.data(), false))
                << offset << "+" << length << ": " << formatErrorLines(err, 2);
            ASSERT_EQ(got, output.substr(static_cast<size_t>(offset), static_cast<size_t>(length)))
                << offset << "+" << length;
        }
        EXPECT_TRUE(window->verifyRest(err)) << formatErrorLines(err, 2);
    }
}

// Several threads take records in order, as the installing run's workers
// do: every record arrives intact and no more chunk buffers are held than
// the window has.
TEST(SolidChunkWindow, ParallelReadersInOrderStayInsideTheWindow) {
    for (const WindowShape& shape : kWindowShapes) {
        SCOPED_TRACE(shape.label);
        const std::string output = varied(shape.size, 11);
        const std::string blob = buildSolidStream(output, shape.chunks, true, 6);
        ErrorChain err;
        constexpr int kReaders = 6;
        auto window = openWindow(blob, shape.windowBytes, kReaders, err);
        ASSERT_TRUE(window) << formatErrorLines(err, 2);
        // Records of 1 byte to 200 KiB, many straddling chunk borders.
        const auto records = randomRecords(static_cast<int64_t>(output.size()), 200 << 10, 3);
        const int wrong = readRecordsInTurn(*window, records, output, kReaders, false);
        EXPECT_EQ(wrong, 0);
        EXPECT_LE(window->peakSlotsInUse(), window->slotCount());
        if (!shape.streamed) {
            EXPECT_LE(window->slotCount(), kReaders + 1);
        }
    }
}

// Readers that take records in order, front to back or back to front (an
// installing run takes a file set's records last to first), inflate each
// chunk about once: a chunk inflated ahead is not pushed out before the
// reads get to it, and no chunk read through is inflated again. A single
// reader inflates ahead itself, between its reads, so its count is exact.
// With several, a reader held up between taking a record and reading it may
// find its chunk given to the front of the reads and inflate it again, as
// often as the scheduler holds readers up: their bound only tells a window
// that follows the reads from one that works against them.
TEST(SolidChunkWindow, ReadsInEitherDirectionInflateEachChunkAboutOnce) {
    const std::string output = varied(3 << 20, 13);
    constexpr int kChunks = 24;
    const std::string blob = buildSolidStream(output, kChunks, true, 6);
    // Records of 1 byte to 8 KiB: many per chunk, some straddling borders.
    const auto records = randomRecords(static_cast<int64_t>(output.size()), 8 << 10, 17);
    struct Readers {
        int count;
        int64_t mostInflations;
    };
    for (const Readers readers : {Readers{1, kChunks}, Readers{4, 2 * kChunks}}) {
        for (const bool downwards : {false, true}) {
            SCOPED_TRACE(std::to_string(readers.count) +
                         (downwards ? " reader(s), back to front" : " reader(s), front to back"));
            ErrorChain err;
            // Room for five of the 128 KiB chunks; the window takes one
            // buffer more than it has readers.
            auto window = openWindow(blob, 5 << 17, readers.count, err);
            ASSERT_TRUE(window) << formatErrorLines(err, 2);
            ASSERT_EQ(window->slotCount(), readers.count + 1);
            const int wrong = readRecordsInTurn(*window, records, output, readers.count, downwards);
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(window->slotsInUse(), 0) << "every chunk was read through";
            EXPECT_GE(window->inflations(), kChunks);
            EXPECT_LE(window->inflations(), readers.mostInflations);
        }
    }
}

// A chunk too large for the window is inflated in 1 MiB pieces. Read last to
// first, record by record (as an installing run takes a file set), each read
// behind the stream goes on from a copy of the stream's state kept on the way
// instead of from the chunk's start: the bytes inflated stay a small multiple
// of the chunk's size, at 1x and at 16x. In a random order each read costs at
// most the pieces from the copy before it.
TEST(SolidChunkWindow, AStreamedChunkReadInAnyOrderInflatesEachByteBoundedTimes) {
    constexpr int64_t kPiece = int64_t{1} << 20;
    constexpr int64_t kRecord = int64_t{128} << 10;
    for (const int64_t size : {int64_t{2} << 20, int64_t{32} << 20}) {
        SCOPED_TRACE(std::to_string(size >> 20) + " MiB chunk");
        const std::string output = varied(static_cast<size_t>(size), 19);
        const std::string blob = buildSolidStream(output, 1, true, 1);
        std::vector<std::pair<int64_t, int64_t>> records;
        for (int64_t at = 0; at < size; at += kRecord) records.push_back({at, std::min(kRecord, size - at)});

        ErrorChain err;
        auto window = openWindow(blob, 1 << 20, 1, err);
        ASSERT_TRUE(window) << formatErrorLines(err, 2);
        ASSERT_TRUE(window->streamed(0));
        EXPECT_EQ(readRecordsInTurn(*window, records, output, 1, true), 0);
        EXPECT_LE(window->inflatedBytes(), 3 * size) << "last to first";

        window = openWindow(blob, 1 << 20, 1, err);
        ASSERT_TRUE(window) << formatErrorLines(err, 2);
        std::mt19937_64 rng(23);
        std::shuffle(records.begin(), records.end(), rng);
        std::string got;
        for (const auto& [offset, length] : records) {
            got.assign(static_cast<size_t>(length), '\0');
            ASSERT_TRUE(window->read(err, offset, length, got.data(), false)) << formatErrorLines(err, 2);
            ASSERT_EQ(0, got.compare(0, got.size(), output, static_cast<size_t>(offset), static_cast<size_t>(length)));
        }
        // The first pass over the chunk, then at most two pieces a read.
        EXPECT_LE(window->inflatedBytes(), size + 2 * kPiece * static_cast<int64_t>(records.size())) << "random order";
    }
}

// Readers of large records, each in a chunk of its own, read a piece of
// theirs in turn (as workers that stream big files to their targets do).
// Each chunk is held whole (less than half the window), but the window has
// no buffer for every reader: for a record read in pieces a chunk is
// inflated in pieces, so each reader goes on where it was rather than
// inflating its chunk again for every piece it reads.
TEST(SolidChunkWindow, ReadersOfLargeRecordsInTurnInflateEachByteAboutOnce) {
    constexpr int kReaders = 6;
    constexpr int64_t kChunk = int64_t{3} << 19;  // 1.5 MiB
    constexpr int64_t kPiece = int64_t{64} << 10;
    const std::string output = varied(static_cast<size_t>(kChunk * kReaders), 29);
    const std::string blob = buildSolidStream(output, kReaders, false, 6);
    ErrorChain err;
    auto window = openWindow(blob, int64_t{4} << 20, kReaders, err);
    ASSERT_TRUE(window) << formatErrorLines(err, 2);
    std::string got;
    for (int64_t at = 0; at < kChunk; at += kPiece) {
        for (int reader = 0; reader < kReaders; ++reader) {
            const int64_t offset = reader * kChunk + at;
            const int64_t length = std::min(kPiece, kChunk - at);
            got.assign(static_cast<size_t>(length), '\0');
            ASSERT_TRUE(window->read(err, offset, length, got.data(), true, at > 0, true)) << formatErrorLines(err, 2);
            ASSERT_EQ(0, got.compare(0, got.size(), output, static_cast<size_t>(offset), static_cast<size_t>(length)))
                << "reader " << reader << " at " << at;
        }
    }
    EXPECT_FALSE(window->streamed(0));
    EXPECT_LE(window->inflatedBytes(), 2 * static_cast<int64_t>(output.size()));
    EXPECT_EQ(window->slotsInUse(), 0);
}

// A damaged chunk, and a table whose sizes still tile the output but do not
// match what two chunks inflate to: the read that needs such a chunk and the
// check of the whole blob name it; the other chunks still read.
TEST(SolidChunkWindow, DamagedChunksAndLyingSizesAreNamed) {
    struct Damage {
        const char* label;
        int chunk;      // the chunk (table order) that fails first
        bool flipByte;  // else: chunk 1 claims 100 bytes more, chunk 2 100 fewer
        int32_t codecCode;
    };
    for (const WindowShape& shape : kWindowShapes) {
        for (const Damage& damage : {Damage{"flipped byte", 1, true, -3}, Damage{"sizes that lie", 1, false, -3}}) {
            SCOPED_TRACE(std::string(shape.label) + ", " + damage.label);
            const std::string output = varied(shape.size, 5);
            BlobSpec overrides;
            overrides.editChunks = [&](std::vector<WriterChunk>& table) {
                // Table order is the offsets' order (no shuffle).
                if (!damage.flipByte) {
                    table[1].uncompressedSize += 100;
                    table[2 % table.size()].uncompressedOffset += table.size() > 2 ? 100 : 0;
                    table[2 % table.size()].uncompressedSize -= table.size() > 2 ? 100 : 0;
                }
            };
            std::string blob = buildSolidStream(output, shape.chunks == 2 ? 3 : shape.chunks, false, 6, &overrides);
            std::vector<SolidChunkEntry> chunks;
            ErrorChain err;
            ASSERT_TRUE(readSolidChunkTable(err, blob.data(), static_cast<int64_t>(blob.size()), chunks));
            if (damage.flipByte) {
                const SolidChunkEntry& chunk = chunks[static_cast<size_t>(damage.chunk)];
                blob[static_cast<size_t>(chunk.compressedOffset + chunk.compressedSize / 2)] ^= 0x55;
            }
            auto window = openWindow(blob, shape.windowBytes, 2, err);
            ASSERT_TRUE(window) << formatErrorLines(err, 2);
            const SolidChunkEntry& bad = chunks[static_cast<size_t>(damage.chunk)];
            std::string got(16, '\0');
            EXPECT_TRUE(window->read(err, 0, 16, got.data(), false)) << "chunk 0 is sound";
            EXPECT_FALSE(window->read(err, bad.uncompressedOffset + bad.uncompressedSize - 16, 16, got.data(), false));
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(getErrorCode(err), kSolidInflateFailed);
            EXPECT_STREQ(err.head()->context, "stripedDecompressData");
            EXPECT_NE(std::string(err.head()->message).find("chunk " + std::to_string(damage.chunk)), std::string::npos)
                << err.head()->message;
            err.reset();
            EXPECT_FALSE(window->verifyRest(err));
            EXPECT_EQ(getErrorCode(err), kSolidInflateFailed);
            // The same answer on the whole-blob reader.
            Inflated whole = inflate(blob);
            EXPECT_EQ(getErrorCode(whole.err), kSolidInflateFailed);
        }
    }
}

}  // namespace
