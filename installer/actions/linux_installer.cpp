// LinuxInstaller: construction, the registry queries of the installer core
// and the answers-file path.
#include "installer/actions/linux_installer.h"

#include <cstring>
#include <string>

#include "foundation/paths.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/installs_registry.h"
#include "installer/core/previous_installations.h"

// Answers whether an application is installed and where its action log lies, and holds the path of
// the answers file. The registry path settled at construction serves both registry lookups, so
// they read the same registry. The answers path starts empty and changes only through its setter.
LinuxInstaller::LinuxInstaller(int32_t guiMode, int32_t automated, uint8_t adminAccessFlag, const char* registryPath)
    : Installer(adminAccessFlag), automated_(automated), guiFlag_(guiMode) {
    // Only a null path selects the default registry for the access level; an empty string is kept
    // as given.
    registryPath_ = registryPath != nullptr ? RefString(registryPath) : getInstallsRegistryPath(adminAccessFlag != 0);
    configFile_[0] = '\0';
}

LinuxInstaller::~LinuxInstaller() { registryPath_.release(); }

// With kInstalledCheckPath, `name` is a path that may hold variables and the disk alone decides;
// otherwise the registry is searched, a null name standing for this installer's own product.
int32_t LinuxInstaller::isApplicationInstalled(const char* name, int32_t flags) {
    if ((flags & kInstalledCheckPath) != 0) {
        RefString path;
        // A null name, a failed expansion and an empty result all count as not installed.
        if (name == nullptr || variables.expandToString(name, path, false) == 0 || path.empty()) {
            if (logConsole != nullptr)
                logConsole->Print("ERROR: Could not expand the provided application name for existance check: %s",
                                  name != nullptr ? name : "");
            return 0;
        }
        return pathExists(path.c_str()) ? 1 : 0;
    }
    char product[512];
    if (name == nullptr) {
        if (getProductName(product, sizeof product) != 0) return 0;
        name = product;
    } else {
        copyTextSlot(product, name);
        name = product;
    }
    return findInstalledApplication(registryPath_.c_str(), name, nullptr, nullptr) ? 1 : 0;
}

int32_t LinuxInstaller::getApplicationLogFile(const char* name, char* buffer, int32_t size) {
    try {
        return getInstalledApplicationLogFile(registryPath_.c_str(), name, buffer, size) ? 1 : 0;
    } catch (const GenericError& error) {
        // A registry error is logged and then looks to the caller like an application without a
        // log: both give 0.
        if (logConsole != nullptr) logConsole->Print("%s", error.getMessage());
        return 0;
    }
}

void LinuxInstaller::setConfigFile(const char* path) {
    if (path == nullptr) return;
    // The longest path taken has kInstallerPathSize - 1 characters, which leaves a byte for the
    // terminating zero. A refused path leaves the earlier one in force.
    if (std::strlen(path) > static_cast<size_t>(kInstallerPathSize - 1)) {
        // A cut answers-file path would read another file's answers.
        if (logConsole != nullptr)
            logConsole->Print("ERROR: The answers file path is longer than %d characters and is not used",
                              kInstallerPathSize - 1);
        return;
    }
    std::strcpy(configFile_, path);
}

// The result is true in every case, even with no path set or no usable buffer, so callers must
// check the buffer for an empty string.
bool LinuxInstaller::getConfigFile(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return true;
    copyTextSlot(buffer, size, configFile_);
    return true;
}
