// The file-set reader: records, their fields and the zip attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "installer/core/file_sets.h"
#include "installer/payload/decompress_manager.h"
#include "tests/core/installer_double.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/payload_writer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime answers this; GCC ships no header for it.
#endif

namespace {

TEST(FileSets, ZipVarValues) {
    struct Case {
        const char* label;
        const char* attributes;
        const char* error;  // null: success
        int zipSkip;
        int installSkip;
        int pairs;
    };
    const Case cases[] = {
        {"nothing", "Name=\"S\"", nullptr, 0, 0, 0},
        {"two pairs", "ZipPathVar=\"A\" ZipPathValue=\"a\" ZipPathVar=\"B\" ZipPathValue=\"b\"", nullptr, 0, 0, 2},
        {"zip skip first ends the walk", "ZipSkip=\"1\" ZipPathVar=\"A\"", nullptr, 1, 0, 0},
        {"zip skip after a pair empties it", "ZipPathVar=\"A\" ZipPathValue=\"a\" ZipSkip=\"1\"", nullptr, 1, 0, 0},
        {"var without value after it", "ZipPathVar=\"A\" ZipSkip=\"1\"",
         "ZipPathVar (A) does not have a corresponding ZipPathValue exactly after it", 0, 0, 0},
        {"var last", "ZipPathVar=\"A\"", "ZipPathVar (A) does not have a corresponding ZipPathValue exactly after it", 0,
         0, 0},
        {"install skip True", "InstallSkip=\"True\"", "InstallSkip attribute must be either \"0\" or \"1\", not \"True\"",
         0, 0, 0},
        {"install skip with zip skip 0", "InstallSkip=\"1\" ZipSkip=\"0\"", nullptr, 0, 1, 0},
        {"zip skip 2", "zipskip=\"2\"", "ZipSkip attribute must be either \"0\" or \"1\", not \"2\"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        PXML document;
        ErrorChain err;
        ASSERT_TRUE(document.ParseBuffer(std::string("<FileSet ") + c.attributes + "/>", -1, kXmlStrictAll, err))
            << c.label;
        DynArray<RefStringPair> pairs;
        uint8_t zipSkip = 9, installSkip = 9;
        getZipVarValues(err, document, 0, pairs, zipSkip, installSkip);
        if (c.error != nullptr) {
            ASSERT_TRUE(err) << c.label;
            EXPECT_STREQ(err.head()->message, c.error) << c.label;
            EXPECT_STREQ(err.head()->context, "getZipVarValues");
            continue;
        }
        ASSERT_FALSE(err) << c.label << ": " << err.head()->message;
        EXPECT_EQ(zipSkip, c.zipSkip) << c.label;
        EXPECT_EQ(installSkip, c.installSkip) << c.label;
        EXPECT_EQ(pairs.count(), c.pairs) << c.label;
    }
}

class FileSetReaderTest : public ::testing::Test {
protected:
    // Loads `xml` as the description of a tree that holds no payload files,
    // and reads its file sets when `readSets`.
    void load(const std::string& xml, bool withPayload = true, bool readSets = true) {
        writeWholeFile(dir_.file("zyndo_install.xml"), xml);
        ErrorChain err;
        if (withPayload) {
            installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
            ASSERT_FALSE(err);
        } else {
            ASSERT_TRUE(installer_.description.ParseFileStrict(dir_.file("zyndo_install.xml").c_str(), 0, err));
            installer_.initFlags = kInitNoPayload;
        }
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, nullptr, err));
        if (readSets) {
            EXPECT_EQ(installer_.readFileSets(), 0);
        }
    }

    TempDir dir_;
    InstallerDouble installer_{1};
};

TEST_F(FileSetReaderTest, RecordFields) {
    const std::string longName(250, 'n');
    load("<R><FileSet Name=\"" + longName + "\" Desc=\"d\" Condition=\"[X] == 1\">"
         "<FN>dir/sub:name</FN>"
         "<FN Alias=\"t\" StripExeExt=\"1\" OkIfMissing=\"\" ExpandVarsInFile=\"0\" Log=\"None;Uninstall\">a\\b\\tool</FN>"
         "<FN Alias=\"e\" Executable=\"1\" StripExeExt=\"0\" Condition=\"[Y] == 2\" Dest=\"[D]\">exe</FN>"
         "<FN Alias=\"empty\"/>"
         "</FileSet><FileSet Desc=\"no name\"><FN Alias=\"skipped\">x</FN></FileSet>"
         "<FileSet Name=\"bad\" InstallSkip=\"yes\"><FN Alias=\"gone\">x</FN></FileSet></R>",
         false);
    ASSERT_EQ(installer_.fileSets.count(), 1);
    EXPECT_EQ(std::string(installer_.fileSets[0].name), std::string(198, 'n'));
    EXPECT_STREQ(installer_.fileSets[0].desc, "d");
    EXPECT_STREQ(installer_.fileSets[0].condition, "[X] == 1");
    // Reverse document order; an empty FN still has a (empty) text.
    ASSERT_EQ(installer_.files.count(), 4);
    EXPECT_STREQ(installer_.files[0].alias, "empty");
    EXPECT_STREQ(installer_.files[0].fileName, "");
    const FileRecord& exe = installer_.files[1];
    EXPECT_STREQ(exe.alias, "e");
    EXPECT_EQ(exe.executable, 1);
    EXPECT_EQ(exe.stripExeExt, 0);
    EXPECT_STREQ(exe.condition, "[Y] == 2");
    EXPECT_STREQ(exe.dest, "[D]");
    const FileRecord& tool = installer_.files[2];
    EXPECT_STREQ(tool.fileName, "tool");
    EXPECT_EQ(tool.stripExeExt, 0);  // StripExeExt without Executable
    EXPECT_EQ(tool.okIfMissing, 1);
    EXPECT_EQ(tool.expandVarsInFile, 1);
    EXPECT_EQ(tool.logFlags, 0);
    const FileRecord& derived = installer_.files[3];
    EXPECT_STREQ(derived.alias, "dirsubname");
    EXPECT_STREQ(derived.fileName, "sub:name");
    EXPECT_EQ(derived.logFlags, 0x1);
    // No payload: no file information, every size 0.
    for (const FileRecord& file : installer_.files) EXPECT_EQ(file.size, 0);
}

// Attribute names in any case; of two with one name, the later one counts.
TEST_F(FileSetReaderTest, AttributesInAnyCaseAndTheLaterOfTwo) {
    load("<R><FileSet Name=\"S\"><FN alias=\"first\" ALIAS=\"m\" dest=\"a\" DEST=\"b\" executable=\"\" "
         "STRIPEXEEXT=\"0\" stripexeext=\"1\" backupexisting=\"0\" expandvarsinfile=\"\" okifmissing=\"\" "
         "condition=\"[X] == 1\" log=\"None\">m.exe</FN><FN Alias=\"plain\">p</FN></FileSet></R>",
         false);
    ASSERT_EQ(installer_.files.count(), 2);
    const FileRecord& plain = installer_.files[0];
    EXPECT_STREQ(plain.dest, "");
    EXPECT_EQ(plain.executable + plain.backupExisting + plain.expandVarsInFile + plain.okIfMissing, 0);
    EXPECT_EQ(plain.logFlags, 0x1);
    const FileRecord& file = installer_.files[1];
    EXPECT_STREQ(file.alias, "m");
    EXPECT_STREQ(file.dest, "b");
    EXPECT_STREQ(file.condition, "[X] == 1");
    EXPECT_EQ(file.executable, 1);
    EXPECT_EQ(file.stripExeExt, 1);
    EXPECT_EQ(file.backupExisting, 1);
    EXPECT_EQ(file.expandVarsInFile, 1);
    EXPECT_EQ(file.okIfMissing, 1);
    EXPECT_EQ(file.logFlags, 0);
}

// Once read, a file's element leaves the description when its record holds
// every reference it makes to a variable; the rest of the description stays
// as it was, and what read the elements reads the records.
TEST_F(FileSetReaderTest, RecordsStandForTheirElements) {
    const std::string longCondition = "[C] == 1 && " + std::string(500, 'x');
    load("<R><FileSet Name=\"S\">"
         "<FN Alias=\"a\" Dest=\"[D]\" Condition=\"[C] == 1\" Log=\"None\">dir/a</FN>"
         "<FN Alias=\"b\" Dest=\"[D]\" Log=\"[L]\">b</FN>"
         "<FN Alias=\"c\" Dest=\"[D]\">[P]/c</FN>"
         "<FN Alias=\"d\" Dest=\"[D]\" Condition=\"" + longCondition + "\">d</FN>"
         "<FN Dest=\"[D]/derived\">e/f</FN>"
         "</FileSet><FileSet><FN Alias=\"unnamed\">x</FN></FileSet>"
         "<Other Key=\"v\"><Child>t</Child></Other></R>",
         false);
    ASSERT_EQ(installer_.files.count(), 5);
    std::vector<std::string> left;
    for (int32_t fn = installer_.description.FindNextTag("FN"); fn >= 0;
         fn = installer_.description.FindNextTag("FN", fn)) {
        left.push_back(installer_.description.GetAttribute(fn, "Alias"));
    }
    EXPECT_EQ(left, (std::vector<std::string>{"b", "c", "d", "unnamed"}));
    const int32_t set = installer_.description.FindPath("R/FileSet");
    EXPECT_EQ(installer_.description.GetParent(set + 1), set);
    EXPECT_STREQ(installer_.description.GetText(installer_.description.FindPath("R/Other/Child")), "t");
    EXPECT_STREQ(installer_.description.GetAttribute(installer_.description.FindPath("R/Other"), "Key"), "v");
    // The records point at the texts they did before.
    EXPECT_STREQ(installer_.files[4].alias, "a");
    EXPECT_STREQ(installer_.files[4].condition, "[C] == 1");
    EXPECT_STREQ(installer_.files[0].alias, "ef");

    installer_.variables.setValue("D", "/opt/p");
    char destination[100];
    ASSERT_EQ(installer_.getFileDestination("a", destination, sizeof destination), 0);
    EXPECT_STREQ(destination, "/opt/p/a");
    ASSERT_EQ(installer_.getFileDestination("c", destination, sizeof destination), 0);
    EXPECT_STREQ(destination, "/opt/p/c");
    ASSERT_EQ(installer_.getFileDestination("ef", destination, sizeof destination), 0);
    EXPECT_STREQ(destination, "/opt/p/derived/f");
    EXPECT_EQ(installer_.getFileDestination("unnamed", destination, sizeof destination), -1);  // no record
}

// Of two files of one alias, the destination is the first one's in the
// description: sets in order, and a set's files in order.
TEST_F(FileSetReaderTest, DestinationOfTheFirstFileOfAnAlias) {
    load("<R><FileSet Name=\"S\"><FN Alias=\"x\" Dest=\"/one\">a</FN><FN Alias=\"x\" Dest=\"/two\">b</FN></FileSet>"
         "<FileSet Name=\"T\"><FN Alias=\"x\" Dest=\"/three\">c</FN><FN Alias=\"y\">d</FN></FileSet></R>",
         false);
    char destination[100];
    ASSERT_EQ(installer_.getFileDestination("x", destination, sizeof destination), 0);
    EXPECT_STREQ(destination, "/one/a");
    EXPECT_EQ(installer_.getFileDestination("y", destination, sizeof destination), -1);  // no Dest
}

TEST_F(FileSetReaderTest, OverlongPathsAreRefusedNotCut) {
    const std::string longDest(1559, 'd');
    const std::string longAlias(259, 'a');
    const std::string longName(259, 'n');
    load("<R><FileSet Name=\"S\">"
         "<FN Alias=\"ok\" Dest=\"" + std::string(1558, 'd') + "\">ok</FN>"
         "<FN Alias=\"dest\" Dest=\"" + longDest + "\">x</FN>"
         "<FN Alias=\"" + longAlias + "\">x</FN>"
         "<FN Alias=\"name\">dir/" + longName + "</FN>"
         "<FN>" + longAlias + "</FN>"
         "</FileSet></R>",
         false);
    ASSERT_EQ(installer_.files.count(), 1);
    EXPECT_STREQ(installer_.files[0].alias, "ok");
    EXPECT_EQ(std::strlen(installer_.files[0].dest), 1558u);
}

TEST_F(FileSetReaderTest, SizesFromThePayloadAndMissingFiles) {
    writeWholeFile(dir_.file("big.txt"), std::string(1000, 'b'));
    load("<R><FileSet Name=\"S\"><FN Alias=\"big\">big.txt</FN><FN Alias=\"gone\" OkIfMissing=\"1\">gone.txt</FN>"
         "</FileSet></R>",
         true, false);
    ErrorChain err;
    installer_.initFileManagerFull(err, nullptr);
    installer_.readFileSets();
    ASSERT_EQ(installer_.files.count(), 2);
    EXPECT_STREQ(installer_.files[0].alias, "gone");
    EXPECT_EQ(installer_.files[0].size, 0);  // kept with size 0
    EXPECT_EQ(installer_.files[1].size, 1000);
}

// The records point at the description's own texts, read from a directory
// tree whose parsed description the installer took over; only what the
// description does not hold as it is (a derived alias, a condition over its
// limit) is kept beside it. A copy of the records, kept after the originals
// are gone, reads the same texts.
TEST_F(FileSetReaderTest, RecordTextsPointIntoTheDescription) {
    struct Case {
        const char* label;
        std::string element;  // one FN element
        std::string dest;
        std::string alias;
        std::string fileName;
        std::string condition;
        bool aliasInDescription;
        bool conditionInDescription;
    };
    const std::string longCondition = "[X] == '" + std::string(600, 'c') + "'";
    const std::string fullCondition = "[X] == '" + std::string(501, 'c') + "'";  // 510 characters
    const std::string longPath = "d/" + std::string(257, 'n');
    const Case cases[] = {
        {"alias given", "<FN Alias=\"a1\" Dest=\"[D]/x\" Condition=\"[X] == 1\">dir/f1.txt</FN>", "[D]/x", "a1",
         "f1.txt", "[X] == 1", true, true},
        {"alias derived", "<FN Dest=\"[D]\">dir/sub:name.txt</FN>", "[D]", "dirsubname.txt", "sub:name.txt", "", false,
         true},
        {"derived alias at its limit", "<FN>" + longPath + "</FN>", "", "d" + std::string(257, 'n'),
         std::string(257, 'n'), "", false, true},
        {"condition cut", "<FN Alias=\"c\" Condition=\"" + longCondition + "\">c.txt</FN>", "", "c", "c.txt",
         longCondition.substr(0, 510), true, false},
        {"condition at its limit", "<FN Alias=\"l\" Condition=\"" + fullCondition + "\">l.txt</FN>", "", "l", "l.txt",
         fullCondition, true, true},
        {"entities", "<FN Alias=\"e&amp;1\" Dest=\"[D]/&lt;x&gt;\">a\\b&amp;c</FN>", "[D]/<x>", "e&1", "b&c", "",
         true, true},
        {"empty element", "<FN Alias=\"empty\"/>", "", "empty", "", "", true, true},
    };
    std::string xml = "<R><FileSet Name=\"S\">";
    for (const Case& c : cases) xml += c.element;
    load(xml + "</FileSet></R>", true, false);
    const PXML& description = installer_.description;
    const int32_t count = static_cast<int32_t>(std::size(cases));
    // The texts of each FN element as the description handed them out
    // before the file sets were read: they stay in place after its records
    // took the place of the element.
    struct ElementTexts {
        std::vector<const char*> values;
        const char* text;
    };
    std::vector<ElementTexts> elements;
    for (int32_t element = description.FindNextTag("FN"); element >= 0;
         element = description.FindNextTag("FN", element)) {
        ElementTexts texts{{}, description.GetText(element)};
        for (const PXMLAttribute& attribute : description.GetAttributes(element)) texts.values.push_back(attribute.value);
        elements.push_back(texts);
    }
    ASSERT_EQ(installer_.readFileSets(), 0);
    ASSERT_EQ(installer_.files.count(), count);
    ASSERT_EQ(elements.size(), static_cast<size_t>(count));

    // Whether `text` lies in the document's own characters for FN element `element`.
    const auto inElement = [&](const char* text, int32_t element) {
        const ElementTexts& own = elements[static_cast<size_t>(element)];
        for (const char* value : own.values)
            if (text == value) return true;
        return own.text != nullptr && text >= own.text && text <= own.text + std::strlen(own.text);
    };
    const auto check = [&](const FileList& files, const char* when) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t element = i;
            const Case& c = cases[i];
            // Reverse document order.
            const FileRecord& file = files[count - 1 - i];
            EXPECT_EQ(std::string(file.dest), c.dest) << c.label << when;
            EXPECT_EQ(std::string(file.alias), c.alias) << c.label << when;
            EXPECT_EQ(std::string(file.fileName), c.fileName) << c.label << when;
            EXPECT_EQ(std::string(file.condition), c.condition) << c.label << when;
            // An empty text may be any "": only the others are placed.
            EXPECT_TRUE(c.dest.empty() || inElement(file.dest, element)) << c.label;
            EXPECT_TRUE(c.fileName.empty() || inElement(file.fileName, element)) << c.label;
            EXPECT_EQ(inElement(file.alias, element), c.aliasInDescription) << c.label;
            EXPECT_TRUE(c.condition.empty() || inElement(file.condition, element) == c.conditionInDescription)
                << c.label;
        }
    };
    check(installer_.files, "");
    const FileList copy = installer_.files;
    installer_.files.destroy();
    check(copy, " (copied)");
}

// Read from a payload image, the records of the files the description names
// take the description's alias and file name where they are equal, and give
// back their copies; a derived alias (no text of the description), another
// name and a record the description does not name keep their own. Sizes and
// contents come out the same.
TEST_F(FileSetReaderTest, ImageRecordsTakeTheDescriptionsTexts) {
    const std::string xml =
        "<R><FileSet Name=\"S\"><FN Alias=\"a\" Dest=\"[D]\">dir/a.txt</FN><FN Alias=\"b\">b.bin</FN>"
        "<FN>c.txt</FN></FileSet></R>";
    struct Case {
        const char* alias;
        std::string name;
        std::string content;
        int32_t element;  // the FN element's place among them; -1: none
        bool aliasShared;
        bool nameShared;
    };
    const Case cases[] = {
        {"a", "a.txt", "content a", 0, true, true},
        {"b", "other.bin", std::string(300, 'b'), 1, true, false},
        {"c.txt", "c.txt", "content c", 2, false, false},
        {"extra", "extra.txt", "not listed", -1, false, false},
    };
    ImageSpec plan;
    plan.early = BlobSpec{};
    plan.early->records.push_back(fileRecord("install.xml", xml));
    plan.main = BlobSpec{};
    for (const Case& c : cases) {
        RecordSpec record = fileRecord(c.alias, c.content);
        record.name = c.name;
        plan.main->records.push_back(record);
    }
    const std::string image = dir_.file("payload.ibin");
    writePayloadFile(image, buildPayloadImage(plan));
    ErrorChain err;
    installer_.initFileManager(err, image.c_str(), 0, 0, kInitAppendedPayload, nullptr);
    ASSERT_FALSE(err) << formatErrorLines(err, 2);
    installer_.initFileManagerFull(err, nullptr);
    ASSERT_FALSE(err) << formatErrorLines(err, 2);
    ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, nullptr, err));
    // The texts of the FN elements as the description handed them out before
    // the file sets were read (the file records then take the elements'
    // place; the texts stay where they are).
    const PXML& description = installer_.description;
    struct ElementTexts {
        const char* alias;
        std::vector<const char*> values;
        const char* text;
    };
    std::vector<ElementTexts> elements;
    for (int32_t element = description.FindNextTag("FN"); element >= 0; element = description.FindNextTag("FN", element)) {
        ElementTexts texts{description.GetAttribute(element, "Alias"), {}, description.GetText(element)};
        for (const PXMLAttribute& attribute : description.GetAttributes(element)) texts.values.push_back(attribute.value);
        elements.push_back(texts);
    }
    ASSERT_EQ(elements.size(), 3u);
    ASSERT_EQ(installer_.readFileSets(), 0);

    const auto* manager = dynamic_cast<const DecompressManager*>(installer_.fileManager);
    ASSERT_NE(manager, nullptr);
    // Whether `text` lies in the characters of the description's FN elements.
    const auto inDescription = [&](const char* text) {
        for (const ElementTexts& element : elements) {
            for (const char* value : element.values)
                if (text == value) return true;
            const char* own = element.text;
            if (own != nullptr && text >= own && text <= own + std::strlen(own)) return true;
        }
        return false;
    };
    const PayloadRecordList& records = manager->mainBlob().entries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        const int32_t index = records.lastOf(c.alias);
        ASSERT_GE(index, 0);
        const PayloadRecordHeader header = records[static_cast<size_t>(index)].header;
        EXPECT_STREQ(header.alias, c.alias);
        EXPECT_EQ(header.nameView(), c.name);
        EXPECT_EQ(inDescription(header.alias), c.aliasShared);
        EXPECT_EQ(inDescription(header.name), c.nameShared);
        if (c.aliasShared) {
            EXPECT_EQ(header.alias, elements[static_cast<size_t>(c.element)].alias);
        }

        int64_t size = 0;
        std::unique_ptr<char[]> data;
        installer_.fileManager->extractFileData(err, c.alias, size, data, nullptr);
        ASSERT_FALSE(err) << formatErrorLines(err, 2);
        EXPECT_EQ(std::string(data.get(), static_cast<size_t>(size)), c.content);
    }
    EXPECT_FALSE(inDescription(manager->earlyBlob().entries[0].header.alias));

    // The file records, in reverse document order, with their sizes.
    ASSERT_EQ(installer_.files.count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const Case& c = cases[2 - i];
        EXPECT_STREQ(installer_.files[i].alias, c.alias);
        EXPECT_EQ(installer_.files[i].size, static_cast<int32_t>(c.content.size()));
    }
}

// A record points at the texts it is given; only a text over its limit is
// cut into the store. Copies of a record, and the list that holds the
// records and its copies, share the same texts.
TEST(FileRecords, SharedTextsAndTheirLimits) {
    FileRecord fresh;
    EXPECT_STREQ(fresh.dest, "");
    EXPECT_STREQ(fresh.alias, "");
    EXPECT_STREQ(fresh.fileName, "");
    EXPECT_STREQ(fresh.condition, "");

    struct Case {
        const char* label;
        size_t length[4];  // dest, alias, file name, condition
        bool cut;
    };
    const Case cases[] = {
        {"short", {3, 1, 1, 0}, false},
        {"at the limits", {1558, 258, 258, 510}, false},
        {"one over the limits", {1559, 259, 259, 511}, true},
        {"far over the limits", {4000, 3000, 2000, 1000}, true},
    };
    const size_t limits[4] = {1558, 258, 258, 510};
    FileTextStore store;
    for (const Case& c : cases) {
        const std::string texts[4] = {std::string(c.length[0], 'd'), std::string(c.length[1], 'a'),
                                      std::string(c.length[2], 'n'), std::string(c.length[3], 'c')};
        FileRecord record;
        record.shareTexts(store, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str());
        const char* fields[4] = {record.dest, record.alias, record.fileName, record.condition};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(std::string(fields[i]), texts[i].substr(0, limits[i])) << c.label << " " << i;
            EXPECT_EQ(fields[i] == texts[i].c_str(), !c.cut) << c.label << " " << i;
        }
    }
    FileRecord none;
    none.shareTexts(store, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(none.dest, "");
    EXPECT_STREQ(none.condition, "");

    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) names.push_back("name" + std::to_string(i));
    FileList records;
    records.reserve(2);
    for (int i = 0; i < 50; ++i) {
        FileRecord record;
        record.shareTexts(store, "[D]/dir", names[static_cast<size_t>(i)].c_str(), names[static_cast<size_t>(i)].c_str(),
                          i % 2 == 0 ? "" : "[X] == 1");
        record.size = i;
        records.append(record);
    }
    const FileList copy = records;
    records.destroy();
    EXPECT_EQ(records.count(), 0);
    ASSERT_EQ(copy.count(), 50);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(copy[i].alias, names[static_cast<size_t>(i)].c_str());
        EXPECT_STREQ(copy[i].dest, "[D]/dir");
        EXPECT_STREQ(copy[i].condition, i % 2 == 0 ? "" : "[X] == 1");
        EXPECT_EQ(copy[i].size, i);
    }
}

// The list keeps a text by the 64 KiB window of the address space it starts
// in and its place there: texts at either end of a window, in windows
// numbered past 16 bits, beside others in one window, and a literal all come
// back at their own address, with every other field as it was appended. The
// list only keeps addresses, so the far windows need no memory behind them.
TEST(FileRecords, ListHandsBackEveryFieldAsAppended) {
    constexpr uintptr_t kWindow = 65536;
    std::vector<char> buffer(7 * kWindow, 'x');
    const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer.data()) + kWindow - 1) / kWindow * kWindow;
    char* const base = buffer.data() + (first - reinterpret_cast<uintptr_t>(buffer.data()));
    // In window w: "s<w>" at its start, "e" at its last but one byte.
    std::vector<const char*> starts, ends;
    for (int w = 0; w < 6; ++w) {
        char* window = base + w * kWindow;
        window[0] = 's';
        window[1] = static_cast<char>('0' + w);
        window[2] = '\0';
        window[kWindow - 2] = 'e';
        window[kWindow - 1] = '\0';
        starts.push_back(window);
        ends.push_back(window + kWindow - 2);
    }
    const auto address = [](const char* text) { return reinterpret_cast<uintptr_t>(text); };
    const auto far = [](int k) { return reinterpret_cast<const char*>((uintptr_t{1} << 44) + uintptr_t(k) * 65536 + 7); };

    FileList list;
    constexpr int kNear = 60;
    constexpr int kFar = 70000;  // past 2^16 windows
    const auto near = [&](int i) {
        FileRecord file;
        file.fileSetIndex = i - 1;
        file.size = i * 1000;
        file.dest = starts[static_cast<size_t>(i % 6)];
        file.alias = ends[static_cast<size_t>((i + 1) % 6)];
        file.fileName = starts[static_cast<size_t>(i % 6)] + 1;
        if (i % 3 == 0) file.condition = ends[static_cast<size_t>(i % 6)];
        file.expandVarsInFile = static_cast<uint8_t>(i & 1);
        file.executable = static_cast<uint8_t>(i % 3);
        file.okIfMissing = static_cast<uint8_t>(i % 5 == 0);
        file.stripExeExt = static_cast<uint8_t>(i % 7 == 0);
        file.backupExisting = static_cast<uint8_t>(i % 4);
        file.logFlags = static_cast<uint8_t>(i % 4);
        return file;
    };
    const auto same = [&](const FileRecord& got, const FileRecord& want, int i) {
        EXPECT_EQ(got.fileSetIndex, want.fileSetIndex) << i;
        EXPECT_EQ(got.size, want.size) << i;
        EXPECT_EQ(address(got.dest), address(want.dest)) << i;
        EXPECT_EQ(address(got.alias), address(want.alias)) << i;
        EXPECT_EQ(address(got.fileName), address(want.fileName)) << i;
        EXPECT_EQ(address(got.condition), address(want.condition)) << i;
        EXPECT_EQ(got.expandVarsInFile, want.expandVarsInFile) << i;
        EXPECT_EQ(got.executable, want.executable) << i;
        EXPECT_EQ(got.okIfMissing, want.okIfMissing) << i;
        EXPECT_EQ(got.stripExeExt, want.stripExeExt) << i;
        EXPECT_EQ(got.backupExisting, want.backupExisting) << i;
        EXPECT_EQ(got.logFlags, want.logFlags) << i;
    };
    for (int i = 0; i < kNear; ++i) list.append(near(i));
    for (int k = 0; k < kFar; ++k) {
        FileRecord file;
        file.dest = far(k);
        file.alias = far(kFar - 1 - k);
        file.size = k;
        list.append(file);
    }
    ASSERT_EQ(list.count(), kNear + kFar);
    for (int i = 0; i < kNear; ++i) same(list[i], near(i), i);
    EXPECT_STREQ(list[3].dest, "s3");
    EXPECT_STREQ(list[3].alias, "e");
    EXPECT_STREQ(list[3].fileName, "3");
    EXPECT_STREQ(list[3].condition, "e");
    EXPECT_STREQ(list[4].condition, "");
    for (int k = 0; k < kFar; k += 997) {
        const FileRecord file = list[kNear + k];
        EXPECT_EQ(address(file.dest), address(far(k))) << k;
        EXPECT_EQ(address(file.alias), address(far(kFar - 1 - k))) << k;
        EXPECT_EQ(file.size, k);
        EXPECT_STREQ(file.fileName, "");
    }
    EXPECT_EQ(address(list[kNear + kFar - 1].dest), address(far(kFar - 1)));

    // A copy holds the same; a cleared list starts again.
    const FileList copy = list;
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.begin(), list.end());
    list.append(near(5));
    ASSERT_EQ(list.count(), 1);
    same(list[0], near(5), 5);
    int index = 0;
    for (const FileRecord& file : copy) {
        if (index < kNear) same(file, near(index), index);
        ++index;
    }
    EXPECT_EQ(index, kNear + kFar);
}

// The list keeps the condition once while every record has the same one:
// a record costs its 28 bytes, not 4 more for a reference that is the same
// for all. The first record with another condition (here the last of many,
// so the list spreads the one it kept to all before it) gives each its own,
// and the conditions still come back at the addresses they were appended
// with; a cleared list starts sharing again.
TEST(FileRecords, ConditionIsKeptOnceWhileAllShareIt) {
    constexpr int kRecords = 20000;
    const std::string name = "file.txt";
    const std::string shared = "[A] == 1";
    const std::string other = "[B] == 1";
    const auto record = [&](const char* condition) {
        FileRecord file;
        file.dest = "[INSTALL_ROOT]/dir";
        file.alias = name.c_str();
        file.fileName = name.c_str();
        file.condition = condition;
        return file;
    };
    FileList list;
    const size_t before = heapInUse();
    list.reserve(kRecords + 1);
    for (int i = 0; i < kRecords; ++i) list.append(record(shared.c_str()));
    const size_t after = heapInUse();
    EXPECT_LE((after > before ? after - before : 0) / kRecords, FileList::kRecordBytes) << "bytes per record";
    list.append(record(other.c_str()));
    ASSERT_EQ(list.count(), kRecords + 1);
    for (int i = 0; i < kRecords; i += 1999) EXPECT_EQ(list[i].condition, shared.c_str()) << i;
    EXPECT_EQ(list[kRecords - 1].condition, shared.c_str());
    EXPECT_EQ(list[kRecords].condition, other.c_str());
    list.append(record(shared.c_str()));
    EXPECT_EQ(list[kRecords + 1].condition, shared.c_str());
    const FileList copy = list;
    EXPECT_EQ(copy[kRecords].condition, other.c_str());

    list.clear();
    list.append(record(other.c_str()));
    list.append(record(other.c_str()));
    EXPECT_EQ(list[0].condition, other.c_str());
    EXPECT_EQ(list[1].condition, other.c_str());
    EXPECT_EQ(list[1].alias, name.c_str());
}

// Every run that reads the description (the uninstall too) holds all its file
// records: they cost the record alone (28 bytes; 48 with a pointer to each
// text), not fixed slots of 2.6 KB each (13 MB for 5,000 files), nor a block
// of their own each (about 120 bytes a file), nor a second copy of the texts
// the description holds (over 80 bytes).
TEST_F(FileSetReaderTest, ManyFilesTakeLittleMemory) {
    constexpr int kFiles = 20000;
    std::string xml = "<R><FileSet Name=\"S\">";
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        xml += "<FN Alias=\"f" + n + "\" Dest=\"[INSTALL_ROOT]/dir" + std::to_string(i % 100) + "/sub\">files/file" +
               n + ".txt</FN>";
    }
    xml += "</FileSet></R>";
    writeWholeFile(dir_.file("zyndo_install.xml"), xml);
    ErrorChain err;
    ASSERT_TRUE(installer_.description.ParseFileStrict(dir_.file("zyndo_install.xml").c_str(), 0, err));
    installer_.initFlags = kInitNoPayload;
    ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, nullptr, err));

    // The records take the place of the elements in the description: they
    // cost less than the elements' tags and attributes given back.
    const size_t before = heapInUse();
    ASSERT_EQ(installer_.readFileSets(), 0);
    const size_t after = heapInUse();
    ASSERT_EQ(installer_.files.count(), kFiles);
    EXPECT_STREQ(installer_.files[0].alias, "f19999");
    EXPECT_EQ(installer_.description.FindNextTag("FN"), -1);
    EXPECT_LT(after, before) << "bytes per file: " << (static_cast<double>(after) - static_cast<double>(before)) / kFiles;
}

// A description sixteen times as long, read from a directory tree (the
// tree's listing of the files, then the file sets with each file's size from
// it and its disk-space account), allocates about sixteen times as much: no
// list grows by a fixed step.
TEST(FileSetGrowth, ReadingTheFileListsGrowsLinearly) {
    auto allocatedReading = [](int32_t files) {
        TempDir dir;
        std::string xml = "<R><FileSet Name=\"S\">";
        for (int32_t i = 0; i < files; ++i) {
            const std::string n = std::to_string(1000000 + i);
            xml += "<FN Alias=\"f" + n + "\" OkIfMissing=\"1\" Dest=\"[INSTALL_ROOT]/d" + std::to_string(i % 100) +
                   "\">files/d" + std::to_string(i % 100) + "/file" + n + "</FN>";
        }
        xml += "</FileSet></R>";
        writeWholeFile(dir.file("zyndo_install.xml"), xml);
        InstallerDouble installer{1};
        ErrorChain err;
        const allocation_counter::Totals start = allocation_counter::now();
        installer.initFileManager(err, dir.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        EXPECT_FALSE(err) << formatErrorLines(err, 2);
        installer.initFileManagerFull(err, nullptr);
        EXPECT_FALSE(err) << formatErrorLines(err, 2);
        EXPECT_TRUE(installer.variables.init("HostInstallation", &installer, nullptr, err));
        // A disk-space field on the destination: every file is accounted too.
        installer.diskSpace.trackVariable("INSTALL_ROOT");
        EXPECT_EQ(installer.readFileSets(), 0);
        const allocation_counter::Totals used = allocation_counter::since(start);
        EXPECT_EQ(installer.files.count(), files);
        EXPECT_NE(installer.diskSpace.file(files - 1), nullptr);
        return used;
    };
    const allocation_counter::Totals small = allocatedReading(2000);
    const allocation_counter::Totals large = allocatedReading(32000);
    EXPECT_LT(large.bytes, 32 * small.bytes) << small.bytes << " bytes for 2000 files";
    EXPECT_LT(large.blocks, 32 * small.blocks + 64);
}

}  // namespace
