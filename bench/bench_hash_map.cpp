// StringHashMap against std::unordered_map<std::string, int>: inserting and
// looking up 100,000 string keys, both maps in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/hash_map.h"

namespace {

constexpr int kKeyCount = 100000;

// Keys shaped like variable and INI names: a prefix and a number.
const std::vector<std::string>& keys() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        out.reserve(kKeyCount);
        // The largest number is 99,999 * 7919 = 791,892,081, which still fits an int. No two
        // products are equal, so each insertion adds a new entry.
        for (int i = 0; i < kKeyCount; ++i) out.push_back("INSTALL_VARIABLE_" + std::to_string(i * 7919));
        return out;
    }();
    return list;
}

void BM_StringHashMap_Insert(benchmark::State& state) {
    // Fetched before the loop, so generating the keys is not timed.
    const auto& k = keys();
    for (auto _ : state) {
        // A new map per iteration, with no space reserved, so growing from empty and freeing the
        // map are both measured. The std::unordered_map benchmark does the same.
        StringHashMap<int> map;
        for (int i = 0; i < kKeyCount; ++i) map.findOrInsert(k[i].c_str(), i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_UnorderedMap_Insert(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state) {
        std::unordered_map<std::string, int> map;
        for (int i = 0; i < kKeyCount; ++i) map.emplace(k[i], i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_StringHashMap_Lookup(benchmark::State& state) {
    const auto& k = keys();
    StringHashMap<int> map;
    // Filled outside the timed loop; only the lookups count.
    for (int i = 0; i < kKeyCount; ++i) map.findOrInsert(k[i].c_str(), i);
    for (auto _ : state) {
        // The values add up to 4,999,950,000, more than 32 bits hold, so this relies on the 64-bit
        // long of 64-bit Linux.
        long sum = 0;
        // The result is dereferenced unchecked, which holds only because every key was inserted
        // above.
        for (const std::string& key : k) sum += *map.get(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_UnorderedMap_Lookup(benchmark::State& state) {
    const auto& k = keys();
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < kKeyCount; ++i) map.emplace(k[i], i);
    for (auto _ : state) {
        long sum = 0;
        // As above, no test against end(): a key missing from the map would be undefined behaviour
        // here.
        for (const std::string& key : k) sum += map.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}

}  // namespace

BENCHMARK(BM_StringHashMap_Insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap_Insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringHashMap_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap_Lookup)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
