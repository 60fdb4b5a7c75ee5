// Which files of a product tree the packaging tool may read (tree_files.h).
#include "tools/pack/lib/tree_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/paths.h"

namespace {

// Decides whether a listed file may be read by resolving its real location, then reads files
// whole. The caller resolves the root first and passes the result to the inspection, which cleans
// the listed text, rejects absolute or climbing paths, resolves links and compares the outcome
// with the real root before judging the file type. Reading is a separate step that tests the type
// again on the open descriptor, since the entry may change in between.
bool isInside(const std::string& real, const std::string& root) {
    if (real == root) return true;
    if (root == "/") return true;
    // The byte after the prefix must be a slash: with root /a/tree, /a/tree/x passes but
    // /a/tree2/x does not.
    return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

const char* kindName(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode)) return "is a character device";
    if (S_ISBLK(mode)) return "is a block device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

}  // namespace

std::string resolveTreeRoot(const std::string& root) {
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) return {};
    struct stat info = {};
    if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return resolved;
}

TreeEntry inspectTreeEntry(const std::string& root, const std::string& realRoot, const std::string& relative) {
    TreeEntry entry;
    // Starting as Refused means an early return has only to set a reason; the other outcomes must
    // set their kind.
    entry.kind = TreeEntryKind::Refused;
    std::string cleaned = relative;
    (void)cleanPath(cleaned.data());
    // cleanPath edits the buffer in place, so the string's length has to be cut to the new
    // terminator.
    cleaned.resize(std::strlen(cleaned.c_str()));
    if (cleaned.empty() || isAbsolutePath(cleaned)) {
        entry.reason = "is not a path inside the tree (full paths are not allowed)";
        return entry;
    }
    if (!isRelativePathInside(cleaned)) {
        entry.reason = "leads outside the tree";
        return entry;
    }
    const RefString full = joinPath(root, cleaned);
    entry.path = full.c_str();
    // Every link on the way (the entry itself included) resolved: where the
    // read would really land.
    char resolved[PATH_MAX];
    // lstat does not follow the last component, so a dangling link there is refused, while other
    // resolution failures count as Missing.
    if (::realpath(entry.path.c_str(), resolved) == nullptr) {
        struct stat link = {};
        if (::lstat(entry.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            entry.reason = "is a link that leads nowhere";
            return entry;
        }
        entry.kind = TreeEntryKind::Missing;
        return entry;
    }
    // An empty realRoot, as resolveTreeRoot returns on failure, refuses every entry that exists.
    if (realRoot.empty() || !isInside(resolved, realRoot)) {
        entry.reason = "leads outside the tree (through a link)";
        return entry;
    }
    struct stat info = {};
    if (::stat(resolved, &info) != 0) {
        entry.kind = TreeEntryKind::Missing;
        return entry;
    }
    if (S_ISDIR(info.st_mode)) {
        entry.kind = TreeEntryKind::Directory;
    } else if (S_ISREG(info.st_mode)) {
        entry.kind = TreeEntryKind::RegularFile;
        entry.size = static_cast<long long>(info.st_size);
    } else {
        entry.reason = kindName(info.st_mode);
    }
    return entry;
}

bool readTreeFile(const std::string& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return false;
    }
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Bytes read before the error stay in out, so its content counts only when the result
            // is true.
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}
