// Stand-ins for the macOS launchd interfaces that the persistent environment
// uses: the launchd control program and the published identifiers of the
// property-list document type.
//
// On macOS "/bin/launchctl" loads and unloads the property lists that set
// environment variables for launchd; on Linux it is absent and a request is
// answered as "not run". Tests point the stand-in at a program of their own.
//
// This layer uses only the C++ and POSIX libraries.
#pragma once

#include <cstdint>

// The public identifier and the published system identifier of the
// property-list DTD, as every property list on the platform names them.
constexpr const char* kPropertyListPublicId = "-//Apple//DTD PLIST 1.0//EN";
constexpr const char* kPropertyListSystemId = "http://www.apple.com/DTDs/PropertyList-1.0.dtd";

// The launchd control program's path.
constexpr const char* kLaunchctlPath = "/bin/launchctl";

// How a launchctl request ended.
enum class LaunchctlOutcome {
    Ran,         // the program ran and ended (its exit status is not judged)
    NotPresent,  // no executable at the program path: nothing was done
    Failed,      // it could not be started or waited for
};

// Runs the launchd control program with exactly the two arguments
// `operation` and `path` (an argument vector; no shell), its standard error
// discarded, and waits for it to end.
LaunchctlOutcome runLaunchctlProgram(const char* operation, const char* path);

// Replaces the program path for the whole process (tests); null restores
// kLaunchctlPath. Not meant to race with callers.
void setLaunchctlProgram(const char* path);
