// Checks against a local user and untrusted records (path_safety.h).
#include "installer/core/path_safety.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer/core/installer_errors.h"
#include "installer/core/installer.h"

namespace {

constexpr mode_t kDefaultDirectoryModeForLevels = 0755;

// The parent of an absolute, cleaned path ("/" for "/x").
std::string parentOf(const std::string& path) {
    // "/a/b" gives "/a"; a name without a slash gives "/", and so does "/" itself, so a walk
    // upwards has to test for "/" to end.
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Who other than root may change the entry `info` describes, or "".
// `belowIsRoots`: the entry under it on the walk belongs to root (a sticky
// directory then keeps others from replacing it).
std::string otherWriter(const struct stat& info, bool belowIsRoots) {
    // Ownership comes before the mode bits, because an owner can change the mode whenever he
    // likes.
    if (info.st_uid != 0) return "belongs to uid " + std::to_string(info.st_uid);
    const bool groupWritable = (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
    const bool othersWritable = (info.st_mode & S_IWOTH) != 0;
    const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    // A root directory of mode 1777 passes when the entry below it is root's, and is "writable by
    // others" when that entry is not. Mode 0775 with group 50 gives "is writable by group 50";
    // write access for group 0 does not count.
    if ((groupWritable || othersWritable) && !(sticky && belowIsRoots)) {
        return othersWritable ? "is writable by others" : "is writable by group " + std::to_string(info.st_gid);
    }
    return "";
}

}  // namespace

// Resolves the path with realpath, then climbs from the entry reached up to "/" and puts each
// level to otherWriter. The first level that someone other than root may change ends the climb,
// with its path in `reason`.
bool isRootOnlyPath(const char* path, bool leafMayBeMissing, std::string& reason) {
    reason.clear();
    if (path == nullptr || path[0] == '\0') {
        reason = "is empty";
        return false;
    }
    // Links resolved: what counts is who may change the entries actually
    // reached. What is missing is checked through the nearest directory
    // above it that exists: whoever may write there could create it.
    char resolved[PATH_MAX];
    std::string probe = path;
    while (::realpath(probe.c_str(), resolved) == nullptr) {
        // Only a missing entry may be replaced by the directory above it. With "/var/x/log" and
        // just "/var" present, the probe goes to "/var/x" and then "/var". Other failures, such as
        // a loop of links, refuse the path.
        if (errno != ENOENT || !leafMayBeMissing) {
            reason = "cannot be resolved: " + std::string(std::strerror(errno));
            return false;
        }
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        const size_t slash = probe.rfind('/');
        probe = slash == std::string::npos ? "." : (slash == 0 ? "/" : probe.substr(0, slash));
    }
    std::string current = resolved;
    // Nothing lies below the first level, so its sticky bit does not help it: "/tmp" given as the
    // path itself is refused.
    bool belowIsRoots = false;
    while (true) {
        struct stat info {};
        // realpath left no links in `current`, so lstat sees the directories themselves.
        if (::lstat(current.c_str(), &info) != 0) {
            reason = "cannot be examined at \"" + current + "\": " + std::strerror(errno);
            return false;
        }
        const std::string writer = otherWriter(info, belowIsRoots);
        if (!writer.empty()) {
            reason = "\"" + current + "\" " + writer;
            return false;
        }
        // A level that gets this far belongs to root, otherwise otherWriter would have named its
        // owner; the parent's sticky bit may therefore count.
        belowIsRoots = true;
        if (current == "/") return true;
        current = parentOf(current);
    }
}

// Without root rights the check passes, and so does an empty path, which lets readActionLogFile
// hand over header lines that were missing.
bool checkRecordOwnership(ErrorChain& err, const char* what, const char* path, bool mayBeMissing) {
    if (::geteuid() != 0 || path == nullptr || path[0] == '\0') return true;
    std::string reason;
    if (isRootOnlyPath(path, mayBeMissing, reason)) return true;
    makeError(err, "checkRecordOwnership", -1,
              "FAILED: the %s %s is not used: %s, so a user other than root could have changed it", what, path,
              reason.c_str());
    return false;
}

// Walks from "/" one name at a time and answers a descriptor that the caller has to close, or -1
// with `reason`. `missing` becomes true only for an entry that is absent from a folder no other
// user could have changed.
int openRootOnlyRecord(const char* path, bool directory, std::string& reason, bool& missing) {
    reason.clear();
    missing = false;
    if (path == nullptr || path[0] == '\0') {
        reason = "is empty";
        return -1;
    }
    std::string rest = path;
    if (rest[0] != '/') {
        char current[PATH_MAX];
        if (::getcwd(current, sizeof current) == nullptr) {
            reason = std::string("cannot be placed: ") + std::strerror(errno);
            return -1;
        }
        // A relative path gets the working directory in front, so the levels above that directory
        // are checked as well.
        rest = std::string(current) + "/" + rest;
    }
    // The directories held on the way, "/" first: each was opened relative
    // to the one above it without following a link, and is looked at through
    // its own descriptor, so what is checked is what is used.
    struct Level {
        // The stat data comes from the descriptor itself, and each level is judged by it once the
        // entry below is known. The path serves the messages.
        int fd;
        struct stat info;
        std::string path;
    };
    std::vector<Level> levels;
    const auto closeAll = [&] {
        for (const Level& level : levels) ::close(level.fd);
        levels.clear();
    };
    // The text arrives by value and complete: callers build it from `levels` and errno before
    // closeAll empties the one and may change the other.
    const auto fail = [&](std::string text) {
        reason = std::move(text);
        closeAll();
        return -1;
    };
    const auto openRoot = [&] {
        const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        levels.push_back({fd, info, "/"});
        return true;
    };
    const auto below = [](const std::string& holder, const std::string& name) {
        return holder == "/" ? "/" + name : holder + "/" + name;
    };
    if (!openRoot()) return fail(std::string("cannot open \"/\": ") + std::strerror(errno));
    int32_t links = 0;
    for (;;) {
        // Skips any run of slashes; an empty name means the path is used up. "/var//log" yields
        // "var" with "//log" left, then "log" with nothing left.
        const size_t start = rest.find_first_not_of('/');
        std::string name;
        if (start != std::string::npos) {
            const size_t end = rest.find('/', start);
            name = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            rest = end == std::string::npos ? "" : rest.substr(end);
        }
        // Trailing slashes do not count as more path: in "/a/b/" the name "b" is still the last.
        const bool last = rest.find_first_not_of('/') == std::string::npos;
        if (name.empty() || name == "." || name == "..") {
            // ".." goes back to the level already held instead of opening the name "..", so the
            // parent is the very directory that was walked through. At "/" it stays there.
            if (name == ".." && levels.size() > 1) {
                ::close(levels.back().fd);
                levels.pop_back();
            }
            if (!name.empty() && !last) continue;
            // The path ends at a directory already held.
            if (!directory) return fail("\"" + levels.back().path + "\" is a directory");
            // False, because there is no entry below to lean on: a sticky directory that others
            // may write is refused as a result.
            const std::string writer = otherWriter(levels.back().info, false);
            if (!writer.empty()) return fail("\"" + levels.back().path + "\" " + writer);
            const int fd = levels.back().fd;
            // Taken off the list first, so that closeAll leaves the answered descriptor open.
            levels.pop_back();
            closeAll();
            return fd;
        }
        // A reference into `levels`: it ends as soon as that list changes, which is why every such
        // change below is followed by a new round or a return.
        const Level& holder = levels.back();
        const std::string here = below(holder.path, name);
        struct stat info {};
        if (::fstatat(holder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Kept at once, since the calls below may change errno before the message is built.
            const int error = errno;
            // Whoever may write the folder could have removed what is
            // missing, except in a sticky folder of root's, where nobody
            // else may remove root's files.
            const std::string writer = otherWriter(holder.info, true);
            // The folder is judged before the absence is believed: where another user can delete,
            // a missing record proves nothing and `missing` stays false.
            if (!writer.empty()) return fail("\"" + holder.path + "\" " + writer);
            missing = error == ENOENT;
            return fail("cannot be examined at \"" + here + "\": " + std::strerror(error));
        }
        // The holding folder can be judged only now that the owner of the entry is known: its
        // sticky bit protects the entry only if that entry is root's.
        const std::string writer = otherWriter(holder.info, info.st_uid == 0);
        if (!writer.empty()) return fail("\"" + holder.path + "\" " + writer);
        if (S_ISLNK(info.st_mode)) {
            if (info.st_uid != 0) {
                return fail("the symbolic link \"" + here + "\" belongs to uid " + std::to_string(info.st_uid));
            }
            // Ends a loop of links: the 41st link is refused.
            if (++links > 40) return fail("has too many symbolic links on the way");
            char target[PATH_MAX];
            // readlinkat writes no NUL, so one byte is kept back for it.
            const ssize_t length = ::readlinkat(holder.fd, name.c_str(), target, sizeof target - 1);
            if (length <= 0) return fail("cannot read the symbolic link \"" + here + "\"");
            target[length] = '\0';
            // The target goes in front of what is left. With "run" a link to "/run" and "/x"
            // remaining, the rest becomes "/run//x", and the doubled slash is skipped in the next
            // round.
            rest = std::string(target) + "/" + rest;
            // An absolute target starts again at "/"; a relative one goes on from the folder that
            // holds the link.
            if (target[0] == '/') {
                closeAll();
                if (!openRoot()) return fail(std::string("cannot open \"/\": ") + std::strerror(errno));
            }
            continue;
        }
        // Every name but the last has to be a directory. The last is a regular file unless a
        // directory was asked for, so pipes and devices are refused.
        const bool wantDirectory = !last || directory;
        if (wantDirectory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
            return fail("\"" + here + "\" is not a " + (wantDirectory ? "directory" : "regular file"));
        }
        // The entry may change between the look and this call: O_NOFOLLOW refuses a link put in
        // its place, and O_NONBLOCK keeps the open from waiting on a pipe.
        const int fd = ::openat(holder.fd, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (wantDirectory ? O_DIRECTORY : 0));
        struct stat opened {};
        if (fd < 0 || ::fstat(fd, &opened) != 0) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            return fail("cannot be opened at \"" + here + "\": " + std::strerror(error));
        }
        // Inode and device together identify a file; a difference means the name led to another
        // one by the time it was opened.
        if (opened.st_ino != info.st_ino || opened.st_dev != info.st_dev) {
            ::close(fd);
            return fail("\"" + here + "\" was replaced while it was examined");
        }
        if (wantDirectory && !last) {
            // The descriptor now belongs to `levels`, and what fstat saw through it is what the
            // next round judges.
            levels.push_back({fd, opened, here});
            continue;
        }
        // The target itself gets no allowance for a sticky bit and is judged by what was opened,
        // not by the earlier look.
        const std::string owner = otherWriter(opened, false);
        if (!owner.empty()) {
            ::close(fd);
            return fail("\"" + here + "\" " + owner);
        }
        // O_NONBLOCK was needed for the opening alone; the caller gets an ordinary blocking
        // descriptor.
        if (!wantDirectory) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        closeAll();
        return fd;
    }
}

// True does not yet mean an open file: for a missing record that may be missing, `fd` stays -1, so
// callers have to test both. A descriptor that is answered is theirs to close.
bool openRecordForReading(ErrorChain& err, const char* what, const char* path, bool mayBeMissing, int& fd) {
    fd = -1;
    if (path == nullptr || path[0] == '\0') {
        if (mayBeMissing) return true;
        makeError(err, "openRecordForReading", -1, "The %s has no path", what);
        return false;
    }
    if (::geteuid() != 0) {
        // Without root rights a plain open will do, links included: the kernel grants no more than
        // the user may read anyway.
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || (errno == ENOENT && mayBeMissing)) return true;
        const int error = errno;
        makeError(err, "openRecordForReading", error, "Cannot open the %s %s: %s", what, path, std::strerror(error));
        return false;
    }
    std::string reason;
    bool missing = false;
    fd = openRootOnlyRecord(path, false, reason, missing);
    if (fd >= 0 || (missing && mayBeMissing)) return true;
    // The codes matter to callers: readActionLogFile passes a refusal (-1) on as it is and words
    // other codes anew as a failed open.
    if (missing) {
        makeError(err, "openRecordForReading", ENOENT, "Cannot open the %s %s: %s", what, path, reason.c_str());
    } else {
        makeError(err, "checkRecordOwnership", -1,
                  "FAILED: the %s %s is not used: %s, so a user other than root could have changed it", what, path,
                  reason.c_str());
    }
    return false;
}

// Reads from the descriptor's current position to the end and leaves it open. When it answers
// false, `content` holds what was read before the error.
bool readWholeDescriptor(int fd, std::string& content) {
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupted the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<size_t>(n));
    }
}

bool checkRecordFolders(Installer& installer) {
    if (::geteuid() != 0) return true;
    struct Record {
        const char* what;
        int32_t (Installer::*get)(char*, int32_t);
    };
    static constexpr Record kRecords[] = {
        {"action log", &Installer::getInstallLogFile},
        {"backup archive", &Installer::getInstallBackupFile},
    };
    char path[kInstallerPathSize] = {};
    for (const Record& record : kRecords) {
        path[0] = '\0';
        // A record whose getter fails or gives an empty path has no folder to check and is passed
        // over.
        if ((installer.*record.get)(path, sizeof path) != 0 || path[0] == '\0') continue;
        std::string folder = path;
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos) continue;  // no folder named: a relative name in the working folder
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        // In a sticky folder of root's (like /tmp) nobody else may replace or
        // remove the records root makes there: what counts is above it.
        std::string checked = folder;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 &&
            info.st_uid == 0 && folder != "/") {
            // isRootOnlyPath would refuse "/tmp" itself, as it knows of no entry below, so for
            // such a folder the check starts one level higher, here at "/".
            checked = parentOf(folder);
        }
        std::string reason;
        // True, so a folder that is yet to be made is judged through the nearest directory above
        // it that exists.
        if (isRootOnlyPath(checked.c_str(), true, reason)) continue;
        installer.logLine("ERROR: The folder %s of the %s may be written by a user other than root (%s)",
                          folder.c_str(), record.what, reason.c_str());
        char line[kInstallerPathSize + 256];
        std::snprintf(line, sizeof line,
                      "FAILED: the folder %s of the %s is not used: %s, so a user other than root could change the "
                      "records kept there",
                      folder.c_str(), record.what, reason.c_str());
        // There may be no list; the failure is then told by the log line and the answer alone.
        if (FailedOperationsList* failures = installer.getFailedOperations()) failures->add(line);
        return false;
    }
    return true;
}

// The tab counts here along with the line breaks; checkRecordHeaderPaths looks for line breaks
// only, as a header path has a line of the log to itself.
bool holdsRecordSeparator(std::string_view text) { return text.find_first_of("\t\r\n") != std::string_view::npos; }

bool checkRecordHeaderPaths(Installer& installer) {
    char path[kInstallerPathSize] = {};
    struct Header {
        const char* what;
        int32_t (Installer::*get)(char*, int32_t);
    };
    static constexpr Header kHeaders[] = {
        {"installation description", &Installer::getUninstallXmlFile},
        {"backup archive", &Installer::getInstallBackupFile},
        {"action log", &Installer::getInstallLogFile},
    };
    for (const Header& header : kHeaders) {
        path[0] = '\0';
        if ((installer.*header.get)(path, sizeof path) != 0) continue;
        if (std::strpbrk(path, "\r\n") == nullptr) continue;
        installer.logLine("ERROR: The path of the %s holds a line break: %s", header.what, path);
        char line[kInstallerPathSize + 64];
        std::snprintf(line, sizeof line, "FAILED to record the %s: its path holds a line break", header.what);
        if (FailedOperationsList* failures = installer.getFailedOperations()) failures->add(line);
        return false;
    }
    return true;
}

// Looks at links alone: every link on the way has to be root's, while owners and modes of the
// directories are not judged. A relative or null path passes without a walk.
bool checkDirectoryLinks(const char* path, std::string& reason) {
    reason.clear();
    if (path == nullptr || path[0] != '/') return true;
    // The walk keeps the resolved directory reached so far and the rest still
    // to walk; a link's target is put in front of the rest.
    std::string reached = "/";
    std::string rest = path;
    int32_t links = 0;
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos) break;
        const size_t end = rest.find('/', start);
        const std::string name = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        rest = end == std::string::npos ? "" : rest.substr(end);
        if (name == ".") continue;
        if (name == "..") {
            // `reached` holds no links, so cutting off its last name gives the true parent.
            reached = parentOf(reached);
            continue;
        }
        const std::string next = reached == "/" ? "/" + name : reached + "/" + name;
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) return true;  // nothing there to follow
        if (!S_ISLNK(info.st_mode)) {
            reached = next;
            continue;
        }
        // The folder's owner only shapes the wording of the reason; a link that is not root's is
        // refused either way.
        struct stat holder {};
        if (::lstat(reached.c_str(), &holder) != 0) {
            reason = "cannot examine \"" + reached + "\"";
            return false;
        }
        if (info.st_uid != 0) {
            reason = "the symbolic link \"" + next + "\" belongs to uid " + std::to_string(info.st_uid) +
                     (info.st_uid == holder.st_uid ? ", the owner of \"" : ", neither root nor the owner of \"") +
                     reached + "\"";
            return false;
        }
        if (++links > 40) {
            reason = "too many symbolic links on the way to \"" + std::string(path) + "\"";
            return false;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
        if (length < 0) {
            reason = "cannot read the symbolic link \"" + next + "\"";
            return false;
        }
        target[length] = '\0';
        if (target[0] == '/') reached = "/";
        // `rest` is empty or begins with a slash, so no separator is needed: "../lib" before "/x"
        // gives "../lib/x".
        rest = std::string(target) + (rest.empty() ? "" : rest);
    }
    return true;
}

// Makes the directories above the last slash: "/a/b/c" makes "/a" and "/a/b", and "/a/b/c/" makes
// "c" too. `created` counts the levels made, also when a later one fails; they are not removed
// again here.
int createDirectoriesNoFollow(const char* directory, int32_t& created, std::string& reason,
                              const char* existingBase) {
    created = 0;
    reason.clear();
    if (directory == nullptr || directory[0] != '/') {
        reason = "not an absolute path";
        return -1;
    }
    const std::string path(directory);
    const size_t end = path.rfind('/');
    // The walk starts at the vetted base when there is one: a prefix of the
    // path that ends at one of its levels.
    std::string base = existingBase != nullptr ? existingBase : "";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The base has to end exactly at a level: "/opt/app" fits "/opt/app/bin/x" but not
    // "/opt/application/x". A base that does not fit is dropped and the walk starts at "/".
    if (base.size() <= 1 || base[0] != '/' || base.size() > end || path.compare(0, base.size(), base) != 0 ||
        path[base.size()] != '/') {
        base.clear();
    }
    int parent = base.empty() ? -1 : ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A base that went away meanwhile: the whole walk from the root.
    if (parent < 0) base.clear();
    if (parent < 0) parent = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        reason = std::string("cannot open /: ") + std::strerror(errno);
        return -1;
    }
    bool making = false;
    // The first character after the slash that follows the base, or after the leading slash.
    size_t start = base.empty() ? 1 : base.size() + 1;
    std::string reached = base;
    while (start < end) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos || slash > end) slash = end;
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") continue;
        reached += "/" + name;
        // mkdirat is tried without a look beforehand: EEXIST says that the level is there, and
        // nothing can slip in between a test and the creation.
        if (!making && name != "..") {
            // Levels that exist are opened as the kernel resolves them
            // (their links were vetted); the first missing one starts the
            // levels made here.
            if (::mkdirat(parent, name.c_str(), kDefaultDirectoryModeForLevels) == 0) {
                // Stays true for the rest of the walk. Below a directory just made nothing should
                // exist yet, so from here on EEXIST is a failure too.
                making = true;
                ++created;
            } else if (errno != EEXIST) {
                reason = "cannot create " + reached + ": " + std::strerror(errno);
                ::close(parent);
                return -1;
            }
        } else if (making) {
            // ".." would lead out of the levels just made, so it is refused as EINVAL.
            if (name == ".." || ::mkdirat(parent, name.c_str(), kDefaultDirectoryModeForLevels) != 0) {
                reason = "cannot create " + reached + ": " + std::strerror(name == ".." ? EINVAL : errno);
                ::close(parent);
                return -1;
            }
            ++created;
        }
        // Links are allowed among the levels found and refused from the first one made here.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (making ? O_NOFOLLOW : 0);
        const int next = ::openat(parent, name.c_str(), flags);
        if (next < 0) {
            reason = reached + (making ? " was replaced while it was created: " : " cannot be opened: ") +
                     std::strerror(errno);
            ::close(parent);
            return -1;
        }
        // mkdirat applies the umask; the level gets its mode through its
        // own descriptor.
        if (making) (void)::fchmod(next, kDefaultDirectoryModeForLevels);
        ::close(parent);
        // One descriptor is held at a time; the next name is resolved relative to it, not through
        // the whole path again.
        parent = next;
    }
    ::close(parent);
    return 0;
}

// Gives the verdict of checkDirectoryLinks but remembers the levels that passed, so many paths in
// one folder do not each cost a walk from the root.
bool DirectoryLinkChecks::check(std::string_view directory, std::string& reason) {
    reason.clear();
    std::string path(directory);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/' || path == "/") return true;
    // "." and ".." move the full walk's place: such a path is walked whole.
    const std::string marked = path + "/";
    // The slash added to `marked` also catches a final "/..". A doubled slash would upset the
    // remembered names: the parent of "/a//b" would come out as "/a/".
    if (marked.find("/./") != std::string::npos || marked.find("/../") != std::string::npos ||
        path.find("//") != std::string::npos) {
        return checkDirectoryLinks(path.c_str(), reason);
    }
    return checkLevel(path, reason);
}

// Climbs to the topmost level first and examines on the way back: "/a/b/c" looks at "/a", "/a/b"
// and "/a/b/c", and "/a/b/d" after it looks at the last level alone.
bool DirectoryLinkChecks::checkLevel(const std::string& directory, std::string& reason) {
    if (safe_.count(directory) != 0) return true;
    const std::string parent = parentOf(directory);
    if (parent != "/") {
        if (!checkLevel(parent, reason)) return false;
        // A missing parent: nothing below it to follow.
        if (safe_.count(parent) == 0) return true;
    }
    struct stat info {};
    // A missing level passes but is not remembered, so it is examined again once it exists.
    if (::lstat(directory.c_str(), &info) != 0) return true;  // nothing there to follow
    // Below a directory found safe, a level that is no link is reached as
    // the full walk reaches it; a link is followed only as that walk would.
    if (S_ISLNK(info.st_mode) && !checkDirectoryLinks(directory.c_str(), reason)) return false;
    safe_.insert(directory);
    return true;
}

namespace {

// Walks `path` (absolute, or relative to `start`) from the directory open
// as `start` to the directory it names, each level opened with O_NOFOLLOW
// relative to the one above; a link is followed when root or the owner of
// the directory holding it owns it. Answers a new descriptor, or -1 with
// `reason` and `missing`. `links` counts the links followed so far.
int walkDirectory(int start, const std::string& path, int32_t& links, std::string& reason, bool& missing,
                  bool& linkRefused) {
    // `current` is this walk's own descriptor once it has left `start`.
    bool owned = !path.empty() && path[0] == '/';
    // `start` remains the caller's and is not closed here; `owned` tells whether `current` is a
    // descriptor that this walk opened itself.
    int current = owned ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : start;
    if (current < 0) {
        reason = std::string("cannot open a directory: ") + std::strerror(errno);
        return -1;
    }
    const auto fail = [&](std::string text) {
        reason = std::move(text);
        if (owned) ::close(current);
        return -1;
    };
    const auto moveTo = [&](int next) {
        if (owned) ::close(current);
        current = next;
        owned = true;
    };
    size_t position = 0;
    while (position < path.size()) {
        // min turns "no further slash" into the end of the path.
        const size_t end = std::min(path.find('/', position), path.size());
        const std::string name = path.substr(position, end - position);
        position = end + 1;
        if (name.empty() || name == ".") continue;
        struct stat info {};
        // ".." needs no look, as it cannot be a link; it is opened below as the parent of the
        // directory really reached.
        if (name != ".." && ::fstatat(current, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            missing = errno == ENOENT;
            return fail("cannot examine \"" + name + "\" in " + path + ": " + std::strerror(errno));
        }
        if (name != ".." && S_ISLNK(info.st_mode)) {
            struct stat holder {};
            if (::fstat(current, &holder) != 0 || info.st_uid != 0) {
                // Kept apart from `missing`, so that the caller can tell a link that is there but
                // not followed from an entry that is absent.
                linkRefused = true;
                return fail("the symbolic link \"" + name + "\" in " + path + " belongs to uid " +
                            std::to_string(info.st_uid) + ", not to root");
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(current, name.c_str(), target, sizeof target - 1);
            if (length <= 0) return fail("cannot read the symbolic link \"" + name + "\" in " + path);
            if (++links > 40) return fail("too many symbolic links on the way to " + path);
            // The target is walked from the folder holding the link, or from "/" when it is
            // absolute. `links` is shared with the inner walk, so the limit of 40 covers nested
            // links as well.
            const int next = walkDirectory(current, std::string(target, static_cast<size_t>(length)), links, reason,
                                           missing, linkRefused);
            if (next < 0) return fail(reason);
            moveTo(next);
            continue;
        }
        const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            missing = errno == ENOENT;
            return fail("cannot open \"" + name + "\" in " + path + ": " + std::strerror(errno));
        }
        moveTo(next);
    }
    // Nothing walked: a descriptor of its own all the same.
    if (!owned) current = ::fcntl(start, F_DUPFD_CLOEXEC, 0);
    if (current < 0) reason = std::string("cannot open a directory: ") + std::strerror(errno);
    return current;
}

}  // namespace

// The descriptor answered still belongs to this object: callers must not close it, and it is valid
// until forget or release closes it.
int HeldDirectories::open(std::string_view directory, std::string& reason, bool& missing, bool* linkRefused) {
    reason.clear();
    missing = false;
    // A local flag gives walkDirectory something to write to when the caller passed no
    // linkRefused.
    bool refused = false;
    if (linkRefused != nullptr) *linkRefused = false;
    std::string path(directory);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
        reason = "not an absolute path";
        return -1;
    }
    if (const auto found = held_.find(path); found != held_.end()) return found->second;
    int32_t links = 0;
    int fd = -1;
    const std::string marked = path + "/";
    if (path == "/" || marked.find("/./") != std::string::npos || marked.find("/../") != std::string::npos) {
        // "." and ".." are walked as the kernel walks them, from the root.
        fd = walkDirectory(-1, path, links, reason, missing, refused);
    } else {
        const size_t slash = path.rfind('/');
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        int above = -1;
        if (parent == "/") {
            above = walkDirectory(-1, "/", links, reason, missing, refused);
            if (above < 0) return -1;
            held_.emplace("/", above);
        } else {
            // Opens and keeps the levels above first, so after "/a/b/c" a later "/a/b/d" needs
            // just one more step. A failure further up returns with its reason unchanged, naming
            // the level that failed.
            above = open(parent, reason, missing, linkRefused);
            if (above < 0) return -1;
        }
        fd = walkDirectory(above, path.substr(slash + 1), links, reason, missing, refused);
    }
    if (refused && linkRefused != nullptr) *linkRefused = true;
    if (fd < 0) {
        reason = path + ": " + reason;
        return -1;
    }
    held_.emplace(path, fd);
    return fd;
}

// A kept descriptor goes on meaning the old directory after that was removed or renamed, so its
// entry has to go, along with all those below it.
void HeldDirectories::forget(std::string_view directory) {
    std::string path(directory);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return;
    // The closing slash keeps neighbours out: forgetting "/a/b" drops "/a/b/c" but not "/a/bc".
    const std::string below = path == "/" ? path : path + "/";
    for (auto entry = held_.begin(); entry != held_.end();) {
        if (entry->first == path || entry->first.compare(0, below.size(), below) == 0) {
            ::close(entry->second);
            // erase answers the next entry, so the loop steps forward by itself in the other
            // branch only.
            entry = held_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void HeldDirectories::release() {
    for (const auto& [path, fd] : held_) ::close(fd);
    // Without this, the closed numbers would be handed out again by open, or closed a second time.
    held_.clear();
}

bool readOriginalUserId(uid_t& user) {
    const char* text = std::getenv("ZYNDO_INSTALL_ORIGINAL_UID");
    // strtoul would accept leading blanks and a sign, and turn "-1" into a huge number, so the
    // first character has to be a digit. `user` is left untouched when the answer is false.
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The comparison catches values too wide for uid_t: where long has 64 bits, 4294967296 would
    // be cut to 0, which is root.
    if (errno != 0 || end == nullptr || *end != '\0' || value != static_cast<uid_t>(value)) return false;
    user = static_cast<uid_t>(value);
    return true;
}
