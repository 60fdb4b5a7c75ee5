// The installer executable.
#include <cstdlib>

#include "app/startup.h"
#include "foundation/system_info.h"

#ifdef ZYNDO_GUI_MODULE
#include "app/graphical_module.h"
#endif

int main(int argc, char** argv) {
    // The name of the installer lock's descriptor for the programs this
    // installer starts (installs_registry.cpp) gets its place in the
    // environment now, while no other thread runs: setting it later only
    // replaces its value. An inherited value stays for the lock to check.
    (void)::setenv("ZYNDO_INSTALLER_LOCK_FD", "", 0);
    // The descriptor table gets its size now, too: grown later, with the
    // workers running, each growth stalls the thread that opens a folder.
    reserveDescriptorSlots(kReservedDescriptorSlots);
#ifdef ZYNDO_GUI_MODULE
    // The window UI and the alert before any UI exists come from the
    // graphical module, loaded only by a run that opens a window.
    useGraphicalModule();
#endif
    return processExitStatus(installerMain(argc, argv));
}
