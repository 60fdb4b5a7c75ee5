// The packaging step's payload writer (payload_writer.h).
#include "installer/payload/payload_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "foundation/digest.h"

namespace {

void putU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void putI32(std::string& out, int32_t value) { putU32(out, static_cast<uint32_t>(value)); }
void putI64(std::string& out, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}
// A fixed text field: the text cut to the field, zero-filled (no NUL when the
// text fills the field).
void putField(std::string& out, std::string_view text, size_t size) {
    const size_t n = std::min(text.size(), size);
    out.append(text.data(), n);
    out.append(size - n, '\0');
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

bool deflateWith(libdeflate_compressor* compressor, std::string_view data, std::string& out) {
    // Compressed into a scratch buffer each thread keeps, then copied out at
    // its size: no zero-filling or fresh pages for the worst case each time.
    thread_local std::vector<char> scratch;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, data.size());
    if (scratch.size() < bound) scratch.resize(bound);
    const size_t written = libdeflate_zlib_compress(compressor, data.data(), data.size(), scratch.data(), bound);
    if (written == 0) return false;
    out.assign(scratch.data(), written);
    return true;
}

void md5Of(std::string_view data, uint8_t digest[16]) {
    Md5Context context;
    md5Init(&context);
    constexpr size_t kPiece = size_t{1} << 30;  // md5Update takes 32-bit lengths
    for (size_t at = 0; at < data.size(); at += kPiece) {
        const size_t piece = std::min(kPiece, data.size() - at);
        md5Update(&context, reinterpret_cast<const uint8_t*>(data.data() + at), static_cast<uint32_t>(piece));
    }
    md5Final(digest, &context);
}

// Source files are read in pieces of this size, and an input (a file of a
// plain blob, a chunk of a solid stream) larger than kWholeInputLimit is
// compressed as a stream of such pieces: the memory the writer uses for its
// inputs is bounded by the number of workers, whatever the size of a file.
constexpr size_t kSourcePiece = size_t{1} << 20;
constexpr size_t kWholeInputLimit = size_t{4} << 20;

// A source file opened for reading. It is opened without waiting (a FIFO put
// where a file was listed would otherwise block the open forever) and
// refused unless it is a regular file; with an expected size, a file whose
// size is no longer that is refused too (it changed while being packed).
class SourceFile {
public:
    SourceFile() = default;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool open(const std::string& path, int64_t expectedSize, std::string& failure) {
        path_ = path;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            failure = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat info = {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            failure = "cannot read " + path + ": not a regular file";
            return false;
        }
        size_ = static_cast<int64_t>(info.st_size);
        if (expectedSize >= 0 && size_ != expectedSize) {
            failure = "cannot read " + path + ": it changed while being packed";
            return false;
        }
        return true;
    }

    int64_t size() const { return size_; }

    // Exactly `length` bytes from `offset`; an early end of file means the
    // file shrank while being packed.
    bool read(int64_t offset, char* destination, size_t length, std::string& failure) const {
        size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(fd_, destination + done, length - done, offset + static_cast<int64_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                failure = "cannot read " + path_ + (got < 0 ? std::string(": ") + std::strerror(errno)
                                                            : std::string(": it changed while being packed"));
                return false;
            }
            done += static_cast<size_t>(got);
        }
        return true;
    }

    // Whether the file still ends at the size it had when opened (one that
    // grew while being packed is refused rather than cut).
    bool endsAtSize(std::string& failure) const {
        char extra = 0;
        ssize_t got;
        do {
            got = ::pread(fd_, &extra, 1, size_);
        } while (got < 0 && errno == EINTR);
        if (got == 0) return true;
        failure = "cannot read " + path_ + ": it changed while being packed";
        return false;
    }

private:
    int fd_ = -1;
    int64_t size_ = 0;
    std::string path_;
};

// One zlib stream (what uncompress reads) built from pieces of input, for
// inputs too large to compress in one call. zlib's levels stop at 9;
// libdeflate's 10 to 12 become 9.
class ZlibStreamWriter {
public:
    explicit ZlibStreamWriter(int level) {
        ready_ = deflateInit(&stream_, std::min(level, Z_BEST_COMPRESSION)) == Z_OK;
    }
    ZlibStreamWriter(const ZlibStreamWriter&) = delete;
    ZlibStreamWriter& operator=(const ZlibStreamWriter&) = delete;
    ~ZlibStreamWriter() {
        if (ready_) deflateEnd(&stream_);
    }

    // Compresses `data` onto `out`; `last` ends the stream.
    bool add(std::string_view data, bool last, std::string& out) {
        if (!ready_) return false;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream_.avail_in = static_cast<uInt>(data.size());
        char buffer[64 * 1024];
        int status = Z_OK;
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return false;
            out.append(buffer, sizeof buffer - stream_.avail_out);
        } while (stream_.avail_out == 0 || (last && status != Z_STREAM_END));
        return stream_.avail_in == 0;
    }

private:
    z_stream stream_ = {};
    bool ready_ = false;
};

// Each file's compressed bytes and digest for a plain blob, computed on all
// cores.
struct PreparedFile {
    uint8_t md5[16] = {};
    int64_t fileSize = 0;
    std::string stored;
    std::string failure;  // empty on success
};

// A source file's digest and zlib stream, read piece by piece (a file
// above kWholeInputLimit), or read whole into `buffer` (reused between
// calls, so no fresh memory is faulted in for each file) and compressed in
// one call.
bool prepareSource(const std::string& path, int level, PreparedFile& out) {
    SourceFile source;
    if (!source.open(path, -1, out.failure)) return false;
    const auto size = static_cast<size_t>(source.size());
    out.fileSize = source.size();
    if (size <= kWholeInputLimit) {
        thread_local std::vector<char> buffer;
        buffer.resize(size);
        if (!source.read(0, buffer.data(), size, out.failure) || !source.endsAtSize(out.failure)) return false;
        const std::string_view content(buffer.data(), size);
        md5Of(content, out.md5);
        if (size > 0 && !deflateZlib(content, level, out.stored)) out.failure = "cannot compress " + path;
        return out.failure.empty();
    }
    Md5Context context;
    md5Init(&context);
    ZlibStreamWriter stream(level);
    std::vector<char> piece(kSourcePiece);
    for (size_t at = 0; at < size; at += kSourcePiece) {
        const size_t length = std::min(kSourcePiece, size - at);
        if (!source.read(static_cast<int64_t>(at), piece.data(), length, out.failure)) return false;
        md5Update(&context, reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(length));
        if (!stream.add(std::string_view(piece.data(), length), at + length == size, out.stored)) {
            out.failure = "cannot compress " + path;
            return false;
        }
    }
    md5Final(out.md5, &context);
    return source.endsAtSize(out.failure);
}

std::vector<PreparedFile> prepareFiles(const std::vector<PayloadWriterFile>& files,
                                       const PayloadWriterOptions& options) {
    std::vector<PreparedFile> prepared(files.size());
    runOnAllCores(files.size(), options.threads, [&](size_t i) {
        const PayloadWriterFile& file = files[i];
        PreparedFile& out = prepared[i];
        if (file.duplicate) return;
        if (file.content.empty() && !file.sourcePath.empty()) {
            (void)prepareSource(file.sourcePath, options.level, out);
            return;
        }
        out.fileSize = static_cast<int64_t>(file.content.size());
        md5Of(file.content, out.md5);
        if (!file.content.empty() && !deflateZlib(file.content, options.level, out.stored)) {
            out.failure = "cannot compress \"" + file.alias + "\"";
        }
    });
    return prepared;
}

uint32_t recordFlags(const PayloadWriterFile& file) { return file.duplicate ? kPayloadRecordDuplicate : 0u; }

}  // namespace

std::string encodePayloadBinaryHeader(const PayloadBinaryHeader& header) {
    std::string out;
    out.reserve(kPayloadBinaryHeaderSize);
    putU32(out, header.controlWord1);
    putU32(out, header.controlWord2);
    putU32(out, header.controlWord3);
    putI64(out, header.unpackedSize);
    putI64(out, header.mainBlobSize);
    putI32(out, header.mainCount);
    putU32(out, header.flags);
    putU32(out, header.unused36);
    putI32(out, header.earlyBlobSize);
    putI32(out, header.earlyCount);
    putI64(out, header.installationsOffset);
    out.append(reinterpret_cast<const char*>(header.unused56), sizeof header.unused56);
    return out;
}

std::string encodePayloadFileHeader(uint32_t kind, int64_t fileSize, int64_t storedSize, uint32_t flags,
                                    const uint8_t md5[16], std::string_view name, std::string_view alias) {
    std::string out;
    out.reserve(kPayloadFileHeaderSize);
    putU32(out, kind);
    putI64(out, fileSize);
    putI64(out, storedSize);
    putU32(out, flags);
    out.append(reinterpret_cast<const char*>(md5), 16);
    putField(out, name, kPayloadFileNameSize);
    putField(out, alias, kPayloadFileAliasSize);
    return out;
}

std::string encodePayloadEndRecord() {
    static const uint8_t zero[16] = {};
    return encodePayloadFileHeader(kPayloadRecordEnd, 0, 0, 0, zero, {}, {});
}

std::string encodeSolidStreamHeader(int32_t marker, int32_t count, const std::vector<SolidChunkTableEntry>& table) {
    std::string out("SolidHD", 8);
    putI32(out, kSolidStreamVersion);
    putI32(out, marker);
    putI32(out, count);
    for (const SolidChunkTableEntry& chunk : table) {
        putI64(out, chunk.uncompressedOffset);
        putI64(out, chunk.uncompressedSize);
        putI64(out, chunk.compressedOffset);
        putI64(out, chunk.compressedSize);
    }
    return out;
}

std::string encodeInstallationsTableHeader(int32_t count, int64_t areaSize) {
    std::string out;
    putI32(out, count);
    putI64(out, areaSize);
    out.append(kInstallationsHeaderSize - 12, '\0');
    return out;
}

std::string encodeInstallationEntryHeader(std::string_view name, std::string_view alias, int64_t length) {
    std::string out;
    putField(out, name, kInstallationNameSize);
    putField(out, alias, kInstallationAliasSize);
    putI64(out, length);
    return out;
}

bool deflateZlib(std::string_view data, int level, std::string& out) {
    if (level < 0 || level > 12) return false;
    // A compressor is costly to set up (large tables): each thread keeps the
    // one of the level it used last.
    thread_local Compressor compressor;
    thread_local int compressorLevel = -1;
    if (compressor == nullptr || compressorLevel != level) {
        compressor.reset(libdeflate_alloc_compressor(level));
        compressorLevel = compressor != nullptr ? level : -1;
    }
    return compressor != nullptr && deflateWith(compressor.get(), data, out);
}

void runOnAllCores(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    const unsigned workers = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> started;
    const size_t extra = std::min<size_t>(workers, std::max<size_t>(1, count)) - 1;
    for (size_t i = 0; i < extra; ++i) started.emplace_back(worker);
    worker();
    for (std::thread& thread : started) thread.join();
}

namespace {

bool checkOptions(const PayloadWriterOptions& options, std::string& error) {
    if (options.level < 0 || options.level > 12) {
        error = "the compression level " + std::to_string(options.level) + " is not between 0 and 12";
        return false;
    }
    if (options.solidChunks < 0 || options.solidChunks > kSolidStreamMaxChunks) {
        error = "a solid stream has 1 to 256 chunks, not " + std::to_string(options.solidChunks);
        return false;
    }
    return true;
}

// A plain blob appended to `out`: each file its own zlib stream, compressed
// on all cores, then copied once into place.
bool appendPlainBlob(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options,
                     std::string& out, std::string& error) {
    std::vector<PreparedFile> prepared = prepareFiles(files, options);
    size_t blobSize = kPayloadFileHeaderSize;
    for (const PreparedFile& file : prepared) {
        if (!file.failure.empty()) {
            error = file.failure;
            return false;
        }
        blobSize += kPayloadFileHeaderSize + file.stored.size();
    }
    out.reserve(out.size() + blobSize);
    for (size_t i = 0; i < files.size(); ++i) {
        const PayloadWriterFile& file = files[i];
        PreparedFile& data = prepared[i];
        const int64_t storedSize = file.duplicate ? 0 : static_cast<int64_t>(data.stored.size());
        // The reader inflates a plain record with one uncompress call, which
        // takes no input of 4 GiB or more.
        if (storedSize >= (int64_t{1} << 32)) {
            error = "\"" + file.alias + "\" compresses to 4 GiB or more; pack it in a solid stream";
            return false;
        }
        out += encodePayloadFileHeader(kPayloadRecordFile, file.duplicate ? 0 : data.fileSize, storedSize,
                                       recordFlags(file), data.md5, file.name, file.alias);
        if (!file.duplicate) out += data.stored;
        data.stored.clear();
        data.stored.shrink_to_fit();
    }
    out += encodePayloadEndRecord();
    return true;
}

// The record sequence of a solid blob, never laid out whole: its bytes are
// made on demand, range by range, from the files (read where they stand) and
// the record headers (encoded when needed). The digests, which stand in the
// headers before the data, are computed first in a pass of their own.
class SolidSequence {
public:
    explicit SolidSequence(const std::vector<PayloadWriterFile>& files) : files_(files) {}

    // Sizes and digests of every file, read on all cores. False with `error`.
    bool prepare(const PayloadWriterOptions& options, std::string& error) {
        const size_t count = files_.size();
        sizes_.assign(count, 0);
        offsets_.assign(count + 1, 0);
        md5s_.assign(count, {});
        std::vector<std::string> failures(count);
        runOnAllCores(count, options.threads, [&](size_t i) {
            const PayloadWriterFile& file = files_[i];
            if (file.duplicate) return;
            if (!file.content.empty() || file.sourcePath.empty()) {
                sizes_[i] = static_cast<int64_t>(file.content.size());
                md5Of(file.content, md5s_[i].data());
                return;
            }
            SourceFile source;
            if (!source.open(file.sourcePath, -1, failures[i])) return;
            sizes_[i] = source.size();
            Md5Context context;
            md5Init(&context);
            thread_local std::vector<char> piece;
            piece.resize(kSourcePiece);
            for (int64_t at = 0; at < sizes_[i]; at += static_cast<int64_t>(kSourcePiece)) {
                const auto length = static_cast<size_t>(std::min<int64_t>(kSourcePiece, sizes_[i] - at));
                if (!source.read(at, piece.data(), length, failures[i])) return;
                md5Update(&context, reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(length));
            }
            if (!source.endsAtSize(failures[i])) return;
            md5Final(md5s_[i].data(), &context);
        });
        for (const std::string& failure : failures) {
            if (!failure.empty()) {
                error = failure;
                return false;
            }
        }
        int64_t total = 0;
        for (size_t i = 0; i < count; ++i) {
            offsets_[i] = total;
            total += static_cast<int64_t>(kPayloadFileHeaderSize) + sizes_[i];
        }
        offsets_[count] = total;  // the end record
        length_ = total + static_cast<int64_t>(kPayloadFileHeaderSize);
        return true;
    }

    int64_t length() const { return length_; }

    // The bytes [begin, begin + length) of the sequence into `destination`.
    bool copy(int64_t begin, char* destination, size_t length, std::string& failure) const {
        const int64_t end = begin + static_cast<int64_t>(length);
        // The record that holds `begin`: the last one starting at or before it.
        size_t record = static_cast<size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), begin) -
                                            offsets_.begin()) - 1;
        int64_t at = begin;
        for (; at < end && record < offsets_.size(); ++record) {
            const int64_t headerStart = offsets_[record];
            const int64_t dataStart = headerStart + static_cast<int64_t>(kPayloadFileHeaderSize);
            if (at < dataStart) {
                const std::string header = headerOf(record);
                const int64_t stop = std::min(end, dataStart);
                std::memcpy(destination + (at - begin), header.data() + (at - headerStart),
                            static_cast<size_t>(stop - at));
                at = stop;
            }
            if (record == files_.size() || at >= end) continue;
            const int64_t dataEnd = dataStart + sizes_[record];
            if (at >= dataEnd) continue;
            const int64_t stop = std::min(end, dataEnd);
            const PayloadWriterFile& file = files_[record];
            char* out = destination + (at - begin);
            const auto count = static_cast<size_t>(stop - at);
            if (!file.content.empty() || file.sourcePath.empty()) {
                std::memcpy(out, file.content.data() + (at - dataStart), count);
            } else {
                SourceFile source;
                if (!source.open(file.sourcePath, sizes_[record], failure) ||
                    !source.read(at - dataStart, out, count, failure))
                    return false;
            }
            at = stop;
        }
        return true;
    }

private:
    std::string headerOf(size_t record) const {
        if (record == files_.size()) return encodePayloadEndRecord();
        const PayloadWriterFile& file = files_[record];
        return encodePayloadFileHeader(kPayloadRecordFile, sizes_[record], sizes_[record], recordFlags(file),
                                       md5s_[record].data(), file.name, file.alias);
    }

    const std::vector<PayloadWriterFile>& files_;
    std::vector<int64_t> sizes_;
    std::vector<int64_t> offsets_;  // where each record starts; the last entry is the end record's
    std::vector<std::array<uint8_t, 16>> md5s_;
    int64_t length_ = 0;
};

// One chunk of the sequence as one zlib stream: gathered and compressed in
// one call when small, else piece by piece.
bool compressChunk(const SolidSequence& sequence, int64_t begin, int64_t finish, int level, std::string& out,
                   std::string& failure) {
    const auto size = static_cast<size_t>(finish - begin);
    if (size <= kWholeInputLimit) {
        thread_local std::vector<char> buffer;
        buffer.resize(size);
        if (!sequence.copy(begin, buffer.data(), size, failure)) return false;
        if (!deflateZlib(std::string_view(buffer.data(), size), level, out)) {
            failure = "cannot compress the solid stream";
            return false;
        }
        return true;
    }
    ZlibStreamWriter stream(level);
    std::vector<char> piece(kSourcePiece);
    for (int64_t at = begin; at < finish; at += static_cast<int64_t>(kSourcePiece)) {
        const auto length = static_cast<size_t>(std::min<int64_t>(kSourcePiece, finish - at));
        if (!sequence.copy(at, piece.data(), length, failure)) return false;
        if (!stream.add(std::string_view(piece.data(), length), at + static_cast<int64_t>(length) == finish, out)) {
            failure = "cannot compress the solid stream";
            return false;
        }
    }
    return true;
}

// A solid blob appended to `out`: the record sequence cut into chunks that
// are gathered and compressed on all cores.
bool appendSolidBlob(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options,
                     std::string& out, std::string& error) {
    SolidSequence sequence(files);
    if (!sequence.prepare(options, error)) return false;
    const int64_t length = sequence.length();
    // At least the chunks asked for, and more for a large sequence, so that
    // no chunk is over kSolidChunkTargetSize while 256 chunks allow it: the
    // reader then inflates the chunks in parallel within a bounded window.
    const int64_t bySize = (length + kSolidChunkTargetSize - 1) / kSolidChunkTargetSize;
    const int64_t wanted = std::min<int64_t>(std::max<int64_t>(options.solidChunks, bySize), kSolidStreamMaxChunks);
    const int64_t count = std::max<int64_t>(1, std::min<int64_t>(wanted, length));
    std::vector<std::string> pieces(static_cast<size_t>(count));
    std::vector<std::string> failures(static_cast<size_t>(count));
    runOnAllCores(pieces.size(), options.threads, [&](size_t i) {
        const int64_t begin = length * static_cast<int64_t>(i) / count;
        const int64_t finish = length * static_cast<int64_t>(i + 1) / count;
        (void)compressChunk(sequence, begin, finish, options.level, pieces[i], failures[i]);
    });
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            error = failure;
            return false;
        }
    }
    std::vector<SolidChunkTableEntry> table;
    int64_t compressedAt = 20 + 32 * count;
    size_t piecesSize = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t begin = length * i / count;
        const int64_t finish = length * (i + 1) / count;
        const auto size = static_cast<int64_t>(pieces[static_cast<size_t>(i)].size());
        table.push_back({begin, finish - begin, compressedAt, size});
        compressedAt += size;
        piecesSize += static_cast<size_t>(size);
    }
    out.reserve(out.size() + 20 + 32 * static_cast<size_t>(count) + piecesSize);
    out += encodeSolidStreamHeader(kSolidStreamMarker, static_cast<int32_t>(count), table);
    for (std::string& piece : pieces) {
        out += piece;
        piece.clear();
        piece.shrink_to_fit();
    }
    return true;
}

bool appendBlob(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options, std::string& out,
                std::string& error) {
    return options.solidChunks > 0 ? appendSolidBlob(files, options, out, error)
                                   : appendPlainBlob(files, options, out, error);
}

}  // namespace

bool buildPayloadBlob(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options,
                      std::string& blob, std::string& error) {
    if (!checkOptions(options, error)) return false;
    blob.clear();
    return appendBlob(files, options, blob, error);
}

bool buildPayloadImageBytes(const PayloadImageContent& content, const PayloadWriterOptions& options,
                            std::string& image, std::string& error) {
    if (!checkOptions(options, error)) return false;
    // The blobs are written in place after room for the header, which is
    // filled in once their sizes are known: no blob is copied a second time.
    image.assign(kPayloadBinaryHeaderSize, '\0');
    if (!content.early.empty() && !appendBlob(content.early, options, image, error)) return false;
    const size_t earlySize = image.size() - kPayloadBinaryHeaderSize;
    if (earlySize > static_cast<size_t>(INT32_MAX)) {
        error = "the early-access files take " + std::to_string(earlySize) +
                " bytes packed; their blob holds at most 2 GiB";
        return false;
    }
    if (!content.main.empty() && !appendBlob(content.main, options, image, error)) return false;
    const size_t mainSize = image.size() - kPayloadBinaryHeaderSize - earlySize;

    PayloadBinaryHeader header;
    header.controlWord1 = kPayloadControlWord1;
    header.controlWord2 = kPayloadControlWord2;
    header.controlWord3 = kPayloadControlWord3;
    header.unpackedSize = content.unpackedSize;
    header.mainBlobSize = static_cast<int64_t>(mainSize);
    header.mainCount = std::max<int32_t>(1, static_cast<int32_t>(std::min<size_t>(content.main.size(), INT32_MAX)));
    header.flags = kPayloadSizesValid;
    header.earlyBlobSize = static_cast<int32_t>(earlySize);
    header.earlyCount = std::max<int32_t>(1, static_cast<int32_t>(std::min<size_t>(content.early.size(), INT32_MAX)));
    header.installationsOffset = content.installations.empty() ? 0 : static_cast<int64_t>(image.size());
    const std::string encoded = encodePayloadBinaryHeader(header);
    image.replace(0, encoded.size(), encoded);

    if (!content.installations.empty()) {
        int64_t areaSize = 0;
        for (const PayloadWriterInstallation& installation : content.installations)
            areaSize += static_cast<int64_t>(kInstallationEntryHeaderSize + installation.image.size());
        image.reserve(image.size() + kInstallationsHeaderSize + static_cast<size_t>(areaSize));
        image += encodeInstallationsTableHeader(static_cast<int32_t>(content.installations.size()), areaSize);
        for (const PayloadWriterInstallation& installation : content.installations) {
            image += encodeInstallationEntryHeader(installation.name, installation.alias,
                                                   static_cast<int64_t>(installation.image.size()));
            image += installation.image;
        }
    }
    return true;
}
