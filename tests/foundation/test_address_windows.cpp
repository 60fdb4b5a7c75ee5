// AddressWindows: a text comes back from its window's number and its place,
// texts of one aligned window share a number, and a full table refuses a new
// window without changing.
#include "foundation/address_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <new>
#include <vector>

namespace {

constexpr uintptr_t kWindow = AddressWindows::kWindowSize;

// The first 64 KiB-aligned address in `buffer`.
const char* firstAligned(const std::vector<char>& buffer) {
    const auto start = reinterpret_cast<uintptr_t>(buffer.data());
    return buffer.data() + ((kWindow - start % kWindow) % kWindow);
}

TEST(AddressWindows, TextsComeBackFromTheirNumberAndPlace) {
    std::vector<char> buffer(3 * kWindow);
    AddressWindows windows(16);
    std::map<uintptr_t, uint32_t> numberOfStart;
    uint32_t last = 0;
    for (size_t offset : {size_t{0}, size_t{1}, kWindow - 1, kWindow, kWindow + 17, 2 * kWindow + 5, 3 * kWindow - 1}) {
        SCOPED_TRACE(offset);
        const char* text = buffer.data() + offset;
        const uint32_t number = windows.numberOf(text, last);
        EXPECT_EQ(last, number);
        EXPECT_EQ(windows.at(number, AddressWindows::placeOf(text)), text);
        // One number for each aligned window, whichever text asks.
        const auto [known, isNew] = numberOfStart.emplace(reinterpret_cast<uintptr_t>(text) / kWindow, number);
        EXPECT_EQ(known->second, number);
    }
    // Three windows' bytes touch at most four aligned windows.
    EXPECT_EQ(windows.count(), numberOfStart.size());
    EXPECT_LE(windows.count(), 4u);

    // A `last` from another kind of text, or out of range, is only a hint.
    for (uint32_t hint : {uint32_t{0}, windows.count() - 1, uint32_t{12345}}) {
        uint32_t guess = hint;
        const char* text = buffer.data() + 2 * kWindow + 5;
        EXPECT_EQ(windows.numberOf(text, guess), numberOfStart[reinterpret_cast<uintptr_t>(text) / kWindow]);
    }

    // A window added at any start reaches the 64 KiB after it, and numberOf
    // never answers it.
    const char* start = buffer.data() + 3;
    const uint32_t added = windows.add(start);
    EXPECT_EQ(added, numberOfStart.size());
    EXPECT_EQ(windows.at(added, 0), start);
    EXPECT_EQ(windows.at(added, kWindow - 1), start + kWindow - 1);
    EXPECT_NE(windows.numberOf(start, last), added);
}

TEST(AddressWindows, AFullTableRefusesAndStaysAsItWas) {
    std::vector<char> buffer(4 * kWindow);
    const char* aligned = firstAligned(buffer);
    AddressWindows windows(2);
    uint32_t last = 0;
    EXPECT_EQ(windows.numberOf(aligned, last), 0u);
    EXPECT_EQ(windows.numberOf(aligned + kWindow, last), 1u);
    EXPECT_THROW(windows.numberOf(aligned + 2 * kWindow, last), std::bad_alloc);
    EXPECT_THROW(windows.add(aligned), std::bad_alloc);
    EXPECT_EQ(windows.count(), 2u);
    EXPECT_EQ(last, 1u);
    // Known windows still answer.
    EXPECT_EQ(windows.numberOf(aligned + 7, last), 0u);
    EXPECT_EQ(windows.numberOf(aligned + kWindow + 9, last), 1u);

    windows.clear();
    EXPECT_EQ(windows.count(), 0u);
    EXPECT_EQ(windows.numberOf(aligned + 2 * kWindow, last), 0u);
    EXPECT_EQ(windows.at(0, 5), aligned + 2 * kWindow + 5);
}

}  // namespace
