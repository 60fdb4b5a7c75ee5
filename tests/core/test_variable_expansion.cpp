// Variable references: the bracket forms, the dollar form, substrings, cut
// buffers and the warnings.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/variable_test_support.h"

namespace {

// Expands texts against one prepared store and compares the output, the returned size and the
// logged warnings. The store gets its own variables, a predefined source and an embedded component
// named comp, so references can be answered from each of them or from the environment. By default
// the bracket form keeps unknown references in the text with a warning and cuts what does not fit;
// the dollar form answers false in both cases. SetUp clears the console last and tests clear it
// between counts, because warnings add up.
class VariableExpansion : public ::testing::Test {
protected:
    void SetUp() override {
        initStore(store, console, &predefined);
        initStore(component, console, nullptr, "comp");
        ErrorChain err;
        ASSERT_TRUE(store.addEmbeddedVariableManager(&component, err));
        store.setValue("INSTALL_DIR", "/opt/x");
        store.setValue("V", "abcdef");
        store.setValue("X", "[Y]");
        store.setValue("EMPTY", "");
        store.setValue("A[B", "inner");
        store.setValue("A", "1");
        store.setValue("B", "2");
        component.setValue("NAME", "component value");
        ::setenv("ZYNDO_EXPANSION_TEST", "from env", 1);
        ::unsetenv("ZYNDO_EXPANSION_UNSET");
        console.clear();
    }
    void TearDown() override { ::unsetenv("ZYNDO_EXPANSION_TEST"); }

    // One pass into a large buffer, so each warning is logged once.
    std::string expand(const char* text, bool emptyOnUndefined = false) {
        std::string out(8192, '\0');
        const int32_t needed = store.expandVariables(text, out.data(), static_cast<int32_t>(out.size()), emptyOnUndefined);
        out.resize(out.find('\0'));
        // The return value counts the terminator: "/opt/x" needs 7. An empty text gives 0. An
        // unknown name under emptyOnUndefined also returns 0, which this check does not allow for,
        // so such cases call the store directly.
        EXPECT_EQ(needed, text[0] == '\0' ? 0 : static_cast<int32_t>(out.size()) + 1) << text;
        return out;
    }

    MemoryConsole console;
    FixedPredefined predefined;
    VariableManager store;
    VariableManager component;
};

}  // namespace

// For V = abcdef, 2:3 skips two characters and takes three: cde. A #text start begins after the
// match and a #text length stops before it, so #b:#e gives cd; a start that is not found counts as
// 0. The length 2147483647 checks that adding it to the start does not overflow.
TEST_F(VariableExpansion, BracketForms) {
    struct Case {
        const char* text;
        const char* expected;
        int warnings;  // lines logged
    };
    const Case cases[] = {
        {"Path: [INSTALL_DIR]/bin", "Path: /opt/x/bin", 0},
        {"Path: [UNDEFINED]/bin", "Path: [UNDEFINED]/bin", 1},
        {"a [ b", "a [ b", 0},
        {"a [-x]", "a [-x]", 0},
        {"abc[", "abc[]", 1},
        {"[A[B]]", "inner]", 0},
        {"[X]", "[Y]", 0},
        {"[?UNDEFINED][?EMPTY][?V]", "001", 0},
        {"[?]", "[?]", 1},
        {"[??]", "0", 0},
        {"[??UNDEFINED]", "1", 0},  // "?UNDEFINED" is answered (with "0")
        {"[V:2]", "cdef", 0},
        {"[V:2:3]", "cde", 0},
        {"[V:#b:#e]", "cd", 0},
        {"[V:#zz:2]", "ab", 0},
        {"[V:1:-1]", "", 0},
        {"[V:x]", "abcdef", 1},
        {"[V:1:x]", "bcdef", 1},
        {"[V:]", "abcdef", 0},
        {"[V:-2]", "abcdef", 0},
        {"[V:99:2]", "", 0},
        {"[V:#c]", "def", 0},
        {"[V:2:2147483647]", "cdef", 0},
        {"[:2]", "[:2]", 0},  // ':' does not start a reference
        {"[comp/NAME]", "component value", 0},
        {"[comp/NAME:0:9]", "component", 0},
        {"[XML/Installation]", "from the description", 0},
        {"[PREDEF]", "predefined value", 0},
        {"[$ZYNDO_EXPANSION_TEST]", "from env", 0},
        {"[$ZYNDO_EXPANSION_UNSET]", "[$ZYNDO_EXPANSION_UNSET]", 2},
        {"[/x]", "[/x]", 1},
        {"[EMPTY]|[V]", "|abcdef", 0},
        {"no references", "no references", 0},
    };
    for (const Case& c : cases) {
        console.clear();
        EXPECT_EQ(expand(c.text), c.expected) << c.text;
        int lines = 0;
        for (char ch : console.text()) lines += ch == '\n';
        EXPECT_EQ(lines, c.warnings) << c.text << "\n" << console.text();
    }
}

TEST_F(VariableExpansion, Warnings) {
    expand("Path: [UNDEFINED]/bin");
    EXPECT_EQ(console.text(), "WARNING: Variable [UNDEFINED] is not initialized in the expression: \"Path: [UNDEFINED]/bin\"\r\n");
    console.clear();
    expand("[V:x]");
    EXPECT_EQ(console.text(), "WARNING: Invalid modifier used for substring of a variable: [V:x]\r\n");
    console.clear();
    expand("[V:1:x]");
    EXPECT_EQ(console.text(), "WARNING: Invalid modifier used for length of a substring of variable: [V:1:x]\r\n");
    console.clear();
    expand("[$ZYNDO_EXPANSION_UNSET]");
    EXPECT_EQ(console.count("WARNING: Environment variable \"ZYNDO_EXPANSION_UNSET\" is not defined!"), 1);
    console.clear();
    const std::string longName(1100, 'N');
    const std::string text = "[" + longName + "]";
    // The name is cut to 1023 characters and still closed with "]". The warning shows the cut name
    // but quotes the whole text.
    EXPECT_EQ(expand(text.c_str()), "[" + std::string(1023, 'N') + "]");
    EXPECT_EQ(console.count("WARNING: Variable [" + std::string(1023, 'N') + "] is too long in the expression \"" +
                            text + "\""),
              1);
}

TEST_F(VariableExpansion, EmptyOnUndefined) {
    char buffer[64] = "untouched";
    // The whole result is dropped, not just the reference: "Path: " is gone as well and the size
    // is 0.
    EXPECT_EQ(store.expandVariables("Path: [UNDEFINED]/bin", buffer, sizeof buffer, true), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(console.count("is not initialized"), 1);
    EXPECT_EQ(store.expandVariables("Path: [INSTALL_DIR]/bin", buffer, sizeof buffer, true), 17);
    EXPECT_STREQ(buffer, "Path: /opt/x/bin");

    RefString kept("kept");
    // A result of 0 leaves the string untouched, unlike an empty value, which returns 1 and
    // replaces it.
    EXPECT_EQ(store.expandToString("[UNDEFINED]", kept, true), 0);
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(store.expandToString("", kept, false), 0);
    EXPECT_EQ(kept, "kept");
}

TEST_F(VariableExpansion, LongQueryChainsDoNotRecurse) {
    // 1022 question marks and V make 1023 characters, which still fit a reference. Every further
    // "?" asks about an answered query, so the result stays 1.
    const std::string text = "[" + std::string(1022, '?') + "V]";
    EXPECT_EQ(expand(text.c_str()), "1");
    const std::string longName = std::string(200000, '?') + "V";
    char buffer[4];
    // lookup is called directly to get past the length limit of a reference; one stack frame per
    // "?" would need 200000 of them.
    EXPECT_EQ(store.lookup(longName.c_str(), buffer, sizeof buffer), VariableLookupResult::Answered);
    EXPECT_STREQ(buffer, "1");
}

TEST_F(VariableExpansion, ExpandToStringSizesTheString) {
    RefString out;
    EXPECT_EQ(store.expandToString("Path: [INSTALL_DIR]/bin and [V]", out, false), 28);
    EXPECT_EQ(out, "Path: /opt/x/bin and abcdef");
    EXPECT_EQ(out.length(), 27);
    // It measures first and expands second: a warning is logged by each pass.
    EXPECT_EQ(store.expandToString("[UNDEFINED]", out, false), 12);
    EXPECT_EQ(out, "[UNDEFINED]");
    EXPECT_EQ(console.count("WARNING: Variable [UNDEFINED] is not initialized"), 2);
    EXPECT_EQ(store.expandToString("[EMPTY]", out, false), 1);
    EXPECT_EQ(out, "");
}

TEST_F(VariableExpansion, SmallBuffersAreCutAndMeasured) {
    char small[4] = {'x', 'x', 'x', 'x'};
    store.setValue("S", "abcdef");
    // The return is the full size, 6 + 1, however little fits, so a caller can measure with a null
    // buffer and call again.
    EXPECT_EQ(store.expandVariables("[S]", small, sizeof small, false), 7);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(store.expandVariables("abcdef", small, sizeof small, false), 7);
    EXPECT_STREQ(small, "abc");
    // The cut applies to the joined text: ab, then just the a of the value.
    EXPECT_EQ(store.expandVariables("ab[S]", small, sizeof small, false), 9);
    EXPECT_STREQ(small, "aba");
    EXPECT_EQ(store.expandVariables("[S]", nullptr, 0, false), 7);
    EXPECT_EQ(store.expandVariables(nullptr, small, sizeof small, false), 0);
    EXPECT_STREQ(small, "");
    char one[1] = {'x'};
    EXPECT_EQ(store.expandVariables("[S]", one, 1, false), 7);
    EXPECT_EQ(one[0], '\0');
    // A buffer of size 0 is never written.
    char zero[1] = {'x'};
    EXPECT_EQ(store.expandVariables("[S]", zero, 0, false), 7);
    EXPECT_EQ(zero[0], 'x');
}

TEST_F(VariableExpansion, SubstitutedValuesAreCutAt1559Characters) {
    store.setValue("LONG", std::string(5000, 'v').c_str());
    // expand has room for 8191 characters, so the limit seen here is that of the substituted
    // value.
    EXPECT_EQ(expand("[LONG]").size(), 1559u);
    // The value itself is kept whole.
    EXPECT_EQ(valueOf(store, "LONG").size(), 5000u);
}

TEST_F(VariableExpansion, DollarForm) {
    struct Case {
        const char* text;
        bool ok;
        const char* expected;
    };
    store.setValue("A$B", "joined");
    // After the first "$" a further "$" belongs to the name: $A$B reads the variable A$B, and
    // $$ZYNDO_EXPANSION_TEST the environment. "-", "/", "." and ":" end a name, so $V:2 takes no
    // substring. A "$" with no name fails.
    const Case cases[] = {
        {"$A-$B", true, "1-2"},
        {"$A$B", true, "joined"},
        {"cost: 5$", false, nullptr},
        {"$UNDEFINED", false, nullptr},
        {"$$ZYNDO_EXPANSION_TEST/x", true, "from env/x"},
        {"$V:2", true, "abcdef:2"},
        {"", true, ""},
        {"plain", true, "plain"},
        {"$EMPTY.", true, "."},
        {"$PREDEF", true, "predefined value"},
    };
    for (const Case& c : cases) {
        char out[64] = "";
        EXPECT_EQ(store.expandDollarReferences(c.text, out, sizeof out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(out, c.expected) << c.text;
        }
    }
}

TEST_F(VariableExpansion, DollarFormRefusesWhatDoesNotFit) {
    char out[8];
    EXPECT_TRUE(store.expandDollarReferences("1234567", out, sizeof out));  // 7 characters and the NUL
    EXPECT_FALSE(store.expandDollarReferences("12345678", out, sizeof out));
    EXPECT_TRUE(store.expandDollarReferences("$V!", out, sizeof out));
    EXPECT_STREQ(out, "abcdef!");
    EXPECT_FALSE(store.expandDollarReferences("$V$A", out, 7));  // name "V$A" undefined
    EXPECT_FALSE(store.expandDollarReferences("x$V", out, 7));   // 1 + 6 reaches the size
    EXPECT_FALSE(store.expandDollarReferences(nullptr, out, sizeof out));
    EXPECT_FALSE(store.expandDollarReferences("a", nullptr, 8));
    EXPECT_FALSE(store.expandDollarReferences("", out, 0));
    const std::string longName = "$" + std::string(1024, 'n');
    EXPECT_FALSE(store.expandDollarReferences(longName.c_str(), out, sizeof out));
    // None of the refusals above is logged; the false result is the only sign.
    EXPECT_TRUE(console.text().empty());
}

TEST_F(VariableExpansion, SubstringIntoBuffers) {
    char out[16];
    VariableRecord record;
    EXPECT_EQ(store.getSubstring("V:1:3", out, sizeof out, &record), VariableLookupResult::FoundOwn);
    EXPECT_STREQ(out, "bcd");
    // The record carries the whole value; the substring applies to the buffer alone.
    EXPECT_EQ(record.name, "V");
    EXPECT_EQ(record.value, "abcdef");
    EXPECT_EQ(store.getSubstring("NOPE:1", out, sizeof out, nullptr), VariableLookupResult::NotFound);
    EXPECT_EQ(store.getSubstring("V:1", nullptr, 0, nullptr), VariableLookupResult::FoundOwn);
    // Within a small buffer, the selection works on the cut value.
    char four[4];
    // Four bytes first hold abc, and from 1 on that is bc. Selecting first would have given bcd,
    // which also fits.
    EXPECT_EQ(store.getSubstring("V:1", four, sizeof four, nullptr), VariableLookupResult::FoundOwn);
    EXPECT_STREQ(four, "bc");
}
