// Starting another application's registered uninstaller, and the private
// directory that holds a run's temporary files.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/errors.h"

// Runs an application's registered uninstall command: the program path (in
// double quotes when the command starts with one, else up to the first
// blank) followed by its arguments, split as the registry writer quotes them.
// The program runs from its own directory (the installer's working directory
// is left alone), as "./<name>" with an argument vector.
// Without `inTerminal` it runs to its end and the answer is its exit status
// (0 = success). With `inTerminal` a script "run.command" is written to the
// run's temporary directory (cd to the directory, then "sudo ./<name> args",
// every word quoted for the shell) and opened in a new terminal window; the
// answer is the terminal program's status. Without a terminal program the
// uninstaller runs directly as above.
// Negative answers are the launcher's own failures: -1 invalid command, -2
// no directory, -3 directory not reachable, -4 the program could not be
// started, -6 script not created, -7 script not made executable. The first
// three print an explanation on standard output.
int32_t runUninstallerInTerminal(const char* command, bool inTerminal);

// The run's private temporary directory: made on first use with mkdtemp
// (mode 0700) under TMPDIR ("/tmp" when unset or empty) and removed with
// everything in it when the process that made it exits. Errors (context
// "getRunTemporaryDirectory"): mkdtemp's errno.
[[nodiscard]] bool getRunTemporaryDirectory(std::string& directory, ErrorChain& err);
