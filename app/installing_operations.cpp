// The installing operations behind the controller's operation table.
#include "app/installing_operations.h"

#include "app/installation_controller.h"
#include "installer/core/installer_ui.h"
#include "installer/actions/cleanup_operation.h"
#include "installer/actions/embedded_installations.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installing_run.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/revert.h"
#include "installer/actions/uninstall.h"
#include "installer/core/installer.h"

namespace {

// EmbeddedInstall: the component that the current page's InstallerAlias names.
int32_t embeddedInstallOperation(InstallationController* controller, ErrorChain& err) {
    Installer* installer = controller->getInstaller();
    const DialogPosition position = controller->getPosition();
    const DialogDescription* page = installer->getDialog(position.dialog, position.subDialog);
    err = installEmbedded(*installer, page != nullptr ? page->installerAlias.c_str() : nullptr, controller->getUI());
    return err ? -1 : 0;
}

}  // namespace

int32_t installingOperationBody(InstallationController* controller, int32_t id, ErrorChain& err) {
    Installer* installer = controller->getInstaller();
    InstallerUI* ui = controller->getUI();
    // One installer at a time: the first operation that changes the machine
    // takes the lock (unpacking changes nothing of it).
    if (!installer->unpackOnly) {
        err = lockInstallationsOf(*installer);
        if (err) {
            if (ui != nullptr) ui->addLogLine(err.head()->message, true);
            if (FailedOperationsList* failures = installer->getFailedOperations()) failures->add(err.head()->message);
            return -1;
        }
    }
    switch (id) {
        case kOperationCopyProgress:
            // In uninstall mode the CopyProgress page undoes the installation
            // that the action log describes.
            if (installer->isUninstallMode()) return uninstallApplication(*installer, ui);
            return performInstallation(*installer, ui);
        case kOperationUninstall:
            return runIntegratedUninstallOperation(*installer, ui);
        case kOperationRevertInstallation:
            return revertInstallation(*installer, ui);
        case kOperationRevertUninstallation:
            return revertUninstallation(*installer, ui);
        case kOperationCleanup:
            return performCleanup(*installer, ui);
        case kOperationEmbeddedInstall:
            return embeddedInstallOperation(controller, err);
        default:
            return -1;
    }
}
