// Placeholders of the start-up seams (startup_pending.h). Whoever writes the
// real body of one removes its placeholder here.
#include "app/startup_pending.h"

#include "installer/core/installer.h"

int32_t ensureAdministratorAccess(UserInterfaceContext*) { return 0; }

ErrorChain startUnpackOnly(UserInterfaceContext*) {
    ErrorChain err;
    makeError(err, "installationMain", -1, "Unpacking is not available in this build.");
    return err;
}

