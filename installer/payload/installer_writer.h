// The packaging step's side of how a payload travels inside the installer
// executable: finding and patching the start-up marker of a copy of the
// engine (payload_location.h says how start-up reads it back) and the
// checksum trailer that start-up verifies (checksum_trailer.h).
//
// Used by the packaging tool (tools/pack) and by the tests' fixture writers;
// everything works on bytes in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr size_t kMarkerAreaSize = 20;

// Where the unpatched 20-byte marker area lies in `bytes`; -1 when it is not
// there or is there more than once (a copy that cannot be patched safely).
int64_t findBinaryImageOffsetMarker(std::span<const uint8_t> bytes);

enum class MarkerPatch {
    Absolute,             // bytes 0-3 = the payload base, byte 4 stays 'A'
    StringTableRelative,  // bytes 0-3 = the value given, bytes 4-19 zeroed
};

// Patches the marker at `markerOffset` (from findBinaryImageOffsetMarker)
// with `value` as `patch` says. The caller guarantees the 20 bytes are there.
void patchBinaryImageOffsetMarker(std::vector<uint8_t>& bytes, int64_t markerOffset, uint32_t value,
                                  MarkerPatch patch);

enum class ChecksumTag { Md5Sum, V2Sum, V3Sum };

// Appends the tag and the MD5 of the stretch it covers (from 0, 5000 or
// `payloadBase` up to the tag) to `file`.
void appendChecksumTrailer(std::vector<uint8_t>& file, ChecksumTag tag, int64_t payloadBase = 0);

// The 20 bytes of an unpatched marker (the text and its NUL).
std::string unpatchedBinaryImageOffsetMarker();

// A single-file installer: `engine` (an installer executable whose marker is
// still unpatched) with `image` appended and an "MD5SUM: " trailer over
// everything before it, so that start-up refuses a copy with any byte
// changed. The marker is patched with the payload's absolute offset, except
// for a thin Mach-O engine: there __LINKEDIT and the string table are
// extended over the payload and the trailer (MachOBase::fixHeaders), so the
// payload lies in the string-table area where a code signature made
// afterwards covers it, and the marker holds its offset from the string
// table's start. False with `error` when the engine has no single marker, is
// too large for the marker's 31-bit offset, or is a Mach-O file that cannot
// take the payload (universal, already signed, damaged).
[[nodiscard]] bool buildInstallerExecutable(std::span<const uint8_t> engine, std::span<const uint8_t> image,
                                            std::vector<uint8_t>& out, std::string& error);

// The engine part of a single-file installer made by buildInstallerExecutable
// with an absolute marker: the bytes before `payloadBase`, with the start-up
// marker (patched with that base, byte 4 still 'A') put back to its unpatched
// text, so that the copy starts as an engine that carries no payload. False
// with `error` when the base lies past the bytes or the patched marker is not
// found exactly once before it.
[[nodiscard]] bool extractEngine(std::span<const uint8_t> installer, int64_t payloadBase, std::vector<uint8_t>& out,
                                 std::string& error);
