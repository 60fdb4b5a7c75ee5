// Solid-stream decompression: chunk table checks and chunk inflation.
#include "installer/payload/solid_stream.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/threads.h"

namespace {

// Keeps the capability text in the executable; nothing reads it.
const char* volatile solidCapabilityText = nullptr;

int32_t readI32(const char* p) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<int32_t>(value);
}

int64_t readI64(const char* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<int64_t>(value);
}

int32_t toMiB(int64_t bytes) {
    int64_t mib = bytes >> 20;
    return mib > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(mib);
}

// [a, a + s) and [b, b + t) overlap as the format defines it: a range of
// size 0 that starts inside another counts. Sizes are non-negative and the
// ends do not overflow (checked by the caller).
bool rangesOverlap(int64_t a, int64_t s, int64_t b, int64_t t) {
    return (b <= a && a < b + t) || (b < a + s && a + s <= b + t) || (a <= b && b < a + s) ||
           (a < b + t && b + t <= a + s);
}

// The chunks of one blob inflated by a parallel run: each slice takes the
// next chunk not yet taken until none is left.
class ChunkInflation : public ZUtils::ParallelThreadProcedure {
public:
    ChunkInflation(SolidDecompressor& codec, std::span<const SolidChunkEntry> chunks, const char* source,
                   char* output)
        : codec_(codec), chunks_(chunks), source_(source), output_(output), done_(chunks.size()) {}

    void run(std::atomic<int32_t>*, std::atomic<int32_t>*, int32_t, int32_t) override { runAll(); }
    const char* getName() const override { return "SolidInflate"; }

    void runAll() {
        for (;;) {
            const size_t index = next_.fetch_add(1);
            if (index >= chunks_.size()) return;
            const SolidChunkEntry& chunk = chunks_[index];
            int64_t length = chunk.uncompressedSize;
            const int32_t result = codec_.decompressChunk(output_ + chunk.uncompressedOffset, length,
                                                          source_ + chunk.compressedOffset, chunk.compressedSize);
            if (result != 0 || length != chunk.uncompressedSize) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (failedChunk < 0 || static_cast<int32_t>(index) < failedChunk) {
                    failedChunk = static_cast<int32_t>(index);
                    failedResult = result;
                }
            }
            done_[index].store(true, std::memory_order_release);
        }
    }
    // Whether a chunk was never taken (a refused run).
    bool unfinished() const {
        for (const auto& done : done_) {
            if (!done.load(std::memory_order_acquire)) return true;
        }
        return false;
    }

    int32_t failedChunk = -1;
    int32_t failedResult = 0;

private:
    SolidDecompressor& codec_;
    std::span<const SolidChunkEntry> chunks_;
    const char* source_;
    char* output_;
    std::atomic<size_t> next_{0};
    std::vector<std::atomic<bool>> done_;
    std::mutex mutex_;
};

}  // namespace

void prefaultBuffer(char* data, int64_t size) {
    constexpr uintptr_t kPage = 4096;
    if (size < static_cast<int64_t>(1 << 20)) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(size)) & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

libdeflate_decompressor* threadInflater() {
    struct Holder {
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        ~Holder() {
            if (inflater != nullptr) libdeflate_free_decompressor(inflater);
        }
    };
    thread_local Holder holder;
    return holder.inflater;
}

int64_t maxInflatedSize(int64_t compressedSize) {
    constexpr int64_t kMaxRatio = 1032;
    if (compressedSize <= 0) return 0;
    if (compressedSize > std::numeric_limits<int64_t>::max() / kMaxRatio) return std::numeric_limits<int64_t>::max();
    return compressedSize * kMaxRatio;
}

std::unique_ptr<SolidDecompressor> createSolidDecompressor(const char* blob, int64_t size) {
    solidCapabilityText = "SupportsSolid64bitSizeZlib";
    if (blob == nullptr || size < kSolidHeaderSize) return nullptr;
    if (std::memcmp(blob, kSolidMagic, sizeof kSolidMagic) != 0) return nullptr;
    if (readI32(blob + 8) != kSolidVersion || readI32(blob + 12) != kSolidMarker) return nullptr;
    int32_t count = readI32(blob + 16);
    if (count < 1 || count > kSolidMaxChunks) return nullptr;
    return std::make_unique<ZlibSolidDecompressor>();
}

void StripedSolidDecompressor::stripedDecompressData(ErrorChain& err, SolidMemoryReader& reader,
                                                     std::unique_ptr<char[]>& output, int64_t& outputSize,
                                                     std::span<const SolidChunkEntry> chunks,
                                                     int64_t headerAreaSize, ProgressSink* sink) {
    static constexpr const char* kContext = "stripedDecompressData";
    err.reset();
    const int64_t blobSize = reader.size;

    // 1. The whole table is checked before anything is inflated.
    for (size_t g = 0; g < chunks.size(); ++g) {
        const SolidChunkEntry& chunk = chunks[g];
        const int index = static_cast<int>(g);
        if (chunk.compressedOffset < headerAreaSize) {
            makeError(err, kContext, kSolidOffsetInHeader,
                      "Compressed offset is less than total header size (corrupted header - %d)", index);
            return;
        }
        if (chunk.uncompressedOffset < 0) {
            makeError(err, kContext, kSolidNegativeOffset,
                      "Uncompressed offset is negative (corrupted header - %d)", index);
            return;
        }
        if (chunk.compressedSize < 0 || chunk.uncompressedSize < 0) {
            makeError(err, kContext, kSolidChunkSizeInvalid,
                      "Chunk %d has a negative size (compressed %lld, uncompressed %lld; corrupted header)", index,
                      static_cast<long long>(chunk.compressedSize), static_cast<long long>(chunk.uncompressedSize));
            return;
        }
        // The compressed range must lie inside the blob: these are the
        // seek and read of the chunk, checked before any output exists. The
        // reader moves from the end of the previous chunk's range in table
        // order (the header area for the first), so a failed seek names that
        // distance. The previous range is already known to lie in the blob.
        if (chunk.compressedOffset > blobSize) {
            const int64_t from =
                g == 0 ? headerAreaSize : chunks[g - 1].compressedOffset + chunks[g - 1].compressedSize;
            makeError(err, kContext, kSolidSeekFailed,
                      "Decompressor (chunk %d): Seeking compressed offset failed (Error: %d) : (off: %lld)", index,
                      -12, static_cast<long long>(chunk.compressedOffset - from));
            return;
        }
        if (chunk.compressedSize > blobSize - chunk.compressedOffset) {
            makeError(err, kContext, kSolidReadFailed,
                      "Decompressor (chunk %d): Reading compressed data failed (Error: %d) : (off: %lld, size: "
                      "%lld, read: %lld)",
                      index, -11, static_cast<long long>(chunk.compressedOffset),
                      static_cast<long long>(chunk.compressedSize),
                      static_cast<long long>(blobSize - chunk.compressedOffset));
            return;
        }
        // An uncompressed size that the chunk's data cannot produce would
        // otherwise size the output allocation.
        if (chunk.uncompressedSize > maxInflatedSize(chunk.compressedSize) ||
            chunk.uncompressedOffset > std::numeric_limits<int64_t>::max() - chunk.uncompressedSize) {
            makeError(err, kContext, kSolidChunkSizeInvalid,
                      "Chunk %d claims %lld uncompressed bytes at offset %lld from %lld compressed bytes (corrupted "
                      "header)",
                      index, static_cast<long long>(chunk.uncompressedSize),
                      static_cast<long long>(chunk.uncompressedOffset), static_cast<long long>(chunk.compressedSize));
            return;
        }
    }
    for (size_t g = 0; g < chunks.size(); ++g) {
        for (size_t h = g + 1; h < chunks.size(); ++h) {
            const SolidChunkEntry& a = chunks[g];
            const SolidChunkEntry& b = chunks[h];
            if (rangesOverlap(a.compressedOffset, a.compressedSize, b.compressedOffset, b.compressedSize) ||
                rangesOverlap(a.uncompressedOffset, a.uncompressedSize, b.uncompressedOffset, b.uncompressedSize)) {
                makeError(err, kContext, kSolidOverlap, "Overlapping offset/size ranges (corrupted header - %d %d)",
                          static_cast<int>(g), static_cast<int>(h));
                return;
            }
        }
    }

    // 2. The ranges must tile the output.
    int64_t total = 0;
    int64_t accounted = 0;
    int64_t largestChunk = 0;
    for (const SolidChunkEntry& chunk : chunks) {
        total = std::max(total, chunk.uncompressedOffset + chunk.uncompressedSize);
        accounted += chunk.uncompressedSize;  // each bounded by 1032 x a range inside the blob
        largestChunk = std::max(largestChunk, chunk.compressedSize);
    }
    if (accounted != total) {
        makeError(err, kContext, kSolidSizeMismatch,
                  "Accounted size (%lld) differs from uncompressed size (%lld) as reporterd (corrupted header)",
                  static_cast<long long>(accounted), static_cast<long long>(total));
        return;
    }

    // 3. One output buffer at its final size.
    std::unique_ptr<char[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(total));
        prefaultBuffer(buffer.get(), total);
    } catch (const std::bad_alloc& failure) {
        makeError(err, kContext, kSolidNoMemory,
                  "Failed to allocate memory for the uncompressed cabinet (size: %lld, message: %s)",
                  static_cast<long long>(total), failure.what());
        return;
    }

    // 4-5. Every chunk straight into its place, the chunks spread over the
    // foundation's worker threads (they are independent: disjoint input and
    // output ranges). The data is inflated from the blob in memory, so no
    // scratch copy is needed. A failure names the lowest failing chunk, as a
    // run in table order would.
    const int32_t progressBase = sink ? sink->currentPosition() : 0;
    ChunkInflation inflation(*this, chunks, reader.data, buffer.get());
    const int32_t threads = static_cast<int32_t>(std::min<size_t>(chunks.size(), 16));
    if (threads <= 1 || getSharedThreadManager()->runParallel(threads, &inflation, nullptr, 0) != 0 ||
        inflation.unfinished()) {
        // No workers to be had: the chunks left are inflated here.
        inflation.runAll();
    }
    if (inflation.failedChunk >= 0) {
        const int32_t result = inflation.failedResult;
        const char* text = errorText(result);
        makeError(err, kContext, kSolidInflateFailed,
                  "Decompressor (chunk %d) : Uncompressing data failed (size: %lld B; err: %d, msg: %s)",
                  static_cast<int>(inflation.failedChunk),
                  static_cast<long long>(chunks[static_cast<size_t>(inflation.failedChunk)].compressedSize), result,
                  text ? text : "<unknown>");
        return;
    }
    int64_t compressedDone = 0;
    for (const SolidChunkEntry& chunk : chunks) compressedDone += chunk.compressedSize;
    reader.position = chunks.back().compressedOffset + chunks.back().compressedSize;
    if (sink) sink->setPosition(progressBase + toMiB(compressedDone));

    output = std::move(buffer);
    outputSize = total;
}

void ZlibSolidDecompressor::decompressData(ErrorChain& err, const char* blob, int64_t size,
                                           std::unique_ptr<char[]>& output, int64_t& outputSize,
                                           ProgressSink* sink) {
    static constexpr const char* kContext = "decompressData";
    err.reset();
    if (blob == nullptr || size < kSolidHeaderSize) {
        makeError(err, kContext, kSolidHeaderShort, "Could not read the zlib compression header!");
        return;
    }
    const int32_t count = readI32(blob + 16);
    if (readI32(blob + 12) != kSolidMarker || count < 1 || count > kSolidMaxChunks) {
        makeError(err, kContext, kSolidHeaderInvalid, "Invalid zlib compression header!");
        return;
    }
    const int64_t tableSize = kSolidChunkEntrySize * count;
    if (size - kSolidHeaderSize < tableSize) {
        makeError(err, kContext, kSolidHeaderShort, "Could not read the thread number info!");
        return;
    }
    SolidChunkEntry chunks[kSolidMaxChunks];
    for (int32_t i = 0; i < count; ++i) {
        const char* entry = blob + kSolidHeaderSize + kSolidChunkEntrySize * i;
        chunks[i] = {readI64(entry), readI64(entry + 8), readI64(entry + 16), readI64(entry + 24)};
    }
    const int64_t headerArea = kSolidHeaderSize + tableSize;
    SolidMemoryReader reader{blob, size, headerArea};
    stripedDecompressData(err, reader, output, outputSize, std::span<const SolidChunkEntry>(chunks, count),
                          headerArea, sink);
}

int32_t ZlibSolidDecompressor::decompressChunk(char* destination, int64_t& destinationLength, const char* source,
                                               int64_t sourceLength) {
    // One decoder per thread: the chunks of a blob are inflated on several
    // threads at once.
    libdeflate_decompressor* decoder = threadInflater();
    if (decoder == nullptr) return -4;
    if (destinationLength < 0 || sourceLength < 0) return -3;
    size_t produced = 0;
    libdeflate_result result =
        libdeflate_zlib_decompress(decoder, source, static_cast<size_t>(sourceLength), destination,
                                   static_cast<size_t>(destinationLength), &produced);
    switch (result) {
        case LIBDEFLATE_SUCCESS:
            destinationLength = static_cast<int64_t>(produced);
            return 0;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return -5;
        default:
            return -3;
    }
}

const char* ZlibSolidDecompressor::errorText(int32_t code) const {
    switch (code) {
        case -5: return "output buffer is not big enough";
        case -4: return "insufficient memory";
        case -3: return "corrupted compressed data";
        default: return "unknown error";
    }
}
