#include "foundation/refstring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

void* memAlloc(size_t size) { return std::malloc(size); }
void* memRealloc(void* block, size_t size) { return std::realloc(block, size); }
void memFree(void* block) { std::free(block); }

namespace {

// Bytes of `text` up to `limit`, stopping at a NUL.
int32_t boundedLength(const char* text, int32_t limit) {
    const void* nul = std::memchr(text, 0, static_cast<size_t>(limit));
    return nul ? static_cast<int32_t>(static_cast<const char*>(nul) - text) : limit;
}

int32_t checkedLength(size_t length) {
    // Lengths are int32; a longer text cannot be held.
    return length > static_cast<size_t>(INT32_MAX - 1) ? -1 : static_cast<int32_t>(length);
}

void freeBlock(RefStringData* block) {
    memFree(block->data);
    block->data = nullptr;
    block->~RefStringData();
    memFree(block);
}

}  // namespace

RefStringData* RefString::newBlock(int32_t bufferLength) {
    if (bufferLength < 0) return nullptr;
    void* raw = memAlloc(sizeof(RefStringData));
    if (!raw) return nullptr;
    auto* block = new (raw) RefStringData;
    block->data = static_cast<char*>(memAlloc(static_cast<size_t>(bufferLength) + 1));
    if (!block->data) {
        freeBlock(block);
        return nullptr;
    }
    // Terminated at both ends, so a buffer that the caller has not filled yet
    // never reads past its end.
    block->data[0] = '\0';
    block->data[bufferLength] = '\0';
    block->size = bufferLength + 1;
    return block;
}

RefString::RefString(const char* text) {
    if (!text) return;
    int32_t n = checkedLength(std::strlen(text));
    block_ = newBlock(n);
    if (block_) std::memcpy(block_->data, text, static_cast<size_t>(n) + 1);
}

RefString::RefString(std::string_view text) {
    int32_t n = checkedLength(text.size());
    block_ = newBlock(n);
    if (!block_) return;
    // An empty view may have no data pointer at all: nothing to copy.
    if (n > 0) std::memcpy(block_->data, text.data(), static_cast<size_t>(n));
    block_->data[n] = '\0';
    // An embedded NUL ends the text, as for every other constructor.
    if (std::memchr(block_->data, 0, static_cast<size_t>(n))) block_->size = static_cast<int32_t>(std::strlen(block_->data)) + 1;
}

RefString::RefString(const RefString& other) noexcept : block_(other.block_) {
    if (block_) block_->refcount.fetch_add(1, std::memory_order_relaxed);
}

RefString& RefString::operator=(const RefString& other) noexcept {
    if (block_ == other.block_) return *this;
    if (other.block_) other.block_->refcount.fetch_add(1, std::memory_order_relaxed);
    release();
    block_ = other.block_;
    return *this;
}

RefString& RefString::operator=(RefString&& other) noexcept {
    if (block_ == other.block_) return *this;
    release();
    block_ = other.block_;
    other.block_ = nullptr;
    return *this;
}

RefString RefString::fromText(const char* text, int32_t length) {
    if (!text || length < 0) return RefString();
    // Sized for the bytes actually copied: a generous limit over a short text
    // costs no memory.
    int32_t copied = boundedLength(text, length);
    RefStringData* block = newBlock(copied);
    if (!block) return RefString();
    std::memcpy(block->data, text, static_cast<size_t>(copied));
    block->data[copied] = '\0';
    block->size = copied + 1;
    return RefString(block);
}

void RefString::release() noexcept {
    if (!block_) return;
    RefStringData* block = block_;
    block_ = nullptr;
    if (block->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) freeBlock(block);
}

bool RefString::isSoleOwner() const noexcept {
    return block_->refcount.load(std::memory_order_acquire) == 1;
}

int32_t RefString::length() const noexcept {
    if (!block_) return 0;
    int32_t n = block_->lengthUnknown | block_->size;
    if (n <= 0) return static_cast<int32_t>(std::strlen(block_->data));
    return n - 1;
}

RefString& RefString::assign(const char* text) {
    if (!text) {
        release();
        return *this;
    }
    if (block_ && text == block_->data) return *this;
    int32_t n = checkedLength(std::strlen(text));
    // The text may live inside this string's own buffer (a suffix of it):
    // take a copy before the buffer is replaced.
    RefString source = (block_ && text > block_->data && text <= block_->data + length())
                           ? RefString::fromText(text, n)
                           : RefString();
    const char* from = source.isNull() ? text : source.data();
    resizeBuffer(n, false);
    if (!block_) return *this;
    std::memcpy(block_->data, from, static_cast<size_t>(n));
    block_->data[n] = '\0';
    return *this;
}

void RefString::resizeBuffer(int32_t n, bool keep) {
    if (!block_) {
        block_ = newBlock(n);
        return;
    }
    if (isSoleOwner()) {
        block_->lengthUnknown = 0;
        char* grown = n >= 0 ? static_cast<char*>(memRealloc(block_->data, static_cast<size_t>(n) + 1)) : nullptr;
        if (!grown) {
            RefStringData* block = block_;
            block_ = nullptr;
            freeBlock(block);
            return;
        }
        block_->data = grown;
        block_->size = n + 1;
        // A shrunk buffer has lost its old terminator.
        grown[n] = '\0';
        return;
    }
    RefStringData* fresh = newBlock(n);
    if (fresh && keep) {
        // By length, not up to the first NUL: a text whose length runs past
        // an embedded NUL keeps every byte, and nothing of the new buffer
        // below the old length is left unwritten.
        const int32_t copied = std::min(length(), n);
        std::memcpy(fresh->data, block_->data, static_cast<size_t>(copied));
        fresh->data[copied] = '\0';
    }
    release();
    block_ = fresh;
}

RefString& RefString::append(const char* text) {
    if (!text) return *this;
    int32_t n = checkedLength(std::strlen(text));
    if (n < 0) return *this;
    if (!block_ && n == 0) {
        block_ = newBlock(0);
        if (block_) block_->data[0] = '\0';
        return *this;
    }
    return appendN(text, n);
}

RefString& RefString::append(const RefString& other) {
    if (other.isNull()) return *this;
    // Copy the handle first: when `other` is this string, the buffer may move.
    RefString keepAlive(other);
    return append(keepAlive.c_str());
}

RefString& RefString::appendN(const char* text, int32_t count) {
    if (!text || count < 0) return *this;
    if (!block_ && count == 0) return *this;
    int32_t copied = boundedLength(text, count);
    int32_t oldLength = length();
    if (copied > INT32_MAX - 1 - oldLength) return *this;
    // The text may point into our own buffer, which resizeBuffer may move or
    // drop: copy it aside first.
    std::string aside;
    if (block_ && text >= block_->data && text <= block_->data + oldLength) {
        aside.assign(text, static_cast<size_t>(copied));
        text = aside.data();
    }
    resizeBuffer(oldLength + copied, true);
    if (!block_) return *this;
    std::memcpy(block_->data + oldLength, text, static_cast<size_t>(copied));
    block_->data[oldLength + copied] = '\0';
    block_->size = oldLength + copied + 1;
    block_->lengthUnknown = 0;
    return *this;
}

void RefString::resize(int32_t n, char fill) {
    if (n <= 0) {
        release();
        return;
    }
    int32_t oldLength = length();
    if (block_ && n == oldLength && isSoleOwner()) {
        block_->size = n + 1;
        block_->lengthUnknown = 0;
        return;
    }
    resizeBuffer(n, true);
    if (!block_) return;
    // New bytes get the fill, or NUL for the caller to write over: never
    // leftover memory.
    if (n > oldLength) std::memset(block_->data + oldLength, fill, static_cast<size_t>(n - oldLength));
    block_->data[n] = '\0';
}

char* RefString::mutableData() {
    if (!block_) return nullptr;
    if (!isSoleOwner()) {
        int32_t n = length();
        RefStringData* fresh = newBlock(n);
        if (fresh) {
            std::memcpy(fresh->data, block_->data, static_cast<size_t>(n));
            fresh->data[n] = '\0';
        }
        release();
        block_ = fresh;
        if (!block_) return nullptr;
    }
    block_->lengthUnknown = -1;
    return block_->data;
}

void RefString::setLength(int32_t n) {
    if (!block_) return;
    if (n == 0) {
        release();
        return;
    }
    // Callers make the handle the sole owner first; should a copy have been
    // taken since, cut our own copy rather than the text the others see.
    if (!isSoleOwner() && !mutableData()) return;
    if (n < 0) {
        // Recount only a length that mutableData() left unknown; a known
        // length (set by resize, appendN, ...) stays as it is.
        if ((block_->lengthUnknown | block_->size) <= 0)
            block_->size = static_cast<int32_t>(std::strlen(block_->data)) + 1;
        block_->lengthUnknown = 0;
        return;
    }
    // Never cut past the buffer: the buffer holds at least the current text.
    int32_t available = static_cast<int32_t>(std::strlen(block_->data));
    if (block_->size > 0 && block_->size - 1 > available) available = block_->size - 1;
    if (n > available) n = available;
    block_->data[n] = '\0';
    block_->size = n + 1;
    block_->lengthUnknown = 0;
}
