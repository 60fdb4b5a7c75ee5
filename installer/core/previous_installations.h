// Previous installations of the product: the records the Installer keeps of
// them (PreviousLogEntry, RevertEntry, BackupPathEntry) and the checks that
// fill them while the description is loaded: the registered previous
// installation and the legacy applications (checkPreviousInstallations), the
// logs of previous and legacy installations and the manual uninstall steps
// (collectPreviousInstallLogs), the external legacy applications
// (detectExternalLegacyApplications), and the variables of the action log in
// uninstall mode (loadVariablesFromActionLog). Uninstalling the external
// applications later is an operation of the actions layer
// (installer/actions/external_uninstall.h).
//
// Every check logs and goes on: none of them stops the loading. The results
// go into the Installer's counters and lists and into the variables of the
// control roles that the description names.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/refstring.h"

class Installer;
class PConsole;

// An action log of a previous or legacy installation, or a manual uninstall
// step. Destroying it releases its strings and touches no file.
struct PreviousLogEntry {
    RefString label;        // application name
    RefString pathOrTag;    // action-log path, or the run-action tag of a manual uninstall
    int32_t flags = 0;      // kPreviousLogManual
};
inline constexpr int32_t kPreviousLogManual = 0x1;

// A previous installation uninstalled in this run, with its backups.
// A persisted environment variable as it stood before an uninstall changed
// it: `persisted` false when it had no persisted value.
struct SavedEnvironmentValue {
    RefString name;
    RefString value;
    int32_t extend = 0;
    bool persisted = false;
};

struct RevertEntry {
    RefString applicationName;
    RefString filesBackupPath;
    RefString directoriesBackupPath;
    // The variables the application's ENV records name, as they stood
    // before its uninstall: put back with its files.
    std::vector<SavedEnvironmentValue> environment;
};

// A file set aside during an uninstall, and its temporary copy.
struct BackupPathEntry {
    RefString path;
    RefString temporaryCopy;
};

// Flags of Installer::isApplicationInstalled: the name is a path with
// variable references whose existence means installed.
inline constexpr int32_t kInstalledCheckPath = 0x2;

// The regular expression that the application text "{GUID}" stands for in a
// "regex_match" search: a GUID in braces, the dashes optional.
inline constexpr const char kGuidExpression[] =
    "^\\{[0-9a-fA-F]{8}[-]?[0-9a-fA-F]{4}[-]?[0-9a-fA-F]{4}[-]?[0-9a-fA-F]{4}[-]?[0-9a-fA-F]{12}\\}$";

// In uninstall mode: sets the installer's variables from the VAR records of
// its parsed action log and recalculates them. 0 on success; -1 after logging
// the error text.
int32_t loadVariablesFromActionLog(Installer& installer);

// Whether to look for previous installations, and what the registry of
// installations says. `proceed` is cleared in unpack-only mode and when the
// global setting "PreviousInstallationCheck" is present, not empty and not
// true; otherwise it is set, the registered installations are counted into
// the "InstallationsCount" role (and "CleanupLogFile" when the cleanup log
// exists), previousInstallationKind and the legacy count are found, and
// "ShouldUninstall" is set when either is non-zero.
void checkPreviousInstallations(Installer& installer, bool& proceed);

// -1 when the integrated uninstall already ran or the product name cannot be
// read; 0 in uninstall mode or when the product is not registered; 1 when it
// is. Counts the installed legacy applications into registeredPreviousCount.
int32_t detectPreviousInstallations(Installer& installer, bool uninstallMode);

// Fills previousLogs from the description's "InstallLogFile" (kind 2 when the
// product is not registered but its log exists), "LegacyInstallLogFile" and
// "ManualUninstall" elements. Returns at once in uninstall mode. True when
// the kind became 2.
bool collectPreviousInstallLogs(Installer& installer, bool uninstallMode);

// Counts the installed "ExternalLegacyApplication" entries into
// externalLegacyCount and sets the "ExternalLegacyInstallation" role to "1"
// when there are any. Answers the count.
int32_t detectExternalLegacyApplications(Installer& installer);

// Detection details of a legacy application ("substring", "x86",
// "regex_match", "msi_package", ';'-separated, any case) into `flags`. True
// for an exact test, false for a pattern search.
bool parseDetectionDetails(int32_t& flags, const char* details, PConsole* console);

// The search text of a pattern search for `text`: with "regex_match" (4) in
// `flags`, the text "{GUID}" stands for kGuidExpression; otherwise `text`.
const char* detectionPattern(const char* text, int32_t flags);

// Sets the variable that names control role `role` to `value`; a role the
// description gives no name is skipped.
void setRole(Installer& installer, int32_t role, const char* value);
