/*
 * Answers cpuid queries through a provider that can be swapped at run time. The lookup reads one
 * atomic pointer on each call and falls back to a built-in instance while it is null, so a
 * replacement takes effect at the next lookup, while a reference obtained earlier still names the
 * previous provider.
 */
#include "platform/cpuid_provider.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

CpuidRegisters NativeCpuidProvider::query(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters registers;
#if defined(__x86_64__) || defined(__i386__)
    // __get_cpuid_count asks for the highest leaf of the range first and
    // answers 0 (registers untouched) above it.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx)) {
        registers.eax = eax;
        registers.ebx = ebx;
        registers.ecx = ecx;
        registers.edx = edx;
    }
#else
    (void)leaf;
    (void)subleaf;
#endif
    return registers;
}

namespace {
std::atomic<CpuidProvider*> replacementCpuidProvider{nullptr};
}

CpuidProvider& cpuidProvider() {
    static NativeCpuidProvider native;
    CpuidProvider* replacement = replacementCpuidProvider.load();
    return replacement ? *replacement : native;
}

void setCpuidProvider(CpuidProvider* replacement) { replacementCpuidProvider.store(replacement); }
