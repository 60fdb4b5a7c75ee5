// The backup made before a previous version is uninstalled, and the revert
// that brings it back (backupInstalledFiles, restoreRevertEntry,
// revertUninstallation). The revert of the failed run itself, which needs the
// uninstall, lives with the integrated uninstall (integrated_uninstall.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/durable_file.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "installer/actions/action_ui.h"
#include "installer/actions/backup_archive.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/revert.h"
#include "installer/actions/revert_internal.h"
#include "installer/core/installer.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/path_safety.h"

namespace {

// ---- The dirs-backup file ---------------------------------------------------
//
// Private to the run (a createTempFile file, 0600, read back by the same
// process), so it can carry what the archive cannot: each record is
//   "<kind> <mode octal> <uid> <gid> <path length> <target length>\n"
//   <path bytes><target bytes>"\n"
// with kind 'D' (a directory of a DIR record), 'F' (a file saved in the
// archive) or 'L' (a symbolic link; the target is its content). Lengths make
// any byte of a path or link target safe to store.

constexpr size_t kMaxRecordText = 4096;  // PATH_MAX: longer texts are corrupt

bool writeRecord(FILE* out, const revert_detail::SavedEntry& entry) {
    const int written = std::fprintf(out, "%c %o %u %u %zu %zu\n", entry.kind, static_cast<unsigned>(entry.mode),
                                     static_cast<unsigned>(entry.owner), static_cast<unsigned>(entry.group),
                                     entry.path.size(), entry.target.size());
    if (written < 0) return false;
    if (!entry.path.empty() && std::fwrite(entry.path.data(), 1, entry.path.size(), out) != entry.path.size())
        return false;
    if (!entry.target.empty() && std::fwrite(entry.target.data(), 1, entry.target.size(), out) != entry.target.size())
        return false;
    return std::fputc('\n', out) != EOF;
}

// The trimmed line's fields: the kind word, then the text after the second
// tab run (the path of FILE and SHORTCUT records; for DIR the second field is
// the level count).
struct LogRecord {
    std::string_view kind;
    std::string_view second;
    std::string_view rest;
};

LogRecord splitRecord(std::string_view line) {
    LogRecord record;
    size_t tab = line.find('\t');
    record.kind = line.substr(0, tab);
    if (tab == std::string_view::npos) return record;
    size_t start = line.find_first_not_of('\t', tab);
    if (start == std::string_view::npos) return record;
    tab = line.find('\t', start);
    record.second = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) return record;
    start = line.find_first_not_of('\t', tab);
    if (start != std::string_view::npos) record.rest = line.substr(start);
    return record;
}

// Reads one line (any length, without its '\n') with trailing blanks, tabs and
// line ends removed. False at the end of the file.
bool readTrimmedLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The directories a DIR record says the installation created: the path and
// its levels - 1 nearest ancestors, each recorded while it exists as a real
// directory. Deepest first.
bool recordCreatedDirectories(FILE* out, std::string_view path, long levels) {
    std::string directory(path);
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    for (long level = 0; level < levels && directory.size() > 1; ++level) {
        struct stat info {};
        if (::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            revert_detail::SavedEntry entry{'D', info.st_mode & 07777, info.st_uid, info.st_gid, directory, {}};
            if (!writeRecord(out, entry)) return false;
        }
        const size_t slash = directory.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        directory.resize(slash);
    }
    return true;
}

// Where an entry of the revert is reached for the *at calls. Run as root,
// relative to its folder held open (HeldDirectories: no link another user
// planted is followed, nor a folder swapped for one after it was reached);
// otherwise the path itself. False when root cannot reach the folder (it is
// missing, or only a planted link leads there).
struct Reached {
    int directory = AT_FDCWD;
    std::string leaf;
};

bool reach(HeldDirectories& held, const std::string& path, Reached& where) {
    where = Reached{AT_FDCWD, path};
    if (::geteuid() != 0 || path.empty() || path[0] != '/') return true;
    // A product with many folders does not hold them all at once.
    if (held.size() > 256) held.release();
    const size_t slash = path.rfind('/');
    std::string reason;
    bool missing = false;
    const int folder = held.open(slash == 0 ? std::string("/") : path.substr(0, slash), reason, missing);
    if (folder < 0) return false;
    where = Reached{folder, path.substr(slash + 1)};
    return !where.leaf.empty();
}

// Makes the missing levels of `path` (a directory). Run as root, the levels
// that exist must be reached through no link another user planted, and the
// levels made are never followed through one swapped in meanwhile.
bool makeDirectories(const std::string& path) {
    const std::string directory = path + "/";
    int32_t created = 0;
    if (::geteuid() != 0 || path.empty() || path[0] != '/') return createDirectoriesEx(directory.c_str(), created) == 0;
    std::string reason;
    const size_t slash = path.rfind('/');
    if (!checkDirectoryLinks(slash == 0 ? "/" : path.substr(0, slash).c_str(), reason)) return false;
    return createDirectoriesNoFollow(directory.c_str(), created, reason) == 0;
}

// Sets mode, owner and group on the entry's path without following a link;
// a type other than the recorded one is refused.
bool applyMetadata(HeldDirectories& held, const revert_detail::SavedEntry& entry) {
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (entry.kind == 'D') flags |= O_DIRECTORY;
    Reached where;
    if (!reach(held, entry.path, where)) return false;
    const int fd = ::openat(where.directory, where.leaf.c_str(), flags);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && (entry.kind == 'D' ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
    // The owner first: a change of owner clears set-user-ID bits that the
    // mode then puts back.
    if (ok && (info.st_uid != entry.owner || info.st_gid != entry.group))
        ok = ::fchown(fd, entry.owner, entry.group) == 0;
    if (ok) ok = ::fchmod(fd, entry.mode & 07777) == 0;
    ::close(fd);
    return ok;
}

bool applyMetadata(const revert_detail::SavedEntry& entry) {
    HeldDirectories held;
    return applyMetadata(held, entry);
}

// Puts a recorded symbolic link back. A link with another target is
// replaced; anything else at the path is left and counts as a failure.
bool restoreLink(HeldDirectories& held, const revert_detail::SavedEntry& entry) {
    Reached where;
    if (!reach(held, entry.path, where)) {
        // A missing folder is made first.
        const size_t slash = entry.path.rfind('/');
        if (slash == std::string::npos || slash == 0 || !makeDirectories(entry.path.substr(0, slash)) ||
            !reach(held, entry.path, where)) {
            return false;
        }
    }
    const int folder = where.directory;
    const char* leaf = where.leaf.c_str();
    struct stat info {};
    if (::fstatat(folder, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(info.st_mode)) return false;
        std::string current(kMaxRecordText + 1, '\0');
        const ssize_t n = ::readlinkat(folder, leaf, current.data(), current.size());
        if (n >= 0 && static_cast<size_t>(n) == entry.target.size() &&
            std::memcmp(current.data(), entry.target.data(), entry.target.size()) == 0) {
            return ::fchownat(folder, leaf, entry.owner, entry.group, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (::unlinkat(folder, leaf, 0) != 0) return false;
    } else if (folder == AT_FDCWD) {
        (void)createDirectories(entry.path.c_str());
    }
    if (::symlinkat(entry.target.c_str(), folder, leaf) != 0) return false;
    return ::fchownat(folder, leaf, entry.owner, entry.group, AT_SYMLINK_NOFOLLOW) == 0;
}

void logTo(Installer& installer, const char* format, const char* text) {
    if (installer.logConsole != nullptr) installer.logConsole->Print(format, text);
}

void failedOperation(Installer& installer, const char* text) {
    if (installer.failedOperations != nullptr) installer.failedOperations->add(text);
}

// Moves a temporary file of this run (in the run's own folder, which goes
// when the process ends) beside that folder, so that it outlives the run:
// it holds the only copy of what a revert could not put back. Answers the
// new path, or the old one when it could not be moved.
std::string keepBeyondTheRun(const char* path) {
    std::string from(path);
    const size_t slash = from.rfind('/');
    const size_t parentSlash = slash == std::string::npos || slash == 0 ? std::string::npos : from.rfind('/', slash - 1);
    if (parentSlash == std::string::npos) return from;
    std::string kept = from.substr(0, parentSlash + 1) + "zyndo-kept-backup.XXXXXX";
    const int fd = ::mkostemp(kept.data(), O_CLOEXEC);
    if (fd < 0) return from;
    ::close(fd);
    if (::rename(from.c_str(), kept.c_str()) != 0) {
        ::unlink(kept.c_str());
        return from;
    }
    return kept;
}

}  // namespace

namespace revert_detail {

bool readSavedEntries(const char* path, std::vector<SavedEntry>& entries) {
    entries.clear();
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* in = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (in == nullptr) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    bool ok = true;
    char header[128];
    while (std::fgets(header, sizeof header, in) != nullptr) {
        char kind = 0;
        unsigned mode = 0, owner = 0, group = 0;
        size_t pathLength = 0, targetLength = 0;
        if (std::sscanf(header, "%c %o %u %u %zu %zu", &kind, &mode, &owner, &group, &pathLength, &targetLength) != 6 ||
            (kind != 'D' && kind != 'F' && kind != 'L') || pathLength == 0 || pathLength > kMaxRecordText ||
            targetLength > kMaxRecordText) {
            ok = false;
            break;
        }
        SavedEntry entry{kind, static_cast<mode_t>(mode), static_cast<uid_t>(owner), static_cast<gid_t>(group),
                         std::string(pathLength, '\0'), std::string(targetLength, '\0')};
        if (std::fread(entry.path.data(), 1, pathLength, in) != pathLength ||
            (targetLength > 0 && std::fread(entry.target.data(), 1, targetLength, in) != targetLength) ||
            std::fgetc(in) != '\n' || entry.path.find('\0') != std::string::npos) {
            ok = false;
            break;
        }
        entries.push_back(std::move(entry));
    }
    if (std::ferror(in) != 0) ok = false;
    std::fclose(in);
    return ok;
}

bool copyAside(Installer& installer, const char* path, std::string& copy) {
    char temporary[kInstallerPathSize];
    if (installer.createTempFile(temporary, sizeof temporary) != 0) {
        logTo(installer, "ERROR: Obtaining temp filename for copying a backup file! (%s)", path);
        return false;
    }
    struct stat info {};
    bool ok = ::lstat(path, &info) == 0 && S_ISREG(info.st_mode) && installer.copyFile(path, temporary);
    // The copy carries the original's mode and owner, which putBack hands on.
    if (ok) ok = ::chown(temporary, info.st_uid, info.st_gid) == 0 && ::chmod(temporary, info.st_mode & 07777) == 0;
    if (!ok) {
        ::unlink(temporary);
        return false;
    }
    copy = temporary;
    return true;
}

bool putBack(Installer& installer, const char* copy, const char* path) {
    struct stat info {};
    if (::stat(copy, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    ErrorChain err;
    int64_t size = 0;
    std::unique_ptr<uint8_t[]> bytes;
    if (info.st_size > 0) {
        readFileBuf(err, copy, size, bytes);
        if (err) return false;
    }
    // An action log and a backup archive are records a later run trusts:
    // they come back whole or not at all.
    (void)createDirectories(path);
    const std::string_view content(reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(size));
    if (!writeFileDurably(path, content, info.st_mode & 07777, err)) {
        RefString text;
        errorToString(text, err);
        logTo(installer, "ERROR: %s", text.c_str());
        return false;
    }
    SavedEntry entry{'F', info.st_mode & 07777, info.st_uid, info.st_gid, path, {}};
    return applyMetadata(entry);
}

}  // namespace revert_detail

bool backupInstalledFiles(Installer& subInstaller, InstallerUI* ui, const char* filesBackupPath,
                          const char* dirsBackupPath, const char* actionLogPath) {
    if (subInstaller.logConsole != nullptr)
        subInstaller.logConsole->Print("Creating installation backup for files in \"%s\", and directories in \"%s\"",
                                       filesBackupPath != nullptr ? filesBackupPath : "<null>",
                                       dirsBackupPath != nullptr ? dirsBackupPath : "<null>");
    if (filesBackupPath == nullptr || dirsBackupPath == nullptr || actionLogPath == nullptr) return false;
    FILE* log = openFile(actionLogPath, "rb");
    if (log == nullptr) return false;

    BackupArchive archive;
    // A failed create leaves nothing to revert to: the backup has failed.
    if (archive.create(filesBackupPath) != 0) {
        archive.close();
        std::fclose(log);
        return false;
    }
    if (ui != nullptr) ui->setStatusText("Creating backup of old files, in case the installation fails");

    // The file came from createTempFile; O_NOFOLLOW keeps a link planted at
    // its name from redirecting the write.
    const int dirsFd = ::open(dirsBackupPath, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    FILE* dirs = dirsFd < 0 ? nullptr : ::fdopen(dirsFd, "wb");
    if (dirs == nullptr) {
        if (dirsFd >= 0) ::close(dirsFd);
        archive.close();
        std::fclose(log);
        return false;
    }

    // First pass: count the files, save the directories.
    std::string line;
    int32_t fileCount = 0;
    int32_t lineNumber = 0;
    bool ok = true;
    while (ok && readTrimmedLine(log, line)) {
        if (++lineNumber <= 2) continue;  // the saved description and archive paths
        if (startsWith(line, "FILE")) {
            ++fileCount;
        } else if (startsWith(line, "DIR")) {
            const LogRecord record = splitRecord(line);
            if (record.rest.empty()) continue;
            const long levels = std::strtol(std::string(record.second).c_str(), nullptr, 10);
            ok = recordCreatedDirectories(dirs, record.rest, levels > 0 ? levels : 1);
        }
    }
    std::rewind(log);
    if (ui != nullptr) ui->beginProgress();

    // Second pass: the files and links.
    int32_t k = 1;
    lineNumber = 0;
    while (ok && readTrimmedLine(log, line)) {
        if (++lineNumber <= 2) continue;
        if (!startsWith(line, "FILE") && !startsWith(line, "SHORTCUT")) continue;
        const LogRecord record = splitRecord(line);
        if (record.rest.empty()) continue;
        const std::string path(record.rest);

        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            std::string text = "FAILED to back up " + path + ": File does not exist";
            failedOperation(subInstaller, text.c_str());
            continue;
        }

        std::string failure;
        if (S_ISLNK(info.st_mode)) {
            // A link is kept as a link: its target, not the content it leads to.
            std::string target(kMaxRecordText + 1, '\0');
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) > kMaxRecordText) {
                failure = "cannot read the symbolic link";
            } else {
                target.resize(static_cast<size_t>(n));
                revert_detail::SavedEntry entry{'L', info.st_mode & 07777, info.st_uid, info.st_gid, path, target};
                if (!writeRecord(dirs, entry)) failure = "cannot write the dirs backup file";
            }
        } else if (S_ISREG(info.st_mode) && isBackupArchive(path.c_str())) {
            // An archive is not copied into another one (addFile skips it):
            // it is set aside whole and put back by revertUninstallation.
            std::string copy;
            if (revert_detail::copyAside(subInstaller, path.c_str(), copy))
                subInstaller.backupCopies.append(BackupPathEntry{RefString(path.c_str()), RefString(copy.c_str())});
            else
                failure = "cannot copy the backup archive aside";
        } else if (!S_ISREG(info.st_mode)) {
            // A directory, a pipe or a device where the log recorded a file:
            // nothing the archive can hold (and a pipe would block the read).
            failure = "not a regular file";
        } else {
            ErrorChain err = archive.addFile(path.c_str(), static_cast<int32_t>(path.size()) + 1, 0, 0);
            if (err) {
                char text[2048];
                formatErrorChain(err, text, sizeof text);
                failure = text;
            } else {
                revert_detail::SavedEntry entry{'F', info.st_mode & 07777, info.st_uid, info.st_gid, path, {}};
                if (!writeRecord(dirs, entry)) failure = "cannot write the dirs backup file";
            }
        }

        std::string text = failure.empty() ? "Back up " + path : "FAILED to back up " + path + ": " + failure;
        if (text.size() > 2047) text.resize(2047);
        if (subInstaller.verbosity > 2 && subInstaller.logConsole != nullptr)
            subInstaller.logConsole->Print("+ %s", text.c_str());
        if (!failure.empty()) failedOperation(subInstaller, text.c_str());
        if (ui != nullptr) {
            ui->addLogLine(text.c_str(), k % 32 == 31);
            ++k;
            int32_t percent = 50;
            if (fileCount > 0) {
                percent = static_cast<int32_t>(std::ceil(static_cast<double>(k) * 100.0 / fileCount)) / 2;
                if (percent > 50) percent = 50;
            }
            ui->setProgress(percent);
            ui->processEvents();
        }
        if (!failure.empty()) {
            failedOperation(subInstaller, "Error in backup: stopping proccess");
            if (ui != nullptr) ui->addLogLine("Error in backup: stopping proccess", true);
            ok = false;
        }
    }

    if (ui != nullptr) ui->addLogLine("", true);
    if (std::ferror(log) != 0) ok = false;
    std::fclose(log);
    if (std::fclose(dirs) != 0) ok = false;
    if (archive.hasStickyError()) ok = false;
    archive.close();
    return ok;
}

bool restoreRevertEntry(Installer& installer, InstallerUI* ui, const RevertEntry& entry) {
    if (entry.applicationName.empty() || entry.filesBackupPath.empty() || entry.directoriesBackupPath.empty())
        return false;
    logTo(installer, "Unpacking backup for application: \"%s\"", entry.applicationName.c_str());

    std::vector<revert_detail::SavedEntry> saved;
    if (!revert_detail::readSavedEntries(entry.directoriesBackupPath.c_str(), saved)) {
        logTo(installer, "ERROR: Could not open backup dirs file (%s)!", entry.directoriesBackupPath.c_str());
        return true;
    }
    bool failed = false;
    auto report = [&](const char* verb, const std::string& path) {
        std::string text = verb + path;
        if (text.size() > 1559) text.resize(1559);
        if (ui != nullptr) ui->addLogLine(text.c_str(), false);
        if (std::strncmp(verb, "FAILED", 6) == 0) {
            failedOperation(installer, text.c_str());
            failed = true;
        }
    };

    // Run as root, the folders of the saved entries are reached, and what
    // stands in them cleared and restored, from descriptors held open.
    HeldDirectories held;
    for (const revert_detail::SavedEntry& item : saved) {
        if (item.kind != 'D') continue;
        if (!makeDirectories(item.path)) report("FAILED to create directory ", item.path);
    }

    BackupArchive archive;
    if (archive.open(entry.filesBackupPath.c_str()) != 0) {
        archive.close();
        logTo(installer, "ERROR: Unpacking backup file (%s)!", entry.filesBackupPath.c_str());
        return true;
    }
    // What stands at a saved file's path now is the failed run's leftover or
    // what the previous version's own uninstall restored (kept in that
    // version's archive, which comes back too). The archive only writes over
    // a file that still holds its saved sum, so the path is cleared first:
    // the previous version's content returns whole.
    for (const revert_detail::SavedEntry& item : saved) {
        if (item.kind != 'F') continue;
        Reached where;
        struct stat info {};
        if (reach(held, item.path, where) &&
            ::fstatat(where.directory, where.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
            (void)::unlinkat(where.directory, where.leaf.c_str(), 0);
        }
    }
    std::unique_ptr<InstallerActionUI> actionUi;
    if (ui != nullptr) actionUi = std::make_unique<InstallerActionUI>(*ui);
    const int restored = archive.restoreAll(nullptr, actionUi.get());
    archive.close();
    if (restored != 0) {
        logTo(installer, "ERROR: Unpacking backup file (%s)!", entry.filesBackupPath.c_str());
        failed = true;
    }

    for (const revert_detail::SavedEntry& item : saved) {
        if (item.kind == 'L') {
            if (restoreLink(held, item))
                report("Restore ", item.path);
            else
                report("FAILED to restore link ", item.path);
        } else if (!applyMetadata(held, item)) {
            report("FAILED to restore the mode and owner of ", item.path);
        }
    }
    if (ui != nullptr) ui->addLogLine("", true);
    return failed;
}

int32_t revertUninstallation(Installer& installer, InstallerUI* ui) {
    if (installer.logConsole != nullptr) installer.logConsole->Print("Reverting uninstallation");
    const bool nothingBefore = installer.previousInstallationKind == 0 && installer.registeredPreviousCount == 0 &&
                               installer.legacyLogCount == 0;
    if (nothingBefore || installer.revertEntries.empty()) return 0;
    if (installer.logConsole != nullptr)
        installer.logConsole->Print("Unpacking backup of previous installation and legacy applications");

    int32_t result = 0;
    bool environmentChanged = false;
    for (RevertEntry& entry : installer.revertEntries) {
        if (restoreRevertEntry(installer, ui, entry)) {
            result = 1;
            // The backup holds the only copy of what was not put back: it
            // stays (the end of the run removes only what was restored).
            const std::string files = keepBeyondTheRun(entry.filesBackupPath.c_str());
            const std::string directories = keepBeyondTheRun(entry.directoriesBackupPath.c_str());
            const std::string text = std::string("The backup of ") + entry.applicationName.c_str() +
                                     " could not be restored whole; it is kept at " + files + " and " + directories;
            failedOperation(installer, ("FAILED: " + text).c_str());
            if (ui != nullptr) ui->addLogLine(text.c_str(), true);
            logTo(installer, "ERROR: %s", text.c_str());
            entry.filesBackupPath = RefString();
            entry.directoriesBackupPath = RefString();
        }
        // The variables as they stood before the uninstall.
        auto* platform = dynamic_cast<LinuxInstaller*>(&installer);
        for (const SavedEnvironmentValue& value : entry.environment) {
            if (platform == nullptr) break;
            if (value.persisted) {
                (void)platform->environment().setEnvironmentValue(value.name.c_str(), value.value.c_str(),
                                                                  value.extend);
            } else {
                (void)platform->environment().removeEnvironmentValue(value.name.c_str());
            }
            environmentChanged = true;
        }
    }
    if (environmentChanged && !installer.saveEnvironment()) result = 1;
    for (BackupPathEntry& entry : installer.backupCopies) {
        if (entry.path.empty() || entry.temporaryCopy.empty()) continue;
        if (!revert_detail::putBack(installer, entry.temporaryCopy.c_str(), entry.path.c_str())) {
            // The copy is the only one of that record now: it stays.
            std::string text = std::string("FAILED to restore ") + entry.path.c_str() + "; its copy is kept at " +
                               keepBeyondTheRun(entry.temporaryCopy.c_str());
            entry.temporaryCopy = RefString();
            failedOperation(installer, text.c_str());
            if (ui != nullptr) ui->addLogLine(text.c_str(), true);
            logTo(installer, "ERROR: %s", text.c_str());
            result = 1;
        }
    }
    return result;
}
