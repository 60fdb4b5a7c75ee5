// Installation completion: the work that follows the installing run and the
// registration of the product (the dialog named "PostInstall", and each
// installed component of an embedded installation): the description's
// PostInstall run actions, the variable block of the action log rewritten
// with the values as they now stand, and the answers file "config.xml" for
// an unattended reinstallation with the same settings.
//
// Called on the thread that runs the dialog walk (the controller's); not
// locked.
#pragma once

#include <cstdint>

class Installer;
class InstallerUI;

// Completes the installation once per Installer (Installer::postInstallDone);
// a second call does nothing. Runs the "PostInstall" run actions, rewrites
// the action log's variables (a failure is logged only), then writes the
// answers file into the installer's directory when all of these hold: the
// UI is not graphical, a command line is stored, no answers file was given
// with `configFile`, and the global setting "CreateConfigFile" is absent,
// empty or a condition that evaluates to true (false or an evaluation error
// prevents it). The outcome of the answers file goes to the UI's log view.
// `ui` may be null. Answers 0.
int32_t completeInstallation(Installer& installer, InstallerUI* ui);

// Writes the answers file at `path`: a "DefValues" document with one
// "Value" element per variable of the installer's store (Name, DataType
// "value", the value as text), leaving out the variables excluded from the
// answers file. The file is written through a temporary file in the same
// folder and a rename, with mode 0600 whatever stood there before (it may
// hold every value the user typed); a symbolic link at `path` is replaced,
// never followed. Answers 0 on success, -1 for a null path or when the
// temporary file cannot be created, 1 when the document cannot be built or
// a later write step fails; any old file is then left as it was.
int32_t writeConfigFile(Installer& installer, const char* path);
