// The installing run (installing_run.h): preparation, the post-copy steps,
// the result and the placing of the action log and the backup archive. The
// file loop lives in installing_run_files.cpp.
#include "installer/actions/installing_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "installer/core/installer_ui.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "foundation/text_utils.h"
#include "installer/core/cleanup_log.h"
#include "installer/actions/cleanup_log_update.h"
#include "installer/actions/file_modifications.h"
#include "installer/actions/install_seams.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installing_run_internal.h"
#include "installer/core/path_safety.h"
#include "installer/actions/interrupted_run.h"
#include "installer/actions/run_actions.h"
#include "installer/actions/shortcuts.h"
#include "installer/core/installer.h"
#include "platform/copy_file.h"

namespace {

// The post-copy steps: bit, log text, status text (also the step's name).
struct PostCopyStep {
    int32_t bit;
    const char* logText;
    const char* statusText;
};
constexpr PostCopyStep kPostCopySteps[] = {
    {1, "Updating environment variables", "Updating environment variables"},
    {2, "Updating INI files", "Updating .ini files"},
    {4, "Modifying files", "Modifying files"},
    {8, "Creating shortcuts", "Creating shortcuts"},
    {16, "Updating firewall rules", "Updating Firewall"},
    {32, "Performing additional installations", "Running additional installations"},
};

// Runs one post-copy step; true when it reported an error.
bool runPostCopyStep(InstallRun& run, int32_t bit) {
    Installer& installer = run.installer;
    switch (bit) {
        case 1:
            return updateEnvironment(installer, run.actionLog, run.ui);
        case 2:
            return updateIniFiles(installer, run.actionLog, run.ui) != 0;
        case 4:
            return modifyFiles(installer, run.actionLog, run.ui) != 0;
        case 8:
            return createShortcuts(installer, run.actionLog, run.ui) != 0;
        case 16:
            return updateFirewall(installer, run.actionLog, run.ui) != 0;
        default:
            return RunFiles(installer, run.ui, "AdditionalInstall") != 0;
    }
}

// Unpack-only preparation: the unpack directory, every variable pointed at
// it, and the file-set filter.
void prepareUnpack(InstallRun& run) {
    Installer& installer = run.installer;
    RefString directory = normalizePath(installer.unpackDirectory.c_str() != nullptr ? installer.unpackDirectory.c_str()
                                                                                       : "");
    std::string cleaned = directory.c_str() != nullptr ? directory.c_str() : "";
    cleaned.push_back('\0');
    cleanPath(cleaned.data());
    cleaned.resize(std::strlen(cleaned.c_str()));
    if (cleaned.empty()) {
        // No directory given: the working directory, as start-up checked it.
        RefString current = getCurrentDirectory();
        cleaned = current.c_str() != nullptr ? current.c_str() : ".";
    }
    while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
    run.unpackDirectory = cleaned;

    VariableManager::Table table;
    installer.variables.copyTable(table);
    for (const auto& entry : table) {
        const std::string name(entry.keyView());
        if (!name.empty()) (void)installer.variables.setValue(name.c_str(), run.unpackDirectory.c_str());
    }

    const char* filter = installer.unpackFilter.c_str();
    if (filter != nullptr && filter[0] != '\0') {
        run.hasFilter = true;
        std::string_view rest(filter);
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            if (!item.empty()) run.filter.emplace(item);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
}

void addFailure(Installer& installer, const char* text) {
    if (installer.getFailedOperations() != nullptr) installer.getFailedOperations()->add(text);
}

// One record from its temporary file to `destination`. False when it could not be
// placed; its temporary file is then kept and named in the log.
// A journal record that cannot be placed is not said to be kept: the run
// undoes itself from it (or a later run does) and removes it.
bool placeRecord(Installer& installer, const char* what, const char* temporary, const char* destination, bool& keep,
                 bool journal) {
    std::string reason;
    if (placeRecordFile(temporary, destination, reason)) return true;
    keep = true;
    char line[FailedOperationsList::kCellSize];
    if (journal) {
        installer.logLine("ERROR: Could not move the %s %s to %s (%s)", what, temporary, destination, reason.c_str());
        snprintfChecked(line, sizeof line, "FAILED to write the %s %s: %s", what, destination, reason.c_str());
    } else {
        installer.logLine("ERROR: Could not move the %s to %s (%s); it is kept at %s", what, destination, reason.c_str(),
                          temporary);
        snprintfChecked(line, sizeof line, "FAILED to write the %s %s (kept at %s)", what, destination, temporary);
    }
    addFailure(installer, line);
    return false;
}

// The records at their final places. False when one of them could
// not be placed.
bool placeRecords(InstallRun& run, const char* logTemp, const char* backupTemp, const char* backupFinal,
                  bool& keepLog, bool& keepBackup) {
    Installer& installer = run.installer;
    bool placed = true;
    char logFinal[kInstallerPathSize] = {};
    if (installer.getInstallLogFile(logFinal, sizeof logFinal) != 0 || logFinal[0] == '\0') {
        installer.logLine("WARNING: The description names no action log; the log of this run is not kept");
    } else if (!placeRecord(installer, "action log", logTemp, logFinal, keepLog, run.journal)) {
        // The archive stays beside the log it belongs to.
        keepBackup = true;
        return false;
    }
    if (run.journal && backupFinal[0] != '\0' && ::access(backupTemp, F_OK) != 0) {
        // The run kept no archive: none of an earlier installation may stand
        // in for it.
        (void)::unlink(backupFinal);
    } else if (backupFinal[0] != '\0' &&
               !placeRecord(installer, "backup archive", backupTemp, backupFinal, keepBackup, run.journal)) {
        placed = false;
    }
    return placed;
}

// Flushes what is written to `path` (opened with `flags` added) to the disk.
void syncPath(const char* path, int flags) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | flags);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

void syncDirectoryOf(const char* path) {
    std::string directory(path);
    const size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : directory.substr(0, slash));
    syncPath(directory.c_str(), O_DIRECTORY);
}

}  // namespace

bool syncInstalledFileSystems(InstallRun& run, std::string& reason) {
    bool synced = true;
    for (const auto& [device, directory] : run.fileSystems) {
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        // Every file system is synced, also after one failed.
        if (::syncfs(fd) != 0 && synced) {
            synced = false;
            reason = "cannot write the installed files below " + directory + " to the disk: " + std::strerror(errno);
        }
        ::close(fd);
    }
    return synced;
}

bool isPathInside(const std::string& root, const std::string& path) {
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

bool placeRecordFile(const char* temporary, const char* destination, std::string& reason) {
    // The records hold the installation's secrets (variable values, copies of
    // system files): owner-only, whichever way they get there.
    // Set through a descriptor of the file itself, never through a link.
    const int fd = ::open(temporary, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fchmod(fd, 0600);
        (void)::fsync(fd);
        ::close(fd);
    }
    if (::rename(temporary, destination) == 0) {
        syncDirectoryOf(destination);
        return true;
    }
    const int renameError = errno;
    if (renameError != EXDEV) {
        reason = std::string("rename: ") + std::strerror(renameError);
        return false;
    }
    if (copyFileWithMetadata(temporary, destination, &reason) != 0) return false;
    syncPath(destination, O_NOFOLLOW);
    syncDirectoryOf(destination);
    (void)::unlink(temporary);
    return true;
}

int32_t appendToBuffer(char* buffer, const char* text, int32_t size) {
    if (buffer == nullptr || text == nullptr || size <= 0) return 0;
    const size_t used = ::strnlen(buffer, static_cast<size_t>(size));
    if (used + 1 >= static_cast<size_t>(size)) return 0;
    const size_t room = static_cast<size_t>(size) - used - 1;
    const size_t length = ::strnlen(text, room);
    std::memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
    return static_cast<int32_t>(length) + 1;
}

ErrorChain writeAllBytes(PStream& stream, const void* data, int64_t size) {
    ErrorChain err;
    const char* bytes = static_cast<const char*>(data);
    int64_t written = 0;
    ErrorChain cause;
    while (written < size) {
        const int64_t left = size - written;
        const int32_t block = left > (int64_t{1} << 30) ? (1 << 30) : static_cast<int32_t>(left);
        int32_t n = 0;
        if (!stream.Write(bytes + written, block, n, cause) || n <= 0) break;
        written += n;
    }
    if (written < size) {
        if (cause) {
            wrapError(err, cause, "WriteBuffer", -1, "%lli of %lli bytes written", static_cast<long long>(written),
                      static_cast<long long>(size));
        } else {
            makeError(err, "WriteBuffer", -1, "%lli of %lli bytes written", static_cast<long long>(written),
                      static_cast<long long>(size));
        }
    }
    return err;
}

int32_t performInstallation(Installer& installer, InstallerUI* ui) {
    InstallRun run(installer, ui);
    run.unpackOnly = installer.unpackOnly;
    // A line break in a header path would add records the uninstall obeys.
    if (!run.unpackOnly && !checkRecordHeaderPaths(installer)) return -1;
    // Records kept where another user could change them would be refused by
    // every later run as root: none are written.
    if (!run.unpackOnly && !checkRecordFolders(installer)) {
        if (FailedOperationsList* failures = installer.getFailedOperations())
            failures->showAll(ui, "Encountered errors during installation:");
        const char* role = installer.getControlVariableName(kRoleInstallError);
        if (role != nullptr && role[0] != '\0') (void)installer.variables.setValue(role, "1");
        return -1;
    }

    // Preparation.
    if (installer.getLogConsole() != nullptr) {
        if (ui != nullptr) {
            const char* name = ui->getName();
            installer.logLine("Installer UI implementation is %s", name != nullptr ? name : "<unspecified>");
        } else {
            installer.logLine("No installer UI specified");
        }
        if (installer.getVerbosity() > 1) installer.variables.dumpVariables();
    }
    char uninstallXml[kInstallerPathSize] = {};
    char backupFinal[kInstallerPathSize] = {};
    char logFinal[kInstallerPathSize] = {};
    if (installer.getUninstallXmlFile(uninstallXml, sizeof uninstallXml) != 0) uninstallXml[0] = '\0';
    if (installer.getInstallBackupFile(backupFinal, sizeof backupFinal) != 0) backupFinal[0] = '\0';
    if (installer.getInstallLogFile(logFinal, sizeof logFinal) != 0) logFinal[0] = '\0';
    // The records of this run are written where a later run finds them
    // (interrupted_run.h) when the description names an action log.
    const bool journal = !run.unpackOnly && logFinal[0] != '\0';
    run.journal = journal;

    if (!run.unpackOnly) {
        // What an earlier run left half done is undone first.
        std::string reason;
        if (recoverInterruptedRun(installer, ui, reason) < 0) {
            installer.logLine("ERROR: An interrupted installation could not be undone: %s", reason.c_str());
            char line[kInstallerPathSize];
            snprintfChecked(line, sizeof line, "FAILED to undo the interrupted installation: %s", reason.c_str());
            addFailure(installer, line);
            if (FailedOperationsList* failures = installer.getFailedOperations())
                failures->showAll(ui, "Encountered errors during installation:");
            const char* role = installer.getControlVariableName(kRoleInstallError);
            if (role != nullptr && role[0] != '\0') (void)installer.variables.setValue(role, "1");
            return -1;
        }
    }
    bool previousKept = false;
    if (!run.unpackOnly && installer.integratedUninstallDone == 0) {
        try {
            runIntegratedUninstall(installer, ui);
        } catch (const GenericError& error) {
            installer.logLine("%s", error.getMessage());
            previousKept = true;
        }
    }
    if (!run.unpackOnly && installer.integratedUninstallDone != 0) {
        // A previous version that could not be removed (its backup could not
        // be made, or its uninstall failed) keeps its files and its records:
        // installing over it would replace the records that hold its saved
        // copies. The run fails before it changes anything.
        const char* role = installer.getControlVariableName(kRoleUninstallError);
        char failed[16] = {};
        if (role != nullptr && role[0] != '\0' &&
            installer.variables.getValue(role, failed, sizeof failed) != VariableLookupResult::NotFound &&
            std::strcmp(failed, "1") == 0)
            previousKept = true;
    }
    if (previousKept) {
        installer.logLine("ERROR: The installed version could not be removed; nothing was installed");
        addFailure(installer, "FAILED to install: the installed version could not be removed");
        if (FailedOperationsList* failures = installer.getFailedOperations())
            failures->showAll(ui, "Encountered errors during installation:");
        const char* role = installer.getControlVariableName(kRoleInstallError);
        if (role != nullptr && role[0] != '\0') (void)installer.variables.setValue(role, "1");
        return -1;
    }

    char logTemp[kInstallerPathSize] = {};
    char backupTemp[kInstallerPathSize] = {};
    if (journal) {
        // The log first, then the archive: an archive journal never stands
        // without the log journal that names it (until the log is placed at
        // the end).
        (void)createDirectories(logFinal);
        snprintfChecked(logTemp, sizeof logTemp, "%s", journalPath(logFinal).c_str());
        if (backupFinal[0] != '\0') {
            (void)createDirectories(backupFinal);
            snprintfChecked(backupTemp, sizeof backupTemp, "%s", journalPath(backupFinal).c_str());
        } else if (installer.createTempFile(backupTemp, sizeof backupTemp) != 0) {
            installer.logLine("ERROR: Obtaining temp filename for install temp backup!");
            return -1;
        }
        (void)::unlink(backupTemp);
        (void)::unlink(logTemp);
    } else {
        if (installer.createTempFile(logTemp, sizeof logTemp) != 0) {
            installer.logLine("ERROR: Obtaining temp filename for install temp log!");
            return -1;
        }
    }
    {
        ErrorChain openError;
        // A journal is made new, owner-only from the start (the records hold
        // the installation's secrets: variable values, copies of system
        // files), and never through a link standing at its name.
        const int32_t flags = journal ? kStreamExclusive | kStreamOwnerOnly : 0;
        if (!run.unpackOnly) installer.installingRunRecorded = 1;
        if (!run.actionLog.Open(logTemp, flags, openError) && !run.unpackOnly) {
            // Without its log the installation could not be uninstalled.
            RefString text;
            errorToString(text, openError);
            installer.logLine("ERROR: Opening the action log %s failed: %s", logTemp, text.c_str());
            run.errorFlag = 1;
        }
    }
    run.actionLog.SetFlags(0);
    if (!journal) {
        if (installer.createTempFile(backupTemp, sizeof backupTemp) != 0) {
            installer.logLine("ERROR: Obtaining temp filename for install temp backup!");
            ErrorChain ignored;
            (void)run.actionLog.Close(ignored);
            (void)::unlink(logTemp);
            return -1;
        }
        if (!run.unpackOnly) run.archiveCreated = run.archive.create(backupTemp) == 0;
    }

    run.actionLog.Print("%s", uninstallXml);
    run.actionLog.Print("%s", backupFinal);
    (void)writeLogVariables(installer, run.actionLog);
    if (journal) {
        if (!run.actionLog.sync()) run.errorFlag = 1;
        run.archiveCreated = run.archive.create(backupTemp, true) == 0;
        ErrorChain syncError;
        // An archive without its whole header could never be restored: no
        // file is replaced on the strength of it.
        if (run.archiveCreated && (run.archive.Tell() != kBackupHeaderSize || !run.archive.Flush(syncError))) {
            run.archiveCreated = false;
            installer.logLine("ERROR: Writing the backup archive %s failed", backupTemp);
        }
        if (!run.archiveCreated) {
            // No archive at all rather than one that cannot be read: the
            // uninstall then keeps the files recorded OVER as they are.
            run.archive.close();
            (void)::unlink(backupTemp);
        }
    }
    if (ui != nullptr) ui->beginProgress();
    if (run.unpackOnly) prepareUnpack(run);

    // The files.
    runFileLoop(run);

    // After the loop.
    if (run.unpackOnly) {
        for (int32_t k = 0; k < installer.embeddedInstallers.count(); ++k) {
            Installer* embedded = installer.embeddedInstallers[k];
            if (embedded == nullptr || !embedded->unpackOnly) continue;
            const char* alias = embedded->componentName.c_str();
            if (alias != nullptr && isComponentSkipped(installer, alias)) {
                installer.logLine("Skipping unpacking of embedded installation with alias: \"%s\" as requested", alias);
                if (ui != nullptr) {
                    char line[kInstallerPathSize];
                    snprintfChecked(line, sizeof line, "Skipping the unpacking of component \"%s\"", alias);
                    ui->addLogLine(line, true);
                }
                continue;
            }
            installer.logLine("Unpacking embedded installation with alias: %s",
                              alias != nullptr && alias[0] != '\0' ? alias : "<empty>");
            (void)performInstallation(*embedded, ui);
        }
    }
    if (ui != nullptr) ui->addLogLine(nullptr, true);
    installer.logLine("Main installation complete, error=%i", run.errorFlag);

    int32_t stepMask = 0;
    if (!run.unpackOnly) {
        for (const PostCopyStep& step : kPostCopySteps) {
            installer.logLine("%s", step.logText);
            if (ui != nullptr) ui->setStatusText(step.statusText);
            // A step runs only while the log takes its records.
            run.actionLog.Flush();
            if (run.journal && run.actionLog.hasWriteError()) {
                stepMask |= step.bit;
                continue;
            }
            if (runPostCopyStep(run, step.bit)) stepMask |= step.bit;
            // The step's records are written out as soon as it ends.
            run.actionLog.Flush();
        }
        installer.logLine("error=%i, additionalErrors=%i", run.errorFlag, stepMask);
        updateCleanupLog(installer);
    }
    bool hasError = run.errorFlag != 0 || stepMask != 0;

    bool recordsFailed = false;
    {
        ErrorChain closeError;
        if (!run.actionLog.Close(closeError) || run.actionLog.hasWriteError()) {
            // A log with lost records would make the uninstall leave files
            // behind: the run has failed.
            installer.logLine("ERROR: Writing the action log %s failed", logTemp);
            if (!run.unpackOnly) {
                run.errorFlag = 1;
                hasError = true;
                recordsFailed = true;
                char line[FailedOperationsList::kCellSize];
                snprintfChecked(line, sizeof line, "FAILED to write the action log %s", logTemp);
                addFailure(installer, line);
            }
        }
    }
    if (run.archiveCreated && run.archive.hasStickyError()) {
        installer.logLine("ERROR: Writing the backup archive %s failed", backupTemp);
        run.errorFlag = 1;
        hasError = true;
        recordsFailed = true;
    }
    run.archive.close();
    bool syncFailed = false;
    if (journal && !run.unpackOnly) {
        // What the run installed is on disk before it reports its result.
        // When it may not be, the installation is not one: it is undone
        // from its journal below, as a failure to write its records is.
        std::string reason;
        if (!syncInstalledFileSystems(run, reason)) {
            installer.logLine("ERROR: %s", reason.c_str());
            char line[FailedOperationsList::kCellSize];
            snprintfChecked(line, sizeof line, "FAILED to sync the installation: %s", reason.c_str());
            addFailure(installer, line);
            if (ui != nullptr) ui->addLogLine(line, true);
            run.errorFlag = 1;
            hasError = true;
            recordsFailed = true;
            syncFailed = true;
        }
    }

    // The result and the records.
    bool keepLog = false;
    bool keepBackup = false;
    if (journal && !recordsFailed && !placeRecords(run, logTemp, backupTemp, backupFinal, keepLog, keepBackup)) {
        hasError = true;
        // The log could not take its place: the run is undone from its
        // journal now, as a later run would.
        recordsFailed = ::access(logTemp, F_OK) == 0;
        keepLog = keepBackup = false;
    }
    if (journal && recordsFailed) {
        // Records with less in them never take the place of good ones: the
        // run is undone from what its journal holds.
        installer.logLine(syncFailed ? "ERROR: The installation could not be written to the disk; undoing it"
                                     : "ERROR: The records of this installation could not be written; undoing it");
        std::string reason;
        char product[512] = {};
        if (installer.getProductName(product, sizeof product) != 0) product[0] = '\0';
        // From every record the run made, also those the file did not take
        // (without them, from what the journal holds).
        std::string records;
        const bool haveRecords = run.actionLog.readRecorded(records);
        if (!haveRecords) installer.logLine("ERROR: The action log %s could not be read back", logTemp);
        if (recoverInterruptedRun(installer, ui, logFinal, product, reason, haveRecords ? &records : nullptr) < 0) {
            installer.logLine("ERROR: %s; the records are kept at %s and %s", reason.c_str(), logTemp, backupTemp);
        }
    } else if (!journal && !run.unpackOnly &&
               !placeRecords(run, logTemp, backupTemp, backupFinal, keepLog, keepBackup)) {
        hasError = true;
    }
    if (journal) {
        // A journal record that was not placed stays where it is: a later
        // run finds it there and undoes this one.
        keepLog = keepLog || ::access(logTemp, F_OK) == 0;
        keepBackup = keepBackup || (backupFinal[0] != '\0' && ::access(backupTemp, F_OK) == 0);
    }
    if (ui != nullptr) {
        ui->setProgress(100);
        ui->endProgress();
        ui->addLogLine(nullptr, true);
        const char* text = run.unpackOnly ? (hasError ? "There were errors during the unpacking."
                                                      : "The unpacking was successful.")
                                          : (hasError ? "There were errors during the installation."
                                                      : "The installation was successful.");
        ui->setStatusText(text);
    }
    if (hasError && ui != nullptr && ui->ignoresErrors() != 0) {
        installer.logLine("There were errors but UI was set to ignore errors");
    } else if (hasError) {
        installer.logLine("WARNING: An error ocurred during installation");
        for (const PostCopyStep& step : kPostCopySteps) {
            if ((stepMask & step.bit) != 0) installer.logLine("ERROR: Encountered an error during %s", step.statusText);
        }
        const char* role = installer.getControlVariableName(kRoleInstallError);
        if (role != nullptr && role[0] != '\0') (void)installer.variables.setValue(role, "1");
        if (FailedOperationsList* failures = installer.getFailedOperations()) {
            for (const PostCopyStep& step : kPostCopySteps) {
                if ((stepMask & step.bit) == 0) continue;
                std::string line = std::string("Error during: ") + step.statusText;
                failures->add(line.c_str());
            }
            failures->showAll(ui, "Encountered errors during installation:");
        }
    } else {
        installer.logLine("No errors occurred.");
    }
    if (!keepLog) (void)::unlink(logTemp);
    if (!keepBackup) (void)::unlink(backupTemp);
    return hasError ? -1 : 0;
}
