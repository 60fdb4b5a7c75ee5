// How a link of a text-with-links field carries out its action list: the
// controller's button actions (InstallationController::performButtonActions)
// once that is wired in; until then the runner below, which opens "URL:"
// addresses through openUrl (the scheme allow-list, the address as the one
// argument of the opener) and logs any other action as not carried out.
//
// GUI thread only.
#pragma once

class Installer;
class InstallationController;

using LinkActionRunner = void (*)(InstallationController* controller, Installer* installer, const char* actions);

// Replaces the runner; null restores the built-in one. Answers the previous.
LinkActionRunner setLinkActionRunner(LinkActionRunner runner);

// Carries out `actions` (';'-separated, as a button's Action) with the
// current runner. Null or empty actions do nothing.
void runLinkActions(InstallationController* controller, Installer* installer, const char* actions);
