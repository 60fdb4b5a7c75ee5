/*
 * Replaces a file's content through writeFileDurably and carries over the mode and owner of the
 * file that was there. The old attributes must be read before the write, since afterwards the path
 * names the new file. The owner is restored next and the mode last.
 */
#include "installer/core/durable_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/durable_file.h"

bool replaceFileKeepingAttributes(const char* path, std::string_view content, mode_t newFileMode,
                                  ErrorChain& err) {
    if (path == nullptr || *path == '\0') {
        makeError(err, "replaceFile", -1, "Empty file name");
        return false;
    }
    struct stat before {};
    bool existed = false;
    // lstat examines the link itself; stat would follow it, and the symbolic-link test below could
    // not succeed.
    if (::lstat(path, &before) == 0) {
        if (S_ISLNK(before.st_mode)) {
            makeError(err, "replaceFile", -1, "Refusing to replace %s: it is a symbolic link", path);
            return false;
        }
        if (!S_ISREG(before.st_mode)) {
            makeError(err, "replaceFile", -1, "Refusing to replace %s: it is not a regular file", path);
            return false;
        }
        existed = true;
    } else if (errno != ENOENT) {
        int code = errno;
        makeError(err, "replaceFile", code, "Cannot examine %s: %s", path, std::strerror(code));
        return false;
    }
    // The mask drops the file-type bits and keeps permissions, set-id and sticky bits: 0100644
    // becomes 0644.
    mode_t mode = existed ? (before.st_mode & 07777) : newFileMode;
    if (!writeFileDurably(path, content, mode, err)) return false;
    // The new content is already in place here, hence the "Wrote" in both messages. Nothing needs
    // restoring when the old owner and group equal the process's effective ones.
    if (existed && (before.st_uid != ::geteuid() || before.st_gid != ::getegid())) {
        // lchown: the path now names the file we just renamed into place.
        if (::lchown(path, before.st_uid, before.st_gid) != 0) {
            int code = errno;
            makeError(err, "replaceFile", code, "Wrote %s but could not restore its owner %u:%u: %s", path,
                      static_cast<unsigned>(before.st_uid), static_cast<unsigned>(before.st_gid),
                      std::strerror(code));
            return false;
        }
        // chown may clear set-id bits; put the mode back exactly.
        if (::chmod(path, mode) != 0) {
            int code = errno;
            makeError(err, "replaceFile", code, "Wrote %s but could not restore its mode %o: %s", path,
                      static_cast<unsigned>(mode), std::strerror(code));
            return false;
        }
    }
    return true;
}
