// Payload access: the byte format of a payload image and the FileManager
// interface through which the installer core reads its payload, whatever
// holds it.
//
// Two implementations: DecompressManager (decompress_manager.h) reads a
// payload image (appended to the executable, a ".ibin" file, or an image named
// on the command line); FileTreeManager reads a directory tree. The installer
// core creates one, initialises it in stages (init with growing mode bits),
// and then asks for files and embedded installations by alias.
//
// A manager is not locked: it is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/progress.h"
#include "foundation/refstring.h"

// ---------------------------------------------------------------------------
// Byte format of a payload image. Every integer is little-endian.
//
//   B + 0                   PayloadBinaryHeader (72 bytes)
//   B + 72                  early blob (only when flags bit 0 is set and the
//                           early size is positive)
//   B + 72 + early size     main blob (the stored early size, also when the
//                           early blob is absent)
//   B + table offset        embedded-installations table (offset > 0)
//
// A blob is a solid stream (solid_stream.h) or a plain record sequence:
// PayloadFileHeader + stored-size bytes, repeated, closed by a 616-byte
// header of kind kPayloadRecordEnd. Bytes after the end record are ignored.

inline constexpr uint32_t kPayloadControlWord1 = 0x321F72AB;
inline constexpr uint32_t kPayloadControlWord2 = 0x489EB1AD;
inline constexpr uint32_t kPayloadControlWord3 = 0x6BDAF312;

// Header flags bit 0: the early blob exists and the main and unpacked sizes
// are meaningful.
inline constexpr uint32_t kPayloadSizesValid = 0x1;

inline constexpr uint32_t kPayloadRecordFile = 0x63280020;
inline constexpr uint32_t kPayloadRecordEnd = 0x63280013;
// Record flags: the record has no data of its own; its name field holds the
// alias of the record whose data it shares.
inline constexpr uint32_t kPayloadRecordDuplicate = 0x2;

inline constexpr size_t kPayloadBinaryHeaderSize = 72;
inline constexpr size_t kPayloadFileHeaderSize = 616;
inline constexpr size_t kPayloadFileNameSize = 300;   // field at offset 40
inline constexpr size_t kPayloadFileAliasSize = 276;  // field at offset 340

// Embedded-installations table: a 44-byte header (int32 count N, int64 entry
// area size S, 32 unused bytes), then N entries of a 560-byte information
// block (name[300], alias[260]), an int64 length L and L bytes of the nested
// installer's own payload image.
inline constexpr size_t kInstallationsHeaderSize = 44;
inline constexpr size_t kInstallationNameSize = 300;
inline constexpr size_t kInstallationAliasSize = 260;
inline constexpr size_t kInstallationInfoSize = 560;
inline constexpr size_t kInstallationEntryHeaderSize = 568;  // info block + int64 length

// Mode bits of FileManager::init.
inline constexpr int32_t kFileManagerMainBlob = 1;      // payload files outside the early-access sets
inline constexpr int32_t kFileManagerEarlyBlob = 2;     // early-access files and "install.xml"
inline constexpr int32_t kFileManagerInstallations = 4; // embedded-installations table

// ---------------------------------------------------------------------------
// Result codes. A positive code is a condition the caller handles (code 2:
// create an empty file); a negative code is a failure.
enum PayloadCode : int32_t {
    kPayloadDuplicate = 1,      // the record is a duplicate (no data of its own)
    kPayloadEmptyFile = 2,      // the file is empty
    kPayloadEmptyAlias = 3,     // empty alias, or an invalid blob size
    kPayloadFailure = -1,       // general failure
    kPayloadBadRecordKind = -2, // a record kind other than file or end
    kPayloadFormatError = -3,   // format error in the data
    kPayloadOutOfRange = -4,    // an offset or index outside the data
    kPayloadNoMemory = -5,      // memory exhausted
    kPayloadStreamFailed = -6,  // reading the payload file failed (cause attached)
    kPayloadAliasNotFound = -7, // no record has the alias
    kPayloadAborted = -8,       // stopped through the progress sink

    // Solid streams (solid_stream.h).
    kSolidHeaderShort = -11,           // header or chunk table cut short
    kSolidHeaderInvalid = -21,         // marker or chunk count wrong
    kSolidOffsetInHeader = -22,        // compressed data inside the header area
    kSolidNegativeOffset = -23,        // uncompressed offset below 0
    kSolidOverlap = -24,               // two chunks share bytes
    kSolidSizeMismatch = -25,          // uncompressed ranges leave a gap
    kSolidNoMemory = -26,              // output allocation failed
    kSolidSeekFailed = -27,            // compressed offset outside the blob
    kSolidReadFailed = -28,            // compressed range runs past the blob
    kSolidInflateFailed = -29,         // a chunk did not inflate to its size
    kSolidChunkSizeInvalid = -30,      // a negative size, or more output than zlib data can give
};

// Message texts shared by both managers' lookups (contexts "extractFile",
// "getFileInfo", "extractInstallationFile").
inline constexpr char kMsgEmptyAliasFileInfo[] = "Empty alias for getting file info!";
inline constexpr char kMsgAliasNotFoundFileInfo[] = "Could not find alias for file info (%s)!";  // alias
inline constexpr char kMsgFileIsEmpty[] = "Decompressed file is empty. (size: %lld)";           // stored size
inline constexpr char kMsgFileIsDuplicate[] = "Decompressed file is a duplicate. (flags: %x)";  // record flags

// ---------------------------------------------------------------------------
// Records

// The 72-byte header at the payload base, decoded field by field.
struct PayloadBinaryHeader {
    uint32_t controlWord1 = 0;
    uint32_t controlWord2 = 0;
    uint32_t controlWord3 = 0;
    int64_t unpackedSize = 0;         // meaningful only with kPayloadSizesValid
    int64_t mainBlobSize = 0;         // bytes; <= 0: no main blob
    int32_t mainCount = 0;            // file records in the main blob (a hint only)
    uint32_t flags = 0;               // bit 0: kPayloadSizesValid
    uint32_t unused36 = 0;
    int32_t earlyBlobSize = 0;        // bytes
    int32_t earlyCount = 0;           // file records in the early blob (a hint only)
    int64_t installationsOffset = 0;  // from the payload base; <= 0: no table
    uint8_t unused56[16] = {};

    bool sizesValid() const noexcept { return (flags & kPayloadSizesValid) != 0; }
    bool controlWordsMatch() const noexcept {
        return controlWord1 == kPayloadControlWord1 && controlWord2 == kPayloadControlWord2 &&
               controlWord3 == kPayloadControlWord3;
    }
};

// The 616-byte header of one file record, decoded. The text fields keep one
// byte more than the stored field so that they are always NUL-terminated,
// also when the stored field has no NUL of its own.
struct PayloadFileHeader {
    uint32_t kind = 0;       // kPayloadRecordFile or kPayloadRecordEnd
    int64_t fileSize = 0;    // size of the content once extracted
    int64_t storedSize = 0;  // bytes that follow the header in the blob
    uint32_t flags = 0;      // kPayloadRecordDuplicate
    uint8_t md5[16] = {};    // MD5 of the extracted content
    char name[kPayloadFileNameSize + 1] = {};    // for a duplicate: the alias whose data it shares
    char alias[kPayloadFileAliasSize + 1] = {};  // the key the installer asks for

    bool isDuplicate() const noexcept { return (flags & kPayloadRecordDuplicate) != 0; }
    std::string_view nameView() const noexcept { return name; }
    std::string_view aliasView() const noexcept { return alias; }
};

// One file as a manager knows it.
struct PayloadFileEntry {
    RefString path;          // full path in a directory tree; null for a payload image
    int64_t dataOffset = 0;  // the header's position in its (inflated) blob; 0 for a tree
    PayloadFileHeader header;
};

// One embedded installation.
struct EmbeddedInstallationEntry {
    int64_t dataPosition = 0;  // the data's position in the table's entry area (0 for a tree)
    char name[kInstallationNameSize + 1] = {};    // always NUL-terminated (see PayloadFileHeader)
    char alias[kInstallationAliasSize + 1] = {};
    int64_t length = 0;        // bytes of installer data
};

// The alias and name of one file as its caller holds them, in place, for
// FileManager::shareRecordTexts. Either may be null (not offered).
struct PayloadFileTexts {
    const char* alias = nullptr;
    const char* name = nullptr;
};

// Decoders of the stored records. Each reads exactly its record's size from
// the start of `bytes`; the caller guarantees that many bytes are there.
// Text fields are read only up to their field's end.
void decodePayloadBinaryHeader(std::span<const std::byte> bytes, PayloadBinaryHeader& out);
void decodePayloadFileHeader(std::span<const std::byte> bytes, PayloadFileHeader& out);
// The 560-byte information block: name and alias of `out`.
void decodeInstallationInfo(std::span<const std::byte> bytes, EmbeddedInstallationEntry& out);

// Copies `text` into a fixed text field of `fieldSize` bytes plus terminator,
// cut to at most `limit` characters (limit <= fieldSize); the rest is zeroed.
void setPayloadTextField(char* field, size_t fieldSize, std::string_view text, size_t limit);

// ---------------------------------------------------------------------------
// The interface. Every fallible operation reports through its first, out
// parameter: empty on success, else a chain whose head carries the
// operation's name as context ("init", "extractFile",
// "extractInstallationFile", "getFileInfo") and a PayloadCode.
class FileManager {
public:
    FileManager() = default;
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;
    virtual ~FileManager() = default;

    // Loads the parts that `mode` asks for (kFileManager* bits) and that are
    // not loaded yet; a later call adds the missing parts. A null or empty
    // `path` (and, for a payload image, a negative `offset`) keeps the path
    // and offset of the earlier call. `sink` may be null.
    virtual void init(ErrorChain& err, const char* path, int64_t offset, int32_t mode, ProgressSink* sink) = 0;

    // Frees the loaded file data; each implementation states what survives.
    virtual void releaseData() = 0;

    // extractFile without the caller's entry. When `digest` is not null and
    // the extraction succeeded, the 16 MD5 bytes of the file's header are
    // copied there. "install.xml" is read this way.
    virtual void extractFileData(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data,
                                 uint8_t* digest);

    // Extracts a file by alias. On success `data` holds a new buffer with the
    // content followed by one NUL byte (what it held before is freed), `size`
    // the content's length without the NUL, and `info` (when not null) a copy
    // of the file's entry. On any result other than success `data` and
    // `size` are untouched (code 2: the file is empty; the caller creates an
    // empty file).
    virtual void extractFile(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data,
                             PayloadFileEntry* info) = 0;

    // Finds an embedded installation by alias. `data` points into memory the
    // manager keeps (valid until releaseData, init on another payload, or
    // destruction), `length` is its byte length; `entry` (when not null)
    // receives the entry.
    virtual void extractInstallationFile(ErrorChain& err, const char* alias, int64_t& length, const char*& data,
                                         EmbeddedInstallationEntry* entry) = 0;

    // The entry of a file without extracting it (the entry before the alias).
    virtual void getFileInfo(ErrorChain& err, PayloadFileEntry& info, const char* alias) = 0;

    // Whether a loaded part knows the alias; false for a null or empty alias.
    virtual bool hasFile(const char* alias) const = 0;
    // Whether an embedded installation has the alias; false for null or empty.
    virtual bool hasInstallation(const char* alias) const = 0;

    // The header init read, or null when there is none (directory tree).
    virtual const PayloadBinaryHeader* getBinaryHeader() const = 0;

    // Lets the loaded file records use the caller's texts instead of copies
    // of their own where they are equal: `textsAt(i)` for i < `count` gives
    // the alias and name of a file the caller knows, and the record that
    // answers for that alias takes them. It is asked for 0, 1, ... count - 1
    // in turn, once for each loaded blob, so a caller may give them from a
    // walk that starts again at 0. The caller guarantees that these
    // texts stay in place, unchanged, until the manager's data is released
    // (releaseData, init on another payload, destruction). Texts handed out
    // before (a PayloadRecord of a loaded blob) may be gone afterwards;
    // extracting, lookups and entries are the same as before. False when
    // memory ran out: the records then still answer, some with their own
    // copies. Must not overlap any other call. A manager that keeps no
    // copies (a directory tree) does nothing.
    [[nodiscard]] virtual bool shareRecordTexts(size_t count,
                                                const std::function<PayloadFileTexts(size_t)>& textsAt) {
        (void)count;
        (void)textsAt;
        return true;
    }
};
