// Test fixture generator for how a payload travels with the installer: a copy
// of an executable with its payload-offset marker patched and a payload
// appended. The marker search, the patch and the checksum trailer are the
// packaging step's own (installer/payload/installer_writer.h).
// Never linked into the product.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "installer/payload/installer_writer.h"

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

// Whole-file helpers; they answer false / an empty vector on failure.
bool writeFileBytes(const std::string& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> readFileBytes(const std::string& path);
