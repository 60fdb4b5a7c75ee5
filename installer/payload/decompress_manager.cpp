// DecompressManager: loading, indexing and extracting a payload image.
#include "installer/payload/decompress_manager.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "foundation/hash.h"
#include "foundation/stream.h"
#include "foundation/threads.h"
#include "installer/payload/solid_stream.h"

namespace {

// The sizes are held as signed 64-bit numbers because the range checks below subtract them from
// file sizes and offsets. With unsigned operands a difference below zero would wrap to a huge
// value and pass as plenty of room.
constexpr int64_t kHeaderSize = static_cast<int64_t>(kPayloadBinaryHeaderSize);
constexpr int64_t kRecordSize = static_cast<int64_t>(kPayloadFileHeaderSize);
constexpr int64_t kTableHeaderSize = static_cast<int64_t>(kInstallationsHeaderSize);
constexpr int64_t kEntryHeaderSize = static_cast<int64_t>(kInstallationEntryHeaderSize);

// Loaded-part bits.
constexpr uint8_t kHeaderLoaded = 1;
// A part's bit is set after that part has loaded without an error. A later init call can therefore
// ask for the same part again: it is skipped when it is there and retried when the earlier attempt
// failed.
constexpr uint8_t kEarlyLoaded = 2;
constexpr uint8_t kMainLoaded = 4;
constexpr uint8_t kInstallationsLoaded = 8;

// Whole MiB, rounded down, for the progress display: 1572864 bytes give 1, and a blob below 1 MiB
// gives 0 and so moves the progress by nothing. Zero and negative sizes give 0, and the upper
// clamp keeps the narrowing to int32 from wrapping.
int32_t bytesToMiBClamped(int64_t bytes) {
    if (bytes <= 0) return 0;
    int64_t mib = bytes >> 20;
    return mib > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(mib);
}

// A view, not a copy: the memory behind `data` has to outlive the span.
std::span<const std::byte> asBytes(const void* data, size_t size) {
    return {static_cast<const std::byte*>(data), size};
}

// Little-endian, assembled byte by byte, so neither the alignment of `p` nor the byte order of the
// host matters: 00 01 00 00 00 00 00 00 gives 256. The cast to unsigned char is needed because a
// byte of 0x80 or more could otherwise be sign-extended and set all the higher bits.
int64_t readI64(const char* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<int64_t>(value);
}

// Reads exactly `size` bytes in pieces the stream's int32 interface can take,
// so blobs and files of 2 GiB and more arrive whole. Context "readStream".
bool readExactly(PFileStream& stream, char* buffer, int64_t size, ErrorChain& err) {
    // 1 GiB fits an int32 request. A blob of 2.5 GiB takes at least three reads: 1 GiB, 1 GiB and
    // the remaining 0.5 GiB.
    constexpr int64_t kPiece = int64_t{1} << 30;
    int64_t done = 0;
    while (done < size) {
        int32_t want = static_cast<int32_t>(std::min(kPiece, size - done));
        int32_t got = 0;
        if (!stream.Read(buffer + done, want, got, err)) return false;
        // A read that succeeds but brings nothing means the data has ended early. Without this
        // test `done` would stop growing and the loop would not finish.
        if (got <= 0) {
            makeError(err, "readStream", -1, "Expected %lld bytes, got %lld", static_cast<long long>(size),
                      static_cast<long long>(done));
            return false;
        }
        // A short read is not an error; the next round asks for what is still missing.
        done += got;
    }
    return true;
}

// Allocates without zero-filling; false when the memory is not there.
bool allocateBuffer(std::unique_ptr<char[]>& out, int64_t size, const char*& reason) {
    try {
        // The bytes are left uninitialised, which spares writing a large buffer twice. The caller
        // must fill all of it before anything reads it.
        out = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
        prefaultBuffer(out.get(), size);
        return true;
    } catch (const std::bad_alloc& failure) {
        reason = failure.what();
        return false;
    }
}

bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// A read-only private mapping of `size` bytes at `position` of the open
// payload file (already checked to lie inside it), not yet populated; null
// when the file cannot be mapped (the caller reads it instead).
BlobMemory mapBlob(PFileStream& stream, int64_t position, int64_t size) {
    const int fd = stream.GetDescriptor();
    // Blobs below 64 KiB are left to the heap path, as is a stream without a usable descriptor.
    // Null is thus an ordinary answer here and not a load failure.
    if (fd < 0 || position < 0 || size < (int64_t{1} << 16)) return BlobMemory();
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    // mmap takes only page-aligned file offsets, so the mapping starts at the page that holds
    // `position` and the returned pointer is moved forward. With 4096-byte pages and position
    // 10000, start is 8192, the mapping is 1808 bytes longer than the blob, and the blob begins
    // 1808 bytes into it.
    const int64_t start = position - position % page;
    const size_t length = static_cast<size_t>(size + (position - start));
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (mapping == MAP_FAILED) return BlobMemory();
    // The release object keeps the start and length of the real mapping, since munmap needs those
    // and not the shifted data pointer.
    return BlobMemory(static_cast<char*>(mapping) + (position - start), BlobMemoryRelease{mapping, length});
}

// Moves the progress of a blob's load to `at`; false, with "ABORTED" in
// `err`, when the user cancelled.
bool reportLoadProgress(ErrorChain& err, ProgressSink* sink, int32_t at) {
    // Without a sink there is nobody who could cancel, so the load goes on. With one, the position
    // is moved first and the cancel state is asked afterwards.
    if (sink == nullptr) return true;
    sink->setPosition(at);
    if (!sink->cancelled()) return true;
    makeError(err, "decompressBlob", kPayloadAborted, "ABORTED");
    return false;
}

// A heap buffer for a blob of `size` bytes that could not be mapped; null
// with the reason in `err` when there is no memory for it.
BlobMemory heapBlob(ErrorChain& err, const char* context, int64_t size) {
    std::unique_ptr<char[]> heap;
    const char* reason = "";
    if (!allocateBuffer(heap, size, reason)) {
        makeError(err, context, kPayloadNoMemory,
                  "Failed to allocate memory for the compressed binary blob (size: %lld, message: %s)",
                  static_cast<long long>(size), reason);
        return BlobMemory();
    }
    // The buffer came from new[] and no mapping is recorded with it, so BlobMemoryRelease frees it
    // with delete[].
    return BlobMemory(heap.release());
}

// Applies `advice` to the whole pages of a mapped blob (best effort).
void adviseMapping(const BlobMemory& memory, int advice) {
    // A heap buffer has no mapping and is passed over. A failed madvise is ignored because it
    // changes how much memory stays resident, not what the bytes are.
    const BlobMemoryRelease& release = memory.get_deleter();
    if (release.mapping != nullptr) (void)::madvise(release.mapping, release.mappingLength, advice);
}

// The checks of one record header (not the end record) at `offset` of an
// inflated record sequence of `size` bytes. Context "readCompressHeaders".
bool checkRecord(ErrorChain& err, const PayloadFileHeader& header, int64_t offset, int64_t size, bool solid) {
    static constexpr const char* kContext = "readCompressHeaders";
    if (header.kind != kPayloadRecordFile) {
        makeError(err, kContext, kPayloadBadRecordKind, "Encountered invalid compressed file version!");
        return false;
    }
    // Negative sizes are refused before any arithmetic on them: the walk adds the stored size to
    // its offset, and a negative one could send it backwards or around in circles.
    if (header.fileSize < 0 || header.storedSize < 0) {
        makeError(err, kContext, kPayloadFormatError,
                  "Record \"%s\" at offset %lld has a negative size (file size %lld, stored size %lld)!",
                  header.alias, static_cast<long long>(offset), static_cast<long long>(header.fileSize),
                  static_cast<long long>(header.storedSize));
        return false;
    }
    // The caller has already made sure that a whole header fits at `offset`, so `left` is zero or
    // more. For a 2000-byte blob and a record at 616, left is 2000 - 616 - 616 = 768, the largest
    // stored size accepted there. This bound also keeps the walk's next offset from passing the
    // end.
    const int64_t left = size - offset - kRecordSize;
    if (header.storedSize > left) {
        makeError(err, kContext, kPayloadOutOfRange,
                  "Record \"%s\" at offset %lld stores %lld bytes, but only %lld are left in the blob!",
                  header.alias, static_cast<long long>(offset), static_cast<long long>(header.storedSize),
                  static_cast<long long>(left));
        return false;
    }
    // A solid blob's records hold the file's bytes as they are, and extraction copies `fileSize`
    // of them, so a file larger than its stored bytes would read into the next record. Stored
    // bytes beyond the file size are allowed. A duplicate is exempt because its content is taken
    // from the record it names.
    if (solid && !header.isDuplicate() && header.fileSize > header.storedSize) {
        makeError(err, kContext, kPayloadFormatError,
                  "Record \"%s\" at offset %lld of a solid blob holds %lld bytes of a %lld-byte file!",
                  header.alias, static_cast<long long>(offset), static_cast<long long>(header.storedSize),
                  static_cast<long long>(header.fileSize));
        return false;
    }
    return true;
}

// The entry `index` of `blob` in `entry` when its record can be extracted;
// false with the reason in `err` otherwise (context "extractFile").
bool extractableEntry(ErrorChain& err, const PayloadBlob* blob, int32_t index, PayloadRecord& entry) {
    static constexpr const char* kContext = "extractFile";
    // The tests stand in this order on purpose: a negative index must be refused before the cast
    // to size_t, and a null blob before its entries are touched.
    if (index < 0 || blob == nullptr || !blob->loaded() || static_cast<size_t>(index) >= blob->entries.size()) {
        makeError(err, kContext, kPayloadOutOfRange, "Invalid input parameters for file decompression (file index: %d).",
                  index);
        return false;
    }
    // The copy's alias and name still point into the texts the list refers to, so they are good
    // only while the blob keeps its records and no shareTexts call moves them.
    entry = blob->entries[static_cast<size_t>(index)];
    const PayloadRecordHeader& header = entry.header;
    // A duplicate is not followed here. findFile resolves the chain first; a caller that comes
    // with a plain record index gets the separate error code and can tell this case from damage.
    if (header.isDuplicate()) {
        makeError(err, kContext, kPayloadDuplicate, kMsgFileIsDuplicate, header.flags);
        return false;
    }
    if (header.storedSize < 1) {
        // No data for a file that has content is damage, not an empty file.
        if (header.fileSize != 0) {
            makeError(err, kContext, kPayloadFormatError,
                      "Corrupt record \"%s\": no stored data for a file of %lld bytes!", header.alias,
                      static_cast<long long>(header.fileSize));
            return false;
        }
        // An empty file has its own code as well, so that a caller can create the file without
        // data instead of treating the answer as a failed extraction.
        makeError(err, kContext, kPayloadEmptyFile, kMsgFileIsEmpty, static_cast<long long>(header.storedSize));
        return false;
    }
    // The claimed size is held against the most that this much zlib data could inflate to, before
    // extractFileAt allocates a buffer of that size. A corrupt size field therefore cannot cause
    // an enormous allocation. Solid records were bounded by checkRecord when the blob was indexed.
    if (!blob->solid && header.fileSize > maxInflatedSize(header.storedSize)) {
        makeError(err, kContext, kPayloadFormatError,
                  "Corrupt record \"%s\": %lld bytes of zlib data cannot hold a file of %lld bytes!", header.alias,
                  static_cast<long long>(header.storedSize), static_cast<long long>(header.fileSize));
        return false;
    }
    return true;
}

// The value `held` (pairs of record number and value, by record number)
// keeps for record `index`, or 0.
template <typename Value>
Value heldFor(const std::vector<std::pair<uint32_t, Value>>& held, size_t index) {
    // The binary search relies on the pairs being sorted by record number.
    // PayloadRecordList::append keeps them so, because it adds them with growing indexes.
    const auto found = std::lower_bound(held.begin(), held.end(), index,
                                        [](const std::pair<uint32_t, Value>& pair, size_t wanted) {
                                            return pair.first < wanted;
                                        });
    return found != held.end() && found->first == index ? found->second : Value{0};
}

}  // namespace

// One deleter serves both kinds of blob memory, told apart by the recorded mapping. `data` may lie
// some bytes after the mapping's start, so the mapped case works from the recorded address.
void BlobMemoryRelease::operator()(char* data) const {
    if (mapping != nullptr) {
        (void)::munmap(mapping, mappingLength);
    } else {
        delete[] data;
    }
}

BlobFile::~BlobFile() {
    // A descriptor that could not be duplicated is negative and has nothing to close. The blobs
    // share this object through a shared_ptr, so the close happens when the last holder lets go.
    if (descriptor >= 0) (void)::close(descriptor);
}

// Copies a stretch of a blob from wherever the blob lives: the payload file or memory. On false,
// errno says why, and the callers put its text into their messages. A blob read through a chunk
// window has neither source here and answers EINVAL.
bool readBlobBytes(const PayloadBlob& blob, int64_t offset, char* out, int64_t length) {
    // Written as `length > blob.size - offset` because `offset + length` could overflow. At this
    // point offset is known to lie between 0 and the size, so the difference cannot be negative.
    if (offset < 0 || length < 0 || offset > blob.size || length > blob.size - offset) {
        errno = ERANGE;
        return false;
    }
    // The file is asked first although a file-backed blob also holds its mapping: reading through
    // the mapping would bring its pages into the process's memory.
    if (!blob.file) {
        if (!blob.data) {
            errno = EINVAL;
            return false;
        }
        std::memcpy(out, blob.data.get() + offset, static_cast<size_t>(length));
        return true;
    }
    int64_t done = 0;
    while (done < length) {
        // pread takes its own position and leaves the descriptor's offset alone. That matters
        // because a duplicated descriptor shares its offset with the original, and because several
        // threads may extract from the same blob at once.
        const ssize_t n = ::pread(blob.file->descriptor, out + done, static_cast<size_t>(length - done),
                                  static_cast<off_t>(blob.filePosition + offset + done));
        // A signal that interrupts the call before any byte arrives is no failure; the same range
        // is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // An end of file inside a range that was inside the file at load time means the file
            // has shrunk. pread does not set errno for this, so a value is put there for the
            // message.
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// PayloadRecordList

PayloadRecordList& PayloadRecordList::operator=(PayloadRecordList&& other) noexcept {
    // Moving a list onto itself must not empty it. Otherwise each member is exchanged for its
    // empty state, so the moved-from list is a valid empty list and not one with half its parts.
    if (this != &other) {
        records_ = std::exchange(other.records_, {});
        end_ = std::exchange(other.end_, 0);
        windows_ = std::exchange(other.windows_, AddressWindows(kMaxWindows));
        textBlocks_ = std::exchange(other.textBlocks_, {});
        // A full block is the starting state: it makes the next keep() allocate a block before it
        // looks at textBlocks_.back(), which does not exist in an empty list.
        blockUsed_ = std::exchange(other.blockUsed_, kTextBlockSize);
        slots_ = std::exchange(other.slots_, {});
        otherFlags_ = std::exchange(other.otherFlags_, {});
        largeFileSizes_ = std::exchange(other.largeFileSizes_, {});
        offsetHighs_ = std::exchange(other.offsetHighs_, {});
    }
    return *this;
}

// Stores one or two texts, each with its NUL, next to each other and gives back the packed place
// of the first. An alias "a.txt" with the name "bin/a.txt" needs 6 + 10 = 16 bytes. False means no
// memory, no window number left, or texts larger than a block.
bool PayloadRecordList::keep(std::string_view first, const std::string_view* second, uint32_t& reference) {
    // Blocks are never moved or grown, so the texts handed out stay valid; a
    // record's texts are never split between two blocks, so each lies less
    // than a window's size after its block's start.
    const size_t need = first.size() + 1 + (second == nullptr ? 0 : second->size() + 1);
    static_assert(kPayloadFileNameSize + kPayloadFileAliasSize + 2 <= kTextBlockSize);
    if (need > kTextBlockSize) return false;
    // What is left at the end of the current block is given up when the pair does not fit whole.
    if (kTextBlockSize - blockUsed_ < need) {
        // The window numbers end the store at kMaxWindows blocks (4 GiB).
        try {
            // Space in the vector is reserved before the window is numbered, so the push_back
            // below cannot fail and leave a numbered window whose memory has been freed.
            textBlocks_.reserve(textBlocks_.size() + 1);
            TextBlock block;
            block.bytes.reset(new char[kTextBlockSize]);
            block.size = kTextBlockSize;
            block.firstWindow = windows_.add(block.bytes.get());
            block.windowCount = 1;
            textBlocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return false;
        }
        blockUsed_ = 0;
    }
    const TextBlock& block = textBlocks_.back();
    char* at = block.bytes.get() + blockUsed_;
    std::memcpy(at, first.data(), first.size());
    at[first.size()] = '\0';
    if (second != nullptr) {
        std::memcpy(at + first.size() + 1, second->data(), second->size());
        at[need - 1] = '\0';
    }
    // The upper bits are the window number and the lower kPlaceBits the distance from the window's
    // start. With 64 KiB windows, place 100 in window 3 is 3 * 65536 + 100 = 196708. This keeps a
    // text reference at 4 bytes instead of a pointer's 8.
    reference = block.firstWindow << kPlaceBits | static_cast<uint32_t>(blockUsed_);
    blockUsed_ += need;
    return true;
}

// Packs one record. Values that rarely occur, such as large sizes, unusual flags and changes of
// the offset's high half, go into side lists so that the common record stays small. Records have
// to come in blob order without gaps. False leaves the records and side lists as they were, though
// text space may already have been used.
bool PayloadRecordList::append(const PayloadFileHeader& header, int64_t dataOffset) {
    // The stored size is kept as the distance to the next record, so each
    // record must start where the one before ended.
    if (dataOffset != end_ || header.fileSize < 0 || header.storedSize < 0 ||
        header.storedSize > std::numeric_limits<int64_t>::max() - kRecordSize - dataOffset) {
        return false;
    }
    if (records_.size() >= std::numeric_limits<uint32_t>::max()) return false;
    const auto index = static_cast<uint32_t>(records_.size());
    Packed record{};
    std::memcpy(record.md5, header.md5, sizeof record.md5);
    // Only the low 32 bits stay in the record. A data offset of 4294967912 is stored as low 616
    // and high 1.
    record.dataOffsetLow = static_cast<uint32_t>(dataOffset);
    const auto offsetHigh = static_cast<uint32_t>(static_cast<uint64_t>(dataOffset) >> 32);
    // The high half is noted just where it changes. The offsets grow from record to record, so one
    // entry covers all records up to the next 4 GiB boundary, and a blob below 4 GiB needs no
    // entry at all.
    const bool newOffsetHigh = offsetHigh != (offsetHighs_.empty() ? 0 : offsetHighs_.back().second);
    // kLargeFileSize doubles as the marker for "look in the side list". The comparison is >= and
    // not >, because a file of exactly that size would otherwise look like a marker without an
    // entry.
    const bool largeFile = header.fileSize >= kLargeFileSize;
    record.fileSize = largeFile ? kLargeFileSize : static_cast<uint32_t>(header.fileSize);
    record.duplicate = header.flags == kPayloadRecordDuplicate;
    record.otherFlags = header.flags != 0 && header.flags != kPayloadRecordDuplicate;
    // Most names differ from the alias; one that equals it is kept once.
    const std::string_view name = header.nameView();
    const bool nameIsAlias = name == header.aliasView();
    if (!keep(header.aliasView(), nameIsAlias ? nullptr : &name, record.alias)) return false;
    // keep() put the name right behind the alias and its NUL, so its place follows from the
    // alias's length. Adding to the packed reference cannot carry into the window bits, since both
    // texts lie inside one block.
    record.name = nameIsAlias ? record.alias : record.alias + static_cast<uint32_t>(header.aliasView().size() + 1);
    // What does not fit the record goes beside it first; all of it is taken
    // back when the record cannot be appended.
    const size_t flagsHeld = otherFlags_.size();
    const size_t sizesHeld = largeFileSizes_.size();
    const size_t highsHeld = offsetHighs_.size();
    try {
        if (record.otherFlags) otherFlags_.emplace_back(index, header.flags);
        if (largeFile) largeFileSizes_.emplace_back(index, header.fileSize);
        if (newOffsetHigh) offsetHighs_.emplace_back(index, offsetHigh);
        // The record itself goes in last. If this push_back or one before it throws, the side
        // lists are cut back to their earlier lengths; shrinking allocates nothing, so the way
        // back cannot fail.
        records_.push_back(record);
    } catch (const std::bad_alloc&) {
        otherFlags_.resize(flagsHeld);
        largeFileSizes_.resize(sizesHeld);
        offsetHighs_.resize(highsHeld);
        return false;
    }
    // The end of this record is where the next one must start, and for the last record it is what
    // its stored size is computed from.
    end_ = dataOffset + kRecordSize + header.storedSize;
    return true;
}

uint32_t PayloadRecordList::flagsOf(size_t index) const {
    const Packed& packed = records_[index];
    if (packed.duplicate) return kPayloadRecordDuplicate;
    if (!packed.otherFlags) return 0;
    return heldFor(otherFlags_, index);
}

// A packed size equal to kLargeFileSize is not a size but the sign that the real one is in
// largeFileSizes_.
int64_t PayloadRecordList::fileSizeOf(size_t index) const {
    const Packed& packed = records_[index];
    if (packed.fileSize != kLargeFileSize) return packed.fileSize;
    return heldFor(largeFileSizes_, index);
}

int64_t PayloadRecordList::dataOffsetOf(size_t index) const {
    // The last change of the high bits at or before this record.
    const auto after = std::upper_bound(offsetHighs_.begin(), offsetHighs_.end(), static_cast<uint32_t>(index),
                                        [](uint32_t wanted, const std::pair<uint32_t, uint32_t>& held) {
                                            return wanted < held.first;
                                        });
    // With changes noted as (500, 1) and (900, 2), records 0 to 499 have the high half 0, records
    // 500 to 899 have 1, and those from 900 on have 2. The search finds the first change after the
    // record, so the one before it applies.
    const uint64_t high = after == offsetHighs_.begin() ? 0 : std::prev(after)->second;
    return static_cast<int64_t>(high << 32 | records_[index].dataOffsetLow);
}

// Unpacks a record into a temporary value. Its texts are pointers into the text store or into
// shared texts, not copies, so they must not be kept across a call that rebuilds or drops the
// store.
PayloadRecord PayloadRecordList::operator[](size_t index) const {
    const Packed& packed = records_[index];
    PayloadRecord record;
    record.dataOffset = dataOffsetOf(index);
    PayloadRecordHeader& header = record.header;
    header.fileSize = fileSizeOf(index);
    // The stored size is not kept but derived from the gap to the next record: a record at 0
    // followed by one at 1000 stores 1000 - 0 - 616 = 384 bytes. The last record has no neighbour
    // and uses `end_`.
    const int64_t next = index + 1 < records_.size() ? dataOffsetOf(index + 1) : end_;
    header.storedSize = next - record.dataOffset - kRecordSize;
    header.flags = flagsOf(index);
    std::memcpy(header.md5, packed.md5, sizeof header.md5);
    header.alias = textAt(packed.alias);
    header.name = textAt(packed.name);
    return record;
}

size_t PayloadRecordList::slotOf(std::string_view alias) const {
    return firstSlotOf(std::hash<std::string_view>{}(alias), slots_.size());
}

// Builds an open-addressing table from alias to record. The table has about half as many slots
// again as there are records and at least 16, so 1000 records get 1501 slots and 4 records get 16.
// Some slots thus stay empty, which is what ends the probe loops here and in lastOf. Has to run
// after the last append, because append does not touch the table.
bool PayloadRecordList::indexAliases() {
    // lastOf answers with an int32 index and uses -1 for "not found", so the number of records has
    // to stay well inside that range.
    if (records_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) return false;
    // At most two thirds full: a lookup probes a few slots.
    const size_t capacity = std::max<size_t>(16, records_.size() + records_.size() / 2 + 1);
    try {
        // The new table is built on the side and swapped in, so a failed allocation leaves the
        // earlier one in place. The swap has to come before the loop below, since slotOf takes the
        // table's size from slots_.
        std::vector<uint32_t> slots(capacity, 0);
        slots_.swap(slots);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < records_.size(); ++i) {
        const std::string_view alias = aliasOf(i);
        for (size_t slot = slotOf(alias);; slot = nextSlotOf(slot, capacity)) {
            uint32_t& held = slots_[slot];
            // Slots hold the record index plus one, so that 0 can mean empty. A repeated alias
            // stops at the slot of its first record and takes it over, which is why each alias has
            // one slot.
            if (held == 0 || textIs(records_[held - 1].alias, alias)) {
                held = static_cast<uint32_t>(i) + 1;  // the later record wins
                break;
            }
        }
    }
    return true;
}

bool PayloadRecordList::textIs(uint32_t reference, std::string_view text) const {
    // Compared up to the held text's end, not measured first: the texts a
    // lookup passes over mostly differ early.
    const char* held = textAt(reference);
    // Equal over the whole length of `text` means that the held text is at least that long, so the
    // byte after it may be read; it must be the NUL, or "setup" would match "setup.exe". This
    // holds because `text` contains no NUL, which lastOf checks.
    return std::strncmp(held, text.data(), text.size()) == 0 && held[text.size()] == '\0';
}

// The record that the alias index holds for `alias`, without following duplicates, or -1. Before
// indexAliases has run, every lookup answers -1.
int32_t PayloadRecordList::lastOf(std::string_view alias) const {
    // A held alias holds no NUL.
    if (slots_.empty() || alias.find('\0') != std::string_view::npos) return -1;
    const size_t capacity = slots_.size();
    for (size_t slot = slotOf(alias);; slot = nextSlotOf(slot, capacity)) {
        const uint32_t held = slots_[slot];
        // An empty slot ends the search: entries are not removed from the table, so a chain of
        // probes has no holes to skip over.
        if (held == 0) return -1;
        if (textIs(records_[held - 1].alias, alias)) return static_cast<int32_t>(held - 1);
    }
}

// Rebuilds the full header with its fixed-size text fields from the packed record. The kind is set
// to the file kind because the walks stop at an end record and refuse any other kind before they
// append.
PayloadFileEntry PayloadRecordList::entryAt(size_t index) const {
    const PayloadRecord record = (*this)[index];
    PayloadFileEntry entry;
    entry.dataOffset = record.dataOffset;
    PayloadFileHeader& header = entry.header;
    header.kind = kPayloadRecordFile;
    header.fileSize = record.header.fileSize;
    header.storedSize = record.header.storedSize;
    header.flags = record.header.flags;
    std::memcpy(header.md5, record.header.md5, sizeof header.md5);
    setPayloadTextField(header.name, kPayloadFileNameSize, record.header.nameView(), kPayloadFileNameSize);
    setPayloadTextField(header.alias, kPayloadFileAliasSize, record.header.aliasView(), kPayloadFileAliasSize);
    return entry;
}

// Saves memory by letting records refer to texts that the caller holds anyway. These texts are not
// copied, so they must stay in place and unchanged for as long as the list is used. False means
// that sharing stopped early or that the store could not be compacted; the list still answers
// correctly in both cases.
bool PayloadRecordList::shareTexts(size_t count, const std::function<PayloadFileTexts(size_t)>& textsAt) {
    // Each record the caller names is pointed at its texts where they are
    // equal to its own: the texts stay the same, so the alias index and
    // every lookup answer as before, record by record. The shared texts'
    // windows are numbered in the list's table, beside its blocks.
    bool complete = true;
    // Aliases and names each have their own last window, because the caller may keep the two in
    // different stretches of memory and one would otherwise displace the other on each step.
    uint32_t lastAliasWindow = 0;
    uint32_t lastNameWindow = 0;
    const auto referenceOf = [this](const char* text, uint32_t& lastWindow) {
        return windows_.numberOf(text, lastWindow) << kPlaceBits | AddressWindows::placeOf(text);
    };
    for (size_t i = 0; i < count; ++i) {
        const PayloadFileTexts texts = textsAt(i);
        if (texts.alias == nullptr) continue;
        // The lookup gives the later record of an alias that occurs twice; the earlier one keeps
        // its own texts. A text that belongs to no record is passed over.
        const int32_t found = lastOf(texts.alias);
        if (found < 0) continue;
        Packed& record = records_[static_cast<size_t>(found)];
        const bool nameIsAlias = record.name == record.alias;
        // The name is shared only when its characters are the same. If the caller's name differs,
        // the record keeps its own name while its alias is still shared.
        const bool nameIsGiven = !nameIsAlias && texts.name != nullptr && std::strcmp(textAt(record.name), texts.name) == 0;
        try {
            // Both references are worked out before either is stored, so an exception from
            // numbering a window leaves the record untouched.
            const uint32_t alias = referenceOf(texts.alias, lastAliasWindow);
            const uint32_t name = nameIsGiven ? referenceOf(texts.name, lastNameWindow) : record.name;
            record.alias = alias;
            // A record whose name is its alias must keep the two references equal, because that
            // equality is what tells compactTexts to count and copy the text once.
            record.name = nameIsAlias ? alias : name;
        } catch (const std::bad_alloc&) {
            // Out of window numbers or memory: the records not reached keep
            // their own texts.
            complete = false;
            break;
        }
    }
    // Compaction comes first in the expression so that it also runs after an incomplete pass and
    // releases the texts replaced up to then.
    return compactTexts() && complete;
}

// Works in two phases. The first measures the texts still in use and allocates everything needed;
// it may fail and leaves the list as it was. The second rewrites the references and cannot fail,
// so there is no state in which some records use the new store and others the old.
bool PayloadRecordList::compactTexts() {
    // Which windows are the store's own: a text in one of them is copied to
    // the new store, any other reference is kept with its window renumbered
    // in a new table that holds only the windows still in use.
    const uint32_t windowCount = windows_.count();
    std::vector<bool> ownWindow;
    std::vector<uint32_t> renumbered;
    AddressWindows windows(kMaxWindows);
    std::vector<TextBlock> blocks;
    TextBlock store;
    try {
        ownWindow.assign(windowCount, false);
        for (const TextBlock& block : textBlocks_) {
            for (uint32_t w = 0; w < block.windowCount; ++w) ownWindow[block.firstWindow + w] = true;
        }
        // kMaxWindows stands for "no new number yet", as valid window numbers are smaller.
        renumbered.assign(windowCount, kMaxWindows);
        size_t bytes = 0;
        uint32_t lastWindow = 0;
        // Called once for each text in use. For a text in the list's own blocks it adds up the
        // bytes needed; for a shared text it gives the window a number in the new table the first
        // time that window is met. Windows no record refers to any more get no number and drop
        // out.
        const auto tally = [&](uint32_t reference) {
            const uint32_t window = reference >> kPlaceBits;
            if (ownWindow[window]) {
                bytes += std::strlen(textAt(reference)) + 1;
            } else if (renumbered[window] == kMaxWindows) {
                renumbered[window] =
                    windows.numberOf(reinterpret_cast<const void*>(windows_.startOf(window)), lastWindow);
            }
        };
        for (const Packed& record : records_) {
            tally(record.alias);
            if (record.name != record.alias) tally(record.name);
        }
        // One block of the exact size, a window for each 64 KiB of it: a
        // text starting in window k lies less than 64 KiB after its start.
        if (bytes > 0) {
            // The new store needs a window number for each 64 KiB, so more text than kMaxWindows
            // windows can cover has no valid references. The old store is kept then.
            if (bytes > static_cast<size_t>(kMaxWindows) << kPlaceBits) return false;
            store.bytes.reset(new char[bytes]);
            store.size = bytes;
            // Rounded up to whole windows: 150000 bytes take (150000 + 65535) >> 16 = 3 windows,
            // the last of them partly used.
            store.windowCount = static_cast<uint32_t>((bytes + kTextBlockSize - 1) >> kPlaceBits);
            for (uint32_t w = 0; w < store.windowCount; ++w) {
                // The windows are added one after the other with nothing in between, because
                // moved() computes a text's window as firstWindow plus the number of whole windows
                // before it. That holds only when the numbers follow each other.
                const uint32_t number = windows.add(store.bytes.get() + (size_t{w} << kPlaceBits));
                if (w == 0) store.firstWindow = number;
            }
            // Reserved here, where a failure can still be answered, so that the push_back after
            // the rewrite does not allocate.
            blocks.reserve(1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }

    // Nothing below allocates: the records move to the new store and table
    // in one pass.
    constexpr uint32_t kPlaceMask = (uint32_t{1} << kPlaceBits) - 1;
    size_t used = 0;
    const auto moved = [&](uint32_t reference) -> uint32_t {
        const uint32_t window = reference >> kPlaceBits;
        // A shared text does not move. Its window gets the new number and the place inside the
        // window stays.
        if (!ownWindow[window]) return renumbered[window] << kPlaceBits | (reference & kPlaceMask);
        const char* text = textAt(reference);
        const size_t size = std::strlen(text) + 1;
        std::memcpy(store.bytes.get() + used, text, size);
        const auto at = static_cast<uint32_t>(used);
        used += size;
        // The offset in the new store is split into window and place: a text copied to offset
        // 70000 lies in the second window, firstWindow + 1, at place 70000 - 65536 = 4464.
        return (store.firstWindow + (at >> kPlaceBits)) << kPlaceBits | (at & kPlaceMask);
    };
    // During this loop textAt still reads through the old table and blocks, so those may be
    // replaced only after the last record is done. The equality of name and alias is read before
    // either reference is changed.
    for (Packed& record : records_) {
        const bool nameIsAlias = record.name == record.alias;
        const uint32_t alias = moved(record.alias);
        record.name = nameIsAlias ? alias : moved(record.name);
        record.alias = alias;
    }
    if (store.bytes) blocks.push_back(std::move(store));
    windows_ = std::move(windows);
    textBlocks_.swap(blocks);
    // A record appended later starts a block of its own.
    blockUsed_ = kTextBlockSize;
    return true;
}

// Counts the blocks as allocated, including room not used yet. Shared texts belong to the caller
// and are not in the sum.
size_t PayloadRecordList::textStoreBytes() const {
    size_t bytes = 0;
    for (const TextBlock& block : textBlocks_) bytes += block.size;
    return bytes;
}

// ---------------------------------------------------------------------------
// DecompressManager

DecompressManager::DecompressManager(int32_t nestingDepth) : nestingDepth_(nestingDepth) {}

DecompressManager::~DecompressManager() = default;

// Returns to the state before any load, but leaves path_ and baseOffset_ alone: init has just set
// them for the new payload when it calls this.
void DecompressManager::dropEverything() {
    earlyBlob_ = PayloadBlob{};
    mainBlob_ = PayloadBlob{};
    installations_ = InstallationsBlob{};
    header_ = PayloadBinaryHeader{};
    std::memset(installationsHeader_, 0, sizeof installationsHeader_);
    loadedParts_ = 0;
}

void DecompressManager::releaseData() {
    // The indexes go with the data: an entry without its blob could only
    // point into freed memory. A later init reloads and indexes again.
    earlyBlob_ = PayloadBlob{};
    mainBlob_ = PayloadBlob{};
    installations_ = InstallationsBlob{};
    // The header's bit stays set, so a later init neither reads the header again nor resets the
    // progress range; it loads the parts asked for. The cast is there because ~ works on an int.
    loadedParts_ &= static_cast<uint8_t>(~(kEarlyLoaded | kMainLoaded | kInstallationsLoaded));
}

// Loads the parts named by `mode` that are not loaded yet. Given an empty path or a negative
// offset, it goes on with the path and offset already set, which is how a manager from
// createEmbeddedManager or one after releaseData is loaded. When a part fails, the parts loaded
// before it stay usable.
void DecompressManager::init(ErrorChain& err, const char* path, int64_t offset, int32_t mode, ProgressSink* sink) {
    static constexpr const char* kContext = "init";
    err.reset();

    // 1. A new payload replaces the old one completely, entries included, so
    // no alias of the dropped payload can answer from the new buffers.
    if (!emptyText(path) && offset >= 0) {
        if (path_.isNull() || std::strcmp(path_.c_str(), path) != 0) path_ = path;
        baseOffset_ = offset;
        // This happens even when path and offset are the same as before: passing them explicitly
        // forces a fresh load of everything.
        if (loadedParts_ & kHeaderLoaded) dropEverything();
    }
    if (path_.empty() || baseOffset_ < 0) {
        makeError(err, kContext, kPayloadFailure, "The decompression manager was not initialized properly! (offset: %lld)",
                  static_cast<long long>(baseOffset_));
        return;
    }
    const int64_t base = baseOffset_;

    PFileStream stream;
    ErrorChain inner;
    if (!stream.OpenEx(path_.c_str(), kStreamAccessRead, 0, 0, inner)) {
        wrapError(err, inner, kContext, kPayloadStreamFailed, "Failed reading input file: %s", path_.c_str());
        return;
    }
    const int64_t fileSize = stream.GetSize();
    // The subtraction stands on the side of the file size, since `base + kHeaderSize` could
    // overflow for a huge base. The first test keeps the difference from being negative.
    if (fileSize < kHeaderSize || base > fileSize - kHeaderSize) {
        makeError(err, kContext, kPayloadOutOfRange, "The supplied file offset %lld is bigger than the file size %lld!",
                  static_cast<long long>(base), static_cast<long long>(fileSize));
        return;
    }
    if (!stream.Seek(base, inner)) {
        wrapError(err, inner, kContext, kPayloadStreamFailed, "Failed to seek provided offset: %lld",
                  static_cast<long long>(base));
        return;
    }

    if (!(loadedParts_ & kHeaderLoaded)) {
        char raw[kPayloadBinaryHeaderSize];
        if (!stream.ReadBuffer(raw, static_cast<int32_t>(sizeof raw), err)) return;
        PayloadBinaryHeader header;
        decodePayloadBinaryHeader(asBytes(raw, sizeof raw), header);
        // The control words are compared before header_ is assigned, so a file that is no payload
        // leaves no header behind and a later call tries again.
        if (!header.controlWordsMatch()) {
            makeError(err, kContext, kPayloadFormatError, "Binary header control values mismatch!");
            return;
        }
        header_ = header;
        loadedParts_ |= kHeaderLoaded;
        if (sink) {
            int64_t early = header_.earlyBlobSize > 0 ? header_.earlyBlobSize : 0;
            // The header's main size has not been checked against the file yet, so it counts for
            // at most the file's size in the progress range.
            int64_t main = header_.mainBlobSize > 0 ? header_.mainBlobSize : 0;
            int32_t mib = bytesToMiBClamped(early + std::min(main, fileSize));
            // Loading a blob moves the progress by twice its MiB, one half for reading and one for
            // inflating, so the range is doubled: 10 MiB early and 200 MiB main give 420. The test
            // against half the maximum keeps the doubling from overflowing.
            sink->setRange(mib > std::numeric_limits<int32_t>::max() / 2 ? std::numeric_limits<int32_t>::max()
                                                                         : 2 * mib);
            sink->setPosition(0);
        }
    }

    // Bytes after the header, where the blobs start.
    const int64_t afterHeader = base + kHeaderSize;

    // 2. Early blob.
    if ((mode & kFileManagerEarlyBlob) && !(loadedParts_ & kEarlyLoaded) && header_.earlyBlobSize > 0 &&
        header_.sizesValid()) {
        // The header was found to fit, so `fileSize - afterHeader` is zero or more and the
        // comparison needs no sum that could overflow.
        if (header_.earlyBlobSize > fileSize - afterHeader) {
            makeError(err, kContext, kPayloadOutOfRange,
                      "The early blob (offset %lld, size %d) runs past the end of the file (size %lld)!",
                      static_cast<long long>(afterHeader), header_.earlyBlobSize, static_cast<long long>(fileSize));
            return;
        }
        decompressBlob(err, stream, afterHeader, header_.earlyBlobSize, header_.earlyCount, earlyBlob_, sink);
        if (err) return;
        loadedParts_ |= kEarlyLoaded;
    }

    // 3. Main blob. It follows the stored early size even when the early blob
    // is absent; without valid sizes it runs to the end of the file.
    if ((mode & kFileManagerMainBlob) && header_.mainBlobSize > 0 && !(loadedParts_ & kMainLoaded)) {
        // The main blob's position is computed from the early size, so a negative size is refused
        // even when the early blob itself was not asked for.
        if (header_.earlyBlobSize < 0) {
            makeError(err, kContext, kPayloadFormatError, "Invalid early blob size %d in the payload header!",
                      header_.earlyBlobSize);
            return;
        }
        if (header_.earlyBlobSize > fileSize - afterHeader) {
            makeError(err, kContext, kPayloadOutOfRange,
                      "The main blob offset %lld is bigger than the file size %lld!",
                      static_cast<long long>(afterHeader + header_.earlyBlobSize), static_cast<long long>(fileSize));
            return;
        }
        const int64_t position = afterHeader + header_.earlyBlobSize;
        const int64_t available = fileSize - position;
        // With valid sizes the header's value is used and must fit the file, which is checked
        // next. Without them the size is what is left of the file after the early blob.
        const int64_t size = header_.sizesValid() ? header_.mainBlobSize : available;
        if (size > available) {
            makeError(err, kContext, kPayloadOutOfRange,
                      "The main blob (offset %lld, size %lld) runs past the end of the file (size %lld)!",
                      static_cast<long long>(position), static_cast<long long>(size),
                      static_cast<long long>(fileSize));
            return;
        }
        decompressBlob(err, stream, position, size, header_.mainCount, mainBlob_, sink);
        if (err) return;
        loadedParts_ |= kMainLoaded;
    }

    // 4. Embedded-installations table.
    const int64_t tableOffset = header_.installationsOffset;
    if ((mode & kFileManagerInstallations) && tableOffset > 0 && !(loadedParts_ & kInstallationsLoaded)) {
        // The table's offset counts from the payload's base and not from the start of the file.
        // The check avoids forming their sum, and the message below clamps it for the same reason.
        if (tableOffset >= fileSize - base) {
            makeError(err, kContext, kPayloadOutOfRange,
                      "The supplied installations header offset %lld is bigger than the file size %lld!",
                      static_cast<long long>(tableOffset > std::numeric_limits<int64_t>::max() - base
                                                 ? std::numeric_limits<int64_t>::max()
                                                 : base + tableOffset),
                      static_cast<long long>(fileSize));
            return;
        }
        extractInstallations(err, stream, base + tableOffset, fileSize);
        if (err) return;
        // Set for a table with no entries too, so an empty table is not read again.
        loadedParts_ |= kInstallationsLoaded;
    }
}

// Loads one blob at `position` and indexes its records. Everything is built in a local blob that
// is moved to `blob` at the very end, so an error or a cancel at any step leaves the caller's blob
// as it was.
void DecompressManager::decompressBlob(ErrorChain& err, PFileStream& stream, int64_t position, int64_t size,
                                       int32_t count, PayloadBlob& blob, ProgressSink* sink) {
    static constexpr const char* kContext = "decompressBlob";
    ErrorChain inner;
    if (!stream.Seek(position, inner)) {
        wrapError(err, inner, kContext, kPayloadStreamFailed, "Failed to seek in compressed stream.");
        return;
    }
    if (size < 1 || count < 1) {
        makeError(err, kContext, kPayloadEmptyAlias, "Invalid size specification for data blob reading (cs: %lld, cnt: %d)!",
                  static_cast<long long>(size), count);
        return;
    }
    {
        // A solid blob is read its own way (loadSolidBlob).
        char probe[kSolidHeaderSize];
        // The first bytes decide the format: if they make a solid decompressor, the blob is solid.
        // A failed probe read is not reported here; its error is dropped and the plain path seeks
        // back and reports what it meets.
        if (size >= kSolidHeaderSize && readExactly(stream, probe, kSolidHeaderSize, inner) &&
            createSolidDecompressor(probe, kSolidHeaderSize) != nullptr) {
            loadSolidBlob(err, stream, position, size, count, blob, sink);
            return;
        }
        inner.reset();
        if (!stream.Seek(position, inner)) {
            wrapError(err, inner, kContext, kPayloadStreamFailed, "Failed to seek in compressed stream.");
            return;
        }
    }
    // The load counts from where the sink stands, so the main blob goes on where the early one
    // stopped. A 30 MiB blob that starts at 20 reports 35, 50 and then 80.
    const int32_t progressBase = sink ? sink->currentPosition() : 0;
    const int32_t mib = bytesToMiBClamped(size);

    // The blob is mapped from the payload file where it can be: the page
    // cache then serves it without a second copy. Otherwise it is read.
    BlobMemory buffer = mapBlob(stream, position, size);
    const bool mapped = buffer != nullptr;
    if (!mapped && !(buffer = heapBlob(err, kContext, size))) return;
    auto report = [&](int32_t at) { return reportLoadProgress(err, sink, at); };
    if (!report(progressBase + mib / 2)) return;
    if (!mapped && !readExactly(stream, buffer.get(), size, inner)) {
        wrapError(err, inner, kContext, kPayloadFormatError, "Error in stream reading: %d", getErrorCode(inner));
        return;
    }
    if (!report(progressBase + mib)) return;

    // A plain blob from here on: a solid one went to loadSolidBlob above.
    PayloadBlob loaded;
    loaded.size = size;
    if (!report(progressBase + 2 * mib)) return;

    // The count is only a hint: a record takes at least 616 bytes.
    loaded.entries.reserve(static_cast<size_t>(std::min<int64_t>(count, loaded.size / kRecordSize + 1)));
    if (mapped) {
        // A plain blob is read from the file when its records are asked for,
        // its headers too: pages of the mapping, once touched, would stay in
        // the process's memory (the page cache keeps them either way).
        auto file = std::make_shared<BlobFile>();
        // The blob gets a descriptor of its own because the stream belongs to init and ends with
        // it, while records are read much later. CLOEXEC keeps the descriptor out of programs
        // started from this process. If duplication fails, the blob is served from the mapping
        // instead.
        file->descriptor = ::fcntl(stream.GetDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (file->descriptor >= 0) {
            loaded.file = std::move(file);
            loaded.filePosition = position;
            adviseMapping(buffer, MADV_DONTNEED);
        }
    }
    if (loaded.file) {
        readFileHeaders(err, loaded, loaded.entries);
    } else {
        // Without a descriptor the headers are read from the buffer, which holds the whole blob
        // either as a mapping or as bytes read in above.
        readCompressHeaders(err, buffer.get(), loaded.size, loaded.solid, loaded.entries);
    }
    if (err) return;
    loaded.data = std::move(buffer);

    // The later record of an alias wins.
    if (!loaded.entries.indexAliases()) {
        makeError(err, kContext, kPayloadNoMemory, "Failed to allocate memory for the index of %zu records",
                  loaded.entries.size());
        return;
    }
    blob = std::move(loaded);
}

// Loads a solid blob in one of two ways, chosen by its inflated size. Up to solidWindowBytes_ it
// is inflated into a single buffer and behaves like any blob in memory; above that it stays
// compressed and a window inflates chunks on demand. In both cases the index is complete and
// `blob` is assigned last.
void DecompressManager::loadSolidBlob(ErrorChain& err, PFileStream& stream, int64_t position, int64_t size,
                                      int32_t count, PayloadBlob& blob, ProgressSink* sink) {
    static constexpr const char* kContext = "decompressBlob";
    ErrorChain inner;
    const int32_t progressBase = sink ? sink->currentPosition() : 0;
    const int32_t mib = bytesToMiBClamped(size);
    auto report = [&](int32_t at) { return reportLoadProgress(err, sink, at); };

    // The compressed blob is mapped without reading it in: the window reads
    // each chunk's pages when it inflates the chunk and drops them after, so
    // neither the compressed nor the inflated blob is resident whole.
    BlobMemory compressed = mapBlob(stream, position, size);
    const bool mapped = compressed != nullptr;
    if (!mapped && !(compressed = heapBlob(err, kContext, size))) return;
    if (!report(progressBase + mib / 2)) return;
    if (!mapped) {
        // The seek is needed because decompressBlob has already read the probe bytes and left the
        // stream behind them.
        if (!stream.Seek(position, inner) || !readExactly(stream, compressed.get(), size, inner)) {
            wrapError(err, inner, kContext, kPayloadFormatError, "Error in stream reading: %d", getErrorCode(inner));
            return;
        }
    }
    if (!report(progressBase + mib)) return;

    std::unique_ptr<SolidDecompressor> codec = createSolidDecompressor(compressed.get(), size);
    std::vector<SolidChunkEntry> chunks;
    int64_t total = 0;
    PayloadBlob loaded;
    loaded.solid = true;
    if (codec == nullptr || !readSolidChunkTable(err, compressed.get(), size, chunks)) {
        // readSolidChunkTable reports its own reason. The general message is for a header that
        // gives no decompressor, where nothing has been reported yet.
        if (!err) makeError(err, "decompressData", kSolidHeaderInvalid, "Invalid zlib compression header!");
        return;
    }
    // The fixed header plus one table entry for each chunk is the part of the blob in front of the
    // chunk data. The chunk table is checked with it before any size from the table is used, and
    // the check also yields the inflated total.
    const int64_t headerArea = kSolidHeaderSize + kSolidChunkEntrySize * static_cast<int64_t>(chunks.size());
    if (!checkSolidChunkTable(err, chunks, headerArea, size, total)) return;

    if (total <= solidWindowBytes_) {
        // Small enough to hold whole, as one buffer.
        std::unique_ptr<char[]> inflated;
        int64_t inflatedSize = 0;
        codec->decompressData(err, compressed.get(), size, inflated, inflatedSize, sink);
        if (err) return;
        // The compressed bytes are not needed any more, and letting them go before the index is
        // built lowers the peak of memory.
        compressed.reset();
        if (!report(progressBase + 2 * mib)) return;
        loaded.size = inflatedSize;
        loaded.entries.reserve(static_cast<size_t>(std::min<int64_t>(count, loaded.size / kRecordSize + 1)));
        readCompressHeaders(err, inflated.get(), loaded.size, true, loaded.entries);
        if (err) return;
        loaded.data = BlobMemory(inflated.release());
    } else {
        // A setting of 0 or less means the default thread count. The clamp bounds either choice:
        // 64 becomes 16, and 0 becomes 1.
        int32_t readers = solidReaders_ > 0 ? solidReaders_ : getDefaultThreadCount();
        readers = std::clamp(readers, 1, 16);
        loaded.size = total;
        // The window is given a plain pointer to the compressed bytes, so they have to stay alive
        // as long as it does. This is why `compressed` is moved into the blob beside the window;
        // moving the owner does not change the address.
        auto window = std::make_unique<SolidChunkWindow>(std::move(codec), compressed.get(), size, std::move(chunks),
                                                         total, solidWindowBytes_, readers, mapped);
        loaded.entries.reserve(static_cast<size_t>(std::min<int64_t>(count, total / kRecordSize + 1)));
        window->startReadAhead();
        indexSolidRecords(err, *window, loaded.entries, sink);
        // Stopped before the error is looked at, so the read-ahead ends after a failed or
        // cancelled walk too.
        window->stopReadAhead();
        if (err) return;
        // Every chunk is inflated once now, so damage anywhere is found
        // before anything is installed.
        if (!window->verifyRest(err)) return;
        // The chunks the walk ended on stay inflated: an install takes a file
        // set's records last to first, so it starts where the walk ended.
        window->startPass();
        if (!report(progressBase + 2 * mib)) return;
        loaded.compressed = std::move(compressed);
        loaded.window = std::move(window);
    }

    // The later record of an alias wins.
    if (!loaded.entries.indexAliases()) {
        makeError(err, kContext, kPayloadNoMemory, "Failed to allocate memory for the index of %zu records",
                  loaded.entries.size());
        return;
    }
    blob = std::move(loaded);
}

// Indexes a blob that lies in memory as a whole. The shared walk checks that a header fits before
// it asks for an offset, so the lambda can simply add it to `data`.
void DecompressManager::readCompressHeaders(ErrorChain& err, const char* data, int64_t size, bool solid,
                                            PayloadRecordList& entries) {
    static constexpr const char* kContext = "readCompressHeaders";
    if (data == nullptr) {
        makeError(err, kContext, kPayloadFailure, "No supplied data buffer!");
        return;
    }
    walkRecordHeaders(err, size, solid, entries, [data](int64_t offset) { return data + offset; });
}

void DecompressManager::readFileHeaders(ErrorChain& err, const PayloadBlob& blob,
                                        PayloadRecordList& entries) {
    // The headers are read ahead in pieces: a record of a small file lies
    // right after the one before, so one read serves the headers of many
    // records instead of one read each. A header outside the piece held
    // (after a large record) starts a new piece at its offset.
    constexpr int64_t kReadAhead = int64_t{256} << 10;
    std::vector<char> piece;
    int64_t pieceStart = 0;
    int64_t pieceLength = 0;
    walkRecordHeaders(err, blob.size, false, entries, [&](int64_t offset) -> const char* {
        // The whole header must lie in the piece, not just its first byte: a piece from 0 with
        // 262144 bytes serves headers up to offset 262144 - 616 = 261528. At the start pieceLength
        // is 0, the right side is negative and the first call reads.
        if (offset >= pieceStart && offset - pieceStart <= pieceLength - kRecordSize) {
            return piece.data() + (offset - pieceStart);
        }
        // walkRecordHeaders checked that a whole header lies before the end.
        const int64_t length = std::min(kReadAhead, blob.size - offset);
        if (piece.size() < static_cast<size_t>(length)) piece.resize(static_cast<size_t>(length));
        // Emptied before the read, because a failed read may have overwritten part of the buffer
        // while pieceStart still describes the old contents.
        pieceLength = 0;
        if (!readBlobBytes(blob, offset, piece.data(), length)) return nullptr;
        pieceStart = offset;
        pieceLength = length;
        return piece.data();
    });
}

// The one walk for plain blobs and for solid blobs held in memory; `headerAt` supplies the bytes
// at an offset, or null with errno set. The bytes are decoded at once, so the pointer need only
// last until the next call.
template <typename HeaderAt>
void DecompressManager::walkRecordHeaders(ErrorChain& err, int64_t size, bool solid,
                                          PayloadRecordList& entries, HeaderAt&& headerAt) {
    static constexpr const char* kContext = "readCompressHeaders";
    int64_t offset = 0;
    for (;;) {
        // Tested on each round, so a blob must finish with an end record of full header size. One
        // that merely stops after its last file is reported as damaged instead of being taken as
        // complete.
        if (size < kRecordSize || offset > size - kRecordSize) {
            makeError(err, kContext, kPayloadOutOfRange, "Buffer overflow (size: %lld, offset: %lld)!",
                      static_cast<long long>(size), static_cast<long long>(offset));
            return;
        }
        const char* raw = headerAt(offset);
        if (raw == nullptr) {
            makeError(err, kContext, kPayloadStreamFailed, "Reading the record header at offset %lld failed: %s",
                      static_cast<long long>(offset), std::strerror(errno));
            return;
        }
        PayloadFileHeader header;
        decodePayloadFileHeader(asBytes(raw, kPayloadFileHeaderSize), header);
        if (header.kind == kPayloadRecordEnd) return;
        if (!checkRecord(err, header, offset, size, solid)) return;
        if (!entries.append(header, offset)) {
            makeError(err, kContext, kPayloadNoMemory, "Failed to allocate memory for record %zu at offset %lld",
                      entries.size(), static_cast<long long>(offset));
            return;
        }
        // The step goes over the header and the stored bytes: a record at 0 that stores 384 bytes
        // puts the next at 1000. checkRecord has bounded the stored size, so the sum stays within
        // the blob.
        offset += kRecordSize + header.storedSize;
    }
}

// The counterpart of walkRecordHeaders for a blob read through a window. Besides indexing, it
// tells the window which bytes nobody will ask for later, so that the window can keep count of
// what is still to be read from each chunk.
void DecompressManager::indexSolidRecords(ErrorChain& err, SolidChunkWindow& window,
                                          PayloadRecordList& entries, ProgressSink* sink) {
    static constexpr const char* kContext = "readCompressHeaders";
    const int64_t size = window.size();
    int64_t offset = 0;
    char raw[kPayloadFileHeaderSize];
    for (size_t walked = 0;; ++walked) {
        if (size < kRecordSize || offset > size - kRecordSize) {
            makeError(err, kContext, kPayloadOutOfRange, "Buffer overflow (size: %lld, offset: %lld)!",
                      static_cast<long long>(size), static_cast<long long>(offset));
            return;
        }
        // The sink is asked once in 1024 records, first at the record with index 1023, so that the
        // question costs little in a walk over many small records.
        if (walked % 1024 == 1023 && sink != nullptr && sink->cancelled()) {
            makeError(err, "decompressBlob", kPayloadAborted, "ABORTED");
            return;
        }
        // The chunks ahead are inflated in parallel while the headers are
        // read in order.
        window.moveTo(offset);
        if (!window.read(err, offset, kRecordSize, raw, false)) return;
        PayloadFileHeader header;
        decodePayloadFileHeader(asBytes(raw, kPayloadFileHeaderSize), header);
        if (header.kind == kPayloadRecordEnd) {
            // Nothing after the end record is ever handed out.
            window.markRead(offset, size - offset);
            return;
        }
        if (!checkRecord(err, header, offset, size, true)) return;
        // Only a file's own bytes are read later: the header, and stored
        // bytes past the file's size or of a duplicate, count as read now.
        const int64_t handedOut = header.isDuplicate() ? 0 : header.fileSize;
        window.markRead(offset, kRecordSize);
        // For a 480-byte file stored in 500 bytes, the 20 bytes after the file are marked. For a
        // duplicate all stored bytes are. The length cannot be negative, because checkRecord
        // refused a record that stores less than its file's size unless it is a duplicate.
        window.markRead(offset + kRecordSize + handedOut, header.storedSize - handedOut);
        if (!entries.append(header, offset)) {
            makeError(err, kContext, kPayloadNoMemory, "Failed to allocate memory for record %zu at offset %lld",
                      entries.size(), static_cast<long long>(offset));
            return;
        }
        offset += kRecordSize + header.storedSize;
    }
}

// Gives the record that really holds the content for `alias`, or -1. A duplicate carries the alias
// of its target in the name field, and targets are looked up in this blob alone.
int32_t DecompressManager::findInBlob(const PayloadBlob& blob, std::string_view alias) const {
    // Each step follows a duplicate to the record it names. Without a cycle
    // no record is visited twice, so more steps than records means a cycle.
    std::string_view key = alias;
    // Two records that name each other give three lookups and then -1 instead of an endless loop.
    for (size_t steps = 0; steps <= blob.entries.size(); ++steps) {
        const int32_t found = blob.entries.lastOf(key);
        if (found < 0) return -1;
        if (!blob.entries.isDuplicateAt(static_cast<size_t>(found))) return found;
        key = blob.entries.nameAt(static_cast<size_t>(found));
    }
    return -1;
}

// The early blob is asked first, so its record hides one with the same alias in the main blob. If
// the early record is a duplicate whose chain leads nowhere, the main blob is still searched for
// the original alias. `blob` is null whenever -1 is returned.
int32_t DecompressManager::findFile(const char* alias, const PayloadBlob** blob) const {
    if (blob) *blob = nullptr;
    if (alias == nullptr) return -1;
    const std::string_view key(alias);
    if ((loadedParts_ & kEarlyLoaded) && earlyBlob_.loaded()) {
        int32_t index = findInBlob(earlyBlob_, key);
        if (index >= 0) {
            if (blob) *blob = &earlyBlob_;
            return index;
        }
    }
    if ((loadedParts_ & kMainLoaded) && mainBlob_.loaded()) {
        int32_t index = findInBlob(mainBlob_, key);
        if (index >= 0) {
            if (blob) *blob = &mainBlob_;
            return index;
        }
    }
    return -1;
}

// Extracts one record by its index into a new buffer. `data`, `size` and `info` are set after
// everything has succeeded, so on an error they keep their earlier values. Reading and inflating
// use buffers of this call or of this thread, apart from a blob's window, which is shared.
void DecompressManager::extractFileAt(ErrorChain& err, const PayloadBlob* blob, int32_t index, int64_t& size,
                                      std::unique_ptr<char[]>& data, PayloadFileEntry* info) {
    static constexpr const char* kContext = "extractFile";
    err.reset();
    PayloadRecord entry;
    if (!extractableEntry(err, blob, index, entry)) return;
    const PayloadRecordHeader& header = entry.header;

    std::unique_ptr<char[]> buffer;
    const char* reason = "";
    // One byte more than the file holds, for the NUL written at the end. It lets text files be
    // used as C strings and is not part of `size`.
    if (!allocateBuffer(buffer, header.fileSize + 1, reason)) {
        makeError(err, kContext, kPayloadNoMemory,
                  "Failed to allocate memory for the decompressed file (size: %lld, message: %s)",
                  static_cast<long long>(header.fileSize), reason);
        return;
    }
    // The record's bytes: through the window for a solid blob read in
    // chunks, from the payload file for a blob read on demand, from memory
    // otherwise.
    const char* source = nullptr;
    std::unique_ptr<char[]> stored;
    if (blob->window) {
        ErrorChain inner;
        // A window belongs to solid blobs, whose bytes are already the file's, so they go straight
        // into the result without a second buffer.
        if (!blob->window->read(inner, entry.dataOffset + kRecordSize, header.fileSize, buffer.get(), true)) {
            wrapError(err, inner, kContext, kPayloadFailure, "ZLib decompression error.");
            return;
        }
    } else if (blob->file) {
        if (!allocateBuffer(stored, header.storedSize, reason)) {
            makeError(err, kContext, kPayloadNoMemory,
                      "Failed to allocate memory for the compressed file (size: %lld, message: %s)",
                      static_cast<long long>(header.storedSize), reason);
            return;
        }
        if (!readBlobBytes(*blob, entry.dataOffset + kRecordSize, stored.get(), header.storedSize)) {
            makeError(err, kContext, kPayloadStreamFailed, "Reading %lld bytes of \"%s\" from the payload failed: %s",
                      static_cast<long long>(header.storedSize), header.alias, std::strerror(errno));
            return;
        }
        source = stored.get();
    } else {
        source = blob->data.get() + entry.dataOffset + kRecordSize;
    }
    if (blob->window) {
        // The window copied the file's bytes.
    } else if (blob->solid) {
        std::memcpy(buffer.get(), source, static_cast<size_t>(header.fileSize));
    } else {
        ErrorChain inner;
        // One inflater per thread: the installing run extracts independent
        // records on several worker threads at once.
        libdeflate_decompressor* inflater = threadInflater();
        // The missing inflater goes into the inner chain like a decoding error, so both reach the
        // caller through the same wrapped message below.
        if (inflater == nullptr) {
            makeError(inner, "zlibDecompress", -4, "Encountered error in zlib decompression!");
        } else {
            // The output must be exactly the file size: more is refused for
            // lack of room, fewer is reported as short output.
            libdeflate_result result =
                libdeflate_zlib_decompress(inflater, source, static_cast<size_t>(header.storedSize), buffer.get(),
                                           static_cast<size_t>(header.fileSize), nullptr);
            if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
                makeError(inner, "zlibDecompress", -5, "Encountered error in zlib decompression!");
            } else if (result == LIBDEFLATE_SHORT_OUTPUT) {
                makeError(inner, "zlibDecompress", -3,
                          "The zlib data inflated to fewer bytes than the file size %lld!",
                          static_cast<long long>(header.fileSize));
            } else if (result != LIBDEFLATE_SUCCESS) {
                makeError(inner, "zlibDecompress", -3, "Encountered error in zlib decompression!");
            }
        }
        if (inner) {
            wrapError(err, inner, kContext, kPayloadFailure, "ZLib decompression error.");
            return;
        }
    }
    buffer[static_cast<size_t>(header.fileSize)] = '\0';
    data = std::move(buffer);
    size = header.fileSize;
    if (info) *info = blob->entries.entryAt(static_cast<size_t>(index));
}

// Hands a record's content to `write` in pieces of at most kStreamPieceSize, so that a large file
// needs no buffer of its own size. Pieces are handed on before the end of the data has been
// checked: after an error the caller may have received part of the file and must discard it. A
// `write` that answers false stops the extraction.
void DecompressManager::streamFileAt(ErrorChain& err, const PayloadBlob* blob, int32_t index,
                                     const std::function<bool(const char* data, size_t size)>& write) {
    static constexpr const char* kContext = "extractFile";
    err.reset();
    PayloadRecord entry;
    if (!extractableEntry(err, blob, index, entry)) return;
    const PayloadRecordHeader& header = entry.header;
    const int64_t start = entry.dataOffset + kRecordSize;
    std::unique_ptr<char[]> input;
    std::unique_ptr<char[]> output;
    const char* reason = "";
    // A solid record is passed on as it was read and needs no output buffer, so that one is
    // allocated for zlib data alone.
    if (!allocateBuffer(input, static_cast<int64_t>(kStreamPieceSize), reason) ||
        (!blob->solid && !allocateBuffer(output, static_cast<int64_t>(kStreamPieceSize), reason))) {
        makeError(err, kContext, kPayloadNoMemory, "Failed to allocate memory for streaming \"%s\" (message: %s)",
                  header.alias, reason);
        return;
    }
    // The message takes its reason from errno, so this has to be called right after the failed
    // read, before another call can change it.
    auto readFailed = [&](int64_t at) {
        makeError(err, kContext, kPayloadStreamFailed,
                  "Reading \"%s\" from the payload failed at byte %lld of %lld: %s", header.alias,
                  static_cast<long long>(at), static_cast<long long>(header.storedSize), std::strerror(errno));
    };
    auto writeFailed = [&] {
        makeError(err, kContext, kPayloadStreamFailed, "Writing the content of \"%s\" failed", header.alias);
    };

    if (blob->solid) {
        // Stored as it is: handed on in pieces.
        for (int64_t done = 0; done < header.fileSize;) {
            const int64_t length = std::min<int64_t>(static_cast<int64_t>(kStreamPieceSize), header.fileSize - done);
            if (blob->window) {
                ErrorChain inner;
                // The pieces after the first continue one read of the record.
                if (!blob->window->read(inner, start + done, length, input.get(), true, done > 0, true)) {
                    wrapError(err, inner, kContext, kPayloadFailure, "ZLib decompression error.");
                    return;
                }
            } else if (!readBlobBytes(*blob, start + done, input.get(), length)) {
                return readFailed(done);
            }
            if (!write(input.get(), static_cast<size_t>(length))) return writeFailed();
            done += length;
        }
        return;
    }

    // Zeroed on purpose: null allocator fields make zlib use its own allocation functions, and
    // zero input makes the loop read first.
    z_stream inflater{};
    if (inflateInit(&inflater) != Z_OK) {
        ErrorChain inner;
        makeError(inner, "zlibDecompress", -4, "Encountered error in zlib decompression!");
        wrapError(err, inner, kContext, kPayloadFailure, "ZLib decompression error.");
        return;
    }
    // Ends the inflater on every way out of the function, including the early returns for a failed
    // read or write.
    struct InflateEnd {
        z_stream* stream;
        ~InflateEnd() { (void)inflateEnd(stream); }
    } ending{&inflater};
    int64_t consumed = 0;  // stored bytes read
    int64_t produced = 0;  // file bytes handed on
    int status = Z_OK;
    inflater.next_out = reinterpret_cast<Bytef*>(output.get());
    inflater.avail_out = static_cast<uInt>(kStreamPieceSize);
    while (status != Z_STREAM_END) {
        if (inflater.avail_in == 0) {
            // `status` is still Z_OK or Z_BUF_ERROR when this happens, which the code after the
            // loop reports as too few bytes.
            if (consumed >= header.storedSize) break;  // the data ends before the stream
            const int64_t length = std::min<int64_t>(static_cast<int64_t>(kStreamPieceSize), header.storedSize - consumed);
            if (!readBlobBytes(*blob, start + consumed, input.get(), length)) return readFailed(consumed);
            inflater.next_in = reinterpret_cast<Bytef*>(input.get());
            inflater.avail_in = static_cast<uInt>(length);
            consumed += length;
        }
        const uInt roomBefore = inflater.avail_out;
        const uInt inputBefore = inflater.avail_in;
        status = inflate(&inflater, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
        // Z_BUF_ERROR by itself is not fatal, as more input or room can cure it. When neither the
        // input nor the output has moved, another round would do the same again without end.
        if (status == Z_BUF_ERROR && inflater.avail_out == roomBefore && inflater.avail_in == inputBefore) {
            break;  // no progress
        }
        // Only whole pieces are handed on, the last excepted, so that every
        // piece but the last starts at a multiple of kStreamPieceSize.
        if (inflater.avail_out != 0 && status != Z_STREAM_END) continue;
        // Reached with a full buffer or at the end of the stream, so this is the size of a whole
        // piece or of the last, possibly shorter one.
        const int64_t length = static_cast<int64_t>(kStreamPieceSize - inflater.avail_out);
        // Tested before the piece is written, so `write` does not get more bytes than the file
        // size. If 100 bytes are expected and 150 come out, produced is set to 101, which selects
        // the "no room" error code below.
        if (length > header.fileSize - produced) {
            status = Z_BUF_ERROR;  // more than the file size
            produced = header.fileSize + 1;
            break;
        }
        // The length is 0 when the file filled the last piece exactly and the stream's end came
        // one round later; no empty piece is handed on then.
        if (length > 0 && !write(output.get(), static_cast<size_t>(length))) return writeFailed();
        produced += length;
        inflater.next_out = reinterpret_cast<Bytef*>(output.get());
        inflater.avail_out = static_cast<uInt>(kStreamPieceSize);
    }
    // The bytes still in the output buffer were not counted in the loop. The second condition
    // leaves out the case above, where produced already marks an overrun.
    if (status != Z_STREAM_END && produced <= header.fileSize) {
        // What was inflated before the data ended counts for the message.
        produced += static_cast<int64_t>(kStreamPieceSize - inflater.avail_out);
    }
    // Both conditions are needed: zlib compares its checksum when it reaches the stream's end, and
    // the size has to agree with the record as well.
    if (status != Z_STREAM_END || produced != header.fileSize) {
        ErrorChain inner;
        if (produced > header.fileSize) {
            makeError(inner, "zlibDecompress", -5, "Encountered error in zlib decompression!");
        } else if (status == Z_STREAM_END || (status == Z_OK || status == Z_BUF_ERROR)) {
            makeError(inner, "zlibDecompress", -3, "The zlib data inflated to fewer bytes than the file size %lld!",
                      static_cast<long long>(header.fileSize));
        } else {
            makeError(inner, "zlibDecompress", -3, "Encountered error in zlib decompression!");
        }
        wrapError(err, inner, kContext, kPayloadFailure, "ZLib decompression error.");
    }
}

// Extracts by alias and follows duplicates. When `alias` is a duplicate, `info` describes the
// record that holds the content, so its alias can differ from the one asked for.
void DecompressManager::extractFile(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data,
                                    PayloadFileEntry* info) {
    static constexpr const char* kContext = "extractFile";
    err.reset();
    if (emptyText(alias)) {
        makeError(err, kContext, kPayloadEmptyAlias, "Empty alias for decompressing file!");
        return;
    }
    const PayloadBlob* blob = nullptr;
    int32_t index = findFile(alias, &blob);
    if (index < 0) {
        makeError(err, kContext, kPayloadAliasNotFound, "Could not find requested alias in compressed binary (%s)!",
                  alias);
        return;
    }
    extractFileAt(err, blob, index, size, data, info);
}

// Answers from the index without reading the file's data. For a duplicate it gives the resolved
// record, as extractFile does, and `info` is left alone when the alias is not found.
void DecompressManager::getFileInfo(ErrorChain& err, PayloadFileEntry& info, const char* alias) {
    static constexpr const char* kContext = "getFileInfo";
    err.reset();
    if (emptyText(alias)) {
        makeError(err, kContext, kPayloadEmptyAlias, kMsgEmptyAliasFileInfo);
        return;
    }
    const PayloadBlob* blob = nullptr;
    int32_t index = findFile(alias, &blob);
    if (index < 0) {
        makeError(err, kContext, kPayloadAliasNotFound, kMsgAliasNotFoundFileInfo, alias);
        return;
    }
    info = blob->entries.entryAt(static_cast<size_t>(index));
}

// True means that the alias leads to a record with its own content; a duplicate whose target is
// missing counts as absent. Blobs that are not loaded are not searched.
bool DecompressManager::hasFile(const char* alias) const {
    return !emptyText(alias) && findFile(alias, nullptr) >= 0;
}

bool DecompressManager::hasInstallation(const char* alias) const {
    if (emptyText(alias)) return false;
    for (const EmbeddedInstallationEntry& entry : installations_.entries)
        if (std::strcmp(entry.alias, alias) == 0) return true;
    return false;
}

bool DecompressManager::shareRecordTexts(size_t count, const std::function<PayloadFileTexts(size_t)>& textsAt) {
    // Both blobs: an alias the early blob holds answers from there.
    bool shared = true;
    for (PayloadBlob* blob : {&earlyBlob_, &mainBlob_}) {
        // The second blob is handled even if the first could not share everything, since each
        // keeps correct texts by itself. The call stands before the assignment and is not skipped
        // after an earlier failure.
        if (!blob->entries.empty() && !blob->entries.shareTexts(count, textsAt)) shared = false;
    }
    return shared;
}

// Gives a pointer into the loaded table and not a copy. It is good until the table is released or
// replaced, and the caller must not free it. If two entries have the same alias the first one
// answers, unlike in the blobs, where the later record wins.
void DecompressManager::extractInstallationFile(ErrorChain& err, const char* alias, int64_t& length,
                                                const char*& data, EmbeddedInstallationEntry* entry) {
    static constexpr const char* kContext = "extractInstallationFile";
    err.reset();
    if (emptyText(alias)) {
        makeError(err, kContext, kPayloadEmptyAlias, "Empty alias for extracting file!");
        return;
    }
    for (const EmbeddedInstallationEntry& candidate : installations_.entries) {
        if (std::strcmp(candidate.alias, alias) != 0) continue;
        if (entry) *entry = candidate;
        length = candidate.length;
        data = installations_.data.get() + candidate.dataPosition;
        return;
    }
    makeError(err, kContext, kPayloadAliasNotFound, "Could not find requested installation alias (%s)!", alias);
}

// Reads the whole entry area into one buffer and lists its entries. The loaded table is replaced
// once every entry has been checked, so a damaged table leaves the earlier data and entries in
// place, although installationsHeader_ has been overwritten by then.
void DecompressManager::extractInstallations(ErrorChain& err, PFileStream& stream, int64_t position,
                                             int64_t fileSize) {
    static constexpr const char* kContext = "extractInstallations";
    ErrorChain inner;
    if (!stream.Seek(position, inner)) {
        wrapError(err, inner, kContext, kPayloadStreamFailed, "Failed to seek in stream.");
        return;
    }
    if (!stream.ReadBuffer(installationsHeader_, static_cast<int32_t>(sizeof installationsHeader_), inner)) {
        wrapError(err, inner, kContext, kPayloadStreamFailed, "Failed to read in stream.");
        return;
    }
    const auto* tableHeader = reinterpret_cast<const char*>(installationsHeader_);
    int32_t count = 0;
    for (int i = 0; i < 4; ++i)
        count = static_cast<int32_t>(static_cast<uint32_t>(count) |
                                     static_cast<uint32_t>(installationsHeader_[i]) << (8 * i));
    if (count < 0) {
        makeError(err, kContext, kPayloadFormatError, "Invalid number of installations.");
        return;
    }
    // With no entries the size field is not looked at and no buffer is allocated. An earlier table
    // is cleared.
    if (count == 0) {
        installations_ = InstallationsBlob{};
        return;
    }
    const int64_t areaSize = readI64(tableHeader + 4);
    const int64_t available = fileSize - position - kTableHeaderSize;
    // Checked against the rest of the file before the allocation, so a corrupt size cannot ask for
    // more memory than the file has bytes.
    if (areaSize < 0 || areaSize > available) {
        makeError(err, kContext, kPayloadOutOfRange,
                  "The installations entry area (size %lld) does not fit the %lld bytes left in the file!",
                  static_cast<long long>(areaSize), static_cast<long long>(available));
        return;
    }
    std::unique_ptr<char[]> area;
    const char* reason = "";
    if (!allocateBuffer(area, areaSize, reason)) {
        makeError(err, kContext, kPayloadNoMemory,
                  "Failed to allocate memory for the installations binary blob (size: %lld, message: %s)",
                  static_cast<long long>(areaSize), reason);
        return;
    }
    if (!readExactly(stream, area.get(), areaSize, inner)) {
        wrapError(err, inner, kContext, kPayloadFormatError, "Error in stream reading: %d", getErrorCode(inner));
        return;
    }

    std::vector<EmbeddedInstallationEntry> entries;
    // `count` comes from the file and may be far too large. The area cannot hold more entries than
    // it has room for headers, so the smaller number bounds the reservation.
    entries.reserve(static_cast<size_t>(std::min<int64_t>(count, areaSize / kEntryHeaderSize)));
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        // `at` never passes the area's end, because each entry's length was checked before it was
        // added, so the difference is zero or more.
        if (areaSize - at < kEntryHeaderSize) {
            makeError(err, kContext, kPayloadFormatError, "Unexpected end of data in installations blob");
            return;
        }
        EmbeddedInstallationEntry entry;
        decodeInstallationInfo(asBytes(area.get() + at, kInstallationInfoSize), entry);
        entry.length = readI64(area.get() + at + kInstallationInfoSize);
        entry.dataPosition = at + kEntryHeaderSize;
        // Lengths are compared with what is left behind the entry's header. An entry of length 0
        // is accepted and the next one follows directly.
        if (entry.length < 0 || entry.length > areaSize - entry.dataPosition) {
            makeError(err, kContext, kPayloadFormatError,
                      "Unexpected end of data in installations blob (entry %d claims %lld bytes at %lld of %lld)", i,
                      static_cast<long long>(entry.length), static_cast<long long>(entry.dataPosition),
                      static_cast<long long>(areaSize));
            return;
        }
        at = entry.dataPosition + entry.length;
        entries.push_back(entry);
    }
    // Entries hold positions within the area and not pointers, so moving the buffer into its final
    // owner does not affect them.
    installations_.data = std::move(area);
    installations_.size = areaSize;
    installations_.entries = std::move(entries);
}

bool DecompressManager::embeddedInstallationBase(ErrorChain& err, const EmbeddedInstallationEntry& entry,
                                                 int64_t& base) const {
    static constexpr const char* kContext = "embeddedInstallation";
    // The entry is checked again because the caller supplies it and may hold it from an earlier
    // load. An embedded installation must also be long enough for a payload header, which a plain
    // entry need not be.
    if (!(loadedParts_ & kInstallationsLoaded) || !installations_.data || entry.dataPosition < kEntryHeaderSize ||
        entry.length < kHeaderSize || entry.dataPosition > installations_.size ||
        entry.length > installations_.size - entry.dataPosition) {
        makeError(err, kContext, kPayloadOutOfRange,
                  "The embedded installation \"%s\" (position %lld, length %lld) does not lie inside the loaded "
                  "installations table (size %lld)!",
                  entry.alias, static_cast<long long>(entry.dataPosition), static_cast<long long>(entry.length),
                  static_cast<long long>(installations_.size));
        return false;
    }
    // The entry's position counts from the start of the entry area, which lies behind the table's
    // header, which in turn counts from this payload's base. With base 1000, table offset 5000 and
    // position 300, the result is 6300 plus kTableHeaderSize, as an offset in the file.
    base = baseOffset_ + header_.installationsOffset + kTableHeaderSize + entry.dataPosition;
    return true;
}

// Gives a manager for an installation embedded in this one. It reads the same file at its own base
// and owns its buffers, so it does not depend on this manager afterwards. Nothing is loaded yet:
// the caller still has to call init, with an empty path so that the path and offset set here are
// used.
std::unique_ptr<DecompressManager> DecompressManager::createEmbeddedManager(ErrorChain& err,
                                                                            const char* alias) const {
    static constexpr const char* kContext = "embeddedInstallation";
    err.reset();
    // Each manager is created one level deeper than its parent, so this ends the descent when a
    // payload keeps containing further payloads. The depth is tested before the alias is looked
    // up.
    if (nestingDepth_ >= kMaxInstallationNesting) {
        makeError(err, kContext, kPayloadFormatError, "Embedded installations nest deeper than %d levels!",
                  kMaxInstallationNesting);
        return nullptr;
    }
    const EmbeddedInstallationEntry* found = nullptr;
    if (!emptyText(alias)) {
        for (const EmbeddedInstallationEntry& entry : installations_.entries)
            if (std::strcmp(entry.alias, alias) == 0) {
                found = &entry;
                break;
            }
    }
    if (found == nullptr) {
        makeError(err, kContext, kPayloadAliasNotFound, "Could not find requested installation alias (%s)!",
                  alias ? alias : "");
        return nullptr;
    }
    int64_t base = 0;
    if (!embeddedInstallationBase(err, *found, base)) return nullptr;
    auto manager = std::make_unique<DecompressManager>(nestingDepth_ + 1);
    manager->path_ = path_;
    manager->baseOffset_ = base;
    return manager;
}
