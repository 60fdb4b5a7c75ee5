// Static command-line overrides: rules the packaging step builds into the
// executable itself, "when the command line has option A (with value V),
// act as if options B, C... were given too".
//
// They live in a 4,096-byte writable data area that starts with the text
// "_INSTALL_STATIC_CMD_OVERRIDE_" at build time and is directly followed by
// "_INSTALL_CMD_OVERRIDE_BUFFER_END_" (the packaging step's end mark, never
// read here). The packaging step replaces the area with an "ICO1" block
// (integers little-endian, items back to back):
//   "ICO1", int32 N (1..32), then N records of
//   int32 C (0..32 conditions), int32 I (1..32 implications),
//   C condition strings, I implication strings,
// each string non-empty, NUL-terminated, "name" or "name=value" (split at
// the first '='), and ending inside the area.
//
// initArguments (installer_arguments.h) reads the area after the options of
// the command line and applies the implications of every matching rule.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/errors.h"

inline constexpr int32_t kStaticOverrideAreaSize = 4096;
inline constexpr int32_t kStaticOverrideMaxCount = 32;

struct StaticOverride {
    std::vector<CommandLineParam> conditions;
    std::vector<CommandLineParam> implications;
};

// A copy of this executable's override area, read through volatile so the
// compiler cannot assume the build-time text.
void readStaticOverrideArea(char out[kStaticOverrideAreaSize]);

// True when the executable's area starts with "ICO1".
bool isStaticOverrideActive();

// Parses an "ICO1" block of `size` bytes into `overrides` (appended).
// Errors, the first one ends the reading: "Empty override buffer!" (-1) for a
// null area or a size <= 0; "Expected %i bytes, got %i" (context
// "ReadBuffer", -1) for a short magic or a string that does not end inside
// the area; "Binary header mismatch (expected: %s, read: %s)" (-2); "Invalid
// number of overrides read: %d" (-3); "Invalid number of conditions or
// implications read: conds: %d, imp: %d" (-4); "Empty param info read"
// (context "readParamList", -1). Other contexts are "readOverrides".
ErrorChain readOverrides(std::vector<StaticOverride>& overrides, const char* area, int32_t size);

// Reads `count` strings from `text` (`available` bytes) into `params`;
// `consumed` grows by each string's length plus its NUL.
ErrorChain readParamList(std::vector<CommandLineParam>& params, const char* text, int32_t available,
                         int32_t count, int32_t& consumed);

// Appends copies of the implications of every override that applies to
// `commandLine`, in order: one with no conditions always applies; otherwise
// one holding condition is enough. A bare-name condition holds when the
// option is present (with any value or none); "name=value" holds when the
// last occurrence of that option has that value (ignoring case).
void collectImplications(const std::vector<StaticOverride>& overrides, std::vector<CommandLineParam>& implications,
                         const CommandLine& commandLine);
