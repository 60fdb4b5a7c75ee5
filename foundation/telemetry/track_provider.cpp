/*
 * Builds, copies and hands over usage events so that each heap part has one owner at a time. The
 * setters and the assignment allocate through copyBytes, which answers null when memory runs out,
 * while takeFrom moves the pointers and cannot fail.
 */
#include "foundation/telemetry/track_provider.h"

#include <cstring>
#include <new>

namespace {

void copyField(char* field, const char* text) {
    if (!text) {
        field[0] = '\0';
        return;
    }
    // For a text of 300 characters strnlen stops at 255, so 255 bytes are copied and the NUL lands
    // in field[255], the last of the 256.
    size_t length = strnlen(text, TrackEvent::kFieldSize - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// A heap copy of `length` bytes plus a terminating NUL (so a text copy reads
// as a string and a data block of length 0 still has a buffer); null when
// memory ran out.
char* copyBytes(const void* data, size_t length) {
    // With SIZE_MAX, length + 1 would wrap to 0 and the copy would run past the buffer.
    if (length == SIZE_MAX) return nullptr;
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) return nullptr;
    if (length > 0) std::memcpy(copy, data, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

// The default member initialisers run first, so text and extra are null when the assignment frees
// them.
TrackEvent::TrackEvent(const TrackEvent& other) { *this = other; }

TrackEvent& TrackEvent::operator=(const TrackEvent& other) {
    if (this == &other) return *this;
    freeHeapParts();
    kind = other.kind;
    std::memcpy(category, other.category, sizeof category);
    std::memcpy(name, other.name, sizeof name);
    value = other.value;
    if (other.text) {
        // A data block is copied by its length, a text to its NUL.
        size_t length = other.kind == kTrackData ? static_cast<size_t>(other.value.asLength) : std::strlen(other.text);
        text = copyBytes(other.text, length);
        // A data block that lost its bytes must not keep its length, or a reader would take
        // value.asLength bytes from a null pointer.
        if (!text && other.kind == kTrackData) value.asLength = 0;
    }
    if (other.extra) extra = copyBytes(other.extra, std::strlen(other.extra));
    return *this;
}

void TrackEvent::setCategory(const char* textValue) { copyField(category, textValue); }

void TrackEvent::setName(const char* textValue) { copyField(name, textValue); }

bool TrackEvent::setText(const char* textValue) {
    delete[] text;
    text = nullptr;
    if (!textValue) return true;
    text = copyBytes(textValue, std::strlen(textValue));
    return text != nullptr;
}

bool TrackEvent::setData(const void* data, uint64_t length) {
    delete[] text;
    text = nullptr;
    value.asLength = 0;
    if (!data || length == 0) return true;
    // Compared before the cast, because a 64-bit length would be cut silently where size_t has 32
    // bits.
    if (length >= SIZE_MAX) return false;
    text = copyBytes(data, static_cast<size_t>(length));
    if (!text) return false;
    value.asLength = length;
    return true;
}

bool TrackEvent::setExtra(const char* textValue) {
    delete[] extra;
    extra = nullptr;
    if (!textValue) return true;
    extra = copyBytes(textValue, std::strlen(textValue));
    return extra != nullptr;
}

void TrackEvent::takeFrom(TrackEvent& other) {
    if (this == &other) return;
    freeHeapParts();
    kind = other.kind;
    std::memcpy(category, other.category, sizeof category);
    std::memcpy(name, other.name, sizeof name);
    value = other.value;
    text = other.text;
    extra = other.extra;
    // Without clearing these two, both destructors would free the same blocks.
    other.text = nullptr;
    other.extra = nullptr;
}

void TrackEvent::freeHeapParts() {
    delete[] text;
    delete[] extra;
    text = nullptr;
    extra = nullptr;
}
