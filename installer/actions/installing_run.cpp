// The installing run (installing_run.h).
#include "installer/actions/installing_run.h"

int32_t performInstallation(Installer&, InstallerUI*) { return -1; }
