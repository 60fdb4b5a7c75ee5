// Seams of the start-up sequence whose bodies belong to the installation
// controller (the dialog flow), the unpack-only run (startup_pending.cpp),
// elevation (app/elevation.h) and the embedded installations
// (installer/actions/embedded_installations.h).
#pragma once

#include "foundation/errors.h"

struct UserInterfaceContext;

// The dialog flow of an installation or uninstallation (the controller's
// initialisation and UI run) and the unpack-only run. Their chain is the
// mode routine's result.
ErrorChain startInstallationUI(UserInterfaceContext* context);
ErrorChain startUnpackOnly(UserInterfaceContext* context);

// ensureAdministratorAccess.
#include "app/elevation.h"
// setSkipComponents and initEmbeddedInstallations.
#include "installer/actions/embedded_installations.h"
