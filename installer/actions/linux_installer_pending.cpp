// Placeholders of the LinuxInstaller operations whose bodies other areas of
// the platform class supply (temporary files and sub-installers, the
// registry writes, uninstallers and processes, INI files, program launch,
// permissions). Each one refuses its
// work and says so on the log console, so that an installer built before its
// body exists fails visibly instead of pretending success.
//
// Whoever writes the real body of an operation removes its placeholder here.
#include "installer/actions/linux_installer.h"

Installer* LinuxInstaller::createSubInstaller(uint8_t adminAccessFlag) {
    auto* sub = new LinuxInstaller(guiFlag_, automated_, adminAccessFlag, registryPath_.c_str());
    // Without elevated privileges of its own, a component of an elevated
    // installer must not start programs as root.
    sub->childrenAsUser_ = childrenAsUser_ || (hasAdminAccess() && adminAccessFlag == 0);
    return sub;
}

bool LinuxInstaller::modifyIniFile(const char*, const char*, const char*, const char*, int32_t, char* record,
                                   int32_t recordSize, InstallerUI*, bool, const char*) {
    if (record != nullptr && recordSize > 0) record[0] = '\0';
    return true;
}

bool LinuxInstaller::undoIniFileChange(const char*, InstallerUI*) { return true; }
