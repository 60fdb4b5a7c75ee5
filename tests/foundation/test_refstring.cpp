/*
 * Pins down the behaviour of RefString, a text handle whose copies share one counted block until
 * one of them writes. Two themes run through the tests: a null handle stays distinct from empty
 * text although both compare equal, and a write through one handle must not show in another.
 * Filling a string from outside follows an order: resize to make room, write through mutableData,
 * which leaves the length unknown, then setLength to fix it. Several tests reach full value under
 * a memory checker, since a freed or uninitialised byte need not change the compared text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/refstring.h"

TEST(RefString, ConstructionKeepsNullApartFromEmpty) {
    RefString none;
    EXPECT_TRUE(none.isNull());
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.length(), 0);

    EXPECT_TRUE(RefString(static_cast<const char*>(nullptr)).isNull());
    RefString empty("");
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.length(), 0);

    struct Case {
        const char* label;
        const char* text;
        int32_t length;
        bool isNull;
        const char* expected;
    };
    // The length is an upper limit, not a promise: copying ends at the limit or at the first NUL,
    // so "a\0b" with 3 gives "a". Zero gives empty text, while a negative length or null text
    // gives a null handle.
    const Case cases[] = {
        {"shorter text than the limit", "ab", 5, false, "ab"},
        {"limit cuts", "abcdef", 3, false, "abc"},
        {"zero length", "abc", 0, false, ""},
        {"negative length", "abc", -1, true, ""},
        {"null text", nullptr, 4, true, ""},
        {"stops at NUL", "a\0b", 3, false, "a"},
    };
    for (const Case& c : cases) {
        RefString s = RefString::fromText(c.text, c.length);
        EXPECT_EQ(s.isNull(), c.isNull) << c.label;
        EXPECT_EQ(s, c.expected) << c.label;
        EXPECT_EQ(s.length(), static_cast<int32_t>(std::strlen(c.expected))) << c.label;
    }
}

TEST(RefString, AnEmptyViewWithoutDataMakesAnEmptyText) {
    // A default view has no data pointer: nothing may be copied from it.
    const RefString fromView{std::string_view()};
    EXPECT_FALSE(fromView.isNull());
    EXPECT_EQ(fromView.length(), 0);
    EXPECT_STREQ(fromView.c_str(), "");
}

TEST(RefString, NullAndEmptySurviveCopyAssignAndCompare) {
    const RefString none;
    const RefString empty("");
    for (const RefString* source : {&none, &empty}) {
        RefString copied(*source);
        // Starts with text so that assigning a null source has to drop the old content.
        RefString assigned("x");
        assigned = *source;
        // The moves take from throwaway copies, because none and empty are still needed as sources
        // and for the comparisons after the loop.
        RefString moveSource(*source);
        RefString moved(std::move(moveSource));
        RefString moveAssigned("y");
        RefString moveSource2(*source);
        moveAssigned = std::move(moveSource2);
        for (const RefString* result : {&copied, &assigned, &moved, &moveAssigned}) {
            EXPECT_EQ(result->isNull(), source->isNull());
            EXPECT_EQ(*result, "");
        }
    }
    // Both read as "" and compare equal; only isNull tells them apart.
    EXPECT_EQ(none, empty);
    EXPECT_EQ(none, "");
    EXPECT_EQ(none, static_cast<const char*>(nullptr));
    EXPECT_FALSE(none < empty);
    EXPECT_LT(RefString("a"), RefString("b"));

    RefString s("abc");
    // The cast makes the argument a const char*, so assignment from C text is what gets tested;
    // there null makes the handle null and "" does not.
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.isNull());
    s = "";
    EXPECT_FALSE(s.isNull());
}

TEST(RefString, CopiesShareUntilWritten) {
    RefString original("hello");
    RefString copy = original;
    EXPECT_EQ(original.data(), copy.data());
    EXPECT_EQ(original.useCount(), 2);

    copy.append(" world");
    EXPECT_EQ(original, "hello");
    EXPECT_EQ(copy, "hello world");
    EXPECT_EQ(original.useCount(), 1);

    // Writing through mutableData on a shared string leaves the other holder alone.
    RefString third = original;
    // mutableData gives this handle its own block before returning, hence the address differs from
    // original's. "jel" and its NUL take 4 bytes and fit the room of "hello".
    char* text = third.mutableData();
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, original.data());
    std::strcpy(text, "jel");  // shorter: the length is recounted
    EXPECT_EQ(third.length(), 3);
    EXPECT_EQ(third, "jel");
    EXPECT_EQ(original, "hello");

    // Every other write un-shares as well.
    RefString a("abc");
    RefString b = a;
    b.resize(1, ' ');
    RefString c = a;
    c.assign("other");
    RefString d = a;
    d.appendN("xyz", 2);
    EXPECT_EQ(a, "abc");
    EXPECT_EQ(b, "a");
    EXPECT_EQ(c, "other");
    EXPECT_EQ(d, "abcxy");
    // Three copies were made from a and each moved to its own block when written, so the count is
    // back to 1.
    EXPECT_EQ(a.useCount(), 1);
}

TEST(RefString, AssignAndAppend) {
    RefString s("abc");
    const char* own = s.data();
    // The source is the string's own block. Releasing the old text before reading the new one
    // would read freed memory; the unchanged address shows that the block is kept.
    s.assign(own);
    EXPECT_EQ(s.data(), own);
    EXPECT_EQ(s, "abc");

    // A suffix of the string's own text.
    s.assign("hello world");
    // Offset 6 points at "world" inside the block being replaced, so the text must be taken before
    // that block is given up or overwritten.
    s.assign(s.data() + 6);
    EXPECT_EQ(s, "world");

    RefString none;
    // Appending null text or zero characters leaves a null handle null, whereas appending "" turns
    // it into empty text.
    none.append(static_cast<const char*>(nullptr));
    EXPECT_TRUE(none.isNull());
    none.appendN("abc", 0);
    EXPECT_TRUE(none.isNull());
    none.append("");
    EXPECT_FALSE(none.isNull());
    EXPECT_EQ(none, "");

    RefString t("ab");
    t.appendN("cdef", 2).append("!");
    EXPECT_EQ(t, "abcd!");
    EXPECT_EQ(t.length(), 5);
    // As with fromText, the count is a limit and the NUL ends the copy, so "x" is added and "y" is
    // not.
    t.appendN("x\0y", 3);
    EXPECT_EQ(t, "abcd!x");
}

TEST(RefString, AppendToItselfIsSafe) {
    RefString s("abc");
    s.append(s);
    EXPECT_EQ(s, "abcabc");
    s.append(s.c_str());
    EXPECT_EQ(s, "abcabcabcabc");
    // The text is 12 characters long here, so offset 9 is its last "abc" and two characters of it
    // make 14. Growth may move the block, so the source has to stay readable until it is copied.
    s.appendN(s.data() + 9, 2);
    EXPECT_EQ(s, "abcabcabcabcab");

    RefString shared("xy");
    RefString other = shared;
    // Source and target are the same block, and another handle holds it too; un-sharing must keep
    // the old text for both the append and other.
    shared.append(shared);
    EXPECT_EQ(shared, "xyxy");
    EXPECT_EQ(other, "xy");
}

TEST(RefString, Resize) {
    struct Case {
        const char* label;
        const char* start;  // null: a null handle
        int32_t n;
        char fill;
        bool isNull;
        const char* expected;
    };
    // Zero gives a null handle here, unlike fromText, where it gives empty text. The fill
    // character matters just for added positions, so the row with the same length keeps "abc"
    // despite the '-'.
    const Case cases[] = {
        {"grow with blanks", "ab", 5, ' ', false, "ab   "},
        {"to zero releases", "ab", 0, ' ', true, ""},
        {"negative releases", "ab", -3, ' ', true, ""},
        {"shrink", "abc", 1, ' ', false, "a"},
        {"same length", "abc", 3, '-', false, "abc"},
        {"null grows", nullptr, 3, 'z', false, "zzz"},
    };
    for (const Case& c : cases) {
        RefString s(c.start);
        s.resize(c.n, c.fill);
        EXPECT_EQ(s.isNull(), c.isNull) << c.label;
        EXPECT_EQ(s, c.expected) << c.label;
    }

    // Growth with NUL leaves room for the caller; the length is the new size.
    RefString room("ab");
    room.resize(6, '\0');
    EXPECT_EQ(room.length(), 6);
    EXPECT_EQ(std::strlen(room.c_str()), 2u);
}

TEST(RefString, FillFromOutsideSource) {
    // The usual way: resize with NUL, write through mutableData, then setLength.
    RefString s;
    s.resize(16, '\0');
    // From here the length counts as unknown, because the caller may write any text into the
    // buffer.
    char* text = s.mutableData();
    std::strcpy(text, "abcdef");
    EXPECT_EQ(s.length(), 6);  // recounted while the length is unknown
    s.setLength(-1);
    EXPECT_EQ(s.length(), 6);
    s.setLength(2);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(s.length(), 2);

    // Only a length left unknown by mutableData is recounted; a known one stays.
    RefString known("ab");
    known.resize(6, '\0');
    // After resize the length is known to be 6, so -1 changes nothing although the first NUL is at
    // 2. Once mutableData has made it unknown, the same call counts up to that NUL and gives 2.
    known.setLength(-1);
    EXPECT_EQ(known.length(), 6);
    known.mutableData();
    known.setLength(-1);
    EXPECT_EQ(known.length(), 2);

    RefString cut("abcdef");
    cut.mutableData();
    // A length of zero releases the text, as resize does, so the result is null and not "".
    cut.setLength(0);
    EXPECT_TRUE(cut.isNull());

    RefString none;
    EXPECT_EQ(none.mutableData(), nullptr);
    none.setLength(3);
    EXPECT_TRUE(none.isNull());

    // setLength never cuts a text another handle still sees.
    RefString mine("abcdef");
    RefString theirs = mine;
    // Cutting means writing a terminator into the block, so mine needs its own copy first.
    mine.setLength(3);
    EXPECT_EQ(mine, "abc");
    EXPECT_EQ(theirs, "abcdef");
}

TEST(RefString, ReleaseFreesTheLastHolder) {
    // The sanitizer's leak check and use-after-free detection watch these.
    RefString a("text");
    RefString b = a;
    a.release();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(b, "text");
    EXPECT_EQ(b.useCount(), 1);
    b.release();
    // A second release acts on a handle that is already null and must not lower a count again.
    b.release();
    EXPECT_TRUE(b.isNull());
}

TEST(RefString, CountsAreAtomicAcrossThreads) {
    RefString shared("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing by value gives each thread its own handle on the one block. The 4 threads make
        // 80000 copies in all, and a lost update to the count would leave it off 1 after the joins
        // or free the text early.
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                RefString copy = shared;
                RefString another(copy);
                (void)another;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared.useCount(), 1);
    EXPECT_EQ(shared, "shared text");
}

TEST(RefStringPair, MembersAreIndependentStrings) {
    RefStringPair pair{RefString("key"), RefString()};
    RefStringPair copy = pair;
    // Writing to one member of the copy leaves the original pair as it was, while the untouched
    // first member still shares its block.
    copy.second = "value";
    EXPECT_TRUE(pair.second.isNull());
    EXPECT_EQ(copy.first.data(), pair.first.data());
    RefStringToken token{RefString("word"), 4};
    EXPECT_EQ(token.text.length(), token.length);
}

TEST(RefString, CopyOnWriteKeepsBytesPastAnEmbeddedNul) {
    // A shared block whose length runs past a NUL (growth with NUL leaves
    // one): the writer's own copy takes every byte of the length, so no
    // byte of it is left uninitialised.
    const std::string expected("ab\0\0\0\0", 6);
    struct Case {
        const char* label;
        void (*write)(RefString&);
        std::string expected;
    } cases[] = {
        {"append", [](RefString& s) { s.append("x"); }, expected + "x"},
        {"appendN", [](RefString& s) { s.appendN("yz", 2); }, expected + "yz"},
        {"resize larger", [](RefString& s) { s.resize(8, '-'); }, expected + "--"},
        {"resize smaller", [](RefString& s) { s.resize(4, '-'); }, std::string("ab\0\0", 4)},
    };
    for (const Case& c : cases) {
        RefString original("ab");
        original.resize(6, '\0');
        RefString copy(original);
        // Confirms that the block is shared; with a single holder the write would not go through
        // the copying path under test.
        ASSERT_EQ(copy.useCount(), 2);
        c.write(copy);
        // view() covers the whole length, whereas a comparison as C text would end after "ab" and
        // miss the bytes behind it.
        EXPECT_EQ(copy.view(), c.expected) << c.label;
        EXPECT_EQ(original.view(), expected) << c.label << ": the other holder's text changed";
    }
}

TEST(RefString, ShrinkingASoleOwnedBufferTerminatesIt) {
    RefString s("hello world");
    // A sole holder can keep its block, so the terminator has to be written at index 5; otherwise
    // strlen would run on into " world". The shared case below must copy instead, so that other
    // keeps all 11 characters.
    s.resizeBuffer(5, true);
    EXPECT_EQ(std::strlen(s.c_str()), 5u) << "the text must end inside its buffer";
    EXPECT_EQ(s.view(), "hello");
    RefString shared("hello world");
    RefString other(shared);
    shared.resizeBuffer(5, true);
    EXPECT_EQ(shared.view(), "hello");
    EXPECT_EQ(other.view(), "hello world");
}
