// Installation completion: when the answers file is written, what it holds,
// how it is written, and that the completion runs once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/xml.h"
#include "installer/actions/installation_completion.h"
#include "installer/actions/linux_installer.h"
#include "tests/support/capture_console.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ui.h"

namespace {

// Gives each test a text-mode installer with a captured console, a command line and an installer
// folder of its own. Tests call load() first, as it supplies the description that completion works
// from.
class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
        installer_.setCommandLine(&commandLine_);
        std::filesystem::create_directories(dir_.file("installer"));
        // Set with its trailing separator here; a later test covers the form without one.
        installer_.setInstallerDirectory((dir_.file("installer") + "/").c_str());
    }
    // A description with `settings` in GlobalSettings and `body`; the
    // variables of its DefValues and its exclusions are loaded.
    void load(const std::string& settings, const std::string& body = "") {
        // Must be on disk before initFileManager(), which is given only the folder and finds the
        // description there.
        writeWholeFile(dir_.file("zyndo_install.xml"),
                       "<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc>"
                       "<Installation><GlobalSettings>" +
                           settings + "</GlobalSettings></Installation>" + body + "</ZyndoGroupInstallation>");
        ErrorChain err;
        installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err) << err.head()->message;
        installer_.readControlVariables();
        // Exclusions are read from the loaded description, so this has to come after
        // initFileManager(). Without it the answers file would have no list of names to leave out.
        installer_.readExcludeVariables();
        installer_.variables.setValue("ROOT", dir_.path().c_str());
        installer_.variables.setValue("INSTALL_DIR", "/opt/demo");
    }
    std::string configPath() const { return dir_.file("installer/config.xml"); }

    // Declaration order matters: the installer's initialiser already uses dir_, and because
    // members are destroyed in reverse, the console and command line whose addresses it was given
    // outlive it.
    TempDir dir_;
    CaptureConsole console_;
    CommandLine commandLine_;
    LinuxInstaller installer_{0, 1, 0, dir_.file("registry").c_str()};
    LogUI ui_;
};

TEST_F(CompletionTest, WhenTheAnswersFileIsWritten) {
    // The file is expected only in a text-mode run that has a command line and was not itself
    // driven by an answers file, and then only if the setting is absent, empty or true. A
    // condition that cannot be evaluated counts as false.
    struct Case {
        const char* label;
        const char* setting;  // CreateConfigFile element, or ""
        bool gui;
        bool commandLine;
        const char* configFile;
        bool written;
    } cases[] = {
        {"absent setting", "", false, true, "", true},
        {"empty setting", "<CreateConfigFile></CreateConfigFile>", false, true, "", true},
        {"true condition", "<CreateConfigFile>'[INSTALL_DIR]' == '/opt/demo'</CreateConfigFile>", false, true, "",
         true},
        {"false condition", "<CreateConfigFile>0</CreateConfigFile>", false, true, "", false},
        {"condition with an error", "<CreateConfigFile>[INSTALL_DIR] ==</CreateConfigFile>", false, true, "", false},
        {"graphical installation", "", true, true, "", false},
        {"driven by an answers file", "", false, true, "/tmp/answers.xml", false},
        {"no command line", "", false, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Completion runs once per installer, so every case needs a new one; reusing it would make
        // all cases after the first do nothing.
        LinuxInstaller installer(c.gui ? 1 : 0, 1, 0, dir_.file("registry").c_str());
        ErrorChain err;
        ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &console_, err));
        installer.setLogConsole(&console_, 0);
        if (c.commandLine) installer.setCommandLine(&commandLine_);
        installer.setGuiMode(c.gui ? 1 : 0);
        installer.setInstallerDirectory((dir_.file("installer") + "/").c_str());
        if (c.configFile[0] != '\0') installer.setConfigFile(c.configFile);
        writeWholeFile(dir_.file("zyndo_install.xml"),
                       std::string("<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc>"
                                   "<Installation><GlobalSettings>") +
                           c.setting + "</GlobalSettings></Installation></ZyndoGroupInstallation>");
        installer.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err);
        installer.variables.setValue("INSTALL_DIR", "/opt/demo");
        // The cases share one folder, so a file left by the previous case would otherwise pass for
        // one written by this case.
        std::filesystem::remove(configPath());
        LogUI ui;

        // Leaving the file out is a normal outcome, so the result is 0 in either case.
        EXPECT_EQ(completeInstallation(installer, &ui), 0);
        EXPECT_EQ(std::filesystem::exists(configPath()), c.written);
        if (c.written) {
            // Guards the index below: with fewer than three lines the unsigned subtraction would
            // wrap round to a huge index.
            ASSERT_GE(ui.lines.size(), 3u);
            EXPECT_EQ(ui.lines[ui.lines.size() - 3],
                      "Successfully created configuration file:\n\t\"" + configPath() + "\"");
            EXPECT_EQ(ui.lines.back(), " -configFile=\"" + configPath() + "\" {-ignoreErrors=1}");
        }
    }
}

TEST_F(CompletionTest, RunsOnceAndReportsAFailedWrite) {
    // The folder made by this action serves as a marker that the post-install actions ran.
    load("", "<PostInstall><CreateDir>[ROOT]/post</CreateDir></PostInstall>");
    // The installer's folder is gone: the answers file cannot be made.
    std::filesystem::remove_all(dir_.file("installer"));
    // A failed answers file does not fail the installation: the result stays 0, the post-install
    // action still takes effect, and the user only gets a message.
    EXPECT_EQ(completeInstallation(installer_, &ui_), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("post")));
    ASSERT_FALSE(ui_.lines.empty());
    EXPECT_EQ(ui_.lines.back(), "The installer could not create configuration file!");
    // The action log named by no description cannot be rewritten: logged only.
    EXPECT_NE(console_.captured.find("ERROR: Obtaining install actionlog filename"), std::string::npos)
        << console_.captured;

    // With the marker and the recorded lines cleared, a second pass through the actions would show
    // up as a new folder or new text.
    std::filesystem::remove(dir_.file("post"));
    ui_.lines.clear();
    EXPECT_EQ(completeInstallation(installer_, &ui_), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("post")));
    EXPECT_TRUE(ui_.lines.empty());
}

TEST_F(CompletionTest, AnInstallerDirectoryWithoutSeparatorStillHoldsTheFile) {
    load("");
    installer_.setInstallerDirectory(dir_.file("installer").c_str());
    EXPECT_EQ(completeInstallation(installer_, &ui_), 0);
    EXPECT_TRUE(std::filesystem::exists(configPath()));
    // Plain concatenation of folder and file name would create this sibling of the folder instead
    // of a file inside it.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("installerconfig.xml")));
}

TEST_F(CompletionTest, TheAnswersFileHoldsTheValuesButNoExcludedOnes) {
    load("", R"(<InstallerExcludeVariables>
                  <Variable ExcludeFrom="log">LOG_ONLY</Variable>
                  <Variable ExcludeFrom="config">CONFIG_ONLY</Variable>
                  <Variable ExcludeFrom="all">BOTH</Variable>
                </InstallerExcludeVariables>)");
    installer_.variables.setValue("LOG_ONLY", "kept");
    // The three variables that must stay out share the value "secret", which allows one search of
    // the whole file at the end.
    installer_.variables.setValue("CONFIG_ONLY", "secret");
    installer_.variables.setValue("BOTH", "secret");
    installer_.variables.setVariable("SCRATCH", "secret", nullptr, VariableFlags::Temporary, nullptr);
    // Holds characters that are markup in XML, so it only survives the strict parse below if the
    // writer escapes them.
    installer_.variables.setValue("TEXT", "a < b & \"c\"");
    installer_.variables.setValue("EMPTY", "");
    ASSERT_EQ(writeConfigFile(installer_, configPath().c_str()), 0);

    PXML document;
    ErrorChain err;
    ASSERT_TRUE(document.ParseFileStrict(configPath().c_str(), 0, err));
    std::map<std::string, std::string> values;
    const int32_t root = document.FindPath("DefValues");
    ASSERT_GE(root, 0);
    // The first call starts at the first child; passing the previous index back continues after
    // it, until a negative index ends the loop.
    for (int32_t value = document.FindNextChild(root, "Value"); value >= 0;
         value = document.FindNextChild(root, "Value", value)) {
        EXPECT_STREQ(document.GetAttribute(value, "DataType"), "value");
        // An element without text may give null, which must not be used to build a std::string.
        const char* text = document.GetText(value);
        values[document.GetAttribute(value, "Name")] = text != nullptr ? text : "";
    }
    EXPECT_EQ(values["LOG_ONLY"], "kept");
    EXPECT_EQ(values["TEXT"], "a < b & \"c\"");
    EXPECT_EQ(values["INSTALL_DIR"], "/opt/demo");
    // Tested with count(), since operator[] would insert a missing name with an empty value and so
    // hide that it was absent.
    EXPECT_TRUE(values.count("EMPTY"));
    EXPECT_FALSE(values.count("CONFIG_ONLY"));
    EXPECT_FALSE(values.count("BOTH"));
    EXPECT_FALSE(values.count("SCRATCH"));
    // Searching the raw bytes also catches a value written under another name or outside
    // DefValues, which the map would miss.
    EXPECT_EQ(readWholeFile(configPath()).find("secret"), std::string::npos);
}

TEST_F(CompletionTest, TheAnswersFileIsPrivateAndNeverFollowsALink) {
    load("");
    installer_.variables.setValue("PASSWORDISH", "value");
    EXPECT_EQ(writeConfigFile(installer_, nullptr), -1);

    // A link planted at the path: replaced, the file it named untouched.
    const std::string victim = dir_.file("victim");
    writeWholeFile(victim, "keep");
    ASSERT_EQ(::symlink(victim.c_str(), configPath().c_str()), 0);
    ASSERT_EQ(writeConfigFile(installer_, configPath().c_str()), 0);
    EXPECT_EQ(readWholeFile(victim), "keep");
    struct stat info = {};
    // lstat() looks at the path itself; stat() would follow a remaining link and describe the
    // victim file instead.
    ASSERT_EQ(::lstat(configPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An earlier world-readable file becomes private too.
    ::chmod(configPath().c_str(), 0644);
    // Here the earlier mode must not be carried over, unlike the cleanup log, which keeps the mode
    // it finds: 0644 has to become 0600.
    ASSERT_EQ(writeConfigFile(installer_, configPath().c_str()), 0);
    ASSERT_EQ(::lstat(configPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A missing parent folder is an error here and is not created.
    EXPECT_EQ(writeConfigFile(installer_, dir_.file("no-such-folder/config.xml").c_str()), -1);
}

}  // namespace
