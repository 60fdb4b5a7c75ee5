// Embedded installations (components) and the components a run skips.
#include "installer/actions/embedded_installations.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "installer/core/installer_ui.h"
#include "foundation/containers.h"
#include "foundation/hash_set.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "installer/actions/install_seams.h"
#include "installer/actions/installation_completion.h"
#include "installer/actions/installing_run.h"
#include "installer/core/cleanup_log.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/original_user.h"
#include "installer/core/previous_installations.h"
#include "installer/core/installer.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/file_tree_manager.h"

namespace {

constexpr const char* kAllKeyword = ":all:";
constexpr const char* kAllExceptKeyword = ":all-except:";

// The request as an invert flag and the listed aliases.
void parseSkipRequest(const RefString& request, bool& invert, RefStringSet& listed) {
    invert = false;
    std::string_view list = request.view();
    const size_t prefixLength = std::strlen(kAllExceptKeyword);
    if (strcasecmp(request.c_str(), kAllKeyword) == 0) {
        invert = true;
        return;
    }
    if (list.size() >= prefixLength && strncasecmp(list.data(), kAllExceptKeyword, prefixLength) == 0) {
        invert = true;
        list.remove_prefix(prefixLength);
    }
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        if (!item.empty()) listed.insert(RefString::fromText(item.data(), static_cast<int32_t>(item.size())));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// A condition attribute as a flag: absent or empty gives `fallback`; any
// result but 0 (an evaluation error included) is true.
bool conditionAttribute(Installer& installer, int32_t element, const char* name, bool fallback) {
    const char* text = installer.description.GetAttribute(element, name);
    if (text == nullptr || text[0] == '\0') return fallback;
    return installer.variables.evaluateCondition(text) != 0;
}

// An unpack root must stay below the unpack directory: relative, and without
// any ".." segment.
bool isSafeUnpackRoot(const char* root) {
    if (root == nullptr || root[0] == '\0' || root[0] == '/' || root[0] == '\\') return false;
    std::string_view rest(root);
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("/\\");
        if (rest.substr(0, end) == "..") return false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

// Where the component's payload is, by the host's initialisation type.
ErrorChain locateComponentPayload(Installer& host, const EmbeddedInstallationEntry& entry, RefString& path,
                                  int64_t& offset, int32_t& type) {
    static const char* const context = "commonInitEmbeddedInstaller";
    ErrorChain err;
    path = RefString();
    offset = 0;
    type = kInitAppendedPayload;
    if (host.initType == kInitAppendedPayload) {
        auto* manager = dynamic_cast<DecompressManager*>(host.fileManager);
        if (manager == nullptr) {
            makeError(err, context, -1, "Failed to upcast the file manager to decompress manager");
            return err;
        }
        int64_t base = 0;
        ErrorChain cause;
        if (!manager->embeddedInstallationBase(cause, entry, base)) {
            wrapError(err, cause, context, -1, "The embedded installation \"%s\" lies outside the payload",
                      entry.alias);
            return err;
        }
        path = manager->path();
        offset = base;
    } else if (host.initType == kInitDirectoryTree) {
        auto* manager = dynamic_cast<FileTreeManager*>(host.fileManager);
        if (manager == nullptr) {
            makeError(err, context, -1, "Failed to upcast the file manager to file tree manager");
            return err;
        }
        path = joinPath(manager->getRootDirectory().view(), entry.name);
        // A component kept as a sub-tree of the host's tree is itself a
        // directory-tree payload; a file there is a payload image.
        if (isDirectory(path.c_str())) type = kInitDirectoryTree;
    }
    return err;
}

// A component without elevated privileges keeps its registry of
// installations and its cleanup log in the starting user's home; the
// installer wrote them as root, so they (and the ".Zyndo" directory, mode
// 0755) are handed to that user, who must be able to change them later.
void handPerUserRecordsToUser(Installer& sub) {
    auto* platform = dynamic_cast<LinuxInstaller*>(&sub);
    if (platform == nullptr || !platform->runsChildrenAsUser() || ::geteuid() != 0) return;
    const char* home = perUserRecordsHome();
    if (home == nullptr || home[0] == '\0') return;
    OriginalUserPlan plan;
    resolveOriginalUser(plan);
    if (plan.mask != 0 || !plan.changeUser) {
        sub.logLine("WARNING: The starting user is unknown: the per-user records stay with root");
        return;
    }
    const RefString directory = joinPath(home, ".Zyndo");
    for (const RefString& path : {platform->getRegistryPath(), getCleanupLogPath(false)}) {
        // Only records that lie in the user's own directory.
        if (getParentDirectory(path.view()) != directory.view() || !pathExists(path.c_str())) continue;
        if (::lchown(path.c_str(), plan.user, plan.realGroup) != 0)
            sub.logLine("WARNING: Could not give %s to the starting user", path.c_str());
    }
    struct stat info;
    if (::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (::lchown(directory.c_str(), plan.user, plan.realGroup) != 0 || ::chmod(directory.c_str(), 0755) != 0)
            sub.logLine("WARNING: Could not give %s to the starting user", directory.c_str());
    }
}

}  // namespace

void setSkipComponents(Installer* installer, const RefString& request) {
    if (installer == nullptr) return;
    installer->skipComponentsRequest = request;
    installer->skippedComponents = RefStringSet();
    if (!request.empty())
        installer->logLine("Embedded installations (components) requested to be skipped: %s", request.c_str());
}

void computeSkippedComponents(Installer& installer) {
    installer.skippedComponents = RefStringSet();
    const RefString& request = installer.skipComponentsRequest;
    if (request.empty()) return;
    bool invert = false;
    RefStringSet listed;
    parseSkipRequest(request, invert, listed);

    std::string skippedText;
    RefStringSet known;
    for (Installer* sub : installer.embeddedInstallers) {
        if (sub == nullptr || sub->componentName.empty()) continue;
        known.insert(sub->componentName);
        if (listed.contains(sub->componentName) == invert) continue;
        installer.skippedComponents.insert(sub->componentName);
        if (!skippedText.empty()) skippedText += ", ";
        skippedText += sub->componentName.view();
    }
    if (installer.getLogConsole() == nullptr) return;
    for (const auto& bucket : listed) {
        if (!known.contains(bucket.key))
            installer.logLine("WARNING: There is no embedded installation (component) with alias \"%s\"",
                              bucket.key.c_str());
    }
    installer.logLine("Embedded installations (components) that will be skipped: %s",
                      skippedText.empty() ? "<none>" : skippedText.c_str());
}

Installer* findEmbeddedInstaller(Installer& installer, const char* alias) {
    if (alias == nullptr) return nullptr;
    for (Installer* sub : installer.embeddedInstallers) {
        if (sub != nullptr && std::strcmp(sub->componentName.c_str(), alias) == 0) return sub;
    }
    return nullptr;
}

bool isComponentSkipped(Installer& installer, const char* alias) {
    if (alias == nullptr || alias[0] == '\0' || installer.skippedComponents.empty()) return false;
    return installer.skippedComponents.contains(RefString(alias));
}

ErrorChain initEmbeddedInstallations(Installer* installer, InstallerUI* ui) {
    static const char* const context = "initEmbeddedInstallations";
    ErrorChain err;
    if (installer == nullptr) {
        makeError(err, context, -1, "No installer to initialize embedded installations for");
        return err;
    }
    Installer& host = *installer;
    const PXML& document = host.description;
    for (int32_t element = document.FindNextTag("InstallationBinary"); element >= 0;
         element = document.FindNextTag("InstallationBinary", element)) {
        const char* fileName = document.GetText(element);
        if (fileName == nullptr || fileName[0] == '\0') {
            makeError(err, context, -1, "A tag \"InstallationBinary\" has unspecified file name of the installation binary");
            return err;
        }
        const char* alias = document.GetAttribute(element, "Alias");
        if (alias == nullptr || alias[0] == '\0') {
            makeError(err, context, -1, "A tag \"InstallationBinary\" has unspecified alias of installation");
            return err;
        }
        const bool elevated = conditionAttribute(host, element, "WithElevatedPrivileges", host.hasAdminAccess());
        if (elevated && !host.hasAdminAccess()) {
            makeError(err, context, -1,
                      "An embedded installation could not be with elevated privileges if the host installer is without "
                      "privileges");
            return err;
        }
        const bool unpack = conditionAttribute(host, element, "Unpack", false);
        const char* unpackRoot = document.GetAttribute(element, "UnpackRoot");
        if (unpack && unpackRoot == nullptr) {
            makeError(err, context, -1,
                      "An embedded installation with alias \"%s\" is marked for unpack and is missing mandatory "
                      "attribute \"UnpackRoot\"",
                      alias);
            return err;
        }
        if (unpack && !isSafeUnpackRoot(unpackRoot)) {
            // Unpacking runs as root: the component's files must land below
            // the unpack directory.
            makeError(err, context, -1,
                      "An embedded installation with alias \"%s\" has an \"UnpackRoot\" that is absolute or holds "
                      "\"..\": %s",
                      alias, unpackRoot);
            return err;
        }
        if (host.fileManager == nullptr || !host.fileManager->hasInstallation(alias)) {
            makeError(err, context, -1, "Embedded installation with alias \"%s\" does not exist in the provided binary image file",
                      alias);
            return err;
        }
        EmbeddedInstallationEntry entry;
        int64_t length = 0;
        const char* data = nullptr;
        ErrorChain cause;
        host.fileManager->extractInstallationFile(cause, alias, length, data, &entry);
        if (cause) {
            wrapError(err, cause, context, -1, "Error occurred during extraction of information about embedded installation");
            return err;
        }
        cause = createEmbeddedInstaller(host, entry, elevated, unpack, unpackRoot, ui);
        if (cause) {
            wrapError(err, cause, context, -1, "Error occurred during initialization of embedded installation \"%s\"",
                      alias);
            return err;
        }
    }
    computeSkippedComponents(host);
    return err;
}

ErrorChain createEmbeddedInstaller(Installer& host, const EmbeddedInstallationEntry& entry, bool elevated, bool unpack,
                                   const char* unpackRoot, InstallerUI* ui) {
    ErrorChain err;
    std::unique_ptr<Installer> sub(host.createSubInstaller(elevated ? 1 : 0));
    if (!sub) {
        makeError(err, "createEmbeddedInstaller", -1, "Could not create the installer of embedded installation \"%s\"",
                  entry.alias);
        return err;
    }
    if (host.unpackOnly && unpack) {
        const RefString directory = joinPath(host.unpackDirectory.view(), unpackRoot != nullptr ? unpackRoot : "");
        sub->setUnpackInstall(directory.c_str(), host.unpackFilter);
        if (normalizePath(host.unpackDirectory.view()) == directory)
            host.logLine(
                "WARNING: Using the same directory \"%s\" for unpacking of parent and embedded installer. File "
                "overwrites are possible.",
                directory.c_str());
    }
    err = commonInitEmbeddedInstaller(host, sub.get(), entry, ui);
    if (!err) sub.release();  // the host owns it now
    return err;
}

ErrorChain commonInitEmbeddedInstaller(Installer& host, Installer* sub, const EmbeddedInstallationEntry& entry,
                                       InstallerUI* ui) {
    static const char* const context = "commonInitEmbeddedInstaller";
    ErrorChain err;
    if (sub == nullptr) {
        makeError(err, context, -1, "No installer for embedded installation \"%s\"", entry.alias);
        return err;
    }
    const char* alias = entry.alias;
    sub->componentName = alias;
    if (!sub->variables.init(alias, sub, host.getLogConsole(), err)) return err;
    sub->setLogConsole(host.getLogConsole(), host.getVerbosity());
    sub->setGuiMode(host.guiMode);
    sub->skipComponentsRequest = host.skipComponentsRequest;

    RefString path;
    int64_t offset = 0;
    int32_t type = kInitAppendedPayload;
    err = locateComponentPayload(host, entry, path, offset, type);
    if (err) return err;
    sub->initFileManager(err, path.c_str(), offset, 0, type, nullptr);
    if (err) return err;
    sub->initFileManagerFull(err, nullptr);
    if (err) return err;

    host.logLine("%s: Start initializing installer", alias);
    host.logLine("%s: Getting product description", alias);
    if (sub->readProductDescription() != 0) {
        makeError(err, context, -1, "Problem with getting product description");
        return err;
    }
    host.logLine("%s: Getting file sets", alias);
    sub->readFileSets();
    host.logLine("%s: Getting control variables names", alias);
    if (sub->readControlVariables() != 0)
        host.logLine("WARNING: %s: There are no control variable names provided in the installation xml!", alias);
    sub->readExcludeVariables();
    bool enabled = true;
    checkPreviousInstallations(*sub, enabled);
    host.logLine("%s: Initializing default values", alias);
    if (sub->loadDefaultValues(ui) != 0) {
        makeError(err, context, -1,
                  "Problem with parsing XML Default values (This may indicate wrong configuration file format)");
        return err;
    }
    host.logLine("%s: End initializing embedded installer", alias);
    ErrorChain registration;
    if (!host.variables.addEmbeddedVariableManager(&sub->variables, registration)) {
        RefString text;
        errorToString(text, registration);
        host.logLine("%s", text.c_str());
    }
    host.embeddedInstallers.append(sub);
    return err;
}

ErrorChain installEmbedded(Installer& installer, const char* alias, InstallerUI* ui) {
    static const char* const context = "installEmbedded";
    ErrorChain err;
    if (isComponentSkipped(installer, alias)) {
        installer.logLine("Skipping embedded installation of alias: \"%s\" as requested", alias);
        if (ui != nullptr) {
            char line[1024];
            std::snprintf(line, sizeof line, "Skipping the installation of component \"%s\"", alias);
            ui->addLogLine(line, true);
        }
        return err;
    }
    Installer* sub = findEmbeddedInstaller(installer, alias);
    if (sub == nullptr) {
        makeError(err, context, -1, "Could not find embedded installer with alias \"%s\"", alias != nullptr ? alias : "");
        return err;
    }
    installer.logLine("Starting embedded installation of alias: \"%s\"", alias);
    if (performInstallation(*sub, ui) != 0) {
        makeError(err, context, -1, "Problem with installing \"%s\"", alias);
        return err;
    }
    ErrorChain cause = sub->registerApplication();
    if (cause) {
        wrapError(err, cause, context, -1, "Could not register application \"%s\"", alias);
        return err;
    }
    completeInstallation(*sub, ui);
    handPerUserRecordsToUser(*sub);
    sub->releaseInstallationData();
    return err;
}
