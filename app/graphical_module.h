// The window UI as a module loaded at run time. The toolkit (wxWidgets over
// GTK) brings some ninety shared libraries with it; kept out of the
// executable, console, unattended, unpack-only, uninstall and information
// runs start without loading any of them.
//
// The module, zyndo-gui.so, holds the graphical front end and its controls
// only. It takes every engine function and global from the executable, which
// is linked with all of the engine's objects and exports its symbols, so the
// process has one copy of each (one Installer registry, one UI factory).
//
// Where it is looked for, first found wins: beside the executable (the real
// file, after symbolic links), then in ../lib/zyndo/ next to it. A packed
// installer (executable and payload in one file) finds it beside that file.
//
// Called on the main thread only.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kGraphicalModuleName = "zyndo-gui.so";

// The calling convention the executable and the module agree on; a module
// built for another one refuses to start.
inline constexpr int kGraphicalModuleInterface = 1;

// The entry points the module exports (C names, looked up with dlsym):
//   int zyndoGraphicalModuleInit(int interface): registers the window UI
//       with the start-up layer; 0 on success, non-zero for a module built
//       for another interface.
//   void zyndoGraphicalModuleAlert(const char* title, const char* text): the
//       alert shown before any UI exists, as a message box.
inline constexpr const char* kGraphicalModuleInitSymbol = "zyndoGraphicalModuleInit";
inline constexpr const char* kGraphicalModuleAlertSymbol = "zyndoGraphicalModuleAlert";

// The paths tried for the module of an executable in `executableDirectory`
// (an absolute directory without a trailing '/'), in order.
std::vector<std::string> graphicalModuleCandidates(const std::string& executableDirectory);

// Whether the file open as `fd` may be loaded by a process whose executable
// belongs to `executableOwner`: a regular file owned by root or by that
// owner, writable by nobody else. A module planted by another user beside an
// installer in a shared folder (/tmp, a download folder) is never run, even
// by root. False with the reason in `reason`.
bool isTrustedModuleFile(int fd, unsigned executableOwner, std::string& reason);

// Loads the module of this executable (at most once per process; later calls
// answer the first result) and runs its registration. False with a one-line
// reason when it is missing, not trusted, cannot be loaded (a library it
// needs is missing, a symbol is unresolved) or refuses the interface.
bool loadGraphicalModule(std::string& reason);

// The same for a module at `path`: for tests and for loadGraphicalModule.
bool loadGraphicalModuleFrom(const std::string& path, std::string& reason);

// The alert before any UI exists: a message box through the module when a
// display is there and the module loads, otherwise the line "title: text" on
// standard error (after a line saying why the module is not used).
void showNativeAlertThroughModule(const char* title, const char* text);

// Makes the process use the module: the start-up layer loads it for window
// runs, and the alert goes through it. Called once from main().
void useGraphicalModule();
