// The examples of the reference for product makers (docs/*.md) hold: every
// complete description loads, the answers file replaces its default, and
// every line of the `conditions` and `expand` blocks gives what it says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/descinfo_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks the examples of the documentation pages by running them through runDescinfo. docBlocks
// cuts the pages into fenced blocks, and the word after an opening fence decides which test takes
// a block: `xml` goes to the first test, which writes descriptions to disk and loads them,
// `conditions` and `expand` go to the second, which compares the printed results. Blocks in other
// languages are passed over, and each test fails if it found no example of its kind, so an empty
// match cannot pass unnoticed.
struct Block {
    std::string file;
    std::string language;
    std::string text;
};

// The fenced blocks of every page under docs/.
std::vector<Block> docBlocks() {
    std::vector<Block> blocks;
    // The iterator does not enter subdirectories and gives the pages in no fixed order, so no test
    // may rely on which block comes first.
    for (const auto& entry : fs::directory_iterator(std::string(ZYNDO_SOURCE_DIR) + "/docs")) {
        if (entry.path().extension() != ".md") continue;
        std::istringstream in(readWholeFile(entry.path().string()));
        std::string line;
        // Points into `blocks`, which push_back may move. A push happens only while this is null,
        // and the pointer is taken afresh right after it. Being declared per page, it also ends an
        // unclosed block with its page.
        Block* open = nullptr;
        while (std::getline(in, line)) {
            if (line.rfind("```", 0) == 0) {
                if (open != nullptr) {
                    open = nullptr;
                } else {
                    // The whole rest of the fence line is the language: "xml" after the three
                    // backticks, "" for a bare fence.
                    blocks.push_back({entry.path().filename().string(), line.substr(3), ""});
                    open = &blocks.back();
                }
            } else if (open != nullptr) {
                open->text += line + "\n";
            }
        }
    }
    return blocks;
}

// The texts of the elements `tag` (with attributes) in `xml`, each with the
// value of its attribute `attribute` ("" when it has none).
std::vector<std::pair<std::string, std::string>> elementTexts(const std::string& xml, const std::string& tag,
                                                              const std::string& attribute) {
    std::vector<std::pair<std::string, std::string>> found;
    // The blank after the tag name keeps a search for FN from matching a longer name, and passes
    // over elements that have no attributes.
    const std::string open = "<" + tag + " ", close = "</" + tag + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const size_t end = xml.find('>', at);
        const size_t closing = xml.find(close, end);
        if (end == std::string::npos || closing == std::string::npos) break;
        const std::string head = xml.substr(at, end - at);
        std::string value;
        const size_t name = head.find(" " + attribute + "=\"");
        if (name != std::string::npos) {
            // Skips the blank, the name, the equals sign and the quote. In `<FN Alias="t"` the
            // match is at 3, so the value starts at 3 + 5 + 3 = 11 and runs to the quote at 12.
            const size_t from = name + attribute.size() + 3;
            value = head.substr(from, head.find('"', from) - from);
        }
        // The text is taken raw: entities are not decoded.
        found.emplace_back(value, xml.substr(end + 1, closing - end - 1));
    }
    return found;
}

// A directory tree for a description: the description and an empty file for
// every payload path its FN entries name.
void writeTree(const std::string& tree, const std::string& description) {
    fs::create_directories(tree);
    writeWholeFile(tree + "/zyndo_install.xml", description);
    for (const auto& [alias, path] : elementTexts(description, "FN", "Alias")) {
        const std::string file = tree + "/" + path;
        // Directories that exist already are left as they are, so several entries may share one.
        fs::create_directories(fs::path(file).parent_path());
        writeWholeFile(file, "x\n");
    }
}

TEST(DocsExamples, DescriptionsLoadAndAnswersFilesApply) {
    TempDir work("zyndo-docs");
    int descriptions = 0;
    std::string firstTree;
    std::vector<std::string> answers;
    for (const Block& block : docBlocks()) {
        if (block.language != "xml") continue;
        // Answers are set aside until the loop has ended, because a page with answers may come
        // before the first description.
        if (block.text.rfind("<DefValues>", 0) == 0) {
            answers.push_back(block.text);
            continue;
        }
        // Other XML blocks are fragments, which do not load on their own.
        if (block.text.rfind("<ZyndoGroupInstallation>", 0) != 0) continue;
        // The counter gives every description a tree of its own (tree0, tree1, ...), so no payload
        // file of one is found by another.
        const std::string tree = work.file("tree" + std::to_string(descriptions++));
        writeTree(tree, block.text);
        if (firstTree.empty()) firstTree = tree;
        for (const char* command : {"load", "dialogs"}) {
            const DescinfoRun run = runDescinfo({"--fileTree", tree, command});
            EXPECT_EQ(run.status, 0) << block.file << ": " << command << "\n" << run.err << block.text;
        }
    }
    // Stops here when there was no description, since `firstTree` would then be empty and the
    // answers would have nothing to load against.
    ASSERT_GT(descriptions, 0) << "no complete description in docs/";
    for (const std::string& text : answers) {
        const std::string file = work.file("config.xml");
        writeWholeFile(file, text);
        // All answers blocks run against the first description found, so the names they set have
        // to show up in its output.
        const DescinfoRun run = runDescinfo({"--fileTree", firstTree, "--configFile", file, "load"});
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& [name, valueText] : elementTexts(text, "Value", "Name")) {
            // For the name DIR and the text /opt, the output must hold `[DIR] = "/opt"`.
            const std::string shown = "[" + name + "] = \"" + valueText + "\"";
            EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
        }
    }
}

TEST(DocsExamples, ConditionAndExpansionLinesGiveTheirResults) {
    int lines = 0;
    for (const Block& block : docBlocks()) {
        const bool conditions = block.language == "conditions";
        if (!conditions && block.language != "expand") continue;
        std::vector<std::string> arguments;
        std::string expected;
        std::istringstream in(block.text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("set ", 0) == 0) {
                // Settings go to the front, before the commands, wherever they stand in the block.
                // They thus hold for all its lines, and the last one written comes first.
                arguments.insert(arguments.begin(), {"--set", line.substr(4)});
                continue;
            }
            // Searching from the end lets the expression itself contain an arrow. A line without
            // one, a blank line too, fails the test.
            const size_t arrow = line.rfind(" => ");
            ASSERT_NE(arrow, std::string::npos) << block.file << ": " << line;
            arguments.push_back(conditions ? "cond" : "expand");
            arguments.push_back(line.substr(0, arrow));
            // The arrow with its blanks is 4 characters: `[A] == 1 => 1` passes `[A] == 1` on and
            // expects the line "1".
            expected += line.substr(arrow + 4) + "\n";
            ++lines;
        }
        const DescinfoRun run = runDescinfo(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        // One run covers the whole block, so its entire output must match, in the order of the
        // lines and with nothing extra.
        EXPECT_EQ(run.out, expected) << block.file << "\n" << block.text;
    }
    EXPECT_GT(lines, 0) << "no example lines in docs/";
}

}  // namespace
