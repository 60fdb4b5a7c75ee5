// Patched executable copies and checksum trailers for the tests.
#include "tests/tools/installer_image_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "foundation/digest.h"

namespace {

// The marker text, kept reversed so that this file does not add a second
// copy of it to the test executables.
std::string markerText() {
    std::string text = "_TESFFOEGAMIYRANIB_";
    std::reverse(text.begin(), text.end());
    text.push_back('\0');
    return text;
}

}  // namespace

int64_t findBinaryImageOffsetMarker(std::span<const uint8_t> bytes) {
    const std::string needle = markerText();
    auto found = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(),
                             [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (found == bytes.end()) return -1;
    auto again = std::search(found + 1, bytes.end(), needle.begin(), needle.end(),
                             [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (again != bytes.end()) return -1;
    return found - bytes.begin();
}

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
    for (int i = 0; i < 4; ++i) bytes[marker + i] = static_cast<uint8_t>(value >> (8 * i));
    if (patch == MarkerPatch::StringTableRelative) std::memset(bytes.data() + marker + 4, 0, kMarkerAreaSize - 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (!writeFileBytes(destination, bytes) || ::chmod(destination.c_str(), 0755) != 0) {
        error = "cannot write " + destination;
        return -1;
    }
    return base;
}

bool readMarkerAt(const std::string& path, int64_t markerOffset, char out[kMarkerAreaSize]) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(markerOffset);
    in.read(out, kMarkerAreaSize);
    return static_cast<size_t>(in.gcount()) == kMarkerAreaSize;
}

void appendChecksumTrailer(std::vector<uint8_t>& file, ChecksumTag tag, int64_t payloadBase) {
    const char* text = tag == ChecksumTag::Md5Sum ? "MD5SUM: " : tag == ChecksumTag::V2Sum ? "v2sum: " : "v3sum: ";
    const size_t start = tag == ChecksumTag::Md5Sum ? 0 : tag == ChecksumTag::V2Sum ? 5000 : size_t(payloadBase);
    uint8_t digest[16] = {};
    const size_t end = file.size();
    md5Digest(file.data() + std::min(start, end), static_cast<uint32_t>(end - std::min(start, end)), digest);
    file.insert(file.end(), text, text + std::strlen(text));
    file.insert(file.end(), digest, digest + sizeof digest);
}

bool writeFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<uint8_t> bytes;
    char piece[1 << 16];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) bytes.insert(bytes.end(), piece, piece + in.gcount());
    return bytes;
}
