/*
 * Builds a growing NUL-terminated text in one block that is either owned or lent by the caller.
 * Appending code works out the new length, lets growFor make room through moveToStorage, writes at
 * the old end, then moves length_ and the terminator. While data_ is set, length_ stays below
 * capacity_ and data_[length_] is NUL; without storage both counts are 0. Growth may move the
 * block, so sources lying inside it are kept as offsets and turned back into pointers afterwards.
 * Overlong sums throw std::length_error and failed allocations std::bad_alloc, both before the
 * text is changed.
 */
#include "foundation/string_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "foundation/containers.h"
#include "foundation/encoding.h"

namespace {

// Texts beyond this cannot be held: the arithmetic of the growth rule must not wrap.
constexpr int64_t kMaxLength = std::numeric_limits<int64_t>::max() / 4;

int64_t checkedSum(int64_t a, int64_t b) {
    // Comparing against kMaxLength - b avoids computing a + b before it is known to fit. A b above
    // kMaxLength makes the right side negative, so any valid a is refused too.
    if (a < 0 || b < 0 || a > kMaxLength - b) throw std::length_error("StringBuffer: text too long");
    return a + b;
}

// Needs value >= 0 and chunk > 0. For value 1500 and chunk 1024 the rest is 476, so 548 is added
// and the result is 2048; an exact multiple is returned as it is.
int64_t roundUpToMultiple(int64_t value, int64_t chunk) {
    int64_t rest = value % chunk;
    return rest == 0 ? value : checkedSum(value, chunk - rest);
}

}  // namespace

StringBuffer::StringBuffer(int64_t chunk, float factor) noexcept {
    setChunkSize(chunk);
    setGrowFactor(factor);
}

// The capacity counts the terminator, so lent storage of 16 bytes holds 15 characters before the
// text moves to an owned block. The external flag is what keeps the destructor from freeing the
// caller's memory.
StringBuffer::StringBuffer(char* storage, int64_t capacity, uint32_t flags) noexcept
    : flags_(flags | kExternalStorage), capacity_(capacity), data_(storage) {
    if (!data_ || capacity_ <= 0) {
        // Nothing usable was lent: start without storage.
        data_ = nullptr;
        capacity_ = 0;
        flags_ = 0;
        return;
    }
    if (flags & kKeepText) {
        // The search is bounded by the capacity, so unterminated storage is not read past its end.
        // A NUL found here also proves length_ < capacity_.
        const void* nul = std::memchr(data_, 0, static_cast<size_t>(capacity_));
        if (nul) {
            length_ = static_cast<const char*>(nul) - data_;
            return;
        }
        // No terminator inside the storage: the lent text cannot be trusted.
    }
    data_[0] = '\0';
    length_ = 0;
}

// The external flag travels with the pointer, so lent storage stays lent in the new object. The
// source keeps its growth settings but has no storage, and can be appended to again.
StringBuffer::StringBuffer(StringBuffer&& other) noexcept
    : chunk_(other.chunk_),
      factor_(other.factor_),
      flags_(std::exchange(other.flags_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

StringBuffer& StringBuffer::operator=(StringBuffer&& other) noexcept {
    if (this == &other) return *this;
    // Only owned storage is freed here. The self-assignment check above matters because this would
    // otherwise free the very block being taken over.
    if (data_ && !(flags_ & kExternalStorage)) std::free(data_);
    chunk_ = other.chunk_;
    factor_ = other.factor_;
    flags_ = std::exchange(other.flags_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    length_ = std::exchange(other.length_, 0);
    data_ = std::exchange(other.data_, nullptr);
    return *this;
}

StringBuffer::~StringBuffer() {
    if (data_ && !(flags_ & kExternalStorage)) std::free(data_);
}

void StringBuffer::setChunkSize(int64_t n) noexcept {
    chunk_ = n < kMinChunk ? kMinChunk : (n > kMaxChunk ? kMaxChunk : n);
}

void StringBuffer::setGrowFactor(float f) noexcept {
    // Written so that a NaN turns the factor off as well.
    factor_ = (f > 1.0f) ? (f < 1024.0f ? f : 1024.0f) : 0.0f;
}

RefString StringBuffer::toRefString() const {
    std::string_view text = view();
    // The copy is cut to one byte less than the int32_t maximum; a longer text loses its tail
    // without an error.
    constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1;
    if (text.size() > kMax) text = text.substr(0, kMax);
    return RefString(text);
}

// Raises the requested capacity to factor_ times the current one when that is larger, so repeated
// small appends reallocate less often. With capacity_ 5120, factor 1.5 and chunk_ 1024, a request
// for 6144 gives 7680, which is rounded up to 8192. A product beyond kMaxLength is ignored and the
// plain request stands.
int64_t StringBuffer::applyFactor(int64_t newCapacity) const noexcept {
    if (factor_ <= 1.0f) return newCapacity;
    double grown = static_cast<double>(factor_) * static_cast<double>(capacity_);
    if (grown >= static_cast<double>(kMaxLength)) return newCapacity;
    auto g = static_cast<int64_t>(grown);
    if (newCapacity >= g) return newCapacity;
    int64_t rest = g % chunk_;
    return rest == 0 ? g : g + (chunk_ - rest);
}

int64_t StringBuffer::roundedCapacity(int64_t target) const noexcept {
    return applyFactor(roundUpToMultiple(target, chunk_));
}

// `need` is a text length without its NUL, hence the strict comparison. After return data_ is set
// and capacity_ > need, even when need is 0. With chunk_ 1024, a need of 1023 gives 1024 bytes,
// while 1024 gives 2048.
void StringBuffer::growFor(int64_t need) {
    if (data_ && need < capacity_) return;
    // The smallest multiple of the chunk above `need`, so that the NUL fits.
    int64_t newCapacity = checkedSum(need, chunk_);
    newCapacity -= newCapacity % chunk_;
    moveToStorage(applyFactor(newCapacity));
}

// Callers must pass a capacity above length_, because the text and its NUL are carried over.
// Pointers into the old storage must be treated as stale afterwards.
void StringBuffer::moveToStorage(int64_t newCapacity) {
    // Owned storage is resized in place where the allocator can: a large
    // block is then remapped rather than copied, so a text of hundreds of
    // megabytes grows without a second copy of itself being touched.
    if (data_ && !(flags_ & kExternalStorage)) {
        // The result goes into a separate variable because a failed realloc leaves the old block
        // valid; the buffer then still owns its unchanged text when the exception leaves.
        auto* resized = static_cast<char*>(std::realloc(data_, static_cast<size_t>(newCapacity)));
        if (resized == nullptr) throw std::bad_alloc();
        data_ = resized;
        capacity_ = newCapacity;
        return;
    }
    auto* fresh = static_cast<char*>(std::malloc(static_cast<size_t>(newCapacity)));
    if (fresh == nullptr) throw std::bad_alloc();
    if (data_) {
        // The extra byte carries the terminator along. Clearing the external flag below is what
        // makes the destructor free the new block.
        std::memcpy(fresh, data_, static_cast<size_t>(length_) + 1);
        // Lent storage stays with its owner; from now on the storage is ours.
        flags_ &= ~(kExternalStorage | kKeepText);
    } else {
        fresh[0] = '\0';
        length_ = 0;
    }
    data_ = fresh;
    capacity_ = newCapacity;
}

namespace {

// Where `text` lies inside [data, data + capacity): its offset, else -1.
// A text taken from the buffer itself must be found again after a growth.
int64_t offsetInside(const char* data, int64_t capacity, const void* text) {
    if (!data || !text) return -1;
    // Addresses are compared as integers because ordering pointers into unrelated objects is not
    // defined in C++. The range covers the whole capacity, not just the text in use.
    auto begin = reinterpret_cast<uintptr_t>(data);
    auto at = reinterpret_cast<uintptr_t>(text);
    if (at < begin || at - begin >= static_cast<uint64_t>(capacity)) return -1;
    return static_cast<int64_t>(at - begin);
}

}  // namespace

StringBuffer& StringBuffer::append(const char* text) {
    if (!text || !*text) return *this;
    return append(std::string_view(text));
}

// Copies by length, so NUL bytes inside the view are kept and counted. The view needs no
// terminator.
StringBuffer& StringBuffer::append(std::string_view text) {
    if (text.empty()) return *this;
    auto n = static_cast<int64_t>(text.size());
    // The offset must be taken before growFor, which may free the block that `text` points into.
    // Appending the last two characters of "abc" to itself records offset 1 and yields "abcbc"
    // even if the block moves.
    int64_t inside = offsetInside(data_, capacity_, text.data());
    growFor(checkedSum(length_, n));
    const char* from = inside >= 0 ? data_ + inside : text.data();
    // The source ends at or before the old end of the text, where the copy starts.
    std::memmove(data_ + length_, from, static_cast<size_t>(n));
    length_ += n;
    data_[length_] = '\0';
    return *this;
}

StringBuffer& StringBuffer::appendN(const char* text, int64_t n) {
    if (!text || n <= 0 || !*text) return *this;
    // strnlen looks at no more than n bytes, so `text` needs no terminator when it has at least n
    // characters; an earlier NUL ends the copy.
    return append(std::string_view(text, strnlen(text, static_cast<size_t>(n))));
}

StringBuffer& StringBuffer::appendFormat(const char* format, ...) {
    if (!format || !*format) return *this;
    va_list args;
    va_start(args, format);
    appendFormatV(format, args);
    va_end(args);
    return *this;
}

StringBuffer& StringBuffer::appendFormatV(const char* format, va_list args) {
    if (!format || !*format) return *this;
    int result;
    va_list attempt;
    // Each vsnprintf gets its own copy of the argument list: a list that has
    // been walked once cannot be walked again.
    va_copy(attempt, args);
    // Formats straight into the free space first, so output that fits needs one pass and no
    // allocation. Without storage the other branch only measures.
    if (data_ && capacity_ - length_ > 0) {
        int64_t room = capacity_ - length_;
        size_t limit = static_cast<size_t>(room > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : room);
        result = std::vsnprintf(data_ + length_, limit, format, attempt);
        va_end(attempt);
        // vsnprintf returns the length without the NUL, so a result equal to the limit did not
        // fit. With 10 bytes free, 9 characters are accepted and 10 lead to growth and a second
        // pass.
        if (result >= 0 && static_cast<size_t>(result) < limit) {
            length_ += result;
            return *this;
        }
        data_[length_] = '\0';  // drop the partial output
    } else {
        result = std::vsnprintf(nullptr, 0, format, attempt);
        va_end(attempt);
    }
    // A formatting error leaves the text as it was before the call.
    if (result < 0) return *this;

    growFor(checkedSum(length_, result));
    va_list second;
    va_copy(second, args);
    // growFor left room for result characters plus the NUL, so the measured output fits exactly.
    // If this pass fails or reports more than was measured, its output is dropped below.
    int written = std::vsnprintf(data_ + length_, static_cast<size_t>(result) + 1, format, second);
    va_end(second);
    if (written < 0 || written > result) {
        data_[length_] = '\0';
        return *this;
    }
    length_ += written;
    return *this;
}

StringBuffer& StringBuffer::appendChars(char ch, uint32_t n) {
    if (ch == '\0' || n == 0) return *this;
    growFor(checkedSum(length_, n));
    std::memset(data_ + length_, static_cast<unsigned char>(ch), n);
    length_ += n;
    data_[length_] = '\0';
    return *this;
}

// Appending a buffer to itself works and doubles the text, since append recognises its own
// storage.
StringBuffer& StringBuffer::appendBuffer(const StringBuffer& other) {
    if (!other.data_ || other.length_ == 0) return *this;
    return append(std::string_view(other.data_, static_cast<size_t>(other.length_)));
}

StringBuffer& StringBuffer::appendInt(int32_t value, int32_t base) {
    // Base 2 is the longest case: a sign, 32 digits and the NUL. The unsigned variants below need
    // no sign, hence 33 and 65 bytes.
    char text[34];
    int64ToText(value, text, base, sizeof text);
    return append(text);
}

StringBuffer& StringBuffer::appendUInt(uint32_t value, int32_t base) {
    char text[33];
    uint64ToText(value, text, base, sizeof text);
    return append(text);
}

StringBuffer& StringBuffer::appendUInt64(uint64_t value, int32_t base) {
    char text[65];
    uint64ToText(value, text, base, sizeof text);
    return append(text);
}

// Measures all texts first, grows once, then copies. A null text counts as empty but keeps its
// separators: "a", null, "b" joined with "," gives "a,,b".
StringBuffer& StringBuffer::appendJoined(const char* const* texts, int32_t count, const char* separator) {
    if (!texts || count <= 0) return *this;
    // A text from this buffer's own storage would move with the one growth
    // below: join into a separate buffer first.
    for (int32_t i = 0; i < count; ++i) {
        if (offsetInside(data_, capacity_, texts[i]) >= 0 || offsetInside(data_, capacity_, separator) >= 0) {
            StringBuffer joined;
            // The new buffer has no storage yet, so nothing can lie inside it and this call goes
            // no deeper than one level.
            joined.appendJoined(texts, count, separator);
            return appendBuffer(joined);
        }
    }

    int64_t separatorLength = separator ? static_cast<int64_t>(std::strlen(separator)) : 0;
    int64_t localLengths[64];
    DynArray<int64_t> lengths(std::span<int64_t>(localLengths), 100);
    lengths.resize(count);
    int64_t total = length_;
    for (int32_t i = 0; i < count; ++i) {
        lengths[i] = texts[i] ? static_cast<int64_t>(std::strlen(texts[i])) : 0;
        total = checkedSum(total, lengths[i]);
    }
    if (count > 1) {
        // Dividing the remaining room by the separator length tests the product without computing
        // it, so the multiplication below cannot wrap.
        if (separatorLength > 0 && (count - 1) > (kMaxLength - total) / separatorLength)
            throw std::length_error("StringBuffer: text too long");
        total += (count - 1) * separatorLength;
    }
    // The total covers the old text, the new texts and the separators. For "a", "bc" and "d"
    // joined with ", " onto an empty buffer it is 4 + 2 * 2 = 8. The appends below then find
    // enough room and do not reallocate.
    growFor(total);
    for (int32_t i = 0; i < count; ++i) {
        if (lengths[i] > 0) append(std::string_view(texts[i], static_cast<size_t>(lengths[i])));
        if (i + 1 < count && separatorLength > 0) append(std::string_view(separator, static_cast<size_t>(separatorLength)));
    }
    return *this;
}

StringBuffer& StringBuffer::appendJoinedList(std::span<const char* const> texts, const char* separator) {
    // A list too long for an int32_t count is ignored as a whole; nothing is appended and nothing
    // is thrown.
    if (texts.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return *this;
    return appendJoined(texts.data(), static_cast<int32_t>(texts.size()), separator);
}

StringBuffer& StringBuffer::appendJoinedStrings(const RefString* strings, int32_t count, const char* separator) {
    if (!strings || count <= 0) return *this;
    const char* localTexts[64];
    DynArray<const char*> texts(std::span<const char*>(localTexts), 100);
    texts.resize(count);
    // Only pointers are collected, and appendJoined measures them with strlen, so a string
    // contributes its characters up to the first NUL.
    for (int32_t i = 0; i < count; ++i) texts[i] = strings[i].data();
    return appendJoined(texts.data(), count, separator);
}

StringBuffer& StringBuffer::appendJoinedStringList(std::span<const RefString> strings, const char* separator) {
    if (strings.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return *this;
    return appendJoinedStrings(strings.data(), static_cast<int32_t>(strings.size()), separator);
}

// Characters outside `allowed` become `replacement`, or are dropped when it is NUL. If only
// letters are allowed, "a-b" gives "a_b" with '_' and "ab" with NUL.
StringBuffer& StringBuffer::appendFiltered(const char* text, const CharSet& allowed, char replacement) {
    if (!text || !*text) return *this;
    auto n = static_cast<int64_t>(std::strlen(text));
    int64_t inside = offsetInside(data_, capacity_, text);
    // Each input character yields at most one output character, so n is the worst case. The loop
    // must count to n rather than look for a NUL, because in a self-append the first write
    // overwrites the old terminator.
    growFor(checkedSum(length_, n));
    // Reading stays below the old end of the text while writing starts there.
    const char* from = inside >= 0 ? data_ + inside : text;
    char* out = data_ + length_;
    for (int64_t i = 0; i < n; ++i) {
        char c = from[i];
        if (allowed.contains(c))
            *out++ = c;
        else if (replacement != '\0')
            *out++ = replacement;
    }
    length_ = out - data_;
    data_[length_] = '\0';
    return *this;
}

// Either base64 flag takes precedence over the hex flags. Base64 input is cut to the int32_t
// maximum because base64Encode gets a 32-bit count, whereas oversized hex input throws.
StringBuffer& StringBuffer::appendEncoded(const void* bytes, uint64_t count, uint32_t flags) {
    if (!bytes || count == 0) return *this;
    bool base64 = (flags & (kBase64 | kBase64Url)) != 0;
    int64_t encodedLength;
    if (base64) {
        if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            count = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
        encodedLength = base64EncodedLength(static_cast<int64_t>(count));
    } else {
        if (count > static_cast<uint64_t>(kMaxLength / 2)) throw std::length_error("StringBuffer: text too long");
        encodedLength = static_cast<int64_t>(count) * 2;
    }
    int64_t inside = offsetInside(data_, capacity_, bytes);
    growFor(checkedSum(length_, encodedLength));
    const auto* from = inside >= 0 ? reinterpret_cast<const unsigned char*>(data_ + inside)
                                   : static_cast<const unsigned char*>(bytes);
    char* out = data_ + length_;
    if (base64) {
        bool url = (flags & kBase64Url) != 0;
        base64Encode(from, static_cast<int32_t>(count), out, capacity_ - length_, url ? '-' : '+', url ? '_' : '/',
                     '=');
    } else {
        const char* digits = (flags & kHexUpperCase) ? "0123456789ABCDEF" : "0123456789abcdef";
        bool reversed = (flags & kHexReversed) != 0;
        for (uint64_t i = 0; i < count; ++i) {
            // Reversal changes the order of bytes, not of the two digits within a byte: 0x01 0xAB
            // becomes "ab01".
            unsigned char byte = from[reversed ? count - 1 - i : i];
            *out++ = digits[byte >> 4];
            *out++ = digits[byte & 0x0F];
        }
    }
    // Advances by the length computed beforehand, so the base64 branch relies on
    // base64EncodedLength matching what base64Encode writes.
    length_ += encodedLength;
    data_[length_] = '\0';
    return *this;
}

// Here n is a capacity that includes the NUL, unlike the argument of growFor. The capacity is
// never reduced.
void StringBuffer::reserve(int64_t n) {
    if (data_ && capacity_ >= n) return;
    // At least room for the current text and its NUL.
    int64_t target = n > length_ + 1 ? n : length_ + 1;
    moveToStorage(roundedCapacity(target));
}

// A negative pos removes characters from the end: with length 10, -3 leaves 7 and -12 leaves 0. A
// positive pos also reserves that capacity, but one beyond the text does not lengthen it.
void StringBuffer::truncate(int64_t pos) {
    if (!data_ && pos <= 0) return;
    if (pos > 0) reserve(pos);
    if (pos < 0)
        length_ = pos <= -length_ ? 0 : length_ + pos;
    else if (pos < length_)
        length_ = pos;
    data_[length_] = '\0';
}

void StringBuffer::shorten(int64_t pos) noexcept {
    if (!data_) return;
    // Out-of-range positions are ignored rather than clamped as in truncate: with length 10, -12
    // and 12 change nothing, while -3 leaves 7. Nothing is allocated here, which lets the method
    // be noexcept.
    if (pos < -length_ || pos > length_) return;
    length_ = pos < 0 ? length_ + pos : pos;
    data_[length_] = '\0';
}
