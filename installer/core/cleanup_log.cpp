/*
 * Keeps four lists of leftover entries in memory and converts them to and from a text file with
 * one entry per line. Adding and reading append at the end and clear a shared sorted flag; merging
 * and writing sort first, because the union needs ordered lists and the file is kept free of
 * duplicates. Reading adds to what is already held instead of replacing it, so a caller that wants
 * only the file's content must start from empty lists. Writing builds the whole text in memory and
 * hands it over in one call.
 */
#include "installer/core/cleanup_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "installer/core/durable_replace.h"
#include "installer/core/original_user.h"
#include "installer/core/path_safety.h"

namespace {

constexpr int32_t kCleanupGrowStep = 100;
// Indexed by kind. The unknown kind has no word, so loops that use this table start at
// kCleanupFile.
constexpr const char* kKindWords[kCleanupKindCount] = {nullptr, "FILE", "DIR", "ENV"};


// A null entry sorts first; the rest by byte order.
bool entryLess(const RefString& a, const RefString& b) {
    if (a.isNull() != b.isNull()) return a.isNull();
    return a.view() < b.view();
}
// Tells a null entry from an empty one just as entryLess does. The two must agree, since
// std::unique compares only neighbours in the order that the sort produced.
bool entryEqual(const RefString& a, const RefString& b) { return a.isNull() == b.isNull() && a.view() == b.view(); }

// std::unique moves the survivors to the front: "b", "a", "b" is sorted to "a", "b", "b", two
// entries are kept, and the third slot is released and cut off.
void sortUnique(DynArray<RefString>& list) {
    std::sort(list.begin(), list.end(), entryLess);
    RefString* end = std::unique(list.begin(), list.end(), entryEqual);
    int32_t kept = static_cast<int32_t>(end - list.begin());
    // Shrinking keeps the dropped elements in storage: release their text now.
    for (int32_t i = kept; i < list.count(); ++i) list[i].release();
    list.resize(kept);
}

// A fixed ASCII set, so bytes above 0x7F in a path are not taken for spaces, whatever the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's text; in readFrom it is valid only until the next getline
// reuses the buffer.
std::string_view trim(std::string_view line) {
    while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

CleanupLog::CleanupLog(bool systemWide) : systemWide_(systemWide) {
    for (auto& list : lists_) list.setGrowStep(kCleanupGrowStep);
}

CleanupLog::~CleanupLog() { clearLists(); }

void CleanupLog::reset() {
    for (auto& list : lists_) {
        for (auto& entry : list) entry.release();
        list.resize(0);
    }
    // Empty lists are trivially in order, so a sort that follows returns at once.
    sorted_ = true;
}

void CleanupLog::clearLists() {
    for (auto& list : lists_) list.destroy();
}

bool CleanupLog::add(int32_t kind, const char* text) {
    if (text == nullptr) return true;
    if (holdsLineBreak(text)) return false;
    lists_[kind].append(RefString(text));
    // sort() returns early while the flag is set; without this line a new entry would stay out of
    // order and could reach the file twice.
    sorted_ = false;
    return true;
}

bool CleanupLog::addUnknown(const char* text) { return add(kCleanupUnknown, text); }
bool CleanupLog::addFile(const char* text) { return add(kCleanupFile, text); }
bool CleanupLog::addDir(const char* text) { return add(kCleanupDir, text); }
bool CleanupLog::addEnv(const char* text) { return add(kCleanupEnv, text); }

void CleanupLog::remove(int32_t kind, const char* text) {
    if (text == nullptr) return;
    DynArray<RefString>& list = lists_[kind];
    std::string_view wanted(text);
    for (int32_t i = 0; i < list.count(); ++i) {
        if (!list[i].isNull() && list[i].view() == wanted) {
            // Closes the gap by moving the later entries down one place. When the match is the
            // last entry, the loop does nothing and the release below frees the match itself.
            for (int32_t j = i + 1; j < list.count(); ++j) list[j - 1] = std::move(list[j]);
            list.back().release();
            list.resize(list.count() - 1);
            return;  // removing keeps the order, so a sorted log stays sorted
        }
    }
}

void CleanupLog::removeFile(const char* text) { remove(kCleanupFile, text); }
void CleanupLog::removeDir(const char* text) { remove(kCleanupDir, text); }
void CleanupLog::removeEnv(const char* text) { remove(kCleanupEnv, text); }

const DynArray<RefString>& CleanupLog::list(int32_t kind) const { return lists_[kind]; }

void CleanupLog::sort() {
    if (sorted_) return;
    for (auto& list : lists_) sortUnique(list);
    sorted_ = true;
}

void CleanupLog::merge(CleanupLog& other) {
    // std::set_union needs both ranges ordered by entryLess. As sorting also removes duplicates,
    // an entry held by both logs comes out once: "a", "c" and "b", "c" give "a", "b", "c".
    sort();
    other.sort();
    for (int32_t kind = 0; kind < kCleanupKindCount; ++kind) {
        const DynArray<RefString>& mine = lists_[kind];
        const DynArray<RefString>& theirs = other.lists_[kind];
        std::vector<RefString> merged;
        merged.reserve(static_cast<size_t>(mine.count()) + static_cast<size_t>(theirs.count()));
        std::set_union(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(merged),
                       entryLess);
        DynArray<RefString> result(kCleanupGrowStep);
        result.resize(static_cast<int32_t>(merged.size()));
        for (size_t i = 0; i < merged.size(); ++i) result[static_cast<int32_t>(i)] = std::move(merged[i]);
        lists_[kind] = std::move(result);
    }
    sorted_ = true;
}

int CleanupLog::read() {
    RefString path = getCleanupLogPath(systemWide_);
    return readFrom(path.c_str());
}

int CleanupLog::write() {
    RefString path = getCleanupLogPath(systemWide_);
    return writeTo(path.c_str());
}

int CleanupLog::readFrom(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    // As root, read through the descriptor that was checked: a log another
    // user could have written would name what root deletes.
    ErrorChain refusal;
    int fd = -1;
    if (!openRecordForReading(refusal, "cleanup log", path, true, fd) || fd < 0) return -1;
    FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        ::close(fd);
        return -1;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    // Whole lines, however long: a cut line would split into an entry and a
    // bogus unrecognised remainder.
    bool failed = false;
    while ((length = ::getline(&line, &capacity, file)) >= 0) {
        if (std::memchr(line, '\0', static_cast<size_t>(length)) != nullptr) {
            // An entry cut at the NUL would name another path (a folder above
            // the one recorded) for the cleanup to delete.
            failed = true;
            break;
        }
        std::string_view text = trim(std::string_view(line, static_cast<size_t>(length)));
        if (text.empty()) continue;
        int32_t kind = kCleanupUnknown;
        for (int32_t k = kCleanupFile; k < kCleanupKindCount; ++k) {
            if (text.starts_with(kKindWords[k])) {
                kind = k;
                break;
            }
        }
        if (kind == kCleanupUnknown) {
            lists_[kCleanupUnknown].append(RefString(text));
            sorted_ = false;
            continue;
        }
        // The entry is everything after the first run of tabs, so a later tab belongs to it:
        // "FILE", TAB, "/a", TAB, "b" gives the path "/a", TAB, "b".
        size_t tab = text.find('\t');
        // Trimming also strips the tab of a line that has nothing after it, so a kind word
        // standing alone ends here and is dropped.
        if (tab == std::string_view::npos) continue;
        std::string_view entry = text.substr(tab);
        while (!entry.empty() && entry.front() == '\t') entry.remove_prefix(1);
        if (entry.empty()) continue;
        lists_[kind].append(RefString(entry));
        sorted_ = false;
    }
    // getline returns -1 both at the end of the file and on a read error; ferror tells the two
    // apart.
    failed = failed || std::ferror(file) != 0;
    std::free(line);
    // Closes fd as well, which the stream took over at fdopen.
    std::fclose(file);
    if (failed) return -1;
    sort();
    return 0;
}

int CleanupLog::writeTo(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    RefString parent = getParentDirectory(path);
    if (!parent.empty() && !isDirectory(parent.c_str())) {
        // createDirectories makes every level up to the last separator.
        std::string withSeparator = parent.str() + "/";
        if (createDirectories(withSeparator.c_str()) != 0) return -1;
    }
    sort();
    std::string content;
    // The unknown list is left for the end: its lines are written as they stand, without a kind
    // word or tab.
    for (int32_t kind = kCleanupFile; kind < kCleanupKindCount; ++kind) {
        for (const RefString& entry : lists_[kind]) {
            content.append(kKindWords[kind]);
            content.push_back('\t');
            content.append(entry.view());
            content.push_back('\n');
        }
    }
    for (const RefString& entry : lists_[kCleanupUnknown]) {
        content.append(entry.view());
        content.push_back('\n');
    }
    ErrorChain err;
    return replaceFileKeepingAttributes(path, content, 0644, err) ? 0 : -1;
}

RefString getCleanupLogPath(bool systemWide) {
    if (systemWide) return RefString("/var/log/zyndo_installs_cleanup");
    const char* home = perUserRecordsHome();
    std::string base = (home != nullptr && *home != '\0') ? home : ".";
    // Drops one trailing slash, so "/home/u/" becomes "/home/u" before the rest is joined on. The
    // size test keeps a bare "/" from becoming empty.
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    return RefString(base + "/.Zyndo/zyndo_installs_cleanup");
}
