// The cleanup operation (the dialog named "InstallationCleanup"): deletes
// what the machine's cleanup log lists (files, directories, environment
// variables left by installations), reports each item on the UI's log view,
// and then removes the cleanup log or rewrites it with what stays.
//
// Runs on the installing-operation thread; `ui` may be null.
#pragma once

#include <cstdint>

class Installer;
class InstallerUI;

// Reads the cleanup log into the installer's CleanupLog (nothing happens
// when it cannot be read) and deletes its items: files in list order,
// directories from the last to the first (a subdirectory before its parent;
// only empty ones go), environment variables through the installer (made
// permanent at the end). An item that cannot be deleted stays in the log
// and its "FAILED to ..." line goes to the failed-operations list; a file or
// directory already gone ("Missing ...") is dropped.
//
// The shared files every installing run lists (the registry of
// installations, "/etc/profile.d/zyndo.sh", "/etc/profile.d/zyndo.csh" and
// "/etc/launchd.conf") are deleted only when they hold no entry any more:
// no application line in the registry, no variable line in the profile
// block and nothing else of the user's, nothing in launchd.conf. Otherwise
// they are kept and stay listed ("Kept <path>: still in use"), since other
// installations rely on them.
//
// Unrecognised lines of the log are shown ("Unknown action ...") and kept.
// The log is deleted at once when it has no unrecognised lines, and written
// anew with what stays whenever something stays. Answers 0.
int32_t performCleanup(Installer& installer, InstallerUI* ui);
