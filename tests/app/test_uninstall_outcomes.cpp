// The uninstall of samples/demo by the real executable, unattended and in
// the console through a pipe, in a private mount namespace
// (system_sandbox.h): it asks before it removes anything (the console; an
// unattended run does not ask), a refused or unanswered question changes
// nothing, and a folder that holds a file of the user's is kept and named
// while the uninstall succeeds, with the same message and exit status in
// both modes. The window's side is tests/gui/gui_demo_uninstall.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "system_sandbox.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace system_sandbox;

namespace fs = std::filesystem;

const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kDemo = std::string(ZYNDO_SOURCE_DIR) + "/samples/demo";
const std::vector<std::string> kUninstall = {"-uninstall=/var/log/zyndo-demo.log", "-uninstallApp=Zyndo Demo"};

#define CHECK(condition, message)                             \
    do {                                                      \
        if (!(condition)) return std::string(message) + "\n"; \
    } while (0)

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Installs the demo unattended and leaves a file of the user's in one of
// its folders.
std::string installWithUserFile(const Sandbox& sandbox) {
    fs::create_directories("/usr/local/bin");
    const ProcessResult install = runProgram(kInstaller, {"-fileTree=" + kDemo, "-auto"}, "", sandbox.environment(), 60);
    CHECK(install.status == 0, "install exit " + std::to_string(install.status) + "\n" + install.out + install.err);
    writeWholeFile("/opt/zyndo-demo/share/notes.txt", "mine\n");
    return "";
}

ProcessResult uninstallWith(const Sandbox& sandbox, const std::vector<std::string>& extra, const std::string& input) {
    std::vector<std::string> arguments = kUninstall;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runProgram(kInstaller, arguments, input, sandbox.environment(), 60);
}

// The one outcome of the uninstall whatever the mode: the product's files
// and records are gone, the user's file and the folders that hold it stay,
// the message names them, exit status 0.
const char* const kKeptMessage =
    "The uninstall of Zyndo Demo kept 2 folders that still hold files it did not install:\n"
    "/opt/zyndo-demo/share (notes.txt)\n/opt/zyndo-demo (share)\n";

std::string checkUninstalledKeepingTheUserFile(const ProcessResult& removal, const std::string& mode) {
    const std::string all = removal.out + removal.err;
    CHECK(removal.status == 0, mode + ": uninstall exit " + std::to_string(removal.status) + "\n" + all);
    CHECK(contains(all, kKeptMessage), mode + ": no message naming the kept folders\n" + all);
    CHECK(!contains(all, "FAILED") && !contains(all, "ERROR") && !contains(all, "errors summary"), mode + ":\n" + all);
    CHECK(readWholeFile("/opt/zyndo-demo/share/notes.txt") == "mine\n", mode + ": the user's file went");
    CHECK(!fs::exists("/opt/zyndo-demo/bin") && !fs::exists("/opt/zyndo-demo/share/readme.md") &&
              !fs::exists("/opt/zyndo-demo/uninstall"),
          mode + ": files of the product stayed");
    CHECK(!contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Demo="), mode + ": still registered");
    CHECK(!fs::exists("/var/log/zyndo-demo.log") && !fs::exists("/var/log/zyndo-demo.bak"),
          mode + ": the records stayed");
    CHECK(!fs::exists("/usr/local/bin/zyndo-demo"), mode + ": the link stayed");
    return "";
}

std::string userFileKeptInEveryMode(const std::string& work) {
    Sandbox sandbox(work, kDemoSandbox);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;

    std::string problem = installWithUserFile(sandbox);
    if (!problem.empty()) return problem;
    problem = checkUninstalledKeepingTheUserFile(uninstallWith(sandbox, {"-auto"}, ""), "unattended");
    if (!problem.empty()) return problem;

    // Again, answering the console's question.
    fs::remove_all("/opt/zyndo-demo");
    problem = installWithUserFile(sandbox);
    if (!problem.empty()) return problem;
    const ProcessResult console = uninstallWith(sandbox, {"-gui=0"}, "yes\n");
    CHECK(contains(console.out, "Uninstall Zyndo Demo?"), "the console did not ask\n" + console.out);
    CHECK(contains(console.out, "Kept /opt/zyndo-demo/share: it still holds notes.txt"), console.out);
    return checkUninstalledKeepingTheUserFile(console, "console");
}

// Every path below /opt/zyndo-demo and the records, with their content.
std::map<std::string, std::string> installedState() {
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator("/opt/zyndo-demo"); it != fs::recursive_directory_iterator(); ++it)
        state[it->path().string()] = it->is_regular_file() ? readWholeFile(it->path().string()) : "<dir>";
    for (const char* record : {"/var/log/zyndo-demo.log", "/var/log/zyndo-demo.bak", "/var/log/zyndo_installs",
                               "/usr/local/bin/zyndo-demo"}) {
        state[record] = fs::is_symlink(record) ? "-> " + fs::read_symlink(record).string() : readWholeFile(record);
    }
    return state;
}

std::string refusedQuestionChangesNothing(const std::string& work) {
    Sandbox sandbox(work, kDemoSandbox);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    std::string problem = installWithUserFile(sandbox);
    if (!problem.empty()) return problem;
    const std::map<std::string, std::string> before = installedState();

    struct Case {
        const char* label;
        std::string program;  // the engine, or the registered uninstaller copy
        std::string input;
    } cases[] = {
        {"no", kInstaller, "no\n"},
        {"an empty answer is no", kInstaller, "\n"},
        {"no answer at all (end of input)", kInstaller, ""},
        // The registered uninstall command, run where it has no window.
        {"the registered uninstaller asks too", "/opt/zyndo-demo/uninstall/uninstall", "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = kUninstall;
        arguments.push_back("-gui=0");
        const ProcessResult run = runProgram(c.program, arguments, c.input, sandbox.environment(), 60);
        const std::string all = run.out + run.err;
        const std::string label = std::string(c.label) + ": ";
        CHECK(run.status == 255, label + "exit " + std::to_string(run.status) + "\n" + all);
        CHECK(contains(all, "Uninstall Zyndo Demo?"), label + "no question\n" + all);
        CHECK(contains(all, "Zyndo Demo was not uninstalled: nothing was changed."), label + all);
        CHECK(!contains(all, "Delete ") && !contains(all, "Zyndo Installer Error"), label + all);
        const std::string changed = difference(before, installedState());
        CHECK(changed.empty(), label + changed);
    }
    return "";
}

TEST(UninstallOutcomes, AFolderWithAUserFileIsKeptAndNamedAndTheUninstallSucceedsInEveryMode) {
    TempDir work("zyndo-uninstall-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return userFileKeptInEveryMode(work.path()); });
}

TEST(UninstallOutcomes, TheConsoleAsksFirstAndARefusalChangesNothing) {
    TempDir work("zyndo-uninstall-outcomes");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return refusedQuestionChangesNothing(work.path()); });
}

}  // namespace
