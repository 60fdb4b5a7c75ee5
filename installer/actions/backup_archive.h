// The backup archive: one file holding copies of files with their full paths.
// The installing run adds every file it is about to overwrite, the integrated
// uninstall of a previous version every file it is about to delete; restoring
// writes the saved copies back (uninstall, revert). The path of an
// installation's archive is the second line of its action log.
//
// Format (integers little-endian, no gaps):
//   header  "Zyndo Software installer backup file.\n" and one NUL (39 bytes)
//   records u16 L (name length with its NUL, >= 2), the name and its NUL,
//           u64 content size, u32 check sum, the content
//   end     u16 1 and one NUL; bytes after it are ignored
// The check sum describes the content that belongs at the path after the
// operation that made the archive; the restore only replaces a file that is
// missing or still holds exactly that content, so later edits are kept.
//
// BackupArchive is the only writer and reader of the format, and
// computeBackupChecksum the only producer of its check sums. The archive is
// created 0600: it holds copies of system files. An object is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/errors.h"
#include "foundation/stream.h"
#include "installer/core/path_safety.h"

class ActionUI;
class PConsole;

// The 38 header characters (the file holds them and one NUL).
constexpr const char kBackupArchiveHeader[] = "Zyndo Software installer backup file.\n";
constexpr int32_t kBackupHeaderSize = 39;
// The reader's name buffer: a name of this many bytes (with its NUL) or more
// ends a restore with an error, so addFile refuses such names.
constexpr int32_t kBackupNameBuffer = 1560;

class BackupArchive : public PFileStream {
public:
    // Modes.
    static constexpr int32_t kClosed = 0;
    static constexpr int32_t kReading = 1;
    static constexpr int32_t kWriting = 2;

    BackupArchive() = default;
    // close(), then the stream goes.
    ~BackupArchive() override;

    // Starts a new archive at `path` (created 0600 or truncated). Only when
    // closed, else -1 with no change. A failed open leaves the archive in
    // writing mode with the sticky error set, so every addFile fails with
    // "There is a previous error" until close; -1. Otherwise writes the
    // header (a failure of that write is not reported here: the next
    // addFile or the restore finds it) and answers 0. With `exclusive` the
    // file must not exist yet (a link standing there is not followed: the
    // create fails).
    int create(const char* path, bool exclusive = false);

    // Appends the file at `path` (its name ends at the first NUL within
    // `capacity` bytes), read from `at` when given (the same file reached
    // through a folder the caller holds open, "/proc/self/fd/N/name"). Run
    // as root without `at`, the file is reached from a held descriptor of
    // its folder (HeldDirectories: no folder link another user planted is
    // followed, and a folder swapped for a link after it was reached is
    // not either). Either way a symbolic link at the file itself is read
    // through only when root owns it. `checksumGiven` 1: `checksum` is
    // written as given (the installing run passes the sum of the content it
    // is about to write); 0: the sum of the file on disk. A file that is itself a backup
    // archive is skipped with success. A missing file is recorded with size
    // 0. Errors (context "addFile", code -1): "Not in write mode", "There is
    // a previous error", "Error writing file name", "Error writing file
    // size", "Error writing check sum", "Error opening file", "Error copying
    // stream" (cause attached), "Copy stream mismatch: wanted %i bytes, read
    // %i, written %i", "File name of %i bytes is too long for the backup
    // archive" and, as root, "<path> is not read: <reason>" for a file
    // behind a link root does not follow (for these two nothing is written
    // and the archive stays usable). Every write
    // failure sets the sticky error and moves back to the record's start, so
    // close ends the archive right after the last good record.
    [[nodiscard]] ErrorChain addFile(const char* path, int32_t capacity, uint32_t checksum, int32_t checksumGiven,
                                     const char* at = nullptr);

    // Writing: writes the end record at the current position. Reading or
    // writing: closes the file. Then closed, sticky error cleared. Always 0;
    // harmless on a closed archive.
    int close();

    // Opens `path` for reading and checks the 39 header bytes. Only when
    // closed. -1 when the file cannot be opened (closed again), or when the
    // header cannot be read or differs (the archive then stays open for
    // reading; the caller closes it). 0: restoreAll may run.
    int open(const char* path);

    // Writes every saved file back, in archive order. A record whose file
    // exists with a check sum other than the saved one is left alone
    // ("Saved check sum different than existing one for %s; skipping", UI
    // "Left <path>"); a symbolic link at the path counts as such a changed
    // file and is never followed. Otherwise the content is written to a new
    // file beside the path, synced and renamed over it (0644 when missing,
    // with its missing parent directories; it takes the mode and owner of
    // the file it replaces), so a restore that stops midway never leaves a
    // half-written file: "Restored %s", UI "Restore <path>". Run as root,
    // each file is looked at, written and renamed relative to a held
    // descriptor of its folder (its missing folders made there one level at
    // a time), so a folder swapped for a link during the restore is never
    // followed; a file whose folder is reached through a link another user
    // planted is not restored ("FAILED to restore <path>: not followed:
    // ..."). A size-0 record creates a missing file empty. A record whose
    // file cannot be written is skipped (its data passed over), shown as
    // "FAILED to restore <path>", and makes the result -1 while the restore
    // goes on. 0 when the end record was reached and every record was
    // handled, and also when the archive ends without its end record inside
    // or right before a record (its writer stopped: the cut record's file
    // was never replaced, so the whole records are all there is to restore);
    // -1 on a read error, an over-long record name, or when not open for
    // reading; what was restored before stays restored. A failed record's
    // line names the step and the system's reason. Before it answers, the
    // folders of the files put back are synced, so that an archive removed
    // after a restore that answered 0 never held the only copy of a file;
    // a folder that cannot be synced makes the result -1.
    // `console` and `ui` may be null.
    int restoreAll(PConsole* console, ActionUI* ui);

    int32_t mode() const { return mode_; }
    bool hasStickyError() const { return stickyError_ != 0; }

private:
    // Where a saved file is reached for the *at calls: `directory` and
    // `leaf`, and `folder`, the prefix of a new file's path beside it.
    struct Location {
        int directory = -1;
        std::string leaf;
        std::string folder;
    };

    ErrorChain fail(const char* format, ...) ZYNDO_PRINTF(2, 3);
    // The place of the absolute `name`: as root its folder held (made,
    // level by level in the held level above, with `makeFolders`); else the
    // name itself from the working directory. False with `reason` (empty
    // when only a missing folder stopped it).
    bool locate(const char* name, bool makeFolders, Location& where, std::string& reason);
    // The saved file `name` (or `at`) opened for reading, or -1 when it
    // cannot be (a missing file); `refusal` set when root does not follow
    // the way to it.
    int openSaved(const std::string& name, const char* at, std::string& refusal);
    // A size-0 record: 1 when its missing file was created, 0 when there
    // was nothing to do, -1 when it failed (`reason` then says why when it
    // was not followed).
    int restoreEmptyRecord(const char* name, std::string& reason);
    bool restoreRecord(const char* name, uint64_t size, uint32_t saved, PConsole* console, const char*& uiVerb,
                       std::string& reason);

    int32_t mode_ = kClosed;
    int32_t stickyError_ = 0;
    int64_t recordStart_ = 0;
    // Run as root: the folders of the saved files, held open while the
    // archive is written or restored.
    HeldDirectories held_;
};

// The archive check sum of the file at `path`: the low 32 bits of its size,
// XOR every whole 32-bit little-endian word of its content, XOR each of its
// 1-3 trailing bytes. 0 for an empty file or one that cannot be opened; a
// read error ends the sum with the value reached.
uint32_t computeBackupChecksum(const char* path);
// The same rule over content in memory (the installing run sums the content
// it is about to write).
uint32_t computeBackupChecksum(const void* data, uint64_t size);

// Whether the file at `path` is itself a backup archive: its first line (at
// most 511 bytes) begins with the 38 header characters.
bool isBackupArchive(const char* path);
