// The bodies of the installing operations that dialog names start (the
// controller's operation table): start-up installs installingOperationBody
// with setInstallingOperationBody.
#pragma once

#include <cstdint>

#include "foundation/errors.h"

class InstallationController;

// Runs installing operation `id` (kOperationUninstall .. kOperationEmbeddedInstall)
// for the controller's installer and UI: 0 on success, else a code. An
// operation that is not built yet answers -1.
int32_t installingOperationBody(InstallationController* controller, int32_t id, ErrorChain& err);
