// The integrated uninstall of previous versions and the revert of a failed
// installation.
//
// Before a new version is installed, what an earlier installation of the
// product (and of the description's legacy applications) left on the machine
// is uninstalled: each in a sub-installer that loads the application's own
// action log and saved description and runs the uninstall on it. For the
// product itself the files the uninstall will delete are first saved (the
// backup), so that a failed installation can be reverted: revertInstallation
// uninstalls what the failed run installed, revertUninstallation puts the
// previous version back.
//
// What a backup keeps, per application (one RevertEntry):
//   - the files-backup archive (BackupArchive) with the content of every file
//     the previous version's action log lists;
//   - the dirs-backup file: a file private to the run (mkstemp, 0600; only
//     this module writes and reads it) that lists the directories of the log's
//     DIR records and the mode, owner and group of every directory and file,
//     and the target of every symbolic link, so that the revert brings back
//     modes, owners and links, not only content;
//   - BackupPathEntry copies (Installer::backupCopies) of the previous
//     version's action log and backup archive, which the new run overwrites at
//     the same paths, and of every installed file that is itself a backup
//     archive. Each copy keeps the original's mode and owner.
// The Installer removes these temporary files in releaseInstallationData.
//
// The controller runs these as the installing operations "Uninstall",
// "RevertInstallation" and "RevertUninstallation"; the installing run calls
// the integrated uninstall itself (install_seams.h). Everything runs on the
// installing operation's thread; `ui` may be null everywhere (no UI calls).
#pragma once

#include <cstdint>

#include "foundation/errors.h"

class Installer;
class InstallerUI;
class PConsole;
struct RevertEntry;

// The operation "Uninstall": uninstallPreviousVersions. A GenericError thrown
// on the way is logged (console, UI log, failed-operations list) and gives 1.
// Any failure sets the "UninstallError" role to "1". 0 on success.
int32_t runIntegratedUninstallOperation(Installer& installer, InstallerUI* ui);

// Marks the integrated uninstall done on `installer`; unless the
// "ShouldUninstall" role holds a non-zero number, does nothing more. Else
// uninstalls every installed legacy application (without backup; each one is
// unregistered when that worked), then the product itself (with backup), then
// the previous logs and manual steps that the previous-installation check
// collected. Answers 0, or the error codes of the failed applications or-ed
// together (the "UninstallError" role is then "1"). Throws InstallerError
// "ERROR: Could not obtain Application name" when the product has no name.
int32_t uninstallPreviousVersions(Installer& installer, InstallerUI* ui);

// Uninstalls one application in a sub-installer made for the purpose and
// deleted afterwards. `customLogPath` (may be null) replaces the application's
// registered action log. Errors (context "runIntegratedUninstall"): "Failed
// executing the uninstallation logic for %s" with the uninstall's result as
// code; "Failed uninstallation: %s" (code -1) for a GenericError thrown inside,
// which includes a failed backup: with `withBackup` and the option `backup`
// on, nothing is uninstalled unless the backup succeeded.
[[nodiscard]] ErrorChain runIntegratedUninstall(Installer& installer, InstallerUI* ui, const char* applicationName,
                                                const char* customLogPath, bool withBackup);

// The work of runIntegratedUninstall on a fresh `subInstaller` (the caller
// deletes it). -1 without a name; else the uninstall's result (0 success).
// Throws InstallerError for every failure before the uninstall starts: the
// action log cannot be found or copied, the copy cannot be parsed, the saved
// description cannot be loaded, and, with a backup asked for, "ERROR: Failed
// to create uninstall backup of files" when it could not be made (its
// temporary files are then gone and no RevertEntry is added). On success with
// backup the RevertEntry and the BackupPathEntry copies are appended to
// `installer`'s lists.
int32_t uninstallInstalledApplication(Installer& installer, Installer& subInstaller, InstallerUI* ui,
                                      const char* applicationName, const char* customLogPath, bool withBackup);

// Loads the saved description that the sub-installer's parsed action log
// names, its product description, file sets and variables (from the log, else
// the defaults). `console` (may be null) receives a line per step. Throws
// A saved description that does not exist (an earlier uninstall removed it,
// or the run stopped before writing it) is no error: a warning is logged and
// only the log's variables are loaded, so that the installation is undone
// from its action log alone.
// InstallerError when the log is not parsed, the description cannot be read or
// parsed, has no product description, or neither the log's variables nor the
// default values load.
void loadUninstallDescription(Installer& subInstaller, InstallerUI* ui, PConsole* console);

// Saves the files that the action log at `actionLogPath` lists (FILE and
// SHORTCUT records) into a new archive at `filesBackupPath`, and the DIR
// directories with every file's and directory's mode and owner and every
// link's target into `dirsBackupPath` (both paths exist: the caller made them
// with createTempFile). A listed file that does not exist is reported in the
// failed-operations list and skipped. An installed file that is itself a
// backup archive is copied aside as a BackupPathEntry of `subInstaller`. The
// progress fills the first half of the bar. False when the log or the
// dirs-backup file cannot be opened or written, or a listed path that exists
// cannot be saved: neither a file nor a link, or refused by the archive (the
// pass stops there).
bool backupInstalledFiles(Installer& subInstaller, InstallerUI* ui, const char* filesBackupPath,
                          const char* dirsBackupPath, const char* actionLogPath);

// The operation "RevertInstallation": uninstalls what the run recorded in the
// action log that getInstallLogFile names (1 when there is none), then
// revertUninstallation. 0 when both succeeded.
int32_t revertInstallation(Installer& installer, InstallerUI* ui);

// The operation "RevertUninstallation": restores every RevertEntry, then puts
// back the BackupPathEntry copies. 0 at once when nothing was uninstalled
// before; 1 when an entry or a copy could not be restored.
int32_t revertUninstallation(Installer& installer, InstallerUI* ui);

// Brings back one application's directories, files, modes, owners and links.
// An entry without a name or a path is skipped (not a failure). True when it
// failed: the dirs-backup file or the archive cannot be read, or a path could
// not be restored.
bool restoreRevertEntry(Installer& installer, InstallerUI* ui, const RevertEntry& entry);

// Hands variables of the new installation (`installer`) to the uninstall of
// `applicationName` in `subInstaller`, as the description's
// "ZyndoGroupInstallation/Installation/UninstallOverrides" elements say.
// Predefined, environment and unknown source names are refused with a warning.
void applyUninstallOverrides(Installer& installer, Installer& subInstaller, const char* applicationName);
