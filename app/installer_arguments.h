// InstallerArguments: the installer's own options, read from the parsed
// command line and then from the static overrides' implications. The
// start-up sequence consults this one record; `debug` and `debugDir` are
// read separately by initDebug (debug_log.h), and variable overrides
// (`VARIABLE_` arguments) belong to the installer core.
#pragma once

#include <cstdint>

#include "foundation/command_line.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"

class PConsole;

inline constexpr int32_t kArgumentPathSize = 1560;

struct InstallerArguments {
    char bin[kArgumentPathSize] = {};
    bool binGiven = false;
    char fileTree[kArgumentPathSize] = {};
    bool fileTreeGiven = false;
    char configFile[kArgumentPathSize] = {};
    bool configFileGiven = false;
    char log[kArgumentPathSize] = {};  // also set by `uninstall`
    bool logGiven = false;
    char uninstallApp[kArgumentPathSize] = {};
    bool uninstallAppGiven = false;
    char unpackInstall[kArgumentPathSize] = {};
    bool unpackInstallGiven = false;
    int32_t debugLevel = 0;
    int32_t gui = -1;    // -1: not given
    int32_t autoMode = 0;  // `auto`
    int32_t quiet = -1;  // -1: not given
    int32_t child = 0;
    int32_t testRun = 0;
    int32_t help = 0;
    int32_t binaryOffset = 0;
    int32_t backup = 1;
    int32_t ignoreErrors = 0;
    int32_t credits = 0;
    int32_t version = 0;
    int32_t listComponents = 0;
    RefString unpackFilter;    // null when not given
    RefString creditsNames;    // the `credits` value; null when not given
    RefString skipComponents;  // null when not given

    // Back to the defaults: `gui` and `quiet` -1, `backup` 1, everything
    // else 0 or empty.
    void reset() { *this = InstallerArguments(); }
};

// Applies one parameter by the option table (names ignoring case, first
// matching name wins; unknown names do nothing). False only when a value
// that had to be an int32 was not one; the field then keeps its value.
bool parseArgumentOption(InstallerArguments& arguments, const CommandLineParam& param);

// Applies every parameter of `commandLine` in order, then (when all were
// valid and the executable's override area is active) the implications of
// the static overrides that apply. `console` may be null.
// Errors: "Invalid value set to parameter %d (%s)" (context
// "initArguments", the 1-based position as code; one record per invalid
// parameter, the last one at the head); "Error reading command line
// overrides" (-1) over the reading error; "Invalid value set to parameter
// %s from override (value: %s)" (-2).
ErrorChain initArguments(InstallerArguments& arguments, const CommandLine& commandLine, PConsole* console);

// The same, with the override area given (tests use their own areas; a
// null area means none is active).
ErrorChain initArgumentsWithArea(InstallerArguments& arguments, const CommandLine& commandLine, PConsole* console,
                                 const char* overrideArea);

// The value of a parameter as it may appear in a log: "***" for
// `VARIABLE_` parameters (they may carry passwords), a URL with its
// user:password part replaced by "***", else the value itself.
RefString loggableArgumentValue(const CommandLineParam& param);
