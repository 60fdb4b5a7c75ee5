// zyndo-pack streams large files: packing a 300 MiB file (a hole, so the
// test takes no disk) keeps the packer's peak memory far below the file's
// size, in a plain image and in a solid one, and both read back (the mixed
// file byte for byte, the large one by its size, its zeros and its digest).
// The 4 GiB case runs in the optimised build (slow_pack_large_files.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/payload/decompress_manager.h"
#include "tests/pack/pack_large_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pack_large_files;

constexpr size_t kMixedSize = 9u << 20;       // above the size the writer compresses in one call
constexpr int64_t kSparseSize = int64_t{300} << 20;
// Reading the large file whole took its 300 MiB and more; streamed, the
// packer stays within its buffers and the sanitizers' own overhead.
constexpr long kPeakLimitKilobytes = 150 * 1024;

TEST(PackLargeFiles, PeakMemoryStaysFarBelowTheFileSize) {
    TempDir work("zyndo-large");
    const std::string tree = work.file("tree");
    writeLargeTree(tree, kMixedSize, kSparseSize);
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "plain");
        const std::string image = work.file("large.ibin");
        std::vector<std::string> arguments = {"image", tree, image};
        if (solid) arguments.insert(arguments.end(), {"--solid", "1"});
        const PackRun run = runPack(ZYNDO_PACK, arguments, work.file("pack.txt"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_LT(run.peakKilobytes, kPeakLimitKilobytes) << "peak " << run.peakKilobytes << " KiB";
        if (solid) {
            EXPECT_EQ(checkSolidImage(image, kMixedSize, kSparseSize), "");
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
        EXPECT_TRUE(std::string(data.get(), static_cast<size_t>(size)) == mixedBytes(kMixedSize));
        manager.getFileInfo(err, entry, "sparse");
        ASSERT_FALSE(err) << formatErrorLines(err, 2);
        EXPECT_EQ(entry.header.fileSize, kSparseSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.header.md5), 16), md5OfZeros(kSparseSize));
    }
}

}  // namespace
