// Pieces of the installing run shared by its source files (installing_run.cpp:
// preparation, post-copy steps and the placing of the records;
// installing_run_files.cpp: the file loop). Not a public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "installer/core/action_log.h"
#include "installer/actions/backup_archive.h"

class Installer;
class InstallerUI;
struct FileRecord;

// The state of one installing run.
struct InstallRun {
    Installer& installer;
    InstallerUI* ui = nullptr;
    bool unpackOnly = false;
    // Set by file failures; later or-ed with the post-copy step mask.
    int32_t errorFlag = 0;
    ActionLogConsole actionLog;
    BackupArchive archive;
    bool archiveCreated = false;
    // The records are written as a journal beside their final places
    // (interrupted_run.h).
    bool journal = false;
    // Unpack-only: the unpack directory (normalised and cleaned, without a
    // trailing '/') and the file-set filter (empty: every set).
    std::string unpackDirectory;
    std::unordered_set<std::string> filter;
    bool hasFilter = false;
    // One directory on each file system the run wrote to (device -> path),
    // synced once at the end of the run.
    std::unordered_map<uint64_t, std::string> fileSystems;

    InstallRun(Installer& owner, InstallerUI* userInterface) : installer(owner), ui(userInterface) {}
};

// The file loop: every file record from the payload to its destination, with
// its action-log records, backups, UI lines and progress. Runs on worker
// threads where the files are independent; `threadCount` 0 chooses the
// default, 1 runs everything on the calling thread.
void runFileLoop(InstallRun& run, int32_t threadCount = 0);

// Syncs every file system in `run.fileSystems` (syncfs), so that the
// installed files, the directories made and the records are on disk. False
// when one could not be synced (a full disk, an I/O error: what the run
// wrote may not be there); `reason` then names the folder and the system's
// reason.
[[nodiscard]] bool syncInstalledFileSystems(InstallRun& run, std::string& reason);

// Whether `path` (normalised) lies inside `root` (normalised, no trailing
// '/'): equal to it or below it.
bool isPathInside(const std::string& root, const std::string& path);

// Puts the temporary file `temporary` at `destination` (0600, synced): a
// rename, or a copy beside the destination renamed over it when the two lie
// on different file systems. A symbolic link at the destination is replaced.
// False with `reason` when neither worked; `temporary` then still exists.
bool placeRecordFile(const char* temporary, const char* destination, std::string& reason);
