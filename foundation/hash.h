// Hash functions of the associative tables.
//
// hashlittle is Bob Jenkins' lookup3 byte hash (32-bit); the string-keyed maps
// and the integer- and C-string-keyed tables use it with initial value 0, and
// the stored hashes decide the bucket order that map users observe (INI files,
// answers files and variable records are written in it). Hash64 is FarmHash's
// 64-bit hash in the form it takes on 64-bit x86 with SSE4.1/4.2 ("farmhashte"),
// used by the string-view and RefString sets. Both results are fixed by their
// published reference values and must not change.
//
// All functions are pure and reentrant; they read exactly `length` bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// lookup3 `hashlittle` over `length` bytes at `data` with `initval`.
// The bytes are read as little-endian words whatever the host, so results are
// the same on every machine. `data` may be null only when `length` is 0.
uint32_t hashlittle(const void* data, size_t length, uint32_t initval);

// `hashlittle` with initial value 0 over explicit bytes.
inline uint32_t hashBytes(const void* data, size_t length) { return hashlittle(data, length, 0); }

// `hashlittle` with initial value 0 over a NUL-terminated text (length by
// strlen); a null text hashes as the empty text.
uint32_t hashString(const char* text);

// FarmHash 64-bit hash (farmhashte: farmhashxo below 512 bytes, the long-input
// form with seeds k2 and k1 from 512 bytes). `data` may be null only when
// `length` is 0.
uint64_t Hash64(const void* data, size_t length);
inline uint64_t Hash64(std::string_view text) { return Hash64(text.data(), text.size()); }

// FarmHash 64-bit hash with two seeds (farmhashte form).
uint64_t Hash64WithSeeds(const void* data, size_t length, uint64_t seed0, uint64_t seed1);

// Open-addressed tables of any size (not only powers of 2): the slot where
// the search for a 64-bit `hash` starts in a table of `slots` slots (the hash
// scaled to the size), and the slot after `at`, wrapping to the start.
inline size_t firstSlotOf(uint64_t hash, size_t slots) {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * slots) >> 64);
}
inline size_t nextSlotOf(size_t at, size_t slots) { return at + 1 == slots ? 0 : at + 1; }
