// The loading sequence: the installation description turned into the
// Installer's working state, in a fixed order that stored descriptions rely
// on (the conditions of the file sets and dialogs are read before any
// default value exists; "ShouldUninstall" is set after the answers file).
#include <cstdio>

#include "installer/core/installer_ui.h"
#include "installer/core/action_log.h"
#include "installer/core/previous_installations.h"
#include "installer/core/installer.h"

int32_t Installer::extractInstallationData(InstallerUI* ui) {
    if (ui != nullptr) uiPlatformName = ui->getPlatformName();

    ErrorChain err;
    unpackAndParseXML(err);
    if (err) {
        RefString text;
        errorToString(text, err);
        logLine("ERROR: Failed parsing the XML installation file: %s", text.c_str());
        // The caller reads 0 as success; a failure must never look like one.
        const int32_t code = getErrorCode(err, 0);
        return code != 0 ? code : -1;
    }

    const bool uninstall = actionLog.loaded;
    if (uninstall) {
        logLine("Reading previous installation variables");
        if (const int32_t result = loadVariablesFromActionLog(*this); result != 0) return result;
    }

    logLine("Getting product description");
    if (readProductDescription() != 0) return -1;

    logLine("Getting information about the disk space evaluation");
    if (const int32_t info = description.FindNextTag("DiskSpaceInfo"); info >= 0) {
        for (int32_t track = description.FindNextChild(info, "Track"); track >= 0;
             track = description.FindNextChild(info, "Track", track)) {
            const char* name = description.GetText(track);
            if (name != nullptr) diskSpace.trackVariable(name);
        }
    }

    logLine("Getting file sets");
    readFileSets();

    if (guiMode != 0) {
        logLine("Getting GUI colour theme info");
        readColourTheme();
    }
    readLocalization();
    readUIConfiguration();

    logLine("Getting UI dialogs");
    if (readDialogs(uninstall ? 1 : 0) != 0) {
        logLine("ERROR: Getting dialogs info. Aborting!");
        return -1;
    }

    logLine("Getting control variables names");
    if (readControlVariables() != 0) {
        logLine("WARNING: There are no control variable names provided in the installation xml!");
    }
    readExcludeVariables();

    if (guiMode != 0) {
        logLine("Initializing GUI colour theme");
        applyThemeDefaults();
    }

    bool proceed = true;
    checkPreviousInstallations(*this, proceed);

    logLine("Initializing default values");
    if (loadDefaultValues(ui) != 0) {
        logLine("ERROR: Parsing XML Default values (This may indicate wrong configuration file format)");
        return -1;
    }
    // Most Temporary variables are declared by the default values.
    excludeTemporaryVariables();

    if (proceed) {
        collectPreviousInstallLogs(*this, uninstall);
        if (registeredPreviousCount > 0 || legacyLogCount > 0) {
            variables.setValue(controlVariableNames[kRoleLegacyInstallation], "1");
        }
        if (previousInstallationKind != 0) {
            char kind[16];
            std::snprintf(kind, sizeof kind, "%d", previousInstallationKind);
            variables.setValue(controlVariableNames[kRolePreviousInstallation], kind);
            variables.setValue(controlVariableNames[kRoleShouldUninstall], "1");
        }
        detectExternalLegacyApplications(*this);
    }

    logLine("Finished extraction of installation data");
    return 0;
}
