// The processor's instruction sets: names by bit number, detection through
// the x86 `cpuid` instruction (platform/cpuid_provider.h), and the start-up
// check that the processor has what the installer was built for.
//
// The entry point calls checkCpuCompatibility before anything else; the
// system-requirements check of an installation description maps requirement
// names to bits with instructionSetName and calls getSupportedInstructionSets
// and formatInstructionSets.
#pragma once

#include <cstdint>

// Bits 0..56 name instruction sets; bits 36..56 belong to other processor
// families and are never detected here.
constexpr int32_t kInstructionSetCount = 57;

// The instruction sets the installer needs: SSE to SSE4.2 (bits 0..5).
constexpr uint64_t kRequiredInstructionSets = 0x3F;

// The name of bit `bit` ("SSE", "SSE4.1", "AVX512_F", ...); null outside
// 0..56.
const char* instructionSetName(int32_t bit);

// The bits of `requested` that the processor supports (the cpuid feature bits
// alone decide; the operating system's support for wider registers is not
// examined). Bits not requested are 0.
uint64_t getSupportedInstructionSets(uint64_t requested);

// 0 when the processor has SSE, SSE2, SSE3, SSSE3, SSE4.1 and SSE4.2 (the
// buffer untouched). Otherwise -2, with a message in `buffer` when one is
// given: in a buffer of 70 bytes or more "Incompatible CPU detected! Missing
// instruction sets: " and the missing names; in a smaller one
// "Incompatible CPU detected! (supported: %08x, required: %08x)"; cut to the
// buffer.
int32_t checkCpuCompatibility(char* buffer, int32_t size);

// The names of the set bits of `mask`, lowest first, joined by ", ", cut to
// size-1 characters and terminated. Nothing for a null buffer or size <= 0;
// "" for a mask of 0; bits 57 and above are ignored.
void formatInstructionSets(char* buffer, int32_t size, uint64_t mask);
