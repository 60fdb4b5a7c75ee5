// InstallerHooks: what the installer core calls but cannot own, because it
// lives in a layer above the core. The start-up layer (app/) fills the table
// once at start, before the first installer loads its description and before
// any worker thread runs; after that the table is only read. A program that
// uses the core without the start-up layer leaves an entry empty, and the
// core then skips that work with a log line instead of calling upward.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/hash_set.h"

class Installer;
class InstallerUI;
struct TriggerDescription;

struct InstallerHooks {
    // The trigger engine: runs the triggers of `triggers` whose evaluateOn
    // has a bit of `mask` (see Installer::evaluateTriggers). Null: no
    // trigger engine; triggers are not run.
    void (*evaluateTriggers)(Installer& installer, int32_t mask, DynArray<TriggerDescription>& triggers,
                             InstallerUI* ui, RefStringSet* changed) = nullptr;
};

// Replaces the process's table. Called at start on the main thread.
void setInstallerHooks(const InstallerHooks& hooks);
// The process's table (every entry null until setInstallerHooks).
const InstallerHooks& installerHooks();
