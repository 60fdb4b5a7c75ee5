// The environment slots of the platform installer: each forwards to the
// PlatformEnvironment the LinuxInstaller owns.
#include "installer/actions/linux_installer.h"

void LinuxInstaller::setEnvironmentPersistence(std::shared_ptr<EnvironmentPersistence> persistence) {
    environment_ = PlatformEnvironment(std::move(persistence));
}

bool LinuxInstaller::modifyEnvironmentVariable(const char* name, const char* value, int32_t changeType,
                                               StringBuffer* undoRecord, InstallerUI*, int32_t flags) {
    bool done = environment_.modifyEnvironmentVariable(name, value, changeType, undoRecord,
                                                       static_cast<uint8_t>(flags & 0xFF));
    if (!done && logConsole != nullptr) {
        logConsole->Print("ERROR: Refusing environment value of %s: it holds a line break", name ? name : "(null)");
    }
    return done;
}

bool LinuxInstaller::undoEnvironmentChange(const char* record) { return environment_.undoEnvironmentChange(record); }

bool LinuxInstaller::saveEnvironment() { return environment_.saveEnvironment(hasAdminAccess()); }
