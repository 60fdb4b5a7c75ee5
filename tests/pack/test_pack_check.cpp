// zyndo-pack check: each planted mistake of a small description is found on
// its line; the samples are clean; the command's exit status says which.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/pack/lib/description_check.h"

namespace {

namespace fs = std::filesystem;

// Kept as a std::string because runProgram takes it as the program and checkCpuSeconds needs its
// c_str() for both the path and argv[0] of execl.
const std::string kPack = ZYNDO_PACK;

// A clean description; line numbers below count from its first line. The
// planted mistakes replace one marked line.
const char* const kClean[] = {
    "<ZyndoGroupInstallation>",                                                                   // 1
    " <ProductDesc><Fullname>Checked</Fullname></ProductDesc>",                                  // 2
    " <Installation>",                                                                           // 3
    "  <Uninstall>",                                                                             // 4
    "   <InstallLogFile>/var/log/checked.log</InstallLogFile>",                                   // 5
    "   <UninstallCmd>[INSTALL_DIR]/uninstall</UninstallCmd>",                                   // 6
    "  </Uninstall>",                                                                            // 7
    " </Installation>",                                                                          // 8
    " <DefValues><Value Name=\"INSTALL_DIR\" DataType=\"value\">/opt/checked</Value></DefValues>", // 9
    " <FileSet Name=\"Main\">",                                                                  // 10
    "  <FN Alias=\"prog\" Dest=\"[INSTALL_DIR]/bin\">files/prog</FN>",                          // 11
    " </FileSet>",                                                                               // 12
    " <Dialogs>",                                                                                // 13
    "  <Welcome Special=\"Busy\">",                                                              // 14
    "   <Field Type=\"EditBox\" Label=\"Name\" Condition=\"'[INSTALL_DIR]' != ''\">INSTALL_DIR</Field>",  // 15
    "  </Welcome>",                                                                              // 16
    " </Dialogs>",                                                                               // 17
    "</ZyndoGroupInstallation>",                                                                 // 18
};

// Joins the findings one per line for the failure messages, so a failed expectation shows what the
// check did report. No findings give an empty text.
std::string describe(const std::vector<DescriptionFinding>& findings) {
    std::string text;
    for (const DescriptionFinding& finding : findings) text += formatFinding(finding) + "\n";
    return text;
}

// Each test gets its own fixture and so its own work_ directory. Within one test, repeated calls
// of check() rewrite the same tree, and the last call decides what the directory holds when the
// command is run on it afterwards.
class PackCheck : public ::testing::Test {
protected:
    // The clean description with line `line` replaced by `text` ("" leaves
    // the line out); files/prog is in the tree.
    std::vector<DescriptionFinding> check(int line, const std::string& text) {
        // Lines are numbered from 1 to match the numbers beside kClean, hence kClean[i - 1]. A
        // `line` of 0 matches none of them and gives the description unchanged, which is how the
        // tests ask for the clean one.
        std::string xml;
        for (int i = 1; i <= static_cast<int>(std::size(kClean)); ++i) {
            if (i != line) {
                xml += std::string(kClean[i - 1]) + "\n";
            } else if (!text.empty()) {
                xml += text + "\n";
            }
        }
        // This succeeds when the directory is already there, which matters because the planted
        // mistakes call check() many times on one tree.
        fs::create_directories(work_.file("files"));
        // The only listed file that exists. files/program and files/other, which some of the
        // planted mistakes name, are therefore absent from the tree.
        writeWholeFile(work_.file("files/prog"), "#!/bin/sh\n");
        writeWholeFile(work_.file("zyndo_install.xml"), xml);
        // The check is given the directory, not the description: it finds zyndo_install.xml in it
        // and resolves the FN paths against it.
        return checkProductTree(work_.path());
    }

    TempDir work_{"zyndo-check"};
};

// The baseline for the planted mistakes: if the clean description had findings of its own, a match
// in the next test might not come from the planted line.
TEST_F(PackCheck, TheCleanDescriptionHasNoFindings) {
    const std::vector<DescriptionFinding> findings = check(0, "");
    EXPECT_TRUE(findings.empty()) << describe(findings);
}

TEST_F(PackCheck, FindsEachPlantedMistakeOnItsLine) {
    struct Case {
        const char* label;
        int line;          // the line replaced
        const char* text;  // its new text
        int reported;      // the line the finding names (0: none)
        const char* message;
    };
    const Case cases[] = {
        {"XML error", 11, "  <FN Alias=\"prog Dest=\"x\">files/prog</FN>", 11, "XML error"},
        {"misspelt element", 2, " <ProductDescription><Fullname>Checked</Fullname></ProductDescription>", 2,
         "unknown element <ProductDescription>"},
        {"misnamed root", 1, "<ZyndoInstallation>", 1, "the root element is <ZyndoInstallation>"},
        {"unknown attribute", 11, "  <FN Alias=\"prog\" Dst=\"/opt\">files/prog</FN>", 11,
         "unknown attribute Dst on <FN>"},
        {"XML error with an offset", 11, "  <FN Alias=\"prog\" Dest=\"/opt\" <files/prog</FN>", 11,
         "XML error: Opening tag on line 11"},
        {"closing tag of another element", 12, " </FileSets>", 12,
         "closing tag </FileSets> does not match <FileSet> opened on line 10"},
        {"file missing from the tree", 11, "  <FN Alias=\"prog\" Dest=\"/opt\">files/program</FN>", 11,
         "\"files/program\" is not in the tree"},
        {"file outside the tree", 11, "  <FN Alias=\"prog\" Dest=\"/opt\">../prog</FN>", 11, "leads outside the tree"},
        {"absolute file path", 11, "  <FN Alias=\"prog\" Dest=\"/opt\">/etc/passwd</FN>", 11,
         "full paths are not allowed"},
        {"condition that does not parse", 15,
         "   <Field Type=\"EditBox\" Condition=\"'[INSTALL_DIR]' == \">INSTALL_DIR</Field>", 15,
         "is not a valid condition"},
        {"condition with an ignored end", 15,
         "   <Field Type=\"EditBox\" Condition=\"[INSTALL_DIR] == 1 && 2\">INSTALL_DIR</Field>", 15,
         "which is ignored"},
        {"unclosed variable reference", 6, "   <UninstallCmd>[INSTALL_DIR/uninstall</UninstallCmd>", 6,
         "variable reference \"[INSTALL_DIR/uninstall\" in the text of <UninstallCmd> is not closed"},
        {"field of unknown type", 15, "   <Field Type=\"Editbox2\" Label=\"Name\">INSTALL_DIR</Field>", 15,
         "field of unknown type \"Editbox2\""},
        {"dialog of unknown kind", 14, "  <Welcome Special=\"Busy;Finnish\">", 14,
         "dialog <Welcome> of unknown kind \"Finnish\""},
        {"unknown static element in a dialog", 15, "   <Txt>Hello</Txt>", 15, "unknown element <Txt>"},
        {"condition with an unclosed parenthesis", 15,
         "   <Field Type=\"EditBox\" Condition=\"('[INSTALL_DIR]' != '', 1 == 1\">INSTALL_DIR</Field>", 15,
         "a '(' is not closed"},
        {"condition with an unclosed quote", 15,
         "   <Field Type=\"EditBox\" Condition=\"'[INSTALL_DIR]' != 'x\">INSTALL_DIR</Field>", 15,
         "a quoted text is not closed"},
        {"alias listed twice for different files", 12,
         "  <FN Alias=\"prog\" Dest=\"/opt\">files/other</FN>\n </FileSet>", 12,
         "the alias \"prog\" is listed again for \"files/other\" (line 11 lists it for \"files/prog\")"},
        {"message without its kind", 16,
         "   <Trigger Type=\"ShowMessage\" EvaluateOn=\"End\" Value=\"Port\">Bad port</Trigger>\n  </Welcome>", 16,
         "the ShowMessage trigger does nothing: it needs Variable"},
        {"message with a reference", 16,
         "   <Trigger Type=\"ShowMessage\" EvaluateOn=\"End\" Variable=\"ERROR\" Value=\"Port\">[PORT] is bad"
         "</Trigger>\n  </Welcome>",
         16, "references such as [NAME] are not expanded"},
        {"message while loading", 9,
         " <DefValues><Value Name=\"INSTALL_DIR\" DataType=\"value\">/opt/checked</Value>"
         "<Trigger Type=\"ShowMessage\" Variable=\"ERROR\" Value=\"T\">text</Trigger></DefValues>",
         9, "the ShowMessage trigger is dropped in <DefValues>"},
        {"trigger that never runs", 16,
         "   <Trigger Type=\"VarChange\" Variable=\"X\" Value=\"1\"/>\n  </Welcome>", 16,
         "its EvaluateOn names no evaluation point"},
        {"trigger outside a dialog", 13, " <Trigger Type=\"VarChange\" EvaluateOn=\"Start\" Variable=\"X\" Value=\"1\"/>\n <Dialogs>",
         13, "a <Trigger> under <ZyndoGroupInstallation> is never run"},
        {"run actions that do not exist", 16,
         "   <Trigger Type=\"RunActions\" EvaluateOn=\"End\" Value=\"Setup\"/>\n  </Welcome>", 16,
         "runs nothing: the description has no <Setup> run actions"},
        {"button that runs nothing", 16,
         "   <Button x=\"1\" y=\"1\" Action=\"Run:Setup\">Go</Button>\n  </Welcome>", 16,
         "the button action \"Run:Setup\" runs nothing"},
        {"no action log", 5, "", 0, "no action log is set"},
        {"empty uninstall command", 6, "   <UninstallCmd></UninstallCmd>", 6, "no uninstall command is set"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, since all of them fail at the same expectation.
        SCOPED_TRACE(c.label);
        const std::vector<DescriptionFinding> findings = check(c.line, c.text);
        bool found = false;
        for (const DescriptionFinding& finding : findings) {
            // Line and message must match in the same finding; the right message on another line
            // does not count. Further findings are tolerated, because one mistake can bring
            // several: the second FN entry for files/other, for example, also names a file that is
            // not in the tree.
            found = found || (finding.line == c.reported && finding.message.find(c.message) != std::string::npos);
        }
        EXPECT_TRUE(found) << "expected line " << c.reported << ": " << c.message << "\ngot:\n" << describe(findings);
    }
}

// Every product tree under samples/ (components included) is clean.
TEST_F(PackCheck, SamplesAreClean) {
    int trees = 0;
    for (const auto& entry : fs::recursive_directory_iterator(std::string(ZYNDO_SOURCE_DIR) + "/samples")) {
        // Each description marks the root of a tree, so trees nested inside other trees are
        // checked on their own as well.
        if (entry.path().filename() != "zyndo_install.xml") continue;
        ++trees;
        const std::string root = entry.path().parent_path().string();
        const std::vector<DescriptionFinding> findings = checkProductTree(root);
        EXPECT_TRUE(findings.empty()) << root << ":\n" << describe(findings);
    }
    // Without a lower bound the test would pass when the walk finds no descriptions at all, for
    // instance after the samples are moved or renamed.
    EXPECT_GE(trees, 3);
}

// Every complete description of the makers' reference (docs/*.md) is clean
// too, with the files its FN entries name put in place.
TEST_F(PackCheck, DocsDescriptionsAreClean) {
    int descriptions = 0;
    for (const auto& page : fs::directory_iterator(std::string(ZYNDO_SOURCE_DIR) + "/docs")) {
        if (page.path().extension() != ".md") continue;
        const std::string text = readWholeFile(page.path().string());
        // The root element has to follow the opening fence directly, so fragments that show only a
        // part of a description are passed over.
        for (size_t at = text.find("```xml\n<ZyndoGroupInstallation>"); at != std::string::npos;
             at = text.find("```xml\n<ZyndoGroupInstallation>", at + 1)) {
            // Skips the fence line: three backquotes, "xml" and the newline are 7 characters, so
            // `begin` is at the '<' of the root element.
            const size_t begin = at + 7;
            // The description runs up to the closing fence. Were there none, the length would be a
            // huge number, and substr would take the rest of the page.
            const std::string description = text.substr(begin, text.find("```", begin) - begin);
            // A tree of its own for each description (doc0, doc1 and so on, counted across pages),
            // so that files put in place for one cannot hide a missing file in another.
            const std::string tree = work_.file("doc" + std::to_string(descriptions++));
            fs::create_directories(tree);
            writeWholeFile(tree + "/zyndo_install.xml", description);
            // The space after FN keeps longer element names that begin with FN from matching.
            for (size_t fn = description.find("<FN "); fn != std::string::npos; fn = description.find("<FN ", fn + 1)) {
                // The path is the text between the end of the opening tag and the next '<': an
                // entry with the text files/prog gives "files/prog".
                const size_t from = description.find('>', fn) + 1;
                const std::string listed = description.substr(from, description.find('<', from) - from);
                // A listed path can have directories of its own, which must exist before the file
                // is written.
                fs::create_directories(fs::path(tree + "/" + listed).parent_path());
                writeWholeFile(tree + "/" + listed, "x\n");
            }
            const std::vector<DescriptionFinding> findings = checkProductTree(tree);
            EXPECT_TRUE(findings.empty()) << page.path().filename() << ":\n" << describe(findings);
        }
    }
    // Guards against a change of fence style or directory that would leave nothing to check.
    EXPECT_GE(descriptions, 3);
}

// The command prints "file:line: message" and exits 1 with findings, 0
// clean, 2 without a tree.
TEST_F(PackCheck, CommandExitStatus) {
    (void)check(2, " <ProductDescription/>");
    // Runs on the tree that the check() call above left in work_, whose second line is the
    // misspelt element.
    ProcessResult result = runProgram(kPack, {"check", work_.path()});
    EXPECT_EQ(result.status, 1);
    // The path is printed as it was given on the command line, followed by the line number, so the
    // expected text can be built from work_.path().
    EXPECT_NE(result.out.find(work_.path() + "/zyndo_install.xml:2: unknown element <ProductDescription>"),
              std::string::npos)
        << result.out;
    (void)check(0, "");
    // The same directory again, now holding the clean description: only the content of the file
    // makes the status change from 1 to 0.
    result = runProgram(kPack, {"check", work_.path()});
    EXPECT_EQ(result.status, 0) << result.out;
    result = runProgram(kPack, {"check"});
    EXPECT_EQ(result.status, 2);
}

// The CPU time (user and system) that `zyndo-pack check TREE` takes, from
// the kernel's account of the child; -1 when it did not exit normally.
double checkCpuSeconds(const std::string& tree) {
    // A plain fork and wait4 instead of runProgram, because wait4 also returns the resource usage
    // of this one child.
    const pid_t child = ::fork();
    if (child == 0) {
        // The findings are discarded: the "unknown" shape yields a great many, and only the time
        // matters here.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(kPack.c_str(), kPack.c_str(), "check", tree.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // Status 1 is accepted along with 0, since a shaped description may well have findings.
    // Anything above means that no check was made: 2 is the usage error and 127 a failed execl. A
    // child ended by a signal is rejected by WIFEXITED.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    // Seconds and microseconds are added separately and need no carry: 0.7 s user and 0.6 s system
    // give 0 + 1300000 / 1e6 = 1.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Descriptions of three shapes at n units: many small sections with
// conditions and references, elements nested n deep, and many unknown
// elements at the top (each once looked up in the whole text).
std::string shapedDescription(const std::string& shape, int n) {
    std::string xml = "<ZyndoGroupInstallation>\n";
    for (int i = 0; i < n; ++i) {
        if (shape == "wide") {
            xml += " <DefValues><Value Name=\"V" + std::to_string(i) +
                   "\" DataType=\"value\" Condition=\"('[A]' == 'x'; [B] > 2)\">[C]</Value></DefValues>\n";
        } else if (shape == "deep") {
            // Only opens the element; the matching closing tags are added after the loop, which
            // leaves the elements nested n deep.
            xml += "<G>";
        } else {
            // The number makes each name different, so a result remembered for one name is of no
            // use for the next.
            xml += " <Unknown" + std::to_string(i) + ">text</Unknown" + std::to_string(i) + ">\n";
        }
    }
    if (shape == "deep") {
        for (int i = 0; i < n; ++i) xml += "</G>";
    }
    // The newline comes first because the "deep" shape puts all its tags on one line without
    // ending it.
    return xml + "\n</ZyndoGroupInstallation>\n";
}

// The check grows linearly: 16 times the description costs far less than
// the 256 times a quadratic pass would (the margin allows a loaded machine
// and the start-up that the small run is mostly made of).
TEST_F(PackCheck, TimeGrowsLinearlyWithTheDescription) {
    struct Shape {
        const char* name;
        int units;  // at 1x; 16x is 16 times as many
    };
    // At 16x these become 48000 sections, 200000 levels and 96000 elements. The deep shape also
    // tests the stack: a crash there makes checkCpuSeconds return -1.
    for (const Shape& shape : {Shape{"wide", 3000}, Shape{"deep", 12500}, Shape{"unknown", 6000}}) {
        SCOPED_TRACE(shape.name);
        double seconds[2] = {};
        for (int scale : {0, 1}) {
            const std::string tree = work_.file(std::string(shape.name) + std::to_string(scale));
            fs::create_directories(tree);
            writeWholeFile(tree + "/zyndo_install.xml", shapedDescription(shape.name, shape.units * (scale ? 16 : 1)));
            seconds[scale] = checkCpuSeconds(tree);
            // Must stop the test here: a -1 from the large run would satisfy the comparison below.
            ASSERT_GE(seconds[scale], 0) << "the check did not finish";
        }
        // The factor lies between linear (16) and quadratic (256) growth. With 0.05 s at 1x the
        // limit is 3.2 s, where a linear check needs about 0.8 s and a quadratic one about 12.8 s.
        // The floor of 0.01 s keeps a small run too short to measure well from making the limit
        // tiny: it is 0.64 s at the least.
        EXPECT_LT(seconds[1], 64 * std::max(seconds[0], 0.01)) << seconds[0] << " s at 1x, " << seconds[1] << " s at 16x";
    }
}

}  // namespace
