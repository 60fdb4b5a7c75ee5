// The spine of the process: the entry point's body, the common main routine
// that builds the long-lived objects (log console, Installer, UI, the two
// completion callbacks), the start routine the UI runs
// (userInterfaceCallback) and the two mode routines that locate the payload,
// serve the information options and hand over to the dialog flow. Also the
// text form of error chains shown to users, the process-wide program path
// and build identifier, and the mapping of the installer's exit code to a
// process exit status.
//
// Everything here runs on the main thread.
//
// Exit codes: 0 success (also `testRun`, information outputs, an invalid
// `debug` value); -1 general failure (unparsable command line, missing
// rights, unreadable override area, fatal start-up errors, uninstall without
// log or application name, unusable unpack directory); -2 CPU check failed,
// no payload and no information option, an override implying an invalid
// value, unrecognised arguments; -3 checksum mismatch or unusable checksum
// offset, an unmet instruction-set requirement; 1..n the position of the
// last option with an invalid value; otherwise the code set through
// InstallerUI::setExitCode, which always wins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/generic_ui.h"
#include "app/installer_arguments.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"

class Installer;
class InstallationController;

// Told when the UI's toolkit has started, so that the start routine can run
// (the graphical UI). The console calls the start routine itself.
class StartUICallback {
public:
    virtual ~StartUICallback() = default;
    virtual void uiStarted() {}
};

// Told when a background procedure has finished; the graphical UI posts the
// completion to its thread. The console runs procedures inline.
class InstallationProcedureCallback {
public:
    virtual ~InstallationProcedureCallback() = default;
    virtual void procedureDone(int32_t /*procedure*/, int32_t /*result*/) {}
};

// What the start routine receives; every pointer is borrowed from
// commonMain, which owns the objects.
struct UserInterfaceContext {
    CommandLine* commandLine = nullptr;
    InstallerArguments* arguments = nullptr;
    PConsole* console = nullptr;
    Installer* installer = nullptr;
    GenericUI* ui = nullptr;
    InstallationController* controller = nullptr;
    StartUICallback* startCallback = nullptr;
    InstallationProcedureCallback* procedureCallback = nullptr;
};

// The graphical UI lives in a library above this one; when it is linked in,
// it registers a factory that builds its UI object and its two callbacks.
struct GraphicalUIParts {
    std::unique_ptr<GenericUI> ui;
    std::unique_ptr<StartUICallback> startCallback;
    std::unique_ptr<InstallationProcedureCallback> procedureCallback;
};
// Fills `parts` for a run in uninstall mode (`uninstallMode` 1) or not;
// false when the UI cannot be built.
using GraphicalUIFactory = bool (*)(int32_t uninstallMode, GraphicalUIParts& parts);
// Told after the UI object and the controller have been destroyed.
using GraphicalUIRelease = void (*)();
// Registers the graphical UI (null: none; GUI requests then run the console).
void setGraphicalUIFactory(GraphicalUIFactory factory, GraphicalUIRelease release);

// The graphical UI kept in a module of its own: a window run calls the loader
// once a display is known to be there, before anything is built; the loader
// answers true when the module registered its factory, false with a one-line
// reason in `reason` otherwise (the run then goes on in the console). Console
// runs never call it, so they never load the toolkit. Null: no module (a
// factory registered directly, or no graphical UI at all).
using GraphicalUILoader = bool (*)(std::string& reason);
void setGraphicalUILoader(GraphicalUILoader loader);

// The whole process: CPU check, the check of a single-file installer's own
// bytes (a file cut short or damaged answers -3 with "The installer file is
// incomplete or damaged (N of M bytes). Download it again." whatever the
// options), signal handlers, program path, command-line parse and
// commonMain. Answers the installer's exit code.
int32_t installerMain(int argc, char** argv);

// The exit status the process reports for an installer exit code: its low 8
// bits, except that a non-zero code whose low 8 bits are 0 gives 255 (never
// a false success).
int processExitStatus(int32_t code);

int32_t commonMain(CommandLine& commandLine);
int32_t userInterfaceCallback(UserInterfaceContext* context);
ErrorChain installationMain(UserInterfaceContext* context);
ErrorChain uninstallationMain(UserInterfaceContext* context);

// Each link's message (in verbose mode preceded by "[context] (code): ",
// "<unknown>" for a missing context), joined by "\n"; "" for an empty chain.
RefString errorChainToText(const ErrorChain& chain, bool verbose);

// argv[0] as started, cut at 1,559 characters ("bla" before it is set).
void setProgramPath(const char* path);
const char* getProgramPath();
// "e87735d6".
const char* getBuildId();

// The title of the alert shown before any UI exists.
inline constexpr const char* kNativeAlertTitle = "Zyndo Software installer";
