// zyndo-pack streams a 4 GiB file (a hole, so the test takes no disk): the
// packer's peak memory stays bounded, in a plain image and in a solid one
// (whose chunks are then large enough to be compressed as streams), and
// both read back. Optimised builds only; under the sanitizers the test skips
// itself (test_pack_large_files.cpp runs the 300 MiB case there). Label
// "slow": it packs 8 GiB of zeros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/payload/decompress_manager.h"
#include "tests/pack/pack_large_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pack_large_files;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr bool kOptimised = false;
#else
constexpr bool kOptimised = true;
#endif

constexpr size_t kMixedSize = 9u << 20;       // above the size the writer compresses in one call
constexpr int64_t kSparseSize = int64_t{4} << 30;
// Reading the file whole took 8.4 GB; streamed, the packer holds a piece
// per worker and the compressed image.
constexpr long kPeakLimitKilobytes = 256 * 1024;

TEST(PackLargeFiles, FourGibibytesInBoundedMemory) {
    if (!kOptimised) GTEST_SKIP() << "4 GiB are packed in an optimised build without sanitizers";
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
