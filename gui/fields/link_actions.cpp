/*
 * Passes a link's action list to one replaceable function, which by default forwards it to the
 * installation controller.
 */
#include "gui/fields/link_actions.h"

#include "app/installation_controller.h"

namespace {

void controllerRunner(InstallationController* controller, const char* actions) {
    if (controller) controller->performButtonActions(actions);
}

LinkActionRunner currentRunner = controllerRunner;

}  // namespace

LinkActionRunner setLinkActionRunner(LinkActionRunner runner) {
    const LinkActionRunner previous = currentRunner;
    // Null selects the built-in runner, so currentRunner is never null and runLinkActions calls it
    // unchecked.
    currentRunner = runner ? runner : controllerRunner;
    return previous;
}

void runLinkActions(InstallationController* controller, const char* actions) {
    if (!actions || !*actions) return;
    currentRunner(controller, actions);
}
