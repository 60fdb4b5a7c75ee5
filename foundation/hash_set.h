// Hash sets: keys stored by value, for de-duplicating names, skip lists,
// credits name lists, the file-set filter, command-line override names and
// the trigger engine's changed-variable sets.
//
// The sets share the table of hash_map.h (same growth, displacement and
// rehash rules, so the same bucket order) and differ only in the key:
//   StringViewSet  std::string_view, not owned: the text must outlive the set;
//                  FarmHash Hash64 of the bytes
//   RefStringSet   RefString, one reference held per stored key; Hash64 of the
//                  text (a null string hashes as empty)
//   CStringSet     NUL-terminated text, not owned; lookup3 of the text
// Sets do not shrink and have no erase. A set is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/hash.h"
#include "foundation/hash_map.h"
#include "foundation/refstring.h"

// One bucket of a set: the key and the empty flag.
template <typename K>
struct HashSetBucket {
    K key{};
    uint8_t empty = 1;
};

template <typename K, class KeyTraits>
struct HashSetLayout {
    using Bucket = HashSetBucket<K>;
    static bool isEmpty(const Bucket& b) noexcept { return b.empty != 0; }
    // Sets store no hash: moving an entry hashes its key again.
    static uint64_t hashOf(const Bucket& b) noexcept { return KeyTraits::hash(b.key); }
    static void moveInto(Bucket& to, Bucket& from) {
        to.key = std::move(from.key);
        to.empty = 0;
        from.key = K{};
        from.empty = 1;
    }
    static void copyInto(Bucket& to, const Bucket& from) {
        to.key = from.key;
        to.empty = from.empty;
    }
};

// The set template. KeyTraits supplies `static uint64_t hash(const K&)` and
// `static bool equal(const K&, const K&)`.
template <typename K, class KeyTraits>
class HashSet {
public:
    using Bucket = HashSetBucket<K>;
    using iterator = hash_table_detail::BucketIterator<Bucket, HashSetLayout<K, KeyTraits>, const Bucket>;

    // 16 empty buckets, neighbourhood 4, growth above load 0.8.
    HashSet() = default;

    // Stores `key`. With `unique`, nothing happens when an equal key is
    // present; without it duplicates are stored. True when the key was stored.
    // As for maps, the growth check runs before the key is looked for.
    bool insert(const K& key, bool unique = true) {
        table_.growBeforeInsert();
        const uint64_t hash = KeyTraits::hash(key);
        if (unique && findHashed(key, hash) != table_.bucketCount()) return false;
        K copy(key);
        const uint32_t slot = table_.reserveSlot(hash);
        Bucket& b = table_.buckets()[slot];
        b.key = std::move(copy);
        b.empty = 0;
        table_.commitInsert();
        return true;
    }

    // The slot of an equal key, or bucketCount() when absent.
    uint32_t find(const K& key) const { return findHashed(key, KeyTraits::hash(key)); }
    bool contains(const K& key) const { return find(key) != bucketCount(); }

    uint32_t size() const noexcept { return table_.size(); }
    bool empty() const noexcept { return table_.size() == 0; }
    uint32_t bucketCount() const noexcept { return table_.bucketCount(); }
    uint32_t neighbourhood() const noexcept { return table_.neighbourhood(); }
    // The bucket at `slot` (below bucketCount()); it may be empty.
    const Bucket& bucket(uint32_t slot) const { return table_.buckets()[slot]; }

    // Stored keys in slot order.
    iterator begin() const { return {table_.buckets(), table_.buckets() + table_.bucketCount()}; }
    iterator end() const { return {table_.buckets() + table_.bucketCount(), table_.buckets() + table_.bucketCount()}; }

private:
    uint32_t findHashed(const K& key, uint64_t hash) const {
        const uint32_t slot = table_.lookup(hash, [&](const Bucket& b) { return KeyTraits::equal(b.key, key); });
        return slot == hash_table_detail::Table<HashSetLayout<K, KeyTraits>>::kNotFound ? table_.bucketCount() : slot;
    }

    hash_table_detail::Table<HashSetLayout<K, KeyTraits>> table_;
};

// Views: equal when both are empty (an empty view also equals a view whose
// first byte is NUL), or when their lengths are equal and their bytes agree up
// to that length or up to a NUL in both.
struct StringViewKeyTraits {
    static uint64_t hash(std::string_view key) noexcept { return Hash64(key.data(), key.size()); }
    static bool equal(std::string_view a, std::string_view b) noexcept {
        if (a.empty()) return b.empty() || b[0] == '\0';
        if (b.empty()) return a[0] == '\0';
        return a.size() == b.size() && std::strncmp(a.data(), b.data(), a.size()) == 0;
    }
};

// RefStrings: equal when they share a block (two null strings included) or
// their texts are equal up to the terminating NUL.
struct RefStringKeyTraits {
    static uint64_t hash(const RefString& key) noexcept { return Hash64(key.view()); }
    static bool equal(const RefString& a, const RefString& b) noexcept {
        if (a.data() == b.data()) return true;
        if (a.isNull() || b.isNull()) return false;
        return std::strcmp(a.data(), b.data()) == 0;
    }
};

// NUL-terminated texts compared with strcmp; a null text counts as "".
struct CStringKeyTraits {
    static uint64_t hash(const char* key) noexcept { return hashString(key); }
    static bool equal(const char* a, const char* b) noexcept { return std::strcmp(a ? a : "", b ? b : "") == 0; }
};

using StringViewSet = HashSet<std::string_view, StringViewKeyTraits>;
using RefStringSet = HashSet<RefString, RefStringKeyTraits>;
using CStringSet = HashSet<const char*, CStringKeyTraits>;
