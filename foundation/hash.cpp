// lookup3 and FarmHash, written from their published descriptions.
#include "foundation/hash.h"

#include <cstring>
#include <utility>

namespace {

// ---------------------------------------------------------------- lookup3

inline uint32_t rotl32(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Little-endian 32-bit read, independent of the host's byte order.
inline uint32_t readLE32(const unsigned char* p) {
    // The casts matter: a plain byte promotes to signed int, and shifting a value of 0x80 or more
    // left by 24 would reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Each line works on values the line before has just changed, so neither the order nor a rotation
// count can move without changing hashes. Every step can be undone from the other two words, so a
// round never merges two different states.
inline void lookup3Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= rotl32(c, 4);  c += b;
    b -= a; b ^= rotl32(a, 6);  a += c;
    c -= b; c ^= rotl32(b, 8);  b += a;
    a -= c; a ^= rotl32(c, 16); c += b;
    b -= a; b ^= rotl32(a, 19); a += c;
    c -= b; c ^= rotl32(b, 4);  b += a;
}

// The steps end on c because that is the only word the caller returns.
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

// Reads exactly `length` bytes at any alignment. The same bytes with another `initval` give
// another starting state, so a previous result can be passed in to chain several pieces.
uint32_t hashlittle(const void* data, size_t length, uint32_t initval) {
    const auto* k = static_cast<const unsigned char*>(data);
    uint32_t a, b, c;
    // The length is part of the starting state and is reduced modulo 2^32 here; the sums wrap as
    // unsigned arithmetic.
    a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + initval;

    // The test is > 12, not >= 12, so a full last block goes to the switch and gets the final mix.
    // 24 bytes make one round and leave 12; 25 bytes make two and leave 1. Zero remains only when
    // the input was empty.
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
        // Falling through adds the remaining bytes at the positions readLE32 would give them, with
        // missing ones counting as zero, and never reads past the end. A tail of 5 enters at case
        // 5, puts k[4] into b and k[3] to k[0] into a.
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
    // A null text hashes as zero bytes, because strlen must not be given null.
    if (text == nullptr) return hashlittle("", 0, 0);
    return hashlittle(text, std::strlen(text), 0);
}

// ---------------------------------------------------------------- FarmHash
//
// The 64-bit FarmHash family as used on x86-64 with SSE4.1: "te" hashes
// inputs of 512 bytes and more with a 128-bit data-parallel loop and hands
// shorter inputs to "xo", which in turn uses "na" and "uo" by length. The
// vector steps are written out on plain integers (the same lane arithmetic as
// the SSE instructions), so the result does not depend on the build target.

namespace {

// All three are odd, so multiplying by one modulo 2^64 loses no information. The expressions that
// add a length to them add an even amount to keep that property.
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;

// Assembles the bytes from the highest address down, which gives a little-endian value on any host
// and needs no alignment.
inline uint64_t fetch64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// FarmHash rotates right.
inline uint64_t rotr64(uint64_t v, int shift) { return shift == 0 ? v : (v >> shift) | (v << (64 - shift)); }

// Multiplication carries differences only upwards; this brings the top 17 bits back down into the
// low 17.
inline uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }

// Folds two words into one with two rounds of multiply and shift. The order of u and v matters,
// since only v enters the second round.
inline uint64_t hashLen16(uint64_t u, uint64_t v, uint64_t mul) {
    uint64_t a = (u ^ v) * mul;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * mul;
    b ^= b >> 47;
    return b * mul;
}

inline uint64_t hashLen16(uint64_t u, uint64_t v) { return hashLen16(u, v, 0x9ddfea08eb382d69ULL); }

struct Pair64 {
    uint64_t first;
    uint64_t second;
};

// Mixes 32 bytes into two running words with additions and rotations alone, and relies on its
// callers to multiply between rounds. `c` keeps the sum before x and y are added, so both
// intermediate and final sums reach the result.
inline Pair64 weakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a, uint64_t b) {
    a += w;
    b = rotr64(b + a + z, 21);
    const uint64_t c = a;
    a += x;
    a += y;
    b += rotr64(a, 44);
    return {a + z, b + c};
}

inline Pair64 weakHashLen32WithSeeds(const unsigned char* s, uint64_t a, uint64_t b) {
    return weakHashLen32WithSeeds(fetch64(s), fetch64(s + 8), fetch64(s + 16), fetch64(s + 24), a, b);
}

// --- na

uint64_t naHashLen0to16(const unsigned char* s, size_t len) {
    // For 8 to 16 bytes, the first and last 8 cover everything by overlapping: length 10 reads
    // bytes 0-7 and 2-9. The length goes into the multiplier, so equal words from inputs of
    // different length still differ in treatment.
    if (len >= 8) {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = fetch64(s) + k2;
        const uint64_t b = fetch64(s + len - 8);
        const uint64_t c = rotr64(b, 37) * mul + a;
        const uint64_t d = (rotr64(a, 25) + b) * mul;
        return hashLen16(c, d, mul);
    }
    // The same overlap with 4-byte reads: length 5 reads bytes 0-3 and 1-4.
    if (len >= 4) {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = readLE32(s);
        return hashLen16(len + (a << 3), readLE32(s + len - 4), mul);
    }
    if (len > 0) {
        const uint8_t a = s[0];
        // The three picks cover every byte of 1 to 3: length 1 takes s[0] three times, length 2
        // takes s[0], s[1], s[1]. The length in z tells such cases apart.
        const uint8_t b = s[len >> 1];
        const uint8_t c = s[len - 1];
        const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
        const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
        return shiftMix(y * k2 ^ z * k0) * k2;
    }
    // Empty input returns without touching `s`, so the pointer may be null.
    return k2;
}

// Reads the first 16 and the last 16 bytes, which overlap below 32: length 20 reads 0-15 and 4-19.
uint64_t naHashLen17to32(const unsigned char* s, size_t len) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = fetch64(s) * k1;
    const uint64_t b = fetch64(s + 8);
    const uint64_t c = fetch64(s + len - 8) * mul;
    const uint64_t d = fetch64(s + len - 16) * k2;
    return hashLen16(rotr64(a + b, 43) + rotr64(c, 30) + d, a + rotr64(b + k2, 18) + c, mul);
}

// Runs the 17-to-32 scheme over the first and last 16 bytes, then feeds its results y and z into a
// second pass over the inner words. Together the reads cover the first and last 32 bytes, so
// length 40 reads 0-31 and 8-39.
uint64_t naHashLen33to64(const unsigned char* s, size_t len) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = fetch64(s) * k2;
    const uint64_t b = fetch64(s + 8);
    const uint64_t c = fetch64(s + len - 8) * mul;
    const uint64_t d = fetch64(s + len - 16) * k2;
    const uint64_t y = rotr64(a + b, 43) + rotr64(c, 30) + d;
    const uint64_t z = hashLen16(y, a + rotr64(b + k2, 18) + c, mul);
    const uint64_t e = fetch64(s + 16) * mul;
    const uint64_t f = fetch64(s + 24);
    const uint64_t g = (y + fetch64(s + len - 32)) * mul;
    const uint64_t h = (z + fetch64(s + len - 24)) * mul;
    return hashLen16(rotr64(e + f, 43) + rotr64(g, 30) + h, e + rotr64(f + a, 18) + g, mul);
}

uint64_t naHash64(const unsigned char* s, size_t len) {
    const uint64_t seed = 81;
    if (len <= 32) return len <= 16 ? naHashLen0to16(s, len) : naHashLen17to32(s, len);
    if (len <= 64) return naHashLen33to64(s, len);

    // Over 64 bytes: 56 bytes of state (v, w, x, y, z), 64 bytes per round.
    uint64_t x = seed;
    uint64_t y = seed * k1 + 113;
    uint64_t z = shiftMix(y * k2 + 113) * k2;
    Pair64 v{0, 0};
    Pair64 w{0, 0};
    x = x * k2 + fetch64(s);

    // The loop leaves 1 to 64 bytes; the last round rereads the final 64.
    const unsigned char* end = s + ((len - 1) / 64) * 64;
    const unsigned char* last64 = s + len - 64;
    // More than 64 bytes are guaranteed here, so `end` lies at least one block ahead and testing
    // after the round is enough. 128 bytes run one round and leave 64; 129 run two and leave 1.
    do {
        x = rotr64(x + y + v.first + fetch64(s + 8), 37) * k1;
        y = rotr64(y + v.second + fetch64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + fetch64(s + 40);
        z = rotr64(z + w.first, 33) * k1;
        // v is renewed before w because its seed needs the w.first of the previous round.
        v = weakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
        std::swap(z, x);
        s += 64;
    } while (s != end);
    // Adds an even number from 0 to 510, so the closing multiplier depends on the data yet stays
    // odd.
    const uint64_t mul = k1 + ((z & 0xff) << 1);
    s = last64;
    // Adds the tail length less one: 100 bytes leave 36, so 35 is added. The final block overlaps
    // bytes already hashed, and this records by how much.
    w.first += ((len - 1) & 63);
    v.first += w.first;
    w.first += v.first;
    x = rotr64(x + y + v.first + fetch64(s + 8), 37) * mul;
    y = rotr64(y + v.second + fetch64(s + 48), 42) * mul;
    x ^= w.second * 9;
    y += v.first * 9 + fetch64(s + 40);
    z = rotr64(z + w.first, 33) * mul;
    v = weakHashLen32WithSeeds(s, v.second * mul, x + w.first);
    w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
    std::swap(z, x);
    return hashLen16(hashLen16(v.first, w.first, mul) + shiftMix(y) * k0 + z,
                     hashLen16(v.second, w.second, mul) + x, mul);
}

uint64_t naHash64WithSeeds(const unsigned char* s, size_t len, uint64_t seed0, uint64_t seed1) {
    // The seeds enter only after the bytes have been hashed, so the pass over the input is the
    // same for every seed pair.
    return hashLen16(naHash64(s, len) - seed0, seed1);
}

// --- uo

inline uint64_t uoH(uint64_t x, uint64_t y, uint64_t mul, int r) {
    // Works like hashLen16, but the second fold is a rotation by `r` instead of a shift, which
    // lets the two nested calls at the end of the uo hash differ.
    uint64_t a = (x ^ y) * mul;
    a ^= a >> 47;
    const uint64_t b = (y ^ a) * mul;
    return rotr64(b, r) * mul;
}

uint64_t uoHash64WithSeeds(const unsigned char* s, size_t len, uint64_t seed0, uint64_t seed1) {
    if (len <= 64) return naHash64WithSeeds(s, len, seed0, seed1);

    // Over 64 bytes: 64 bytes of state (u, v, w, x, y, z).
    uint64_t x = seed0;
    uint64_t y = seed1 * k2 + 113;
    uint64_t z = shiftMix(y * k2) * k2;
    Pair64 v{seed0, seed1};
    Pair64 w{0, 0};
    uint64_t u = x - z;
    x *= k2;
    // The mask adds 0, 2, 128 or 130, so the multiplier stays odd. It depends on the seeds alone
    // and is fixed for the whole input.
    const uint64_t mul = k2 + (u & 0x82);

    const unsigned char* end = s + ((len - 1) / 64) * 64;
    const unsigned char* last64 = s + len - 64;
    do {
        // All eight words are read up front because each enters the state at least twice, once
        // before the rotations and again after them.
        const uint64_t a0 = fetch64(s);
        const uint64_t a1 = fetch64(s + 8);
        const uint64_t a2 = fetch64(s + 16);
        const uint64_t a3 = fetch64(s + 24);
        const uint64_t a4 = fetch64(s + 32);
        const uint64_t a5 = fetch64(s + 40);
        const uint64_t a6 = fetch64(s + 48);
        const uint64_t a7 = fetch64(s + 56);
        x += a0 + a1;
        y += a2;
        z += a3;
        v.first += a4;
        v.second += a5 + a1;
        w.first += a6;
        w.second += a7;

        x = rotr64(x, 26);
        x *= 9;
        y = rotr64(y, 29);
        z *= mul;
        v.first = rotr64(v.first, 33);
        v.second = rotr64(v.second, 30);
        w.first ^= x;
        w.first *= 9;
        z = rotr64(z, 32);
        z += w.second;
        w.second += z;
        z *= 9;
        // u holds one state word out of the round: it takes y here and hands back what it kept,
        // then trades with z at the end of the round.
        std::swap(u, y);

        z += a0 + a6;
        v.first += a2;
        v.second += a3;
        w.first += a4;
        w.second += a5 + a6;
        x += a1;
        y += a7;

        // The order counts: the differences x - y below use the y just updated, and x changes only
        // after both have been taken.
        y += v.first;
        v.first += x - y;
        v.second += w.first;
        w.first += v.second;
        w.second += x - y;
        x += w.second;
        w.second = rotr64(w.second, 34);
        std::swap(u, z);
        s += 64;
    } while (s != end);
    s = last64;
    u *= 9;
    v.second = rotr64(v.second, 28);
    v.first = rotr64(v.first, 20);
    // As in the na hash, the tail length less one is mixed in, since the last 64 bytes may overlap
    // the final full block.
    w.first += ((len - 1) & 63);
    u += y;
    y += u;
    x = rotr64(y - x + v.first + fetch64(s + 8), 37) * mul;
    y = rotr64(y ^ v.second ^ fetch64(s + 48), 42) * mul;
    x ^= w.second * 9;
    y += v.first + fetch64(s + 40);
    z = rotr64(z + w.first, 33) * mul;
    v = weakHashLen32WithSeeds(s, v.second * mul, x + w.first);
    w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
    return uoH(hashLen16(v.first + x, w.first ^ y, mul) + z - u, uoH(v.second + y, w.second + z, k2, 30) ^ x, k2,
               31);
}

uint64_t uoHash64(const unsigned char* s, size_t len) {
    return len <= 64 ? naHash64(s, len) : uoHash64WithSeeds(s, len, 81, 0);
}

// --- xo

uint64_t xoH32(const unsigned char* s, size_t len, uint64_t mul, uint64_t seed0 = 0, uint64_t seed1 = 0) {
    // Same arithmetic as naHashLen17to32 with two seeds added, but it stops before the last
    // multiplication, which the callers do when they combine the parts. The callers here pass 32,
    // so the two 16-byte ends meet without overlap.
    uint64_t a = fetch64(s) * k1;
    uint64_t b = fetch64(s + 8);
    const uint64_t c = fetch64(s + len - 8) * mul;
    const uint64_t d = fetch64(s + len - 16) * k2;
    const uint64_t u = rotr64(a + b, 43) + rotr64(c, 30) + d + seed0;
    const uint64_t v = a + rotr64(b + k2, 18) + c + seed1;
    a = shiftMix((u ^ v) * mul);
    b = shiftMix((v ^ a) * mul);
    return b;
}

uint64_t xoHashLen33to64(const unsigned char* s, size_t len) {
    const uint64_t mul0 = k2 - 30;
    const uint64_t mul1 = k2 - 30 + 2 * len;
    // The two 32-byte blocks overlap below 64: length 40 reads bytes 0-31 and 8-39. Only the
    // second multiplier carries the length.
    const uint64_t h0 = xoH32(s, 32, mul0);
    const uint64_t h1 = xoH32(s + len - 32, 32, mul1);
    return ((h1 * mul1) + h0) * mul1;
}

uint64_t xoHashLen65to96(const unsigned char* s, size_t len) {
    const uint64_t mul0 = k2 - 114;
    const uint64_t mul1 = k2 - 114 + 2 * len;
    const uint64_t h0 = xoH32(s, 32, mul0);
    const uint64_t h1 = xoH32(s + 32, 32, mul1);
    // The third block ends at the last byte and may overlap the second: length 70 reads 38-69.
    // Taking h0 and h1 as seeds makes it depend on everything before it, so it has to come last.
    const uint64_t h2 = xoH32(s + len - 32, 32, mul1, h0, h1);
    return (h2 * 9 + (h0 >> 17) + (h1 >> 21)) * mul1;
}

// Picks the routine by length, and each helper relies on the minimum its range guarantees, so the
// limits cannot be moved freely. It also serves the long-input hash, for a tail of 1 to 255 bytes
// and for the closing 128-byte state.
uint64_t xoHash64(const unsigned char* s, size_t len) {
    if (len <= 16) return naHashLen0to16(s, len);
    if (len <= 32) return naHashLen17to32(s, len);
    if (len <= 64) return xoHashLen33to64(s, len);
    if (len <= 96) return xoHashLen65to96(s, len);
    if (len <= 256) return naHash64(s, len);
    return uoHash64(s, len);
}

// --- te: 128-bit lanes, emulated
//
// A Lanes value is the 16 bytes of an SSE register in memory order. The
// operations are the ones the long-input loop uses: 64-bit lane addition,
// exclusive or, 32-bit lane multiplication (low halves), a byte shuffle and
// a 32-bit lane rotation.

struct Lanes {
    // Kept as bytes so that the same value can be read as 64-bit, 32-bit or single-byte lanes
    // without depending on the host's byte order. Lane 0 starts at b[0].
    unsigned char b[16];
};

inline uint64_t lane64(const Lanes& v, int i) { return fetch64(v.b + 8 * i); }
inline void setLane64(Lanes& v, int i, uint64_t x) {
    for (int j = 0; j < 8; ++j) v.b[8 * i + j] = static_cast<unsigned char>(x >> (8 * j));
}
inline uint32_t lane32(const Lanes& v, int i) { return readLE32(v.b + 4 * i); }
inline void setLane32(Lanes& v, int i, uint32_t x) {
    for (int j = 0; j < 4; ++j) v.b[4 * i + j] = static_cast<unsigned char>(x >> (8 * j));
}

inline Lanes fromLow64(uint64_t x) {  // _mm_cvtsi64_si128
    Lanes v{};
    setLane64(v, 0, x);
    return v;
}
inline Lanes splat32(uint32_t x) {  // _mm_set1_epi32
    Lanes v{};
    for (int i = 0; i < 4; ++i) setLane32(v, i, x);
    return v;
}
inline Lanes load128(const unsigned char* p) {
    Lanes v;
    std::memcpy(v.b, p, 16);
    return v;
}
inline Lanes addLanes(const Lanes& x, const Lanes& y) {  // _mm_add_epi64
    Lanes r;
    // The lanes are added separately: a carry out of lane 0 is dropped and never reaches lane 1.
    setLane64(r, 0, lane64(x, 0) + lane64(y, 0));
    setLane64(r, 1, lane64(x, 1) + lane64(y, 1));
    return r;
}
inline Lanes xorLanes(const Lanes& x, const Lanes& y) {
    Lanes r;
    for (int i = 0; i < 16; ++i) r.b[i] = x.b[i] ^ y.b[i];
    return r;
}
inline Lanes mulLanes(const Lanes& x, const Lanes& y) {  // _mm_mullo_epi32
    Lanes r;
    for (int i = 0; i < 4; ++i) setLane32(r, i, lane32(x, i) * lane32(y, i));
    return r;
}
// Byte i of the result is byte order[i] of `v` (_mm_shuffle_epi8 with indexes below 16).
inline Lanes shuffleBytes(const Lanes& order, const Lanes& v) {
    Lanes r;
    // A set high bit in the order byte yields zero; otherwise only its low four bits select a
    // source byte.
    for (int i = 0; i < 16; ++i) r.b[i] = (order.b[i] & 0x80) ? 0 : v.b[order.b[i] & 0x0f];
    return r;
}
// 32-bit lanes (1, 2, 3, 0): _mm_shuffle_epi32 with the selector 0x39.
inline Lanes rotateLanes32(const Lanes& v) {
    Lanes r;
    for (int i = 0; i < 4; ++i) setLane32(r, i, lane32(v, (i + 1) & 3));
    return r;
}

// Requires n >= 256.
uint64_t teHash64Long(const unsigned char* s, size_t n, uint64_t seed0, uint64_t seed1) {
    // The byte permutation and multipliers, in memory order.
    const Lanes kShuf = {{1, 3, 7, 0, 13, 14, 2, 12, 9, 6, 15, 8, 5, 10, 11, 4}};
    const Lanes kMult = {{0x51, 0x2d, 0x9e, 0xcc, 0xed, 0x33, 0x3e, 0x34, 0x03, 0xfa, 0x54, 0x45, 0x39, 0x33, 0xd6,
                          0xbd}};
    auto shuf = [&](const Lanes& v) { return shuffleBytes(kShuf, v); };
    auto mul = [&](const Lanes& v) { return mulLanes(kMult, v); };

    // Both products wrap modulo 2^64. Their halves are spread over d7, d9, d10 and d11, so all the
    // registers start out dependent on the seeds.
    const uint64_t seed2 = (seed0 + 113) * (seed1 + 9);
    const uint64_t seed3 = (rotr64(seed0, 23) + 27) * (rotr64(seed1, 30) + 111);
    Lanes d0 = fromLow64(seed0);
    Lanes d1 = fromLow64(seed1);
    Lanes d2 = shuf(d0);
    Lanes d3 = shuf(d1);
    Lanes d4 = xorLanes(d0, d1);
    Lanes d5 = xorLanes(d1, d2);
    Lanes d6 = xorLanes(d2, d4);
    Lanes d7 = splat32(static_cast<uint32_t>(seed2 >> 32));
    Lanes d8 = mul(d2);
    Lanes d9 = splat32(static_cast<uint32_t>(seed3 >> 32));
    Lanes d10 = splat32(static_cast<uint32_t>(seed3));
    Lanes d11 = addLanes(d2, splat32(static_cast<uint32_t>(seed2)));
    // Rounds the end down to whole 256-byte blocks: 700 bytes give 512, so two rounds run and 188
    // bytes remain. At least one block must exist, because the loop tests at its end.
    const unsigned char* end = s + (n & ~static_cast<size_t>(255));
    do {
        Lanes z;
        // The block is taken in sixteen loads of 16 bytes at offsets 0 to 240. The statements
        // between them form one dependency chain, and after a swap a name stands for the other
        // register's value, so lines cannot be regrouped by register name.
        z = load128(s);
        d0 = addLanes(d0, z);
        d1 = shuf(d1);
        d2 = xorLanes(d2, d0);
        d4 = xorLanes(d4, z);
        d4 = xorLanes(d4, d1);
        std::swap(d0, d6);
        z = load128(s + 16);
        d5 = addLanes(d5, z);
        d6 = shuf(d6);
        d8 = shuf(d8);
        d7 = xorLanes(d7, d5);
        d0 = xorLanes(d0, z);
        d0 = xorLanes(d0, d6);
        // d11 serves as a parking place for d5: they trade three times per block, and between
        // trades d11 is only read. d10 and d4 trade in a similar way.
        std::swap(d5, d11);
        z = load128(s + 32);
        d1 = addLanes(d1, z);
        d2 = shuf(d2);
        d4 = shuf(d4);
        d5 = xorLanes(d5, z);
        d5 = xorLanes(d5, d2);
        std::swap(d10, d4);
        z = load128(s + 48);
        d6 = addLanes(d6, z);
        d7 = shuf(d7);
        d0 = shuf(d0);
        d8 = xorLanes(d8, d6);
        d1 = xorLanes(d1, z);
        d1 = addLanes(d1, d7);
        z = load128(s + 64);
        d2 = addLanes(d2, z);
        d5 = shuf(d5);
        d4 = addLanes(d4, d2);
        d6 = xorLanes(d6, z);
        d6 = xorLanes(d6, d11);
        std::swap(d8, d2);
        z = load128(s + 80);
        d7 = xorLanes(d7, z);
        d8 = shuf(d8);
        d1 = shuf(d1);
        d0 = addLanes(d0, d7);
        d2 = addLanes(d2, z);
        d2 = addLanes(d2, d8);
        std::swap(d1, d7);
        z = load128(s + 96);
        d4 = shuf(d4);
        d6 = shuf(d6);
        // One of three multiplications per block, on d8 here and later on d5 and d7; the other
        // steps are additions, exclusive ors and shuffles.
        d8 = mul(d8);
        d5 = xorLanes(d5, d11);
        d7 = xorLanes(d7, z);
        d7 = addLanes(d7, d4);
        std::swap(d6, d0);
        z = load128(s + 112);
        d8 = addLanes(d8, z);
        d0 = shuf(d0);
        d2 = shuf(d2);
        d1 = xorLanes(d1, d8);
        d10 = xorLanes(d10, z);
        d10 = xorLanes(d10, d0);
        std::swap(d11, d5);
        z = load128(s + 128);
        d4 = addLanes(d4, z);
        d5 = shuf(d5);
        d7 = shuf(d7);
        d6 = addLanes(d6, d4);
        d8 = xorLanes(d8, z);
        d8 = xorLanes(d8, d5);
        std::swap(d4, d10);
        z = load128(s + 144);
        d0 = addLanes(d0, z);
        d1 = shuf(d1);
        d2 = addLanes(d2, d0);
        d4 = xorLanes(d4, z);
        d4 = xorLanes(d4, d1);
        z = load128(s + 160);
        d5 = addLanes(d5, z);
        d6 = shuf(d6);
        d8 = shuf(d8);
        d7 = xorLanes(d7, d5);
        d0 = xorLanes(d0, z);
        d0 = xorLanes(d0, d6);
        std::swap(d2, d8);
        z = load128(s + 176);
        d1 = addLanes(d1, z);
        d2 = shuf(d2);
        d4 = shuf(d4);
        d5 = mul(d5);
        d5 = xorLanes(d5, z);
        d5 = xorLanes(d5, d2);
        std::swap(d7, d1);
        z = load128(s + 192);
        d6 = addLanes(d6, z);
        d7 = shuf(d7);
        d0 = shuf(d0);
        d8 = addLanes(d8, d6);
        d1 = xorLanes(d1, z);
        d1 = xorLanes(d1, d7);
        std::swap(d0, d6);
        z = load128(s + 208);
        d2 = addLanes(d2, z);
        d5 = shuf(d5);
        d4 = xorLanes(d4, d2);
        d6 = xorLanes(d6, z);
        d6 = xorLanes(d6, d9);
        std::swap(d5, d11);
        z = load128(s + 224);
        d7 = addLanes(d7, z);
        d8 = shuf(d8);
        d1 = shuf(d1);
        d0 = xorLanes(d0, d7);
        d2 = xorLanes(d2, z);
        d2 = xorLanes(d2, d8);
        std::swap(d10, d4);
        z = load128(s + 240);
        // Only d3 receives input here, and the swap below exchanges it with d9. The two therefore
        // collect the last 16 bytes of alternate blocks, while d9 also feeds d6 during the round.
        d3 = addLanes(d3, z);
        d4 = shuf(d4);
        d6 = shuf(d6);
        d7 = mul(d7);
        d5 = addLanes(d5, d3);
        d7 = xorLanes(d7, z);
        d7 = xorLanes(d7, d4);
        std::swap(d3, d9);
        s += 256;
    } while (s != end);
    // The full length is mixed in whether or not a tail follows.
    d6 = addLanes(mul(d6), fromLow64(n));
    if (n % 256 != 0) {
        // d8 is folded into d7 before the next line replaces it. The rotation shifts its 32-bit
        // lanes by one, so lanes with the same index are not simply added together.
        d7 = addLanes(rotateLanes32(d8), d7);
        // `s` now points just past the last full block, so this hashes the remaining 1 to 255
        // bytes; for 700 bytes it covers 188.
        d8 = addLanes(mul(d8), fromLow64(xoHash64(s, n % 256)));
    }
    // Multiplying, shuffling and multiplying again spreads each 32-bit lane's result across the
    // register, since a lane product alone never leaves its lane.
    d0 = mul(shuf(mul(d0)));
    d3 = mul(shuf(mul(d3)));
    d9 = mul(shuf(mul(d9)));
    d1 = mul(shuf(mul(d1)));
    // Twelve registers shrink to eight: these four lines absorb d11, d7, d8 and d10, and the next
    // four carry the results on into d4, d5, d6 and d2. The second group needs the first one
    // finished.
    d0 = addLanes(d11, d0);
    d3 = xorLanes(d7, d3);
    d9 = addLanes(d8, d9);
    d1 = addLanes(d10, d1);
    d4 = addLanes(d3, d4);
    d5 = addLanes(d9, d5);
    d6 = xorLanes(d1, d6);
    d2 = addLanes(d0, d2);
    unsigned char t[128];
    // The sequence in which the registers are laid out is part of the hash: another order gives
    // other bytes to the closing call. Its 128 bytes fall in the range xoHash64 passes to
    // naHash64.
    const Lanes* order[8] = {&d0, &d3, &d9, &d1, &d4, &d5, &d6, &d2};
    for (int i = 0; i < 8; ++i) std::memcpy(t + 16 * i, order[i]->b, 16);
    return xoHash64(t, sizeof t);
}

}  // namespace

// Inputs of 511 bytes or less go through xoHash64, and 512 or more take the block loop with two of
// the constants as fixed seeds. With length 0 no byte is read.
uint64_t Hash64(const void* data, size_t length) {
    const auto* s = static_cast<const unsigned char*>(data);
    return length >= 512 ? teHash64Long(s, length, k2, k1) : xoHash64(s, length);
}

// Below 512 bytes this goes straight to the uo hash and skips xoHash64's choice by length, so no
// seed pair is set aside to mean "unseeded". From 512 bytes on, passing k2 and k1 would give the
// same value as Hash64.
uint64_t Hash64WithSeeds(const void* data, size_t length, uint64_t seed0, uint64_t seed1) {
    const auto* s = static_cast<const unsigned char*>(data);
    return length >= 512 ? teHash64Long(s, length, seed0, seed1) : uoHash64WithSeeds(s, length, seed0, seed1);
}
