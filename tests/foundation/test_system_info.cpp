/*
 * Checks process-wide queries and helpers against what Linux itself reports or against fixed
 * tables. Some queries remember their first answer for the life of the process, so cases that need
 * a first call fork a child, which sends its result back as text for the parent to compare. Other
 * cases change shared state in place, such as the environment, standard input or the installed
 * system services, and put it back before they end. Real `sleep` processes are the targets of the
 * path and listing queries, with some of their paths supplied by a fake service.
 */
#include "foundation/system_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/system.h"
#include "tests/support/child_exec.h"

extern char** environ;

namespace {

// Sets or unsets environment variables for one scope and puts the old values
// back afterwards.
class ScopedEnvironment {
public:
    // A null value unsets the variable, which is different from setting it to "". The old text is
    // copied into a std::string before the change, because the pointer from getenv may no longer
    // be valid after setenv.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    // Restores in listing order, so a name should appear once per object. Objects in nested scopes
    // unwind newest first, which brings back the outermost values last.
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // nullopt records that the variable was not set at all, so the destructor unsets it instead of
    // leaving an empty value behind.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `body` in a child process (fresh process-wide caches are inherited as
// they are at the fork) and answers the text it returned.
std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The body runs in the child, where a failed EXPECT would not reach the parent's test
        // result. Bodies therefore return text and leave the comparing to the parent.
        std::string text = body();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. Without that the read loop would wait
    // forever, since end of file comes once no write end is open.
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    // The status is fetched to reap the child but not examined. A child that dies before writing
    // shows up as empty text, which then fails the caller's comparison.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

// Linux services with some answers replaced.
class FakeServices : public LinuxSystemServices {
public:
    std::map<pid_t, std::string> executables;
    // Process ids without an entry get the real answer, so a test can replace one path and leave
    // the others as they are.
    std::string executablePath(pid_t pid) override {
        auto found = executables.find(pid);
        return found != executables.end() ? found->second : LinuxSystemServices::executablePath(pid);
    }
};

// A `sleep 30` started under the given argv[0]; killed and reaped at the end.
class SleepingChild {
public:
    // The name becomes argv[0] while the program run stays /bin/sleep, so a process listing can
    // show one name and the executable path another.
    explicit SleepingChild(const char* shownName) {
        char* argv[] = {const_cast<char*>(shownName), const_cast<char*>("30"), nullptr};
        // posix_spawn returns an error number and does not promise a usable pid on failure. The
        // reset to -1 lets tests check pid() > 0 before using it.
        if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        // Give ps a process that has finished exec.
        if (pid_ > 0) (void)waitForExec(pid_, "/bin/sleep");
    }
    ~SleepingChild() {
        // The guard matters: kill with pid -1 would signal every process the caller is permitted
        // to signal. The waitpid that follows removes the zombie, which later process listings
        // could otherwise still show.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool contains(const std::vector<int32_t>& ids, pid_t pid) {
    return std::find(ids.begin(), ids.end(), static_cast<int32_t>(pid)) != ids.end();
}

// First in the file: the child must compute the executable-path cache itself.
TEST(ExecutableTest, DirectoryKeepsItsTrailingSeparator) {
    std::string directory = inChild([] {
        FakeServices fake;
        // Entry 0 stands for the calling process, as in getExecutablePath. The expected directory
        // is this path cut just after its last '/', with the separator kept.
        fake.executables[0] = "/Applications/X.app/Contents/MacOS/x";
        setSystemServices(&fake);
        char buffer[256] = "unchanged";
        getExecutableDirectory(buffer, sizeof buffer);
        // Eight bytes cannot hold the directory, so the old text "keep" must survive the call.
        char tooSmall[8] = "keep";
        getExecutableDirectory(tooSmall, sizeof tooSmall);  // a cut directory is never handed out
        setSystemServices(nullptr);
        return std::string(buffer) + "|" + tooSmall;
    });
    EXPECT_EQ(directory, "/Applications/X.app/Contents/MacOS/|keep");
}

TEST(ExecutableTest, PathOfThisAndOtherProcesses) {
    char buffer[4096];
    ASSERT_TRUE(getExecutablePath(buffer, sizeof buffer, 0));
    char expected[4096];
    // readlink does not terminate its result, so one byte is held back for the '\0' stored below.
    ssize_t length = ::readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(length, 0);
    expected[length] = '\0';
    EXPECT_STREQ(buffer, expected);

    EXPECT_TRUE(getExecutablePath(nullptr, 0, 0));  // only the answer
    char small[6];
    // The six bytes receive five characters and a terminator: the text is written even though the
    // answer is false, so callers must check the answer and not the buffer.
    EXPECT_FALSE(getExecutablePath(small, sizeof small, 0));  // cut: not a usable path
    EXPECT_EQ(std::strlen(small), 5u);

    SleepingChild sleeper("sleep");
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_TRUE(getExecutablePath(buffer, sizeof buffer, sleeper.pid()));
    EXPECT_STREQ(std::strrchr(buffer, '/'), "/sleep");
    EXPECT_FALSE(getExecutablePath(small, sizeof small, sleeper.pid()));  // cut, as for this process
    // A process id above the largest one Linux hands out, so no such process can exist.
    EXPECT_FALSE(getExecutablePath(buffer, sizeof buffer, 0x7ffffff0));

    RefString module;
    // A null address is accepted and gives a path, while the address of a local variable lies in
    // no loaded module and gives -2.
    EXPECT_EQ(getModulePath(module, nullptr), 0);
    EXPECT_FALSE(module.empty());
    int onTheStack = 0;
    EXPECT_EQ(getModulePath(module, &onTheStack), -2);
}

TEST(DirectoryTest, TemporaryDirectoryRules) {
    struct Case {
        const char* label;
        const char* tmpdir;
        const char* temp;
        const char* tmp;
        const char* expected;
    };
    // The search order is TMPDIR, TEMP, TMP. A variable that is set but empty still ends the
    // search and gives "/tmp", so /var/tmp in the second row is not reached. Trailing separators
    // are all removed ("/t2//" gives "/t2"), except that "/" itself stays.
    const Case cases[] = {
        {"none set", nullptr, nullptr, nullptr, "/tmp"},
        {"empty TMPDIR stops the search", "", nullptr, "/var/tmp", "/tmp"},
        {"trailing separator removed", "/private/tmp/", nullptr, nullptr, "/private/tmp"},
        {"TEMP before TMP", nullptr, "/t1", "/t2", "/t1"},
        {"TMP last", nullptr, nullptr, "/t2//", "/t2"},
        {"root stays", "/", nullptr, nullptr, "/"},
    };
    for (const auto& c : cases) {
        // Sets or unsets all three variables for each row, so that nothing inherited from the
        // caller's environment can decide the result.
        ScopedEnvironment env{{"TMPDIR", c.tmpdir}, {"TEMP", c.temp}, {"TMP", c.tmp}};
        char buffer[64];
        getTempDirectory(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected) << c.label;
    }

    // 101 characters do not fit the 64-byte buffer. The answer falls back to "/tmp" instead of a
    // shortened path.
    std::string tooLong = "/" + std::string(100, 'x');
    ScopedEnvironment env{{"TMPDIR", tooLong.c_str()}};
    char buffer[64];
    getTempDirectory(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/tmp") << "a cut directory would be another one";
    // The fallback itself is cut when even it does not fit: three bytes hold "/t" and the
    // terminator.
    char tiny[3];
    getTempDirectory(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "/t");
    char untouched[4] = "abc";
    getTempDirectory(untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(DirectoryTest, WorkDirectoryRules) {
    // In a child: ZYNDO_WORK_DIR set before the first call.
    std::string configured = inChild([] {
        ::setenv("ZYNDO_WORK_DIR", "/srv/zyndo-work", 1);
        RefString out;
        getWorkDirectory(out);
        return out.str();
    });
    EXPECT_EQ(configured, "/srv/zyndo-work");

    // With no configured directory and an empty HOME, the home directory comes from the account
    // database. An empty HOME counts as missing, otherwise the result would be "/.Zyndo".
    std::string accountHome = inChild([] {
        ::unsetenv("ZYNDO_WORK_DIR");
        ::setenv("HOME", "", 1);
        RefString out;
        getWorkDirectory(out);
        return out.str();
    });
    passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(accountHome, std::string(account->pw_dir) + "/.Zyndo");

    // This is the test's first getWorkDirectory call in the parent. It must come after both
    // children are forked, because they would inherit a remembered value and ignore their own
    // settings.
    ScopedEnvironment env{{"ZYNDO_WORK_DIR", nullptr}, {"HOME", "/Users/u"}};
    RefString out;
    getWorkDirectory(out);
    EXPECT_EQ(out, "/Users/u/.Zyndo");
    // Read once per process: a later value is not seen.
    ScopedEnvironment later{{"ZYNDO_WORK_DIR", "/elsewhere"}};
    getWorkDirectory(out);
    EXPECT_EQ(out, "/Users/u/.Zyndo");
}

TEST(EnvironmentTest, IntegerVariables) {
    struct Case {
        const char* text;
        int32_t value;
        bool present;
    };
    // The base follows the prefix: "0x10" is 16 and "010" is 8. Trailing text is ignored once
    // digits were read ("12abc" is 12). Text without digits or out of range gives the default 7
    // but still counts as present, while empty and unset both count as absent.
    const Case cases[] = {
        {"0x10", 16, true}, {"010", 8, true},     {"42", 42, true},          {"-5", -5, true},
        {"abc", 7, true},   {"12abc", 12, true},  {"99999999999", 7, true},  {"", 7, false},
        {nullptr, 7, false},
    };
    for (const auto& c : cases) {
        ScopedEnvironment env{{"ZYNDO_TEST_INT", c.text}};
        // Each row needs a new object, since a loaded one does not read the environment again.
        EnvIntVariable variable("ZYNDO_TEST_INT", 7);
        variable.load();
        EXPECT_EQ(variable.value, c.value) << (c.text ? c.text : "(unset)");
        EXPECT_EQ(variable.present, c.present) << (c.text ? c.text : "(unset)");
        ::setenv("ZYNDO_TEST_INT", "123", 1);
        variable.load();  // once only
        EXPECT_EQ(variable.value, c.value);
    }
}

TEST(EnvironmentTest, StringVariablesAndSetting) {
    ScopedEnvironment env{{"ZYNDO_TEST_TEXT", "first"}, {"ZYNDO_TEST_EMPTY", ""}};
    EnvStringVariable text("ZYNDO_TEST_TEXT");
    RefString out;
    text.get(out);
    EXPECT_EQ(out, "first");
    ASSERT_EQ(setEnvVariable("ZYNDO_TEST_TEXT", "second"), 0);
    EXPECT_STREQ(std::getenv("ZYNDO_TEST_TEXT"), "second");
    // setEnvVariable has changed the real environment, as getenv shows, but this object keeps the
    // text from its first get.
    text.get(out);
    EXPECT_EQ(out, "first");  // cached

    // A variable that is set but empty is treated as missing: it gives the fallback, or a null
    // string where no fallback was passed.
    EnvStringVariable empty("ZYNDO_TEST_EMPTY", "fallback");
    empty.get(out);
    EXPECT_EQ(out, "fallback");
    EnvStringVariable none("ZYNDO_TEST_EMPTY");
    // `out` still holds "fallback" here, so the null result also shows that get overwrites the old
    // content.
    none.get(out);
    EXPECT_TRUE(out.isNull());

    EXPECT_EQ(setEnvVariable("", "x"), -1);
    EXPECT_EQ(setEnvVariable(nullptr, "x"), -1);
    // A null value removes the variable and succeeds, whereas a null or empty name is refused with
    // -1.
    EXPECT_EQ(setEnvVariable("ZYNDO_TEST_TEXT", nullptr), 0);
    EXPECT_EQ(std::getenv("ZYNDO_TEST_TEXT"), nullptr);
}

TEST(ProcessListTest, FindsAStartedProcessByItsExecutableName) {
    SleepingChild sleeper("sleep");
    ASSERT_GT(sleeper.pid(), 0);
    std::vector<int32_t> ids = {-1};
    ErrorChain err;
    ASSERT_TRUE(uniListProcessesMatching("sleep", ids, err));
    EXPECT_TRUE(contains(ids, sleeper.pid()));
    // The whole name must match: "slee" is a prefix of "sleep" and does not find the process.
    ASSERT_TRUE(uniListProcessesMatching("slee", ids, err));
    EXPECT_FALSE(contains(ids, sleeper.pid()));

    // An empty name is an error, and the list is cleared even though the call fails, so ids from
    // the earlier search do not linger.
    EXPECT_FALSE(uniListProcessesMatching("", ids, err));
    EXPECT_EQ(getErrorCode(err), 1);
    EXPECT_STREQ(err.head()->message, "Empty input process name");
    EXPECT_STREQ(err.head()->context, "uniListProcessesMatching");
    EXPECT_TRUE(ids.empty());
}

TEST(ProcessListTest, ApplicationBundleAndBracketedNames) {
    SleepingChild app("/Applications/ZyndoProbe.app/Contents/MacOS/ZyndoProbe");
    // This process gets no entry in the fake, so its executable path remains that of the real
    // sleep binary. The match for "ZyndoHidden" has to come from the name shown in parentheses.
    SleepingChild hidden("(ZyndoHidden)");
    ASSERT_GT(app.pid(), 0);
    ASSERT_GT(hidden.pid(), 0);
    FakeServices fake;
    fake.executables[app.pid()] = "/Applications/ZyndoProbe.app/Contents/MacOS/ZyndoProbe";
    setSystemServices(&fake);

    std::vector<int32_t> ids;
    ErrorChain err;
    ASSERT_TRUE(uniListProcessesMatching("ZyndoProbe", ids, err));
    // Comparing with a one-element list also proves that no other process matched, the second
    // sleeper included.
    EXPECT_EQ(ids, std::vector<int32_t>{app.pid()});
    // The bundle directory's name is not a match, though it is part of the path; the executable's
    // own name is needed.
    ASSERT_TRUE(uniListProcessesMatching("ZyndoProbe.app", ids, err));
    EXPECT_TRUE(ids.empty());
    ASSERT_TRUE(uniListProcessesMatching("ZyndoHidden", ids, err));
    EXPECT_EQ(ids, std::vector<int32_t>{hidden.pid()});
    ASSERT_TRUE(uniListProcessesMatching("ZyndoHid", ids, err));
    EXPECT_TRUE(ids.empty());
    setSystemServices(nullptr);
}

TEST(SystemInfoTest, UserCpuVersionAndRequests) {
    RefString name;
    ErrorChain err;
    ASSERT_TRUE(getSystemUserName(0, name, err));
    passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(name, account->pw_name);
    // Selector 0 gives the login name and 1 the account's descriptive field, which may be null in
    // the account record and is then expected as "".
    ASSERT_TRUE(getSystemUserName(1, name, err));
    EXPECT_EQ(name, account->pw_gecos ? account->pw_gecos : "");

    EXPECT_GE(getCpuCount(), 1);

    // Version answers are macOS versions, never the kernel's.
    LinuxSystemServices linuxServices;
    OsVersion version;
    ASSERT_TRUE(systemServices().osVersion(version));
    EXPECT_EQ(version.major, 10);
    EXPECT_EQ(version.minor, 14);
    EXPECT_EQ(version.maintenance, 0);

    // Requests made through systemServices() are read back from a separate LinuxSystemServices
    // object, so the counter and the last QoS class are shared between instances. The count is
    // compared with its earlier value because of that sharing.
    int32_t before = linuxServices.foregroundRequests();
    EXPECT_EQ(makeForegroundApplication(), 0);
    EXPECT_EQ(linuxServices.foregroundRequests(), before + 1);
    EXPECT_EQ(systemServices().setThreadQosClass(17, 0), 0);
    EXPECT_EQ(linuxServices.lastQosClass(), 17);
}

TEST(SystemInfoTest, TerminalSizeFromAFileIsUnknown) {
    char path[] = "/tmp/terminal-test-XXXXXX";
    int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    // Keeps the original standard input while descriptor 0 points at a regular file, which has no
    // terminal size.
    int savedInput = ::dup(0);
    ::dup2(file, 0);
    // Unusual negative values make it visible that a failed call leaves both outputs untouched.
    int32_t columns = -7, rows = -9;
    EXPECT_FALSE(getTerminalSize(columns, rows));
    EXPECT_EQ(columns, -7);
    EXPECT_EQ(rows, -9);
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ::close(file);
    ::unlink(path);
}

// The slots of this process's descriptor table and the descriptors open in
// it, as "slots open".
std::string descriptorTable() {
    // Stays "?" if the status file cannot be opened. atoi then reads it as 0 slots, which the test
    // reports as "short" wherever slots were expected.
    std::string slots = "?";
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "FDSize:", 7) == 0) slots = std::to_string(std::atoi(line + 7));
        }
        // Closed before the listing below, so this stream's descriptor is not among those counted.
        std::fclose(status);
    }
    // The listing's own descriptor is counted each time alike.
    const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                    std::filesystem::directory_iterator{});
    return slots + " " + std::to_string(open);
}

TEST(SystemInfoTest, DescriptorSlotsAreReservedUpToTheLimitAndNothingStaysOpen) {
    // The table grows to the slots asked for, or to the limit on open files
    // where that is lower; either way no descriptor is left open.
    struct Case {
        rlim_t limit;  // 0: as inherited
        int32_t slots;
    };
    for (const Case& c : {Case{0, 2048}, Case{300, 4096}, Case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.slots));
        // Runs in a child because a lowered limit and a grown table would otherwise stay with the
        // test process and affect later cases.
        const std::string answer = inChild([&] {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            if (c.limit != 0) {
                limit.rlim_cur = c.limit;
                // This text does not begin with "grown ", so the check in the parent fails and
                // prints it.
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("<setrlimit failed>");
            }
            const std::string before = descriptorTable();
            reserveDescriptorSlots(c.slots);
            const std::string after = descriptorTable();
            const int slots = std::atoi(after.c_str());
            // With a limit of 300 and 4096 slots asked for, 300 are expected. A request for 0
            // expects 0 and so checks just that no descriptor stays open.
            const rlim_t expected = std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(c.slots));
            // At least, not exactly: the kernel may round the table up to a larger size.
            const bool grown = static_cast<rlim_t>(slots) >= expected;
            return std::string(grown ? "grown" : "short") + " " + before.substr(before.find(' ') + 1) + "/" +
                   after.substr(after.find(' ') + 1) + (grown ? "" : " (" + after + ")");
        });
        ASSERT_EQ(answer.substr(0, 6), "grown ") << answer;
        // What remains is "before/after", for example "5/5"; the halves must be equal, or the call
        // left a descriptor open or closed one.
        const std::string counts = answer.substr(6);
        EXPECT_EQ(counts.substr(0, counts.find('/')), counts.substr(counts.find('/') + 1)) << answer;
    }
}

TEST(CStringTest, SnprintfCheckedReportsCuts) {
    char buffer[10];
    // Ten digits and a terminator need 11 bytes. The call answers -1 but still leaves a terminated
    // text of nine digits; with room enough it answers the length, 4 for "4-ab".
    EXPECT_EQ(snprintfChecked(buffer, sizeof buffer, "%s", "0123456789"), -1);
    EXPECT_STREQ(buffer, "012345678");
    EXPECT_EQ(snprintfChecked(buffer, sizeof buffer, "%d-%s", 4, "ab"), 4);
    EXPECT_STREQ(buffer, "4-ab");
    EXPECT_EQ(snprintfChecked(buffer, 0, "x"), 0);

    char bytes[4] = {1, 2, 3, 4};
    zeroMemory(bytes, sizeof bytes);
    // The OR of the four bytes is 0 only if each of them is 0.
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
}

TEST(TaskSchedulerTest, EveryOperationFailsHere) {
    TaskScheduler scheduler;
    ErrorChain err;
    EXPECT_FALSE(scheduler.initialize(err));
    EXPECT_STREQ(err.head()->context, "initialize");
    EXPECT_STREQ(err.head()->message, "TaskScheduler is only implemented on Windows");
    EXPECT_EQ(getErrorCode(err), -1);
    EXPECT_FALSE(scheduler.runTask("t", "f", err));
    EXPECT_STREQ(err.head()->context, "runTask");
    // Starts with an entry to show that a failing listTasks still empties the caller's list.
    std::vector<RefString> names = {RefString("old")};
    EXPECT_FALSE(scheduler.listTasks(names, "f", err));
    EXPECT_TRUE(names.empty());
    EXPECT_STREQ(err.head()->context, "listTasks");
}

}  // namespace
