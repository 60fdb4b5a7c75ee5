// Control variables and excluded variables: the roles through which the
// engine sets or reads variables whose names the description chooses
// ("InstallerControlVariables"), and the variables kept out of the action log
// and the answers file ("InstallerExcludeVariables" and the built-in
// defaults).
//
// The Installer holds the role names (controlVariableNames) and the excluded
// list (excludedVariables); the description reader of these two elements
// fills them during the loading sequence, the installing run reads them.
#pragma once

#include <cstdint>

#include "foundation/refstring.h"

// The index of Installer::controlVariableNames; each name holds at most 199
// characters. Index 0 is unused.
enum ControlVariableRole : int32_t {
    kRolePreviousInstallation = 1,
    kRoleLegacyInstallation = 2,
    kRoleShouldUninstall = 3,
    kRoleCustomizeSettings = 4,
    kRoleProgressDetails = 5,
    kRoleInstallError = 6,
    kRoleUninstallError = 7,
    kRoleDlgCondition = 8,
    kRoleExternalLegacyInstallation = 9,
    kRoleInstallationsCount = 10,
    kRoleCleanupLogFile = 11,
    kRoleInstallerLanguage = 12,
};
inline constexpr int32_t kControlVariableRoleCount = 13;
inline constexpr int32_t kControlVariableNameSize = 200;

// The tag of each role in "InstallerControlVariables" (index 0: null).
inline constexpr const char* kControlVariableTags[kControlVariableRoleCount] = {
    nullptr,
    "PreviousInstallation",
    "LegacyInstallation",
    "ShouldUninstall",
    "CustomizeSettings",
    "ProgressDetails",
    "InstallError",
    "UninstallError",
    "DlgCondition",
    "ExternalLegacyInstallation",
    "InstallationsCount",
    "CleanupLogFile",
    "InstallerLanguage",
};

// ExcludedVariable::flags.
inline constexpr int32_t kExcludeFromActionLog = 0x1;
inline constexpr int32_t kExcludeFromAnswersFile = 0x2;

// One entry of Installer::excludedVariables. A variable is excluded from an
// output when any entry with exactly its name carries the output's bit; the
// list may hold several entries for one name.
struct ExcludedVariable {
    RefString name;
    int32_t flags = 0;
};
