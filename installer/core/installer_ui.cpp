// The one operation of InstallerUI with a body of its own: the refusal of
// the UIs that cannot open documents.
#include "installer/core/installer_ui.h"

ErrorChain InstallerUI::openDocument(const char*, bool) {
    ErrorChain err;
    makeError(err, "openDocument", -1, "Not supported in current user interface");
    return err;
}
