/*
 * Feeds argument lists to the command line parser and checks which names and values come out. A
 * helper builds the list, parse turns it into parameters, and a second helper joins these into one
 * string, so a whole result is compared at once. Later tests search the parsed list by name and
 * read single values as text or as integers. The console here collects the message for a value
 * that is not a number.
 */
#include "foundation/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/console.h"

namespace {

std::vector<RefString> args(std::initializer_list<const char*> list) {
    std::vector<RefString> out;
    for (const char* a : list) out.emplace_back(a);
    return out;
}

// name=value pairs of the parsed list, values in brackets.
std::string describe(const CommandLine& line) {
    std::string out;
    for (int32_t i = 0; i < line.count(); ++i) {
        if (!out.empty()) out += " ";
        out += line.at(i)->getName().str() + "[" + line.at(i)->getValue().str() + "]";
    }
    return out;
}

class MemoryConsole : public PConsole {
public:
    void Write(const char* text, uint32_t length) override { out.append(text, length); }
    std::string out;
};

}  // namespace

TEST(CommandLine, ParsesNamesAndValues) {
    struct Case {
        std::vector<RefString> arguments;
        int32_t result;
        const char* expected;
    };
    // A value may follow "=" at once, or come as the next argument, with or without "=". Quotes
    // are removed only as a pair, so a lone one stays. Up to two dashes are stripped, which leaves
    // "-x" of "---x". On -1 the parameters read before the stray argument are kept.
    const Case cases[] = {
        {args({"-gui=0"}), 0, "gui[0]"},
        {args({"--configFile", "/tmp/a.xml"}), 0, "configFile[/tmp/a.xml]"},
        {args({"-auto", "-quiet"}), 0, "auto[] quiet[]"},
        {args({"-unpackInstall=", "\"/Volumes/My Disk\""}), 0, "unpackInstall[/Volumes/My Disk]"},
        {args({"-x=", "y"}), 0, "x[y]"},
        {args({"-x", "=", "y"}), 0, "x[y]"},
        {args({"-x", "=y"}), 0, "x[y]"},
        {args({"-x=\"\""}), 0, "x[]"},
        {args({"-x=\"a"}), 0, "x[\"a]"},
        {args({"-x=\""}), 0, "x[\"]"},
        {args({"-", "--"}), 0, "[] []"},
        {args({"", "-a=1", "", "b"}), -1, "a[1]"},  // empty arguments are skipped; b has no parameter
        {args({"value"}), -1, ""},
        {args({"-a", "1", "2"}), -1, "a[1]"},
        {args({"---x=1"}), 0, "-x[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CommandLine line;
        EXPECT_EQ(line.parse(c.arguments), c.result);
        EXPECT_EQ(describe(line), c.expected);
    }
    CommandLine withNull;
    // One default-constructed string, which is null. It is skipped like an empty argument and is
    // no error.
    std::vector<RefString> nullArgument(1);
    EXPECT_EQ(withNull.parse(nullArgument), 0);
    EXPECT_EQ(withNull.count(), 0);
}

TEST(CommandLine, LookupsIgnoreCase) {
    CommandLine line;
    ASSERT_EQ(line.parse(args({"-debug=1", "-gui=0", "-DEBUG=3"})), 0);
    EXPECT_EQ(line.find("Debug"), 0);
    // The second argument is the index to search after, so the match at 0 is passed over and 2 is
    // found. findLast takes it as the index to search before. A start of -2 finds nothing.
    EXPECT_EQ(line.find("debug", 0), 2);
    EXPECT_EQ(line.find("debug", 2), -1);
    EXPECT_EQ(line.find("debug", -2), -1);
    EXPECT_EQ(line.findLast("debug"), 2);
    EXPECT_EQ(line.findLast("debug", 2), 0);
    EXPECT_EQ(line.findLast("debug", 0), -1);
    EXPECT_EQ(line.findLast("missing"), -1);
    line.clear();
    EXPECT_EQ(line.count(), 0);
    EXPECT_EQ(line.find("debug"), -1);
}

TEST(CommandLine, ValueAccessors) {
    CommandLine line;
    ASSERT_EQ(line.parse(args({"-path=/some/long/path", "-n=-42", "-bad=12abc", "-empty", "-big=99999999999",
                               "-plus=+7"})),
              0);
    const CommandLineParam& path = *line.at(0);
    char buffer[8];
    EXPECT_EQ(path.getValue("other", buffer, sizeof buffer), 0);
    EXPECT_EQ(path.getValue("PATH", buffer, sizeof buffer), 1);
    // Eight bytes hold seven characters and the terminator. With size 1 only the terminator fits,
    // and with size 0 the buffer is not touched, yet the name matched and the result is still 1.
    EXPECT_STREQ(buffer, "/some/l");
    buffer[0] = 'z';
    EXPECT_EQ(path.getValue("path", buffer, 1), 1);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'z';
    EXPECT_EQ(path.getValue("path", buffer, 0), 1);
    EXPECT_EQ(buffer[0], 'z');

    int32_t value = 5;
    EXPECT_EQ(line.at(1)->getIntValue(value), 1);
    EXPECT_EQ(value, -42);
    EXPECT_EQ(line.at(5)->getIntValue(value), 1);
    EXPECT_EQ(value, 7);
    for (int32_t i : {2, 3, 4}) {
        // Set again for each case to show that a failed conversion leaves it alone: trailing
        // letters, an empty value, and a number too large for 32 bits.
        value = 5;
        EXPECT_EQ(line.at(i)->getIntValue(value), 0);
        EXPECT_EQ(value, 5);
    }
    MemoryConsole reporter;
    reporter.SetFlags(0);
    EXPECT_EQ(line.at(2)->getIntValue(value, &reporter), 0);
    EXPECT_EQ(reporter.out, "Integer value expected for parameter 'bad', but got '12abc'\r\n");

    CommandLineParam copy;
    EXPECT_TRUE(copy.getName().isNull());
    copy.assign(*line.at(3));
    EXPECT_EQ(copy.getName(), "empty");
    // A parameter given without a value has an empty one, while the name of a default-constructed
    // parameter is null.
    EXPECT_FALSE(copy.getValue().isNull());
    copy.setValue("abcdef", 3);
    EXPECT_EQ(copy.getValue(), "abc");
}
