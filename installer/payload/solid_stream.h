// Solid streams: a payload blob stored as up to 256 independently
// zlib-compressed chunks that together make one plain record sequence.
//
// DecompressManager probes every blob it reads with createSolidDecompressor;
// when the blob starts with the solid header it inflates the whole blob with
// decompressData and indexes the result like any record sequence.
//
// Layout (little-endian): "SolidHD\0", int32 version 100, int32 marker
// 0x20121111, int32 chunk count N (1..256), then N chunk entries of 32 bytes
// {int64 uncompressed offset, int64 uncompressed size, int64 compressed
// offset from the blob's start, int64 compressed size}. The uncompressed
// ranges tile the output exactly; the compressed ranges lie after the header
// area (20 + 32 N bytes) and do not overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "foundation/errors.h"
#include "installer/payload/file_manager.h"

inline constexpr char kSolidMagic[8] = {'S', 'o', 'l', 'i', 'd', 'H', 'D', '\0'};
inline constexpr int32_t kSolidVersion = 100;
inline constexpr int32_t kSolidMarker = 0x20121111;
inline constexpr int32_t kSolidMaxChunks = 256;
inline constexpr int64_t kSolidHeaderSize = 20;
inline constexpr int64_t kSolidChunkEntrySize = 32;

struct SolidChunkEntry {
    int64_t uncompressedOffset = 0;
    int64_t uncompressedSize = 0;
    int64_t compressedOffset = 0;  // from the blob's start
    int64_t compressedSize = 0;
};

// A read position over the whole blob.
struct SolidMemoryReader {
    const char* data = nullptr;
    int64_t size = 0;
    int64_t position = 0;
};

class SolidDecompressor {
public:
    SolidDecompressor() = default;
    SolidDecompressor(const SolidDecompressor&) = delete;
    SolidDecompressor& operator=(const SolidDecompressor&) = delete;
    virtual ~SolidDecompressor() = default;

    // Inflates a whole solid blob of `size` bytes. On success `output` holds a
    // new buffer of `outputSize` bytes; on failure both are untouched.
    // Errors carry the context "decompressData" or "stripedDecompressData"
    // and a kSolid* code. `sink` may be null.
    virtual void decompressData(ErrorChain& err, const char* blob, int64_t size, std::unique_ptr<char[]>& output,
                                int64_t& outputSize, ProgressSink* sink) = 0;

    // Inflates one chunk. In: `destinationLength` is the capacity; out: the
    // inflated length. Answers 0 or the codec's error code. May be called
    // from several threads at once for different chunks.
    virtual int32_t decompressChunk(char* destination, int64_t& destinationLength, const char* source,
                                    int64_t sourceLength) = 0;

    // A short text for a code of decompressChunk; never null.
    virtual const char* errorText(int32_t code) const = 0;
};

// The chunk-table engine; the chunk codec stays abstract.
class StripedSolidDecompressor : public SolidDecompressor {
public:
    // Checks the whole table first (nothing is inflated unless it is
    // consistent), allocates the output once at its final size and inflates
    // every chunk straight into its place, the chunks spread over the
    // foundation's shared worker threads (decompressChunk must allow calls
    // from several threads at once); a failure reports the lowest failing
    // chunk. `reader` covers
    // the whole blob; `headerAreaSize` is 20 + 32 N. On failure `output` and
    // `outputSize` are untouched. Context "stripedDecompressData".
    void stripedDecompressData(ErrorChain& err, SolidMemoryReader& reader, std::unique_ptr<char[]>& output,
                               int64_t& outputSize, std::span<const SolidChunkEntry> chunks, int64_t headerAreaSize,
                               ProgressSink* sink);
};

// Chunks are zlib streams, inflated with libdeflate's zlib decoder.
class ZlibSolidDecompressor : public StripedSolidDecompressor {
public:
    void decompressData(ErrorChain& err, const char* blob, int64_t size, std::unique_ptr<char[]>& output,
                        int64_t& outputSize, ProgressSink* sink) override;
    // Codes as zlib names them: -3 corrupt data, -4 no memory, -5 the output
    // does not fit the capacity.
    int32_t decompressChunk(char* destination, int64_t& destinationLength, const char* source,
                            int64_t sourceLength) override;
    const char* errorText(int32_t code) const override;
};

// A new decompressor when the blob starts with a valid solid header (magic,
// version, marker, chunk count 1..256); null otherwise (a plain record
// sequence, or a blob shorter than 20 bytes).
std::unique_ptr<SolidDecompressor> createSolidDecompressor(const char* blob, int64_t size);

// The largest number of bytes a zlib stream of `compressedSize` bytes can
// inflate to (deflate cannot compress better than 1032:1). Used to refuse
// sizes in headers that no stored data could produce before allocating them.
int64_t maxInflatedSize(int64_t compressedSize);

// The calling thread's libdeflate decompressor, made on its first use and
// freed when the thread ends; null when it cannot be made. One per thread, so
// that chunks and records can be inflated on several threads at once.
struct libdeflate_decompressor* threadInflater();

// Maps the pages of a buffer of `size` bytes that is about to be written
// front to back, in one call: faulting them in one at a time (one trap per
// 4 KiB) costs more than the inflating itself on a virtual machine. Buffers
// under 1 MiB are left alone. Best effort: without MADV_POPULATE_WRITE the
// pages fault in as before.
void prefaultBuffer(char* data, int64_t size);
