// AddressWindows: numbers for 64 KiB windows of the address space, so that a
// list holding many texts it does not own can reference each in 32 bits (the
// number of a window and the text's place in it) instead of a 64-bit
// pointer, wherever the text lies. Texts kept close together (a parsed
// document, a block of copies) share a few windows, so the table stays small.
//
// Two kinds of window: those numberOf gives, aligned to 64 KiB and found by
// address, for texts anywhere; and those add gives, starting at any address
// (a block its caller allocated), found only by the number add answered.
// The table neither owns nor checks the memory of its windows.
//
// Callers: FileList (the installer's file records) and PayloadRecordList (the
// records of a loaded payload blob). Reading (at) may run on several threads
// at once; numbering may not overlap anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class AddressWindows {
public:
    static constexpr uint32_t kWindowBits = 16;
    static constexpr uintptr_t kWindowSize = uintptr_t{1} << kWindowBits;

    // A table of at most `limit` windows.
    explicit AddressWindows(uint32_t limit) : limit_(limit) {}

    // The number of the aligned window `text` lies in, numbered when it is
    // new. `last` is the number this answered last for texts of the same
    // kind (they mostly share it), tried before the table and set to the
    // answer; any value will do at first. Throws std::bad_alloc without
    // memory or when `limit` windows are numbered already; the table is then
    // as it was.
    uint32_t numberOf(const void* text, uint32_t& last);
    // A new window that starts at `start`, for texts whose first character
    // lies less than kWindowSize bytes after it. Throws as numberOf.
    uint32_t add(const void* start);

    // The place of `text` in the aligned window numberOf gives it.
    static uint32_t placeOf(const void* text) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text) & (kWindowSize - 1));
    }
    // The address `place` bytes after the start of window `number` (<
    // count()).
    const char* at(uint32_t number, uint32_t place) const {
        return reinterpret_cast<const char*>(starts_[number] + place);
    }
    // The start of window `number` (< count()).
    uintptr_t startOf(uint32_t number) const { return starts_[number]; }
    uint32_t count() const { return static_cast<uint32_t>(starts_.size()); }
    uint32_t limit() const { return limit_; }

    // Drops every window; clear keeps the room, destroy frees it.
    void clear();
    void destroy();

private:
    uint32_t limit_;
    std::vector<uintptr_t> starts_;  // the start of each window, by number
    std::unordered_map<uintptr_t, uint32_t> numbers_;  // of the aligned windows, by start
};
