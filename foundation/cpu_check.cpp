/*
 * Turns cpuid feature flags into a bit mask and masks into readable names. The bit number ties the
 * two tables together: it indexes kNames and is the first field of each kDetections row.
 * getSupportedInstructionSets walks those rows for the requested bits, and checkCpuCompatibility
 * runs that walk on the required mask and reports what is absent. No result is kept between calls.
 */
#include "foundation/cpu_check.h"

#include <cstring>
#include <string>

#include "foundation/system_info.h"
#include "platform/cpuid_provider.h"

namespace {

// The position is the bit number, so entries must not be reordered or dropped: SSE4a stands at
// index 7, the value of kSse4aBit. With too few names the last pointers would be null, and
// joinedNames would append them.
const char* const kNames[kInstructionSetCount] = {
    "SSE",         "SSE2",         "SSE3",          "SSSE3",          "SSE4.1",           "SSE4.2",
    "POPCNT",      "SSE4a",        "AVX",           "AVX2",           "FMA",              "BMI1",
    "BMI2",        "SHA",          "F16C",          "AVX512_F",       "AVX512_DQ",        "AVX512_IFMA",
    "AVX512_PF",   "AVX512_ER",    "AVX512_CD",     "AVX512_BW",      "AVX512_VL",        "AVX512_VBMI",
    "AVX512_VBMI2", "GFNI",        "VAES",          "VPCLMULQDQ",     "AVX512_VNNI",      "AVX512_BITALG",
    "AVX512_VPOPCNTDQ", "AVX512_4VNNIW", "AVX512_4FMAPS", "AVX512_VP2INTERSECT", "AVX512_FP16", "AVX512_BF16",
    "NEON",        "FP16",         "CRC32",         "AES",            "PMULL",            "SHA1",
    "SHA256",      "SHA512",       "SHA3",          "LSE",            "RDM",              "DOTPROD",
    "FHM",         "FCMA",         "JSCVT",         "LRCPC",          "I8MM",             "BF16",
    "SVE",         "SVE2",         "SME",
};

enum Register { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

// One feature test: bit is the position in the result, while mask picks the flag inside a 32-bit
// register. For example, {6, 1, 0, ECX, 1u << 23} sets result bit 6, POPCNT, when leaf 1 returns
// ECX with bit 23 set.
struct Detection {
    int32_t bit;
    uint32_t leaf;
    uint32_t subleaf;
    int32_t reg;
    uint32_t mask;
};

// Grouped by leaf so that each leaf is asked once per walk.
constexpr Detection kDetections[] = {
    {0, 1, 0, EDX, 1u << 25},  {1, 1, 0, EDX, 1u << 26},  {2, 1, 0, ECX, 1u << 0},   {3, 1, 0, ECX, 1u << 9},
    {4, 1, 0, ECX, 1u << 19},  {5, 1, 0, ECX, 1u << 20},  {6, 1, 0, ECX, 1u << 23},  {10, 1, 0, ECX, 1u << 12},
    {14, 1, 0, ECX, 1u << 29}, {8, 1, 0, ECX, 1u << 28},  {9, 7, 0, EBX, 1u << 5},   {11, 7, 0, EBX, 1u << 3},
    {12, 7, 0, EBX, 1u << 8},  {13, 7, 0, EBX, 1u << 29}, {15, 7, 0, EBX, 1u << 16}, {16, 7, 0, EBX, 1u << 17},
    {17, 7, 0, EBX, 1u << 21}, {18, 7, 0, EBX, 1u << 26}, {19, 7, 0, EBX, 1u << 27}, {20, 7, 0, EBX, 1u << 28},
    {21, 7, 0, EBX, 1u << 30}, {22, 7, 0, EBX, 1u << 31}, {23, 7, 0, ECX, 1u << 1},  {24, 7, 0, ECX, 1u << 6},
    {25, 7, 0, ECX, 1u << 8},  {26, 7, 0, ECX, 1u << 9},  {27, 7, 0, ECX, 1u << 10}, {28, 7, 0, ECX, 1u << 11},
    {29, 7, 0, ECX, 1u << 12}, {30, 7, 0, ECX, 1u << 14}, {31, 7, 0, EDX, 1u << 2},  {32, 7, 0, EDX, 1u << 3},
    {33, 7, 0, EDX, 1u << 8},  {34, 7, 0, EDX, 1u << 23}, {35, 7, 1, EAX, 1u << 5},
    {7, 0, 0, ECX, 1u << 6},  // SSE4a: extended leaf, asked separately below
};

constexpr int32_t kSse4aBit = 7;

uint32_t registerOf(const CpuidRegisters& registers, int32_t reg) {
    switch (reg) {
        case EAX: return registers.eax;
        case EBX: return registers.ebx;
        case ECX: return registers.ecx;
        default: return registers.edx;
    }
}

std::string joinedNames(uint64_t mask) {
    std::string text;
    for (int32_t bit = 0; bit < kInstructionSetCount; ++bit) {
        if (!(mask & (uint64_t{1} << bit))) continue;
        if (!text.empty()) text += ", ";
        text += kNames[bit];
    }
    return text;
}

}  // namespace

const char* instructionSetName(int32_t bit) {
    return bit >= 0 && bit < kInstructionSetCount ? kNames[bit] : nullptr;
}

uint64_t getSupportedInstructionSets(uint64_t requested) {
    CpuidProvider& cpu = cpuidProvider();
    uint64_t supported = 0;
    bool haveQuery = false;
    uint32_t lastLeaf = 0;
    uint32_t lastSubleaf = 0;
    CpuidRegisters registers;
    for (const Detection& entry : kDetections) {
        // Leaf 0 marks the SSE4a row, which this walk skips; the test after the loop answers it.
        if (entry.leaf == 0) continue;
        uint64_t bit = uint64_t{1} << entry.bit;
        if (!(requested & bit)) continue;
        // Neighbouring rows with the same leaf and subleaf reuse the registers. Bit 35 stays on
        // leaf 7 but moves to subleaf 1, which takes a new query.
        if (!haveQuery || entry.leaf != lastLeaf || entry.subleaf != lastSubleaf) {
            registers = cpu.query(entry.leaf, entry.subleaf);
            haveQuery = true;
            lastLeaf = entry.leaf;
            lastSubleaf = entry.subleaf;
        }
        if ((registerOf(registers, entry.reg) & entry.mask) == entry.mask) supported |= bit;
    }
    if (requested & (uint64_t{1} << kSse4aBit)) {
        // Leaf 0x80000000 returns the highest extended leaf in EAX. That limit is tested first
        // because a leaf beyond it gives no meaningful flags.
        CpuidRegisters highest = cpu.query(0x80000000u, 0);
        if (highest.eax >= 0x80000001u && (cpu.query(0x80000001u, 0).ecx & (1u << 6))) {
            supported |= uint64_t{1} << kSse4aBit;
        }
    }
    return supported;
}

int32_t checkCpuCompatibility(char* buffer, int32_t size) {
    uint64_t supported = getSupportedInstructionSets(kRequiredInstructionSets);
    if (supported == kRequiredInstructionSets) return 0;
    if (!buffer) return -2;
    if (size < 70) {
        (void)snprintfChecked(buffer, size, "Incompatible CPU detected! (supported: %08x, required: %08x)",
                              static_cast<unsigned>(supported), static_cast<unsigned>(kRequiredInstructionSets));
        return -2;
    }
    // With only SSE4.2 absent, supported is 0x1F and 0x3F & ~0x1F leaves 0x20, bit 5, so just that
    // name is listed.
    std::string missing = joinedNames(kRequiredInstructionSets & ~supported).substr(0, 510);
    (void)snprintfChecked(buffer, size, "Incompatible CPU detected! Missing instruction sets: %s", missing.c_str());
    return -2;
}

void formatInstructionSets(char* buffer, int32_t size, uint64_t mask) {
    if (!buffer || size <= 0) return;
    std::string text = joinedNames(mask);
    // One byte is kept for the terminator: mask 3 with size 8 copies 7 of the 9 characters of
    // "SSE, SSE2", giving "SSE, SS".
    size_t count = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
}
