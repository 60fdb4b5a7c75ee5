// zyndo-pack streams large files: packing a 300 MiB file (a hole, so the
// test takes no disk) keeps the packer's peak memory far below the file's
// size, in a plain image and in a solid one, and both read back (the mixed
// file byte for byte, the large one by its size, its zeros and its digest).
// The 4 GiB case runs in the optimised build (slow_pack_large_files.cpp).
#include <gtest/gtest.h>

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
    packLargeTreeAndReadBack(ZYNDO_PACK, work.path(), kMixedSize, kSparseSize, kPeakLimitKilobytes);
}

}  // namespace
