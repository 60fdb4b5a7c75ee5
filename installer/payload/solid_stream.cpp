// Solid-stream decompression: chunk table checks and chunk inflation.
#include "installer/payload/solid_stream.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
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

bool checkSolidChunkTable(ErrorChain& err, std::span<const SolidChunkEntry> chunks, int64_t headerAreaSize,
                          int64_t blobSize, int64_t& total) {
    static constexpr const char* kContext = "stripedDecompressData";

    // 1. The whole table is checked before anything is inflated.
    for (size_t g = 0; g < chunks.size(); ++g) {
        const SolidChunkEntry& chunk = chunks[g];
        const int index = static_cast<int>(g);
        if (chunk.compressedOffset < headerAreaSize) {
            makeError(err, kContext, kSolidOffsetInHeader,
                      "Compressed offset is less than total header size (corrupted header - %d)", index);
            return false;
        }
        if (chunk.uncompressedOffset < 0) {
            makeError(err, kContext, kSolidNegativeOffset,
                      "Uncompressed offset is negative (corrupted header - %d)", index);
            return false;
        }
        if (chunk.compressedSize < 0 || chunk.uncompressedSize < 0) {
            makeError(err, kContext, kSolidChunkSizeInvalid,
                      "Chunk %d has a negative size (compressed %lld, uncompressed %lld; corrupted header)", index,
                      static_cast<long long>(chunk.compressedSize), static_cast<long long>(chunk.uncompressedSize));
            return false;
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
            return false;
        }
        if (chunk.compressedSize > blobSize - chunk.compressedOffset) {
            makeError(err, kContext, kSolidReadFailed,
                      "Decompressor (chunk %d): Reading compressed data failed (Error: %d) : (off: %lld, size: "
                      "%lld, read: %lld)",
                      index, -11, static_cast<long long>(chunk.compressedOffset),
                      static_cast<long long>(chunk.compressedSize),
                      static_cast<long long>(blobSize - chunk.compressedOffset));
            return false;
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
            return false;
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
                return false;
            }
        }
    }

    // 2. The ranges must tile the output.
    total = 0;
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
        return false;
    }
    return true;
}

void StripedSolidDecompressor::stripedDecompressData(ErrorChain& err, SolidMemoryReader& reader,
                                                     std::unique_ptr<char[]>& output, int64_t& outputSize,
                                                     std::span<const SolidChunkEntry> chunks,
                                                     int64_t headerAreaSize, ProgressSink* sink) {
    err.reset();
    int64_t total = 0;
    if (!checkSolidChunkTable(err, chunks, headerAreaSize, reader.size, total)) return;
    static constexpr const char* kContext = "stripedDecompressData";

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

bool readSolidChunkTable(ErrorChain& err, const char* blob, int64_t size, std::vector<SolidChunkEntry>& chunks) {
    static constexpr const char* kContext = "decompressData";
    if (blob == nullptr || size < kSolidHeaderSize) {
        makeError(err, kContext, kSolidHeaderShort, "Could not read the zlib compression header!");
        return false;
    }
    const int32_t count = readI32(blob + 16);
    if (readI32(blob + 12) != kSolidMarker || count < 1 || count > kSolidMaxChunks) {
        makeError(err, kContext, kSolidHeaderInvalid, "Invalid zlib compression header!");
        return false;
    }
    const int64_t tableSize = kSolidChunkEntrySize * count;
    if (size - kSolidHeaderSize < tableSize) {
        makeError(err, kContext, kSolidHeaderShort, "Could not read the thread number info!");
        return false;
    }
    std::vector<SolidChunkEntry> table(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const char* entry = blob + kSolidHeaderSize + kSolidChunkEntrySize * i;
        table[static_cast<size_t>(i)] = {readI64(entry), readI64(entry + 8), readI64(entry + 16), readI64(entry + 24)};
    }
    chunks = std::move(table);
    return true;
}

void ZlibSolidDecompressor::decompressData(ErrorChain& err, const char* blob, int64_t size,
                                           std::unique_ptr<char[]>& output, int64_t& outputSize,
                                           ProgressSink* sink) {
    err.reset();
    std::vector<SolidChunkEntry> chunks;
    if (!readSolidChunkTable(err, blob, size, chunks)) return;
    const int64_t tableSize = kSolidChunkEntrySize * static_cast<int64_t>(chunks.size());
    const int64_t headerArea = kSolidHeaderSize + tableSize;
    SolidMemoryReader reader{blob, size, headerArea};
    stripedDecompressData(err, reader, output, outputSize, chunks, headerArea, sink);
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

// ---------------------------------------------------------------------------
// SolidChunkWindow

namespace {

// The output piece of a chunk inflated with zlib streaming.
constexpr int64_t kCursorPiece = int64_t{1} << 20;
// Input handed to zlib at a time; the pages before it are dropped as the
// stream moves on.
constexpr int64_t kCursorInput = int64_t{1} << 20;
// A chunk inflated in pieces keeps copies of its stream's state (about 40 KB
// each: zlib's state and its 32 KB window) at piece boundaries, at most this
// many per chunk, so that a read behind the stream starts from the nearest
// copy instead of the chunk's start: records read last to first then inflate
// each byte a bounded number of times, not once per read.
constexpr int64_t kCheckpointsPerChunk = 64;
// And at most this many in the whole window (about 6 MB).
constexpr int32_t kCheckpointsInWindow = 160;

}  // namespace

struct SolidChunkWindow::Slot {
    enum State : int32_t { kEmpty, kLoading, kReady, kFailed };
    int32_t rank = -1;  // the chunk it holds, in sequence order
    State state = kEmpty;
    int32_t pins = 0;
    int32_t code = 0;  // of a failed inflation
    std::unique_ptr<char[]> data;
};

// A chunk too large to hold whole: a zlib stream and the piece of output it
// made last, [pieceStart, pieceStart + pieceLength) of the chunk.
struct SolidChunkWindow::Cursor {
    // The stream's state once `position` bytes of the chunk were inflated.
    // zlib's state points back at its z_stream, so a checkpoint never moves.
    struct Checkpoint {
        int64_t position = 0;
        int64_t consumedIn = 0;
        z_stream stream{};
    };
    std::mutex mutex;
    z_stream stream{};
    bool open = false;
    bool ended = false;   // the stream's end was reached
    int64_t consumedIn = 0;  // compressed bytes handed to zlib so far
    int64_t pieceStart = 0;
    int64_t pieceLength = 0;
    std::unique_ptr<char[]> piece;
    int64_t spacing = 0;  // between checkpoints, a multiple of kCursorPiece
    std::vector<std::unique_ptr<Checkpoint>> checkpoints;  // by position
    // Frees the checkpoints; answers how many there were.
    int32_t dropCheckpoints() {
        for (const auto& checkpoint : checkpoints) inflateEnd(&checkpoint->stream);
        const auto count = static_cast<int32_t>(checkpoints.size());
        checkpoints.clear();
        checkpoints.shrink_to_fit();
        return count;
    }
    ~Cursor() {
        if (open) inflateEnd(&stream);
        (void)dropCheckpoints();
    }
};

SolidChunkWindow::SolidChunkWindow(std::unique_ptr<SolidDecompressor> codec, const char* blob, int64_t blobSize,
                                   std::vector<SolidChunkEntry> chunks, int64_t total, int64_t windowBytes,
                                   int32_t workers, bool releasePages)
    : codec_(std::move(codec)), blob_(blob), blobSize_(blobSize), chunks_(std::move(chunks)), total_(total),
      releasePages_(releasePages) {
    for (size_t g = 0; g < chunks_.size(); ++g) {
        if (chunks_[g].uncompressedSize > 0) order_.push_back(static_cast<int32_t>(g));
    }
    std::sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
        return chunks_[static_cast<size_t>(a)].uncompressedOffset < chunks_[static_cast<size_t>(b)].uncompressedOffset;
    });
    // A chunk more than half the window is inflated in pieces; the others
    // share buffers of the largest one's size. Those over a piece may also
    // be inflated in pieces for a record read in pieces (see read).
    const int64_t wholeLimit = std::max<int64_t>(windowBytes / 2, kCursorPiece);
    cursors_.resize(order_.size());
    pieceCursors_.resize(order_.size());
    unread_.resize(order_.size());
    verified_.assign(order_.size(), 0);
    touched_.assign(order_.size(), 0);
    for (size_t r = 0; r < order_.size(); ++r) {
        const SolidChunkEntry& chunk = chunks_[static_cast<size_t>(order_[r])];
        unread_[r] = chunk.uncompressedSize;
        const auto newCursor = [&] {
            auto cursor = std::make_unique<Cursor>();
            const int64_t pieces = (chunk.uncompressedSize + kCursorPiece - 1) / kCursorPiece;
            cursor->spacing = kCursorPiece * ((pieces + kCheckpointsPerChunk - 1) / kCheckpointsPerChunk);
            return cursor;
        };
        if (chunk.uncompressedSize > wholeLimit) {
            cursors_[r] = newCursor();
        } else {
            slotCapacity_ = std::max(slotCapacity_, chunk.uncompressedSize);
            if (chunk.uncompressedSize > kCursorPiece) pieceCursors_[r] = newCursor();
        }
    }
    if (slotCapacity_ > 0) {
        const int64_t fit = std::max<int64_t>(2, windowBytes / slotCapacity_);
        const int64_t wanted = std::max<int32_t>(workers, 1) + 1;
        const int64_t count = std::min<int64_t>({fit, wanted, static_cast<int64_t>(order_.size())});
        for (int64_t i = 0; i < count; ++i) slots_.push_back(std::make_unique<Slot>());
    }
}

SolidChunkWindow::~SolidChunkWindow() { stopReadAhead(); }

bool SolidChunkWindow::streamed(int32_t index) const {
    for (size_t r = 0; r < order_.size(); ++r)
        if (order_[r] == index) return cursors_[r] != nullptr;
    return false;
}

int32_t SolidChunkWindow::slotsInUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}

int32_t SolidChunkWindow::peakSlotsInUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peakInUse_;
}

int64_t SolidChunkWindow::inflations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inflations_;
}

int64_t SolidChunkWindow::inflatedBytes() const { return inflatedBytes_.load(std::memory_order_relaxed); }

int32_t SolidChunkWindow::rankOf(int64_t offset) const {
    // The last chunk that starts at or before `offset`.
    auto after = std::upper_bound(order_.begin(), order_.end(), offset, [&](int64_t value, int32_t index) {
        return value < chunks_[static_cast<size_t>(index)].uncompressedOffset;
    });
    return static_cast<int32_t>(after - order_.begin()) - 1;
}

void SolidChunkWindow::failure(ErrorChain& err, int32_t rank, int32_t code) const {
    const int32_t index = order_[static_cast<size_t>(rank)];
    const char* text = codec_->errorText(code);
    makeError(err, "stripedDecompressData", kSolidInflateFailed,
              "Decompressor (chunk %d) : Uncompressing data failed (size: %lld B; err: %d, msg: %s)", index,
              static_cast<long long>(chunks_[static_cast<size_t>(index)].compressedSize), code,
              text ? text : "<unknown>");
}

void SolidChunkWindow::dropPages(int64_t compressedOffset, int64_t compressedSize) const {
    if (!releasePages_ || compressedSize <= 0) return;
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(blob_ + compressedOffset);
    const uintptr_t begin = (from + page - 1) & ~(page - 1);
    const uintptr_t end = (from + static_cast<uintptr_t>(compressedSize)) & ~(page - 1);
    // The pages of a read-only file mapping: dropped from this process only,
    // the file's cache keeps them.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void SolidChunkWindow::dropChunkPages(int32_t index) {
    if (!releasePages_) return;
    // Dropping pages costs a call that stops every thread of the process
    // (the mapping's translations are flushed on each processor), so the
    // chunks inflated are collected and dropped a few megabytes at a time,
    // neighbours in one range.
    constexpr int64_t kDropBatch = int64_t{4} << 20;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // compressed offset, size
    {
        std::lock_guard<std::mutex> lock(dropMutex_);
        const SolidChunkEntry& chunk = chunks_[static_cast<size_t>(index)];
        undropped_.push_back({chunk.compressedOffset, chunk.compressedSize});
        undroppedBytes_ += chunk.compressedSize;
        if (undroppedBytes_ < kDropBatch) return;
        ranges.swap(undropped_);
        undroppedBytes_ = 0;
    }
    std::sort(ranges.begin(), ranges.end());
    size_t merged = 0;
    for (size_t k = 1; k < ranges.size(); ++k) {
        auto& last = ranges[merged];
        if (ranges[k].first == last.first + last.second) {
            last.second += ranges[k].second;
        } else {
            ranges[++merged] = ranges[k];
        }
    }
    ranges.resize(merged + 1);
    for (const auto& [offset, size] : ranges) dropPages(offset, size);
}

int32_t SolidChunkWindow::loadSlot(std::unique_lock<std::mutex>& lock, Slot& slot, int32_t rank) {
    if (slot.state == Slot::kEmpty || slot.rank < 0) {
        ++inUse_;
        peakInUse_ = std::max(peakInUse_, inUse_);
    }
    slot.rank = rank;
    slot.state = Slot::kLoading;
    slot.pins = 1;
    ++inflations_;
    lock.unlock();
    const int32_t code = inflateInto(slot, rank);
    lock.lock();
    slot.code = code;
    slot.state = code == 0 ? Slot::kReady : Slot::kFailed;
    if (code == 0) verified_[static_cast<size_t>(rank)] = 1;
    return code;
}

int32_t SolidChunkWindow::inflateInto(Slot& slot, int32_t rank) {
    const SolidChunkEntry& chunk = chunks_[static_cast<size_t>(order_[static_cast<size_t>(rank)])];
    if (!slot.data) {
        slot.data.reset(new (std::nothrow) char[static_cast<size_t>(slotCapacity_)]);
        if (!slot.data) return -4;
        prefaultBuffer(slot.data.get(), slotCapacity_);
    }
    int64_t length = chunk.uncompressedSize;
    const int32_t result =
        codec_->decompressChunk(slot.data.get(), length, blob_ + chunk.compressedOffset, chunk.compressedSize);
    inflatedBytes_.fetch_add(chunk.uncompressedSize, std::memory_order_relaxed);
    dropChunkPages(order_[static_cast<size_t>(rank)]);
    if (result != 0) return result;
    return length == chunk.uncompressedSize ? 0 : -3;
}

SolidChunkWindow::Slot* SolidChunkWindow::victimFor(int32_t rank, bool evictAhead) {
    // Distances count from the front of the reads (the chunk first read
    // last), or from `rank` before any read. Lower is better, by tier:
    // empty; read through or failed; out of the window's reach on either
    // side (furthest first), which a pass in order does not come back to or
    // get to before the buffer is wanted again; in the index walk, which
    // never goes back, any chunk behind it. A chunk behind the front with
    // bytes left is kept otherwise: a slower reader is still in it, and
    // inflating it again costs more than any read-ahead gains. Only when
    // `evictAhead` (a read needs a chunk now): ahead within reach, then
    // behind, furthest first.
    constexpr int32_t kTier = 4 * kSolidMaxChunks;
    const int32_t base = position_ >= 0 ? position_ : rank;
    const int32_t reach = slotCount();
    const bool walking = aheadRunning_ > 0;
    Slot* best = nullptr;
    int32_t bestScore = 0;
    for (const auto& owned : slots_) {
        Slot* slot = owned.get();
        if (slot->pins > 0 || slot->state == Slot::kLoading) continue;
        int32_t score;
        if (slot->state == Slot::kEmpty || slot->rank < 0) {
            score = 0;
        } else if (unread_[static_cast<size_t>(slot->rank)] == 0 || slot->state == Slot::kFailed) {
            score = kTier;
        } else {
            const int32_t behind = (base - slot->rank) * direction_;
            const int32_t distance = slot->rank > base ? slot->rank - base : base - slot->rank;
            if (distance >= reach || (walking && behind > 0)) {
                score = 3 * kTier - distance;
            } else if (evictAhead && behind <= 0) {
                score = 4 * kTier - distance;
            } else if (evictAhead) {
                score = 5 * kTier - distance;
            } else {
                continue;
            }
        }
        if (best == nullptr || score < bestScore) {
            best = slot;
            bestScore = score;
        }
    }
    return best;
}

SolidChunkWindow::Slot* SolidChunkWindow::holderOf(int32_t rank) const {
    for (const auto& slot : slots_)
        if (slot->rank == rank && slot->state != Slot::kEmpty) return slot.get();
    return nullptr;
}

int32_t SolidChunkWindow::nextToInflate(int32_t rank) const {
    if (direction_ == 0) return -1;
    const auto count = static_cast<int32_t>(order_.size());
    for (int32_t step = 1; step < slotCount(); ++step) {
        const int32_t ahead = rank + direction_ * step;
        if (ahead < 0 || ahead >= count) return -1;
        const auto at = static_cast<size_t>(ahead);
        if (cursors_[at] || unread_[at] == 0 || holderOf(ahead) != nullptr) continue;
        return ahead;
    }
    return -1;
}

bool SolidChunkWindow::noteRead(int32_t rank, bool continues) {
    if (aheadRunning_ > 0) return false;  // the index walk moves the position itself
    char& touched = touched_[static_cast<size_t>(rank)];
    if (touched) return false;
    touched = 1;
    // A record over several chunks is read front to back even when the
    // records are taken last to first: its later chunks leave the front of
    // the reads and their direction as they are.
    if (continues) return true;
    if (position_ >= 0 && rank != position_) direction_ = rank > position_ ? 1 : -1;
    position_ = rank;
    return true;
}

SolidChunkWindow::Slot* SolidChunkWindow::acquire(ErrorChain& err, int32_t rank, bool continues) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool firstRead = noteRead(rank, continues);
    for (;;) {
        Slot* holding = holderOf(rank);
        if (holding != nullptr && holding->state == Slot::kReady) {
            ++holding->pins;
            // The first reader of a chunk inflates the next one the reads
            // will need meanwhile, so that readers in order find it ready.
            if (firstRead) inflateAhead(lock);
            return holding;
        }
        if (holding != nullptr && holding->state == Slot::kFailed) {
            failure(err, rank, holding->code);
            return nullptr;
        }
        if (holding != nullptr) {
            // Another thread inflates the chunk: meanwhile this one inflates
            // the next chunk the reads will need, if a buffer is free.
            if (inflateAhead(lock)) continue;
            ++waiters_;
            changed_.wait(lock);
            --waiters_;
            continue;
        }
        Slot* target = victimFor(rank, true);
        if (target == nullptr) {
            // Every buffer is pinned or loading: the next one let go is taken.
            ++waiters_;
            ++victimWaiters_;
            changed_.wait(lock);
            --victimWaiters_;
            --waiters_;
            continue;
        }
        const int32_t code = loadSlot(lock, *target, rank);
        if (waiters_ > 0) changed_.notify_all();
        if (code != 0) {
            target->pins = 0;
            failure(err, rank, code);
            return nullptr;
        }
        return target;
    }
}

bool SolidChunkWindow::inflateAhead(std::unique_lock<std::mutex>& lock) {
    if (aheadRunning_ > 0) return false;  // the index walk has its own read-ahead
    const int32_t ahead = position_ >= 0 ? nextToInflate(position_) : -1;
    if (ahead < 0) return false;
    Slot* spare = victimFor(position_, false);
    if (spare == nullptr) return false;
    (void)loadSlot(lock, *spare, ahead);  // a failure is reported by the read that needs the chunk
    spare->pins = 0;
    if (waiters_ > 0) changed_.notify_all();
    return true;
}

bool SolidChunkWindow::releaseSlot(Slot* slot, int64_t consumed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (consumed > 0) {
        int64_t& unread = unread_[static_cast<size_t>(slot->rank)];
        unread = consumed >= unread ? 0 : unread - consumed;
    }
    --slot->pins;
    if (slot->pins > 0) return false;
    bool freed = false;
    if (slot->rank >= 0 && unread_[static_cast<size_t>(slot->rank)] == 0) {
        // Every byte of the chunk was read: its buffer is free for the next
        // chunk now. The buffer itself is kept: allocating and freeing one
        // per chunk leaves the allocator's heaps fragmented and growing.
        slot->rank = -1;
        slot->state = Slot::kEmpty;
        --inUse_;
        freed = true;
    }
    // A buffer given back may take another chunk; one let go matters only
    // to reads that found every buffer pinned. Waking every waiter on each
    // read instead would have the read-ahead threads fight the reader for
    // the lock on every record.
    if ((freed && waiters_ > 0) || victimWaiters_ > 0) changed_.notify_all();
    if (freed && aheadWaiters_ > 0) aheadChanged_.notify_one();
    return freed;
}

bool SolidChunkWindow::countConsumed(int32_t rank, int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t& unread = unread_[static_cast<size_t>(rank)];
    const bool wasUnread = unread > 0;
    unread = bytes >= unread ? 0 : unread - bytes;
    return wasUnread && unread == 0;
}

bool SolidChunkWindow::readStreamed(ErrorChain& err, Cursor& cursor, int32_t rank, int64_t offset, int64_t length,
                                    char* destination) {
    const SolidChunkEntry& chunk = chunks_[static_cast<size_t>(order_[static_cast<size_t>(rank)])];
    std::lock_guard<std::mutex> lock(cursor.mutex);
    auto restart = [&]() -> int32_t {
        if (!cursor.piece) {
            cursor.piece.reset(new (std::nothrow) char[static_cast<size_t>(kCursorPiece)]);
            if (!cursor.piece) return -4;
        }
        if (cursor.open) {
            if (inflateReset(&cursor.stream) != Z_OK) return -3;
        } else {
            cursor.stream = z_stream{};
            if (inflateInit(&cursor.stream) != Z_OK) return -4;
            cursor.open = true;
        }
        // inflateReset leaves the input as it was: the chunk is read again
        // from its start.
        cursor.stream.avail_in = 0;
        cursor.stream.next_in = nullptr;
        cursor.ended = false;
        cursor.consumedIn = 0;
        cursor.pieceStart = 0;
        cursor.pieceLength = 0;
        return 0;
    };
    // The next piece after the current one.
    auto advance = [&]() -> int32_t {
        const int64_t start = cursor.pieceStart + cursor.pieceLength;
        const int64_t want = std::min(kCursorPiece, chunk.uncompressedSize - start);
        cursor.stream.next_out = reinterpret_cast<Bytef*>(cursor.piece.get());
        cursor.stream.avail_out = static_cast<uInt>(want);
        while (cursor.stream.avail_out > 0) {
            if (cursor.ended) return -3;  // the stream ended short of the chunk's size
            if (cursor.stream.avail_in == 0) {
                const int64_t left = chunk.compressedSize - cursor.consumedIn;
                if (left <= 0) return -3;
                const int64_t give = std::min(kCursorInput, left);
                cursor.stream.next_in =
                    reinterpret_cast<Bytef*>(const_cast<char*>(blob_ + chunk.compressedOffset + cursor.consumedIn));
                cursor.stream.avail_in = static_cast<uInt>(give);
                dropPages(chunk.compressedOffset, cursor.consumedIn);
                cursor.consumedIn += give;
            }
            const int result = inflate(&cursor.stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                cursor.ended = true;
            } else if (result == Z_MEM_ERROR) {
                return -4;
            } else if (result != Z_OK) {
                return -3;
            }
        }
        cursor.pieceStart = start;
        cursor.pieceLength = want;
        inflatedBytes_.fetch_add(want, std::memory_order_relaxed);
        if (start + want < chunk.uncompressedSize && (start + want) % cursor.spacing == 0 &&
            (cursor.checkpoints.empty() || cursor.checkpoints.back()->position < start + want)) {
            // Best effort: without room or memory the reads behind it start
            // further back.
            if (checkpoints_.fetch_add(1, std::memory_order_relaxed) < kCheckpointsInWindow) {
                auto checkpoint = std::unique_ptr<Cursor::Checkpoint>(new (std::nothrow) Cursor::Checkpoint);
                if (checkpoint && inflateCopy(&checkpoint->stream, &cursor.stream) == Z_OK) {
                    checkpoint->position = start + want;
                    checkpoint->consumedIn = cursor.consumedIn;
                    cursor.checkpoints.push_back(std::move(checkpoint));
                } else {
                    checkpoints_.fetch_sub(1, std::memory_order_relaxed);
                }
            } else {
                checkpoints_.fetch_sub(1, std::memory_order_relaxed);
            }
        }
        if (start + want == chunk.uncompressedSize) {
            // The chunk's last byte: the stream must end here, with nothing
            // more to give.
            while (!cursor.ended) {
                char extra = 0;
                if (cursor.stream.avail_in == 0) {
                    const int64_t left = chunk.compressedSize - cursor.consumedIn;
                    if (left <= 0) return -3;
                    const int64_t give = std::min(kCursorInput, left);
                    cursor.stream.next_in = reinterpret_cast<Bytef*>(
                        const_cast<char*>(blob_ + chunk.compressedOffset + cursor.consumedIn));
                    cursor.stream.avail_in = static_cast<uInt>(give);
                    cursor.consumedIn += give;
                }
                cursor.stream.next_out = reinterpret_cast<Bytef*>(&extra);
                cursor.stream.avail_out = 1;
                const int result = inflate(&cursor.stream, Z_NO_FLUSH);
                if (cursor.stream.avail_out == 0) return -5;  // more output than the chunk's size
                if (result == Z_STREAM_END) {
                    cursor.ended = true;
                } else if (result != Z_OK) {
                    return result == Z_MEM_ERROR ? -4 : -3;
                }
            }
            dropPages(chunk.compressedOffset, chunk.compressedSize);
            std::lock_guard<std::mutex> windowLock(mutex_);
            verified_[static_cast<size_t>(rank)] = 1;
        }
        return 0;
    };
    // Goes on from the checkpoint nearest before `position`: the stream's
    // state as it was there. False when there is none.
    auto resume = [&](int64_t position) -> int32_t {
        auto after = std::upper_bound(cursor.checkpoints.begin(), cursor.checkpoints.end(), position,
                                      [](int64_t value, const auto& c) { return value < c->position; });
        if (after == cursor.checkpoints.begin()) return 1;
        Cursor::Checkpoint& checkpoint = **(after - 1);
        // Nothing gained where the stream is already at or past it.
        if (cursor.open && position >= cursor.pieceStart && checkpoint.position <= cursor.pieceStart + cursor.pieceLength) {
            return 1;
        }
        if (!cursor.piece) {
            cursor.piece.reset(new (std::nothrow) char[static_cast<size_t>(kCursorPiece)]);
            if (!cursor.piece) return -4;
        }
        if (cursor.open) {
            inflateEnd(&cursor.stream);
            cursor.open = false;
        }
        if (inflateCopy(&cursor.stream, &checkpoint.stream) != Z_OK) return -4;
        cursor.open = true;
        cursor.ended = false;
        cursor.consumedIn = checkpoint.consumedIn;
        cursor.pieceStart = checkpoint.position;
        cursor.pieceLength = 0;
        return 0;
    };
    int64_t within = offset - chunk.uncompressedOffset;
    int64_t done = 0;
    {
        int32_t code = resume(within);
        if (code == 1) code = !cursor.open || within < cursor.pieceStart ? restart() : 0;
        if (code != 0) {
            failure(err, rank, code);
            return false;
        }
    }
    while (done < length) {
        const int64_t pieceEnd = cursor.pieceStart + cursor.pieceLength;
        if (within >= cursor.pieceStart && within < pieceEnd) {
            const int64_t take = std::min(length - done, pieceEnd - within);
            if (destination != nullptr) std::memcpy(destination + done, cursor.piece.get() + (within - cursor.pieceStart), static_cast<size_t>(take));
            done += take;
            within += take;
            continue;
        }
        const int32_t code = advance();
        if (code != 0) {
            // The stream is in no state to go on: the next read starts over.
            cursor.pieceStart = 0;
            cursor.pieceLength = 0;
            (void)inflateReset(&cursor.stream);
            cursor.stream.avail_in = 0;
            cursor.consumedIn = 0;
            cursor.ended = false;
            failure(err, rank, code);
            return false;
        }
    }
    return true;
}

bool SolidChunkWindow::read(ErrorChain& err, int64_t offset, int64_t length, char* destination, bool consume,
                            bool continues, bool inPieces) {
    int64_t done = 0;
    while (done < length) {
        const int64_t at = offset + done;
        const int32_t rank = rankOf(at);
        if (rank < 0) {
            makeError(err, "stripedDecompressData", kSolidSizeMismatch,
                      "Offset %lld lies outside the %lld inflated bytes", static_cast<long long>(at),
                      static_cast<long long>(total_));
            return false;
        }
        const SolidChunkEntry& chunk = chunks_[static_cast<size_t>(order_[static_cast<size_t>(rank)])];
        const int64_t within = at - chunk.uncompressedOffset;
        const int64_t take = std::min(length - done, chunk.uncompressedSize - within);
        if (take <= 0) {
            makeError(err, "stripedDecompressData", kSolidSizeMismatch,
                      "Offset %lld lies outside the %lld inflated bytes", static_cast<long long>(at),
                      static_cast<long long>(total_));
            return false;
        }
        Cursor* cursor = cursors_[static_cast<size_t>(rank)].get();
        if (cursor == nullptr && inPieces && pieceCursors_[static_cast<size_t>(rank)]) {
            // A record read in pieces goes through its chunk in order: unless
            // the chunk is in a buffer already, it is inflated in pieces as
            // the record is read, and takes no buffer. Readers of large
            // records in different chunks would otherwise take each other's
            // buffers and inflate their chunks again for every piece.
            std::lock_guard<std::mutex> lock(mutex_);
            if (holderOf(rank) == nullptr) cursor = pieceCursors_[static_cast<size_t>(rank)].get();
        }
        if (cursor != nullptr) {
            if (!readStreamed(err, *cursor, rank, at, take, destination + done)) return false;
            if (consume && countConsumed(rank, take)) {
                releaseChunkCursors(rank);
            } else if (within + take == chunk.uncompressedSize) {
                // The reader leaves the chunk at its end; what is left of it
                // lies behind, where a later read goes on from a copy of the
                // stream's state.
                releaseCursor(*cursor, false);
            }
        } else {
            Slot* slot = acquire(err, rank, continues || done > 0);
            if (slot == nullptr) return false;
            std::memcpy(destination + done, slot->data.get() + within, static_cast<size_t>(take));
            if (releaseSlot(slot, consume ? take : 0)) {
                releaseChunkCursors(rank);
                // The reads went past a chunk: its buffer takes the next
                // chunk they will need.
                std::unique_lock<std::mutex> lock(mutex_);
                (void)inflateAhead(lock);
            }
        }
        done += take;
    }
    return true;
}

namespace {

// Chunks of a window inflated by a parallel run, one acquire each.
class WindowPrefetch : public ZUtils::ParallelThreadProcedure {
public:
    explicit WindowPrefetch(std::function<void()> work) : work_(std::move(work)) {}
    void run(std::atomic<int32_t>*, std::atomic<int32_t>*, int32_t, int32_t) override { work_(); }
    const char* getName() const override { return "SolidPrefetch"; }

private:
    std::function<void()> work_;
};

}  // namespace

void SolidChunkWindow::prefetch(int64_t offset) {
    const int32_t first = rankOf(offset);
    if (first < 0 || slots_.empty()) return;
    std::vector<int32_t> wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int32_t last = std::min<int32_t>(first + slotCount() - 1, static_cast<int32_t>(order_.size()) - 1);
        for (int32_t rank = first; rank <= last; ++rank) {
            if (cursors_[static_cast<size_t>(rank)] || verified_[static_cast<size_t>(rank)]) continue;
            bool present = false;
            for (const auto& slot : slots_)
                if (slot->rank == rank && slot->state != Slot::kEmpty) present = true;
            if (!present) wanted.push_back(rank);
        }
    }
    // Inflated in batches: once the chunk at `offset` is missing or half the
    // chunks ahead are; a single chunk the read inflates itself.
    if (wanted.size() < 2 || (wanted.front() != first && wanted.size() * 2 < slots_.size())) return;
    std::atomic<size_t> next{0};
    WindowPrefetch work([&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= wanted.size()) return;
            ErrorChain ignored;
            if (Slot* slot = acquire(ignored, wanted[i])) (void)releaseSlot(slot, 0);
        }
    });
    const auto threads = static_cast<int32_t>(std::min<size_t>(wanted.size(), 16));
    if (getSharedThreadManager()->runParallel(threads, &work, nullptr, 0) != 0) {
        // No workers to be had: the reads inflate what they need.
    }
}

bool SolidChunkWindow::verifyRest(ErrorChain& err) {
    flushMarks();
    for (int32_t rank = 0; rank < static_cast<int32_t>(order_.size()); ++rank) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (verified_[static_cast<size_t>(rank)]) continue;
        }
        const SolidChunkEntry& chunk = chunks_[static_cast<size_t>(order_[static_cast<size_t>(rank)])];
        if (cursors_[static_cast<size_t>(rank)]) {
            // The last byte is read through the whole stream, which checks its end.
            char last = 0;
            const int64_t lastByte = chunk.uncompressedOffset + chunk.uncompressedSize - 1;
            if (!readStreamed(err, *cursors_[static_cast<size_t>(rank)], rank, lastByte, 1, &last)) return false;
            continue;
        }
        prefetch(chunk.uncompressedOffset);
        Slot* slot = acquire(err, rank);
        if (slot == nullptr) return false;
        (void)releaseSlot(slot, 0);
    }
    return true;
}

void SolidChunkWindow::startPass() {
    flushMarks();
    walkRank_ = -1;
    releaseCursors();
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = -1;
    nextAhead_ = 0;
    direction_ = 0;
    std::fill(touched_.begin(), touched_.end(), 0);
}

void SolidChunkWindow::releaseCursors() {
    for (size_t rank = 0; rank < cursors_.size(); ++rank) releaseChunkCursors(static_cast<int32_t>(rank));
}

void SolidChunkWindow::releaseChunkCursors(int32_t rank) {
    // Read through: the piece, stream and checkpoints make room for other
    // chunks' (a later read starts the chunk over).
    for (const auto* cursors : {&cursors_, &pieceCursors_}) {
        if (const auto& cursor = (*cursors)[static_cast<size_t>(rank)]) releaseCursor(*cursor);
    }
}

void SolidChunkWindow::releaseCursor(Cursor& cursor, bool checkpoints) {
    std::lock_guard<std::mutex> cursorLock(cursor.mutex);
    cursor.piece.reset();
    if (cursor.open) inflateEnd(&cursor.stream);
    if (checkpoints) checkpoints_.fetch_sub(cursor.dropCheckpoints(), std::memory_order_relaxed);
    cursor.open = false;
    cursor.pieceStart = 0;
    cursor.pieceLength = 0;
}

class SolidChunkWindow::ReadAhead : public ZUtils::ThreadProcedure {
public:
    explicit ReadAhead(SolidChunkWindow& window) : window_(window) {}
    void run(void*) override { window_.readAheadLoop(); }
    const char* getName() const override { return "SolidReadAhead"; }

private:
    SolidChunkWindow& window_;
};

void SolidChunkWindow::startReadAhead() {
    if (slots_.size() < 2) return;
    {
        // The index walk reads the sequence front to back.
        std::lock_guard<std::mutex> lock(mutex_);
        direction_ = 1;
    }
    if (!readAhead_) readAhead_ = std::make_unique<ReadAhead>(*this);
    const auto threads = static_cast<int32_t>(slots_.size()) - 1;
    for (int32_t i = 0; i < threads; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++aheadRunning_;
        }
        if (getSharedThreadManager()->startProcedure(readAhead_.get(), nullptr) != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            --aheadRunning_;
            break;  // the reader inflates what it needs itself
        }
    }
}

void SolidChunkWindow::moveTo(int64_t offset) {
    const int32_t rank = rankOf(offset);
    // Called for every record: the lock only when the walk enters a chunk.
    if (rank == walkRank_) return;
    walkRank_ = rank;
    std::lock_guard<std::mutex> lock(mutex_);
    if (rank <= position_) return;
    // Each chunk the walk moves on lets the read-ahead start one more: as
    // many threads are woken, not all of them, so that they do not queue
    // for the lock in front of the walk.
    const int32_t moved = position_ < 0 ? slotCount() : rank - position_;
    position_ = rank;
    nextAhead_ = std::max(nextAhead_, rank);
    if (aheadWaiters_ == 0) return;
    if (moved > 1) {
        aheadChanged_.notify_all();
    } else {
        aheadChanged_.notify_one();
    }
}

void SolidChunkWindow::stopReadAhead() {
    flushMarks();
    walkRank_ = -1;
    std::unique_lock<std::mutex> lock(mutex_);
    if (aheadRunning_ == 0) return;
    stopAhead_ = true;
    aheadChanged_.notify_all();
    ++waiters_;
    changed_.wait(lock, [&] { return aheadRunning_ == 0; });
    --waiters_;
    stopAhead_ = false;
}

void SolidChunkWindow::readAheadLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto count = static_cast<int32_t>(order_.size());
    for (;;) {
        // The next chunk within the window ahead of the reader, and a buffer
        // behind the reader (or free) to inflate it into.
        Slot* target = nullptr;
        int32_t rank = -1;
        while (!stopAhead_) {
            while (nextAhead_ < count && nextAhead_ < position_ + slotCount()) {
                const int32_t candidate = nextAhead_;
                bool present = cursors_[static_cast<size_t>(candidate)] != nullptr;
                for (const auto& slot : slots_)
                    if (slot->rank == candidate && slot->state != Slot::kEmpty) present = true;
                if (!present) break;
                ++nextAhead_;
            }
            if (nextAhead_ >= count) break;
            if (nextAhead_ < position_ + slotCount()) {
                target = victimFor(position_, false);
                if (target != nullptr) {
                    rank = nextAhead_++;
                    break;
                }
            }
            ++aheadWaiters_;
            aheadChanged_.wait(lock);
            --aheadWaiters_;
        }
        if (target == nullptr) break;
        (void)loadSlot(lock, *target, rank);
        target->pins = 0;
        if (waiters_ > 0) changed_.notify_all();
    }
    --aheadRunning_;
    changed_.notify_all();
}

void SolidChunkWindow::markRead(int64_t offset, int64_t length) {
    while (length > 0) {
        const int32_t rank = rankOf(offset);
        if (rank < 0) return;
        const SolidChunkEntry& chunk = chunks_[static_cast<size_t>(order_[static_cast<size_t>(rank)])];
        const int64_t take = std::min(length, chunk.uncompressedOffset + chunk.uncompressedSize - offset);
        if (take <= 0) return;
        // Summed per chunk and counted once the walk leaves it, rather
        // than under the lock for every record.
        if (rank != markRank_) {
            flushMarks();
            markRank_ = rank;
        }
        markBytes_ += take;
        offset += take;
        length -= take;
    }
}

void SolidChunkWindow::flushMarks() {
    if (markRank_ >= 0 && markBytes_ > 0) countConsumed(markRank_, markBytes_);
    markRank_ = -1;
    markBytes_ = 0;
}
