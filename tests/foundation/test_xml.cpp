#include "foundation/xml.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xml_internal.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/cpu_time.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/temp_dir.h"

// Reads what the tests below measure.
class PXMLTestAccess {
public:
    static size_t attributeSlots(const PXML& doc) { return doc.attributes_.size(); }
};

namespace {

std::string chainText(const ErrorChain& err) {
    RefString text;
    errorToString(text, err);
    return text.str();
}

std::string messageOf(const ErrorChain& err) { return err.head() ? err.head()->message : ""; }

std::string written(const PXML& doc) {
    std::string out;
    doc.WriteToString(out);
    return out;
}

// XML files in a fresh temporary directory.
class XmlFile : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir_.file(name); }
    TempDir dir_{"xml_test"};
    const std::string root_ = dir_.path();
};

}  // namespace

// ---------------------------------------------------------------------------
// Parse errors: each input with every strictness flag set, unless stated.

TEST(XmlParse, ErrorMessagesNameOffsetsAndTags) {
    struct Case {
        const char* input;
        int32_t flags;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"<a>x</b>", 0x02, 1, "Closing tag (</b>) at byte 7 doesn't match last opening tag (<a>)"},
        {"<a>x</ab>", 0x02, 1, "Closing tag (</ab>) at byte 8 doesn't match last opening tag (<a>)"},
        {"<abc>x</ab>", 0x02, 1, "Closing tag (</ab>) at byte 10 doesn't match last opening tag (<abc>)"},
        {"<a b>", kXmlStrictAll, -1, "Invalid attrib name - length overrun (not possible?)"},
        {"<a b=x>", kXmlStrictAll, -2, "Missing opening quotation for attribute: b"},
        {"<a b='x>", kXmlStrictAll, -3, "Missing closing quotation for attribute: b"},
        {"<1a/>", 0x20, -1, "Invalid characters in tagname: 1a"},
        {"<a-b.c/><a@/>", 0x20, -1, "Invalid characters in tagname: a@"},
        {"<a x%y='1'/>", 0x40, -1, "Invalid attrib name - invalid characters: x%y"},
        {"<r/><s/>", 0x08, -1, "Multiple root tags: <r> and then <s/> at byte 5"},
        {"<r>", 0x10, 1, "Root tag (<r>) never closed"},
        {"<r><a>", 0x10, 1, "Root tag (<r>) never closed"},
        {"<r", 0x04, 1, "Reached EOF before closing root tag"},
        {"<r><a", 0x04, 1, "Reached EOF before closing tag <r>"},
        {"<r <a>", 0x01, 1, "Opening tag at byte 3 before root tag is closed"},
        {"<r><a <b>", 0x01, 1, "Opening tag at byte 6 before previous tag (<r>) is closed"},
        {"<>", kXmlStrictAll, -1, "Invalid tag name - no name or leading whitespace"},
        {"<!DOCTYPE r><r/>", kXmlStrictAll, -1, "Invalid characters in tagname: !DOCTYPE"},
        // A closing tag with no element open is an error at any strictness.
        {"<a>x</a></b>", 0, 1, "Closing tag (</b>) at byte 11 has no open element"},
        {"</b>", kXmlStrictAll, 1, "Closing tag (</b>) at byte 3 has no open element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        PXML doc;
        ErrorChain err;
        EXPECT_FALSE(doc.ParseBuffer(c.input, -1, c.flags, err));
        EXPECT_EQ(messageOf(err), c.message);
        EXPECT_EQ(getErrorCode(err), c.code);
    }
}

TEST(XmlParse, ErrorsInsideAnElementNameTheParent) {
    PXML doc;
    ErrorChain err;
    EXPECT_FALSE(doc.ParseBuffer("<r><ok/><a b=x/></r>", -1, kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Tag parent: r (0)");
    EXPECT_EQ(getErrorCode(err), -2);
    ASSERT_NE(err.head()->next, nullptr);
    EXPECT_STREQ(err.head()->next->message, "Missing opening quotation for attribute: b");
    // Tags completed before the error stay; the failed one is not added.
    EXPECT_EQ(doc.GetTagCount(), 2);
    EXPECT_TRUE(doc.GetAttributes(1).empty());
}

TEST(XmlParse, LenientWithoutFlags) {
    struct Case {
        const char* input;
        int32_t flags;
    };
    const Case cases[] = {
        {"<a>x</b>", kXmlStrictAll & ~0x02},
        {"<a><b>x</b></c>", kXmlStrictAll},  // the closing tag belongs to an element with a child
        {"<r/><s/>", kXmlStrictAll & ~0x08},
        {"<r>", kXmlStrictAll & ~0x10},
        {"<1a/>", kXmlStrictAll & ~0x20},
        {"", kXmlStrictAll},
        {"   \n", kXmlStrictAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        PXML doc;
        ErrorChain err;
        EXPECT_TRUE(doc.ParseBuffer(c.input, -1, c.flags, err)) << chainText(err);
    }
    // An empty view may have no buffer behind it at all.
    PXML doc;
    ErrorChain err;
    EXPECT_TRUE(doc.ParseBuffer(std::string_view(), -1, kXmlStrictAll, err)) << chainText(err);
    EXPECT_EQ(doc.GetTagCount(), 0);
}

TEST(XmlParse, TextsAttributesEntitiesCommentsAndDeclarations) {
    PXML doc;
    ErrorChain err;
    const char* input =
        "<?xml version=\"1.0\"?>\n<!-- header - with -- dashes -->\n"
        "<r>\n  <a> 1 &lt; 2 &amp;&amp; x </a>\n  <u>&unknown; &amp</u>\n"
        "  <q b=\"it's\" c='say \"hi\"' B = \"last\" d=\"&gt;&quot;&apos;\"/>\n"
        "  <p>dropped<!-- note -->kept</p>\n  outside text\n  <e></e>\n</r>\n";
    ASSERT_TRUE(doc.ParseBuffer(input, -1, kXmlStrictAll, err)) << chainText(err);
    ASSERT_EQ(doc.GetTagCount(), 6);
    EXPECT_STREQ(doc.GetName(0), "r");
    EXPECT_EQ(doc.GetText(0), nullptr);  // an element with children has no text
    EXPECT_STREQ(doc.GetText(1), "1 < 2 && x");
    EXPECT_EQ(doc.GetTag(1)->textLength, 10);
    EXPECT_STREQ(doc.GetText(2), "&unknown; &amp");
    EXPECT_STREQ(doc.GetText(3), "");
    EXPECT_STREQ(doc.GetAttribute(3, "b"), "last");  // last of the same name, ignoring case
    EXPECT_STREQ(doc.GetAttribute(3, "c"), "say \"hi\"");
    EXPECT_STREQ(doc.GetAttribute(3, "D"), ">\"'");
    EXPECT_EQ(doc.GetAttribute(3, "missing"), nullptr);
    EXPECT_EQ(doc.GetAttribute(-1, "b"), nullptr);
    EXPECT_EQ(doc.GetAttribute(doc.GetTagCount(), "b"), nullptr);
    EXPECT_STREQ(doc.GetText(4), "kept");
    EXPECT_STREQ(doc.GetText(5), "");
    EXPECT_EQ(doc.GetParent(5), 0);
}

TEST(XmlParse, InsertsAFragmentUnderAnExistingTagFromAStream) {
    PXML doc;
    ErrorChain err;
    ASSERT_TRUE(doc.ParseBuffer("<r><slot/></r>", -1, kXmlStrictAll, err));
    std::string fragment = "<item n='1'>one</item><item n='2'>two</item>";
    PBufStream stream;
    stream.SetBuffer(fragment.data(), static_cast<int32_t>(fragment.size()));
    ASSERT_TRUE(doc.ParseAndInsertStreamStrict(stream, 1, kXmlStrictAll & ~0x08, err)) << chainText(err);
    EXPECT_EQ(stream.IsOpen(), 0);  // closed after reading
    EXPECT_EQ(doc.FindChildPath(-1, "r/slot/item"), 2);
    EXPECT_EQ(doc.FindNextChild(1, "item", 2), 3);
    EXPECT_STREQ(doc.GetAttribute(3, "n"), "2");

    // Inside the slot, a closing tag may not climb above it.
    stream.SetBuffer(const_cast<char*>("</slot>"), 7);
    EXPECT_FALSE(doc.ParseAndInsertStreamStrict(stream, 1, kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Closing tag (</slot>) at byte 6 has no open element");
    err.reset();
    // An element left open inside the slot is reported under the slot's name.
    stream.SetBuffer(const_cast<char*>("<x>"), 3);
    EXPECT_FALSE(doc.ParseAndInsertStreamStrict(stream, 1, kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Root tag (<slot>) never closed");
    err.reset();
    EXPECT_FALSE(doc.ParseAndInsertStreamStrict(stream, 99, kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Trying to insert XML with non-existent parent tag");
    EXPECT_EQ(getErrorCode(err), 4);
}

TEST_F(XmlFile, ParseFileWrapsOpenAndParseErrors) {
    PXML doc;
    ErrorChain err;
    EXPECT_FALSE(doc.ParseFileStrict("", kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Empty file name");
    err.reset();
    const std::string missing = path("missing.xml");
    EXPECT_FALSE(doc.ParseFileStrict(missing.c_str(), kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Could not open file " + missing + " for parsing.");
    EXPECT_STREQ(err.head()->context, "ParseFileStrict");
    ASSERT_NE(err.head()->next, nullptr);
    EXPECT_EQ(err.head()->next->code, ENOENT);
    err.reset();

    const std::string bad = path("bad.xml");
    writeWholeFile(bad, "<r><a>x</b></r>");
    EXPECT_FALSE(doc.ParseFileStrict(bad.c_str(), kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Failed parsing XML file: " + bad);
    EXPECT_EQ(getErrorCode(err), 1);
    err.reset();

    const std::string empty = path("empty.xml");
    writeWholeFile(empty, "");
    EXPECT_TRUE(doc.ParseFileStrict(empty.c_str(), kXmlStrictAll, err)) << chainText(err);
    EXPECT_FALSE(doc.ParseFileStrict(root_.c_str(), kXmlStrictAll, err));
}

TEST_F(XmlFile, StreamOpenAndReadProblemsAreReported) {
    PXML doc;
    ErrorChain err;
    PFileStream missing;
    missing.SetParams(path("missing.xml").c_str(), kStreamAccessRead, 1, 0);
    EXPECT_FALSE(doc.ParseStreamStrict(missing, kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "The provided stream could not be opened");
    EXPECT_STREQ(err.head()->context, "ParseAndInsertStreamStrict");
    err.reset();

    // An open stream is read from where it stands, so part of the file is
    // missing; the stream is closed all the same.
    const std::string file = path("doc.xml");
    writeWholeFile(file, "<r>text</r>");
    PFileStream stream;
    ASSERT_TRUE(stream.OpenEx(file.c_str(), kStreamAccessRead, 1, 0, err));
    ASSERT_TRUE(stream.Seek(3, err));
    EXPECT_FALSE(doc.ParseStreamStrict(stream, kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Read data does not match file size (read: 8, file size: 11)");
    EXPECT_EQ(getErrorCode(err), 3);
    EXPECT_EQ(stream.IsOpen(), 0);
    EXPECT_EQ(doc.GetTagCount(), 0);
}

// ---------------------------------------------------------------------------
// Queries

TEST(XmlQuery, FindPathSkipsMissingComponentsAndContinuesOverSiblings) {
    PXML doc;
    ErrorChain err;
    ASSERT_TRUE(doc.ParseBuffer("<ZyndoGroupInstallation><ProductDesc><MajorVersion>3</MajorVersion>"
                                "<Fullname>Tool</Fullname></ProductDesc>"
                                "<R><Item>1</Item><Other/><Item>2</Item><Item>3</Item></R>"
                                "</ZyndoGroupInstallation>",
                                -1, kXmlStrictAll, err));
    EXPECT_EQ(doc.FindPath("ZyndoGroupInstallation/ProductDesc/MajorVersion"), 2);
    EXPECT_EQ(doc.FindPath("/ZyndoGroupInstallation/ProductDesc/MajorVersion"), 2);
    EXPECT_EQ(doc.FindPath("ZyndoGroupInstallation/Desc/ProductDesc/Fullname"), 3);
    EXPECT_EQ(doc.FindPath("ZyndoGroupInstallation/ProductDesc/"), -1);

    std::vector<int32_t> matched;
    EXPECT_EQ(doc.FindPath("ZyndoGroupInstallation/ProductDesc/Nothing", -1, &matched), -1);
    EXPECT_EQ(matched, (std::vector<int32_t>{0, 1}));

    std::vector<std::string> items;
    for (int32_t i = doc.FindPath("/ZyndoGroupInstallation/R/Item"); i >= 0;
         i = doc.FindPath("/ZyndoGroupInstallation/R/Item", i)) {
        items.push_back(doc.GetText(i));
    }
    EXPECT_EQ(items, (std::vector<std::string>{"1", "2", "3"}));

    // Continuing from an Item, a later sibling named like an earlier
    // component is descended into, and the Item inside it is the answer.
    PXML nested;
    ASSERT_TRUE(nested.ParseBuffer("<R><G><I>1</I><X/><G><I>2</I></G></G></R>", -1, kXmlStrictAll, err));
    EXPECT_EQ(nested.FindPath("R/G/I"), 2);
    EXPECT_EQ(nested.FindPath("R/G/I", 2), 5);
    EXPECT_EQ(nested.FindPath("R/G/I", 5), -1);
}

TEST(XmlQuery, ChildPathChildrenAndSubtree) {
    PXML doc;
    ErrorChain err;
    ASSERT_TRUE(doc.ParseBuffer("<R><B><C/></B><A/><B/></R>", -1, kXmlStrictAll, err));
    {
        // No A above B: the child walk fails, the lenient path finds B.
        PXML noA;
        ASSERT_TRUE(noA.ParseBuffer("<R><B/></R>", -1, kXmlStrictAll, err));
        EXPECT_EQ(noA.FindChildPath(-1, "R/A/B"), -1);
        EXPECT_EQ(noA.FindPath("R/A/B"), 1);
    }
    EXPECT_EQ(doc.FindChildPath(-1, "/R/B/C"), 2);
    EXPECT_EQ(doc.FindChildPath(0, "B/C/"), 2);
    EXPECT_EQ(doc.FindNextTag("B"), 1);
    EXPECT_EQ(doc.FindNextTag("B", 1), 4);
    EXPECT_EQ(doc.FindNextChild(0, "B", 1), 4);
    EXPECT_EQ(doc.FindNextChild(0, "C"), -1);

    std::vector<int32_t> list;
    doc.GetChildren(-1, list);
    EXPECT_EQ(list, (std::vector<int32_t>{0}));
    list.clear();
    doc.GetChildren(0, list);
    EXPECT_EQ(list, (std::vector<int32_t>{1, 3, 4}));
    list.clear();
    EXPECT_EQ(doc.VisitSubtree(0, 0, &list), 0);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    list.clear();
    doc.VisitSubtree(2, 0, &list);
    EXPECT_EQ(list, (std::vector<int32_t>{2}));

    struct StopAtA : PXML {
        int32_t OnVisit(int32_t, int32_t tag, int32_t userData, std::vector<int32_t>*) override {
            return std::string_view(GetName(tag)) == "A" ? userData : 0;
        }
    } stopper;
    ASSERT_TRUE(stopper.ParseBuffer("<R><B/><A/><C/></R>", -1, kXmlStrictAll, err));
    list.clear();
    EXPECT_EQ(stopper.VisitSubtree(0, 42, &list), 42);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 2}));
}

TEST(XmlQuery, DeepDocumentsNeitherOverflowNorFail) {
    // The parser refuses such depths (see NestingDeeperThanTheLimitIsRefused);
    // a document built in code can still reach them.
    const int depth = 100000;
    std::string deepPath = "d";
    for (int i = 1; i < depth; ++i) deepPath += "/d";
    PXML doc;
    ASSERT_EQ(doc.InsertPath(-1, deepPath, "x", 0), depth - 1);
    std::vector<int32_t> list;
    doc.VisitSubtree(0, 0, &list);
    EXPECT_EQ(list.size(), static_cast<size_t>(depth));

    // The writer walks without recursion too (its indent makes the text
    // grow with the square of the depth, so a smaller document does).
    PXML nested;
    std::string path = "d";
    for (int i = 1; i < 2000; ++i) path += "/d";
    ASSERT_EQ(nested.InsertPath(-1, path, "x", 0), 1999);
    std::string text = written(nested);
    EXPECT_EQ(text.substr(0, 8), "<d>\n <d>");
    EXPECT_NE(text.find(std::string(1999, ' ') + "<d>x</d>\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Building and writing

TEST(XmlWrite, LayoutEntitiesAndInsertPath) {
    PXML doc;
    int32_t c = doc.InsertPath(-1, "r/c", "a<b", 0);
    ASSERT_EQ(c, 1);
    EXPECT_EQ(doc.SetAttribute(c, "n", "x&y"), 0);
    EXPECT_EQ(doc.SetAttribute(99, "n", "x"), -1);
    EXPECT_EQ(written(doc), "<r>\n <c n=\"x&amp;y\">a&lt;b</c>\n</r>\n");

    // flags 0 reuses the last element, flags 1 appends a new one.
    EXPECT_EQ(doc.InsertPath(-1, "r/c", "again", 0), 1);
    int32_t first = doc.InsertPath(-1, "r/DefValues/Value", "1", 1);
    int32_t second = doc.InsertPath(-1, "r/DefValues/Value", "2", 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(doc.GetParent(first), doc.GetParent(second));
    doc.SetAttribute(first, "Name", "A");
    doc.SetAttribute(c, "N", "'q\"");  // keeps the attribute's own spelling
    doc.SetAttribute(c, "empty", nullptr);
    EXPECT_EQ(written(doc),
              "<r>\n"
              " <c n=\"&apos;q&quot;\" empty=\"\">again</c>\n"
              " <DefValues>\n"
              "  <Value Name=\"A\">1</Value>\n"
              "  <Value>2</Value>\n"
              " </DefValues>\n"
              "</r>\n");
    EXPECT_EQ(doc.InsertPath(99, "x", "y", 0), -1);
    EXPECT_EQ(doc.InsertPath(-1, "", "y", 0), -1);
}

TEST_F(XmlFile, RoundTripIsByteIdenticalAndReplacesTheFileWhole) {
    PXML doc;
    int32_t root = doc.InsertPath(-1, "ZyndoGroupInstallation", nullptr, 0);
    doc.SetAttribute(root, "Version", "2 > 1 & \"q\"");
    for (int i = 0; i < 5; ++i) {
        int32_t v = doc.InsertPath(root, "DefValues/Value", ("text <" + std::to_string(i) + "> 'x'").c_str(), 1);
        doc.SetAttribute(v, "Name", ("VAR_" + std::to_string(i)).c_str());
    }
    doc.InsertPath(root, "Empty", "", 0);
    const std::string file = path("config.xml");
    writeWholeFile(file, "old content");
    ErrorChain err;
    ASSERT_EQ(doc.WriteFile(file.c_str(), err), 0) << chainText(err);
    const std::string first = readWholeFile(file);
    EXPECT_EQ(first, written(doc));
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    PXML again;
    ASSERT_TRUE(again.ParseFileStrict(file.c_str(), kXmlStrictAll, err)) << chainText(err);
    EXPECT_EQ(written(again), first);
    EXPECT_STREQ(again.GetAttribute(0, "version"), "2 > 1 & \"q\"");

    // A failed write leaves the old file and no stray temporary behind.
    ASSERT_EQ(doc.WriteFile(path("no/such/dir.xml").c_str(), err), -1);
    EXPECT_FALSE(err.empty());
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(root_)) ++entries;
    EXPECT_EQ(entries, 1u);
}

// ---------------------------------------------------------------------------
// Review findings: modes of replaced files, names that cannot be written,
// costs that grew faster than the input.

TEST_F(XmlFile, WriteFileKeepsTheModeAndOwnerOfTheFileItReplaces) {
    PXML doc;
    doc.InsertPath(-1, "Answers/Password", "secret", 0);
    const std::string file = path("answers.xml");
    writeWholeFile(file, "<Answers></Answers>");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
    }
    ErrorChain err;
    ASSERT_EQ(doc.WriteFile(file.c_str(), err), 0) << chainText(err);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "an answers file may hold secrets";
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4321u);
    }
    EXPECT_EQ(readWholeFile(file), written(doc));

    // A new file gets 0644 whatever the umask.
    const mode_t oldMask = umask(077);
    ASSERT_EQ(doc.WriteFile(path("new.xml").c_str(), err), 0) << chainText(err);
    umask(oldMask);
    ASSERT_EQ(stat(path("new.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(XmlFile, WriteFileAnswersOneWhenTheWriteItselfFails) {
    PXML doc;
    int32_t root = doc.InsertPath(-1, "Big", nullptr, 0);
    for (int i = 0; i < 100; ++i) doc.InsertPath(root, "Item", "some text to make the file large", 1);
    const std::string file = path("big.xml");
    writeWholeFile(file, "<Old></Old>");
    // A file-size limit makes the write fail after the file was created.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ErrorChain err;
    const int32_t result = doc.WriteFile(file.c_str(), err);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(readWholeFile(file), "<Old></Old>") << "the old file stays as it was";
    ASSERT_EQ(doc.WriteFile(path("missing/x.xml").c_str(), err), -1) << "no file could be made";
}

TEST(XmlBuild, NamesThatCannotBeWrittenBackAreRefused) {
    const char* invalid[] = {"a b", "?", "!--", "a\tb", "1a", "-a", ".a", "x\"y", "a=b", "<a>", "a&b", "q?"};
    for (const char* name : invalid) {
        PXML doc;
        int32_t root = doc.InsertPath(-1, "Root", nullptr, 0);
        ErrorChain err;
        EXPECT_EQ(doc.InsertPath(root, std::string("Ok/") + name, "t", 0, &err), -1) << name;
        EXPECT_EQ(messageOf(err), std::string("Invalid tag name \"") + name + "\"") << name;
        EXPECT_EQ(doc.GetTagCount(), 1) << name << ": nothing is created for a refused path";
        ErrorChain attributeError;
        EXPECT_EQ(doc.SetAttribute(root, name, "v", &attributeError), -1) << name;
        EXPECT_EQ(messageOf(attributeError), std::string("Invalid attribute name \"") + name + "\"") << name;
        EXPECT_TRUE(doc.GetAttributes(root).empty()) << name;
    }
    // Valid names write a document that parses back to the same text.
    PXML doc;
    int32_t root = doc.InsertPath(-1, "Root", nullptr, 0);
    for (const char* name : {"a", "A_b", "x-1", "ns:tag", "n.v", "\xc3\xa9t\xc3\xa9"}) {
        ErrorChain err;
        int32_t tag = doc.InsertPath(root, name, "t", 1, &err);
        ASSERT_GE(tag, 0) << name << chainText(err);
        ASSERT_EQ(doc.SetAttribute(tag, name, "v", &err), 0) << name << chainText(err);
    }
    PXML again;
    ErrorChain err;
    ASSERT_TRUE(again.ParseBuffer(written(doc), -1, kXmlStrictAll, err)) << chainText(err);
    EXPECT_EQ(written(again), written(doc));
}

// Marked leaves go with their attributes; a marked tag with children stays;
// the tags after them keep their names, texts, attributes (also runs that
// SetAttribute moved out of order) and parents under their new positions,
// and the path queries see the new table. Over 64 tags, so the positions
// cross words of the removal marks.
TEST(XmlBuild, RemovedLeavesTakeTheirAttributesAndLeaveTheRestInPlace) {
    std::string xml = "<R><Set Name=\"s\">";
    for (int i = 0; i < 150; ++i) xml += "<F A=\"a" + std::to_string(i) + "\" B=\"b\">f" + std::to_string(i) + "</F>";
    xml += "</Set><Keep K=\"k\"><Inner I=\"i\">text</Inner></Keep><F A=\"last\">tail</F></R>";
    PXML doc;
    ErrorChain err;
    ASSERT_TRUE(doc.ParseBuffer(xml, -1, kXmlStrictAll, err));
    const int32_t set = doc.FindPath("R/Set");
    const int32_t keep = doc.FindPath("R/Keep");
    ASSERT_EQ(doc.FindPath("R/Keep/Inner"), keep + 1);  // builds the child index before the removal
    // Moves Keep's attributes behind the rest of the list.
    ASSERT_EQ(doc.SetAttribute(keep, "Added", "yes"), 0);
    const std::string_view firstText = doc.GetText(set + 1);

    std::vector<bool> marked(static_cast<size_t>(doc.GetTagCount()), false);
    for (int32_t i = set + 1; i < keep; ++i) marked[static_cast<size_t>(i)] = i % 3 != 0;  // two of every three F
    marked[static_cast<size_t>(keep)] = true;  // has a child: stays
    doc.RemoveLeaves(marked);

    std::vector<int32_t> children;
    doc.GetChildren(set, children);
    ASSERT_EQ(children.size(), 50u);
    for (size_t n = 0; n < children.size(); ++n) {
        const int32_t f = children[n];
        const std::string i = std::to_string(n * 3 + 1);  // F1, F4, F7...
        EXPECT_EQ(doc.GetParent(f), set);
        EXPECT_STREQ(doc.GetText(f), ("f" + i).c_str());
        EXPECT_STREQ(doc.GetAttribute(f, "A"), ("a" + i).c_str());
        EXPECT_EQ(doc.GetAttributes(f).size(), 2u);
    }
    const int32_t movedKeep = doc.FindPath("R/Keep");
    EXPECT_EQ(movedKeep, set + 51);
    EXPECT_EQ(doc.GetParent(movedKeep), 0);
    EXPECT_STREQ(doc.GetAttribute(movedKeep, "K"), "k");
    EXPECT_STREQ(doc.GetAttribute(movedKeep, "Added"), "yes");
    EXPECT_EQ(doc.FindChildPath(movedKeep, "Inner"), movedKeep + 1);
    EXPECT_EQ(doc.GetParent(movedKeep + 1), movedKeep);
    EXPECT_STREQ(doc.GetAttribute(movedKeep + 1, "I"), "i");
    EXPECT_EQ(doc.FindNextChild(0, "F"), movedKeep + 2);
    EXPECT_STREQ(doc.GetAttribute(movedKeep + 2, "A"), "last");
    EXPECT_EQ(doc.GetTagCount(), movedKeep + 3);
    // A text handed out before stays readable; the document still grows.
    EXPECT_EQ(firstText, "f0");
    ASSERT_EQ(doc.SetAttribute(movedKeep + 1, "More", "1"), 0);
    EXPECT_STREQ(doc.GetAttribute(movedKeep + 1, "I"), "i");
    EXPECT_STREQ(doc.GetAttribute(movedKeep + 2, "A"), "last");
    doc.ReleaseQueryIndex();  // built again by the next query
    EXPECT_EQ(doc.FindPath("R/Keep/Inner"), movedKeep + 1);
    EXPECT_GE(doc.InsertPath(movedKeep, "Inner2", "t2", 1), 0);
    EXPECT_EQ(doc.FindChildPath(movedKeep, "Inner2"), doc.GetTagCount() - 1);
    std::string written;
    doc.WriteToString(written);
    EXPECT_NE(written.find("<Inner I=\"i\" More=\"1\">text</Inner>"), std::string::npos) << written;

    // Nothing marked: nothing moves. A list shorter than the table marks
    // only what it covers.
    const int32_t count = doc.GetTagCount();
    doc.RemoveLeaves({});
    doc.RemoveLeaves(std::vector<bool>(3, true));  // R, Set and the first F: only the F is a leaf
    EXPECT_EQ(doc.GetTagCount(), count - 1);
}

TEST(XmlBuild, AlternatingAttributesKeepMemoryLinear) {
    PXML doc;
    int32_t a = doc.InsertPath(-1, "R/A", nullptr, 1);
    int32_t b = doc.InsertPath(-1, "R/B", nullptr, 1);
    constexpr int kEach = 8000;
    for (int i = 0; i < kEach; ++i) {
        const std::string name = "n" + std::to_string(i);
        ASSERT_EQ(doc.SetAttribute(a, name, "1"), 0);
        ASSERT_EQ(doc.SetAttribute(b, name, "2"), 0);
    }
    ASSERT_EQ(doc.GetAttributes(a).size(), size_t{kEach});
    ASSERT_EQ(doc.GetAttributes(b).size(), size_t{kEach});
    EXPECT_STREQ(doc.GetAttributes(a)[kEach - 1].name, "n7999");
    EXPECT_STREQ(doc.GetAttribute(b, "N0"), "2");
    EXPECT_LE(PXMLTestAccess::attributeSlots(doc), size_t{8} * 2 * kEach)
        << "the list grew faster than the attributes";
}


// Names and the values the parser meets again share their characters; what
// differs keeps its own, whatever the order.
TEST(XmlParse, RepeatedNamesAndValuesAreSharedNotChanged) {
    PXML doc;
    ErrorChain err;
    ASSERT_TRUE(doc.ParseBuffer("<R><FN Dest=\"d/1\" Alias=\"a\">x</FN><FN Dest=\"d/2\" Alias=\"b\">y</FN>"
                                "<FN Dest=\"d/1\" Alias=\"d/1\" X=\"&amp;\">z</FN><FN dest=\"\" Alias=\"\"/></R>",
                                -1, kXmlStrictAll, err))
        << chainText(err);
    const int32_t first = doc.FindNextTag("FN");
    const int32_t second = doc.FindNextTag("FN", first);
    const int32_t third = doc.FindNextTag("FN", second);
    const int32_t fourth = doc.FindNextTag("FN", third);
    ASSERT_GE(fourth, 0);
    EXPECT_EQ(doc.GetName(first), doc.GetName(third));
    EXPECT_EQ(doc.GetAttributes(first)[0].name, doc.GetAttributes(second)[0].name);
    EXPECT_NE(doc.GetAttributes(fourth)[0].name, doc.GetAttributes(first)[0].name);  // "dest": spelt otherwise
    EXPECT_STREQ(doc.GetAttributes(fourth)[0].name, "dest");
    EXPECT_EQ(doc.GetAttribute(first, "Dest"), doc.GetAttribute(third, "Dest"));
    EXPECT_EQ(doc.GetAttribute(third, "Alias"), doc.GetAttribute(third, "Dest"));
    const struct {
        int32_t tag;
        const char* name;
        const char* value;
    } kCases[] = {{first, "Dest", "d/1"},  {first, "Alias", "a"},  {second, "Dest", "d/2"}, {second, "Alias", "b"},
                  {third, "Dest", "d/1"},  {third, "Alias", "d/1"}, {third, "X", "&"},      {fourth, "Dest", ""},
                  {fourth, "Alias", ""}};
    for (const auto& c : kCases) EXPECT_STREQ(doc.GetAttribute(c.tag, c.name), c.value) << c.tag << " " << c.name;
    std::string text;
    doc.WriteToString(text);
    EXPECT_NE(text.find("<FN Dest=\"d/1\" Alias=\"d/1\" X=\"&amp;\">z</FN>"), std::string::npos) << text;

    // A value set later is a copy of its own: the shared one stays.
    ASSERT_EQ(doc.SetAttribute(third, "Dest", "e"), 0);
    EXPECT_STREQ(doc.GetAttribute(first, "Dest"), "d/1");
    EXPECT_STREQ(doc.GetAttribute(third, "Dest"), "e");
}

// A description of many listed files holds its characters and a small
// record per element: names once, a folder repeated by other files once
// (whether the files come folder by folder or take the folders in turns),
// and no unused room left at the end of its lists (it held about 190 bytes a
// file; a folder met again only after a few hundred other values was kept
// again about every other time, some 13 bytes a file more).
TEST(XmlParse, ManyListedFilesTakeLittleMemory) {
    constexpr int kFiles = 20000;
    struct Layout {
        const char* label;
        std::string (*folder)(int file);
    };
    const Layout layouts[] = {
        {"folder by folder", [](int i) { return "dir" + std::to_string(i / 50) + "/sub"; }},
        {"350 folders in turns",
         [](int i) { return "dir" + std::to_string(i % 50) + "/sub" + std::to_string(i % 7); }},
    };
    for (const Layout& layout : layouts) {
        std::string xml = "<R><FileSet Name=\"S\">";
        for (int i = 0; i < kFiles; ++i) {
            const std::string n = std::to_string(100000 + i);
            xml += "<FN Alias=\"f" + n + "\" Dest=\"[INSTALL_ROOT]/" + layout.folder(i) + "\">files/file" + n +
                   ".txt</FN>";
        }
        xml += "</FileSet></R>";
        const size_t before = heapInUse();
        const allocation_counter::Totals start = allocation_counter::now();
        auto doc = std::make_unique<PXML>();
        ErrorChain err;
        ASSERT_TRUE(doc->ParseBuffer(xml, -1, kXmlStrictAll, err)) << chainText(err);
        const int64_t asked = allocation_counter::since(start).bytes;
        const size_t after = heapInUse();
        ASSERT_EQ(doc->GetTagCount(), kFiles + 2);
        EXPECT_STREQ(doc->GetText(kFiles + 1), "files/file119999.txt");
        EXPECT_STREQ(doc->GetAttribute(kFiles + 1, "Dest"), ("[INSTALL_ROOT]/" + layout.folder(kFiles - 1)).c_str());
        // Held: a 20-byte tag, two 8-byte attributes, the alias and the text.
        const size_t perFile = (after > before ? after - before : 0) / kFiles;
        EXPECT_LE(perFile, 80u) << layout.label << ": bytes per listed file";
        // The lists are sized once, before the parse: grown by doubling and
        // trimmed after it, they made the parse ask for about 190 bytes a
        // file in all, the old storage held beside the new at each step.
        EXPECT_LE(asked / kFiles, 100) << layout.label << ": bytes asked for per listed file";
    }
}

TEST(XmlParse, LongTextsAndManyBlocksStayWhereTheyWereHandedOut) {
    // Texts larger than a block, texts that end a block exactly, and enough
    // small ones to need many blocks, parsed and added in turns: everything
    // handed out earlier still reads the same, at the same address.
    const std::string huge(300000, 'h');
    const std::string page(65536, 'p');
    const std::string value(70000, 'v');
    std::string xml = "<R><Big>" + huge + "</Big><Page>" + page + "</Page><A V=\"" + value + "\"></A>";
    for (int i = 0; i < 30000; ++i) xml += "<I N=\"n" + std::to_string(i) + "\">t" + std::to_string(i) + "</I>";
    xml += "<Empty/></R>";
    PXML doc;
    ErrorChain err;
    ASSERT_TRUE(doc.ParseBuffer(xml, -1, kXmlStrictAll, err)) << chainText(err);
    std::vector<std::pair<const char*, std::string>> handedOut;
    auto keep = [&](const char* text) {
        ASSERT_NE(text, nullptr);
        handedOut.emplace_back(text, text);
    };
    keep(doc.GetText(1));
    keep(doc.GetText(2));
    keep(doc.GetAttribute(3, "V"));
    for (int32_t i = 4; i < doc.GetTagCount(); i += 997) keep(doc.GetText(i)), keep(doc.GetAttribute(i, "N"));
    EXPECT_EQ(std::string(doc.GetText(1)), huge);
    EXPECT_EQ(std::string(doc.GetText(2)), page);
    EXPECT_EQ(doc.GetTag(2)->textLength, 65536);
    EXPECT_EQ(std::string(doc.GetAttribute(3, "V")), value);
    EXPECT_STREQ(doc.GetText(4 + 29999), "t29999");
    EXPECT_STREQ(doc.GetText(doc.GetTagCount() - 1), "");
    EXPECT_EQ(doc.GetText(0), nullptr);
    for (int i = 0; i < 200; ++i) {
        const int32_t added = doc.InsertPath(0, "More/M", (std::string(i * 700, 'm') + "!").c_str(), 1);
        ASSERT_GE(added, 0);
        ASSERT_EQ(doc.SetAttribute(added, "W", std::string(i * 500, 'w').c_str()), 0);
        keep(doc.GetText(added));
        keep(doc.GetAttribute(added, "W"));
    }
    ASSERT_TRUE(doc.ParseBuffer("<Late>" + huge + "</Late>", 0, kXmlStrictAll, err)) << chainText(err);
    keep(doc.GetText(doc.GetTagCount() - 1));
    // A replaced text leaves the old one readable.
    const char* before = doc.GetText(2);
    ASSERT_GE(doc.InsertPath(0, "Page", "new"), 0);
    EXPECT_STREQ(doc.GetText(2), "new");
    EXPECT_EQ(std::string(before), page);
    for (const auto& [pointer, text] : handedOut) EXPECT_EQ(std::string(pointer), text);
    std::string written;
    doc.WriteToString(written);
    PXML again;
    ASSERT_TRUE(again.ParseBuffer(written, -1, kXmlStrictAll, err)) << chainText(err);
    std::string rewritten;
    again.WriteToString(rewritten);
    EXPECT_EQ(rewritten, written);
}

// A text held by reference reads back through a reader as GetText and
// GetAttribute answer it, after the document is moved from and destroyed,
// across many blocks and texts larger than a page; where those answer null
// the reference is none.
TEST(XmlParse, TextsHeldByReferenceReadBackAfterTheDocumentIsGone) {
    const std::string huge(200000, 'h');
    std::string xml = "<R><Big>" + huge + "</Big>";
    for (int i = 0; i < 20000; ++i) xml += "<I N=\"n" + std::to_string(i) + "\">t" + std::to_string(i) + "</I>";
    xml += "</R>";
    std::vector<std::pair<PXMLTextRef, std::string>> held;
    PXMLTextReader reader;
    {
        PXML doc;
        ErrorChain err;
        ASSERT_TRUE(doc.ParseBuffer(xml, -1, kXmlStrictAll, err)) << chainText(err);
        ASSERT_EQ(doc.SetAttribute(2, "Bare", nullptr), 0);
        for (int32_t i = 1; i < doc.GetTagCount(); i += 7) {
            held.emplace_back(doc.GetTextRef(i), doc.GetText(i));
            if (i > 1) held.emplace_back(doc.GetAttributeRef(i, "n"), doc.GetAttribute(i, "n"));  // ignoring case
        }
        // Null answers: no text, no such attribute, a value-less attribute,
        // positions outside the table.
        EXPECT_EQ(doc.GetTextRef(0), kPXMLNoText);
        EXPECT_EQ(doc.GetAttributeRef(1, "N"), kPXMLNoText);
        EXPECT_EQ(doc.GetAttributeRef(2, "missing"), kPXMLNoText);
        EXPECT_EQ(doc.GetAttributeRef(2, "Bare"), kPXMLNoText);
        EXPECT_EQ(doc.GetTextRef(-1), kPXMLNoText);
        EXPECT_EQ(doc.GetTextRef(doc.GetTagCount()), kPXMLNoText);
        EXPECT_EQ(doc.GetAttributeRef(-1, "N"), kPXMLNoText);
        reader = doc.GetTextReader();
        PXML moved = std::move(doc);
        // Texts added after the reader was made do not move the earlier ones.
        for (int i = 0; i < 20; ++i) ASSERT_GE(moved.InsertPath(0, "More", huge.c_str(), 1), 0);
    }
    EXPECT_EQ(reader.text(kPXMLNoText), nullptr);
    ASSERT_EQ(held.front().second, huge);
    for (const auto& [ref, text] : held) {
        ASSERT_NE(reader.text(ref), nullptr);
        EXPECT_EQ(reader.text(ref), text);
    }
}

TEST(XmlParse, NestingDeeperThanTheLimitIsRefused) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<a>";
        for (int i = 0; i < depth; ++i) text += "</a>";
        return text;
    };
    PXML deepest;
    ErrorChain err;
    EXPECT_TRUE(deepest.ParseBuffer(nested(kXmlMaxDepth), -1, kXmlStrictAll, err)) << chainText(err);
    PXML tooDeep;
    EXPECT_FALSE(tooDeep.ParseBuffer(nested(100000), -1, kXmlStrictAll, err));
    EXPECT_EQ(messageOf(err), "Elements nested deeper than 4096 levels at byte 12288");
    // The levels above an insertion point count too.
    PXML host;
    ASSERT_TRUE(host.ParseBuffer(nested(kXmlMaxDepth - 1), -1, kXmlStrictAll, err));
    const int32_t innermost = host.GetTagCount() - 1;
    EXPECT_TRUE(host.ParseBuffer("<b></b>", innermost, kXmlStrictAll, err)) << chainText(err);
    EXPECT_FALSE(host.ParseBuffer("<c><d></d></c>", innermost, kXmlStrictAll, err));
}

TEST(XmlQuery, FindPathContinuationOverManySiblingsIsLinear) {
    // Walks `items` siblings with the continuation form of FindPath; gives
    // the processor time of the walk.
    auto walk = [](int items, PXML& doc, int32_t& last) {
        std::string text = "<R>";
        for (int i = 0; i < items; ++i) text += "<Item>" + std::to_string(i) + "</Item>";
        text += "<Other></Other></R>";
        ErrorChain err;
        EXPECT_TRUE(doc.ParseBuffer(text, -1, kXmlStrictAll, err)) << chainText(err);
        int visited = 0;
        bool inOrder = true;
        last = -1;
        const double seconds = cpu_time::bestOf(1, [&] {
            for (int32_t i = doc.FindPath("R/Item"); i >= 0; i = doc.FindPath("R/Item", i)) {
                inOrder = inOrder && i > last && std::stoi(doc.GetText(i)) == visited;
                last = i;
                ++visited;
            }
        });
        EXPECT_EQ(visited, items);
        EXPECT_TRUE(inOrder);
        return seconds;
    };
    constexpr int kItems = 100000;
    PXML small;
    PXML doc;
    int32_t last = -1;
    const double smallSeconds = walk(kItems / static_cast<int>(cpu_time::kGrowthFactor), small, last);
    const double largeSeconds = walk(kItems, doc, last);
    EXPECT_LT(cpu_time::ratio(largeSeconds, smallSeconds), cpu_time::kGrowthLimit)
        << "the continuation rescans the table: " << smallSeconds << " s, then " << largeSeconds << " s";
    // Tags added after the first query are found too.
    const int32_t added = doc.InsertPath(0, "Item", "new", 1);
    EXPECT_EQ(doc.FindPath("R/Item", last), added);
    EXPECT_EQ(doc.FindNextChild(0, "Other"), last + 1);
}

// ---------------------------------------------------------------------------
// Large streams, parsed as they are read

namespace {

// A description of `files` listed files (about 100 bytes each) with what
// the parser treats apart sprinkled over it: entities, declarations,
// comments holding tags, single quotes, self-closed tags; then a text and a
// comment longer than a piece of the reading, and a few tags after them.
std::string bigDescription(int files) {
    std::string xml = "<?xml version=\"1.0\"?>\n<R>\n <!-- files <FN> of the set -->\n <FileSet Name=\"S\">\n";
    for (int i = 0; i < files; ++i) {
        const std::string n = std::to_string(100000 + i);
        if (i % 997 == 0) {
            xml += "  <?step " + n + "?><!-- <FN Alias=\"x\"> -- -->\n  <FN Alias='a&amp;" + n +
                   "' Dest=\"[INSTALL_ROOT]/x &lt; y\">  t &amp; &gt;u " + n + " </FN><Mark/>\n";
            continue;
        }
        xml += "  <FN Alias=\"f" + n + "\" Dest=\"[INSTALL_ROOT]/dir" + std::to_string(i % 50) + "/sub" +
               std::to_string(i % 7) + "\">files/file" + n + ".txt</FN>\n";
    }
    xml += " </FileSet>\n <Long>" + std::string(1536 * 1024, 'l') + " &amp; end</Long>\n <!--" +
           std::string(1200 * 1024, 'c') + "-->\n <Tail A=\"1\"/><Tail>last</Tail>\n</R>\n";
    return xml;
}

// Every tag, text and attribute of `b` equals that of `a`.
void expectSameDocument(const PXML& a, const PXML& b) {
    ASSERT_EQ(a.GetTagCount(), b.GetTagCount());
    for (int32_t i = 0; i < a.GetTagCount(); ++i) {
        const PXMLTag x = *a.GetTag(i), y = *b.GetTag(i);
        ASSERT_STREQ(x.name, y.name) << "tag " << i;
        ASSERT_EQ(x.parent, y.parent) << "tag " << i;
        ASSERT_EQ(x.text == nullptr, y.text == nullptr) << "tag " << i;
        if (x.text) {
            ASSERT_STREQ(x.text, y.text) << "tag " << i;
        }
        const PXMLAttributeList xs = a.GetAttributes(i), ys = b.GetAttributes(i);
        ASSERT_EQ(xs.size(), ys.size()) << "tag " << i;
        for (size_t k = 0; k < xs.size(); ++k) {
            ASSERT_STREQ(xs[k].name, ys[k].name) << "tag " << i;
            ASSERT_STREQ(xs[k].value, ys[k].value) << "tag " << i;
        }
    }
}

// The most of the text's room a parse in pieces had resident at once, as
// the kernel tells (mincore), seen at each release and at the end.
size_t peakResidentText = 0;
size_t textRoom = 0;
void measureResidentText(const void* mapping, size_t length) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    ASSERT_EQ(::mincore(const_cast<void*>(mapping), length, resident.data()), 0);
    const size_t pages = static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) {
        return (r & 1) != 0;
    }));
    peakResidentText = std::max(peakResidentText, pages * page);
    textRoom = length;
}

// A stream over memory that can be made to fail: its reads after
// `failAfter` bytes of the second pass fail (or find the end there), or it
// cannot seek back.
class FlakyStream : public PBufStream {
public:
    explicit FlakyStream(std::string text) : text_(std::move(text)) {
        SetReadOnlyBuffer(text_.data(), static_cast<int32_t>(text_.size()));
    }
    enum class Fault { kNone, kReadFails, kEndsEarly, kSeekFails };
    Fault fault = Fault::kNone;
    int64_t failAfter = 0;
    int32_t pass = 0;

    bool Seek(int64_t position, ErrorChain& err) override {
        ++pass;
        if (fault == Fault::kSeekFails) {
            makeError(err, "Seek", 29, "seek refused");
            return false;
        }
        return PBufStream::Seek(position, err);
    }
    bool Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) override {
        if (pass > 0 && fault != Fault::kNone && Tell() + length > failAfter) {
            if (fault == Fault::kReadFails) {
                makeError(err, "Read", 5, "device gone");
                return false;
            }
            if (fault == Fault::kEndsEarly) length = static_cast<int32_t>(std::max<int64_t>(0, failAfter - Tell()));
        }
        return PBufStream::Read(buffer, length, n, err);
    }

private:
    std::string text_;
};

}  // namespace

// A description of many megabytes read from a file gives the document a
// parse of its text in memory gives, while never more than a few pieces of
// its text are resident and none of it is copied to the heap.
TEST_F(XmlFile, LargeFileIsParsedAsItIsReadIntoTheSameDocument) {
    const std::string xml = bigDescription(100000);
    ASSERT_GT(xml.size(), size_t{10} << 20);
    const std::string file = path("big.xml");
    writeWholeFile(file, xml);

    PXML inMemory;
    ErrorChain err;
    allocation_counter::Totals start = allocation_counter::now();
    ASSERT_TRUE(inMemory.ParseBuffer(xml, -1, kXmlStrictAll, err)) << chainText(err);
    const int64_t bufferAsked = allocation_counter::since(start).bytes;

    PXML fromFile;
    peakResidentText = textRoom = 0;
    xmlPieceTextObserver = measureResidentText;
    start = allocation_counter::now();
    const bool parsed = fromFile.ParseFileStrict(file.c_str(), kXmlStrictAll, err);
    const int64_t fileAsked = allocation_counter::since(start).bytes;
    xmlPieceTextObserver = nullptr;
    ASSERT_TRUE(parsed) << chainText(err);

    expectSameDocument(inMemory, fromFile);
    EXPECT_EQ(written(fromFile), written(inMemory));
    EXPECT_EQ(std::string(fromFile.GetText(fromFile.FindPath("R/Long"))).size(), 1536u * 1024 + 6);
    // The text's room held the file; of it, the part the parser had passed
    // was given back as it went: about a piece behind the parser and what
    // was read ahead of it (twice the long text, at its end).
    EXPECT_EQ(textRoom, xml.size());
    EXPECT_LE(peakResidentText, size_t{5} << 20) << "bytes of a " << xml.size() << "-byte text resident at once";
    EXPECT_GT(peakResidentText, 0u);
    // The heap saw the document and no copy of the text.
    EXPECT_LE(fileAsked, bufferAsked + (int64_t{256} << 10)) << "bytes asked for, from a buffer " << bufferAsked;
}

// An error past the pages already given back reads as it would from the
// whole text in memory, offsets and tag names alike; so does a text cut
// short by a NUL, and a document nested under a tag of one already built.
TEST_F(XmlFile, LateErrorsInALargeFileReadAsInMemory) {
    std::string prefix = "<R>";
    for (int i = 0; prefix.size() < (size_t{3} << 20); ++i) {
        prefix += "<FN Alias=\"f" + std::to_string(i) + "\" Dest=\"d\">file" + std::to_string(i) + "</FN>\n";
    }
    const struct {
        const char* label;
        std::string tail;
    } cases[] = {
        {"closing tag of another name", "<a>x</b></R>"},
        {"'<' inside a tag", "<a <b></R>"},
        {"forbidden character in a name", "<a@/></R>"},
        {"attribute without opening quote", "<a b=x/></R>"},
        {"attribute without closing quote", "<a b='x/></R>"},
        {"end inside a tag", "<a><b"},
        {"root never closed", "<a>text</a>"},
        {"second root", "</R><S/>"},
        {"closing tag with nothing open", "</R></S>"},
        {"unclosed comment", "<!-- <a>"},
        {"text cut by a NUL", std::string("<a>x</a>\0</R>", 13)},
        {"well formed", "<a b='1'>&lt;x&gt;</a></R>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string xml = prefix + c.tail;
        const std::string file = path("late.xml");
        writeWholeFile(file, xml);
        PXML inMemory, fromFile;
        ErrorChain memoryErr, fileErr;
        const bool memoryParsed = inMemory.ParseBuffer(xml, -1, kXmlStrictAll, memoryErr);
        PFileStream stream;
        stream.SetParams(file.c_str(), kStreamAccessRead, 1, 0);
        const bool fileParsed = fromFile.ParseStreamStrict(stream, kXmlStrictAll, fileErr);
        EXPECT_EQ(fileParsed, memoryParsed);
        EXPECT_EQ(chainText(fileErr), chainText(memoryErr));
        EXPECT_EQ(getErrorCode(fileErr), getErrorCode(memoryErr));
        expectSameDocument(inMemory, fromFile);
    }
    // Under an existing tag, as an answers file's fragment would go.
    const std::string fragment = "<Set>" + prefix.substr(3) + "<a>x</a></Set>";
    PXML inMemory, fromStream;
    ErrorChain err;
    ASSERT_TRUE(inMemory.ParseBuffer("<Top><Slot/></Top>", -1, kXmlStrictAll, err));
    ASSERT_TRUE(fromStream.ParseBuffer("<Top><Slot/></Top>", -1, kXmlStrictAll, err));
    ASSERT_TRUE(inMemory.ParseBuffer(fragment, 1, kXmlStrictAll, err)) << chainText(err);
    FlakyStream stream(fragment);
    ASSERT_TRUE(fromStream.ParseAndInsertStreamStrict(stream, 1, kXmlStrictAll, err)) << chainText(err);
    expectSameDocument(inMemory, fromStream);
}

// A text handed over in memory parses as ParseBuffer parses it, errors and
// offsets alike, and the pages the parser has passed are given back: at the
// end little more than the last piece is resident.
TEST(XmlParse, HandedOverTextIsGivenBackAsTheParsePassesIt) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const auto residentBytes = [page](const char* text, size_t size) {
        const uintptr_t first = (reinterpret_cast<uintptr_t>(text) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(text) + size) & ~(page - 1);
        std::vector<unsigned char> resident((end - first) / page);
        EXPECT_EQ(::mincore(reinterpret_cast<void*>(first), end - first, resident.data()), 0);
        return page * static_cast<size_t>(std::count_if(resident.begin(), resident.end(),
                                                         [](unsigned char r) { return (r & 1) != 0; }));
    };
    const std::string big = bigDescription(100000);
    std::string prefix = "<R>";
    for (int i = 0; prefix.size() < (size_t{3} << 20); ++i) prefix += "<F A=\"" + std::to_string(i) + "\">f</F>\n";
    const struct {
        const char* label;
        std::string xml;
    } cases[] = {
        {"large description", big},
        {"closing tag of another name late", prefix + "<a>x</b></R>"},
        {"end inside a tag late", prefix + "<a><b"},
        {"text cut by a NUL late", prefix + std::string("<a>x</a></R>\0<b>", 16)},
        {"small", "<R><a b='1'>&lt;x&gt;</a></R>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PXML inMemory, handed;
        ErrorChain memoryErr, handedErr;
        const bool memoryParsed = inMemory.ParseBuffer(c.xml, -1, kXmlStrictAll, memoryErr);
        const size_t size = c.xml.size();
        const std::unique_ptr<char[]> text(new char[size]);
        std::memcpy(text.get(), c.xml.data(), size);
        const bool handedParsed = handed.ParseBufferAndRelease(text.get(), size, -1, kXmlStrictAll, handedErr);
        EXPECT_EQ(handedParsed, memoryParsed);
        EXPECT_EQ(chainText(handedErr), chainText(memoryErr));
        expectSameDocument(inMemory, handed);
        if (size > (size_t{4} << 20)) {
            EXPECT_LE(residentBytes(text.get(), size), size_t{3} << 20) << "of " << size << " bytes";
        }
    }
}

// A large stream that fails, or changes, between its two readings reports
// the read's error and keeps none of what the parse added.
TEST(XmlParse, LargeStreamFailingDuringTheParseLeavesTheDocumentAsItWas) {
    std::string xml = "<R>";
    for (int i = 0; xml.size() < (size_t{3} << 20); ++i) xml += "<FN Alias=\"f" + std::to_string(i) + "\">x</FN>";
    xml += "</R>";
    const struct {
        FlakyStream::Fault fault;
        int32_t code;
        const char* message;  // for a short read, followed by the stream's size and ")"
    } cases[] = {
        {FlakyStream::Fault::kReadFails, -1, "Error occurred while reading the input stream: [Read] 5: device gone"},
        {FlakyStream::Fault::kEndsEarly, 3, "Read data does not match file size (read: 2097152, file size: "},
        {FlakyStream::Fault::kSeekFails, -1, "Error occurred while reading the input stream: [Seek] 29: seek refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (const bool nested : {false, true}) {
            PXML doc;
            ErrorChain err;
            if (nested) {
                ASSERT_TRUE(doc.ParseBuffer("<Top><Slot/></Top>", -1, kXmlStrictAll, err));
            }
            ASSERT_EQ(doc.FindChildPath(-1, "Top/Slot"), nested ? 1 : -1);  // builds the child index
            const std::string text = nested ? "<Set>" + xml + "</Set>" : xml;
            FlakyStream stream(text);
            stream.fault = c.fault;
            stream.failAfter = int64_t{2} << 20;
            EXPECT_FALSE(doc.ParseAndInsertStreamStrict(stream, nested ? 1 : -1, kXmlStrictAll, err));
            const std::string expected = c.fault == FlakyStream::Fault::kEndsEarly
                                             ? c.message + std::to_string(text.size()) + ")"
                                             : c.message;
            EXPECT_EQ(messageOf(err), expected);
            EXPECT_EQ(getErrorCode(err), c.code);
            EXPECT_EQ(stream.IsOpen(), 0);
            EXPECT_EQ(doc.GetTagCount(), nested ? 2 : 0);
            EXPECT_EQ(doc.FindChildPath(-1, "Top/Slot/Set"), -1);
            EXPECT_EQ(doc.FindChildPath(-1, "Top/Slot"), nested ? 1 : -1);
        }
    }
}
