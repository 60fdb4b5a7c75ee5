// Installation completion and the answers file.
#include "installer/actions/installation_completion.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "installer/core/installer_ui.h"
#include "foundation/durable_file.h"
#include "foundation/xml.h"
#include "installer/core/action_log.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/run_actions.h"
#include "installer/core/installer.h"

namespace {

constexpr char kConfigFileName[] = "config.xml";

// "CreateConfigFile": absent or empty allows; otherwise only a condition
// that evaluates to true (1) does.
bool configFileAllowed(Installer& installer) {
    // Exactly 1 is required, so any other answer of the evaluation counts as a refusal.
    const RefString setting = installer.getGlobalSetting("CreateConfigFile");
    if (setting.isNull() || setting.empty()) return true;
    return installer.variables.evaluateCondition(setting.c_str()) == 1;
}

// The answers file's path: the installer directory and "config.xml". The
// directory normally ends with '/'; one set through ZYNDO_INSTALLER_DIR may
// not, and the file still belongs inside it. False when there is no
// directory or the path would not fit (a cut path is another file).
bool configFilePath(Installer& installer, char* buffer, int32_t size) {
    // Both "/opt/app" and "/opt/app/" give "/opt/app/config.xml".
    char directory[kInstallerPathSize] = {};
    if (installer.getInstallerDirectory(directory, sizeof directory) != 0 || directory[0] == '\0') return false;
    const size_t length = std::strlen(directory);
    // Reading the last character relies on the check above, which has turned an empty directory
    // away.
    const char* separator = directory[length - 1] == '/' ? "" : "/";
    const int written =
        std::snprintf(buffer, static_cast<size_t>(size), "%s%s%s", directory, separator, kConfigFileName);
    // snprintf answers the length the full path needs, so a value of `size` or more means that the
    // path was cut.
    return written > 0 && written < size;
}

}  // namespace

// The whole document is built in memory before the file is touched, so a failure while building it
// cannot damage an existing file.
int32_t writeConfigFile(Installer& installer, const char* path) {
    if (path == nullptr) return -1;
    PXML document;
    ErrorChain err;
    const int32_t root = document.InsertPath(-1, "DefValues", nullptr, 0, &err);
    if (root < 0) return 1;

    VariableManager::Table table;
    installer.variables.copyTable(table);
    for (const auto& entry : table) {
        // The table can hold unused slots, which carry no variable.
        if (entry.isEmpty()) continue;
        const std::string name(entry.keyView());
        if (name.empty() || installer.isVariableExcluded(name.c_str(), kExcludeFromAnswersFile)) continue;
        const std::string value = entry.value().value.str();
        const int32_t element = document.InsertPath(root, "Value", value.c_str(), 1, &err);
        // The attributes are set only on an element that was really inserted; the first failure
        // gives up the whole document rather than leaving a variable out.
        if (element < 0 || document.SetAttribute(element, "Name", name.c_str(), &err) != 0 ||
            document.SetAttribute(element, "DataType", "value", &err) != 0) {
            return 1;
        }
    }

    std::string content;
    document.WriteToString(content);
    DurableWriteFailure failedAt = DurableWriteFailure::kNone;
    // failedAt separates a temporary file that could not be created (-1) from a later failure (1).
    // completeInstallation treats both alike.
    if (!writeFileDurably(path, content, 0600, err, &failedAt)) {
        RefString text;
        errorToString(text, err);
        installer.logLine("ERROR: Writing the answers file %s: %s", path, text.c_str());
        return failedAt == DurableWriteFailure::kCreate ? -1 : 1;
    }
    return 0;
}

int32_t completeInstallation(Installer& installer, InstallerUI* ui) {
    if (installer.postInstallDone != 0) return 0;
    // Set before the work starts, so that a call arriving while the run actions are still busy
    // does nothing either.
    installer.postInstallDone = 1;

    (void)RunFiles(installer, ui, "PostInstall");
    // Comes after the run actions so that variables they changed are logged with their new values.
    // Only a GenericError is caught here.
    try {
        rewriteLogVariables(installer);
    } catch (const GenericError& error) {
        installer.logLine("%s", error.getMessage());
    }

    char given[kInstallerPathSize] = {};
    (void)installer.getConfigFile(given, sizeof given);
    // The buffer starts empty and the call's result is ignored, so an answers file counts as given
    // only when a path was stored. The setting's condition is evaluated last, once the other
    // checks have passed.
    if (installer.guiMode != 0 || installer.commandLine == nullptr || given[0] != '\0' ||
        !configFileAllowed(installer)) {
        return 0;
    }

    char path[kInstallerPathSize] = {};
    // A failure here is only shown: the product is already installed, and the answer stays 0.
    if (!configFilePath(installer, path, sizeof path) || writeConfigFile(installer, path) != 0) {
        if (ui != nullptr) ui->addLogLine("The installer could not create configuration file!", true);
        return 0;
    }
    if (ui != nullptr) {
        // The extra 64 bytes hold the fixed text around the path: 44 characters in the first
        // message and 33 in the arguments line, plus the terminator.
        char line[kInstallerPathSize + 64];
        std::snprintf(line, sizeof line, "Successfully created configuration file:\n\t\"%s\"", path);
        ui->addLogLine(line, false);
        ui->addLogLine(
            "You can use the file to automatically install the same product on different machine with the "
            "same settings, by running the installer with the following arguments:",
            false);
        std::snprintf(line, sizeof line, " -configFile=\"%s\" {-ignoreErrors=1}", path);
        ui->addLogLine(line, true);
    }
    return 0;
}
