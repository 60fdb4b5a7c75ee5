// The debug log: which debug level a run has (the option `debug` and the
// environment variable ZYNDO_INSTALLER_DEBUG) and the file the log console
// writes to ("installer_debug[_date_time].log" in ZYNDO_INSTALLER_LOG_DIRECTORY,
// the `debugDir` option or the temporary directory).
//
// Debug-log problems never stop the installer: they are printed on standard
// error and the run goes on without a log file. Only an invalid `debug`
// value is an error.
#pragma once

#include <cstdint>

#include "app/installer_arguments.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/errors.h"
#include "foundation/paths.h"

// Sets arguments.debugLevel from the last `debug` parameter (1 without a
// value, else its whole int32 value) and opens the log through openDebugLog
// with the last non-empty `debugDir` as the directory override.
// Error: "Invalid value set to argument -debug parameter" (context
// "initDebug", the parameter's 1-based position as code); the level is then
// 1 and no log is opened.
ErrorChain initDebug(InstallerArguments& arguments, const CommandLine& commandLine, PConsole* console);

// The effective level: ZYNDO_INSTALLER_DEBUG raises `level` ("true" to at
// least 1, a number to at least that number). At a level above 0 the log
// file is opened in the console: created new with mode 0600, never through
// a symbolic link; a file of that name that belongs to another user or is
// no regular file is left alone and a unique name is used instead. The
// file's path is printed on standard output.
int32_t openDebugLog(PConsole* console, int32_t level, const char* baseName, int32_t baseLength,
                     const char* directoryOverride, int32_t directoryLength);

// The clock that dates the file name; tests inject a fixed one. Null
// restores the local time.
using DebugLogClock = void (*)(SystemTime& out);
void setDebugLogClock(DebugLogClock clock);
