// LinuxInstaller: entering the product in the registry of installations,
// removing it, counting the registered applications and running a registered
// or external uninstaller.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/shell.h"
#include "foundation/text_utils.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/program_launch.h"
#include "installer/actions/uninstaller_launch.h"
#include "platform/desktop_launch.h"

namespace {

// The registry's modification time in nanoseconds; false when stat fails.
bool registryTime(const char* path, int64_t& nanoseconds) {
    struct stat info {};
    if (::stat(path, &info) != 0) return false;
    // The cast comes before the multiplication, so the product is computed in 64 bits whatever the
    // width of time_t: 2 s and 5 ns give 2000000005.
    nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

// How long unInstallApplication waits for the uninstaller to unregister.
constexpr int kUnregisterPollMs = 200;
// Five minutes: looking at 0, 200 and so on up to 300000 ms, the wait makes at most 1501 looks.
constexpr int kUnregisterWaitMs = 300000;

}  // namespace

// Gathers the name and the uninstall command first, so a failure there (-1) leaves the registry
// untouched. A failed write (-2) comes after the removal of the earlier entry of that name.
// unInstallApplication later reads back the command stored here.
ErrorChain LinuxInstaller::registerApplication() {
    static const char* const context = "registerApplication";
    ErrorChain err;
    char name[kInstallerPathSize];
    if (getProductName(name, sizeof name) != 0) {
        makeError(err, context, -1, "Could not obtain the application name (missing information?)");
        return err;
    }
    char command[2047];
    if (getUninstallCmd(command, sizeof command) != 0) {
        makeError(err, context, -1, "Could not obtain uninstall command line");
        return err;
    }
    std::string escapedCommand = escapeChar(command, '"', '\\').str();

    if (!unregisterApplication(name) && logConsole != nullptr) {
        logConsole->Print("ERROR: The installer failed to unregister the application, prior to installation registration.");
    }

    // The uninstaller lives in the "uninstall" folder of the installation:
    // the directory is the command's path without its last two components.
    std::string directory = command;
    const size_t last = directory.rfind('/');
    if (last != std::string::npos) {
        // For "/opt/app/uninstall/run" the last '/' is at 18 and the one before it at 8, so
        // "/opt/app" remains. With a single '/' the text is cut there, and without one the whole
        // command stays. The test for 0 keeps last - 1 from wrapping around.
        const size_t before = last == 0 ? std::string::npos : directory.rfind('/', last - 1);
        directory.resize(before == std::string::npos ? last : before);
    }
    // The quotes go on after the escaping, or they would be escaped as well. A blank anywhere in
    // the command quotes both texts, even when the directory itself has none.
    if (std::strchr(command, ' ') != nullptr) {
        directory = "\"" + directory + "\"";
        escapedCommand = "\"" + escapedCommand + "\"";
    }

    char logPath[kInstallerPathSize];
    std::string escapedLog =
        getInstallLogFile(logPath, sizeof logPath) == 0 ? escapeChar(logPath, '"', '\\').str() : "install.log";
    // The name is a quoted value of the command too.
    const std::string escapedName = escapeChar(name, '"', '\\').str();
    // For the name Demo this gives: /opt/app/uninstall/run -uninstallApp="Demo"
    // -log="/tmp/demo.log"
    const std::string registered = escapedCommand + " -uninstallApp=\"" + escapedName + "\" -log=\"" + escapedLog + "\"";

    // The entry is filed under the raw name, the escaped one being only for the command line, so
    // look-ups must use the unescaped text.
    if (!writeInstalledApplication(registryPath_.c_str(), name, directory.c_str(), registered.c_str())) {
        makeError(err, context, -2, "Installer failed to write to installation registry file (app: %s)", name);
    }
    return err;
}

bool LinuxInstaller::unregisterApplication(const char* name) {
    return removeInstalledApplication(registryPath_.c_str(), name);
}

int32_t LinuxInstaller::countInstallations() {
    DynArray<RefString> names;
    listInstalledApplications(registryPath_.c_str(), names);
    return names.count();
}

// Bit 2 of the flags chooses the route. Set, the name is expanded into a program that is started
// directly; clear, it is looked up in the registry and the stored command runs in a terminal while
// this call blocks until the registry file changes. On the second route errors carry -1 before the
// start, the launcher's code when it fails, and 0 when the wait runs out.
ErrorChain LinuxInstaller::unInstallApplication(const char* name, int32_t flags, InstallerUI* ui,
                                                const char* arguments) {
    static const char* const context = "unInstallApplication";
    ErrorChain err;
    char applicationName[512];
    if (name != nullptr) {
        // At most 511 bytes fit beside the terminator, which the strcpy below depends on.
        if (std::strlen(name) > sizeof applicationName - 1) {
            // A cut name could select another application's uninstaller.
            makeError(err, context, -1, "The application name to uninstall is longer than %zu characters",
                      sizeof applicationName - 1);
            return err;
        }
        std::strcpy(applicationName, name);
    } else if (getProductName(applicationName, sizeof applicationName) != 0) {
        makeError(err, context, -1,
                  "Failed getting the installation name for uninstallation without provided explicit AppName");
        return err;
    }

    if ((flags & 2) != 0) {
        // An external uninstaller named by the description.
        RefString program;
        if (variables.expandToString(applicationName, program, false) == 0 || program.empty()) {
            if (logConsole != nullptr)
                logConsole->Print("ERROR: Could not expand the application uninstall executable: %s", applicationName);
            makeError(err, context, -1,
                      "Failed expanding the name for uninstallation without provided explicit AppName");
            return err;
        }
        CommandLineArgs argumentList;
        // Variables are expanded before the text is split, so what they stand for is parsed as
        // arguments too.
        if (arguments != nullptr) {
            RefString expanded;
            variables.expandToString(arguments, expanded, false);
            separateSingle(err, expanded.c_str(), argumentList, 0);
            if (err) {
                if (logConsole != nullptr) {
                    RefString text;
                    errorToString(text, err);
                    logConsole->Print(
                        "ERROR: Failed parsing expanded argument string for uninstalling application: %s (error: %s)",
                        expanded.c_str(), text.c_str());
                }
                return err;
            }
        }
        // RUN_AS_ROOT keeps root in a child of an elevated installer, which would otherwise take
        // on the starting user's identity.
        runProgram(err, program.c_str(), argumentList.data(), argumentList.count(), RUN_AS_ROOT | RUN_ASYNCHRONOUS,
                   nullptr, ui, 100, nullptr, nullptr);
        if (err && logConsole != nullptr) {
            RefString text;
            errorToString(text, err);
            std::string joined;
            for (const RefString& argument : argumentList) joined += (joined.empty() ? "" : " ") + argument.str();
            logConsole->Print("ERROR: Could not execute external uninstallation command (%s): %s %s", text.c_str(),
                              program.c_str(), joined.c_str());
        }
        return err;
    }

    RefString command;
    // A null command means there is nothing registered to run, an empty one an entry without a
    // command; each gets its own message.
    if (!findInstalledApplication(registryPath_.c_str(), applicationName, nullptr, &command) || command.isNull()) {
        if (logConsole != nullptr) logConsole->Print("ERROR: Could not find installation to uninstall: %s", applicationName);
        makeError(err, context, -1, "Failed finding the installation to uninstall");
        return err;
    }
    if (command.empty()) {
        if (logConsole != nullptr)
            logConsole->Print("ERROR: Uninstall command is empty for application: %s", applicationName);
        makeError(err, context, -1, "Uninstall command for the requested application is empty");
        return err;
    }
    std::string commandText = command.str();
    if (automated_ != 0) commandText += " -auto";

    int64_t before = 0;
    // The time is taken before the start: read afterwards, it could already include the change of
    // a quick uninstaller, and the loop below would wait its full time for another.
    const bool registryExisted = registryTime(registryPath_.c_str(), before);
    const int32_t launched = runUninstallerInTerminal(commandText.c_str(), guiFlag_ == 1);
    if (launched != 0) {
        if (logConsole != nullptr) logConsole->Print("ERROR: Failed executing uninstall command line: %s", commandText.c_str());
        makeError(err, context, launched, "Failed executing uninstall command line: %s", commandText.c_str());
        return err;
    }

    // When no time could be read before the start there is nothing to compare with, so the wait is
    // skipped and the call succeeds.
    bool unregistered = !registryExisted;
    for (int waited = 0; registryExisted && waited <= kUnregisterWaitMs; waited += kUnregisterPollMs) {
        int64_t now = 0;
        if (!registryTime(registryPath_.c_str(), now)) {
            unregistered = true;  // gone: nothing left to watch
            break;
        }
        // Any difference counts, earlier or later; the entry itself is not looked up again.
        if (now != before) {
            if (guiFlag_ == 1 && logConsole != nullptr && !canQuitTerminalApplication()) {
                logConsole->Print("INFO: The terminal of the uninstaller is left open (no quit request on this platform)");
            }
            unregistered = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kUnregisterPollMs));
    }
    // Running out of time does not stop the uninstaller, which may still be at work.
    if (!unregistered) {
        if (logConsole != nullptr) logConsole->Print("ERROR: Failed tracking uninstall process: %s", commandText.c_str());
        makeError(err, context, 0, "Failed tracking uninstall process: %s", commandText.c_str());
    }
    return err;
}
