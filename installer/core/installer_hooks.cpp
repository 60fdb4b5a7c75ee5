// The process's table of the hooks the start-up layer supplies, and the core
// operations that go through it.
#include "installer/core/installer_hooks.h"

#include "installer/core/installer.h"

namespace {

InstallerHooks gHooks;

}  // namespace

void setInstallerHooks(const InstallerHooks& hooks) { gHooks = hooks; }

const InstallerHooks& installerHooks() { return gHooks; }

void Installer::evaluateTriggers(int32_t mask, DynArray<TriggerDescription>& triggers, InstallerUI* ui,
                                 RefStringSet* changed) {
    if (gHooks.evaluateTriggers == nullptr) {
        logLine("WARNING: No trigger engine in this program; %d trigger(s) not run", triggers.count());
        return;
    }
    gHooks.evaluateTriggers(*this, mask, triggers, ui, changed);
}
