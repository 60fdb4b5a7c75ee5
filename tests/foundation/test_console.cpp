/*
 * Tests line output to a memory sink, a log file and standard output. A console builds each line
 * from optional prefixes, the formatted text and CR LF, and passes it to Write, which
 * MemoryConsole collects. Thread ids and times vary from run to run, so helpers check their shape
 * and cut them off, leaving a remainder that can be compared exactly. The line counter is followed
 * through disabled, closed and reopened output.
 */
#include "foundation/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// A console that collects what it is given.
class MemoryConsole : public PConsole {
public:
    // Appends by length, so the text needs no terminator and a line may arrive in several pieces.
    void Write(const char* text, uint32_t length) override { out.append(text, length); }
    std::string out;
};

// Runs `body` with standard output redirected to a file and answers what it printed.
template <typename Body>
std::string captureStdout(Body body) {
    TempDir dir("console_out");
    const std::string name = dir.file("stdout.txt");
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Text buffered earlier must leave before the switch, or it would end up in the captured file.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    body();
    // The body's output may still sit in the stdio buffer; flushed after the restore, it would go
    // to the real output.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    return readWholeFile(name);
}

}  // namespace

// Removes a "[2024/Mar/5|09:07:03]    " prefix from `line`; false when it is not there.
bool takeDateTime(std::string& line) {
    // `used` is stored by %n only once the whole pattern has matched. sscanf can return 6 although
    // the closing bracket is missing, so the count alone is not enough.
    int year = 0, day = 0, hour = -1, minute = -1, second = -1, used = 0;
    char month[4] = {};
    if (std::sscanf(line.c_str(), "[%4d/%3[A-Za-z]/%2d|%2d:%2d:%2d]    %n", &year, month, &day, &hour, &minute,
                    &second, &used) != 6 || used == 0) {
        return false;
    }
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (std::string(month).size() != 3 || months.find(month) % 3 != 0) return false;
    // Two-digit fields are zero-padded.
    if (line[used - 5] != ']' || line.find('|') + 9 != static_cast<size_t>(used - 5)) return false;
    // `used` is the length of the prefix. For "[2024/Mar/5|09:07:03]    " it is 25, so the bracket
    // must be at 20, which is also 9 after the '|' at 11. A time without zero padding or a
    // different number of blanks breaks one of the two.
    line.erase(0, static_cast<size_t>(used));
    return year >= 2000 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 && minute >= 0 && second >= 0;
}

// Removes a "[TID:0x...] " prefix (14 hex digits) from `line`.
bool takeThreadId(std::string& line) {
    // Seven characters of "[TID:0x", 14 digits at 7 to 20 and "] " make 23. The size is tested
    // before substr, which throws when the start lies past the end.
    if (line.rfind("[TID:0x", 0) != 0 || line.size() < 23 || line.substr(21, 2) != "] ") return false;
    for (size_t i = 7; i < 21; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    line.erase(0, 23);
    return true;
}

// Prefixes are removed in the order they are printed: line number, thread id, date. One that
// appears without its flag stays in the line and fails the last comparison.
TEST(Console, PrefixesFollowTheFlags) {
    for (int32_t flags : {0, 1, 2, 4, 7}) {
        SCOPED_TRACE(flags);
        MemoryConsole console;
        console.SetFlags(flags);
        console.Print("Copying %s", "files");
        std::string line = console.out;
        if (flags & kConsoleLineNumber) {
            // The number is right-aligned to four places, counting starts at 0, and a colon and
            // two blanks follow.
            ASSERT_EQ(line.substr(0, 7), "   0:  ");
            line.erase(0, 7);
        }
        if (flags & kConsoleThreadId) {
            ASSERT_TRUE(takeThreadId(line)) << console.out;
        }
        if (flags & kConsoleDateTime) {
            ASSERT_TRUE(takeDateTime(line)) << console.out;
        }
        EXPECT_EQ(line, "Copying files\r\n");
    }
}

TEST(Console, LineCounterPaddingDisablingAndLongLines) {
    MemoryConsole console;
    console.SetFlags(kConsoleLineNumber);
    for (int i = 0; i < 12; ++i) console.Print("%s%i", kConsoleInfoPrefix, i);
    EXPECT_NE(console.out.find("   7:  INFO: 7\r\n"), std::string::npos);
    EXPECT_NE(console.out.find("  11:  INFO: 11\r\n"), std::string::npos);

    console.SetEnabled(false);
    console.out.clear();
    console.Print("hidden");
    console.WritePrefixed("hidden");
    EXPECT_EQ(console.out, "");
    // A disabled console neither writes nor counts, so the 12 lines from the loop remain the
    // total.
    EXPECT_EQ(console.GetLineCounter(), 12);

    console.SetEnabled(true);
    console.SetFlags(0);
    // Long enough to show that formatting does not cut a line at a small fixed size.
    std::string longText(5000, 'x');
    console.Print("%s%s", kConsoleErrorPrefix, longText.c_str());
    EXPECT_EQ(console.out, "ERROR: " + longText + "\r\n");
}

TEST(Console, FileConsoleWritesLinesAndNothingBeforeOpen) {
    TempDir dir("console_test");
    const std::string log = dir.file("debug.log");
    {
        PFileConsole console;
        console.SetFlags(0);
        console.Print("before open");  // no file: nothing, no failure
        ErrorChain err;
        ASSERT_TRUE(console.Open(log.c_str(), 0, err));
        console.Print("%s%s", kConsoleWarningPrefix, "one");
        console.SetAutoFlush(true);
        console.Print("%s%s", kConsoleDebugPrefix, "two");
        ErrorChain failed;
        // The directory does not exist. A failed open also ends the use of the previous file: the
        // line printed next is missing from the log.
        EXPECT_FALSE(console.Open(dir.file("missing/x.log").c_str(), 0, failed));
        console.Print("after a failed open");
    }
    // Read after the console's scope has ended, so nothing is still held in its buffer.
    EXPECT_EQ(readWholeFile(log), "WARNING: one\r\nDEBUG: two\r\n");
}

// Lines given while no file is open are not written, yet they are counted,
// so that the numbers in the file say how many lines came before.
TEST(Console, FileConsoleCountsLinesItHasNoFileFor) {
    TempDir dir("console_count");
    const std::string log = dir.file("debug.log");
    PFileConsole console;
    console.SetFlags(kConsoleLineNumber);
    console.Print("before %s", "open");
    console.WritePrefixed("before open");
    EXPECT_EQ(console.GetLineCounter(), 2);
    ErrorChain err;
    ASSERT_TRUE(console.Open(log.c_str(), 0, err));
    // Two lines were counted as 0 and 1 without a file, so the first one written carries number 2.
    console.Print("%s%s", kConsoleInfoPrefix, "open");
    ASSERT_TRUE(console.Close(err));
    console.Print("after close");
    EXPECT_EQ(console.GetLineCounter(), 4);
    EXPECT_EQ(readWholeFile(log), "   2:  INFO: open\r\n");
}

TEST(Console, PrintToConsoleStripsColourUnlessWantedOnATerminal) {
    const char* coloured = "\x1b[1;31mred\x1b[0m plain \x1b[32mgreen\x1b[0m";
    // Standard output is a file here, so colour is stripped either way.
    EXPECT_EQ(captureStdout([&] { printToConsole(false, "%s!", coloured); }), "red plain green!");
    EXPECT_EQ(captureStdout([&] { printToConsole(true, "%s", coloured); }), "red plain green");
    EXPECT_EQ(captureStdout([&] { printToConsole(true, "%s", ""); }), "");
    // The colour sequence comes after 3000 characters, so it must still be found there and the
    // text before it must stay whole.
    std::string longText(3000, 'y');
    EXPECT_EQ(captureStdout([&] { printToConsole(false, "%s\x1b[0m", longText.c_str()); }), longText);
    // A sequence cut off by the end of the text is dropped as well.
    EXPECT_EQ(stripColourSequences("a\x1b[31"), "a");
    EXPECT_EQ(captureStdout([] { debugTrace("%s", "discarded"); }), "");
}

TEST(Console, ColourSettingComesFromTheEnvironment) {
    // Read once per process: the first answer stays.
    unsetenv("ZYNDO_INSTALLER_COLOR_OUTPUT");
    // An unset variable counts as yes, and the "0" set afterwards no longer changes the answer.
    EXPECT_TRUE(consoleColourWanted());
    setenv("ZYNDO_INSTALLER_COLOR_OUTPUT", "0", 1);
    EXPECT_TRUE(consoleColourWanted());
    unsetenv("ZYNDO_INSTALLER_COLOR_OUTPUT");
}
