/*
 * Brings path texts to one normal form, joins, splits and compares them in that form, and adds
 * directory creation, renaming, globbing and time readings. The string functions mostly go through
 * normalized, which copies a path that is normal already and otherwise collapses runs of '/'
 * before it resolves the dot segments. The buffer functions edit the caller's memory in place and
 * build on convertSeparators and terminatorWithin. joinPathInsideRoot mixes both worlds: it counts
 * the depth of the name as text, then looks at the existing directories on the way. A PerfTimer
 * needs start before elapsed or lap, since start sets the factors both multiply by.
 */
#include "foundation/paths.h"
#include "foundation/test_hooks.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/system.h"

namespace {

// Compares plain characters, so neither the locale nor a negative char value (a byte from 0x80 up)
// can affect the answer.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An empty text becomes a default-constructed RefString, so a path that resolves to nothing and a
// missing result look alike to callers.
RefString toRefString(const std::string& text) {
    if (text.empty()) return RefString();
    return RefString(std::string_view(text));
}

// Every run of '/' collapsed to one.
std::string collapseSlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Looks at the last character written, not the last one read, so a run of any length
        // leaves one '/'. A backslash is an ordinary character here.
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

// Dot segments of a path whose runs of '/' are collapsed. The result keeps a
// leading "./" and the leading ".." of a relative path; ".." under the root
// is dropped; an absolute path that resolves to the root gives "" (only the
// root written alone stays "/").
std::string resolveDots(std::string_view path) {
    if (path.empty()) return {};
    if (path == "/") return "/";
    const bool absolute = path.front() == '/';
    // A lone "." does not count as a leading "./": it resolves to "", while "./" resolves to ".".
    const bool leadingDot = !absolute && path.size() >= 2 && path[0] == '.' && path[1] == '/';
    size_t position = absolute ? 1 : (leadingDot ? 2 : 0);

    // The segments are views into `path`, so its text must outlive this call; they are copied
    // once, when the result is put together.
    std::vector<std::string_view> kept;
    // After the last segment `position` becomes size + 1, which ends the loop. With a trailing '/'
    // it first equals size, giving one empty segment that is skipped.
    while (position <= path.size()) {
        size_t end = path.find('/', position);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(position, end - position);
        position = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // A ".." removes the name before it, but not an earlier ".." that had nothing to
            // remove. "a/../../b" drops "a", keeps the second ".." and gives "../b"; "/../b" gives
            // "/b".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(segment);
            }
            continue;
        }
        kept.push_back(segment);
    }

    if (kept.empty()) return leadingDot ? "." : "";
    std::string_view prefix = leadingDot ? "./" : (absolute ? "/" : "");
    // One character per segment covers the separators between them, with one to spare, so the
    // appends below need no second allocation.
    size_t total = prefix.size() + kept.size();
    for (const auto& segment : kept) total += segment.size();
    std::string out;
    out.reserve(total);
    out.append(prefix.data(), prefix.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out.push_back('/');
        out.append(kept[i].data(), kept[i].size());
    }
    return out;
}

// Whether normalizing `path` leaves it as it is: no run of '/', no "." or
// ".." segment, no '/' at its end (the root alone excepted). Most paths are,
// and are then copied rather than taken apart.
bool isNormal(std::string_view path) {
    if (path.empty() || path == "/") return true;
    // Tested first so that the loop below sees an empty segment only where two '/' meet.
    if (path.back() == '/') return false;
    size_t start = path.front() == '/' ? 1 : 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string normalized(std::string_view path) {
    if (isNormal(path)) return std::string(path);
    // The runs must go first, because resolveDots recognises the lone root by comparing with "/".
    // "//" collapses to "/" and stays the root; passed on as it is, it would resolve to "".
    return resolveDots(collapseSlashes(path));
}

// The offset of the NUL within `size` bytes, or -1 when there is none.
int32_t terminatorWithin(const char* buffer, int32_t size) {
    // The search is bounded by `size`, so a buffer without a NUL gives -1 instead of a read past
    // its end. Callers take -1 as "leave the buffer alone".
    if (!buffer || size <= 0) return -1;
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(size));
    return nul ? static_cast<int32_t>(static_cast<const char*>(nul) - buffer) : -1;
}

// Collapses runs of `separator` that start after the first character, in
// place; answers how many characters were removed.
int32_t collapseRunsAfterFirst(char* buffer, char separator) {
    // An empty text must leave here, since the loop starts at the second character, which would
    // lie behind the NUL.
    if (!buffer[0]) return 0;
    int32_t removed = 0;
    char* write = buffer + 1;
    for (const char* read = buffer + 1; *read; ++read) {
        // The last test exempts a pair at the very start: "//a" stays as it is and "///a" becomes
        // "//a" (1 removed), while "a//b" becomes "a/b".
        if (*read == separator && write[-1] == separator && write - 1 > buffer) {
            ++removed;
            continue;
        }
        *write++ = *read;
    }
    *write = '\0';
    return removed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Path texts

RefString normalizePath(std::string_view path) { return toRefString(normalized(path)); }

// Assigns only when the text changes, so a path without anything to resolve keeps the RefString it
// has. Doubled '/' vanish as well, because empty segments are skipped.
void resolveDotSegments(RefString& path) {
    if (path.isNull()) return;
    std::string resolved = resolveDots(path.view());
    if (resolved != path.view()) path = toRefString(resolved);
}

RefString joinPath(std::string_view base, std::string_view part) {
    if (base.empty()) return normalizePath(part);
    if (part.empty()) return normalizePath(base);
    // An absolute part replaces the base: "/opt" and "/usr/lib" give "/usr/lib".
    if (isAbsolutePath(part)) return normalizePath(part);
    // The root is excluded because it already ends in '/': adding another would give "//usr" for
    // "usr", which is not normal.
    if (base != "/" && isNormal(base) && isNormal(part)) {
        // Two normal paths joined make a normal one.
        std::string joined;
        joined.reserve(base.size() + 1 + part.size());
        joined.append(base).append(1, '/').append(part);
        return toRefString(joined);
    }
    std::string joined = normalized(base);
    joined += '/';
    joined += normalized(part);
    // A second pass is needed because a leading ".." of the part survives its own normalizing:
    // "/a/b" with "../c" becomes "/a/b/../c" and then "/a/c". It also drops the empty segment that
    // a base of "/" leaves.
    return toRefString(resolveDots(joined));
}

// Works on the normalized text, so a trailing '/' does not count as a level: "/usr/lib/" gives
// "/usr". Both "/usr" and a bare name give an empty result.
RefString getParentDirectory(std::string_view path) {
    std::string text = normalized(path);
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) return RefString();
    return toRefString(text.substr(0, slash));
}

// The normalizing comes first, so "/usr/lib/" gives "lib" and "a/b/.." gives "a". The root has no
// name and gives an empty result.
RefString getFileName(std::string_view path) {
    std::string text = normalized(path);
    size_t slash = text.rfind('/');
    return toRefString(slash == std::string::npos ? text : text.substr(slash + 1));
}

// Takes what follows the last dot of the file name, so dots in directory names do not matter:
// "a.d/b.tar.gz" gives "gz". A leading dot counts too, and ".profile" gives "profile".
RefString getFileExtension(std::string_view path) {
    RefString name = getFileName(path);
    // The view points into `name`, which therefore has to stay alive until the result is copied.
    std::string_view text = name.view();
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return RefString();
    return toRefString(std::string(text.substr(dot + 1)));
}

// Compares texts without asking the file system, so a link and its target differ. "/usr//lib/"
// equals "/usr/lib". Null equals only null and "" only "", which is settled before anything is
// normalized.
bool pathsEqual(const char* a, const char* b) {
    if (!a || !b) return !a && !b;
    if (!*a || !*b) return !*a && !*b;
    return normalized(a) == normalized(b);
}

bool isAbsolutePath(std::string_view path) {
    if (path.empty()) return false;
    return path[0] == '/' || (path.size() >= 2 && path[0] == '\\' && path[1] == '\\');
}

// The null test has to come first, as a string_view cannot be built from a null pointer.
bool isAbsolutePath(const char* path) { return path && isAbsolutePath(std::string_view(path)); }

// `size` is the whole capacity of the buffer, NUL included. What does not fit is cut silently:
// with size 8, "/usr" and "local" give "/usr/lo".
void appendPathComponent(char* buffer, const char* component, int32_t size) {
    int32_t length = terminatorWithin(buffer, size);
    if (length < 0) return;
    if (!component) component = "";
    // The '/' is added only when it and the NUL both fit, so `length` stays at most size - 1 and
    // `room` below cannot go negative.
    if (length > 0 && buffer[length - 1] != '/' && component[0] && length + 1 < size) {
        buffer[length++] = '/';
        buffer[length] = '\0';
    }
    if (component[0] == '/') ++component;
    size_t room = static_cast<size_t>(size - 1 - length);
    size_t count = std::min(std::strlen(component), room);
    std::memcpy(buffer + length, component, count);
    buffer[length + static_cast<int32_t>(count)] = '\0';
}

// Treats '/' and '\\' as one kind, so a mixed run shrinks too and its last character decides which
// one remains. Looking at read[1] is fine on the last character, where it is the NUL.
void collapseSeparators(char* buffer) {
    if (!buffer) return;
    char* write = buffer;
    for (const char* read = buffer; *read; ++read) {
        bool separator = *read == '/' || *read == '\\';
        bool nextSeparator = read[1] == '/' || read[1] == '\\';
        if (separator && nextSeparator) continue;  // keep the last of the run
        *write++ = *read;
    }
    *write = '\0';
}

// Stops at one character, so "/" stays the root. A buffer without a NUL gives length -1 and is
// left unchanged.
void stripTrailingSeparator(char* buffer, int32_t size) {
    int32_t length = terminatorWithin(buffer, size);
    while (length > 1 && buffer[length - 1] == '/') buffer[--length] = '\0';
}

// Answers replacements plus removals: "a\\\\b" (two backslashes) has 2 replaced and then 1 of the
// pair removed, which makes 3. A `separator` of 0 means '/'. A pair at the start of the text
// survives.
int32_t convertSeparators(char* buffer, char separator) {
    if (!buffer || !buffer[0]) return 0;
    if (separator == 0) separator = '/';
    int32_t changed = 0;
    for (char* p = buffer; *p; ++p) {
        if ((*p == '/' || *p == '\\') && *p != separator) {
            *p = separator;
            ++changed;
        }
    }
    return changed + collapseRunsAfterFirst(buffer, separator);
}

// Answers how many characters were replaced or removed, so 0 means the text is as it was. Blanks
// inside a name are kept, as in "my file".
int32_t cleanPath(char* buffer) {
    if (!buffer || !buffer[0]) return 0;
    // Most paths are clean already (the planning of every installed file
    // cleans two): one look over the text then, nothing rewritten. Without a
    // backslash, a blank or a doubled '/' no step below changes anything.
    char previous = '\0';
    const char* scan = buffer;
    for (; *scan != '\0'; ++scan) {
        if (*scan == '\\' || isBlank(*scan) || (*scan == '/' && previous == '/')) break;
        previous = *scan;
    }
    if (*scan == '\0') return 0;
    int32_t count = 0;

    // Trim both ends.
    size_t length = std::strlen(buffer);
    // For a text of blanks alone, `first` runs to the end and the second loop does not move, so
    // each blank is counted once and the buffer becomes "".
    size_t first = 0;
    while (first < length && isBlank(buffer[first])) ++first;
    size_t last = length;
    while (last > first && isBlank(buffer[last - 1])) --last;
    count += static_cast<int32_t>(first + (length - last));
    // The two ranges may overlap, which memmove allows and memcpy does not.
    std::memmove(buffer, buffer + first, last - first);
    buffer[last - first] = '\0';

    // Has to precede the blank removal, which looks for '/' only; a blank before a backslash would
    // otherwise stay.
    count += convertSeparators(buffer, '/');

    // Blanks directly before a '/'.
    char* write = buffer;
    for (const char* read = buffer; *read; ++read) {
        if (isBlank(*read)) {
            const char* next = read;
            while (isBlank(*next)) ++next;
            if (*next == '/') {
                count += static_cast<int32_t>(next - read);
                // The loop's ++read then lands on the '/', so the blanks are skipped and the
                // separator itself is copied.
                read = next - 1;
                continue;
            }
        }
        *write++ = *read;
    }
    *write = '\0';

    // Removing blanks can bring two separators together: "a/ /b" becomes "a//b" above and "a/b"
    // here, for a count of 2.
    return count + convertSeparators(buffer, '/');
}

// ---------------------------------------------------------------------------
// Confinement

bool isRelativePathInside(std::string_view relative) {
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\') return false;
    // A view may hold a NUL, and a system call given the text would stop reading there.
    if (relative.find('\0') != std::string_view::npos) return false;
    int64_t depth = 0;
    size_t position = 0;
    while (position <= relative.size()) {
        size_t end = relative.find_first_of("/\\", position);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view segment = relative.substr(position, end - position);
        position = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // Tested at every step and not just at the end: "../a" ends at depth 0 but is refused
            // at its first segment. "a/.." reaches 0 without going below and is accepted.
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

bool joinPathInsideRoot(std::string_view root, std::string_view relative, RefString& out, ErrorChain& err) {
    static const char* const context = "joinPathInsideRoot";
    // A view need not end in a NUL, so "%s" gets a copy, held to 400 characters to keep messages
    // short.
    std::string shownName(relative.substr(0, 400));
    if (root.empty()) {
        makeError(err, context, -1, "cannot place '%s': no root directory given", shownName.c_str());
        return false;
    }
    if (!isRelativePathInside(relative)) {
        makeError(err, context, -1, "'%s' does not stay inside '%.*s'", shownName.c_str(),
                  static_cast<int>(std::min<size_t>(root.size(), 400)), root.data());
        return false;
    }
    std::string base = normalized(root);
    if (base.empty()) base = "/";
    std::string inner = normalized(relative);
    // The leading "./" survives normalizing; dropped here, it does not cost the walk below a check
    // of "." itself.
    if (inner.rfind("./", 0) == 0) inner.erase(0, 2);

    // Each directory on the way that exists already must be a real directory:
    // a symbolic link there would carry the write or the removal elsewhere.
    std::string prefix = base == "/" ? std::string() : base;
    // With root "/r" and name "a/b/c" the walk looks at "/r/a" and then "/r/a/b". The root
    // directory itself is not examined.
    size_t position = 0;
    while (!inner.empty()) {
        size_t slash = inner.find('/', position);
        if (slash == std::string::npos) break;  // the last component is the caller's
        prefix += '/';
        prefix.append(inner, position, slash - position);
        position = slash + 1;
        struct stat info {};
        // lstat describes a link itself; stat would describe its target and the link test below
        // could not match.
        if (::lstat(prefix.c_str(), &info) != 0) {
            if (errno == ENOENT) break;  // nothing below exists yet
            // Saved at once, because the calls that build the message may change errno.
            int error = errno;
            makeError(err, context, error, "cannot check '%s': %s", prefix.c_str(), errnoToString(error).c_str());
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            makeError(err, context, ELOOP, "'%s' is a symbolic link; '%s' would leave '%s'", prefix.c_str(),
                      shownName.c_str(), base.c_str());
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            makeError(err, context, ENOTDIR, "'%s' is not a directory", prefix.c_str());
            return false;
        }
    }

    // The name was checked not to climb, so resolving the joined text keeps
    // it under the root; it only drops "./" and the root's own trailing '/'.
    std::string joined = resolveDots(collapseSlashes(base + "/" + inner));
    // `out` is written only here, so after a false answer it still holds what it held before.
    out = toRefString(joined.empty() ? std::string("/") : joined);
    return true;
}

// ---------------------------------------------------------------------------
// File system

bool pathExists(const char* path) {
    // stat follows links, so a link whose target is gone counts as missing. So does a path that
    // cannot be examined, for instance for lack of permission on a parent.
    struct stat info {};
    return path && ::stat(path, &info) == 0;
}

// A symbolic link to a directory answers true, since stat looks at the target.
bool isDirectory(const char* path) {
    struct stat info {};
    return path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

FILE* openCFile(const char* path, const char* mode) {
    if (!path || !mode) {
        // fopen is not reached here, so errno is set by hand for callers that report it after a
        // null answer.
        errno = EINVAL;
        return nullptr;
    }
    std::string withCloseOnExec(mode);
    // "rb" becomes "rbe"; the 'e' keeps the descriptor from passing to a program started through
    // exec. A mode that has it already is left alone.
    if (withCloseOnExec.find('e') == std::string::npos) withCloseOnExec += 'e';
    return std::fopen(path, withCloseOnExec.c_str());
}

RefString getCurrentDirectory() {
    char buffer[4096];
    // getcwd fails when the path and its NUL need more than the buffer; the answer is then empty,
    // not cut.
    if (!::getcwd(buffer, sizeof buffer)) return RefString();
    return RefString(buffer);
}

bool createPathImpl(const char* path, bool includeLast, ErrorChain& err, mode_t mode) {
    static const char* const context = "createPathImpl";
    if (!path || !*path) {
        makeError(err, context, -1, "Empty string argument");
        return false;
    }
    const size_t length = std::strlen(path);
    if (length > static_cast<size_t>(kMaxCreatePathLength)) {
        // Working on a cut copy would create or accept a different directory.
        makeError(err, context, ENAMETOOLONG, "cannot create '%.300s...': the path is %zu characters long, more than %d",
                  path, length, kMaxCreatePathLength);
        return false;
    }
    if (length <= 1) return true;

    std::string prefix;
    std::string failedPrefix;
    int failedErrno = 0;
    for (size_t i = 1; i < length; ++i) {
        // A level ends at a '/' or, with `includeLast`, at the last character. "/opt/app/bin"
        // gives "/opt/", "/opt/app/" and, with `includeLast`, "/opt/app/bin".
        if (path[i] != '/' && !(includeLast && i == length - 1)) continue;
        prefix.assign(path, i + 1);

        struct stat info {};
        if (::stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                makeError(err, context, 17, "%s already exists, but is not a valid directory", prefix.c_str());
                return false;
            }
            // A level that can be reached cancels a failure noted for one above it, as that one
            // evidently did not block the path.
            failedErrno = 0;
            continue;
        }
        if (::mkdir(prefix.c_str(), mode) == 0) {
            zyndoTestHookDirectoryCreated(prefix.c_str());
            // mkdir applies the umask; the directory gets the mode asked for.
            // Set through a descriptor of the new directory itself: chmod by
            // name would follow a link put in its place and change the mode
            // of whatever the link names.
            const int created = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (created < 0) {
                int error = errno;
                makeError(err, context, error, "%s was replaced while it was created: %s", prefix.c_str(),
                          errnoToString(error).c_str());
                return false;
            }
            (void)::fchmod(created, mode);
            ::close(created);
            failedErrno = 0;
            continue;
        }
        int error = errno;
        if (error == EEXIST) {
            // Created meanwhile by someone else: fine when it is a directory.
            if (isDirectory(prefix.c_str())) {
                failedErrno = 0;
                continue;
            }
            makeError(err, context, 17, "%s already exists, but is not a valid directory", prefix.c_str());
            return false;
        }
        // Keeps the first failure of a row, since those below it usually just follow from it: when
        // "/ro/a/" fails as read-only, "/ro/a/b/" fails with ENOENT, which would hide the cause.
        if (failedErrno == 0) {
            failedErrno = error;
            failedPrefix = prefix;
        }
    }
    // mkdir failures are judged after the last level, because a deeper one may still have
    // cancelled them. Directories made up to then stay.
    if (failedErrno != 0) {
        makeError(err, context, failedErrno, "%s %s", failedPrefix.c_str(), errnoToString(failedErrno).c_str());
        return false;
    }
    return true;
}

bool createPath(const char* path, ErrorChain& err, mode_t mode) { return createPathImpl(path, true, err, mode); }

// Text after the last '/' is taken as a file name and not created, so a full file path can be
// passed. A path ending in '/' is created whole.
bool createParentPath(const char* path, ErrorChain& err, mode_t mode) {
    return createPathImpl(path, false, err, mode);
}

bool moveFile(const char* from, const char* to, ErrorChain& err) {
    if (!from || !to) {
        makeError(err, "moveFile", EINVAL, "'%s' %s", from ? from : "", errnoToString(EINVAL).c_str());
        return false;
    }
    // rename replaces an existing file at `to` in one step, but it does not copy: between two file
    // systems it fails with EXDEV.
    if (::rename(from, to) != 0) {
        int error = errno;
        makeError(err, "moveFile", error, "'%s' %s", from, errnoToString(error).c_str());
        return false;
    }
    return true;
}

// Gives the number and the system's message, such as "(2) No such file or directory". For 0 no
// message is looked up, and the text is "(0) " with its trailing space.
RefString errnoToString(int errorNumber) {
    std::string text = "(" + std::to_string(errorNumber) + ") ";
    if (errorNumber != 0) {
        char buffer[128];
        buffer[0] = '\0';
        // GNU strerror_r: answers a pointer to the message, which may or may
        // not be the buffer.
        const char* message = ::strerror_r(errorNumber, buffer, sizeof buffer);
        if (message) text += message;
    }
    return RefString(std::string_view(text));
}

// ---------------------------------------------------------------------------
// Wildcard lists

bool GlobList::match(const char* pattern) {
    // Cleared before any check, so a failed or null match leaves an empty list and not the earlier
    // results.
    items_.clear();
    if (!pattern) return false;
    glob_t result{};
    // GLOB_MARK puts a '/' after each directory, so items may end in one; GLOB_TILDE expands a
    // leading "~". No match and a read failure both give a nonzero status and end as false.
    int status = ::glob(pattern, GLOB_MARK | GLOB_TILDE, nullptr, &result);
    if (status == 0) {
        items_.reserve(result.gl_pathc);
        for (size_t i = 0; i < result.gl_pathc; ++i) items_.emplace_back(result.gl_pathv[i]);
    }
    ::globfree(&result);
    return !items_.empty();
}

// The pointer belongs to the list's item, and the next match clears the items, so it must not be
// kept across one. An index out of range gives null.
const char* GlobList::item(int32_t index) const noexcept {
    if (index < 0 || index >= count()) return nullptr;
    return items_[static_cast<size_t>(index)].c_str();
}

// ---------------------------------------------------------------------------
// Clocks

void getLocalTime(SystemTime& out) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    struct tm local {};
    ::localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024. tm_wday is taken
    // over unchanged, with 0 for Sunday.
    out.year = static_cast<uint16_t>(local.tm_year + 1900);
    out.month = static_cast<uint16_t>(local.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    out.day = static_cast<uint16_t>(local.tm_mday);
    out.hour = static_cast<uint16_t>(local.tm_hour);
    out.minute = static_cast<uint16_t>(local.tm_min);
    out.second = static_cast<uint16_t>(local.tm_sec);
    out.milliseconds = static_cast<uint16_t>((now.tv_usec + 500) / 1000);
}

int32_t getTickCountMs() {
    auto nowMs = [] {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        // Unsigned so the wrap is defined; differences stay right across it.
        return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                     static_cast<uint64_t>(now.tv_usec) / 1000u);
    };
    // Set once, by the first call, so ticks count from there. The signed answer turns negative
    // after 2^31 ms, about 24.8 days, so compare ticks by their difference.
    static const uint32_t first = nowMs();
    return static_cast<int32_t>(nowMs() - first);
}

void PerfTimer::start() {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    SystemServices& services = systemServices();
    services.timebase(numerator, denominator);
    // Numerator over denominator is the nanoseconds per tick: 125/3 makes three ticks 125 ns.
    // Without a timebase the factors become 0 and the timer reads 0, with no division by zero.
    if (denominator == 0) {
        toNanoseconds_ = toMicroseconds_ = toMilliseconds_ = 0;
    } else {
        toNanoseconds_ = static_cast<double>(numerator) / static_cast<double>(denominator);
        toMicroseconds_ = toNanoseconds_ / 1e3;
        toMilliseconds_ = toNanoseconds_ / 1e6;
    }
    // Read last, so the timebase query above is not part of the measured time.
    start_ = last_ = services.absoluteTime();
}

// Units are 1 for milliseconds, 2 for microseconds and 3 for nanoseconds. Any other value gives 0,
// which makes elapsed and lap answer 0.
double PerfTimer::factor(int32_t unit) const {
    switch (unit) {
        case 1: return toMilliseconds_;
        case 2: return toMicroseconds_;
        case 3: return toNanoseconds_;
        default: return 0;
    }
}

// Leaves `start_` alone, so repeated calls measure from the same point. The cast drops the
// fraction: 2.9 ms reads as 2.
int64_t PerfTimer::elapsed(int32_t unit) const {
    int64_t now = systemServices().absoluteTime();
    return static_cast<int64_t>(static_cast<double>(now - start_) * factor(unit));
}

int64_t PerfTimer::lap(int32_t unit) {
    int64_t now = systemServices().absoluteTime();
    int64_t result = static_cast<int64_t>(static_cast<double>(now - start_) * factor(unit));
    // The same reading ends this lap and starts the next, so no ticks fall between two laps.
    start_ = last_ = now;
    return result;
}
