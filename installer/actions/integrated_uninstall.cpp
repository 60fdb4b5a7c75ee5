// The integrated uninstall of previous versions and legacy applications, each
// in a sub-installer, with the backup that makes a revert possible; and the
// revert of the failed run itself.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "installer/core/installer_ui.h"
#include "foundation/durable_file.h"
#include "foundation/encoding.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/stream.h"
#include "installer/core/action_log.h"
#include "installer/actions/install_seams.h"
#include "installer/core/installer_errors.h"
#include "installer/core/path_safety.h"
#include "installer/core/previous_installations.h"
#include "installer/actions/interrupted_run.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/revert.h"
#include "installer/actions/revert_internal.h"
#include "installer/actions/run_actions.h"
#include "installer/actions/uninstall.h"
#include "installer/core/installer.h"

namespace {

// Removes a temporary file when the scope ends, whatever way it ends.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }
    char* buffer() { return path_; }
    const char* path() const { return path_; }
    void remove() {
        if (path_[0] != '\0') ::unlink(path_);
        path_[0] = '\0';
    }
    // The file outlives the scope (its new owner removes it).
    void keep() { path_[0] = '\0'; }

private:
    char path_[kInstallerPathSize] = {};
};

// Removes the temporary copies the sub-installer set aside and forgets them.
void dropBackupCopies(Installer& subInstaller) {
    for (BackupPathEntry& entry : subInstaller.backupCopies)
        if (!entry.temporaryCopy.empty()) ::unlink(entry.temporaryCopy.c_str());
    subInstaller.backupCopies.resize(0);
}

// The previous version's own records, which the new run writes at the same
// paths: its action log and its backup archive. Set aside with the backup so
// that a revert leaves the previous version uninstallable. A record that does
// not exist needs nothing; one that cannot be copied fails the backup.
bool setRecordsAside(Installer& installer, Installer& subInstaller, const char* actionLogPath) {
    const char* records[2] = {actionLogPath, subInstaller.actionLog.backupArchivePath.c_str()};
    for (const char* path : records) {
        struct stat info {};
        if (path == nullptr || path[0] == '\0' || ::lstat(path, &info) != 0) continue;
        std::string copy;
        if (!revert_detail::copyAside(installer, path, copy)) {
            if (installer.logConsole != nullptr)
                installer.logConsole->Print("ERROR: Could not set aside a copy of %s", path);
            return false;
        }
        subInstaller.backupCopies.append(BackupPathEntry{RefString(path), RefString(copy.c_str())});
    }
    return true;
}

}  // namespace

int32_t runIntegratedUninstallOperation(Installer& installer, InstallerUI* ui) {
    int32_t result = 0;
    try {
        result = uninstallPreviousVersions(installer, ui);
        if (result == 0) return 0;
    } catch (const GenericError& error) {
        if (installer.logConsole != nullptr) installer.logConsole->Print("%s", error.getMessage());
        if (ui != nullptr) ui->addLogLine(error.getMessage(), true);
        if (installer.failedOperations != nullptr) installer.failedOperations->add(error.getMessage());
        result = 1;
    }
    setRole(installer, kRoleUninstallError, "1");
    return result;
}

void runIntegratedUninstall(Installer& installer, InstallerUI* ui) { (void)uninstallPreviousVersions(installer, ui); }

int32_t uninstallPreviousVersions(Installer& installer, InstallerUI* ui) {
    installer.integratedUninstallDone = 1;
    {
        // An installation that stopped halfway is undone before anything
        // else: its leftovers are never taken for an earlier version.
        std::string reason;
        if (recoverInterruptedRun(installer, ui, reason) < 0)
            throw InstallerError("ERROR: An interrupted installation could not be undone: %s", reason.c_str());
    }
    const char* shouldName = installer.getControlVariableName(kRoleShouldUninstall);
    if (shouldName == nullptr || shouldName[0] == '\0') return 0;
    char should[512] = {};
    if (installer.variables.getValue(shouldName, should, sizeof should) == VariableLookupResult::NotFound ||
        textToInt(should) == 0)
        return 0;

    int32_t result = 0;
    auto uninstallOne = [&](const char* name, bool isProduct) {
        if (installer.isApplicationInstalled(name, 0) == 0) return;
        ErrorChain err = runIntegratedUninstall(installer, ui, name, nullptr, isProduct);
        if (err) {
            result |= getErrorCode(err);
            if (installer.logConsole != nullptr)
                installer.logConsole->Print("ERROR: Integrated uninstall failed: %s", errorText(err).c_str());
        } else if (!isProduct) {
            installer.unregisterApplication(name);
        }
    };

    const PXML& xml = installer.description;
    static constexpr const char kLegacyPath[] = "ZyndoGroupInstallation/ProductDesc/LegacyApplication";
    for (int32_t element = xml.FindPath(kLegacyPath); element >= 0; element = xml.FindPath(kLegacyPath, element)) {
        const char* text = xml.GetText(element);
        if (text == nullptr || text[0] == '\0') continue;
        const char* condition = xml.GetAttribute(element, "Condition");
        if (condition != nullptr && condition[0] != '\0' && installer.variables.evaluateCondition(condition) == 0)
            continue;
        const std::string name(text, strnlen(text, 511));
        uninstallOne(name.c_str(), false);
    }
    char product[512];
    if (installer.getProductName(product, sizeof product) != 0)
        throw InstallerError("ERROR: Could not obtain Application name");
    uninstallOne(product, true);

    if ((installer.previousInstallationKind == 2 || installer.registeredPreviousCount < installer.legacyLogCount) &&
        !installer.previousLogs.empty()) {
        for (const PreviousLogEntry& entry : installer.previousLogs) {
            const char* label = entry.label.empty() ? nullptr : entry.label.c_str();
            if ((entry.flags & kPreviousLogManual) != 0) {
                if (installer.logConsole != nullptr)
                    installer.logConsole->Print("Manual uninstallation with label: %s",
                                                label != nullptr ? label : "<unknown>");
                result |= RunFiles(installer, ui, entry.pathOrTag.c_str());
                continue;
            }
            if (entry.pathOrTag.empty() || !pathExists(entry.pathOrTag.c_str())) continue;
            ErrorChain err = runIntegratedUninstall(installer, ui, label, entry.pathOrTag.c_str(), false);
            if (err) {
                result |= getErrorCode(err);
                if (installer.logConsole != nullptr)
                    installer.logConsole->Print("ERROR: Integrated uninstallation failed: %s", errorText(err).c_str());
            }
            if (installer.logConsole != nullptr)
                installer.logConsole->Print("WARNING: Uninstalling previous installation using fallback logic : %s (%s)",
                                            label != nullptr ? label : "", entry.pathOrTag.c_str());
        }
    }
    if (result != 0) setRole(installer, kRoleUninstallError, "1");
    return result;
}

ErrorChain runIntegratedUninstall(Installer& installer, InstallerUI* ui, const char* applicationName,
                                  const char* customLogPath, bool withBackup) {
    ErrorChain err;
    std::unique_ptr<Installer> sub(installer.createSubInstaller(installer.adminAccess));
    if (sub == nullptr) {
        makeError(err, "runIntegratedUninstall", -1, "Failed creating the installer object for the uninstallation");
        return err;
    }
    const char* shownName = applicationName != nullptr ? applicationName : "<unknown>";
    try {
        const int32_t result =
            uninstallInstalledApplication(installer, *sub, ui, applicationName, customLogPath, withBackup);
        if (result != 0)
            makeError(err, "runIntegratedUninstall", result, "Failed executing the uninstallation logic for %s",
                      shownName);
    } catch (const GenericError& error) {
        const char* message = error.getMessage();
        makeError(err, "runIntegratedUninstall", -1, "Failed uninstallation: %s",
                  message != nullptr && message[0] != '\0' ? message : "<unknown>");
    }
    return err;
}

namespace {

// The persisted values of the variables that the ENV records of the action
// log loaded in `subInstaller` name ("ENV" TAB kind blank name ...), before
// its uninstall takes them back: a revert puts them back as they were.
void saveRecordedEnvironment(LinuxInstaller& platform, Installer& subInstaller,
                             std::vector<SavedEnvironmentValue>& saved) {
    for (const RefString& record : subInstaller.actionLog.envRecords) {
        std::string_view text = record.view();
        auto skipWord = [&text]() {
            while (!text.empty() && text.front() != '\t' && text.front() != ' ') text.remove_prefix(1);
            while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.remove_prefix(1);
        };
        skipWord();  // ENV
        skipWord();  // the kind
        const size_t end = text.find_first_of("\t \r\n");
        const std::string name(text.substr(0, end));
        if (name.empty()) continue;
        bool known = false;
        for (const SavedEnvironmentValue& value : saved) known = known || value.name.str() == name;
        if (known) continue;
        SavedEnvironmentValue value;
        value.name = RefString(name.c_str());
        value.persisted = platform.environment().getPersistedValue(name.c_str(), value.value, &value.extend);
        saved.push_back(value);
    }
}

}  // namespace

int32_t uninstallInstalledApplication(Installer& installer, Installer& subInstaller, InstallerUI* ui,
                                      const char* applicationName, const char* customLogPath, bool withBackup) {
    if (applicationName == nullptr || applicationName[0] == '\0') return -1;

    subInstaller.setLogConsole(installer.logConsole, installer.verbosity);
    auto* platform = dynamic_cast<LinuxInstaller*>(&installer);
    auto* subPlatform = dynamic_cast<LinuxInstaller*>(&subInstaller);
    if (platform != nullptr && subPlatform != nullptr) {
        // The installer keeps owning its persistence object; the
        // sub-installer, which lives only within this uninstall, borrows it.
        subPlatform->setEnvironmentPersistence(std::shared_ptr<EnvironmentPersistence>(
            platform->environment().persistence(), [](EnvironmentPersistence*) {}));
    }
    subInstaller.setGuiMode(installer.guiMode);
    subInstaller.variables.copyFrom(installer.variables, &subInstaller, installer.logConsole);
    PConsole* console = installer.logConsole;
    if (console != nullptr) console->Print("Uninstalling \"%s\"", applicationName);

    char logPath[kInstallerPathSize] = {};
    if (customLogPath != nullptr) {
        // A cut path would name another file's log.
        if (std::strlen(customLogPath) > static_cast<size_t>(kInstallerPathSize - 1))
            throw InstallerError("ERROR: The install log file of \"%s\" has a path longer than %d characters",
                                 applicationName, kInstallerPathSize - 1);
        std::strcpy(logPath, customLogPath);
        if (console != nullptr)
            console->Print("WARNING: Running integrated uninstallation with custom install log file: \"%s\"", logPath);
    } else if (installer.getApplicationLogFile(applicationName, logPath, sizeof logPath) == 0) {
        throw InstallerError("ERROR: Obtaining actionlog filename for \"%s\"", applicationName);
    }

    TemporaryFile logCopy;
    if (installer.createTempFile(logCopy.buffer(), kInstallerPathSize) != 0)
        throw InstallerError("ERROR: Unable to obtain temporary file for uninstall log of %s", applicationName);
    {
        // The copy is made from the descriptor that was checked: the copy is
        // root's, so the log itself is the one that must be root's.
        ErrorChain openError;
        int fd = -1;
        if (!openRecordForReading(openError, "action log", logPath, false, fd))
            throw InstallerError("ERROR: %s", errorText(openError).c_str());
        std::string content;
        const bool read = readWholeDescriptor(fd, content);
        ::close(fd);
        ErrorChain writeError;
        if (!read || !writeFileDurably(logCopy.path(), content, 0600, writeError))
            throw InstallerError("ERROR: Unable to copy temporary log file for uninstallation of %s", applicationName);
    }

    ErrorChain err;
    subInstaller.initFileManager(err, logCopy.path(), 0, kInitNoPayload, kInitPreviousInstallLog, nullptr);
    if (err) throw InstallerError("ERROR: Unable to initialize uninstaller object");
    if (subInstaller.ownsFailedOperations) delete subInstaller.failedOperations;
    subInstaller.failedOperations = installer.failedOperations;
    subInstaller.ownsFailedOperations = false;

    loadUninstallDescription(subInstaller, ui, subInstaller.logConsole);
    applyUninstallOverrides(installer, subInstaller, applicationName);

    const bool backupAttempted = withBackup && (installer.initFlags & kInitBackupPrevious) != 0;
    if (!backupAttempted) {
        if (console != nullptr) console->Print("Skipping creation of uninstall backup file for \"%s\"", applicationName);
    } else {
        TemporaryFile filesBackup;
        TemporaryFile dirsBackup;
        if (installer.createTempFile(filesBackup.buffer(), kInstallerPathSize) != 0)
            throw InstallerError("ERROR: Unable to obtain temporary file for files backup");
        if (installer.createTempFile(dirsBackup.buffer(), kInstallerPathSize) != 0)
            throw InstallerError("ERROR: Unable to obtain temporary file for dirs backup");
        const bool saved = backupInstalledFiles(subInstaller, ui, filesBackup.path(), dirsBackup.path(),
                                                logCopy.path()) &&
                           setRecordsAside(installer, subInstaller, logPath);
        if (!saved) {
            // Without its backup the previous version could not be brought
            // back after a failed installation: it stays installed.
            if (console != nullptr) console->Print("ERROR: Failed to create uninstall backup of files");
            dropBackupCopies(subInstaller);
            throw InstallerError("ERROR: Failed to create uninstall backup of files");
        }
        char name[512];
        if (subInstaller.getProductName(name, sizeof name) != 0 || name[0] == '\0')
            std::snprintf(name, sizeof name, "%s", applicationName);
        RevertEntry entry;
        entry.applicationName = RefString(name);
        entry.filesBackupPath = RefString(filesBackup.path());
        entry.directoriesBackupPath = RefString(dirsBackup.path());
        if (platform != nullptr) saveRecordedEnvironment(*platform, subInstaller, entry.environment);
        installer.revertEntries.append(entry);
        filesBackup.keep();
        dirsBackup.keep();
        for (BackupPathEntry& entry : subInstaller.backupCopies) installer.backupCopies.append(entry);
        subInstaller.backupCopies.resize(0);
    }

    const int32_t result = uninstall(subInstaller, ui, backupAttempted);
    subInstaller.releaseInstallationData();
    return result;
}

void loadUninstallDescription(Installer& subInstaller, InstallerUI* ui, PConsole* console) {
    if (!subInstaller.actionLog.loaded) throw InstallerError("ERROR: Uninstallation action file is NOT opened!");

    if (console != nullptr) console->Print("Uninstall: Reading installation file");
    const char* path = subInstaller.actionLog.savedDescriptionPath.c_str();
    ErrorChain err;
    struct stat described {};
    if (path == nullptr || path[0] == '\0' || (::lstat(path, &described) != 0 && errno == ENOENT)) {
        // The saved description went with an earlier uninstall, or the run
        // stopped before it was written: the installation is undone from its
        // action log alone (no PreUninstall actions, no wildcards).
        if (console != nullptr)
            console->Print("WARNING: The saved installation file %s is missing; undoing the installation from its "
                           "action log alone",
                           path != nullptr && path[0] != '\0' ? path : "<none>");
        initValuesFromLogFile(err, subInstaller);
        if (err && console != nullptr) console->Print("%s", errorText(err).c_str());
        return;
    }
    // Read through the descriptor that was checked (as root: root's alone).
    std::string text;
    {
        int fd = -1;
        if (!openRecordForReading(err, "installation description", path, false, fd))
            throw InstallerError("ERROR: Unable to read installation file %s (error: %s)!", path,
                                 errorText(err).c_str());
        const bool read = readWholeDescriptor(fd, text);
        const int error = errno;
        ::close(fd);
        if (!read)
            throw InstallerError("ERROR: Unable to read installation file %s (error: %s)!", path,
                                 std::strerror(error));
    }
    if (text.size() > INT32_MAX)
        throw InstallerError("ERROR: Installation file too big to be processed (size: %lld)!",
                             static_cast<long long>(text.size()));

    if (console != nullptr) console->Print("Uninstall: Parsing installation file");
    if (!subInstaller.description.ParseBuffer(
            std::string_view(text), -1, 0, err))
        throw InstallerError("ERROR: Error parsing installation file: %s", errorText(err).c_str());

    if (console != nullptr) console->Print("Uninstall: Getting product description");
    if (subInstaller.readProductDescription() != 0) throw InstallerError("ERROR: Unable to get product description");

    if (console != nullptr) console->Print("Uninstall: Getting file sets");
    subInstaller.readFileSets();

    if (console != nullptr) console->Print("Uninstall: Initializing values from previous log");
    initValuesFromLogFile(err, subInstaller);
    if (err) {
        if (console != nullptr) {
            console->Print("%s", errorText(err).c_str());
            console->Print("Uninstall: Initializing default values");
        }
        if (subInstaller.loadDefaultValues(ui) != 0) throw InstallerError("ERROR: Unable to initialize default values");
    }
}

namespace {

// Undoes the failed run recorded at `logPath` from its records alone, as an
// interrupted run is undone: the description it names could not be used
// (the run failed before it was written, or where it could not be). Then its
// archive and its log are removed, the archive first. 0 when done.
int32_t revertFromRecordsAlone(Installer& installer, const char* logPath) {
    std::string records;
    {
        // Read from the descriptor that was checked: as root, a log another
        // user could have written names what root would remove.
        ErrorChain refusal;
        int fd = -1;
        if (!openRecordForReading(refusal, "action log", logPath, false, fd)) {
            if (installer.logConsole != nullptr) installer.logConsole->Print("ERROR: %s", errorText(refusal).c_str());
            return 1;
        }
        const bool read = readWholeDescriptor(fd, records);
        ::close(fd);
        if (!read) return 1;
    }
    const size_t first = records.find('\n');
    std::string archive = first == std::string::npos ? "" : records.substr(first + 1);
    archive = archive.substr(0, archive.find('\n'));
    while (!archive.empty() && archive.back() == '\r') archive.pop_back();
    // The undo restores from the archive under its journal name. Stopped
    // after this rename, the next run finds a completed run whose archive
    // waits for its place and puts it back.
    if (!archive.empty() && pathExists(archive.c_str()) &&
        ::rename(archive.c_str(), journalPath(archive.c_str()).c_str()) != 0) {
        if (installer.logConsole != nullptr)
            installer.logConsole->Print("ERROR: cannot rename %s: %s", archive.c_str(), std::strerror(errno));
        return 1;
    }
    char product[512] = {};
    if (installer.getProductName(product, sizeof product) != 0) product[0] = '\0';
    std::string reason;
    // Without the UI: its lines would tell of an uninstall, where the page
    // of the revert tells of the revert.
    if (recoverInterruptedRun(installer, nullptr, logPath, product, reason, &records) < 0) {
        if (installer.logConsole != nullptr) installer.logConsole->Print("ERROR: %s", reason.c_str());
        return 1;
    }
    if (::unlink(logPath) != 0 && errno != ENOENT) return 1;
    return 0;
}

}  // namespace

int32_t revertInstallation(Installer& installer, InstallerUI* ui) {
    if (installer.logConsole != nullptr) installer.logConsole->Print("Reverting installation!");
    char path[kInstallerPathSize] = {};
    if (installer.getInstallLogFile(path, sizeof path) != 0) path[0] = '\0';
    int32_t first = 1;
    {
        // An archive the run could not put in its place is placed first:
        // the undo restores the files it saved from it.
        std::string reason;
        if (recoverInterruptedRun(installer, ui, reason) < 0 && installer.logConsole != nullptr)
            installer.logConsole->Print("ERROR: %s", reason.c_str());
    }
    if (installer.installingRunRecorded == 0) {
        // This run made no records: the log at the path is an earlier
        // installation's (one that could not be removed stays as it was).
        if (installer.logConsole != nullptr && path[0] != '\0' && pathExists(path))
            installer.logConsole->Print("The installation made no records; %s is kept", path);
    } else if (path[0] != '\0' && pathExists(path)) {
        ErrorChain err;
        installer.parseInstallationLog(err, path);
        if (err) {
            first = getErrorCode(err);
            if (installer.logConsole != nullptr) installer.logConsole->Print("%s", errorText(err).c_str());
            if (revertFromRecordsAlone(installer, path) == 0) first = 0;
        } else {
            if (installer.logConsole != nullptr)
                installer.logConsole->Print("Uninstalling current installation (Revert)");
            first = uninstallForRevert(installer, ui);
            // Undone whole: the failed run's records go too, so that nothing
            // of it counts as installed (the next run would take them for an
            // earlier version). The previous version's records, which the
            // run replaced, come back with its files below.
            if (first == 0) removeInstallationRecords(installer);
        }
    }
    return first | revertUninstallation(installer, ui);
}
