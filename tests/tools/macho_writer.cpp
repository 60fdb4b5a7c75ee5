// Synthetic Mach-O images for the locator's tests.
#include "tests/tools/macho_writer.h"

#include <cstring>

namespace {

constexpr uint32_t kCodeSignatureCommandSize = 16;
constexpr uint32_t kSymtabCommandSize = 24;

// Universal headers are big-endian on any machine, so the bytes are placed by shifting, highest
// first: 0xCAFEBABE is written as CA FE BA BE.
void putBig32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void putBig64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

// The field is 16 bytes, zero-padded; a longer name would run into the address that follows.
void putSegmentName(std::vector<uint8_t>& bytes, uint64_t offset, const char* name) {
    std::memset(bytes.data() + offset, 0, 16);
    std::memcpy(bytes.data() + offset, name, std::strlen(name));
}

}  // namespace

// Copies bytewise because the offset need not be aligned. The four bytes must lie within `bytes`,
// as nothing is checked here.
void putMachO32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value, bool swapped) {
    if (swapped) value = __builtin_bswap32(value);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void putMachO64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value, bool swapped) {
    if (swapped) value = __builtin_bswap64(value);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

uint32_t getMachO32(const std::vector<uint8_t>& bytes, uint64_t offset, bool swapped) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return swapped ? __builtin_bswap32(value) : value;
}

// Lays out textSize bytes for header and commands, then symbols, string table, padding and
// trailing bytes. With the defaults, __LINKEDIT starts at 4096, the strings at 4112, and the image
// is 4176 bytes long. textSize must have room for the commands, up to 32 + 72 + 72 + 24 + 16 = 216
// bytes in 64-bit form.
std::vector<uint8_t> buildMachOImage(const MachOImageSpec& image, MachOImageLayout* layout) {
    const bool swapped = image.swapped;
    const uint32_t headerSize = image.is64 ? 32 : 28;
    const uint32_t segmentSize = image.is64 ? 72 : 56;
    const uint32_t wordSize = image.is64 ? 8 : 4;
    // Writes a field whose width follows the image, 8 bytes for 64-bit and 4 for 32-bit.
    auto putWord = [&](std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value) {
        if (image.is64) {
            putMachO64(bytes, offset, value, swapped);
        } else {
            putMachO32(bytes, offset, static_cast<uint32_t>(value), swapped);
        }
    };

    MachOImageLayout out;
    out.firstCommandOffset = headerSize;
    out.linkeditFileOffset = image.textSize;
    out.stringTableOffset = image.textSize + image.symbolBytes;
    out.stringTableSize = image.stringTableSize;
    // Widened first so that the sum cannot wrap at 32 bits.
    out.linkeditFileSize = uint64_t{image.symbolBytes} + image.stringTableSize + image.linkeditPadding;
    const uint64_t total = out.linkeditFileOffset + out.linkeditFileSize + image.trailingBytes;
    std::vector<uint8_t> bytes(total, 0);

    const uint64_t textVmAddress = image.is64 ? 0x100000000ull : 0x1000;
    uint32_t position = headerSize;
    uint32_t commandCount = 0;
    // __TEXT covers the header and the commands.
    putMachO32(bytes, position, image.is64 ? 25 : 1, swapped);
    putMachO32(bytes, position + 4, segmentSize, swapped);
    putSegmentName(bytes, position + 8, "__TEXT");
    // Address, memory size, file offset and file size follow the 24 bytes of command, size and
    // name, one word each: at 24, 32, 40 and 48 in a 64-bit image, at 24, 28, 32 and 36 in a
    // 32-bit one. The remaining fields stay zero, so the segment has no sections.
    putWord(bytes, position + 24, textVmAddress);
    putWord(bytes, position + 24 + wordSize, image.textSize);
    putWord(bytes, position + 24 + 2 * wordSize, 0);
    putWord(bytes, position + 24 + 3 * wordSize, image.textSize);
    position += segmentSize;
    ++commandCount;
    if (image.withLinkedit) {
        out.linkeditCommandOffset = position;
        const uint64_t vmAddress =
            image.linkeditVmAddress != 0 ? image.linkeditVmAddress : textVmAddress + image.textSize;
        putMachO32(bytes, position, image.is64 ? 25 : 1, swapped);
        putMachO32(bytes, position + 4, segmentSize, swapped);
        putSegmentName(bytes, position + 8, "__LINKEDIT");
        putWord(bytes, position + 24, vmAddress);
        // The memory size is rounded up to whole pages, 80 bytes to 4096, while the file size
        // below stays exact.
        putWord(bytes, position + 24 + wordSize, (out.linkeditFileSize + 4095) / 4096 * 4096);
        putWord(bytes, position + 24 + 2 * wordSize, out.linkeditFileOffset);
        putWord(bytes, position + 24 + 3 * wordSize, out.linkeditFileSize);
        position += segmentSize;
        ++commandCount;
    }
    if (image.withSymtab) {
        out.symtabCommandOffset = position;
        putMachO32(bytes, position, 2, swapped);
        putMachO32(bytes, position + 4, kSymtabCommandSize, swapped);
        // These offsets count from the image's start and are written even when the __LINKEDIT
        // command is left out.
        putMachO32(bytes, position + 8, static_cast<uint32_t>(out.linkeditFileOffset), swapped);  // symoff
        putMachO32(bytes, position + 12, 1, swapped);                                            // nsyms
        putMachO32(bytes, position + 16, out.stringTableOffset, swapped);
        putMachO32(bytes, position + 20, out.stringTableSize, swapped);
        position += kSymtabCommandSize;
        ++commandCount;
    }
    if (image.withCodeSignature) {
        // Only command and size are filled in; the signature's offset and size stay zero.
        putMachO32(bytes, position, 29, swapped);
        putMachO32(bytes, position + 4, kCodeSignatureCommandSize, swapped);
        position += kCodeSignatureCommandSize;
        ++commandCount;
    }
    // The header comes last because the command count and total size are known only now. A swapped
    // image shows this machine the magic reversed, 0xCFFAEDFE for 64-bit.
    const uint32_t magic = image.is64 ? 0xFEEDFACFu : 0xFEEDFACEu;
    putMachO32(bytes, 0, magic, swapped);
    putMachO32(bytes, 4, image.cpuType, swapped);
    putMachO32(bytes, 8, 3, swapped);   // cpusubtype
    putMachO32(bytes, 12, 2, swapped);  // MH_EXECUTE
    putMachO32(bytes, 16, commandCount, swapped);
    putMachO32(bytes, 20, position - headerSize, swapped);
    // A recognisable string table: "\0_main\0_start\0..." filled with letters.
    for (uint32_t i = 1; i < image.stringTableSize; ++i) {
        // Byte 0 and each offset divisible by 7 are NUL: the string at offset 1 reads "bcdefg".
        // The default 64-byte table thus ends in a NUL at 63.
        bytes[out.stringTableOffset + i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : 'a' + i % 26);
    }
    if (layout != nullptr) *layout = out;
    return bytes;
}

std::vector<uint8_t> buildFatImage(const std::vector<std::vector<uint8_t>>& slices, bool fat64,
                                   std::vector<uint64_t>* sliceOffsets, uint32_t alignment) {
    const uint64_t entrySize = fat64 ? 32 : 20;
    uint64_t position = 8 + entrySize * slices.size();
    std::vector<uint64_t> offsets;
    for (const auto& slice : slices) {
        // Rounds up to the next multiple, so `alignment` must not be 0. Two slices of 4176 bytes
        // land at 4096 and, from 8272, at 12288.
        position = (position + alignment - 1) / alignment * alignment;
        offsets.push_back(position);
        position += slice.size();
    }
    std::vector<uint8_t> bytes(position, 0);
    putBig32(bytes, 0, fat64 ? 0xCAFEBABFu : 0xCAFEBABEu);
    putBig32(bytes, 4, static_cast<uint32_t>(slices.size()));
    for (size_t i = 0; i < slices.size(); ++i) {
        const uint64_t entry = 8 + entrySize * i;
        putBig32(bytes, entry, 0x01000007);
        putBig32(bytes, entry + 4, 3);
        if (fat64) {
            putBig64(bytes, entry + 8, offsets[i]);
            putBig64(bytes, entry + 16, slices[i].size());
            // The field holds an exponent: 2^12 = 4096, the default alignment. The entry's last
            // four bytes stay zero.
            putBig32(bytes, entry + 24, 12);
        } else {
            putBig32(bytes, entry + 8, static_cast<uint32_t>(offsets[i]));
            putBig32(bytes, entry + 12, static_cast<uint32_t>(slices[i].size()));
            putBig32(bytes, entry + 16, 12);
        }
        std::memcpy(bytes.data() + offsets[i], slices[i].data(), slices[i].size());
    }
    if (sliceOffsets != nullptr) *sliceOffsets = offsets;
    return bytes;
}
