// The installing run's seams (install_seams.h) have their bodies with the
// operations that own them: runIntegratedUninstall in integrated_uninstall.cpp,
// isComponentSkipped with the embedded installations.
#include "installer/actions/install_seams.h"
