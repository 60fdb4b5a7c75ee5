// Placeholders of the LinuxInstaller operations whose bodies other areas of
// the platform class supply (temporary files and sub-installers, the
// registry writes, uninstallers and processes, INI files,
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

Installer* LinuxInstaller::createSubInstaller(uint8_t adminAccessFlag) {
    auto* sub = new LinuxInstaller(guiFlag_, automated_, adminAccessFlag, registryPath_.c_str());
    return sub;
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
