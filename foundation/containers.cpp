/*
 * Orders RefString values by signed bytes and sorts arrays of them in place. sortRefStrings splits
 * long ranges with partition and finishes short ones with selectionSort; both compare through
 * less, so one order holds throughout. Bounds are inclusive, and equal strings may change places.
 */
#include "foundation/containers.h"

#include <utility>

int compareRefStringsSigned(const RefString& a, const RefString& b) noexcept {
    // Null against non-null gives 0 - 1 = -1, so nulls come first.
    if (a.isNull() || b.isNull()) return (a.isNull() ? 0 : 1) - (b.isNull() ? 0 : 1);
    // Byte by byte as signed 8-bit values; the terminating NUL takes part as 0.
    const char* x = a.c_str();
    const char* y = b.c_str();
    for (;; ++x, ++y) {
        // Byte 0xE9 counts as -23, below the terminator too, so "a" followed by it sorts before
        // "a".
        auto cx = static_cast<signed char>(*x);
        auto cy = static_cast<signed char>(*y);
        if (cx != cy) return cx < cy ? -1 : 1;
        if (cx == 0) return 0;
    }
}

namespace {

bool less(const RefString& a, const RefString& b) { return compareRefStringsSigned(a, b) < 0; }

void selectionSort(RefString* items, int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j <= last; ++j)
            if (less(items[j], items[smallest])) smallest = j;
        if (smallest != i) std::swap(items[i], items[smallest]);
    }
}

// Partitions around the middle element; returns the pivot's final position.
int32_t partition(RefString* items, int32_t first, int32_t last) {
    int32_t middle = first + (last - first) / 2;
    std::swap(items[middle], items[last]);
    // The pivot waits at last, which the loop never swaps, so this reference stays valid as the
    // pivot until the final swap.
    const RefString& pivot = items[last];
    int32_t i = first;
    int32_t j = last - 1;
    for (;;) {
        while (i < last && less(items[i], pivot)) ++i;
        while (j > i && less(pivot, items[j])) --j;
        if (i >= j) break;
        std::swap(items[i], items[j]);
        ++i;
        --j;
    }
    std::swap(items[i], items[last]);
    return i;
}

}  // namespace

void sortRefStrings(RefString* items, int32_t first, int32_t last) {
    if (!items || first < 0) return;
    while (first < last) {
        // A difference below 10 means at most ten strings.
        if (last - first < 10) {
            selectionSort(items, first, last);
            return;
        }
        // The side recursed into holds at most half the range, which keeps the depth logarithmic
        // even for bad pivots.
        int32_t pivot = partition(items, first, last);
        // Recurse into the smaller side, loop on the larger one.
        if (pivot - first < last - pivot) {
            sortRefStrings(items, first, pivot - 1);
            first = pivot + 1;
        } else {
            sortRefStrings(items, pivot + 1, last);
            last = pivot - 1;
        }
    }
}
