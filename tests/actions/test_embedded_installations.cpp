// Embedded installations: the skip request, the sub-installers made from a
// description's InstallationBinary elements (samples/components and small
// trees written by the test) and the refusals of bad elements.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "installer/actions/embedded_installations.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/installer.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

// Takes a host installer with embedded components through skip requests, loading, refusals, rights
// and one real installation. A payload is a directory tree whose root description names part
// directories, each with a description of its own. A host that loads a tree has its variables
// initialised first, then its file manager in two steps; after that initEmbeddedInstallations
// fills embeddedInstallers, where components are found by alias. The fixture's host has no
// elevated privileges, and cases that need other rights or a new tree per row build their own
// host.
const std::string kComponents = std::string(ZYNDO_SOURCE_DIR) + "/samples/components";

// GoogleTest makes a new fixture object for each case, so sub-installers, skip requests and
// console text do not leak from one case to the next.
class EmbeddedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorChain err;
        ASSERT_TRUE(host_.variables.init("HostInstallation", &host_, &console_, err));
        host_.setLogConsole(&console_, 0);
    }

    // The host over a directory-tree payload, its components initialised.
    ErrorChain openTree(const std::string& root) {
        // The steps build on each other, so the first error ends the sequence and is returned as
        // it is. An empty chain means that the components are loaded.
        ErrorChain err;
        host_.initFileManager(err, root.c_str(), 0, 0, kInitDirectoryTree, nullptr);
        if (err) return err;
        host_.initFileManagerFull(err, nullptr);
        if (err) return err;
        return initEmbeddedInstallations(&host_, &ui_);
    }

    // Adds sub-installers that only carry an alias (for the skip request).
    void addAliases(const std::vector<std::string>& aliases) {
        // These sub-installers have no description or files behind them, which is enough for the
        // skip functions, as they go by alias alone.
        for (const std::string& alias : aliases) {
            Installer* sub = host_.createSubInstaller(0);
            sub->componentName = alias.c_str();
            host_.embeddedInstallers.append(sub);
        }
    }

    // Lists the skipped aliases in the order of embeddedInstallers, not in the order of the
    // request, so the expected texts follow the order in which the aliases were added.
    std::string skipped() {
        std::string out;
        for (Installer* sub : host_.embeddedInstallers) {
            if (!isComponentSkipped(host_, sub->componentName.c_str())) continue;
            if (!out.empty()) out += ",";
            out += sub->componentName.c_str();
        }
        return out;
    }

    // The order of the members matters: host_ takes its registry path from dir_, and since members
    // are destroyed in reverse, the console and the UI that the host was given outlive it.
    TempDir dir_{"zyndo-embedded"};
    MemoryConsole console_;
    LogUI ui_;
    LinuxInstaller host_{0, 0, 0, dir_.file("registry").c_str()};
};

TEST_F(EmbeddedTest, SkipRequestForms) {
    // The alias with a blank shows that only commas separate the names of a request.
    addAliases({"a", "b", "c", "d e"});
    struct Case {
        const char* request;
        const char* skipped;
    };
    // The two keywords ignore case, and empty items between commas are dropped. ":all-except:a,b"
    // skips the complement, "c" and "d e"; with nothing after the colon there is no exception, so
    // all four are skipped.
    const Case cases[] = {
        {"", ""},
        {":all:", "a,b,c,d e"},
        {":ALL:", "a,b,c,d e"},
        {":all-except:a,b", "c,d e"},
        {":All-Except:", "a,b,c,d e"},
        {"a,,c", "a,c"},
        {",b,", "b"},
        {"d e", "d e"},
        {"A", ""},       // aliases compare exactly
        {" a", ""},      // blanks belong to the alias
        {"x,b", "b"},    // an unknown alias is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        setSkipComponents(&host_, RefString(c.request));
        // setSkipComponents only records the request; the set is filled by
        // computeSkippedComponents. Between the two calls nothing is skipped, even when the row
        // before had skipped all.
        EXPECT_EQ(skipped(), "") << "the set is emptied with every new request";
        computeSkippedComponents(host_);
        EXPECT_EQ(skipped(), c.skipped);
    }
    // The console gathers the text of all rows, so the messages are looked for once after the
    // loop. The warning comes from the row "x,b".
    EXPECT_NE(console_.text().find("WARNING: There is no embedded installation (component) with alias \"x\""),
              std::string::npos);
    EXPECT_NE(console_.text().find("Embedded installations (components) that will be skipped: <none>"),
              std::string::npos);
    // The last request leaves "b" skipped; an empty or null alias still matches nothing.
    EXPECT_FALSE(isComponentSkipped(host_, ""));
    EXPECT_FALSE(isComponentSkipped(host_, nullptr));
}

TEST_F(EmbeddedTest, ComponentsOfTheSampleAreLoadedWithTheirVariables) {
    // The request comes before the tree is opened, when the alias does not exist yet. Opening the
    // tree resolves it, so computeSkippedComponents is not called here.
    setSkipComponents(&host_, RefString("compB"));
    const ErrorChain err = openTree(kComponents);
    ASSERT_FALSE(err) << err.head()->message;
    ASSERT_EQ(host_.embeddedInstallers.count(), 2);
    EXPECT_STREQ(host_.embeddedInstallers[0]->componentName.c_str(), "compA");
    EXPECT_STREQ(host_.embeddedInstallers[1]->componentName.c_str(), "compB");
    char name[200];
    // compB is marked to be skipped, yet its description and variables are loaded like those of
    // compA: skipping takes effect at the installation, not at loading.
    ASSERT_EQ(host_.embeddedInstallers[1]->getProductName(name, sizeof name), 0);
    EXPECT_STREQ(name, "Zyndo Component B");

    RefString expanded;
    // The alias before the slash selects the component's own variables, so the same name VAR gives
    // two values from the host's side.
    host_.variables.expandToString("[compA/VAR] and [compB/VAR]", expanded, false);
    EXPECT_STREQ(expanded.c_str(), "hello from compA and hello from compB");

    EXPECT_TRUE(isComponentSkipped(host_, "compB"));
    EXPECT_FALSE(isComponentSkipped(host_, "compA"));
    EXPECT_NE(console_.text().find("Embedded installations (components) that will be skipped: compB"),
              std::string::npos);
    EXPECT_NE(console_.text().find("compA: End initializing embedded installer"), std::string::npos);

    // A skipped component succeeds without installing; an unknown one fails.
    EXPECT_FALSE(installEmbedded(host_, "compB", &ui_));
    ASSERT_FALSE(ui_.lines.empty());
    EXPECT_EQ(ui_.lines.back(), "Skipping the installation of component \"compB\"");
    EXPECT_NE(console_.text().find("Skipping embedded installation of alias: \"compB\" as requested"),
              std::string::npos);
    const ErrorChain missing = installEmbedded(host_, "compC", &ui_);
    ASSERT_TRUE(missing);
    EXPECT_STREQ(missing.head()->message, "Could not find embedded installer with alias \"compC\"");
}

TEST_F(EmbeddedTest, UnpackOnlyGivesTheComponentItsOwnDirectory) {
    TempDir tree("zyndo-embedded-tree");
    std::filesystem::create_directories(tree.file("part/files"));
    writeWholeFile(tree.file("part/zyndo_install.xml"),
                   "<ZyndoGroupInstallation><ProductDesc><Fullname>Part</Fullname></ProductDesc><DefValues/>"
                   "</ZyndoGroupInstallation>");
    writeWholeFile(tree.file("zyndo_install.xml"),
                   "<ZyndoGroupInstallation><ProductDesc><Fullname>Host</Fullname></ProductDesc>"
                   "<InstallationBinary Alias=\"part\" Unpack=\"1\" UnpackRoot=\"sub/dir\">part</InstallationBinary>"
                   "<DefValues/></ZyndoGroupInstallation>");
    // Set before the tree is opened, because the component's directory is derived from it while
    // the sub-installer is made: "out" plus the UnpackRoot "sub/dir" gives "out/sub/dir".
    host_.setUnpackInstall(dir_.file("out").c_str(), RefString());
    const ErrorChain err = openTree(tree.path());
    ASSERT_FALSE(err) << err.head()->message;
    ASSERT_EQ(host_.embeddedInstallers.count(), 1);
    const Installer* part = host_.embeddedInstallers[0];
    EXPECT_TRUE(part->unpackOnly);
    EXPECT_EQ(std::string(part->unpackDirectory.c_str()), dir_.file("out/sub/dir"));
}

// The refusals, one tree each: the error names the alias where it has one.
TEST_F(EmbeddedTest, BadElementsStopTheInitialisation) {
    struct Case {
        const char* what;
        const char* element;
        const char* message;
    };
    // Rows differ only in the element. An UnpackRoot must stay below the host's unpack directory:
    // "a/../../x" comes down to "../x", which lies beside it. The message quotes the root as
    // written, not its resolved form.
    const Case cases[] = {
        {"no file name", "<InstallationBinary Alias=\"part\"></InstallationBinary>",
         "A tag \"InstallationBinary\" has unspecified file name of the installation binary"},
        {"no alias", "<InstallationBinary>part</InstallationBinary>",
         "A tag \"InstallationBinary\" has unspecified alias of installation"},
        {"elevated in a host without rights",
         "<InstallationBinary Alias=\"part\" WithElevatedPrivileges=\"1\">part</InstallationBinary>",
         "An embedded installation could not be with elevated privileges if the host installer is without privileges"},
        {"unpack without root", "<InstallationBinary Alias=\"part\" Unpack=\"1\">part</InstallationBinary>",
         "An embedded installation with alias \"part\" is marked for unpack and is missing mandatory attribute "
         "\"UnpackRoot\""},
        {"absolute unpack root",
         "<InstallationBinary Alias=\"part\" Unpack=\"1\" UnpackRoot=\"/etc\">part</InstallationBinary>",
         "An embedded installation with alias \"part\" has an \"UnpackRoot\" that is absolute or holds \"..\": /etc"},
        {"climbing unpack root",
         "<InstallationBinary Alias=\"part\" Unpack=\"1\" UnpackRoot=\"a/../../x\">part</InstallationBinary>",
         "An embedded installation with alias \"part\" has an \"UnpackRoot\" that is absolute or holds \"..\": "
         "a/../../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree("zyndo-embedded-bad");
        // The part directory and its description exist in every row, so a refusal can only come
        // from the element itself.
        std::filesystem::create_directories(tree.file("part"));
        writeWholeFile(tree.file("part/zyndo_install.xml"),
                       "<ZyndoGroupInstallation><ProductDesc/><DefValues/></ZyndoGroupInstallation>");
        writeWholeFile(tree.file("zyndo_install.xml"), std::string("<ZyndoGroupInstallation><ProductDesc/>") +
                                                           c.element + "<DefValues/></ZyndoGroupInstallation>");
        LinuxInstaller host(0, 0, 0, dir_.file("registry").c_str());
        ErrorChain err;
        ASSERT_TRUE(host.variables.init("HostInstallation", &host, &console_, err));
        // With an unpack directory set, the unpack rows cannot fail for want of one and are judged
        // by their UnpackRoot.
        host.setUnpackInstall(dir_.file("out").c_str(), RefString());
        host.initFileManager(err, tree.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err);
        // The tree refuses an unnamed image itself; the description's check
        // must hold on its own.
        host.initFileManagerFull(err, nullptr);
        // The assignment replaces whatever error the step above left, so the checks below see the
        // outcome of this call alone.
        err = initEmbeddedInstallations(&host, nullptr);
        ASSERT_TRUE(err);
        EXPECT_STREQ(err.head()->context, "initEmbeddedInstallations");
        EXPECT_EQ(err.head()->code, -1);
        EXPECT_STREQ(err.head()->message, c.message);
        // A refused element leaves no half-made sub-installer in the list.
        EXPECT_EQ(host.embeddedInstallers.count(), 0);
    }
}

// A component inherits the host's rights unless it asks for them; one
// without them inside a host with them starts its programs as the user.
TEST_F(EmbeddedTest, ComponentRightsFollowTheHost) {
    TempDir tree("zyndo-embedded-rights");
    // Both parts get the same description, so a difference in rights can only come from the
    // WithElevatedPrivileges attribute in the host's tree.
    for (const char* part : {"inherits", "plain"}) {
        std::filesystem::create_directories(tree.file(part));
        writeWholeFile(tree.file(std::string(part) + "/zyndo_install.xml"),
                       "<ZyndoGroupInstallation><ProductDesc/><DefValues/></ZyndoGroupInstallation>");
    }
    writeWholeFile(tree.file("zyndo_install.xml"),
                   "<ZyndoGroupInstallation><ProductDesc/>"
                   "<InstallationBinary Alias=\"inherits\">inherits</InstallationBinary>"
                   "<InstallationBinary Alias=\"plain\" WithElevatedPrivileges=\"0\">plain</InstallationBinary>"
                   "<DefValues/></ZyndoGroupInstallation>");
    // The third argument marks the host as elevated. Only the flags are compared and nothing is
    // installed, so this case runs without being root.
    LinuxInstaller host(0, 0, 1, dir_.file("registry").c_str());
    ErrorChain err;
    ASSERT_TRUE(host.variables.init("HostInstallation", &host, &console_, err));
    host.initFileManager(err, tree.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
    host.initFileManagerFull(err, nullptr);
    err = initEmbeddedInstallations(&host, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    ASSERT_EQ(host.embeddedInstallers.count(), 2);
    // The list holds Installer pointers, while the rights are asked of LinuxInstaller. The cast
    // relies on a LinuxInstaller making sub-installers of its own type; the indexes follow the
    // order of the elements.
    auto* inherits = static_cast<LinuxInstaller*>(host.embeddedInstallers[0]);
    auto* plain = static_cast<LinuxInstaller*>(host.embeddedInstallers[1]);
    EXPECT_TRUE(inherits->hasAdminAccess());
    EXPECT_FALSE(inherits->runsChildrenAsUser());
    EXPECT_FALSE(plain->hasAdminAccess());
    EXPECT_TRUE(plain->runsChildrenAsUser());
}

// A component without elevated privileges in an elevated installer: its
// programs run as the starting user even when they ask for root, and its
// registry of installations lies in that user's home, given to the user.
TEST(EmbeddedRights, ComponentWithoutPrivilegesActsForTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identities";
    TempDir dir("zyndo-embedded-user");
    // The body answers with a text: empty for success, a leading SKIP where the system does not
    // allow the mount, otherwise the problem. ASSERT macros cannot be used inside, since they
    // return without a value.
    EXPECT_PRIVATE_MOUNTS_OK([&]() -> std::string {
        // The tmpfs hides the real /var/log, so the machine's own registry is not touched and the
        // check for a system registry at the end starts from an empty directory.
        if (!mountTmpfs("/var/log")) return "SKIP cannot mount a tmpfs over /var/log";
        const std::string home = dir.file("home");
        const std::string target = dir.file("target");
        // Created by root, so what appears below it belongs to the user only if the installer
        // hands it over.
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir.file("tree/part/files"));
        writeWholeFile(dir.file("tree/part/files/readme.txt"), "part\n");
        // The program asks for root through AsRoot, and "id -u" writes the effective user id it
        // really got into target/user-id.
        writeWholeFile(dir.file("tree/part/zyndo_install.xml"),
                       "<ZyndoGroupInstallation><ProductDesc><Fullname>Part</Fullname></ProductDesc>"
                       "<Installation><GlobalSettings><CreateConfigFile>0</CreateConfigFile></GlobalSettings>"
                       "<Uninstall><InstallLogFile>" + target + "/install.log</InstallLogFile>"
                       "<UninstallCmd>" + target + "/uninstall</UninstallCmd></Uninstall></Installation>"
                       "<DefValues/><FileSet Name=\"Files\"><FN Alias=\"readme\" Dest=\"" + target +
                       "\">files/readme.txt</FN></FileSet>"
                       "<AdditionalInstall><RunProgramEx Wait=\"1\" AsRoot=\"1\" Arguments=\"-u\">"
                       "<FileName>/usr/bin/id</FileName><Pipe Type=\"stdout\">" + target +
                       "/user-id</Pipe></RunProgramEx></AdditionalInstall>"
                       "</ZyndoGroupInstallation>");
        writeWholeFile(dir.file("tree/zyndo_install.xml"),
                       "<ZyndoGroupInstallation><ProductDesc/><InstallationBinary Alias=\"part\" "
                       "WithElevatedPrivileges=\"0\">part</InstallationBinary><DefValues/></ZyndoGroupInstallation>");
        ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "65534", 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_GID", "65534", 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_EGID", "65534", 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_HOME", home.c_str(), 1);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_USER_NAME", "nobody", 1);

        MemoryConsole console;
        LinuxInstaller host(0, 0, 1);  // the system registry: the component must not use it
        ErrorChain err;
        if (!host.variables.init("HostInstallation", &host, &console, err)) return "init failed";
        host.setLogConsole(&console, 0);
        host.initFileManager(err, dir.file("tree").c_str(), 0, 0, kInitDirectoryTree, nullptr);
        host.initFileManagerFull(err, nullptr);
        err = initEmbeddedInstallations(&host, nullptr);
        if (err) return std::string("init: ") + err.head()->message;
        err = installEmbedded(host, "part", nullptr);
        if (err) return std::string("install: ") + err.head()->message + "\n" + console.text();

        std::string problems;
        // 65534 is the original uid set in the environment above; "id" ends its output with a
        // newline.
        if (readWholeFile(target + "/user-id") != "65534\n")
            problems += "the program ran as " + readWholeFile(target + "/user-id") + "\n";
        const std::string registry = home + "/.Zyndo/zyndo_installs";
        struct stat info;
        if (::stat(registry.c_str(), &info) != 0 || info.st_uid != 65534) problems += "registry not the user's\n";
        // A failed stat ends the condition before `info` is read. The mask drops the file type but
        // keeps the setuid, setgid and sticky bits, so any of those would also count as a wrong
        // mode.
        if (::stat((home + "/.Zyndo").c_str(), &info) != 0 || info.st_uid != 65534 || (info.st_mode & 07777) != 0755)
            problems += "the .Zyndo directory is not the user's with mode 0755\n";
        if (std::filesystem::exists("/var/log/zyndo_installs")) problems += "written to the system registry\n";
        return problems;
    });
}

}  // namespace
