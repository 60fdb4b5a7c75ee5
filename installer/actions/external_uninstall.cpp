// The named dialog operation ExternalUninstall.
#include "installer/actions/external_uninstall.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/actions/dialog_conditions.h"
#include "installer/actions/program_launch.h"
#include "installer/core/installer.h"
#include "installer/core/installer_ui.h"
#include "installer/core/previous_installations.h"

namespace {

}  // namespace

// Uninstalls the external applications that a dialog lists and refuses programs that someone other
// than root could swap. For each qualifying child of the dialog the code detects installed
// applications, appends them to the shared condition and then works through just those entries.
// For entries with the path flag, the ownership check walks from the resolved program up to the
// root directory. Its error takes the place of an uninstall error, so both kinds end in the same
// failure handling. One failed application does not hold up the next.
bool checkUninstallerOwnership(const char* program, ErrorChain& err) {
    static const char* const context = "checkUninstallerOwnership";
    if (program == nullptr || program[0] == '\0') {
        makeError(err, context, -1, "The external uninstaller has no program");
        return false;
    }
    const std::string located = findProgramOnPath(program);
    char resolved[PATH_MAX];
    // Links are resolved first, so the walk below examines the directories that really hold the
    // file and not those of a link leading to it.
    if (located.empty() || ::realpath(located.c_str(), resolved) == nullptr) {
        makeError(err, context, -1, "The external uninstaller \"%s\" does not exist", program);
        return false;
    }
    // From the program up to the root: each entry must belong to root and be
    // writable by nobody else. A sticky directory (like /tmp) lets others
    // create entries but not replace one of root's.
    std::string current = resolved;
    bool belowIsRoots = false;
    while (true) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0) {
            makeError(err, context, -1, "Cannot examine \"%s\" of the external uninstaller %s", current.c_str(),
                      resolved);
            return false;
        }
        const bool ownedByRoot = info.st_uid == 0;
        // Write permission for group 0 is not counted: a root-owned directory of mode 0775 passes
        // with root's group and fails with another one.
        const bool groupWritable = (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
        const bool othersWritable = (info.st_mode & S_IWOTH) != 0;
        const bool stickyDirectory = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
        // For /tmp/tool with tool owned by root, /tmp passes with mode 1777 and fails with mode
        // 0777.
        const bool othersMayReplace = (groupWritable || othersWritable) && !(stickyDirectory && belowIsRoots);
        if (!ownedByRoot || othersMayReplace) {
            makeError(err, context, -1,
                      "Refusing to run the external uninstaller %s as root: \"%s\" is writable by a user other than "
                      "root",
                      resolved, current.c_str());
            return false;
        }
        belowIsRoots = true;
        if (current == "/") break;
        const size_t slash = current.rfind('/');
        // From /opt/app/remove the walk goes to /opt/app, /opt and then, with the slash at index
        // 0, to "/", where the loop ends after its check.
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
    return true;
}

void uninstallExternalApplications(Installer& installer, const SharedHandle<DlgCondition>& handle,
                                   ExternalInstallationCondition& condition, DialogDescription& dialog,
                                   InstallerUI* ui) {
    dialog.dlgCondition = handle;
    const PXML& document = installer.description;
    std::vector<int32_t> children;
    document.GetChildren(dialog.node, children);
    bool failureStored = false;
    for (int32_t child : children) {
        const char* tag = document.GetName(child);
        const char* text = document.GetText(child);
        if (tag == nullptr || strcasecmp(tag, "ExternalLegacyApplication") != 0 || text == nullptr) continue;
        const char* conditionText = document.GetAttribute(child, "Condition");
        if (conditionText != nullptr && installer.variables.evaluateCondition(conditionText) == 0) continue;

        int32_t flags = kInstalledCheckPath;
        const bool exact =
            parseDetectionDetails(flags, document.GetAttribute(child, "Details"), installer.getLogConsole());
        DynArray<RefString> found;
        // An exact name gives at most one entry, the text itself; otherwise the pattern may match
        // several.
        if (exact) {
            if (installer.isApplicationInstalled(text, flags) != 0) found.append(RefString(text));
        } else {
            installer.findInstalledApplications(found, detectionPattern(text, flags),
                                                document.GetAttribute(child, "Publisher"), flags);
        }
        // The condition collects the entries of all children. Remembering its size keeps those of
        // earlier children from being uninstalled again: after two earlier entries the loop starts
        // at index 2.
        const int32_t first = condition.applications.count();
        for (const RefString& name : found) {
            ExternalAppEntry entry;
            entry.name = name;
            entry.flags = flags;
            condition.applications.append(std::move(entry));
        }
        RefString arguments;
        if (const char* argumentsText = document.GetAttribute(child, "Arguments"); argumentsText != nullptr)
            installer.variables.expandToString(argumentsText, arguments, false);

        for (int32_t k = first; k < condition.applications.count(); ++k) {
            ExternalAppEntry& entry = condition.applications[k];
            const char* name = entry.name.c_str();
            installer.logLine("Starting external uninstallation of \"%s\"", name);
            std::string line = std::string("Uninstalling \"") + name + "\" ...";
            if (ui != nullptr) ui->addLogLine(line.c_str(), true);
            // Each application gets a fresh chain, since an error kept from the previous one would
            // skip its uninstall.
            ErrorChain err;
            if ((flags & kInstalledCheckPath) != 0) {
                RefString program;
                // Only the ownership check uses the expanded program; unInstallApplication
                // receives the name as it was detected.
                if (installer.variables.expandToString(name, program, false) != 0 && !program.empty())
                    (void)checkUninstallerOwnership(program.c_str(), err);
                if (err) {
                    RefString text;
                    errorToString(text, err);
                    installer.logLine("ERROR: %s", text.c_str());
                }
            }
            // An ownership error still in the chain bypasses the uninstall and leads to the
            // failure steps below.
            if (!err) err = installer.unInstallApplication(name, flags, ui, arguments.isNull() ? nullptr : arguments.c_str());
            if (!err) continue;
            entry.failed = true;
            line = std::string("FAILED: Uninstalling ") + name;
            if (ui != nullptr) ui->addLogLine(line.c_str(), true);
            // The flag lives outside the loop over the children, so the role is set from the first
            // failure of the whole call.
            if (!failureStored) {
                failureStored = true;
                char code[16];
                std::snprintf(code, sizeof code, "%d", getErrorCode(err));
                setRole(installer, kRoleUninstallError, code);
            }
        }
    }
}
