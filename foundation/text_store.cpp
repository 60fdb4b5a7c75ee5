/*
 * Serves requests from the current block by moving a pointer forward, without any alignment, and
 * opens a new block when the rest is too small.
 */
#include "foundation/text_store.h"

#include <cstring>
#include <functional>

char* TextStore::allocate(size_t size) {
    if (size > blockSize_ / 4) {
        blocks_.emplace_back(new char[size]);
        return blocks_.back().get();
    }
    if (size > left_) {
        blocks_.emplace_back(new char[blockSize_]);
        current_ = blocks_.back().get();
        left_ = blockSize_;
    }
    char* result = current_;
    current_ += size;
    left_ -= size;
    return result;
}

const char* TextStore::keep(std::string_view text) {
    char* copy = allocate(text.size() + 1);
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

const char* TextStore::keepShared(std::string_view text) {
    if (!recent_) recent_ = std::make_unique<RecentText[]>(kRecentTexts);
    RecentText& slot = recent_[std::hash<std::string_view>()(text) % kRecentTexts];
    if (slot.text != nullptr && std::string_view(slot.text, slot.length) == text) return slot.text;
    const char* copy = keep(text);
    // A different text that hashes to an occupied slot replaces the entry; the older copy stays
    // valid in its block.
    slot = {copy, text.size()};
    return copy;
}

void TextStore::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    current_ = nullptr;
    left_ = 0;
    // The table points into the freed blocks, so it has to go with them.
    recent_.reset();
}
