// DecompressManager: the FileManager over a payload image, a file (the
// installer executable, a ".ibin" image, or an image named on the command
// line) in which the payload starts at a base offset B.
//
// It reads the PayloadBinaryHeader, loads the early blob, the main blob and
// the embedded-installations table on request, indexes the file records of
// each blob by alias, and inflates a zlib-compressed file only when it is
// asked for. A plain blob is mapped but read from the file (pread) record by
// record, so its size does not count in the process's memory; a record can
// be streamed in pieces. A solid blob (solid_stream.h) is inflated whole when
// it fits the solid window, and read through a SolidChunkWindow otherwise.
// An embedded installation is read by a second DecompressManager on the same
// file at the embedded base (embeddedInstallationBase).
//
// Callers: the installer core (file-manager selection and the loading
// sequence) and the embedded-installation set-up. Not locked: one thread at a
// time, except that once init has returned, extractFile, getFileInfo and
// findFile may run on several threads at once (each thread inflates with an
// inflater of its own); init, releaseData and shareRecordTexts must not
// overlap them.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/address_windows.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"
#include "foundation/value_iterator.h"
#include "installer/payload/file_manager.h"
#include "installer/payload/solid_stream.h"

class PFileStream;

// One loaded blob: its (inflated) bytes, its records in blob order, and an
// index from alias to the last record of that alias.
// The memory of a loaded blob: a heap block (inflated solid stream, or a
// blob read) or a read-only mapping of the payload file (a plain blob, used
// in place without a copy).
struct BlobMemoryRelease {
    void* mapping = nullptr;  // null: a heap block
    size_t mappingLength = 0;
    void operator()(char* data) const;
};
using BlobMemory = std::unique_ptr<char[], BlobMemoryRelease>;

// The payload file held open for a plain blob whose records are read on
// demand (closed with the last blob that uses it).
struct BlobFile {
    int descriptor = -1;
    BlobFile() = default;
    BlobFile(const BlobFile&) = delete;
    BlobFile& operator=(const BlobFile&) = delete;
    ~BlobFile();
};

// A record of a loaded blob as PayloadRecordList hands it out: the numbers
// of its header, and its two texts in the list's text store or where the
// list's shareTexts pointed it (valid as long as the list, and not past its
// shareTexts). A value made on request; the list keeps less (see there).
struct PayloadRecordHeader {
    int64_t fileSize = 0;
    int64_t storedSize = 0;
    uint32_t flags = 0;
    const char* name = "";   // for a duplicate: the alias whose data it shares
    const char* alias = "";
    uint8_t md5[16] = {};

    bool isDuplicate() const noexcept { return (flags & kPayloadRecordDuplicate) != 0; }
    std::string_view nameView() const noexcept { return name; }
    std::string_view aliasView() const noexcept { return alias; }
};

struct PayloadRecord {
    int64_t dataOffset = 0;  // the header's position in its (inflated) blob
    PayloadRecordHeader header;
};

// The records of a blob in blob order, each record following the one before
// without a gap (a record's stored size is where the next one starts), with
// their texts in a store of fixed-size blocks, and an index from alias to
// the last record of that alias: one open-addressed table of record numbers,
// no node per file. A record costs 32 bytes, its texts (alias, and its name
// unless it equals the alias) and about 6 bytes of index. Once shareTexts
// has pointed the records at equal texts their caller holds (the installer's
// description names most files with the same alias and name), the store
// keeps only the texts of the others.
//
// A record references each of its two texts in 32 bits: the number of a
// window (AddressWindows) and the place in it. Each block of the store is a
// window of its own; a shared text lies in the 64 KiB-aligned window of its
// address.
class PayloadRecordList {
public:
    PayloadRecordList() = default;
    // A list moved from is left empty.
    PayloadRecordList(PayloadRecordList&& other) noexcept { *this = std::move(other); }
    PayloadRecordList& operator=(PayloadRecordList&& other) noexcept;
    PayloadRecordList(const PayloadRecordList&) = delete;
    PayloadRecordList& operator=(const PayloadRecordList&) = delete;

    // Walks the records in blob order, each handed out as a value.
    using Iterator = ValueIterator<PayloadRecordList, PayloadRecord>;

    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // Record `index` (< size()); its texts point into the list.
    PayloadRecord operator[](size_t index) const;
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, records_.size()); }
    void reserve(size_t count) { records_.reserve(count); }

    // Appends the record whose header `header` lies at `dataOffset`, which
    // is where the record before it ends (0 for the first); false when the
    // memory for it cannot be had, the texts would pass the store's 4 GiB,
    // or the record does not follow the one before.
    [[nodiscard]] bool append(const PayloadFileHeader& header, int64_t dataOffset);
    // Indexes the records by alias (the later record of an alias wins); call
    // once all are appended. False without memory for the index.
    [[nodiscard]] bool indexAliases();
    // The last record of `alias`, or -1.
    int32_t lastOf(std::string_view alias) const;
    // Whether record `index` is a duplicate, and its name (for a duplicate:
    // the alias whose data it shares), without the rest of the record.
    bool isDuplicateAt(size_t index) const { return (flagsOf(index) & kPayloadRecordDuplicate) != 0; }
    const char* nameAt(size_t index) const { return textAt(records_[index].name); }
    // Record `index` as a full entry (path null).
    PayloadFileEntry entryAt(size_t index) const;

    // Points records at texts the caller holds instead of the list's own
    // copies, then keeps copies of only the texts still needed, in a new
    // store, and frees the old one; call once the records are indexed. For
    // each i < `count`, `textsAt(i)` gives an alias and a name: the last
    // record of that alias takes the alias, and the name too when it equals
    // the record's name (a name that is the alias takes the alias). The
    // caller guarantees that the texts stay in place, unchanged, as long as
    // the list holds them (until it is destroyed or assigned to), and that
    // `textsAt` does not use the list. Texts the list handed out before are
    // gone; records, their order, lookups and entries stay as they were.
    // False when memory or window numbers ran out: the records then still
    // answer the same, those not reached yet with copies of their own (and
    // all of them in the old store when the new one could not be had).
    [[nodiscard]] bool shareTexts(size_t count, const std::function<PayloadFileTexts(size_t)>& textsAt);
    // The bytes of the list's own text store, in use and left over in its
    // blocks.
    size_t textStoreBytes() const;

private:
    // What the list keeps of a record, in 32 bytes: the stored size is left
    // out (the next record's offset, or end_, gives it); of the offset only
    // the low 32 bits (the records follow each other, so the high bits
    // change only every 4 GiB: offsetHighs_ holds them); a file size of up
    // to a GiB (a larger one lies in largeFileSizes_); the flags in two bits
    // (all but a few records have none, or only kPayloadRecordDuplicate);
    // and each text as a reference (window number << 16 | place).
    struct Packed {
        uint8_t md5[16];
        uint32_t dataOffsetLow;
        uint32_t fileSize : 30;    // kLargeFileSize: the size is in largeFileSizes_
        uint32_t duplicate : 1;    // flags are kPayloadRecordDuplicate
        uint32_t otherFlags : 1;   // flags other than 0 and kPayloadRecordDuplicate, in otherFlags_
        uint32_t alias;
        uint32_t name;             // equal to `alias` when the name is the alias
    };
    static_assert(sizeof(Packed) == 32);
    static constexpr uint32_t kLargeFileSize = (uint32_t{1} << 30) - 1;

    // A part of the store: a block of kTextBlockSize bytes, one window, that
    // append fills; or the store shareTexts made, of any size, a window for
    // each 64 KiB of it.
    struct TextBlock {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        uint32_t firstWindow = 0;
        uint32_t windowCount = 0;
    };

    // Copies `first` and, when given, `second`, each with its NUL, into one
    // block of the store; `reference` is where `first` lies, `second` lies
    // first.size() + 1 bytes after it. False without memory or room.
    [[nodiscard]] bool keep(std::string_view first, const std::string_view* second, uint32_t& reference);
    const char* textAt(uint32_t reference) const {
        return windows_.at(reference >> kPlaceBits, reference & ((uint32_t{1} << kPlaceBits) - 1));
    }
    std::string_view aliasOf(size_t index) const { return textAt(records_[index].alias); }
    // Whether the text at `reference` is `text`, which holds no NUL.
    bool textIs(uint32_t reference, std::string_view text) const;
    size_t slotOf(std::string_view alias) const;
    uint32_t flagsOf(size_t index) const;
    int64_t fileSizeOf(size_t index) const;
    int64_t dataOffsetOf(size_t index) const;
    // The texts of the records the store keeps, moved to a store of their
    // exact size; false (nothing changed) without memory.
    [[nodiscard]] bool compactTexts();

    // Texts lie in blocks of kTextBlockSize bytes that never move; a
    // record's texts never span two blocks, so the place of each fits in the
    // 16 bits of a reference. (In the store shareTexts makes, a text is
    // placed in the window its first character lies in.)
    static constexpr uint32_t kPlaceBits = AddressWindows::kWindowBits;
    static constexpr size_t kTextBlockSize = size_t{1} << kPlaceBits;
    static constexpr uint32_t kMaxWindows = uint32_t{1} << (32 - kPlaceBits);

    std::vector<Packed> records_;
    int64_t end_ = 0;  // where the last record's stored bytes end
    AddressWindows windows_{kMaxWindows};
    std::vector<TextBlock> textBlocks_;
    size_t blockUsed_ = kTextBlockSize;  // in the last block; full: the next text starts a block
    std::vector<uint32_t> slots_;  // record number + 1 by alias hash; 0: free
    // By record number, in record order: the flags of the records whose
    // Packed::otherFlags is set, the sizes of those whose Packed::fileSize
    // is kLargeFileSize, and the high 32 bits of the offsets from the first
    // record whose offset has them on (none: 0).
    std::vector<std::pair<uint32_t, uint32_t>> otherFlags_;
    std::vector<std::pair<uint32_t, int64_t>> largeFileSizes_;
    std::vector<std::pair<uint32_t, uint32_t>> offsetHighs_;
};

struct PayloadBlob {
    int64_t size = 0;
    BlobMemory data;  // null until loaded
    PayloadRecordList entries;
    bool solid = false;  // inflated from a solid stream: files are stored uncompressed
    // A plain blob mapped from the payload file: its bytes are read with
    // pread from `file` at `filePosition` + offset (readBlobBytes), not
    // through the mapping, whose pages would stay in the process's memory
    // once touched; so a payload of any size costs only the pieces in use.
    // Null and -1 otherwise.
    std::shared_ptr<const BlobFile> file;
    int64_t filePosition = -1;
    // A solid blob larger than the solid window: `data` stays null, the
    // records are read through `window` from the compressed bytes, and each
    // entry's dataOffset is its record's offset in the inflated sequence.
    BlobMemory compressed;
    std::unique_ptr<SolidChunkWindow> window;  // declared after `compressed`: destroyed before it
    bool loaded() const { return data != nullptr || window != nullptr; }
    // Whether a record's bytes are fetched when asked for (from the payload
    // file, or inflated through the window) rather than lying in memory: a
    // large record is then best taken with streamFileAt, piece by piece, so
    // that it is never held whole.
    bool readOnDemand() const { return file != nullptr || window != nullptr; }
};

// Copies `length` bytes at `offset` of the loaded `blob` to `out`: read from
// the payload file for a blob read on demand, copied from memory otherwise.
// False when the range lies outside the blob or the read fails or ends early
// (errno is then set).
bool readBlobBytes(const PayloadBlob& blob, int64_t offset, char* out, int64_t length);

// The size of the pieces streamFileAt hands on (the last may be shorter).
inline constexpr size_t kStreamPieceSize = size_t{1} << 18;

// How much inflated data a solid blob may hold in memory at once: a blob
// that inflates to more is read through a window of chunk buffers this size.
inline constexpr int64_t kDefaultSolidWindowBytes = int64_t{24} << 20;

// The entry area of the embedded-installations table and its entries.
struct InstallationsBlob {
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    std::vector<EmbeddedInstallationEntry> entries;
};

// How deep embedded installations may nest (an installer inside an installer
// inside ...). Each level lies strictly inside its parent's data, so nesting
// cannot cycle; the limit keeps a crafted image from recursing without end.
inline constexpr int32_t kMaxInstallationNesting = 16;

class DecompressManager : public FileManager {
public:
    // `nestingDepth` is 0 for the installer's own payload and one more for
    // each embedded level (see createEmbeddedManager).
    explicit DecompressManager(int32_t nestingDepth = 0);
    ~DecompressManager() override;

    // Loads what `mode` asks for (kFileManager* bits). A path that is not
    // empty with an offset >= 0 sets the payload; once the header was read,
    // such a call drops everything loaded first (also for the same path and
    // offset), the file indexes included, and reads the header again. Errors (context "init" unless an inner step
    // names its own): -1 nothing to read yet; -6 open or seek failed; -4 the
    // header, a blob or the table lies beyond the file; -3 control words
    // mismatch or a malformed part; codes of decompressBlob and
    // extractInstallations. A failed step keeps the parts loaded before it.
    void init(ErrorChain& err, const char* path, int64_t offset, int32_t mode, ProgressSink* sink) override;

    // Frees the three data buffers and their indexes; the header and the path
    // stay, so a later init reloads the blobs.
    void releaseData() override;

    // Codes: 3 empty alias; -7 not found; then those of extractFileAt.
    void extractFile(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data,
                     PayloadFileEntry* info) override;
    // Codes: 3 empty alias; -7 not found.
    void extractInstallationFile(ErrorChain& err, const char* alias, int64_t& length, const char*& data,
                                 EmbeddedInstallationEntry* entry) override;
    // Codes: 3 empty alias; -7 not found.
    void getFileInfo(ErrorChain& err, PayloadFileEntry& info, const char* alias) override;
    bool hasFile(const char* alias) const override;
    bool hasInstallation(const char* alias) const override;
    // Always the header member (zeroed until the header was read).
    const PayloadBinaryHeader* getBinaryHeader() const override { return &header_; }
    // PayloadRecordList::shareTexts over the early and the main blob.
    [[nodiscard]] bool shareRecordTexts(size_t count,
                                        const std::function<PayloadFileTexts(size_t)>& textsAt) override;

    // ---- Embedded installations -------------------------------------------

    // The payload base of `entry` (from this manager's table): B + table
    // offset + 44 + entry.dataPosition. Fails (context "embeddedInstallation",
    // -4) unless the entry's data lies inside the loaded table and can hold a
    // payload header.
    [[nodiscard]] bool embeddedInstallationBase(ErrorChain& err, const EmbeddedInstallationEntry& entry,
                                                int64_t& base) const;
    // A new, not yet initialised manager for the embedded installation
    // `alias`, one nesting level deeper, with its path and base set; call its
    // init with a null path. Fails with -7 for an unknown alias, -4 as
    // embeddedInstallationBase, or -3 when the nesting exceeds
    // kMaxInstallationNesting. Context "embeddedInstallation".
    std::unique_ptr<DecompressManager> createEmbeddedManager(ErrorChain& err, const char* alias) const;

    // The solid window (kDefaultSolidWindowBytes) and the number of threads
    // expected to read a streamed solid blob at once (the default thread
    // count). Takes effect for blobs loaded later.
    void setSolidWindow(int64_t bytes, int32_t readers) {
        solidWindowBytes_ = bytes;
        solidReaders_ = readers;
    }

    const RefString& path() const { return path_; }
    int64_t baseOffset() const { return baseOffset_; }
    int32_t nestingDepth() const { return nestingDepth_; }

    // ---- Steps, public for tests ------------------------------------------

    // Appends one entry per file record of an inflated blob, in blob order,
    // up to the end record. Every record must lie inside the blob (-4 "Buffer
    // overflow ..."); a negative size is -3; an unknown kind -2. In a solid
    // blob a record must hold its whole file (file size == stored size).
    // Context "readCompressHeaders".
    static void readCompressHeaders(ErrorChain& err, const char* data, int64_t size, bool solid,
                                    PayloadRecordList& entries);

    // The index of the record that answers for `alias` and its blob; -1 and
    // null when none does. The early blob answers first; a duplicate is
    // resolved within its own blob; a chain of duplicates that leads back to
    // itself answers -1.
    int32_t findFile(const char* alias, const PayloadBlob** blob) const;

    // Extracts the record `index` of `blob`. Context "extractFile". Codes:
    // -4 bad index; 1 duplicate; 2 empty file; -3 a stored size of 0 with a
    // non-zero file size, or a file size its data cannot produce; -5 no
    // memory; -1 "ZLib decompression error." over the inflater's error (also
    // when the data inflates to more or fewer bytes than the file size).
    void extractFileAt(ErrorChain& err, const PayloadBlob* blob, int32_t index, int64_t& size,
                       std::unique_ptr<char[]>& data, PayloadFileEntry* info);

    // The content of record `index` of `blob` in pieces of kStreamPieceSize
    // bytes (the last may be shorter) handed to `write` in order, inflated as
    // it goes, so a file of any size needs only two pieces of memory. The
    // pieces add up to exactly the file size. Context "extractFile"; codes as
    // extractFileAt, and kPayloadStreamFailed when reading the payload or
    // `write` failed (`write` returning false stops the stream).
    static void streamFileAt(ErrorChain& err, const PayloadBlob* blob, int32_t index,
                             const std::function<bool(const char* data, size_t size)>& write);

    const PayloadBlob& earlyBlob() const { return earlyBlob_; }
    const PayloadBlob& mainBlob() const { return mainBlob_; }
    const InstallationsBlob& installations() const { return installations_; }
    uint8_t loadedParts() const { return loadedParts_; }

private:
    // Reads `size` bytes at `position` into `blob`, inflating a solid stream,
    // and indexes it. Context "decompressBlob".
    void decompressBlob(ErrorChain& err, PFileStream& stream, int64_t position, int64_t size, int32_t count,
                        PayloadBlob& blob, ProgressSink* sink);
    // The solid part of decompressBlob: the blob at `position` starts with a
    // solid header. Inflated whole when it fits the solid window, otherwise
    // indexed through a SolidChunkWindow (every chunk is inflated once here,
    // so damage is found now). Errors as decompressData and
    // readCompressHeaders.
    void loadSolidBlob(ErrorChain& err, PFileStream& stream, int64_t position, int64_t size, int32_t count,
                       PayloadBlob& blob, ProgressSink* sink);
    // Appends the entries of a streamed solid blob, with the checks and
    // messages of readCompressHeaders.
    static void indexSolidRecords(ErrorChain& err, SolidChunkWindow& window, PayloadRecordList& entries,
                                  ProgressSink* sink);
    // Reads the table at `position` (its 44-byte header and entry area).
    // Context "extractInstallations".
    void extractInstallations(ErrorChain& err, PFileStream& stream, int64_t position, int64_t fileSize);
    // readCompressHeaders over a blob read on demand (its headers read from
    // the file).
    static void readFileHeaders(ErrorChain& err, const PayloadBlob& blob, PayloadRecordList& entries);
    // The walk of both: `headerAt(offset)` gives the record header at
    // `offset` (null when it cannot be read).
    template <typename HeaderAt>
    static void walkRecordHeaders(ErrorChain& err, int64_t size, bool solid, PayloadRecordList& entries,
                                  HeaderAt&& headerAt);
    void dropEverything();
    int32_t findInBlob(const PayloadBlob& blob, std::string_view alias) const;

    PayloadBlob earlyBlob_;
    PayloadBlob mainBlob_;
    InstallationsBlob installations_;
    RefString path_;
    int64_t baseOffset_ = -1;
    PayloadBinaryHeader header_;
    uint8_t installationsHeader_[kInstallationsHeaderSize] = {};
    uint8_t loadedParts_ = 0;  // 1 header, 2 early blob, 4 main blob, 8 installations table
    int32_t nestingDepth_ = 0;
    int64_t solidWindowBytes_ = kDefaultSolidWindowBytes;
    int32_t solidReaders_ = 0;  // 0: the default thread count
};
