// Running applications: the children of a dialog named "RunningApps".
//
// Before files are replaced the applications that use them must not run. A
// RunningApps dialog ends applications (TerminateApp), runs termination
// sequences (TerminateSequence: the run actions of a tag), names the
// applications that must not run (TestApp), delegates to the same dialog of
// an embedded component (ExecuteEmbeddedRunningApps) and sets the console's
// retry timing (ConsoleUIRetryStepMs, ConsoleUIRetryOverallMs). Every child
// may carry a Condition (absent or empty: true; an evaluation error counts as
// true), evaluated with the variables of the installer whose description
// holds it. Tag names compare without regard to case.
//
// Called by the controller's named dialog operation RunningApps.
#pragma once

#include <cstdint>

class Installer;
class InstallerUI;
class RunningAppsCondition;
struct DialogDescription;

// Carries out the children of the RunningApps element at `element` of
// `installer`'s description in document order: ends applications (never the
// installer's own process), runs termination sequences, and adds the test
// applications and the retry values to `condition`. Problems are logged as
// warnings; nothing stops the walk. `ui` may be null.
void parseRunningApps(Installer& installer, RunningAppsCondition& condition, InstallerUI* ui, int32_t element);

// True when the dialog has to be shown: a TerminateSequence whose
// ShowDialogCondition holds (absent: true), or an ExecuteEmbeddedRunningApps
// of a component that is not skipped. TestApp and TerminateApp alone do not
// need it.
bool needsRunningAppsDialog(Installer& installer, const DialogDescription& dialog);
