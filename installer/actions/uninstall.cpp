// Uninstall from the action log (uninstall.h).
#include "installer/actions/uninstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/threads.h"
#include "installer/core/action_log.h"
#include "installer/actions/action_ui.h"
#include "installer/actions/backup_archive.h"
#include "installer/core/disk_space.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installing_run.h"
#include "installer/core/path_safety.h"
#include "installer/actions/run_actions.h"
#include "installer/core/installer.h"

namespace {

constexpr int32_t kLineSize = 1560;
constexpr int32_t kBusyFileTimeoutMs = 2000;

// The text of a record line after its kind word and the tab run after it.
const char* recordPayload(const RefString& line) {
    const char* text = line.c_str();
    while (*text != '\0' && *text != '\t' && *text != ' ') ++text;
    while (*text == '\t' || *text == ' ') ++text;
    return text;
}

// Splits "<word> TAB-run <rest>" of a payload.
void splitWord(const char* payload, std::string& word, std::string& rest) {
    const char* end = payload;
    while (*end != '\0' && *end != '\t') ++end;
    word.assign(payload, static_cast<size_t>(end - payload));
    while (*end == '\t') ++end;
    rest = end;
}

bool exists(const char* path) {
    struct stat info = {};
    return ::lstat(path, &info) == 0;
}

bool isDirectory(const char* path) {
    struct stat info = {};
    return ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// What a folder the uninstall could not remove still holds, for its line:
// the first few names in order and how many more; "" when it cannot be read
// or is empty by now.
std::string folderContents(const char* path) {
    constexpr size_t kNamesShown = 3;
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(path); folder != nullptr) {
        while (const struct dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (size_t k = 0; k < names.size() && k < kNamesShown; ++k) text += (k == 0 ? "" : ", ") + names[k];
    if (names.size() > kNamesShown) text += " and " + std::to_string(names.size() - kNamesShown) + " more";
    return text;
}

// A Condition attribute: absent, empty or failing to evaluate holds.
bool conditionAttribute(Installer& installer, int32_t element, const char* name, bool absent) {
    const char* condition = installer.description.GetAttribute(element, name);
    if (condition == nullptr) return absent;
    if (*condition == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// The directory holding the absolute `path` ("/" for "/x").
std::string parentDirectoryOf(const char* path) {
    std::string directory(path);
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    const size_t slash = directory.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

void cut(char* line, const std::string& text) { std::snprintf(line, kLineSize, "%s", text.c_str()); }

// The files of an uninstall are deleted in groups of this many records; the
// lines and the progress of a group follow in record order once its
// deletions are done.
constexpr size_t kDeleteGroup = 256;
// A group with fewer deletions than this is deleted by the calling thread.
constexpr size_t kParallelDeletions = 16;
constexpr int32_t kDeleteThreads = 8;

struct PendingDelete;
int unlinkPending(const PendingDelete& pending);

// One FILE record of a group.
struct PendingDelete {
    bool create = false;      // a CREATE record (else OVER, or another kind: no deletion)
    std::string path;         // cleaned
    std::string unsafe;       // why the path's directory is not followed; "" when it may be
    bool planted = false;     // a link another user planted is what is not followed
    int directory = -1;       // run as root: the held directory the file is deleted from
    std::string name;         // its name there
    bool unlinked = false;    // deleted by the group's threads; `error` holds the result
    int error = 0;
};

// Deletes the file of `pending`: relative to its held directory when there is
// one, so that a folder swapped for a link since it was checked is never
// followed.
int unlinkPending(const PendingDelete& pending) {
    return pending.directory >= 0 ? ::unlinkat(pending.directory, pending.name.c_str(), 0)
                                  : ::unlink(pending.path.c_str());
}

// The deletions of a group, made by several threads at once: an unlink
// waits for the disk (a file system that discards freed blocks answers only
// once they are discarded), so several in flight end sooner than one after
// the other. Each path is deleted at most once here; the calling thread
// reports the results in record order.
class GroupDeletions : public ZUtils::ParallelThreadProcedure {
public:
    explicit GroupDeletions(std::vector<PendingDelete*>& deletions) : deletions_(deletions) {}

    void run(std::atomic<int32_t>*, std::atomic<int32_t>*, int32_t, int32_t) override {
        for (;;) {
            const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k >= deletions_.size()) return;
            PendingDelete& pending = *deletions_[k];
            pending.error = unlinkPending(pending) == 0 ? 0 : errno;
            pending.unlinked = true;
        }
    }
    const char* getName() const override { return "UninstallFiles"; }

private:
    std::vector<PendingDelete*>& deletions_;
    std::atomic<size_t> next_{0};
};

// The restore's lines go to the UI (when there is one); a failure's line,
// which names the file and the reason, also goes to the failed operations,
// so that the result of the uninstall says why.
class RestoreLines : public ActionUI {
public:
    RestoreLines(InstallerUI* ui, FailedOperationsList* failed) : failed_(failed) {
        if (ui != nullptr) ui_ = std::make_unique<InstallerActionUI>(*ui);
    }
    int32_t keepAlive() override { return ui_ != nullptr ? ui_->keepAlive() : 0; }
    int32_t addLogLine(const char* text, bool flush) override {
        if (text != nullptr && std::strncmp(text, "FAILED", 6) == 0 && failed_ != nullptr) failed_->add(text);
        return ui_ != nullptr ? ui_->addLogLine(text, flush) : 0;
    }
    int32_t setProgress(int32_t percent) override { return ui_ != nullptr ? ui_->setProgress(percent) : 0; }

private:
    std::unique_ptr<InstallerActionUI> ui_;
    FailedOperationsList* failed_;
};

class UninstallRun {
public:
    UninstallRun(Installer& installer, InstallerUI* ui, bool secondHalf, bool revert)
        : installer_(installer), ui_(ui), secondHalf_(secondHalf), revert_(revert), log_(installer.actionLog) {
        total_ = log_.recordCount - log_.varRecords.count();
    }
    ~UninstallRun() { deleteThreadManager(threads_); }
    UninstallRun(const UninstallRun&) = delete;
    UninstallRun& operator=(const UninstallRun&) = delete;

    int32_t run();
    // The folders kept because they still hold something.
    const std::vector<KeptFolder>& kept() const { return kept_; }

private:
    void advance();
    void undoFiles(bool restored);
    // The link check of a CREATE record's path, on the calling thread, in
    // record order.
    void prepareDelete(PendingDelete& pending, const char* recorded);
    // The deletion of `pending` (unless the group's threads made it) and its
    // line.
    void deleteFile(PendingDelete& pending);
    // A file's line: to the failed operations when it says "FAILED to ",
    // to the debug log when verbose, to the UI's log view.
    void reportFile(const std::string& line);
    void removeWildcards();
    void removeWildcardsAsRoot(const char* folder, const char* pattern, bool deleteDirs, bool deleteParents);
    void undoDirectories();
    void failure(const char* line);

    Installer& installer_;
    InstallerUI* ui_;
    bool secondHalf_;
    bool revert_;  // undoes a failed installing run
    // The backup archive that should hold the earlier content of the files
    // recorded OVER and is gone; "" when it is there or was restored.
    std::string archiveLost_;
    // Something of the installation stays for good (a file named above):
    // the uninstall is not complete, yet running it again changes nothing,
    // so its records go as after a complete one.
    bool incomplete_ = false;
    ParsedActionLog& log_;
    // Run as root, the directories of the deleted files are reached without
    // following a planted link and held open, once each, not once per file;
    // the files are deleted relative to them.
    const bool asRoot_ = ::geteuid() == 0;
    HeldDirectories directories_;
    ZUtils::ThreadManager* threads_ = nullptr;  // for the groups' deletions; made on first use
    int32_t step_ = 0;
    int32_t total_ = 0;
    bool errors_ = false;
    std::vector<KeptFolder> kept_;
};

void UninstallRun::advance() {
    ++step_;
    if (ui_ == nullptr || total_ <= 0) return;
    const int32_t percent = static_cast<int32_t>(std::ceil(static_cast<double>(step_) * 100.0 / total_));
    ui_->setProgress(secondHalf_ ? 50 + percent / 2 : percent);
}

void UninstallRun::failure(const char* line) {
    errors_ = true;
    if (FailedOperationsList* failed = installer_.getFailedOperations(); failed != nullptr) failed->add(line);
}

void UninstallRun::prepareDelete(PendingDelete& pending, const char* recorded) {
    char path[kLineSize];
    std::snprintf(path, sizeof path, "%s", recorded);
    cleanPath(path);
    pending.path = path;
    if (!asRoot_ || path[0] != '/') return;
    const char* slash = std::strrchr(path, '/');
    if (slash[1] == '\0') return;  // no name: nothing the deletion could find
    bool missing = false;
    std::string reason;
    pending.directory = directories_.open(parentDirectoryOf(path), reason, missing, &pending.planted);
    pending.name = slash + 1;
    if (pending.directory >= 0) return;
    if (missing) {
        // Nothing there to delete.
        pending.unlinked = true;
        pending.error = ENOENT;
    } else {
        pending.unsafe = reason;
    }
}

void UninstallRun::deleteFile(PendingDelete& pending) {
    if (ui_ != nullptr) ui_->keepAlive();
    const char* path = pending.path.c_str();
    std::string line;
    // unlink, not remove: a FILE record never names a directory, and one
    // standing there now is not the installation's to take.
    if (!pending.unsafe.empty() && !pending.planted) {
        line = std::string("FAILED to delete ") + path + ": not followed: " + pending.unsafe;
    } else if (!pending.unsafe.empty()) {
        // Behind a link root does not follow (one the owner of a folder of
        // the installation planted there, or a folder swapped for one): the
        // file is left and named, and the rest of the uninstall goes on to
        // its end. Running it again could not reach the file either.
        incomplete_ = true;
        line = std::string("WARNING: ") + path + " is not deleted: not followed: " + pending.unsafe;
    } else if (path[0] != '\0' && (pending.unlinked ? pending.error == 0 : unlinkPending(pending) == 0)) {
        line = std::string("Delete ") + path;
    } else {
        const int error = pending.unlinked ? pending.error : errno;
        // Looked at again in the directory that was checked, not by name.
        const std::string where = pending.directory >= 0
                                      ? "/proc/self/fd/" + std::to_string(pending.directory) + "/" + pending.name
                                      : pending.path;
        bool gone = path[0] == '\0' || error == ENOENT || !exists(where.c_str());
        if (!gone && !isDirectory(where.c_str())) {
            gone = removeBusyFile(installer_, ui_, where.c_str(), kBusyFileTimeoutMs) || !exists(where.c_str());
        }
        if (gone) {
            line = (error == ENOENT ? std::string("Missing ") : std::string("Delete ")) + path;
        } else {
            line = std::string("FAILED to delete ") + path + " (" + std::to_string(error) + " - " +
                   errnoText(error).str() + ")";
        }
    }
    reportFile(line);
}

void UninstallRun::reportFile(const std::string& line) {
    char text[kLineSize];
    cut(text, line);
    if (std::strncmp(text, "FAILED to ", 10) == 0) {
        failure(text);
    } else if (std::strncmp(text, "WARNING: ", 9) == 0) {
        // Told with the result, without failing the undo itself.
        if (FailedOperationsList* failed = installer_.getFailedOperations(); failed != nullptr) failed->add(text);
    }
    if (installer_.getVerbosity() > 2) installer_.logLine("- %s", text);
    if (ui_ != nullptr) ui_->addLogLine(text, step_ % 32 == 0);
}

void UninstallRun::undoFiles(bool restored) {
    // The records from the last, in groups: the link checks in order, the
    // deletions of a group at once, then its lines and progress in order.
    // A path recorded twice is deleted by the threads for its last record
    // only; for an earlier one this thread tries in turn, so the lines read
    // as they did one record at a time.
    std::unordered_set<std::string> deleting;
    std::vector<PendingDelete> group;
    std::vector<PendingDelete*> parallel;
    int32_t k = log_.fileRecords.count() - 1;
    while (k >= 0) {
        group.assign(std::min<size_t>(kDeleteGroup, static_cast<size_t>(k) + 1), PendingDelete{});
        parallel.clear();
        for (PendingDelete& pending : group) {
            std::string kind;
            splitWord(recordPayload(log_.fileRecords[k--]), kind, pending.path);
            if (kind.rfind("CREATE", 0) == 0) {
                pending.create = true;
                prepareDelete(pending, pending.path.c_str());
                if (pending.unsafe.empty() && !pending.path.empty() && deleting.insert(pending.path).second) {
                    parallel.push_back(&pending);
                }
            } else if (kind.rfind("OVER", 0) != 0 || (restored && archiveLost_.empty())) {
                pending.path.clear();  // nothing to do or say
            }
        }
        if (parallel.size() >= kParallelDeletions) {
            if (threads_ == nullptr) threads_ = newThreadManager();
            GroupDeletions deletions(parallel);
            // Without workers the deletions are made in turn below.
            if (threads_ != nullptr) (void)threads_->runParallel(kDeleteThreads, &deletions, nullptr, 0);
        }
        for (PendingDelete& pending : group) {
            if (pending.create) {
                deleteFile(pending);
            } else if (!pending.path.empty() && !archiveLost_.empty()) {
                incomplete_ = true;
                reportFile("WARNING: " + pending.path + " is kept with the installed content: its earlier content " +
                           "was saved in the backup archive " + archiveLost_ + ", which is missing");
            } else if (!pending.path.empty()) {
                // The file was there before the installation; without the
                // restore its earlier content is unknown, and deleting it
                // would lose it.
                reportFile("FAILED to restore " + pending.path);
            }
            advance();
        }
        // The descriptors of a product with many folders are not all kept
        // at once.
        if (directories_.size() > kDeleteGroup) directories_.release();
    }
}

void UninstallRun::removeWildcards() {
    PXML& document = installer_.description;
    const int32_t list = document.FindNextTag("UninstallWildcards");
    if (list < 0) return;
    const int32_t reached = step_;
    std::vector<int32_t> children;
    document.GetChildren(list, children);
    for (int32_t child : children) {
        const char* pattern = document.GetText(child);
        if (pattern == nullptr || *pattern == '\0') continue;
        if (!conditionAttribute(installer_, child, "Condition", true)) continue;
        char dest[kLineSize] = {};
        if (const char* destText = document.GetAttribute(child, "Dest"); destText != nullptr) {
            if (installer_.variables.expandVariables(destText, dest, sizeof dest, 0) == 0) dest[0] = '\0';
        }
        const bool deleteDirs = conditionAttribute(installer_, child, "DeleteDirs", false);
        const bool deleteParents = conditionAttribute(installer_, child, "DeleteParentDirs", false);

        char cleaned[kLineSize];
        std::snprintf(cleaned, sizeof cleaned, "%s", dest);
        cleanPath(cleaned);
        stripTrailingSeparator(cleaned, sizeof cleaned);
        if (cleaned[0] == '\0' || std::strcmp(cleaned, "/") == 0) {
            // A variable that expanded to nothing would turn the pattern on
            // the working directory or the whole machine.
            char text[kLineSize];
            cut(text,
                std::string("FAILED to delete ") + pattern + ": the folder \"" + dest + "\" is empty or the root");
            installer_.logLine("ERROR: Uninstall: refused the wildcard %s in \"%s\"", pattern, dest);
            failure(text);
            if (ui_ != nullptr) ui_->addLogLine(text, (reached & 31) == 31);
            continue;
        }
        if (::geteuid() == 0 && cleaned[0] == '/') {
            removeWildcardsAsRoot(cleaned, pattern, deleteDirs, deleteParents);
        } else {
            (void)removeWildcardRecursive(cleaned, pattern, deleteDirs);
            if (deleteParents) {
                const RefString parent = findExistingParent(cleaned);
                if (!parent.isNull() && !parent.empty()) (void)removeEmptyDirectories(parent.c_str());
            }
        }
        if (ui_ != nullptr) {
            char text[kLineSize];
            cut(text, std::string("Delete: ") + dest + "/" + pattern);
            ui_->addLogLine(text, (reached & 31) == 31);
        }
    }
    if (ui_ != nullptr) ui_->addLogLine(nullptr, true);
}

// Run as root, the folder of a wildcard is reached as the recorded files
// are, from held descriptors without following a link another user planted,
// and its matches, the folder itself and its emptied parents are removed
// relative to them: a folder swapped for a link is never walked through.
void UninstallRun::removeWildcardsAsRoot(const char* folder, const char* pattern, bool deleteDirs,
                                         bool deleteParents) {
    if (directories_.size() > kDeleteGroup) directories_.release();
    std::string reason;
    bool missing = false;
    bool planted = false;
    const int held = directories_.open(folder, reason, missing, &planted);
    if (held >= 0) {
        (void)removeWildcardAt(held, pattern, deleteDirs);
        // The folder itself when it is empty by now; kept quietly otherwise.
        if (deleteDirs) (void)removeRecordedDirectory(folder, nullptr, nullptr, &directories_);
    } else if (planted) {
        incomplete_ = true;
        reportFile(std::string("WARNING: ") + folder + "/" + pattern + " is not deleted: not followed: " + reason);
        return;
    }
    if (!deleteParents) return;
    const RefString parent = findExistingParent(folder);
    if (parent.isNull() || parent.empty()) return;
    // The nearest existing folder, then each parent that is empty by then.
    std::string current = parent.c_str();
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    while (current.size() > 1) {
        const std::string above = parentDirectoryOf(current.c_str());
        const int holder = directories_.open(above, reason, missing, &planted);
        if (holder < 0) break;
        const std::string leaf = current.substr(current.rfind('/') + 1);
        struct stat info {};
        if (leaf.empty() || ::fstatat(holder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || ::unlinkat(holder, leaf.c_str(), AT_REMOVEDIR) != 0) {
            break;
        }
        directories_.forget(current);
        current = above;
    }
}

void UninstallRun::undoDirectories() {
    for (int32_t k = log_.dirRecords.count() - 1; k >= 0; --k) {
        const char* payload = recordPayload(log_.dirRecords[k]);
        char* end = nullptr;
        long levels = std::strtol(payload, &end, 10);
        if (end == payload) levels = 0;
        while (*end == '\t' || *end == ' ') ++end;
        const char* path = end;
        // The descriptors of a product with many folders are not all kept
        // at once.
        if (directories_.size() > kDeleteGroup) directories_.release();
        bool notFollowed = false;
        const bool failed = removeDirectoryLevels(path, static_cast<int32_t>(levels), ui_,
                                                  installer_.getFailedOperations(), &directories_, &notFollowed,
                                                  &kept_);
        if (notFollowed) incomplete_ = true;
        if (failed && (levels == 1 || isDirectory(path))) errors_ = true;
        if (installer_.getVerbosity() > 2) {
            installer_.logLine("- %sRemoving director%s (levels: %d) : \"%s\"", failed ? "FAILED " : "",
                               levels >= 2 ? "ies" : "y", static_cast<int32_t>(levels), path);
        }
        advance();
        if (ui_ != nullptr) ui_->addLogLine(nullptr, step_ % 32 == 0);
    }
}

int32_t UninstallRun::run() {
    runPreUninstallActions(installer_, ui_);

    // An archive that is gone was removed by a completed uninstall after it
    // restored every saved file (the log goes after it), or never held one:
    // the files recorded OVER are kept as they are, without an error.
    struct stat archiveInfo {};
    const char* archivePath = log_.backupArchivePath.c_str();
    const bool archiveNamed = archivePath != nullptr && archivePath[0] != '\0';
    bool restored = !archiveNamed || (::lstat(archivePath, &archiveInfo) != 0 && errno == ENOENT);
    // A completed uninstall unregisters the product before it removes the
    // archive (and the log after it): an archive that is gone while the
    // product is still registered was lost. Its files recorded OVER keep
    // what the installation put there; each is named and the uninstall is
    // not complete. (Deleting them would lose a file that was there before
    // the installation, whatever it held.)
    if (archiveNamed && restored && !revert_) {
        char product[512] = {};
        if (installer_.getProductName(product, sizeof product) == 0 && product[0] != '\0' &&
            installer_.isApplicationInstalled(product, 0) != 0) {
            archiveLost_ = archivePath;
        }
    }
    if (!restored) {
        BackupArchive archive;
        // The archive read is the file that was checked: as root, one that
        // another user could have written (or swapped in since the log was
        // read) restores nothing.
        ErrorChain refusal;
        int checked = -1;
        bool trusted = openRecordForReading(refusal, "backup archive", archivePath, false, checked);
        if (!trusted) {
            RefString text;
            errorToString(text, refusal);
            installer_.logLine("ERROR: %s", text.c_str());
        }
        if (trusted && archive.open(archivePath) == 0) {
            struct stat held {};
            struct stat opened {};
            trusted = ::fstat(checked, &held) == 0 && ::fstat(archive.GetDescriptor(), &opened) == 0 &&
                      held.st_dev == opened.st_dev && held.st_ino == opened.st_ino;
        } else {
            trusted = false;
        }
        if (checked >= 0) ::close(checked);
        if (trusted) {
            RestoreLines lines(ui_, installer_.getFailedOperations());
            restored = archive.restoreAll(nullptr, &lines) == 0;
        }
        archive.close();
    }

    for (int32_t k = log_.firewallRecords.count() - 1; k >= 0; --k) {
        const char* payload = recordPayload(log_.firewallRecords[k]);
        if (!undoFirewallRecord(installer_, payload, ui_)) {
            errors_ = true;
            installer_.logLine("ERROR: Uninstall: Failed to undo a FirwallAction (%s)!", payload);
        }
        advance();
    }
    for (int32_t k = log_.shortcutRecords.count() - 1; k >= 0; --k) {
        (void)installer_.removeShortcut(recordPayload(log_.shortcutRecords[k]), ui_);
        advance();
    }
    for (int32_t k = log_.modifyFileRecords.count() - 1; k >= 0; --k) {
        if (!installer_.undoFileModification(recordPayload(log_.modifyFileRecords[k]), ui_)) errors_ = true;
        advance();
    }
    for (int32_t k = log_.iniRecords.count() - 1; k >= 0; --k) {
        (void)installer_.undoIniFileChange(recordPayload(log_.iniRecords[k]), ui_);
        advance();
    }
    for (int32_t k = log_.envRecords.count() - 1; k >= 0; --k) {
        (void)installer_.undoEnvironmentChange(recordPayload(log_.envRecords[k]));
        advance();
    }
    undoFiles(restored);
    removeWildcards();
    undoDirectories();

    if (ui_ != nullptr) {
        ui_->addLogLine(nullptr, true);
        ui_->setProgress(100);
        ui_->endProgress();
    }
    if (log_.envRecords.count() > 0) {
        if (ui_ != nullptr) ui_->setStatusText("Updating environment");
        // The variables stay set when the profile files cannot be
        // rewritten: the uninstall is not complete.
        if (!installer_.saveEnvironment()) errors_ = true;
    }
    if (errors_) {
        if (ui_ != nullptr)
            ui_->setStatusText(revert_ ? "There were errors while rolling back the installation."
                                       : "There were errors during the uninstall.");
        const char* name = installer_.getControlVariableName(kRoleUninstallError);
        if (name != nullptr && name[0] != '\0') installer_.variables.setValue(name, "1");
        return -1;
    }
    if (incomplete_) {
        if (ui_ != nullptr) ui_->setStatusText("The uninstall is not complete: files of the installation are kept.");
        return -1;
    }
    if (ui_ != nullptr)
        ui_->setStatusText(revert_ ? "The installation was rolled back." : "The uninstall was successful.");
    return 0;
}

}  // namespace

int32_t runPreUninstallActions(Installer& installer, InstallerUI* ui) {
    if (installer.preUninstallDone != 0) return 0;
    installer.preUninstallDone = 1;
    (void)RunFiles(installer, ui, "PreUninstall");
    return 0;
}

int32_t uninstall(Installer& installer, InstallerUI* ui, bool secondHalf) {
    UninstallRun run(installer, ui, secondHalf, false);
    return run.run();
}

int32_t uninstallApplication(Installer& installer, InstallerUI* ui) {
    UninstallRun run(installer, ui, false, false);
    const int32_t result = run.run();
    if (ui != nullptr && !run.kept().empty()) {
        char product[512] = {};
        if (installer.getProductName(product, sizeof product) != 0 || product[0] == '\0')
            std::snprintf(product, sizeof product, "%s", "the application");
        std::string text = std::string("The uninstall of ") + product + " kept " +
                           (run.kept().size() == 1 ? std::string("a folder that still holds")
                                                   : std::to_string(run.kept().size()) + " folders that still hold") +
                           // After a failed deletion a folder may hold a file of the installation.
                           (result == 0 ? " files it did not install:" : " files:");
        for (const KeptFolder& folder : run.kept()) text += "\n" + folder.path + " (" + folder.holds + ")";
        text += "\nRemove them yourself when you no longer need those files.";
        installer.logLine("%s", text.c_str());
        ui->showMessage(text.c_str(), nullptr, kMessageInformation, 0);
    }
    return result;
}

int32_t uninstallForRevert(Installer& installer, InstallerUI* ui) {
    UninstallRun run(installer, ui, false, true);
    return run.run();
}

bool undoFirewallRecord(Installer& installer, const char* payload, InstallerUI* ui) {
    char copy[kActionLogLineLimit + 1] = {};
    std::snprintf(copy, sizeof copy, "%s", payload != nullptr ? payload : "");
    std::string kind;
    std::string argument;
    splitWord(copy, kind, argument);
    char line[kLineSize];
    int32_t result;
    if (kind.rfind("APP", 0) == 0) {
        result = installer.removeFirewallApplication(argument.c_str());
        std::snprintf(line, sizeof line, "%s application from firewall: %s",
                      result == 0 ? "Removed" : "FAILED to remove", argument.c_str());
    } else if (kind.rfind("PORT", 0) == 0) {
        FirewallPortRecord record;
        std::string portText;
        std::string rest;
        splitWord(argument.c_str(), portText, rest);
        record.port = std::strtoll(portText.c_str(), nullptr, 10);
        std::string protocols;
        std::string name;
        splitWord(rest.c_str(), protocols, name);
        if (protocols.find("TCP") != std::string::npos) record.protocols |= 1;
        if (protocols.find("UDP") != std::string::npos) record.protocols |= 2;
        std::snprintf(record.ruleName, sizeof record.ruleName, "%s", name.c_str());
        result = installer.removeFirewallPort(record);
        std::snprintf(line, sizeof line, "%s port from firewall: %s", result == 0 ? "Removed" : "FAILED to remove",
                      argument.c_str());
    } else {
        return false;
    }
    if (result == 1)
        std::snprintf(line, sizeof line, "Firewall: Service is NOT switched on and no exceptions can be removed!");
    if (ui != nullptr) ui->addLogLine(line, false);
    return true;
}

bool removeRecordedDirectory(const char* path, InstallerUI* ui, FailedOperationsList* failed, HeldDirectories* held,
                             bool* notFollowed, std::vector<KeptFolder>* kept) {
    if (path == nullptr || *path == '\0') return false;
    bool failure = false;
    std::string unsafe;
    std::string holds;
    // The uninstall deleted the files it recorded before it comes to the
    // folders: what is left in one was put there by someone else (the
    // user's own files, what the product wrote while it ran), or is a file
    // whose deletion failed and was reported as such. The folder stays with
    // it, and that alone is no failure of the uninstall.
    const auto notRemoved = [&](int error) {
        if (error == ENOTEMPTY || error == EEXIST) {
            holds = folderContents(path);
        } else {
            failure = true;
        }
    };
    if (::geteuid() == 0 && path[0] == '/') {
        // Run as root, the directory is removed from a held descriptor of
        // the one holding it, reached without following a link another user
        // planted: a folder swapped for a link after it was reached is not
        // followed either.
        HeldDirectories local;
        HeldDirectories& folders = held != nullptr ? *held : local;
        std::string directory(path);
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        const std::string name = directory.substr(directory.rfind('/') + 1);
        bool missing = false;
        bool planted = false;
        std::string reason;
        const int holder = folders.open(parentDirectoryOf(directory.c_str()), reason, missing, &planted);
        struct stat info {};
        if (holder < 0) {
            // Otherwise a missing folder, or a file in a folder's place:
            // nothing of the installation's there.
            if (planted) unsafe = reason;
        } else if (name.empty() || name == "." || name == ".." ||
                   ::fstatat(holder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone already (or no name of its own to remove).
        } else if (S_ISLNK(info.st_mode)) {
            unsafe = "a symbolic link stands in its place";
        } else if (::unlinkat(holder, name.c_str(), AT_REMOVEDIR) != 0) {
            if (errno != ENOENT) notRemoved(errno);
        } else {
            folders.forget(directory);
        }
    } else if (exists(path) && ::rmdir(path) != 0) {
        notRemoved(errno);
    }
    if (!unsafe.empty() && notFollowed != nullptr) *notFollowed = true;
    if (!holds.empty() && kept != nullptr) kept->push_back(KeptFolder{path, holds});
    if (ui != nullptr) {
        ui->keepAlive();
        char line[kLineSize];
        if (!unsafe.empty()) {
            std::snprintf(line, sizeof line, "WARNING: %s is not removed: not followed: %s", path, unsafe.c_str());
        } else if (!holds.empty()) {
            std::snprintf(line, sizeof line, "Kept %s: it still holds %s", path, holds.c_str());
        } else {
            std::snprintf(line, sizeof line, "%s%s", failure ? "FAILED to remove " : "Remove ", path);
        }
        if ((failure || !unsafe.empty()) && failed != nullptr) failed->add(line);
        ui->addLogLine(line, false);
    }
    return failure;
}

bool removeDirectoryLevels(const char* path, int32_t levels, InstallerUI* ui, FailedOperationsList* failed,
                           HeldDirectories* held, bool* notFollowed, std::vector<KeptFolder>* kept) {
    if (path == nullptr || *path == '\0' || levels <= 0) return false;
    std::string current(path);
    while (!current.empty() && (current.back() == '/' || current.back() == '\\') && current.size() > 1) {
        current.pop_back();
    }
    bool failure = false;
    // The recorded directory, then its nearest ancestors: exactly as many as
    // the installation created, so a parent that was there before stays.
    for (int32_t level = 0; level < levels && !current.empty() && current != "/"; ++level) {
        if (removeRecordedDirectory(current.c_str(), ui, failed, held, notFollowed, kept)) failure = true;
        const size_t separator = current.find_last_of("/\\");
        if (separator == std::string::npos || separator == 0) break;
        current.resize(separator);
    }
    return failure;
}
