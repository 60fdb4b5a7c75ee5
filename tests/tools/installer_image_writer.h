// Test fixture generator for how a payload travels with the installer: a copy
// of an executable with its payload-offset marker patched and a payload
// appended, and the checksum trailer the packaging step writes at the end.
// Never linked into the product.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr size_t kMarkerAreaSize = 20;

// Where the unpatched 20-byte marker area lies in `bytes`; -1 when it is not
// there or there more than once.
int64_t findBinaryImageOffsetMarker(std::span<const uint8_t> bytes);

enum class MarkerPatch {
    Absolute,             // bytes 0-3 = the payload base, byte 4 stays 'A'
    StringTableRelative,  // bytes 0-3 = the given value, bytes 4-19 zeroed
};

// Copies the executable `source` to `destination` (mode 0755), patches its
// marker and appends `payload`. The value patched is the payload base for
// Absolute and `relativeValue` for StringTableRelative. Answers the payload
// base (the copy's size before the payload) or -1 (with `error`).
int64_t writeExecutableWithPayload(const std::string& source, const std::string& destination,
                                   std::span<const uint8_t> payload, MarkerPatch patch, int32_t relativeValue,
                                   std::string& error);

// The 20 marker bytes of a (patched) copy, found where the unpatched source
// had them.
bool readMarkerAt(const std::string& path, int64_t markerOffset, char out[kMarkerAreaSize]);

enum class ChecksumTag { Md5Sum, V2Sum, V3Sum };

// Appends the tag and the MD5 of the stretch it covers (from 0, 5000 or
// `payloadBase` up to the tag) to `file`.
void appendChecksumTrailer(std::vector<uint8_t>& file, ChecksumTag tag, int64_t payloadBase = 0);

// Whole-file helpers; they answer false / an empty vector on failure.
bool writeFileBytes(const std::string& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> readFileBytes(const std::string& path);
