// Paths, files and directories: text operations on POSIX paths (normalising,
// joining, splitting, comparing, separator clean-up), the check that a
// relative path stays inside a root, directory creation, renaming, wildcard
// listings, the text of an errno value, and the process's clocks.
//
// Paths are 8-bit texts with '/' as separator; a few operations also accept
// '\\' on input, as each says. Text results are RefStrings; an empty result
// is a null handle (a null handle reads as ""). Fallible operations take an
// ErrorChain& and leave it empty on success.
//
// Called from everywhere: the payload managers join and check entry paths,
// the installer builds its file names, the file-system utilities and the
// installing run create directories, list and move files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "foundation/refstring.h"

// ---------------------------------------------------------------------------
// Path texts (never fail; an allocation failure gives the empty text)

// Every run of '/' collapsed to one, then dot segments resolved
// (resolveDotSegments). "" gives "". Examples: "/a//b/./c/" -> "/a/b/c",
// "/a/b/../c" -> "/a/c", "ab/../c" -> "c", "../a" stays, "/a/.." -> "" (an
// absolute path that resolves to the root gives the empty text; "/" alone
// stays "/").
RefString normalizePath(std::string_view path);

// Resolves "." and ".." segments in place on a path whose runs of '/' are
// already collapsed: a leading "./" stays; "." segments go; ".." removes
// itself and the segment before it; ".." directly under the root is dropped;
// leading ".." of a relative path stay; a trailing '/' goes (not from "/").
void resolveDotSegments(RefString& path);

// base + '/' + part, both normalised, dot segments resolved once more.
// Empty base: the normalised part; empty part: the normalised base.
// Onto the root: "/" + "x" -> "/x".
// An absolute part REPLACES the base ("/usr" + "/etc" -> "/etc"), and ".."
// may climb out of the base ("/usr" + "../lib" -> "/lib"): joinPath never
// confines. Use joinPathInsideRoot for names that come from a payload, a
// description, an answers file or a log.
RefString joinPath(std::string_view base, std::string_view part);

// The normalised path cut before its last '/'; "" when it has none, and ""
// for a path whose only '/' is the first character ("/a" -> "").
RefString getParentDirectory(std::string_view path);

// The text after the last '/' of the normalised path (the whole path when it
// has none).
RefString getFileName(std::string_view path);

// The text after the last '.' of getFileName; "" when there is no '.'
// (".profile" -> "profile", "dir.d/file" -> "").
RefString getFileExtension(std::string_view path);

// Compares normalised texts, case-sensitive. A null argument equals only
// null; an empty one only empty.
bool pathsEqual(const char* a, const char* b);

// True when the path begins with '/' or with two backslashes. Null, empty
// and a single leading backslash are not absolute.
bool isAbsolutePath(const char* path);
bool isAbsolutePath(std::string_view path);

// Appends `component` to the NUL-terminated text in `buffer` (of `size`
// bytes), inserting a '/' when the text is not empty and does not end in one;
// a leading '/' of the component is skipped. The result is cut to the buffer
// and always terminated. Nothing happens for size <= 0 or when the buffer
// holds no NUL within `size`.
void appendPathComponent(char* buffer, const char* component, int32_t size);

// Reduces every run of '/' and '\\' in place to its last character.
void collapseSeparators(char* buffer);

// Removes trailing '/' but keeps at least one character ("//" -> "/").
// Nothing when the buffer holds no NUL within `size`.
void stripTrailingSeparator(char* buffer, int32_t size);

// Trims blanks (" \t\n\v\f\r") at both ends, turns '\\' into '/', collapses
// runs of '/' after the first character (a leading "//" stays) and removes
// blanks directly before a '/'. Answers how many characters were changed or
// removed; 0 for null or "".
int32_t cleanPath(char* buffer);

// Turns every '/' and '\\' into `separator` ('/' when 0), then collapses runs
// of it after the first character. Answers changed + removed characters.
int32_t convertSeparators(char* buffer, char separator);

// ---------------------------------------------------------------------------
// Confinement: names from outside input must stay under their root.

// Lexical check of a relative name (from a payload, a description, a log):
// true when it is not empty, not absolute ('/' or '\\' first), holds no NUL
// and no ".." climbs above its start. '\\' counts as a separator here too, so
// "a\\..\\..\\x" is refused like "a/../../x".
bool isRelativePathInside(std::string_view relative);

// Joins `relative` under `root` for writing or removing: fails (context
// "joinPathInsideRoot", code -1) unless isRelativePathInside holds, and fails
// when a directory on the way that already exists under the root is a
// symbolic link or not a directory (code ELOOP / ENOTDIR), so nothing can be
// redirected outside the root. The last component itself is not examined:
// callers replace it by rename or remove it with unlink, neither of which
// follows a link. On success `out` is the normalised joined path.
[[nodiscard]] bool joinPathInsideRoot(std::string_view root, std::string_view relative, RefString& out,
                                      ErrorChain& err);

// ---------------------------------------------------------------------------
// File system

// stat() succeeds (any kind of entry; links are followed).
bool pathExists(const char* path);
// stat() succeeds and the entry is a directory.
bool isDirectory(const char* path);

// fopen() with close-on-exec ("e" is added to `mode`). Null on failure
// (errno set).
FILE* openCFile(const char* path, const char* mode);

// The working directory; "" when it cannot be read.
RefString getCurrentDirectory();

// The mode of the directories createPath makes when the caller names none.
// The mode is applied exactly (the umask does not narrow it).
constexpr mode_t kDefaultDirectoryMode = 0755;

// The longest path createPath accepts; longer paths are refused rather than
// cut, since a cut path can name a different, existing directory.
constexpr int32_t kMaxCreatePathLength = 1023;

// Creates every missing directory of `path`, the last component included.
// Directories that exist (also through a symbolic link) are left as they are;
// new ones get `mode` exactly. A directory another process creates meanwhile
// counts as created. Errors (context "createPathImpl"):
//  -1 "Empty string argument" for an empty path;
//  ENAMETOOLONG when the path is longer than kMaxCreatePathLength;
//  17 "<prefix>/ already exists, but is not a valid directory" when a prefix
//     is another kind of entry;
//  errno and "<prefix> <errnoToString>" when mkdir fails;
//  errno and "<prefix> was replaced while it was created: %s" when a
//     directory just made is no longer a directory (a link put in its
//     place): its mode is set through a descriptor opened without
//     following links, never by name.
// What was created before a failure stays.
[[nodiscard]] bool createPath(const char* path, ErrorChain& err, mode_t mode = kDefaultDirectoryMode);

// As createPath for the directories of a file path only: every prefix that
// ends in '/' ("/tmp/x/y/file" creates /tmp/x and /tmp/x/y).
[[nodiscard]] bool createParentPath(const char* path, ErrorChain& err, mode_t mode = kDefaultDirectoryMode);

// The common worker: includeLast decides whether the last component is made.
[[nodiscard]] bool createPathImpl(const char* path, bool includeLast, ErrorChain& err,
                                  mode_t mode = kDefaultDirectoryMode);

// rename(); on failure (context "moveFile") the code is errno and the message
// "'<from>' <errnoToString>". Nothing is copied (across file systems: EXDEV).
[[nodiscard]] bool moveFile(const char* from, const char* to, ErrorChain& err);

// "(<n>) <system message>" for a non-zero n, "(0) " for 0. Unknown numbers
// give the system's text for an unknown error.
RefString errnoToString(int errorNumber);
inline RefString errnoText(int errorNumber) { return errnoToString(errorNumber); }

// ---------------------------------------------------------------------------
// Wildcard lists

// The paths one glob() pattern matched, in glob's (sorted) order;
// directories end in '/', a leading '~' expands to a home directory, names
// that begin with '.' match only a pattern that spells the dot.
class GlobList {
public:
    GlobList() = default;
    explicit GlobList(const char* pattern) { (void)match(pattern); }

    // Empties the list, then matches. True when something matched; false
    // (and an empty list) when glob fails or nothing matched.
    bool match(const char* pattern);
    void clear() noexcept { items_.clear(); }
    bool isEmpty() const noexcept { return items_.empty(); }
    int32_t count() const noexcept { return static_cast<int32_t>(items_.size()); }
    // The path at a 0-based index; null outside 0..count-1. Valid until the
    // next match or clear.
    const char* item(int32_t index) const noexcept;

private:
    std::vector<std::string> items_;
};

// ---------------------------------------------------------------------------
// Clocks

// Local calendar time, as getLocalTime fills it.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;      // 1 to 12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;  // 0 to 1000: 999.5 ms and more round up to 1000
};

// Fills `out` from gettimeofday and localtime_r.
void getLocalTime(SystemTime& out);

// Milliseconds since the first call (which answers 0); 32-bit arithmetic, so
// differences stay right across a wrap.
int32_t getTickCountMs();

// Elapsed time on the monotonic clock. Units: 1 milliseconds, 2 microseconds,
// 3 nanoseconds; any other unit answers 0.
class PerfTimer {
public:
    PerfTimer() { start(); }
    // Reads the timebase and restarts.
    void start();
    // Time since the start in `unit`, truncated; restarts the timer.
    int64_t lap(int32_t unit);
    // Time since the start in `unit`, truncated; the timer keeps running.
    int64_t elapsed(int32_t unit) const;

private:
    double factor(int32_t unit) const;

    int64_t start_ = 0;
    int64_t last_ = 0;
    double toMilliseconds_ = 0;
    double toMicroseconds_ = 0;
    double toNanoseconds_ = 0;
};
