/*
 * Checks that an ErrorChain keeps its links, codes and text right while it is built, wrapped,
 * copied, shared and released. The tests build chains whose newest link is the head, then compare
 * records, codes and reference counts, or the text from errorToString, errorToStringN,
 * formatErrorChain and formatErrorLines. Chains can share records by reference count, and
 * wrapError empties the cause it is given, so a cause's code has to be read before the wrap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/errors.h"

namespace {

std::string toText(const ErrorChain& chain) {
    RefString text;
    errorToString(text, chain);
    return text.str();
}

int32_t chainLength(const ErrorChain& chain) {
    int32_t links = 0;
    for (const ErrorRecord* link = chain.head(); link; link = link->next) ++links;
    return links;
}

// "[unpackAndParseXML] -1: Failed parsing the installation file! | [ParseFileStrict] 2"
ErrorChain twoLinkChain() {
    // wrapError moves the record out of root, so the returned chain is the only holder and its
    // head has the refcount of 1 that later tests rely on.
    ErrorChain root;
    makeError(root, "ParseFileStrict", 2, nullptr);
    ErrorChain head;
    wrapError(head, root, "unpackAndParseXML", -1, "Failed parsing the installation file!");
    return head;
}

}  // namespace

TEST(ErrorChain, SmokeFormatsOneLine) {
    ErrorChain root;
    makeError(root, "ParseFileStrict", 2, nullptr);
    ErrorChain head;
    wrapError(head, root, "unpackAndParseXML", -1, "Failed parsing the installation file!");
    EXPECT_TRUE(root.empty());
    RefString text;
    errorToString(text, head);
    EXPECT_EQ(text, "[unpackAndParseXML] -1: Failed parsing the installation file! | [ParseFileStrict] 2");
}

TEST(ErrorChain, LinkTextByContextAndMessage) {
    struct Case {
        const char* label;
        const char* context;
        int32_t code;
        const char* message;  // null: no format
        const char* expected;
    };
    // Null and empty messages both drop the colon, and a null context drops the brackets: code 7
    // with neither gives just "7".
    const Case cases[] = {
        {"context and message", "ReadBuffer", 5, "short read", "[ReadBuffer] 5: short read"},
        {"no context", nullptr, -1, "cannot open", "-1: cannot open"},
        {"no context, no message", nullptr, 7, nullptr, "7"},
        {"empty message", "createPathImpl", 17, "", "[createPathImpl] 17"},
    };
    for (const Case& c : cases) {
        ErrorChain chain;
        makeError(chain, c.context, c.code, c.message);
        EXPECT_EQ(toText(chain), c.expected) << c.label;
    }
    ErrorChain formatted;
    makeError(formatted, "ctx", 2, "%s at %d", "entry", 12);
    EXPECT_EQ(toText(formatted), "[ctx] 2: entry at 12");
    EXPECT_EQ(toText(ErrorChain()), "No error");
}

TEST(ErrorChain, MessageIsCutAt510Characters) {
    std::string longText(600, 'x');
    // Index 509 is the 510th character and index 510 the 511th, so a result ending in 'y' is cut
    // exactly at the limit; one character more would end in 'z'.
    longText[509] = 'y';
    longText[510] = 'z';
    ErrorChain viaMake;
    makeError(viaMake, "ctx", -1, "%s", longText.c_str());
    ErrorChain viaSet;
    setError(viaSet, "ctx", -1, "%s", longText.c_str());
    for (const ErrorChain* chain : {&viaMake, &viaSet}) {
        std::string message = chain->head()->message;
        EXPECT_EQ(message.size(), 510u);
        EXPECT_EQ(message.back(), 'y');
    }
}

TEST(ErrorChain, WrapMovesTheCauseUnderTheNewHead) {
    ErrorChain cause;
    makeError(cause, "inner", 3, "root cause");
    const ErrorRecord* oldHead = cause.head();
    ErrorChain out;
    // Arguments are evaluated before wrapError runs, so code 3 is read while cause still holds its
    // record.
    wrapError(out, cause, "outer", getErrorCode(cause, 0), "layered");
    EXPECT_TRUE(cause.empty());
    EXPECT_EQ(out.head()->next, oldHead);
    EXPECT_EQ(getErrorCode(out, 0), 3);
    EXPECT_EQ(getErrorCode(out, 1), 3);
    EXPECT_EQ(toText(out), "[outer] 3: layered | [inner] 3: root cause");
    // Releasing the head frees both links (the sanitizer reports a leak otherwise).
    clearError(out);
    EXPECT_TRUE(out.empty());
}

TEST(ErrorChain, PushPrependsAndCodesFollowDepth) {
    ErrorChain chain;
    EXPECT_EQ(getErrorCode(chain, 0), 0);
    pushError(chain, "a", 1, nullptr);
    pushError(chain, "b", 2, nullptr);
    pushError(chain, "c", 3, nullptr);
    EXPECT_EQ(chainLength(chain), 3);
    EXPECT_EQ(getErrorCode(chain, 0), 3);
    // Depth 0 is the last push, so codes pushed as 1, 2, 3 read back as 3 at depth 0 and 1 at
    // depth 2. A depth outside the chain gives 0.
    EXPECT_EQ(getErrorCode(chain, 2), 1);
    EXPECT_EQ(getErrorCode(chain, 3), 0);  // beyond the root
    EXPECT_EQ(getErrorCode(chain, -1), 0);
}

TEST(ErrorChain, CopyPrependsCopiesInOrder) {
    ErrorChain source = twoLinkChain();
    ErrorChain destination;
    makeError(destination, "old", 9, "kept");
    copyErrorChain(destination, source);
    EXPECT_EQ(chainLength(destination), 3);
    EXPECT_EQ(toText(destination),
              "[unpackAndParseXML] -1: Failed parsing the installation file! | [ParseFileStrict] 2 | [old] 9: kept");
    // The copies are new records; the source is untouched.
    EXPECT_NE(destination.head(), source.head());
    EXPECT_EQ(chainLength(source), 2);
    // Sharing the source's records instead of copying them would raise this count to 2.
    EXPECT_EQ(source.head()->refcount, 1);

    ErrorChain unchanged;
    makeError(unchanged, "only", 1, nullptr);
    const ErrorRecord* before = unchanged.head();
    copyErrorChain(unchanged, ErrorChain());
    EXPECT_EQ(unchanged.head(), before);
    EXPECT_EQ(chainLength(unchanged), 1);
}

TEST(ErrorChain, SharedChainSurvivesOneRelease) {
    ErrorChain first = twoLinkChain();
    {
        ErrorChain second = first;
        EXPECT_EQ(first.head()->refcount, 2);
    }
    EXPECT_EQ(first.head()->refcount, 1);
    EXPECT_EQ(chainLength(first), 2);
    EXPECT_EQ(getErrorCode(first, 1), 2);

    // A shared cause stays alive for its other holder when the wrapper goes.
    ErrorChain cause;
    makeError(cause, "inner", 4, nullptr);
    // keep and cause share the inner record, count 2. wrapError passes cause's hold to the
    // wrapper, so clearing the wrapper lowers the count to 1.
    ErrorChain keep = cause;
    ErrorChain wrapper;
    wrapError(wrapper, cause, "outer", -1, nullptr);
    clearError(wrapper);
    EXPECT_EQ(keep.head()->refcount, 1);
    EXPECT_EQ(getErrorCode(keep), 4);
}

TEST(ErrorChain, VeryLongChainReleasesWithoutRecursion) {
    ErrorChain chain;
    // The last push, code 100000, is the head, and the root at depth 99999 has code 1. A release
    // that called itself once per link could exhaust the stack at this length.
    for (int i = 0; i < 100000; ++i) pushError(chain, "link", i + 1, nullptr);
    EXPECT_EQ(getErrorCode(chain, 0), 100000);
    EXPECT_EQ(getErrorCode(chain, 99999), 1);
    ErrorChain copy;
    copyErrorChain(copy, chain);
    clearError(chain);
    clearError(copy);
    EXPECT_TRUE(chain.empty());
}

TEST(ErrorChain, CauseLimit) {
    ErrorChain chain;
    pushError(chain, nullptr, 1, nullptr);
    pushError(chain, nullptr, 2, nullptr);
    pushError(chain, nullptr, 3, nullptr);
    struct Case {
        int32_t limit;
        const char* expected;
    };
    // The limit counts causes below the head, not links: 1 shows two links. A negative limit gives
    // an empty but non-null text, and 5 simply shows all three.
    const Case cases[] = {{-1, ""}, {0, "3"}, {1, "3 | 2"}, {2, "3 | 2 | 1"}, {5, "3 | 2 | 1"}};
    for (const Case& c : cases) {
        RefString text;
        errorToStringN(text, chain, c.limit);
        EXPECT_EQ(text, c.expected) << c.limit;
        EXPECT_FALSE(text.isNull()) << c.limit;
    }
}

TEST(ErrorChain, LongChainTextGrowsPastLocalStorage) {
    ErrorChain chain;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        pushError(chain, "context", i, "message %d", i);
        std::string link = "[context] " + std::to_string(i) + ": message " + std::to_string(i);
        // Each push goes in front, so the expected text grows at its front too. It ends at 1327
        // characters: 10 links of 22, 40 of 24 and 49 separators of 3.
        expected = expected.empty() ? link : link + " | " + expected;
    }
    EXPECT_EQ(toText(chain), expected);
}

TEST(FormatErrorChain, CutsAtWholeParts) {
    ErrorChain chain = twoLinkChain();
    const std::string full = "[unpackAndParseXML] -1: Failed parsing the installation file! | [ParseFileStrict] 2";
    const std::string head = "[unpackAndParseXML] -1: Failed parsing the installation file!";
    struct Case {
        int32_t size;
        std::string expected;
    };
    // The size includes the terminator. The full text has 83 characters and the head link 61, so
    // size 84 holds everything and size 83 loses the final "2". A context with its trailing space
    // is written whole or not at all, as is a code with its message, while the separator may be
    // cut: size 64 leaves two characters after the head link, " |".
    const Case cases[] = {
        {static_cast<int32_t>(full.size()) + 1, full},
        {199, full},
        // The second link's code does not fit: the text ends with the separator and its context.
        {static_cast<int32_t>(full.size()), head + " | [ParseFileStrict] "},
        // Only part of the separator fits.
        {static_cast<int32_t>(head.size()) + 3, head + " |"},
        {static_cast<int32_t>(head.size()) + 1, head},
        // The head's message part does not fit whole: only its context stays.
        {static_cast<int32_t>(head.size()), "[unpackAndParseXML] "},
        {21, "[unpackAndParseXML] "},
        {20, ""},
        {2, ""},
        {1, ""},
    };
    for (const Case& c : cases) {
        char buffer[200];
        // The filler makes a stray write visible: the byte at index size is the first one outside
        // the room given to formatErrorChain.
        std::memset(buffer, '#', sizeof buffer);
        formatErrorChain(chain, buffer, c.size);
        EXPECT_EQ(std::string(buffer), c.expected) << "size " << c.size;
        if (c.size < 199) {
            EXPECT_EQ(buffer[c.size], '#') << "wrote past size " << c.size;
        }
    }
}

TEST(FormatErrorChain, NoErrorAndTinyBuffers) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // "No error" is cut by character, unlike a link's parts: size 4 leaves three characters and
    // the terminator.
    formatErrorChain(ErrorChain(), buffer, 4);
    EXPECT_STREQ(buffer, "No ");
    EXPECT_EQ(buffer[4], '#');
    formatErrorChain(ErrorChain(), buffer, 16);
    EXPECT_STREQ(buffer, "No error");

    std::memset(buffer, '#', sizeof buffer);
    formatErrorChain(twoLinkChain(), buffer, 0);
    EXPECT_EQ(buffer[0], '#');  // nothing at all
    formatErrorChain(ErrorChain(), buffer, 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST(ImageError, StatusTexts) {
    struct Case {
        int32_t status;
        const char* text;
    };
    // Statuses 9 and -4 have no text of their own and share the fallback, but the link still keeps
    // the number it was given.
    const Case cases[] = {{1, "cannot open file"},        {2, "error reading file"},
                          {3, "error in file format"},    {4, "cannot allocate memory"},
                          {5, "format is not supported"}, {6, "internal error"},
                          {7, "error writing file"},      {9, "unknown error"},
                          {-4, "unknown error"}};
    for (const Case& c : cases) {
        ErrorChain chain;
        makeImageError(chain, c.status);
        // The next lines dereference head(), so an empty chain has to end the test here.
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.head()->context, nullptr);
        EXPECT_EQ(getErrorCode(chain), c.status);
        EXPECT_STREQ(chain.head()->message, c.text);
        EXPECT_EQ(toText(chain), std::to_string(c.status) + ": " + c.text);
    }
    ErrorChain none;
    makeImageError(none, 0);
    EXPECT_TRUE(none.empty());
}

TEST(ErrorLines, DebugPrefixOnlyAboveLevelOne) {
    ErrorChain chain;
    makeError(chain, nullptr, 2, "inner");
    pushError(chain, "outer", -1, "outer failed");
    EXPECT_EQ(formatErrorLines(chain, 1), "outer failed\ninner\n");
    // Level 2 shows a null context as <unknown>, where errorToString leaves the brackets out. An
    // empty chain gives no lines at all, not "No error".
    EXPECT_EQ(formatErrorLines(chain, 2), "[outer] (-1): outer failed\n[<unknown>] (2): inner\n");
    EXPECT_EQ(formatErrorLines(ErrorChain(), 2), "");
}
