// The registry of installations: file format, lookups, the action-log path
// derived from the uninstall command, removal and the refused inputs.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/core/installer_errors.h"
#include "installer/actions/installs_registry.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kHeader =
    "# This file holds ZyndoGroup Ltd. applications' installation info.\n"
    "# DO NOT EDIT IT! or you might not be able to uninstall our apps.\n"
    "\n";

std::vector<std::string> listNames(const std::string& registry) {
    DynArray<RefString> names;
    listInstalledApplications(registry.c_str(), names);
    std::vector<std::string> result;
    for (const RefString& name : names) result.push_back(name.str());
    return result;
}

// The log-file lookup, with a thrown message turned into "throw: <message>".
std::string logFileOf(const std::string& registry, const char* name, bool* answer = nullptr) {
    char buffer[1560] = "untouched";
    try {
        const bool found = getInstalledApplicationLogFile(registry.c_str(), name, buffer, sizeof buffer);
        if (answer != nullptr) *answer = found;
        return found ? std::string(buffer) : "false:" + std::string(buffer);
    } catch (const GenericError& error) {
        return std::string("throw: ") + error.getMessage();
    }
}

}  // namespace

TEST(InstallsRegistry, FirstWriteCreatesHeaderAndSecondWriteAppends) {
    TempDir dir;
    const std::string registry = dir.file("deep/er/zyndo_installs");
    EXPECT_TRUE(listNames(registry).empty());
    EXPECT_FALSE(findInstalledApplication(registry.c_str(), "App", nullptr, nullptr));

    ASSERT_TRUE(writeInstalledApplication(registry.c_str(), "App", "/opt/app", "/opt/app/uninstall/u -log=\"a\""));
    EXPECT_EQ(readWholeFile(registry), std::string(kHeader) + "App=/opt/app\nApp=[UN]/opt/app/uninstall/u -log=\"a\"\n");
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("deep/er").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    ASSERT_TRUE(writeInstalledApplication(registry.c_str(), "App", "/opt/app-2", "/opt/app-2/uninstall/u", "note"));
    EXPECT_EQ(readWholeFile(registry), std::string(kHeader) +
                                           "App=/opt/app\nApp=[UN]/opt/app/uninstall/u -log=\"a\"\n"
                                           "#note\nApp=/opt/app-2\nApp=[UN]/opt/app-2/uninstall/u\n");
    EXPECT_EQ(listNames(registry), (std::vector<std::string>{"App", "App"}));

    RefString directory, command;
    ASSERT_TRUE(findInstalledApplication(registry.c_str(), "App", &directory, &command));
    EXPECT_EQ(directory, "/opt/app-2");
    EXPECT_EQ(command, "/opt/app-2/uninstall/u");
}

TEST(InstallsRegistry, NamesCompareExactly) {
    TempDir dir;
    const std::string registry = dir.file("zyndo_installs");
    writeWholeFile(registry, std::string(kHeader) +
                                 "App2=/opt/app2\nApp2=[UN]/opt/app2/uninstall/u\n"
                                 "# App=/commented\nno equals sign here\nEmpty=\n");
    EXPECT_FALSE(findInstalledApplication(registry.c_str(), "App", nullptr, nullptr));
    EXPECT_FALSE(findInstalledApplication(registry.c_str(), "app2", nullptr, nullptr));
    EXPECT_FALSE(findInstalledApplication(registry.c_str(), "# App", nullptr, nullptr));
    RefString directory("kept"), command("kept");
    EXPECT_TRUE(findInstalledApplication(registry.c_str(), "Empty", &directory, &command));
    EXPECT_EQ(directory, "");
    EXPECT_EQ(command, "kept");  // no uninstall line: untouched
    EXPECT_EQ(listNames(registry), (std::vector<std::string>{"App2"}));
}

TEST(InstallsRegistry, LogFileFromTheUninstallCommand) {
    TempDir dir;
    const std::string registry = dir.file("zyndo_installs");
    const std::string plain = dir.file("plain/uninstall");
    const std::string blanks = dir.file("with blanks/uninstall");
    ASSERT_EQ(::mkdir(dir.file("plain").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("with blanks").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(blanks.c_str(), 0755), 0);
    writeWholeFile(plain + "/install.log", "log");
    writeWholeFile(blanks + "/install.log", "log");

    const std::string text =
        std::string(kHeader) +
        "Abs=[UN]/x/uninstall/uninstall -uninstallApp=\"Abs\" -log=\"/var/log/a \\\"q\\\".log\"\n"
        "Rel=[UN]" + plain + "/uninstall -uninstallApp=\"Rel\" -log=\"install.log\"\n"
        "Missing=[UN]" + plain + "/uninstall -uninstallApp=\"Missing\" -log=\"gone.log\"\n"
        "Quoted=[UN]\"" + blanks + "/uninstall\" -uninstallApp=\"Quoted\" -log=\"install.log\"\n"
        "NoLog=[UN]/x/uninstall/uninstall -uninstallApp=\"NoLog\"\n"
        "Old=[UN]/x/bin/remove -log=\"install.log\"\n"
        "Bare=[UN]/y/uninstall/u -log=/var/log/bare.log\n"
        "OnlyDir=/opt/onlydir\n";
    writeWholeFile(registry, text);

    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"Abs", "/var/log/a \"q\".log"},
        {"Rel", plain + "/install.log"},
        {"Missing", "false:" + plain + "/gone.log"},
        {"Quoted", blanks + "/install.log"},
        {"Bare", "/var/log/bare.log"},
        {"NoLog", "throw: ERROR: Missing log file arguement in installsfile."},
        {"Old", "throw: ERROR: Old format of uninstall string - no uninstall directory"},
        {"OnlyDir", "false:untouched"},
        {"Unknown", "false:untouched"},
    };
    for (const Case& c : cases) EXPECT_EQ(logFileOf(registry, c.name), c.expected) << c.name;

    EXPECT_EQ(logFileOf(dir.file("absent"), "Abs"), "throw: ERROR: Unable to open app installations collection file");
    char small[8];
    EXPECT_THROW(getInstalledApplicationLogFile(registry.c_str(), "Abs", small, 0), GenericError);
    EXPECT_THROW(getInstalledApplicationLogFile(registry.c_str(), "Abs", nullptr, 10), GenericError);
    // A path that does not fit is refused, never cut into another path.
    EXPECT_THROW(getInstalledApplicationLogFile(registry.c_str(), "Abs", small, sizeof small), GenericError);
    writeWholeFile(registry, "");
    EXPECT_EQ(logFileOf(registry, "Abs"), "false:untouched");
}

TEST(InstallsRegistry, OnlyTheExactMarkerMakesAnUninstallCommand) {
    TempDir dir;
    const std::string registry = dir.file("zyndo_installs");
    writeWholeFile(registry, std::string(kHeader) +
                                 "Short=[UN\n"
                                 "Bracket=[opt]/app\n"
                                 "Command=[UN]/opt/c/uninstall -log=\"/var/log/c.log\"\n");
    struct Case {
        const char* name;
        bool hasDirectory;
        const char* directory;
        bool hasCommand;
        const char* command;
    };
    const Case cases[] = {
        {"Short", true, "[UN", false, ""},
        {"Bracket", true, "[opt]/app", false, ""},
        {"Command", false, "", true, "/opt/c/uninstall -log=\"/var/log/c.log\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefString directory;
        RefString command;
        EXPECT_TRUE(findInstalledApplication(registry.c_str(), c.name, &directory, &command));
        EXPECT_EQ(!directory.isNull(), c.hasDirectory);
        EXPECT_EQ(!command.isNull(), c.hasCommand);
        if (c.hasDirectory) {
            EXPECT_EQ(directory.str(), c.directory);
        }
        if (c.hasCommand) {
            EXPECT_EQ(command.str(), c.command);
        }
    }
    EXPECT_EQ(listNames(registry), (std::vector<std::string>{"Short", "Bracket"}));
}

TEST(InstallsRegistry, RemovalKeepsOtherApplications) {
    TempDir dir;
    const std::string registry = dir.file("zyndo_installs");
    EXPECT_FALSE(removeInstalledApplication(registry.c_str(), "App"));
    ASSERT_TRUE(writeInstalledApplication(registry.c_str(), "App", "/a", "/a/uninstall/u"));
    ASSERT_TRUE(writeInstalledApplication(registry.c_str(), "App2", "/b", "/b/uninstall/u"));
    ASSERT_TRUE(writeInstalledApplication(registry.c_str(), "App", "/c", "/c/uninstall/u"));
    EXPECT_TRUE(removeInstalledApplication(registry.c_str(), "App"));
    EXPECT_EQ(readWholeFile(registry), std::string(kHeader) + "App2=/b\nApp2=[UN]/b/uninstall/u\n");
    EXPECT_FALSE(removeInstalledApplication(registry.c_str(), "App"));
    struct stat info {};
    ASSERT_EQ(::stat(registry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // No stray copy is left beside the registry.
    EXPECT_NE(::access((registry + ".0").c_str(), F_OK), 0);
}

TEST(InstallsRegistry, RefusesLinesThatWouldNotReadBack) {
    TempDir dir;
    const std::string registry = dir.file("zyndo_installs");
    const std::string longCommand(2047 - 5 - 3 - 1 + 1, 'c');  // one past the limit with "App=[UN]" and LF
    struct Case {
        const char* label;
        const char* name;
        std::string directory;
        std::string command;
    };
    const Case cases[] = {
        {"'=' in name", "A=B", "/d", "/c"},
        {"LF in name", "A\nB", "/d", "/c"},
        {"LF in directory", "App", "/d\nEvil=/x", "/c"},
        {"CR in command", "App", "/d", "/c\r"},
        {"empty name", "", "/d", "/c"},
        {"over-long command line", "App", "/d", longCommand},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(writeInstalledApplication(registry.c_str(), c.name, c.directory.c_str(), c.command.c_str()))
            << c.label;
    }
    EXPECT_NE(::access(registry.c_str(), F_OK), 0);
    EXPECT_TRUE(writeInstalledApplication(registry.c_str(), "App", "/d", longCommand.substr(1).c_str()));
    EXPECT_FALSE(writeInstalledApplication(registry.c_str(), "App", "/d", "/c", "bad\ncomment"));
}

TEST(InstallsRegistry, OverLongLinesAreSkippedWhole) {
    TempDir dir;
    const std::string registry = dir.file("zyndo_installs");
    // A line that a 2048-byte reader would split: its tail looks like an entry.
    std::string line = "Junk=" + std::string(2100 - 5, 'x');
    line.replace(2047, 16, "Evil=/etc/passwd");
    writeWholeFile(registry, std::string(kHeader) + line + "\nApp=/a\n");
    EXPECT_FALSE(findInstalledApplication(registry.c_str(), "Evil", nullptr, nullptr));
    EXPECT_FALSE(findInstalledApplication(registry.c_str(), "Junk", nullptr, nullptr));
    EXPECT_EQ(listNames(registry), (std::vector<std::string>{"App"}));
}

// Listing a registry sixteen times as long allocates about sixteen times as
// much: the name list grows geometrically.
TEST(InstallsRegistry, ListingGrowsLinearlyWithTheRegistry) {
    TempDir dir;
    auto allocatedListing = [&](int32_t applications) {
        std::string text = kHeader;
        for (int32_t i = 0; i < applications; ++i) {
            const std::string name = "Application " + std::to_string(1000000 + i);
            text += name + "=/Applications/" + name + "\n" + name + "=[UN]/Applications/uninstall/u -log=x\n";
        }
        const std::string path = dir.file("installs-" + std::to_string(applications));
        writeWholeFile(path, text);
        DynArray<RefString> names;
        const allocation_counter::Totals start = allocation_counter::now();
        listInstalledApplications(path.c_str(), names);
        const allocation_counter::Totals used = allocation_counter::since(start);
        EXPECT_EQ(names.count(), applications);
        return used;
    };
    const allocation_counter::Totals small = allocatedListing(4000);
    const allocation_counter::Totals large = allocatedListing(64000);
    EXPECT_LT(large.bytes, 32 * small.bytes) << small.bytes << " bytes for 4000 applications";
    EXPECT_LT(large.blocks, 32 * small.blocks + 64);
}

TEST(InstallsRegistry, Location) {
    EXPECT_EQ(getInstallsRegistryPath(true), "/var/log/zyndo_installs");
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(getInstallsRegistryPath(false), "/home/someone/.Zyndo/zyndo_installs");
    ::setenv("HOME", "", 1);
    const std::string relative = getInstallsRegistryPath(false).str();  // under "."
    EXPECT_TRUE(relative == ".Zyndo/zyndo_installs" || relative == "./.Zyndo/zyndo_installs") << relative;
    if (saved) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
}

// The administrator location, in a private mount namespace with a tmpfs over
// /var/log, so the machine's own registry is never touched.
TEST(InstallsRegistry, AdministratorRegistryInPrivateVarLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) _exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        if (::mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755") != 0) _exit(77);
        const RefString path = getInstallsRegistryPath(true);
        if (!writeInstalledApplication(path.c_str(), "Zyndo Demo", "/opt/zyndo-demo",
                                       "/opt/zyndo-demo/uninstall/uninstall -log=\"/var/log/zyndo-demo.log\""))
            _exit(1);
        char buffer[1560];
        if (!getInstalledApplicationLogFile(path.c_str(), "Zyndo Demo", buffer, sizeof buffer)) _exit(2);
        if (std::string(buffer) != "/var/log/zyndo-demo.log") _exit(3);
        if (!removeInstalledApplication(path.c_str(), "Zyndo Demo")) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
