// Counts the heap allocations of the whole test program: its replacements of
// the global operator new and delete pass to malloc and free and add up how
// many blocks and bytes were asked for. Growth tests compare the counts of a
// run at one size with those of a run at a multiple of it, which no load on
// the machine can change, where a clock could.
//
// Include it in exactly one source file of a test program (each test file
// here is a program of its own): it defines the replaceable operators.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace allocation_counter {

inline std::atomic<int64_t> blocks{0};
inline std::atomic<int64_t> bytes{0};

inline void* allocate(std::size_t size) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// What the program allocated through operator new from `since` on.
struct Totals {
    int64_t blocks = 0;
    int64_t bytes = 0;
};

inline Totals now() { return {blocks.load(), bytes.load()}; }

inline Totals since(const Totals& start) {
    const Totals current = now();
    return {current.blocks - start.blocks, current.bytes - start.bytes};
}

}  // namespace allocation_counter

// Kept out of line: GCC would otherwise see free() meet a pointer from new
// and warn, not knowing both ends are these replacements.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) { return allocation_counter::allocate(size); }
void* operator new[](std::size_t size) { return allocation_counter::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocation_counter::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocation_counter::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocation_counter::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocation_counter::allocateAligned(size, alignment);
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

#pragma GCC diagnostic pop
