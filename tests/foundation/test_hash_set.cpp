// The hash sets: uniqueness rules, key equality of each key kind, growth and
// lookups after displacement.
#include "foundation/hash_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RefStringSet, UniqueInsertComparesTexts) {
    RefStringSet set;
    EXPECT_TRUE(set.insert(RefString("alpha")));
    // Same text in a different block: nothing is inserted.
    const RefString other("alpha");
    EXPECT_FALSE(set.insert(other));
    EXPECT_EQ(set.size(), 1u);
    // Without unique, duplicates are stored.
    EXPECT_TRUE(set.insert(other, false));
    EXPECT_EQ(set.size(), 2u);

    // The set holds a reference of every stored key.
    const RefString shared("beta");
    set.insert(shared);
    // Two holders are expected: the local handle `shared` and the key stored by the insert above.
    EXPECT_EQ(shared.useCount(), 2);

    // Null keys equal each other, not "".
    EXPECT_TRUE(set.insert(RefString()));
    EXPECT_FALSE(set.insert(RefString()));
    EXPECT_TRUE(set.insert(RefString("")));
    EXPECT_NE(set.find(RefString()), set.find(RefString("")));
    // find() answers with a bucket index, so bucketCount(), one past the last index, is the value
    // for an absent key.
    EXPECT_EQ(set.find(RefString("gamma")), set.bucketCount());
}

TEST(StringViewSet, FindsByTextAndAnswersBucketCountWhenAbsent) {
    StringViewSet set;
    const std::string storage = "one two three";
    const std::string_view text(storage);
    set.insert(text.substr(0, 3));
    set.insert(text.substr(4, 3));
    EXPECT_NE(set.find("one"), set.bucketCount());
    EXPECT_NE(set.find("two"), set.bucketCount());
    EXPECT_EQ(set.find("three"), set.bucketCount());
    // A prefix of the stored "one" must not match, so length counts as well as the leading
    // characters.
    EXPECT_EQ(set.find("on"), set.bucketCount());
    EXPECT_EQ(set.bucketCount(), 16u);

    // Empty views.
    EXPECT_TRUE(set.insert(std::string_view()));
    EXPECT_FALSE(set.insert(std::string_view("")));
    // Comparison ends at the first NUL: a view that starts with one equals the empty view, and
    // "ab\0c" equals "ab\0d" because both end after "ab".
    EXPECT_TRUE(StringViewKeyTraits::equal(std::string_view(), std::string_view("\0x", 2)));
    EXPECT_TRUE(StringViewKeyTraits::equal(std::string_view("ab\0c", 4), std::string_view("ab\0d", 4)));
    EXPECT_FALSE(StringViewKeyTraits::equal("abc", "abd"));
}

TEST(CStringSet, GrowsAndKeepsEveryKeyFindable) {
    std::vector<std::string> names;
    // Filled before the first insert, since a growing vector may move its strings and invalidate
    // earlier c_str() pointers.
    for (int i = 0; i < 500; ++i) names.push_back("override" + std::to_string(i));
    CStringSet set;
    for (const std::string& name : names) EXPECT_TRUE(set.insert(name.c_str()));
    for (const std::string& name : names) EXPECT_FALSE(set.insert(name.c_str()));
    EXPECT_EQ(set.size(), 500u);
    EXPECT_EQ(set.bucketCount(), 1024u);  // 13/16 -> 32, ... 410/512 > 0.8 -> 1024
    // The mask works as a modulo because the bucket count is a power of two.
    const uint32_t mask = set.bucketCount() - 1;
    uint32_t seen = 0;
    for (const auto& bucket : set) {
        const uint32_t slot = static_cast<uint32_t>(&bucket - &set.bucket(0));
        // Masking the difference handles wrap-around: with 1024 buckets, home 1022 and slot 1 give
        // (1 - 1022) & 1023 = 3, a distance of three.
        EXPECT_LT((slot - (hashString(bucket.key) & mask)) & mask, set.neighbourhood());
        EXPECT_EQ(set.find(bucket.key), slot);
        ++seen;
    }
    EXPECT_EQ(seen, 500u);
    const std::string copy = "override7";
    // `copy` has its own address, so it can be found only by comparing text.
    EXPECT_TRUE(set.contains(copy.c_str()));
    EXPECT_FALSE(set.contains("override500"));
}

}  // namespace
