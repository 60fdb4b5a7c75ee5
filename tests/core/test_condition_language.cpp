// The condition language: grammar, values, numbers, operators and the
// warning, through VariableManager::evaluateCondition and the reader
// functions.
#include "installer/core/condition_evaluator.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/core/variable_test_support.h"

namespace {

// Runs conditions through one VariableManager and checks both the number returned (1 true, 0
// false, -1 error) and the warnings left on the console. A table drives the grammar cases against
// variables that the fixture sets beforehand. Separate tests take empty input, undefined
// references, expansions of many kilobytes and deep nesting. The last test calls the reader
// functions directly, where a position passed by reference shows how far each call has read.
struct ConditionCase {
    const char* label;
    const char* condition;
    int32_t expected;
};

class ConditionLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        initStore(store, console);
        store.setValue("YES", "yes");
        store.setValue("FIVE", "5");
        store.setValue("EMPTY", "");
        store.setValue("PATH_VAR", "/opt/x");
        // Drops whatever the setup printed, since one test requires a completely empty console
        // after its evaluations.
        console.clear();
    }
    MemoryConsole console;
    VariableManager store;
};

}  // namespace

TEST_F(ConditionLanguage, EdgeCases) {
    // Octal digits are not range-checked: 019 is 1 * 8 + 9 = 17. Decimal wraps at 32 bits, so
    // 4294967296 gives 0 and 4294967294 gives -2. Ordering goes by a wrapped difference:
    // 0x80000000 - 1 is 0x7FFFFFFF, which is positive, so the left side is not less. A number
    // equal to -2 passes for a text with an empty buffer, hence equal to '' and different from
    // 'x'. In the no-short-circuit row the first group is already true, yet the error in the
    // second still gives -1.
    const ConditionCase cases[] = {
        // Operands alone: any non-zero value is true, a text alone too.
        {"one", "1", 1},
        {"quoted text", "'x'", 1},
        {"empty quoted text", "''", 1},
        {"zero", "0", 0},
        {"hex zero", "0x0", 0},
        {"parenthesised zero", "(0)", 0},
        {"unterminated text", "'abc", 1},
        // Comparisons.
        {"case-insensitive equality", "'ABC' =~ 'abc'", 1},
        {"case-insensitive inequality", "'ABC' !~ 'abc'", 0},
        {"case-sensitive equality", "'ABC' == 'abc'", 0},
        {"byte order", "'B' < 'a'", 1},
        {"text order", "'abc' > 'abd'", 0},
        {"less or equal", "1 <= 1", 1},
        {"greater or equal", "2 >= 3", 0},
        {"less", "2 < 3", 1},
        {"greater", "3 > 2", 1},
        {"not equal numbers", "3 != 3", 0},
        // And binds tighter than or; every term is read.
        {"and before or", "1 == 1, 2 == 3; 4 == 4", 1},
        {"parentheses", "(1 == 2; 3 == 3), 5 > 4", 1},
        {"all groups false", "1, 0; 0, 1", 0},
        {"no short-circuit", "2 > 1; 'a' =~ 5", -1},
        {"blanks and tabs", "\t1\t==\t1 ,  2 == 2\t", 1},
        {"nested parentheses", "( ( 1 ) )", 1},
        // What ends a condition.
        {"trailing text ignored", "1 == 1 xyz", 1},
        {"line break ends the condition", "1 == 2\n; 3 == 3", 0},
        {"missing closing parenthesis", "(1 == 1", 1},
        {"quote inside ends the text", "'abc == 'abc'", 1},
        // Numbers.
        {"leading zero is octal", "010 == 8", 1},
        {"octal with 9", "09 == 9", 1},
        {"octal with 1 and 9", "019 == 17", 1},
        {"hexadecimal", "0x1F == 31", 1},
        {"upper-case hex prefix", "0XfF == 255", 1},
        {"ninth hex digit ignored", "0x1234567890 == 0x12345678", 1},
        {"hex prefix alone", "0x == 0", 1},
        {"decimal wraps", "4294967296 == 0", 1},
        {"difference wraps", "0x80000000 < 1", 0},
        {"all-F is the error marker", "0xFFFFFFFF", -1},
        {"-2 is the text marker", "0xFFFFFFFE == 'x'", 0},
        {"-2 compares as empty text", "0xFFFFFFFE == ''", 1},
        {"-2 from decimal wrap", "4294967294 == ''", 1},
        // Mixed kinds.
        {"number against text", "5 == 'x'", 0},
        {"number differs from text", "5 != 'x'", 1},
        {"text against number", "'x' == 5", -1},
        {"like with a number", "'5' =~ 5", -1},
        {"like with a number on the left", "5 !~ '5'", -1},
        // Syntax errors.
        {"sign", "-1 == -1", -1},
        {"single equals", "1 = 1", -1},
        {"angle pair", "1 <> 2", -1},
        {"bare word", "abc == 'abc'", -1},
        {"lone exclamation", "1 ! 2", -1},
        {"dangling comma", "1 == 1,", -1},
        {"leading semicolon", "; 1", -1},
        {"blank only", "   ", -1},
        // References are expanded first.
        {"quoted reference", "'[YES]' == 'yes'", 1},
        {"unquoted numeric reference", "[FIVE] == 5", 1},
        {"unquoted text reference", "[YES] == 'yes'", -1},
        {"query form", "[?YES], [?EMPTY] == 0", 1},
        {"empty value quoted", "'[EMPTY]' == ''", 1},
        {"path comparison", "'[PATH_VAR]' == '/opt/x'", 1},
    };
    for (const ConditionCase& c : cases) {
        console.clear();
        EXPECT_EQ(store.evaluateCondition(c.condition), c.expected) << c.label << ": " << c.condition;
        // The warning quotes the condition as it was written, with references such as [YES]
        // unexpanded.
        const int warnings = console.count("WARNING: Encountered errors in condition: \"" + std::string(c.condition) +
                                           "\"");
        // Ties the warning to the result: an error warns exactly once, a true or false condition
        // not at all.
        EXPECT_EQ(warnings, c.expected == -1 ? 1 : 0) << c.label;
    }
}

TEST_F(ConditionLanguage, EmptyConditionsAreTrueWithoutWarning) {
    EXPECT_EQ(store.evaluateCondition(nullptr), 1);
    EXPECT_EQ(store.evaluateCondition(""), 1);
    EXPECT_TRUE(console.text().empty());
}

// The text passed in is not empty, so it does not count as an empty condition, and expansion then
// leaves no operand to read. Inside quotes the same value is a valid empty text, as the table
// shows.
TEST_F(ConditionLanguage, EmptyExpansionIsAnError) {
    EXPECT_EQ(store.evaluateCondition("[EMPTY]"), -1);
    EXPECT_EQ(console.count("WARNING: Encountered errors in condition: \"[EMPTY]\""), 1);
}

TEST_F(ConditionLanguage, UndefinedReferenceStaysAsText) {
    EXPECT_EQ(store.evaluateCondition("'[A]' == 'x'"), 0);
    // The reference stays literal on both sides, so two identical texts are compared.
    EXPECT_EQ(store.evaluateCondition("'[A]' == '[A]'"), 1);
    EXPECT_EQ(console.count("WARNING: Variable [A] is not initialized in the expression: \"'[A]' == 'x'\""), 1);
    EXPECT_EQ(console.count("Encountered errors"), 0);
}

TEST_F(ConditionLanguage, LongConditionsGrowTheBuffer) {
    // A value of 1500 characters referenced four times expands past 2048 bytes.
    store.setValue("LONG", std::string(1500, 'a').c_str());
    const std::string quoted = "'" + std::string(1500, 'a') + "'";
    EXPECT_EQ(store.evaluateCondition("'[LONG]' == '[LONG]', '[LONG]' =~ '[LONG]'"), 1);
    // Text past the 1023 characters an operand keeps: the two 1023-character
    // prefixes compare equal, and the rest of the term is then ignored.
    EXPECT_EQ(store.evaluateCondition(("'[LONG]' == " + quoted).c_str()), 1);
    std::string many;
    for (int i = 0; i < 50; ++i) many += "'[LONG]' == '[LONG]', ";
    // Each of the 50 terms expands to 3010 characters, about 150,000 together. The closing 1 gives
    // the last comma a term to its right, because a dangling comma is a syntax error.
    many += "1";
    EXPECT_EQ(store.evaluateCondition(many.c_str()), 1);
}

TEST_F(ConditionLanguage, DeepNestingIsRefused) {
    const auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
    EXPECT_EQ(store.evaluateCondition(nested(kConditionMaxNesting).c_str()), 1);
    // The limit itself is still accepted; one level more turns the result from 1 into -1.
    EXPECT_EQ(store.evaluateCondition(nested(kConditionMaxNesting + 1).c_str()), -1);
    EXPECT_EQ(store.evaluateCondition(std::string(100000, '(').c_str()), -1);
}

TEST(ConditionReader, PositionsAndOperandBuffers) {
    size_t position = 0;
    EXPECT_EQ(evaluateConditionText("1 == 1 xyz", position), 1);
    EXPECT_EQ(position, 7u);  // on the first character no term used

    position = 0;
    EXPECT_EQ(evaluateConditionText("1 == 2\n; 3 == 3", position), 0);
    // Reading stops on the line break itself, whereas the blank before xyz above was skipped.
    EXPECT_EQ(position, 6u);

    char buffer[8];
    position = 0;
    // Two blanks, the quote and seven letters are read, which adds up to position 10. The eighth
    // byte of the buffer holds the terminator.
    EXPECT_EQ(parseConditionOperand("  'abcdefghij' x", position, buffer, sizeof buffer), kConditionTextMarker);
    EXPECT_STREQ(buffer, "abcdefg");  // cut to size - 1
    EXPECT_EQ(position, 10u);         // the rest of the long text is not consumed

    position = 0;
    EXPECT_EQ(parseConditionOperand("019+", position, buffer, sizeof buffer), 17);
    // A number resets the buffer too: the "abcdefg" of the previous call is gone.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(position, 3u);

    position = 0;
    EXPECT_EQ(parseConditionOperand("0x123456789abc)", position, buffer, sizeof buffer), 0x12345678);
    EXPECT_EQ(position, 14u);  // every hex digit is read

    position = 0;
    EXPECT_EQ(evaluateConditionTerm("'a' < 'b' ; 0", position), 1);
    // The blank at index 9 is left unread, so a caller has to skip it before looking for a
    // separator.
    EXPECT_EQ(position, 9u);  // just after the right operand

    position = 0;
    EXPECT_EQ(parseConditionOperand("", position, buffer, sizeof buffer), kConditionError);
}
