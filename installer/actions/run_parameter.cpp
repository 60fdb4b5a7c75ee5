/*
 * Empties RunParameter entries for their destructor and move assignment, giving back the handler
 * reference each one holds.
 */
#include "installer/actions/run_parameter.h"

void destroyOutputSinks(RunParameter* entries, int32_t count) noexcept {
    if (entries == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        RunParameter& entry = entries[i];
        if ((entry.holderKind == kRunParameterStreamHandler || entry.holderKind == kRunParameterStringHandler) &&
            entry.holder != nullptr)
            entry.holder->releaseReference();
        // Clearing both fields keeps a second pass from releasing the holder again.
        entry.holder = nullptr;
        entry.holderKind = 0;
        entry.text.release();
    }
}
