// StringHashMap and IntHashMap: bucket order, growth, displacement, backward
// shift, shrink and reset, plus a differential run against std::unordered_map.
#include "foundation/hash_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/refstring.h"

namespace {

template <typename Map>
std::vector<std::string> keysInOrder(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.emplace_back(entry.keyView());
    return keys;
}

// Sends every key to the home slot given by its first byte (mod the bucket
// count), so tests can place collisions exactly.
struct FirstByteHash {
    uint32_t operator()(std::string_view key) const noexcept {
        return key.empty() ? 0u : static_cast<unsigned char>(key[0]);
    }
};

// Few distinct hashes: forces long collision runs and displacement.
struct WeakHash {
    uint32_t operator()(std::string_view key) const noexcept { return hashBytes(key.data(), key.size()) % 7u; }
};

TEST(StringHashMap, IteratesInBucketOrder) {
    StringHashMap<int> map;
    map["a"] = 1;
    map["b"] = 2;
    map["c"] = 3;
    EXPECT_EQ(keysInOrder(map), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(map.bucketCount(), 16u);
    for (const auto& e : map) EXPECT_EQ(e.hash(), hashString(e.key()));
}

// Every entry lies less than `neighbourhood` slots after its home, the size
// matches the occupied buckets, and every entry is found where it lies.
template <typename V, class Hash>
void expectInvariant(const StringHashMap<V, Hash>& map) {
    const uint32_t mask = map.bucketCount() - 1;
    uint32_t occupied = 0;
    for (uint32_t slot = 0; slot < map.bucketCount(); ++slot) {
        const auto& e = map.bucket(slot);
        if (e.isEmpty()) continue;
        ++occupied;
        const uint32_t home = Hash{}(e.keyView()) & mask;
        ASSERT_EQ(e.hash(), Hash{}(e.keyView()));
        ASSERT_LT((slot - home) & mask, map.neighbourhood()) << "key " << e.key() << " at " << slot;
        ASSERT_EQ(map.find(e.key()), slot);
    }
    ASSERT_EQ(occupied, map.size());
}

TEST(StringHashMap, GrowsOnTheFourteenthInsertAndBeforeTheLookup) {
    StringHashMap<int> map;
    for (int i = 0; i < 13; ++i) map["k" + std::to_string(i)] = i;
    EXPECT_EQ(map.bucketCount(), 16u);  // 12/16 before the 13th insert is not above 0.8
    map["k13"] = 13;
    EXPECT_EQ(map.bucketCount(), 32u);  // 13/16 before the 14th is
    expectInvariant(map);

    // The growth check runs before the key is looked for.
    StringHashMap<int> again;
    for (int i = 0; i < 13; ++i) again["k" + std::to_string(i)] = i;
    const uint32_t slot = again.findOrInsert("k0", 99);
    EXPECT_EQ(again.bucketCount(), 32u);
    EXPECT_EQ(again.size(), 13u);
    EXPECT_EQ(again.bucket(slot).value(), 0);
}

TEST(StringHashMap, FindOrInsertKeepsAnExistingValueAndSubscriptInsertsTheEmptyValue) {
    StringHashMap<RefString> map;
    const uint32_t first = map.findOrInsert("name", RefString("one"));
    const uint32_t second = map.findOrInsert("name", RefString("two"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(map.bucket(first).value(), "one");
    EXPECT_EQ(map.size(), 1u);

    RefString& fresh = map["missing"];
    EXPECT_TRUE(fresh.isNull());
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.find("absent"), StringHashMap<RefString>::npos);
    EXPECT_EQ(map.get("absent"), nullptr);

    // The empty key is a key like any other; a null text is the empty key.
    map[""] = RefString("empty");
    EXPECT_EQ(*map.get(static_cast<const char*>(nullptr)), "empty");
    // A view is cut at its first NUL, like the stored text.
    EXPECT_EQ(*map.get(std::string_view("name\0tail", 9)), "one");
}

TEST(StringHashMap, FiveKeysOfOneHomeWidenTheNeighbourhood) {
    StringHashMap<int, FirstByteHash> map;
    const char* keys[] = {"\x05" "a", "\x05" "b", "\x05" "c", "\x05" "d", "\x05" "e"};
    for (int i = 0; i < 5; ++i) map[keys[i]] = i;
    EXPECT_EQ(map.neighbourhood(), 8u);
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(map.get(keys[i]), nullptr);
        EXPECT_EQ(*map.get(keys[i]), i);
        EXPECT_EQ(map.find(keys[i]), 5u + i);
    }
}

TEST(StringHashMap, NeighbourhoodOf32AtHalfLoadDoublesTheTable) {
    // One home for every key: nothing can ever move, so each run longer than
    // the neighbourhood widens it, until at 32 with 32 of 64 buckets in use
    // the 33rd insert doubles the table instead (and then widens it to 36).
    StringHashMap<int, FirstByteHash> map;
    for (int i = 0; i < 32; ++i) map["k" + std::to_string(i)] = i;
    EXPECT_EQ(map.bucketCount(), 64u);
    EXPECT_EQ(map.neighbourhood(), 32u);
    map["k32"] = 32;
    EXPECT_EQ(map.bucketCount(), 128u);
    EXPECT_EQ(map.neighbourhood(), 36u);
    expectInvariant(map);
}

TEST(StringHashMap, DisplacementMovesTheFarthestMovableEntry) {
    StringHashMap<int, FirstByteHash> map;
    map["\x06" "A"] = 1;  // slot 6
    map["\x06" "B"] = 2;  // slot 7
    map["\x07" "C"] = 3;  // slot 8
    map["\x09" "D"] = 4;  // slot 9
    // The free slot 10 lies 4 after home 6: C (home 7) moves there and E
    // takes its place.
    map["\x06" "E"] = 5;
    EXPECT_EQ(map.neighbourhood(), 4u);
    EXPECT_EQ(keysInOrder(map), (std::vector<std::string>{"\x06" "A", "\x06" "B", "\x06" "E", "\x09" "D",
                                                           "\x07" "C"}));
    expectInvariant(map);
}

TEST(StringHashMap, EraseShiftsLaterEntriesBack) {
    StringHashMap<int, FirstByteHash> map;
    map["\x03" "x"] = 1;  // slot 3
    map["\x03" "y"] = 2;  // slot 4
    map["\x03" "z"] = 3;  // slot 5
    map["\x05" "w"] = 4;  // slot 6 (home 5): not moved into 5 before z, which is
    EXPECT_TRUE(map.erase("\x03" "y"));
    EXPECT_FALSE(map.erase("\x03" "y"));
    EXPECT_EQ(map.find("\x03" "z"), 4u);
    EXPECT_EQ(map.find("\x05" "w"), 5u);
    EXPECT_EQ(map.size(), 3u);
    expectInvariant(map);

    // Wrapping: entries of home 15 at slots 15 and 0.
    StringHashMap<int, FirstByteHash> wrap;
    wrap["\x0f" "p"] = 1;
    wrap["\x0f" "q"] = 2;
    wrap["\x0f" "r"] = 3;
    EXPECT_EQ(wrap.find("\x0f" "q"), 0u);
    EXPECT_TRUE(wrap.erase("\x0f" "p"));
    EXPECT_EQ(wrap.find("\x0f" "q"), 15u);
    EXPECT_EQ(wrap.find("\x0f" "r"), 0u);
    expectInvariant(wrap);
}

TEST(StringHashMap, ShrinksOnlyWhileHalfTheBucketsHoldTenEntries) {
    StringHashMap<int> map;
    for (int i = 0; i < 14; ++i) map["k" + std::to_string(i)] = i;
    ASSERT_EQ(map.bucketCount(), 32u);
    for (int i = 0; i < 6; ++i) map.erase("k" + std::to_string(i));
    EXPECT_EQ(map.bucketCount(), 32u);  // 8/32 is not below 0.25
    map.erase("k6");
    EXPECT_EQ(map.bucketCount(), 16u);  // 7/32 is, and 16 x 0.8 >= 10
    expectInvariant(map);
    for (int i = 7; i < 14; ++i) map.erase("k" + std::to_string(i));
    EXPECT_EQ(map.bucketCount(), 16u);  // 8 x 0.8 < 10: never 8 buckets
    EXPECT_TRUE(map.empty());
}

TEST(StringHashMap, ResetGivesSixteenEmptyBuckets) {
    StringHashMap<RefString> map;
    for (int i = 0; i < 100; ++i) map["k" + std::to_string(i)] = RefString("v");
    map.reset();
    EXPECT_EQ(map.bucketCount(), 16u);
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.begin(), map.end());
    map["a"] = RefString("1");
    EXPECT_EQ(*map.get("a"), "1");
}

TEST(StringHashMap, CopiesKeepTheOrderAndMovesLeaveAUsableMap) {
    StringHashMap<RefString> map;
    for (int i = 0; i < 40; ++i) map["key" + std::to_string(i)] = RefString(std::to_string(i));
    StringHashMap<RefString> copy(map);
    EXPECT_EQ(keysInOrder(copy), keysInOrder(map));
    copy["key0"] = RefString("changed");
    EXPECT_EQ(*map.get("key0"), "0");

    StringHashMap<RefString> moved(std::move(map));
    EXPECT_EQ(moved.size(), 40u);
    EXPECT_EQ(map.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from maps stay usable
    EXPECT_FALSE(map.contains("key1"));
    EXPECT_FALSE(map.erase("key1"));
    map["again"] = RefString("x");
    EXPECT_EQ(*map.get("again"), "x");
}

// A long random run of inserts, assignments and erases, mirrored in
// std::unordered_map; weak hashes force collision runs, displacement,
// neighbourhood growth and wrapping shifts.
template <class Hash>
void runDifferential(uint32_t seed, int steps, int keySpace) {
    std::mt19937 random(seed);
    StringHashMap<int, Hash> map;
    std::unordered_map<std::string, int> reference;
    for (int step = 0; step < steps; ++step) {
        const std::string key = "key" + std::to_string(random() % keySpace);
        switch (random() % 4) {
            case 0: {
                const int value = static_cast<int>(random() % 1000);
                const uint32_t slot = map.findOrInsert(key, value);
                reference.try_emplace(key, value);
                ASSERT_EQ(map.bucket(slot).value(), reference[key]);
                break;
            }
            case 1:
                map[key] = step;
                reference[key] = step;
                break;
            default:
                // Erase-heavy phases alternate with insert-heavy ones so the
                // table grows and shrinks repeatedly.
                if ((step / 2000) % 2 == 1 || random() % 2 == 0) {
                    ASSERT_EQ(map.erase(key), reference.erase(key) == 1) << key;
                }
                break;
        }
        ASSERT_EQ(map.size(), reference.size());
        if (step % 97 == 0) expectInvariant(map);
    }
    expectInvariant(map);
    for (const auto& [key, value] : reference) {
        const int* found = map.get(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value);
    }
}

TEST(StringHashMap, MatchesUnorderedMapOverALongRandomRun) {
    runDifferential<StringKeyHash>(1, 30000, 3000);
    runDifferential<WeakHash>(2, 20000, 300);
    runDifferential<FirstByteHash>(3, 5000, 40);  // every key has home 'k' & mask
}

TEST(IntHashMap, InsertsFindsAndGrows) {
    IntHashMap<RefString> map;
    for (int32_t id = -20; id < 20; ++id) map.findOrInsert(id * 1000, RefString(std::to_string(id)));
    EXPECT_EQ(map.size(), 40u);
    EXPECT_EQ(map.bucketCount(), 64u);
    map.findOrInsert(0, RefString("other"));
    EXPECT_EQ(*map.get(0), "0");
    EXPECT_EQ(*map.get(-20000), "-20");
    EXPECT_EQ(map.find(7), IntHashMap<RefString>::npos);
    EXPECT_TRUE(map[7].isNull());
    uint32_t seen = 0;
    for (const auto& e : map) {
        EXPECT_EQ(map.find(e.id), static_cast<uint32_t>(&e - &map.bucket(0)));
        ++seen;
    }
    EXPECT_EQ(seen, 41u);
}

}  // namespace
