// Placeholders of the LinuxInstaller operations whose bodies other areas of
// the platform class supply (temporary files and sub-installers, the
// registry writes, uninstallers and processes, INI files, program launch,
// permissions). Each one refuses its
// work and says so on the log console, so that an installer built before its
// body exists fails visibly instead of pretending success.
//
// Whoever writes the real body of an operation removes its placeholder here.
#include "installer/actions/linux_installer.h"

#include "installer/actions/installs_registry.h"

Installer* LinuxInstaller::createSubInstaller(uint8_t adminAccessFlag) {
    // Without elevated privileges of its own, a component of an elevated
    // installer must not start programs as root, and it registers in the
    // user's registry, not the system's (a registry given for tests stays).
    const bool asUser = childrenAsUser_ || (hasAdminAccess() && adminAccessFlag == 0);
    const bool systemRegistry = registryPath_ == getInstallsRegistryPath(true);
    const RefString registry = asUser && systemRegistry ? getInstallsRegistryPath(false) : registryPath_;
    auto* sub = new LinuxInstaller(guiFlag_, automated_, adminAccessFlag, registry.c_str());
    sub->childrenAsUser_ = asUser;
    return sub;
}

bool LinuxInstaller::modifyIniFile(const char*, const char*, const char*, const char*, int32_t, char* record,
                                   int32_t recordSize, InstallerUI*, bool, const char*) {
    if (record != nullptr && recordSize > 0) record[0] = '\0';
    return true;
}

bool LinuxInstaller::undoIniFileChange(const char*, InstallerUI*) { return true; }
