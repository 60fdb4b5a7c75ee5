// Neutral bodies of the installing run's seams (install_seams.h).
#include "installer/actions/install_seams.h"

void runIntegratedUninstall(Installer&, InstallerUI*) {}
