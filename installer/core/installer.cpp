// The Installer object: construction, destruction, small setters and the
// globals of the installer unit.
#include "installer/core/installer.h"

#include <cstdarg>
#include <cstring>

#include "foundation/paths.h"
#include "foundation/telemetry/tracker.h"
#include "foundation/threads.h"
#include "installer/core/installer_errors.h"

namespace {

// The unit's globals. Built before main (a namespace-scope object), released
// at exit: the thread manager first, then the tracker, then the mutex.
struct InstallerUnitGlobals {
    std::recursive_mutex mutex;
    ZUtils::Tracker* tracker = nullptr;

    ~InstallerUnitGlobals() {
        // The thread manager of child programs is the foundation's shared one,
        // released by the foundation at exit; only the tracker is ours.
        ZUtils::Tracker* ownTracker = tracker;
        tracker = nullptr;
        if (ownTracker != nullptr) ZUtils::deleteTracker(ownTracker);
    }
};

InstallerUnitGlobals& unitGlobals() {
    // Constructed on first use, which the namespace-scope reference below
    // forces before main; destroyed after every object built later.
    static InstallerUnitGlobals globals;
    return globals;
}

[[maybe_unused]] InstallerUnitGlobals& gUnitGlobalsAtStartup = unitGlobals();

}  // namespace

std::recursive_mutex& installerUnitMutex() { return unitGlobals().mutex; }

ZUtils::Tracker* getInstallerTracker() {
    InstallerUnitGlobals& globals = unitGlobals();
    std::lock_guard<std::recursive_mutex> lock(globals.mutex);
    if (globals.tracker == nullptr) globals.tracker = ZUtils::newTracker();
    return globals.tracker;
}

ZUtils::ThreadManager* getInstallerThreadManager() {
    std::lock_guard<std::recursive_mutex> lock(installerUnitMutex());
    return getSharedThreadManager();
}

// ---------------------------------------------------------------------------

Installer::Installer(uint8_t adminAccessFlag) : adminAccess(adminAccessFlag), cleanupLog(adminAccessFlag != 0) {
    diskSpace.setInstaller(this);
    // The file sets and files get their storage when the description is
    // read (the files all at once): a run that reads none, such as -help,
    // does not fill over 100 KB of empty records at its start.
    installerDirectory[0] = '\0';
    payloadPath[0] = '\0';
    failedOperations = new FailedOperationsList();
}

Installer::~Installer() {
    if (ownsFailedOperations) delete failedOperations;
    failedOperations = nullptr;
    for (Installer* embedded : embeddedInstallers) delete embedded;
    embeddedInstallers.resize(0);
    localisation.releaseLanguages();
    colourTheme.customGroups.reset();
    excludedVariables.destroy();
    backupCopies.destroy();
    revertEntries.destroy();  // strings only: no file is removed here
    previousLogs.destroy();
    cleanupLog.clearLists();
    ErrorChain ignored;
    (void)actionLogWriter.Close(ignored);
    exitConfirmation.reset();
    dialogs.destroy();
    actionLog.destroy();
    embeddedInstallers.destroy();
    componentName.release();
    skipComponentsRequest.release();
    unpackFilter.release();
    unpackDirectory.release();
    appXmlCache.release();
    uiPlatformName.release();
    files.destroy();
    fileSets.destroy();
    // The variable store, the description and the disk-space evaluator go
    // with their members (in that order: reverse declaration). The file
    // manager goes here, before them: a payload's records may point at the
    // description's texts.
    delete fileManager;
    fileManager = nullptr;
}

void Installer::setUnpackInstall(const char* directory, const RefString& filter) {
    if (directory == nullptr || directory[0] == '\0')
        unpackDirectory = getCurrentDirectory();
    else
        unpackDirectory = directory;
    unpackFilter = filter;
    unpackOnly = true;
}

char* Installer::getControlVariableName(int32_t role) {
    if (role < 0 || role >= kControlVariableRoleCount) return nullptr;
    return controlVariableNames[role];
}

RefString Installer::getGlobalSetting(const char* name) const {
    if (name == nullptr || name[0] == '\0') return {};
    std::string path = "ZyndoGroupInstallation/Installation/GlobalSettings/";
    path += name;
    const int32_t element = description.FindPath(path);
    if (element < 0) return {};
    const char* text = description.GetText(element);
    return RefString(text != nullptr ? text : "");
}

void Installer::logLine(const char* format, ...) {
    if (logConsole == nullptr) return;
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    logConsole->Print("%s", line);
}
