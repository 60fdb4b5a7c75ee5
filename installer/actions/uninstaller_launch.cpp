/*
 * Turns an uninstall command line into a running uninstaller. The command is split into a program
 * path and arguments, and the program's directory is checked. Then the program is either started
 * directly or written into a shell script that a terminal runs under sudo. Both ways end in
 * runAndWait, whose result is passed on as the answer; the other negative codes mean that nothing
 * was started.
 */
#include "installer/actions/uninstaller_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/durable_file.h"
#include "foundation/process.h"
#include "foundation/shell.h"
#include "platform/desktop_launch.h"

namespace {

void printInvalidCommand() { std::printf("The uninstall command is invalid - I can't uninstall the program.\n"); }

// One word quoted so that a POSIX shell reads it back unchanged.
std::string shellWord(const std::string& word) {
    // Four bytes per input byte leave room for a single quote spelled as '\'', and 16 more for the
    // enclosing quotes and the terminator: a 10-byte word gets 56.
    std::vector<char> buffer(word.size() * 4 + 16);
    if (!quoteAssignmentValue(word.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()), '\'')) return "''";
    return buffer.data();
}

// Runs `program` with `arguments` from `directory` to its end: its exit
// status, or -4 when it could not be started.
int32_t runAndWait(const std::string& program, const std::vector<RefString>& arguments, const char* directory) {
    ZUtils::Process process;
    ErrorChain err;
    // The uninstaller runs under this installer's lock, which it shares.
    if (!process.create(program.c_str(), ZUtils::kProcessInheritDescriptor, arguments, nullptr, directory, err)) {
        RefString text;
        errorToString(text, err);
        std::printf("%s\n", text.c_str());
        return -4;
    }
    process.wait(-1);
    int32_t code = 0;
    // An exit status that cannot be read gives -4 as well, so -4 does not prove that the program
    // never ran.
    if (!process.getExitCode(code, err)) return -4;
    return code;
}

}  // namespace

int32_t runUninstallerInTerminal(const char* command, bool inTerminal) {
    if (command == nullptr) {
        printInvalidCommand();
        return -1;
    }
    const std::string_view text(command);
    std::string programPath;
    std::string_view rest;
    // A quoted path may contain spaces and may stand without arguments. An unquoted one ends at
    // the first space and is refused with -1 when there is none.
    if (!text.empty() && text.front() == '"') {
        const size_t close = text.find('"', 1);
        if (close == std::string_view::npos) {
            printInvalidCommand();
            return -1;
        }
        programPath = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        const size_t blank = text.find(' ');
        if (blank == std::string_view::npos) {
            printInvalidCommand();
            return -1;
        }
        programPath = text.substr(0, blank);
        rest = text.substr(blank + 1);
    }

    const size_t slash = programPath.rfind('/');
    // Refuses a bare name and a program directly under the root. For "/opt/app/remove", slash is
    // 8, the directory "/opt/app" and the name "./remove".
    if (slash == std::string::npos || slash == 0) {
        printInvalidCommand();
        return -2;
    }
    const std::string directory = programPath.substr(0, slash);
    const std::string programName = "./" + programPath.substr(slash + 1);

    // The arguments as the registry writer quoted them.
    CommandLineArgs split;
    ErrorChain err;
    const std::string restText(rest);
    separateSingle(err, restText.c_str(), split, 0);
    if (err) {
        printInvalidCommand();
        return -1;
    }
    std::vector<RefString> arguments(split.begin(), split.end());

    // The child gets the directory; the installer's own working directory
    // stays as it is.
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::access(directory.c_str(), X_OK) != 0) {
        std::printf("Cannot go to the directory, containing uninstaller. This might\n");
        std::printf("Happen if you deleted it or have moved the product. Please, run\n");
        std::printf("The uninstaller manually with the following arguments:\n\n");
        std::printf("%s\n", command);
        return -3;
    }

    if (!inTerminal) return runAndWait(programName, arguments, directory.c_str());

    std::string temporary;
    if (!getRunTemporaryDirectory(temporary, err)) return -6;
    const std::string script = temporary + "/run.command";
    std::string content = "#!/bin/sh\n";
    content += "cd " + shellWord(directory) + "\n";
    content += "echo \"You may need to enter your password to authorize the uninstall.\"\n";
    content += "sudo " + shellWord(programName);
    for (const RefString& argument : arguments) content += " " + shellWord(argument.str());
    content += "\n";
    ::unlink(script.c_str());
    // O_EXCL fails when the path still exists, hence the unlink before it. Mode 0600 keeps the
    // script unexecutable until it is completely written.
    const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -6;
    const bool written = writeAll(fd, content.data(), content.size());
    // close comes first in the condition so that the descriptor is released even after a failed
    // write; an error from close counts as a failed write.
    if (::close(fd) != 0 || !written) return -6;
    if (::chmod(script.c_str(), 0755) != 0) return -7;

    const std::vector<std::string> terminal = terminalScriptCommand(script);
    // Without a terminal command the script stays unused and the program runs directly, without
    // sudo.
    if (terminal.empty()) return runAndWait(programName, arguments, directory.c_str());
    std::vector<RefString> terminalArguments;
    for (size_t i = 1; i < terminal.size(); ++i) terminalArguments.emplace_back(terminal[i].c_str());
    // No directory is passed because the script changes to it itself. The answer is the exit
    // status of the terminal command, not one read from the uninstaller.
    return runAndWait(terminal[0], terminalArguments, nullptr);
}
