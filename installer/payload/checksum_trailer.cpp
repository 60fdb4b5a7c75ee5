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
#include <span>
#include <string>
#include <string_view>

#include "foundation/digest.h"
#include "installer/payload/file_manager.h"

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

namespace {

constexpr int64_t kInstallationsTableHeaderSize = 44;
constexpr int64_t kMd5TrailerSize = 8 + 16;
constexpr int64_t kShortTrailerSize = 7 + 16;
constexpr int64_t kLargestVerifiableBase = 0x7FFFFFFE;

int64_t readInt64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return static_cast<int64_t>(value);
}

int32_t readInt32(const uint8_t* at) {
    return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
                                uint32_t{at[3]} << 24);
}

// `a + b` into `sum`; false when either is negative or the sum overflows.
bool addSizes(int64_t a, int64_t b, int64_t& sum) { return a >= 0 && b >= 0 && !__builtin_add_overflow(a, b, &sum); }

// The trailer's size as the packaging step wrote it at `end`: the short tags
// when one stands there, else "MD5SUM: " (also when the file ends before).
int64_t trailerSizeAt(int fd, int64_t end, int64_t fileSize) {
    uint8_t tag[8] = {};
    if (end <= fileSize - 7 && readExactly(fd, end, tag, 7) &&
        (std::memcmp(tag, kV2Tag.data(), 7) == 0 || std::memcmp(tag, kV3Tag.data(), 7) == 0)) {
        return kShortTrailerSize;
    }
    return kMd5TrailerSize;
}

}  // namespace

InstallerFileCheck checkInstallerFile(const char* path, int64_t payloadBase) {
    InstallerFileCheck check;
    if (path == nullptr || path[0] == '\0') return check;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return check;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) return check;
    const int64_t fileSize = info.st_size;
    check.presentBytes = fileSize;
    // Damaged with every byte there: the file itself is the measure.
    const auto damaged = [&] {
        check.expectedBytes = fileSize;
        check.expectedKnown = true;
        return check;
    };
    if (payloadBase < 0) return damaged();
    const auto header = static_cast<int64_t>(kPayloadBinaryHeaderSize);

    // The header itself: without it nothing says how long the file should be,
    // only that it reaches at least past the header and a trailer.
    if (payloadBase > fileSize - header) {
        int64_t least = 0;
        if (!addSizes(payloadBase, header + kMd5TrailerSize, least)) return damaged();
        check.expectedBytes = least;
        return check;
    }
    uint8_t headerBytes[kPayloadBinaryHeaderSize];
    if (!readExactly(fd, payloadBase, headerBytes, sizeof headerBytes)) return check;
    PayloadBinaryHeader binary;
    decodePayloadBinaryHeader(std::as_bytes(std::span<const uint8_t>(headerBytes)), binary);
    if (!binary.controlWordsMatch()) return damaged();

    // Where the payload ends: the furthest of its blobs and its table. A main
    // blob without valid sizes runs to the end of the file; then only the
    // trailer can tell whether the file is whole.
    int64_t end = payloadBase + header;
    bool endKnown = true;
    if (binary.sizesValid()) {
        if (binary.earlyBlobSize < 0) return damaged();
        int64_t blobs = end;
        if (!addSizes(blobs, binary.earlyBlobSize, blobs)) return damaged();
        if (binary.mainBlobSize > 0 && !addSizes(blobs, binary.mainBlobSize, blobs)) return damaged();
        end = blobs;
    } else if (binary.mainBlobSize > 0) {
        endKnown = false;
    }
    if (binary.installationsOffset > 0) {
        int64_t table = 0;
        int64_t tableArea = 0;
        if (!addSizes(payloadBase, binary.installationsOffset, table) ||
            !addSizes(table, kInstallationsTableHeaderSize, tableArea)) {
            return damaged();
        }
        if (tableArea > fileSize) {
            // Cut inside the table's header: its entries' size is not there.
            int64_t least = 0;
            if (!addSizes(std::max(end, tableArea), kMd5TrailerSize, least)) return damaged();
            check.expectedBytes = least;
            return check;
        }
        uint8_t tableHeader[kInstallationsTableHeaderSize];
        if (!readExactly(fd, table, tableHeader, sizeof tableHeader)) return check;
        const int32_t count = readInt32(tableHeader);
        const int64_t areaSize = readInt64(tableHeader + 4);
        int64_t tableEnd = 0;
        if (count < 0 || !addSizes(tableArea, areaSize, tableEnd)) return damaged();
        end = std::max(end, tableEnd);
    }
    if (endKnown) {
        int64_t expected = 0;
        if (!addSizes(end, trailerSizeAt(fd, end, fileSize), expected)) return damaged();
        check.expectedBytes = expected;
        check.expectedKnown = true;
        if (fileSize < expected) return check;
    } else {
        check.expectedBytes = fileSize;
        check.expectedKnown = true;
    }
    if (payloadBase > kLargestVerifiableBase) return check;
    check.intact = verifyInstallerChecksum(path, static_cast<int32_t>(payloadBase));
    return check;
}

std::string describeInstallerFileCheck(const InstallerFileCheck& check) {
    std::string text = "The installer file is incomplete or damaged (" + std::to_string(check.presentBytes) + " of ";
    if (!check.expectedKnown) text += "at least ";
    text += std::to_string(check.expectedBytes) + " bytes). Download it again.";
    return text;
}
