// lookup3 and FarmHash, written from their published descriptions.
#include "foundation/hash.h"

#include <cstring>

namespace {

// ---------------------------------------------------------------- lookup3

inline uint32_t rotl32(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Little-endian 32-bit read, independent of the host's byte order.
inline uint32_t readLE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void lookup3Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= rotl32(c, 4);  c += b;
    b -= a; b ^= rotl32(a, 6);  a += c;
    c -= b; c ^= rotl32(b, 8);  b += a;
    a -= c; a ^= rotl32(c, 16); c += b;
    b -= a; b ^= rotl32(a, 19); a += c;
    c -= b; c ^= rotl32(b, 4);  b += a;
}

inline void lookup3Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= rotl32(b, 14);
    a ^= c; a -= rotl32(c, 11);
    b ^= a; b -= rotl32(a, 25);
    c ^= b; c -= rotl32(b, 16);
    a ^= c; a -= rotl32(c, 4);
    b ^= a; b -= rotl32(a, 14);
    c ^= b; c -= rotl32(b, 24);
}

}  // namespace

uint32_t hashlittle(const void* data, size_t length, uint32_t initval) {
    const auto* k = static_cast<const unsigned char*>(data);
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + initval;

    while (length > 12) {
        a += readLE32(k);
        b += readLE32(k + 4);
        c += readLE32(k + 8);
        lookup3Mix(a, b, c);
        length -= 12;
        k += 12;
    }

    // The last 1..12 bytes; zero bytes end without the final mix.
    switch (length) {
        case 12: c += uint32_t(k[11]) << 24; [[fallthrough]];
        case 11: c += uint32_t(k[10]) << 16; [[fallthrough]];
        case 10: c += uint32_t(k[9]) << 8;   [[fallthrough]];
        case 9:  c += k[8];                  [[fallthrough]];
        case 8:  b += uint32_t(k[7]) << 24;  [[fallthrough]];
        case 7:  b += uint32_t(k[6]) << 16;  [[fallthrough]];
        case 6:  b += uint32_t(k[5]) << 8;   [[fallthrough]];
        case 5:  b += k[4];                  [[fallthrough]];
        case 4:  a += uint32_t(k[3]) << 24;  [[fallthrough]];
        case 3:  a += uint32_t(k[2]) << 16;  [[fallthrough]];
        case 2:  a += uint32_t(k[1]) << 8;   [[fallthrough]];
        case 1:  a += k[0]; break;
        case 0:  return c;
    }
    lookup3Final(a, b, c);
    return c;
}

uint32_t hashString(const char* text) {
    if (text == nullptr) return hashlittle("", 0, 0);
    return hashlittle(text, std::strlen(text), 0);
}
