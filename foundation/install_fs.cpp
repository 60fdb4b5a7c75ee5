#include "foundation/install_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "foundation/charset.h"
#include "foundation/durable_file.h"
#include "foundation/paths.h"
#include "foundation/stream.h"
#include "foundation/system_info.h"
#include "platform/system.h"

namespace {

constexpr int64_t kReadChunk = int64_t{1} << 30;

// `path` with the characters glob(3) would read as pattern syntax escaped, so
// that a directory named "a[1]" or "b*" lists its own entries only.
std::string escapeForGlob(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || (c == '~' && i == 0)) out += '\\';
        out += c;
    }
    return out;
}

// A listed path without the '/' that marks a directory in a listing, so that
// a link to a directory names the link itself.
std::string withoutTrailingSlash(const char* item) {
    std::string path(item);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool lstatIs(const std::string& path, mode_t kind) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// True when every directory between `base` and the entry `relative` names
// (the entry itself excluded) is a real directory, not a symbolic link.
bool parentsAreRealDirectories(const std::string& base, std::string_view relative) {
    size_t slash = relative.find('/');
    while (slash != std::string_view::npos) {
        if (slash > 0 && !lstatIs(base + "/" + std::string(relative.substr(0, slash)), S_IFDIR)) return false;
        slash = relative.find('/', slash + 1);
    }
    return true;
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
    // lchown: a link is re-owned itself; what it points to is left alone.
    if (::lchown(path, user, group) != 0) return -1;
    if (!S_ISDIR(info.st_mode)) return 0;
    GlobList entries;
    (void)entries.match((escapeForGlob(path) + "/*").c_str());
    for (int32_t i = 0; i < entries.count(); ++i) {
        int result = changeOwnerRecursive(withoutTrailingSlash(entries.item(i)).c_str(), user, group);
        if (result != 0) return result;
    }
    return 0;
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
    // O_NOFOLLOW: a link planted at the path must not redirect the write.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    bool written = writeAll(fd, text, std::strlen(text));
    // A failing close can mean the data never reached the file.
    bool closed = ::close(fd) == 0;
    return written && closed ? 0 : -1;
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

int removeWildcardRecursive(const char* directory, const char* pattern, bool removeDirs) {
    if (!directory || !pattern || !*directory) return -1;
    // A pattern may use backslashes as separators (sub\*.tmp is sub/*.tmp);
    // runs of separators count once.
    std::string normalizedPattern(pattern);
    (void)convertSeparators(normalizedPattern.data(), '/');
    normalizedPattern.resize(std::strlen(normalizedPattern.c_str()));
    pattern = normalizedPattern.c_str();
    if (patternLeavesDirectory(pattern)) return -1;
    std::string dir(directory);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // A real directory only: a link at `directory` is not followed.
    if (!lstatIs(dir, S_IFDIR)) return -1;
    const std::string escaped = escapeForGlob(dir) + (dir == "/" ? "" : "/");

    int sum = 0;
    GlobList entries;
    (void)entries.match((escaped + "*").c_str());
    for (int32_t i = 0; i < entries.count(); ++i) {
        std::string entry = withoutTrailingSlash(entries.item(i));
        if (!lstatIs(entry, S_IFDIR)) continue;  // files and links: never descended into
        int below = removeWildcardRecursive(entry.c_str(), pattern, removeDirs);
        if (below > 0) sum += below;
    }

    int matches = 0;
    GlobList matched;
    (void)matched.match((escaped + pattern).c_str());
    const size_t prefixLength = dir == "/" ? 1 : dir.size() + 1;
    for (int32_t i = 0; i < matched.count(); ++i) {
        ++matches;
        std::string entry = withoutTrailingSlash(matched.item(i));
        // A pattern with '/' may reach through a linked subdirectory: skip such matches.
        if (entry.size() <= prefixLength || !parentsAreRealDirectories(dir, std::string_view(entry).substr(prefixLength)))
            continue;
        (void)::remove(entry.c_str());
    }

    if (removeDirs) {
        GlobList rest;
        if (!rest.match((escaped + "*").c_str())) (void)::rmdir(dir.c_str());
    }
    return sum + matches;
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
