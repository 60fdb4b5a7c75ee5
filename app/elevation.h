// Administrator rights at start-up. Every run but an unpack-only one needs
// them: without them the installer starts an elevated copy of itself with
// the same options plus "-child" and lets this process end; an elevated copy
// that still lacks them stops. With the rights present, the identity of the
// user who started the installer is kept in the ZYNDO_INSTALL_ORIGINAL_*
// environment variables for the programs the installer starts later.
//
// The copy is started with the executable's real path (never argv[0] as
// started, which a relative name or a PATH search could make another
// program) and an argument vector: through pkexec in the graphical mode, by
// replacing this process with sudo in a terminal, or with "su -m -c" and a
// fully quoted command line when sudo is missing. Whichever way, the copy
// gets the same few variables of the caller's (elevatedEnvironment: the
// original user, the display, the language) and nothing else: sudo as
// "NAME=value" words before the program, su as its environment, and pkexec,
// which gives its program an environment of its own, as "-childEnvironment="
// options that the copy applies first (applyElevatedEnvironment).
//
// Called by the start routine (userInterfaceCallback) on the main thread,
// before any worker exists.
#pragma once

#include <cstdint>
#include <string>

class CommandLine;
class PConsole;
struct UserInterfaceContext;

// True when this process can create files in "/etc" and in the first of
// "/usr/local" and "/var/log" that exists (only "/etc" when neither does).
// The probes are unique files (mkstemp), removed again at once.
bool hasAdminAccess();

// 0: the rights are there and the run goes on (the original user's identity
// is saved and logged); 1: an elevated copy was started, this process ends
// with exit code 0; -1: the rights are missing (the user was told; exit code
// -1). An elevated copy ("-child") never starts another one.
int32_t ensureAdministratorAccess(UserInterfaceContext* context);

// Starts the elevated copy: the real executable path, then "-name" or
// "-name=value" for every parsed parameter, then "-child". Saves the current
// user as the original user first, so the copy inherits the identity.
// 0 when the copy was started, 1 when not. In a terminal a successful start
// replaces this process and does not return.
int32_t relaunchElevated(UserInterfaceContext* context);

// Starts `tool` as the administrator with `arguments` (null-terminated,
// without the tool). True when it was started.
bool runWithAdminRights(const char* tool, const char* const* arguments);

// Replaces this process by sudo with the entries of elevatedEnvironment
// (PATH excepted: sudo sets its own) as "NAME=value" words, then the `count`
// entries of `vector` (vector[0] the program's real path, then its
// arguments); sudo itself keeps none of the caller's environment. Or when sudo is
// not available by `su -m -c` with one command line of the same entries,
// each in single quotes, run with SHELL=/bin/sh so that the quoting means
// what it says whatever the caller's shell is. Returns only when the
// replacement failed (false); a su line longer than 4,095 characters is
// refused with a message on standard error, never run cut.
bool relaunchElevatedUnix(int32_t count, const char* const* vector);

// The su command line of relaunchElevatedUnix: every entry of `vector`
// quoted for a POSIX shell and joined by blanks. False (line emptied) when
// the line would exceed kSuCommandLineLimit characters.
inline constexpr size_t kSuCommandLineLimit = 4095;
bool buildSuCommandLine(int32_t count, const char* const* vector, std::string& line);

// The option that carries one "NAME=value" of elevatedEnvironment to a copy
// started through pkexec.
inline constexpr const char* kChildEnvironmentOption = "childEnvironment";

// In an elevated copy (a "-child" running as root), sets the variables its
// "-childEnvironment=NAME=value" options carry, those elevatedEnvironment
// passes on only (isElevatedVariable); any other name is ignored. Called
// first thing in the start routine, before any window or worker exists.
void applyElevatedEnvironment(const CommandLine& commandLine);

// Logs "Saved user environment:" and "NAME: value" for the five
// ZYNDO_INSTALL_ORIGINAL_* variables (empty when unset).
void printSavedUserEnvironment(PConsole* console);
