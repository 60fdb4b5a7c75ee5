// Predefined variables: the names and their letter-case rules, element texts
// of the description, buffers, the names hiding declared variables, the
// package-manager probes and the previous consent settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/install_fs.h"
#include "foundation/shell.h"
#include "tests/core/dialog_test_support.h"

namespace {

// Asks an installer object for predefined names, directly through getPredefinedVariable and by
// expanding bracket references. A result of 1 means the name was answered, 2 that it is not
// predefined as written or that its element is missing. SetUp loads a small description whose
// product name and config setting serve the XML/ lookups. Some answers depend on state that a test
// prepares first, such as the GUI mode, the file manager, PATH or the starting user's home.
class PredefinedVariables : public DescriptionTest {
protected:
    void SetUp() override {
        DescriptionTest::SetUp();
        load(R"(<ZyndoGroupInstallation><ProductDesc><Fullname>Demo Product</Fullname></ProductDesc>
                <Installation><GlobalSettings><CreateConfigFile>0</CreateConfigFile></GlobalSettings></Installation>
                </ZyndoGroupInstallation>)");
    }
    // The lookup result and the value through a buffer of `size` bytes.
    std::pair<int32_t, std::string> ask(const char* name, int32_t size = 1024) {
        // The filler makes a missing terminator visible: bytes of 0x7f would follow the text. The
        // buffer is read only after a result of 1.
        std::string buffer(static_cast<size_t>(size), '\x7f');
        const int32_t result = installer_.getPredefinedVariable(name, buffer.data(), size);
        return {result, result == 1 ? std::string(buffer.c_str()) : std::string()};
    }
    std::string expand(const char* text) {
        RefString out;
        installer_.variables.expandToString(text, out, false);
        return out.str();
    }
};

TEST_F(PredefinedVariables, NamesAndCase) {
    installer_.setGuiMode(1);
    installer_.setInstallerState(5);
    struct Case {
        const char* name;
        int32_t result;
        const char* value;  // null: any value
    };
    // Some names match in any letter case and others only as written: gui_install is answered,
    // installer_arch is not. INSTALLER_DIRS shows that beginning with a known name is not enough.
    // An XML path has to start at the root element and needs a separator after the prefix, where a
    // backslash serves as well as a slash.
    const Case cases[] = {
        {"GUI_INSTALL", 1, "1"},
        {"gui_install", 1, "1"},
        {"OPERATING_SYSTEM", 1, "osx"},
        {"Operating_System", 1, "osx"},
        {"INSTALLER_ARCH", 1, "x64"},
        {"installer_arch", 2, nullptr},
        {"INSTALLER_STATE", 1, "5"},
        {"installer_state", 2, nullptr},
        {"WX_PORT", 1, "unknown"},
        {"INSTALLER_FILE_MANAGER", 1, "0"},
        {"INSTALLER_INITIALIZATION_TYPE", 1, "0"},
        {"INSTALLER_ADMIN_ACCESS", 1, "0"},
        {"INSTALLER_FILE_NAME", 1, nullptr},
        {"INSTALLER_DIR", 1, nullptr},
        {"TEMP_DIR", 1, nullptr},
        {"CURRENT_SYSTEM_USER", 1, nullptr},
        {"current_system_user_display", 1, nullptr},
        {"INSTALLER_BINARY_NAME", 1, nullptr},
        {"OS_HTTP_PROXY", 1, nullptr},
        {"os_https_proxy", 1, nullptr},
        {"HAVE_RPM", 1, nullptr},
        {"Have_Dpkg", 1, nullptr},
        {"INSTALLER_DIRS", 2, nullptr},
        {"XML/ZyndoGroupInstallation/Installation/GlobalSettings/CreateConfigFile", 1, "0"},
        {"xml\\ZyndoGroupInstallation/ProductDesc/Fullname", 1, "Demo Product"},
        {"XML/ProductDesc/Fullname", 2, nullptr},
        {"XMLProductDesc", 2, nullptr},
        {"PREVIOUS_anonymous_TELEMETRY", 2, nullptr},
        {"NOT_PREDEFINED", 2, nullptr},
        {"", 2, nullptr},
    };
    for (const Case& c : cases) {
        const auto [result, value] = ask(c.name);
        EXPECT_EQ(result, c.result) << c.name;
        if (c.value != nullptr) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    // A null buffer answers without a value; a missing element still gives 2.
    EXPECT_EQ(installer_.getPredefinedVariable("GUI_INSTALL", nullptr, 0), 1);
    EXPECT_EQ(installer_.getPredefinedVariable("XML/ZyndoGroupInstallation/Missing", nullptr, 0), 2);
}

TEST_F(PredefinedVariables, ValuesFitTheBuffer) {
    // Three bytes hold two characters and the terminator, so "osx" becomes "os"; one byte holds
    // the terminator alone. The result is still 1, so a caller cannot tell from it that the value
    // was cut.
    EXPECT_EQ(ask("OPERATING_SYSTEM", 3).second, "os");
    EXPECT_EQ(ask("INSTALLER_ARCH", 1).second, "");
    char untouched[4] = "abc";
    EXPECT_EQ(installer_.getPredefinedVariable("OPERATING_SYSTEM", untouched, 0), 1);
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(PredefinedVariables, HideDeclaredVariablesAndRefuseWrites) {
    // The write is refused with -1, and the expansion below gives the folder from getTmpDir, not
    // "mine".
    EXPECT_EQ(installer_.variables.setVariable("TEMP_DIR", "mine", "", 0, "mine"), -1);
    char temporary[256] = {};
    getTmpDir(temporary, sizeof temporary);
    EXPECT_EQ(expand("[TEMP_DIR]"), temporary);
    // This test does not set the GUI mode, hence 0. The lower-case installer_state is not a
    // predefined name, so its reference stays in the text.
    EXPECT_EQ(expand("[gui_install]/[installer_state]"), "0/[installer_state]");
}

TEST_F(PredefinedVariables, PackageManagersFoundOnPath) {
    PathDirectories path;
    ASSERT_TRUE(splitPathVariable(path));
    const bool dpkg = findInPathDirectories(path.directories.data(), path.count(), "dpkg");
    const bool rpm = findInPathDirectories(path.directories.data(), path.count(), "rpm");
    EXPECT_EQ(ask("HAVE_DPKG").second, dpkg ? "1" : "0");
    EXPECT_EQ(ask("have_rpm").second, rpm ? "1" : "0");
    // The answer is kept: a changed PATH does not start another search.
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    // Where dpkg was found, a fresh search in /nonexistent would turn the 1 into 0.
    EXPECT_EQ(ask("HAVE_DPKG").second, dpkg ? "1" : "0");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(PredefinedVariables, BinaryNameAndFileManagerFromThePayload) {
    writeWholeFile(dir_.file("zyndo_install.xml"), "<ZyndoGroupInstallation><ProductDesc/></ZyndoGroupInstallation>");
    installer_.description = PXML();
    ErrorChain err;
    installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    // Both values are 0 without a file manager, as NamesAndCase expects. The binary name is the
    // last part of the folder's path.
    EXPECT_EQ(ask("INSTALLER_FILE_MANAGER").second, "2");
    EXPECT_EQ(ask("INSTALLER_INITIALIZATION_TYPE").second, "1");
    EXPECT_EQ(ask("INSTALLER_BINARY_NAME").second, std::filesystem::path(dir_.path()).filename().string());
}

// Each test runs in a process of its own, so the once-per-process consent
// read starts fresh here.
TEST_F(PredefinedVariables, PreviousConsentReadFromTheStartingUsersWorkDirectory) {
    TempDir home("zyndo-home");
    std::filesystem::create_directories(home.file(".Zyndo/telemetry"));
    writeWholeFile(home.file(".Zyndo/telemetry/config.ini"), "PRAX_SEND_ANONYMIZED_FEEDBACK=2\n");
    ::unsetenv("PRAX_SEND_ANONYMIZED_FEEDBACK");
    ::unsetenv("PRAX_SEND_PERSONALIZED_FEEDBACK");
    ::setenv("ZYNDO_WORK_DIR", "/tmp/w", 1);
    ::setenv("ZYNDO_INSTALL_ORIGINAL_HOME", home.path().c_str(), 1);
    // The 2 in config.ini becomes "1", and a setting with no line there becomes "undefined". Both
    // environment variables were unset first so that they cannot answer in place of the file.
    EXPECT_EQ(ask("PREVIOUS_ANONYMOUS_TELEMETRY").second, "1");
    EXPECT_EQ(ask("PREVIOUS_PERSONALIZED_TELEMETRY").second, "undefined");
    // The read must leave ZYNDO_WORK_DIR as it was: the file lies under the home set above and not
    // in /tmp/w.
    EXPECT_STREQ(std::getenv("ZYNDO_WORK_DIR"), "/tmp/w");
}

}  // namespace
