// Test-only payload image writer: builds payload images (plain, solid and
// striped blobs, embedded installations with nested images) and damaged
// variants of them for the payload tests and benchmarks. The records are
// encoded by the packaging step's own writer (installer/payload/
// payload_writer.h); this adds the overrides that damage them. A fixture
// generator, never linked into the product.
//
// Layout written: header (72) | early blob | main blob | installations table.
// Every field can be overridden to produce a specific corruption; the table
// returned by payloadCorruptions() lists the damages the reader must refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/payload/payload_writer.h"

// One file record.
struct RecordSpec {
    std::string alias;
    std::string name;     // stored name; empty: the alias. For a duplicate: the target alias
    std::string content;  // the file's bytes
    bool duplicate = false;
    // Content of `fillSize` bytes of `fillByte` generated while compressing
    // (for very large files); used when fillSize > 0. No MD5 is computed.
    int64_t fillSize = 0;
    char fillByte = 0;

    // Overrides for damaged records.
    std::optional<uint32_t> kind;
    std::optional<int64_t> fileSize;
    std::optional<int64_t> storedSize;      // the field only; the data written stays
    std::optional<std::string> storedData;  // replaces the stored bytes
    bool flipDataByte = false;              // flips one byte in the middle of the stored bytes
};

// A file record with `content`; a duplicate record of `target`'s data.
RecordSpec fileRecord(std::string alias, std::string content);
RecordSpec duplicateRecord(std::string alias, std::string target);

enum class BlobLayout { Plain, Solid, Striped };

// One chunk of a solid stream as written to its table.
using WriterChunk = SolidChunkTableEntry;

struct BlobSpec {
    std::vector<RecordSpec> records;
    BlobLayout layout = BlobLayout::Plain;
    int chunks = 4;             // Striped: number of chunks (capped at the inflated size)
    bool shuffleTable = true;   // Striped: table order differs from the offsets' order
    int level = 6;              // zlib level
    bool endRecord = true;
    std::string trailing;       // bytes after the end record (inside the blob)
    std::optional<int32_t> solidMarker;
    std::optional<int32_t> solidCount;
    std::function<void(std::vector<WriterChunk>&)> editChunks;   // damage the chunk table
    std::function<void(std::string& blob)> editBlob;             // damage the finished blob bytes
};

struct InstallationSpec {
    std::string name;
    std::string alias;
    std::string image;  // the nested installer's own payload image
    std::optional<int64_t> length;  // overrides the stored length
};

struct ImageSpec {
    std::optional<BlobSpec> early;
    std::optional<BlobSpec> main;
    bool sizesValid = true;
    int64_t unpackedSize = 0;
    std::vector<InstallationSpec> installations;
    bool emptyTable = false;  // write a table with count 0

    // Header overrides.
    std::optional<uint32_t> controlWord1;
    std::optional<int32_t> earlyBlobSize;
    std::optional<int64_t> mainBlobSize;
    std::optional<int32_t> earlyCount;
    std::optional<int32_t> mainCount;
    std::optional<int64_t> installationsOffset;
    // Table overrides.
    std::optional<int32_t> installationCount;
    std::optional<int64_t> installationAreaSize;
    std::optional<int64_t> truncateTo;  // cut the image to this many bytes
};

// Where the parts landed, relative to the image's start.
struct ImageLayout {
    int64_t earlyOffset = 0, earlySize = 0;
    int64_t mainOffset = 0, mainSize = 0;
    int64_t tableOffset = 0;  // 0 when there is no table
};

// One 616-byte record header (content already encoded by the caller).
std::string encodeRecordHeader(uint32_t kind, int64_t fileSize, int64_t storedSize, uint32_t flags,
                               const uint8_t md5[16], std::string_view name, std::string_view alias);
// The end record.
std::string encodeEndRecord();

// The blob's record sequence as stored (plain: zlib per file; solid or
// striped: the solid stream around raw records).
std::string buildBlob(const BlobSpec& blob);
// A solid stream around `inflated`, cut into `chunks` chunks.
std::string buildSolidStream(std::string_view inflated, int chunks, bool shuffleTable, int level,
                             const BlobSpec* overrides = nullptr);
// The whole payload image.
std::string buildPayloadImage(const ImageSpec& payload, ImageLayout* layout = nullptr);

// `data` as one zlib stream, compressed by the packaging step's compressor
// (throws std::runtime_error on failure).
std::string zlibCompress(std::string_view data, int level);

// Writes `leadingJunk` then `image` to `path` (throws std::runtime_error).
void writePayloadFile(const std::string& path, std::string_view image, std::string_view leadingJunk = {});

// A small valid image: early blob "install.xml" + "early.txt", main blob
// with a few files, a duplicate and an empty file.
ImageSpec samplePayloadSpec();

// A damage and what reading it must report.
enum class CorruptionStage { Init, Extract };
struct PayloadCorruption {
    const char* label;
    std::function<void(ImageSpec&)> apply;  // applied to samplePayloadSpec()
    CorruptionStage stage;                  // Extract: init succeeds, extracting `alias` fails
    const char* alias;                      // for Extract
    int32_t code;                           // the head record's code
    const char* context;                    // the head record's context
};
const std::vector<PayloadCorruption>& payloadCorruptions();
