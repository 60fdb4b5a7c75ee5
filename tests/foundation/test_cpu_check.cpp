/*
 * Feeds processor detection with scripted cpuid answers, so the results do not depend on the
 * machine. The fixture installs a FakeCpu before each test and takes it out afterwards; a test
 * fills in leaves, calls the detection and compares the masks, the messages or the recorded
 * queries. The InstructionSetNamesTest cases run without the fake.
 */
#include "foundation/cpu_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/cpuid_provider.h"

namespace {

// A processor made of fixed cpuid answers; leaves it does not know answer 0.
class FakeCpu : public CpuidProvider {
public:
    std::map<std::pair<uint32_t, uint32_t>, CpuidRegisters> leaves;
    std::vector<std::pair<uint32_t, uint32_t>> asked;

    CpuidRegisters query(uint32_t leaf, uint32_t subleaf) override {
        asked.emplace_back(leaf, subleaf);
        auto found = leaves.find({leaf, subleaf});
        return found == leaves.end() ? CpuidRegisters{} : found->second;
    }
};

class CpuCheckTest : public ::testing::Test {
protected:
    void SetUp() override { setCpuidProvider(&cpu_); }
    // cpu_ dies with the fixture, so a provider left set would dangle in the next test.
    void TearDown() override { setCpuidProvider(nullptr); }

    // Leaf 1 with SSE, SSE2 (EDX 25, 26) and the ECX bits given.
    void leafOne(uint32_t ecx) { cpu_.leaves[{1, 0}] = {0, 0, ecx, (1u << 25) | (1u << 26)}; }

    FakeCpu cpu_;
};

constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20;

TEST_F(CpuCheckTest, CompatibleProcessorLeavesTheBufferAlone) {
    leafOne(kSse3 | kSsse3 | kSse41 | kSse42);
    char buffer[16] = "untouched";
    EXPECT_EQ(checkCpuCompatibility(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
}

TEST_F(CpuCheckTest, MissingSetsLongAndShortMessages) {
    leafOne(kSse3 | kSsse3);
    char large[1024];
    EXPECT_EQ(checkCpuCompatibility(large, sizeof large), -2);
    EXPECT_STREQ(large, "Incompatible CPU detected! Missing instruction sets: SSE4.1, SSE4.2");

    // The short form prints the masks in hex: 0f is the four sets present, and 3f adds SSE4.1 and
    // SSE4.2 as bits 4 and 5. It has 68 characters, so 64 bytes hold the first 63 and the
    // terminator.
    char small[64];
    EXPECT_EQ(checkCpuCompatibility(small, sizeof small), -2);
    EXPECT_EQ(std::string(small),
              std::string("Incompatible CPU detected! (supported: 0000000f, required: 0000003f)").substr(0, 63));

    EXPECT_EQ(checkCpuCompatibility(nullptr, 0), -2);
}

TEST_F(CpuCheckTest, DetectionReadsTheRightRegistersOncePerLeaf) {
    leafOne(kSse3 | (1u << 28) /* AVX */);
    cpu_.leaves[{7, 0}] = {0, (1u << 5) /* AVX2 */ | (1u << 16) /* AVX512_F */, 0, 1u << 23 /* AVX512_FP16 */};
    cpu_.leaves[{7, 1}] = {1u << 5 /* AVX512_BF16 */, 0, 0, 0};
    const uint64_t everything = (uint64_t{1} << 36) - 1;
    uint64_t found = getSupportedInstructionSets(everything);
    const uint64_t expected = 0x1 | 0x2 | 0x4 | (1ull << 8) | (1ull << 9) | (1ull << 15) | (1ull << 34) | (1ull << 35);
    EXPECT_EQ(found, expected);
    // Leaf 1, leaf 7/0, leaf 7/1 once each, then the extended range for SSE4a.
    std::vector<std::pair<uint32_t, uint32_t>> asked = {{1, 0}, {7, 0}, {7, 1}, {0x80000000u, 0}};
    // The fake answers 0 for leaf 0x80000000, which puts 0x80000001 out of range, so that leaf
    // must not be asked.
    EXPECT_EQ(cpu_.asked, asked);

    // Only requested bits come back; NEON is never detected.
    EXPECT_EQ(getSupportedInstructionSets(1ull << 9), 1ull << 9);
    EXPECT_EQ(getSupportedInstructionSets(1ull << 36), 0u);
}

TEST_F(CpuCheckTest, Sse4aFromTheExtendedLeaf) {
    cpu_.leaves[{0x80000001u, 0}] = {0, 0, 1u << 6, 0};
    EXPECT_EQ(getSupportedInstructionSets(1ull << 7), 0u);  // highest extended leaf too low
    // Leaf 0x80000000 returns the highest extended leaf in EAX. Only now does it reach 0x80000001,
    // whose ECX bit 6 reports SSE4a.
    cpu_.leaves[{0x80000000u, 0}] = {0x80000008u, 0, 0, 0};
    EXPECT_EQ(getSupportedInstructionSets(1ull << 7), 1ull << 7);
}

TEST(InstructionSetNamesTest, Formatting) {
    char buffer[64];
    formatInstructionSets(buffer, sizeof buffer, 0x300);
    EXPECT_STREQ(buffer, "AVX, AVX2");
    char tiny[3];
    formatInstructionSets(tiny, sizeof tiny, 0x1);
    // Three bytes hold two characters of SSE and the terminator.
    EXPECT_STREQ(tiny, "SS");
    formatInstructionSets(buffer, sizeof buffer, 0);
    EXPECT_STREQ(buffer, "");
    // Of these bits only 56 has a name. The others are skipped without leaving a separator behind.
    formatInstructionSets(buffer, sizeof buffer, (1ull << 56) | (1ull << 57) | (1ull << 63));
    EXPECT_STREQ(buffer, "SME");
    std::strcpy(buffer, "keep");
    formatInstructionSets(buffer, 0, 1);
    EXPECT_STREQ(buffer, "keep");

    EXPECT_STREQ(instructionSetName(4), "SSE4.1");
    EXPECT_STREQ(instructionSetName(33), "AVX512_VP2INTERSECT");
    EXPECT_EQ(instructionSetName(57), nullptr);
}

TEST(InstructionSetNamesTest, ThisProcessorPassesTheBuildRequirement) {
    // The test machine runs x86-64 code built for it: it has SSE to SSE4.2.
    EXPECT_EQ(checkCpuCompatibility(nullptr, 0), 0);
}

}  // namespace
