// Texts kept together in large blocks instead of one heap block each: what
// it hands out stays in place until clear() or its end. A text equal to one
// kept shortly before can be handed out once for both (a small table of the
// texts kept last, by hash, finds most repeats at a fixed cost).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

class TextStore {
public:
    // Blocks of `blockSize` bytes; a text over a quarter of that gets a
    // block of its own.
    explicit TextStore(size_t blockSize) : blockSize_(blockSize) {}
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    // `size` bytes of room.
    char* allocate(size_t size);
    // A copy of `text` ended by a NUL (the empty text too).
    const char* keep(std::string_view text);
    // As keep, but answers the earlier copy of an equal text kept shortly
    // before.
    const char* keepShared(std::string_view text);
    // Drops every text; whatever pointed into the store must be gone.
    void clear();

private:
    static constexpr size_t kRecentTexts = 1024;
    struct RecentText {
        const char* text = nullptr;
        size_t length = 0;
    };
    size_t blockSize_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr;
    size_t left_ = 0;
    std::unique_ptr<RecentText[]> recent_;
};
