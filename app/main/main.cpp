// The installer executable.
#include "app/startup.h"

#ifdef ZYNDO_GUI_MODULE
#include "app/graphical_module.h"
#endif

int main(int argc, char** argv) {
#ifdef ZYNDO_GUI_MODULE
    // The window UI and the alert before any UI exists come from the
    // graphical module, loaded only by a run that opens a window.
    useGraphicalModule();
#endif
    return processExitStatus(installerMain(argc, argv));
}
