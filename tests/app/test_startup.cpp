// The start-up sequence: the installer executable as a subprocess (exit
// codes, information outputs, debug log, the static overrides of a patched
// copy) and the in-process pieces (debug-log names, error texts, exit
// statuses, the components table).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/debug_log.h"
#include "app/information_outputs.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "ico_writer.h"
#include "tests/support/temp_dir.h"

namespace {

// Both macros must expand to string literals. The second is wrapped in std::string because two
// character arrays cannot be joined with +.
const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kDemo = std::string(ZYNDO_SOURCE_DIR) + "/samples/demo";

// Environment entries that keep a run away from the machine's settings.
std::vector<std::string> cleanEnvironment(const std::string& logDirectory = "") {
    // Entries take two forms, a bare name and NAME=value. The "-gui" case in ExitCodesAndKeyLines
    // expects the no-display error, so it depends on DISPLAY and WAYLAND_DISPLAY being listed
    // here; without them its outcome would vary with the machine.
    std::vector<std::string> environment = {"ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_DIR", "DISPLAY",
                                            "WAYLAND_DISPLAY"};
    // An empty string stands for "no directory given", so the log variable is then listed by its
    // bare name like the others rather than as NAME= with an empty value.
    if (logDirectory.empty()) {
        environment.emplace_back("ZYNDO_INSTALLER_LOG_DIRECTORY");
    } else {
        environment.push_back("ZYNDO_INSTALLER_LOG_DIRECTORY=" + logDirectory);
    }
    return environment;
}

// Returns bare names without descending into subdirectories. The iterator's order is unspecified,
// so the sort is what lets callers compare the result with a fixed list. A directory that does not
// exist makes the iterator throw.
std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Each row is a separate process, so no parsed option or global state carries over from one row to
// the next.
TEST(InstallerExecutable, ExitCodesAndKeyLines) {
    TempDir logs;
    struct Case {
        std::vector<std::string> args;
        int status;
        // A null key or absent text means that check is skipped, and the row then rests on its
        // exit status and the checks common to all rows.
        const char* key;      // in standard output or standard error
        const char* absent;   // in neither
    };
    // A negative result shows up as its low eight bits: -1 is seen as 255 and -2 as 254. The two
    // help rows complement each other: plain help must leave out the -binaryOffset line, while
    // level 2 must print it. A bad -debug value is reported but the run still ends with 0, unlike
    // a bad -help value, which ends with 2.
    const std::vector<Case> cases = {
        {{"-testRun"}, 0, nullptr, nullptr},
        {{"-gui=0"}, 254, "The installer is missing the installer binary and has none specified on the command line.",
         nullptr},
        {{"-gui=0", "-help"}, 0, "-unpackInstall=<directory_path>", "-binaryOffset=<offset>"},
        {{"-help=2"}, 0, "-binaryOffset=<offset>", nullptr},
        {{"-gui=0", "-help=x"}, 2, "Invalid value set to parameter 2 (help)", nullptr},
        {{"-bin=x", "-binaryOffset=-5"}, 255, "Installer binary offset can not be negative: -5", nullptr},
        {{"-uninstall=x"}, 255, "Action log and uninstall app name are required, but were not specified.", nullptr},
        {{"-log=x", "-uninstallApp=App", "-help"}, 0, "-configFile - specifies path", nullptr},
        {{"-debug=x"}, 0, "Invalid value set to argument -debug parameter", nullptr},
        {{"-version"}, 0, "[Zyndo Installer Version]\nInstaller build: e87735d6 from Nov  3 2026 , 12:54:55", nullptr},
        {{"-credits"}, 0, "[Zyndo Installer Credits]", nullptr},
        {{"--listComponents"}, 0, "[Zyndo Installer Components]\nThere are no embedded components in this installer.",
         nullptr},
        // The installer carries the window UI; asked for without a display it
        // stops with a clean error.
        {{"-gui", "-help"}, 255, "ERROR: The graphical user interface needs a display", nullptr},
        {{"-gui=0", "-quiet=1", "-help"}, 0, "-help,-h - prints this help", nullptr},
        {{"value-before-any-option"}, 255, "ERROR: Command line couldn't be parsed. Exiting!", nullptr},
        {{"-fileTree=" + kDemo, "-version"}, 0, "[Zyndo Installer Version]\n", "missing the installer binary"},
        {{"-fileTree=" + kDemo, "-gui=0", "-help"}, 0, "-help,-h - prints this help", nullptr},
        // samples/demo really installs now: its unattended run is tested in a
        // private mount namespace (tests/app/test_demo_install.cpp).
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        const ProcessResult result = runProgram(kInstaller, c.args, "", cleanEnvironment());
        EXPECT_EQ(result.status, c.status) << label << "\n" << result.out << result.err;
        // The streams are joined because a row does not say which of them carries its text.
        const std::string all = result.out + result.err;
        if (c.key != nullptr) {
            EXPECT_NE(all.find(c.key), std::string::npos) << label << "\n" << all;
        }
        if (c.absent != nullptr) {
            EXPECT_EQ(all.find(c.absent), std::string::npos) << label;
        }
        // The row for -testRun has a null key, so without this check unexpected output would go
        // unnoticed. Both streams must be completely empty.
        if (c.args == std::vector<std::string>{"-testRun"}) {
            EXPECT_EQ(all, "");
        }
        // Output redirected to a pipe carries no colour escapes.
        EXPECT_EQ(result.out.find('\033'), std::string::npos) << label;
    }
}

// A variable given on the command line must reach the log with its name intact and its value
// replaced by ***, and the log itself must be readable by its owner alone.
TEST(InstallerExecutable, DebugLogIsPrivateAndHidesVariableValues) {
    TempDir logs;
    const ProcessResult result =
        runProgram(kInstaller, {"-debug", "-gui=0", "-VARIABLE_PASSWORD=hunter2", "-help"}, "", cleanEnvironment(logs.path()));
    EXPECT_EQ(result.status, 0) << result.err;
    // A bare -debug gives level 1, whose file name has no date, so the path is known before the
    // run.
    const std::string path = logs.file("installer_debug.log");
    EXPECT_NE(result.out.find("Installer debug log file:\n\t" + path + "\n"), std::string::npos) << result.out;
    struct stat info = {};
    // Stops here on failure, since the mode bits below would still be the zeros from the
    // initializer.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits. 0600 is read
    // and write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string log = readWholeFile(path);
    EXPECT_NE(log.find("Installer build: e87735d6"), std::string::npos) << log;
    EXPECT_NE(log.find("-VARIABLE_PASSWORD=***"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

// Occupies the plain log name in two ways, first with a symbolic link and then with a file of
// another owner. In both cases the installer has to leave the existing entry alone and log under a
// different name.
TEST(InstallerExecutable, DebugLogNeverFollowsALinkOrReusesAnotherUsersFile) {
    TempDir logs;
    const std::string victim = logs.file("victim");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the installer starts.
    std::ofstream(victim) << "keep";
    // The link sits at exactly the name a level 1 log would use, so opening that name without a
    // check would write into the victim file.
    ASSERT_EQ(::symlink(victim.c_str(), logs.file("installer_debug.log").c_str()), 0);
    ProcessResult result = runProgram(kInstaller, {"-debug", "-gui=0", "-help"}, "", cleanEnvironment(logs.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readWholeFile(victim), "keep");
    // "<dir>/installer_debug_XXXXXX.log" with six unique characters.
    const std::string prefix = "Installer debug log file:\n\t" + logs.path() + "/installer_debug_";
    const size_t at = result.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << result.out;
    // Skips the six variable characters after the prefix and compares the next five, ".log" and
    // the newline. This fixes the length of the unique part without depending on its content.
    EXPECT_EQ(result.out.substr(at + prefix.size() + 6, 5), ".log\n") << result.out;

    TempDir other;
    const std::string foreign = other.file("installer_debug.log");
    std::ofstream(foreign) << "theirs";
    // Giving a file to another user normally needs root, so the test stops here when run without
    // that privilege. Root can also write to files it does not own, so permission bits alone would
    // not protect this file; the installer has to look at the owner.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    result = runProgram(kInstaller, {"-debug", "-gui=0", "-help"}, "", cleanEnvironment(other.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readWholeFile(foreign), "theirs");
    // Two entries are the untouched foreign file and the newly created log. One entry would mean
    // that no replacement was made.
    EXPECT_EQ(filesIn(other.path()).size(), 2u);
}

TEST(InstallerExecutable, UnpackProbeLeavesTheUsersFilesAlone) {
    TempDir target;
    std::ofstream(target.file("test_permissions.txt")) << "mine";
    const ProcessResult result =
        runProgram(kInstaller, {"-unpackInstall=" + target.path()}, "", cleanEnvironment());
    // No payload: the probe passed, then the run ends for lack of a payload.
    EXPECT_EQ(result.status, 254) << result.out << result.err;
    EXPECT_EQ(readWholeFile(target.file("test_permissions.txt")), "mine");
    // The listing must be exactly what it was before the run, so nothing the probe created may
    // stay behind.
    EXPECT_EQ(filesIn(target.path()), std::vector<std::string>{"test_permissions.txt"});

    // Directories cannot be created under /proc even by root, so this failure does not depend on
    // who runs the tests.
    const ProcessResult unusable =
        runProgram(kInstaller, {"-unpackInstall=/proc/zyndo/none"}, "", cleanEnvironment());
    // 255 tells a failed extraction directory apart from the 254 above, where the directory was
    // usable and the run ended later.
    EXPECT_EQ(unusable.status, 255);
    EXPECT_NE(unusable.out.find("Could not create directory for extraction: /proc/zyndo/none"), std::string::npos)
        << unusable.out;
}

// Writes each override block into a copy of the installer and runs that copy, so the rules are
// read from the executable itself rather than from a buffer as in the reader tests.
TEST(InstallerExecutable, PatchedCopyAppliesItsOverrides) {
    TempDir dir;
    struct Case {
        const char* label;
        std::vector<uint8_t> block;
        std::vector<std::string> args;
        int status;
        const char* key;
    };
    // Built by hand as the magic and a rule count of 33 with no rules behind it. The count is
    // rejected before any rule is read, so nothing more is needed.
    std::vector<uint8_t> tooMany = {'I', 'C', 'O', '1'};
    appendInt32(tooMany, 33);
    // Each rule is a pair of condition list and implication list. In "condition fails" the last
    // -quiet has no value, so quiet=1 is not met although an earlier occurrence had it; -version
    // is not implied and the run ends with 254. The last row uses the same invalid block as
    // "invalid implied value" and still ends with 0.
    const std::vector<Case> cases = {
        {"unconditional help", buildIcoBlock({{{}, {"help=2"}}}), {"-gui=0"}, 0, "-binaryOffset=<offset>"},
        {"condition holds", buildIcoBlock({{{"quiet=1"}, {"version"}}}), {"-QUIET=1"}, 0, "[Zyndo Installer Version]"},
        {"condition fails", buildIcoBlock({{{"quiet=1"}, {"version"}}}), {"-quiet=1", "-quiet"}, 254,
         "missing the installer binary"},
        {"invalid implied value", buildIcoBlock({{{}, {"help=x"}}}), {"-gui=0"}, 254,
         "Invalid value set to parameter help from override (value: x)"},
        {"N 33", tooMany, {"-gui=0"}, 255, "Error reading command line overrides"},
        {"testRun is read before the overrides", buildIcoBlock({{{}, {"help=x"}}}), {"-testRun"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::string copy = dir.file("installer-patched");
        std::string error;
        // An assertion rather than an expectation, because running a missing or half-written copy
        // would only produce misleading failures.
        ASSERT_TRUE(writePatchedExecutable(kInstaller, copy, c.block, error)) << error;
        const ProcessResult result = runProgram(copy, c.args, "", cleanEnvironment());
        EXPECT_EQ(result.status, c.status) << c.label << "\n" << result.out << result.err;
        if (c.key != nullptr) {
            EXPECT_NE((result.out + result.err).find(c.key), std::string::npos) << c.label << "\n" << result.out << result.err;
        }
    }
}

namespace {

// Value-initializing first clears the fields not set here. The single-digit day, minute and second
// make the file names show zero padding: 3, 5 and 4 become 03, 05 and 04.
void fixedClock(SystemTime& now) {
    now = SystemTime();
    now.year = 2026;
    now.month = 11;
    now.day = 3;
    now.hour = 12;
    now.minute = 5;
    now.second = 4;
}

// Sets or unsets an environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // The text is copied at once, because the pointer from getenv may become invalid when the
        // variable is changed below. The comma puts both assignments under the one condition.
        if (old != nullptr) saved_ = old, hadValue_ = true;
        // A null value removes the variable for the scope, which differs from setting it to an
        // empty string.
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (hadValue_) {
            ::setenv(name_.c_str(), saved_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::string saved_;
    // Tells a variable that was unset from one that was set but empty; saved_ is empty in both
    // cases.
    bool hadValue_ = false;
};

}  // namespace

TEST(DebugLog, LevelAndFileNameByLevelAndEnvironment) {
    TempDir dir;
    // The clock is shared by the whole process and stays replaced until the reset at the end of
    // the test.
    setDebugLogClock(fixedClock);
    struct Case {
        const char* label;
        int32_t level;
        const char* environment;  // ZYNDO_INSTALLER_DEBUG, null = unset
        int32_t expectedLevel;
        const char* file;  // null: no log
    };
    // The environment can raise the level but not lower it: 1 with "3" gives 3, while 2 with "1"
    // stays 2. The text TRUE counts as level 1. Level 2 names carry the time down to the minute,
    // level 3 names also the seconds.
    const Case cases[] = {
        {"off", 0, nullptr, 0, nullptr},
        {"negative counts as 0", -4, nullptr, 0, nullptr},
        {"level 1", 1, nullptr, 1, "installer_debug.log"},
        {"environment true", 0, "TRUE", 1, "installer_debug.log"},
        {"level 2 adds date and minute", 2, nullptr, 2, "installer_debug_2026_11_03_12_05.log"},
        {"environment raises to 3", 1, "3", 3, "installer_debug_2026_11_03_12_05_04.log"},
        {"environment lower keeps", 2, "1", 2, "installer_debug_2026_11_03_12_05.log"},
    };
    for (const Case& c : cases) {
        ScopedEnv debug("ZYNDO_INSTALLER_DEBUG", c.environment);
        ScopedEnv logDirectory("ZYNDO_INSTALLER_LOG_DIRECTORY", dir.path().c_str());
        // Empties the directory so the listing below holds this row's file alone. It must be
        // recreated, since filesIn throws on a missing directory.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        PFileConsole console;
        CapturedStdout captured;
        // 15 is the length of "installer_debug". The last two arguments are the override directory
        // and its length, absent here because the environment supplies the directory.
        EXPECT_EQ(openDebugLog(&console, c.level, "installer_debug", 15, nullptr, 0), c.expectedLevel) << c.label;
        ErrorChain ignored;
        (void)console.Close(ignored);
        const auto files = filesIn(dir.path());
        if (c.file == nullptr) {
            EXPECT_TRUE(files.empty()) << c.label;
        } else {
            EXPECT_EQ(files, std::vector<std::string>{c.file}) << c.label;
        }
    }
    setDebugLogClock(nullptr);
}

// Tries the three sources of the log directory in falling priority. Each row leaves the lower
// sources available where it can, so the expected path shows which one won.
TEST(DebugLog, DirectoryPrecedence) {
    TempDir environmentDir, overrideDir, temporaryDir;
    struct Case {
        const char* label;
        bool environment;
        bool override;
        std::string expected;
    };
    // Neither level of this path exists at first and it has no trailing slash, so the override row
    // covers both creating the directories and joining the file name.
    const std::string nested = overrideDir.path() + "/made/here";
    const Case cases[] = {
        {"environment wins", true, true, environmentDir.file("installer_debug.log")},
        {"override, created, slash added", false, true, nested + "/installer_debug.log"},
        {"temporary directory", false, false, temporaryDir.file("installer_debug.log")},
    };
    for (const Case& c : cases) {
        // Unset so that the level stays 1 and the file name is undated; otherwise the expected
        // paths would depend on the caller's environment.
        ScopedEnv debug("ZYNDO_INSTALLER_DEBUG", nullptr);
        ScopedEnv logDirectory("ZYNDO_INSTALLER_LOG_DIRECTORY", c.environment ? environmentDir.path().c_str() : nullptr);
        ScopedEnv tmp("TMPDIR", temporaryDir.path().c_str());
        PFileConsole console;
        CapturedStdout captured;
        openDebugLog(&console, 1, "installer_debug", 15, c.override ? nested.c_str() : nullptr,
                     c.override ? static_cast<int32_t>(nested.size()) : 0);
        ErrorChain ignored;
        (void)console.Close(ignored);
        EXPECT_EQ(captured.text(), "Installer debug log file:\n\t" + c.expected + "\n") << c.label;
        EXPECT_TRUE(std::filesystem::exists(c.expected)) << c.label;
    }
}

TEST(StartupPieces, ErrorTextsAndExitStatuses) {
    ErrorChain chain;
    // The null context is what appears as <unknown> in the detailed text below. The later
    // pushError goes to the front, so the outermost message is printed first.
    makeError(chain, nullptr, -3, "inner");
    pushError(chain, "outer", 7, "outer message");
    EXPECT_EQ(errorChainToText(chain, false), "outer message\ninner");
    EXPECT_EQ(errorChainToText(chain, true), "[outer] (7): outer message\n[<unknown>] (-3): inner");
    EXPECT_EQ(errorChainToText(ErrorChain(), true), "");

    // The status is the low byte of the code, so -3 gives 253 and 257 gives 1. The exception is a
    // nonzero code whose low byte is zero: 256 and -256 give 255, because 0 would report success.
    const std::pair<int32_t, int> statuses[] = {{0, 0}, {-1, 255}, {-2, 254}, {-3, 253}, {2, 2}, {256, 255}, {-256, 255}, {257, 1}};
    for (const auto& [code, status] : statuses) EXPECT_EQ(processExitStatus(code), status) << code;

    EXPECT_STREQ(getBuildId(), "e87735d6");
    setProgramPath(std::string(2000, 'p').c_str());
    // An overlong path is cut and still terminated: of 2000 characters, 1559 are kept.
    EXPECT_EQ(std::strlen(getProgramPath()), 1559u);
    setProgramPath("/opt/setup");
    EXPECT_STREQ(getProgramPath(), "/opt/setup");
    setProgramPath(nullptr);
    // A null path is stored as an empty string, so the getter still returns usable text.
    EXPECT_STREQ(getProgramPath(), "");
}

TEST(StartupPieces, ComponentColumnsLineUp) {
    DynArray<ComponentInfoEntry> list;
    // The size column shows 2048 as "2.0 KB", and the -1 of the next entry as "<unknown size>".
    list.append(ComponentInfoEntry{RefString("a"), RefString("Alpha"), RefString("1.0"), 2048});
    list.append(ComponentInfoEntry{RefString("longer"), RefString("B"), RefString("22.1"), -1});
    EXPECT_EQ(buildComponentsText(1, list), "a\nlonger");
    EXPECT_EQ(buildComponentsText(2, list), "a       Alpha\nlonger  B");
    // Columns are as wide as their longest entry plus two spaces: "longer" has six characters, so
    // "a" is padded to eight. The last column gets no padding, so lines have no trailing spaces.
    EXPECT_EQ(buildComponentsText(4, list), "a       Alpha  1.0   2.0 KB\nlonger  B      22.1  <unknown size>");
    EXPECT_EQ(buildComponentsText(3, DynArray<ComponentInfoEntry>()), "There are no embedded components in this installer.");
}
