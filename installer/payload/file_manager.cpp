// Decoders of the payload image's stored records and the shared part of the
// FileManager interface.
#include "installer/payload/file_manager.h"

#include <cstring>

namespace {

// Little-endian reads at a fixed offset; callers have checked the size.
uint32_t readU32(std::span<const std::byte> bytes, size_t offset) {
    uint32_t value = 0;
    // Each byte is widened before the shift, because shifting a std::byte would drop the bits
    // moved past its eighth. The bytes AB 72 1F 32 give 0x321F72AB whatever the host's byte order
    // or the alignment of the offset.
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

int64_t readI64(std::span<const std::byte> bytes, size_t offset) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    // Assembled unsigned so that the top byte shifts cleanly; eight FF bytes come out as -1, so a
    // decoded size or offset can be negative.
    return static_cast<int64_t>(value);
}

// Copies a stored text field up to its first NUL or its end, whichever comes
// first; `out` has fieldSize + 1 bytes.
void readTextField(std::span<const std::byte> bytes, size_t offset, size_t fieldSize, char* out) {
    const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
    const void* nul = std::memchr(start, 0, fieldSize);
    size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : fieldSize;
    std::memcpy(out, start, length);
    // Clears at least one byte, the terminator, even when the field was full, and wipes any longer
    // text left in a reused record.
    std::memset(out + length, 0, fieldSize + 1 - length);
}

}  // namespace

// Decodes only: a caller still has to test controlWordsMatch() and sizesValid() before relying on
// the values.
void decodePayloadBinaryHeader(std::span<const std::byte> bytes, PayloadBinaryHeader& out) {
    out.controlWord1 = readU32(bytes, 0);
    out.controlWord2 = readU32(bytes, 4);
    out.controlWord3 = readU32(bytes, 8);
    // The stored fields are packed, with 64-bit values at offsets 12 and 20, so the struct cannot
    // simply be copied over the bytes.
    out.unpackedSize = readI64(bytes, 12);
    out.mainBlobSize = readI64(bytes, 20);
    out.mainCount = static_cast<int32_t>(readU32(bytes, 28));
    out.flags = readU32(bytes, 32);
    out.unused36 = readU32(bytes, 36);
    out.earlyBlobSize = static_cast<int32_t>(readU32(bytes, 40));
    out.earlyCount = static_cast<int32_t>(readU32(bytes, 44));
    out.installationsOffset = readI64(bytes, 48);
    std::memcpy(out.unused56, bytes.data() + 56, sizeof out.unused56);
}

void decodePayloadFileHeader(std::span<const std::byte> bytes, PayloadFileHeader& out) {
    out.kind = readU32(bytes, 0);
    out.fileSize = readI64(bytes, 4);
    out.storedSize = readI64(bytes, 12);
    out.flags = readU32(bytes, 20);
    std::memcpy(out.md5, bytes.data() + 24, sizeof out.md5);
    readTextField(bytes, 40, kPayloadFileNameSize, out.name);
    // The last field ends at 340 + 276 = 616, the full record size.
    readTextField(bytes, 340, kPayloadFileAliasSize, out.alias);
}

void decodeInstallationInfo(std::span<const std::byte> bytes, EmbeddedInstallationEntry& out) {
    readTextField(bytes, 0, kInstallationNameSize, out.name);
    // Leaves dataPosition and length as they were, since the information block holds neither.
    readTextField(bytes, kInstallationNameSize, kInstallationAliasSize, out.alias);
}

void setPayloadTextField(char* field, size_t fieldSize, std::string_view text, size_t limit) {
    if (limit > fieldSize) limit = fieldSize;
    size_t length = text.size() < limit ? text.size() : limit;
    std::memcpy(field, text.data(), length);
    // With a 276-byte field, limit 259 and a 270-character text, 259 characters are kept and 18
    // bytes zeroed.
    std::memset(field + length, 0, fieldSize + 1 - length);
}

void FileManager::extractFileData(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data,
                                  uint8_t* digest) {
    PayloadFileEntry entry;
    extractFile(err, alias, size, data, &entry);
    // On any error, including the positive condition codes, the caller's digest stays untouched.
    if (err.empty() && digest != nullptr) std::memcpy(digest, entry.header.md5, sizeof entry.header.md5);
}
