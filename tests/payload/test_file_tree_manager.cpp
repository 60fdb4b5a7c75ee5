// FileTreeManager over small trees built in a temporary directory: early and
// main file sets, the description under "install.xml", embedded installation
// images, the lookup errors, and listed paths that try to leave the tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/digest.h"
#include "installer/payload/file_tree_manager.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/optimised_build.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/installer_image_writer.h"

namespace {

std::string headMessage(const ErrorChain& err) { return err.head() ? err.head()->message : ""; }

class FileTreeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0); }

    // Writes `content` at `relative` under the root, creating directories.
    void put(const std::string& relative, const std::string& content) {
        const std::string path = root_ + "/" + relative;
        for (size_t slash = path.find('/', root_.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            ::mkdir(path.substr(0, slash).c_str(), 0755);
        }
        ASSERT_TRUE(writeFileBytes(path, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())));
    }

    void describe(const std::string& body) {
        put(kTreeDescriptionFile, "<ZyndoGroupInstallation>" + body + "</ZyndoGroupInstallation>");
    }

    std::string extract(FileTreeManager& manager, const char* alias, ErrorChain& err, PayloadFileEntry* info = nullptr) {
        int64_t size = -1;
        std::unique_ptr<char[]> data;
        manager.extractFile(err, alias, size, data, info);
        if (err) return "<error>";
        EXPECT_EQ(data[size], '\0');
        return std::string(data.get(), static_cast<size_t>(size));
    }

    TempDir dir_{"zyndo_tree"};
    const std::string base_ = dir_.path();
    const std::string root_ = base_ + "/tree";
};

TEST_F(FileTreeManagerTest, ServesEarlyFilesMainFilesAndTheDescription) {
    describe(
        "<FileSet EarlyAccess='1'><FN>bin/tool</FN></FileSet>"
        "<Files><FileSet><Group><FN Alias='readme'>docs/readme.txt</FN></Group></FileSet></Files>");
    put("bin/tool", "tool bytes");
    put("docs/readme.txt", "read me");

    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_EQ(manager.getRootDirectory().str(), root_);
    EXPECT_EQ(manager.getBinaryHeader(), nullptr);
    EXPECT_TRUE(manager.hasFile("install.xml"));
    EXPECT_TRUE(manager.hasFile("bintool"));   // no Alias: the text without separators
    EXPECT_FALSE(manager.hasFile("readme"));  // main set not loaded yet
    EXPECT_NE(extract(manager, "install.xml", err).find("<FN>bin/tool</FN>"), std::string::npos);

    PayloadFileEntry info;
    EXPECT_EQ(extract(manager, "bintool", err, &info), "tool bytes");
    EXPECT_EQ(info.path.str(), root_ + "/bin/tool");
    EXPECT_EQ(info.header.kind, kPayloadRecordFile);
    EXPECT_EQ(info.header.fileSize, 10);
    EXPECT_EQ(info.header.storedSize, 10);
    EXPECT_STREQ(info.header.name, "tool");
    EXPECT_STREQ(info.header.alias, "bintool");
    uint8_t digest[16];
    md5Digest(reinterpret_cast<const uint8_t*>("tool bytes"), 10, digest);
    EXPECT_EQ(std::memcmp(info.header.md5, digest, 16), 0);

    manager.init(err, nullptr, 0, kFileManagerMainBlob | kFileManagerInstallations, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    PayloadFileEntry recorded;
    manager.getFileInfo(err, recorded, "readme");
    ASSERT_TRUE(err.empty());
    EXPECT_EQ(recorded.header.fileSize, 7);
    EXPECT_EQ(recorded.header.storedSize, 7);
    EXPECT_EQ(recorded.header.kind, 0u);  // recorded only: not read yet
    EXPECT_EQ(recorded.path.str(), root_ + "/docs/readme.txt");

    // A recorded file is read at each extraction.
    EXPECT_EQ(extract(manager, "readme", err), "read me");
    put("docs/readme.txt", "changed");
    PayloadFileEntry read;
    EXPECT_EQ(extract(manager, "readme", err, &read), "changed");
    EXPECT_EQ(read.header.kind, kPayloadRecordFile);
    EXPECT_STREQ(read.header.name, "readme.txt");

    // releaseData forgets the files but keeps the description.
    manager.releaseData();
    EXPECT_FALSE(manager.hasFile("bintool"));
    describe("");
    manager.init(err, nullptr, 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_TRUE(manager.hasFile("bintool"));
    EXPECT_TRUE(manager.hasFile("readme"));
}

TEST_F(FileTreeManagerTest, DescriptionThatDoesNotParseIsServedButListsNothing) {
    put(kTreeDescriptionFile, "<ZyndoGroupInstallation><FileSet><FN>a</FN></FileSet>");
    put("a", "a");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations,
                 nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_EQ(extract(manager, "install.xml", err), "<ZyndoGroupInstallation><FileSet><FN>a</FN></FileSet>");
    EXPECT_FALSE(manager.hasFile("a"));
}

TEST_F(FileTreeManagerTest, TheParsedDescriptionIsHandedOutOnceAndTheListsStay) {
    describe(
        "<FileSet EarlyAccess='1'><FN>bin/tool</FN></FileSet>"
        "<FileSet><FN Alias='readme'>docs/readme.txt</FN></FileSet>"
        "<InstallationBinary Alias='sub'>sub.bin</InstallationBinary>");
    put("bin/tool", "tool bytes");
    put("docs/readme.txt", "read me");
    put("sub.bin", "image");

    FileTreeManager manager;
    PXML document;
    EXPECT_FALSE(manager.takeDescription(document));  // nothing parsed before the first init
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    ASSERT_TRUE(manager.takeDescription(document));
    EXPECT_GE(document.FindNextTag("InstallationBinary"), 0);
    PXML again;
    EXPECT_FALSE(manager.takeDescription(again));
    EXPECT_EQ(again.GetTagCount(), 0);

    // The later passes find the files and images the description listed.
    manager.init(err, nullptr, 0, kFileManagerMainBlob | kFileManagerInstallations, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_EQ(extract(manager, "readme", err), "read me");
    EXPECT_TRUE(manager.hasInstallation("sub"));
    EXPECT_TRUE(manager.hasFile("install.xml"));

    // The text is not held once the document was handed out: "install.xml"
    // is read from the tree again, as it stands now.
    describe("<FileSet><FN Alias='readme'>docs/readme.txt</FN></FileSet>");
    PayloadFileEntry info;
    EXPECT_EQ(extract(manager, "install.xml", err, &info),
              "<ZyndoGroupInstallation><FileSet><FN Alias='readme'>docs/readme.txt</FN></FileSet>"
              "</ZyndoGroupInstallation>");
    EXPECT_EQ(info.path.str(), root_ + "/" + kTreeDescriptionFile);

    // Another root parses its own description again.
    const std::string other = base_ + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    ASSERT_TRUE(writeFileBytes(other + "/" + kTreeDescriptionFile,
                               std::span(reinterpret_cast<const uint8_t*>("<A/>"), 4)));
    manager.init(err, other.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    PXML otherDocument;
    EXPECT_TRUE(manager.takeDescription(otherDocument));
    EXPECT_FALSE(manager.hasFile("readme"));
}

TEST_F(FileTreeManagerTest, LookupErrors) {
    describe("");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty());
    struct Case {
        const char* alias;
        int32_t code;
        std::string message;
    } cases[] = {
        {nullptr, 3, "Empty alias for getting file info!"},
        {"", 3, "Empty alias for getting file info!"},
        {"nothing", -7, "Could not find alias for file info (nothing)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias ? c.alias : "(null)");
        int64_t size = 5;
        std::unique_ptr<char[]> data(new char[1]);
        const char* kept = data.get();
        ErrorChain e1;
        manager.extractFile(e1, c.alias, size, data, nullptr);
        EXPECT_EQ(getErrorCode(e1), c.code);
        EXPECT_EQ(headMessage(e1), c.message);
        EXPECT_STREQ(e1.head()->context, "extractFile");
        EXPECT_EQ(size, 5);
        EXPECT_EQ(data.get(), kept);
        PayloadFileEntry info;
        ErrorChain e2;
        manager.getFileInfo(e2, info, c.alias);
        EXPECT_EQ(getErrorCode(e2), c.code);
        EXPECT_STREQ(e2.head()->context, "getFileInfo");
        int64_t length = 0;
        const char* image = nullptr;
        ErrorChain e3;
        manager.extractInstallationFile(e3, c.alias, length, image, nullptr);
        EXPECT_EQ(getErrorCode(e3), c.code);
        EXPECT_EQ(headMessage(e3), c.message);
        EXPECT_STREQ(e3.head()->context, "extractInstallationFile");
        EXPECT_FALSE(manager.hasFile(c.alias));
        EXPECT_FALSE(manager.hasInstallation(c.alias));
    }

    FileTreeManager unset;
    unset.init(err, nullptr, 0, kFileManagerEarlyBlob, nullptr);
    EXPECT_EQ(getErrorCode(err), -1);
    EXPECT_EQ(headMessage(err), "The file tree manager was not initialized properly! (directory path: )");
}

TEST_F(FileTreeManagerTest, ListedPathsMustStayInsideTheTree) {
    ASSERT_EQ(::mkdir((base_ + "/outside").c_str(), 0755), 0);
    ASSERT_TRUE(writeFileBytes(base_ + "/outside/secret", std::vector<uint8_t>{'s'}));
    ASSERT_EQ(::symlink((base_ + "/outside").c_str(), (root_ + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("inner", (root_ + "/innerlink").c_str()), 0);
    ASSERT_EQ(::symlink((base_ + "/outside/secret").c_str(), (root_ + "/filelink").c_str()), 0);
    ASSERT_EQ(::symlink("inner/ok.txt", (root_ + "/innerfile").c_str()), 0);
    put("inner/ok.txt", "ok");
    put("inner/deeper/two.txt", "two");
    put("plain.txt", "plain");
    ASSERT_EQ(::symlink((base_ + "/outside").c_str(), (root_ + "/inner/deeper/out").c_str()), 0);
    ASSERT_EQ(::symlink("..", (root_ + "/inner/deeper/up").c_str()), 0);
    const std::string absolute = base_ + "/outside/secret";
    struct Case {
        const char* label;
        std::string text;
        std::string shown;    // the path as the message names it (cleaned)
        const char* message;  // null: accepted
    } cases[] = {
        {"absolute", absolute, absolute, "Full paths are not allowed: %s"},
        {"backslash absolute", "\\\\server\\share", "//server/share", "Full paths are not allowed: %s"},
        {"blank", " ", "", "Full paths are not allowed: %s"},
        {"parent of the root", "../outside/secret", "../outside/secret", kMsgOutsidePathNotAllowed},
        {"climbing back out", "inner/../../outside/secret", "inner/../../outside/secret", kMsgOutsidePathNotAllowed},
        {"backslash climbing", "inner\\..\\..\\outside\\secret", "inner/../../outside/secret",
         kMsgOutsidePathNotAllowed},
        {"symlinked parent outside", "link/secret", "link/secret", kMsgOutsidePathNotAllowed},
        {"symlinked file outside", "filelink", "filelink", kMsgOutsidePathNotAllowed},
        {"symlinked file inside", "innerfile", "", nullptr},
        {"symlinked parent inside", "innerlink/ok.txt", "", nullptr},
        {"dot segments inside", "inner/../plain.txt", "", nullptr},
        {"symlinked directory deeper outside", "inner/deeper/out/secret", "inner/deeper/out/secret",
         kMsgOutsidePathNotAllowed},
        {"missing file in a symlinked parent outside", "link/missing", "link/missing", kMsgOutsidePathNotAllowed},
        {"file below a plain directory deeper", "inner/deeper/two.txt", "", nullptr},
        {"link up to a directory inside", "inner/deeper/up/ok.txt", "", nullptr},
        {"link up and down again", "inner/deeper/up/deeper/two.txt", "", nullptr},
    };
    for (const char* set : {"<FileSet EarlyAccess='1'>", "<FileSet>"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set) + " " + c.label);
            describe(std::string(set) + "<FN Alias='x'>" + c.text + "</FN></FileSet>");
            FileTreeManager manager;
            ErrorChain err;
            manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
            if (c.message == nullptr) {
                ASSERT_TRUE(err.empty()) << headMessage(err);
                EXPECT_TRUE(manager.hasFile("x"));
                EXPECT_NE(extract(manager, "x", err), "<error>");
                continue;
            }
            EXPECT_EQ(getErrorCode(err), -1);
            EXPECT_STREQ(err.head()->context, "loadFiles");
            char expected[512];
            std::snprintf(expected, sizeof expected, c.message, c.shown.c_str());
            EXPECT_EQ(headMessage(err), expected);
            EXPECT_FALSE(manager.hasFile("x"));
        }
    }

    // The same checks for embedded installation images.
    for (const Case& c : cases) {
        if (c.text != c.shown && c.message != nullptr) continue;  // texts the cleaning changes
        SCOPED_TRACE(std::string("InstallationBinary ") + c.label);
        describe("<InstallationBinary Alias='comp'>" + c.text + "</InstallationBinary>");
        FileTreeManager manager;
        ErrorChain err;
        manager.init(err, root_.c_str(), 0, kFileManagerInstallations, nullptr);
        EXPECT_EQ(err.empty(), c.message == nullptr) << headMessage(err);
        EXPECT_EQ(manager.hasInstallation("comp"), c.message == nullptr);
        if (c.message != nullptr) {
            char expected[512];
            std::snprintf(expected, sizeof expected, c.message, c.text.c_str());
            EXPECT_EQ(headMessage(err), expected);
            EXPECT_STREQ(err.head()->context, "loadInstallations");
        }
    }
}

TEST_F(FileTreeManagerTest, MissingAndEmptyFiles) {
    put("empty", "");
    describe(
        "<FileSet EarlyAccess='1'><FN>empty</FN></FileSet>"
        "<FileSet><FN OkIfMissing='1' Alias='gone'>not/there</FN></FileSet>");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);

    // An empty early file is read again and gives size 0 without error.
    PayloadFileEntry info;
    EXPECT_EQ(extract(manager, "empty", err, &info), "");
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(info.header.fileSize, 0);

    // A missing file with OkIfMissing is recorded with size 0; extracting it fails.
    ASSERT_TRUE(manager.hasFile("gone"));
    manager.getFileInfo(err, info, "gone");
    EXPECT_EQ(info.header.fileSize, 0);
    extract(manager, "gone", err);
    // A failure, never the condition code 2 (ENOENT's number) that would
    // read as "the file is empty"; the system error is its cause.
    EXPECT_EQ(getErrorCode(err), kPayloadStreamFailed);
    EXPECT_EQ(getErrorCode(err, 1), ENOENT);

    // Without OkIfMissing, or in an early set, a missing file fails the pass;
    // once it exists a later init runs the pass again.
    for (const char* set : {"<FileSet>", "<FileSet EarlyAccess='2'>"}) {
        SCOPED_TRACE(set);
        for (const char* flag : {"", " OkIfMissing='1'"}) {
            if (std::string(set) == "<FileSet>" && *flag) continue;
            describe(std::string(set) + "<FN" + flag + ">later</FN></FileSet>");
            ::unlink((root_ + "/later").c_str());
            FileTreeManager fresh;
            fresh.init(err, root_.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
            EXPECT_EQ(getErrorCode(err), kPayloadStreamFailed);
            EXPECT_EQ(getErrorCode(err, 1), ENOENT);
            EXPECT_NE(headMessage(err).find(root_ + "/later"), std::string::npos);
            put("later", "now");
            fresh.init(err, nullptr, 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
            ASSERT_TRUE(err.empty()) << headMessage(err);
            EXPECT_EQ(extract(fresh, "later", err), "now");
        }
    }
}

TEST_F(FileTreeManagerTest, AliasesLongAndRepeated) {
    const std::string longAlias(300, 'a');
    put("one", "first");
    put("two", "second");
    describe("<FileSet EarlyAccess='1'><FN Alias='" + longAlias + "'>one</FN><FN Alias='same'>one</FN>"
             "<FN Alias='same'>two</FN></FileSet>");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    PayloadFileEntry info;
    EXPECT_EQ(extract(manager, longAlias.c_str(), err, &info), "first");
    EXPECT_EQ(std::string(info.header.alias), longAlias.substr(0, 259));
    EXPECT_FALSE(manager.hasFile(longAlias.substr(0, 259).c_str()));
    EXPECT_EQ(extract(manager, "same", err), "second");  // the later entry wins
}

// Main files are found by the alias their element names or, without one, by
// their path without '/', ':' and '\\' (not kept, made again when asked
// for), also once the description is handed out and gone. A later file of
// the same alias, named or derived, replaces the earlier one.
TEST_F(FileTreeManagerTest, MainFilesAreFoundByNamedAndDerivedAliases) {
    put("d/a.txt", "a");
    put("d/other.txt", "other");
    put("e:f/g/h.txt", "h");  // a backslash in a listed path is a separator
    put("x/yz", "first");
    put("xy/z", "second");
    describe(
        "<FileSet><FN>d/a.txt</FN><FN>e:f/g\\h.txt</FN><FN Alias='named/alias'>d/a.txt</FN>"
        "<FN>x/yz</FN><FN>xy/z</FN></FileSet>"
        "<FileSet><FN Alias='da.txt'>d/other.txt</FN></FileSet>");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerMainBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    {
        PXML document;
        ASSERT_TRUE(manager.takeDescription(document));
    }
    struct Case {
        const char* alias;
        const char* path;  // null: not found
        const char* content;
    } cases[] = {
        {"da.txt", "d/other.txt", "other"},  // named after the derived one: replaces it
        {"efgh.txt", "e:f/g/h.txt", "h"},
        {"named/alias", "d/a.txt", "a"},     // a named alias keeps its separators
        {"xyz", "xy/z", "second"},
        {"d/a.txt", nullptr, nullptr},       // the path is no alias
        {"namedalias", nullptr, nullptr},
        {"da.tx", nullptr, nullptr},
        {"da.txtx", nullptr, nullptr},
        {"efgh.txt/", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        ASSERT_EQ(manager.hasFile(c.alias), c.path != nullptr);
        if (c.path == nullptr) continue;
        PayloadFileEntry info;
        manager.getFileInfo(err, info, c.alias);
        ASSERT_TRUE(err.empty()) << headMessage(err);
        EXPECT_EQ(info.path.str(), root_ + "/" + c.path);
        EXPECT_STREQ(info.header.alias, c.alias);
        EXPECT_EQ(info.header.fileSize, static_cast<int64_t>(std::strlen(c.content)));
        EXPECT_EQ(extract(manager, c.alias, err), c.content);
    }
    EXPECT_EQ(manager.fileAliases(false), (std::vector<std::string>{"da.txt", "efgh.txt", "named/alias", "xyz"}));
}

// The heap a tree of `count` listed main files holds once its description
// was handed out, per file, less the bytes of its listed paths (their
// aliases, derived from the paths, are not kept). The files are missing
// (OkIfMissing): only their records are made. -1 when the tree does not
// load.
double heapPerListedFileBeyondTexts(const std::string& root, size_t count) {
    std::string body = "<ZyndoGroupInstallation><FileSet>";
    size_t textBytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(1000000 + i);
        body += "<FN OkIfMissing='1'>dir/f" + index + "</FN>";
        textBytes += 5 + index.size() + 1;  // "dir/f..."
    }
    body += "</FileSet></ZyndoGroupInstallation>";
    if (!writeFileBytes(root + "/" + kTreeDescriptionFile,
                        std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()))) {
        return -1;
    }
    body = {};
    const size_t before = heapInUse();
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob, nullptr);
    if (err) return -1;
    {
        PXML document;
        if (!manager.takeDescription(document)) return -1;
    }
    const size_t held = heapInUse() - before;
    for (size_t i = 0; i < count; i += 997) {
        const std::string alias = "dirf" + std::to_string(1000000 + i);
        PayloadFileEntry info;
        manager.getFileInfo(err, info, alias.c_str());
        EXPECT_FALSE(err) << alias;
        EXPECT_EQ(info.path.str(), root + "/dir/f" + std::to_string(1000000 + i));
    }
    EXPECT_FALSE(manager.hasFile("dirf999"));
    return static_cast<double>(held - textBytes) / static_cast<double>(count);
}

// A listed file costs its texts and a few dozen bytes, the same at 200,000
// files as at 12,500.
TEST_F(FileTreeManagerTest, ListedFilesCostAFewBytesEach) {
    ASSERT_EQ(::mkdir((root_ + "/dir").c_str(), 0755), 0);
    const double small = heapPerListedFileBeyondTexts(root_, 12500);
    const double large = heapPerListedFileBeyondTexts(root_, 200000);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // Its listing, which is also its record (16 bytes: its path and alias
    // are references to the description's own texts, which the tree keeps
    // when the document goes, not copies; an alias derived from the path is
    // not kept), and its slot in the alias index (at most 6, two thirds full
    // at the least); the smaller tree also pays for the unused end of the
    // description's last block of texts. Pointers in place of the
    // references would add 8, a record of its own beside the listing 12, a
    // kept derived alias its length.
    EXPECT_LE(small, 37.0);
    EXPECT_LE(large, 28.0);
    EXPECT_LE(large, small + 1.0);
}

// At the end of the first pass the description is held parsed, with its
// listing, but not also as text: the text of a large tree would lie beside
// both until the installer takes the document. Its entry keeps the size and
// checksum of the text, which is read from the tree again when extracted.
TEST_F(FileTreeManagerTest, TheFirstPassHoldsTheDescriptionParsedNotAsText) {
    ASSERT_EQ(::mkdir((root_ + "/dir").c_str(), 0755), 0);
    constexpr size_t count = 50000;
    std::string xml = "<ZyndoGroupInstallation><FileSet>";
    for (size_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(1000000 + i);
        xml += "<FN OkIfMissing='1'>dir/f" + index + "</FN>";  // 37 bytes
    }
    xml += "</FileSet></ZyndoGroupInstallation>";
    put(kTreeDescriptionFile, xml);

    size_t documentBytes = 0;
    {
        const size_t before = heapInUse();
        PXML document;
        ErrorChain parseError;
        ASSERT_TRUE(document.ParseFileStrict((root_ + "/" + kTreeDescriptionFile).c_str(), kXmlStrictAll, parseError));
        documentBytes = heapInUse() - before;
    }
    const size_t before = heapInUse();
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    const size_t held = heapInUse() - before;
    ASSERT_GT(held, documentBytes);
    // Beside the document, a file's listing (16 bytes), whose path is the
    // document's and whose alias, derived from the path, is not kept; copies
    // of the paths would add 13 bytes, kept derived aliases 12, the
    // description's text its 37.
    EXPECT_LE(static_cast<double>(held - documentBytes) / count, 22.0);

    PayloadFileEntry info;
    manager.getFileInfo(err, info, kTreeDescriptionAlias);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_EQ(info.header.kind, kPayloadRecordFile);
    EXPECT_EQ(info.header.fileSize, static_cast<int64_t>(xml.size()));
    EXPECT_STREQ(info.header.name, kTreeDescriptionFile);
    uint8_t digest[16];
    md5Digest(reinterpret_cast<const uint8_t*>(xml.data()), static_cast<uint32_t>(xml.size()), digest);
    EXPECT_EQ(std::memcmp(info.header.md5, digest, 16), 0);
    PayloadFileEntry extracted;
    EXPECT_EQ(extract(manager, kTreeDescriptionAlias, err, &extracted), xml);
    EXPECT_EQ(std::memcmp(extracted.header.md5, digest, 16), 0);
}

TEST_F(FileTreeManagerTest, InstallationImagesAreHeldWhole) {
    put("sub/comp.bin", std::string("image\0bytes", 11));
    put("other.bin", "other");
    describe(
        "<Components><InstallationBinary Alias='comp'>sub/comp.bin</InstallationBinary></Components>"
        "<InstallationBinary>other.bin</InstallationBinary>");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerInstallations, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_TRUE(manager.hasInstallation("comp"));
    EXPECT_TRUE(manager.hasInstallation("other.bin"));
    int64_t length = 0;
    const char* data = nullptr;
    EmbeddedInstallationEntry entry;
    manager.extractInstallationFile(err, "comp", length, data, &entry);
    ASSERT_TRUE(err.empty());
    EXPECT_EQ(std::string(data, static_cast<size_t>(length)), std::string("image\0bytes", 11));
    EXPECT_EQ(entry.length, 11);
    EXPECT_EQ(entry.dataPosition, 0);
    EXPECT_STREQ(entry.name, "sub/comp.bin");
    EXPECT_STREQ(entry.alias, "comp");

    // A missing image fails the pass with its open error.
    describe("<InstallationBinary>none.bin</InstallationBinary>");
    FileTreeManager missing;
    missing.init(err, root_.c_str(), 0, kFileManagerInstallations, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadStreamFailed);
    EXPECT_EQ(getErrorCode(err, 1), ENOENT);
}

TEST_F(FileTreeManagerTest, AnotherRootDropsWhatTheOldTreeLoaded) {
    put("a", "from the first tree");
    describe("<FileSet EarlyAccess='1'><FN>a</FN></FileSet>");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty());
    ASSERT_TRUE(manager.hasFile("a"));

    const std::string second = base_ + "/second";
    ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
    const std::string xml =
        "<ZyndoGroupInstallation><FileSet EarlyAccess='1'><FN>b</FN></FileSet></ZyndoGroupInstallation>";
    ASSERT_TRUE(writeFileBytes(second + "/zyndo_install.xml",
                               std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size())));
    ASSERT_TRUE(writeFileBytes(second + "/b", std::vector<uint8_t>{'b'}));
    manager.init(err, second.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_FALSE(manager.hasFile("a"));
    EXPECT_EQ(extract(manager, "b", err), "b");
    EXPECT_EQ(extract(manager, "install.xml", err), xml);
}

// A file past 2 GiB is read whole (sparse, with data at both ends).
TEST_F(FileTreeManagerTest, FilesOfTwoGiBAndMoreAreReadWhole) {
    if (!kOptimisedBuild) GTEST_SKIP() << "gibibytes are moved in the optimised build";
    const int64_t size = (int64_t{1} << 31) + 3;
    const std::string path = root_ + "/big";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, "H", 1, 0), 1);
    ASSERT_EQ(::pwrite(fd, "END", 3, size - 3), 3);
    ::close(fd);
    describe("<FileSet><FN>big</FN></FileSet>");
    FileTreeManager manager;
    ErrorChain err;
    manager.init(err, root_.c_str(), 0, kFileManagerMainBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    PayloadFileEntry info;
    manager.getFileInfo(err, info, "big");
    EXPECT_EQ(info.header.fileSize, size);

    int64_t length = 0;
    std::unique_ptr<char[]> data;
    manager.extractFile(err, "big", length, data, &info);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    ASSERT_EQ(length, size);
    EXPECT_EQ(data[0], 'H');
    EXPECT_EQ(std::string(data.get() + size - 3, 3), "END");
    EXPECT_EQ(data[size], '\0');
    EXPECT_EQ(info.header.storedSize, size);
}

}  // namespace

// Every failure of the file system is a negative code with the system error
// as its cause: a positive errno value would read as one of the condition
// codes (2 = "the file is empty", and an installation would create an empty
// file in place of the missing one).
TEST_F(FileTreeManagerTest, FileSystemFailuresAreNegativeCodes) {
    put("dir/inside", "x");
    put("gone.txt", "soon gone");
    describe("<FileSet EarlyAccess='1'><FN Alias='d'>dir</FN></FileSet>");
    FileTreeManager early;
    ErrorChain err;
    early.init(err, root_.c_str(), 0, kFileManagerEarlyBlob, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadStreamFailed) << headMessage(err);
    EXPECT_EQ(getErrorCode(err, 1), EISDIR);

    describe("<FileSet><FN Alias='g'>gone.txt</FN></FileSet>");
    FileTreeManager manager;
    manager.init(err, root_.c_str(), 0, kFileManagerMainBlob, nullptr);
    ASSERT_TRUE(err.empty()) << headMessage(err);
    ASSERT_EQ(::unlink((root_ + "/gone.txt").c_str()), 0);
    extract(manager, "g", err);
    EXPECT_LT(getErrorCode(err), 0);
    EXPECT_NE(getErrorCode(err), kPayloadEmptyFile);
    EXPECT_EQ(getErrorCode(err, 1), ENOENT);

    // A recorded file swapped for a link that leads outside is refused when
    // it is read.
    put("gone.txt", "back");
    manager.init(err, root_.c_str(), 0, kFileManagerMainBlob, nullptr);
    ASSERT_EQ(::mkdir((base_ + "/outside").c_str(), 0755), 0);
    ASSERT_TRUE(writeFileBytes(base_ + "/outside/secret", std::vector<uint8_t>{'s'}));
    ASSERT_EQ(::unlink((root_ + "/gone.txt").c_str()), 0);
    ASSERT_EQ(::symlink((base_ + "/outside/secret").c_str(), (root_ + "/gone.txt").c_str()), 0);
    EXPECT_EQ(extract(manager, "g", err), "<error>");
    EXPECT_EQ(getErrorCode(err), kPayloadFailure);
    char expected[512];
    std::snprintf(expected, sizeof expected, kMsgOutsidePathNotAllowed, (root_ + "/gone.txt").c_str());
    EXPECT_EQ(headMessage(err), expected);
}
