/*
 * Keeps a running byte total for each tracked destination variable and sets those totals against
 * the free space of the volumes. Loading has an order: tracked variables first, then file-set
 * conditions, then files, because addFileEntry turns away a file whose variable is not yet tracked
 * and reads its set's condition at once. After that, onVariableChanged either stores a new
 * directory or sends the dependent files through reevaluate, where the totals change.
 * evaluateDiskSpace reads the totals, groups destinations by shared leading directory and asks
 * statvfs through getDiskFreeSpace.
 */
#include "installer/core/disk_space.h"

#include <sys/statvfs.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/paths.h"

namespace {

// The text between the first '[' and the next ']'; false when either is
// missing.
bool firstReference(std::string_view text, std::string_view& name) {
    const size_t open = text.find('[');
    if (open == std::string_view::npos) return false;
    const size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return false;
    // "[DIR]/bin" gives DIR. The result is a view into `text`, so it is usable only while that
    // text lives; on a false return `name` is left as it was.
    name = text.substr(open + 1, close - open - 1);
    return true;
}

// Calls `visit(name)` for every "[name]" of a condition, in order; a '['
// without a closing ']' ends the scan.
template <class Visit>
void forEachReference(std::string_view text, Visit&& visit) {
    size_t position = 0;
    for (;;) {
        const size_t open = text.find('[', position);
        if (open == std::string_view::npos) return;
        const size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos) return;
        visit(text.substr(open + 1, close - open - 1));
        // Scanning resumes after the closing bracket, so "[A] and [B]" visits A, then B. A second
        // '[' before the ']' belongs to the name: "[a[b]" visits "a[b".
        position = close + 1;
    }
}

// Equal when both are missing, or both present with the same bytes.
bool sameValue(const RefString& last, const char* value) {
    // The null test comes first so that a variable without a value and one with an empty value
    // count as different, and a change between the two is noticed.
    if (last.isNull() || value == nullptr) return last.isNull() && value == nullptr;
    return last.view() == std::string_view(value);
}

}  // namespace

DiskSpaceEvaluator::DiskSpaceEvaluator() = default;
DiskSpaceEvaluator::~DiskSpaceEvaluator() = default;

void DiskSpaceEvaluator::trackVariable(const char* name) {
    if (name == nullptr) return;
    tracked_.findOrInsert(name);
}

void DiskSpaceEvaluator::addFileSetConditionText(const char* condition) {
    // A null condition still takes a place in the list; skipping it would shift the index of each
    // later file set.
    fileSetConditions_.append(RefString(condition ? condition : ""));
}

int32_t DiskSpaceEvaluator::addFileEntry(int64_t size, const char* destination, const char* condition,
                                         int32_t fileSetIndex) {
    std::string_view name;
    // The first reference alone decides where the bytes go: a file for "[A]/[B]" is counted under
    // A, and a change of B does not re-evaluate it.
    if (destination == nullptr || !firstReference(destination, name)) return -1;
    if (!tracked_.contains(name)) return -1;

    // The count before the append is the new file's index, which the dependency lists store below.
    const int32_t index = files_.count();
    DiskSpaceFile entry;
    entry.fileSetIndex = fileSetIndex;
    entry.size = size;
    entry.condition = RefString(condition ? condition : "");
    entry.destinationVariable = RefString(name);
    entry.destination = RefString(destination);
    files_.append(std::move(entry));

    bool namesVariable = false;
    const auto index_ = [&](std::string_view variable) {
        // The entry is created for the first file that names the variable and reused for later
        // ones. A variable named twice lists the file twice, which does no harm: the second
        // reevaluate finds the flag unchanged and returns.
        dependencies_.findOrInsert(variable, DependentFiles());
        dependencies_.get(variable)->fileIndices.append(index);
        namesVariable = true;
    };
    forEachReference(files_[index].condition.view(), index_);
    // An index outside the list, such as -1, means that no set condition applies; reevaluate makes
    // the same test. The set's condition must already be in the list here, or its variables are
    // not indexed for this file.
    if (fileSetIndex >= 0 && fileSetIndex < fileSetConditions_.count()) {
        forEachReference(fileSetConditions_[fileSetIndex].view(), index_);
    }
    // No variable change will ever reach this file: settle it now.
    if (!namesVariable) reevaluate(index);
    return 0;
}

bool DiskSpaceEvaluator::isTracked(const char* name) const {
    if (name == nullptr) return false;
    // A variable used only in conditions counts too, because changing it can move file sizes
    // between counted and not counted.
    return tracked_.contains(name) || dependencies_.contains(name);
}

const DiskSpaceFile* DiskSpaceEvaluator::file(int32_t index) const {
    if (index < 0 || index >= files_.count()) return nullptr;
    return &files_[index];
}

int64_t DiskSpaceEvaluator::trackedBytes(const char* name) const {
    const TrackedDestination* destination = tracked_.get(name);
    return destination ? destination->totalBytes : -1;
}

RefString DiskSpaceEvaluator::trackedValue(const char* name) const {
    const TrackedDestination* destination = tracked_.get(name);
    return destination ? destination->currentValue : RefString();
}

// Brings one file's share of its destination's total in line with its conditions. The total moves
// only when the flag flips: a 500-byte file going from 0 to 1 adds 500, going back takes 500 off,
// and a repeated call with the same answer does nothing.
void DiskSpaceEvaluator::reevaluate(int32_t fileIndex) {
    DiskSpaceFile& entry = files_[fileIndex];
    static const RefString kNoCondition("");
    const RefString& setCondition = entry.fileSetIndex >= 0 && entry.fileSetIndex < fileSetConditions_.count()
                                        ? fileSetConditions_[entry.fileSetIndex]
                                        : kNoCondition;
    // An evaluation error (-1) counts as true, as a non-zero answer does.
    const int32_t included = evaluateCondition(entry.condition) != 0 && evaluateCondition(setCondition) != 0;
    if (included == entry.included) return;
    entry.included = included;
    // addFileEntry accepted the file only after finding this name in tracked_, so the lookup meets
    // an existing entry.
    TrackedDestination& destination = tracked_[entry.destinationVariable.view()];
    destination.totalBytes += included ? entry.size : -entry.size;
}

ErrorChain DiskSpaceEvaluator::onVariableChanged(const char* name, const char* value) {
    if (name == nullptr) return {};
    if (TrackedDestination* destination = tracked_.get(name)) {
        // A new directory leaves totalBytes alone, since files are counted by destination variable
        // and not by path.
        const RefString normalised = normalizePath(value ? value : "");
        if (destination->currentValue.view() != normalised.view() ||
            destination->currentValue.isNull() != normalised.isNull()) {
            destination->currentValue = normalised;
        }
        return {};
    }
    DependentFiles* dependent = dependencies_.get(name);
    if (dependent == nullptr || sameValue(dependent->lastValue, value)) return {};
    // The value is kept only to detect the next change. The conditions are evaluated through the
    // installer's variable store, so the store must hold the new value before this method is
    // called.
    dependent->lastValue = value ? RefString(value) : RefString();
    // The list is copied: re-evaluating may add destination entries, which
    // can move the buckets of the other map but never this one's; the copy
    // keeps the loop independent of either.
    const DynArray<int32_t> indices = dependent->fileIndices;
    for (int32_t fileIndex : indices) reevaluate(fileIndex);
    return {};
}

// Works in two passes. The first resolves each name to a directory and stops at the first bad one,
// before any result is written; the second merges directories into groups and measures each group
// once.
bool DiskSpaceEvaluator::evaluateDiskSpace(const DynArray<RefString>& names, DynArray<DiskSpaceInfo>& out,
                                           ErrorChain& err) {
    static const char* const context = "evaluateDiskSpace";
    out.clear();
    struct Kept {
        RefString directory;
        int64_t bytes = 0;
        bool grouped = false;
    };
    DynArray<Kept> kept;
    for (const RefString& name : names) {
        const TrackedDestination* destination = tracked_.get(name.view());
        if (destination == nullptr) {
            makeError(err, context, -1, "The destination variable \"%s\" is not from the tracked variables",
                      name.c_str());
            return false;
        }
        RefString directory = destination->currentValue;
        // The last reported directory wins; the variable store is asked only when there is none.
        if (directory.empty()) directory = currentDirectoryOf(name.c_str());
        if (directory.empty()) {
            makeError(err, context, -1,
                      "Could not get free disk space from an empty directory with variable name \"%s\"",
                      name.c_str());
            return false;
        }
        // Checked for each destination before grouping, so that the error names the directory at
        // fault and not a shortened common prefix.
        if (findExistingParent(directory.c_str()).empty()) {
            makeError(err, context, -1, "Could not get free disk space from invalid directory name \"%s\"",
                      directory.c_str());
            return false;
        }
        kept.append(Kept{directory, destination->totalBytes, false});
    }

    // Each entry not yet taken starts a group and collects the later ones that share a directory
    // with it. With /opt/app at 300 bytes, /opt/data at 200 and /var/x at 50, the first group
    // becomes /opt with 500; /var/x shares only the root and forms its own.
    for (int32_t i = 0; i < kept.count(); ++i) {
        if (kept[i].grouped) continue;
        kept[i].grouped = true;
        RefString groupDirectory = kept[i].directory;
        int64_t groupBytes = kept[i].bytes;
        for (int32_t j = i + 1; j < kept.count(); ++j) {
            if (kept[j].grouped) continue;
            RefString common = commonPathPrefix(groupDirectory.c_str(), kept[j].directory.c_str());
            if (common.empty()) continue;
            kept[j].grouped = true;
            // The group directory shrinks as members join: /opt/a/x and /opt/a/y give /opt/a, and
            // /opt/b then makes it /opt. Entries passed over earlier need no second look, because
            // a path that shares nothing with the longer directory shares nothing with its prefix.
            groupDirectory = common;
            groupBytes += kept[j].bytes;
        }
        // A group that needs no bytes is left out and its volume is not queried, so a successful
        // call can return an empty list.
        if (groupBytes <= 0) continue;
        int64_t freeBytes = 0;
        ErrorChain inner;
        if (!getDiskFreeSpace(groupDirectory.c_str(), freeBytes, inner)) {
            // Drops the groups already appended, so that a failure does not leave a partial
            // result.
            out.clear();
            makeError(err, context, -1, "Could not get the free disk space of \"%s\" directory",
                      groupDirectory.c_str());
            return false;
        }
        out.append(DiskSpaceInfo{groupDirectory, groupBytes, freeBytes});
    }
    return true;
}

RefString findExistingParent(const char* path) {
    if (path == nullptr || *path == '\0') return RefString();
    std::string candidate(path);
    // Cuts one component per round: if only /opt exists, "/opt/app/bin" is tried as such, then as
    // /opt/app, then as /opt. A relative path runs out of slashes and gives null.
    for (;;) {
        if (pathExists(candidate.c_str())) return RefString(std::string_view(candidate));
        const size_t slash = candidate.find_last_of('/');
        if (slash == std::string::npos) return RefString();
        if (slash == 0) {
            // Only the root is left, and the root always exists.
            return candidate.size() > 1 ? RefString("/") : RefString();
        }
        candidate.resize(slash);
    }
}

bool getDiskFreeSpace(const char* directory, int64_t& freeBytes, ErrorChain& err) {
    static const char* const context = "getDiskFreeSpace";
    // statvfs fails on a path that does not exist, and an installation directory often does not
    // exist yet, so the nearest existing ancestor stands for the volume.
    const RefString parent = findExistingParent(directory);
    if (parent.empty()) {
        makeError(err, context, -1, "There is no parent directory of the chosen \"%s\" directory that exists",
                  directory ? directory : "");
        return false;
    }
    struct statvfs info {};
    if (::statvfs(parent.c_str(), &info) != 0) {
        makeError(err, context, -1, "Could not get the free disk space in directory: \"%s\"", parent.c_str());
        return false;
    }
    // Blocks are counted in fragments of f_frsize bytes; f_bsize is only the
    // preferred I/O size and may differ.
    freeBytes = static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
    return true;
}

RefString commonPathPrefix(const char* a, const char* b) {
    if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') return RefString();
    const RefString first = normalizePath(a);
    const RefString second = normalizePath(b);
    const std::string_view x = first.view();
    const std::string_view y = second.view();
    if (x.empty() || y.empty()) return RefString();
    if (x == y) return first;
    const size_t shorter = std::min(x.size(), y.size());
    size_t differ = 0;
    while (differ < shorter && x[differ] == y[differ]) ++differ;
    if (differ == shorter) {
        // One is a leading part of the other: whole only at a component boundary.
        const std::string_view longer = x.size() > y.size() ? x : y;
        // /opt/app against /opt/app/sub has '/' at index 8 and gives /opt/app; against /opt/app2
        // it has '2' there and falls through to the loop. The index is in range because equal
        // paths have already returned.
        if (longer[shorter] == '/' && !(shorter == 1 && x[0] == '/')) return RefString(longer.substr(0, shorter));
    }
    // Walks back from the byte before the difference to the last shared slash: /opt/app and
    // /opt/app2 start at index 7 and stop at 4, giving /opt. Index 0 is not tested, so paths that
    // share only the root give null.
    for (size_t p = differ; p-- > 1;) {
        if (x[p] == '/') return RefString(x.substr(0, p));
    }
    return RefString();
}
