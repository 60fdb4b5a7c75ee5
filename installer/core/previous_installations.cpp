// Finding previous installations while the description is loaded.
#include "installer/core/previous_installations.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "installer/core/action_log.h"
#include "installer/core/cleanup_log.h"
#include "installer/core/installer.h"

namespace {

// The expanded text of an element as a path; null when it expands to nothing.
RefString expandedPath(Installer& installer, const char* text) {
    RefString path;
    // An expansion result of 0 drops whatever was put into path, so callers need to test only for
    // an empty string.
    if (text == nullptr || installer.variables.expandToString(text, path, false) == 0) return {};
    return path;
}

// The path cleaned as the installing run writes paths.
RefString cleanedPath(const RefString& path) {
    // Works on a second string, so the caller's path can still be logged as it was expanded.
    RefString copy(path.c_str());
    char* data = copy.mutableData();
    if (data != nullptr) cleanPath(data);
    // cleanPath edits the characters in place, so the length has to be set again afterwards.
    copy.setLength(-1);
    return copy;
}

const char* lastAttribute(const PXML& document, int32_t element, const char* name) {
    return document.GetAttribute(element, name);  // the last of that name
}

}  // namespace

int32_t loadVariablesFromActionLog(Installer& installer) {
    ErrorChain err;
    initValuesFromLogFile(err, installer);
    // Success is judged by the error chain alone, which starts out empty.
    if (err) {
        RefString text;
        errorToString(text, err);
        installer.logLine("%s", text.c_str());
        return -1;
    }
    return 0;
}

const char* detectionPattern(const char* text, int32_t flags) {
    // The comparison is case-sensitive and needs flag 4: "{GUID}" with flags 6 gives the
    // expression, while "{guid}" or flags 2 give the text back. The result is either the constant
    // or the caller's own pointer, so nothing has to be freed.
    if ((flags & 4) != 0 && text != nullptr && std::strcmp(text, "{GUID}") == 0) return kGuidExpression;
    return text;
}

bool parseDetectionDetails(int32_t& flags, const char* details, PConsole* console) {
    // No details means an exact test with the caller's flags unchanged.
    if (details == nullptr) return true;
    DynArray<RefString> words;
    splitString(details, ';', words, 0);
    bool exact = true;
    for (const RefString& word : words) {
        // A doubled or trailing ';' can leave an empty word, which is no unknown flag to warn
        // about.
        if (word.empty()) continue;
        const char* text = word.c_str();
        if (strcasecmp(text, "substring") == 0) {
            // "substring" sets no bit, so only the return value tells the caller about it. Bits
            // are only ever added: flags 2 with "regex_match;x86" become 2 | 4 | 1 = 7, and the
            // answer is false.
            exact = false;
        } else if (strcasecmp(text, "x86") == 0) {
            flags |= 1;
        } else if (strcasecmp(text, "regex_match") == 0) {
            flags |= 4;
            exact = false;
        } else if (strcasecmp(text, "msi_package") == 0) {
            flags |= 8;
        } else if (console != nullptr) {
            console->Print("WARNING: Unknown details flag in installation detection: %s", text);
        }
    }
    return exact;
}

void checkPreviousInstallations(Installer& installer, bool& proceed) {
    const RefString setting = installer.getGlobalSetting("PreviousInstallationCheck");
    // Unpack-only mode wins over the global setting, whatever its condition says.
    if (installer.unpackOnly) {
        proceed = false;
        return;
    }
    if (!setting.empty()) {
        // Only a positive result counts as true; 0 and negative results both end the check here.
        proceed = installer.variables.evaluateCondition(setting.c_str()) > 0;
        if (!proceed) return;
    } else {
        proceed = true;
    }
    const int32_t count = installer.countInstallations();
    installer.logLine("ZyndoGroup installations found: %d", count);
    char number[16];
    std::snprintf(number, sizeof number, "%d", count);
    setRole(installer, kRoleInstallationsCount, number);
    if (count > 0) {
        // Looked up only when at least one installation was counted, and the role is set only if
        // the file exists.
        const RefString cleanupLog = getCleanupLogPath(installer.hasAdminAccess());
        if (!cleanupLog.empty() && pathExists(cleanupLog.c_str()))
            setRole(installer, kRoleCleanupLogFile, cleanupLog.c_str());
    }
    installer.logLine("Checking for previous and legacy installations for this product");
    // The return value is not needed, because the results are read from the installer's two fields
    // below. In uninstall mode the call returns before it resets them.
    detectPreviousInstallations(installer, installer.isUninstallMode());
    if (installer.previousInstallationKind != 0 || installer.registeredPreviousCount > 0)
        setRole(installer, kRoleShouldUninstall, "1");
    // Legacy applications alone leave the kind at 0, so they set "ShouldUninstall" but no values
    // are read from a log. An error while reading is logged and leaves proceed true.
    if (installer.previousInstallationKind != 0) {
        installer.logLine("Initializing previous install's variable values from log");
        ErrorChain err;
        initValuesFromLogWrapper(err, installer);
        if (err) {
            RefString text;
            errorToString(text, err);
            installer.logLine("ERROR: %s", text.c_str());
        }
    }
}

int32_t detectPreviousInstallations(Installer& installer, bool uninstallMode) {
    // Tested before the mode, so -1 wins when both apply. Neither early return touches the
    // counters or roles.
    if (installer.integratedUninstallDone != 0) return -1;
    if (uninstallMode) return 0;
    // Reset first, so that running the detection again does not add to an earlier count.
    installer.previousInstallationKind = 0;
    installer.registeredPreviousCount = 0;
    const PXML& document = installer.description;
    constexpr const char* kLegacyPath = "ZyndoGroupInstallation/ProductDesc/LegacyApplication";
    // Passing the last element found makes FindPath go on behind it; a negative result ends the
    // loop.
    for (int32_t element = document.FindPath(kLegacyPath); element >= 0;
         element = document.FindPath(kLegacyPath, element)) {
        char name[511];
        copyTextSlot(name, document.GetText(element));
        if (installer.isApplicationInstalled(name, 0) != 0) {
            ++installer.registeredPreviousCount;
            installer.logLine("Found installed legacy app: \"%s\"", name);
        }
    }
    char product[512];
    // By now the legacy applications are counted, but a failure here returns before any role is
    // set.
    if (installer.getProductName(product, sizeof product) != 0) return -1;
    if (installer.isApplicationInstalled(product, 0) != 0) installer.previousInstallationKind = 1;
    if (installer.registeredPreviousCount > 0) setRole(installer, kRoleLegacyInstallation, "1");
    if (installer.previousInstallationKind != 0) setRole(installer, kRolePreviousInstallation, "1");
    return installer.previousInstallationKind == 1 ? 1 : 0;
}

bool collectPreviousInstallLogs(Installer& installer, bool uninstallMode) {
    if (uninstallMode) return false;
    // Cleared so that a second call does not list the same logs twice.
    installer.previousLogs.resize(0);
    const PXML& document = installer.description;
    // A registered product (kind 1) skips this search. The kind must therefore be settled by
    // detectPreviousInstallations beforehand; running that afterwards would reset the 2 set below.
    if (installer.previousInstallationKind != 1) {
        const int32_t element = document.FindPath("ZyndoGroupInstallation/Installation/Uninstall/InstallLogFile");
        if (element < 0) {
            installer.logLine("ERROR: Installation does not have specified uninstall log file!");
        } else {
            const RefString path = expandedPath(installer, document.GetText(element));
            if (!path.empty() && pathExists(path.c_str())) {
                installer.previousInstallationKind = 2;
                char product[kInstallerPathSize];
                // Without a product name the log is still kept, under an empty label.
                if (installer.getProductName(product, sizeof product) != 0) product[0] = '\0';
                installer.previousLogs.append(PreviousLogEntry{RefString(product), cleanedPath(path), 0});
                installer.logLine("WARNING: Previous installation log detected with no previous installation in registry (%s)",
                      path.c_str());
            }
        }
    }
    // Counts legacy logs and manual steps together; the product's own log above is not included.
    installer.legacyLogCount = 0;
    constexpr const char* kLegacyLogPath = "ZyndoGroupInstallation/Installation/Uninstall/LegacyInstallLogFile";
    for (int32_t element = document.FindPath(kLegacyLogPath); element >= 0;
         element = document.FindPath(kLegacyLogPath, element)) {
        const char* label = lastAttribute(document, element, "AppName");
        if (label == nullptr) {
            installer.logLine("WARNING: No Application name specified to a legacy application!");
            continue;
        }
        const RefString path = expandedPath(installer, document.GetText(element));
        // A legacy log that is not on disk is passed over without a message, as the application
        // may never have been installed.
        if (path.empty() || !pathExists(path.c_str())) continue;
        ++installer.legacyLogCount;
        installer.previousLogs.append(PreviousLogEntry{RefString(label), cleanedPath(path), 0});
    }
    constexpr const char* kManualPath = "ZyndoGroupInstallation/Installation/Uninstall/ManualUninstall";
    for (int32_t element = document.FindPath(kManualPath); element >= 0;
         element = document.FindPath(kManualPath, element)) {
        const char* condition = lastAttribute(document, element, "Condition");
        // A step without a condition applies. With one, the result must be exactly 1, so 0 and
        // other values skip the step.
        if (condition != nullptr && installer.variables.evaluateCondition(condition) != 1) continue;
        const char* text = document.GetText(element);
        if (text == nullptr || text[0] == '\0') continue;
        ++installer.legacyLogCount;
        // The text is a run-action tag and no path, so it is neither expanded nor checked on disk;
        // the flag tells later readers which of the two they hold.
        installer.previousLogs.append(
            PreviousLogEntry{RefString(lastAttribute(document, element, "AppName")), RefString(text), kPreviousLogManual});
    }
    // With 3 entries collected and 2 legacy applications registered this logs "(3 > 2)". It only
    // warns, and the entries stay in the list.
    if (installer.registeredPreviousCount < installer.legacyLogCount)
        installer.logLine("WARNING: Count of legacy installation log files is more than detected from registry (%d > %d)",
              installer.legacyLogCount, installer.registeredPreviousCount);
    return installer.previousInstallationKind == 2;
}

int32_t detectExternalLegacyApplications(Installer& installer) {
    installer.externalLegacyCount = 0;
    const PXML& document = installer.description;
    constexpr const char* kExternalPath = "ZyndoGroupInstallation/ProductDesc/ExternalLegacyApplication";
    for (int32_t element = document.FindPath(kExternalPath); element >= 0;
         element = document.FindPath(kExternalPath, element)) {
        const char* text = document.GetText(element);
        if (text == nullptr) continue;
        // Declared inside the loop, so flags parsed for one element do not carry over to the next.
        int32_t flags = kInstalledCheckPath;
        const bool exact =
            parseDetectionDetails(flags, document.GetAttribute(element, "Details"), installer.getLogConsole());
        if (exact) {
            // An exact test adds at most 1, while a pattern search adds each match: one exact hit
            // and a pattern with 3 matches give 4.
            if (installer.isApplicationInstalled(text, flags) != 0) ++installer.externalLegacyCount;
        } else {
            DynArray<RefString> found;
            const char* pattern = detectionPattern(text, flags);
            installer.findInstalledApplications(found, pattern, document.GetAttribute(element, "Publisher"), flags);
            installer.externalLegacyCount += found.count();
        }
    }
    if (installer.externalLegacyCount > 0) {
        // The name is fetched here rather than through setRole, which skips a missing name
        // silently; here that case is worth a warning.
        const char* name = installer.getControlVariableName(kRoleExternalLegacyInstallation);
        if (name != nullptr && name[0] != '\0') {
            installer.variables.setValue(name, "1");
            installer.logLine("Found %d external legacy installations.", installer.externalLegacyCount);
        } else {
            installer.logLine("WARNING: External legacy installation variable is not specified and installations were found!");
        }
    }
    return installer.externalLegacyCount;
}

void setRole(Installer& installer, int32_t role, const char* value) {
    const char* name = installer.getControlVariableName(role);
    // Lets the checks set roles without first testing whether the description names them.
    if (name == nullptr || name[0] == '\0') return;
    installer.variables.setValue(name, value);
}
