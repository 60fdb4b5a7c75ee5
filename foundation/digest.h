// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) digests, written in our own code.
//
// MD5 checks the installer checksum trailer, digests the files of a
// directory-tree payload and tells whether a file on disk equals the
// payload's copy. SHA-1 is offered through checksumBuffer.
//
// Every function works only on the context it is given: separate contexts may
// be used on separate threads at the same time. A context is plain data; it
// owns nothing and needs no release.
#pragma once

#include <cstdint>

#include "foundation/errors.h"

// The RFC 1321 context.
struct Md5Context {
    uint32_t state[4];   // chaining words A, B, C, D
    uint32_t count[2];   // message length in bits, low word then high word
    uint8_t buffer[64];  // the partial block (count / 8 mod 64 bytes are valid)
};

struct Sha1Context {
    uint32_t state[5];
    uint32_t lengthLow;   // message length in bits, low word
    uint32_t lengthHigh;  // message length in bits, high word
    int32_t blockIndex;   // bytes held in `block`
    uint8_t block[64];
    uint8_t computed;     // set once the padding was applied; later updates are ignored
};

// Filled by checksumBuffer.
struct ChecksumRecord {
    uint32_t sha1[5];  // the five SHA-1 result words in the machine's byte order
    uint8_t md5[16];   // the MD5 digest in the standard byte order
};

// Methods of checksumBuffer; they combine.
enum : int32_t {
    ChecksumMD5 = 1,
    ChecksumSHA1 = 2,
};

// Sets the standard initial state and a zero length.
void md5Init(Md5Context* context);

// Adds `length` bytes (data may be null only when length is 0). Every
// completed 64-byte block is compressed; the bit count carries into the high
// word, so any total length is counted correctly modulo 2^64 bits.
void md5Update(Md5Context* context, const uint8_t* data, uint32_t length);

// Pads the message, writes the 16-byte digest and wipes the whole context.
// The context must be initialised again before it is reused.
void md5Final(uint8_t digest[16], Md5Context* context);

// One-shot MD5 of `length` bytes, on a context of its own that is wiped after use.
void md5Digest(const uint8_t* data, uint32_t length, uint8_t digest[16]);

// One compression step of the 64-byte `block` into context->state.
void md5Transform(Md5Context* context, const uint8_t block[64]);

// Sets the standard initial state, a zero length and clears `computed`.
void sha1Init(Sha1Context* context);

// Adds `length` bytes; nothing happens for a zero length or once the result
// was taken. The 64-bit bit length carries from the low into the high word.
void sha1Update(Sha1Context* context, const uint8_t* data, uint64_t length);

// Applies the padding (once), marks the context computed and copies the five
// result words (machine byte order) into `out`. Always answers 1.
int32_t sha1Result(Sha1Context* context, uint32_t out[5]);

// Nothing to release; kept so that every computation ends the same way.
void sha1Release(Sha1Context* context);

// Digests `size` bytes of `data` with the methods named by the bits of
// `methods` (ChecksumMD5, ChecksumSHA1, or both) into `out`.
// Errors (context "checksumBuffer"), `out` untouched:
//   -1 "No checksumming method specified" when methods is 0 (checked first);
//   -2 "No buffer supplied for checksumming" for null data or a negative size.
// An empty buffer (size 0, data not null) gives the digests of the empty message.
void checksumBuffer(ErrorChain& err, ChecksumRecord* out, int32_t methods, const uint8_t* data, int64_t size);
