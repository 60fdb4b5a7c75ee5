// Test-only writer of the static command-line override area: builds "ICO1"
// blocks (integers little-endian: "ICO1", int32 N, then per rule int32 C,
// int32 I, C condition strings and I implication strings, each
// NUL-terminated) and patches them into a copy of an executable whose area
// still holds the build-time text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IcoRule {
    std::vector<std::string> conditions;    // "name" or "name=value"
    std::vector<std::string> implications;  // "name" or "name=value"
};

// The block for `rules`, counts taken from the lists.
std::vector<uint8_t> buildIcoBlock(const std::vector<IcoRule>& rules);

// Raw pieces, for damaged blocks: appends a little-endian int32, or a text
// with its NUL.
void appendInt32(std::vector<uint8_t>& block, int32_t value);
void appendText(std::vector<uint8_t>& block, const std::string& text);

inline constexpr size_t kIcoAreaSize = 4096;

// The block padded with zero bytes to the area's size (a longer block is
// cut to it, for tests of strings that run past the area).
std::vector<uint8_t> padToArea(std::vector<uint8_t> block);

// Copies `source` to `destination` (mode 0755) with the override area
// replaced by `block` (padded to 4,096 bytes). The area is found by its
// build-time text, which must occur once and be followed, 4,096 bytes
// later, by the end mark. False with `error` otherwise.
bool writePatchedExecutable(const std::string& source, const std::string& destination,
                            const std::vector<uint8_t>& block, std::string& error);
