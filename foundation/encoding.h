// Low-level text encodings: base64, integer <-> text, environment values,
// UTF-8 <-> wide text with an escape for bytes that are not valid UTF-8, and
// NarrowWideString, the holder that hands one text out in either form (used
// where argument lists go to child processes and to the GUI toolkit).
//
// Nothing here reports an error: malformed UTF-8 is carried through as
// escaped bytes and restored by the reverse conversion; a bad base gives an
// empty text; anything that is not a plain decimal number reads as 0.
//
// Wide text layout: wchar_t units. A character up to U+FFFF is one unit. A
// character above U+FFFF, and an escaped byte b (carried as the character
// U+100000 + b), takes two units: the first holds the UTF-16 surrogate pair
// packed as (high surrogate) | (low surrogate << 16), the second the low
// surrogate alone. So the low 16 bits of the units read as UTF-16, and the
// packed unit can never be mistaken for a lone surrogate that came from a
// three-byte UTF-8 sequence: any byte string survives utf8ToWide followed by
// wideToUtf8 unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/refstring.h"

// --- base64 ---------------------------------------------------------------

// 4 x ceil(n / 3); 0 for n <= 0.
int64_t base64EncodedLength(int64_t n);

// Writes the base64 text of `length` bytes (RFC 4648 groups, NOT terminated)
// with the alphabet chosen by its 62nd and 63rd characters: '+' '/'
// (standard), '-' '_' (URL-safe) or '_' '-'. A last group of one byte gets two
// fill characters, of two bytes one. Returns the number of characters written:
// 0 for a null input, a length <= 0, another alphabet pair, or an output whose
// `outputSize` cannot hold base64EncodedLength(length) characters.
int64_t base64Encode(const void* bytes, int32_t length, char* output, int64_t outputSize, char char62, char char63,
                     char fill);

// --- integers -------------------------------------------------------------

// The value as text in `base` (2-16, digits "0123456789ABCDEF") into a buffer
// of `size` bytes, always terminated when size >= 1:
//  - a base outside 2..16 gives "" (when size >= 1);
//  - a buffer too small keeps the low-order digits (12345 in 4 bytes: "345");
//  - a '-' is written only for a negative value in base 10 and only when room
//    is left; other bases write the magnitude without sign (-255, 16: "FF").
void intToText(int32_t value, char* buffer, int32_t base, int32_t size);
void int64ToText(int64_t value, char* buffer, int32_t base, int32_t size);
void uint64ToText(uint64_t value, char* buffer, int32_t base, int32_t size);

// Decimal int32 of a NUL-terminated text: leading blanks and 9-13 are
// skipped, then an optional '-', then an optional '+' (which cancels the
// minus), then digits only; anything else (also trailing blanks) gives 0, as
// does a null text. Values beyond int32 wrap modulo 2^32 (defined, no trap).
int32_t textToInt(const char* text);

// --- environment ----------------------------------------------------------

// The variable's value into `out`: null when the name is null or empty or the
// variable is not set; a variable set to "" gives a non-null "".
void getEnvString(RefString& out, const char* name);

// --- UTF-8 <-> wide -------------------------------------------------------

// Converts NUL-terminated UTF-8 to wide units (layout above). With a null
// buffer, counts. With a buffer of `size` units, writes while room is left;
// a two-unit character is written only when it leaves room for the
// terminator; the output is terminated when fewer than `size` units were
// written (a full buffer is not terminated). Returns the units written (or
// needed), without the terminator. A null text gives 0.
int32_t utf8ToWide(const char* text, wchar_t* buffer, int32_t size);

// Converts wide text (layout above; genuine UTF-32 characters are accepted
// too) back to UTF-8; escaped bytes become the single byte again. With a null
// buffer, counts. With a buffer of `size` bytes, a multi-byte form that would
// not fit ends the conversion; the output is terminated when fewer than
// `size` bytes were written. Returns the bytes written (or needed), without
// the terminator. A null text gives 0.
int32_t wideToUtf8(const wchar_t* text, char* buffer, int32_t size);

// One text as UTF-8 and/or wide, converted on demand. The texts given to the
// constructors are borrowed and must outlive the holder; conversions made by
// the holder are owned and die with it.
class NarrowWideString {
public:
    // A null text gives an empty holder.
    explicit NarrowWideString(const char* narrow) noexcept;
    explicit NarrowWideString(const wchar_t* wide) noexcept;
    NarrowWideString(const NarrowWideString&) = delete;
    NarrowWideString& operator=(const NarrowWideString&) = delete;
    ~NarrowWideString();

    bool empty() const noexcept { return !narrow_ && !wide_; }

    // Bytes of the UTF-8 text including its NUL; 0 for an empty holder.
    int32_t narrowSize() const;

    // Copies the UTF-8 text (converting the wide text when there is no narrow
    // one) into `destination` of `size` bytes, always terminated when
    // size >= 1. Answers false when the text was cut to fit (the destination
    // then holds a terminated prefix, never a partial character) or size < 1.
    [[nodiscard]] bool copyNarrow(char* destination, int32_t size) const;

    // Copies the wide text (converting the narrow one with utf8ToWide when
    // there is no wide one) into `destination` of `size` units, always
    // terminated when size >= 1. Answers false when the text was cut.
    [[nodiscard]] bool copyWide(wchar_t* destination, int32_t size) const;

    // The UTF-8 text as a string (null for an empty holder). A holder that has
    // only wide text converts it once and keeps the result.
    void toString(RefString& out);

private:
    const char* narrow_ = nullptr;
    int32_t narrowSize_ = 0;
    char* ownedNarrow_ = nullptr;
    const wchar_t* wide_ = nullptr;
    int32_t wideSize_ = 0;
};
