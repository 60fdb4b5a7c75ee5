// Stand-ins for the macOS desktop tools the installer starts: the document
// and URL opener ("open" on macOS), the terminal that runs an uninstaller
// script ("open -n -a Terminal <script>") and the request that quits the
// Terminal application again (osascript).
//
// Each answer is an argument vector; callers never build a shell line from
// them. This is the lowest layer: only the C++ and POSIX libraries are used.
#pragma once

#include <string>
#include <vector>

// The program that opens a document or URL given as its one argument.
const char* documentOpenerProgram();

// The program and leading arguments that open `script` in a new terminal
// window, the script path last; empty when the machine has no terminal
// program on PATH (callers then run the uninstaller directly).
std::vector<std::string> terminalScriptCommand(const std::string& script);

// Whether this platform can ask the terminal application to quit; on Linux
// there is no such request, and the caller logs that it skipped it.
bool canQuitTerminalApplication();
