// Solid streams: a payload blob stored as up to 256 independently
// zlib-compressed chunks that together make one plain record sequence.
//
// DecompressManager probes every blob it reads with createSolidDecompressor;
// when the blob starts with the solid header and inflates to no more than
// its memory window, it inflates the whole blob with decompressData and
// indexes the result like any record sequence. A larger blob is read through
// a SolidChunkWindow: its chunks are inflated on demand into a bounded set of
// chunk buffers, so memory does not grow with the payload.
//
// Layout (little-endian): "SolidHD\0", int32 version 100, int32 marker
// 0x20121111, int32 chunk count N (1..256), then N chunk entries of 32 bytes
// {int64 uncompressed offset, int64 uncompressed size, int64 compressed
// offset from the blob's start, int64 compressed size}. The uncompressed
// ranges tile the output exactly; the compressed ranges lie after the header
// area (20 + 32 N bytes) and do not overlap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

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

// Reads the chunk table of a solid blob of `size` bytes into `chunks` (in
// table order). Errors (context "decompressData"): kSolidHeaderShort when the
// header or the table is cut short, kSolidHeaderInvalid for a wrong marker or
// chunk count. `chunks` is untouched on failure.
[[nodiscard]] bool readSolidChunkTable(ErrorChain& err, const char* blob, int64_t size,
                                       std::vector<SolidChunkEntry>& chunks);

// Checks a chunk table against a blob of `blobSize` bytes whose header area
// is `headerAreaSize` bytes: every compressed range inside the blob and past
// the header area, no overlaps, sizes that zlib data can produce, and
// uncompressed ranges that tile [0, total). On success `total` is the
// inflated size. Errors (context "stripedDecompressData"): kSolidOffsetInHeader,
// kSolidNegativeOffset, kSolidChunkSizeInvalid, kSolidSeekFailed,
// kSolidReadFailed, kSolidOverlap, kSolidSizeMismatch.
[[nodiscard]] bool checkSolidChunkTable(ErrorChain& err, std::span<const SolidChunkEntry> chunks,
                                        int64_t headerAreaSize, int64_t blobSize, int64_t& total);

// A solid blob's inflated record sequence read through a bounded window of
// chunk buffers instead of one buffer of its whole size.
//
// Chunks are inflated when a read needs them, into at most `slotCount()`
// buffers of the largest chunk's size; a chunk larger than half the window
// is never held whole but inflated in pieces with zlib streaming, from a
// cursor that moves forward; a read behind it goes on from the nearest of
// the copies of the stream's state the cursor keeps every few pieces, so
// reading such a chunk in any order inflates each byte a bounded number of
// times. A
// buffer is given back once every byte of its chunk was read as record data
// (read with `consume`), or, when the window is full, to the chunk furthest
// behind the reads. The reads may walk the sequence up or down (an
// installing run takes a file set's records last to first): the window
// follows the direction of the chunks first read. The first reader of a
// chunk inflates the next chunk in that direction that still has bytes to
// read, and readers that arrive while a chunk they need is being inflated
// inflate the ones after it meanwhile, so a sequence read by several threads
// in order inflates each chunk once, several in parallel.
//
// Thread-safe: read, prefetch and verifyRest may be called from several
// threads at once. The blob must outlive the window.
class SolidChunkWindow {
public:
    // `codec` inflates the chunks (the window keeps it); `blob` holds the
    // whole compressed blob (`blobSize` bytes); `chunks` was
    // checked by checkSolidChunkTable and tiles [0, total). `windowBytes`
    // bounds the chunk buffers together; `workers` is how many threads are
    // expected to read at once (the window holds at most one chunk more).
    // `releasePages`: the blob is a file mapping whose pages are dropped
    // once a chunk was inflated, so the compressed data does not stay
    // resident either.
    SolidChunkWindow(std::unique_ptr<SolidDecompressor> codec, const char* blob, int64_t blobSize,
                     std::vector<SolidChunkEntry> chunks, int64_t total, int64_t windowBytes, int32_t workers,
                     bool releasePages);
    ~SolidChunkWindow();
    SolidChunkWindow(const SolidChunkWindow&) = delete;
    SolidChunkWindow& operator=(const SolidChunkWindow&) = delete;

    // Copies the inflated bytes [offset, offset + length) to `destination`.
    // The range must lie inside [0, total) (a programming error otherwise:
    // the caller checked it against the record sequence). `consume` counts
    // the bytes as read for good, so that chunks read through are released.
    // `continues`: the range goes on from the caller's previous read (a
    // record read in pieces), so it does not move the front of the reads,
    // whose direction the window follows. `inPieces`: the range is one
    // piece of a record read in order; a chunk larger than a piece that is
    // not in a buffer is then inflated in pieces for it rather than whole.
    // Errors (context "stripedDecompressData"): kSolidInflateFailed naming
    // the chunk (also when it inflates to more or fewer bytes than its size),
    // kSolidNoMemory.
    [[nodiscard]] bool read(ErrorChain& err, int64_t offset, int64_t length, char* destination, bool consume,
                            bool continues = false, bool inPieces = false);

    // Inflates, in parallel on the foundation's shared workers, the chunks
    // not yet inflated once (see verifyRest) that start at or after the one
    // holding `offset` and fit the window. Failures are reported by the read
    // that needs the chunk.
    void prefetch(int64_t offset);

    // Read-ahead for one thread that reads the sequence front to back (the
    // index walk): threads of the foundation's shared pool inflate the
    // chunks after the reader's position into the buffers behind it while
    // the reader goes on. moveTo tells where the reader is; stopReadAhead
    // waits for the read-ahead threads to end (the destructor does too).
    void startReadAhead();
    void moveTo(int64_t offset);
    void stopReadAhead();

    // Counts [offset, offset + length) as read for good without copying it
    // (record headers and bytes no record hands out), so that a chunk is
    // released once its record data was read. For the thread that walks the
    // sequence (as moveTo): the bytes of a chunk are counted once the walk
    // leaves it, or at stopReadAhead, verifyRest or startPass.
    void markRead(int64_t offset, int64_t length);

    // Inflates every chunk that no read has inflated yet, so that damage
    // anywhere in the blob is found now; the first failure in sequence
    // order is reported as by read.
    [[nodiscard]] bool verifyRest(ErrorChain& err);

    // The next reads start a new pass (the reader's position goes back to
    // the start), and the chunks held stay for it: a pass that begins where the last one ended
    // (an install that reads the records last to first after the index walk
    // read them first to last) finds its first chunks inflated. Held chunks
    // that the new pass does not reach are the first to give their buffers.
    void startPass();

    int64_t size() const { return total_; }
    int32_t slotCount() const { return static_cast<int32_t>(slots_.size()); }
    // Whether chunk `index` (table order) is inflated in pieces.
    bool streamed(int32_t index) const;
    // How many buffers hold a chunk not yet read through.
    int32_t slotsInUse() const;
    // The largest number of chunk buffers held at once so far.
    int32_t peakSlotsInUse() const;
    // How many times a chunk was inflated into a buffer so far.
    int64_t inflations() const;
    // How many bytes were inflated so far, into buffers and in pieces.
    int64_t inflatedBytes() const;

private:
    struct Slot;
    struct Cursor;
    int32_t rankOf(int64_t offset) const;
    // Pins the slot holding chunk `rank` in sequence order, inflating it when
    // it is not there. Null with `err` set on failure.
    Slot* acquire(ErrorChain& err, int32_t rank, bool continues = false);
    // Unpins `slot`, counting `consumed` bytes of its chunk as read; true
    // when that gave the buffer back (the chunk was read through).
    bool releaseSlot(Slot* slot, int64_t consumed);
    // Under `lock`, outside the index walk: inflates the next chunk the reads
    // will need (nextToInflate from the front) into a buffer victimFor gives
    // without evicting ahead. True when it inflated one.
    bool inflateAhead(std::unique_lock<std::mutex>& lock);
    // Under the lock: a slot that may take another chunk: empty, read
    // through, or out of the window's reach from the front of the reads
    // (from `rank` before any read); in the index walk also one behind it.
    // With `evictAhead` (a read needs a chunk now) also one within reach,
    // ahead before behind.
    Slot* victimFor(int32_t rank, bool evictAhead);
    // Under the lock: the slot holding chunk `rank` (loading, ready or
    // failed), or null.
    Slot* holderOf(int32_t rank) const;
    // Under the lock: the first chunk after `rank` in the reads' direction,
    // within the window's reach, that is held whole, not in a buffer, and
    // has bytes left to read; -1 when none is (or no direction is known).
    int32_t nextToInflate(int32_t rank) const;
    // Under the lock: notes a read of chunk `rank` outside the index walk;
    // true when it is the first read of that chunk in this pass (the
    // reads' position and direction then move to it, unless the read
    // `continues` one that began in an earlier chunk).
    bool noteRead(int32_t rank, bool continues);
    // Inflates chunk `rank` into `slot` (called without the lock); answers
    // 0 or the codec's code.
    int32_t inflateInto(Slot& slot, int32_t rank);
    // Under `lock`: takes `slot` for chunk `rank`, pinned, inflates it with
    // the lock released, and marks it ready or failed; the caller unpins it
    // and wakes the waiters. Answers inflateInto's code.
    int32_t loadSlot(std::unique_lock<std::mutex>& lock, Slot& slot, int32_t rank);
    // Reads from chunk `rank` through `cursor` (its own, or its piece cursor).
    bool readStreamed(ErrorChain& err, Cursor& cursor, int32_t rank, int64_t offset, int64_t length,
                      char* destination);
    void failure(ErrorChain& err, int32_t rank, int32_t code) const;
    void dropPages(int64_t compressedOffset, int64_t compressedSize) const;
    // dropPages for the compressed bytes of chunk `index` (table order), in
    // batches: held back until a few megabytes are due.
    void dropChunkPages(int32_t index);
    // True when that read the chunk through.
    bool countConsumed(int32_t rank, int64_t bytes);
    void releaseCursors();
    // Frees what the cursors of chunk `rank` hold.
    void releaseChunkCursors(int32_t rank);
    // Frees what `cursor` holds: its piece and stream, and with
    // `checkpoints` its copies of the stream's state.
    void releaseCursor(Cursor& cursor, bool checkpoints = true);
    // Counts the walk's marks held back by markRead.
    void flushMarks();
    void readAheadLoop();
    class ReadAhead;

    std::unique_ptr<SolidDecompressor> codec_;
    const char* blob_;
    int64_t blobSize_;
    std::vector<SolidChunkEntry> chunks_;  // table order
    std::vector<int32_t> order_;           // table indexes of the non-empty chunks by uncompressed offset
    int64_t total_;
    bool releasePages_;
    int64_t slotCapacity_ = 0;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::unique_ptr<Cursor>> cursors_;  // by rank; null for a chunk held whole
    // By rank, for a chunk held whole and larger than a piece: inflated in
    // pieces for a record read in pieces.
    std::vector<std::unique_ptr<Cursor>> pieceCursors_;
    std::vector<int64_t> unread_;                   // by rank: bytes not yet consumed
    std::vector<char> verified_;                    // by rank
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int32_t inUse_ = 0;
    int32_t peakInUse_ = 0;
    int32_t waiters_ = 0;        // threads waiting on changed_
    int32_t victimWaiters_ = 0;  // of them, reads that found every buffer pinned or loading
    // The read-ahead threads wait apart, for the walk to move on or a
    // buffer to be given back.
    std::condition_variable aheadChanged_;
    int32_t aheadWaiters_ = 0;
    // Read-ahead: the reader's chunk, the next chunk to inflate ahead, the
    // read-ahead threads running, and whether they are asked to end.
    int32_t position_ = -1;
    int32_t nextAhead_ = 0;
    // The direction of the reads' first touches (+1 up, -1 down, 0 not known
    // yet), and by rank whether a chunk was read in this pass.
    int32_t direction_ = 0;
    std::vector<char> touched_;
    int64_t inflations_ = 0;
    std::atomic<int64_t> inflatedBytes_{0};
    // Stream checkpoints held by the cursors together.
    std::atomic<int32_t> checkpoints_{0};
    // The walking thread's own: the chunk moveTo last entered, and the
    // bytes markRead holds back for chunk markRank_.
    int32_t walkRank_ = -1;
    int32_t markRank_ = -1;
    int64_t markBytes_ = 0;
    // Compressed ranges of chunks inflated whose pages are not dropped yet.
    std::mutex dropMutex_;
    std::vector<std::pair<int64_t, int64_t>> undropped_;
    int64_t undroppedBytes_ = 0;
    int32_t aheadRunning_ = 0;
    bool stopAhead_ = false;
    std::unique_ptr<ReadAhead> readAhead_;
};
