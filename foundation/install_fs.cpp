#include "foundation/install_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/charset.h"
#include "foundation/durable_file.h"
#include "foundation/paths.h"
#include "foundation/stream.h"
#include "foundation/system_info.h"
#include "foundation/test_hooks.h"
#include "platform/system.h"

namespace {

constexpr int64_t kReadChunk = int64_t{1} << 30;

// A directory descriptor that closes itself.
struct DirectoryHandle {
    int fd = -1;
    DirectoryHandle() = default;
    explicit DirectoryHandle(int descriptor) : fd(descriptor) {}
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the real directory `name` under `parent` (AT_FDCWD: a path). A
// symbolic link, also one put in place a moment ago, is refused by the
// kernel (O_NOFOLLOW), so a walk can never be carried out of its tree.
int openRealDirectory(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the directory open as `fd` ("." and ".." left out), sorted
// as a listing is. The descriptor stays open and owned by the caller.
bool listDirectory(int fd, std::vector<std::string>& names) {
    names.clear();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// The kind of the entry itself (a link is a link), or 0 when it is gone.
mode_t entryKind(int directory, const char* name) {
    struct stat info {};
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return info.st_mode & S_IFMT;
}

// A wildcard listing skips names that begin with '.': FNM_PERIOD makes a
// pattern spell the dot to match them, as glob does.
bool nameMatches(const std::string& pattern, const std::string& name) {
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

// changeOwnerRecursive below the directory open as `directory`.
int changeOwnerBelow(int directory, uid_t user, gid_t group) {
    std::vector<std::string> names;
    if (!listDirectory(directory, names)) return -1;
    for (const std::string& name : names) {
        if (name[0] == '.') continue;  // as the "*" listing leaves them out
        zyndoTestHookWalkEntry(directory, name.c_str());
        // Re-owns whatever stands there now, never what a link points to.
        if (::fchownat(directory, name.c_str(), user, group, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile: nothing to re-own
            return -1;
        }
        if (entryKind(directory, name.c_str()) != S_IFDIR) continue;
        DirectoryHandle child(openRealDirectory(directory, name.c_str()));
        // Swapped for a link or a file since it was examined: that entry
        // was re-owned itself, and there is nothing below it to walk.
        if (child.fd < 0) continue;
        int result = changeOwnerBelow(child.fd, user, group);
        if (result != 0) return result;
    }
    return 0;
}

// Removes, in the directory open as `directory`, what the pattern
// components from `index` on match: directories named by a component before
// the last are entered (real directories only), matches of the last are
// removed. Answers the number of matches of the last component.
int removeMatches(int directory, const std::vector<std::string>& components, size_t index, bool lastIsDirectory) {
    std::vector<std::string> names;
    if (!listDirectory(directory, names)) return 0;
    const bool last = index + 1 == components.size();
    int matches = 0;
    for (const std::string& name : names) {
        if (!nameMatches(components[index], name)) continue;
        zyndoTestHookWalkEntry(directory, name.c_str());
        const mode_t kind = entryKind(directory, name.c_str());
        if (!last || lastIsDirectory) {
            if (kind != S_IFDIR) continue;
            if (!last) {
                DirectoryHandle child(openRealDirectory(directory, name.c_str()));
                if (child.fd >= 0) matches += removeMatches(child.fd, components, index + 1, lastIsDirectory);
                continue;
            }
        }
        ++matches;
        // As remove(3): a directory goes only when it is empty; a link is
        // removed itself. Failures are ignored.
        (void)::unlinkat(directory, name.c_str(), kind == S_IFDIR ? AT_REMOVEDIR : 0);
    }
    return matches;
}

// removeWildcardRecursive in the directory open as `directory`:
// subdirectories first, then the matches here; with `removeDirs` each
// subdirectory left empty is removed by its parent.
int removeWildcardIn(int directory, const std::vector<std::string>& components, bool lastIsDirectory,
                     bool removeDirs) {
    int sum = 0;
    std::vector<std::string> names;
    if (listDirectory(directory, names)) {
        for (const std::string& name : names) {
            if (name[0] == '.') continue;  // as the "*" listing leaves them out
            zyndoTestHookWalkEntry(directory, name.c_str());
            if (entryKind(directory, name.c_str()) != S_IFDIR) continue;  // files and links: never entered
            {
                DirectoryHandle child(openRealDirectory(directory, name.c_str()));
                if (child.fd < 0) continue;  // replaced by a link or a file meanwhile
                int below = removeWildcardIn(child.fd, components, lastIsDirectory, removeDirs);
                if (below > 0) sum += below;
            }
            // Fails, as it should, unless the directory is empty by now.
            if (removeDirs) (void)::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
        }
    }
    return sum + removeMatches(directory, components, 0, lastIsDirectory);
}

// A pattern that could reach outside its directory: absolute, or with a ".."
// component.
bool patternLeavesDirectory(std::string_view pattern) {
    if (!pattern.empty() && (pattern[0] == '/' || pattern[0] == '\\')) return true;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t end = pattern.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = pattern.size();
        if (pattern.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// ---- Wrappers ----

FILE* openFile(const char* path, const char* mode) { return openCFile(path, mode); }
int removeFile(const char* path) { return ::remove(path); }
int renameFile(const char* oldPath, const char* newPath) { return ::rename(oldPath, newPath); }
int removeDirectory(const char* path) { return ::rmdir(path); }
int unlinkFile(const char* path) { return ::unlink(path); }
int changeOwner(const char* path, uid_t user, gid_t group) { return ::chown(path, user, group); }

// ---- Recursive owner change ----

int changeOwnerRecursive(const char* path, uid_t user, gid_t group) {
    if (!path || !*path) return -1;
    struct stat info {};
    if (::lstat(path, &info) != 0) return -1;
    if (!S_ISDIR(info.st_mode)) {
        // lchown: a link is re-owned itself; what it points to is left alone.
        return ::lchown(path, user, group) != 0 ? -1 : 0;
    }
    // The walk goes by directory descriptors from here: each level is opened
    // without following a link and every entry is reached relative to its
    // directory, so a directory swapped for a link on the way cannot carry
    // the walk elsewhere.
    DirectoryHandle top(openRealDirectory(AT_FDCWD, path));
    if (top.fd < 0) return ::lchown(path, user, group) != 0 ? -1 : 0;  // replaced since the lstat
    if (::fchown(top.fd, user, group) != 0) return -1;
    return changeOwnerBelow(top.fd, user, group);
}

// ---- Directory creation ----

int createDirectoriesEx(const char* path, int32_t& created, std::optional<mode_t> mode) {
    created = 0;
    if (!path) return -1;
    const bool networkForm = path[0] == '\\' && path[1] == '\\';
    const size_t length = std::strlen(path);
    if (length > static_cast<size_t>(kInstallPathLimit)) return -1;
    if (length < 4) return 0;
    const std::string copy(path, length);
    bool serverSkipped = false;
    for (size_t i = 3; i < length; ++i) {
        if (copy[i] != '/' && copy[i] != '\\') continue;
        const std::string prefix = copy.substr(0, i + 1);
        if (pathExists(prefix.c_str())) continue;
        if (networkForm && !serverSkipped) {
            serverSkipped = true;  // the first level of \\server\share names the server
            continue;
        }
        ErrorChain err;
        if (!createPath(prefix.c_str(), err, mode.value_or(kDefaultDirectoryMode))) return -1;
        ++created;
    }
    return 0;
}

int createDirectories(const char* path) {
    int32_t created = 0;
    return createDirectoriesEx(path, created);
}

// ---- Reading ----

void readStream(ErrorChain& err, PStream& stream, int64_t size, void* buffer) {
    static const char* const context = "readStream";
    err.reset();
    if (size <= 0 || !buffer) {
        makeError(err, context, -1, "Empty output buffer");
        return;
    }
    int32_t open = stream.IsOpen();
    if (open < 1) {
        makeError(err, context, -1, "Data stream is not opened (%d)!", open);
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int64_t chunks = size / kReadChunk;
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
        int32_t got = 0;
        if (!stream.Read(out, static_cast<int32_t>(kReadChunk), got, err)) return;
        if (got != kReadChunk) {
            makeError(err, context, -1, "Mismatching bytes read: %d (chunk: %d)", got, static_cast<int32_t>(chunk));
            return;
        }
        out += kReadChunk;
    }
    const int32_t rest = static_cast<int32_t>(size % kReadChunk);
    int32_t got = 0;
    if (!stream.Read(out, rest, got, err)) return;
    if (got != rest) {
        makeError(err, context, -1, "Mismatching bytes read: %d (expected: %d)", got, rest);
        return;
    }
    err.reset();
}

void readFileBuf(ErrorChain& err, const char* path, int64_t& size, std::unique_ptr<uint8_t[]>& buffer) {
    static const char* const context = "readFileBuf";
    err.reset();
    if (!path || !*path) {
        makeError(err, context, -1, "Invalid input arguments - empty file name!");
        return;
    }
    PFileStream stream;
    if (!stream.OpenEx(path, kStreamAccessRead, 1, 0, err)) return;
    const int64_t n = stream.GetSize();
    if (n < 0) {
        makeError(err, context, -1, "Could not read the size of %s", path);
        return;
    }
    std::unique_ptr<uint8_t[]> fresh;
    try {
        fresh.reset(new uint8_t[static_cast<size_t>(n) + 1]);
    } catch (const std::exception& e) {
        makeError(err, context, -2, "Failed to allocate memory for file reading (%s, size: %lld)!", e.what(),
                  static_cast<long long>(n + 1));
        return;
    }
    readStream(err, stream, n, fresh.get());
    if (err) return;
    fresh[static_cast<size_t>(n)] = 0;
    size = n;
    buffer = std::move(fresh);
}

// ---- Writing ----

int writeTextFile(const char* path, const char* text) {
    if (!path || !text) return -1;
    // A link planted at the path must not redirect the write, nor be
    // replaced by it: it is refused.
    struct stat info {};
    if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) return -1;
    // Replaced whole (temporary file, rename), so a crash never leaves an
    // empty or half-written file; an existing file keeps its mode, as a
    // truncating write would, and a new one gets 0666 less the umask.
    ErrorChain err;
    return writeFileKeepingMode(path, text, 0666 & ~currentUmask(), err) ? 0 : -1;
}

// ---- Removal ----

int removeEmptyDirectories(const char* path) {
    if (!path || !*path) return 0;
    if (std::strlen(path) > static_cast<size_t>(kInstallPathLimit)) return 0;
    std::string current(path);
    for (char& c : current)
        if (c == '\\') c = '/';
    while (!current.empty() && current.back() == '/') current.pop_back();

    int removed = 0;
    while (!current.empty()) {
        DIR* dir = ::opendir(current.c_str());
        if (!dir) break;
        bool empty = true;
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                empty = false;
                break;
            }
        }
        ::closedir(dir);
        if (!empty) break;
        size_t slash = current.rfind('/');
        if (slash == std::string::npos) break;
        if (::rmdir(current.c_str()) != 0) break;
        ++removed;
        current.resize(slash);
    }
    return removed;
}

namespace {

// The pattern's name components ('\\' read as '/', runs of separators as
// one) and whether it ends in a separator (directories only, as a listing
// matches). False for a pattern that would leave the directory.
bool splitWildcardPattern(const char* pattern, std::vector<std::string>& components, bool& lastIsDirectory) {
    std::string normalizedPattern(pattern);
    (void)convertSeparators(normalizedPattern.data(), '/');
    normalizedPattern.resize(std::strlen(normalizedPattern.c_str()));
    if (patternLeavesDirectory(normalizedPattern)) return false;
    size_t start = 0;
    while (start < normalizedPattern.size()) {
        size_t end = normalizedPattern.find('/', start);
        if (end == std::string::npos) end = normalizedPattern.size();
        if (end > start) components.push_back(normalizedPattern.substr(start, end - start));
        start = end + 1;
    }
    lastIsDirectory = !normalizedPattern.empty() && normalizedPattern.back() == '/';
    return true;
}

}  // namespace

int removeWildcardRecursive(const char* directory, const char* pattern, bool removeDirs) {
    if (!directory || !pattern || !*directory) return -1;
    std::vector<std::string> components;
    bool lastIsDirectory = false;
    if (!splitWildcardPattern(pattern, components, lastIsDirectory)) return -1;
    std::string dir(directory);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // A real directory only: a link at `directory` is not followed.
    DirectoryHandle top(openRealDirectory(AT_FDCWD, dir.c_str()));
    if (top.fd < 0) return -1;
    if (components.empty()) return 0;

    int count = removeWildcardIn(top.fd, components, lastIsDirectory, removeDirs);
    if (removeDirs) (void)::rmdir(dir.c_str());  // fails, as it should, unless empty by now
    return count;
}

int removeWildcardAt(int directory, const char* pattern, bool removeDirs) {
    if (directory < 0 || !pattern) return -1;
    std::vector<std::string> components;
    bool lastIsDirectory = false;
    if (!splitWildcardPattern(pattern, components, lastIsDirectory)) return -1;
    if (components.empty()) return 0;
    return removeWildcardIn(directory, components, lastIsDirectory, removeDirs);
}

// ---- Directories of the session ----

RefString getHomeDirectory() {
    static EnvStringVariable home("HOME");
    RefString value;
    home.get(value);
    return value;
}

int getTmpDir(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    const char* tmpdir = std::getenv("TMPDIR");
    const char* source = tmpdir ? tmpdir : "/tmp";
    size_t length = std::min(std::strlen(source), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, source, length);
    buffer[length] = '\0';
    if (tmpdir)
        while (length > 1 && buffer[length - 1] == '/') buffer[--length] = '\0';
    return 0;
}

DirectoryAccessResult& directoryAccessCheck(DirectoryAccessResult& out, const char* directory) {
    static const char* const context = "directoryAccessCheck";
    out.error.reset();
    out.accessible = false;
    if (!directory || !*directory) {
        makeError(out.error, context, -1, "Can not check the access of empty directory name");
        return out;
    }
    if (::access(directory, R_OK | W_OK) == 0) {
        out.accessible = true;
        return out;
    }
    int e = errno;
    if (e == EACCES) return out;
    RefString text = errnoText(e);
    makeError(out.error, context, e, "%s", text.isNull() ? "<unknown>" : text.c_str());
    return out;
}

// ---- Text helpers ----

int comparePaths(const char* a, const char* b) {
    if (!a || !b) return -1;
    if (std::strlen(a) > static_cast<size_t>(kInstallPathLimit) ||
        std::strlen(b) > static_cast<size_t>(kInstallPathLimit))
        return -1;
    std::string first(a), second(b);
    cleanPath(first.data());
    cleanPath(second.data());
    first.resize(std::strlen(first.c_str()));
    second.resize(std::strlen(second.c_str()));
    if (first.empty() || second.empty()) return -1;
    return pathsEqual(first.c_str(), second.c_str()) ? 0 : 1;
}

RefString& formatByteSize(RefString& out, int64_t bytes) {
    char text[40] = {};
    long long n = static_cast<long long>(bytes);
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld %s", n, "B");
    else if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%.1lf %s", static_cast<double>(bytes) / 1024.0, "KB");
    else if (bytes < 1073741824)
        std::snprintf(text, sizeof text, "%.1lf %s", static_cast<double>(bytes) / 1048576.0, "MB");
    else
        std::snprintf(text, sizeof text, "%.1lf %s", static_cast<double>(bytes) / 1073741824.0, "GB");
    if (!text[0]) std::snprintf(text, sizeof text, "%lld %s", n, "B");
    out = text;
    return out;
}

bool hasOnlyAllowedPathChars(const char* text) {
    if (!text || !*text) return false;
    static const CharSet allowed = pathChars();
    for (const char* p = text; *p; ++p)
        if (!allowed.contains(*p)) return false;
    return true;
}

bool stripFileExtension(char* path) {
    if (!path || !*path) return false;
    for (size_t i = std::strlen(path); i-- > 0;) {
        char c = path[i];
        if (c == '/' || c == '\\') return false;
        if (c != '.') continue;
        if (i == 0) return false;
        char before = path[i - 1];
        if (before == '.' || before == '/' || before == '\\') return false;
        path[i] = '\0';
        return true;
    }
    return false;
}

const char* findPatternSequence(const char* text, const char* const* patterns, int32_t count) {
    if (!text || !patterns || count <= 0) return nullptr;
    const char* from = text;
    const char* last = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (!patterns[i]) return nullptr;
        last = std::strstr(from, patterns[i]);
        if (!last) return nullptr;
        from = last + std::strlen(patterns[i]);
    }
    return last;
}

bool splitKeyValue(const char* text, RefString& key, RefString& value, char separator) {
    key.release();
    value.release();
    if (!text || separator == '\0') return false;
    const char* at = std::strchr(text, separator);
    if (!at) return false;
    std::string_view rest(at + 1);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    key = RefString(std::string_view(text, static_cast<size_t>(at - text)));
    value = RefString(rest);
    return true;
}

uint32_t getOSVersion() {
    OsVersion version;
    if (!systemServices().osVersion(version)) return 0;
    return (static_cast<uint32_t>(version.major) & 0xFF) << 16 | (static_cast<uint32_t>(version.minor) & 0xFF) << 8 |
           (static_cast<uint32_t>(version.maintenance) & 0xFF);
}
