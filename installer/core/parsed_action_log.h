// ParsedActionLog: an action log as read back for uninstalling, and the
// reader that fills it.
//
// The action log is the text file an installing run writes: line 1 names the
// saved copy of the installation description, line 2 the backup archive, and
// every further line is one record that begins with its kind word
// ("MODIFYFILE", "DIR", "FILE", "ENV", "INI", "SHORTCUT", "FIREWALL", "VAR").
// The reader keeps each record line whole (trimmed) in the list of its kind,
// in file order; the undo operations interpret them.
//
// The Installer holds one record (actionLog); Installer::parseInstallationLog
// fills it, the uninstall and the previous-installation checks read it.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"

class PConsole;

struct ParsedActionLog {
    ParsedActionLog() = default;
    ParsedActionLog(const ParsedActionLog&) = delete;
    ParsedActionLog& operator=(const ParsedActionLog&) = delete;
    ~ParsedActionLog() { destroy(); }

    // Releases both paths and every list, and resets `loaded` and
    // `recordCount`: the record is as freshly made.
    void clear() noexcept;
    // Releases both paths and every list (the Installer's destructor).
    void destroy() noexcept;

    RefString savedDescriptionPath;  // line 1
    RefString backupArchivePath;     // line 2
    DynArray<RefString> varRecords{100};
    DynArray<RefString> dirRecords{100};
    DynArray<RefString> fileRecords{100};
    DynArray<RefString> envRecords{100};
    DynArray<RefString> iniRecords{100};
    DynArray<RefString> modifyFileRecords{100};
    DynArray<RefString> shortcutRecords{100};
    DynArray<RefString> firewallRecords{100};
    bool loaded = false;      // a log has been read: the Installer is an uninstaller
    int32_t recordCount = 0;  // record lines kept
};

// Reads the action log at `path` into `log`. The caller guarantees a non-empty
// path. Fails (context "parseInstallationLog", code -1) when the file cannot
// be opened ("Failed to open the uninstallation log file: %s (error: %s)"),
// leaving `log` as it was, or when a line holds a NUL byte or a read fails;
// then `log` holds what was read before the failing line and `loaded` stays
// false. On success `loaded` is set.
//
// Lines are read whole, whatever their length: an over-long line is one
// record, never a run of pieces read as records of their own (a piece that
// began with "FILE" or "DIR" would make the uninstaller remove whatever path
// the rest of a long value held). Each line is trimmed of white space at both
// ends; the first two are the paths (empty when missing); every further line
// is classified by its first prefix among "MODIFYFILE", "DIR", "FILE", "ENV",
// "INI", "SHORTCUT", "FIREWALL", "VAR" (case-sensitive, in that order); lines
// with none of them (the "NUMVARS" line, empty lines) are skipped.
// `console`, when not null, receives the line "Parsing installation log".
// Run as root, a log, saved description or backup archive that a user other
// than root could have changed (checkRecordOwnership) is refused before the
// log is read or, for the two it names, with `log` cleared again.
void readActionLogFile(ErrorChain& err, const char* path, ParsedActionLog& log, PConsole* console);
