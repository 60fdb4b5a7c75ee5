// Installer checksum trailer check.
#include "installer/payload/checksum_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "foundation/digest.h"

namespace {

constexpr int64_t kMinimumSize = 24;
constexpr int64_t kMaximumSize = 0x1DFFFFFFC3;  // keeps the window below 2 GiB
constexpr int64_t kShortTagOnlySize = 420;
constexpr int64_t kSearchSize = 480;
constexpr int64_t kV2Start = 5000;
constexpr size_t kHashPiece = 0x400000;  // 4 MiB
constexpr std::string_view kMd5Tag = "MD5SUM: ";
constexpr std::string_view kV2Tag = "v2sum: ";
constexpr std::string_view kV3Tag = "v3sum: ";

// Kept in the executable as capability markers; nothing reads them.
const char* volatile gSignedInstallersMarker = nullptr;
const char* volatile gChecksumOffsetMarker = nullptr;

// pread until `length` bytes are in or the file ends; a short count means the
// file ended early (or a read failed).
bool readExactly(int fd, int64_t offset, uint8_t* buffer, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = ::pread(fd, buffer + filled, length - filled, static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
    }
    return true;
}

bool tagAt(const uint8_t* window, int64_t windowSize, int64_t position, std::string_view tag) {
    return position >= 0 && static_cast<int64_t>(tag.size()) <= windowSize - position &&
           std::memcmp(window + position, tag.data(), tag.size()) == 0;
}

}  // namespace

bool verifyInstallerChecksum(const char* path, int32_t payloadBase) {
    gSignedInstallersMarker = "SupportsSignedInstallers";
    gChecksumOffsetMarker = "SupportsInstallerWithChecksumOffset";
    if (path == nullptr || path[0] == '\0') return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }  // a failed close changes nothing for a reader
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    const int64_t fileSize = info.st_size;
    if (fileSize < kMinimumSize || fileSize > kMaximumSize) return false;

    // The window: the last fileSize / 60 bytes.
    const int64_t windowSize = fileSize / 60;
    const int64_t windowStart = fileSize - windowSize;
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[static_cast<size_t>(windowSize)]);
    if (!window || !readExactly(fd, windowStart, window.get(), static_cast<size_t>(windowSize))) return false;

    if (fileSize < kShortTagOnlySize) return false;
    int64_t tagPosition = -1;
    std::string_view tag;
    for (std::string_view shortTag : {kV2Tag, kV3Tag}) {
        if (tagAt(window.get(), windowSize, windowSize - static_cast<int64_t>(shortTag.size()), shortTag)) {
            tagPosition = windowSize - static_cast<int64_t>(shortTag.size());
            tag = shortTag;
        }
    }
    if (tagPosition < 0) {
        if (fileSize < kSearchSize) return false;
        for (int64_t p = windowSize - 8; p >= 0 && tagPosition < 0; --p) {
            for (std::string_view candidate : {kMd5Tag, kV2Tag, kV3Tag}) {
                if (tagAt(window.get(), windowSize, p, candidate)) {
                    tagPosition = p;
                    tag = candidate;
                    break;
                }
            }
        }
        if (tagPosition < 0) return false;
    }
    window.reset();

    const int64_t tagOffset = windowStart + tagPosition;
    int64_t start = 0;
    if (tag == kV2Tag) start = kV2Start;
    if (tag == kV3Tag) {
        if (payloadBase < 0 || tagOffset <= payloadBase) return false;
        start = payloadBase;
    }
    if (tagOffset - start <= 0) return false;

    // The covered stretch, in 4 MiB reads through one buffer.
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kHashPiece]);
    if (!piece) return false;
    Md5Context context;
    md5Init(&context);
    for (int64_t position = start; position < tagOffset;) {
        const size_t length = static_cast<size_t>(std::min<int64_t>(kHashPiece, tagOffset - position));
        if (!readExactly(fd, position, piece.get(), length)) return false;
        md5Update(&context, piece.get(), static_cast<uint32_t>(length));
        position += static_cast<int64_t>(length);
    }
    uint8_t computed[16];
    md5Final(computed, &context);

    // The tag again, then the stored digest right after it.
    uint8_t stored[8 + 16];
    if (!readExactly(fd, tagOffset, stored, tag.size() + 16)) return false;
    if (std::memcmp(stored, tag.data(), tag.size()) != 0) return false;
    return std::memcmp(stored + tag.size(), computed, sizeof computed) == 0;
}
