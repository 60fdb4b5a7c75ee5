// The registry of installations: one small text file shared by every product
// this installer has installed on the machine.
//
// Each installed application has two lines: "<name>=<installation directory>"
// and "<name>=[UN]<uninstall command>", the command carrying the path of the
// application's action log as its "-log=" argument. A new file starts with
// two comment lines and an empty line. Lines end with LF; a line starting
// with '#' is a comment; a line without '=' is ignored; names compare
// exactly (case-sensitive) with the text before the first '='.
//
// The platform installer class registers and unregisters its product here,
// counts the applications, asks whether one is installed, runs a registered
// uninstaller and derives an application's action-log path; the checks for
// previous installations read the same answers.
//
// Every rewrite of the file goes through writeFileDurably: a reader sees the
// whole old or the whole new registry, never a half-written one. Writes of
// two processes at once are not serialised (no lock is taken).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"

// The longest registry line, LF included, that readers take whole; the
// writer refuses lines that would be longer, and readers skip such lines
// entirely rather than read their pieces as lines of their own.
constexpr int32_t kRegistryLineLimit = 2047;

// The registry's location: "/var/log/zyndo_installs" with administrator
// rights, else ".Zyndo/zyndo_installs" under perUserRecordsHome() (HOME, or
// the starting user's home in a root process; "." when unset or empty).
RefString getInstallsRegistryPath(bool adminAccess);

// The names of every installation-directory line (value not empty and not
// starting with '['), in file order, repeated names repeated. `names` is
// emptied first; a missing or unreadable file gives an empty list.
void listInstalledApplications(const char* registryPath, DynArray<RefString>& names);

// True when any line carries `name`. With several lines of a kind the last
// one wins: `directory` gets the value of an installation-directory line,
// `command` the text after "=[UN]" of an uninstall-command line; each is
// left untouched when no such line exists. Either may be null. A missing or
// empty file answers false.
bool findInstalledApplication(const char* registryPath, const char* name, RefString* directory,
                              RefString* command);

// The action-log path of a registered application, taken from the "-log="
// argument of its last uninstall command, into `buffer` of `size` bytes.
// An absolute path answers true; a relative one is resolved against the
// uninstaller's "uninstall/" directory and answers whether that file exists.
// False when the registry is empty or holds no uninstall command for `name`.
// Throws GenericError with the message:
//   "ERROR: Invalid logfile parameter"                  null buffer or size <= 0
//   "ERROR: Unable to open app installations collection file"
//   "ERROR: Missing log file arguement in installsfile."
//   "ERROR: Old format of uninstall string - no uninstall directory"
//   "ERROR: The action log path of <name> does not fit in <n> characters"
// The last one replaces a cut path: a cut path names another file, and the
// caller would read it as the application's action log.
bool getInstalledApplicationLogFile(const char* registryPath, const char* name, char* buffer, int32_t size);

// Appends the application's lines (an optional "#" comment line first) to
// the registry, creating its missing directories (mode 0755) and, for a new
// file, the two comment lines and the empty line. Refused (false, nothing
// written): a null or empty name, a name holding '=', any value holding CR
// or LF, a line longer than kRegistryLineLimit characters with its LF. False
// also when the directories or the file cannot be written.
bool writeInstalledApplication(const char* registryPath, const char* name, const char* directory,
                               const char* command, const char* comment = nullptr);

// Removes every line (comments excepted) whose name is `name`. True when at
// least one line was removed; false for a missing file, when nothing matched,
// or when the new registry cannot be written (the old one then stays whole).
bool removeInstalledApplication(const char* registryPath, const char* name);

// One installer at a time: an exclusive lock (flock) on the file
// `registryPath` + ".lock", beside the registry of installations, held until
// the process ends; a second call answers at once. The programs the
// installer waits for inherit the lock's descriptor, named to them by
// ZYNDO_INSTALLER_LOCK_FD: an installer among them shares the lock after it
// checked that the descriptor is that lock file and that it holds the lock
// through it. Nothing else in the environment skips the lock. Waits up to
// `waitMilliseconds` for another installer to finish; false with `reason`
// when it did not (nothing is changed then). A lock file that cannot be
// opened (a folder the process cannot write to) is no lock: true.
[[nodiscard]] bool lockInstallations(const char* registryPath, int32_t waitMilliseconds, std::string& reason);

class Installer;

// The registry of installations `installer` registers its product in.
RefString installsRegistryOf(Installer& installer);

// lockInstallations for the registry of installations of `installer`,
// waiting a short time (10 seconds). The error (context "lockInstallations",
// code -1) carries the reason.
[[nodiscard]] ErrorChain lockInstallationsOf(Installer& installer);
