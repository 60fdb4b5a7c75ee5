// The journal of an installing run and the recovery of a run that stopped
// before its end (killed, or the machine went down).
//
// While an installing run works, its action log and its backup archive are
// written beside their final places, under the final names followed by
// ".run" (the journal). Both are there before the first change to the
// machine: the log first (its header and variables synced), then the
// archive (its header synced); every file and directory is recorded in the
// log before it is made (the post-copy steps write their records as each
// step ends), and the saved copy of a file is synced before the file is
// replaced. At its end the run syncs the file systems it wrote to, renames
// the log to its final name first (the run is then complete) and the
// archive after it. So what a later run finds tells it what happened:
//   <log>.run exists                the run stopped before its end: undo it
//                                   from <log>.run, with <archive>.run (a
//                                   journal without change records is only
//                                   removed)
//   only <archive>.run exists       the run completed, its archive was not
//                                   placed yet: place it
// The installing run, the integrated uninstall and the uninstall look for a
// journal before they change anything, and a recovery that is itself killed
// is simply done again.
#pragma once

#include <cstdint>
#include <string>

class Installer;
class InstallerUI;

// The journal name of a record whose final place is `finalPath`.
std::string journalPath(const char* finalPath);

// Whether a run recorded at the action log `logPath` stopped before its end
// (its journal log exists).
bool hasInterruptedRun(const char* logPath);

// Undoes or completes the interrupted run whose final action log is
// `logPath`, as described above, for the application `applicationName`
// (used in messages). One line says what was found and what is done about
// it (log console and `ui`). The journal is removed only when the undo
// succeeded, the archive journal before the log journal, so that an undo
// that stops midway is done again by the next run.
// 0: nothing was found; 1: undone or completed; -1: found but the undo
// failed (the journal stays; `reason` says why).
// `records`, when given, replaces the content of the journal log (the
// records a run made in memory, when its journal could not take them all).
int32_t recoverInterruptedRun(Installer& installer, InstallerUI* ui, const char* logPath,
                              const char* applicationName, std::string& reason,
                              const std::string* records = nullptr);

// The same for the action log the description of `installer` names.
int32_t recoverInterruptedRun(Installer& installer, InstallerUI* ui, std::string& reason);

// After a completed uninstall: removes the installation's backup archive
// and then its action log (the one the description of `installer` names, only
// when its first two lines are those of the log the uninstall parsed), and
// syncs their directories. Nothing of the product then counts as installed.
void removeInstallationRecords(Installer& installer);

// Removes the hidden temporaries that a run stopped midway leaves beside the
// files the completed action log at `logPath` restores (its OVER records: an
// uninstall stopped in a restore) and beside the log and its archive, and
// beside the machine-wide files every installation rewrites (profile blocks,
// registry of installations, cleanup log; `adminAccess` picks the
// system-wide ones): new content, copies, restores, rewrites. A run that did
// not complete leaves a journal, whose recovery looks beside every file it
// records.
void removeStrayTemporariesOf(const char* logPath, bool adminAccess);
