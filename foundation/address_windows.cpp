// AddressWindows: the numbering of windows.
#include "foundation/address_windows.h"

#include <new>

// The low 16 bits are masked off, so 0x12345678 belongs to the window at 0x12340000. The size test
// on `last` comes first because a starting value, or one kept across clear, may lie outside the
// table.
uint32_t AddressWindows::numberOf(const void* text, uint32_t& last) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(text) & ~(kWindowSize - 1);
    if (last < starts_.size() && starts_[last] == start) return last;
    const auto found = numbers_.find(start);
    if (found != numbers_.end()) {
        last = found->second;
        return last;
    }
    if (starts_.size() >= limit_) throw std::bad_alloc();
    const auto number = static_cast<uint32_t>(starts_.size());
    starts_.push_back(start);
    try {
        numbers_.emplace(start, number);
    } catch (...) {
        // Without this the vector would hold a window the map cannot find.
        starts_.pop_back();
        throw;
    }
    last = number;
    return number;
}

// The start is not entered in the map, so numberOf does not find this window.
uint32_t AddressWindows::add(const void* start) {
    if (starts_.size() >= limit_) throw std::bad_alloc();
    starts_.push_back(reinterpret_cast<uintptr_t>(start));
    return static_cast<uint32_t>(starts_.size() - 1);
}

void AddressWindows::clear() {
    starts_.clear();
    numbers_.clear();
}

void AddressWindows::destroy() {
    // Swapping with an empty temporary releases the capacity.
    std::vector<uintptr_t>().swap(starts_);
    std::unordered_map<uintptr_t, uint32_t>().swap(numbers_);
}
