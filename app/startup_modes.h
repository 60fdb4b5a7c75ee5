// The runs a start-up mode hands over to: the dialog flow of an installation
// or uninstallation (installation_controller.cpp) and the unpack-only run
// (unpack_only.cpp). Start-up (startup.cpp) calls them after the installer
// is created and the UI chosen; the header also brings in the elevation and
// embedded-installation steps that start-up runs before them.
#pragma once

#include "foundation/errors.h"

struct UserInterfaceContext;

// The dialog flow of an installation or uninstallation (the controller's
// initialisation and UI run) and the unpack-only run. Their chain is the
// mode routine's result.
ErrorChain startInstallationUI(UserInterfaceContext* context);

// The context of the record that ends a run the user cancelled (CTRL-C, a
// confirmed cancel) and that was taken back cleanly: start-up tells it as
// information, not as an error. The exit status stays that of a failure.
inline constexpr const char kUserCancelContext[] = "userCancel";
ErrorChain startUnpackOnly(UserInterfaceContext* context);

// ensureAdministratorAccess.
#include "app/elevation.h"
// setSkipComponents and initEmbeddedInstallations.
#include "installer/actions/embedded_installations.h"
