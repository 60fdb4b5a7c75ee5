// The packaging step's payload writer (payload_writer.h).
#include "installer/payload/payload_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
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

// Each file's compressed bytes and digest for a plain blob, computed on all
// cores.
struct PreparedFile {
    uint8_t md5[16] = {};
    int64_t fileSize = 0;
    std::string stored;
    std::string failure;  // empty on success
};

// The whole file at `path` into `out` (reused between calls, so no fresh
// memory is faulted in for each file).
bool readSource(const std::string& path, std::vector<char>& out, std::string& failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    size_t done = 0;
    if (ok) {
        out.resize(static_cast<size_t>(info.st_size));
        while (done < out.size()) {
            const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // A file that changed size while packing is refused rather than cut.
        char extra = 0;
        ok = done == out.size() && ::read(fd, &extra, 1) == 0;
    }
    if (!ok) failure = "cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    ::close(fd);
    return ok;
}

std::vector<PreparedFile> prepareFiles(const std::vector<PayloadWriterFile>& files,
                                       const PayloadWriterOptions& options) {
    std::vector<PreparedFile> prepared(files.size());
    runOnAllCores(files.size(), options.threads, [&](size_t i) {
        const PayloadWriterFile& file = files[i];
        PreparedFile& out = prepared[i];
        if (file.duplicate) return;
        std::string_view content = file.content;
        thread_local std::vector<char> buffer;
        if (content.empty() && !file.sourcePath.empty()) {
            errno = 0;
            if (!readSource(file.sourcePath, buffer, out.failure)) return;
            content = std::string_view(buffer.data(), buffer.size());
        }
        out.fileSize = static_cast<int64_t>(content.size());
        md5Of(content, out.md5);
        if (!content.empty() && !deflateZlib(content, options.level, out.stored)) {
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

// Exactly `size` bytes of the regular file at `path` into `destination`; a
// file whose size is no longer `size` is refused rather than cut or padded.
bool readSourceInto(const std::string& path, char* destination, size_t size, std::string& failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) == size;
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t got = ::read(fd, destination + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    char extra = 0;
    ok = ok && done == size && ::read(fd, &extra, 1) == 0;
    if (!ok) failure = "cannot read " + path + " (not a regular file, or it changed while being packed)";
    ::close(fd);
    return ok;
}

// A solid blob appended to `out`: the record sequence is laid out once at its
// final size, each worker reading or copying its file straight into place,
// then cut into chunks compressed on all cores.
bool appendSolidBlob(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options,
                     std::string& out, std::string& error) {
    std::vector<size_t> offsets(files.size());
    std::vector<size_t> sizes(files.size(), 0);
    size_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const PayloadWriterFile& file = files[i];
        if (!file.duplicate) {
            if (file.content.empty() && !file.sourcePath.empty()) {
                struct stat info = {};
                if (::stat(file.sourcePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                    error = "cannot read " + file.sourcePath + " (missing, or not a regular file)";
                    return false;
                }
                sizes[i] = static_cast<size_t>(info.st_size);
            } else {
                sizes[i] = file.content.size();
            }
        }
        offsets[i] = total;
        total += kPayloadFileHeaderSize + sizes[i];
    }
    const size_t endRecord = total;
    total += kPayloadFileHeaderSize;
    std::unique_ptr<char[]> sequence(new (std::nothrow) char[total]);
    if (!sequence) {
        error = "no memory for a solid stream of " + std::to_string(total) + " bytes";
        return false;
    }
    std::vector<std::string> failures(files.size());
    runOnAllCores(files.size(), options.threads, [&](size_t i) {
        const PayloadWriterFile& file = files[i];
        char* data = sequence.get() + offsets[i] + kPayloadFileHeaderSize;
        uint8_t md5[16] = {};
        if (!file.duplicate) {
            if (file.content.empty() && !file.sourcePath.empty()) {
                if (!readSourceInto(file.sourcePath, data, sizes[i], failures[i])) return;
            } else {
                std::memcpy(data, file.content.data(), sizes[i]);
            }
            md5Of(std::string_view(data, sizes[i]), md5);
        }
        const auto size = static_cast<int64_t>(sizes[i]);
        const std::string header =
            encodePayloadFileHeader(kPayloadRecordFile, size, size, recordFlags(file), md5, file.name, file.alias);
        std::memcpy(sequence.get() + offsets[i], header.data(), header.size());
    });
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            error = failure;
            return false;
        }
    }
    const std::string end = encodePayloadEndRecord();
    std::memcpy(sequence.get() + endRecord, end.data(), end.size());

    const auto length = static_cast<int64_t>(total);
    // At least the chunks asked for, and more for a large sequence, so that
    // no chunk is over kSolidChunkTargetSize while 256 chunks allow it: the
    // reader then inflates the chunks in parallel within a bounded window.
    const int64_t bySize = (length + kSolidChunkTargetSize - 1) / kSolidChunkTargetSize;
    const int64_t wanted = std::min<int64_t>(std::max<int64_t>(options.solidChunks, bySize), kSolidStreamMaxChunks);
    const int64_t count = std::max<int64_t>(1, std::min<int64_t>(wanted, length));
    std::vector<std::string> pieces(static_cast<size_t>(count));
    std::atomic<bool> failed{false};
    runOnAllCores(pieces.size(), options.threads, [&](size_t i) {
        const int64_t begin = length * static_cast<int64_t>(i) / count;
        const int64_t finish = length * static_cast<int64_t>(i + 1) / count;
        const std::string_view chunk(sequence.get() + begin, static_cast<size_t>(finish - begin));
        if (!deflateZlib(chunk, options.level, pieces[i])) failed = true;
    });
    sequence.reset();
    if (failed) {
        error = "cannot compress the solid stream";
        return false;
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
