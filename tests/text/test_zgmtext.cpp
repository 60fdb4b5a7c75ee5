// Whole-program tests: the zgmtext driver renders standard input through a
// pipe as the console and the GUI would.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs the built zgmtext program through the shell and compares its exit code and standard output
// with literals. runZgmtext puts the input into a temporary file, redirects it to the program and
// collects the output until end of file. The exit code stays -1 unless the command ran and ended
// normally, so a setup failure cannot pass for one of the expected codes 0, 1 and 2.
struct RunResult {
    int exitCode = -1;
    std::string output;
};

// Runs zgmtext with `arguments`, `input` on its standard input.
RunResult runZgmtext(const std::string& arguments, const std::string& input) {
    RunResult result;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zgmtext_input_XXXXXX";
    // mkstemp replaces the X characters in place, so path holds the real file name afterwards.
    const int fd = mkstemp(path.data());
    if (fd < 0) return result;
    const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    if (written) {
        // The arguments stay unquoted so that the shell splits them into words. Standard error is
        // dropped, and the comparisons see standard output alone.
        const std::string command = std::string("'") + ZGMTEXT_PATH + "' " + arguments + " < '" + path + "' 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
            const int status = pclose(pipe);
            // A command ended by a signal has no exit status and counts as -1.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    unlink(path.c_str());
    return result;
}

TEST(Zgmtext, Renders) {
    struct Case {
        const char* label;
        const char* arguments;
        const char* input;
        // A std::string because one expected text is built at run time, with a rule of 80
        // characters for the default width.
        std::string output;
    } cases[] = {
        {"terminal table", "--terminal", "| a | b |\n|---|---|\n| 1 | 22 |\n",
         "+===+====+\n| a | b  |\n+===+====+\n| 1 | 22 |\n+---+----+\n"},
        {"terminal width", "--terminal --width 20", "Installing the product needs administrator rights on this machine\n",
         "Installing    the\nproduct    needs\nadministrator\nrights   on   this\nmachine\n\n"},
        {"terminal heading at the default width", "--terminal", "# T\n", "T\n\n" + std::string(80, '=') + "\n\n"},
        {"rtf re-wrapped", "--rtf --width 7", "aa bb cc dd", "aa   bb\ncc dd\n"},
        {"rtf unwrapped", "--rtf", "{\\rtf1 \\b a\\b0\\par b}", "a\nb"},
        {"html document", "--html --flags 3", "a & b",
         "<!DOCTYPE html><html><head><title>[Untitled]</title>"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/>"
         "</head><body><p>a &amp; b</p></body></html>"},
        {"html default flags", "--html", "[x](\"q\") y",
         "<!DOCTYPE html><html><head><title>[Untitled]</title>"
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/>"
         "</head><body><p><a href=\"&quot;q&quot;\">x</a> y</p></body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult run = runZgmtext(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.output);
    }
}

TEST(Zgmtext, Failures) {
    RunResult run = runZgmtext("--terminal", "text\n\n#\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "status=2 line=3 column=0\n");
    run = runZgmtext("--html", "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "status=2 line=1 column=0\n");
    run = runZgmtext("--rtf", "{a}}");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "");
    // Exit code 2 marks a bad command line: a width that is not a number, no format option, flags
    // out of range.
    EXPECT_EQ(runZgmtext("--terminal --width x", "a").exitCode, 2);
    EXPECT_EQ(runZgmtext("", "a").exitCode, 2);
    EXPECT_EQ(runZgmtext("--html --flags 999", "a").exitCode, 2);
}

}  // namespace
