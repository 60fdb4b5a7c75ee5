// Test-only generator of a bulk installation: many files of mixed text and
// binary content laid out three ways, for the installing-run benchmark and
// its small-size test: a directory-tree payload (the files and a
// zyndo_install.xml listing them), a payload image of the same description
// and files, and a .tar.gz of the files alone. Never linked into the product.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct BulkPayloadShape {
    int64_t totalBytes = 170ll << 20;  // about this much content in all
    int32_t fileCount = 5000;          // about this many files
    bool solid = false;                // the image's main blob as a solid stream (32 chunks or more, as packed)
    bool tarball = true;               // also write files.tar.gz
    int32_t largeFiles = 0;            // this many more files (binary, in "large/") ...
    int64_t largeFileBytes = 16ll << 20;  // ... of this size each
    // The large files in turn like a shared library (binary), already
    // compressed data (random bytes, as in a .jar or an archive) and text,
    // in place of binary only.
    bool mixedLarge = false;
    bool textOnly = false;  // every one of the fileCount files text (like headers)
    uint64_t seed = 20261216;
};

struct BulkPayload {
    std::string tree;     // <dir>/tree: zyndo_install.xml and files/...
    std::string image;    // <dir>/payload.ibin
    std::string tarball;  // <dir>/files.tar.gz (files/... relative), "" when not written
    std::vector<std::string> relativePaths;  // the files, relative to tree/files and to the install root
    int64_t totalBytes = 0;
};

// Writes the three layouts under the existing directory `directory`. Every
// file installs to "[INSTALL_ROOT]/<its directory>" (a variable the
// description declares, default "/nonexistent"). Throws std::runtime_error.
BulkPayload writeBulkPayload(const std::string& directory, const BulkPayloadShape& shape);

// Runs a program with an argument vector; its exit status, -1 when it could
// not be started or ended by a signal.
int runProgramArgs(const std::vector<std::string>& args);

// `size` bytes of lines of words from a small vocabulary (about 3:1 under
// zlib), drawn from `rng`.
std::string makeBulkText(std::mt19937_64& rng, size_t size);

// `size` bytes of runs of random bytes, repeated blocks and zero padding,
// like executables (about 2:1 under zlib), drawn from `rng`.
std::string makeBulkBinary(std::mt19937_64& rng, size_t size);
