// The cleanup log: the machine-wide list of what installations of this
// installer left behind for a full cleanup to remove (files, directories,
// environment-variable names), gathered over every installation.
//
// The installing run collects entries in the Installer's CleanupLog, merges
// the file into it and writes the result back (updateCleanupLog); the cleanup
// operation and the CleanupDetails dialog read it (showCleanupDetails). Those
// two operations belong to the actions layer (installer/actions/
// cleanup_log_update.h); this header holds the record and its file.
//
// File format (8-bit text, lines ended by LF), in this order: "FILE" TAB path
// lines, "DIR" TAB path lines, "ENV" TAB name lines, then every line the
// reader did not recognise, whole. Each group is sorted by byte order and
// free of duplicates.
//
// Location: "/var/log/zyndo_installs_cleanup" for a system-wide (administrator)
// installer, else "$HOME/.Zyndo/zyndo_installs_cleanup" ("." without HOME).
//
// One object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/refstring.h"

// Indexes of CleanupLog::list.
constexpr int32_t kCleanupUnknown = 0;
constexpr int32_t kCleanupFile = 1;
constexpr int32_t kCleanupDir = 2;
constexpr int32_t kCleanupEnv = 3;
constexpr int32_t kCleanupKindCount = 4;

class CleanupLog {
public:
    // Empty lists, not sorted. `systemWide` selects the location (the
    // Installer passes its administrator flag).
    explicit CleanupLog(bool systemWide);
    ~CleanupLog();
    CleanupLog(const CleanupLog&) = delete;
    CleanupLog& operator=(const CleanupLog&) = delete;

    // Empties the four lists (keeping their storage) and marks the log sorted.
    void reset();
    // Releases every entry and the storage of the four lists.
    void clearLists();

    // Append a copy to the list of that kind and clear the sorted flag. A null
    // text is ignored (true). A text holding CR or LF is refused (false,
    // nothing added): it would become a line of another kind in the file.
    bool addUnknown(const char* text);
    bool addFile(const char* text);
    bool addDir(const char* text);
    bool addEnv(const char* text);

    // Remove the first entry equal to the text (byte comparison); nothing when
    // there is none or the text is null.
    void removeFile(const char* text);
    void removeDir(const char* text);
    void removeEnv(const char* text);

    // The list of a kind (kCleanupUnknown .. kCleanupEnv). An index out of
    // range is a programming error.
    const DynArray<RefString>& list(int32_t kind) const;

    // When not sorted: sorts each list by byte order and removes adjacent
    // duplicates; marks the log sorted.
    void sort();
    bool isSorted() const { return sorted_; }
    bool isSystemWide() const { return systemWide_; }

    // Sorts both logs, then makes each list of this log the sorted union of
    // both, without duplicates. `other` ends up sorted and otherwise unchanged.
    void merge(CleanupLog& other);

    // Adds the entries of the file at the log's location and sorts. 0, or -1
    // when the path is empty or the file cannot be opened or read, or holds
    // a NUL byte (the lines before it are kept, unsorted).
    int read();
    // Writes the sorted lists in the file format to the log's location,
    // creating its parent directory when missing. The file is replaced
    // through a temporary file and a rename, keeping an existing file's mode
    // and owner, so a failure leaves the old log whole. 0, or -1.
    int write();

    // read and write on an explicit path (tests, and callers that already
    // resolved the location).
    int readFrom(const char* path);
    int writeTo(const char* path);

private:
    bool add(int32_t kind, const char* text);
    void remove(int32_t kind, const char* text);

    DynArray<RefString> lists_[kCleanupKindCount];
    bool sorted_ = false;
    bool systemWide_ = false;
};

// The cleanup log's location for the given administrator flag (per user:
// under perUserRecordsHome()).
RefString getCleanupLogPath(bool systemWide);
