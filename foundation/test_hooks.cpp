#include "foundation/test_hooks.h"

// Weak, empty definitions: a test executable's own definition wins.
extern "C" {
__attribute__((weak)) void zyndoTestHookWalkEntry(int, const char*) {}
__attribute__((weak)) void zyndoTestHookDirectoryCreated(const char*) {}
__attribute__((weak)) void zyndoTestHookWorkerTaken() {}
__attribute__((weak)) int zyndoTestHookNoCloseRange() { return 0; }
}
