// Instruction-set names of the description's "ProductRequirements".
#pragma once

#include <cstdint>

// The bit (see foundation/cpu_check.h) of the instruction set named exactly
// `text` (case-sensitive: "AVX2", "SSE4.1", "AVX512_F"); 0 for a null or
// empty text or a name that is not listed.
uint64_t instructionSetBit(const char* text);
