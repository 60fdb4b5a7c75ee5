#include "installer/actions/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "foundation/durable_file.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "installer/actions/action_ui.h"
#include "installer/core/path_safety.h"

namespace {

constexpr int32_t kChunk = 32768;
constexpr const char* kAddContext = "addFile";

static_assert(sizeof(kBackupArchiveHeader) == kBackupHeaderSize, "header text and its NUL");

uint32_t loadLittle32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// XOR of the whole 32-bit little-endian words of `size` bytes, then of each
// trailing byte. Eight bytes a step: the XOR of the two halves of the XOR of
// 64-bit little-endian words is the XOR of the 32-bit words.
uint32_t xorChunk(const unsigned char* data, size_t size) {
    uint64_t wide = 0;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, data + i, 8);
            wide ^= word;
        }
    }
    uint32_t value = static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
    for (; i + 4 <= size; i += 4) value ^= loadLittle32(data + i);
    for (; i < size; ++i) value ^= data[i];
    return value;
}

// The sum of an open descriptor's content; `size` is its size.
uint32_t checksumDescriptor(int fd, uint64_t size) {
    if (size == 0) return 0;
    uint32_t value = static_cast<uint32_t>(size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    uint64_t left = size;
    while (left > 0) {
        size_t want = left < kChunk ? static_cast<size_t>(left) : static_cast<size_t>(kChunk);
        ssize_t n = ::read(fd, buffer.get(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        value ^= xorChunk(buffer.get(), static_cast<size_t>(n));
        if (static_cast<size_t>(n) != want) break;  // a short read ends the sum
        left -= static_cast<uint64_t>(n);
    }
    return value;
}

// Writes all of `size` bytes, retrying short writes.
bool writeFully(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void consoleLine(PConsole* console, const char* format, const char* name) {
    if (console != nullptr) console->Print(format, name);
}

}  // namespace

uint32_t computeBackupChecksum(const char* path) {
    if (path == nullptr) return 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat info {};
    uint32_t value = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) value = checksumDescriptor(fd, static_cast<uint64_t>(info.st_size));
    ::close(fd);
    return value;
}

uint32_t computeBackupChecksum(const void* data, uint64_t size) {
    if (size == 0 || data == nullptr) return 0;
    return static_cast<uint32_t>(size) ^ xorChunk(static_cast<const unsigned char*>(data), static_cast<size_t>(size));
}

bool isBackupArchive(const char* path) {
    if (path == nullptr) return false;
    // Non-blocking, and regular files only: a FIFO at the path must not hang the run.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool isArchive = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        FILE* file = ::fdopen(fd, "r");
        if (file != nullptr) {
            char line[512];
            isArchive = std::fgets(line, sizeof line, file) != nullptr &&
                        std::strncmp(line, kBackupArchiveHeader, sizeof(kBackupArchiveHeader) - 1) == 0;
            std::fclose(file);
            return isArchive;
        }
    }
    ::close(fd);
    return false;
}

BackupArchive::~BackupArchive() { close(); }

int BackupArchive::create(const char* path, bool exclusive) {
    if (mode_ != kClosed) return -1;
    mode_ = kWriting;
    ErrorChain err;
    if (!Create(path, exclusive ? kStreamExclusive | kStreamOwnerOnly : kStreamCreateOrTruncate, err)) {
        stickyError_ = 1;
        return -1;
    }
    // Copies of overwritten system files: readable by the installer alone.
    (void)::fchmod(GetDescriptor(), 0600);
    int32_t written = 0;
    (void)Write(kBackupArchiveHeader, kBackupHeaderSize, written, err);
    return 0;
}

ErrorChain BackupArchive::fail(const char* format, ...) {
    stickyError_ = 1;
    ErrorChain ignored;
    (void)Seek(recordStart_, ignored);
    ErrorChain err;
    va_list args;
    va_start(args, format);
    makeErrorV(err, kAddContext, -1, format, args);
    va_end(args);
    return err;
}

ErrorChain BackupArchive::addFile(const char* path, int32_t capacity, uint32_t checksum, int32_t checksumGiven,
                                  const char* at) {
    ErrorChain err;
    if (mode_ != kWriting) {
        makeError(err, kAddContext, -1, "Not in write mode");
        return err;
    }
    if (stickyError_ != 0) {
        makeError(err, kAddContext, -1, "There is a previous error");
        return err;
    }
    if (path == nullptr || capacity <= 0) {
        makeError(err, kAddContext, -1, "Error writing file name");
        return err;
    }

    size_t nameLength = ::strnlen(path, static_cast<size_t>(capacity));
    std::string name(path, nameLength);
    // One descriptor for the archive check, size, sum and content, so that
    // all of them describe the same file.
    std::string refusal;
    int fd = openSaved(name, at, refusal);
    struct FdCloser {
        int& fd;
        ~FdCloser() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    if (!refusal.empty()) {
        makeError(err, kAddContext, -1, "%s is not read: %s", name.c_str(), refusal.c_str());
        return err;
    }
    uint64_t size = 0;
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) size = static_cast<uint64_t>(info.st_size);
        // A backup archive is not copied into another one.
        char header[kBackupHeaderSize - 1];
        if (size >= sizeof header && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            std::memcmp(header, kBackupArchiveHeader, sizeof header) == 0) {
            return err;
        }
    }

    // The reader stops the whole restore at such a name: refuse it here and
    // keep the archive usable for the records that follow.
    if (nameLength + 1 >= static_cast<size_t>(kBackupNameBuffer)) {
        makeError(err, kAddContext, -1, "File name of %i bytes is too long for the backup archive",
                  static_cast<int>(nameLength + 1));
        return err;
    }
    recordStart_ = Tell();

    int32_t written = 0;
    ErrorChain ioError;
    if (!WritePascalStr(name.c_str(), static_cast<uint16_t>(nameLength + 1), written, ioError)) {
        return fail("Error writing file name");
    }

    if (!WriteUInt64(size, ioError)) return fail("Error writing file size");
    uint32_t sum = checksum;
    if (checksumGiven == 0) {
        sum = fd >= 0 ? checksumDescriptor(fd, size) : 0;
        if (size > 0 && ::lseek(fd, 0, SEEK_SET) != 0) return fail("Error opening file");
    }
    if (!WriteUInt32(sum, ioError)) return fail("Error writing check sum");
    if (size == 0) return err;
    if (fd < 0) return fail("Error opening file");

    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    while (bytesRead < size) {
        size_t want = size - bytesRead < kChunk ? static_cast<size_t>(size - bytesRead) : static_cast<size_t>(kChunk);
        ssize_t n = ::read(fd, buffer.get(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ErrorChain cause;
            makeError(cause, "copyStream", errno, "read failed: %s", std::strerror(errno));
            (void)fail("Error copying stream");
            ErrorChain wrapped;
            wrapError(wrapped, cause, kAddContext, -1, "Error copying stream");
            return wrapped;
        }
        if (n == 0) break;  // the file shrank since its size was taken
        bytesRead += static_cast<uint64_t>(n);
        int32_t put = 0;
        if (!Write(buffer.get(), static_cast<int32_t>(n), put, ioError)) {
            bytesWritten += static_cast<uint64_t>(put > 0 ? put : 0);
            (void)fail("Error copying stream");
            ErrorChain wrapped;
            wrapError(wrapped, ioError, kAddContext, -1, "Error copying stream");
            return wrapped;
        }
        bytesWritten += static_cast<uint64_t>(put);
    }
    if (bytesRead != size || bytesWritten != size) {
        return fail("Copy stream mismatch: wanted %lli bytes, read %lli, written %lli", static_cast<long long>(size),
                    static_cast<long long>(bytesRead), static_cast<long long>(bytesWritten));
    }
    return err;
}

int BackupArchive::close() {
    ErrorChain ignored;
    if (mode_ == kWriting && IsOpen()) {
        const char empty = '\0';
        int32_t written = 0;
        (void)WritePascalStr(&empty, 1, written, ignored);
    }
    if (mode_ != kClosed) (void)Close(ignored);
    mode_ = kClosed;
    stickyError_ = 0;
    return 0;
}

int BackupArchive::open(const char* path) {
    if (mode_ != kClosed) return -1;
    mode_ = kReading;
    ErrorChain err;
    if (!OpenEx(path, kStreamAccessRead, 0, 0, err)) {
        mode_ = kClosed;
        return -1;
    }
    char header[kBackupHeaderSize];
    int32_t n = 0;
    if (!Read(header, kBackupHeaderSize, n, err) || n != kBackupHeaderSize) return -1;
    if (std::memcmp(header, kBackupArchiveHeader, kBackupHeaderSize) != 0) return -1;
    return 0;
}

// The most folders held at once; more are let go between two files.
constexpr size_t kHeldFolders = 256;

bool BackupArchive::locate(const char* name, bool makeFolders, Location& where, std::string& reason) {
    reason.clear();
    where = Location{};
    const std::string path(name);
    const size_t slash = path.rfind('/');
    if (::geteuid() != 0 || path.empty() || path[0] != '/') {
        where.directory = AT_FDCWD;
        where.leaf = path;
        where.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        // createDirectories makes every level up to the last separator.
        if (makeFolders) (void)createDirectories(name);
        return true;
    }
    if (held_.size() > kHeldFolders) held_.release();
    // The nearest level that exists is held; the missing ones below it are
    // made in the held level above each and reached without following a
    // link, so a level swapped for one meanwhile is refused.
    std::string level = slash == 0 ? "/" : path.substr(0, slash);
    std::vector<std::string> missingLevels;
    bool missing = false;
    int fd = held_.open(level, reason, missing);
    while (fd < 0 && missing && makeFolders && level != "/") {
        const size_t cut = level.rfind('/');
        missingLevels.push_back(level.substr(cut + 1));
        level = cut == 0 ? "/" : level.substr(0, cut);
        fd = held_.open(level, reason, missing);
    }
    for (auto made = missingLevels.rbegin(); fd >= 0 && made != missingLevels.rend(); ++made) {
        level = level == "/" ? "/" + *made : level + "/" + *made;
        if (::mkdirat(fd, made->c_str(), 0755) != 0 && errno != EEXIST) {
            reason = "cannot create " + level + ": " + std::strerror(errno);
            return false;
        }
        fd = held_.open(level, reason, missing);
    }
    if (fd < 0) {
        if (missing && !makeFolders) reason.clear();
        return false;
    }
    where.directory = fd;
    where.leaf = path.substr(slash + 1);
    where.folder = "/proc/self/fd/" + std::to_string(fd) + "/";
    return true;
}

int BackupArchive::openSaved(const std::string& name, const char* at, std::string& refusal) {
    refusal.clear();
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    int directory = AT_FDCWD;
    std::string leaf = at != nullptr ? std::string(at) : name;
    const bool asRoot = ::geteuid() == 0;
    if (at == nullptr && asRoot) {
        Location where;
        std::string reason;
        if (!locate(name.c_str(), false, where, reason)) {
            if (!reason.empty()) refusal = "not followed: " + reason;
            return -1;  // a missing folder: a missing file
        }
        directory = where.directory;
        leaf = where.leaf;
    }
    const int fd = ::openat(directory, leaf.c_str(), kFlags | O_NOFOLLOW);
    if (fd >= 0 || errno != ELOOP) return fd;
    // A link at the file's name: as root read through only when root owns
    // it. One another user placed could hand root's files to the archive,
    // and the restore would then write their content where that user reads.
    struct stat link {};
    if (asRoot && (::fstatat(directory, leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || link.st_uid != 0)) {
        refusal = "the symbolic link there belongs to uid " + std::to_string(link.st_uid) + ", not to root";
        return -1;
    }
    return ::openat(directory, leaf.c_str(), kFlags);
}

// Writes one record's content over `name`; the archive stands at the record's
// data and is left at the start of the next record whatever happens.
bool BackupArchive::restoreRecord(const char* name, uint64_t size, uint32_t saved, PConsole* console,
                                  const char*& uiVerb, std::string& reason) {
    int64_t dataStart = Tell();
    int64_t next = dataStart + static_cast<int64_t>(size);
    ErrorChain ignored;

    Location where;
    std::string unsafe;
    const bool located = locate(name, false, where, unsafe);
    const auto refuse = [&] {
        // Root writes nothing through a directory link another user planted.
        const std::string text = std::string(name) + (unsafe.empty() ? "" : ": not followed: " + unsafe);
        consoleLine(console, "FAILED to restore %s", text.c_str());
        uiVerb = "FAILED to restore ";
        if (!unsafe.empty()) reason = unsafe;
        return Seek(next, ignored);
    };
    if (!located && !unsafe.empty()) return refuse();
    struct stat info {};
    bool present = located && ::fstatat(where.directory, where.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    bool changed = false;
    if (present) {
        if (!S_ISREG(info.st_mode)) {
            changed = true;  // a link, a directory, a device: never written through
        } else {
            int fd = ::openat(where.directory, where.leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            uint32_t current = fd >= 0 ? checksumDescriptor(fd, static_cast<uint64_t>(info.st_size)) : 0;
            if (fd >= 0) ::close(fd);
            changed = current != saved;
        }
    }
    if (changed) {
        consoleLine(console, "Saved check sum different than existing one for %s; skipping", name);
        uiVerb = "Left ";
        return Seek(next, ignored);
    }
    // A missing file gets its missing folders.
    if (!present && !locate(name, true, where, unsafe)) return refuse();

    // The content goes to a new file beside the target, renamed over it once
    // whole: a restore that stops midway never leaves a truncated file, and
    // a link placed at the path meanwhile is replaced, not followed. The
    // file keeps the mode and owner of the one it replaces.
    std::string temporary = where.folder + ".zyndo-restore-XXXXXX";
    int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    const std::string temporaryLeaf =
        where.directory == AT_FDCWD ? temporary : temporary.substr(temporary.rfind('/') + 1);
    bool ok = out >= 0;
    // The first step that failed and the system's reason.
    auto failed = [&](const char* step) {
        if (reason.empty()) reason = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    if (!ok) (void)failed("cannot create a file beside it");
    if (ok) {
        struct stat old {};
        if (present && ::fstatat(where.directory, where.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(old.st_mode)) {
            if (::geteuid() == 0) (void)::fchown(out, old.st_uid, old.st_gid);
            ok = ::fchmod(out, old.st_mode & 07777) == 0 || failed("cannot set its mode");
        } else {
            ok = ::fchmod(out, 0644 & ~currentUmask()) == 0 || failed("cannot set its mode");
        }
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    uint64_t left = size;
    while (left > 0) {
        int32_t want = left < kChunk ? static_cast<int32_t>(left) : kChunk;
        int32_t n = 0;
        ErrorChain err;
        if (!Read(buffer.get(), want, n, err) || n != want) {
            if (out >= 0) {
                ::close(out);
                ::unlinkat(where.directory, temporaryLeaf.c_str(), 0);
            }
            return false;  // the archive itself is short: a read error of the restore
        }
        if (ok && !writeFully(out, buffer.get(), static_cast<size_t>(n))) ok = failed("cannot write it");
        left -= static_cast<uint64_t>(n);
    }
    // The content is on the disk before the rename makes it the file's.
    if (out >= 0 && ok && ::fsync(out) != 0) ok = failed("cannot sync it");
    if (out >= 0 && ::close(out) != 0 && ok) ok = failed("cannot close it");
    if (out >= 0 && ok &&
        ::renameat(where.directory, temporaryLeaf.c_str(), where.directory, where.leaf.c_str()) != 0) {
        ok = failed("cannot rename it into place");
    }
    if (out >= 0 && !ok) ::unlinkat(where.directory, temporaryLeaf.c_str(), 0);
    if (ok) {
        consoleLine(console, "Restored %s", name);
        uiVerb = "Restore ";
    } else {
        const std::string text = std::string(name) + ": " + reason;
        consoleLine(console, "FAILED to restore %s", text.c_str());
        uiVerb = "FAILED to restore ";
    }
    return true;
}

int BackupArchive::restoreEmptyRecord(const char* name, std::string& reason) {
    Location where;
    if (locate(name, false, where, reason)) {
        struct stat info {};
        if (::fstatat(where.directory, where.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    } else if (!reason.empty()) {
        return -1;
    }
    if (!locate(name, true, where, reason)) return -1;
    int out = ::openat(where.directory, where.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool created = out >= 0;
    if (out >= 0 && ::close(out) != 0) created = false;
    return created ? 1 : -1;
}

namespace {

// The directory part of `path` ("/" for "/x", "." for a bare name).
std::string parentDirectoryOf(const char* path) {
    const std::string text(path);
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
}

// The folders of the files a restore put back, each synced once at its end:
// until then a rename that put a saved file back may not be on the disk, and
// the archive that holds the only copy of its content must stay.
class RestoredFolders {
public:
    void add(const char* path) {
        std::string folder = parentDirectoryOf(path);
        for (const std::string& known : folders_)
            if (known == folder) return;
        folders_.push_back(std::move(folder));
    }
    // Syncs them all; false (with a line for each failure) when one could
    // not be synced.
    bool sync(PConsole* console, ActionUI* ui) {
        bool ok = true;
        for (const std::string& folder : folders_) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0 && ::fsync(fd) == 0) {
                ::close(fd);
                continue;
            }
            const int error = errno;
            if (fd >= 0) ::close(fd);
            ok = false;
            const std::string line = "FAILED to sync the restored files in " + folder + ": " + std::strerror(error);
            consoleLine(console, "%s", line.c_str());
            if (ui != nullptr) ui->addLogLine(line.c_str(), true);
        }
        folders_.clear();
        return ok;
    }

private:
    std::vector<std::string> folders_;
};

}  // namespace

int BackupArchive::restoreAll(PConsole* console, ActionUI* ui) {
    if (mode_ != kReading) return -1;
    RestoredFolders folders;
    // Whatever ends the restore, what it put back is synced.
    const auto finish = [&](int result) { return folders.sync(console, ui) ? result : -1; };
    ErrorChain err;
    if (!Seek(kBackupHeaderSize, err)) return -1;
    int64_t total = GetSize();
    char name[kBackupNameBuffer];
    auto readName = [&]() -> int32_t {  // the name's length with its NUL, or -1
        uint16_t length = 0;
        if (!ReadUInt16(length, err) || length == 0 || length >= kBackupNameBuffer) return -1;
        if (!ReadBuffer(name, length, err)) return -1;
        name[length - 1] = '\0';
        return length;
    };
    bool anyFailed = false;
    // An archive whose writer stopped (killed, the machine went down) ends
    // inside or right before a record, without its end record. The file of
    // such a last record was not replaced yet (its copy is complete and
    // synced before that), so the records read whole are all there is to
    // restore: this counts as the end.
    auto cutShort = [&]() {
        consoleLine(console,
                    "The backup archive ends without its end record (its writer stopped); every whole record was "
                    "restored%s",
                    "");
        if (ui != nullptr) ui->addLogLine(nullptr, true);
        return finish(anyFailed ? -1 : 0);
    };
    auto atEnd = [&]() { return Tell() >= total; };
    int32_t length = readName();
    for (int32_t k = 0;; ++k) {
        if (length < 0) return atEnd() ? cutShort() : finish(-1);
        if (length == 1) {
            if (ui != nullptr) ui->addLogLine(nullptr, true);
            return finish(anyFailed ? -1 : 0);
        }
        uint64_t size = 0;
        uint32_t saved = 0;
        if (!ReadUInt64(size, err) || !ReadUInt32(saved, err)) return atEnd() ? cutShort() : finish(-1);
        bool flush = k % 32 == 31;
        if (size > 0) {
            int64_t remaining = RemainingBytes();
            if (remaining >= 0 && size > static_cast<uint64_t>(remaining)) return cutShort();
            if (ui != nullptr) ui->keepAlive();
            const char* verb = nullptr;
            std::string reason;
            if (!restoreRecord(name, size, saved, console, verb, reason)) return finish(-1);
            if (std::strncmp(verb, "FAILED", 6) == 0) anyFailed = true;
            if (std::strncmp(verb, "Restore", 7) == 0) folders.add(name);
            if (ui != nullptr) {
                std::string line = std::string(verb) + name + (reason.empty() ? "" : ": " + reason);
                if (line.size() > 1559) line.resize(1559);
                ui->addLogLine(line.c_str(), flush);
                int64_t position = Tell();
                int32_t percent = total > 0 ? static_cast<int32_t>(std::ceil(position * 100.0 / total)) : 100;
                ui->setProgress(percent);
            }
        } else {
            if (ui != nullptr) ui->keepAlive();
            std::string unsafe;
            const int result = restoreEmptyRecord(name, unsafe);
            const int error = errno;
            if (result != 0) {
                const bool created = result > 0;
                if (created) folders.add(name);
                std::string line = std::string(created ? "Restore " : "FAILED to restore ") + name;
                if (!unsafe.empty()) {
                    line += ": not followed: " + unsafe;
                } else if (!created) {
                    line += std::string(": ") + std::strerror(error);
                }
                if (!created) anyFailed = true;
                if (line.size() > 511) line.resize(511);
                if (ui != nullptr) ui->addLogLine(line.c_str(), flush);
                consoleLine(console, created ? "Zero saved size for %s; creating blank file" : "FAILED to restore %s",
                            created ? name : line.c_str() + 18);
            }
        }
        length = readName();
    }
}
