// How a link of a text-with-links field carries out its action list: as a
// page button's Action, through the controller's button actions
// (InstallationController::performButtonActions; a "URL:" action goes to
// the document opener with its scheme check, the address as its one
// argument). Tests replace the runner to watch the clicks.
//
// GUI thread only.
#pragma once

class InstallationController;

using LinkActionRunner = void (*)(InstallationController* controller, const char* actions);

// Replaces the runner; null restores the controller's button actions.
// Answers the previous runner.
LinkActionRunner setLinkActionRunner(LinkActionRunner runner);

// Carries out `actions` (';'-separated, as a button's Action) with the
// current runner. Null or empty actions, or no controller for the built-in
// runner, do nothing.
void runLinkActions(InstallationController* controller, const char* actions);
