// Marker patching and checksum trailers of the packaging step (installer_writer.h).
#include "installer/payload/installer_writer.h"

#include <algorithm>
#include <cstring>

#include "foundation/digest.h"

namespace {

// The marker text, kept reversed so that linking this file never adds a
// second copy of it to an executable (start-up and this search both need
// the engine's copy to be the only one).
std::string markerText() {
    std::string text = "_TESFFOEGAMIYRANIB_";
    std::reverse(text.begin(), text.end());
    text.push_back('\0');
    return text;
}

void md5Stretch(const uint8_t* data, size_t size, uint8_t digest[16]) {
    Md5Context context;
    md5Init(&context);
    constexpr size_t kPiece = size_t{1} << 30;  // md5Update takes 32-bit lengths
    for (size_t at = 0; at < size; at += kPiece) {
        md5Update(&context, data + at, static_cast<uint32_t>(std::min(kPiece, size - at)));
    }
    md5Final(digest, &context);
}

}  // namespace

int64_t findBinaryImageOffsetMarker(std::span<const uint8_t> bytes) {
    const std::string needle = markerText();
    auto equal = [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); };
    auto found = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(), equal);
    if (found == bytes.end()) return -1;
    auto again = std::search(found + 1, bytes.end(), needle.begin(), needle.end(), equal);
    if (again != bytes.end()) return -1;
    return found - bytes.begin();
}

void patchBinaryImageOffsetMarker(std::vector<uint8_t>& bytes, int64_t markerOffset, uint32_t value,
                                  MarkerPatch patch) {
    const auto at = static_cast<size_t>(markerOffset);
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    if (patch == MarkerPatch::StringTableRelative) std::memset(bytes.data() + at + 4, 0, kMarkerAreaSize - 4);
}

void appendChecksumTrailer(std::vector<uint8_t>& file, ChecksumTag tag, int64_t payloadBase) {
    const char* text = tag == ChecksumTag::Md5Sum ? "MD5SUM: " : tag == ChecksumTag::V2Sum ? "v2sum: " : "v3sum: ";
    const size_t start = tag == ChecksumTag::Md5Sum ? 0
                         : tag == ChecksumTag::V2Sum ? 5000
                                                     : static_cast<size_t>(std::max<int64_t>(0, payloadBase));
    const size_t end = file.size();
    const size_t from = std::min(start, end);
    uint8_t digest[16] = {};
    md5Stretch(file.data() + from, end - from, digest);
    file.insert(file.end(), text, text + std::strlen(text));
    file.insert(file.end(), digest, digest + sizeof digest);
}

bool buildInstallerExecutable(std::span<const uint8_t> engine, std::span<const uint8_t> image,
                              std::vector<uint8_t>& out, std::string& error) {
    const int64_t marker = findBinaryImageOffsetMarker(engine);
    if (marker < 0) {
        error = "the engine has no single unpatched start-up marker (is it an installer executable, not yet packed?)";
        return false;
    }
    // Start-up refuses a payload base above 0x7FFFFFFE before it verifies
    // the checksum.
    if (engine.size() > 0x7FFFFFFEu) {
        error = "the engine is too large for the start-up marker's offset";
        return false;
    }
    out.assign(engine.begin(), engine.end());
    patchBinaryImageOffsetMarker(out, marker, static_cast<uint32_t>(engine.size()), MarkerPatch::Absolute);
    out.insert(out.end(), image.begin(), image.end());
    appendChecksumTrailer(out, ChecksumTag::Md5Sum);
    return true;
}
