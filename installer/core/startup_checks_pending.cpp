// Placeholders of the description's start-up checks (startup_checks.h) until
// their real bodies exist: with none of them there is nothing to check, so
// both answer "go on". Whoever writes the real body removes its placeholder
// here.
#include "installer/core/startup_checks.h"

ErrorChain executeCommandLineOverrides(Installer&, InstallerUI*) { return {}; }

ErrorChain checkProductSystemRequirements(Installer&, InstallerUI*) { return {}; }
