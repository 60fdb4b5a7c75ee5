// The x86 `cpuid` instruction behind an interface, so the instruction-set
// check can be shown any processor. The check (foundation/cpu_check.h) asks
// here; tests install a fake with setCpuidProvider().
//
// Lowest layer: uses only the C++ library and the compiler's <cpuid.h>.
#pragma once

#include <cstdint>

struct CpuidRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

class CpuidProvider {
public:
    virtual ~CpuidProvider() = default;
    // The registers `cpuid` leaves for `leaf` and `subleaf`.
    virtual CpuidRegisters query(uint32_t leaf, uint32_t subleaf) = 0;
};

// Executes `cpuid`. A leaf above the processor's highest (basic or extended)
// leaf answers all zeros instead of the registers of some other leaf, which
// is what the instruction itself would leave there. On a processor without
// `cpuid` (not x86) every leaf answers zeros.
class NativeCpuidProvider : public CpuidProvider {
public:
    CpuidRegisters query(uint32_t leaf, uint32_t subleaf) override;
};

// The provider in force: the native one unless a replacement is installed.
CpuidProvider& cpuidProvider();

// Installs `replacement` (not owned; must outlive its use); null restores the
// native provider.
void setCpuidProvider(CpuidProvider* replacement);
