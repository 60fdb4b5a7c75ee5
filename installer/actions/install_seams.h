// Seams of the installing run towards work that other operations own: the
// integrated uninstall of previous versions and the components the user asked
// to skip. Their bodies live with those operations: the integrated uninstall
// in integrated_uninstall.cpp, the component skip in
// embedded_installations.cpp.
#pragma once

class Installer;
class InstallerUI;

// Uninstalls the previous versions of the product that the installer found
// and marks the integrated uninstall done on `installer`. May throw
// GenericError; the installing run logs its message and goes on.
void runIntegratedUninstall(Installer& installer, InstallerUI* ui);

// Whether the user asked to skip the embedded component `alias`.
bool isComponentSkipped(Installer& installer, const char* alias);
