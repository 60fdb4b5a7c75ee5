// Packing large files with zyndo-pack in a child process whose peak memory
// the kernel accounts (getrusage of the child), and reading the result back:
// shared by the sanitizer-build test (hundreds of MiB) and the optimised
// build's slow test (4 GiB).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/digest.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/file_manager.h"
#include "tests/app/app_test_support.h"

namespace pack_large_files {

struct PackRun {
    int status = -1;       // exit status; -1 when it did not exit
    long peakKilobytes = 0;  // the child's peak resident memory
    std::string output;
};

// Runs zyndo-pack with `arguments`, its output into `outputFile`.
inline PackRun runPack(const std::string& pack, const std::vector<std::string>& arguments,
                       const std::string& outputFile) {
    std::vector<std::string> store = {pack};
    store.insert(store.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : store) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    PackRun run;
    int status = 0;
    struct rusage usage = {};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
        run.peakKilobytes = usage.ru_maxrss;
    }
    run.output = readWholeFile(outputFile);
    return run;
}

// Bytes that compress but are not all alike.
inline std::string mixedBytes(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(((i * 2654435761u) >> 9) & (i % 5 ? 0xFF : 0x3F));
    return out;
}

// A product tree: files/mixed (mixed bytes, listed first) and files/sparse
// (a hole of `sparseSize` bytes, which reads as zeros and takes no disk).
inline void writeLargeTree(const std::string& root, size_t mixedSize, int64_t sparseSize) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/files").c_str(), 0755);
    writeWholeFile(root + "/zyndo_install.xml",
                   "<ZyndoGroupInstallation>\n"
                   " <FileSet Name=\"Main\">\n"
                   "  <FN Alias=\"mixed\">files/mixed</FN>\n"
                   "  <FN Alias=\"sparse\">files/sparse</FN>\n"
                   " </FileSet>\n"
                   "</ZyndoGroupInstallation>\n");
    writeWholeFile(root + "/files/mixed", mixedBytes(mixedSize));
    const int fd = ::open((root + "/files/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)::ftruncate(fd, sparseSize);
        ::close(fd);
    }
}

// The MD5 of `size` zero bytes, computed in pieces.
inline std::string md5OfZeros(int64_t size) {
    static const std::vector<uint8_t> zeros(size_t{1} << 20, 0);
    Md5Context context;
    md5Init(&context);
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(zeros.size())) {
        const auto length = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(zeros.size()), size - at));
        md5Update(&context, zeros.data(), length);
    }
    uint8_t digest[16];
    md5Final(digest, &context);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// Walks the solid main blob of the image at `path` chunk by chunk, each
// chunk inflated as a stream, without holding the sequence: "" when the
// sequence starts with the mixed file's record (its bytes right after the
// first header), every byte of the sparse file's data is zero and its header
// carries the digest of those zeros; otherwise what is wrong.
inline std::string checkSolidImage(const std::string& path, size_t mixedSize, int64_t sparseSize) {
    const std::string mixed = mixedBytes(mixedSize);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "cannot open the image";
    auto readAt = [&](int64_t offset, void* out, size_t length) {
        return ::pread(fd, out, length, offset) == static_cast<ssize_t>(length);
    };
    uint8_t header[kPayloadBinaryHeaderSize];
    if (!readAt(0, header, sizeof header)) return "short image";
    int32_t earlySize = 0;
    std::memcpy(&earlySize, header + 40, 4);
    const int64_t blob = static_cast<int64_t>(kPayloadBinaryHeaderSize) + earlySize;
    char solid[20];
    if (!readAt(blob, solid, sizeof solid) || std::memcmp(solid, "SolidHD", 8) != 0) return "no solid main blob";
    int32_t count = 0;
    std::memcpy(&count, solid + 16, 4);
    const int64_t mixedStart = kPayloadFileHeaderSize;
    const int64_t sparseStart = mixedStart + static_cast<int64_t>(mixedSize) + kPayloadFileHeaderSize;
    const int64_t sparseEnd = sparseStart + sparseSize;
    const int64_t sparseDigest = sparseStart - kPayloadFileHeaderSize + 24;
    std::string digest;
    int64_t position = 0;  // in the sequence
    std::vector<unsigned char> in(1 << 20), out(1 << 20);
    for (int32_t chunk = 0; chunk < count; ++chunk) {
        int64_t entry[4];
        if (!readAt(blob + 20 + 32 * chunk, entry, sizeof entry)) return "short chunk table";
        if (entry[0] != position) return "chunk " + std::to_string(chunk) + " does not follow the one before";
        z_stream stream = {};
        if (inflateInit(&stream) != Z_OK) return "inflateInit";
        int64_t consumed = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                const auto length = static_cast<size_t>(std::min<int64_t>(in.size(), entry[3] - consumed));
                if (length == 0 || !readAt(blob + entry[2] + consumed, in.data(), length)) break;
                consumed += static_cast<int64_t>(length);
                stream.next_in = in.data();
                stream.avail_in = static_cast<uInt>(length);
            }
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) break;
            const size_t produced = out.size() - stream.avail_out;
            for (size_t i = 0; i < produced; ++i, ++position) {
                if (position >= mixedStart && position < mixedStart + static_cast<int64_t>(mixedSize)) {
                    if (static_cast<char>(out[i]) != mixed[static_cast<size_t>(position - mixedStart)])
                        return "the mixed file differs at " + std::to_string(position - mixedStart);
                } else if (position >= sparseStart && position < sparseEnd && out[i] != 0) {
                    return "the sparse file is not zero at " + std::to_string(position - sparseStart);
                } else if (position >= sparseDigest && position < sparseDigest + 16) {
                    digest += static_cast<char>(out[i]);
                }
            }
        }
        inflateEnd(&stream);
        if (status != Z_STREAM_END) return "chunk " + std::to_string(chunk) + " does not inflate";
        if (position != entry[0] + entry[1]) return "chunk " + std::to_string(chunk) + " has the wrong size";
    }
    ::close(fd);
    if (position != sparseEnd + static_cast<int64_t>(kPayloadFileHeaderSize)) return "the sequence has the wrong length";
    return digest == md5OfZeros(sparseSize) ? "" : "the sparse file's header has the wrong digest";
}

// Packs a tree of a mixed file of `mixedSize` bytes and a hole of
// `sparseSize` in `work` with the packer `pack`, as a plain image and as a
// solid one: the packer's peak stays below `peakLimitKilobytes`, and both
// images read back (the mixed file byte for byte, the large one by its size,
// its zeros and its digest).
inline void packLargeTreeAndReadBack(const std::string& pack, const std::string& work, size_t mixedSize,
                                     int64_t sparseSize, long peakLimitKilobytes) {
    const std::string tree = work + "/tree";
    writeLargeTree(tree, mixedSize, sparseSize);
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "plain");
        const std::string image = work + "/large.ibin";
        std::vector<std::string> arguments = {"image", tree, image};
        if (solid) arguments.insert(arguments.end(), {"--solid", "1"});
        const PackRun run = runPack(pack, arguments, work + "/pack.txt");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_LT(run.peakKilobytes, peakLimitKilobytes) << "peak " << run.peakKilobytes << " KiB";
        if (solid) {
            EXPECT_EQ(checkSolidImage(image, mixedSize, sparseSize), "");
            continue;
        }
        DecompressManager manager;
        ErrorChain err;
        manager.init(err, image.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
        ASSERT_FALSE(err) << formatErrorLines(err, 2);
        int64_t size = 0;
        std::unique_ptr<char[]> data;
        PayloadFileEntry entry;
        manager.extractFile(err, "mixed", size, data, &entry);
        ASSERT_FALSE(err) << formatErrorLines(err, 2);
        EXPECT_TRUE(std::string(data.get(), static_cast<size_t>(size)) == mixedBytes(mixedSize));
        manager.getFileInfo(err, entry, "sparse");
        ASSERT_FALSE(err) << formatErrorLines(err, 2);
        EXPECT_EQ(entry.header.fileSize, sparseSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.header.md5), 16), md5OfZeros(sparseSize));
    }
}

}  // namespace pack_large_files
