// The bodies of the installing run's seams (install_seams.h) live with their
// owners: the integrated uninstall in integrated_uninstall.cpp, the component
// skip in embedded_installations.cpp.
#include "installer/actions/install_seams.h"
