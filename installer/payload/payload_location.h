// Where the payload is: the options `bin`/`binaryOffset` and `fileTree`, the
// ".ibin" image in "../Resources" beside an unpatched executable, or the
// executable itself at the offset the packaging step patched into its marker.
//
// The marker is a 20-byte data area that reads "_BINARYIMAGEOFFSET_" (with its
// NUL) until the packaging step patches it. Bytes 0-3 then hold a
// little-endian int32 payload offset; when byte 4 is still 'A' the rest of the
// marker is intact and the offset is absolute, otherwise it counts from the
// start of the executable's Mach-O string table (installer/payload/macho.h).
// The marker is read through a volatile lvalue so the compiler cannot fold the
// unpatched text into the code.
//
// Start-up (installationMain) calls locatePayload once, on the main thread.
// The *With/*For variants take the marker bytes and the executable path from
// the caller; tests use them on copies of an executable.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/errors.h"
#include "foundation/refstring.h"

inline constexpr size_t kBinaryImageOffsetMarkerSize = 20;

// Copies this executable's marker bytes (read through volatile).
void readBinaryImageOffsetMarker(char out[kBinaryImageOffsetMarkerSize]);

// True when bytes 0-3 of the marker no longer read "_BIN".
bool isMarkerPatched(std::span<const char, kBinaryImageOffsetMarkerSize> marker);
bool isBinaryImageOffsetMarkerPatched();

// The answer of readBinaryImageOffset: `found` and the payload base, or the
// error that prevented it.
struct PayloadOffsetResult {
    bool found = false;
    // Marker value, plus the string table's offset in the string-table mode;
    // summed in 64 bits so a large table offset cannot wrap into a wrong base.
    int64_t offset = 0;
    ErrorChain error;
};

// The payload base from a patched marker: bytes 0-3 as a little-endian int32
// V; when byte 4 is 'A', V itself. Otherwise the executable at
// `executablePath` is read as a Mach-O file and V is added to its string
// table's file offset; when that fails (an ELF executable, a damaged image)
// the error is "No Mach-O string table was found in \"%s\"" (context
// "readBinaryImageOffset", code -1) over the locator's own error.
PayloadOffsetResult readBinaryImageOffset(const char* executablePath);
PayloadOffsetResult readBinaryImageOffsetWith(std::span<const char, kBinaryImageOffsetMarkerSize> marker,
                                              const char* executablePath);

// The ".ibin" image of an unpatched executable: the executable's file name
// without a final ".bin" extension (only "bin" is dropped), plus ".ibin", in
// "../Resources" relative to the executable's directory. True when that file
// exists; the path then goes to `buffer` (of `size` bytes). A path that does
// not fit the buffer whole answers false rather than naming another file.
bool findInstallerBinary(char* buffer, int32_t size);
bool findInstallerBinaryFor(const char* executablePath, char* buffer, int32_t size);

// File-manager types of a payload location.
enum PayloadFileManagerType : int32_t {
    PayloadImageManager = 0,  // a payload image at an offset (DecompressManager)
    PayloadTreeManager = 1,   // a directory tree (FileTreeManager)
};

// What start-up knows about the payload from its options.
struct PayloadLocationOptions {
    const char* bin = nullptr;       // `bin`; null when not given
    int64_t binaryOffset = 0;        // `binaryOffset`
    const char* fileTree = nullptr;  // `fileTree`; null when not given
};

struct PayloadLocation {
    bool found = false;  // false: no payload; only information options can run
    RefString path;
    int64_t offset = 0;
    int32_t fileManagerType = PayloadImageManager;
    bool markerPatched = false;  // the payload is the executable itself
};

// The first rule that applies: `bin` (at `binaryOffset`); `fileTree`
// (offset 0); with an unpatched marker the ".ibin" image (offset 0) or no
// payload; with a patched marker the executable at readBinaryImageOffset.
// Errors (context "installationMain", code -1): "Fatal installer error -
// obtaining installation file name." when the executable path is unknown;
// "Fatal installer error - could not read binary offset" (the cause is
// dropped, as the user cannot act on it); "Installer binary offset can not be
// negative: %lld".
[[nodiscard]] bool locatePayload(const PayloadLocationOptions& options, PayloadLocation& out, ErrorChain& err);
[[nodiscard]] bool locatePayloadWith(const PayloadLocationOptions& options,
                                     std::span<const char, kBinaryImageOffsetMarkerSize> marker,
                                     const char* executablePath, PayloadLocation& out, ErrorChain& err);
