// The two checks of the installation description that start-up runs right
// after the payload is open: the description's command-line overrides
// (filters of accepted arguments, arguments that print or verify, exit
// codes) and the product's system requirements.
//
// Both answer an error chain whose head code decides what start-up does:
// empty = go on; negative = a failure that ends the run; positive = stop
// without a failure message (an override that printed or verified and set
// its own exit code answers 1; a failed requirement has set the exit code
// -3 through the UI and answers 3).
#pragma once

#include "foundation/errors.h"

class Installer;
class InstallerUI;

[[nodiscard]] ErrorChain executeCommandLineOverrides(Installer& installer, InstallerUI* ui);
[[nodiscard]] ErrorChain checkProductSystemRequirements(Installer& installer, InstallerUI* ui);
