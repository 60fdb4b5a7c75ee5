// Disk-space account of an installation: for each destination directory the
// dialogs show, how many bytes the selected files need and how many are free
// on the volume that will hold them.
//
// While the description is loaded the evaluator learns the destination
// variables to track (the description's DiskSpaceInfo element) and every
// file installed under one of them, with the variables its conditions name.
// As the user changes variables, the trigger engine reports each change
// (onVariableChanged) and the evaluator moves file sizes in and out of the
// destinations' totals, so a change costs one lookup plus one condition pair
// per file that names the variable. The disk-space fields ask for the
// evaluation of a list of destinations (evaluateDiskSpace): destinations
// that share a leading directory are summed together and the free space of
// their volume is taken once.
//
// The Installer owns one evaluator, builds it in its constructor and hands
// itself over with setInstaller; the evaluator uses the installer's variable
// store to evaluate conditions and expand destinations. One thread uses an
// evaluator at a time.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/hash_map.h"
#include "foundation/refstring.h"
#include "installer/core/file_sets.h"

class Installer;

// One entry of an evaluation's result.
struct DiskSpaceInfo {
    RefString directory;
    int64_t requiredBytes = 0;
    int64_t freeBytes = 0;
};

// One registered file.
struct DiskSpaceFile {
    int32_t included = 0;      // 1 while the size is counted in its destination's total
    int32_t fileSetIndex = 0;
    int64_t size = 0;
    RefString condition;            // the file's own condition
    RefString destinationVariable;  // the tracked variable its destination names
    RefString destination;          // the destination text, not expanded
};

// A tracked destination variable.
struct TrackedDestination {
    RefString currentValue;  // the normalised directory last reported; empty at first
    int64_t totalBytes = 0;
};

// The files whose conditions name one variable.
struct DependentFiles {
    RefString lastValue{""};  // null once a change reported no value
    DynArray<int32_t> fileIndices{100};
};

class DiskSpaceEvaluator {
public:
    // Empty lists and maps. Never fails.
    DiskSpaceEvaluator();
    ~DiskSpaceEvaluator();
    DiskSpaceEvaluator(const DiskSpaceEvaluator&) = delete;
    DiskSpaceEvaluator& operator=(const DiskSpaceEvaluator&) = delete;

    // ---- While the description is loaded ----

    // Records the owning installer (conditions and variables are read
    // through its variable store).
    void setInstaller(Installer* installer) { installer_ = installer; }

    // Adds a destination variable whose installed size is tracked (empty
    // value, 0 bytes); a name already tracked is kept as it is.
    void trackVariable(const char* name);

    // Appends the file set's condition; called once per file set in order,
    // so that the list index equals the file-set index. Always empty.
    ErrorChain addFileSetCondition(const FileSetRecord& fileSet);
    void addFileSetConditionText(const char* condition);

    // Registers a file when its destination names a tracked variable in
    // brackets (the first "[...]" of the text): 0 when registered, -1 when
    // not. Every bracketed reference in the file's condition and in its file
    // set's condition is indexed, so changes of those variables reach the
    // file. A file whose conditions name no variable at all can never be
    // reached that way: its conditions are evaluated once here and, when
    // they hold, its size counts from the start.
    int32_t addFile(const FileRecord& file, int32_t fileSetIndex);
    int32_t addFileEntry(int64_t size, const char* destination, const char* condition, int32_t fileSetIndex);

    // True when `name` is a tracked destination variable or a condition of
    // a tracked file names it.
    bool isTracked(const char* name) const;

    // ---- At run time ----

    // Reports a variable's new value (`value` null: the variable has none).
    // A tracked destination stores the value as a normalised path; a
    // variable that conditions name re-evaluates its files when the value
    // differs from the last one reported (null and "" differ), moving their
    // sizes in and out of their destinations' totals. Always empty.
    ErrorChain onVariableChanged(const char* name, const char* value);

    // Evaluates the destinations named by `names` into `out` (emptied
    // first). Errors (context "evaluateDiskSpace", code -1; `out` then
    // empty): a name that is not tracked, a destination without a
    // directory, a directory without an existing parent, a failure to read
    // the free space.
    [[nodiscard]] bool evaluateDiskSpace(const DynArray<RefString>& names, DynArray<DiskSpaceInfo>& out,
                                         ErrorChain& err);

    // Read access for the dialogs and tests.
    int32_t fileCount() const { return files_.count(); }
    const DiskSpaceFile* file(int32_t index) const;
    // The destination's total, or -1 when the name is not tracked.
    int64_t trackedBytes(const char* name) const;
    RefString trackedValue(const char* name) const;

private:
    void reevaluate(int32_t fileIndex);
    // Through the installer's variable store. evaluateCondition answers 1
    // for an empty condition and when no installer is set.
    int32_t evaluateCondition(const RefString& condition) const;
    // The variable's present value ("[name]" expanded), normalised; empty
    // when it has none or no installer is set.
    RefString currentDirectoryOf(const char* name) const;

    Installer* installer_ = nullptr;
    DynArray<DiskSpaceFile> files_{100};
    DynArray<RefString> fileSetConditions_{100};
    StringHashMap<TrackedDestination> tracked_;
    StringHashMap<DependentFiles> dependencies_;
};

// The path itself when it exists, else its nearest existing ancestor; "/"
// counts as existing. Empty for an empty or relative path none of whose
// ancestors exists.
RefString findExistingParent(const char* path);

// The free bytes (free blocks f_bfree times the fragment size f_frsize, as
// statvfs counts them) of the volume holding `directory` or its nearest
// existing parent. Errors (context "getDiskFreeSpace", code -1): no existing
// parent; statvfs failed.
[[nodiscard]] bool getDiskFreeSpace(const char* directory, int64_t& freeBytes, ErrorChain& err);

// The longest leading directory that two paths share, both normalised first,
// ending at a path-component boundary: /opt/app and /opt/app2 give /opt;
// equal paths give the path; /opt/app and /opt/app/sub give /opt/app.
// Null when either is empty or they share only the root (or nothing).
RefString commonPathPrefix(const char* a, const char* b);
