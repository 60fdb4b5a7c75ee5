// Hash maps: the string-keyed StringHashMap<V> and the integer-keyed
// IntHashMap<V>, used for variables, environment maps, INI entries, colour
// groups, disk-space tracking, key=value maps and language string tables.
//
// Every table of the program (these maps and the sets of hash_set.h) is one
// open-addressing design: a power-of-two bucket array, linear probing and a
// bounded neighbourhood: an entry lies less than `neighbourhood` slots after
// its home slot (its hash masked by bucketCount - 1). An insert that would
// break the bound first moves other entries closer to their homes
// (hopscotch-style), then widens the neighbourhood by 4, and only then doubles
// the table. Erase shifts later entries back; there are no tombstones.
//
// The bucket order is observable: iterating a map walks its buckets in slot
// order, and INI files, answers files and the action log's variable records
// are written in that order. The hash (lookup3 `hashlittle`, initial value 0),
// the initial 16 buckets, the growth rule (checked before the lookup, above
// load 0.8), the displacement and rehash order, the backward shift and the
// shrink rule below are therefore fixed and must not be "improved".
//
// A table is used by one thread at a time; nothing here locks. Slot indexes
// returned by an insert or a lookup stay valid only until the next insert,
// erase or reset. Allocation failure throws std::bad_alloc, as array new does.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "foundation/hash.h"

namespace hash_table_detail {

// The header of every table and the probing, displacement and rehash rules
// shared by all bucket layouts. `Layout` supplies:
//   using Bucket;                              default-constructed = empty
//   static bool isEmpty(const Bucket&);
//   static uint64_t hashOf(const Bucket&);     the entry's hash (stored or recomputed)
//   static void moveInto(Bucket& to, Bucket& from);  `to` is empty; `from` becomes empty
template <class Layout>
class Table {
public:
    using Bucket = typename Layout::Bucket;
    static constexpr uint32_t kNotFound = 0xffffffffu;

    Table() { allocateFresh(16); }
    Table(const Table& other)
        : bucketCount_(other.bucketCount_), size_(other.size_), neighbourhood_(other.neighbourhood_),
          minLoad_(other.minLoad_), maxLoad_(other.maxLoad_), minCapacity_(other.minCapacity_) {
        if (other.buckets_ != nullptr) {
            buckets_ = new Bucket[bucketCount_]();
            for (uint32_t i = 0; i < bucketCount_; ++i) Layout::copyInto(buckets_[i], other.buckets_[i]);
        }
    }
    Table(Table&& other) noexcept { swap(other); }
    Table& operator=(Table other) noexcept {
        swap(other);
        return *this;
    }
    ~Table() { delete[] buckets_; }

    void swap(Table& other) noexcept {
        std::swap(buckets_, other.buckets_);
        std::swap(bucketCount_, other.bucketCount_);
        std::swap(size_, other.size_);
        std::swap(neighbourhood_, other.neighbourhood_);
        std::swap(minLoad_, other.minLoad_);
        std::swap(maxLoad_, other.maxLoad_);
        std::swap(minCapacity_, other.minCapacity_);
    }

    Bucket* buckets() const noexcept { return buckets_; }
    uint32_t bucketCount() const noexcept { return bucketCount_; }
    uint32_t size() const noexcept { return size_; }
    uint32_t neighbourhood() const noexcept { return neighbourhood_; }

    // The slot of the first entry within the neighbourhood of `hash`'s home
    // for which `equal(bucket)` holds, stopping at the first empty slot;
    // kNotFound when there is none.
    template <class Equal>
    uint32_t lookup(uint64_t hash, Equal&& equal) const {
        if (size_ == 0) return kNotFound;  // also covers a moved-from table
        const uint32_t mask = bucketCount_ - 1;
        uint32_t slot = static_cast<uint32_t>(hash) & mask;
        for (uint32_t i = 0; i < neighbourhood_; ++i) {
            const Bucket& b = buckets_[slot];
            if (Layout::isEmpty(b)) return kNotFound;
            if (equal(b)) return slot;
            slot = (slot + 1) & mask;
        }
        return kNotFound;
    }

    // Insert step 1: doubles the table when the load before this insert is
    // above maxLoad. Callers run it before they look the key up.
    void growBeforeInsert() {
        if (buckets_ == nullptr) allocateFresh(16);
        if (maxLoad_ < static_cast<float>(size_) / static_cast<float>(bucketCount_)) rehash(bucketCount_ * 2);
    }

    // Insert steps 2, 4 and 5: finds the empty slot for a new entry of
    // `hash`, displacing entries (and widening the neighbourhood or doubling
    // the table) until it lies within the neighbourhood of its home. The
    // caller fills the slot at once and then calls commitInsert().
    uint32_t reserveSlot(uint64_t hash) {
        for (;;) {
            const uint32_t mask = bucketCount_ - 1;
            const uint32_t home = static_cast<uint32_t>(hash) & mask;
            // Growth keeps the load at most 0.8 + 1 / bucketCount, so an empty
            // slot exists and this scan ends.
            uint32_t distance = 0;
            while (!Layout::isEmpty(buckets_[(home + distance) & mask])) ++distance;
            bool rehashed = false;
            while (distance >= neighbourhood_) {
                if (displace(home, distance, true)) {
                    rehashed = true;
                    break;
                }
            }
            if (!rehashed) return (home + distance) & mask;
            growBeforeInsert();  // the insert starts again at step 1
        }
    }
    void commitInsert() noexcept { ++size_; }

    // Erase steps 3 to 5, after the caller emptied `hole`: shifts later
    // entries back into the hole, counts the entry out and halves the table
    // when it became too sparse.
    void afterErase(uint32_t hole) {
        const uint32_t mask = bucketCount_ - 1;
        if (neighbourhood_ > 1) {
            uint32_t slot = (hole + 1) & mask;
            uint32_t scanned = 0;
            while (scanned < neighbourhood_ - 1) {
                Bucket& b = buckets_[slot];
                if (Layout::isEmpty(b)) break;
                const uint32_t home = static_cast<uint32_t>(Layout::hashOf(b)) & mask;
                // Move when the home lies outside the cyclic interval
                // (hole, slot]: the entry may then sit in the hole.
                const bool mayMove = hole < slot ? (home <= hole || home > slot)
                                                 : (home > slot && home <= hole);
                if (mayMove) {
                    Layout::moveInto(buckets_[hole], b);
                    hole = slot;
                    scanned = 0;
                } else {
                    ++scanned;
                }
                slot = (slot + 1) & mask;
            }
        }
        --size_;
        if (static_cast<float>(size_) / static_cast<float>(bucketCount_) < minLoad_ &&
            static_cast<float>(bucketCount_ / 2) * maxLoad_ >= static_cast<float>(minCapacity_)) {
            rehash(bucketCount_ / 2);
        }
    }

    // Drops every entry and starts again with fresh buckets: the loads are
    // clamped (maxLoad at most 0.85, minLoad at most 0.4 x the old maxLoad)
    // and the bucket count is the smallest power of two from 8 up that holds
    // minCapacity entries at the old maxLoad (16 with the defaults).
    void reset() {
        delete[] buckets_;
        buckets_ = nullptr;
        const float oldMaxLoad = maxLoad_;
        if (maxLoad_ > 0.85f) maxLoad_ = 0.85f;
        if (minLoad_ > 0.4f * oldMaxLoad) minLoad_ = 0.4f * oldMaxLoad;
        uint32_t count = 8;
        while (static_cast<float>(minCapacity_) > static_cast<float>(count) * oldMaxLoad && count < (1u << 30))
            count *= 2;
        allocateFresh(count);
    }

private:
    void allocateFresh(uint32_t count) {
        buckets_ = new Bucket[count]();
        bucketCount_ = count;
        size_ = 0;
        neighbourhood_ = 4;
    }

    // Moves the free slot at `distance` from `home` closer: the farthest of
    // the `neighbourhood` slots before it whose entry may still reach its own
    // home from the free slot moves there. When none may move, a wide
    // neighbourhood (32 or more) at load 0.5 or more doubles the table (only
    // when `mayRehash`; answers true), otherwise the neighbourhood grows by 4.
    bool displace(uint32_t home, uint32_t& distance, bool mayRehash) {
        const uint32_t mask = bucketCount_ - 1;
        const uint32_t span = neighbourhood_;
        const uint32_t freeSlot = (home + distance) & mask;
        for (uint32_t i = 0; i < span; ++i) {
            const uint32_t candidate = (freeSlot - span + i) & mask;
            const uint32_t candidateHome = static_cast<uint32_t>(Layout::hashOf(buckets_[candidate])) & mask;
            const bool mayMove = (candidateHome < freeSlot && freeSlot - candidateHome < span) ||
                                 (freeSlot < candidateHome && bucketCount_ + freeSlot - candidateHome < span);
            if (mayMove) {
                Layout::moveInto(buckets_[freeSlot], buckets_[candidate]);
                distance -= span - i;
                return false;
            }
        }
        if (mayRehash && span >= 32 && static_cast<float>(size_) / static_cast<float>(bucketCount_) >= 0.5f) {
            rehash(bucketCount_ * 2);
            return true;
        }
        neighbourhood_ += 4;
        return false;
    }

    // Moves every entry, in old slot order, into a new array of `count`
    // buckets; the neighbourhood restarts at 4 and only widens here.
    void rehash(uint32_t count) {
        Bucket* old = buckets_;
        const uint32_t oldCount = bucketCount_;
        buckets_ = new Bucket[count]();
        bucketCount_ = count;
        neighbourhood_ = 4;
        const uint32_t mask = count - 1;
        for (uint32_t s = 0; s < oldCount; ++s) {
            if (Layout::isEmpty(old[s])) continue;
            const uint32_t home = static_cast<uint32_t>(Layout::hashOf(old[s])) & mask;
            uint32_t distance = 0;
            while (!Layout::isEmpty(buckets_[(home + distance) & mask])) ++distance;
            while (distance >= neighbourhood_) displace(home, distance, false);
            Layout::moveInto(buckets_[(home + distance) & mask], old[s]);
        }
        delete[] old;
    }

    Bucket* buckets_ = nullptr;
    uint32_t bucketCount_ = 0;
    uint32_t size_ = 0;
    uint32_t neighbourhood_ = 4;
    float minLoad_ = 0.25f;
    float maxLoad_ = 0.8f;
    int32_t minCapacity_ = 10;
};

// Iterates the occupied buckets of a table in slot order.
template <class Bucket, class Layout, class Ref>
class BucketIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Bucket;
    using difference_type = std::ptrdiff_t;
    using pointer = Ref*;
    using reference = Ref&;

    BucketIterator() = default;
    BucketIterator(Bucket* at, Bucket* end) : at_(at), end_(end) { skipEmpty(); }
    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    BucketIterator& operator++() {
        ++at_;
        skipEmpty();
        return *this;
    }
    BucketIterator operator++(int) {
        BucketIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const BucketIterator& a, const BucketIterator& b) { return a.at_ == b.at_; }

private:
    void skipEmpty() {
        while (at_ != end_ && Layout::isEmpty(*at_)) ++at_;
    }
    Bucket* at_ = nullptr;
    Bucket* end_ = nullptr;
};

// A key given as a view is cut at its first NUL, as a stored key is a
// NUL-terminated text.
inline std::string_view textKey(std::string_view key) noexcept {
    const void* nul = key.empty() ? nullptr : std::memchr(key.data(), '\0', key.size());
    return nul ? key.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - key.data())) : key;
}
inline std::string_view textKey(const char* key) noexcept { return key ? std::string_view(key) : std::string_view(); }

}  // namespace hash_table_detail

// One bucket of a StringHashMap: the owned key copy, the key's lookup3 hash
// and the value. Empty when key() is null.
template <typename V>
class StringHashMapEntry {
public:
    StringHashMapEntry() = default;
    StringHashMapEntry(const StringHashMapEntry&) = delete;
    StringHashMapEntry& operator=(const StringHashMapEntry&) = delete;
    ~StringHashMapEntry() { delete[] key_; }

    // The key text, or null for an empty bucket.
    const char* key() const noexcept { return key_; }
    std::string_view keyView() const noexcept { return {key_ ? key_ : "", length_}; }
    uint32_t hash() const noexcept { return hash_; }
    V& value() noexcept { return value_; }
    const V& value() const noexcept { return value_; }
    bool isEmpty() const noexcept { return key_ == nullptr; }

private:
    template <typename, class>
    friend class StringHashMap;
    template <typename>
    friend struct StringHashMapLayout;

    char* key_ = nullptr;
    uint32_t hash_ = 0;
    uint32_t length_ = 0;
    V value_{};
};

template <typename V>
struct StringHashMapLayout {
    using Bucket = StringHashMapEntry<V>;
    static bool isEmpty(const Bucket& b) noexcept { return b.key_ == nullptr; }
    static uint64_t hashOf(const Bucket& b) noexcept { return b.hash_; }
    static void moveInto(Bucket& to, Bucket& from) {
        to.key_ = from.key_;
        to.hash_ = from.hash_;
        to.length_ = from.length_;
        to.value_ = std::move(from.value_);
        from.key_ = nullptr;
        from.hash_ = 0;
        from.length_ = 0;
        from.value_ = V{};
    }
    static void copyInto(Bucket& to, const Bucket& from) {
        if (from.key_ == nullptr) return;
        to.key_ = new char[from.length_ + 1];
        std::memcpy(to.key_, from.key_, from.length_ + 1);
        to.hash_ = from.hash_;
        to.length_ = from.length_;
        to.value_ = from.value_;
    }
};

// The hash of map keys: lookup3 `hashlittle` with initial value 0.
struct StringKeyHash {
    uint32_t operator()(std::string_view key) const noexcept { return hashBytes(key.data(), key.size()); }
};

// The string-keyed map. Keys are NUL-terminated texts (a view is cut at its
// first NUL; a null text is the empty key); each entry owns a copy of its key.
// V must be default-constructible (the empty value: null string, zero),
// copyable for findOrInsert with a value, and movable. `Hash` is fixed to
// StringKeyHash everywhere in the program; tests replace it to force
// collisions.
template <typename V, class Hash = StringKeyHash>
class StringHashMap {
public:
    using Entry = StringHashMapEntry<V>;
    using iterator = hash_table_detail::BucketIterator<Entry, StringHashMapLayout<V>, Entry>;
    using const_iterator = hash_table_detail::BucketIterator<Entry, StringHashMapLayout<V>, const Entry>;
    static constexpr uint32_t npos = 0xffffffffu;

    // 16 empty buckets, neighbourhood 4, loads 0.25 / 0.8, minimum capacity 10.
    StringHashMap() = default;

    // Looks the key up; when absent, inserts a copy of the key with a copy of
    // `value`. An existing key keeps its value. Returns the key's slot. The
    // growth check runs first, so this may grow the table even when the key
    // is present.
    uint32_t findOrInsert(std::string_view key, const V& value) {
        key = hash_table_detail::textKey(key);
        const uint32_t hash = Hash{}(key);
        table_.growBeforeInsert();
        const uint32_t found = find(key, hash);
        if (found != npos) return found;
        return insertNew(key, hash, value);
    }
    uint32_t findOrInsert(const char* key, const V& value) {
        return findOrInsert(hash_table_detail::textKey(key), value);
    }
    uint32_t findOrInsert(std::string_view key) { return findOrInsert(key, V{}); }
    uint32_t findOrInsert(const char* key) { return findOrInsert(hash_table_detail::textKey(key), V{}); }

    // The key's value; a missing key is first inserted with the empty value.
    V& operator[](std::string_view key) {
        const uint32_t slot = findOrInsert(key, V{});  // may reallocate the buckets
        return table_.buckets()[slot].value_;
    }
    V& operator[](const char* key) { return (*this)[hash_table_detail::textKey(key)]; }

    // The key's slot, or npos when absent.
    uint32_t find(std::string_view key) const {
        key = hash_table_detail::textKey(key);
        return find(key, Hash{}(key));
    }
    uint32_t find(const char* key) const { return find(hash_table_detail::textKey(key)); }

    // The key's value, or null when absent.
    V* get(std::string_view key) {
        const uint32_t slot = find(key);
        return slot == npos ? nullptr : &table_.buckets()[slot].value_;
    }
    const V* get(std::string_view key) const {
        const uint32_t slot = find(key);
        return slot == npos ? nullptr : &table_.buckets()[slot].value_;
    }
    V* get(const char* key) { return get(hash_table_detail::textKey(key)); }
    const V* get(const char* key) const { return get(hash_table_detail::textKey(key)); }
    bool contains(std::string_view key) const { return find(key) != npos; }
    bool contains(const char* key) const { return find(key) != npos; }

    // Removes the key (its value released, its copy freed), shifts later
    // entries back and halves the table when the load fell below 0.25 and
    // half the buckets still hold 10 entries at load 0.8. True when the key
    // was present.
    bool erase(std::string_view key) {
        const uint32_t slot = find(key);
        if (slot == npos) return false;
        Entry& e = table_.buckets()[slot];
        e.value_ = V{};
        delete[] e.key_;
        e.key_ = nullptr;
        e.hash_ = 0;
        e.length_ = 0;
        table_.afterErase(slot);
        return true;
    }
    bool erase(const char* key) { return erase(hash_table_detail::textKey(key)); }

    // Drops every entry and gives the map fresh buckets (16 with the default
    // loads); used to empty a map before refilling it.
    void reset() { table_.reset(); }

    uint32_t size() const noexcept { return table_.size(); }
    bool empty() const noexcept { return table_.size() == 0; }
    uint32_t bucketCount() const noexcept { return table_.bucketCount(); }
    uint32_t neighbourhood() const noexcept { return table_.neighbourhood(); }

    // The bucket at `slot` (below bucketCount()); it may be empty.
    Entry& bucket(uint32_t slot) { return table_.buckets()[slot]; }
    const Entry& bucket(uint32_t slot) const { return table_.buckets()[slot]; }

    // Occupied buckets in slot order: the order in which maps are written out.
    iterator begin() { return {table_.buckets(), table_.buckets() + table_.bucketCount()}; }
    iterator end() { return {table_.buckets() + table_.bucketCount(), table_.buckets() + table_.bucketCount()}; }
    const_iterator begin() const { return {table_.buckets(), table_.buckets() + table_.bucketCount()}; }
    const_iterator end() const {
        return {table_.buckets() + table_.bucketCount(), table_.buckets() + table_.bucketCount()};
    }

private:
    uint32_t find(std::string_view key, uint32_t hash) const {
        return table_.lookup(hash, [&](const Entry& e) {
            return e.hash_ == hash && e.length_ == key.size() &&
                   (key.empty() || std::memcmp(e.key_, key.data(), key.size()) == 0);
        });
    }

    uint32_t insertNew(std::string_view key, uint32_t hash, const V& value) {
        // Copy first, so a failed allocation leaves the table as it was.
        V copy(value);
        char* text = new char[key.size() + 1];
        if (!key.empty()) std::memcpy(text, key.data(), key.size());
        text[key.size()] = '\0';
        const uint32_t slot = table_.reserveSlot(hash);
        Entry& e = table_.buckets()[slot];
        e.key_ = text;
        e.hash_ = hash;
        e.length_ = static_cast<uint32_t>(key.size());
        e.value_ = std::move(copy);
        table_.commitInsert();
        return slot;
    }

    hash_table_detail::Table<StringHashMapLayout<V>> table_;
};

// One bucket of an IntHashMap: the id, its value and the empty flag.
template <typename V>
struct IntHashMapEntry {
    int32_t id = 0;
    V value{};
    uint8_t empty = 1;
};

// Home hash of an integer key: lookup3 over the id's 4 bytes, little-endian.
inline uint32_t hashIntKey(int32_t id) noexcept {
    const uint32_t u = static_cast<uint32_t>(id);
    const unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return hashBytes(bytes, 4);
}

template <typename V>
struct IntHashMapLayout {
    using Bucket = IntHashMapEntry<V>;
    static bool isEmpty(const Bucket& b) noexcept { return b.empty != 0; }
    static uint64_t hashOf(const Bucket& b) noexcept { return hashIntKey(b.id); }
    static void moveInto(Bucket& to, Bucket& from) {
        to.id = from.id;
        to.value = std::move(from.value);
        to.empty = 0;
        from.id = 0;
        from.value = V{};
        from.empty = 1;
    }
    static void copyInto(Bucket& to, const Bucket& from) {
        to.id = from.id;
        to.value = from.value;
        to.empty = from.empty;
    }
};

// The integer-keyed map (language string tables: id to text). Same table
// rules as StringHashMap; the home of an id is hashIntKey(id).
template <typename V>
class IntHashMap {
public:
    using Entry = IntHashMapEntry<V>;
    using iterator = hash_table_detail::BucketIterator<Entry, IntHashMapLayout<V>, Entry>;
    using const_iterator = hash_table_detail::BucketIterator<Entry, IntHashMapLayout<V>, const Entry>;
    static constexpr uint32_t npos = 0xffffffffu;

    IntHashMap() = default;

    // Looks the id up; when absent, inserts it with a copy of `value`. An
    // existing id keeps its value. Returns the id's slot.
    uint32_t findOrInsert(int32_t id, const V& value) {
        const uint32_t hash = hashIntKey(id);
        table_.growBeforeInsert();
        const uint32_t found = find(id);
        if (found != npos) return found;
        V copy(value);
        const uint32_t slot = table_.reserveSlot(hash);
        Entry& e = table_.buckets()[slot];
        e.id = id;
        e.value = std::move(copy);
        e.empty = 0;
        table_.commitInsert();
        return slot;
    }
    // The id's value; a missing id is first inserted with the empty value.
    V& operator[](int32_t id) {
        const uint32_t slot = findOrInsert(id, V{});  // may reallocate the buckets
        return table_.buckets()[slot].value;
    }

    // The id's slot, or npos when absent.
    uint32_t find(int32_t id) const {
        return table_.lookup(hashIntKey(id), [id](const Entry& e) { return e.id == id; });
    }
    V* get(int32_t id) {
        const uint32_t slot = find(id);
        return slot == npos ? nullptr : &table_.buckets()[slot].value;
    }
    const V* get(int32_t id) const {
        const uint32_t slot = find(id);
        return slot == npos ? nullptr : &table_.buckets()[slot].value;
    }
    bool contains(int32_t id) const { return find(id) != npos; }

    uint32_t size() const noexcept { return table_.size(); }
    bool empty() const noexcept { return table_.size() == 0; }
    uint32_t bucketCount() const noexcept { return table_.bucketCount(); }
    uint32_t neighbourhood() const noexcept { return table_.neighbourhood(); }
    const Entry& bucket(uint32_t slot) const { return table_.buckets()[slot]; }

    iterator begin() { return {table_.buckets(), table_.buckets() + table_.bucketCount()}; }
    iterator end() { return {table_.buckets() + table_.bucketCount(), table_.buckets() + table_.bucketCount()}; }
    const_iterator begin() const { return {table_.buckets(), table_.buckets() + table_.bucketCount()}; }
    const_iterator end() const {
        return {table_.buckets() + table_.bucketCount(), table_.buckets() + table_.bucketCount()};
    }

private:
    hash_table_detail::Table<IntHashMapLayout<V>> table_;
};
