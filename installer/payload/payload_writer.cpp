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

// Each file's stored bytes (compressed unless solid) and digest, computed on
// all cores.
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
        ok = done == out.size();
    }
    if (!ok) failure = "cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    ::close(fd);
    return ok;
}

std::vector<PreparedFile> prepareFiles(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options,
                                       bool compress) {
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
        if (!compress) {
            if (content.data() != file.content.data()) out.stored.assign(content);
        } else if (!content.empty() && !deflateZlib(content, options.level, out.stored)) {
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

bool buildPayloadBlob(const std::vector<PayloadWriterFile>& files, const PayloadWriterOptions& options,
                      std::string& blob, std::string& error) {
    if (options.level < 0 || options.level > 12) {
        error = "the compression level " + std::to_string(options.level) + " is not between 0 and 12";
        return false;
    }
    if (options.solidChunks < 0 || options.solidChunks > kSolidStreamMaxChunks) {
        error = "a solid stream has 1 to 256 chunks, not " + std::to_string(options.solidChunks);
        return false;
    }
    const bool solid = options.solidChunks > 0;
    std::vector<PreparedFile> prepared = prepareFiles(files, options, !solid);

    size_t sequenceSize = kPayloadFileHeaderSize;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!prepared[i].failure.empty()) {
            error = prepared[i].failure;
            return false;
        }
        const bool held = solid && prepared[i].stored.empty();
        sequenceSize += kPayloadFileHeaderSize + (held ? files[i].content.size() : prepared[i].stored.size());
    }
    std::string sequence;
    sequence.reserve(sequenceSize);
    for (size_t i = 0; i < files.size(); ++i) {
        const PayloadWriterFile& file = files[i];
        const PreparedFile& data = prepared[i];
        const std::string& stored = solid && data.stored.empty() ? file.content : data.stored;
        const int64_t fileSize = file.duplicate ? 0 : data.fileSize;
        const int64_t storedSize = file.duplicate ? 0 : static_cast<int64_t>(stored.size());
        // The reader inflates a plain record with one uncompress call, which
        // takes no input of 4 GiB or more.
        if (!solid && storedSize >= (int64_t{1} << 32)) {
            error = "\"" + file.alias + "\" compresses to 4 GiB or more; pack it in a solid stream";
            return false;
        }
        sequence += encodePayloadFileHeader(kPayloadRecordFile, fileSize, storedSize, recordFlags(file), data.md5,
                                            file.name, file.alias);
        if (!file.duplicate) sequence += stored;
        prepared[i].stored.clear();
        prepared[i].stored.shrink_to_fit();
    }
    sequence += encodePayloadEndRecord();
    if (!solid) {
        blob = std::move(sequence);
        return true;
    }

    // A solid stream: the record sequence cut into chunks that are compressed
    // independently, on all cores.
    const int64_t total = static_cast<int64_t>(sequence.size());
    const int64_t count = std::max<int64_t>(1, std::min<int64_t>(options.solidChunks, total));
    std::vector<std::string> pieces(static_cast<size_t>(count));
    std::atomic<bool> failed{false};
    runOnAllCores(pieces.size(), options.threads, [&](size_t i) {
        const int64_t begin = total * static_cast<int64_t>(i) / count;
        const int64_t end = total * static_cast<int64_t>(i + 1) / count;
        const std::string_view chunk =
            std::string_view(sequence).substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
        if (!deflateZlib(chunk, options.level, pieces[i])) {
            failed = true;
        }
    });
    if (failed) {
        error = "cannot compress the solid stream";
        return false;
    }
    std::vector<SolidChunkTableEntry> table;
    int64_t compressedAt = 20 + 32 * count;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t begin = total * i / count;
        const int64_t end = total * (i + 1) / count;
        const auto size = static_cast<int64_t>(pieces[static_cast<size_t>(i)].size());
        table.push_back({begin, end - begin, compressedAt, size});
        compressedAt += size;
    }
    sequence.clear();
    sequence.shrink_to_fit();
    blob = encodeSolidStreamHeader(kSolidStreamMarker, static_cast<int32_t>(count), table);
    for (const std::string& piece : pieces) blob += piece;
    return true;
}

bool buildPayloadImageBytes(const PayloadImageContent& content, const PayloadWriterOptions& options,
                            std::string& image, std::string& error) {
    std::string early, main;
    if (!content.early.empty() && !buildPayloadBlob(content.early, options, early, error)) return false;
    if (!content.main.empty() && !buildPayloadBlob(content.main, options, main, error)) return false;
    if (early.size() > static_cast<size_t>(INT32_MAX)) {
        error = "the early-access files take " + std::to_string(early.size()) +
                " bytes packed; their blob holds at most 2 GiB";
        return false;
    }

    PayloadBinaryHeader header;
    header.controlWord1 = kPayloadControlWord1;
    header.controlWord2 = kPayloadControlWord2;
    header.controlWord3 = kPayloadControlWord3;
    header.unpackedSize = content.unpackedSize;
    header.mainBlobSize = static_cast<int64_t>(main.size());
    header.mainCount = std::max<int32_t>(1, static_cast<int32_t>(std::min<size_t>(content.main.size(), INT32_MAX)));
    header.flags = kPayloadSizesValid;
    header.earlyBlobSize = static_cast<int32_t>(early.size());
    header.earlyCount = std::max<int32_t>(1, static_cast<int32_t>(std::min<size_t>(content.early.size(), INT32_MAX)));
    const int64_t tableOffset = static_cast<int64_t>(kPayloadBinaryHeaderSize + early.size() + main.size());
    header.installationsOffset = content.installations.empty() ? 0 : tableOffset;

    size_t tableSize = content.installations.empty() ? 0 : kInstallationsHeaderSize;
    for (const PayloadWriterInstallation& installation : content.installations)
        tableSize += kInstallationEntryHeaderSize + installation.image.size();
    image.clear();
    image.reserve(kPayloadBinaryHeaderSize + early.size() + main.size() + tableSize);
    image += encodePayloadBinaryHeader(header);
    image += early;
    early.clear();
    image += main;
    main.clear();
    if (!content.installations.empty()) {
        std::string area;
        for (const PayloadWriterInstallation& installation : content.installations) {
            area += encodeInstallationEntryHeader(installation.name, installation.alias,
                                                  static_cast<int64_t>(installation.image.size()));
            area += installation.image;
        }
        image += encodeInstallationsTableHeader(static_cast<int32_t>(content.installations.size()),
                                                static_cast<int64_t>(area.size()));
        image += area;
    }
    return true;
}
