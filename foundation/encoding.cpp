#include "foundation/encoding.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

// --- base64 ---------------------------------------------------------------

int64_t base64EncodedLength(int64_t n) {
    if (n <= 0) return 0;
    return 4 * ((n + 2) / 3);
}

int64_t base64Encode(const void* bytes, int32_t length, char* output, int64_t outputSize, char char62, char char63,
                     char fill) {
    bool known = (char62 == '+' && char63 == '/') || (char62 == '-' && char63 == '_') ||
                 (char62 == '_' && char63 == '-');
    if (!bytes || length <= 0 || !output || !known) return 0;
    int64_t needed = base64EncodedLength(length);
    if (outputSize < needed) return 0;

    char alphabet[64];
    std::memcpy(alphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 62);
    alphabet[62] = char62;
    alphabet[63] = char63;

    const auto* in = static_cast<const unsigned char*>(bytes);
    char* out = output;
    int32_t i = 0;
    for (; length - i >= 3; i += 3) {
        uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = alphabet[(group >> 6) & 63];
        *out++ = alphabet[group & 63];
    }
    int32_t rest = length - i;
    if (rest > 0) {
        uint32_t group = uint32_t{in[i]} << 16;
        if (rest == 2) group |= uint32_t{in[i + 1]} << 8;
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? alphabet[(group >> 6) & 63] : fill;
        *out++ = fill;
    }
    return out - output;
}

// --- integers -------------------------------------------------------------

namespace {

// The digits of `magnitude` in `base`, least significant first, then the sign,
// reversed in place. Working on the magnitude as uint64 keeps every step
// defined, also for the most negative values.
void unsignedToText(uint64_t magnitude, bool negative, char* buffer, int32_t base, int32_t size) {
    if (!buffer || size <= 0) return;
    if (base < 2 || base > 16) {
        buffer[0] = '\0';
        return;
    }
    if (magnitude == 0) {
        if (size >= 2) {
            buffer[0] = '0';
            buffer[1] = '\0';
        } else {
            buffer[0] = '\0';
        }
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    int32_t written = 0;
    while (magnitude != 0 && written < size - 1) {
        buffer[written++] = digits[magnitude % static_cast<uint64_t>(base)];
        magnitude /= static_cast<uint64_t>(base);
    }
    if (negative && base == 10 && written < size - 1) buffer[written++] = '-';
    for (int32_t i = 0, j = written - 1; i < j; ++i, --j) {
        char c = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = c;
    }
    buffer[written] = '\0';
}

uint64_t magnitudeOf(int64_t value) {
    // Negate in unsigned arithmetic: defined for INT64_MIN as well.
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

void intToText(int32_t value, char* buffer, int32_t base, int32_t size) {
    unsignedToText(magnitudeOf(value), value < 0, buffer, base, size);
}

void int64ToText(int64_t value, char* buffer, int32_t base, int32_t size) {
    unsignedToText(magnitudeOf(value), value < 0, buffer, base, size);
}

void uint64ToText(uint64_t value, char* buffer, int32_t base, int32_t size) {
    unsignedToText(value, false, buffer, base, size);
}

int32_t textToInt(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (*p == '+') {
        negative = false;
        ++p;
    }
    // Accumulate modulo 2^32 in unsigned arithmetic: an out-of-range number
    // wraps as 32-bit arithmetic does, without undefined behaviour.
    uint32_t value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// --- environment ----------------------------------------------------------

void getEnvString(RefString& out, const char* name) {
    if (!name || !*name) {
        out.release();
        return;
    }
    out = std::getenv(name);  // null when unset: a null handle
}

// --- UTF-8 <-> wide -------------------------------------------------------

namespace {

constexpr uint32_t kEscapeBase = 0x100000;  // U+100000 + byte carries a byte that is not UTF-8

// The two-unit form of a character above U+FFFF (layout in the header).
void putPair(wchar_t* out, uint32_t character) {
    uint32_t v = character - 0x10000;
    uint32_t high = 0xD800 + (v >> 10);
    uint32_t low = 0xDC00 + (v & 0x3FF);
    out[0] = static_cast<wchar_t>(high | (low << 16));
    out[1] = static_cast<wchar_t>(low);
}

}  // namespace

int32_t utf8ToWide(const char* text, wchar_t* buffer, int32_t size) {
    if (!text) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int32_t count = 0;
    // Emits one character; false when it does not fit (conversion ends).
    auto emit = [&](uint32_t character) -> bool {
        // Counts are int32: a text beyond that is cut rather than wrapped.
        if (count > INT32_MAX - 2) return false;
        if (character <= 0xFFFF) {
            if (buffer) {
                if (count >= size) return false;
                buffer[count] = static_cast<wchar_t>(character);
            }
            count += 1;
        } else {
            if (buffer) {
                if (static_cast<int64_t>(count) + 2 >= size) return false;
                putPair(buffer + count, character);
            }
            count += 2;
        }
        return true;
    };

    bool stopped = false;
    while (*p && !stopped && (!buffer || count < size)) {
        unsigned char lead = *p;
        if (lead < 0x80) {
            stopped = !emit(lead);
            if (!stopped) ++p;
            continue;
        }
        int length = 0;
        uint32_t value = 0;
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        }
        int taken = 1;  // bytes of the sequence that belong to it
        bool valid = length > 0;
        if (valid) {
            for (; taken < length; ++taken) {
                if ((p[taken] & 0xC0) != 0x80) break;  // also stops at the NUL
                value = (value << 6) | (p[taken] & 0x3F);
            }
            if (taken < length) {
                valid = false;  // cut short: the bytes before the cut are escaped
            } else if (value < minimum || value > 0x10FFFF || (value >= kEscapeBase && value <= kEscapeBase + 0xFF)) {
                valid = false;  // overlong, too large, or in the escape range: the whole sequence is escaped
            }
        }
        if (valid) {
            stopped = !emit(value);
            if (!stopped) p += length;
            continue;
        }
        for (int i = 0; i < taken && !stopped; ++i) {
            stopped = !emit(kEscapeBase + p[0]);
            if (!stopped) ++p;
        }
    }
    if (buffer && count < size) buffer[count] = 0;
    return count;
}

int32_t wideToUtf8(const wchar_t* text, char* buffer, int32_t size) {
    if (!text) {
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    int32_t sum = 0;
    for (const wchar_t* p = text; *p && (!buffer || sum < size); ++p) {
        auto unit = static_cast<uint32_t>(*p);
        uint32_t character;
        uint32_t high = unit & 0xFFFF;
        uint32_t low = unit >> 16;
        if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
            // A packed pair; its second unit repeats the low surrogate and is skipped.
            character = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
            if (p[1] != 0) ++p;
        } else if (unit <= 0x7FFFFFFF) {
            character = unit;  // one unit: up to U+FFFF, or a plain UTF-32 character
        } else {
            character = high;
        }

        if (character >= kEscapeBase && character <= kEscapeBase + 0xFF) {
            if (sum == INT32_MAX) break;
            if (buffer) buffer[sum] = static_cast<char>(character - kEscapeBase);
            sum += 1;
            continue;
        }
        int length = character <= 0x7F        ? 1
                     : character <= 0x7FF      ? 2
                     : character <= 0xFFFF     ? 3
                     : character <= 0x1FFFFF   ? 4
                     : character <= 0x3FFFFFF  ? 5
                                               : 6;
        if (sum > INT32_MAX - length) break;  // counts are int32: cut rather than wrap
        if (buffer) {
            if (static_cast<int64_t>(sum) + length > size) break;
            char* out = buffer + sum;
            if (length == 1) {
                out[0] = static_cast<char>(character);
            } else {
                static const unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
                for (int i = length - 1; i > 0; --i) {
                    out[i] = static_cast<char>(0x80 | (character & 0x3F));
                    character >>= 6;
                }
                out[0] = static_cast<char>(leads[length] | character);
            }
        }
        sum += length;
    }
    if (buffer && sum < size) buffer[sum] = '\0';
    return sum;
}

// --- NarrowWideString -----------------------------------------------------

NarrowWideString::NarrowWideString(const char* narrow) noexcept
    : narrow_(narrow), narrowSize_(narrow ? static_cast<int32_t>(std::strlen(narrow)) + 1 : 0) {}

NarrowWideString::NarrowWideString(const wchar_t* wide) noexcept
    : wide_(wide), wideSize_(wide ? static_cast<int32_t>(std::wcslen(wide)) + 1 : 0) {}

NarrowWideString::~NarrowWideString() { delete[] ownedNarrow_; }

int32_t NarrowWideString::narrowSize() const {
    if (ownedNarrow_) return narrowSize_;
    if (narrow_) return static_cast<int32_t>(std::strlen(narrow_)) + 1;
    if (wide_) return wideToUtf8(wide_, nullptr, 0) + 1;
    return 0;
}

bool NarrowWideString::copyNarrow(char* destination, int32_t size) const {
    if (!destination || size < 1) return false;
    if (narrow_) {
        size_t length = std::strlen(narrow_);
        if (length < static_cast<size_t>(size)) {
            std::memcpy(destination, narrow_, length + 1);
            return true;
        }
        // Cut on a character boundary: never leave half a UTF-8 sequence.
        size_t cut = static_cast<size_t>(size) - 1;
        while (cut > 0 && (static_cast<unsigned char>(narrow_[cut]) & 0xC0) == 0x80) --cut;
        std::memcpy(destination, narrow_, cut);
        destination[cut] = '\0';
        return false;
    }
    if (!wide_) {
        destination[0] = '\0';
        return true;
    }
    // wideToUtf8 stops before a form that does not fit; keep a byte for the NUL.
    int32_t needed = wideToUtf8(wide_, nullptr, 0);
    int32_t written = wideToUtf8(wide_, destination, size - 1);
    destination[written] = '\0';
    return written == needed;
}

bool NarrowWideString::copyWide(wchar_t* destination, int32_t size) const {
    if (!destination || size < 1) return false;
    if (wide_) {
        size_t length = static_cast<size_t>(wideSize_ - 1);
        if (length < static_cast<size_t>(size)) {
            std::wmemcpy(destination, wide_, length + 1);
            return true;
        }
        size_t cut = static_cast<size_t>(size) - 1;
        std::wmemcpy(destination, wide_, cut);
        destination[cut] = 0;
        return false;
    }
    if (!narrow_) {
        destination[0] = 0;
        return true;
    }
    // utf8ToWide already keeps room for the terminator behind a two-unit
    // character; only a buffer filled with one-unit characters is left
    // unterminated, and then its last unit gives way to the terminator.
    int32_t needed = utf8ToWide(narrow_, nullptr, 0);
    int32_t written = utf8ToWide(narrow_, destination, size);
    if (written >= size) {
        destination[size - 1] = 0;
        return false;
    }
    return written == needed;
}

void NarrowWideString::toString(RefString& out) {
    if (!narrow_ && wide_) {
        int32_t needed = wideToUtf8(wide_, nullptr, 0);
        ownedNarrow_ = new char[static_cast<size_t>(needed) + 1];
        wideToUtf8(wide_, ownedNarrow_, needed + 1);
        narrow_ = ownedNarrow_;
        narrowSize_ = needed + 1;
    }
    out = narrow_;
}
