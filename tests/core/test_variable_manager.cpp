// The variable store: wiring, lookup results, writes and their flags,
// separator collapsing, recalculation order, reset/refresh, the dump, copies
// and concurrent use.
#include "installer/core/variable_manager.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/variable_test_support.h"

namespace {

// Gives each test a fresh store with the alias "HostInstallation", the fixed predefined names and
// a console whose text can be inspected. The store keeps pointers to the other two, so it is
// declared after them: members are destroyed in reverse order, and the store goes first.
class VariableStore : public ::testing::Test {
protected:
    void SetUp() override { initStore(store, console, &predefined); }

    // Reads the record alone by passing no buffer. The check is not fatal, so a missing name fails
    // the test but still returns the flags of an empty record. It also fails for names that are
    // predefined or live in an embedded store, since it accepts FoundOwn and nothing else.
    int32_t flagsOf(const char* name) {
        VariableRecord record;
        EXPECT_EQ(store.lookup(name, nullptr, 0, &record), VariableLookupResult::FoundOwn) << name;
        return record.flags;
    }

    MemoryConsole console;
    FixedPredefined predefined;
    VariableManager store;
};

}  // namespace

TEST(VariableStoreWiring, InitAndEmbeddedStores) {
    VariableManager store;
    ErrorChain err;
    EXPECT_FALSE(store.init(nullptr, nullptr, nullptr, err));
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "Failed because variable manager's alias is nullptr or empty");
    EXPECT_STREQ(err.head()->context, "init");
    EXPECT_EQ(err.head()->code, -1);
    // The chain is emptied before each further step, so that the head examined next belongs to the
    // next failure and not to this one.
    err.reset();
    EXPECT_FALSE(store.init("", nullptr, nullptr, err));
    // A refused init leaves the alias null, and the same object can still be initialized
    // afterwards, as the next step does.
    EXPECT_TRUE(store.alias().isNull());
    err.reset();
    ASSERT_TRUE(store.init("HostInstallation", nullptr, nullptr, err));
    EXPECT_EQ(store.alias(), "HostInstallation");

    // Never initialized, so its alias is null. An embedded store is addressed as "alias/NAME" and
    // could not be reached without one.
    VariableManager unnamed;
    EXPECT_FALSE(store.addEmbeddedVariableManager(&unnamed, err));
    EXPECT_STREQ(err.head()->message, "Failed adding an embedded variable manager, because it has empty alias");
    EXPECT_STREQ(err.head()->context, "addEmbeddedVariableManager");
    err.reset();

    VariableManager first;
    VariableManager twin;
    ASSERT_TRUE(first.init("comp", nullptr, nullptr, err));
    ASSERT_TRUE(twin.init("comp", nullptr, nullptr, err));
    ASSERT_TRUE(store.addEmbeddedVariableManager(&first, err));
    EXPECT_FALSE(store.addEmbeddedVariableManager(&twin, err));
    EXPECT_STREQ(err.head()->message,
                 "Failed adding an embedded variable manager, because a manager with the same alias already embedded");
    EXPECT_EQ(err.head()->code, -1);

    // The refused twin has not replaced the first store: the lookup returns the very pointer that
    // was registered. Aliases are matched with their case, and a null alias finds nothing instead
    // of failing.
    EXPECT_EQ(store.findEmbeddedManager("comp"), &first);
    EXPECT_EQ(store.findEmbeddedManager("Comp"), nullptr);
    EXPECT_EQ(store.findEmbeddedManager(nullptr), nullptr);
}

TEST_F(VariableStore, LookupResults) {
    VariableManager component;
    initStore(component, console, nullptr, "comp");
    ErrorChain err;
    ASSERT_TRUE(store.addEmbeddedVariableManager(&component, err));
    store.setValue("OWN", "own value");
    // The callback in the fixture also answers SHADOW. The lookup below must return the callback's
    // text, which shows that predefined names come before the table.
    store.setValue("SHADOW", "table value");
    component.setValue("NAME", "component value");
    ::setenv("ZYNDO_STORE_TEST", "env value", 1);
    ::unsetenv("ZYNDO_STORE_UNSET");

    struct Case {
        const char* name;
        VariableLookupResult result;
        const char* value;  // null: the buffer is not checked
    };
    // "?NAME" answers "1" or "0" instead of the value. A suffix ":start" or ":start:length"
    // selects part of the value: in "own value" offset 4 is the "v", so "OWN:4" gives "value", and
    // "comp/NAME:0:4" gives the first four characters, "comp".
    const Case cases[] = {
        {"OWN", VariableLookupResult::FoundOwn, "own value"},
        {"own", VariableLookupResult::NotFound, nullptr},  // names are case-sensitive
        {"", VariableLookupResult::NotFound, nullptr},
        {nullptr, VariableLookupResult::NotFound, nullptr},
        {"?OWN", VariableLookupResult::Answered, "1"},
        {"?MISSING", VariableLookupResult::Answered, "0"},
        {"?", VariableLookupResult::NotFound, nullptr},
        {"OWN:4", VariableLookupResult::FoundOwn, "value"},
        {"comp/NAME", VariableLookupResult::FoundInEmbedded, "component value"},
        {"comp/NAME:0:4", VariableLookupResult::FoundInEmbedded, "comp"},
        {"comp/MISSING", VariableLookupResult::NotFound, nullptr},
        {"XML/Installation", VariableLookupResult::Answered, "from the description"},
        {"PREDEF", VariableLookupResult::Answered, "predefined value"},
        {"SHADOW", VariableLookupResult::Answered, "callback wins"},
        {"$ZYNDO_STORE_TEST", VariableLookupResult::Answered, "env value"},
        {"$ZYNDO_STORE_UNSET", VariableLookupResult::NotFound, ""},
    };
    for (const Case& c : cases) {
        // Filled anew for each case, so text left by the previous lookup cannot satisfy the check.
        // The undefined environment name expects "", which means the buffer is cleared there even
        // though the result is NotFound.
        char buffer[64] = "untouched";
        EXPECT_EQ(store.lookup(c.name, buffer, sizeof buffer), c.result) << (c.name ? c.name : "(null)");
        if (c.value != nullptr) {
            EXPECT_STREQ(buffer, c.value) << c.name;
        }
    }
    // Declared means that a record exists, here or in an embedded store. Predefined, environment
    // and "?" names have a value or an answer but no record behind them.
    EXPECT_TRUE(isDeclaredVariable(VariableLookupResult::FoundOwn));
    EXPECT_TRUE(isDeclaredVariable(VariableLookupResult::FoundInEmbedded));
    EXPECT_FALSE(isDeclaredVariable(VariableLookupResult::Answered));
    EXPECT_FALSE(isDeclaredVariable(VariableLookupResult::NotFound));
    EXPECT_EQ(console.count("WARNING: Environment variable \"ZYNDO_STORE_UNSET\" is not defined!"), 1);
    ::unsetenv("ZYNDO_STORE_TEST");
}

TEST_F(VariableStore, ReadsIntoBuffersAndStrings) {
    const std::string longValue(7000, 'v');
    store.setVariable("LONG", longValue.c_str(), nullptr, 0, "default");
    char small[5];
    EXPECT_EQ(store.getValue("LONG", small, sizeof small), VariableLookupResult::FoundOwn);
    // Five bytes hold four characters and the terminator. Cutting the text is not reported: the
    // result is still FoundOwn.
    EXPECT_STREQ(small, "vvvv");

    // A declared value is shared, whole; a predefined one is read through a buffer.
    RefString value;
    EXPECT_EQ(store.getValueString("LONG", value), VariableLookupResult::FoundOwn);
    EXPECT_EQ(value.length(), 7000);
    // One reference belongs to the store and one to this string, so the 7000 characters have not
    // been copied.
    EXPECT_GE(value.useCount(), 2);
    EXPECT_EQ(store.getValueString("PREDEF", value), VariableLookupResult::Answered);
    EXPECT_EQ(value, "predefined value");
    // The substring form selects within the first 6239 characters.
    EXPECT_EQ(store.getValueString("LONG:6235", value), VariableLookupResult::FoundOwn);
    // Offset 6235 within the 6239 characters leaves 6239 - 6235 = 4, although the stored value
    // goes on to 7000.
    EXPECT_EQ(value, "vvvv");
    RefString kept("kept");
    EXPECT_EQ(store.getValueString("MISSING", kept), VariableLookupResult::NotFound);
    // The output string is left alone when the name is unknown, so a caller may put a fallback in
    // it beforehand.
    EXPECT_EQ(kept, "kept");

    char buffer[16];
    EXPECT_EQ(store.getDefaultValue("LONG", buffer, sizeof buffer), VariableLookupResult::FoundOwn);
    EXPECT_STREQ(buffer, "default");
    EXPECT_EQ(store.getDefaultValue("PREDEF", buffer, sizeof buffer), VariableLookupResult::Answered);
    // A predefined name has no default of its own, so its value is returned. That is 16 characters
    // long, and a buffer of 16 bytes keeps 15 of them plus the terminator.
    EXPECT_STREQ(buffer, "predefined valu");
    EXPECT_EQ(store.getDefaultValue(nullptr, buffer, sizeof buffer), VariableLookupResult::NotFound);
    // Unlike lookup, which accepts a null buffer to test for a name, getDefaultValue answers
    // NotFound without one even though LONG exists.
    EXPECT_EQ(store.getDefaultValue("LONG", nullptr, 0), VariableLookupResult::NotFound);
}

TEST_F(VariableStore, NullAndEmptyValues) {
    // A value set to "" is a defined, empty variable; a new variable without
    // a value takes its default (here none, so "").
    ASSERT_EQ(store.setValue("EMPTY", ""), 0);
    ASSERT_EQ(store.setVariable("NOVALUE", nullptr, nullptr, 0, nullptr), 0);
    for (const char* name : {"EMPTY", "NOVALUE"}) {
        RefString value;
        EXPECT_EQ(store.getValueString(name, value), VariableLookupResult::FoundOwn);
        // Null and empty are different states of a RefString: a variable that was found must give
        // an empty string, not a null one.
        EXPECT_FALSE(value.isNull()) << name;
        EXPECT_EQ(value, "");
        char query[2];
        EXPECT_EQ(store.lookup((std::string("?") + name).c_str(), query, sizeof query), VariableLookupResult::Answered);
        // "?" asks for a non-empty value, not for a record, so a variable that exists but is empty
        // answers "0" while its own lookup says FoundOwn.
        EXPECT_STREQ(query, "0");
        char expanded[16];
        // The result counts the terminator: "<>" is two characters, so 3 is returned.
        EXPECT_EQ(store.expandVariables((std::string("<[") + name + "]>").c_str(), expanded, sizeof expanded, true), 3);
        EXPECT_STREQ(expanded, "<>");
        EXPECT_EQ(store.evaluateCondition((std::string("'[") + name + "]' == ''").c_str()), 1);
    }
    // A null value leaves an existing value alone.
    store.setValue("KEEP", "kept");
    // The default fills in for a missing value when a variable is created. Here KEEP already
    // exists, so "new default" is stored as its default and the value stays.
    EXPECT_EQ(store.setVariable("KEEP", nullptr, nullptr, VariableFlags::KeepFlags, "new default"), 0);
    EXPECT_EQ(valueOf(store, "KEEP"), "kept");
    // Empty variables expand without a warning, so nothing at all may have been logged up to here.
    EXPECT_TRUE(console.text().empty());
}

TEST_F(VariableStore, WritesAndTheirFlags) {
    // declareVariable of a new name: the default is the value, flags 0.
    EXPECT_EQ(store.declareVariable("D", "first"), 0);
    EXPECT_EQ(valueOf(store, "D"), "first");
    EXPECT_EQ(flagsOf("D"), 0);
    // Of an existing name: only the default changes.
    store.setValue("D", "current");
    EXPECT_EQ(store.declareVariable("D", "second"), 0);
    EXPECT_EQ(valueOf(store, "D"), "current");
    char buffer[16];
    store.getDefaultValue("D", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "second");

    // New variables keep their flags less KeepFlags.
    EXPECT_EQ(store.setVariable("T", "t", nullptr, VariableFlags::Temporary | VariableFlags::KeepFlags, nullptr), 0);
    EXPECT_EQ(flagsOf("T"), VariableFlags::Temporary);
    // KeepFlags keeps the stored flags; without it the argument replaces them.
    EXPECT_EQ(store.setVariable("T", "u", nullptr, VariableFlags::KeepFlags, nullptr), 0);
    EXPECT_EQ(flagsOf("T"), VariableFlags::Temporary);
    EXPECT_EQ(store.setVariable("T", "v", nullptr, VariableFlags::Verbatim, nullptr), 0);
    EXPECT_EQ(flagsOf("T"), VariableFlags::Verbatim);

    // setValue and declareVariable end the recalculation of a variable.
    store.setValue("SRC", "s");
    // R starts empty, because a new variable does not evaluate its expression. The next write to
    // SRC does it: the name in "$SRC!" ends before the "!", so R becomes "s2" plus "!".
    store.setVariable("R", nullptr, "$SRC!", VariableFlags::Recalculate, nullptr);
    store.setValue("SRC", "s2");
    EXPECT_EQ(valueOf(store, "R"), "s2!");
    EXPECT_EQ(store.setValue("R", "fixed"), 0);
    // The Recalculate flag is gone after a direct write. If it stayed, the next write to SRC would
    // overwrite "fixed" with the expanded expression.
    EXPECT_EQ(flagsOf("R"), 0);
    store.setValue("SRC", "s3");
    EXPECT_EQ(valueOf(store, "R"), "fixed");
    store.setVariable("R2", nullptr, "$SRC", VariableFlags::Recalculate, nullptr);
    store.declareVariable("R2", "d");
    EXPECT_EQ(flagsOf("R2"), 0);

    // Refused writes change nothing.
    EXPECT_EQ(store.setValue(nullptr, "x"), -1);
    EXPECT_EQ(store.setValue("", "x"), -1);
    EXPECT_EQ(store.setValue("PREDEF", "x"), -1);
    EXPECT_EQ(store.setValue("?D", "x"), -1);
    EXPECT_EQ(valueOf(store, "PREDEF"), "predefined value");
    EXPECT_EQ(store.lookup("?D", nullptr, 0), VariableLookupResult::Answered);
}

TEST_F(VariableStore, LimitsOfNamesExpressionsAndDefaults) {
    const std::string longName(1100, 'n');
    const std::string cutName(1023, 'n');
    const std::string longText(2000, 't');
    EXPECT_EQ(store.setVariable(longName.c_str(), longText.c_str(), longText.c_str(), 0, longText.c_str()), 0);
    VariableRecord record;
    EXPECT_EQ(store.lookup(cutName.c_str(), nullptr, 0, &record), VariableLookupResult::FoundOwn);
    // The name is cut on lookup as it is on writing, so the 1100-character name finds the record
    // stored under 1023. It follows that two names sharing their first 1023 characters are one
    // variable.
    EXPECT_EQ(store.lookup(longName.c_str(), nullptr, 0, nullptr), VariableLookupResult::FoundOwn);
    EXPECT_EQ(record.name.length(), 1023);
    EXPECT_EQ(record.value.length(), 2000);  // values are never cut
    // Expression and default are cut from 2000 to 1559 characters without an error: the write
    // above still returned 0.
    EXPECT_EQ(record.expression.length(), 1559);
    EXPECT_EQ(record.defaultValue.length(), 1559);
}

TEST_F(VariableStore, EnvironmentNames) {
    ::unsetenv("ZYNDO_STORE_SET");
    // The write does reach the process environment, as the next line shows. A result of -1 here
    // means that no record was written, so callers cannot take it as proof that nothing changed.
    EXPECT_EQ(store.setValue("$ZYNDO_STORE_SET", "/changed"), -1);
    EXPECT_STREQ(std::getenv("ZYNDO_STORE_SET"), "/changed");
    char buffer[32];
    EXPECT_EQ(store.lookup("$ZYNDO_STORE_SET", buffer, sizeof buffer), VariableLookupResult::Answered);
    EXPECT_STREQ(buffer, "/changed");
    // Value, else default, else "" (which reads as undefined).
    EXPECT_EQ(store.setVariable("$ZYNDO_STORE_SET", nullptr, nullptr, 0, "dflt"), -1);
    EXPECT_STREQ(std::getenv("ZYNDO_STORE_SET"), "dflt");
    EXPECT_EQ(store.setVariable("$ZYNDO_STORE_SET", nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(store.lookup("$ZYNDO_STORE_SET", buffer, sizeof buffer), VariableLookupResult::NotFound);
    // Exactly one warning: the earlier lookup found a value and logged none, and the one that
    // follows lacks the "$", so it asks the table and not the environment.
    EXPECT_EQ(console.count("WARNING: Environment variable \"ZYNDO_STORE_SET\" is not defined!"), 1);
    EXPECT_EQ(store.lookup("ZYNDO_STORE_SET", nullptr, 0), VariableLookupResult::NotFound);  // no record
    ::unsetenv("ZYNDO_STORE_SET");
}

TEST_F(VariableStore, EmbeddedNames) {
    VariableManager component;
    initStore(component, console, nullptr, "comp");
    ErrorChain err;
    ASSERT_TRUE(store.addEmbeddedVariableManager(&component, err));
    // The part before the slash picks the embedded store and the rest is the name inside it. The
    // outer store gets no record, so a plain "NAME" stays unknown there.
    EXPECT_EQ(store.setValue("comp/NAME", "inside"), 0);
    EXPECT_EQ(valueOf(component, "NAME"), "inside");
    EXPECT_EQ(store.lookup("NAME", nullptr, 0), VariableLookupResult::NotFound);
    EXPECT_EQ(store.lookup("comp/NAME", nullptr, 0), VariableLookupResult::FoundInEmbedded);

    // Without a store of that alias the whole name is one variable here.
    EXPECT_EQ(store.setValue("other/NAME", "here"), 0);
    EXPECT_EQ(store.lookup("other/NAME", nullptr, 0), VariableLookupResult::FoundOwn);
    EXPECT_EQ(valueOf(store, "other/NAME"), "here");

    component.setVariable("R", "old", "$NAME+", VariableFlags::KeepFlags, "dflt");
    EXPECT_EQ(store.refreshVariable("comp/R", VariableManager::kRefreshRecalculate), 0);
    // The expression is expanded inside the component, where NAME is "inside". The outer store has
    // no NAME, so expanding it there could not give this result.
    EXPECT_EQ(valueOf(component, "R"), "inside+");
    EXPECT_EQ(store.refreshVariable("comp/R", VariableManager::kRefreshReset), 0);
    EXPECT_EQ(valueOf(component, "R"), "dflt");
    EXPECT_EQ(store.refreshVariable("comp/MISSING", VariableManager::kRefreshReset), -1);
}

TEST_F(VariableStore, SeparatorRunsCollapseUnlessVerbatim) {
    store.setValue("P", "one//two\\\\three");
    // The C++ literal doubles each backslash: the stored text has two slashes and two backslashes,
    // and each pair becomes one.
    EXPECT_EQ(valueOf(store, "P"), "one/two\\three");
    store.setValue("U", "http://host//a/\\b");
    // A mixed run keeps its last character, so "/\" becomes "\". The double slash after "http:" is
    // shortened too, so a URL that must stay intact needs the Verbatim flag.
    EXPECT_EQ(valueOf(store, "U"), "http:/host/a\\b");
    store.setVariable("V", "one//two\\\\three", "$A//b", VariableFlags::Verbatim, "c//d");
    VariableRecord record;
    store.lookup("V", nullptr, 0, &record);
    EXPECT_EQ(record.value, "one//two\\\\three");
    EXPECT_EQ(record.expression, "$A//b");
    EXPECT_EQ(record.defaultValue, "c//d");
    // setValue keeps the Verbatim flag of the variable.
    store.setValue("V", "x//y");
    EXPECT_EQ(valueOf(store, "V"), "x//y");
    store.setVariable("W", nullptr, "$A//b", 0, "c//d");
    store.lookup("W", nullptr, 0, &record);
    // W has no value of its own, so it takes the default after collapsing: "c//d" becomes "c/d"
    // and serves as the value.
    EXPECT_EQ(record.value, "c/d");
    EXPECT_EQ(record.expression, "$A/b");
}

TEST_F(VariableStore, SetFromAssignment) {
    struct Case {
        const char* text;
        int32_t result;
        const char* name;
        const char* value;
    };
    // The value lies between the first and the last quote, which is why "it's" survives with its
    // inner quote. One quote alone, brackets in the wrong order, an empty name and a predefined
    // name are refused with -1.
    const Case cases[] = {
        {"[CUSTOMIZE]='1'", 0, "CUSTOMIZE", "1"},
        {"[QUOTED]='it's'", 0, "QUOTED", "it's"},
        {"[BLANK]=''", 0, "BLANK", ""},
        {"PLAIN='v'", 0, "PLAIN='v'", nullptr},  // no brackets: the name runs to the end
        {"[ONEQUOTE]='", -1, nullptr, nullptr},
        {"]x[='1'", -1, nullptr, nullptr},
        {"[]='1'", -1, nullptr, nullptr},
        {"", -1, nullptr, nullptr},
        {nullptr, -1, nullptr, nullptr},
        {"[PREDEF]='1'", -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.setFromAssignment(c.text), c.result) << (c.text ? c.text : "(null)");
        // The unbracketed case has a name but no value here, so the loop skips it. It is checked
        // after the loop, where the name is the whole text, quotes included.
        if (c.name != nullptr && c.value != nullptr) {
            EXPECT_EQ(valueOf(store, c.name), c.value) << c.text;
        }
    }
    EXPECT_EQ(valueOf(store, "PLAIN='v'"), "v");
}

TEST_F(VariableStore, RecalculationChainInEveryOrder) {
    // A = $B-x, B = $C, C = "c": after a write, C comes first, then B, then A,
    // whatever the declaration order and the bucket order.
    const char* prefixes[] = {"", "p", "zz", "Q7"};
    // All six orders of declaring A (0), B (1) and C (2). The prefixes change the names and with
    // them the buckets, so a result that depended on table order would show up in some
    // combination.
    int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const char* prefix : prefixes) {
        for (const auto& order : orders) {
            VariableManager chain;
            initStore(chain, console);
            const std::string a = std::string(prefix) + "A";
            const std::string b = std::string(prefix) + "B";
            const std::string c = std::string(prefix) + "C";
            // Indexed like the names: A needs B, B needs C, and C is the plain text "c" without a
            // reference. A ends with "c-x" only if both of the others were computed before it.
            const std::string expressions[3] = {"$" + b + "-x", "$" + c, "c"};
            const std::string names[3] = {a, b, c};
            for (int index : order) {
                chain.setVariable(names[index].c_str(), nullptr, expressions[index].c_str(), VariableFlags::Recalculate,
                                  nullptr);
            }
            chain.setValue("TRIGGER", "1");
            EXPECT_EQ(valueOf(chain, "TRIGGER"), "1");
            // A new variable recalculates nothing: only the next write does.
            EXPECT_EQ(valueOf(chain, a.c_str()), "");
            // TRIGGER exists by now, so this write runs a recalculation. A single write must
            // settle the whole chain, since no second one follows before the checks.
            chain.setValue("TRIGGER", "2");
            EXPECT_EQ(valueOf(chain, c.c_str()), "c") << prefix;
            EXPECT_EQ(valueOf(chain, b.c_str()), "c") << prefix;
            EXPECT_EQ(valueOf(chain, a.c_str()), "c-x") << prefix << " " << order[0] << order[1] << order[2];
        }
    }
}

TEST_F(VariableStore, RecalculationFollowsWritesAndFreezes) {
    store.setValue("DIR", "/opt");
    store.setVariable("BIN", nullptr, "$DIR/bin", VariableFlags::Recalculate, nullptr);
    store.setVariable("TOOL", nullptr, "$BIN/tool", VariableFlags::Recalculate, nullptr);
    store.setValue("DIR", "/usr");
    EXPECT_EQ(valueOf(store, "BIN"), "/usr/bin");
    // TOOL does not mention DIR. It follows because BIN is recalculated before it within the same
    // write.
    EXPECT_EQ(valueOf(store, "TOOL"), "/usr/bin/tool");

    // Frozen: a write changes nothing else; thawing recalculates nothing.
    store.setRecalculationEnabled(false);
    EXPECT_FALSE(store.isRecalculationEnabled());
    store.setValue("DIR", "/srv");
    EXPECT_EQ(valueOf(store, "BIN"), "/usr/bin");
    store.setRecalculationEnabled(true);
    EXPECT_EQ(valueOf(store, "BIN"), "/usr/bin");
    // A null record leaves no variable out. This is how to catch up after a freeze, because the
    // changes made meanwhile are not replayed by thawing.
    store.recalculateVariables(nullptr);
    EXPECT_EQ(valueOf(store, "TOOL"), "/srv/bin/tool");

    // Recalculated values are written as expanded: no separator collapsing.
    store.setValue("DIR", "/a/");
    // "/a/" followed by "/bin" keeps both slashes, while the same text passed to setValue would
    // have been stored as "/a/bin".
    EXPECT_EQ(valueOf(store, "BIN"), "/a//bin");

    // A failed expansion keeps the previous value.
    store.setVariable("BROKEN", "before", "$NOWHERE", VariableFlags::KeepFlags | VariableFlags::Recalculate, nullptr);
    store.setValue("DIR", "/b");
    EXPECT_EQ(valueOf(store, "BROKEN"), "before");

    // The record named like the changed one is left out.
    VariableRecord record;
    store.lookup("TOOL", nullptr, 0, &record);
    store.setValue("DIR", "/c");
    EXPECT_EQ(valueOf(store, "TOOL"), "/c/bin/tool");
    store.setValue("DIR", "/d");
    store.recalculateVariables(&record);
    EXPECT_EQ(valueOf(store, "BIN"), "/d/bin");
}

TEST_F(VariableStore, RecalculationCyclesEnd) {
    store.setValue("SEED", "s");
    store.setVariable("X", "x0", "$Y.", VariableFlags::Recalculate, nullptr);
    store.setVariable("Y", "y0", "$X,", VariableFlags::Recalculate, nullptr);
    store.setVariable("Z", "z0", "$X$SEED", VariableFlags::Recalculate, nullptr);  // "$X$SEED" names X and "X$SEED"
    store.setVariable("W", "w0", "$SEED-$Z", VariableFlags::Recalculate, nullptr);
    store.setValue("SEED", "t");
    const std::string x = valueOf(store, "X");
    const std::string y = valueOf(store, "Y");
    // Each variable is computed once, and either may go first. With X first, X becomes "y0." and Y
    // then "y0.,"; with Y first, Y becomes "x0," and X then "x0,.". More rounds would make the
    // texts grow.
    EXPECT_TRUE((x == "y0." && y == "y0.,") || (y == "x0," && x == "x0,.")) << x << " " << y;
    EXPECT_EQ(valueOf(store, "W"), "t-z0");  // Z's expression names an undefined "X$SEED", so Z keeps z0
}

TEST_F(VariableStore, RefreshVariable) {
    store.setValue("SRC", "a");
    store.setVariable("R", "value", "$SRC-r", 0, "default");
    // Flags are 0, so the expression is stored but inactive. Reset copies the default into the
    // value and leaves the expression in place for the next call.
    EXPECT_EQ(store.refreshVariable("R", VariableManager::kRefreshReset), 0);
    EXPECT_EQ(valueOf(store, "R"), "default");
    EXPECT_EQ(flagsOf("R"), 0);
    EXPECT_EQ(store.refreshVariable("R", VariableManager::kRefreshRecalculate), 0);
    EXPECT_EQ(valueOf(store, "R"), "a-r");
    // Refreshing in this mode does more than compute once: it sets the Recalculate flag, so from
    // now on each write to SRC also updates R.
    EXPECT_EQ(flagsOf("R"), VariableFlags::Recalculate);
    store.setValue("SRC", "b");  // now recalculated with the others
    EXPECT_EQ(valueOf(store, "R"), "b-r");
    EXPECT_EQ(store.refreshVariable("R", 7), 0);  // any other mode: expand once, stop recalculating
    EXPECT_EQ(flagsOf("R"), 0);
    store.setValue("SRC", "c");
    EXPECT_EQ(valueOf(store, "R"), "b-r");

    EXPECT_EQ(store.refreshVariable(nullptr, 1), -1);
    EXPECT_EQ(store.refreshVariable("", 1), -1);
    EXPECT_EQ(store.refreshVariable("MISSING", 1), -1);
    // A predefined name has a value but no record, so there is nothing to refresh.
    EXPECT_EQ(store.refreshVariable("PREDEF", 2), -1);
}

TEST(VariableStoreDump, MainAndEmbeddedFormats) {
    struct Case {
        const char* alias;
        const char* expected;
    };
    // The alias "HostInstallation" gets the main heading and bare names, and another alias is put
    // before each name. The default appears in parentheses only where it differs from the value,
    // so A shows none.
    const Case cases[] = {
        {"HostInstallation", "Main installation variables used (2):\r\n  [A] = \"same\"\r\n  [B] = \"now\" (before)\r\n"},
        {"comp", "Embedded installation variables used (2):\r\n  [comp/A] = \"same\"\r\n  [comp/B] = \"now\" (before)\r\n"},
    };
    for (const Case& c : cases) {
        MemoryConsole console;
        VariableManager store;
        initStore(store, console, nullptr, c.alias);
        store.setVariable("A", "same", nullptr, 0, "same");
        store.setVariable("B", "now", nullptr, 0, "before");
        store.dumpVariables();
        // Bucket order decides the line order: compare as sets of lines.
        std::string text = console.text();
        std::string expected = c.expected;
        auto lines = [](const std::string& all) {
            std::vector<std::string> out;
            for (size_t start = 0, end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
                out.push_back(all.substr(start, end - start));
            }
            // The heading stays first and the lines after it are sorted, so a misplaced heading
            // still fails the comparison.
            std::sort(out.begin() + 1, out.end());
            return out;
        };
        EXPECT_EQ(lines(text), lines(expected)) << text;
    }
    VariableManager silent;  // no console: nothing happens
    silent.dumpVariables();
}

TEST_F(VariableStore, CopiesShareValues) {
    VariableManager component;
    initStore(component, console, nullptr, "comp");
    ErrorChain err;
    ASSERT_TRUE(store.addEmbeddedVariableManager(&component, err));
    store.setVariable("A", "value a", "$B", VariableFlags::Temporary, "default a");
    // Frozen before copying, to show below that the copy starts with recalculation enabled
    // whatever the state of its source.
    store.setRecalculationEnabled(false);

    VariableManager::Table table;
    store.copyTable(table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.get("A")->value, "value a");
    EXPECT_EQ(table.get("A")->flags, VariableFlags::Temporary);

    VariableManager copy;
    MemoryConsole copyConsole;
    copy.copyFrom(store, nullptr, &copyConsole);
    EXPECT_EQ(copy.alias(), "HostInstallation");
    EXPECT_EQ(copy.console(), &copyConsole);
    EXPECT_EQ(copy.callback(), nullptr);
    // Embedded stores are not carried over, so "comp/NAME" would not reach the component through
    // the copy. The alias is taken along; callback and console come from the arguments.
    EXPECT_EQ(copy.findEmbeddedManager("comp"), nullptr);
    EXPECT_TRUE(copy.isRecalculationEnabled());
    RefString original;
    RefString copied;
    store.getValueString("A", original);
    copy.getValueString("A", copied);
    EXPECT_EQ(original.data(), copied.data());  // one shared block
    copy.setValue("A", "changed");
    // Sharing ends at the first write: the copy puts a new string in its own record, and the
    // source keeps the old block.
    EXPECT_EQ(valueOf(store, "A"), "value a");
    // The copy answers predefined names no more.
    EXPECT_EQ(copy.lookup("PREDEF", nullptr, 0), VariableLookupResult::NotFound);
}

TEST_F(VariableStore, ConcurrentWritesAndEvaluations) {
    // Writers change variables that recalculated ones depend on while readers
    // evaluate conditions and expand texts on the same store.
    store.setValue("DIR", "/opt");
    store.setVariable("BIN", nullptr, "$DIR/bin", VariableFlags::Recalculate, nullptr);
    // A new variable is not recalculated when it is declared: give BIN its
    // value before a reader can run ahead of every writer.
    store.recalculateVariables(nullptr);
    ASSERT_EQ(valueOf(store, "BIN"), "/opt/bin");
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop goes on changing its variable
        // while the threads run. Even numbers write and odd ones read.
        threads.emplace_back([&, t] {
            const std::string own = "T" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                if (t % 2 == 0) {
                    store.setValue("DIR", i % 2 ? "/opt" : "/usr");
                    store.setValue(own.c_str(), std::to_string(i).c_str());
                    // No other thread writes this name, so the value just set must be read back
                    // exactly, even while the other writer is recalculating.
                    if (store.evaluateCondition(("[" + own + "] == " + std::to_string(i)).c_str()) != 1) ++failures;
                } else {
                    // The ";" accepts either comparison. BIN must not change between the two: if
                    // it were "/usr/bin" for the first and "/opt/bin" for the second, both would
                    // be false and count as a failure. One evaluation therefore has to see one
                    // state of the store.
                    if (store.evaluateCondition("'[BIN]' == '/opt/bin'; '[BIN]' == '/usr/bin'") != 1) ++failures;
                    char buffer[64];
                    store.expandVariables("[DIR]", buffer, sizeof buffer, false);
                    if (std::string(buffer) != "/opt" && std::string(buffer) != "/usr") ++failures;
                    RefString value;
                    // Taking and dropping a shared reference each round exercises the use count
                    // while writers replace the same value.
                    store.getValueString("BIN", value);
                }
            }
        });
    }
    // The threads use the fixture's store and the local counter, so they must have ended before
    // the count is read and the test returns.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}
