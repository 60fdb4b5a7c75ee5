#include "gui/fields/link_actions.h"

#include <strings.h>

#include <string>

#include "foundation/console.h"
#include "foundation/containers.h"
#include "foundation/refstring.h"
#include "foundation/text_utils.h"
#include "gui/open_url.h"
#include "installer/core/installer.h"

namespace {

void logLine(Installer* installer, const char* format, const char* text) {
    PConsole* console = installer ? installer->getLogConsole() : nullptr;
    if (console) console->Print(format, text);
}

void builtInRunner(InstallationController*, Installer* installer, const char* actions) {
    DynArray<RefString> parts;
    splitString(actions, ';', parts, 0);
    for (const RefString& part : parts) {
        const char* text = part.c_str();
        if (::strncasecmp(text, "URL:", 4) == 0) {
            const char* address = text + 4;
            if (*address == '\0') {
                logLine(installer, "%s", "WARNING: Empty URL in a button");
            } else if (!openUrl(address)) {
                logLine(installer, "ERROR: Failed opening URL: %s", address);
            }
        } else {
            logLine(installer, "WARNING: Link action not carried out: %s", text);
        }
    }
}

LinkActionRunner currentRunner = builtInRunner;

}  // namespace

LinkActionRunner setLinkActionRunner(LinkActionRunner runner) {
    const LinkActionRunner previous = currentRunner;
    currentRunner = runner ? runner : builtInRunner;
    return previous;
}

void runLinkActions(InstallationController* controller, Installer* installer, const char* actions) {
    if (!actions || !*actions) return;
    currentRunner(controller, installer, actions);
}
