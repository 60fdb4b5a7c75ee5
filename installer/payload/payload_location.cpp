// Where the payload is: marker, ".ibin" image, options.
#include "installer/payload/payload_location.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "installer/payload/macho.h"

// The packaging step finds this area by its text and patches it in the file;
// it must exist exactly once in the executable and never be folded away.
__attribute__((used)) volatile char gBinaryImageOffsetMarker[kBinaryImageOffsetMarkerSize] = "_BINARYIMAGEOFFSET_";

namespace {

// Bytes in each path buffer below, the closing NUL included, so the longest path held is 1559
// characters.
constexpr int32_t kExecutablePathSize = 1560;

}  // namespace

// Copied byte by byte because memcpy takes no volatile source. The other functions work on such a
// copy and never touch the volatile area themselves.
void readBinaryImageOffsetMarker(char out[kBinaryImageOffsetMarkerSize]) {
    for (size_t i = 0; i < kBinaryImageOffsetMarkerSize; ++i) out[i] = gBinaryImageOffsetMarker[i];
}

// Byte 4 is left out of the test because it selects the offset mode and may still read 'A' in a
// patched marker.
bool isMarkerPatched(std::span<const char, kBinaryImageOffsetMarkerSize> marker) {
    return std::memcmp(marker.data(), "_BIN", 4) != 0;
}

bool isBinaryImageOffsetMarkerPatched() {
    char marker[kBinaryImageOffsetMarkerSize];
    readBinaryImageOffsetMarker(marker);
    return isMarkerPatched(std::span<const char, kBinaryImageOffsetMarkerSize>(marker, kBinaryImageOffsetMarkerSize));
}

PayloadOffsetResult readBinaryImageOffsetWith(std::span<const char, kBinaryImageOffsetMarkerSize> marker,
                                              const char* executablePath) {
    PayloadOffsetResult result;
    // Goes through unsigned char because plain char may be signed: a byte 0x80 would widen to
    // 0xFFFFFF80 and overwrite the higher bytes in the OR.
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(marker[i])); };
    // Built with shifts, so the host's byte order does not matter: bytes 00 10 02 00 give
    // 0x00021000, which is 135168. A top byte of 0x80 or more gives a negative value.
    const int32_t value = static_cast<int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
    // The executable is not opened in this mode, so `executablePath` may be null here.
    if (marker[4] == 'A') {
        result.found = true;
        result.offset = value;
        return result;
    }
    MachOImageFile image;
    image.init(nullptr);
    ErrorChain cause;
    if (image.readFile(cause, executablePath)) {
        MachOResult table = image.getStringTableOffset();
        if (table.ok()) {
            result.found = true;
            // Widened before the addition because int32 plus uint32 is computed unsigned: -16 + 8
            // would become 4294967288 and pass the caller's test for negative offsets, while here
            // it stays -8.
            result.offset = int64_t{value} + table.value;
            return result;
        }
        // From here a failed read and a failed table lookup share one path: `cause` holds
        // whichever error occurred.
        cause = std::move(table.error);
    }
    wrapError(result.error, cause, "readBinaryImageOffset", -1, "No Mach-O string table was found in \"%s\"",
              executablePath ? executablePath : "");
    return result;
}

PayloadOffsetResult readBinaryImageOffset(const char* executablePath) {
    char marker[kBinaryImageOffsetMarkerSize];
    readBinaryImageOffsetMarker(marker);
    return readBinaryImageOffsetWith(std::span<const char, kBinaryImageOffsetMarkerSize>(marker, sizeof marker),
                                     executablePath);
}

bool findInstallerBinaryFor(const char* executablePath, char* buffer, int32_t size) {
    if (executablePath == nullptr || executablePath[0] == '\0' || buffer == nullptr || size <= 0) return false;
    RefString name = getFileName(executablePath);
    std::string imageName(name.view());
    const size_t dot = imageName.rfind('.');
    // The npos test must come first: npos + 1 wraps to 0, so a file named just "bin" would match
    // and resize would throw. "setup.bin" becomes "setup.ibin", "setup" also becomes "setup.ibin",
    // and "setup.BIN" becomes "setup.BIN.ibin" as the comparison is case-sensitive.
    if (dot != std::string::npos && imageName.compare(dot + 1, std::string::npos, "bin") == 0) imageName.resize(dot);
    imageName += ".ibin";
    // getParentDirectory gives "" for "/setup"; the root is meant then.
    RefString directory = getParentDirectory(executablePath);
    if (directory.empty() && executablePath[0] == '/') directory = "/";
    RefString resources = joinPath(directory.view(), "../Resources");
    RefString path = joinPath(resources.view(), imageName);
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    // A cut path would name another file: refuse it rather than cut.
    if (path.length() > size - 1) return false;
    // The first write to `buffer`, so it is untouched whenever the answer is false. The added 1
    // copies the NUL.
    std::memcpy(buffer, path.c_str(), static_cast<size_t>(path.length()) + 1);
    return true;
}

bool findInstallerBinary(char* buffer, int32_t size) {
    char executable[kExecutablePathSize];
    if (!getExecutablePath(executable, sizeof executable, 0)) return false;
    return findInstallerBinaryFor(executable, buffer, size);
}

// Returns false only with an error in `err`. True does not mean a payload exists: callers must
// also check `out.found`.
bool locatePayloadWith(const PayloadLocationOptions& options,
                       std::span<const char, kBinaryImageOffsetMarkerSize> marker, const char* executablePath,
                       PayloadLocation& out, ErrorChain& err) {
    static const char* const context = "installationMain";
    // Clears what an earlier call left. `markerPatched` is then set before any return, so it is
    // valid even when an option decides or an error follows.
    out = PayloadLocation{};
    out.markerPatched = isMarkerPatched(marker);
    if (options.bin != nullptr) {
        if (options.binaryOffset < 0) {
            makeError(err, context, -1, "Installer binary offset can not be negative: %lld",
                      static_cast<long long>(options.binaryOffset));
            return false;
        }
        out.found = true;
        out.path = options.bin;
        out.offset = options.binaryOffset;
        out.fileManagerType = PayloadImageManager;
        return true;
    }
    // Reached only without `bin`, so `binaryOffset` has no effect on a file tree.
    if (options.fileTree != nullptr) {
        out.found = true;
        out.path = options.fileTree;
        out.fileManagerType = PayloadTreeManager;
        return true;
    }
    if (!out.markerPatched) {
        char image[kExecutablePathSize];
        if (findInstallerBinaryFor(executablePath, image, sizeof image)) {
            out.found = true;
            out.path = image;
            out.fileManagerType = PayloadImageManager;
        }
        return true;
    }
    // Tested this late because the options need no executable path, and the ".ibin" search answers
    // false for a null one.
    if (executablePath == nullptr || executablePath[0] == '\0') {
        makeError(err, context, -1, "Fatal installer error - obtaining installation file name.");
        return false;
    }
    PayloadOffsetResult offset = readBinaryImageOffsetWith(marker, executablePath);
    if (!offset.found) {
        makeError(err, context, -1, "Fatal installer error - could not read binary offset");
        return false;
    }
    // Only the final sum is tested: in string-table mode a negative marker value is accepted as
    // long as the table's offset outweighs it.
    if (offset.offset < 0) {
        makeError(err, context, -1, "Installer binary offset can not be negative: %lld",
                  static_cast<long long>(offset.offset));
        return false;
    }
    out.found = true;
    out.path = executablePath;
    out.offset = offset.offset;
    out.fileManagerType = PayloadImageManager;
    return true;
}

bool locatePayload(const PayloadLocationOptions& options, PayloadLocation& out, ErrorChain& err) {
    char marker[kBinaryImageOffsetMarkerSize];
    readBinaryImageOffsetMarker(marker);
    char executable[kExecutablePathSize];
    const bool known = getExecutablePath(executable, sizeof executable, 0);
    // An unknown path is passed on as null instead of failing here, so `bin` and `fileTree` still
    // work without it.
    return locatePayloadWith(options, std::span<const char, kBinaryImageOffsetMarkerSize>(marker, sizeof marker),
                             known ? executable : nullptr, out, err);
}
