// Pieces of the revert shared by revert.cpp and integrated_uninstall.cpp, and
// reachable by their tests: the records of the dirs-backup file and the
// copies set aside with their mode and owner.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class Installer;

namespace revert_detail {

// One record of the dirs-backup file.
struct SavedEntry {
    char kind = 0;      // 'D' directory, 'F' file saved in the archive, 'L' symbolic link
    mode_t mode = 0;    // permission bits (07777)
    uid_t owner = 0;
    gid_t group = 0;
    std::string path;
    std::string target;  // 'L' only: the link's content
};

// Reads every record of the dirs-backup file at `path` (no link followed).
// False when it cannot be opened or a record is malformed; `entries` then
// holds the records before the bad one.
bool readSavedEntries(const char* path, std::vector<SavedEntry>& entries);

// Copies the regular file at `path` to a new temporary file of `installer`
// carrying the original's mode and owner; `copy` receives its path. False
// (nothing left behind) when the temporary file or the copy cannot be made.
bool copyAside(Installer& installer, const char* path, std::string& copy);

// Puts the content of `copy` back at `path` through the durable write
// (temporary file and rename: the file is wholly old or wholly new, a link at
// `path` is replaced, not followed; missing parent directories are created)
// and gives it the copy's mode and owner. False when any of it failed.
bool putBack(Installer& installer, const char* copy, const char* path);

}  // namespace revert_detail
