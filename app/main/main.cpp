// The installer executable.
#include "app/startup.h"

#ifdef ZYNDO_GUI_ALERT
#include "gui/installer_app.h"
#include "gui/message_dialogs.h"
#include "platform/native_alert.h"
#endif

int main(int argc, char** argv) {
#ifdef ZYNDO_GUI_ALERT
    // With the graphical front end built in, an alert before any UI exists is
    // a message box when a display is there.
    setNativeAlertHandler(showNativeAlertWithToolkit);
    // The window UI, chosen by start-up when a display is there.
    registerGraphicalUI();
#endif
    return processExitStatus(installerMain(argc, argv));
}
