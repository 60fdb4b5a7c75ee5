// The cleanup log at the end of an installing run, and its display.
#include "installer/actions/cleanup_log_update.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "installer/actions/action_ui.h"
#include "installer/core/cleanup_log.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/installer.h"

namespace {

constexpr const char* kCleanupPath = "ZyndoGroupInstallation/Installation/Cleanup";

// A Condition attribute that is absent holds; one that fails to evaluate
// holds too.
bool conditionHolds(Installer& installer, int32_t element) {
    const char* condition = installer.description.GetAttribute(element, "Condition");
    if (condition == nullptr) return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// For each `childTag` child ("Add" or "Remove") of the Cleanup element whose
// condition holds, each of its children whose condition holds: the expanded
// text with the child's tag.
template <typename Apply>
void forEachEntry(Installer& installer, int32_t cleanup, const char* childTag, Apply apply) {
    const PXML& document = installer.description;
    for (int32_t group = document.FindNextChild(cleanup, childTag); group >= 0;
         group = document.FindNextChild(cleanup, childTag, group)) {
        if (!conditionHolds(installer, group)) continue;
        std::vector<int32_t> children;
        document.GetChildren(group, children);
        for (int32_t child : children) {
            if (!conditionHolds(installer, child)) continue;
            const char* text = document.GetText(child);
            RefString expanded;
            if (text == nullptr || installer.variables.expandToString(text, expanded, false) == 0) expanded = "";
            apply(document.GetName(child), expanded);
        }
    }
}

RefString cleaned(const RefString& path) {
    RefString copy(path.c_str());
    char* data = copy.mutableData();
    if (data != nullptr) cleanPath(data);
    copy.setLength(-1);
    return copy;
}

}  // namespace

void updateCleanupLog(Installer& installer) {
    RefString setting = installer.getGlobalSetting("UpdateCleanupLog");
    if (!setting.empty() && installer.variables.evaluateCondition(setting.c_str()) == 0) return;

    CleanupLog& log = installer.cleanupLog;
    const bool systemWide = log.isSystemWide();
    RefString logPath = getCleanupLogPath(systemWide);
    auto* platform = dynamic_cast<LinuxInstaller*>(&installer);
    RefString registry = platform != nullptr ? platform->getRegistryPath() : getInstallsRegistryPath(systemWide);
    log.addFile(logPath.c_str());
    log.addFile(registry.c_str());
    log.addFile("/etc/profile.d/zyndo.sh");
    log.addFile("/etc/profile.d/zyndo.csh");
    log.addFile("/etc/launchd.conf");

    const PXML& document = installer.description;
    std::vector<int32_t> cleanups;
    for (int32_t cleanup = document.FindPath(kCleanupPath); cleanup >= 0;
         cleanup = document.FindPath(kCleanupPath, cleanup)) {
        if (document.GetName(cleanup) == nullptr || std::strcmp(document.GetName(cleanup), "Cleanup") != 0) break;
        if (!conditionHolds(installer, cleanup)) continue;
        cleanups.push_back(cleanup);
        forEachEntry(installer, cleanup, "Add", [&](const char* tag, const RefString& text) {
            bool refused = false;
            if (strcasecmp(tag, "File") == 0) {
                refused = !log.addFile(cleaned(text).c_str());
            } else if (strcasecmp(tag, "Dir") == 0) {
                refused = !log.addDir(cleaned(text).c_str());
            } else if (strcasecmp(tag, "EnvironmentVar") == 0) {
                refused = !log.addEnv(text.c_str());
            } else {
                installer.logLine("WARNING: Unknown Cleanup add tag: %s", tag);
            }
            if (refused) installer.logLine("WARNING: Cleanup entry with a line break left out: %s", tag);
        });
    }

    struct stat info {};
    if (::stat(logPath.c_str(), &info) == 0) {
        CleanupLog existing(systemWide);
        if (existing.readFrom(logPath.c_str()) != 0) {
            installer.logLine("ERROR: Could not read existing installation cleanup log (%s)", logPath.c_str());
            return;
        }
        log.merge(existing);
    }

    for (int32_t cleanup : cleanups) {
        forEachEntry(installer, cleanup, "Remove", [&](const char* tag, const RefString& text) {
            if (strcasecmp(tag, "File") == 0) {
                log.removeFile(cleaned(text).c_str());
            } else if (strcasecmp(tag, "Dir") == 0) {
                log.removeDir(cleaned(text).c_str());
            } else if (strcasecmp(tag, "EnvironmentVar") == 0) {
                log.removeEnv(text.c_str());
            } else {
                installer.logLine("WARNING: Unknown Cleanup remove tag: %s", tag);
            }
        });
    }

    if (log.writeTo(logPath.c_str()) != 0) {
        installer.logLine("ERROR: Unable to write cleanup log (%s)", logPath.c_str());
    }
}

void showCleanupDetails(Installer& installer, ActionUI* ui) {
    if (ui == nullptr) return;
    CleanupLog log(installer.hasAdminAccess());
    if (log.read() != 0) {
        ui->addLogLine("ERROR: Could not read cleanup log", true);
        return;
    }
    struct Group {
        const char* heading;
        int32_t kind;
    };
    const Group groups[] = {{"Files:", kCleanupFile},
                            {"Directories:", kCleanupDir},
                            {"Environment variables:", kCleanupEnv},
                            {"Unknown items (manual cleanup required):", kCleanupUnknown}};
    for (const Group& group : groups) {
        const DynArray<RefString>& entries = log.list(group.kind);
        bool shown = false;
        for (int32_t i = 0; i < entries.count(); ++i) {
            const char* entry = entries[i].c_str();
            bool show = true;
            if (group.kind == kCleanupFile || group.kind == kCleanupDir) {
                struct stat info {};
                show = ::lstat(entry, &info) == 0;
            } else if (group.kind == kCleanupEnv) {
                show = std::getenv(entry) != nullptr;
            }
            if (!show) continue;
            if (!shown) {
                ui->addLogLine(group.heading, true);
                shown = true;
            }
            ui->addLogLine(entry, i % 32 == 31);
        }
        if (shown) ui->addLogLine("", true);
    }
}
