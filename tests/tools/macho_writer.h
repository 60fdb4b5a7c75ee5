// Test fixture generator: small synthetic Mach-O images (thin 32/64-bit, either
// byte order) and universal (fat) files that wrap them, with the layout of
// what was written reported back so tests can damage one field at a time.
// Never linked into the product.
#pragma once

#include <cstdint>
#include <vector>

struct MachOImageSpec {
    bool is64 = true;
    bool swapped = false;                 // written in the reverse of this machine's byte order
    uint32_t cpuType = 0x01000007;        // x86_64
    uint32_t textSize = 0x1000;           // __TEXT: header, load commands and padding
    uint32_t symbolBytes = 16;            // __LINKEDIT bytes before the string table
    uint32_t stringTableSize = 64;
    uint32_t linkeditPadding = 0;         // bytes of __LINKEDIT after the string table
    uint32_t trailingBytes = 0;           // bytes after __LINKEDIT (appended data)
    bool withLinkedit = true;
    bool withSymtab = true;
    bool withCodeSignature = false;
    uint64_t linkeditVmAddress = 0;       // 0: right after __TEXT
};

// Where the fields of a built image are, counted from the image's start.
struct MachOImageLayout {
    uint32_t commandCountOffset = 16;      // ncmds in the header
    uint32_t firstCommandOffset = 0;
    uint32_t linkeditCommandOffset = 0;    // 0 when absent
    uint32_t symtabCommandOffset = 0;      // 0 when absent
    uint64_t linkeditFileOffset = 0;
    uint64_t linkeditFileSize = 0;
    uint32_t stringTableOffset = 0;
    uint32_t stringTableSize = 0;
};

std::vector<uint8_t> buildMachOImage(const MachOImageSpec& image, MachOImageLayout* layout = nullptr);

// A universal file of the given slices, each aligned to `alignment`; its
// header and table are big-endian as on disk. `sliceOffsets` receives where
// each slice starts.
std::vector<uint8_t> buildFatImage(const std::vector<std::vector<uint8_t>>& slices, bool fat64,
                                   std::vector<uint64_t>* sliceOffsets = nullptr, uint32_t alignment = 4096);

// Field writers in a chosen byte order (swapped = the reverse of this
// machine's), for damaging a built image.
void putMachO32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value, bool swapped);
void putMachO64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value, bool swapped);
uint32_t getMachO32(const std::vector<uint8_t>& bytes, uint64_t offset, bool swapped);
