// Checks that keep a root installer from being steered by a local user or
// by what an untrusted record holds: who may have changed a record the
// uninstall obeys, which symbolic links on the way to a destination may be
// followed, and which characters a path written into the action log must
// not hold.
//
// Callers: the installing run (header lines, records folders, file targets,
// destination directories held open, replaced files' owners), the readers of
// the records (action log and its journal, backup archive, saved
// description, cleanup log), the uninstall and the restore of saved files
// (records, deleted and restored paths). The checks only look at the file
// system and are safe from any thread; createDirectoriesNoFollow creates,
// readOriginalUserId reads the environment, HeldDirectories keeps
// descriptors open until released.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/errors.h"

class Installer;

// Whether `path` and every directory above it (after resolving links) belong
// to root and are writable by nobody else: no group other than root's and
// nobody else may write an entry, except in a sticky directory (like /tmp)
// when the entry below it belongs to root. With `leafMayBeMissing` what does
// not exist is checked through the nearest directory above it that does.
// False with `reason` naming the entry and why (its owner, or who may
// write it) otherwise.
bool isRootOnlyPath(const char* path, bool leafMayBeMissing, std::string& reason);

// A record the uninstall obeys (`what`: "action log", "backup archive",
// "installation description") at `path`. Run as root, refuses (context
// "checkRecordOwnership", code -1, message "FAILED: the <what> <path> ...
// <reason>") one that fails isRootOnlyPath: its owner, or whoever may write
// it or a directory above it, could have made root delete or run anything.
// A missing file passes when the directories above it are root's
// (`mayBeMissing`). Always true when not root.
[[nodiscard]] bool checkRecordOwnership(ErrorChain& err, const char* what, const char* path, bool mayBeMissing);

// Opens the record at the absolute `path` the way root may trust what it
// then reads: the walk starts at "/" and opens each level relative to the
// one above with O_NOFOLLOW, checking each directory it holds as
// isRootOnlyPath does (root's, writable by nobody else, a sticky one only
// above an entry of root's); a symbolic link is followed only when root owns
// it. The file itself must be a regular file of root's that nobody else may
// write (a directory with `directory`). Answers the descriptor that was
// checked (close-on-exec, read-only): read the record through it, not by
// name again. -1 otherwise, with `reason` naming the entry and why, and
// `missing` true when only a missing entry stopped the walk.
int openRootOnlyRecord(const char* path, bool directory, std::string& reason, bool& missing);

// The record `what` at `path`, opened for reading through the descriptor
// answered in `fd`. Run as root, through openRootOnlyRecord: one that fails
// it is refused as checkRecordOwnership refuses it (same context, code and
// message). Otherwise opened plainly. A missing file answers true with `fd`
// -1 when `mayBeMissing` (as root: when every folder above it that exists
// is root's); false with the system's reason otherwise.
[[nodiscard]] bool openRecordForReading(ErrorChain& err, const char* what, const char* path, bool mayBeMissing,
                                        int& fd);

// Reads the whole of the open file `fd` into `content`; false with errno set
// when a read fails.
[[nodiscard]] bool readWholeDescriptor(int fd, std::string& content);

// Run as root, the folders that will hold the records of an installation
// (the action log's and the backup archive's, as the description names them)
// must be ones no user other than root could write (isRootOnlyPath, a
// missing folder judged by the nearest one above it, a sticky folder of
// root's, where nobody else may replace root's files, by the one above it):
// records written there
// could be changed before a later run trusts them, and that run would then
// refuse them. False, with an "ERROR: ..." line in the debug log and a
// failed operation "FAILED: the folder <folder> of the <record> ..." naming
// the folder and why, otherwise. Always true when not root.
[[nodiscard]] bool checkRecordFolders(Installer& installer);

// Whether `text` holds a character that ends or splits an action-log line or
// record field (TAB, CR, LF): such a path cannot be recorded.
bool holdsRecordSeparator(std::string_view text);

// The two header lines of the action log (the saved description and the
// backup archive) and the log's own path, checked before anything is
// written: false (with an "ERROR: ..." line in the debug log and a failed
// operation) when one of them holds a CR or LF, which would split the
// header into records the uninstall obeys.
[[nodiscard]] bool checkRecordHeaderPaths(Installer& installer);

// Every symbolic link on the way to the directory `path` (each component,
// and each component of a link's target in turn) must be owned by root. A
// link another user planted, in a folder it may write or even in one it owns
// (an installation folder of theirs), could send root's writes or deletions
// anywhere. False with `reason` naming the link otherwise. Missing
// components end the walk (nothing to follow there).
bool checkDirectoryLinks(const char* path, std::string& reason);

// checkDirectoryLinks for the many directories of one run (the targets of an
// installation, the files an uninstall deletes), each level looked at once:
// a directory found safe is remembered, and below a remembered directory a
// level costs one lstat of its own. A level that is no link is reached as
// the full walk reaches it; a link (and a path holding "." or "..") goes
// through checkDirectoryLinks whole. Missing levels end the walk and are not
// remembered, so they are looked at again once they exist. What is
// remembered is trusted for the rest of the run, as a directory checked once
// before its files are written is. Used by one thread.
class DirectoryLinkChecks {
public:
    // checkDirectoryLinks(directory, reason) for an absolute `directory`
    // (trailing '/' allowed); true for anything else, as there.
    bool check(std::string_view directory, std::string& reason);

private:
    bool checkLevel(const std::string& directory, std::string& reason);

    std::unordered_set<std::string> safe_;  // existing directories found safe, without a trailing '/'
};

// The directories one run as root works in, held open: each is reached from
// a descriptor of the level above it (openat with O_NOFOLLOW | O_DIRECTORY),
// and a symbolic link on the way is followed only as checkDirectoryLinks
// follows one (owned by root),
// its target walked the same way. What is then created, replaced or deleted
// relative to a held descriptor stays in the directory that was checked,
// whatever link another user swaps in at its name afterwards. A level is
// opened once and kept for the levels below it, so a new directory costs
// about one openat and one fstatat. Used by one thread; the descriptors may
// be used by others while it holds them.
class HeldDirectories {
public:
    HeldDirectories() = default;
    HeldDirectories(const HeldDirectories&) = delete;
    HeldDirectories& operator=(const HeldDirectories&) = delete;
    ~HeldDirectories() { release(); }

    // The descriptor of the absolute `directory` (trailing '/' allowed),
    // valid until release(). -1 with `reason` set when a level cannot be
    // reached as above; `missing` then says whether only a missing level
    // stopped the walk (nothing to work on there), and `linkRefused` (when
    // given) whether a symbolic link that is not root's stopped it.
    int open(std::string_view directory, std::string& reason, bool& missing, bool* linkRefused = nullptr);

    // Closes the descriptor held for the absolute `directory` (trailing '/'
    // allowed), if any, and those of the directories below it: once that
    // directory is removed, a later open() walks to whatever stands at its
    // name then, instead of answering the removed one.
    void forget(std::string_view directory);

    // Closes every descriptor held.
    void release();

    size_t size() const { return held_.size(); }

private:
    std::unordered_map<std::string, int> held_;  // directory (no trailing '/') -> descriptor
};

// createDirectoriesEx for a root installer: creates the missing levels of
// the absolute `directory` up to its last '/' with mode 0755, counting them
// in `created`, but from the first level it makes on, each level is made
// with mkdirat in the descriptor of the one above and opened with
// O_NOFOLLOW | O_DIRECTORY, so a level another user swaps for a link while
// the levels are made is never followed (the existing levels above are
// vetted by checkDirectoryLinks). Answers 0, or -1 with `reason` set (the
// levels made before stay and are counted).
// `existingBase`, when not null, is a directory the caller knows exists and
// has vetted, a prefix of `directory` ending at one of its levels: the walk
// opens it as the kernel resolves it and starts there, so its levels are
// neither made nor looked at again.
int createDirectoriesNoFollow(const char* directory, int32_t& created, std::string& reason,
                              const char* existingBase = nullptr);

// The id of the user the installation is for (ZYNDO_INSTALL_ORIGINAL_UID,
// saved at start-up), or false when it is unset or not a plain number. A
// file root replaces keeps its old owner only when that is root or this
// user: any other owner could have planted the file at the target to be
// handed the new one. Reads the environment: call it before workers start.
bool readOriginalUserId(uid_t& user);
