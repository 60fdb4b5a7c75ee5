// The installing run: copies every file of the description's file sets from
// the payload to its destination, records each change in the action log,
// saves every existing file it replaces in the backup archive, applies the
// post-copy steps (environment, INI files, file modifications, shortcuts,
// firewall, the AdditionalInstall run actions) and finally moves the action
// log and the backup archive to the paths the description names. In
// unpack-only mode the same run extracts the payload's files below the
// unpack directory and leaves the machine otherwise untouched.
//
// Callers: the controller's CopyProgress operation (install mode), the
// unpack-only start (startUnpackOnly) and the embedded-installation
// operation on a sub-installer.
//
// How one file reaches its target: the content goes to a temporary file in
// the target's directory and is renamed over the target, so a reader never
// sees a half-written file, a symbolic link at the target is replaced rather
// than followed, and a running program keeps its (now unlinked) image. A
// replaced file's mode and owner pass to the new one. An existing target that
// differs from the payload and whose file has BackupExisting is saved in the
// backup archive first; when that save fails the target is left untouched and
// the file counts as failed.
//
// Independent files are extracted, compared and written on the foundation's
// worker threads; everything that is ordered (action-log records, UI lines,
// progress, the cleanup log, the failure list) is produced on the calling
// thread in file order, so the results equal those of a one-thread run.
#pragma once

#include <cstdint>

#include "foundation/errors.h"
#include "foundation/stream.h"

class Installer;
class InstallerUI;

// The installing run on `installer` (install or unpack-only, by the
// installer's unpack flag). `ui` may be null: every UI call is then skipped.
// Answers 0 when no error was recorded, -1 otherwise (also when a temporary
// file for the action log or the backup archive cannot be obtained, before
// anything was written). Failures of single files never stop the run; they
// are logged, shown, added to the installer's failed-operations list and set
// the InstallError control variable (unless the UI ignores errors).
int32_t performInstallation(Installer& installer, InstallerUI* ui);

// Removes a file that a running program may hold: when the file is
// executable, the processes whose executable is that very file
// (/proc/<pid>/exe) are asked to end and waited for up to `timeoutMs`
// milliseconds (the UI's events processed meanwhile); then the file is
// removed. True when the removal succeeded.
bool removeBusyFile(Installer& installer, InstallerUI* ui, const char* path, int32_t timeoutMs);

// Appends `text` to the NUL-terminated text in `buffer` of `size` bytes, cut
// to what fits. Answers the number of characters appended plus one, 0 when
// the buffer was already full (or null arguments).
int32_t appendToBuffer(char* buffer, const char* text, int32_t size);

// Writes `size` bytes of `data` through `stream`. Error (context
// "WriteBuffer", code -1) "%i of %i bytes written" when fewer were written;
// a stream error is attached as its cause.
[[nodiscard]] ErrorChain writeAllBytes(PStream& stream, const void* data, int64_t size);
