// samples/demo installed and uninstalled by the real installer executable,
// unattended, in a private mount namespace: overlays over /etc, /opt,
// /usr/local and /var/log (and a tmpfs over /Library where it exists) take
// every change, so the machine is never touched. After the uninstall, every
// path the two runs changed is compared with its state before the
// installation; only the records of the installation may differ.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "packed_demo.h"
#include "system_sandbox.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace system_sandbox;

namespace fs = std::filesystem;

const std::string kInstaller = ZYNDO_INSTALLER;
const std::string kDemo = std::string(ZYNDO_SOURCE_DIR) + "/samples/demo";

// What the uninstall may leave changed: the installation's records and the
// emptied profile files with their backups.
const std::set<std::string> kResidue = {
    "/var/log/zyndo-demo.log",
    "/var/log/zyndo-demo.bak",
    "/var/log/zyndo_installs",
    "/var/log/zyndo_installs_cleanup",
    "/var/log/zyndo_installs.lock",
    "/etc/profile.d/zyndo.sh",
    "/etc/profile.d/zyndo.csh",
    "/etc/profile.d/zyndo.sh.zyndo-backup",
    "/etc/profile.d/zyndo.csh.zyndo-backup",
};

#define CHECK(condition, message)                             \
    do {                                                      \
        if (!(condition)) return std::string(message) + "\n"; \
    } while (0)

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string lines(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& line : list) text += line + "\n";
    return text;
}

ProcessResult uninstallDemo(const Sandbox& sandbox) {
    return runProgram(kInstaller, {"-uninstall=/var/log/zyndo-demo.log", "-uninstallApp=Zyndo Demo", "-auto"}, "",
                      sandbox.environment(), 60);
}

// `installer` with `arguments` installs the demo (the engine with -fileTree,
// or a single-file installer made by zyndo-pack with -auto).
std::string installAndUninstall(const std::string& work, const std::string& installer,
                                const std::vector<std::string>& arguments) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;

    // A configuration the user had before: private, and back afterwards.
    fs::create_directories("/opt/zyndo-demo/etc");
    writeWholeFile("/opt/zyndo-demo/etc/demo.conf", "greeting = mine\n");
    ::chmod("/opt/zyndo-demo/etc/demo.conf", 0600);
    for (const char* path : {"/opt/zyndo-demo", "/opt/zyndo-demo/etc", "/opt/zyndo-demo/etc/demo.conf"}) {
        sandbox.remember(path);
    }
    const PathState userConf = stateOf("/opt/zyndo-demo/etc/demo.conf");

    const ProcessResult install = runProgram(installer, arguments, "", sandbox.environment(), 60);
    CHECK(install.status == 0, "install exit " + std::to_string(install.status) + "\n" + install.out + install.err);
    // A successful run reports no errors (no firewall where the system has
    // none) and its Finish page says where the product is.
    CHECK(!contains(install.out, "errors summary") && !contains(install.out, "FAILED"), install.out);
    CHECK(contains(install.out, "Zyndo Demo is installed in /opt/zyndo-demo."), install.out);

    // The product.
    const PathState program = stateOf("/opt/zyndo-demo/bin/zyndo-demo");
    CHECK(program.kind == 'f' && program.mode == 0755, "bin/zyndo-demo: " + describe(program));
    CHECK(contains(program.data, "echo \"Zyndo Demo lives in /opt/zyndo-demo\""), program.data);
    const PathState conf = stateOf("/opt/zyndo-demo/etc/demo.conf");
    // Written over the user's file: its mode stays, its variables are expanded.
    CHECK(conf.mode == 0600 && contains(conf.data, "greeting = hello\nhome = /opt/zyndo-demo\n"),
          "etc/demo.conf: " + describe(conf));
    CHECK(stateOf("/opt/zyndo-demo/share/readme.md").mode == 0644, "share/readme.md");
    CHECK(readWholeFile("/opt/zyndo-demo/uninstall/install.xml") == readWholeFile(kDemo + "/zyndo_install.xml"),
          "uninstall/install.xml is not the description");
    const PathState link = stateOf("/usr/local/bin/zyndo-demo");
    CHECK(link.kind == 'l' && link.data == "/opt/zyndo-demo/bin/zyndo-demo", "link: " + describe(link));

    // The records.
    const std::string log = readWholeFile("/var/log/zyndo-demo.log");
    CHECK(log.rfind("/opt/zyndo-demo/uninstall/install.xml\r\n/var/log/zyndo-demo.bak\r\nNUMVARS\t", 0) == 0, log);
    for (const char* record :
         {"FILE\tOVER\t/opt/zyndo-demo/etc/demo.conf\r\n", "FILE\tCREATE\t/opt/zyndo-demo/bin/zyndo-demo\r\n",
          "DIR\t1\t/opt/zyndo-demo/bin/\r\n", "SHORTCUT\tSYMLINK\t/usr/local/bin/zyndo-demo\n", "ENV\t",
          "VAR\tINSTALL_DIR\t/opt/zyndo-demo\r\n",
          // PostInstall ran the program and the variable block was rewritten.
          "VAR\tDEMO_GREETING\tZyndo Demo lives in /opt/zyndo-demo\\n\tESCAPED\r\n"}) {
        CHECK(contains(log, record), "no record " + std::string(record) + " in\n" + log);
    }
    CHECK(!contains(log, "DIR\t2\t/opt/zyndo-demo"), "a DIR record claims /opt/zyndo-demo:\n" + log);
    const PathState archive = stateOf("/var/log/zyndo-demo.bak");
    CHECK(archive.mode == 0600 && archive.data.rfind("Zyndo Software installer backup file.\n", 0) == 0 &&
              contains(archive.data, "/opt/zyndo-demo/etc/demo.conf") && contains(archive.data, "greeting = mine"),
          "archive: " + describe(archive));
    const std::string registry = readWholeFile("/var/log/zyndo_installs");
    CHECK(contains(registry, "\nZyndo Demo=/opt/zyndo-demo\n") &&
              contains(registry,
                       "Zyndo Demo=[UN]/opt/zyndo-demo/uninstall/uninstall -uninstallApp=\"Zyndo Demo\" "
                       "-log=\"/var/log/zyndo-demo.log\""),
          registry);
    CHECK(contains(readWholeFile("/etc/profile.d/zyndo.sh"), "export ZYNDO_DEMO_HOME=\"/opt/zyndo-demo\"\n"),
          readWholeFile("/etc/profile.d/zyndo.sh"));
    const std::string config = sandbox.installerDirectory() + "/config.xml";
    CHECK(stateOf(config).mode == 0600 &&
              contains(readWholeFile(config), "Name=\"INSTALL_DIR\" DataType=\"value\">/opt/zyndo-demo</Value>"),
          "config.xml: " + readWholeFile(config));

    // The registered uninstall command is a copy of the engine that ran
    // (without a packed installer's payload), beside the saved description:
    // it uninstalls without the build tree.
    const PathState engine = stateOf("/opt/zyndo-demo/uninstall/uninstall");
    CHECK(engine.kind == 'f' && engine.mode == 0755 && engine.data == readWholeFile(kInstaller),
          "uninstall/uninstall is not the engine: " + describe(engine).substr(0, 20));
    CHECK(contains(log, "FILE\tCREATE\t/opt/zyndo-demo/uninstall/uninstall\r\n"), log);
    const ProcessResult removal =
        runProgram("/opt/zyndo-demo/uninstall/uninstall",
                   {"-uninstallApp=Zyndo Demo", "-log=/var/log/zyndo-demo.log", "-auto"}, "", sandbox.environment(), 60);
    CHECK(removal.status == 0, "uninstall exit " + std::to_string(removal.status) + "\n" + removal.out + removal.err);
    CHECK(stateOf("/opt/zyndo-demo/etc/demo.conf") == userConf,
          "demo.conf: " + describe(stateOf("/opt/zyndo-demo/etc/demo.conf")));
    CHECK(!contains(readWholeFile("/etc/profile.d/zyndo.sh"), "ZYNDO_DEMO_HOME"), "profile block not emptied");
    CHECK(!contains(readWholeFile("/var/log/zyndo_installs"), "Zyndo Demo="), "still registered");
    const std::vector<std::string> changed = sandbox.differences(kResidue);
    CHECK(changed.empty(), "left behind:\n" + lines(changed));
    return "";
}

std::string aPreExistingParentStays(const std::string& work) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    fs::create_directories("/opt/vendor");
    sandbox.remember("/opt/vendor");

    const ProcessResult install =
        runProgram(kInstaller, {"-fileTree=" + kDemo, "-auto", "-VARIABLE_INSTALL_DIR=/opt/vendor/zyndo-demo"}, "",
                   sandbox.environment(), 60);
    CHECK(install.status == 0, "install exit " + std::to_string(install.status) + "\n" + install.out + install.err);
    CHECK(stateOf("/opt/vendor/zyndo-demo/bin/zyndo-demo").kind == 'f', "not installed below /opt/vendor");

    const ProcessResult removal = uninstallDemo(sandbox);
    CHECK(removal.status == 0, "uninstall exit " + std::to_string(removal.status) + "\n" + removal.out + removal.err);
    CHECK(!fs::exists("/opt/vendor/zyndo-demo"), "the installation directory stayed");
    CHECK(fs::is_directory("/opt/vendor") && fs::is_empty("/opt/vendor"), "the empty /opt/vendor went");
    const std::vector<std::string> changed = sandbox.differences(kResidue);
    CHECK(changed.empty(), "left behind:\n" + lines(changed));
    return "";
}

// A single-file installer with one byte changed stops at start-up, before
// anything is installed.
std::string damagedInstallerIsRefused(const std::string& work, const std::string& installer) {
    Sandbox sandbox(work);
    const std::string mounted = sandbox.mount();
    if (!mounted.empty()) return mounted;
    const ProcessResult install = runProgram(installer, {"-auto"}, "", sandbox.environment(), 60);
    CHECK(install.status == 253, "install exit " + std::to_string(install.status) + "\n" + install.out + install.err);
    const std::string size = std::to_string(fs::file_size(installer));
    CHECK(contains(install.err, "The installer file is incomplete or damaged (" + size + " of " + size +
                                    " bytes). Download it again."),
          install.out + install.err);
    CHECK(!fs::exists("/opt/zyndo-demo") && !fs::exists("/var/log/zyndo-demo.log"), "something was installed");
    return "";
}

TEST(DemoInstall, InstallsAndUninstallsBackToTheEarlierState) {
    TempDir work("zyndo-demo-e2e");
    EXPECT_PRIVATE_MOUNTS_OK(
        [&] { return installAndUninstall(work.path(), kInstaller, {"-fileTree=" + kDemo, "-auto", "-quiet=0"}); });
}

TEST(DemoInstall, PackedSingleFileInstallerInstallsAndUninstalls) {
    TempDir packed("zyndo-demo-packed");
    const std::string installer = packDemo(packed.path());
    TempDir work("zyndo-demo-e2e");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return installAndUninstall(work.path(), installer, {"-auto", "-quiet=0"}); });
}

TEST(DemoInstall, PackedInstallerWithAChangedByteIsRefused) {
    TempDir packed("zyndo-demo-packed");
    const std::string installer = packDemo(packed.path());
    // A byte of the payload, well before the trailer.
    std::string bytes = readWholeFile(installer);
    ASSERT_GT(bytes.size(), 5000u);
    bytes[bytes.size() - 3000] ^= 0x20;
    writeWholeFile(installer, bytes);
    TempDir work("zyndo-demo-e2e");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return damagedInstallerIsRefused(work.path(), installer); });
}

TEST(DemoInstall, APreExistingEmptyParentOfTheInstallationDirectoryStays) {
    TempDir work("zyndo-demo-e2e");
    EXPECT_PRIVATE_MOUNTS_OK([&] { return aPreExistingParentStays(work.path()); });
}

}  // namespace
