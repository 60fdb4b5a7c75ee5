/*
 * Checks how command text is split into lines and arguments, how a word is quoted so that a shell
 * reads it back unchanged, and how programs are found through PATH. The parsing and quoting tests
 * walk tables of inputs and print the failing row's text. Parsed results are copied into standard
 * vectors so that they compare as a whole. The PATH test changes the process environment, and a
 * guard object puts the old value back at the end of each block.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::vector<std::string>>;

Lines toLines(const CommandLineList& list) {
    Lines out;
    for (const CommandLineArgs& line : list) {
        out.emplace_back();
        for (const RefString& arg : line) out.back().push_back(arg.str());
    }
    return out;
}

std::vector<std::string> toArgs(const CommandLineArgs& args) {
    std::vector<std::string> out;
    for (const RefString& arg : args) out.push_back(arg.str());
    return out;
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // The text is copied because the change below can invalidate the pointer from getenv.
        // hadValue_ keeps a variable that was set to an empty string apart from one that was not
        // set.
        if (old) saved_ = old, hadValue_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (hadValue_)
            ::setenv(name_, saved_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* name_;
    std::string saved_;
    bool hadValue_ = false;
};

}  // namespace

// A trailing separator opens a second line with one empty argument, while empty quotes between
// arguments leave no argument behind. Double quotes are dropped even inside single quotes, and
// blank or empty text gives no line at all.
TEST(Parse, SplitsLinesAndArguments) {
    struct Case {
        const char* label;
        const char* text;
        bool keepQuotes;
        Lines expected;
    } cases[] = {
        {"two lines", "a b;c", false, {{"a", "b"}, {"c"}}},
        {"trailing separator", "a;", false, {{"a"}, {""}}},
        {"double-quoted blank", "\"a b\" c", false, {{"a b", "c"}}},
        {"escaped blank", "a\\ b", false, {{"a b"}}},
        {"escaped separator", "a\\;b", false, {{"a;b"}}},
        {"double quotes inside single quotes", "'say \"hi\"'", false, {{"say hi"}}},
        {"two backslashes", "\\\\x", false, {{"x"}}},
        {"two backslashes kept", "\\\\x", true, {{"\\x"}}},
        {"empty quotes between arguments", "a \"\" b", false, {{"a", "b"}}},
        {"quotes kept", "\"a b\" 'c'", true, {{"\"a b\"", "'c'"}}},
        {"escaped quote is literal", "say \\\"x", false, {{"say", "\"x"}}},
        {"whitespace runs and tabs", "  a\t\tb\r\n", false, {{"a", "b"}}},
        {"separator inside quotes", "echo 'a;b' ; ls", false, {{"echo", "a;b"}, {"ls"}}},
        {"blanks only", "   ", false, {}},
        {"two quotes only", "\"\"", false, {}},
        {"empty text", "", false, {}},
    };
    for (const Case& c : cases) {
        CommandLineList lines;
        ErrorChain err;
        parse(err, lines, c.text, c.keepQuotes);
        EXPECT_TRUE(err.empty()) << c.label;
        EXPECT_EQ(toLines(lines), c.expected) << c.label;
    }
}

// The codes add up what is still open at the end: 1 for a double quote, 2 for a single quote, 4
// for a backslash. Both quotes open give 1 + 2 = 3. In the first row the double quote is closed
// again, which leaves the single one and code 2.
TEST(Parse, UnfinishedQuotingFails) {
    struct Case {
        const char* text;
        int32_t code;
    } cases[] = {
        {"\"it's\"", 2},
        {"a \"b", 1},
        {"a 'b", 2},
        {"a\\", 4},
        {"\"'", 3},
    };
    for (const Case& c : cases) {
        CommandLineList lines;
        ASSERT_TRUE(lines.resize(2));  // left over from an earlier use
        ErrorChain err;
        parse(err, lines, c.text, false);
        ASSERT_FALSE(err.empty()) << c.text;
        EXPECT_EQ(getErrorCode(err), c.code) << c.text;
        EXPECT_STREQ(err.head()->context, "parse");
        EXPECT_STREQ(err.head()->message, "The command line was not finished after an open quote");
        EXPECT_EQ(lines.count(), 0);
    }
}

TEST(SeparateSingle, OneLineOnly) {
    ErrorChain err;
    CommandLineArgs args;
    separateSingle(err, "run \"my file\"", args, 0);
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(toArgs(args), (std::vector<std::string>{"run", "my file"}));

    separateSingle(err, "-a -b", args, 0);
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(toArgs(args), (std::vector<std::string>{"run", "my file", "-a", "-b"}));

    // One parsed line is required: "a b;c" and "a;" yield two, while blanks and empty quotes yield
    // none, and both get the same message.
    for (const char* text : {"a b;c", "a;", "   ", "''"}) {
        separateSingle(err, text, args, 0);
        EXPECT_EQ(getErrorCode(err), -1) << text;
        EXPECT_STREQ(err.head()->message, "There are multiple input command lines.");
        EXPECT_STREQ(err.head()->context, "separateSingle");
    }
    separateSingle(err, "a\\", args, 0);
    EXPECT_EQ(getErrorCode(err), 4);
    // Null text adds nothing and is no error. The chain is empty although the previous call left
    // code 4 in it, so the call clears it first. The count of 4 shows that the failed calls added
    // no arguments.
    separateSingle(err, nullptr, args, 0);
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(args.count(), 4);

    // The low 8 bits of the flags keep the quotes.
    CommandLineArgs kept;
    separateSingle(err, "'x'", kept, 0x101);
    EXPECT_EQ(toArgs(kept), (std::vector<std::string>{"'x'"}));
}

// A plain name before the equals sign stays bare and only the value is quoted. Without an
// assignment, or with a blank in the name, the whole word is quoted. An inner single quote closes
// the quotes, adds an escaped quote and opens them again, so it's becomes 'it'\''s'.
TEST(QuoteAssignmentValue, QuotesWhatTheShellWouldRead) {
    struct Case {
        const char* source;
        char quote;
        int32_t size;
        bool fits;
        const char* expected;
    } cases[] = {
        {"A=b c", '\'', 64, true, "A='b c'"},
        {"--x", '\'', 64, true, "--x"},
        {"A=it's", '\'', 64, true, "A='it'\\''s'"},
        {"A=say \"$HOME\" `id`", '"', 64, true, "A=\"say \"\\\"\"\\$HOME\"\\\"\" \\`id\\`\""},
        {"a b", '\'', 64, true, "'a b'"},
        {"x;rm -rf /", '\'', 64, true, "'x;rm -rf /'"},
        {"my name=v", '\'', 64, true, "'my name=v'"},
        // A word that does not fit is not cut (a cut could leave a quote open).
        {"NAME=value", '\'', 8, false, ""},
        {"--verbose", '\'', 5, false, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The filler holds no terminator, so the comparison needs the function to end the text
        // even when it returns false. NAME='value' takes 12 characters and a terminator, more than
        // the 8 bytes offered.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(quoteAssignmentValue(c.source, buffer, c.size, c.quote), c.fits) << c.source;
        EXPECT_STREQ(buffer, c.expected) << c.source;
    }
}

// The quoted words go through a real shell unchanged.
TEST(QuoteAssignmentValue, ShellReadsTheValueBack) {
    for (char quote : {'\'', '"'}) {
        char word[256];
        ASSERT_TRUE(quoteAssignmentValue("V=a 'b' \"c\" $HOME `x` \\n; true", word, sizeof word, quote));
        // printf '%s' adds no newline, so the output compares byte for byte. With wrong quoting
        // the shell would expand $HOME or split the line at the semicolon.
        std::string line = std::string("printf '%s' ") + word;
        FILE* pipe = ::popen(line.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char out[256] = {};
        size_t n = std::fread(out, 1, sizeof out - 1, pipe);
        ::pclose(pipe);
        EXPECT_EQ(std::string(out, n), "V=a 'b' \"c\" $HOME `x` \\n; true") << word;
    }
}

TEST(PathSearch, DirectoriesAndBrowser) {
    TempDir root("shell_test");
    std::string bin = root.file("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    std::string lynx = bin + "/lynx";
    // fopen sets no execute permission, so the lookups below succeed on the file's presence alone.
    FILE* f = std::fopen(lynx.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    {
        // This makes three entries: a directory that does not exist, an empty one between the
        // colons, and bin with a trailing slash. A count of 2 leaves bin out, so lynx is no longer
        // found.
        ScopedEnv path("PATH", (root.file("none") + "::" + bin + "/").c_str());
        PathDirectories dirs;
        ASSERT_TRUE(splitPathVariable(dirs));
        ASSERT_EQ(dirs.count(), 3);
        EXPECT_STREQ(dirs.directories[1], "");
        EXPECT_TRUE(findInPathDirectories(dirs.directories.data(), dirs.count(), "lynx"));
        EXPECT_FALSE(findInPathDirectories(dirs.directories.data(), 2, "lynx"));
        EXPECT_FALSE(findInPathDirectories(dirs.directories.data(), 0, "lynx"));
        // The empty entry probes "/name".
        EXPECT_TRUE(findInPathDirectories(dirs.directories.data(), dirs.count(), "tmp"));

        char buffer[16] = "unchanged";
        EXPECT_TRUE(findDefaultBrowser(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "lynx");
        char small[3];
        // A short buffer cuts the name but still reports success: three bytes hold "ly" and the
        // terminator.
        EXPECT_TRUE(findDefaultBrowser(small, sizeof small));
        EXPECT_STREQ(small, "ly");
    }
    {
        ScopedEnv path("PATH", nullptr);
        PathDirectories dirs;
        EXPECT_FALSE(splitPathVariable(dirs));
        char buffer[16] = "unchanged";
        EXPECT_FALSE(findDefaultBrowser(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, "unchanged");
    }
    {
        ScopedEnv path("PATH", "");
        PathDirectories dirs;
        ASSERT_TRUE(splitPathVariable(dirs));
        EXPECT_EQ(dirs.count(), 1);
    }
}

TEST(IsCommandAvailable, NamesAreNotShellSyntax) {
    EXPECT_TRUE(isCommandAvailable("sh"));
    EXPECT_TRUE(isCommandAvailable("cd"));  // a builtin
    EXPECT_FALSE(isCommandAvailable("no-such-program-zyndo"));
    EXPECT_FALSE(isCommandAvailable(""));
    EXPECT_FALSE(isCommandAvailable(nullptr));
    EXPECT_FALSE(isCommandAvailable(std::string(5000, 'a').c_str()));

    // An injected command would create the marker file.
    TempDir root("shell_test");
    std::string marker = root.file("injected");
    // Pasted into a shell command, these names would run touch through a separator, a closed
    // single quote or a substitution. The first begins with the existing command sh, so testing
    // the first word alone would give the wrong answer.
    for (std::string name : {"sh; touch " + marker, "x' ; touch " + marker + " ; '", "$(touch " + marker + ")"}) {
        EXPECT_FALSE(isCommandAvailable(name.c_str())) << name;
        EXPECT_NE(::access(marker.c_str(), F_OK), 0) << name;
    }
}
