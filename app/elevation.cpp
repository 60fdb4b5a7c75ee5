#include "app/elevation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/generic_ui.h"
#include "app/startup.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/paths.h"
#include "foundation/shell.h"
#include "foundation/system_info.h"
#include "installer/core/original_user.h"
#include "platform/authorization.h"

namespace {

// Creates and removes a unique file in `directory`; true when that worked.
// An unnamed file (O_TMPFILE) where the file system has them, so that no
// probe file is left when the process is killed; else a named one, removed
// at once.
bool canCreateFileIn(const char* directory) {
    const int unnamed = ::open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    std::string probe = directory;
    probe += "/qzinst_XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// `text` as one word for a POSIX shell: in single quotes, each single quote
// inside written as '\''.
void appendShellQuoted(std::string& line, const char* text) {
    line += '\'';
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '\'') {
            line += "'\\''";
        } else {
            line += *at;
        }
    }
    line += '\'';
}

void showAccessError(UserInterfaceContext* context, const char* text) {
    if (context->ui != nullptr) context->ui->showMessage(text, nullptr, kMessageError, 0);
}

}  // namespace

bool hasAdminAccess() {
    if (!canCreateFileIn("/etc")) return false;
    const char* second = nullptr;
    if (pathExists("/usr/local")) {
        second = "/usr/local";
    } else if (pathExists("/var/log")) {
        second = "/var/log";
    }
    return second == nullptr || canCreateFileIn(second);
}

int32_t ensureAdministratorAccess(UserInterfaceContext* context) {
    const InstallerArguments& arguments = *context->arguments;
    if (!hasAdminAccess()) {
        if (arguments.child != 0) {
            showAccessError(context, "Could not start with administrator access.\n Please restart with elevated rights.");
            return -1;
        }
        if (relaunchElevated(context) == 0) return 1;
        showAccessError(context, "This program requires administrator access.\nPlease restart with elevated rights.");
        return -1;
    }

    int32_t failures = 0;
    if (arguments.child == 0) {
        const char* sudoCommand = std::getenv("SUDO_COMMAND");
        if (sudoCommand != nullptr && sudoCommand[0] != '\0') {
            failures = takeOriginalUserFromSudo();
        } else {
            // A missing HOME or a failed setenv leaves a variable unset,
            // which the programs started later report themselves.
            (void)saveOriginalUser();
        }
    } else if (hasOriginalUser() != 0) {
        failures = takeOriginalUserFromSudo();
    }
    if (failures != 0 && context->console != nullptr) {
        context->console->Print("ERROR: Saving elevated environment: %s", formatOriginalUserFailures(failures).c_str());
    }
    printSavedUserEnvironment(context->console);
    return 0;
}

int32_t relaunchElevated(UserInterfaceContext* context) {
    // The copy learns who started the installer through the environment.
    (void)saveOriginalUser();

    char program[1560];
    if (!getExecutablePath(program, sizeof program, 0)) return 1;

    std::vector<std::string> words;
    words.emplace_back(program);
    const CommandLine& commandLine = *context->commandLine;
    for (int32_t i = 0; i < commandLine.count(); ++i) {
        const CommandLineParam* param = commandLine.at(i);
        // The copy's environment is this process's own, never a caller's.
        if (param->isNamed(kChildEnvironmentOption)) continue;
        std::string word = "-";
        if (!param->getName().empty()) word += param->getName().c_str();
        if (!param->getValue().empty() && param->getValue().c_str()[0] != '\0') {
            word += "=";
            word += param->getValue().c_str();
        }
        words.push_back(std::move(word));
    }
    words.emplace_back("-child");

    std::vector<const char*> vector;
    for (const std::string& word : words) vector.push_back(word.c_str());
    vector.push_back(nullptr);

    bool started = false;
    if (context->arguments->gui != 0) {
        // pkexec gives the copy an environment of its own: what it needs of
        // this one travels as options.
        std::vector<std::string> options;
        for (const std::string& entry : elevatedEnvironment()) {
            if (entry.rfind("PATH=", 0) != 0) options.push_back("-" + std::string(kChildEnvironmentOption) + "=" + entry);
        }
        std::vector<const char*> withEnvironment(vector.begin(), vector.end() - 1);
        for (const std::string& option : options) withEnvironment.push_back(option.c_str());
        withEnvironment.push_back(nullptr);
        started = runWithAdminRights(withEnvironment[0], withEnvironment.data() + 1);
    } else {
        started = relaunchElevatedUnix(static_cast<int32_t>(words.size()), vector.data());
    }
    return started ? 0 : 1;
}

bool runWithAdminRights(const char* tool, const char* const* arguments) {
    return startWithAdminRights(tool, arguments);
}

bool buildSuCommandLine(int32_t count, const char* const* vector, std::string& line) {
    line.clear();
    for (int32_t i = 0; i < count && vector[i] != nullptr; ++i) {
        if (i > 0) line += ' ';
        appendShellQuoted(line, vector[i]);
        if (line.size() > kSuCommandLineLimit) {
            line.clear();
            return false;
        }
    }
    return true;
}

bool relaunchElevatedUnix(int32_t count, const char* const* vector) {
    if (count < 1 || vector == nullptr || vector[0] == nullptr) return false;
    // Whatever this process printed must reach its output before the
    // process image is replaced.
    std::fflush(nullptr);
    std::fputs(isCommandAvailable("sudo") ? "The installer needs administrator rights: it starts again through sudo, "
                                            "which may ask for your password.\n"
                                          : "The installer needs administrator rights: it tries to start again "
                                            "through su, which asks for the password of root.\n",
               stderr);

    if (isCommandAvailable("sudo")) {
        // Not "sudo -E": the copy gets the caller's display, language and
        // identity, none of the rest of the caller's environment.
        std::vector<std::string> environment = elevatedEnvironment();
        std::vector<char*> sudo;
        sudo.push_back(const_cast<char*>("sudo"));
        for (std::string& entry : environment) {
            if (entry.rfind("PATH=", 0) != 0) sudo.push_back(entry.data());
        }
        for (int32_t i = 0; i < count && vector[i] != nullptr; ++i) sudo.push_back(const_cast<char*>(vector[i]));
        sudo.push_back(nullptr);
        ::execvp("sudo", sudo.data());
        return false;
    }

    std::string line;
    if (!buildSuCommandLine(count, vector, line)) {
        std::fprintf(stderr, "ERROR: The command line for su would exceed %zu characters; not relaunching.\n",
                     kSuCommandLineLimit);
        return false;
    }
    // su -m hands its whole environment to the root shell: it gets only
    // what the elevated copy needs (elevatedEnvironment), never the caller's
    // LD_PRELOAD or PATH. su -m runs the line with SHELL; the quoting above
    // is POSIX shell quoting, which csh and others read differently.
    std::vector<std::string> environment = elevatedEnvironment();
    environment.emplace_back("SHELL=/bin/sh");
    std::vector<char*> entries;
    for (std::string& entry : environment) entries.push_back(entry.data());
    entries.push_back(nullptr);
    const char* su[] = {"su", "-m", "-c", line.c_str(), nullptr};
    ::execvpe("su", const_cast<char* const*>(su), entries.data());
    return false;
}

void applyElevatedEnvironment(const CommandLine& commandLine) {
    if (::geteuid() != 0 || commandLine.find("child") < 0) return;
    for (int32_t i = 0; i < commandLine.count(); ++i) {
        const CommandLineParam* param = commandLine.at(i);
        if (!param->isNamed(kChildEnvironmentOption) || param->getValue().empty()) continue;
        const std::string entry = param->getValue().c_str();
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || !isElevatedVariable(std::string_view(entry).substr(0, equals))) continue;
        (void)::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
}

void printSavedUserEnvironment(PConsole* console) {
    if (console == nullptr) return;
    console->Print("Saved user environment:");
    for (const char* name : {"ZYNDO_INSTALL_ORIGINAL_UID", "ZYNDO_INSTALL_ORIGINAL_GID", "ZYNDO_INSTALL_ORIGINAL_EGID",
                             "ZYNDO_INSTALL_ORIGINAL_HOME", "ZYNDO_INSTALL_ORIGINAL_USER_NAME"}) {
        const char* value = std::getenv(name);
        console->Print("%s: %s", name, value != nullptr ? value : "");
    }
}
