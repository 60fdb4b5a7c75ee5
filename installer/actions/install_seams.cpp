// Neutral bodies of the installing run's seams (install_seams.h); the
// integrated uninstall's is in integrated_uninstall.cpp.
#include "installer/actions/install_seams.h"

bool isComponentSkipped(Installer&, const char*) { return false; }
