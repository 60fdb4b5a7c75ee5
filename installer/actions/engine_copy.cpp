// The running installer copied without its payload (engine_copy.h).
#include "installer/actions/engine_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/durable_file.h"
#include "installer/payload/installer_writer.h"
#include "installer/payload/payload_location.h"

namespace {

// A single pread may return fewer bytes than asked, so the loop continues from `filled` until
// `length` bytes are in. An interrupted call is retried; end of file before `length` counts as
// failure.
bool readAt(int fd, uint8_t* buffer, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = ::pread(fd, buffer + filled, length - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

// Up to the inode comparison, a failed check means an ordinary copy will do. Past it the source is
// known to be the running installer, so problems become Failed and the caller is not told to copy
// the payload too.
EngineCopyResult copyRunningEngine(const char* source, const char* destination, std::string& reason) {
    if (source == nullptr || destination == nullptr) return EngineCopyResult::NotTheRunningInstaller;
    char marker[kBinaryImageOffsetMarkerSize];
    readBinaryImageOffsetMarker(marker);
    // An unpatched engine carries no payload: a plain copy is the engine. A
    // payload in a Mach-O string table is covered by the image's load
    // commands, so that engine is not cut either.
    if (!isMarkerPatched(std::span<const char, kBinaryImageOffsetMarkerSize>(marker, sizeof marker)) ||
        marker[4] != 'A') {
        return EngineCopyResult::NotTheRunningInstaller;
    }
    // stat follows the link to the executable itself, so the comparison below also holds when
    // `source` is another path or hard link to it.
    struct stat running {};
    if (::stat("/proc/self/exe", &running) != 0) return EngineCopyResult::NotTheRunningInstaller;
    const int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return EngineCopyResult::NotTheRunningInstaller;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_dev != running.st_dev ||
        held.st_ino != running.st_ino) {
        return EngineCopyResult::NotTheRunningInstaller;
    }

    const PayloadOffsetResult offset =
        readBinaryImageOffsetWith(std::span<const char, kBinaryImageOffsetMarkerSize>(marker, sizeof marker), source);
    // The base is also the number of bytes to read, so it must be positive and within the file:
    // with 1000 bytes, 1000 passes and 1001 is refused.
    if (!offset.found || offset.offset <= 0 || offset.offset > held.st_size) {
        reason = "the installer's payload base lies outside the file";
        return EngineCopyResult::Failed;
    }
    std::vector<uint8_t> installer(static_cast<size_t>(offset.offset));
    if (!readAt(fd, installer.data(), installer.size())) {
        reason = std::string("the installer could not be read: ") + std::strerror(errno != 0 ? errno : EIO);
        return EngineCopyResult::Failed;
    }
    std::vector<uint8_t> engine;
    if (!extractEngine(installer, offset.offset, engine, reason)) return EngineCopyResult::Failed;
    // clear() alone keeps the capacity; shrink_to_fit asks for the memory back before the write.
    installer.clear();
    installer.shrink_to_fit();

    ErrorChain err;
    // With a umask of 027 this gives 0750.
    const mode_t newFileMode = 0755 & ~currentUmask();
    // The view borrows the bytes of `engine`, which must stay unchanged until the write returns.
    const std::string_view content(reinterpret_cast<const char*>(engine.data()), engine.size());
    if (!writeFileKeepingMode(destination, content, newFileMode, err)) {
        reason = err ? err.head()->message : "the copy could not be written";
        return EngineCopyResult::Failed;
    }
    return EngineCopyResult::Copied;
}
