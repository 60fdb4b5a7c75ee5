/*
 * Replaces files so that a reader finds either the old content or the complete new content. Both
 * public writers end in writeDurably, which fills a temporary file in the target's directory, sets
 * owner and mode, flushes and closes it, and only then renames it over the target. They differ
 * only in where mode and owner come from. writeAll is the plain write loop beneath, and
 * currentUmask reads the process mask.
 */
#include "foundation/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// "/etc/app.conf" gives "/etc" and "app.conf", "/x" gives "/" and "x", and a bare "x" gives "."
// and "x". A trailing slash leaves the name empty, which writeDurably rejects.
void splitPath(const std::string& path, std::string& directory, std::string& name) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory = ".";
        name = path;
    } else {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
    const char* pos = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, pos, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that makes no progress sets no errno and would repeat forever, so it is turned
        // into an I/O error.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        pos += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

namespace {

struct Ownership {
    uid_t user;
    gid_t group;
};

// A null `owner` leaves the file with the ownership it was created with.
bool writeDurably(const char* path, std::string_view content, mode_t mode, const Ownership* owner, ErrorChain& err,
                  DurableWriteFailure* failedAt) {
    static const char* const context = "writeFileDurably";
    DurableWriteFailure ignored;
    DurableWriteFailure& failure = failedAt ? *failedAt : ignored;
    // The failure kind is set before the steps it covers, so each early return already reports the
    // right one.
    failure = DurableWriteFailure::kCreate;
    if (!path || !*path) {
        makeError(err, context, -1, "No file name was given");
        return false;
    }
    std::string target(path), directory, name;
    splitPath(target, directory, name);
    if (name.empty()) {
        makeError(err, context, -1, "%s names a directory, not a file", path);
        return false;
    }
    // The temporary file must share the target's directory, because rename cannot cross file
    // systems. The root directory is handled apart to avoid a double slash.
    std::string temporary = (directory == "/" ? std::string("/") : directory + "/") + "." + name + ".XXXXXX";
    // mkostemp replaces the X characters in place, so `temporary` then holds the real name. The
    // file starts out readable by its owner only, and the requested mode comes after the content.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        makeError(err, context, e, "Could not create a temporary file beside %s: (%d) %s", path, e, std::strerror(e));
        return false;
    }
    failure = DurableWriteFailure::kWrite;
    auto fail = [&](const char* what) {
        // errno is saved first, since close and unlink may overwrite it.
        int e = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        makeError(err, context, e, "Could not %s %s: (%d) %s", what, temporary.c_str(), e, std::strerror(e));
        return false;
    };
    if (!writeAll(fd, content.data(), content.size())) return fail("write");
    // The owner first: a change of owner clears set-id bits of the mode.
    if (owner && ::fchown(fd, owner->user, owner->group) != 0) return fail("set the owner of");
    if (::fchmod(fd, mode) != 0) return fail("set the mode of");
    // Flushed before the rename; otherwise a power loss could leave the new name pointing at
    // incomplete content.
    if (::fsync(fd) != 0) return fail("flush");
    int closed = ::close(fd);
    // Marks the descriptor as gone, so that `fail` does not close it a second time.
    fd = -1;
    if (closed != 0) return fail("close");
    if (::rename(temporary.c_str(), path) != 0) {
        int e = errno;
        ::unlink(temporary.c_str());
        makeError(err, context, e, "Could not replace %s: (%d) %s", path, e, std::strerror(e));
        return false;
    }
    failure = DurableWriteFailure::kNone;
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        // The file is complete either way; a failed directory sync only weakens
        // durability across a power loss, so it is not reported.
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

bool writeFileDurably(const char* path, std::string_view content, mode_t mode, ErrorChain& err,
                      DurableWriteFailure* failedAt) {
    return writeDurably(path, content, mode, nullptr, err, failedAt);
}

bool writeFileKeepingMode(const char* path, std::string_view content, mode_t newFileMode, ErrorChain& err,
                          DurableWriteFailure* failedAt) {
    struct stat existing {};
    // lstat looks at a symbolic link itself, so a link does not count as a regular file and the
    // new file gets newFileMode. A null or empty path also falls through, and writeDurably reports
    // it.
    if (path && *path && ::lstat(path, &existing) == 0 && S_ISREG(existing.st_mode)) {
        const Ownership owner{existing.st_uid, existing.st_gid};
        // The mask keeps the permission, set-id and sticky bits and drops the file type.
        return writeDurably(path, content, existing.st_mode & 07777, ::geteuid() == 0 ? &owner : nullptr, err,
                            failedAt);
    }
    return writeDurably(path, content, newFileMode, nullptr, err, failedAt);
}

mode_t currentUmask() {
    // Linux reports it in /proc/self/status ("Umask:\t0022").
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got > 0) {
            buffer[got] = '\0';
            // The leading newline ties the match to the start of a line. Skipping its 7 characters
            // leaves "\t0022", which strtoul reads in base 8, passing over the tab.
            if (const char* line = std::strstr(buffer, "\nUmask:")) {
                char* end = nullptr;
                unsigned long mask = std::strtoul(line + 7, &end, 8);
                // When no digit was read, end has not moved and the default below applies.
                if (end != line + 7) return static_cast<mode_t>(mask & 0777);
            }
        }
    }
    return 022;  // the usual mask, when the system does not say
}
