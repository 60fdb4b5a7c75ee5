// The recovery of an installing run that stopped before its end
// (interrupted_run.h).
#include "installer/actions/interrupted_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/durable_file.h"
#include "foundation/install_fs.h"
#include "installer/actions/action_ui.h"
#include "installer/actions/environment_persistence.h"
#include "installer/core/installer_ui.h"
#include "installer/core/cleanup_log.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/revert.h"
#include "installer/core/installer.h"
#include "installer/core/path_safety.h"

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Syncs the folder of `path`, so that a rename or removal there survives a
// power cut; false (errno set) when it could not be.
bool syncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// How reading a record went.
enum class RecordRead { kRead, kMissing, kRefused };

// The lines of the record `what` at `path` (the first `limit` of them), each
// without its line end, read through the descriptor that was checked (as
// root, openRecordForReading: a record a user other than root could have
// written is refused, `refusal` says why and names it).
RecordRead readRecordLines(const std::string& path, const char* what, std::vector<std::string>& lines,
                           std::string& refusal, size_t limit = std::numeric_limits<size_t>::max()) {
    // A directory in the record's place holds no record (and is no one's
    // to read as one).
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return RecordRead::kMissing;
    ErrorChain err;
    int fd = -1;
    if (!openRecordForReading(err, what, path.c_str(), true, fd)) {
        refusal = errorText(err);
        return RecordRead::kRefused;
    }
    if (fd < 0) return RecordRead::kMissing;
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        refusal = "cannot read " + path;
        return RecordRead::kRefused;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while (lines.size() < limit && (length = ::getline(&line, &capacity, file)) >= 0) {
        std::string text(line, static_cast<size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(std::move(text));
    }
    std::free(line);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) refusal = "cannot read " + path;
    return ok ? RecordRead::kRead : RecordRead::kRefused;
}

// Whether the record `what` at `path` may be trusted (missing counts as
// trusted); `refusal` says why not.
bool recordTrusted(const std::string& path, const char* what, std::string& refusal) {
    ErrorChain err;
    int fd = -1;
    if (!openRecordForReading(err, what, path.c_str(), true, fd)) {
        refusal = errorText(err);
        return false;
    }
    if (fd >= 0) ::close(fd);
    return true;
}

void say(Installer& installer, InstallerUI* ui, const std::string& line) {
    installer.logLine("%s", line.c_str());
    if (ui != nullptr) InstallerActionUI(*ui).addLogLine(line.c_str(), true);
}

// A line the user must see in every mode: in the window's log, and in the
// console also where its log lines are not printed (an unattended run).
void tell(Installer& installer, InstallerUI* ui, const std::string& line) {
    installer.logLine("%s", line.c_str());
    if (ui == nullptr) return;
    if (ui->isGUI()) {
        InstallerActionUI(*ui).addLogLine(line.c_str(), true);
    } else {
        ui->showMessage(line.c_str(), nullptr, kMessageInformation, kMessageNoDefaultTitle);
    }
}

// The directory part of `path` ("/" for a file at the root, "" for none).
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the hidden temporaries a stopped run leaves beside the files it
// writes: new content (".zyndo-new-"), copies (".zyndo-copy-"), restores
// (".zyndo-restore-") and durable rewrites of the records ("." + name + ".",
// six more characters) in the directories of `paths`.
void removeStrayTemporaries(const std::vector<std::string>& paths, const std::vector<std::string>& records) {
    // Each directory once, in the order first named; the rewrite prefixes of
    // the records in it.
    std::vector<std::string> directories;
    std::unordered_map<std::string, std::vector<std::string>> rewrites;
    for (const std::string& path : paths) {
        const std::string directory = directoryOf(path);
        if (!directory.empty() && rewrites.try_emplace(directory).second) directories.push_back(directory);
    }
    for (const std::string& record : records) {
        const auto found = rewrites.find(directoryOf(record));
        if (found != rewrites.end()) found->second.push_back("." + baseName(record) + ".");
    }
    for (const std::string& directory : directories) {
        DIR* listing = ::opendir(directory.c_str());
        if (listing == nullptr) continue;
        const std::vector<std::string>& prefixes = rewrites[directory];
        std::vector<std::string> stray;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name.empty() || name[0] != '.') continue;
            bool ours = name.rfind(".zyndo-new-", 0) == 0 || name.rfind(".zyndo-copy-", 0) == 0 ||
                        name.rfind(".zyndo-restore-", 0) == 0;
            for (const std::string& prefix : prefixes) {
                if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0) ours = true;
            }
            if (ours) stray.push_back(directory + "/" + std::string(name));
        }
        ::closedir(listing);
        for (const std::string& path : stray) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) (void)::unlink(path.c_str());
        }
    }
}

// The machine-wide files every installation rewrites (durable rewrites leave
// their temporaries beside them): the profile blocks, launchd.conf, the
// registry of installations and the cleanup log.
std::vector<std::string> sharedRecords(bool adminAccess) {
    std::vector<std::string> files = {"/etc/profile.d/zyndo.sh", "/etc/profile.d/zyndo.csh", "/etc/profile",
                                      "/etc/launchd.conf"};
    // Their backup copies are rewritten the same way.
    for (size_t k = 0, count = files.size(); k < count; ++k) files.push_back(files[k] + ".zyndo-backup");
    for (const RefString& path : {getInstallsRegistryPath(adminAccess), getCleanupLogPath(adminAccess)})
        if (!path.empty()) files.emplace_back(path.c_str());
    return files;
}

// The property lists of the variables the ENV records among `lines` name
// ("ENV" TAB kind blank name ...): written durably too, they leave their
// temporaries beside them in the folder of property lists.
std::vector<std::string> propertyLists(const std::vector<std::string>& lines) {
    std::vector<std::string> lists;
    EnvironmentPersistence persistence{std::string()};
    for (const std::string& line : lines) {
        if (line.rfind("ENV", 0) != 0) continue;
        std::string_view text = line;
        auto skipWord = [&text]() {
            while (!text.empty() && text.front() != '\t' && text.front() != ' ') text.remove_prefix(1);
            while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.remove_prefix(1);
        };
        skipWord();  // ENV
        skipWord();  // the kind
        const std::string name(text.substr(0, text.find_first_of("\t \r\n")));
        if (!isPortableVariableName(name.c_str())) continue;
        const RefString path = persistence.launchdPlistPath(name.c_str());
        if (!path.empty()) lists.emplace_back(path.c_str());
    }
    return lists;
}

// The paths of the FILE records among `lines`; with `savedOnly` those of the
// OVER records alone (the files an uninstall restores).
std::vector<std::string> recordedFiles(const std::vector<std::string>& lines, bool savedOnly = false) {
    std::vector<std::string> files;
    for (const std::string& line : lines) {
        if (line.rfind(savedOnly ? "FILE\tOVER" : "FILE\t", 0) != 0) continue;
        const size_t tab = line.find('\t', 5);
        if (tab != std::string::npos) files.push_back(line.substr(tab + 1));
    }
    return files;
}

}  // namespace

void removeStrayTemporariesOf(const char* logPath, bool adminAccess) {
    if (logPath == nullptr || logPath[0] == '\0') return;
    std::vector<std::string> lines;
    std::string refusal;
    if (readRecordLines(logPath, "action log", lines, refusal) != RecordRead::kRead) return;
    std::vector<std::string> records = sharedRecords(adminAccess);
    for (std::string& list : propertyLists(lines)) records.push_back(std::move(list));
    records.push_back(logPath);
    if (lines.size() >= 2 && !lines[1].empty()) records.push_back(lines[1]);
    // The log of a completed run: the run's own temporaries were renamed or
    // removed before the log took its place, so what can be left beside the
    // product's files is a restore an uninstall did not finish, beside a
    // file it restores (OVER). A run that did not complete is recovered
    // from its journal, which looks beside every file it records.
    std::vector<std::string> paths = recordedFiles(lines, true);
    paths.insert(paths.end(), records.begin(), records.end());
    removeStrayTemporaries(paths, records);
}

std::string journalPath(const char* finalPath) { return std::string(finalPath != nullptr ? finalPath : "") + ".run"; }

bool hasInterruptedRun(const char* logPath) {
    return logPath != nullptr && logPath[0] != '\0' && exists(journalPath(logPath));
}

int32_t recoverInterruptedRun(Installer& installer, InstallerUI* ui, const char* logPath,
                              const char* applicationName, std::string& reason, const std::string* records) {
    if (logPath == nullptr || logPath[0] == '\0') return 0;
    const std::string logJournal = journalPath(logPath);
    const char* name = applicationName != nullptr && applicationName[0] != '\0' ? applicationName : "<unknown>";

    if (records == nullptr && !exists(logJournal)) {
        // The run completed; only its archive may still wait for its place.
        // Only the line that names the archive: the records after it may
        // run to megabytes.
        std::vector<std::string> lines;
        switch (readRecordLines(logPath, "action log", lines, reason, 2)) {
            case RecordRead::kRefused: return -1;
            case RecordRead::kMissing: return 0;
            case RecordRead::kRead: break;
        }
        if (lines.size() < 2 || lines[1].empty()) return 0;
        const std::string archiveJournal = journalPath(lines[1].c_str());
        if (!exists(archiveJournal)) return 0;
        if (!recordTrusted(archiveJournal, "backup archive journal", reason)) return -1;
        say(installer, ui,
            "The last installation of " + std::string(name) + " stopped while placing its backup archive; placing " +
                archiveJournal + " at " + lines[1]);
        if (::rename(archiveJournal.c_str(), lines[1].c_str()) != 0) {
            reason = "cannot rename " + archiveJournal + " to " + lines[1] + ": " + std::strerror(errno);
            return -1;
        }
        if (!syncDirectoryOf(lines[1])) {
            reason = "cannot sync the folder of " + lines[1] + ": " + std::strerror(errno);
            return -1;
        }
        return 1;
    }

    std::vector<std::string> lines;
    if (records == nullptr) {
        // Read (and, as root, checked) before anything is done about it: a
        // journal another user could have written names what root undoes.
        const RecordRead read = readRecordLines(logJournal, "action log journal", lines, reason);
        if (read == RecordRead::kMissing) reason = "cannot read " + logJournal;
        if (read != RecordRead::kRead) {
            tell(installer, ui, "ERROR: The journal of an interrupted installation is refused: " + reason);
            return -1;
        }
        tell(installer, ui, "Found an interrupted installation of " + std::string(name) + "; undoing it");
    } else {
        say(installer, ui, "Undoing the installation of " + std::string(name) + " from its records");
    }
    installer.logLine("Its records: %s", logJournal.c_str());
    if (records != nullptr) {
        size_t start = 0;
        while (start < records->size()) {
            size_t end = records->find('\n', start);
            if (end == std::string::npos) end = records->size();
            std::string text = records->substr(start, end - start);
            while (!text.empty() && text.back() == '\r') text.pop_back();
            lines.push_back(std::move(text));
            start = end + 1;
        }
    }
    bool changed = false;
    for (size_t k = 2; k < lines.size() && !changed; ++k) {
        for (const char* kind : {"DIR", "FILE", "ENV", "INI", "MODIFYFILE", "SHORTCUT", "FIREWALL"})
            if (lines[k].rfind(kind, 0) == 0) changed = true;
    }
    std::string archiveJournal = lines.size() >= 2 && !lines[1].empty() ? journalPath(lines[1].c_str()) : "";
    if (!archiveJournal.empty() && !recordTrusted(archiveJournal, "backup archive journal", reason)) {
        say(installer, ui, "ERROR: The journal of an interrupted installation is refused: " + reason);
        return -1;
    }
    if (!changed) {
        // Stopped before its first change: only the journal itself is left.
        if (!archiveJournal.empty()) (void)::unlink(archiveJournal.c_str());
        (void)::unlink(logJournal.c_str());
        (void)syncDirectoryOf(logJournal);
        say(installer, ui,
            "The interrupted installation of " + std::string(name) + " had changed nothing; its records were removed");
        return 1;
    }
    // The records as the uninstall reads them, with the archive the run was
    // writing. Without that archive (an earlier undo restored it and removed
    // it) the files recorded OVER hold their earlier content again and are
    // kept. The run is undone from its records alone: its saved description
    // may be half written, and nothing of it (PreUninstall actions,
    // wildcards) belongs to a run that never completed.
    const bool hasArchive = !archiveJournal.empty() && exists(archiveJournal);
    std::string text;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k == 0) {
            // No saved description.
        } else if (k == 1) {
            text += hasArchive ? archiveJournal : "";
        } else {
            if (!hasArchive && lines[k].rfind("FILE\tOVER", 0) == 0) continue;
            text += lines[k];
        }
        // A SHORTCUT record keeps its own line feed.
        if (lines[k].rfind("SHORTCUT", 0) == 0) text += "\n";
        text += "\r\n";
    }
    {
        std::vector<std::string> records = sharedRecords(installer.hasAdminAccess());
        for (std::string& list : propertyLists(lines)) records.push_back(std::move(list));
        records.push_back(logPath);
        if (lines.size() >= 2 && !lines[1].empty()) records.push_back(lines[1]);
        std::vector<std::string> paths = recordedFiles(lines);
        paths.insert(paths.end(), records.begin(), records.end());
        removeStrayTemporaries(paths, records);
    }
    char copy[kInstallerPathSize] = {};
    if (installer.createTempFile(copy, sizeof copy) != 0) {
        reason = "cannot obtain a temporary file for the records of " + logJournal;
        return -1;
    }
    ErrorChain writeError;
    if (!writeFileDurably(copy, text, 0600, writeError)) {
        ::unlink(copy);
        reason = "cannot write the records of " + logJournal + " to " + copy;
        return -1;
    }
    ErrorChain err = runIntegratedUninstall(installer, ui, name, copy, false);
    ::unlink(copy);
    if (err) {
        RefString message;
        errorToString(message, err);
        reason = std::string("the undo of ") + logJournal +
                 " failed: " + (message.c_str() != nullptr ? message.c_str() : "");
        tell(installer, ui, "ERROR: The interrupted installation could not be undone: " + reason);
        return -1;
    }
    // The records go last: the archive first, then the log that names it.
    if (hasArchive) (void)::unlink(archiveJournal.c_str());
    if (::unlink(logJournal.c_str()) != 0 && errno != ENOENT) {
        reason = "cannot remove " + logJournal + ": " + std::strerror(errno);
        return -1;
    }
    (void)syncDirectoryOf(logJournal);
    say(installer, ui, "The interrupted installation of " + std::string(name) + " was undone");
    return 1;
}

int32_t recoverInterruptedRun(Installer& installer, InstallerUI* ui, std::string& reason) {
    char logPath[kInstallerPathSize] = {};
    if (installer.getInstallLogFile(logPath, sizeof logPath) != 0 || logPath[0] == '\0') return 0;
    char product[512] = {};
    if (installer.getProductName(product, sizeof product) != 0) product[0] = '\0';
    // A completed installation may still have left a temporary of a record
    // it rewrote afterwards.
    removeStrayTemporariesOf(logPath, installer.hasAdminAccess());
    return recoverInterruptedRun(installer, ui, logPath, product, reason);
}

void removeInstallationRecords(Installer& installer) {
    char logPath[kInstallerPathSize] = {};
    if (installer.getInstallLogFile(logPath, sizeof logPath) != 0 || logPath[0] == '\0') return;
    // Only the two lines that name the saved description and the archive:
    // the records after them may run to megabytes.
    std::vector<std::string> lines;
    std::string refusal;
    if (readRecordLines(logPath, "action log", lines, refusal, 2) != RecordRead::kRead || lines.size() < 2) return;
    const char* described = installer.actionLog.savedDescriptionPath.c_str();
    const char* archive = installer.actionLog.backupArchivePath.c_str();
    if (lines[0] != (described != nullptr ? described : "") || lines[1] != (archive != nullptr ? archive : "")) return;
    // The archive first, the log that names it last: an uninstall stopped
    // in between is run again from the log and keeps the restored files
    // (an archive that is gone was restored whole), while an archive left
    // without its log would stay behind for good.
    if (!lines[1].empty() && ::unlink(lines[1].c_str()) == 0) (void)syncDirectoryOf(lines[1]);
    if (::unlink(logPath) != 0) return;
    (void)syncDirectoryOf(logPath);
    installer.logLine("Removed the records of the installation: %s", logPath);
}
