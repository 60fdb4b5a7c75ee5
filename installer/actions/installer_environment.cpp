// The environment slots of the platform installer: each forwards to the
// PlatformEnvironment the LinuxInstaller owns.
#include "installer/actions/linux_installer.h"

#include <string>

#include "installer/actions/environment_persistence.h"
#include "installer/core/installer_errors.h"

// Replaces the whole environment object, not just its persistence, so this belongs before the
// first change.
void LinuxInstaller::setEnvironmentPersistence(std::shared_ptr<EnvironmentPersistence> persistence) {
    environment_ = PlatformEnvironment(std::move(persistence));
}

// The UI argument is unused, and only the low eight bits of `flags` are passed on: 0x101 arrives
// as 0x01. The undo record is filled by environment_.
bool LinuxInstaller::modifyEnvironmentVariable(const char* name, const char* value, int32_t changeType,
                                               StringBuffer* undoRecord, InstallerUI*, int32_t flags) {
    bool done = environment_.modifyEnvironmentVariable(name, value, changeType, undoRecord,
                                                       static_cast<uint8_t>(flags & 0xFF));
    if (!done && logConsole != nullptr) {
        logConsole->Print("ERROR: Refusing environment value of %s: it holds a line break", name ? name : "(null)");
    }
    return done;
}

// A failure is not logged here; the caller has only the result to go by.
bool LinuxInstaller::undoEnvironmentChange(const char* record) { return environment_.undoEnvironmentChange(record); }

bool LinuxInstaller::saveEnvironment() {
    // Success returns without a message. A failure is told twice, in the log and among the failed
    // operations, each only where it exists. Without a persistence object the line ends after the
    // colon.
    if (environment_.saveEnvironment(hasAdminAccess())) return true;
    // The run fails on it: the cause goes where its result is told.
    const std::string line = "FAILED to save the environment variables: " +
                             (environment_.persistence() != nullptr ? environment_.persistence()->flushFailure()
                                                                    : std::string());
    if (logConsole != nullptr) logConsole->Print("ERROR: %s", line.c_str());
    if (getFailedOperations() != nullptr) getFailedOperations()->add(line.c_str());
    return false;
}
