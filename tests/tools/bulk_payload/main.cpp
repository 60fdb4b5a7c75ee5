// Command-line driver of the bulk installation generator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "tests/tools/bulk_payload.h"

// Fills a BulkPayloadShape from positional arguments, keeping its defaults for those left out,
// then has writeBulkPayload build the layouts and prints their paths; exits with 1 when that
// throws, 2 without a directory.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <existing directory> [megabytes=170] [files=5000] [solid|plain] [large files=0] "
                     "[large megabytes=16]\n",
                     argv[0]);
        return 2;
    }
    BulkPayloadShape shape;
    // Shifting by 20 makes binary megabytes: 170 becomes 178257920 bytes, which the summary's
    // division by 1e6 would show as 178.3.
    if (argc > 2) shape.totalBytes = std::atoll(argv[2]) << 20;
    if (argc > 3) shape.fileCount = std::atoi(argv[3]);
    // Only the exact word "solid" turns this on; other text counts as plain.
    shape.solid = argc > 4 && std::strcmp(argv[4], "solid") == 0;
    if (argc > 5) shape.largeFiles = std::atoi(argv[5]);
    if (argc > 6) shape.largeFileBytes = std::atoll(argv[6]) << 20;
    try {
        const BulkPayload payload = writeBulkPayload(argv[1], shape);
        std::printf("%zu files, %.1f MB\n tree %s\n image %s\n tarball %s\n", payload.relativePaths.size(),
                    static_cast<double>(payload.totalBytes) / 1e6, payload.tree.c_str(), payload.image.c_str(),
                    payload.tarball.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bulk_payload: %s\n", error.what());
        return 1;
    }
    return 0;
}
