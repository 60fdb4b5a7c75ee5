// The installer over samples/components: listing the components, installing
// with one skipped, and an automated run held by a running application
// until it ends. Installs run in a private mount namespace with a tmpfs over
// /var/log (the registry and cleanup log of installations); the components'
// targets are under a temporary directory (ZYNDO_COMPONENTS_ROOT).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the real installer as a child process and judges it by its exit status, its printed text
// and the files it leaves. The tests that install do so inside a body that answers one string:
// empty when all went well, text beginning with SKIP when the tmpfs cannot be mounted, otherwise
// the problems found. Such a body mounts the tmpfs before it starts the installer, so that the
// run's records land there and not in the machine's own /var/log.
const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kComponents = std::string(ZYNDO_SOURCE_DIR) + "/samples/components";

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// The text of the one debug log in `directory`.
std::string debugLog(const std::string& directory) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The first
        // match in directory order is taken, which is enough while a directory holds the log of a
        // single run.
        if (entry.path().filename().string().rfind("installer_debug", 0) == 0) return readWholeFile(entry.path());
    }
    return {};
}

TEST(ComponentsSample, ListsItsComponents) {
    const ProcessResult names = runProgram(kInstaller, {"-gui=0", "-fileTree=" + kComponents, "-listComponents=1"});
    EXPECT_EQ(names.status, 0) << names.err;
    // The newline in the needle makes compB the line right after compA, so order is checked along
    // with presence.
    EXPECT_TRUE(contains(names.out, "compA\ncompB")) << names.out;
    EXPECT_FALSE(contains(names.out, "Zyndo Component A"));

    const ProcessResult sizes = runProgram(kInstaller, {"-gui=0", "-fileTree=" + kComponents, "-listComponents=4"});
    EXPECT_EQ(sizes.status, 0) << sizes.err;
    EXPECT_TRUE(contains(sizes.out, "compA  Zyndo Component A  2.1  <unknown size>")) << sizes.out;
    EXPECT_TRUE(contains(sizes.out, "compB  Zyndo Component B  2.2  <unknown size>")) << sizes.out;
}

TEST(ComponentsSample, SkipsTheRequestedComponent) {
    TempDir root("zyndo-components");
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        if (!mountTmpfs("/var/log")) return "SKIP cannot mount a tmpfs over /var/log";
        gSystemFoldersSandboxed = true;
        // debugLog iterates over this directory, and directory_iterator throws when it does not
        // exist.
        std::filesystem::create_directories(root.file("logs"));
        const ProcessResult run =
            runProgram(kInstaller,
                       {"-gui=0", "-auto", "-quiet=0", "-debug=3", "-fileTree=" + kComponents, "-skipComponents=compB"},
                       "", {"ZYNDO_COMPONENTS_ROOT=" + root.path(), "ZYNDO_INSTALLER_LOG_DIRECTORY=" + root.file("logs")});
        // Problems pile up instead of ending the body at the first one, so one run shows
        // everything that went wrong.
        std::string problems;
        if (run.status != 0) problems += "exit " + std::to_string(run.status) + ": " + run.out + run.err + "\n";
        if (!contains(run.out, "Skipping the installation of component \"compB\"")) problems += "no skip line\n";
        if (readWholeFile(root.file("compA/compA.txt")) != "This is component A.\n") problems += "compA missing\n";
        if (std::filesystem::exists(root.file("compB"))) problems += "compB was installed\n";
        const std::string log = debugLog(root.file("logs"));
        if (!contains(log, "Embedded installations (components) that will be skipped: compB"))
            problems += "the debug log does not name the skip\n";
        if (!contains(log, "Skipping embedded installation of alias: \"compB\" as requested"))
            problems += "the skipped operation is not logged\n";
        if (!contains(log, "[COMPA_GREETING] = \"hello from compA\"")) problems += "[compA/VAR] not expanded\n";
        // Read inside the body because the registry is on the tmpfs, which belongs to this mount
        // namespace.
        if (!contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Component A=")) problems += "compA not registered\n";
        return problems;
    });
}

// A copy of sleep named zyndo-blocker holds the automated run; once it is
// killed the run goes on and ends with 0.
TEST(ComponentsSample, RunningBlockerHoldsTheAutomatedRun) {
    TempDir root("zyndo-components-blocker");
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        if (!mountTmpfs("/var/log")) return "SKIP cannot mount a tmpfs over /var/log";
        gSystemFoldersSandboxed = true;
        // The installer's output is later searched for this file name, which /bin/sleep run
        // directly would not bear.
        const std::string blocker = root.file("zyndo-blocker");
        std::filesystem::copy_file("/bin/sleep", blocker);
        std::filesystem::permissions(blocker, std::filesystem::perms::owner_all);
        const pid_t blocking = ::fork();
        if (blocking == 0) {
            ::execl(blocker.c_str(), "zyndo-blocker", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A file can be read again and again while the installer still runs, without a pipe that
        // must be drained.
        const std::string output = root.file("output.txt");
        const pid_t installer = ::fork();
        if (installer == 0) {
            // dup2 does not pass on close-on-exec: descriptors 1 and 2 survive the exec while the
            // original fd is closed by it.
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::setenv("ZYNDO_COMPONENTS_ROOT", root.path().c_str(), 1);
            ::setenv("ZYNDO_INSTALLER_LOG_DIRECTORY", root.path().c_str(), 1);
            const std::string tree = "-fileTree=" + kComponents;
            ::execl(kInstaller.c_str(), kInstaller.c_str(), "-gui=0", "-auto", "-quiet=0", tree.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string problems;
        // The message comes once the retries (1 s) are over; a loaded
        // machine may take a while to start the run, so it is awaited.
        const std::string message = "The installation can not continue, because the processes listed above are running.";
        int status = 0;
        bool ended = false;
        std::string held;
        // At most 1200 rounds of 50 ms, about 60 s; the loop ends sooner when the message shows or
        // the installer exits.
        for (int waited = 0; waited < 1200 && !contains(held, message); ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held = readWholeFile(output);
            // WNOHANG answers 0 while the child runs. A child can be reaped only once, so ended
            // remembers that this call already did it.
            if (::waitpid(installer, &status, WNOHANG) != 0) {
                ended = true;
                break;
            }
        }
        if (!contains(held, message)) problems += "no message while held: " + held + "\n";
        // Held, not just slow: still waiting a while later.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // ended is tested first so that a reaped child is not waited for again. The blocker is
        // killed and reaped on this path too, or it would sleep on after the test.
        if (ended || ::waitpid(installer, &status, WNOHANG) != 0) {
            ::kill(blocking, SIGKILL);
            ::waitpid(blocking, nullptr, 0);
            return problems + "the run did not wait for the blocker\n";
        }
        if (!contains(held, "zyndo-blocker")) problems += "the blocker is not listed\n";
        // Must be looked at before the blocker is killed, as from then on the run may install.
        if (std::filesystem::exists(root.file("compA"))) problems += "installed while held\n";
        ::kill(blocking, SIGKILL);
        ::waitpid(blocking, nullptr, 0);
        pid_t done = 0;
        for (int waited = 0; waited < 1200 && done == 0; ++waited) {
            done = ::waitpid(installer, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A run that still hangs is killed and reaped with a blocking wait, so that it does not
        // outlive the body.
        if (done == 0) {
            ::kill(installer, SIGKILL);
            ::waitpid(installer, &status, 0);
            return problems + "the run did not end after the blocker was killed\n";
        }
        // status is the raw wait word, not the exit code: on Linux an exit with 1 is reported here
        // as 256.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            problems += "exit status " + std::to_string(status) + ": " + readWholeFile(output) + "\n";
        if (!std::filesystem::exists(root.file("compA/compA.txt")) || !std::filesystem::exists(root.file("compB/compB.txt")))
            problems += "the components were not installed\n";
        return problems;
    });
}

}  // namespace
