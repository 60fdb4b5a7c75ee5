// The cleanup operation (cleanup_operation.h).
#include "installer/actions/cleanup_operation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/install_fs.h"
#include "installer/core/cleanup_log.h"
#include "installer/actions/environment_persistence.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/platform_environment.h"
#include "installer/core/installer.h"

namespace {

constexpr int32_t kLineSize = 1560;
constexpr const char* kProfileSh = "/etc/profile.d/zyndo.sh";
constexpr const char* kProfileCsh = "/etc/profile.d/zyndo.csh";
constexpr const char* kLaunchdConf = "/etc/launchd.conf";

bool exists(const char* path) {
    struct stat info = {};
    return ::lstat(path, &info) == 0;
}

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// A file still holds a line that is not blank (with `skipComments`, nor a
// '#' comment). An unreadable file counts as in use.
bool holdsLines(const char* path, bool skipComments) {
    std::vector<std::string> lines;
    bool found = false;
    if (!EnvironmentPersistence::readProfileLines(path, lines, found)) return true;
    for (const std::string& line : lines) {
        if (!isBlank(line) && !(skipComments && line[0] == '#')) return true;
    }
    return false;
}

// A profile file holds a variable line in its block, or anything of its own
// outside the block. An unreadable file counts as in use.
bool profileInUse(const char* path, ProfileForm form) {
    std::vector<std::string> lines;
    bool found = false;
    if (!EnvironmentPersistence::readProfileLines(path, lines, found)) return true;
    int32_t first = -1;
    int32_t last = -1;
    EnvironmentPersistence::findProfileBlock(lines, form, first, last);
    for (int32_t k = 0; k < static_cast<int32_t>(lines.size()); ++k) {
        const std::string& line = lines[static_cast<size_t>(k)];
        if (isBlank(line)) continue;
        const bool inBlock = first >= 0 && last >= first && k >= first && k <= last;
        if (!inBlock) return true;
        if (k == first || k == last || line.rfind("###", 0) == 0) continue;
        return true;
    }
    return false;
}

// The registry of installations this installer lists in the cleanup log.
RefString registryPathOf(Installer& installer) {
    if (auto* platform = dynamic_cast<LinuxInstaller*>(&installer); platform != nullptr) {
        return platform->getRegistryPath();
    }
    return getInstallsRegistryPath(installer.hasAdminAccess());
}

// Whether `path` is one of the shared files (`registry` the registry of
// installations) and still holds entries: the registry while it names an
// application, launchd.conf while it holds anything but blanks.
bool sharedFileInUse(const RefString& registry, const char* path) {
    if (!registry.isNull() && std::strcmp(path, registry.c_str()) == 0) return holdsLines(path, true);
    if (std::strcmp(path, kProfileSh) == 0) return profileInUse(path, ProfileForm::Sh);
    if (std::strcmp(path, kProfileCsh) == 0) return profileInUse(path, ProfileForm::Csh);
    if (std::strcmp(path, kLaunchdConf) == 0) return holdsLines(path, false);
    return false;
}

class CleanupRun {
public:
    CleanupRun(Installer& installer, InstallerUI* ui)
        : installer_(installer),
          ui_(ui),
          log_(installer.cleanupLog),
          kept_(installer.hasAdminAccess()),
          registry_(registryPathOf(installer)) {}
    int32_t run();

private:
    // Counts one handled entry; with a UI, moves the bar and logs `line`,
    // flushing the log every 32nd entry (`ordinal` counts from 0).
    void entryDone(const char* line, int32_t ordinal);
    void fail(const char* line);
    void files();
    void directories();
    void variables();

    Installer& installer_;
    InstallerUI* ui_;
    CleanupLog& log_;
    CleanupLog kept_;
    const RefString registry_;
    bool rewrite_ = false;
    int32_t total_ = 0;
    int32_t done_ = 0;
};

void CleanupRun::entryDone(const char* line, int32_t ordinal) {
    ++done_;
    if (ui_ == nullptr) return;
    if (total_ > 0) ui_->setProgress(static_cast<int32_t>(std::ceil(static_cast<double>(done_) * 100.0 / total_)));
    ui_->addLogLine(line, ordinal % 32 == 31);
}

void CleanupRun::fail(const char* line) {
    rewrite_ = true;
    if (FailedOperationsList* failed = installer_.getFailedOperations(); failed != nullptr) failed->add(line);
}

void CleanupRun::files() {
    const DynArray<RefString>& list = log_.list(kCleanupFile);
    for (int32_t k = 0; k < list.count(); ++k) {
        if (ui_ != nullptr) ui_->keepAlive();
        const char* path = list[k].c_str();
        char line[kLineSize] = {};
        if (sharedFileInUse(registry_, path)) {
            // Other installations still keep their entries there.
            std::snprintf(line, sizeof line, "Kept %s: still in use", path);
            kept_.addFile(path);
            rewrite_ = true;
        } else if (::unlink(path) == 0) {
            std::snprintf(line, sizeof line, "Delete %s", path);
        } else if (exists(path)) {
            std::snprintf(line, sizeof line, "FAILED to delete %s", path);
            kept_.addFile(path);
            fail(line);
        } else {
            std::snprintf(line, sizeof line, "Missing %s", path);
        }
        entryDone(line, k);
    }
    if (ui_ != nullptr) ui_->addLogLine(nullptr, true);
}

void CleanupRun::directories() {
    const DynArray<RefString>& list = log_.list(kCleanupDir);
    for (int32_t k = list.count() - 1; k >= 0; --k) {
        if (ui_ != nullptr) ui_->keepAlive();
        const char* path = list[k].c_str();
        char line[kLineSize] = {};
        if (::rmdir(path) == 0) {
            std::snprintf(line, sizeof line, "Removed directory %s", path);
        } else if (exists(path)) {
            std::snprintf(line, sizeof line, "FAILED to remove %s", path);
            kept_.addDir(path);
            fail(line);
        } else {
            std::snprintf(line, sizeof line, "Missing directory %s", path);
        }
        entryDone(line, list.count() - 1 - k);
    }
    if (ui_ != nullptr) ui_->addLogLine(nullptr, true);
}

void CleanupRun::variables() {
    const DynArray<RefString>& list = log_.list(kCleanupEnv);
    for (int32_t k = 0; k < list.count(); ++k) {
        if (ui_ != nullptr) ui_->keepAlive();
        const char* name = list[k].c_str();
        char line[kLineSize] = {};
        if (!installer_.modifyEnvironmentVariable(name, nullptr, kEnvironmentTypeRemove, nullptr, ui_, 0) &&
            installer_.getFailedOperations() != nullptr) {
            std::snprintf(line, sizeof line, "FAILED to remove %s", name);
            kept_.addEnv(name);
            fail(line);
        }
        entryDone(line, k);
    }
    if (ui_ != nullptr) ui_->addLogLine(nullptr, true);
    if (list.count() > 0) (void)installer_.saveEnvironment();
}

int32_t CleanupRun::run() {
    log_.reset();
    if (log_.read() != 0) return 0;
    const RefString logPath = getCleanupLogPath(installer_.hasAdminAccess());

    const DynArray<RefString>& unknown = log_.list(kCleanupUnknown);
    if (unknown.count() == 0) {
        if (::unlink(logPath.c_str()) != 0 && ui_ != nullptr) {
            char line[kLineSize];
            std::snprintf(line, sizeof line, "FAILED to remove cleanup log %s", logPath.c_str());
            ui_->addLogLine(line, true);
            if (FailedOperationsList* failed = installer_.getFailedOperations(); failed != nullptr) failed->add(line);
        }
    } else {
        rewrite_ = true;
        for (int32_t k = 0; k < unknown.count(); ++k) {
            kept_.addUnknown(unknown[k].c_str());
            if (ui_ != nullptr) {
                char line[kLineSize];
                std::snprintf(line, sizeof line, "Unknown action %s", unknown[k].c_str());
                ui_->addLogLine(line, k % 32 == 31);
            }
        }
    }

    total_ = log_.list(kCleanupFile).count() + log_.list(kCleanupDir).count() + log_.list(kCleanupEnv).count();
    files();
    directories();
    variables();
    if (rewrite_ && kept_.write() != 0) {
        installer_.logLine("ERROR: Unable to write cleanup log (%s)", logPath.c_str());
    }
    return 0;
}

}  // namespace

int32_t performCleanup(Installer& installer, InstallerUI* ui) {
    CleanupRun run(installer, ui);
    return run.run();
}
