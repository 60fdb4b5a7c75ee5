// The installing operations behind the controller's operation table.
#include "app/installing_operations.h"

#include "app/installation_controller.h"
#include "installer/actions/cleanup_operation.h"
#include "installer/actions/installing_run.h"
#include "installer/actions/uninstall.h"
#include "installer/core/installer.h"

int32_t installingOperationBody(InstallationController* controller, int32_t id, ErrorChain&) {
    Installer* installer = controller->getInstaller();
    InstallerUI* ui = controller->getUI();
    switch (id) {
        case kOperationCopyProgress:
            // In uninstall mode the CopyProgress page undoes the installation
            // that the action log describes.
            if (installer->isUninstallMode()) return uninstall(*installer, ui, false);
            return performInstallation(*installer, ui);
        case kOperationCleanup:
            return performCleanup(*installer, ui);
        default:
            return -1;
    }
}
