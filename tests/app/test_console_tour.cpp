// The installer over samples/console-tour with its standard streams on pipes:
// answers, a disabled choice, the summary, a password that never shows, the
// end of input, unattended runs and the exit code a trigger sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// Feeds the installer a fixed script of answers and checks its exit status and what it printed.
// The fixture's run puts the sample's -fileTree first, adds the test's own arguments and input,
// and returns the finished process, so the tests only compare results.
const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kTour = std::string(ZYNDO_SOURCE_DIR) + "/samples/console-tour";

class ConsoleTour : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& extra, const std::string& input) {
        std::vector<std::string> arguments = {"-fileTree=" + kTour};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runProgram(kInstaller, arguments, input,
                          {"ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_DIR", "DISPLAY", "WAYLAND_DISPLAY",
                           "ZYNDO_INSTALLER_LOG_DIRECTORY=" + logs_.path()},
                          10);
    }
    // GoogleTest builds a new fixture for each test, so tests do not share this directory; the two
    // runs of Unattended do.
    TempDir logs_{"zyndo-tour"};
};

TEST_F(ConsoleTour, AnswersFromAPipe) {
    // Choice 2 is refused as disabled and the next line, 3, is taken, which the summary shows as
    // Flavour=2. No line types a 1 for Docs=1.
    const ProcessResult result = run({}, "Bob\n\n2\n3\n\nsecret\n");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Hello"), std::string::npos);
    EXPECT_NE(result.out.find("Choice 2 is disabled, choose something else!"), std::string::npos);
    EXPECT_NE(result.out.find("Name=Bob Docs=1 Flavour=2"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Release notes"), std::string::npos);
    EXPECT_EQ(result.out.find("secret"), std::string::npos);
    EXPECT_EQ(result.err.find("secret"), std::string::npos);
}

TEST_F(ConsoleTour, EndOfInputFails) {
    const ProcessResult result = run({}, "");
    EXPECT_NE(result.status, 0);
    // -1 is the status of a timed-out run, so the installer must fail by itself rather than hang.
    EXPECT_NE(result.status, -1) << "timed out";
    EXPECT_EQ(result.out.find("Name="), std::string::npos);
}

TEST_F(ConsoleTour, Unattended) {
    ProcessResult result = run({"-auto"}, "");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Automatic installation in progress..."), std::string::npos);
    EXPECT_NE(result.out.find("Automatic installation was successful!"), std::string::npos);
    EXPECT_EQ(result.out.find("Hello"), std::string::npos);

    // A code of 7 tells the requested exit from plain success, which is how the run above ended.
    result = run({"-auto", "-VARIABLE_WANT_EXIT=7"}, "");
    EXPECT_EQ(result.status, 7) << result.out << result.err;
}

}  // namespace
