// Seams of the start-up sequence whose real bodies belong to the
// installation controller, elevation and the embedded installations. Until
// those exist, startup_pending.cpp answers for them: elevation is not
// attempted, embedded installations are none, and a run that goes past the
// information outputs ends with a clear error instead of the dialog flow.
#pragma once

#include <cstdint>

#include "foundation/errors.h"
#include "foundation/refstring.h"

class Installer;
class InstallerUI;
struct UserInterfaceContext;

// 0: the process has administrator rights and goes on; 1: an elevated copy
// was started (this process ends with 0); -1: the rights are missing.
int32_t ensureAdministratorAccess(UserInterfaceContext* context);

// The dialog flow of an installation or uninstallation (the controller's
// initialisation and UI run) and the unpack-only run. Their chain is the
// mode routine's result.
ErrorChain startInstallationUI(UserInterfaceContext* context);
ErrorChain startUnpackOnly(UserInterfaceContext* context);

// setSkipComponents and initEmbeddedInstallations.
#include "installer/actions/embedded_installations.h"
