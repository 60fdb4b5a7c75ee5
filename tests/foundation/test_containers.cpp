/*
 * Pins down the growth arithmetic and ownership rules of DynArray, AllocVector and SharedHandle,
 * and the order that sortRefStrings produces. Capacity tests run tables of cases whose expected
 * numbers spell out the growth formula. Ownership tests use a shared RefString or an outside
 * counter as a probe: useCount() tells how many slots still hold the string, so a leaked or
 * twice-released element shows as a wrong number. Where an array works on lent storage, that
 * storage is declared first so that it outlives the array.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/containers.h"

// Without exact, a step s and a need n give (n / s + 1) * s, so 1 becomes 100 and 100 becomes 200.
// Doubling competes with the step and the larger result wins: from 1000 to 1001 the step gives
// 1100 and doubling 2000, while from 3 to 7 the step's 100 beats 12. Step 0 leaves doubling alone,
// 3 to 6 to 12, and an empty array then takes the 7 it needs.
TEST(DynArray, GrowthSteps) {
    struct Case {
        const char* label;
        int32_t growStep;
        int32_t start;  // count reached first with exact = true (0: none)
        int32_t n;
        bool exact;
        int32_t expectedCapacity;
    };
    const Case cases[] = {
        {"one element, step 100", 100, 0, 1, false, 100},
        {"exact multiple gets one more step", 100, 0, 100, false, 200},
        {"doubling from 3", 0, 3, 7, false, 12},
        {"doubling from nothing", 0, 0, 7, false, 7},
        {"exact", 100, 0, 7, true, 7},
        {"within capacity", 100, 0, 0, false, 0},
        {"a step past a large capacity doubles it", 100, 1000, 1001, false, 2000},
        {"a step beyond twice the capacity", 100, 3, 7, false, 100},
    };
    for (const Case& c : cases) {
        DynArray<int> array(c.growStep);
        if (c.start > 0) array.resize(c.start, true);
        array.resize(c.n, c.exact);
        EXPECT_EQ(array.capacity(), c.expectedCapacity) << c.label;
        EXPECT_EQ(array.count(), c.n) << c.label;
    }
}

namespace {

// Counts every copy or move of an element into another place.
struct CountedElement {
    static inline int64_t transfers = 0;
    int32_t value = 0;
    CountedElement() = default;
    CountedElement(const CountedElement& other) : value(other.value) { ++transfers; }
    // A move costs the same as a copy here, so the bound holds whichever of the two the array
    // uses.
    CountedElement(CountedElement&& other) noexcept : value(other.value) { ++transfers; }
    CountedElement& operator=(const CountedElement& other) {
        value = other.value;
        ++transfers;
        return *this;
    }
    CountedElement& operator=(CountedElement&& other) noexcept {
        value = other.value;
        ++transfers;
        return *this;
    }
};

}  // namespace

// A long run of appends moves each element a bounded number of times, at
// every growth step: n appends cost O(n) transfers, not O(n^2 / step).
TEST(DynArray, AppendsAreLinearAtEveryStep) {
    for (int32_t step : {100, 16, 1, 0}) {
        // A quadratic cost breaks the limit of 8n at both lengths: with step 100, 4000 appends
        // would move about 4000 * 4000 / 200 = 80000 elements against 32000 allowed. The longer
        // run widens that ratio sixteenfold.
        for (int32_t n : {4000, 64000}) {
            DynArray<CountedElement> array(step);
            // The counter is shared by all elements, so it is zeroed before the appends that are
            // measured.
            CountedElement::transfers = 0;
            for (int32_t i = 0; i < n; ++i) {
                CountedElement element;
                element.value = i;
                array.append(element);
            }
            ASSERT_EQ(array.count(), n);
            EXPECT_EQ(array[n - 1].value, n - 1);
            // Each append passes the element on a few times (arguments, the
            // slot); the growths together move fewer than 2n elements when
            // the capacity doubles, and about n * n / (2 * step) otherwise.
            EXPECT_LE(CountedElement::transfers, int64_t{8} * n) << "step " << step << ", " << n << " appends";
        }
    }
}

// A smaller count does not release the strings behind it. They keep their reference until the slot
// is exposed again or the storage goes away.
TEST(DynArray, ShrinkKeepsDroppedStringsUntilDestroy) {
    DynArray<RefString> array;
    RefString a("a"), b("b"), c("c");
    array.append(a);
    array.append(b);
    array.append(c);
    EXPECT_EQ(b.useCount(), 2);
    array.resize(1);
    EXPECT_EQ(array.count(), 1);
    EXPECT_EQ(b.useCount(), 2);  // still held by the storage
    EXPECT_EQ(c.useCount(), 2);

    // Growing again exposes empty elements, not the dropped ones.
    array.resize(2);
    // Slot 1 is reset on its way back into the count, which drops b from 2 to 1. c sits in slot 2,
    // outside the count, and destroy() has to release it there.
    EXPECT_TRUE(array[1].isNull());
    EXPECT_EQ(b.useCount(), 1);

    array.destroy();
    EXPECT_EQ(a.useCount(), 1);
    EXPECT_EQ(c.useCount(), 1);
    EXPECT_EQ(array.capacity(), 0);
    EXPECT_EQ(array.data(), nullptr);
}

// The span sets the capacity to 4, and the array works in place until it needs a fifth element. It
// then takes storage of its own, and the lent elements stay behind with their values.
TEST(DynArray, LentStorage) {
    RefString lent[4] = {RefString("keep0"), RefString("keep1"), RefString("keep2"), RefString("keep3")};
    {
        DynArray<RefString> array(std::span<RefString>(lent), 100);
        EXPECT_TRUE(array.isBorrowed());
        EXPECT_EQ(array.capacity(), 4);
        array.append(RefString("x"));
        array.append(RefString("y"));
        EXPECT_EQ(array.data(), lent);
        EXPECT_EQ(lent[0], "x");  // appends write into the lent storage

        // Two of these fill slots 2 and 3. The third needs a count of 5, which step 100 turns into
        // a capacity of 100.
        for (int i = 0; i < 3; ++i) array.append(RefString("z"));
        EXPECT_FALSE(array.isBorrowed());
        EXPECT_NE(array.data(), lent);
        EXPECT_EQ(array.capacity(), 100);
        EXPECT_EQ(array[0], "x");
        EXPECT_EQ(array[4], "z");
        // The lent storage is as the array left it before moving away.
        EXPECT_EQ(lent[0], "x");
        EXPECT_EQ(lent[1], "y");
        EXPECT_EQ(lent[2], "z");
        EXPECT_EQ(lent[3], "z");
    }
    // Destroying an array still on lent storage frees nothing.
    int plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        DynArray<int> array(std::span<int>(plain), 100);
        array.resize(2);
        array.destroy();
        EXPECT_FALSE(array.isBorrowed());
        EXPECT_EQ(array.capacity(), 0);
    }
    EXPECT_EQ(plain[7], 8);
}

// insertAt takes an index from 0 to count, and index == count appends. The calls build b, ab, abd
// and abcd; index 7 with a count of 4 changes nothing.
TEST(DynArray, InsertAtAndAssign) {
    DynArray<RefString> array;
    array.insertAt(0, RefString("b"));
    array.insertAt(0, RefString("a"));
    array.insertAt(2, RefString("d"));
    array.insertAt(2, RefString("c"));
    array.insertAt(7, RefString("ignored"));  // outside 0..count
    ASSERT_EQ(array.count(), 4);
    std::string joined;
    for (const RefString& s : array) joined += s.view();
    EXPECT_EQ(joined, "abcd");

    DynArray<RefStringPair> pairs;
    pairs.append({RefString("k1"), RefString("v1")});
    pairs.append({RefString("k2"), RefString()});
    DynArray<RefStringPair> copy;
    // Three old entries against two new ones make assign() shrink the target as well as overwrite
    // it.
    copy.append({RefString("old"), RefString("old")});
    copy.append({RefString("old"), RefString("old")});
    copy.append({RefString("old"), RefString("old")});
    copy.assign(pairs);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_EQ(copy[0].first.data(), pairs[0].first.data());  // shared, not copied
    EXPECT_TRUE(copy[1].second.isNull());

    DynArray<RefStringPair> constructed(pairs);
    EXPECT_EQ(constructed.count(), 2);
    DynArray<RefStringPair> moved(std::move(constructed));
    EXPECT_EQ(moved.count(), 2);
    EXPECT_EQ(constructed.count(), 0);  // NOLINT(bugprone-use-after-move)
}

// Needing 11 from capacity 10, modes 0 and -3 double to 20, -1 gives 15, -2 gives 1.75 times
// rounded down, 17, and -5 gives 1.25 times rounded down, 12. Mode 8 rounds up to a multiple of 8
// and, unlike DynArray's step, leaves an exact multiple alone: 16 stays 16. The need itself comes
// back in the rows with an empty vector, with a need below the capacity (9) and with a need above
// the doubled size (40 against 20).
TEST(AllocVector, GrowCapacityByMode) {
    struct Case {
        int32_t mode;
        int32_t capacity;
        int32_t needed;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 10, 11, 20}, {-3, 10, 11, 20}, {-1, 10, 11, 15}, {-2, 10, 11, 17}, {-5, 10, 11, 12},
        {8, 10, 11, 16}, {8, 10, 16, 16},  {-1, 0, 5, 5},    {-2, 0, 5, 5},    {0, 0, 5, 5},
        {0, 10, 9, 9},   {0, 10, 40, 40},
    };
    for (const Case& c : cases) {
        AllocVector<int> vector(c.mode);
        if (c.capacity > 0) {
            ASSERT_TRUE(vector.reallocate(c.capacity));
        }
        EXPECT_EQ(vector.growCapacity(c.needed, false), c.expected) << "mode " << c.mode << " needed " << c.needed;
        EXPECT_EQ(vector.growCapacity(c.needed, true), c.needed);
    }
    AllocVector<int> huge(0);
    // This asks for 2^30 ints, 4 GiB. Twice that capacity would be 2^31, one more than INT32_MAX,
    // so the result has to be capped.
    ASSERT_TRUE(huge.reallocate(1 << 30));
    EXPECT_EQ(huge.growCapacity((1 << 30) + 1, false), INT32_MAX);  // doubling capped, no overflow
}

namespace {

// level defaults to -1 so that a constructed entry differs from zero-filled memory, which would
// read 0.
struct ComponentVersion {
    RefString name;
    RefString version;
    RefString path;
    int32_t level = -1;
};

}  // namespace

TEST(AllocVector, ResizeInitialisesAndDestroys) {
    AllocVector<ComponentVersion> versions(-1);
    ASSERT_TRUE(versions.resize(2));
    ASSERT_EQ(versions.count(), 2);
    for (const ComponentVersion& v : versions) {
        EXPECT_TRUE(v.name.isNull());
        EXPECT_TRUE(v.path.isNull());
        EXPECT_EQ(v.level, -1);
    }

    RefString name("component");
    versions[0].name = name;
    versions[1].name = name;
    ASSERT_TRUE(versions.resize(40));  // reallocation moves the entries
    EXPECT_EQ(versions[1].name, "component");
    // The local name and two entries make three. More would mean that the old block kept its
    // references, fewer that the move lost one.
    EXPECT_EQ(name.useCount(), 3);
    ASSERT_TRUE(versions.resize(1));  // shrinking destroys the cut entries
    EXPECT_EQ(name.useCount(), 2);
    EXPECT_FALSE(versions.resize(-1));
    EXPECT_FALSE(versions.reallocate(0));  // fewer than count
    // The vector owns this storage, so clear() gives it up along with the entries.
    versions.clear();
    EXPECT_EQ(name.useCount(), 1);
    EXPECT_EQ(versions.capacity(), 0);
}

// clear() destroys the entries but keeps lent storage and its capacity of 2. The third append
// after it no longer fits, and mode 0 doubles the capacity to 4 in storage the vector owns.
TEST(AllocVector, LentStorageIsKeptByClearAndLeftOnGrowth) {
    AllocVectorStorage<RefString, 2> local;
    RefString text("arg");
    {
        AllocVector<RefString> args(local, 0);
        EXPECT_TRUE(args.hasFixedStorage());
        ASSERT_TRUE(args.append(text));
        ASSERT_TRUE(args.append(text));
        EXPECT_EQ(static_cast<void*>(args.data()), static_cast<void*>(local.bytes));
        args.clear();
        EXPECT_EQ(args.count(), 0);
        EXPECT_EQ(args.capacity(), 2);
        EXPECT_TRUE(args.hasFixedStorage());
        EXPECT_EQ(text.useCount(), 1);

        for (int i = 0; i < 3; ++i) ASSERT_TRUE(args.append(text));
        EXPECT_FALSE(args.hasFixedStorage());
        EXPECT_EQ(args.capacity(), 4);
        // text and three entries make four, so the two that left local did not stay alive there.
        // DynArray differs: its lent elements keep their values.
        EXPECT_EQ(text.useCount(), 4);
    }
    EXPECT_EQ(text.useCount(), 1);
}

namespace {

struct Tracked {
    explicit Tracked(int* destroyed) : destroyed(destroyed) {}
    virtual ~Tracked() { ++*destroyed; }
    // Points outside the object, so the count can still be read once the object is gone.
    int* destroyed;
};

struct DerivedTracked : Tracked {
    using Tracked::Tracked;
};

}  // namespace

TEST(SharedHandle, LastHandleDestroysTheObject) {
    int destroyed = 0;
    {
        SharedHandle<Tracked> first(new DerivedTracked(&destroyed));
        EXPECT_EQ(first.useCount(), 1);
        // Copies add one each, release() takes one away and a move hands the reference over, so
        // the count goes 1, 3, 2 and stays 2.
        SharedHandle<Tracked> second = first;
        SharedHandle<Tracked> third;
        third = second;
        EXPECT_EQ(first.useCount(), 3);
        EXPECT_EQ(third.get(), first.get());
        second.release();
        EXPECT_FALSE(second);
        EXPECT_EQ(first.useCount(), 2);
        SharedHandle<Tracked> moved(std::move(third));
        EXPECT_EQ(first.useCount(), 2);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);

    SharedHandle<Tracked> empty;
    empty.release();  // no counter: nothing but a null object
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.useCount(), 0);
    SharedHandle<Tracked> fromNull(nullptr);
    EXPECT_EQ(fromNull.useCount(), 0);

    // make() passes its arguments to the Tracked constructor. reset() destroys that object, which
    // takes destroyed from 1 to 2, and assigning an empty handle destroys the replacement.
    auto made = SharedHandle<Tracked>::make(&destroyed);
    made.reset(new Tracked(&destroyed));
    EXPECT_EQ(destroyed, 2);
    made = SharedHandle<Tracked>();
    EXPECT_EQ(destroyed, 3);
}

TEST(SortRefStrings, SignedByteOrderWithNullFirst) {
    RefString items[] = {RefString("b"), RefString(), RefString("a"), RefString("ab")};
    // Both bounds are inclusive: 0 and 3 cover four items.
    sortRefStrings(items, 0, 3);
    EXPECT_TRUE(items[0].isNull());
    EXPECT_EQ(items[1], "a");
    EXPECT_EQ(items[2], "ab");
    EXPECT_EQ(items[3], "b");

    struct Case {
        const char* smaller;
        const char* larger;
    };
    // Bytes compare as signed char: 0xC3 is -61 and comes before 'A' at 65. The end of a string
    // counts as a 0 byte, so "a\xC3" sorts before its own prefix "a", while "ab" sorts after it.
    const Case cases[] = {{"\xC3", "A"}, {"a\xC3", "a"}, {"", "a"}, {"a", "ab"}, {"\xFF", "\x01"}};
    for (const Case& c : cases) {
        EXPECT_LT(compareRefStringsSigned(RefString(c.smaller), RefString(c.larger)), 0) << c.smaller;
        EXPECT_GT(compareRefStringsSigned(RefString(c.larger), RefString(c.smaller)), 0) << c.smaller;
    }
    EXPECT_LT(compareRefStringsSigned(RefString(), RefString("")), 0);
    EXPECT_EQ(compareRefStringsSigned(RefString(), RefString()), 0);
}

TEST(SortRefStrings, LargeRangesAndSubranges) {
    // Enough elements for the partitioning path, with duplicates and nulls.
    std::vector<RefString> items;
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint32_t value = (seed >> 16) % 300;
        items.push_back(value == 0 ? RefString() : RefString(std::to_string(value).c_str()));
    }
    items.push_back(RefString("\xC3\xA9"));
    sortRefStrings(items.data(), 0, static_cast<int32_t>(items.size()) - 1);
    for (size_t i = 1; i < items.size(); ++i)
        ASSERT_LE(compareRefStringsSigned(items[i - 1], items[i]), 0) << i;
    // The number of nulls is also the index of the first item that is not null. 0xC3 is negative
    // as signed char, so that item comes before the digit strings.
    EXPECT_EQ(items[std::count_if(items.begin(), items.end(), [](const RefString& s) { return s.isNull(); })],
              "\xC3\xA9");

    // Only the given range moves.
    RefString part[] = {RefString("z"), RefString("c"), RefString("b"), RefString("a"), RefString("0")};
    sortRefStrings(part, 1, 3);
    EXPECT_EQ(part[0], "z");
    EXPECT_EQ(part[1], "a");
    EXPECT_EQ(part[3], "c");
    EXPECT_EQ(part[4], "0");
    sortRefStrings(part, 3, 1);  // empty range
    sortRefStrings(nullptr, 0, 5);
}
