// copyfile(COPYFILE_ALL) stand-in (copy_file.h).
#include "platform/copy_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Closes a descriptor and, unless released, removes the temporary file.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
    int fd = -1;
    std::string path;
};

int fail(std::string* reason, const char* step, const std::string& file) {
    const int error = errno != 0 ? errno : EIO;
    if (reason != nullptr) *reason = std::string(step) + " " + file + ": " + std::strerror(error);
    return error;
}

bool copyData(int in, int out, off_t size) {
    off_t done = 0;
    while (done < size) {
        // copy_file_range lets the file system share or clone blocks; sendfile
        // and a plain loop are the fall-backs for file systems without it.
        const size_t want = static_cast<size_t>(size - done < (1 << 30) ? size - done : (1 << 30));
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            n = ::sendfile(out, in, nullptr, want);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // the source shrank: copy what is there
        done += n;
    }
    // A source that grew while copying: take the rest the slow way.
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(out, block + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            written += w;
        }
    }
}

// Copies every extended attribute; a source file system without attributes
// has none to copy.
bool copyAttributes(int in, int out) {
    ssize_t length = ::flistxattr(in, nullptr, 0);
    if (length < 0) return errno == ENOTSUP;
    if (length == 0) return true;
    std::vector<char> names(static_cast<size_t>(length));
    length = ::flistxattr(in, names.data(), names.size());
    if (length < 0) return false;
    std::vector<char> value;
    for (ssize_t at = 0; at < length;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        ssize_t size = ::fgetxattr(in, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<size_t>(size) + 1);
        size = ::fgetxattr(in, name, value.data(), value.size());
        if (size < 0) return false;
        if (::fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0) != 0) return false;
    }
    return true;
}

// The copy's permission bits: the source's, less set-user-id and
// set-group-id when the copy (made by this process, so owned by it) has
// another owner or group than the source: such a bit would grant the
// process's rights instead of the source owner's.
mode_t copiedMode(const struct stat& source, int copy) {
    mode_t mode = source.st_mode & 07777;
    struct stat made {};
    if (::fstat(copy, &made) != 0 || made.st_uid != source.st_uid) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (made.st_gid != source.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

// The source opened for copying, with its status; answers 0 or the errno
// (with `reason`).
int openSource(const char* source, int& in, struct stat& info, std::string* reason) {
    in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(reason, "open", source);
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (errno == 0) errno = EINVAL;
        const int error = fail(reason, "not a regular file:", source);
        ::close(in);
        in = -1;
        return error;
    }
    return 0;
}

// The data, extended attributes, mode and times of the open source `in`
// (described by `info`) to the open copy `out`; `target` names the copy in
// `reason`. Answers 0 or the errno of the failing step.
int copyContent(const char* source, int in, const struct stat& info, int out, const std::string& target,
                std::string* reason) {
    if (!copyData(in, out, info.st_size)) return fail(reason, "copy the data of", source);
    if (!copyAttributes(in, out)) return fail(reason, "copy the extended attributes of", source);
    if (::fchmod(out, copiedMode(info, out)) != 0) return fail(reason, "set the mode of", target);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out, times) != 0) return fail(reason, "set the times of", target);
    return 0;
}

// The checks of both paths and the opening of `source` that begin a copy.
int openCopy(const char* source, const char* destination, int& in, struct stat& info, std::string* reason) {
    errno = 0;
    if (source == nullptr || destination == nullptr || source[0] == '\0' || destination[0] == '\0') {
        errno = EINVAL;
        return fail(reason, "copy", "(empty path)");
    }
    return openSource(source, in, info, reason);
}

}  // namespace

int copyFileToNewFile(const char* source, const char* destination, std::string* reason) {
    int in = -1;
    struct stat info {};
    if (const int error = openCopy(source, destination, in, info, reason); error != 0) return error;
    const std::string target(destination);
    const int out = ::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno == EEXIST ? EEXIST : fail(reason, "create", target);
        ::close(in);
        return error;
    }
    int error = copyContent(source, in, info, out, target, reason);
    ::close(in);
    if (::close(out) != 0 && error == 0) error = fail(reason, "write", target);
    // A half-made copy is not left at the name.
    if (error != 0) (void)::unlink(destination);
    return error;
}

int copyFileWithMetadata(const char* source, const char* destination, std::string* reason) {
    int in = -1;
    struct stat info {};
    if (const int error = openCopy(source, destination, in, info, reason); error != 0) return error;

    TemporaryFile temporary;
    const std::string target(destination);
    const size_t slash = target.rfind('/');
    temporary.path = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".zyndo-copy-XXXXXX";
    temporary.fd = ::mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.fd < 0) {
        temporary.path.clear();
        const int error = fail(reason, "create a temporary file beside", target);
        ::close(in);
        return error;
    }

    const int error = copyContent(source, in, info, temporary.fd, target, reason);
    ::close(in);
    if (error != 0) return error;
    if (::close(temporary.fd) != 0) {
        temporary.fd = -1;
        return fail(reason, "write", target);
    }
    temporary.fd = -1;
    if (::rename(temporary.path.c_str(), destination) != 0) return fail(reason, "rename over", target);
    temporary.path.clear();
    return 0;
}
