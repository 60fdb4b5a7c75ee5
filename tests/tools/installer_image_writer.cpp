// Patched executable copies and checksum trailers for the tests.
#include "tests/tools/installer_image_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

// The marker is searched for and patched before the payload is appended, so payload bytes that
// look like a marker cannot affect the search. An empty source counts as unreadable.
int64_t writeExecutableWithPayload(const std::string& source, const std::string& destination,
                                   std::span<const uint8_t> payload, MarkerPatch patch, int32_t relativeValue,
                                   std::string& error) {
    std::vector<uint8_t> bytes = readFileBytes(source);
    if (bytes.empty()) {
        error = "cannot read " + source;
        return -1;
    }
    const int64_t marker = findBinaryImageOffsetMarker(bytes);
    if (marker < 0) {
        error = "no single marker in " + source;
        return -1;
    }
    const int64_t base = static_cast<int64_t>(bytes.size());
    const uint32_t value = patch == MarkerPatch::Absolute ? static_cast<uint32_t>(base)
                                                          : static_cast<uint32_t>(relativeValue);
    patchBinaryImageOffsetMarker(bytes, marker, value, patch);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // A newly created file has no execute permission, so the mode is set once the bytes are
    // written.
    if (!writeFileBytes(destination, bytes) || ::chmod(destination.c_str(), 0755) != 0) {
        error = "cannot write " + destination;
        return -1;
    }
    return base;
}

// A seek or read past the end leaves fewer than kMarkerAreaSize bytes counted, which answers
// false.
bool readMarkerAt(const std::string& path, int64_t markerOffset, char out[kMarkerAreaSize]) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(markerOffset);
    in.read(out, kMarkerAreaSize);
    return static_cast<size_t>(in.gcount()) == kMarkerAreaSize;
}

bool writeFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing here makes an error in writing out buffered bytes show in the answer; a failed open
    // shows too.
    return static_cast<bool>(out.flush());
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<uint8_t> bytes;
    // The last read usually fails for being short, yet gcount still tells what arrived: 70,000
    // bytes come as 65,536 and then 4,464.
    char piece[1 << 16];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) bytes.insert(bytes.end(), piece, piece + in.gcount());
    return bytes;
}
