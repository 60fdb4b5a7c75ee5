// Uninstall from the action log: undoes one installation whose action log
// the Installer has parsed (Installer::parseInstallationLog) and whose saved
// installation description it has loaded. The PreUninstall run actions run
// first (once per Installer), the backup archive that the log's second line
// names is restored, the recorded firewall, shortcut, file-modification, INI
// and environment changes are undone from the last to the first, the files
// and directories the installation created are removed, and what the
// description's "UninstallWildcards" match is deleted.
//
// Callers: the controller's CopyProgress operation in uninstall mode, the
// dialog named "PreUninstall", and the revert and integrated uninstall.
// Runs on the installing-operation thread; every UI call is one the UI
// allows from there. `ui` may be null everywhere: UI calls are then skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FailedOperationsList;
class HeldDirectories;
class Installer;
class InstallerUI;

// Runs the "PreUninstall" run actions unless they already ran for this
// Installer (Installer::preUninstallDone, which this sets). Answers 0.
int32_t runPreUninstallActions(Installer& installer, InstallerUI* ui);

// Undoes the installation the parsed action log describes. `secondHalf`
// maps the progress of the undo steps onto 50..100 (the integrated
// uninstall used the lower half for its backup). Every record is attempted
// even after a failure. Answers 0, or -1 when errors occurred: then the
// UninstallError control variable is set to "1" and the status text says
// so.
//
// Files: a CREATE record's file is deleted. An OVER record's file existed
// before the installation: it is left to the restore of the backup archive
// (which puts back its earlier content where it had to be saved) and never
// deleted; when the restore failed it is kept as it is and reported as a
// failure ("FAILED to restore <path>"), since deleting it would lose a file
// the installation found there.
// Run as root, a file or directory whose folder is reached through a link
// another user planted (the owner of an installation folder, or a user who
// swapped a folder for a link) is not followed: it is left and named
// ("WARNING: <path> is not deleted: not followed: ..."), the rest is undone,
// and the uninstall ends incomplete (-1) without setting UninstallError, so
// the product is unregistered: running it again could not reach the file
// either.
// Wildcards: an entry whose Dest expands to nothing, or to the root, is
// refused and reported as a failure; nothing is deleted for it.
// Directories: a DIR record removes at most the levels it records (each only
// when empty); a parent that existed before the installation stays, empty
// or not. A recorded folder that still holds something once the recorded
// files are gone (the user's files, what the product wrote) is kept with it
// and named ("Kept <path>: it still holds <names>"); that is no error.
int32_t uninstall(Installer& installer, InstallerUI* ui, bool secondHalf);

// The uninstall that the user asked for (the CopyProgress operation in
// uninstall mode): as uninstall, and at its end one message
// (InstallerUI::showMessage, information) names the folders that were kept
// because they still hold files, so that every UI tells the same.
int32_t uninstallApplication(Installer& installer, InstallerUI* ui);

// The same undo, as the revert of a failed installing run: the last status
// text speaks of the rollback, not of an uninstall, since the user asked to
// install.
int32_t uninstallForRevert(Installer& installer, InstallerUI* ui);

// Undoes one FIREWALL record's payload ("APP" TAB path, or "PORT" TAB port
// TAB protocols TAB name). A failed removal is shown on the UI but is no
// uninstall error; false only for a payload of another kind.
bool undoFirewallRecord(Installer& installer, const char* payload, InstallerUI* ui);

// Removes the directory a DIR record names and its `levels` - 1 nearest
// ancestors (with or without a trailing separator), each only when empty,
// and nothing above them. Nothing for an empty path or levels <= 0. True when a removal
// failed (removeRecordedDirectory).
// A recorded folder the uninstall kept because it still holds something:
// its path and the first names it holds.
struct KeptFolder {
    std::string path;
    std::string holds;
};

bool removeDirectoryLevels(const char* path, int32_t levels, InstallerUI* ui, FailedOperationsList* failed,
                           HeldDirectories* held = nullptr, bool* notFollowed = nullptr,
                           std::vector<KeptFolder>* kept = nullptr);

// Removes the directory `path` when it exists and is empty; its parents are
// not touched. True (failed) when the path exists and could not be removed
// for another reason than that it is not empty: a folder that still holds
// something is kept, named in `kept` (may be null), and is no failure.
// With a UI: "Remove <path>", "Kept <path>: it still holds <names>" or
// "FAILED to remove <path>" on the log view; a failure also goes to `failed`
// (may be null).
// Run as root, the directory is removed relative to a descriptor of the one
// holding it, reached as HeldDirectories reaches it (`held`, when given,
// keeps the folders reached for the next call): one reached through a link
// another user planted, or with a link in its place, is not followed and
// not removed; that is no failure, but it sets `notFollowed` (when given)
// and is named with "WARNING: <path> is not removed: not followed: <reason>"
// (to `failed` too).
bool removeRecordedDirectory(const char* path, InstallerUI* ui, FailedOperationsList* failed,
                             HeldDirectories* held = nullptr, bool* notFollowed = nullptr,
                             std::vector<KeptFolder>* kept = nullptr);
