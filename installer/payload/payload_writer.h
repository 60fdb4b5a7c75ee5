// The packaging step's side of the payload format: the encoders of every
// stored record (binary header, file records, end record, solid stream,
// embedded-installations table), zlib-format compression through libdeflate
// on all cores, and the whole payload image of a list of files.
//
// What this writes is exactly what DecompressManager and SolidDecompressor
// read (file_manager.h describes the layout). The product's packaging tool
// (tools/pack) builds images with the high-level builder; the tests' fixture
// writers use the encoders to build valid and deliberately damaged images.
//
// Nothing here touches a file; every function works in memory and is safe to
// call from any thread (the builder starts and joins its own workers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/payload/file_manager.h"

// ---------------------------------------------------------------------------
// Record encoders (little-endian, field sizes as the readers expect)

// The 72-byte header at the payload base.
std::string encodePayloadBinaryHeader(const PayloadBinaryHeader& header);

// One 616-byte file record header. `name` and `alias` are cut to their
// fields (300 and 276 bytes; a text that fills its field has no NUL).
std::string encodePayloadFileHeader(uint32_t kind, int64_t fileSize, int64_t storedSize, uint32_t flags,
                                    const uint8_t md5[16], std::string_view name, std::string_view alias);
// The record that closes a blob.
std::string encodePayloadEndRecord();

// One entry of a solid stream's chunk table.
struct SolidChunkTableEntry {
    int64_t uncompressedOffset = 0;
    int64_t uncompressedSize = 0;
    int64_t compressedOffset = 0;  // from the start of the blob
    int64_t compressedSize = 0;
};
inline constexpr int32_t kSolidStreamVersion = 100;
inline constexpr int32_t kSolidStreamMarker = 0x20121111;
inline constexpr int32_t kSolidStreamMaxChunks = 256;
// The largest chunk a solid stream is cut into while 256 chunks allow it.
// Small enough that the reader's window holds a chunk for each of its
// threads at once (more threads inflate in parallel, and the window needs
// less memory), large enough that each zlib stream loses next to nothing
// to starting its history afresh.
inline constexpr int64_t kSolidChunkTargetSize = int64_t{1} << 20;

// The 20-byte solid header with `marker` and `count` as given, followed by
// the chunk table in the order given.
std::string encodeSolidStreamHeader(int32_t marker, int32_t count, const std::vector<SolidChunkTableEntry>& table);

// The 44-byte header of the embedded-installations table.
std::string encodeInstallationsTableHeader(int32_t count, int64_t areaSize);
// The 568 bytes before an embedded installation's data: name (300), alias
// (260) and the data's length.
std::string encodeInstallationEntryHeader(std::string_view name, std::string_view alias, int64_t length);

// ---------------------------------------------------------------------------
// Compression

// `data` as one zlib stream (what zlib's uncompress reads), compressed by
// libdeflate at `level` (0 stores, 1 fastest ... 12 smallest; 6 is zlib's
// default). False when the level is out of range or libdeflate fails.
[[nodiscard]] bool deflateZlib(std::string_view data, int level, std::string& out);

// Runs work(0) ... work(count - 1) on `threads` workers (0: one per core),
// each index once; returns when all are done. work must be thread-safe.
void runOnAllCores(size_t count, unsigned threads, const std::function<void(size_t)>& work);

// ---------------------------------------------------------------------------
// Building an image

// One file of a blob. `name` is the stored name (the file's own name); for a
// duplicate, the alias of the record whose data it shares (no content).
// The content is either held in `content` or, when `sourcePath` is set, read
// from that file by the builder's workers (so a large product is never held
// whole in memory).
struct PayloadWriterFile {
    std::string alias;
    std::string name;
    std::string content;
    bool duplicate = false;
    std::string sourcePath;
};

// One embedded installation: its table entry and its own payload image.
struct PayloadWriterInstallation {
    std::string name;
    std::string alias;
    std::string image;
};

struct PayloadWriterOptions {
    int level = 6;         // libdeflate level, 0 to 12
    // 0: every file its own zlib stream; 1-256: the blobs as solid streams of
    // at least that many chunks (more where a chunk would exceed
    // kSolidChunkTargetSize, up to 256).
    int solidChunks = 0;
    unsigned threads = 0;  // 0: one worker per core
};

struct PayloadImageContent {
    std::vector<PayloadWriterFile> early;  // install.xml and the early-access files
    std::vector<PayloadWriterFile> main;   // the other files
    std::vector<PayloadWriterInstallation> installations;
    int64_t unpackedSize = 0;  // the product's size once installed (the components listing shows it)
};

// One blob: the record sequence closed by an end record, as a solid stream
// when options.solidChunks > 0 (of at least that many chunks, see above). Every file's MD5 goes into its header.
// False with `error` when a value does not fit the format (a compressed file
// of 4 GiB or more in a plain blob, a bad level or chunk count) or a source
// file cannot be read.
[[nodiscard]] bool buildPayloadBlob(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options,
                                    std::string& blob, std::string& error);

// The whole image: header, early blob, main blob and, when there are
// installations, their table. The header marks the sizes valid. False with
// `error` as for buildPayloadBlob, or when the early blob outgrows its
// 32-bit size field.
[[nodiscard]] bool buildPayloadImageBytes(const PayloadImageContent& content, const PayloadWriterOptions& options,
                                          std::string& image, std::string& error);
