// The unpack-only run: the installer initialised as for the dialog flow,
// then the installing run in unpack-only mode (startup_modes.h).
#include "app/startup_modes.h"

#include "app/generic_ui.h"
#include "app/installation_controller.h"
#include "app/startup.h"
#include "installer/actions/installing_run.h"
#include "installer/core/installer.h"

// The controller's initAndUnpack: the installer initialised as for the
// dialog flow, then the installing run in unpack-only mode, on this thread.
ErrorChain startUnpackOnly(UserInterfaceContext* context) {
    ErrorChain err;
    if (context == nullptr || context->installer == nullptr) {
        makeError(err, "initAndUnpack", -1, "No installer to unpack.");
        return err;
    }
    InstallationController controller(context->installer, context->ui, context->console);
    err = initInstaller(&controller);
    if (err) return err;
    const int32_t result = performInstallation(*context->installer, context->ui);
    if (result != 0) makeError(err, "initAndUnpack", result, "Failed to unpack the installation");
    return err;
}

