// The system calls of the installer executable, counted with strace: in an
// unpack-only run a new file costs its creation alone (one openat with
// O_CREAT and O_EXCL by its name in its directory held open, no failed look
// at its name beforehand, the directory opened once for all its files), and
// the payload is read many small files at a time; in an install
// the threads hand the files to each other in runs, not one by one (futex
// calls per file). Counts, not time: the tests hold on a loaded machine.
// Skipped where strace is missing or may not trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/bulk_payload.h"

namespace {

const std::string kInstaller = ZYNDO_INSTALLER;

// Runs `words` with the environment of an unpack run: no display, logs under
// `logs`, leak checking off (LeakSanitizer cannot run under a tracer).
int runQuietly(std::vector<std::string> words, const std::string& logs) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        for (const char* name : {"ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_DIR", "DISPLAY", "WAYLAND_DISPLAY"})
            ::unsetenv(name);
        ::setenv("ZYNDO_INSTALLER_LOG_DIRECTORY", logs.c_str(), 1);
        std::string sanitizer = ::getenv("ASAN_OPTIONS") != nullptr ? ::getenv("ASAN_OPTIONS") : "";
        sanitizer += std::string(sanitizer.empty() ? "" : ":") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
        const int quiet = ::open("/dev/null", O_RDWR);
        if (quiet >= 0) {
            ::dup2(quiet, 0);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One traced call: its name, the text between the parentheses and the result.
struct Call {
    std::string name;
    std::string arguments;
    std::string result;
};

// The calls of an `strace -f` output, a call that another thread's line cut
// in two ("<unfinished ...>", "<... name resumed>") joined again.
std::vector<Call> readTrace(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> unfinished;  // thread id -> the line's start
    std::vector<Call> calls;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string thread;
        fields >> thread;
        std::string rest = line.substr(std::min(line.size(), line.find_first_not_of(' ', thread.size())));
        const std::string cut = " <unfinished ...>";
        if (rest.size() >= cut.size() && rest.compare(rest.size() - cut.size(), cut.size(), cut) == 0) {
            unfinished[thread] = rest.substr(0, rest.size() - cut.size());
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const size_t resumed = rest.find(" resumed>");
            if (resumed == std::string::npos) continue;
            rest = unfinished[thread] + rest.substr(resumed + 9);
            unfinished.erase(thread);
        }
        // name(arguments)<padding> = result
        const size_t open = rest.find('(');
        const size_t equals = rest.rfind(" = ");
        const size_t close = equals == std::string::npos ? equals : rest.find_last_not_of(' ', equals);
        if (open == std::string::npos || close == std::string::npos || close <= open || rest[close] != ')') continue;
        calls.push_back({rest.substr(0, open), rest.substr(open + 1, close - open - 1), rest.substr(equals + 3)});
    }
    return calls;
}

// Runs `argv` under strace into `output`; `prefix` comes first (a private
// namespace, say).
bool strace(const std::vector<std::string>& argv, const std::string& output, const std::string& logs,
            const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> words = prefix;
    // -y: a descriptor argument is shown with the path it stands for.
    for (const char* word : {"strace", "-f", "-y", "-qq", "-s", "512", "-o"}) words.push_back(word);
    words.push_back(output);
    words.push_back("-e");
    words.push_back("trace=openat,open,creat,stat,lstat,newfstatat,statx,access,faccessat,faccessat2,futex,pread64,fsync");
    words.insert(words.end(), argv.begin(), argv.end());
    return runQuietly(words, logs) == 0;
}

bool canTrace(const std::string& logs) { return runQuietly({"strace", "-f", "-o", "/dev/null", "true"}, logs) == 0; }

// A corpus of `count` small files in few folders: the cost of a file, not
// of a folder.
BulkPayload smallFiles(const std::string& directory, int32_t count) {
    BulkPayloadShape shape;
    shape.fileCount = count;
    shape.totalBytes = int64_t{count} * 700;
    shape.tarball = false;
    return writeBulkPayload(directory, shape);
}

// What the trace of an unpack into `unpack` did with the corpus's files.
struct UnpackTally {
    size_t files = 0, folders = 0;
    size_t creations = 0;    // successful O_CREAT | O_EXCL opens of a target
    size_t byName = 0;       // of them, by the bare name relative to a directory descriptor
    size_t failedLooks = 0;  // failed calls on a target's name
    size_t folderOpens = 0;  // successful opens of a target's folder
    size_t payloadReads = 0;
    std::string examples;  // the first failed calls
};

UnpackTally tallyUnpack(const std::string& trace, const BulkPayload& payload, const std::string& unpack) {
    std::set<std::string> targets;
    for (const std::string& relative : payload.relativePaths) targets.insert(unpack + "/" + relative);
    std::set<std::string> folders;
    for (const std::string& target : targets) folders.insert(target.substr(0, target.rfind('/')));
    UnpackTally tally;
    tally.files = targets.size();
    tally.folders = folders.size();
    for (const Call& call : readTrace(trace)) {
        if (call.name == "pread64") {
            ++tally.payloadReads;
            continue;
        }
        // The first quoted argument is the path; a directory descriptor
        // before it ("5</unpacked/dir0/sub0>") is where it starts.
        const size_t first = call.arguments.find('"');
        const size_t last = first == std::string::npos ? first : call.arguments.find('"', first + 1);
        if (last == std::string::npos) continue;
        const std::string name = call.arguments.substr(first + 1, last - first - 1);
        const size_t held = call.arguments.find('<');
        const bool relative = name[0] != '/' && held != std::string::npos && held < first;
        const std::string path =
            relative ? call.arguments.substr(held + 1, call.arguments.find('>', held) - held - 1) + "/" + name : name;
        const bool failed = call.result.rfind("-1 ", 0) == 0;
        if (call.name == "openat" && folders.count(path) != 0 && !failed) ++tally.folderOpens;
        if (targets.count(path) == 0) continue;
        if ((call.name == "openat" || call.name == "open") && call.arguments.find("O_CREAT") != std::string::npos &&
            call.arguments.find("O_EXCL") != std::string::npos && !failed) {
            ++tally.creations;
            tally.byName += relative && name.find('/') == std::string::npos ? 1 : 0;
        } else if (failed) {
            ++tally.failedLooks;
            if (tally.examples.size() < 400) {
                tally.examples += call.name + "(" + call.arguments + ") = " + call.result + "\n";
            }
        }
    }
    return tally;
}

}  // namespace

TEST(UnpackSyscalls, NewFileCostsOneCreation) {
    TempDir dir("zyndo-unpack-syscalls");
    const std::string logs = dir.file("logs");
    std::filesystem::create_directories(logs);
    if (!canTrace(logs)) GTEST_SKIP() << "strace is missing or may not trace here";
    const BulkPayload payload = smallFiles(dir.file("corpus"), 600);
    const std::string unpack = dir.file("unpacked");
    const std::string trace = dir.file("trace");
    ASSERT_TRUE(strace({kInstaller, "-gui=0", "-bin=" + payload.image, "-unpackInstall=" + unpack}, trace, logs));

    const UnpackTally tally = tallyUnpack(trace, payload, unpack);
    ASSERT_EQ(tally.files, payload.relativePaths.size());
    // Every file arrived, each made by one creation and nothing that failed.
    for (const std::string& relative : payload.relativePaths) {
        ASSERT_TRUE(std::filesystem::exists(unpack + "/" + relative)) << relative;
    }
    EXPECT_EQ(tally.creations, tally.files);
    EXPECT_EQ(tally.failedLooks, 0u) << tally.examples;
    // Each made by its name in its folder, which is opened once for all.
    EXPECT_EQ(tally.byName, tally.creations);
    EXPECT_LE(tally.folderOpens, tally.folders) << tally.folderOpens << " opens of " << tally.folders << " folders";
    // The record headers are read many at once, and so are the contents of
    // small files handed out together: far fewer reads than files.
    EXPECT_LE(tally.payloadReads, tally.files / 8) << tally.payloadReads << " reads for " << tally.files << " files";
}

// With more folders than the run may hold open (half its descriptors), the
// folders are let go once the files in flight are written and opened again
// when a later file needs them: every file still arrives, made by its name.
TEST(UnpackSyscalls, FoldersBeyondTheDescriptorLimitAreLetGoAndOpenedAgain) {
    TempDir dir("zyndo-unpack-folders");
    const std::string logs = dir.file("logs");
    std::filesystem::create_directories(logs);
    if (!canTrace(logs)) GTEST_SKIP() << "strace is missing or may not trace here";
    if (runQuietly({"prlimit", "--nofile=128", "true"}, logs) != 0) GTEST_SKIP() << "prlimit is missing";
    // 350 folders, the files going round them: at most 64 held at once.
    const BulkPayload payload = smallFiles(dir.file("corpus"), 700);
    const std::string unpack = dir.file("unpacked");
    const std::string trace = dir.file("trace");
    ASSERT_TRUE(strace({kInstaller, "-gui=0", "-bin=" + payload.image, "-unpackInstall=" + unpack}, trace, logs,
                       {"prlimit", "--nofile=128"}));

    const UnpackTally tally = tallyUnpack(trace, payload, unpack);
    for (const std::string& relative : payload.relativePaths) {
        EXPECT_EQ(readWholeFile(unpack + "/" + relative), readWholeFile(payload.tree + "/files/" + relative))
            << relative;
    }
    EXPECT_EQ(tally.creations, tally.files);
    EXPECT_EQ(tally.byName, tally.creations);
    EXPECT_EQ(tally.failedLooks, 0u) << tally.examples;
    // Each folder's files came back to it after it was let go.
    EXPECT_GT(tally.folderOpens, tally.folders) << tally.folderOpens << " opens of " << tally.folders << " folders";
}

// The install from a tree, as root in a private mount namespace whose
// /var/log (the registry and its lock) is a fresh tmpfs.
TEST(InstallSyscalls, HandOffBetweenThreadsGoesInRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "installs as root";
    TempDir dir("zyndo-install-syscalls");
    const std::string logs = dir.file("logs");
    std::filesystem::create_directories(logs);
    if (!canTrace(logs)) GTEST_SKIP() << "strace is missing or may not trace here";
    if (runQuietly({"unshare", "-m", "true"}, logs) != 0) GTEST_SKIP() << "no private mount namespace";
    const BulkPayload payload = smallFiles(dir.file("corpus"), 1500);
    // The description as a product ships it: the copying step, then the end.
    const std::string descriptionPath = payload.tree + "/zyndo_install.xml";
    std::string description = readWholeFile(descriptionPath);
    const std::string dialogs = "<Dialogs><A/></Dialogs>";
    const size_t at = description.find(dialogs);
    ASSERT_NE(at, std::string::npos);
    description.replace(at, dialogs.size(),
                        "<Dialogs><CopyProgress Special=\"Busy\"/><Finish Special=\"Finish\"/></Dialogs>");
    writeWholeFile(descriptionPath, description);
    const std::string installed = dir.file("installed");
    const std::string trace = dir.file("trace");
    ASSERT_TRUE(strace({kInstaller, "-gui=0", "-auto", "-fileTree=" + payload.tree, "-VARIABLE_INSTALL_ROOT=" + installed},
                       trace, logs,
                       {"unshare", "-m", "sh", "-c", "mount -t tmpfs zyndo-test /var/log && exec \"$@\"", "sh"}));
    for (const std::string& relative : payload.relativePaths) {
        ASSERT_TRUE(std::filesystem::exists(installed + "/" + relative)) << relative;
    }
    size_t futexCalls = 0, syncs = 0;
    for (const Call& call : readTrace(trace)) {
        futexCalls += call.name == "futex" ? 1 : 0;
        syncs += call.name == "fsync" ? 1 : 0;
    }
    // Handed over file by file, a run makes about two futex calls per file;
    // in runs, a fraction of one.
    const size_t files = payload.relativePaths.size();
    EXPECT_LT(futexCalls, files) << futexCalls << " futex calls for " << files << " files";
    // The records of new folders go to disk together, not one sync each.
    std::set<std::string> folders;
    for (const std::string& relative : payload.relativePaths) folders.insert(relative.substr(0, relative.rfind('/')));
    EXPECT_LT(syncs * 4, folders.size()) << syncs << " syncs for " << folders.size() << " new folders";
}
