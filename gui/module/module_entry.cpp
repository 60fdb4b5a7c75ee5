// The entry points of the graphical module (zyndo-gui.so), looked up by the
// executable with dlsym; see app/graphical_module.h.
#include "app/graphical_module.h"
#include "gui/installer_app.h"
#include "gui/message_dialogs.h"

extern "C" __attribute__((visibility("default"))) int zyndoGraphicalModuleInit(int interface) {
    if (interface != kGraphicalModuleInterface) return -1;
    registerGraphicalUI();
    return 0;
}

extern "C" __attribute__((visibility("default"))) void zyndoGraphicalModuleAlert(const char* title, const char* text) {
    showNativeAlertWithToolkit(title, text);
}
