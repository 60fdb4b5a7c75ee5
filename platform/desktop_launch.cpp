/*
 * Supplies the Linux commands for opening a document and for running a script in a terminal. The
 * terminal command is given only when a search of PATH, made anew on each call, finds the program;
 * the document opener is named without such a search.
 */
#include "platform/desktop_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// True when `name` is an executable file in one of the directories of PATH.
bool onPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string directories(path);
    size_t start = 0;
    // The bound includes size() so that a trailing colon still yields its empty last entry.
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string candidate = directories.substr(start, end - start);
        // An empty entry means the current directory: in "/bin::/usr/bin" the second pass has
        // start and end both 5.
        if (candidate.empty()) candidate = ".";
        candidate += "/";
        candidate += name;
        struct stat info;
        // Directories can pass X_OK too, hence the regular-file test.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

const char* documentOpenerProgram() { return "xdg-open"; }

std::vector<std::string> terminalScriptCommand(const std::string& script) {
    if (!onPath("x-terminal-emulator")) return {};
    return {"x-terminal-emulator", "-e", script};
}

bool canQuitTerminalApplication() { return false; }
