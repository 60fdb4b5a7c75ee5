// The copy of the running installer that an install leaves behind as its
// uninstaller. A single-file installer carries the product's payload after
// its engine; the uninstall needs only the engine (it works from the action
// log, the backup archive and the saved description), so a copy of the
// running installer is written without the payload: the bytes before the
// payload base, with the start-up marker put back to its unpatched text.
//
// Called by the CopyFile run action for every copy it makes.
#pragma once

#include <string>

enum class EngineCopyResult {
    NotTheRunningInstaller,  // `source` is another file (or carries no payload): copy it as it is
    Copied,                  // the engine alone was written to `destination`
    Failed,                  // `reason` says why; `destination` is as it was
};

// When `source` is the file this process runs from (the same device and
// inode as /proc/self/exe, checked on the descriptor that is then read) and
// that file carries its payload at an absolute base, writes the engine part
// to `destination` the durable way (a temporary file beside it, synced and
// renamed over it; a link at `destination` is replaced, never followed). An
// existing file's mode (and, as root, owner) is kept; a new file is made
// executable as the umask allows. Anything else is NotTheRunningInstaller.
EngineCopyResult copyRunningEngine(const char* source, const char* destination, std::string& reason);
