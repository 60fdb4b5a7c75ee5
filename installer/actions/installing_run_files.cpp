// The file loop of the installing run (installing_run_internal.h).
//
// Two stages that overlap. The planning stage walks the file records in
// order on the calling thread: conditions, skips and filters, the
// destination, its directories (DIR records; each directory is made and
// checked once), the FILE record and the cleanup-log entry. Planned files
// are handed to worker threads in batches once their records are synced;
// the workers run the content stage (extract, compare, write) while the
// calling thread plans on and takes the finished files in order: it makes
// the backups (the archive is written in file order), sets the executable
// permission, reports progress and log lines and prints the log lines the
// workers collected. At most kJobsInFlight files (kUnsyncedJobsInFlight when
// only unpacking) are planned ahead, so the memory of a run does not grow
// with its payload; once that many are, the calling thread takes in one file
// for each file it plans, so the workers always have the files of the window
// ahead to work on, and a large file is inflated and written in pieces. The
// small records of a batch are read from the payload file together
// (BatchRead). The action log, the archive, the UI and the debug log come
// out in the same order whatever the number of workers. A file whose target
// an earlier file of the run wrote starts only once the files before it
// are finished.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/hash.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/string_buffer.h"
#include "foundation/system_info.h"
#include "foundation/text_utils.h"
#include "foundation/threads.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installing_run_internal.h"
#include "installer/core/path_safety.h"
#include "installer/core/installer.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/solid_stream.h"
#include "platform/copy_file.h"

namespace {

constexpr int64_t kWholeReadLimit = int64_t{1} << 30;
constexpr int32_t kExpandBufferSize = 8192;
// A file larger than this, read from the payload file on demand, is inflated
// and written in pieces instead of being held whole, so that the memory of a
// run depends on the files in flight, not on their sizes.
constexpr int64_t kWholeFileBound = int64_t{1} << 20;
// A file waiting for its backup keeps its content only up to this size; a
// larger one read on demand is inflated once more for the write.
constexpr int64_t kHeldContentBound = int64_t{64} << 10;
// How many planned files may wait to be taken in by the calling thread; once
// reached, it takes finished files in until half are left.
constexpr size_t kJobsInFlight = 256;
// Unpack-only holds no content for a backup: a planned file costs its job
// alone (a few hundred bytes, a megabyte or so for the window). The window is
// wider, so that a worker the system puts aside (a loaded machine) while it
// holds the oldest file does not leave the others without work once the
// calling thread has planned the window full and waits for that file: the
// others go on through what a few time slices of the system let them do.
constexpr size_t kUnsyncedJobsInFlight = 4096;
// Run as root or unpacking, the most destination directories held open at
// once: half the descriptors the process may open, so that the files in
// flight keep theirs. Beyond it the files in flight are finished and the
// directories let go (each is then opened again when a later file needs it).
size_t heldDirectoryLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    return std::max<size_t>(64, static_cast<size_t>(limit.rlim_cur / 2));
}
// The planned files handed to the workers at once (their records are synced
// first): the first batch small, so the workers start early, then growing.
constexpr size_t kFirstBatch = 8;
constexpr size_t kLargestBatch = 128;
// Without records to sync (unpack-only) a batch costs nothing but the
// hand-off: smaller batches keep the workers' queue from running dry while
// the calling thread plans the next one.
constexpr size_t kLargestUnsyncedBatch = 32;
// Installing, how many of the files after one that needs a new directory
// are looked at for theirs, whose records then go to disk with its record.
constexpr int32_t kFilesLookedAhead = 256;
// The file the calling thread takes in is always handed out already.
static_assert(kLargestBatch < kJobsInFlight && kLargestUnsyncedBatch < kJobsInFlight &&
              kJobsInFlight <= kUnsyncedJobsInFlight);

// Where a file's content stage stands.
enum JobState : int32_t {
    kJobQueued = 0,
    kJobNeedsBackup = 1,  // compared; waits for the calling thread's backup
    kJobDone = 2,
};

// A hash of texts that looks a std::string key up by a string_view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The stored bytes of the small records of one batch of planned files, read
// from the payload file in one piece when the first of them is needed, not
// with one read per file: the records of files planned one after the other
// mostly lie one after the other. Shared by the batch's jobs; the bytes go
// with the last job that still needs them.
class BatchRead {
public:
    // Covers bytes [begin, end) of `blob`, which is read on demand.
    BatchRead(const PayloadBlob& blob, int64_t begin, int64_t end) : blob_(blob), begin_(begin), end_(end) {}

    // The `length` bytes at `offset` of `blob`, read with the batch's other
    // records the first time any is asked for; null when the piece does not
    // cover them or could not be read (the caller then reads them on its own
    // and reports a failure there).
    const char* bytes(const PayloadBlob& blob, int64_t offset, int64_t length) {
        if (&blob != &blob_ || offset < begin_ || offset > end_ || length > end_ - offset) return nullptr;
        std::call_once(read_, [this] {
            std::unique_ptr<char[]> piece(new (std::nothrow) char[static_cast<size_t>(end_ - begin_)]);
            if (piece && readBlobBytes(blob_, begin_, piece.get(), end_ - begin_)) piece_ = std::move(piece);
        });
        return piece_ ? piece_.get() + (offset - begin_) : nullptr;
    }

private:
    const PayloadBlob& blob_;
    const int64_t begin_;
    const int64_t end_;
    std::once_flag read_;
    std::unique_ptr<char[]> piece_;  // set once by the first caller
};

// The most bytes of the payload file one batch reads at once (its small
// records and the headers between them).
constexpr int64_t kBatchReadBytes = int64_t{256} << 10;

// One planned file.
struct FileJob {
    int32_t index = 0;  // in the installer's file array
    FileRecord file;  // a copy: the list hands its records out as values
    std::string target;
    // Where the file is reached for every change: run as root, the target's
    // name in the directory held open since it was checked
    // ("/proc/self/fd/N/name"), so a folder swapped for a link since then is
    // never followed; else the target itself.
    std::string at;
    // Unpack-only: the destination directory held open by the planning
    // thread (-1: none), and where the target's own name starts in `target`.
    // A new file is made relative to it, so the kernel does not walk the
    // whole path again for each file.
    int directory = -1;
    size_t leaf = 0;
    bool expand = false;

    std::atomic<int32_t> state{kJobQueued};
    // Its place in the order in which the jobs were handed to the workers.
    uint64_t sequence = 0;
    // Nothing stood at the target when it was planned (and no earlier file
    // of the run writes it): a tree file is then copied straight to its name.
    bool absentWhenPlanned = false;
    // The O_EXCL creation at the target's name was tried (createNew).
    bool triedCreate = false;
    bool existed = false;
    bool failed = false;
    bool dropped = false;  // skipped without a log line (missing or unreadable content)
    bool errorFlag = false;
    // Its CREATE record is written once the file was replaced (a file that
    // stood at the target and is replaced without a saved copy).
    bool recordAfterWrite = false;
    std::string reason;  // the system's reason of a failed write, for the failure line
    std::vector<std::string> logs;  // debug-log lines, printed in order by the calling thread

    // Held while a backup is pending: the content to write (or, for a tree
    // copy, the source path) and its archive check sum.
    std::unique_ptr<char[]> owned;
    const char* data = nullptr;
    int64_t size = 0;
    std::string sourcePath;
    uint32_t checksum = 0;
    // A large file read on demand (kWholeFileBound) or one whose content is
    // not held while it waits: its record, streamed again for the write.
    const PayloadBlob* blob = nullptr;
    int32_t record = -1;
    // Its record in the payload image when planBatchRead looked it up (the
    // first two files of a batch; `looked` false: not looked up yet), and
    // the batch's read that may hold its stored bytes.
    const PayloadBlob* sourceBlob = nullptr;
    int32_t sourceRecord = -1;
    bool looked = false;
    std::shared_ptr<BatchRead> batchRead;
};

void addLog(FileJob& job, const char* format, ...) ZYNDO_PRINTF(2, 3);
void addLog(FileJob& job, const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    job.logs.emplace_back(line);
}

std::string hexDigest(const uint8_t digest[16]) {
    char storage[33];
    StringBuffer text(storage, sizeof storage, 0);
    return std::string(text.appendEncoded(digest, 16, 0).view());
}

// Writes the pieces of one file on a thread of its own while the caller
// produces the next ones (a large file is inflated and written at once).
// Each piece is copied into one of two buffers, so the caller may reuse its
// own at once. Without a thread to be had the pieces are written by the
// caller. Not shared: one producer, one file.
class OverlappedWriter {
public:
    explicit OverlappedWriter(int fd) : fd_(fd) {
        try {
            thread_ = std::thread([this] { drain(); });
        } catch (const std::system_error&) {
        }
    }
    ~OverlappedWriter() { (void)finish(); }
    OverlappedWriter(const OverlappedWriter&) = delete;
    OverlappedWriter& operator=(const OverlappedWriter&) = delete;

    // Hands on `size` bytes; false once a write failed (error() says why).
    bool put(const char* data, size_t size) {
        if (!thread_.joinable()) {
            if (error_ == 0 && !writeAll(fd_, data, size)) error_ = errno != 0 ? errno : EIO;
            return error_ == 0;
        }
        Slot& slot = slots_[produced_ % 2];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !slot.full || error_ != 0; });
            if (error_ != 0) return false;
        }
        // The writer does not touch an empty slot.
        slot.bytes.assign(data, data + size);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.full = true;
            ++produced_;
        }
        changed_.notify_one();
        return true;
    }

    // Waits for every piece to be written; true when all were.
    bool finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ended_ = true;
            }
            changed_.notify_one();
            thread_.join();
        }
        return error_ == 0;
    }

    // The errno of the failed write, 0 while none failed.
    int error() const { return error_; }

private:
    struct Slot {
        std::vector<char> bytes;
        bool full = false;
    };

    void drain() {
        uint64_t written = 0;
        for (;;) {
            Slot& slot = slots_[written % 2];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return slot.full || ended_; });
                if (!slot.full) return;
            }
            const bool ok = writeAll(fd_, slot.bytes.data(), slot.bytes.size());
            const int error = ok ? 0 : (errno != 0 ? errno : EIO);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.full = false;
                ++written;
                if (!ok) error_ = error;
            }
            changed_.notify_one();
            if (!ok) return;
        }
    }

    const int fd_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Slot slots_[2];
    uint64_t produced_ = 0;
    bool ended_ = false;
    int error_ = 0;  // written under mutex_ by the writer; read by the caller after a wait or the join
};

// The content stage of one file, on whichever thread runs it.
class ContentStage {
public:
    explicit ContentStage(InstallRun& run)
        : run_(run),
          installer_(run.installer),
          verbose_(run.installer.getVerbosity() > 2),
          tree_(run.installer.initType == kInitDirectoryTree),
          image_(dynamic_cast<DecompressManager*>(run.installer.fileManager)) {
        hasOriginalUser_ = readOriginalUserId(originalUser_);
    }

    // Up to the point where a backup is needed (the job then waits for the
    // calling thread) or to the end.
    void begin(FileJob& job) {
        if (tree_ && !job.expand) {
            beginTreeCopy(job);
        } else {
            beginExtraction(job);
        }
    }

    // Calling thread, before `jobs` (in file order) are handed out: when the
    // records of the first two files lie next to each other in the payload
    // file, the files are taken to follow the records (forwards or
    // backwards), and the records of the whole batch are read with one read
    // (BatchRead, at most kBatchReadBytes) the first time one is needed. Two
    // look-ups per batch, so the calling thread stays free to plan; a file
    // whose record the read does not cover reads its own.
    void planBatchRead(const std::vector<FileJob*>& jobs) const {
        if (image_ == nullptr || jobs.size() < 2) return;
        FileJob* first = jobs[0];
        FileJob* second = jobs[1];
        for (FileJob* job : {first, second}) {
            job->sourceRecord = image_->findFile(job->file.alias, &job->sourceBlob);
            job->looked = true;
        }
        const PayloadBlob* blob = first->sourceBlob;
        if (blob == nullptr || second->sourceBlob != blob || !blob->file || blob->data == nullptr) return;
        const int64_t from = first->sourceRecord;
        const int64_t step = int64_t{second->sourceRecord} - from;
        const int64_t records = static_cast<int64_t>(blob->entries.size());
        if (from < 0 || (step != 1 && step != -1)) return;
        // Records [low, high] of the list, each followed by the next without
        // a gap: they span from the first's header to the last's end.
        int64_t count = std::min<int64_t>(static_cast<int64_t>(jobs.size()), step > 0 ? records - from : from + 1);
        const int64_t recordSize = static_cast<int64_t>(kPayloadFileHeaderSize);
        for (; count >= 2; count /= 2) {
            const int64_t low = step > 0 ? from : from - (count - 1);
            const int64_t high = low + count - 1;
            const PayloadRecord last = blob->entries[static_cast<size_t>(high)];
            const int64_t begin = blob->entries[static_cast<size_t>(low)].dataOffset;
            if (begin < 0 || last.dataOffset < begin || last.header.storedSize < 0 ||
                last.dataOffset > blob->size - recordSize ||
                last.header.storedSize > blob->size - last.dataOffset - recordSize) {
                return;
            }
            const int64_t end = last.dataOffset + recordSize + last.header.storedSize;
            if (end - begin > kBatchReadBytes) continue;
            const auto read = std::make_shared<BatchRead>(*blob, begin, end);
            for (FileJob* job : jobs) job->batchRead = read;
            return;
        }
    }

    // After the calling thread's backup succeeded: the write.
    void finish(FileJob& job) {
        if (job.blob != nullptr) {
            writeStreamed(job);
        } else if (job.sourcePath.empty()) {
            writeContent(job, job.data, job.size);
        } else {
            copyTreeFile(job);
        }
        job.owned.reset();
        job.data = nullptr;
    }

private:
    // A file of a directory-tree payload, copied with its metadata.
    void beginTreeCopy(FileJob& job) {
        PayloadFileEntry entry;
        ErrorChain err;
        installer_.fileManager->getFileInfo(err, entry, job.file.alias);
        if (err || entry.path.c_str() == nullptr) {
            addLog(job, "ERROR: Getting file info for alias \"%s\" failed", job.file.alias);
            job.errorFlag = true;
            job.failed = true;
            finishJob(job);
            return;
        }
        job.sourcePath = entry.path.c_str();
        // Where nothing stood when the file was planned, the copy is made at
        // its name (its CREATE record is on disk already), as an extracted
        // file is; something standing there now makes it a replacement.
        if (job.absentWhenPlanned) {
            std::string reason;
            const int error = copyFileToNewFile(job.sourcePath.c_str(), job.at.c_str(), &reason);
            if (error != EEXIST) {
                if (error != 0) copyFailed(job, reason);
                finishJob(job);
                return;
            }
        }
        struct stat before {};
        job.existed = ::stat(job.at.c_str(), &before) == 0 && S_ISREG(before.st_mode) &&
                      ::access(job.at.c_str(), R_OK) == 0;
        if (job.existed && !run_.unpackOnly && job.file.backupExisting != 0 &&
            !sameContent(job.sourcePath.c_str(), job.at.c_str())) {
            // The tree's file replaces a different one: it is saved first,
            // like an extracted file's target.
            job.checksum = computeBackupChecksum(job.sourcePath.c_str());
            job.state.store(kJobNeedsBackup, std::memory_order_release);
            return;
        }
        copyTreeFile(job);
        finishJob(job);
    }

    void copyTreeFile(FileJob& job) {
        std::string reason;
        if (copyFileWithMetadata(job.sourcePath.c_str(), job.at.c_str(), &reason) != 0) copyFailed(job, reason);
    }

    void copyFailed(FileJob& job, const std::string& reason) {
        addLog(job, "ERROR: Could not copy \"%s\" to \"%s\"", job.sourcePath.c_str(), job.target.c_str());
        if (verbose_) addLog(job, "- ERROR: %s", reason.c_str());
        job.reason = reason;
        job.errorFlag = true;
        job.failed = true;
    }

    // A file extracted from the payload: compared, saved when it replaces a
    // different file, written.
    void beginExtraction(FileJob& job) {
        const FileRecord& file = job.file;
        uint8_t digest[16] = {};
        bool hasDigest = false;
        const char* data = nullptr;
        int64_t size = 0;
        std::unique_ptr<char[]> owned;

        ErrorChain err;
        bool inScratch = false;
        const PayloadBlob* blob = nullptr;
        int32_t record = -1;
        if (job.looked) {
            blob = job.sourceBlob;
            record = job.sourceRecord;
        } else if (image_ != nullptr) {
            record = image_->findFile(file.alias, &blob);
        }
        // The batch's piece is needed only for the stored bytes: let go of
        // it once they are inflated, so the last job of the batch frees it.
        std::shared_ptr<BatchRead> batchRead = std::move(job.batchRead);
        if (!job.expand && largeRecord(blob, record)) {
            beginStreamed(job, blob, record);
            return;
        }
        const std::optional<PayloadRecord> direct = inMemoryEntry(blob, record, batchRead.get(), data, inScratch);
        batchRead.reset();
        if (direct) {
            // A record held in memory: written from there, no copy.
            size = direct->header.fileSize;
            std::memcpy(digest, direct->header.md5, sizeof digest);
            hasDigest = size > 0;
        } else {
            installer_.fileManager->extractFileData(err, file.alias, size, owned, digest);
            if (err) {
                const int32_t code = getErrorCode(err, 0);
                if (code == kPayloadEmptyFile) {
                    size = 0;
                } else if (code <= 0) {
                    if (file.okIfMissing == 0) {
                        job.errorFlag = true;
                        addLog(job, "ERROR: File missing from the compressed cabinet! (alias: %s, error: %s)",
                               file.alias, errorText(err).c_str());
                    }
                    job.dropped = true;
                    finishJob(job);
                    return;
                } else {
                    addLog(job, "WARNING: Internal decompress error (alias: %s, code: %d, full-error: %s)",
                           file.alias, code, errorText(err).c_str());
                    job.dropped = true;
                    finishJob(job);
                    return;
                }
            } else {
                data = owned.get();
                hasDigest = true;
            }
        }

        // Where nothing stood when the file was planned, it is made at its
        // name straight away: a new file costs one open. Something standing
        // there now is compared as below.
        if (job.absentWhenPlanned && !(job.expand && !run_.unpackOnly) &&
            createNew(job, [&] { logCreation(job, data, size); },
                      [&](int fd) { return writeBlocks(job, fd, data, size); }) == 0) {
            finishJob(job);
            return;
        }

        // The comparison with what is there.
        bool differs = true;
        const int existing = ::open(job.at.c_str(), O_RDONLY | O_CLOEXEC);
        if (existing >= 0) {
            job.existed = true;
            differs = targetDiffers(existing, hasDigest, digest);
            ::close(existing);
        }
        if (job.existed && !differs) {
            if (verbose_) {
                addLog(job, "= Skipping file \"%s\", because it exists and is the same file. (size: %lld, MD5: %s)",
                       job.target.c_str(), static_cast<long long>(size), hexDigest(digest).c_str());
            }
            finishJob(job);
            return;
        }

        // Variable expansion (before the backup, whose check sum is of
        // the content actually written).
        if (!run_.unpackOnly && job.expand && size > 0) {
            std::string text(data, static_cast<size_t>(size));
            std::unique_ptr<char[]> expanded(new char[kExpandBufferSize]);
            expanded[0] = '\0';
            (void)installer_.variables.expandVariables(text.c_str(), expanded.get(), kExpandBufferSize, false);
            expanded[kExpandBufferSize - 1] = '\0';
            size = static_cast<int64_t>(std::strlen(expanded.get()));
            owned = std::move(expanded);
            data = owned.get();
            md5Digest(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(size), digest);
        }

        if (job.existed && !run_.unpackOnly && file.backupExisting != 0) {
            job.checksum = computeBackupChecksum(data, static_cast<uint64_t>(size));
            if (!owned && inScratch && size > kHeldContentBound && blob != nullptr && blob->file) {
                // Not held while it waits: read and inflated again for the
                // write.
                job.blob = blob;
                job.record = record;
                job.size = size;
                job.state.store(kJobNeedsBackup, std::memory_order_release);
                return;
            }
            if (!owned && inScratch) {
                // The thread's buffer is reused for its next file while this
                // one waits for its backup.
                owned.reset(new char[static_cast<size_t>(size) + 1]);
                std::memcpy(owned.get(), data, static_cast<size_t>(size));
                data = owned.get();
            }
            job.owned = std::move(owned);
            job.data = data;
            job.size = size;
            job.state.store(kJobNeedsBackup, std::memory_order_release);
            return;
        }
        writeContent(job, data, size);
        finishJob(job);
    }

    // The bytes of record `index` of `blob` (as the image's findFile gave
    // them) without a copy of their own (the stored bytes of a plain blob
    // taken from `batchRead` when that holds them): a record of an
    // inflated solid blob is read straight from the blob; a record of a solid
    // blob read through a window is copied, and a zlib record of a plain
    // blob is inflated, into this thread's reusable buffer (valid until
    // the thread's next file; `inScratch` is then set), so no fresh
    // allocation is made per file. Empty when the record is anything else or
    // does not inflate to exactly its size; extractFileData then says why.
    std::optional<PayloadRecord> inMemoryEntry(const PayloadBlob* blob, int32_t index, BatchRead* batchRead,
                                               const char*& data, bool& inScratch) const {
        if (index < 0 || blob == nullptr || !blob->loaded()) return std::nullopt;
        const PayloadRecord entry = blob->entries[static_cast<size_t>(index)];
        const PayloadRecordHeader& header = entry.header;
        const int64_t recordSize = static_cast<int64_t>(kPayloadFileHeaderSize);
        if (header.isDuplicate() || header.fileSize <= 0 || header.storedSize <= 0 || entry.dataOffset < 0 ||
            entry.dataOffset > blob->size - recordSize || header.storedSize > blob->size - entry.dataOffset - recordSize) {
            return std::nullopt;
        }
        // A solid blob holds its records uncompressed.
        if (blob->solid ? header.storedSize != header.fileSize : header.fileSize > maxInflatedSize(header.storedSize)) {
            return std::nullopt;
        }
        thread_local std::vector<char> scratch;
        auto makeRoom = [&] {
            if (scratch.size() < static_cast<size_t>(header.fileSize) + 1) {
                scratch.clear();
                scratch.shrink_to_fit();
                scratch.resize(static_cast<size_t>(header.fileSize) + 1);
            }
        };
        if (blob->window) {
            // A solid blob read through its window of inflated chunks.
            makeRoom();
            ErrorChain err;
            if (!blob->window->read(err, entry.dataOffset + recordSize, header.fileSize, scratch.data(), true)) {
                return std::nullopt;
            }
            scratch[static_cast<size_t>(header.fileSize)] = '\0';
            data = scratch.data();
            inScratch = true;
            return entry;
        }
        const char* source = blob->data.get() + entry.dataOffset + recordSize;
        if (blob->solid) {
            data = source;
            return entry;
        }
        libdeflate_decompressor* inflater = threadInflater();
        if (inflater == nullptr) return std::nullopt;
        // The thread's buffers grow to the largest file it held (at most
        // kWholeFileBound and its stored bytes).
        thread_local std::vector<char> stored;
        const char* held = nullptr;
        if (blob->file && batchRead != nullptr) {
            held = batchRead->bytes(*blob, entry.dataOffset + recordSize, header.storedSize);
        }
        if (held != nullptr) {
            source = held;
        } else if (blob->file) {
            if (stored.size() < static_cast<size_t>(header.storedSize)) {
                stored.clear();
                stored.shrink_to_fit();
                stored.resize(static_cast<size_t>(header.storedSize));
            }
            if (!readBlobBytes(*blob, entry.dataOffset + recordSize, stored.data(), header.storedSize)) return std::nullopt;
            source = stored.data();
        }
        makeRoom();
        if (libdeflate_zlib_decompress(inflater, source, static_cast<size_t>(header.storedSize), scratch.data(),
                                       static_cast<size_t>(header.fileSize), nullptr) != LIBDEFLATE_SUCCESS) {
            return std::nullopt;
        }
        scratch[static_cast<size_t>(header.fileSize)] = '\0';
        data = scratch.data();
        inScratch = true;
        return entry;
    }

    // Whether the open target differs from content with `digest`.
    static bool targetDiffers(int fd, bool hasDigest, const uint8_t digest[16]) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return true;
        if (info.st_size >= kWholeReadLimit) return true;
        if (info.st_size == 0) return hasDigest;
        if (!hasDigest) return true;
        // Digested in pieces: a large file is never read whole.
        constexpr size_t kPiece = size_t{1} << 16;
        std::unique_ptr<char[]> bytes(new (std::nothrow) char[kPiece]);
        if (!bytes) return true;
        Md5Context context;
        md5Init(&context);
        int64_t done = 0;
        while (done < info.st_size) {
            const ssize_t n = ::read(fd, bytes.get(), kPiece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return true;
            md5Update(&context, reinterpret_cast<const uint8_t*>(bytes.get()), static_cast<uint32_t>(n));
            done += n;
        }
        uint8_t actual[16];
        md5Final(actual, &context);
        return done != info.st_size || std::memcmp(actual, digest, 16) != 0;
    }

    // Whether two files hold the same bytes.
    static bool sameContent(const char* a, const char* b) {
        const int fa = ::open(a, O_RDONLY | O_CLOEXEC);
        if (fa < 0) return false;
        const int fb = ::open(b, O_RDONLY | O_CLOEXEC);
        if (fb < 0) {
            ::close(fa);
            return false;
        }
        struct stat sa {}, sb {};
        bool same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
        char ba[65536], bb[65536];
        while (same) {
            const ssize_t na = ::read(fa, ba, sizeof ba);
            if (na <= 0) {
                same = na == 0;
                break;
            }
            ssize_t got = 0;
            while (got < na) {
                const ssize_t nb = ::read(fb, bb + got, static_cast<size_t>(na - got));
                if (nb <= 0) break;
                got += nb;
            }
            same = got == na && std::memcmp(ba, bb, static_cast<size_t>(na)) == 0;
        }
        ::close(fa);
        ::close(fb);
        return same;
    }

    // The content goes to a temporary file beside the target,
    // which is renamed over it. Until the rename the target is untouched; a
    // link at the target is replaced, not followed; a running program keeps
    // its old image.
    void writeContent(FileJob& job, const char* data, int64_t size) {
        writeWith(
            job, [&] { logCreation(job, data, size); }, [&](int fd) { return writeBlocks(job, fd, data, size); });
    }

    // A large record read on demand, streamed to the target in pieces.
    void writeStreamed(FileJob& job) {
        const PayloadBlob* blob = job.blob;
        const int32_t record = job.record;
        job.blob = nullptr;
        writeWith(job, [&] { announceStreamed(job, blob, record); },
                  [&](int fd) { return streamRecord(job, blob, record, fd); });
    }

    // The same, made at the target's name (createNew); answers as createNew.
    int createStreamed(FileJob& job) {
        const PayloadBlob* blob = job.blob;
        const int32_t record = job.record;
        const int result = createNew(job, [&] { announceStreamed(job, blob, record); },
                                     [&](int fd) { return streamRecord(job, blob, record, fd); });
        if (result == 0) job.blob = nullptr;
        return result;
    }

    void announceStreamed(FileJob& job, const PayloadBlob* blob, int32_t record) {
        const PayloadRecordHeader& header = blob->entries[static_cast<size_t>(record)].header;
        addLog(job, "+ Creating file \"%s\" (size: %lld, MD5: %s)", job.target.c_str(),
               static_cast<long long>(header.fileSize), hexDigest(header.md5).c_str());
    }

    // Inflates record `record` of `blob` piece by piece to `fd`. The pieces
    // are written by a thread of their own (OverlappedWriter), so that the
    // next piece is inflated while the one before is written.
    bool streamRecord(FileJob& job, const PayloadBlob* blob, int32_t record, int fd) {
        const PayloadRecordHeader& header = blob->entries[static_cast<size_t>(record)].header;
        OverlappedWriter writer(fd);
        ErrorChain err;
        DecompressManager::streamFileAt(err, blob, record,
                                        [&](const char* piece, size_t length) { return writer.put(piece, length); });
        const bool written = writer.finish();
        const int writeError = writer.error();
        if (!err && written) return true;
        if (writeError != 0) {
            if (verbose_) {
                addLog(job, "- ERROR: Writing file bytes failed (iores: %s)", errnoToString(writeError).c_str());
            }
            errno = writeError;
        } else {
            // The payload, not the target, failed: the reason says so.
            job.reason = errorText(err);
            addLog(job, "ERROR: Extracting \"%s\" failed: %s", header.alias, job.reason.c_str());
            errno = EIO;
        }
        return false;
    }

    // Whether record `record` of `blob` is read on demand and too large to be
    // held whole (kWholeFileBound).
    bool largeRecord(const PayloadBlob* blob, int32_t record) const {
        if (record < 0 || blob == nullptr || !blob->readOnDemand()) return false;
        const PayloadRecordHeader& header = blob->entries[static_cast<size_t>(record)].header;
        return !header.isDuplicate() && header.fileSize > kWholeFileBound && header.storedSize > 0;
    }

    // The extraction of a large record: compared by its digest, saved when
    // it replaces a different file, streamed to the target.
    void beginStreamed(FileJob& job, const PayloadBlob* blob, int32_t record) {
        const PayloadRecordHeader& header = blob->entries[static_cast<size_t>(record)].header;
        if (job.absentWhenPlanned) {
            // Made at its name straight away, as in beginExtraction.
            job.blob = blob;
            job.record = record;
            job.size = header.fileSize;
            if (createStreamed(job) == 0) {
                finishJob(job);
                return;
            }
            job.blob = nullptr;
        }
        bool differs = true;
        const int existing = ::open(job.at.c_str(), O_RDONLY | O_CLOEXEC);
        if (existing >= 0) {
            job.existed = true;
            differs = targetDiffers(existing, true, header.md5);
            ::close(existing);
        }
        if (job.existed && !differs) {
            if (verbose_) {
                addLog(job, "= Skipping file \"%s\", because it exists and is the same file. (size: %lld, MD5: %s)",
                       job.target.c_str(), static_cast<long long>(header.fileSize), hexDigest(header.md5).c_str());
            }
            finishJob(job);
            return;
        }
        job.blob = blob;
        job.record = record;
        job.size = header.fileSize;
        if (job.existed && !run_.unpackOnly && job.file.backupExisting != 0) {
            // The archive's check sum of the new content, from a first pass.
            uint32_t sum = static_cast<uint32_t>(header.fileSize);
            ErrorChain err;
            DecompressManager::streamFileAt(err, blob, record, [&](const char* piece, size_t length) {
                sum ^= computeBackupChecksum(piece, length) ^ static_cast<uint32_t>(length);
                return true;
            });
            if (err) {
                addLog(job, "WARNING: Internal decompress error (alias: %s, code: %d, full-error: %s)",
                       job.file.alias, getErrorCode(err, 0), errorText(err).c_str());
                job.blob = nullptr;
                job.dropped = true;
                finishJob(job);
                return;
            }
            job.checksum = sum;
            job.state.store(kJobNeedsBackup, std::memory_order_release);
            return;
        }
        writeStreamed(job);
        finishJob(job);
    }

    // The write sequence of one file; `announce` adds its creation line
    // (verbose runs), `body` writes the content to the descriptor.
    template <typename Announce, typename Body>
    void writeWith(FileJob& job, Announce&& announce, Body&& body) {
        const std::string& target = job.at;
        if (!job.existed && !job.triedCreate && createNew(job, announce, body) == 0) return;
        const size_t slash = target.rfind('/');
        std::string temporary =
            (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".zyndo-new-XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            job.reason = std::strerror(error);
            if (verbose_) {
                addLog(job, "- ERROR: Failed creating file \"%s\" (iores: %s)", job.target.c_str(),
                       errnoToString(error).c_str());
            }
            job.errorFlag = true;
            job.failed = true;
            return;
        }
        if (verbose_) announce();
        bool written = body(fd);
        // The replaced file's mode and owner pass to the new one, as an
        // in-place rewrite would keep them; as root only the owner root or
        // the user the installation is for: a file another user planted at
        // the target would otherwise hand that user root's new file. The new
        // file then stays root's, without set-id bits.
        struct stat old {};
        if (written) {
            if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
                mode_t mode = old.st_mode & 07777;
                if (asRoot_) {
                    if (old.st_uid == 0 || (hasOriginalUser_ && old.st_uid == originalUser_)) {
                        (void)::fchown(fd, old.st_uid, old.st_gid);
                    } else {
                        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
                    }
                }
                written = ::fchmod(fd, mode) == 0;
            } else {
                written = ::fchmod(fd, 0644 & ~currentUmask()) == 0;
            }
        }
        // The file it replaces was saved in the archive, whose copy is then
        // the only one: the new content is on the disk before the rename
        // makes it the file's, so that a power cut never leaves the target
        // empty (the restore keeps a file that is neither the saved nor the
        // installed content, and the earlier one would be lost).
        if (written && job.existed && !run_.unpackOnly && job.file.backupExisting != 0 && ::fsync(fd) != 0)
            written = false;
        if (::close(fd) != 0) written = false;
        if (!written && job.reason.empty()) job.reason = std::strerror(errno);
        if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
            job.reason = std::strerror(errno);
            const int error = errno;
            if (verbose_) {
                addLog(job, "- ERROR: Failed creating file \"%s\" (iores: %s)", job.target.c_str(),
                       errnoToString(error).c_str());
            }
            written = false;
        }
        if (!written) {
            (void)::unlink(temporary.c_str());
            job.errorFlag = true;
            job.failed = true;
        }
    }

    // Where nothing stands yet, the file is made at its name at once, with
    // one call and no look beforehand (O_EXCL: nothing is replaced and no
    // link is followed); if the write fails, the half-written new file is
    // removed again. Answers 0 when the file was made (`job` then says how
    // the write went), else the errno of the open: EEXIST when something
    // stands there, which the caller then compares and replaces as usual.
    // Unpack-only, the file is made by its name in its held directory.
    template <typename Announce, typename Body>
    int createNew(FileJob& job, Announce&& announce, Body&& body) {
        job.triedCreate = true;
        constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        const bool held = job.directory >= 0;
        const char* name = held ? job.target.c_str() + job.leaf : job.at.c_str();
        const int fd = held ? ::openat(job.directory, name, kCreate, 0644) : ::open(name, kCreate, 0644);
        if (fd < 0) return errno != 0 ? errno : EIO;
        if (verbose_) announce();
        bool written = body(fd);
        if (::close(fd) != 0) written = false;
        if (!written) {
            if (job.reason.empty()) job.reason = std::strerror(errno);
            (void)(held ? ::unlinkat(job.directory, name, 0) : ::unlink(name));
            job.errorFlag = true;
            job.failed = true;
        }
        return 0;
    }

    void logCreation(FileJob& job, const char* data, int64_t size) {
        uint8_t digest[16];
        md5Digest(reinterpret_cast<const uint8_t*>(data != nullptr ? data : ""), static_cast<uint32_t>(size), digest);
        addLog(job, "+ Creating file \"%s\" (size: %lld, MD5: %s)", job.target.c_str(), static_cast<long long>(size),
               hexDigest(digest).c_str());
    }

    // The content in blocks of 2^30 bytes.
    bool writeBlocks(FileJob& job, int fd, const char* data, int64_t size) {
        int64_t done = 0;
        int32_t block = 0;
        while (done < size) {
            const int64_t length = size - done > kWholeReadLimit ? kWholeReadLimit : size - done;
            if (!writeAll(fd, data + done, static_cast<size_t>(length))) {
                const int error = errno;
                if (verbose_) {
                    if (length == kWholeReadLimit) {
                        addLog(job, "- ERROR: Writing file chunk %d failed (iores: %s)", block,
                               errnoToString(error).c_str());
                    } else {
                        addLog(job, "- ERROR: Writing file bytes %d failed (iores: %s)", static_cast<int32_t>(length),
                               errnoToString(error).c_str());
                    }
                }
                return false;
            }
            done += length;
            ++block;
        }
        return true;
    }

    static void finishJob(FileJob& job) { job.state.store(kJobDone, std::memory_order_release); }

    InstallRun& run_;
    Installer& installer_;
    bool verbose_;
    bool tree_;
    DecompressManager* image_;
    const bool asRoot_ = ::geteuid() == 0;
    bool hasOriginalUser_ = false;
    uid_t originalUser_ = 0;
};

// How many directories of `directory` (ending in '/') do not exist yet,
// counted as createDirectoriesEx counts the ones it makes. `existing` is the
// length of a prefix known to exist (0 for none): the levels it ends are
// not looked at. Below a missing level nothing exists, so the looking stops
// at the first one.
int32_t countMissingDirectories(const char* directory, size_t existing) {
    const size_t length = std::strlen(directory);
    int32_t missing = 0;
    bool absent = false;
    for (size_t i = std::max<size_t>(3, existing + 1); i < length; ++i) {
        if (directory[i] != '/') continue;
        if (!absent) {
            const std::string prefix(directory, i + 1);
            struct stat info {};
            absent = ::stat(prefix.c_str(), &info) != 0;
        }
        if (absent) ++missing;
    }
    return missing;
}

// The planning stage of one file. False when the file is
// skipped; `job` is filled otherwise.
class Planner {
public:
    explicit Planner(InstallRun& run) : run_(run), installer_(run.installer) {}

    bool plan(int32_t index, FileJob& job) {
        const FileRecord& file = installer_.files[index];
        if (file.dest[0] == '\0') return false;
        const bool validSet = file.fileSetIndex >= 0 && file.fileSetIndex < installer_.fileSets.count();
        static const FileSetRecord kNoSet{};
        const FileSetRecord& set = validSet ? installer_.fileSets[file.fileSetIndex] : kNoSet;

        if (!run_.unpackOnly) {
            if (installer_.ignoreFileConditions()) {
                if (installer_.getVerbosity() > 2) {
                    installer_.logLine(
                        "= Ignoring condition for file \"%s\" (set \"%s\") because of implementation override",
                        file.fileName, set.name);
                }
            } else {
                if (file.condition[0] != '\0' && installer_.variables.evaluateCondition(file.condition) == 0) {
                    return false;
                }
                if (set.condition[0] != '\0' && installer_.variables.evaluateCondition(set.condition) == 0) {
                    return false;
                }
            }
        }
        if (run_.unpackOnly ? set.zipSkip != 0 : set.installSkip != 0) return false;
        if (run_.unpackOnly && run_.hasFilter) {
            if (set.name[0] == '\0' || run_.filter.count(set.name) == 0) {
                if (installer_.getVerbosity() > 2) {
                    installer_.logLine("= Skipping file \"%s\" (set \"%s\") because it is not part of the FileSet filter",
                                       file.fileName, set.name);
                }
                return false;
            }
        }
        if (run_.unpackOnly && validSet && file.fileSetIndex != lastZipSet_) {
            lastZipSet_ = file.fileSetIndex;
            applyZipPaths(set);
        }

        // The destination directory.
        char directory[kInstallerPathSize + 1] = {};
        if (!expandDirectory(file, directory, true)) {
            // A cut destination would name another directory: refused.
            run_.errorFlag = 1;
            installer_.logLine("ERROR: Expanding full destination of a file: %s (alias: %s)", file.dest, file.alias);
            return false;
        }

        // The target path (checked before anything is created for it).
        std::string target = targetIn(directory, file);
        // An installed file needs an absolute destination: a relative one
        // (a variable left undefined, say) would land wherever the installer
        // happened to be started.
        if (target.size() > static_cast<size_t>(kInstallPathLimit) || file.fileName[0] == '\0' ||
            std::strcmp(file.fileName, ".") == 0 || std::strcmp(file.fileName, "..") == 0 ||
            (!run_.unpackOnly && target[0] != '/')) {
            run_.errorFlag = 1;
            installer_.logLine("ERROR: Invalid destination path for a file: %s (alias: %s)", target.c_str(),
                               file.alias);
            return false;
        }
        // A directory this run already made or found (and checked) is not
        // looked at again.
        const bool ready = readyDirectories_.count(std::string_view(directory)) != 0;
        bool directoryReady = ready;
        // Unpack-only, whether the target is a plain name in its directory.
        const size_t directoryLength = std::strlen(directory);
        const bool plainName = run_.unpackOnly && plainNameIn(target, directory, directoryLength);
        if (run_.unpackOnly && !insideUnpackDirectory(target, directory, plainName, file)) return false;
        if (!run_.unpackOnly && !recordableAndReachable(target, directory, file, !ready)) return false;

        // The directories: their record first, on disk before the first
        // of them is made, so that a run killed in between leaves no
        // directory its log does not name.
        if (!ready) {
            // The deepest level this run already made or found: nothing
            // above it is made or counted again.
            const std::string base = knownAncestor(directory);
            const int32_t missing = run_.unpackOnly ? 0 : unnamedLevels(directory, base);
            bool recorded = true;
            if (missing > 0) {
                (void)writeDirRecord(run_.actionLog, missing, directory);
                nameLevels(directory, missing);
                recordDirectoriesAhead(index);
                recorded = run_.actionLog.sync();
            }
            if (!run_.unpackOnly && (!recorded || run_.actionLog.hasWriteError())) {
                // A change the log cannot hold would never be undone: none is made.
                run_.errorFlag = 1;
                return false;
            }
            // As root, levels made here are never followed through a link
            // swapped in meanwhile.
            int32_t created = 0;
            bool made = true;
            std::string reason;
            if (asRoot_ && !run_.unpackOnly) {
                made = createDirectoriesNoFollow(directory, created, reason, base.empty() ? nullptr : base.c_str()) == 0;
                if (!made) {
                    installer_.logLine("ERROR: Creating the directories of %s: %s", target.c_str(), reason.c_str());
                }
            } else {
                made = createDirectoriesEx(directory, created) == 0;
                if (!made) reason = std::strerror(errno);
            }
            if (!made) {
                run_.errorFlag = 1;
                // Its cause (a read-only file system, no space, no access) is
                // the one the user needs; the files that cannot be written in
                // it only follow from it. Told once per folder.
                if (failedDirectories_.emplace(directory).second) {
                    char line[kInstallerPathSize];
                    snprintfChecked(line, sizeof line, "FAILED to create the folder %s: %s", directory,
                                    reason.empty() ? "unknown cause" : reason.c_str());
                    if (run_.ui != nullptr) run_.ui->addLogLine(line, false);
                    if (FailedOperationsList* failures = installer_.getFailedOperations()) failures->add(line);
                }
            }
            struct stat where {};
            if (!run_.unpackOnly && ::stat(directory, &where) == 0)
                run_.fileSystems.emplace(static_cast<uint64_t>(where.st_dev), directory);
            // A level made just now may have been swapped for a link since.
            if (!run_.unpackOnly && created > 0 && !recordableAndReachable(target, directory, file, true)) return false;
            if (made) {
                directoryReady = true;
                readyDirectories_.emplace(directory);
                rememberLevels(directory);
                // Made just now by root, mode 0755, not followed through a
                // link: only this run's files can stand in it.
                if (created > 0 && asRoot_ && !run_.unpackOnly) madeDirectories_.emplace(directory);
            }
        }

        // Unpack-only, a file named plainly in its directory is made in
        // that directory held open (once per directory), not by its whole
        // path.
        if (plainName && directoryReady) {
            job.directory = unpackDirectory(directory);
            job.leaf = directoryLength;
        }
        // Run as root, the file is reached through its directory held open
        // from here on (held once per directory).
        job.at = target;
        if (anchored_) {
            std::string reason;
            bool missing = false;
            const int held = held_.open(directory, reason, missing);
            if (held >= 0) {
                job.at = "/proc/self/fd/" + std::to_string(held) + target.substr(target.rfind('/'));
            } else if (!missing) {
                recordRefusal(target, file, "not followed: " + reason);
                return false;
            }
            // A directory that could not be made (its failure is reported):
            // the file is planned and recorded as before, and its write
            // fails there.
        }
        job.index = index;
        job.file = file;
        job.target = std::move(target);
        job.expand = file.expandVarsInFile != 0 && file.size >= 1 && file.size <= kExpandBufferSize - 1;

        // The records. OVER says that the earlier content of the target is
        // saved in the backup archive (the file has BackupExisting and
        // something stood there before this run): the uninstall puts it
        // back and keeps the file. CREATE says that the uninstall removes
        // what stands there. A target that an earlier file of this run wrote
        // keeps the answer that file got: what this run created is removed
        // by the uninstall.
        //
        // A record is written before its change. The one exception is a file
        // that stood there before and is replaced without a saved copy: its
        // CREATE record follows the replacement (completeJob), so that a run
        // that stops before it never has the uninstall remove a file the run
        // did not touch.
        const uint32_t hash = targetHash(job.target);
        const size_t known = plannedSlot(job.target, hash);
        bool existedBefore = false;
        sharedTarget_ = plannedFiles_[known] != 0;
        if (sharedTarget_) {
            existedBefore = (plannedDirectories_[plannedFiles_[known] - 1] & 1) != 0;
        } else {
            // Unpack-only does not look: its log is discarded, and the
            // content stage finds out with the creation itself whether
            // something stands there (createNew).
            struct stat info {};
            existedBefore = !run_.unpackOnly && !inMadeDirectory(job.target, directory) &&
                            ::lstat(job.at.c_str(), &info) == 0;
            addPlanned(known, hash, index, directoryId(directory), existedBefore);
            job.absentWhenPlanned = !existedBefore;
        }
        // Unpack-only records nothing: its action log is discarded.
        if ((file.logFlags & kFileLogUninstall) != 0 && !run_.unpackOnly) {
            const bool saved = existedBefore && file.backupExisting != 0;
            if (saved || !existedBefore || sharedTarget_) {
                (void)writeFileRecord(run_.actionLog, saved, job.target.c_str());
            } else {
                job.recordAfterWrite = true;
            }
        }
        if ((file.logFlags & kFileLogCleanup) != 0 && !run_.unpackOnly) installer_.cleanupLog.addFile(job.target.c_str());
        return true;
    }

    // Room for the targets of `count` files, made at once (at most four
    // fifths full then).
    void expect(int32_t count) {
        const size_t files = static_cast<size_t>(std::max(count, 0));
        const size_t slots = std::max(kFewestPlannedSlots, files + files / 4 + 1);
        if (slots > plannedFiles_.size()) resizePlanned(slots);
        if (files > plannedDirectories_.size()) plannedDirectories_.resize(files, 0);
    }

    // Whether the file planned last writes a target an earlier file of this
    // run wrote: it must not start before that one is finished.
    bool lastSharesTarget() const { return sharedTarget_; }

    // The directories held open for the files planned so far; released only
    // once no planned file needs them any more.
    size_t heldDirectories() const { return held_.size() + unpackDirectories_.size(); }
    void releaseDirectories() {
        held_.release();
        closeUnpackDirectories();
    }

    ~Planner() { closeUnpackDirectories(); }
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

private:
    // The targets the run planned are kept in an open-addressed table
    // (linear probing) of two arrays: a slot's file (plannedFiles_) and 16
    // bits of its target's hash (plannedTags_), which rule out nearly every
    // other target without building it. The table is alive for the whole
    // run, so it holds no text: the target is built again from its file
    // record and its destination directory (plannedDirectories_, by file)
    // when the bits match, and to find its place when the table grows. A
    // slot costs 6 bytes, a planned file 4 more: the table is sized ahead
    // for every file (expect), at most four fifths full, so a file costs
    // about 11.5 bytes for the whole run.
    static constexpr size_t kFewestPlannedSlots = 1024;

    // The target of `file` in `directory` (expanded, cleaned, ending in '/').
    static std::string targetIn(const char* directory, const FileRecord& file) {
        // The directory's own '/' separates the name: no doubled '/' for the
        // clean-up to take out (but "/" keeps the leading "//" it gave).
        const size_t length = std::strlen(directory);
        const bool separated = length > 1 && directory[length - 1] == '/';
        std::string target;
        target.reserve(length + 2 + std::strlen(file.fileName));
        target.append(directory, length).append(separated ? "" : "/").append(file.fileName);
        target.push_back('\0');
        cleanPath(target.data());
        if (file.executable != 0 && file.stripExeExt != 0) stripFileExtension(target.data());
        target.resize(std::strlen(target.c_str()));
        return target;
    }

    static uint32_t targetHash(std::string_view target) {
        const uint64_t hash = std::hash<std::string_view>{}(target);
        return static_cast<uint32_t>(hash ^ (hash >> 32));
    }

    // The bits of a hash kept in a slot: its low half (where a search starts
    // depends on its high bits).
    static uint16_t tagOf(uint32_t hash) { return static_cast<uint16_t>(hash); }

    // The target of planned file `file` (an index in the file array), as it
    // was planned.
    std::string plannedTarget(uint32_t file) const {
        return targetIn(directoryNames_[plannedDirectories_[file] >> 1]->c_str(), installer_.files[file]);
    }

    // Where the search for the 32-bit `hash` starts in a table of `slots`
    // slots.
    static size_t firstSlot(uint32_t hash, size_t slots) { return firstSlotOf(uint64_t{hash} << 32, slots); }

    // The slot of `target` if the run planned it, else the empty slot where
    // it goes.
    size_t plannedSlot(const std::string& target, uint32_t hash) {
        if (plannedFiles_.empty()) resizePlanned(kFewestPlannedSlots);
        const size_t slots = plannedFiles_.size();
        const uint16_t tag = tagOf(hash);
        for (size_t at = firstSlot(hash, slots);; at = nextSlotOf(at, slots)) {
            const uint32_t file = plannedFiles_[at];
            if (file == 0 || (plannedTags_[at] == tag && plannedTarget(file - 1) == target)) return at;
        }
    }

    // Fills the empty slot `at` (from plannedSlot) with file `index` and
    // keeps the table at most four fifths full.
    void addPlanned(size_t at, uint32_t hash, int32_t index, uint32_t directory, bool existed) {
        const auto file = static_cast<size_t>(index);
        if (file >= plannedDirectories_.size()) {
            plannedDirectories_.resize(std::max(file + 1, plannedDirectories_.size() * 2), 0);
        }
        plannedDirectories_[file] = directory << 1 | (existed ? 1u : 0u);
        plannedFiles_[at] = static_cast<uint32_t>(file) + 1;
        plannedTags_[at] = tagOf(hash);
        ++plannedCount_;
        if (plannedCount_ * 5 > plannedFiles_.size() * 4) resizePlanned(plannedFiles_.size() * 2);
    }

    // The table in `slots` slots; the targets planned so far are built
    // again for their hashes (expect sizes it once for the whole run).
    void resizePlanned(size_t slots) {
        const std::vector<uint32_t> earlier = std::exchange(plannedFiles_, std::vector<uint32_t>(slots, 0));
        plannedTags_.assign(slots, 0);
        for (const uint32_t file : earlier) {
            if (file == 0) continue;
            const uint32_t hash = targetHash(plannedTarget(file - 1));
            size_t at = firstSlot(hash, slots);
            while (plannedFiles_[at] != 0) at = nextSlotOf(at, slots);
            plannedFiles_[at] = file;
            plannedTags_[at] = tagOf(hash);
        }
    }

    // The number of the destination directory `directory`.
    uint32_t directoryId(const char* directory) {
        // Files mostly come folder by folder.
        if (!directoryNames_.empty() && *directoryNames_[lastDirectory_] == directory) return lastDirectory_;
        // Looked up by the text first: a name is copied only when it is new.
        if (const auto known = directoryIds_.find(std::string_view(directory)); known != directoryIds_.end()) {
            lastDirectory_ = known->second;
            return known->second;
        }
        auto [entry, added] = directoryIds_.try_emplace(directory, static_cast<uint32_t>(directoryNames_.size()));
        if (added) directoryNames_.push_back(&entry->first);
        lastDirectory_ = entry->second;
        return entry->second;
    }

    // The ZipPathVar pairs of a file set (unpack-only).
    void applyZipPaths(const FileSetRecord& set) {
        for (int32_t k = 0; k < set.zipPathPairs.count(); ++k) {
            const RefStringPair& pair = set.zipPathPairs[k];
            std::string name = pair.first.c_str() != nullptr ? pair.first.c_str() : "";
            name.push_back('\0');
            static const CharSet kTrim(" []");
            trimCharSet(name.data(), kTrim);
            name.resize(std::strlen(name.c_str()));
            if (name.empty()) {
                installer_.logLine("ERROR: Empty ZipPathVar is not allowed");
                continue;
            }
            std::string_view value = pair.second.c_str() != nullptr ? pair.second.c_str() : "";
            while (!value.empty() && (value.front() == '\\' || value.front() == '/')) value.remove_prefix(1);
            RefString joined = joinPath(run_.unpackDirectory, value);
            std::string path = joined.c_str() != nullptr ? joined.c_str() : "";
            RefString normal = normalizePath(path);
            path = normal.c_str() != nullptr ? normal.c_str() : "";
            path.push_back('\0');
            cleanPath(path.data());
            path.resize(std::strlen(path.c_str()));
            char probe[8];
            if (installer_.variables.getValue(name.c_str(), probe, sizeof probe) == VariableLookupResult::NotFound) {
                installer_.logLine("ERROR: ZipPathVar %s is not defined as an installer variable", name.c_str());
            } else if (!isPathInside(run_.unpackDirectory, path)) {
                // A value with ".." would send the set's files elsewhere.
                installer_.logLine("ERROR: ZipPathValue of %s leaves the unpack directory: %s", name.c_str(),
                                   path.c_str());
                run_.errorFlag = 1;
            } else {
                (void)installer_.variables.setValue(name.c_str(), path.c_str());
            }
        }
    }

    // `file`'s destination directory, expanded, ending in '/' and cleaned;
    // false when it cannot be expanded whole. `warn`: a backslash in it (a
    // separator elsewhere, turned into '/' here) is told in the log.
    bool expandDirectory(const FileRecord& file, char (&directory)[kInstallerPathSize + 1], bool warn) {
        const int32_t needed = installer_.variables.expandVariables(file.dest, directory, kInstallerPathSize, false);
        if (needed <= 0 || needed > kInstallerPathSize - 1) return false;
        if (warn && std::strchr(directory, '\\') != nullptr) {
            installer_.logLine("WARNING: File destination containing escape characters on Unix system: %s (alias %s)",
                               directory, file.alias);
        }
        std::strcat(directory, "/");
        cleanPath(directory);
        return true;
    }

    // The missing levels of `directory` (ending in '/') that its record
    // names: those below both `base` (knownAncestor) and the deepest level
    // a record of this run names already (written ahead, perhaps not made
    // yet). 0 when the directory itself is named.
    int32_t unnamedLevels(const char* directory, const std::string& base) const {
        size_t named = 0;
        if (!namedLevels_.empty()) {
            forEachLevel(directory, [&](const std::string& level) {
                if (level.size() <= base.size()) return false;
                if (namedLevels_.count(level) == 0) return true;
                named = level.size();
                return false;
            });
        }
        return countMissingDirectories(directory, std::max(base.size(), named));
    }

    // Notes the deepest `levels` levels of `directory` as named by a record.
    void nameLevels(const char* directory, int32_t levels) {
        if (levels <= 0) return;
        forEachLevel(directory, [&](const std::string& level) {
            namedLevels_.insert(level);
            return --levels > 0;
        });
    }

    // Installing, the records of the missing directories the files after
    // `index` will need, written with the record of the file planned now,
    // so that one sync covers a run of new directories rather than one
    // each. Each names the levels no record names yet, as the record written
    // when its file is planned would; the directories themselves are made
    // when their files are planned, as before. A run that fails before that
    // leaves records of directories that do not exist, as a run killed
    // between a record and its directory does, and its revert passes over
    // them. The look stops at the first file with a condition: it is
    // evaluated once, when the file is planned.
    void recordDirectoriesAhead(int32_t index) {
        const int32_t end = static_cast<int32_t>(
            std::min<int64_t>(installer_.files.count(), int64_t{index} + 1 + kFilesLookedAhead));
        const bool conditions = !installer_.ignoreFileConditions();
        char directory[kInstallerPathSize + 1];
        for (int32_t next = index + 1; next < end; ++next) {
            const FileRecord& file = installer_.files[next];
            if (file.dest[0] == '\0') continue;
            const bool validSet = file.fileSetIndex >= 0 && file.fileSetIndex < installer_.fileSets.count();
            if (validSet) {
                const FileSetRecord& set = installer_.fileSets[file.fileSetIndex];
                if (conditions && set.condition[0] != '\0') break;
                if (set.installSkip != 0) continue;
            }
            if (conditions && file.condition[0] != '\0') break;
            if (!expandDirectory(file, directory, false) || directory[0] != '/' || holdsRecordSeparator(directory)) continue;
            if (readyDirectories_.count(std::string_view(directory)) != 0) continue;
            // Run as root, a directory reached through a link another user
            // planted gets no record: its file is refused when planned.
            std::string reason;
            if (asRoot_ && !linkChecks_.check(directory, reason)) continue;
            const int32_t missing = unnamedLevels(directory, knownAncestor(directory));
            if (missing <= 0) continue;
            (void)writeDirRecord(run_.actionLog, missing, directory);
            nameLevels(directory, missing);
        }
    }

    // The longest prefix of `directory` (ending in '/') that ends at one of
    // its levels and that this run made or found: "" for none.
    std::string knownAncestor(const char* directory) const {
        std::string found;
        bool itself = true;
        forEachLevel(directory, [&](const std::string& level) {
            if (!itself && existingLevels_.count(level) != 0) {
                found = level;
                return false;
            }
            itself = false;
            return true;
        });
        return found;
    }

    // Calls `visit` with each level of `directory` (a trailing '/' allowed),
    // without its trailing '/', deepest first and the root excepted, until
    // it answers false.
    template <typename Visit>
    static void forEachLevel(const char* directory, Visit&& visit) {
        std::string level(directory);
        while (level.size() > 1 && level.back() == '/') level.pop_back();
        while (level.size() > 1 && visit(static_cast<const std::string&>(level))) {
            const size_t slash = level.rfind('/');
            if (slash == std::string::npos || slash == 0) return;
            level.resize(slash);
        }
    }

    // Whether `target` lies directly in `directory` (ending in '/') and this
    // run made that directory (madeDirectories_): nothing stood there before.
    bool inMadeDirectory(const std::string& target, const char* directory) const {
        if (madeDirectories_.count(directory) == 0) return false;
        const size_t slash = target.rfind('/');
        const size_t length = std::strlen(directory);
        return slash != std::string::npos && length > 0 && slash == length - 1 &&
               target.compare(0, length, directory) == 0;
    }

    // Notes every level of the existing `directory` (ending in '/').
    void rememberLevels(const char* directory) {
        forEachLevel(directory, [&](const std::string& level) { return existingLevels_.insert(level).second; });
    }

    // A target the action log can hold (no TAB, CR or LF, which would split
    // its record) and, run as root, reached through no symbolic link another
    // user planted (checkDirectoryLinks). Otherwise the file is refused
    // before anything is written for it, and the run fails.
    // The links are checked once per directory (`checkLinks`).
    bool recordableAndReachable(const std::string& target, const char* directory, const FileRecord& file,
                                bool checkLinks) {
        std::string reason;
        if (holdsRecordSeparator(target)) {
            reason = "the path holds a TAB or line break, which the action log cannot record";
        } else if (asRoot_ && checkLinks && !linkChecks_.check(directory, reason)) {
            reason = "not followed: " + reason;
        } else {
            return true;
        }
        recordRefusal(target, file, reason);
        return false;
    }

    // A destination refused before anything was written for it: the run fails.
    void recordRefusal(const std::string& target, const FileRecord& file, const std::string& reason) {
        run_.errorFlag = 1;
        installer_.logLine("ERROR: Refusing the destination of %s: %s (%s)", file.alias, target.c_str(),
                           reason.c_str());
        char line[kInstallerPathSize];
        snprintfChecked(line, sizeof line, "FAILED to create %s: %s", target.c_str(), reason.c_str());
        if (run_.ui != nullptr) run_.ui->addLogLine(line, false);
        if (FailedOperationsList* failures = installer_.getFailedOperations()) failures->add(line);
    }

    // Whether `target` is `directory` (the first `length` characters, ending
    // in '/') followed by a name of its own: not "." or "..", no '/'.
    static bool plainNameIn(const std::string& target, const char* directory, size_t length) {
        return length > 0 && directory[length - 1] == '/' && target.size() > length &&
               target.compare(0, length, directory) == 0 && target.find('/', length) == std::string::npos &&
               target.compare(length, std::string::npos, ".") != 0 &&
               target.compare(length, std::string::npos, "..") != 0;
    }

    // Unpack-only: the descriptor of the destination `directory` (ending in
    // '/'), which this run made or found inside the unpack directory, opened
    // the first time a file goes there; -1 when it cannot be opened (its
    // files are then made by their paths, and fail as they would have).
    // Opened without following a link at its last level: a directory
    // swapped for a link since it was checked is not used.
    int unpackDirectory(const char* directory) {
        const std::string_view key(directory);
        if (const auto found = unpackDirectories_.find(key); found != unpackDirectories_.end()) return found->second;
        std::string path(key);
        // A trailing '/' would have the last level followed even if a link.
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        unpackDirectories_.emplace(key, fd);
        return fd;
    }

    void closeUnpackDirectories() {
        for (const auto& [directory, fd] : unpackDirectories_) {
            if (fd >= 0) ::close(fd);
        }
        unpackDirectories_.clear();
    }

    // Unpack-only writes nothing outside the unpack directory: not through
    // an absolute Dest, "..", nor a symbolic link below the directory.
    // `directory` is the destination directory as planned (ending in '/'),
    // `plainName` whether the target is a plain name in it (plainNameIn).
    bool insideUnpackDirectory(const std::string& target, const char* directory, bool plainName,
                               const FileRecord& file) {
        // A target that is a plain name in a directory found inside before
        // is inside: its normal form is the directory's and the name.
        if (plainName && insideRawDirectories_.count(std::string_view(directory)) != 0) return true;
        RefString normal = normalizePath(target);
        const std::string path = normal.c_str() != nullptr ? normal.c_str() : "";
        bool inside = isPathInside(run_.unpackDirectory, path) && path.size() > run_.unpackDirectory.size();
        // The directories on the way are looked at once per directory: the
        // run itself makes only directories and regular files there.
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
        if (inside && insideDirectories_.count(parent) == 0) {
            const std::string relative = path.substr(run_.unpackDirectory.size() + (run_.unpackDirectory == "/" ? 0 : 1));
            RefString joined;
            ErrorChain err;
            inside = joinPathInsideRoot(run_.unpackDirectory, relative, joined, err);
            if (inside) insideDirectories_.insert(parent);
        }
        if (inside && plainName) insideRawDirectories_.emplace(directory);
        if (!inside) {
            run_.errorFlag = 1;
            installer_.logLine("ERROR: Destination of %s leaves the unpack directory %s: %s", file.alias,
                               run_.unpackDirectory.c_str(), target.c_str());
            char line[kInstallerPathSize];
            snprintfChecked(line, sizeof line, "FAILED to unpack %s: outside %s", target.c_str(),
                          run_.unpackDirectory.c_str());
            if (run_.ui != nullptr) run_.ui->addLogLine(line, false);
            if (FailedOperationsList* failures = installer_.getFailedOperations()) failures->add(line);
        }
        return inside;
    }

    InstallRun& run_;
    Installer& installer_;
    const bool asRoot_ = ::geteuid() == 0;
    // Files reached through their held directories: as root, where the
    // system offers /proc/self/fd.
    const bool anchored_ = asRoot_ && !run_.unpackOnly && ::access("/proc/self/fd", X_OK) == 0;
    HeldDirectories held_;
    int32_t lastZipSet_ = -1;
    // The targets planned so far (see kFewestPlannedSlots): by slot, the
    // file (an index in the file array + 1; 0: empty) and the low bits of
    // its target's hash; by file, its interned destination directory << 1 |
    // something stood there before the run.
    std::vector<uint32_t> plannedFiles_;
    std::vector<uint16_t> plannedTags_;
    std::vector<uint32_t> plannedDirectories_;
    size_t plannedCount_ = 0;
    // Destination directories planned into, and their names by number (keys
    // of directoryIds_).
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> directoryIds_;
    std::vector<const std::string*> directoryNames_;
    uint32_t lastDirectory_ = 0;                               // the number directoryId answered last
    // Destination directories that exist.
    std::unordered_set<std::string, TextHash, std::equal_to<>> readyDirectories_;
    std::unordered_set<std::string> failedDirectories_;  // destination directories that could not be made
    std::unordered_set<std::string> existingLevels_;    // their levels, without a trailing '/'
    std::unordered_set<std::string> namedLevels_;       // levels named by a directory record, made or not
    std::unordered_set<std::string> madeDirectories_;   // destination directories this run made (as root)
    DirectoryLinkChecks linkChecks_;                     // run as root: the links on the way, each level once
    std::unordered_set<std::string> insideDirectories_;  // unpack-only: directories checked to stay inside
    // Unpack-only: the same directories as planned (not normalised, ending in
    // '/'), for the targets that are plain names in them.
    std::unordered_set<std::string, TextHash, std::equal_to<>> insideRawDirectories_;
    // Unpack-only: the destination directories held open for their files
    // (unpackDirectory), by their names as planned; released with held_.
    std::unordered_map<std::string, int, TextHash, std::equal_to<>> unpackDirectories_;
    bool sharedTarget_ = false;
};

// The worker side: procedures that take the published jobs in order and run
// their content stage, while the calling thread plans the next ones and takes
// the finished ones in. The hand-off goes in runs, not file by file: a worker
// claims several published jobs at once, and a calling thread that has to
// wait is woken once a run of jobs has finished (or all it handed out), not
// at every file, so the threads meet about once per run of small files.
//
// Jobs are claimed without a lock: the calling thread writes the jobs it
// publishes into a ring and then advances the published count; a worker
// claims a run by advancing the claimed count with one compare-and-swap. A
// thread the system puts aside (a loaded machine) therefore never holds the
// others up by holding a lock they all need at every run. A thread sleeps
// only when there is nothing to claim (a worker) or the job it needs is not
// finished (the calling thread).
class ContentWorkers : public ZUtils::ThreadProcedure {
public:
    // `capacity`: the most jobs ever published and not yet claimed at once.
    // Every job published and not yet taken in is in flight, and a job is
    // claimed before it is taken in, so the calling thread's window of jobs
    // in flight is enough.
    ContentWorkers(ContentStage& stage, int32_t workerCount, size_t capacity)
        : stage_(stage),
          workerCount_(workerCount > 0 ? workerCount : 1),
          ring_(std::bit_ceil(std::max<size_t>(capacity, 1))),
          mask_(ring_.size() - 1) {}

    void run(void*) override {
        std::vector<FileJob*> taken;
        while (claim(taken)) {
            for (FileJob* job : taken) {
                stage_.begin(*job);
                // One counter for all; the lock is only taken when the
                // calling thread waits for it to reach its mark.
                // (Sequentially consistent with the mark's store and the
                // count's load in waitFor, so one of the two sees the other.)
                const uint64_t done = finishedCount_.fetch_add(1) + 1;
                if (done >= wakeAt_.load()) {
                    // The mark (set under the lock) is cleared by the worker
                    // that wakes the calling thread, so the workers that
                    // finish before that thread runs again neither take the
                    // lock nor wake it once more. A newer mark this count
                    // does not reach is left to the worker that reaches it.
                    // The calling thread waits once it has let the lock go:
                    // woken after this lock is let go too, it does not run
                    // into it.
                    bool reached = false;
                    {
                        std::lock_guard<std::mutex> lock(finishMutex_);
                        if (done >= wakeAt_.load()) {
                            wakeAt_.store(kNobodyWaits);
                            reached = true;
                        }
                    }
                    if (reached) finished_.notify_all();
                }
            }
        }
        std::lock_guard<std::mutex> lock(finishMutex_);
        ++ended_;
        finished_.notify_all();
    }
    const char* getName() const override { return "InstallFiles"; }

    // Calling thread: hands `jobs` (in file order) to the workers.
    void publish(const std::vector<FileJob*>& jobs) {
        uint64_t end = published_.load(std::memory_order_relaxed);
        for (FileJob* job : jobs) {
            job->sequence = end;
            Slot& slot = ring_[end & mask_];
            slot.job.store(job, std::memory_order_relaxed);
            slot.size.store(std::max<int64_t>(job->file.size, 0), std::memory_order_relaxed);
            ++end;
        }
        // What the jobs hold is seen by the worker that reads this count.
        published_.store(end);
        wakeSleeper();
    }

    // Calling thread: waits until `job` (published, the oldest not taken in)
    // left the content stage, keeping the UI alive meanwhile. A job no worker
    // has claimed yet is run here.
    void waitFor(FileJob& job, InstallerUI* ui) {
        if (job.state.load(std::memory_order_acquire) != kJobQueued) return;
        uint64_t next = claimed_.load();
        if (next == job.sequence && claimed_.compare_exchange_strong(next, next + 1)) {
            ++takenBack_;
            stage_.begin(job);
            return;
        }
        std::unique_lock<std::mutex> lock(finishMutex_);
        while (job.state.load(std::memory_order_acquire) == kJobQueued) {
            // Woken after a run of further jobs, or once every job the
            // workers hold is finished, whichever comes first.
            const uint64_t outstanding = published_.load(std::memory_order_relaxed) - takenBack_;
            const uint64_t mark = std::min(finishedCount_.load() + kWakeRun, outstanding);
            wakeAt_.store(mark);
            const bool ready = finished_.wait_for(lock, std::chrono::milliseconds(100), [&] {
                return finishedCount_.load() >= mark || job.state.load(std::memory_order_acquire) != kJobQueued;
            });
            wakeAt_.store(kNobodyWaits);
            if (!ready && ui != nullptr) {
                lock.unlock();
                ui->keepAlive();
                lock.lock();
            }
        }
    }

    // Calling thread: ends the workers once every published job is claimed.
    void waitForEnd(int32_t started) {
        stop_.store(true);
        {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            work_.notify_all();
        }
        std::unique_lock<std::mutex> lock(finishMutex_);
        finished_.wait(lock, [&] { return ended_ >= started; });
    }

private:
    // A place of the ring: the job published there and its size, which a
    // worker reads before it claims the job. Read while the calling thread
    // may already write the place again: what was read counts only when the
    // claim that follows succeeds, and the place of a job is not written
    // again before that job is claimed.
    struct Slot {
        std::atomic<FileJob*> job{nullptr};
        std::atomic<int64_t> size{0};
    };

    // Worker: claims the next run of published jobs into `taken`, in order,
    // and sleeps while there is none; false once the workers are ended and
    // nothing is left to claim.
    bool claim(std::vector<FileJob*>& taken) {
        for (;;) {
            uint64_t first = claimed_.load();
            const uint64_t published = published_.load();
            if (first < published) {
                // A share of what is published, so that the others get
                // theirs: runs of small files while there is much to do, a
                // large file on its own, single files near the end.
                const uint64_t share =
                    std::clamp<uint64_t>((published - first) / static_cast<uint64_t>(workerCount_), 1, kLargestClaim);
                taken.clear();
                int64_t bytes = 0;
                for (uint64_t at = first; at < first + share && (taken.empty() || bytes < kClaimBytes); ++at) {
                    const Slot& slot = ring_[at & mask_];
                    taken.push_back(slot.job.load(std::memory_order_relaxed));
                    bytes += slot.size.load(std::memory_order_relaxed);
                }
                if (!claimed_.compare_exchange_weak(first, first + taken.size())) continue;
                // Workers are woken one by one, each by the one before that
                // left work behind, rather than all at once.
                if (first + taken.size() < published) wakeSleeper();
                return true;
            }
            std::unique_lock<std::mutex> lock(sleepMutex_);
            // Counted before the count is looked at again: a job published
            // meanwhile is either seen here or its publisher sees a sleeper
            // and wakes one (both sequentially consistent).
            sleepers_.fetch_add(1);
            while (claimed_.load() >= published_.load() && !stop_.load()) work_.wait(lock);
            sleepers_.fetch_sub(1);
            if (claimed_.load() >= published_.load()) return false;
        }
    }

    // Wakes a worker that sleeps, if any. A sleeper holds the lock from
    // being counted until it waits, so once the lock was had here it waits,
    // and is woken after the lock is let go, not into it.
    void wakeSleeper() {
        if (sleepers_.load() == 0) return;
        { std::lock_guard<std::mutex> lock(sleepMutex_); }
        work_.notify_one();
    }

    // The most jobs a worker takes at once, and after how many finished
    // jobs a waiting calling thread is woken.
    static constexpr size_t kLargestClaim = 32;
    static constexpr int64_t kClaimBytes = int64_t{1} << 20;
    static constexpr uint64_t kWakeRun = 16;
    static constexpr uint64_t kNobodyWaits = ~uint64_t{0};

    ContentStage& stage_;
    const int32_t workerCount_;
    std::vector<Slot> ring_;  // job n is at n & mask_
    const uint64_t mask_;
    std::atomic<uint64_t> published_{0};  // jobs published; written by the calling thread
    std::atomic<uint64_t> claimed_{0};    // jobs claimed by a worker or taken back
    uint64_t takenBack_ = 0;              // published jobs the calling thread ran itself
    std::atomic<bool> stop_{false};
    // Workers without anything to claim sleep on work_.
    std::mutex sleepMutex_;
    std::condition_variable work_;
    std::atomic<int32_t> sleepers_{0};
    // The calling thread waits on finished_ for the jobs to finish, and for
    // the workers to end.
    std::mutex finishMutex_;
    std::condition_variable finished_;
    std::atomic<uint64_t> finishedCount_{0};  // jobs the workers finished
    std::atomic<uint64_t> wakeAt_{kNobodyWaits};
    int32_t ended_ = 0;  // under finishMutex_
};

// `first` and then `second` in `line` (`size` bytes), cut to fit.
void joinCut(char* line, size_t size, std::string_view first, std::string_view second) {
    const size_t head = std::min(first.size(), size - 1);
    const size_t tail = std::min(second.size(), size - 1 - head);
    std::memcpy(line, first.data(), head);
    std::memcpy(line + head, second.data(), tail);
    line[head + tail] = '\0';
}

// The calling thread's part of one file, in order: its backup, executable
// permission, progress and log line.
void completeJob(InstallRun& run, ContentStage& stage, FileJob& job, int32_t fileCount) {
    Installer& installer = run.installer;
    InstallerUI* ui = run.ui;
    const bool flush = job.index % 32 == 31;
    if (ui != nullptr) ui->setStatusText(job.target.c_str());

    if (job.state.load(std::memory_order_acquire) == kJobNeedsBackup) {
        if (ui != nullptr) ui->keepAlive();
        ErrorChain err;
        if (run.archiveCreated) {
            // Read where the file is written: through its held folder.
            err = run.archive.addFile(job.target.c_str(), kInstallerPathSize, job.checksum, 1, job.at.c_str());
            // The saved copy is on disk before the file is replaced.
            ErrorChain syncError;
            if (!err && !run.archive.Flush(syncError)) {
                wrapError(err, syncError, "addFile", -1, "Error syncing the backup archive");
            }
        } else {
            makeError(err, "addFile", -1, "The backup archive could not be created");
        }
        char line[kInstallerPathSize];
        if (!err) {
            snprintfChecked(line, sizeof line, "Back up %s", job.target.c_str());
            if (ui != nullptr) ui->addLogLine(line, flush);
            stage.finish(job);
        } else {
            // No overwrite without a saved copy: the target stays as it is.
            char chain[kInstallerPathSize];
            formatErrorChain(err, chain, sizeof chain);
            snprintfChecked(line, sizeof line, "FAILED to back up %s: %s", job.target.c_str(), chain);
            run.errorFlag = 1;
            job.failed = true;
            if (FailedOperationsList* failures = installer.getFailedOperations()) failures->add(line);
            if (ui != nullptr) ui->addLogLine(line, flush);
            job.owned.reset();
            job.data = nullptr;
        }
        job.state.store(kJobDone, std::memory_order_release);
    }

    for (const std::string& line : job.logs) installer.logLine("%s", line.c_str());
    job.logs.clear();
    if (job.errorFlag) run.errorFlag = 1;
    if (job.dropped) return;

    if (!job.failed) {
        // A link at the target was replaced by the new file, so this changes
        // the installed file only.
        (void)installer.setExecutablePermission(job.at.c_str(), &job.file);
        if (job.recordAfterWrite) (void)writeFileRecord(run.actionLog, false, job.target.c_str());
    }
    if (ui != nullptr) {
        const float percent = std::ceil(static_cast<float>(job.index) * 100.0f / static_cast<float>(fileCount));
        ui->setProgress(static_cast<int32_t>(percent));
    }
    char line[kInstallerPathSize];
    const std::string_view action = job.failed ? (job.existed ? "FAILED to Overwrite " : "FAILED to Create ")
                                               : (job.existed ? "Overwrite " : "Create ");
    joinCut(line, sizeof line, action, job.target);
    if (job.failed) {
        // The list names the cause, as the console and unattended runs show it.
        char cause[kInstallerPathSize];
        if (!job.reason.empty()) {
            snprintfChecked(cause, sizeof cause, "%s: %s", line, job.reason.c_str());
            installer.logLine("ERROR: %s", cause);
        }
        if (FailedOperationsList* failures = installer.getFailedOperations())
            failures->add(job.reason.empty() ? line : cause);
    }
    if (ui != nullptr) ui->addLogLine(line, flush);
}

}  // namespace

void runFileLoop(InstallRun& run, int32_t threadCount) {
    Installer& installer = run.installer;
    const int32_t count = installer.files.count();
    if (installer.fileManager == nullptr) {
        if (count > 0) {
            installer.logLine("ERROR: No payload to install the files from");
            run.errorFlag = 1;
        }
        return;
    }

    Planner planner(run);
    planner.expect(count);
    ContentStage stage(run);
    const size_t heldLimit = heldDirectoryLimit();
    if (threadCount <= 0) threadCount = getDefaultThreadCount();
    if (threadCount > 16) threadCount = 16;
    if (count < 2) threadCount = 1;
    ZUtils::ThreadManager* manager = nullptr;
    std::unique_ptr<ContentWorkers> workers;
    int32_t started = 0;
    const size_t window = run.unpackOnly ? kUnsyncedJobsInFlight : kJobsInFlight;
    if (threadCount > 1) {
        manager = newThreadManager();
        workers = std::make_unique<ContentWorkers>(stage, threadCount, window);
        for (int32_t k = 0; k < threadCount && manager != nullptr; ++k) {
            if (manager->startProcedure(workers.get(), nullptr) == 0) ++started;
        }
        // No worker to be had: the calling thread does it all.
        if (started == 0) workers.reset();
    }

    // Planning streams: each file is planned (conditions, destination,
    // directories, records) on this thread and handed to the workers in
    // batches, while this thread takes the finished files in, in order. So
    // the content stage runs from the first files on and the memory depends
    // on the files in flight, not on the payload. The order of the records,
    // the archive, the UI and the debug log depends only on the files, not
    // on the number of workers.
    std::deque<std::unique_ptr<FileJob>> inFlight;  // planned, not yet taken in
    std::vector<FileJob*> unpublished;             // planned, records not yet synced
    size_t batch = kFirstBatch;
    bool stopped = false;
    bool anyPublished = false;

    // Every record of a file is on disk before the file is written; without
    // them no further file is touched.
    auto publishPlanned = [&]() -> bool {
        if (unpublished.empty()) return true;
        stage.planBatchRead(unpublished);
        if (!run.unpackOnly && !run.actionLog.sync()) {
            installer.logLine(anyPublished ? "ERROR: Writing the action log failed; no further file is installed"
                                           : "ERROR: Writing the action log failed; no file is installed");
            run.errorFlag = 1;
            return false;
        }
        anyPublished = true;
        if (workers) workers->publish(unpublished);
        unpublished.clear();
        batch = std::min(batch * 2, run.unpackOnly ? kLargestUnsyncedBatch : kLargestBatch);
        return true;
    };
    auto takeInFront = [&] {
        FileJob& job = *inFlight.front();
        if (workers) {
            workers->waitFor(job, run.ui);
        } else {
            stage.begin(job);
        }
        completeJob(run, stage, job, count);
        inFlight.pop_front();
    };

    for (int32_t i = 0; i < count && !stopped; ++i) {
        if (planner.heldDirectories() >= heldLimit) {
            // The files in flight are finished before the directories they
            // are written to are let go.
            if (!publishPlanned()) {
                stopped = true;
                break;
            }
            while (!inFlight.empty()) takeInFront();
            planner.releaseDirectories();
        }
        auto job = std::make_unique<FileJob>();
        if (!planner.plan(i, *job)) continue;
        if (planner.lastSharesTarget()) {
            // Another file of this run writes the same target: the files
            // before it are finished first, as a one-file-at-a-time run would.
            if (!publishPlanned()) {
                stopped = true;
                break;
            }
            while (!inFlight.empty()) takeInFront();
        }
        unpublished.push_back(job.get());
        inFlight.push_back(std::move(job));
        if (unpublished.size() >= batch) {
            if (!publishPlanned()) {
                stopped = true;
                break;
            }
        }
        // One in for one planned: the window stays full, and the points
        // where files are taken in depend on the count alone, so the order
        // of what the run writes does not depend on the workers' pace.
        while (inFlight.size() >= window) takeInFront();
    }
    if (!stopped && !publishPlanned()) stopped = true;
    // Files whose records could not be synced are not written.
    if (stopped) {
        while (!unpublished.empty()) {
            unpublished.pop_back();
            inFlight.pop_back();
        }
    }
    while (!inFlight.empty()) takeInFront();

    if (workers) workers->waitForEnd(started);
    if (manager != nullptr) deleteThreadManager(manager);
}
