// Marker patching and checksum trailers of the packaging step (installer_writer.h).
#include "installer/payload/installer_writer.h"

#include <algorithm>
#include <cstring>

#include "foundation/digest.h"
#include "installer/payload/macho.h"

namespace {

// The marker text, kept reversed so that linking this file never adds a
// second copy of it to an executable (start-up and this search both need
// the engine's copy to be the only one).
std::string markerText() {
    // The terminating zero byte belongs to the marker, so searches built on this text match it
    // only where that byte follows.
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

constexpr size_t kTrailerSize = 8 + 16;  // "MD5SUM: " and the digest

// Reads in host byte order, which is why the checks below accept both the plain and the swapped
// form of each magic number. Input under four bytes gives 0, which matches none of them.
uint32_t firstWord(std::span<const uint8_t> bytes) {
    uint32_t value = 0;
    if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
    return value;
}

bool isThinMachO(uint32_t magic) {
    return magic == MachO::MH_MAGIC || magic == MachO::MH_CIGAM || magic == MachO::MH_MAGIC_64 ||
           magic == MachO::MH_CIGAM_64;
}

bool isUniversal(uint32_t magic) {
    return magic == MachO::FAT_MAGIC || magic == MachO::FAT_CIGAM || magic == MachO::FAT_MAGIC_64 ||
           magic == MachO::FAT_CIGAM_64;
}

std::string firstLine(const ErrorChain& chain) {
    RefString text;
    errorToString(text, chain);
    // A null text must become "", since std::string cannot be built from a null pointer.
    return text.c_str() != nullptr ? text.c_str() : "";
}

// `out` holds the engine, the payload from `base` on and room for the
// trailer; extends the image's __LINKEDIT and string table to the end and
// answers the marker value (the payload's offset from the string table).
bool placeInStringTable(std::vector<uint8_t>& out, int64_t base, uint32_t& value, std::string& error) {
    // The Mach-O code works on a copy, so `out` keeps its bytes when a step fails.
    MachOImageFile file;
    file.init(nullptr);
    file.size = static_cast<int64_t>(out.size());
    file.data = std::make_unique<char[]>(out.size());
    std::memcpy(file.data.get(), out.data(), out.size());
    std::unique_ptr<MachOBase> image;
    ErrorChain err;
    if (!getMachOInstance(err, file, image, 0) || !image->parseFile(err) || !image->fixHeaders(err)) {
        error = "the Mach-O engine cannot take the payload in its string table: " + firstLine(err);
        return false;
    }
    const MachOResult table = image->getStringTableOffset();
    // A table that starts after the payload would make the difference below negative and wrap it
    // to a huge unsigned value.
    if (!table.ok() || table.value > base) {
        error = "the Mach-O engine's string table cannot be found: " + firstLine(table.error);
        return false;
    }
    std::memcpy(out.data(), file.data.get(), out.size());
    // With the payload at 5,000,000 and the string table at 4,800,000 the marker gets 200,000.
    value = static_cast<uint32_t>(base - table.value);
    return true;
}

}  // namespace

std::string unpatchedBinaryImageOffsetMarker() { return markerText(); }

// Answers -1 both for no marker and for more than one, as the right one to patch could not be
// told. The second search starts one byte after the first hit.
int64_t findBinaryImageOffsetMarker(std::span<const uint8_t> bytes) {
    const std::string needle = markerText();
    auto equal = [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); };
    auto found = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(), equal);
    if (found == bytes.end()) return -1;
    auto again = std::search(found + 1, bytes.end(), needle.begin(), needle.end(), equal);
    if (again != bytes.end()) return -1;
    return found - bytes.begin();
}

// The caller must pass an offset with the whole marker area inside `bytes`; nothing is checked
// here. The value is stored low byte first on every host: 0x00123456 becomes 56 34 12 00. The
// absolute form keeps the text after these four bytes, and extractEngine finds the marker by it;
// the string-table form clears it.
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
    // A start beyond the end is pulled back to it: a V2Sum trailer on a 4000-byte file carries the
    // digest of empty input.
    const size_t from = std::min(start, end);
    uint8_t digest[16] = {};
    // The digest is taken before anything is appended, so it covers neither the tag nor itself.
    md5Stretch(file.data() + from, end - from, digest);
    file.insert(file.end(), text, text + std::strlen(text));
    file.insert(file.end(), digest, digest + sizeof digest);
}

// Neither span may view `out`, which is overwritten while they are read. After a failure in the
// Mach-O step `out` holds an unfinished installer and must not be used.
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
    const uint32_t magic = firstWord(engine);
    if (isUniversal(magic)) {
        error = "a universal (fat) engine cannot carry the payload; pack a thin engine of each architecture";
        return false;
    }
    // The payload starts right where the engine ends. The engine stays at the front of `out`, so
    // the marker offset found in it holds there too.
    const auto base = static_cast<int64_t>(engine.size());
    out.assign(engine.begin(), engine.end());
    out.insert(out.end(), image.begin(), image.end());
    if (isThinMachO(magic)) {
        // The trailer must lie inside the extended __LINKEDIT as well, so its
        // room is made before the load commands are rewritten.
        out.resize(out.size() + kTrailerSize);
        uint32_t value = 0;
        if (!placeInStringTable(out, base, value, error)) return false;
        patchBinaryImageOffsetMarker(out, marker, value, MarkerPatch::StringTableRelative);
        // Gives the reserved room back, for appendChecksumTrailer to fill with the same 24 bytes.
        // An engine of 1000 and an image of 500 go from 1524 to 1500 and end at 1524, the size the
        // headers were rewritten for.
        out.resize(out.size() - kTrailerSize);
    } else {
        patchBinaryImageOffsetMarker(out, marker, static_cast<uint32_t>(base), MarkerPatch::Absolute);
    }
    // Must come last: the digest covers the patched marker and the rewritten headers, so a later
    // change to either would invalidate it.
    appendChecksumTrailer(out, ChecksumTag::Md5Sum);
    return true;
}

// Undoes the absolute form of the patch only. `out` is written after all checks have passed, so a
// failure leaves it untouched; `installer` must not view it.
bool extractEngine(std::span<const uint8_t> installer, int64_t payloadBase, std::vector<uint8_t>& out,
                   std::string& error) {
    if (payloadBase < static_cast<int64_t>(kMarkerAreaSize) || payloadBase > 0x7FFFFFFE ||
        static_cast<uint64_t>(payloadBase) > installer.size()) {
        error = "the payload base " + std::to_string(payloadBase) + " lies outside the installer's " +
                std::to_string(installer.size()) + " bytes";
        return false;
    }
    // The search stops at the payload base, so a matching marker inside the payload does not count
    // as a second one.
    const std::span<const uint8_t> engine = installer.first(static_cast<size_t>(payloadBase));
    // The patched marker: the base in bytes 0-3, the unpatched text after.
    const std::string unpatched = markerText();
    std::string patched = unpatched;
    for (size_t i = 0; i < 4; ++i) patched[i] = static_cast<char>(static_cast<uint64_t>(payloadBase) >> (8 * i));
    auto equal = [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); };
    const auto found = std::search(engine.begin(), engine.end(), patched.begin(), patched.end(), equal);
    if (found == engine.end() ||
        std::search(found + 1, engine.end(), patched.begin(), patched.end(), equal) != engine.end()) {
        error = "the installer's start-up marker for the payload base " + std::to_string(payloadBase) +
                " is not found exactly once before it";
        return false;
    }
    out.assign(engine.begin(), engine.end());
    // Puts the unpatched text back, so that findBinaryImageOffsetMarker can find it and the engine
    // can be packed again.
    std::memcpy(out.data() + (found - engine.begin()), unpatched.data(), kMarkerAreaSize);
    return true;
}
