// Points where a test can step in between a check and the action it guards,
// to make a race deterministic, or make a system feature look missing.
//
// The library defines each hook weakly, doing nothing; a test executable that
// defines the function itself replaces the library's definition at link
// time. Product code never defines these functions, so in the installer
// every hook is an empty call.
#pragma once

extern "C" {

// The recursive walks (changeOwnerRecursive, removeWildcardRecursive): an
// entry `name` of the directory open as `directory` was examined and is about
// to be opened or acted on.
void zyndoTestHookWalkEntry(int directory, const char* name);

// createPath: `path` was just made by mkdir; its mode is set next.
void zyndoTestHookDirectoryCreated(const char* path);

// Thread manager: a worker was taken for a start; the run is posted next.
void zyndoTestHookWorkerTaken();

// Child set-up after fork: non-zero makes the child behave as on a kernel
// without close_range(CLOSE_RANGE_CLOEXEC). Must be async-signal-safe.
int zyndoTestHookNoCloseRange();
}
