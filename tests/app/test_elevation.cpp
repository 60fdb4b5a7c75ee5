// Administrator rights and the elevated relaunch: the probe of the system
// folders, the identity saved when the rights are there, and the installer
// started as `nobody` with fake sudo and su scripts first on PATH that record
// what they were asked to run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/elevation.h"
#include "app/startup.h"
#include "foundation/command_line.h"
#include "platform/authorization.h"
#include "tests/app/app_test_support.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

// The tests look for both messages word for word, line break and leading space included. The first
// belongs to a copy that was already relaunched and still lacks the rights, the second to a first
// process that finds no way to relaunch.
const char* const kNoRights = "Could not start with administrator access.\n Please restart with elevated rights.";
const char* const kRelaunchFailed = "This program requires administrator access.\nPlease restart with elevated rights.";

// Takes the first candidate that can be executed. An empty result makes SetUp skip the tests of
// the fixture.
std::string runuserPath() {
    for (const char* candidate : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return "";
}

// The installer as `nobody`: a copy of the build in a folder nobody can read
// (the build tree may not be), started through a symbolic link so that the
// path as started differs from the real one. Fake tools go to bin/, what they
// record to out/.
class RelaunchTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any SetUp. The folder and the copy get mode 0755 so that
    // nobody can enter the one and execute the other.
    static void SetUpTestSuite() {
        root_ = new TempDir("zyndo-elevation");
        ::chmod(root_->path().c_str(), 0755);
        std::filesystem::copy_file(ZYNDO_INSTALLER, root_->file("installer"));
        ::chmod(root_->file("installer").c_str(), 0755);
        std::filesystem::create_symlink(root_->file("installer"), root_->file("setup"));
        // The canonical path resolves every link, including any in the path of the temporary
        // folder, so it is what the installer should hand to sudo or su when started through
        // setup.
        realPath_ = std::filesystem::canonical(root_->file("installer")).string();
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    // Each test starts with empty bin and out folders, so neither a fake tool nor a record of an
    // earlier test can decide its result. The umask can cut the mode given to mkdir, hence the
    // chmod that lets nobody write to out.
    void SetUp() override {
        if (::geteuid() != 0 || runuserPath().empty()) GTEST_SKIP() << "needs root and runuser";
        std::filesystem::remove_all(root_->file("bin"));
        std::filesystem::remove_all(root_->file("out"));
        ::mkdir(root_->file("bin").c_str(), 0755);
        ::mkdir(root_->file("out").c_str(), 0777);
        ::chmod(root_->file("out").c_str(), 0777);
    }

    // A fake tool: records its arguments, one a line, and SHELL, then runs
    // `extra` (shell text).
    void fakeTool(const std::string& name, const std::string& extra = "") {
        const std::string path = root_->file("bin/" + name);
        // The first redirection replaces an old record and the second appends, so SHELL follows
        // the arguments. The extra text runs last and can append more to the same file.
        writeWholeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + recorded() + "\necho \"SHELL=$SHELL\" >> " +
                                 recorded() + "\n" + extra);
        ::chmod(path.c_str(), 0755);
    }
    // One file serves all the fakes, so a test that starts a second tool has to remove the first
    // record.
    static std::string recorded() { return root_->file("out/args"); }

    // The installer as nobody with PATH = bin/ only and a csh as the
    // caller's shell.
    ProcessResult runAsNobody(const std::vector<std::string>& options) {
        // env -i drops the environment of the test run, leaving only the two variables named here.
        // With bin as the whole PATH, a real sudo or su can't be found by name. The options must
        // come after setup, or env would take them for itself.
        std::vector<std::string> arguments = {"-u", "nobody", "--", "/usr/bin/env", "-i",
                                              "PATH=" + root_->file("bin"), "SHELL=/bin/csh", root_->file("setup")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runProgram(runuserPath(), arguments, "", {}, 10);
    }

    static TempDir* root_;
    static std::string realPath_;
};

TempDir* RelaunchTest::root_ = nullptr;
std::string RelaunchTest::realPath_;

TEST_F(RelaunchTest, SudoRunsTheRealPathWithTheOptionsAndChild) {
    fakeTool("sudo");
    // The option and its value go in as two words and are expected back as one, -fileTree=/a
    // b/it's, with the space and the quote untouched.
    const ProcessResult result = runAsNobody({"-fileTree", "/a b/it's", "-auto", "-VARIABLE_X=1"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // One line says why a password is asked for, and whose.
    EXPECT_NE(result.err.find("The installer needs administrator rights: it starts again through sudo, which may ask "
                              "for your password.\n"),
              std::string::npos)
        << result.err;
    // The variables the copy needs come first as NAME=value words; no -E.
    const std::string text = readWholeFile(recorded());
    // The end of the record is fixed: the resolved path, the options in their order, then the
    // added -child. SHELL is still the caller's csh here, unlike in a start through su.
    const std::string tail = realPath_ + "\n-fileTree=/a b/it's\n-auto\n-VARIABLE_X=1\n-child\nSHELL=/bin/csh\n";
    // Stops the test before the subtraction below, which would wrap around for a text shorter than
    // the tail.
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // What precedes the tail is the list of variables, one word a line.
    std::istringstream words(text.substr(0, text.size() - tail.size()));
    for (std::string word; std::getline(words, word);) {
        const size_t equals = word.find('=');
        // The name ends at the first equals sign. The check for npos comes first, so a word
        // without one fails and isn't looked up.
        EXPECT_TRUE(equals != std::string::npos && isElevatedVariable(std::string_view(word).substr(0, equals)))
            << word;
    }
}

// sudo and pkexec alike hand the copy the caller's display (XAUTHORITY
// taken from the caller's home when unset), language and identity, and
// nothing else of the caller's environment: sudo as NAME=value words (not
// -E), pkexec, which clears the environment, as options of the installer
// itself (not /usr/bin/env), which the copy applies.
TEST_F(RelaunchTest, EveryWayHandsTheCopyTheSameShortList) {
    const std::string home = root_->file("out/home");
    ::mkdir(home.c_str(), 0755);
    // The caller sets HOME but not XAUTHORITY, so the expected XAUTHORITY can only have been
    // derived from this file.
    writeWholeFile(home + "/.Xauthority", "cookie");
    const std::vector<std::string> caller = {"DISPLAY=:9", "HOME=" + home, "LC_ALL=C", "LD_LIBRARY_PATH=/nonexistent",
                                             "ZZ_TRAP=1", "ZYNDO_INSTALLER_LOCK_HELD=1"};
    // 65534 is the user id of nobody, who starts the installer in the sudo half.
    const std::vector<std::string> wanted = {"DISPLAY=:9", "XAUTHORITY=" + home + "/.Xauthority", "LC_ALL=C",
                                             "ZYNDO_INSTALL_ORIGINAL_UID=65534"};
    const std::vector<std::string> unwanted = {"-E", "ZZ_TRAP", "LD_LIBRARY_PATH", "ZYNDO_INSTALLER_LOCK_HELD",
                                               "/usr/bin/env"};

    fakeTool("sudo");
    // Built by hand because runAsNobody fixes the environment. env reads NAME=value words up to
    // the first word of another form, so the caller's variables must stand before setup.
    std::vector<std::string> arguments = {"-u", "nobody", "--", "/usr/bin/env", "-i", "PATH=" + root_->file("bin"),
                                          "SHELL=/bin/sh"};
    arguments.insert(arguments.end(), caller.begin(), caller.end());
    arguments.insert(arguments.end(), {root_->file("setup"), "-auto"});
    const ProcessResult result = runProgram(runuserPath(), arguments, "", {}, 10);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The added line break lets the first recorded word match as a whole line like the others. The
    // unwanted words are searched without line breaks, so they fail the test even as part of a
    // longer word.
    const std::string sudo = "\n" + readWholeFile(recorded());
    for (const std::string& word : wanted) EXPECT_NE(sudo.find("\n" + word + "\n"), std::string::npos) << word << sudo;
    for (const std::string& word : unwanted) EXPECT_EQ(sudo.find(word), std::string::npos) << word << sudo;

    // pkexec, as the window run starts it: the installer itself first.
    fakeTool("pkexec");
    // The record of sudo also contains SHELL= and would end the wait below at once with the wrong
    // text.
    std::filesystem::remove(recorded());
    CommandLine commandLine;
    // The second option is one the caller has no business passing on: LD_PRELOAD must not appear
    // in the record of pkexec.
    const RefString given[] = {RefString("-auto"), RefString("-childEnvironment=LD_PRELOAD=/x")};
    ASSERT_EQ(commandLine.parse(given), 0);
    InstallerArguments options;
    // The fake sudo is still on PATH, so it is the graphical run that leads to pkexec.
    options.gui = 1;
    UserInterfaceContext context;
    context.commandLine = &commandLine;
    context.arguments = &options;
    // Keeps the old values for the restore. A set variable is stored with a leading equals sign,
    // so "=" means set but empty, while an empty string means it was unset.
    std::vector<std::pair<std::string, std::string>> saved;
    const auto set = [&](const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old != nullptr ? std::string("=") + old : "");
        if (value != nullptr) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    };
    set("PATH", root_->file("bin").c_str());
    set("DISPLAY", ":9");
    set("XAUTHORITY", nullptr);
    set("HOME", home.c_str());
    set("LC_ALL", "C");
    set("ZZ_TRAP", "1");
    set("ZYNDO_INSTALL_ORIGINAL_UID", nullptr);
    // This call runs in the test process itself, so the environment changed above is its own. It
    // is put back before the first expectation on the result.
    const int32_t started = relaunchElevated(&context);
    // Going backwards leaves the oldest value in place if a name was set more than once.
    for (auto at = saved.rbegin(); at != saved.rend(); ++at) {
        if (at->second.empty()) {
            ::unsetenv(at->first.c_str());
        } else {
            ::setenv(at->first.c_str(), at->second.c_str() + 1, 1);
        }
    }
    EXPECT_EQ(started, 0);
    // The fake runs on its own: its record appears once it has run.
    std::string pkexec;
    // Waits at most 2000 times 10 ms, about 20 seconds. SHELL= is the last thing this fake writes,
    // so once it is there the arguments before it are complete.
    for (int k = 0; k < 2000 && pkexec.find("SHELL=") == std::string::npos; ++k) {
        ::usleep(10000);
        if (std::filesystem::exists(recorded())) pkexec = readWholeFile(recorded());
    }
    // readlink adds no terminator. The zeroed buffer and the byte held back from it guarantee one.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The relaunch began in the test program, so the path expected first is that of the test
    // program. rfind from position 0 accepts a match at the start only.
    EXPECT_EQ(pkexec.rfind(std::string(self) + "\n-auto\n-child\n", 0), 0u) << pkexec;
    // The id is 0 here, not 65534, because the test process that asks for the relaunch runs as
    // root.
    for (const std::string& word : std::vector<std::string>{"DISPLAY=:9", "XAUTHORITY=" + home + "/.Xauthority",
                                                            "LC_ALL=C", "ZYNDO_INSTALL_ORIGINAL_UID=0"}) {
        EXPECT_NE(pkexec.find("\n-childEnvironment=" + word + "\n"), std::string::npos) << word << pkexec;
    }
    for (const std::string& word : unwanted) EXPECT_EQ(pkexec.find(word), std::string::npos) << word << pkexec;
    EXPECT_EQ(pkexec.find("LD_PRELOAD"), std::string::npos) << pkexec;
}

// The copy started through pkexec sets what its options carry, the short
// list only; a process that is no elevated copy sets nothing.
TEST(ElevatedCopy, AppliesOnlyTheVariablesOfTheShortList) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct Case {
        std::vector<std::string> arguments;
        const char* display;  // expected, or null for unset
    };
    // In the first case only the first equals sign after the option's own splits name and value,
    // so DISPLAY becomes ":5=x". The second case lacks -child, so even a permitted variable stays
    // unset.
    const std::vector<Case> cases = {
        {{"-child", "-childEnvironment=DISPLAY=:5=x", "-childEnvironment=LD_PRELOAD=/x",
          "-childEnvironment=ZYNDO_INSTALLER_LOCK_HELD=1"},
         ":5=x"},
        {{"-childEnvironment=DISPLAY=:5"}, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared first, so that whatever is found afterwards was set by applyElevatedEnvironment.
        for (const char* name : {"DISPLAY", "LD_PRELOAD", "ZYNDO_INSTALLER_LOCK_HELD"}) ::unsetenv(name);
        std::vector<RefString> given;
        for (const std::string& argument : c.arguments) given.emplace_back(argument.c_str());
        CommandLine commandLine;
        ASSERT_EQ(commandLine.parse(given), 0);
        applyElevatedEnvironment(commandLine);
        const char* display = std::getenv("DISPLAY");
        // The word unset represents null on both sides, since a string can't be built from a null
        // pointer.
        EXPECT_EQ(display != nullptr ? std::string(display) : "unset", c.display != nullptr ? c.display : "unset");
        EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
        EXPECT_EQ(std::getenv("ZYNDO_INSTALLER_LOCK_HELD"), nullptr);
    }
    ::unsetenv("DISPLAY");
}

// su receives -m, -c and one command line, which is the third argument. The fake evaluates it into
// separate words and prints each in brackets, so a wrongly split or expanded word becomes visible.
TEST_F(RelaunchTest, SuLineRoundTripsThroughTheShell) {
    // The fake su reads its command line back the way /bin/sh does.
    fakeTool("su", "eval \"set -- $3\"\nprintf '[%s]\\n' \"$@\" >> " + recorded() + "\n");
    const ProcessResult result = runAsNobody({"-fileTree", "/a b/it's \"q\" $HOME `x`", "-auto"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("The installer needs administrator rights: it tries to start again through su, which "
                              "asks for the password of root.\n"),
              std::string::npos)
        << result.err;
    // Each word stands in single quotes, which keep $HOME and the backquotes literal. A single
    // quote inside closes the quoting, adds an escaped quote and opens it again: it's becomes
    // it'\''s.
    const std::string line = "'" + realPath_ + "' '-fileTree=/a b/it'\\''s \"q\" $HOME `x`' '-auto' '-child'";
    // With -m, su keeps the SHELL it is given and runs the line with it. The caller's csh is
    // therefore replaced by /bin/sh, whose quoting the line uses.
    EXPECT_EQ(readWholeFile(recorded()), "-m\n-c\n" + line + "\nSHELL=/bin/sh\n[" + realPath_ +
                                             "]\n[-fileTree=/a b/it's \"q\" $HOME `x`]\n[-auto]\n[-child]\n");
}

TEST_F(RelaunchTest, SuHandsRootOnlyWhatTheElevatedCopyNeeds) {
    // env is a program, not a shell builtin, and bin holds no such file. The fake finds it because
    // the installer has replaced PATH by the time su runs.
    fakeTool("su", "env >> " + recorded() + "\n");
    const std::vector<std::string> arguments = {"-u", "nobody", "--", "/usr/bin/env", "-i",
                                                "PATH=" + root_->file("bin"), "SHELL=/bin/csh",
                                                "LD_LIBRARY_PATH=/nonexistent", "ZZ_TRAP=1", "DISPLAY=:9",
                                                "LC_ALL=C", root_->file("setup"), "-auto"};
    const ProcessResult result = runProgram(runuserPath(), arguments, "", {}, 10);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string environment = readWholeFile(recorded());
    // PATH is a fixed list of system folders, and not the caller's. The line breaks on both sides
    // make sure that the whole entry matches, so a longer value wouldn't pass.
    for (const char* wanted : {"\nDISPLAY=:9\n", "\nLC_ALL=C\n", "\nSHELL=/bin/sh\n",
                               "\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n",
                               "\nZYNDO_INSTALL_ORIGINAL_UID=65534\n"}) {
        EXPECT_NE(("\n" + environment).find(wanted), std::string::npos) << wanted << " missing from\n" << environment;
    }
    const std::vector<std::string> unwantedEntries = {"LD_LIBRARY_PATH", "ZZ_TRAP", "PATH=" + root_->file("bin")};
    for (const std::string& unwanted : unwantedEntries) {
        EXPECT_EQ(environment.find(unwanted), std::string::npos) << unwanted << " reached root:\n" << environment;
    }
}

// In each case the installer ends by itself with a message and no tool is started, even where a
// fake one is available.
TEST_F(RelaunchTest, FailuresEndWithTheMessageAndMinusOne) {
    struct Case {
        const char* what;
        const char* tool;  // the fake on PATH, or null
        std::vector<std::string> options;
        const char* message;
    };
    // The value alone has the length of the limit, so with its option name, the quotes and the
    // path the line is certain to exceed it.
    const std::string longValue(kSuCommandLineLimit, 'v');
    const std::vector<Case> cases = {
        {"an elevated copy without rights", "sudo", {"-auto", "-child"}, kNoRights},
        {"neither sudo nor su", nullptr, {"-auto"}, kRelaunchFailed},
        {"a su line over its limit is not run cut", "su", {"-fileTree", longValue}, kRelaunchFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once per test and not per case, so the record and the tools of the previous
        // case are removed here.
        std::filesystem::remove(recorded());
        std::filesystem::remove_all(root_->file("bin"));
        ::mkdir(root_->file("bin").c_str(), 0755);
        if (c.tool != nullptr) fakeTool(c.tool);
        const ProcessResult result = runAsNobody(c.options);
        // An exit status keeps only the low eight bits, so -1 arrives as 255.
        EXPECT_EQ(result.status, 255) << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.message), std::string::npos) << result.out << result.err;
        // A missing record proves that the fake was never started, not merely that it failed.
        EXPECT_FALSE(std::filesystem::exists(recorded())) << readWholeFile(recorded());
    }
}

TEST(SuCommandLine, QuotesEveryWordAndRefusesWhatDoesNotFit) {
    struct Case {
        std::vector<std::string> words;
        bool fits;
        std::string line;
    };
    // The two quotes bring this word to exactly the limit, which still fits. One more letter
    // doesn't, and neither does the word /p in front, which adds four characters and a space.
    const std::string fill(kSuCommandLineLimit - 2, 'a');  // quoted: exactly the limit
    // The word -q=' shows the quoting at the end of a word: '-q=' is closed, \' follows, and an
    // empty pair of quotes ends it. An empty word becomes '' so that it isn't lost as an argument.
    const std::vector<Case> cases = {
        {{"/opt/x", "-a=b c", "-q='", "-child"}, true, "'/opt/x' '-a=b c' '-q='\\''' '-child'"},
        {{"/p", ""}, true, "'/p' ''"},
        {{fill}, true, "'" + fill + "'"},
        {{fill + "a"}, false, ""},
        {{"/p", fill}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> vector;
        for (const std::string& word : c.words) vector.push_back(word.c_str());
        // The list ends with null as an argv does, and the count passed below leaves that entry
        // out.
        vector.push_back(nullptr);
        // The old content must be gone in both outcomes: replaced by the line when it fits,
        // emptied when it is refused.
        std::string line = "stale";
        EXPECT_EQ(buildSuCommandLine(static_cast<int32_t>(c.words.size()), vector.data(), line), c.fits);
        EXPECT_EQ(line, c.line);
    }
}

// The probe on tmpfs folders in a private mount namespace: a read-only
// folder refuses the probe file even to root; a tmpfs over /usr or /var
// makes /usr/local or /var/log disappear.
TEST(AdminAccess, ProbesEtcAndTheFirstOfUsrLocalAndVarLog) {
    struct Case {
        const char* what;
        bool etcWritable;
        const char* hide;           // "/usr", "/var" or both ("/usr /var"), or ""
        const char* readOnly;       // a folder mounted read-only, or ""
        bool expected;
    };
    // Only the first existing folder of the two is asked. With /usr/local present, a read-only
    // /var/log changes nothing, but once /usr is hidden the same /var/log turns the answer to
    // false.
    const std::vector<Case> cases = {
        {"all writable", true, "", "", true},
        {"/etc read-only", false, "", "", false},
        {"/usr/local read-only", true, "", "/usr/local", false},
        {"/var/log is not asked when /usr/local exists", true, "", "/var/log", true},
        {"no /usr/local, /var/log read-only", true, "/usr", "/var/log", false},
        {"no /usr/local, /var/log writable", true, "/usr", "", true},
        {"neither: only /etc counts", true, "/usr /var", "", true},
        {"neither and /etc read-only", false, "/usr /var", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_PRIVATE_MOUNTS_OK([&c]() -> std::string {
            const std::string hide = c.hide;
            // The parent folders are covered before the mounts inside them, because a tmpfs put
            // over /usr later would hide the one on /usr/local.
            if (hide.find("/usr") != std::string::npos && !mountTmpfs("/usr")) return "SKIP no tmpfs";
            if (hide.find("/var") != std::string::npos && !mountTmpfs("/var")) return "SKIP no tmpfs";
            if (::mount("tmpfs", "/etc", "tmpfs", c.etcWritable ? 0 : MS_RDONLY, nullptr) != 0) return "SKIP no tmpfs";
            for (const char* folder : {"/usr/local", "/var/log"}) {
                struct stat info {};
                // A folder that vanished under a covered parent is left out, which is how the
                // cases without /usr/local or /var/log come about.
                if (::stat(folder, &info) != 0) continue;
                const bool readOnly = std::string(c.readOnly) == folder;
                // Every folder asked gets an empty tmpfs of its own, so any file found there after
                // the probe was left by the probe.
                if (::mount("tmpfs", folder, "tmpfs", readOnly ? MS_RDONLY : 0, nullptr) != 0) return "SKIP no tmpfs";
            }
            const bool answer = hasAdminAccess();
            if (answer != c.expected) return std::string("answered ") + (answer ? "true" : "false");
            // The probe files are gone again.
            for (const char* folder : {"/etc", "/usr/local", "/var/log"}) {
                std::error_code ignored;
                if (std::filesystem::exists(folder, ignored) && !std::filesystem::is_empty(folder, ignored)) {
                    return std::string("left a file in ") + folder;
                }
            }
            return "";
        });
    }
}

// With the rights: which identity is saved as the original user's.
TEST(AdminAccess, SavesTheOriginalUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct Case {
        const char* what;
        bool child;
        bool sudoCommand;
        bool identityPassedOn;  // the first process saved one (uid 1234)
        const char* uid;
        const char* userName;
    };
    // SUDO_USER is set to nobody in every case, but without SUDO_COMMAND it doesn't count and root
    // is saved. An identity passed on to an elevated copy, here 1234, wins over the sudo
    // variables, which serve only when there is none.
    const std::vector<Case> cases = {
        {"started by sudo: the sudo user, not root", false, true, false, "65534", "nobody"},
        {"started as root: root", false, false, false, "0", "root"},
        {"an elevated copy keeps what it was given", true, true, true, "1234", "someone"},
        {"an elevated copy without it asks sudo", true, true, false, "65534", "nobody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created outside and entered inside the body, which holds it by reference, so it has to
        // live until the body has run.
        const SystemFolderOverlay overlay;
        const auto body = [&c, &overlay]() -> std::string {
            overlay.enter();
            // Values inherited from the test run would otherwise pass for an identity handed on or
            // for a start through sudo.
            for (const char* name : {"ZYNDO_INSTALL_ORIGINAL_UID", "ZYNDO_INSTALL_ORIGINAL_GID",
                                     "ZYNDO_INSTALL_ORIGINAL_EGID", "ZYNDO_INSTALL_ORIGINAL_HOME",
                                     "ZYNDO_INSTALL_ORIGINAL_USER_NAME", "SUDO_COMMAND"}) {
                ::unsetenv(name);
            }
            ::setenv("SUDO_USER", "nobody", 1);
            ::setenv("SUDO_UID", "65534", 1);
            ::setenv("SUDO_GID", "65534", 1);
            if (c.sudoCommand) ::setenv("SUDO_COMMAND", "/opt/setup", 1);
            if (c.identityPassedOn) {
                ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "1234", 1);
                ::setenv("ZYNDO_INSTALL_ORIGINAL_GID", "1234", 1);
                ::setenv("ZYNDO_INSTALL_ORIGINAL_EGID", "1234", 1);
                ::setenv("ZYNDO_INSTALL_ORIGINAL_HOME", "/home/someone", 1);
                ::setenv("ZYNDO_INSTALL_ORIGINAL_USER_NAME", "someone", 1);
            }
            InstallerArguments arguments;
            arguments.child = c.child ? 1 : 0;
            MemoryConsole console;
            UserInterfaceContext context;
            context.arguments = &arguments;
            context.console = &console;
            const int32_t result = ensureAdministratorAccess(&context);
            if (result != 0) return "answered " + std::to_string(result);
            const char* uid = std::getenv("ZYNDO_INSTALL_ORIGINAL_UID");
            const char* name = std::getenv("ZYNDO_INSTALL_ORIGINAL_USER_NAME");
            // The null test comes first in each condition, so an unset variable is reported as
            // unset and never turned into a string.
            if (uid == nullptr || std::string(uid) != c.uid) return std::string("uid ") + (uid ? uid : "unset");
            if (name == nullptr || std::string(name) != c.userName) return std::string("user ") + (name ? name : "unset");
            const std::string expectedLine = std::string("ZYNDO_INSTALL_ORIGINAL_UID: ") + c.uid;
            // The log must show the same user id that was saved, so the heading alone isn't
            // enough.
            if (console.text().find("Saved user environment:") == std::string::npos ||
                console.text().find(expectedLine) == std::string::npos) {
                return "log: " + console.text();
            }
            return "";
        };
        EXPECT_PRIVATE_MOUNTS_OK(body);
    }
}

}  // namespace
