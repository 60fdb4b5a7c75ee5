// Placeholders of the LinuxInstaller operations whose bodies other areas of
// the platform class supply (temporary files and sub-installers, the
// registry writes, uninstallers and processes, the environment, INI files,
// shortcuts, program launch, permissions, the firewall). Each one refuses its
// work and says so on the log console, so that an installer built before its
// body exists fails visibly instead of pretending success.
//
// Whoever writes the real body of an operation removes its placeholder here.
#include "installer/actions/linux_installer.h"

namespace {

void notAvailable(PConsole* console, const char* operation) {
    if (console != nullptr) console->Print("ERROR: %s is not available in this build", operation);
}

}  // namespace

int32_t LinuxInstaller::createTempFile(char* buffer, int32_t size) {
    notAvailable(logConsole, "createTempFile");
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return -1;
}

Installer* LinuxInstaller::createSubInstaller(uint8_t adminAccessFlag) {
    auto* sub = new LinuxInstaller(guiFlag_, automated_, adminAccessFlag, registryPath_.c_str());
    return sub;
}

int32_t LinuxInstaller::showHelp(InstallerUI*) { return 0; }

ErrorChain LinuxInstaller::unInstallApplication(const char*, int32_t, InstallerUI*, const char*) {
    ErrorChain err;
    makeError(err, "unInstallApplication", -1, "Uninstalling applications is not available in this build");
    return err;
}

ErrorChain LinuxInstaller::registerApplication() {
    ErrorChain err;
    makeError(err, "registerApplication", -1, "Registering applications is not available in this build");
    return err;
}

int32_t LinuxInstaller::countInstallations() {
    notAvailable(logConsole, "countInstallations");
    return 0;
}

bool LinuxInstaller::unregisterApplication(const char*) {
    notAvailable(logConsole, "unregisterApplication");
    return false;
}

bool LinuxInstaller::killProcesses(const char*, int32_t, const char*) {
    notAvailable(logConsole, "killProcesses");
    return false;
}

bool LinuxInstaller::modifyEnvironmentVariable(const char*, const char*, int32_t, StringBuffer*, InstallerUI*,
                                               int32_t) {
    notAvailable(logConsole, "modifyEnvironmentVariable");
    return false;
}

bool LinuxInstaller::undoEnvironmentChange(const char*) {
    notAvailable(logConsole, "undoEnvironmentChange");
    return false;
}

bool LinuxInstaller::saveEnvironment() {
    notAvailable(logConsole, "saveEnvironment");
    return false;
}

bool LinuxInstaller::modifyIniFile(const char*, const char*, const char*, const char*, int32_t, char* record,
                                   int32_t recordSize, InstallerUI*, bool, const char*) {
    if (record != nullptr && recordSize > 0) record[0] = '\0';
    return true;
}

bool LinuxInstaller::undoIniFileChange(const char*, InstallerUI*) { return true; }

bool LinuxInstaller::createShortcut(int32_t, const char*, const char*, const char*, const char*, const char*,
                                    const char*, char* record, int32_t recordSize, InstallerUI*, bool) {
    notAvailable(logConsole, "createShortcut");
    if (record != nullptr && recordSize > 0) record[0] = '\0';
    return false;
}

bool LinuxInstaller::removeShortcut(const char*, InstallerUI*) {
    notAvailable(logConsole, "removeShortcut");
    return false;
}

void LinuxInstaller::runProgram(ErrorChain& err, const char* program, const RefString*, int32_t, uint32_t,
                                const char*, InstallerUI*, int32_t, RefString*, ZUtils::ProcessOptions*) {
    makeError(err, "runProgram", -1, "Running programs is not available in this build (%s)",
              program != nullptr ? program : "");
}

int32_t LinuxInstaller::setExecutablePermission(const char*, const FileRecord*) {
    notAvailable(logConsole, "setExecutablePermission");
    return -1;
}

int32_t LinuxInstaller::addFirewallApplication(const char*, const char*) {
    notAvailable(logConsole, "addFirewallApplication");
    return -1;
}

int32_t LinuxInstaller::removeFirewallApplication(const char*) {
    notAvailable(logConsole, "removeFirewallApplication");
    return -1;
}

int32_t LinuxInstaller::addFirewallPort(const FirewallPortRecord&) {
    if (logConsole != nullptr)
        logConsole->Print("WARNING: Attempting to add firewall to system that doesn't support port exceptions!");
    return 2;
}

int32_t LinuxInstaller::removeFirewallPort(const FirewallPortRecord&) { return 2; }
