// actionsprobe: drives the installation actions from the command line for
// the tests. It runs with administrator rights, as the installer does, and
// takes the starting user as start-up would: from the SUDO_ variables when
// SUDO_COMMAND is set, else the running user.
//
//   actionsprobe [--set NAME=VALUE]... [--fileTree DIR] COMMAND...
//
// Commands:
//   register | unregister | installed      the product of --fileTree in the
//                                          registry (installed prints 1 or 0)
//   run [--as-root] [--wait] [--async] [--capture] [--stdin-bytes N] -- PROG ARGS...
//                                          captured output printed unchanged;
//                                          N bytes of 'x' (with a line feed
//                                          every 64) fed to standard input
//   open TEXT                              a document or URL
//   kill NAME [DIR]                        prints 1 when a signal was delivered
//   and the commands other files add to the table (actionsprobe.h):
//   backup ..., env ... (probe_records.cpp)
//
// Exit status: 0 on success; for a failed command the error's code mod 256
// (its chain on one line on standard error); 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/original_user.h"
#include "installer/actions/program_launch.h"
#include "tests/tools/actionsprobe/actionsprobe.h"

namespace {

std::vector<ProbeCommand>& probeCommands() {
    static std::vector<ProbeCommand> table;
    return table;
}

class StderrConsole : public PConsole {
public:
    StderrConsole() { SetFlags(0); }
    void Write(const char* text, uint32_t length) override {
        for (uint32_t i = 0; i < length; ++i) {
            if (text[i] != '\r') std::fputc(text[i], stderr);
        }
    }
};

int usage(const char* message) {
    std::fprintf(stderr, "actionsprobe: %s\n", message);
    return 2;
}

int report(const ErrorChain& err) {
    if (!err) return 0;
    RefString text;
    errorToString(text, err);
    std::fprintf(stderr, "%s\n", text.c_str());
    return static_cast<int>(static_cast<uint32_t>(err.head()->code) & 0xff);
}

// The description's default values, as the loading sequence would declare
// them (only the plain "Value" entries).
void declareDefaults(Installer& installer) {
    const PXML& xml = installer.description;
    for (int32_t i = xml.FindPath("ZyndoGroupInstallation/DefValues/Value"); i >= 0;
         i = xml.FindPath("ZyndoGroupInstallation/DefValues/Value", i)) {
        const char* name = xml.GetAttribute(i, "Name");
        const char* text = xml.GetText(i);
        if (name != nullptr) installer.variables.declareVariable(name, text ? text : "");
    }
}

int runCommand(LinuxInstaller& installer, int argc, char** argv, int index) {
    uint32_t flags = 0;
    bool capture = false;
    long stdinBytes = -1;
    for (; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
        const std::string option = argv[index];
        if (option == "--as-root") flags |= RUN_AS_ROOT;
        else if (option == "--wait") flags |= RUN_WAIT;
        else if (option == "--async") flags |= RUN_ASYNCHRONOUS;
        else if (option == "--capture") capture = true;
        else if (option == "--stdin-bytes" && index + 1 < argc) stdinBytes = std::strtol(argv[++index], nullptr, 10);
        else return usage(("unknown run option " + option).c_str());
    }
    if (index + 1 >= argc) return usage("run needs -- PROG [ARGS...]");
    const char* program = argv[index + 1];
    std::vector<RefString> arguments;
    for (int i = index + 2; i < argc; ++i) arguments.emplace_back(argv[i]);

    RunProgramOptions options;
    RefString input;
    if (stdinBytes >= 0) {
        std::string text(static_cast<size_t>(stdinBytes), 'x');
        for (size_t i = 63; i < text.size(); i += 64) text[i] = '\n';
        input = RefString(std::string_view(text));
        options.stdinSpec.kind = 2;
        options.stdinText = &input;
    }
    RefString output;
    ErrorChain err;
    installer.runProgram(err, program, arguments.data(), static_cast<int32_t>(arguments.size()), flags, nullptr,
                         nullptr, 100, capture ? &output : nullptr, &options);
    if (capture) std::fwrite(output.c_str(), 1, static_cast<size_t>(output.length()), stdout);
    return report(err);
}

}  // namespace

namespace {
LinuxInstaller* probeInstallerInstance = nullptr;
}  // namespace

LinuxInstaller& probeInstaller() { return *probeInstallerInstance; }

ProbeCommandRegistrar::ProbeCommandRegistrar(const ProbeCommand& command) { probeCommands().push_back(command); }

int main(int argc, char** argv) {
    if (const char* sudo = std::getenv("SUDO_COMMAND"); sudo != nullptr && *sudo != '\0') {
        const int32_t mask = takeOriginalUserFromSudo();
        if (mask != 0) std::fprintf(stderr, "ERROR: Saving elevated environment: %s\n", formatOriginalUserFailures(mask).c_str());
    } else {
        (void)saveOriginalUser();
    }

    StderrConsole console;
    LinuxInstaller installer(0, 0, 1);
    installer.setLogConsole(&console, 0);
    probeInstallerInstance = &installer;
    ErrorChain err;
    if (!installer.variables.init("HostInstallation", &installer, &console, err)) return report(err);

    int index = 1;
    for (; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--set" && index + 1 < argc) {
            const char* assignment = argv[++index];
            const char* equals = std::strchr(assignment, '=');
            if (equals == nullptr) return usage("--set needs NAME=VALUE");
            const std::string name(assignment, equals);
            installer.variables.declareVariable(name.c_str(), equals + 1);
        } else if (option == "--fileTree" && index + 1 < argc) {
            installer.initFileManager(err, argv[++index], 0, 0, kInitDirectoryTree, nullptr);
            if (err) return report(err);
            declareDefaults(installer);
        } else {
            break;
        }
    }
    if (index >= argc) return usage("no command");
    const std::string command = argv[index];
    if (command == "register") return report(installer.registerApplication());
    if (command == "unregister") {
        char name[1560];
        if (installer.getProductName(name, sizeof name) != 0) return usage("no product name");
        std::printf("%d\n", installer.unregisterApplication(name) ? 1 : 0);
        return 0;
    }
    if (command == "installed") {
        std::printf("%d\n", installer.isApplicationInstalled(nullptr, 0) != 0 ? 1 : 0);
        return 0;
    }
    if (command == "run") return runCommand(installer, argc, argv, index + 1);
    if (command == "open" && index + 1 < argc) {
        installer.runProgram(err, argv[index + 1], nullptr, 0, RUN_DOCUMENT | RUN_WAIT, nullptr, nullptr, 100, nullptr,
                             nullptr);
        return report(err);
    }
    if (command == "kill" && index + 1 < argc) {
        const bool delivered = installer.killProcesses(argv[index + 1], 0, index + 2 < argc ? argv[index + 2] : nullptr);
        std::printf("%d\n", delivered ? 1 : 0);
        return 0;
    }
    for (const ProbeCommand& entry : probeCommands()) {
        if (command == entry.name) return entry.run(std::vector<std::string>(argv + index + 1, argv + argc));
    }
    return usage(("unknown command " + command).c_str());
}
