// zyndo-pack on a tree it cannot trust: `check` and the packing commands
// give the same answer for every listed entry (only regular files inside the
// tree are read; links out of it, FIFOs and folders are refused, and nothing
// hangs), and a description whose root element the engine does not read is
// refused by both packing commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/pack/lib/description_check.h"

namespace {

namespace fs = std::filesystem;

// ZYNDO_PACK has to come from the build as a string literal, since nothing here defines it; the
// tests start the real program and so see its exit status and error text.
const std::string kPack = ZYNDO_PACK;
const std::string kInstaller = ZYNDO_INSTALLER;

// Puts each finding on its own line through formatFinding, so a failed expectation shows them in
// full. No findings give an empty string.
std::string describe(const std::vector<DescriptionFinding>& findings) {
    std::string text;
    for (const DescriptionFinding& finding : findings) text += formatFinding(finding) + "\n";
    return text;
}

// Each test starts from a tree whose listed files/item does not exist yet. The test plants it, or
// replaces the description, before it runs the checker or the packer.
class PackHostileTree : public ::testing::Test {
protected:
    // A tree listing files/item on line 3, with a second tree outside it that
    // links can point to.
    void SetUp() override { makeTree(); }

    // Clears both trees before building them, because a case may have turned tree/files into a
    // link or added files to outside. SetUp calls it once, and the table test calls it again for
    // each case.
    void makeTree() {
        fs::remove_all(work_.file("tree"));
        fs::remove_all(work_.file("outside"));
        fs::create_directories(work_.file("tree/files"));
        fs::create_directories(work_.file("outside"));
        writeWholeFile(work_.file("outside/secret"), "not the product's\n");
        writeWholeFile(work_.file("tree/files/real"), "the product's\n");
        writeWholeFile(work_.file("tree/zyndo_install.xml"),
                       "<ZyndoGroupInstallation>\n"
                       " <FileSet Name=\"Main\">\n"
                       "  <FN Alias=\"item\">files/item</FN>\n"
                       " </FileSet>\n"
                       "</ZyndoGroupInstallation>\n");
    }

    std::string tree() { return work_.file("tree"); }

    TempDir work_{"zyndo-hostile"};
};

TEST_F(PackHostileTree, CheckAndPackerAgreeOnEveryEntry) {
    struct Case {
        const char* label;
        // A plain function pointer, which only lambdas without captures convert to. That is why
        // both folder paths arrive as parameters.
        void (*plant)(const std::string& tree, const std::string& outside);
        const char* reason;  // "" when the entry is packed
    };
    const Case cases[] = {
        {"regular file", [](const std::string& tree, const std::string&) {
             fs::copy_file(tree + "/files/real", tree + "/files/item");
         }, ""},
        {"link inside the tree", [](const std::string& tree, const std::string&) {
             // A relative target resolves from the folder holding the link, so "real" means
             // tree/files/real.
             fs::create_symlink("real", tree + "/files/item");
         }, ""},
        {"link out of the tree", [](const std::string& tree, const std::string& outside) {
             fs::create_symlink(outside + "/secret", tree + "/files/item");
         }, "leads outside the tree"},
        {"relative link climbing out", [](const std::string& tree, const std::string&) {
             // From tree/files the two steps up reach the work folder, and outside/secret exists
             // there. The entry is thus refused for where it leads, not for being dangling.
             fs::create_symlink("../../outside/secret", tree + "/files/item");
         }, "leads outside the tree"},
        {"folder on the way linked out", [](const std::string& tree, const std::string& outside) {
             // Here files/item is a regular file and only its parent folder is a link, so looking
             // at the last path component alone would miss it. The real folder must go first, as
             // create_symlink fails on an existing path.
             fs::remove_all(tree + "/files");
             fs::create_symlink(outside, tree + "/files");
             fs::copy_file(outside + "/secret", outside + "/item");
         }, "leads outside the tree"},
        {"FIFO", [](const std::string& tree, const std::string&) {
             // Opening a FIFO to read blocks until a writer appears, and none does here, so the
             // entry has to be refused before a plain open. A failed assertion in this lambda
             // leaves the lambda only, not the test.
             ASSERT_EQ(::mkfifo((tree + "/files/item").c_str(), 0600), 0);
         }, "is a FIFO"},
        {"link to a device", [](const std::string& tree, const std::string&) {
             // /dev/zero never reaches an end, so reading it to the end would not finish. The
             // expected reason is its place outside the tree, not its being a device.
             fs::create_symlink("/dev/zero", tree + "/files/item");
         }, "leads outside the tree"},
        {"dangling link", [](const std::string& tree, const std::string&) {
             fs::create_symlink("nowhere", tree + "/files/item");
         }, "leads nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        makeTree();
        c.plant(tree(), work_.file("outside"));

        // The checker runs in this process and the packer as a program on the same tree, so the
        // two answers can be compared directly.
        const std::vector<DescriptionFinding> findings = checkProductTree(tree());
        const ProcessResult packed = runProgram(kPack, {"image", tree(), work_.file("out.ibin")}, "", {}, 60);
        if (c.reason[0] == '\0') {
            EXPECT_TRUE(findings.empty()) << describe(findings);
            EXPECT_EQ(packed.status, 0) << packed.err;
        } else {
            // Fatal because findings[0] is read next. A failure here ends the whole test,
            // including the cases still to come.
            ASSERT_EQ(findings.size(), 1u) << describe(findings);
            EXPECT_EQ(findings[0].line, 3);
            EXPECT_NE(findings[0].message.find(c.reason), std::string::npos) << describe(findings);
            EXPECT_EQ(packed.status, 2) << packed.err;  // refused, not hung (-1) or packed (0)
            EXPECT_NE(packed.err.find(c.reason), std::string::npos) << packed.err;
        }
        // A refused case may leave no image, and fs::remove just returns false for a missing file.
        // After a packed case it keeps the image from reaching the next one.
        fs::remove(work_.file("out.ibin"));
    }
}

TEST_F(PackHostileTree, DescriptionItselfMustBeARegularFileInTheTree) {
    fs::remove(work_.file("tree/zyndo_install.xml"));
    // The link leads to a file that exists and can be read, so only its place outside the tree can
    // bring about the expected message.
    fs::create_symlink(work_.file("outside/secret"), work_.file("tree/zyndo_install.xml"));
    const std::vector<DescriptionFinding> findings = checkProductTree(tree());
    ASSERT_EQ(findings.size(), 1u) << describe(findings);
    EXPECT_NE(findings[0].message.find("leads outside the tree"), std::string::npos) << describe(findings);
    const ProcessResult packed = runProgram(kPack, {"image", tree(), work_.file("out.ibin")}, "", {}, 60);
    EXPECT_EQ(packed.status, 2);
    EXPECT_NE(packed.err.find("leads outside the tree"), std::string::npos) << packed.err;
}

// A misspelt root element: the engine would still find the file sets and
// install them, but no action log or uninstall command, so both packing
// commands refuse it (and check names it).
TEST_F(PackHostileTree, PackersRefuseARootElementTheEngineDoesNotRead) {
    // With files/item present as a regular file, the root element is the only thing left to
    // refuse.
    fs::copy_file(work_.file("tree/files/real"), work_.file("tree/files/item"));
    writeWholeFile(work_.file("tree/zyndo_install.xml"),
                   "<ZyndoInstallation>\n"
                   " <FileSet Name=\"Main\"><FN Alias=\"item\" Dest=\"/opt/x\">files/item</FN></FileSet>\n"
                   "</ZyndoInstallation>\n");
    // The same tree goes through both commands; the installer form also names an engine, here the
    // real installer.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"image", tree(), work_.file("out.ibin")},
          std::vector<std::string>{"installer", tree(), work_.file("out"), "--engine", kInstaller}}) {
        SCOPED_TRACE(arguments[0]);
        const ProcessResult packed = runProgram(kPack, arguments, "", {}, 60);
        EXPECT_EQ(packed.status, 2);
        EXPECT_NE(packed.err.find("the root element is <ZyndoInstallation>"), std::string::npos) << packed.err;
    }
    // A refusal must leave no output behind, neither the image nor the installer.
    EXPECT_FALSE(fs::exists(work_.file("out.ibin")));
    EXPECT_FALSE(fs::exists(work_.file("out")));
}

}  // namespace
