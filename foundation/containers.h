// The sequence types every subsystem stores its lists in, and the shared
// handle of the dialog model:
//
//  - DynArray<T>: the general growable array. It grows to the next step of
//    growStep() elements (100 by default; 0 or less: no step) or to twice
//    its capacity, whichever is larger, so a long run of appends copies each
//    element a bounded number of times. It may start on storage the caller lends
//    (usually a local array), which it never frees and leaves untouched when
//    it moves to storage of its own.
//  - AllocVector<T>: an array with a choice of growth modes whose growth
//    reports allocation failure instead of throwing; it may start on raw
//    storage the caller lends (AllocVectorStorage).
//  - SharedHandle<T>: an object shared through a plain (non-atomic) count;
//    the last handle destroys the object. Handles cross threads only by
//    hand-over, never by concurrent use.
//  - sortRefStrings: the in-place sort of string arrays.
//
// None of these types locks; one array is used by one thread at a time.
// Elements are destroyed by their own destructors: no caller releases by hand.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "foundation/refstring.h"

// ---------------------------------------------------------------------------
// DynArray
// ---------------------------------------------------------------------------

template <typename T>
class DynArray {
public:
    static constexpr int32_t kDefaultGrowStep = 100;

    // An empty array without storage.
    explicit DynArray(int32_t growStep = kDefaultGrowStep) noexcept : growStep_(growStep) {}
    // An empty array on storage lent by the caller, which must outlive the
    // array (or its first growth). The lent elements are overwritten by
    // appends up to the storage's size; growth beyond it copies them into
    // storage of the array's own and leaves the lent storage as it was.
    explicit DynArray(std::span<T> lent, int32_t growStep = kDefaultGrowStep) noexcept
        : growStep_(growStep),
          capacity_(static_cast<int32_t>(lent.size())),
          borrowed_(!lent.empty()),
          items_(lent.empty() ? nullptr : lent.data()) {}
    // A copy shares the elements' values (strings are shared, not copied).
    DynArray(const DynArray& other) : growStep_(other.growStep_) { assign(other); }
    DynArray(DynArray&& other) noexcept { takeFrom(other); }
    DynArray& operator=(const DynArray& other) {
        if (this != &other) assign(other);
        return *this;
    }
    DynArray& operator=(DynArray&& other) noexcept {
        if (this != &other) {
            destroy();
            takeFrom(other);
        }
        return *this;
    }
    ~DynArray() { destroy(); }

    int32_t count() const noexcept { return count_; }
    int32_t capacity() const noexcept { return capacity_; }
    int32_t growStep() const noexcept { return growStep_; }
    void setGrowStep(int32_t step) noexcept { growStep_ = step; }
    bool isBorrowed() const noexcept { return borrowed_; }
    bool empty() const noexcept { return count_ == 0; }

    T* data() noexcept { return items_; }
    const T* data() const noexcept { return items_; }
    T& operator[](int32_t index) noexcept {
        assert(index >= 0 && index < count_);
        return items_[index];
    }
    const T& operator[](int32_t index) const noexcept {
        assert(index >= 0 && index < count_);
        return items_[index];
    }
    T& back() noexcept { return (*this)[count_ - 1]; }
    T* begin() noexcept { return items_; }
    T* end() noexcept { return items_ + count_; }
    const T* begin() const noexcept { return items_; }
    const T* end() const noexcept { return items_ + count_; }
    std::span<T> span() noexcept { return {items_, static_cast<size_t>(count_)}; }
    std::span<const T> span() const noexcept { return {items_, static_cast<size_t>(count_)}; }

    // Sets count to n. Growing past capacity moves to new storage of n
    // elements when `exact`, else of the smallest multiple of growStep above n
    // (an exact multiple gets one more step) or twice the capacity, whichever
    // is larger, or, with growStep <= 0, of the capacity doubled until it
    // holds n (n when there was none). The doubling keeps a long run of
    // appends linear: a fixed step alone would copy the whole array every
    // growStep appends. Elements that
    // become part of the array start empty (T{}). Shrinking only lowers count:
    // the dropped elements stay in the storage, with what they hold, until they
    // are overwritten or the array is destroyed. A negative n does nothing.
    void resize(int32_t n, bool exact = false) {
        if (n < 0) return;
        if (n > capacity_) {
            growTo(newCapacity(n, exact));
        } else {
            for (int32_t i = count_; i < n; ++i) items_[i] = T{};
        }
        count_ = n;
    }

    // Empties the array: owned storage is destroyed (every element) and freed;
    // lent storage is left to its owner. count and capacity become 0.
    void destroy() noexcept {
        if (!borrowed_) delete[] items_;
        borrowed_ = false;
        items_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }
    // Same as destroy().
    void clear() noexcept { destroy(); }

    // Inserts `value` at `index` (0..count; count appends), moving the later
    // elements up by one. An index outside 0..count does nothing.
    void insertAt(int32_t index, T value) {
        if (index < 0 || index > count_ || count_ == std::numeric_limits<int32_t>::max()) return;
        resize(count_ + 1);
        for (int32_t i = count_ - 1; i > index; --i) items_[i] = std::move(items_[i - 1]);
        items_[index] = std::move(value);
    }
    void append(T value) { insertAt(count_, std::move(value)); }

    // Makes this array a copy of `other` (element values copy-assigned, so
    // strings are shared).
    void assign(const DynArray& other) {
        if (this == &other) return;
        count_ = 0;
        resize(other.count_);
        for (int32_t i = 0; i < other.count_; ++i) items_[i] = other.items_[i];
    }

private:
    int32_t newCapacity(int32_t n, bool exact) const noexcept {
        constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
        int64_t target;
        if (exact) {
            target = n;
        } else if (growStep_ >= 1) {
            target = std::max(int64_t{n} + growStep_ - n % growStep_, 2 * int64_t{capacity_});
        } else if (capacity_ < 1) {
            target = n;
        } else {
            target = capacity_;
            while (target < n) target *= 2;
        }
        return static_cast<int32_t>(target > kMax ? kMax : target);
    }

    void growTo(int32_t newCapacity) {
        T* fresh = new T[static_cast<size_t>(newCapacity)]();
        for (int32_t i = 0; i < count_; ++i) {
            // Lent storage stays as its owner left it: copy out of it.
            if constexpr (std::is_copy_assignable_v<T>) {
                if (borrowed_) {
                    fresh[i] = items_[i];
                    continue;
                }
            }
            fresh[i] = std::move(items_[i]);
        }
        if (!borrowed_) delete[] items_;
        borrowed_ = false;
        items_ = fresh;
        capacity_ = newCapacity;
    }

    void takeFrom(DynArray& other) noexcept {
        growStep_ = other.growStep_;
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        borrowed_ = std::exchange(other.borrowed_, false);
        items_ = std::exchange(other.items_, nullptr);
    }

    int32_t count_ = 0;
    int32_t growStep_ = kDefaultGrowStep;
    int32_t capacity_ = 0;
    bool borrowed_ = false;
    T* items_ = nullptr;
};

// ---------------------------------------------------------------------------
// AllocVector
// ---------------------------------------------------------------------------

// Raw, uninitialised room for N elements that an AllocVector may start on.
template <typename T, size_t N>
struct AllocVectorStorage {
    alignas(T) std::byte bytes[sizeof(T) * N];
};

template <typename T>
class AllocVector {
    static_assert(alignof(T) <= alignof(std::max_align_t), "AllocVector storage comes from malloc");

public:
    // Growth modes: above 0, capacities are multiples of the mode; 0 or -3,
    // doubling; -1, factor 1.5; -2, factor 1.75; any other negative, 1.25.
    explicit AllocVector(int32_t growMode = 0) noexcept : growMode_(growMode) {}
    // An empty vector on lent raw storage, which must outlive the vector. The
    // vector constructs and destroys its elements in it but never frees it;
    // growth beyond it moves the elements to storage of the vector's own.
    template <size_t N>
    explicit AllocVector(AllocVectorStorage<T, N>& lent, int32_t growMode = 0) noexcept
        : items_(reinterpret_cast<T*>(lent.bytes)),
          capacity_(static_cast<int32_t>(N)),
          growMode_(growMode),
          fixedStorage_(true) {}
    AllocVector(const AllocVector&) = delete;
    AllocVector& operator=(const AllocVector&) = delete;
    AllocVector(AllocVector&& other) noexcept { takeFrom(other); }
    AllocVector& operator=(AllocVector&& other) noexcept {
        if (this != &other) {
            clear();
            takeFrom(other);
        }
        return *this;
    }
    // Destroys the elements and frees owned storage.
    ~AllocVector() { clear(); }

    int32_t count() const noexcept { return count_; }
    int32_t capacity() const noexcept { return capacity_; }
    int32_t growMode() const noexcept { return growMode_; }
    bool hasFixedStorage() const noexcept { return fixedStorage_; }
    bool empty() const noexcept { return count_ == 0; }

    T* data() noexcept { return items_; }
    const T* data() const noexcept { return items_; }
    T& operator[](int32_t index) noexcept {
        assert(index >= 0 && index < count_);
        return items_[index];
    }
    const T& operator[](int32_t index) const noexcept {
        assert(index >= 0 && index < count_);
        return items_[index];
    }
    T* begin() noexcept { return items_; }
    T* end() noexcept { return items_ + count_; }
    const T* begin() const noexcept { return items_; }
    const T* end() const noexcept { return items_ + count_; }
    std::span<T> span() noexcept { return {items_, static_cast<size_t>(count_)}; }
    std::span<const T> span() const noexcept { return {items_, static_cast<size_t>(count_)}; }

    // The capacity to allocate for `needed` elements: needed when `exact` or
    // when the capacity already holds it; otherwise by the growth mode (with
    // capacity 0 a factor mode gives needed). Capped at INT32_MAX.
    int32_t growCapacity(int32_t needed, bool exact) const noexcept {
        constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
        if (exact || capacity_ >= needed) return needed;
        int64_t result;
        if (growMode_ > 0) {
            int64_t rest = needed % growMode_;
            result = rest == 0 ? needed : int64_t{needed} + growMode_ - rest;
        } else {
            int64_t cap = capacity_;
            int64_t grown;
            if (growMode_ == 0 || growMode_ == -3)
                grown = 2 * cap;
            else if (growMode_ == -1)
                grown = cap + (cap >> 1);
            else if (growMode_ == -2)
                grown = cap + (cap >> 2) + (cap >> 1);
            else
                grown = cap + (cap >> 2);
            result = grown > needed ? grown : needed;
        }
        return static_cast<int32_t>(result > kMax ? kMax : result);
    }

    // Moves the elements to new owned storage of n elements (n >= count).
    // Lent storage is left to its owner. Answers false, with the vector
    // unchanged, when n < count or the memory cannot be obtained.
    [[nodiscard]] bool reallocate(int32_t n) noexcept {
        if (n < count_ || n < 0) return false;
        if (static_cast<uint64_t>(n) > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
        T* fresh = static_cast<T*>(memAlloc(static_cast<size_t>(n) * sizeof(T) + (n == 0 ? 1 : 0)));
        if (!fresh) return false;
        static_assert(std::is_nothrow_move_constructible_v<T>, "AllocVector elements must move without throwing");
        for (int32_t i = 0; i < count_; ++i) {
            new (fresh + i) T(std::move(items_[i]));
            items_[i].~T();
        }
        releaseStorage();
        items_ = fresh;
        capacity_ = n;
        return true;
    }

    // Growing: new elements are value-initialised (T{}); storage grows to n
    // when `exact` (or the capacity holds n), else to growCapacity(n). Answers
    // false, with the vector unchanged, when memory cannot be obtained.
    // Shrinking destroys the elements n..count-1. A negative n answers false.
    [[nodiscard]] bool resize(int32_t n, bool exact = false) {
        if (n < 0) return false;
        if (n > count_) {
            if (!items_ || capacity_ < n) {
                if (!reallocate(growCapacity(n, exact))) return false;
            }
            for (int32_t i = count_; i < n; ++i) new (items_ + i) T();
        } else {
            for (int32_t i = n; i < count_; ++i) items_[i].~T();
        }
        count_ = n;
        return true;
    }

    // Appends `value`; false (nothing changed) when memory cannot be obtained.
    [[nodiscard]] bool append(T value) {
        if (count_ == std::numeric_limits<int32_t>::max()) return false;
        if (!resize(count_ + 1)) return false;
        items_[count_ - 1] = std::move(value);
        return true;
    }

    // Destroys every element. Lent storage and its capacity stay; owned
    // storage is freed (capacity 0).
    void clear() noexcept {
        for (int32_t i = 0; i < count_; ++i) items_[i].~T();
        count_ = 0;
        if (!fixedStorage_) {
            memFree(items_);
            items_ = nullptr;
            capacity_ = 0;
        }
    }

private:
    void releaseStorage() noexcept {
        if (fixedStorage_)
            fixedStorage_ = false;
        else
            memFree(items_);
    }

    void takeFrom(AllocVector& other) noexcept {
        items_ = std::exchange(other.items_, nullptr);
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        growMode_ = other.growMode_;
        fixedStorage_ = std::exchange(other.fixedStorage_, false);
    }

    T* items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t growMode_ = 0;
    bool fixedStorage_ = false;
};

// ---------------------------------------------------------------------------
// SharedHandle
// ---------------------------------------------------------------------------

// Shares one object through a plain count; the last handle deletes it (with
// `delete`, so a base class needs a virtual destructor). An empty handle has
// neither object nor count.
template <typename T>
class SharedHandle {
public:
    SharedHandle() noexcept = default;
    // Takes ownership of `object` (null gives an empty handle). When the count
    // cannot be allocated the object is deleted and the exception passes on.
    explicit SharedHandle(T* object) : object_(object) {
        if (!object_) return;
        try {
            count_ = new int32_t(1);
        } catch (...) {
            delete object_;
            object_ = nullptr;
            throw;
        }
    }
    template <typename... Args>
    static SharedHandle make(Args&&... args) {
        return SharedHandle(new T(std::forward<Args>(args)...));
    }
    SharedHandle(const SharedHandle& other) noexcept : object_(other.object_), count_(other.count_) {
        if (count_) ++*count_;
    }
    SharedHandle(SharedHandle&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), count_(std::exchange(other.count_, nullptr)) {}
    SharedHandle& operator=(const SharedHandle& other) noexcept {
        if (this != &other) {
            SharedHandle copy(other);
            swap(copy);
        }
        return *this;
    }
    SharedHandle& operator=(SharedHandle&& other) noexcept {
        if (this != &other) {
            release();
            object_ = std::exchange(other.object_, nullptr);
            count_ = std::exchange(other.count_, nullptr);
        }
        return *this;
    }
    ~SharedHandle() { release(); }

    // Drops this handle's share; the last one deletes the object and the
    // count. The handle is empty afterwards.
    void release() noexcept {
        T* object = std::exchange(object_, nullptr);
        int32_t* count = std::exchange(count_, nullptr);
        if (!count) return;
        if (--*count == 0) {
            delete object;
            delete count;
        }
    }
    // Releases, then takes ownership of `object`.
    void reset(T* object = nullptr) {
        release();
        SharedHandle fresh(object);
        swap(fresh);
    }
    void swap(SharedHandle& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(count_, other.count_);
    }

    T* get() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Number of handles sharing the object; 0 for an empty handle.
    int32_t useCount() const noexcept { return count_ ? *count_ : 0; }
    friend bool operator==(const SharedHandle& a, const SharedHandle& b) noexcept { return a.object_ == b.object_; }

private:
    T* object_ = nullptr;
    int32_t* count_ = nullptr;
};

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

// Sorts items[first..last] (both included) in place. Order: a null handle
// before every string; strings compare byte by byte as signed 8-bit values
// with the terminating NUL taking part as 0, so bytes 0x80 and up sort before
// ASCII and before the end of a string ("a\xC3" before "a"). Recursion depth
// stays logarithmic. A range with first >= last, or first < 0, does nothing.
void sortRefStrings(RefString* items, int32_t first, int32_t last);

// The order of sortRefStrings: negative, 0 or positive.
int compareRefStringsSigned(const RefString& a, const RefString& b) noexcept;
