// StringBuffer: the growable, NUL-terminated byte buffer in which text is
// assembled (log lines, messages, command lines, INI and XML output, key
// lists). Unlike RefString it keeps spare capacity: it grows in chunks of
// `chunkSize()` bytes (1024 by default), optionally by a factor, and it can
// start on storage the caller lends (usually a local array), so short texts
// need no heap block. Every append returns the buffer, so appends chain:
//
//     char local[256];
//     StringBuffer text(local, sizeof local, 0);
//     text.append("code ").appendInt(code, 10).append(": ").append(message);
//     RefString result = text.toRefString();
//
// Invariant: while the buffer has storage, length() < capacity() and the byte
// at length() is NUL. The first growth beyond lent storage moves the text to
// storage of the buffer's own and leaves the lent storage untouched.
// Appending the buffer's own text (or a part of it) to itself is safe.
// One buffer is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/charset.h"
#include "foundation/errors.h"  // ZYNDO_PRINTF
#include "foundation/refstring.h"

class StringBuffer {
public:
    // Flag bits of the lent-storage constructor.
    static constexpr uint32_t kExternalStorage = 0x1;  // the caller owns the storage; never freed here
    static constexpr uint32_t kKeepText = 0x2;         // the storage already holds the initial text

    // Flag bits of appendEncoded.
    static constexpr uint32_t kHexUpperCase = 0x1;
    static constexpr uint32_t kHexReversed = 0x2;  // bytes from the last to the first
    static constexpr uint32_t kBase64 = 0x4;
    static constexpr uint32_t kBase64Url = 0x8;  // base64 with '-' and '_'

    static constexpr int64_t kDefaultChunk = 1024;
    static constexpr int64_t kMinChunk = 16;
    static constexpr int64_t kMaxChunk = int64_t{1} << 30;

    // An empty buffer without storage; chunk and factor as setChunkSize and
    // setGrowFactor set them.
    explicit StringBuffer(int64_t chunk = kDefaultChunk, float factor = 0.0f) noexcept;
    // A buffer over `capacity` bytes of caller storage, which must outlive the
    // buffer. With kKeepText the storage's text stays (length = its strlen,
    // which must be below capacity); otherwise the text is made empty.
    // kExternalStorage is always set. A null storage gives a buffer without
    // storage.
    StringBuffer(char* storage, int64_t capacity, uint32_t flags) noexcept;
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;
    // Moving takes the text and the storage (lent storage stays lent); the
    // source is left empty without storage, with its chunk and factor.
    StringBuffer(StringBuffer&& other) noexcept;
    StringBuffer& operator=(StringBuffer&& other) noexcept;
    ~StringBuffer();

    // chunk = n clamped to 16..2^30.
    void setChunkSize(int64_t n) noexcept;
    int64_t getChunkSize() const noexcept { return chunk_; }
    // factor = 0 (off) when f is not above 1, else min(f, 1024).
    void setGrowFactor(float f) noexcept;
    float getGrowFactor() const noexcept { return factor_; }

    int64_t length() const noexcept { return length_; }
    int64_t capacity() const noexcept { return capacity_; }
    uint32_t flags() const noexcept { return flags_; }
    bool hasStorage() const noexcept { return data_ != nullptr; }
    bool empty() const noexcept { return length_ == 0; }
    // The text; "" while there is no storage.
    const char* c_str() const noexcept { return data_ ? data_ : ""; }
    std::string_view view() const noexcept { return {c_str(), static_cast<size_t>(length_)}; }
    // The raw storage (null before the first growth). Writing into it is the
    // caller's business; shorten() or truncate() then fix the length.
    char* data() noexcept { return data_; }
    // A new RefString of the text (a block holding "" when the buffer is empty).
    // Texts longer than int32 allows are cut at 2,147,483,646 bytes.
    RefString toRefString() const;

    // Appends. A null or empty text appends nothing.
    StringBuffer& append(const char* text);
    StringBuffer& append(std::string_view text);
    StringBuffer& append(const RefString& text) { return append(text.view()); }
    // At most n bytes of text, stopping early at a NUL.
    StringBuffer& appendN(const char* text, int64_t n);
    // printf-style; a null or empty format appends nothing, as does a
    // formatting error. The arguments must not point into this buffer.
    StringBuffer& appendFormat(const char* format, ...) ZYNDO_PRINTF(2, 3);
    StringBuffer& appendFormatV(const char* format, va_list args);
    // ch repeated n times; NUL or n = 0 appends nothing.
    StringBuffer& appendChars(char ch, uint32_t n);
    // The other buffer's text (which may be this buffer).
    StringBuffer& appendBuffer(const StringBuffer& other);
    // Numbers in base 2-16 (a bad base appends nothing); see intToText.
    StringBuffer& appendInt(int32_t value, int32_t base = 10);
    StringBuffer& appendUInt(uint32_t value, int32_t base = 10);
    StringBuffer& appendUInt64(uint64_t value, int32_t base = 10);
    // The texts joined by `separator`, with one growth for the whole join.
    // Null and empty texts add nothing, but the separators around them are
    // still written; a null or empty separator joins without one.
    StringBuffer& appendJoined(const char* const* texts, int32_t count, const char* separator);
    StringBuffer& appendJoinedList(std::span<const char* const> texts, const char* separator);
    StringBuffer& appendJoinedStrings(const RefString* strings, int32_t count, const char* separator);
    StringBuffer& appendJoinedStringList(std::span<const RefString> strings, const char* separator);
    // Each byte of text that is in `allowed`; any other byte becomes
    // `replacement`, or is dropped when the replacement is NUL.
    StringBuffer& appendFiltered(const char* text, const CharSet& allowed, char replacement);
    // `count` bytes as hex (two digits a byte, high nibble first; kHexUpperCase,
    // kHexReversed) or as base64 (kBase64 or kBase64Url, '=' fill; at most
    // 2,147,483,647 bytes are encoded).
    StringBuffer& appendEncoded(const void* bytes, uint64_t count, uint32_t flags);

    // Makes capacity at least n (raised to a multiple of the chunk, then the
    // factor rule). The text stays.
    void reserve(int64_t n);
    // reserve(pos) first; then a negative pos drops -pos bytes from the end
    // (all of them when -pos >= length) and a pos below length cuts there; a
    // pos at or above length leaves the text. Without storage and pos <= 0:
    // nothing.
    void truncate(int64_t pos);
    // Never allocates: when -length <= pos <= length, cuts the text at pos
    // (at length + pos for a negative pos); otherwise nothing.
    void shorten(int64_t pos) noexcept;
    // Empties the text, keeping the storage.
    void clear() noexcept { shorten(0); }

private:
    // Grows so that `need` bytes of text and the NUL fit (the growth rule).
    void growFor(int64_t need);
    // Moves the text to new owned storage of exactly `newCapacity` bytes.
    void moveToStorage(int64_t newCapacity);
    // Target raised to a multiple of the chunk (itself when one), then the factor rule.
    int64_t roundedCapacity(int64_t target) const noexcept;
    int64_t applyFactor(int64_t newCapacity) const noexcept;

    int64_t chunk_ = kDefaultChunk;
    float factor_ = 0.0f;
    uint32_t flags_ = 0;
    int64_t capacity_ = 0;
    int64_t length_ = 0;
    char* data_ = nullptr;
};
