// Uninstalling the external legacy applications that a dialog lists: they
// are found as the loading checks find them (installer/core/
// previous_installations.h) and removed through their own uninstallers,
// which run as root only when nobody but root could have replaced them.
// The controller calls it for the dialog's named operation.
#pragma once

#include "foundation/errors.h"

class ExternalInstallationCondition;
class DlgCondition;
class Installer;
class InstallerUI;
struct DialogDescription;
template <typename T>
class SharedHandle;

// The named dialog operation ExternalUninstall: `handle` (holding
// `condition`) becomes the dialog's condition; every child
// "ExternalLegacyApplication" of the dialog (any case) with a text and a
// holding Condition is detected as its Details say, each found application
// is added to the condition and uninstalled through
// Installer::unInstallApplication with the expanded "Arguments". A failed
// uninstall marks the entry failed, shows "FAILED: Uninstalling <name>" and,
// for the first failure, sets the "UninstallError" role to its code. An
// uninstaller that is not safe to run as root (see checkUninstallerOwnership)
// is not started and counts as failed. `ui` may be null.
void uninstallExternalApplications(Installer& installer, const SharedHandle<DlgCondition>& handle,
                                   ExternalInstallationCondition& condition, DialogDescription& dialog,
                                   InstallerUI* ui);

// An external uninstaller runs as root: refuses (context
// "checkUninstallerOwnership", code -1) a program (expanded path, or a name
// found on PATH) that does not exist, or whose file or any directory above it
// is not owned by root or is writable by group or others (a directory with
// the sticky bit is accepted when the entry below it belongs to root), since
// its owner could replace the program before it starts. True when safe.
[[nodiscard]] bool checkUninstallerOwnership(const char* program, ErrorChain& err);
