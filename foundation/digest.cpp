/*
 * Computes MD5 and SHA-1 digests of byte streams that may arrive in pieces of any size. Both
 * algorithms follow one path: an init call sets the chaining state, updates compress whole 64-byte
 * blocks straight from the caller's memory and keep the remainder in the context, and a closing
 * call pads that remainder, adds the bit length and hands out the state. The block functions know
 * nothing of lengths or padding; the context carries both between calls. checksumBuffer runs
 * either or both algorithms over one buffer.
 */
#include "foundation/digest.h"

#include <cstring>

namespace {

// ---- MD5 (RFC 1321) ----

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Loads go through memcpy: one unaligned 32-bit load, swapped only on a
// big-endian machine.
inline uint32_t loadLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Shifts pick out the bytes by value, so the result does not depend on the machine's byte order:
// 0x67452301 is stored as 01 23 45 67.
inline void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The mirror of loadLE32: here the little-endian machine swaps. The bytes 61 62 63 80 load as
// 0x61626380.
inline uint32_t loadBE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// The auxiliary functions F, G, H and I, in forms equal to the RFC's that
// need fewer operations: F selects y or z by x; G's two terms never share a
// set bit, so they may be added instead of or-ed (which lets the compiler
// start the addition before the second term is ready).
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Each step macro expands to two statements, so it cannot be the body of an unbraced if. Arguments
// are expanded more than once and a is assigned, so pass plain variables for a to d.
#define MD5_STEP_F(a, b, c, d, x, s, t) \
    a += MD5_F(b, c, d) + (x) + (t);    \
    a = rotl(a, s) + (b)
#define MD5_STEP_G(a, b, c, d, x, s, t)                  \
    a += (x) + (t) + ((d) & (b)) + (~(d) & (c)); \
    a = rotl(a, s) + (b)
#define MD5_STEP_H(a, b, c, d, x, s, t) \
    a += MD5_H(b, c, d) + (x) + (t);    \
    a = rotl(a, s) + (b)
#define MD5_STEP_I(a, b, c, d, x, s, t) \
    a += MD5_I(b, c, d) + (x) + (t);    \
    a = rotl(a, s) + (b)

// Compresses `blocks` consecutive 64-byte blocks into `state`.
void md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks) {
    // The chaining words stay in locals across all blocks and are stored once at the end; with
    // zero blocks the state is written back unchanged.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = loadLE32(data + 4 * i);
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Only the first argument changes in a step, and the names shift by one place each time,
        // so after four steps a is the target again. This group takes the message words in order.
        MD5_STEP_F(a, b, c, d, x[0], 7, 0xd76aa478);
        MD5_STEP_F(d, a, b, c, x[1], 12, 0xe8c7b756);
        MD5_STEP_F(c, d, a, b, x[2], 17, 0x242070db);
        MD5_STEP_F(b, c, d, a, x[3], 22, 0xc1bdceee);
        MD5_STEP_F(a, b, c, d, x[4], 7, 0xf57c0faf);
        MD5_STEP_F(d, a, b, c, x[5], 12, 0x4787c62a);
        MD5_STEP_F(c, d, a, b, x[6], 17, 0xa8304613);
        MD5_STEP_F(b, c, d, a, x[7], 22, 0xfd469501);
        MD5_STEP_F(a, b, c, d, x[8], 7, 0x698098d8);
        MD5_STEP_F(d, a, b, c, x[9], 12, 0x8b44f7af);
        MD5_STEP_F(c, d, a, b, x[10], 17, 0xffff5bb1);
        MD5_STEP_F(b, c, d, a, x[11], 22, 0x895cd7be);
        MD5_STEP_F(a, b, c, d, x[12], 7, 0x6b901122);
        MD5_STEP_F(d, a, b, c, x[13], 12, 0xfd987193);
        MD5_STEP_F(c, d, a, b, x[14], 17, 0xa679438e);
        MD5_STEP_F(b, c, d, a, x[15], 22, 0x49b40821);

        // Word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0, 5 and so on. Each word
        // is still used exactly once in the group.
        MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562);
        MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340);
        MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51);
        MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
        MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d);
        MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453);
        MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681);
        MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
        MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6);
        MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6);
        MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87);
        MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed);
        MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905);
        MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
        MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9);
        MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);

        // Word index starts at 5 and advances by 3 modulo 16.
        MD5_STEP_H(a, b, c, d, x[5], 4, 0xfffa3942);
        MD5_STEP_H(d, a, b, c, x[8], 11, 0x8771f681);
        MD5_STEP_H(c, d, a, b, x[11], 16, 0x6d9d6122);
        MD5_STEP_H(b, c, d, a, x[14], 23, 0xfde5380c);
        MD5_STEP_H(a, b, c, d, x[1], 4, 0xa4beea44);
        MD5_STEP_H(d, a, b, c, x[4], 11, 0x4bdecfa9);
        MD5_STEP_H(c, d, a, b, x[7], 16, 0xf6bb4b60);
        MD5_STEP_H(b, c, d, a, x[10], 23, 0xbebfbc70);
        MD5_STEP_H(a, b, c, d, x[13], 4, 0x289b7ec6);
        MD5_STEP_H(d, a, b, c, x[0], 11, 0xeaa127fa);
        MD5_STEP_H(c, d, a, b, x[3], 16, 0xd4ef3085);
        MD5_STEP_H(b, c, d, a, x[6], 23, 0x04881d05);
        MD5_STEP_H(a, b, c, d, x[9], 4, 0xd9d4d039);
        MD5_STEP_H(d, a, b, c, x[12], 11, 0xe6db99e5);
        MD5_STEP_H(c, d, a, b, x[15], 16, 0x1fa27cf8);
        MD5_STEP_H(b, c, d, a, x[2], 23, 0xc4ac5665);

        // Word index starts at 0 and advances by 7 modulo 16.
        MD5_STEP_I(a, b, c, d, x[0], 6, 0xf4292244);
        MD5_STEP_I(d, a, b, c, x[7], 10, 0x432aff97);
        MD5_STEP_I(c, d, a, b, x[14], 15, 0xab9423a7);
        MD5_STEP_I(b, c, d, a, x[5], 21, 0xfc93a039);
        MD5_STEP_I(a, b, c, d, x[12], 6, 0x655b59c3);
        MD5_STEP_I(d, a, b, c, x[3], 10, 0x8f0ccc92);
        MD5_STEP_I(c, d, a, b, x[10], 15, 0xffeff47d);
        MD5_STEP_I(b, c, d, a, x[1], 21, 0x85845dd1);
        MD5_STEP_I(a, b, c, d, x[8], 6, 0x6fa87e4f);
        MD5_STEP_I(d, a, b, c, x[15], 10, 0xfe2ce6e0);
        MD5_STEP_I(c, d, a, b, x[6], 15, 0xa3014314);
        MD5_STEP_I(b, c, d, a, x[13], 21, 0x4e0811a1);
        MD5_STEP_I(a, b, c, d, x[4], 6, 0xf7537e82);
        MD5_STEP_I(d, a, b, c, x[11], 10, 0xbd3af235);
        MD5_STEP_I(c, d, a, b, x[2], 15, 0x2ad7d2bb);
        MD5_STEP_I(b, c, d, a, x[9], 21, 0xeb86d391);

        // Adding the values from before the block chains it to its predecessors; without this the
        // 64 steps could be run backwards from the result.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_H
#undef MD5_I
#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

// ---- SHA-1 (FIPS 180-1) ----

// The 80 rounds unrolled, with the message schedule kept as a ring of 16 words.
#define SHA1_W(t) (w[(t) & 15] = rotl(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))
// Only e and b change; callers rotate the argument names instead of moving five values. x must be
// expanded just once, because SHA1_W writes to the ring and a second expansion would mix the same
// word again.
#define SHA1_ROUND(a, b, c, d, e, f, k, x) \
    e += rotl(a, 5) + (f) + (k) + (x);     \
    b = rotl(b, 30)
// Each bit of b selects the bit of c (when 1) or of d (when 0).
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority: a result bit is set when at least two of the three inputs have it set.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// R0 and R1 share function and constant. R0 reads a loaded message word, while R1 first derives
// the word from the ring, which is needed from round 16 on.
#define SHA1_R0(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, w[t])
#define SHA1_R1(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0x6ED9EBA1u, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F3(b, c, d), 0x8F1BBCDCu, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0xCA62C1D6u, SHA1_W(t))
// Five rounds rotate the roles of the working variables back to the start.
#define SHA1_FIVE(R, t)             \
    R(a, b, c, d, e, (t));          \
    R(e, a, b, c, d, (t) + 1);      \
    R(d, e, a, b, c, (t) + 2);      \
    R(c, d, e, a, b, (t) + 3);      \
    R(b, c, d, e, a, (t) + 4)

// Compresses `blocks` consecutive 64-byte blocks into `state`; zero blocks leave it untouched. The
// SHA1 macros refer to the local w by name, and SHA1_FIVE also to a through e, so these names must
// stay.
void sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = loadBE32(data + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_FIVE(SHA1_R0, 0);
        SHA1_FIVE(SHA1_R0, 5);
        SHA1_FIVE(SHA1_R0, 10);
        // Rounds 15 to 19 are spelled out because the change from R0 to R1 falls inside this group
        // of five. Round 16 combines slots 13, 8, 2 and 0, then overwrites slot 0, whose old word
        // no later round needs.
        SHA1_R0(a, b, c, d, e, 15);
        SHA1_R1(e, a, b, c, d, 16);
        SHA1_R1(d, e, a, b, c, 17);
        SHA1_R1(c, d, e, a, b, 18);
        SHA1_R1(b, c, d, e, a, 19);
        SHA1_FIVE(SHA1_R2, 20);
        SHA1_FIVE(SHA1_R2, 25);
        SHA1_FIVE(SHA1_R2, 30);
        SHA1_FIVE(SHA1_R2, 35);
        SHA1_FIVE(SHA1_R3, 40);
        SHA1_FIVE(SHA1_R3, 45);
        SHA1_FIVE(SHA1_R3, 50);
        SHA1_FIVE(SHA1_R3, 55);
        SHA1_FIVE(SHA1_R4, 60);
        SHA1_FIVE(SHA1_R4, 65);
        SHA1_FIVE(SHA1_R4, 70);
        SHA1_FIVE(SHA1_R4, 75);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef SHA1_W
#undef SHA1_ROUND
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4
#undef SHA1_FIVE

// sha1PadMessage: 0x80, zeros up to 56 bytes modulo 64 (an extra block when
// the current one has no room), then the bit length big-endian, high word first.
void sha1PadMessage(Sha1Context* context) {
    uint8_t* block = context->block;
    int32_t index = context->blockIndex;
    // There is room for this byte because sha1Update compresses a block as soon as it is full,
    // leaving blockIndex between 0 and 63.
    block[index++] = 0x80;
    // index already counts the 0x80 byte. With 55 message bytes it is 56 and the length still
    // fits; with 56 it is 57, so this block is zero-filled and compressed, and the length goes
    // into a second one.
    if (index > 56) {
        std::memset(block + index, 0, static_cast<size_t>(64 - index));
        sha1Blocks(context->state, block, 1);
        index = 0;
    }
    std::memset(block + index, 0, static_cast<size_t>(56 - index));
    const uint32_t words[2] = {context->lengthHigh, context->lengthLow};
    for (int w = 0; w < 2; ++w) {
        block[56 + 4 * w] = static_cast<uint8_t>(words[w] >> 24);
        block[57 + 4 * w] = static_cast<uint8_t>(words[w] >> 16);
        block[58 + 4 * w] = static_cast<uint8_t>(words[w] >> 8);
        block[59 + 4 * w] = static_cast<uint8_t>(words[w]);
    }
    sha1Blocks(context->state, block, 1);
    context->blockIndex = 0;
}

}  // namespace

// The buffer is left unset: a zero count means that none of its bytes are valid.
void md5Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = 0;
    context->count[1] = 0;
}

// Touches neither the bit count nor the buffer, so a block passed here is not part of the length
// that md5Final appends.
void md5Transform(Md5Context* context, const uint8_t block[64]) { md5Blocks(context->state, block, 1); }

void md5Update(Md5Context* context, const uint8_t* data, uint32_t length) {
    if (length == 0) return;
    // Bytes already waiting in the buffer: the count is in bits, so dividing by 8 and taking the
    // result modulo 64 gives 0 to 63.
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // The bit count of `length` bytes is length * 8: its low 32 bits go into
    // count[0] (with a carry on wrap) and its top three bits into count[1].
    uint32_t bitsLow = length << 3;
    context->count[0] += bitsLow;
    // An unsigned sum smaller than one of its addends has wrapped, which means a carry. For a
    // length of 0x20000000, bitsLow is 0 and the next line adds 1 to the high word.
    if (context->count[0] < bitsLow) ++context->count[1];
    context->count[1] += length >> 29;

    uint32_t room = 64 - index;
    uint32_t used = 0;
    // With 60 bytes buffered and 100 arriving, 4 complete the buffer, 64 are compressed directly
    // from data, and 32 are left for the buffer. With an empty buffer the first copy is skipped.
    if (length >= room) {
        if (index != 0) {
            std::memcpy(context->buffer + index, data, room);
            md5Blocks(context->state, context->buffer, 1);
            used = room;
            index = 0;
        }
        size_t blocks = (length - used) / 64;
        md5Blocks(context->state, data + used, blocks);
        used += static_cast<uint32_t>(blocks * 64);
    }
    // Fewer than 64 bytes are buffered in total here: either the input did not fill the room, or
    // index is 0 and a partial block remains.
    if (used < length) std::memcpy(context->buffer + index, data + used, length - used);
}

void md5Final(uint8_t digest[16], Md5Context* context) {
    uint8_t bits[8];
    // The length must be saved before padding, because md5Update adds the padding to the count as
    // well.
    storeLE32(bits, context->count[0]);
    storeLE32(bits + 4, context->count[1]);
    static const uint8_t padding[64] = {0x80};
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Padding ends at byte 56 of a block so that the 8 length bytes complete it. An index of 3
    // takes 53 bytes, 60 takes 60, and 56 takes 64, the full size of the padding array.
    uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    md5Update(context, padding, padLength);
    md5Update(context, bits, 8);
    for (int i = 0; i < 4; ++i) storeLE32(digest + 4 * i, context->state[i]);
    // The context held message bytes: wipe it so they do not linger.
    std::memset(static_cast<void*>(context), 0, sizeof *context);
    // The empty assembly statement claims to read memory through context, which keeps the compiler
    // from dropping the memset as a store nobody reads.
    __asm__ __volatile__("" : : "r"(context) : "memory");
}

void md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16]) {
    Md5Context context;
    md5Init(&context);
    md5Update(&context, data, length);
    md5Final(digest, &context);
}

void sha1Init(Sha1Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->blockIndex = 0;
    // Reopens the context: while computed is set, sha1Update ignores its input.
    context->computed = 0;
}

void sha1Update(Sha1Context* context, const uint8_t* data, uint64_t length) {
    if (length == 0 || context->computed) return;
    // Bit length modulo 2^64, as the standard counts it.
    uint64_t bits = (static_cast<uint64_t>(context->lengthHigh) << 32 | context->lengthLow) + (length << 3);
    context->lengthLow = static_cast<uint32_t>(bits);
    context->lengthHigh = static_cast<uint32_t>(bits >> 32);

    uint64_t used = 0;
    if (context->blockIndex > 0) {
        uint64_t room = static_cast<uint64_t>(64 - context->blockIndex);
        uint64_t take = length < room ? length : room;
        std::memcpy(context->block + context->blockIndex, data, take);
        context->blockIndex += static_cast<int32_t>(take);
        used = take;
        // Still short of a full block, so all of the input was taken and there is nothing more to
        // compress.
        if (context->blockIndex < 64) return;
        sha1Blocks(context->state, context->block, 1);
        context->blockIndex = 0;
    }
    uint64_t blocks = (length - used) / 64;
    sha1Blocks(context->state, data + used, blocks);
    used += blocks * 64;
    // The block is empty at this point, so the remainder of 1 to 63 bytes goes to its start.
    if (used < length) {
        std::memcpy(context->block, data + used, length - used);
        context->blockIndex = static_cast<int32_t>(length - used);
    }
}

// The padding changes the state, so it may run only once. Later calls skip it and copy out the
// same words again.
int32_t sha1Result(Sha1Context* context, uint32_t out[5]) {
    if (!context->computed) {
        sha1PadMessage(context);
        std::memset(context->block, 0, sizeof context->block);
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = 1;
    }
    for (int i = 0; i < 5; ++i) out[i] = context->state[i];
    return 1;
}

void sha1Release(Sha1Context*) {}

void checksumBuffer(ErrorChain& err, ChecksumRecord* out, int32_t methods, const uint8_t* data, int64_t size) {
    static const char* const context = "checksumBuffer";
    err.reset();
    if (methods == 0) {
        makeError(err, context, -1, "No checksumming method specified");
        return;
    }
    // A null `out` is reported with the same code as missing data.
    if (!data || size < 0 || !out) {
        makeError(err, context, -2, "No buffer supplied for checksumming");
        return;
    }
    if (methods & ChecksumMD5) {
        Md5Context md5;
        md5Init(&md5);
        const uint8_t* pos = data;
        // 5,000,000,000 bytes become one call of 4,294,967,295 and one of 705,032,705. The pieces
        // need not be multiples of 64, since md5Update buffers the remainder; a final piece of 0
        // bytes does nothing.
        uint64_t left = static_cast<uint64_t>(size);
        // md5Update takes a 32-bit length.
        while (left >= 0xFFFFFFFFu) {
            md5Update(&md5, pos, 0xFFFFFFFFu);
            pos += 0xFFFFFFFFu;
            left -= 0xFFFFFFFFu;
        }
        md5Update(&md5, pos, static_cast<uint32_t>(left));
        md5Final(out->md5, &md5);
    }
    if (methods & ChecksumSHA1) {
        Sha1Context sha1;
        sha1Init(&sha1);
        sha1Update(&sha1, data, static_cast<uint64_t>(size));
        sha1Result(&sha1, out->sha1);
        sha1Release(&sha1);
    }
}
