/*
 * Formats exception messages into a buffer inside the exception object, and keeps a growing array
 * of fixed-size text cells. Both public constructors hand their arguments to one formatting
 * routine, which leaves an empty string when there is no format or formatting fails. Appending
 * first cuts the text to one cell, then makes room, then copies it in and raises the count.
 */
#include "installer/core/installer_errors.h"

#include <cstdio>
#include <cstring>

GenericError::GenericError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(format, args);
    va_end(args);
}

GenericError::~GenericError() = default;

const char* GenericError::getMessage() const { return message_; }

void GenericError::formatMessage(const char* format, va_list args) {
    message_[0] = '\0';
    if (format == nullptr) return;
    // vsnprintf cuts at the buffer and always terminates.
    if (std::vsnprintf(message_, sizeof message_, format, args) < 0) message_[0] = '\0';
}

InstallerError::InstallerError(const char* format, ...) {
    message_[0] = '\0';
    va_list args;
    va_start(args, format);
    formatMessage(format, args);
    va_end(args);
}

InstallerError::~InstallerError() = default;

FailedOperationsList::~FailedOperationsList() { delete[] entries_; }

void FailedOperationsList::init() {
    count_ = 0;
    growStep_ = -1;
    capacity_ = 0;
    entries_ = nullptr;
}

const char* FailedOperationsList::get(int32_t index) const {
    if (index < 0 || index >= count_) return nullptr;
    return entries_[index];
}

void FailedOperationsList::growTo(int32_t needed) {
    if (needed <= capacity_) return;
    int32_t capacity = capacity_;
    // Doubling zero would never reach `needed`, so the first growth sets the capacity directly.
    if (capacity == 0) {
        capacity = needed;
    } else {
        while (capacity < needed) capacity *= 2;
    }
    // Zero-filled, so every cell past the copied messages reads as "".
    auto* fresh = new char[static_cast<size_t>(capacity)][kCellSize]();
    if (count_ > 0) std::memcpy(fresh, entries_, static_cast<size_t>(count_) * kCellSize);
    delete[] entries_;
    entries_ = fresh;
    capacity_ = capacity;
}

void FailedOperationsList::add(const char* text) {
    if (text == nullptr) return;
    // The text is copied out before growTo, which frees the old cells: `text` may itself be a
    // pointer that get() returned.
    char cell[kCellSize];
    const size_t length = strnlen(text, kCellSize - 1);
    std::memcpy(cell, text, length);
    cell[length] = '\0';
    growTo(count_ + 1);
    std::memcpy(entries_[count_], cell, length + 1);
    ++count_;
}
