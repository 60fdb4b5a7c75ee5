// zyndo-pack streams a 4 GiB file (a hole, so the test takes no disk): the
// packer's peak memory stays bounded, in a plain image and in a solid one
// (whose chunks are then large enough to be compressed as streams), and
// both read back. Optimised builds only; under the sanitizers the test skips
// itself (test_pack_large_files.cpp runs the 300 MiB case there). Label
// "slow": it packs 8 GiB of zeros.
#include <gtest/gtest.h>

#include "tests/pack/pack_large_files.h"
#include "tests/support/optimised_build.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pack_large_files;

constexpr size_t kMixedSize = 9u << 20;       // above the size the writer compresses in one call
constexpr int64_t kSparseSize = int64_t{4} << 30;
// Reading the file whole took 8.4 GB; streamed, the packer holds a piece
// per worker and the compressed image.
constexpr long kPeakLimitKilobytes = 256 * 1024;

TEST(PackLargeFiles, FourGibibytesInBoundedMemory) {
    if (!kOptimisedBuild) GTEST_SKIP() << "4 GiB are packed in an optimised build without sanitizers";
    TempDir work("zyndo-large");
    packLargeTreeAndReadBack(ZYNDO_PACK, work.path(), kMixedSize, kSparseSize, kPeakLimitKilobytes);
}

}  // namespace
