// The Installer object: construction and destruction, payload selection, the
// product texts and the interface's getters, loading the demo fixture (tests/core/data/demo) through a
// directory tree and through a payload image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/paths.h"
#include "installer/core/installer_ui.h"
#include "installer/core/installer_errors.h"
#include "installer/core/installer.h"
#include "installer/payload/file_tree_manager.h"
#include "tests/core/installer_double.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/payload_writer.h"

namespace {

// Namespace-scope constant built from a path macro the build must define as a string, so the tests
// do not depend on the current directory.
const std::string kDemoDir = std::string(ZYNDO_TEST_DATA_DIR) + "/demo";

// An installer that records its destruction.
class TestInstaller : public InstallerDouble {
public:
    // With no arguments this is a plain installer that records nothing. Passing a list and a label
    // makes the destructor report, and passing a parent adds the "+" or "-" suffix.
    explicit TestInstaller(std::vector<std::string>* destroyed = nullptr, std::string label = {},
                           const Installer* parent = nullptr)
        : InstallerDouble(1), destroyed_(destroyed), label_(std::move(label)), parent_(parent) {}
    // A derived destructor body runs before the base class destructor, so an installer logs its
    // own label before the base part deletes its embedded installers. That is why "parent" comes
    // ahead of its children in the recorded list. Without a list the destructor must return early,
    // since label and parent are then not reported.
    ~TestInstaller() override {
        if (destroyed_ == nullptr) return;
        // "+": the parent's members (its file-set storage) were still there.
        destroyed_->push_back(label_ + (parent_ == nullptr ? "" : parent_->fileSets.capacity() > 0 ? "+" : "-"));
    }

private:
    // Not owned. The vector must outlive the installer, because the destructor still writes to it.
    std::vector<std::string>* destroyed_;
    std::string label_;
    // Not owned, and read during destruction, so it may only point to an installer whose base part
    // is still being torn down or is alive.
    const Installer* parent_;
};

class InstallerTest : public ::testing::Test {
protected:
    // Only installer_ gets its variable store prepared here. Tests that create further
    // TestInstaller objects do not go through this step. A fatal failure in SetUp makes gtest skip
    // the test body.
    void SetUp() override {
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, nullptr, err));
    }
    // Loads a description text from a tree of its own.
    void loadDescription(const std::string& xml) {
        writeWholeFile(dir_.file("zyndo_install.xml"), xml);
        ErrorChain err;
        installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err) << err.head()->message;
    }
    // Calls a text getter through a member pointer and turns its buffer into a string. The buffer
    // is prefilled with 'x', so a failing getter that wrote nothing shows up as "<untouched>",
    // while one that fails but clears the buffer gives "". Pass result to see the return code as
    // well, because a failing getter can still leave usable text such as a fallback title.
    std::string text(int32_t (Installer::*getter)(char*, int32_t), int32_t size = 200, int32_t* result = nullptr) {
        std::vector<char> buffer(static_cast<size_t>(size), 'x');
        const int32_t answer = (installer_.*getter)(buffer.data(), size);
        if (result != nullptr) *result = answer;
        return answer < 0 && size > 0 && buffer[0] == 'x' ? "<untouched>" : std::string(buffer.data());
    }

    // Declared before installer_ on purpose: members are destroyed in reverse order, so the
    // installer goes first and the directory object outlives it.
    TempDir dir_;
    TestInstaller installer_;
};

TEST_F(InstallerTest, FreshInstaller) {
    EXPECT_EQ(installer_.fileManager, nullptr);
    EXPECT_EQ(installer_.description.GetTagCount(), 0);
    EXPECT_EQ(installer_.fileSets.count(), 0);
    EXPECT_EQ(installer_.files.count(), 0);
    // A new installer does not start with flags of 0: this one is already set before any
    // initFileManager call passes flags of its own.
    EXPECT_EQ(installer_.initFlags, kInitBackupPrevious);
    EXPECT_EQ(installer_.getInstallerState(), 0);
    EXPECT_EQ(installer_.localisation.currentLanguage, -1);
    EXPECT_FALSE(installer_.hasColourTheme());
    // Indexes 0, 32 and -1 give the same answer while no theme is loaded, so a caller can pass an
    // index without checking it first.
    EXPECT_EQ(installer_.getThemeColour(0), kColourUnset);
    EXPECT_EQ(installer_.getThemeColour(32), kColourUnset);
    EXPECT_EQ(installer_.getThemeColour(-1), kColourUnset);
    EXPECT_TRUE(installer_.hasAdminAccess());
    EXPECT_FALSE(installer_.isUninstallMode());
    EXPECT_NE(installer_.getFailedOperations(), nullptr);
    EXPECT_EQ(installer_.getExitConfirmationDialog(), nullptr);
    EXPECT_EQ(installer_.getDialogCount(), 0);
    // A known role without a variable answers with an empty, writable name, whereas the number 13
    // answers with a null pointer. Callers have to tell the two apart before they read or copy the
    // name.
    EXPECT_STREQ(installer_.getControlVariableName(kRoleInstallerLanguage), "");
    EXPECT_EQ(installer_.getControlVariableName(13), nullptr);
    // Without a description every getter answers "not found".
    int32_t result = 0;
    // The buffer is emptied although the call fails, so the helper returns "" and not
    // "<untouched>".
    EXPECT_EQ(text(&Installer::getProductName, 200, &result), "");
    EXPECT_EQ(result, -1);
    // The title getter writes a fallback text and still returns -1. The text alone does not tell
    // whether a title was found.
    EXPECT_EQ(text(&Installer::getTitle, 200, &result), "Unknown title");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(installer_.getLanguageIndex(), -1);
}

TEST_F(InstallerTest, DestructionDeletesSubInstallersFirstAndKeepsSharedLists) {
    std::vector<std::string> destroyed;
    // Allocated with new because the parent deletes whatever is in its embeddedInstallers. The
    // children are handed over by the append calls below and must not be deleted here.
    auto* parent = new TestInstaller(&destroyed, "parent");
    parent->fileSets.resize(1);  // storage whose presence the children see
    auto* first = new TestInstaller(&destroyed, "first", parent);
    auto* sharing = new TestInstaller(&destroyed, "sharing", parent);
    // An integrated-uninstall sub-installer shares its parent's list.
    delete sharing->failedOperations;
    // The child's own list is deleted before its pointer is overwritten, or that list would leak.
    // Clearing ownsFailedOperations then leaves the shared list to the parent alone; with the flag
    // still set, both destructors would free it.
    sharing->failedOperations = parent->failedOperations;
    sharing->ownsFailedOperations = false;
    parent->embeddedInstallers.append(first);
    parent->embeddedInstallers.append(sharing);
    parent->getFailedOperations()->add("kept until the parent goes");
    delete parent;  // ASan reports a double delete or a use after free
    // The children go in the order they were appended. The "+" on both shows that the parent's
    // fileSets still held its storage, so sub-installers are deleted before the parent's members
    // are destroyed.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"parent", "first+", "sharing+"}));
}

TEST_F(InstallerTest, SetUnpackInstall) {
    // An empty directory means the current one, while the filter is taken as given.
    installer_.setUnpackInstall("", RefString("*.txt"));
    EXPECT_TRUE(installer_.unpackOnly);
    EXPECT_EQ(installer_.unpackDirectory, getCurrentDirectory());
    EXPECT_EQ(installer_.unpackFilter, "*.txt");
    // The second call replaces both values: a null filter clears the earlier "*.txt" instead of
    // leaving it in force.
    installer_.setUnpackInstall("/tmp/unpack", RefString());
    EXPECT_EQ(installer_.unpackDirectory, "/tmp/unpack");
    EXPECT_TRUE(installer_.unpackFilter.isNull());
}

TEST_F(InstallerTest, InitFileManagerChoices) {
    ErrorChain err;
    installer_.initFileManager(err, kDemoDir.c_str(), 0, kInitBackupPrevious, kInitDirectoryTree, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    FileManager* tree = installer_.fileManager;
    // The initialization type decides the concrete file manager class, and kInitDirectoryTree has
    // to yield the tree version. The pointer is kept to show below that a failed call does not
    // replace it.
    ASSERT_NE(dynamic_cast<FileTreeManager*>(tree), nullptr);
    EXPECT_EQ(installer_.initType, kInitDirectoryTree);
    EXPECT_EQ(std::string(installer_.payloadPath), kDemoDir);
    // For a directory tree, initFileManager already parses the description, so product getters
    // work without another call.
    EXPECT_GT(installer_.description.GetTagCount(), 0);

    // An unsupported type fails and keeps the file manager.
    installer_.initFileManager(err, kDemoDir.c_str(), 0, 0, 5, nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->context, "init");
    EXPECT_STREQ(err.head()->message,
                 "Failed to initialize the file manager, \"5\" initialization type is not supported");
    EXPECT_EQ(installer_.fileManager, tree);

    // With the no-payload flag the payload path and offset stay.
    const std::string log = dir_.file("install.log");
    // The first line of a log is the path of the saved description. The test creates no file under
    // /saved, yet initialization succeeds, so opening the log does not depend on that description
    // being readable.
    writeWholeFile(log, "/saved/install.xml\r\n/saved/backup\r\nNUMVARS\t0\r\n");
    // The chain still holds the error of the unsupported type when it is passed in. The check that
    // follows therefore also shows that a successful call leaves it empty, which is what allows
    // one ErrorChain to be reused across calls.
    installer_.initFileManager(err, log.c_str(), 99, kInitNoPayload, kInitUninstallLog, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    EXPECT_EQ(std::string(installer_.payloadPath), kDemoDir);
    // The offset 99 passed above is ignored under kInitNoPayload, so the value from the directory
    // tree call remains.
    EXPECT_EQ(installer_.payloadOffset, 0);
    EXPECT_TRUE(installer_.isUninstallMode());
    EXPECT_TRUE(installer_.hasNoPayload());

    // A failing file manager is reported over its own error; a directory
    // tree that is not there is named as missing.
    TestInstaller other;
    other.initFileManager(err, dir_.file("no-such-tree").c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(std::string(err.head()->message), "The directory tree " + dir_.file("no-such-tree") +
                                                    " or its installation description (zyndo_install.xml) was not found.");
    // The general message is placed at the head and the file manager's own error stays behind it,
    // so the detailed cause is reached through next.
    EXPECT_NE(err.head()->next, nullptr);
    other.initFileManager(err, dir_.file("no-such-image").c_str(), 0, 0, kInitAppendedPayload, nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "Failed to initialize decompression.");
    EXPECT_NE(err.head()->next, nullptr);

    // A payload path longer than the 1559 characters kept is refused.
    const std::string longPath(1600, 'p');
    // The path has 1600 characters against the 1559 that are kept. Refusing it matters because a
    // shortened path could name another directory.
    other.initFileManager(err, longPath.c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->context, "init");

    // The full initialisation needs a file manager.
    TestInstaller empty;
    // This installer never had initFileManager called, so there is nothing to complete and the
    // call has to report an error. The same call on installer_ succeeds, even with the uninstall
    // log as its source.
    empty.initFileManagerFull(err, nullptr);
    EXPECT_TRUE(err);
    installer_.initFileManagerFull(err, nullptr);
    EXPECT_FALSE(err);
}

TEST_F(InstallerTest, ParseInstallationLogNeedsAPath) {
    ErrorChain err;
    // Empty and null paths are both rejected with an error, so a caller need not check for either
    // beforehand.
    installer_.parseInstallationLog(err, "");
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->message, "The path to the installation log is nullptr or empty");
    installer_.parseInstallationLog(err, nullptr);
    EXPECT_TRUE(err);
}

TEST_F(InstallerTest, UninstallModeReadsTheSavedDescription) {
    // The saved copy is parsed without strictness: an unclosed element passes.
    const std::string saved = dir_.file("saved.xml");
    // The root element is left open deliberately; only the inner elements are closed.
    writeWholeFile(saved, "<ZyndoGroupInstallation><ProductDesc><Fullname>Old</Fullname></ProductDesc>");
    const std::string log = dir_.file("install.log");
    // The log's second line is empty here, which the initialization accepts. The first line leads
    // to the saved description.
    writeWholeFile(log, saved + "\r\n\r\n");
    ErrorChain err;
    installer_.initFileManager(err, log.c_str(), 0, kInitNoPayload, kInitUninstallLog, nullptr);
    ASSERT_FALSE(err);
    // The log has to be opened first, because it is what names the description to parse.
    installer_.unpackAndParseXML(err);
    ASSERT_FALSE(err) << err.head()->message;
    EXPECT_EQ(text(&Installer::getProductName), "Old");
    // A second call on a loaded installer does nothing.
    installer_.unpackAndParseXML(err);
    EXPECT_FALSE(err);
}

TEST_F(InstallerTest, DemoProductTexts) {
    ErrorChain err;
    installer_.initFileManager(err, kDemoDir.c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    int32_t result = 1;
    EXPECT_EQ(text(&Installer::getProductName, 200, &result), "Zyndo Demo");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text(&Installer::getProductName, 6), "Zynd");  // cut to size - 2
    EXPECT_EQ(text(&Installer::getMajorVersion), "1");
    EXPECT_EQ(text(&Installer::getVersionString), "1.4.2");
    EXPECT_EQ(text(&Installer::getWebsite), "https://zyndo.example/demo");
    EXPECT_EQ(text(&Installer::getInstallHelpUrl), "https://zyndo.example/demo/help");
    // The title expands its references.
    installer_.variables.setValue("PRODUCT_TITLE", "Zyndo Demo");
    EXPECT_EQ(text(&Installer::getTitle), "Zyndo Demo Setup");
    EXPECT_EQ(text(&Installer::getInstallLogFile), "/var/log/zyndo-demo.log");
    EXPECT_EQ(text(&Installer::getInstallBackupFile), "/var/log/zyndo-demo.bak");
    // The uninstall paths are built on this variable, so it has to be set before the next getters
    // run.
    installer_.variables.setValue("INSTALL_DIR", "/opt/zyndo-demo");
    EXPECT_EQ(text(&Installer::getUninstallXmlFile), "/opt/zyndo-demo/uninstall/install.xml");
    EXPECT_EQ(text(&Installer::getUninstallCmd), "/opt/zyndo-demo/uninstall/uninstall");
    // A path that does not fit is refused, not cut.
    EXPECT_EQ(text(&Installer::getUninstallCmd, 10, &result), "");
    EXPECT_EQ(result, -1);

    // Starts at a value that neither call is expected to produce, so the 1 and the 0 checked below
    // must both have been written by getAbortMessage.
    int32_t skip = 7;
    installer_.variables.setValue("QUIET", "1");
    EXPECT_EQ(installer_.getAbortMessage(0, skip), "Do you want to cancel the installation?");
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(installer_.getAbortMessage(1, skip), "The installation of Zyndo Demo was stopped.");
    EXPECT_EQ(skip, 0);
    EXPECT_EQ(installer_.getAbortMessage(5, skip), "Please wait until the current step ends.");
    EXPECT_EQ(installer_.getGlobalSetting("PreviousInstallationCheck"), "1");
    // A missing setting gives a null string, and so does an empty name, which keeps "not
    // specified" distinct from a setting with a value.
    EXPECT_TRUE(installer_.getGlobalSetting("UpdateCleanupLog").isNull());
    EXPECT_TRUE(installer_.getGlobalSetting("").isNull());
    EXPECT_EQ(installer_.readProductDescription(), 0);
}

TEST_F(InstallerTest, TitleAndVersionCases) {
    // One row holds the ProductDesc content and what the getters make of it. A version of
    // "<untouched>" means that getVersionString must not write to the buffer.
    struct Case {
        const char* label;
        const char* productDesc;
        const char* title;
        const char* version;
        int32_t titleResult;
    };
    // The version needs both a major and a minor number. The later parts are appended only if
    // present, so 5, 2 and a nightly 7 without a minest part become "5.2.7" with no gap. Without a
    // minor number the title is the bare full name, and without a full name it is the fallback
    // with a result of -1.
    const Case cases[] = {
        {"nightly without minest", "<Fullname>P</Fullname><MajorVersion>5</MajorVersion><MinorVersion>2</MinorVersion>"
         "<NightlyBuildVersion>7</NightlyBuildVersion>", "P - ver. 5.2.7", "5.2.7", 0},
        {"no minor version", "<Fullname>P</Fullname><MajorVersion>5</MajorVersion>", "P", "<untouched>", 0},
        {"no fullname", "<MajorVersion>5</MajorVersion>", "Unknown title", "<untouched>", -1},
        {"all four", "<Fullname>P</Fullname><MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion>"
         "<MinestVersion>3</MinestVersion><NightlyBuildVersion>9</NightlyBuildVersion>", "P - ver. 1.0.3.9",
         "1.0.3.9", 0},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory and installer, so no description loaded by an earlier
        // case can affect the result.
        TempDir dir;
        TestInstaller installer;
        writeWholeFile(dir.file("zyndo_install.xml"),
                       std::string("<ZyndoGroupInstallation><ProductDesc>") + c.productDesc +
                           "</ProductDesc></ZyndoGroupInstallation>");
        ErrorChain err;
        installer.initFileManager(err, dir.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err) << c.label;
        char title[200];
        EXPECT_EQ(installer.getTitle(title, sizeof title), c.titleResult) << c.label;
        EXPECT_STREQ(title, c.title) << c.label;
        // Prefilled with the marker so that a getter which refuses to write can be told from one
        // that writes an empty string.
        char version[200] = "<untouched>";
        installer.getVersionString(version, sizeof version);
        EXPECT_STREQ(version, c.version) << c.label;
    }
}

TEST_F(InstallerTest, DemoFileSetsThroughTheTree) {
    ErrorChain err;
    installer_.initFileManager(err, kDemoDir.c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_FALSE(err);
    installer_.initFileManagerFull(err, nullptr);
    ASSERT_FALSE(err);
    // Tracking is registered before readFileSets, so the files are counted against the variable as
    // they are read.
    installer_.diskSpace.trackVariable("INSTALL_DIR");
    EXPECT_EQ(installer_.readFileSets(), 0);
    // File sets keep their document order; only the files within a set are reversed. Set 0 gives
    // readme and bin, and set 1 gives license and manual.
    ASSERT_EQ(installer_.fileSets.count(), 3);
    EXPECT_STREQ(installer_.fileSets[0].name, "Program");
    EXPECT_STREQ(installer_.fileSets[1].condition, "[INSTALL_DOCS] == 1");
    EXPECT_EQ(installer_.fileSets[2].zipSkip, 1);
    ASSERT_EQ(installer_.files.count(), 5);
    // The files of a set come in reverse document order.
    EXPECT_STREQ(installer_.files[0].alias, "demo_readme");
    EXPECT_STREQ(installer_.files[1].alias, "demo_bin");
    EXPECT_STREQ(installer_.files[2].alias, "demo_license");
    EXPECT_STREQ(installer_.files[3].alias, "demo_manual");
    // The record refers to its set by position in fileSets, so an index is only meaningful while
    // that array is unchanged. Its dest keeps the unexpanded reference, and getFileDestination
    // resolves it later.
    const FileRecord& bin = installer_.files[1];
    EXPECT_EQ(bin.fileSetIndex, 0);
    EXPECT_STREQ(bin.dest, "[INSTALL_DIR]/bin");
    EXPECT_STREQ(bin.fileName, "zyndo-demo");
    EXPECT_EQ(bin.size, 34);
    EXPECT_EQ(bin.executable, 1);
    EXPECT_EQ(bin.stripExeExt, 1);
    EXPECT_EQ(installer_.files[0].logFlags, 0x3);
    EXPECT_EQ(installer_.files[0].size, 75);
    EXPECT_EQ(installer_.files[3].backupExisting, 1);
    EXPECT_EQ(installer_.files[3].fileSetIndex, 1);
    // Four of the five records are counted. The remaining one, demo_splash, has no Dest.
    EXPECT_EQ(installer_.diskSpace.fileCount(), 4);

    // The doubled separator is there to show that the final path comes out clean: dest and file
    // name are joined into "/opt/zyndo-demo/bin/zyndo-demo".
    installer_.variables.setValue("INSTALL_DIR", "/opt//zyndo-demo");
    char destination[200];
    ASSERT_EQ(installer_.getFileDestination("demo_bin", destination, sizeof destination), 0);
    EXPECT_STREQ(destination, "/opt/zyndo-demo/bin/zyndo-demo");
    EXPECT_EQ(installer_.getFileDestination("demo_splash", destination, sizeof destination), -1);  // no Dest
    EXPECT_EQ(installer_.getFileDestination("nothing", destination, sizeof destination), -1);
    // The destination needs 30 characters plus the terminator, so a limit of 10 has to fail.
    EXPECT_EQ(installer_.getFileDestination("demo_bin", destination, 10), -1);  // refused, not cut

    int64_t size = 0;
    std::unique_ptr<char[]> data;
    installer_.GetAliasData(err, "demo_readme", size, data);
    ASSERT_FALSE(err);
    // The string is built from the returned size, not from a terminator. The expected text is 75
    // bytes long, the same as the size recorded for this file above.
    EXPECT_EQ(std::string(data.get(), static_cast<size_t>(size)),
              "Zyndo Demo\n==========\n\nA small product that shows what the installer does.\n");
    // An empty alias is rejected with a code of its own before any lookup result could be confused
    // with a missing file.
    installer_.GetAliasData(err, "", size, data);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.head()->code, 3);
    EXPECT_STREQ(err.head()->message, "Alias is necessary for data extraction - empty alias was used.");

    // Releasing empties both arrays together, which keeps file records from pointing at sets that
    // are gone.
    EXPECT_EQ(installer_.releaseInstallationData(), 0);
    EXPECT_EQ(installer_.files.count(), 0);
    EXPECT_EQ(installer_.fileSets.count(), 0);
}

TEST_F(InstallerTest, DemoFileSetsThroughAPayloadImage) {
    // The same product as a payload image: "install.xml" in the early blob,
    // the files in the main blob.
    ImageSpec spec;
    // The blob must be created before records can be added to it, as the member is accessed like a
    // pointer afterwards.
    spec.early = BlobSpec{};
    // Inside an image the description is found as "install.xml", not under the name
    // zyndo_install.xml that a directory tree uses.
    spec.early->records.push_back(fileRecord("install.xml", readWholeFile(kDemoDir + "/zyndo_install.xml")));
    spec.main = BlobSpec{};
    // Files are stored under their aliases, so neither their paths nor their order here has to
    // match the description. demo_splash is left out on purpose for the size check at the end.
    for (const auto& [alias, path] : std::vector<std::pair<std::string, std::string>>{
             {"demo_bin", "files/bin/zyndo-demo"},
             {"demo_readme", "files/share/readme.txt"},
             {"demo_manual", "files/doc/manual.txt"},
             {"demo_license", "files/doc/license.txt"}})
        spec.main->records.push_back(fileRecord(alias, readWholeFile(kDemoDir + "/" + path)));
    const std::string image = dir_.file("demo.bin");
    writePayloadFile(image, buildPayloadImage(spec));

    ErrorChain err;
    installer_.initFileManager(err, image.c_str(), 0, 0, kInitAppendedPayload, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    installer_.initFileManagerFull(err, nullptr);
    ASSERT_FALSE(err) << err.head()->message;
    char name[200];
    // Getting the product name straight from the image shows that the description in the early
    // blob has been parsed.
    ASSERT_EQ(installer_.getProductName(name, sizeof name), 0);
    EXPECT_STREQ(name, "Zyndo Demo");
    installer_.readFileSets();
    ASSERT_EQ(installer_.files.count(), 5);
    // The size matches the one read through the directory tree, although it now comes from the
    // image.
    EXPECT_EQ(installer_.files[1].size, 34);
    EXPECT_EQ(installer_.files[4].size, 0);  // demo_splash is not in the image: size 0, kept
    EXPECT_STREQ(installer_.files[4].alias, "demo_splash");
}

TEST_F(InstallerTest, SubInstallerAliases) {
    ErrorChain err;
    installer_.initFileManager(err, kDemoDir.c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_FALSE(err);
    auto* component = new TestInstaller();
    // This name is what the part of an alias before the slash is compared with.
    component->componentName = "comp";
    writeWholeFile(dir_.file("zyndo_install.xml"),
                   "<ZyndoGroupInstallation><FileSet Name=\"S\"><FN Alias=\"x\">x.txt</FN></FileSet>"
                   "</ZyndoGroupInstallation>");
    writeWholeFile(dir_.file("x.txt"), "component file");
    component->initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
    ASSERT_FALSE(err);
    component->initFileManagerFull(err, nullptr);
    // From here on installer_ owns the component and deletes it in its destructor, so the test
    // must not.
    installer_.embeddedInstallers.append(component);
    installer_.initFileManagerFull(err, nullptr);

    int64_t size = 0;
    std::unique_ptr<char[]> data;
    // "comp" selects the embedded installer and "x" is looked up in that installer's payload, here
    // the file x.txt.
    installer_.GetAliasData(err, "comp/x", size, data);
    ASSERT_FALSE(err) << err.head()->message;
    EXPECT_EQ(std::string(data.get(), static_cast<size_t>(size)), "component file");
    // An unknown component: the whole alias goes to the own payload.
    installer_.GetAliasData(err, "other/x", size, data);
    EXPECT_TRUE(err);
    // An uninstaller has no payload to extract from.
    TestInstaller uninstaller;
    // No file manager was ever set up for this installer, so the call has to end in an error
    // instead of using a null pointer.
    uninstaller.GetAliasData(err, "demo_bin", size, data);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err.head()->context, "GetAliasData");
}

TEST_F(InstallerTest, InstallerDirectoryAndState) {
    char buffer[kInstallerPathSize];
    // Before any directory is set, the answer is the executable's directory with a trailing slash.
    // A directory set by the caller is returned as given, without one, so code that appends a file
    // name must not assume the separator.
    EXPECT_EQ(installer_.getInstallerDirectory(buffer, sizeof buffer), 0);
    EXPECT_GT(std::strlen(buffer), 0u);  // the executable's directory
    EXPECT_EQ(buffer[std::strlen(buffer) - 1], '/');
    // These two functions report failure with 1, unlike the text getters, which use -1.
    EXPECT_EQ(installer_.setInstallerDirectory(nullptr), 1);
    EXPECT_EQ(installer_.setInstallerDirectory("/opt/installer"), 0);
    EXPECT_EQ(installer_.getInstallerDirectory(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/installer");
    EXPECT_EQ(installer_.getInstallerDirectory(nullptr, 10), 1);
    // Beyond the length that can be kept, so the call fails and the directory set before stays in
    // place, as the following read confirms.
    const std::string tooLong(1600, 'd');
    EXPECT_EQ(installer_.setInstallerDirectory(tooLong.c_str()), 1);
    EXPECT_EQ(installer_.getInstallerDirectory(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/installer");

    EXPECT_EQ(installer_.setInstallerState(3), 0);
    EXPECT_EQ(installer_.getInstallerState(), 3);
}

TEST_F(InstallerTest, LanguageIndex) {
    // The returned pointer leads into the installer's own storage, so writing to it assigns the
    // variable to the role. The name must fit that slot, as strcpy does not check.
    std::strcpy(installer_.getControlVariableName(kRoleInstallerLanguage), "LANGUAGE");
    EXPECT_EQ(installer_.getLanguageIndex(), -1);  // undeclared
    installer_.variables.setVariable("LANGUAGE", "", nullptr, 0, nullptr);
    EXPECT_EQ(installer_.getLanguageIndex(), -1);  // empty
    EXPECT_FALSE(installer_.setLanguageIndex(-1));
    // Index 2 is accepted although no language names are loaded, as the empty list below shows.
    // Only the negative index is refused here, so the caller is responsible for the upper bound.
    EXPECT_TRUE(installer_.setLanguageIndex(2));
    EXPECT_EQ(installer_.getLanguageIndex(), 2);
    DynArray<RefString> names;
    installer_.getLanguageNames(names);
    EXPECT_EQ(names.count(), 0);
}

// A dialog with sub-dialogs, elements and triggers, built by hand.
void addSampleDialog(Installer& installer) {
    // Each condition uses a variable name of its own, so the dependency test can tell from the
    // returned flags which part of the dialog was matched.
    DialogDescription dialog;
    copyTextSlot(dialog.name, "Setup");
    dialog.width = 600;
    dialog.height = 400;
    // Only the background is set. The second colour stays unset, which the accessor test relies
    // on.
    dialog.backgroundColour = 0xFF102030;
    dialog.special = kDialogHasSubDialogs;
    auto field = SharedHandle<FieldDescription>::make();
    copyTextSlot(field->variable, "TARGET");
    copyTextSlot(field->condition, "[MODE] == 1");
    copyTextSlot(field->validationVariable, "TARGET_OK");
    dialog.fields.append(field);
    auto element = SharedHandle<StaticElementDescription>::make();
    copyTextSlot(element->condition, "[SHOWN] == 1");
    dialog.staticElements.append(element);
    auto button = SharedHandle<ButtonDescription>::make();
    copyTextSlot(button->enableCondition, "[ACCEPT] == 1");
    dialog.buttons.append(button);
    TaskDescription task;
    copyTextSlot(task.enableCondition, "[DOCS] == 1");
    dialog.tasks.append(task);
    TriggerDescription trigger;
    copyTextSlot(trigger.condition, "[SPACE] > 0");
    // A trigger carries its own set of update flags, and these are what a change of its condition
    // variable has to return.
    trigger.updateList = kUpdateControls | kUpdateButtons;
    dialog.triggers.append(trigger);
    // This kind of trigger is matched through its variable, not a condition, and it leads to an
    // update of the fields even though no updateList is given.
    TriggerDescription disk;
    disk.type = kTriggerDiskSpaceUpdate;
    copyTextSlot(disk.variable, "DISK");
    dialog.triggers.append(disk);
    DialogDescription sub;
    copyTextSlot(sub.name, "Step");
    // The field is left blank, so the sub-dialog has an entry to count but nothing that depends on
    // a variable.
    sub.fields.append(SharedHandle<FieldDescription>::make());
    dialog.subDialogs.append(sub);
    installer.dialogs.append(dialog);
}

TEST_F(InstallerTest, DialogAccessors) {
    addSampleDialog(installer_);
    EXPECT_EQ(installer_.getDialogCount(), 1);
    EXPECT_EQ(installer_.getDialogWidth(0), 600);
    EXPECT_EQ(installer_.getDialogHeight(0), 400);
    // Accessors differ for an unknown dialog: width, height and task count give -1, the sub-dialog
    // count gives 0, and pointers and handles come back empty.
    EXPECT_EQ(installer_.getDialogWidth(-1), -1);
    EXPECT_EQ(installer_.getDialogHeight(1), -1);
    EXPECT_EQ(installer_.getSubDialogCount(0), 1);
    EXPECT_EQ(installer_.getSubDialogCount(3), 0);
    // The second index selects a sub-dialog, and -1 stands for the dialog itself.
    EXPECT_STREQ(installer_.getDialog(0, 0)->name, "Step");
    EXPECT_EQ(installer_.getDialog(0, 1), nullptr);
    EXPECT_EQ(installer_.getDialogEntry(0, -1), installer_.getDialog(0, -1));
    EXPECT_EQ(installer_.getFieldCount(0, -1), 1);
    EXPECT_EQ(installer_.getFieldCount(0, 0), 1);
    EXPECT_EQ(installer_.getStaticElementCount(0, 0), 0);
    EXPECT_EQ(installer_.getButtonCount(0, -1), 1);
    EXPECT_TRUE(installer_.getButton(0, 0, -1));
    EXPECT_FALSE(installer_.getButton(0, 1, -1));
    EXPECT_FALSE(installer_.getStaticElement(0, -1, -1));
    EXPECT_FALSE(installer_.getField(1, 0, -1));
    EXPECT_EQ(installer_.getTaskCount(0), 1);
    EXPECT_EQ(installer_.getTaskCount(1), -1);
    EXPECT_NE(installer_.getTask(0, 0), nullptr);
    EXPECT_EQ(installer_.getTask(0, -1), nullptr);
    EXPECT_EQ(installer_.getDialogColours(0, -1), (std::pair<int64_t, int64_t>{0xFF102030, kColourUnset}));
    EXPECT_EQ(installer_.getDialogColours(5, -1), (std::pair<int64_t, int64_t>{kColourUnset, kColourUnset}));
}

TEST_F(InstallerTest, DialogDependencies) {
    addSampleDialog(installer_);
    // The stored expression refers to BASE, so a change of BASE has to reach the field that shows
    // TARGET although the dialog never mentions BASE.
    installer_.variables.setVariable("TARGET", "/opt", "$BASE/app", VariableFlags::Recalculate, nullptr);
    struct Case {
        const char* variable;
        int32_t expected;
    };
    const Case cases[] = {
        {"MODE", kUpdateFields},
        {"BASE", kUpdateFields},  // the field's variable is recalculated from $BASE
        {"SHOWN", kUpdateControls},
        {"ACCEPT", kUpdateButtons},
        {"DOCS", kUpdateTasks},
        {"SPACE", kUpdateControls | kUpdateButtons},
        {"DISK", kUpdateFields},
        {"M", kUpdateFields},  // plain substring: part of MODE
        {"NOTHING", 0},
    };
    // The expected value is compared exactly, so a superfluous flag fails just like a missing one.
    for (const Case& c : cases)
        EXPECT_EQ(installer_.getDialogDependencies(c.variable, 0, -1), c.expected) << c.variable;
    EXPECT_EQ(installer_.getDialogDependencies(nullptr, 0, -1), 0);
    EXPECT_EQ(installer_.getDialogDependencies("MODE", 1, -1), 0);
    // The sub-dialog's fields, but the top dialog's tasks.
    EXPECT_EQ(installer_.getDialogDependencies("MODE", 0, 0), 0);
    EXPECT_EQ(installer_.getDialogDependencies("DOCS", 0, 0), kUpdateTasks);
    // A static element whose condition names a field's validation variable
    // is refreshed after any change.
    copyTextSlot(installer_.getStaticElement(0, 0, -1)->condition, "[TARGET_OK] == 1");
    // The same name gave 0 in the table above. The flag now comes from the link between the
    // element and the validation variable, not from the name passed in.
    EXPECT_EQ(installer_.getDialogDependencies("NOTHING", 0, -1), kUpdateControls);
}

TEST_F(InstallerTest, NormalizeDirectoryFields) {
    DialogDescription dialog;
    // Three directory fields and one edit box. UNDECLARED gets no value in the store, which tests
    // that normalizing skips it.
    for (const char* name : {"TARGET", "INSTALLER_STATE_LIKE", "UNDECLARED", "PLAIN"}) {
        auto field = SharedHandle<FieldDescription>::make();
        field->type = std::strcmp(name, "PLAIN") == 0 ? kFieldEditBox : kFieldDirectory;
        copyTextSlot(field->variable, name);
        dialog.fields.append(field);
    }
    DialogDescription sub;
    auto subField = SharedHandle<FieldDescription>::make();
    subField->type = kFieldDirectory;
    copyTextSlot(subField->variable, "SUB_TARGET");
    sub.fields.append(subField);
    dialog.subDialogs.append(sub);
    installer_.dialogs.append(dialog);

    // Verbatim keeps the doubled separators in the store, so the cleaning shows.
    const std::string longPath = "  /opt//" + std::string(2000, 'a') + "\\app  ";
    // Covers all three corrections at once: outer spaces, a doubled separator and a backslash. The
    // expected result is "/opt/app/bin".
    installer_.variables.setVariable("TARGET", "  /opt//app\\bin  ", nullptr, VariableFlags::Verbatim, nullptr);
    installer_.variables.setVariable("SUB_TARGET", longPath.c_str(), nullptr, VariableFlags::Verbatim, nullptr);
    installer_.variables.setVariable("PLAIN", " /x//y ", nullptr, VariableFlags::Verbatim, nullptr);
    installer_.normalizeDirectoryFields();
    RefString value;
    installer_.variables.getValueString("TARGET", value);
    EXPECT_EQ(value, "/opt/app/bin");
    installer_.variables.getValueString("SUB_TARGET", value);
    EXPECT_EQ(value.str(), "/opt/" + std::string(2000, 'a') + "/app");  // whole, not cut at 1559
    installer_.variables.getValueString("PLAIN", value);
    // An edit box may hold any text, so its value has to keep the spaces and the doubled slash.
    EXPECT_EQ(value, " /x//y ");
    // Normalizing must not create a variable merely because a field names it.
    EXPECT_EQ(installer_.variables.getValueString("UNDECLARED", value), VariableLookupResult::NotFound);
}

// A UI that records what the splash-screen reader asks of it.
class SplashUI : public InstallerUI {
public:
    explicit SplashUI(bool gui) : gui_(gui) {}
    RefString getPlatformName() override { return gui_ ? "osx_cocoa" : "osx_console"; }
    bool isGUI() override { return gui_; }
    void showSplashScreen(SplashImageData image, int32_t width, int32_t height) override {
        // Image bytes have no terminator, so the text is built from the size. A call always leaves
        // at least the dimensions in shown, so an empty value means that no splash screen was
        // requested.
        shown = std::string(reinterpret_cast<const char*>(image.data), static_cast<size_t>(image.size)) + " " +
                std::to_string(width) + "x" + std::to_string(height);
    }
    ErrorChain createExitConfirmationControls() override { return {}; }
    void showMessage(const char*, const char*, int32_t, int32_t) override {}
    void setExitCode(int32_t) override {}
    void processEvents() override {}
    int32_t setProgress(int32_t) override { return 0; }
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char*, bool) override { return 0; }
    std::string shown;

private:
    bool gui_;
};

TEST_F(InstallerTest, SplashScreen) {
    class Capture : public PConsole {
    public:
        void Write(const char* text, uint32_t length) override { captured.append(text, length); }
        std::string captured;
    } console;
    console.SetFlags(0);
    installer_.setLogConsole(&console, 0);
    writeWholeFile(dir_.file("splash.png"), "PNGDATA");
    struct Case {
        const char* attributes;
        const char* alias;
        bool gui;
        const char* shown;
        const char* logged;
    };
    // The rows cover a complete splash screen, a missing height, a console UI and an alias without
    // a file. Only the first may reach showSplashScreen.
    const Case cases[] = {
        {"width=\"400\" height=\"300\"", "splash", true, "PNGDATA 400x300", ""},
        {"width=\"400\"", "splash", true, "", "WARNING: SplashScreen dimensions are invalid or not specified."},
        {"width=\"400\" height=\"300\"", "splash", false, "", ""},
        {"width=\"400\" height=\"300\"", "missing", true, "",
         "WARNING: SplashScreen specified but splash image data was not found or is empty: alias=missing, size=0"},
    };
    for (const Case& c : cases) {
        TestInstaller installer;
        installer.setLogConsole(&console, 0);
        // The console is shared by all cases, so a warning left from the previous one would
        // otherwise satisfy the check.
        console.captured.clear();
        // Overwrites the description for each case, while splash.png stays as written before the
        // loop. The new installer then reads the changed file.
        writeWholeFile(dir_.file("zyndo_install.xml"),
                       std::string("<ZyndoGroupInstallation><Installation><SplashScreen ") + c.attributes + ">" +
                           c.alias + "</SplashScreen></Installation><FileSet Name=\"S\" EarlyAccess=\"1\">"
                           "<FN Alias=\"splash\">splash.png</FN></FileSet></ZyndoGroupInstallation>");
        ErrorChain err;
        installer.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err) << err.head()->message;
        SplashUI ui(c.gui);
        // Needs the description, so it follows initFileManager, but it works without
        // initFileManagerFull.
        installer.readSplashScreen(&ui);
        EXPECT_EQ(ui.shown, c.shown) << c.attributes << " " << c.alias;
        EXPECT_NE(console.captured.find(c.logged), std::string::npos) << console.captured;
    }
}

TEST_F(InstallerTest, InstallerStateAcrossThreads) {
    // The controller writes the state on a worker while the UI thread reads it.
    std::thread writer([this] {
        for (int32_t i = 1; i <= 2000; ++i) installer_.setInstallerState(i);
    });
    // Zero is the state of a fresh installer, so the first read is valid whether or not the writer
    // has started.
    int32_t last = 0;
    for (int i = 0; i < 2000; ++i) {
        const int32_t now = installer_.getInstallerState();
        // The writer only counts upwards, so a smaller value than the last one would mean a stale
        // read. EXPECT is needed here: a failing ASSERT would leave the function before join, and
        // destroying a joinable thread ends the program.
        EXPECT_GE(now, last);
        last = now;
    }
    // The reading loop may finish before the writer does, so the final value of 2000 is certain
    // only after the join.
    writer.join();
    EXPECT_EQ(installer_.getInstallerState(), 2000);
}

TEST(InstallerGlobals, MutexIsRecursiveAndTrackerIsShared) {
    std::lock_guard<std::recursive_mutex> outer(installerUnitMutex());
    // The second lock is taken by the same thread while the first is held. A non-recursive mutex
    // would not allow this, and installer code that locks again in a nested call would hang.
    std::lock_guard<std::recursive_mutex> inner(installerUnitMutex());
    ZUtils::Tracker* tracker = getInstallerTracker();
    EXPECT_NE(tracker, nullptr);
    // Repeated calls must return the same object, so that all users share one tracker.
    EXPECT_EQ(getInstallerTracker(), tracker);
    EXPECT_NE(getInstallerThreadManager(), nullptr);
}

}  // namespace
