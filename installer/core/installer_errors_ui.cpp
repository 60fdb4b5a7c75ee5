// FailedOperationsList::showAll: the list's one contact with the UI layer.
#include "installer/core/installer_ui.h"
#include "installer/core/installer_errors.h"

void FailedOperationsList::showAll(InstallerUI* ui, const char* heading) const {
    if (ui == nullptr) return;
    if (heading != nullptr) {
        ui->keepAlive();
        ui->addLogLine(heading, false);
    }
    for (int32_t i = 0; i < count_; ++i) {
        ui->keepAlive();
        // The first message shows at once, then every 32nd: long lists stay cheap.
        ui->addLogLine(entries_[i], i % 32 == 0);
    }
    ui->addLogLine(nullptr, true);
}
