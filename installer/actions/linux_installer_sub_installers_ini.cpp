// LinuxInstaller: the installers of embedded components (createSubInstaller)
// and the INI file operations. This system keeps no INI files that the
// installer edits: modifyIniFile changes nothing and succeeds with an empty
// undo record (the action log's INI line is then "INI" and a tab), and
// undoIniFileChange has nothing to restore.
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
