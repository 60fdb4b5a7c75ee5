// Solid-stream decompression: chunk table checks and chunk inflation.
#include "installer/payload/solid_stream.h"

#include <libdeflate.h>

#include <cstring>
#include <limits>
#include <new>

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

}  // namespace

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
    } catch (const std::bad_alloc& failure) {
        makeError(err, kContext, kSolidNoMemory,
                  "Failed to allocate memory for the uncompressed cabinet (size: %lld, message: %s)",
                  static_cast<long long>(total), failure.what());
        return;
    }

    // 4-5. Every chunk straight into its place. The data is inflated from the
    // blob in memory, so no scratch copy is needed.
    const int32_t progressBase = sink ? sink->currentPosition() : 0;
    int64_t compressedDone = 0;
    reader.position = headerAreaSize;
    for (size_t d = 0; d < chunks.size(); ++d) {
        const SolidChunkEntry& chunk = chunks[d];
        reader.position = chunk.compressedOffset;
        int64_t length = chunk.uncompressedSize;
        int32_t result = decompressChunk(buffer.get() + chunk.uncompressedOffset, length,
                                         reader.data + chunk.compressedOffset, chunk.compressedSize);
        if (result != 0 || length != chunk.uncompressedSize) {
            const char* text = errorText(result);
            makeError(err, kContext, kSolidInflateFailed,
                      "Decompressor (chunk %d) : Uncompressing data failed (size: %lld B; err: %d, msg: %s)",
                      static_cast<int>(d), static_cast<long long>(chunk.compressedSize), result,
                      text ? text : "<unknown>");
            return;
        }
        reader.position = chunk.compressedOffset + chunk.compressedSize;
        compressedDone += chunk.compressedSize;
        if (sink) sink->setPosition(progressBase + toMiB(compressedDone));
    }

    output = std::move(buffer);
    outputSize = total;
}

ZlibSolidDecompressor::ZlibSolidDecompressor() = default;

ZlibSolidDecompressor::~ZlibSolidDecompressor() {
    if (decoder_) libdeflate_free_decompressor(decoder_);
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
    if (decoder_ == nullptr) {
        decoder_ = libdeflate_alloc_decompressor();
        if (decoder_ == nullptr) return -4;
    }
    if (destinationLength < 0 || sourceLength < 0) return -3;
    size_t produced = 0;
    libdeflate_result result =
        libdeflate_zlib_decompress(decoder_, source, static_cast<size_t>(sourceLength), destination,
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
