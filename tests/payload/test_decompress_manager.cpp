// DecompressManager over images from the test writer: round trips for every
// payload shape, lookup rules, re-initialisation, and the corruption table.
#include "installer/payload/decompress_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/digest.h"
#include "tests/support/optimised_build.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/payload_writer.h"

namespace {

// Looks for the content in the spec, so it is independent of the manager under test. The early
// blob is searched before the main one, and the first plain record with the alias is returned. The
// manager takes the last record of a repeated alias instead, so a test that repeats an alias must
// spell out the expected text itself.
std::string contentOf(const ImageSpec& payload, const std::string& alias) {
    // Either blob of a spec may be absent, so each optional is tested before its records are
    // walked.
    for (const auto* blob : {&payload.early, &payload.main})
        if (*blob)
            for (const RecordSpec& record : (*blob)->records)
                if (record.alias == alias && !record.duplicate) return record.content;
    // Not an empty string, so a misspelt alias in a test shows up as a mismatch and cannot pass
    // for an empty file.
    return "<none>";
}

// Extracts `alias` and expects exactly `expected`.
void expectFile(DecompressManager& manager, const char* alias, const std::string& expected) {
    ErrorChain err;
    // Starts at a value no extraction can yield, so a call that leaves the size unset is noticed.
    int64_t size = -1;
    std::unique_ptr<char[]> data;
    PayloadFileEntry entry;
    manager.extractFile(err, alias, size, data, &entry);
    // An ASSERT in a void helper returns from the helper only; the calling test goes on. Here it
    // keeps the lines below from reading through a null buffer.
    ASSERT_TRUE(err.empty()) << alias << ": " << formatErrorLines(err, 2);
    ASSERT_EQ(size, static_cast<int64_t>(expected.size())) << alias;
    // Built from pointer and length, so zero bytes inside a binary file are compared too and do
    // not end the text early.
    EXPECT_EQ(std::string(data.get(), static_cast<size_t>(size)), expected) << alias;
    // The buffer holds one byte more than the reported size: a terminator that is not counted in
    // `size`. For a file of 5000 bytes it sits at index 5000.
    EXPECT_EQ(data[static_cast<size_t>(size)], '\0');
    EXPECT_TRUE(entry.path.isNull());
}

// One way of laying out the image. The two blobs vary independently, since each has its own
// layout, and the label doubles as the test name suffix.
struct Shape {
    const char* label;
    BlobLayout early;
    BlobLayout main;
    size_t junk;  // bytes before the payload: its base offset
};

// Runs the same round trip once for each Shape of the suite instantiated below.
class RoundTrip : public ::testing::TestWithParam<Shape> {};

// Loads in two steps, early blob first and the rest later, then checks each way of getting at the
// content: whole file, digest, record info, embedded image and a nested manager. Keep the order,
// because the negative checks after the first init hold only until the second one.
TEST_P(RoundTrip, EveryFileComesBackAsWritten) {
    const Shape& shape = GetParam();
    ImageSpec payload = samplePayloadSpec();
    // Both blobs must be present in the sample spec, since the optionals are dereferenced without
    // a test.
    payload.early->layout = shape.early;
    payload.main->layout = shape.main;
    payload.main->chunks = 3;
    TempDir dir;
    const std::string path = dir.file("installer");
    const std::string image = buildPayloadImage(payload);
    // The filler stands where an installer's engine would be. Its length is then passed to init as
    // the base offset, and the two must agree or the header is looked for in the wrong place.
    writePayloadFile(path, image, std::string(shape.junk, '\x7f'));

    DecompressManager manager;
    ErrorChain err;
    // Asks for the early blob alone, so `install.xml` can be read while the main blob and the
    // embedded installations still answer as not there.
    manager.init(err, path.c_str(), static_cast<int64_t>(shape.junk), kFileManagerEarlyBlob, nullptr);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    expectFile(manager, "install.xml", contentOf(payload, "install.xml"));
    EXPECT_FALSE(manager.hasFile("a.txt")) << "the main blob is not loaded yet";
    EXPECT_FALSE(manager.hasInstallation("sub"));

    // The full initialisation keeps the path and offset of the first call.
    manager.init(err, nullptr, 0, kFileManagerMainBlob | kFileManagerInstallations, nullptr);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    for (const char* alias : {"install.xml", "early.txt", "a.txt", "bin.dat"})
        expectFile(manager, alias, contentOf(payload, alias));
    // A duplicate record has no content of its own; asking for it by alias gives the bytes of the
    // record it names.
    expectFile(manager, "a-copy", contentOf(payload, "a.txt"));
    // Striped counts as solid too; only the plain layout leaves the flag clear.
    EXPECT_EQ(manager.mainBlob().solid, shape.main != BlobLayout::Plain);

    // Digest and info.
    uint8_t digest[16] = {};
    uint8_t expected[16];
    const std::string bin = contentOf(payload, "bin.dat");
    // The expected digest is computed from the spec's text, not from the extracted buffer, so a
    // wrong extraction cannot confirm itself.
    md5Digest(reinterpret_cast<const uint8_t*>(bin.data()), static_cast<uint32_t>(bin.size()), expected);
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    manager.extractFileData(err, "bin.dat", size, data, digest);
    ASSERT_TRUE(err.empty());
    EXPECT_EQ(0, std::memcmp(digest, expected, 16));
    PayloadFileEntry info;
    manager.getFileInfo(err, info, "bin.dat");
    ASSERT_TRUE(err.empty());
    // This is the unpacked size stored in the record. A later test lowers that stored size to 4999
    // to provoke an inflater error.
    EXPECT_EQ(info.header.fileSize, 5000);
    EXPECT_STREQ(info.header.alias, "bin.dat");

    const PayloadBinaryHeader* header = manager.getBinaryHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->unpackedSize, 12345);

    // The embedded installation, and its own payload read at its base.
    ASSERT_TRUE(manager.hasInstallation("sub"));
    int64_t length = 0;
    // The image comes back as a plain pointer with a length, unlike file contents, which arrive in
    // a unique_ptr. The test does not free it.
    const char* nestedData = nullptr;
    EmbeddedInstallationEntry entry;
    manager.extractInstallationFile(err, "sub", length, nestedData, &entry);
    ASSERT_TRUE(err.empty());
    EXPECT_STREQ(entry.name, "sub.ibin");
    EXPECT_EQ(std::string(nestedData, static_cast<size_t>(length)), payload.installations[0].image);
    int64_t nestedBase = 0;
    ASSERT_TRUE(manager.embeddedInstallationBase(err, entry, nestedBase));
    // `nestedBase` counts from the start of the installer file, while `image` begins after the
    // junk. With 4093 junk bytes a base of 4093 + x is index x in `image`. Comparing the first 16
    // bytes is enough to catch a base that forgot the junk or counted it twice.
    EXPECT_EQ(image.substr(static_cast<size_t>(nestedBase - static_cast<int64_t>(shape.junk)), 16),
              payload.installations[0].image.substr(0, 16));
    std::unique_ptr<DecompressManager> nested = manager.createEmbeddedManager(err, "sub");
    ASSERT_TRUE(nested) << formatErrorLines(err, 2);
    // A null path keeps the file and base that createEmbeddedManager gave the new manager. A
    // manager that never had a path fails on the same call, as
    // InitWithoutAPayloadOrOnAMissingFileFails shows.
    nested->init(err, nullptr, -1, kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations,
                 nullptr);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    expectFile(*nested, "component.bin", "component payload");
    // The nested manager answers for its own payload alone; files of the outer one must not shine
    // through.
    EXPECT_FALSE(nested->hasFile("a.txt"));
}

// The shapes mix plain, solid and striped blobs, with the payload at offset 0 or behind junk. The
// lengths 4093 and 77 are odd, so code that relies on an aligned file position would show here.
// Labels must stay unique and purely alphanumeric, because googletest builds test names from them.
INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip,
                         ::testing::Values(Shape{"plain", BlobLayout::Plain, BlobLayout::Plain, 0},
                                           Shape{"solid", BlobLayout::Solid, BlobLayout::Solid, 0},
                                           Shape{"striped", BlobLayout::Plain, BlobLayout::Striped, 0},
                                           Shape{"junk", BlobLayout::Plain, BlobLayout::Plain, 4093},
                                           Shape{"stripedJunk", BlobLayout::Striped, BlobLayout::Striped, 77}),
                         [](const auto& info) { return std::string(info.param.label); });

// Gives each test a directory of its own and one call that builds the image, writes it and loads
// it.
class DecompressManagerTest : public ::testing::Test {
protected:
    // Writes `payload` (after `junk` bytes) and initialises `manager` with `mode`.
    void load(DecompressManager& manager, const ImageSpec& payload, ErrorChain& err,
              int32_t mode = kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations,
              size_t junk = 0, const std::string& name = "payload") {
        // The name picks the file. Two loads with the same name overwrite one file, which
        // InitWithThePathAgainStartsOver relies on; tests that need a second payload beside the
        // first pass another name.
        const std::string path = dir_.file(name);
        writePayloadFile(path, buildPayloadImage(payload), std::string(junk, 'J'));
        // The junk length is the base offset as well, so a caller cannot get the two out of step.
        // The outcome stays in `err` for the test to check, since several tests expect a failure
        // here.
        manager.init(err, path.c_str(), static_cast<int64_t>(junk), mode, nullptr);
    }
    TempDir dir_;
};

// Walks through the codes a lookup can end with. The same chain is passed to one failing call
// after another, and each check expects the code of the latest call at the head.
TEST_F(DecompressManagerTest, ConditionsForEmptyDuplicateAndMissing) {
    DecompressManager manager;
    ErrorChain err;
    load(manager, samplePayloadSpec(), err);
    ASSERT_TRUE(err.empty());

    // An empty file reports code 2 and leaves the caller's buffer alone.
    int64_t size = 77;
    std::unique_ptr<char[]> data(new char[3]{'o', 'l', 'd'});
    // The address is kept so that the check below can tell an untouched buffer from one replaced
    // by another with the same text.
    char* before = data.get();
    manager.extractFile(err, "empty.txt", size, data, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadEmptyFile);
    EXPECT_EQ(data.get(), before);
    EXPECT_EQ(size, 77);

    // The duplicate's own record reports code 1.
    const PayloadBlob& main = manager.mainBlob();
    int32_t duplicateIndex = -1;
    // Searches the list by alias because extractFileAt needs a position. Extracting by alias would
    // resolve the duplicate and never report it.
    for (size_t i = 0; i < main.entries.size(); ++i)
        if (std::string_view(main.entries[i].header.alias) == "a-copy") duplicateIndex = static_cast<int32_t>(i);
    manager.extractFileAt(err, &main, duplicateIndex, size, data, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadDuplicate);
    // The entry count is the first index past the end, so this catches a bounds check written with
    // > in place of >=.
    manager.extractFileAt(err, &main, static_cast<int32_t>(main.entries.size()), size, data, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadOutOfRange);

    struct Case {
        const char* alias;
        int32_t code;
    };
    // Null and empty aliases share one code, while an unknown alias has its own. The context at
    // the head names the method that was called, which tells apart failures that carry the same
    // code.
    for (const Case& c : {Case{nullptr, kPayloadEmptyAlias}, Case{"", kPayloadEmptyAlias},
                          Case{"missing", kPayloadAliasNotFound}}) {
        manager.extractFile(err, c.alias, size, data, nullptr);
        EXPECT_EQ(getErrorCode(err), c.code);
        EXPECT_STREQ(err.head()->context, "extractFile");
        PayloadFileEntry info;
        manager.getFileInfo(err, info, c.alias);
        EXPECT_EQ(getErrorCode(err), c.code);
        EXPECT_STREQ(err.head()->context, "getFileInfo");
        int64_t length = 0;
        const char* image = nullptr;
        // Installations are looked up in a table of their own, yet the bad aliases give the same
        // codes as they do for files.
        manager.extractInstallationFile(err, c.alias, length, image, nullptr);
        EXPECT_EQ(getErrorCode(err), c.code);
        EXPECT_FALSE(manager.hasFile(c.alias));
        EXPECT_FALSE(manager.hasInstallation(c.alias));
    }
    // The callee needs an entry to write to, though nothing is read from it here. The temporary
    // unique_ptr lives until the end of the full statement, so the reference stays valid during
    // the call.
    manager.getFileInfo(err, *std::make_unique<PayloadFileEntry>(), "missing");
    EXPECT_STREQ(err.head()->message, "Could not find alias for file info (missing)!");
}

// Fixes two precedence rules: within a blob the last record of an alias answers, and between blobs
// the early one is asked first. A duplicate follows the first rule as well, so `same-copy` gives
// "new" and not "old".
TEST_F(DecompressManagerTest, LaterRecordWinsAndEarlyBlobAnswersFirst) {
    ImageSpec payload = samplePayloadSpec();
    payload.main->records.push_back(fileRecord("same", "old"));
    payload.main->records.push_back(fileRecord("same", "new"));
    payload.main->records.push_back(duplicateRecord("same-copy", "same"));
    payload.main->records.push_back(fileRecord("both", "from main"));
    payload.early->records.push_back(fileRecord("both", "from early"));
    // A duplicate in the early blob whose target is only in the main blob is
    // not resolved across blobs: the main blob is searched with the alias.
    payload.early->records.push_back(duplicateRecord("a.txt", "nowhere"));
    DecompressManager manager;
    ErrorChain err;
    load(manager, payload, err);
    ASSERT_TRUE(err.empty());
    expectFile(manager, "same", "new");
    expectFile(manager, "same-copy", "new");
    expectFile(manager, "both", "from early");
    // The early record points at a target that does not exist there, so the lookup moves on to the
    // main blob with `a.txt` itself, not with `nowhere`, and finds the ordinary file.
    expectFile(manager, "a.txt", "first file\n");
}

TEST_F(DecompressManagerTest, TextFieldsThatFillTheirFieldAreReadToTheFieldEnd) {
    ImageSpec payload = samplePayloadSpec();
    // Exactly as long as the field, which leaves no room for a terminating zero in the stored
    // record. A reader that waits for a zero would run on into the next field.
    const std::string longAlias(kPayloadFileAliasSize, 'a');
    const std::string longName(kPayloadFileNameSize, 'n');
    RecordSpec record = fileRecord(longAlias, "full fields");
    record.name = longName;
    payload.main->records.push_back(record);
    // The target's name fills its field as well, so resolving the duplicate has to compare two
    // texts that end at the field border.
    payload.main->records.push_back(duplicateRecord("to-long", longAlias));
    // A copy of the sample's installation, image included, so that only the two texts differ from
    // an entry known to load.
    InstallationSpec installation = payload.installations[0];
    installation.alias = std::string(kInstallationAliasSize, 'i');
    installation.name = std::string(kInstallationNameSize, 'm');
    payload.installations.push_back(installation);
    DecompressManager manager;
    ErrorChain err;
    load(manager, payload, err);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    expectFile(manager, longAlias.c_str(), "full fields");
    expectFile(manager, "to-long", "full fields");
    PayloadFileEntry info;
    manager.getFileInfo(err, info, longAlias.c_str());
    EXPECT_EQ(info.header.nameView(), longName);
    // One character longer than the field can hold. It must not match, which it would if the
    // requested alias were cut to the field size before the comparison.
    EXPECT_FALSE(manager.hasFile((longAlias + "x").c_str()));
    EXPECT_TRUE(manager.hasInstallation(installation.alias.c_str()));
    // The view measures up to the first zero byte, so a length equal to the field size shows that
    // the loaded entry has its terminator right behind the full text.
    EXPECT_EQ(std::string_view(manager.installations().entries[1].name).size(), kInstallationNameSize);
}

TEST_F(DecompressManagerTest, SizesNotValidPutsTheMainBlobAfterTheStoredEarlySize) {
    // Flag bit 0 clear: the early blob is ignored and the main blob runs from
    // B + 72 + the stored early size to the end of the file (the table's
    // bytes after the end record are ignored).
    ImageSpec payload = samplePayloadSpec();
    payload.sizesValid = false;
    DecompressManager manager;
    ErrorChain err;
    // With 999 junk bytes, B is 999 and the main blob starts at 999 + 72 + the stored early size.
    // The early blob is asked for on purpose: the load must succeed without it.
    load(manager, payload, err, kFileManagerEarlyBlob | kFileManagerMainBlob, 999);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    EXPECT_FALSE(manager.hasFile("early.txt"));
    expectFile(manager, "bin.dat", contentOf(payload, "bin.dat"));
}

TEST_F(DecompressManagerTest, AbsentPartsLoadNothing) {
    ImageSpec payload = samplePayloadSpec();
    // The main blob counts as absent once its size is 0, so the init that asks for it succeeds and
    // its files are simply not found.
    payload.mainBlobSize = 0;
    payload.installations.clear();
    DecompressManager manager;
    ErrorChain err;
    load(manager, payload, err);
    ASSERT_TRUE(err.empty());
    EXPECT_FALSE(manager.hasFile("a.txt"));
    // Offset 0 means there is no table. A table with no entries, tested next, has an offset other
    // than 0, yet a lookup answers the same in both cases.
    EXPECT_EQ(manager.getBinaryHeader()->installationsOffset, 0);
    EXPECT_FALSE(manager.hasInstallation("sub"));

    ImageSpec emptyTable = samplePayloadSpec();
    emptyTable.installations.clear();
    emptyTable.emptyTable = true;
    DecompressManager second;
    load(second, emptyTable, err, 7, 0, "second");
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    EXPECT_NE(second.getBinaryHeader()->installationsOffset, 0);
    EXPECT_FALSE(second.hasInstallation("sub"));
}

// Reuses one manager for a second file. Entries that outlived the switch would point into data of
// the first payload, so every part, even one the second init did not ask for, has to be empty
// afterwards.
TEST_F(DecompressManagerTest, ReinitialisingOnAnotherPayloadDropsTheOldEntries) {
    ImageSpec first = samplePayloadSpec();
    first.main->records.push_back(fileRecord("only-first", "first payload"));
    ImageSpec second = samplePayloadSpec();
    second.main->layout = BlobLayout::Solid;
    // Record 0 is `a.txt`. Both payloads contain that alias, so its content shows which payload
    // answered.
    second.main->records[0].content = "second payload\n";
    DecompressManager manager;
    ErrorChain err;
    load(manager, first, err);
    ASSERT_TRUE(err.empty());
    expectFile(manager, "only-first", "first payload");

    load(manager, second, err, kFileManagerMainBlob, 0, "other");
    ASSERT_TRUE(err.empty());
    EXPECT_FALSE(manager.hasFile("only-first"));
    EXPECT_FALSE(manager.hasFile("install.xml")) << "the early blob was not asked for";
    EXPECT_FALSE(manager.hasInstallation("sub"));
    expectFile(manager, "a.txt", "second payload\n");

    // releaseData keeps the header; a later init reloads what it asks for.
    manager.releaseData();
    EXPECT_FALSE(manager.hasFile("a.txt"));
    EXPECT_EQ(manager.getBinaryHeader()->unpackedSize, 12345);
    // The null path works because releaseData drops the loaded parts but not the path and offset;
    // the caller need not remember them.
    manager.init(err, nullptr, 0, kFileManagerMainBlob | kFileManagerInstallations, nullptr);
    ASSERT_TRUE(err.empty());
    expectFile(manager, "a.txt", "second payload\n");
    EXPECT_TRUE(manager.hasInstallation("sub"));
}

TEST_F(DecompressManagerTest, InitWithThePathAgainStartsOver) {
    // The same path and offset named again after the header was read: the
    // header and the blobs are read anew, so a rewritten file is seen.
    ImageSpec first = samplePayloadSpec();
    ImageSpec second = samplePayloadSpec();
    second.unpackedSize = 777;
    second.main->records[0].content = "rewritten\n";
    DecompressManager manager;
    ErrorChain err;
    load(manager, first, err);
    ASSERT_TRUE(err.empty());
    expectFile(manager, "a.txt", "first file\n");
    // Uses the default file name again, so the image on disk is replaced under the manager.
    // Passing the path is what forces the fresh read; an init with a null path continues with the
    // payload already named.
    load(manager, second, err, kFileManagerMainBlob);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    EXPECT_EQ(manager.getBinaryHeader()->unpackedSize, 777);
    expectFile(manager, "a.txt", "rewritten\n");
    EXPECT_FALSE(manager.hasFile("install.xml")) << "the early blob was not asked for again";
}

TEST_F(DecompressManagerTest, TableOffsetAtTheEndOfTheFileIsOutside) {
    ImageSpec payload = samplePayloadSpec();
    // Measured before the offset is overridden. The override must not change the length of the
    // image, or B + T would no longer meet the end of the file.
    const int64_t imageSize = static_cast<int64_t>(buildPayloadImage(payload).size());
    payload.installationsOffset = imageSize;  // B + T == F
    DecompressManager manager;
    ErrorChain err;
    // Only the table is asked for, so the error comes from its offset and not from a blob.
    load(manager, payload, err, kFileManagerInstallations, 5);
    EXPECT_EQ(getErrorCode(err), kPayloadOutOfRange) << formatErrorLines(err, 2);
    EXPECT_STREQ(err.head()->context, "init");
    // Both numbers in the message count from the start of the file: the offset B + T is 5 +
    // imageSize, and the file is imageSize + 5 bytes long. Being equal is already outside,
    // although the text says bigger.
    EXPECT_EQ(std::string(err.head()->message),
              "The supplied installations header offset " + std::to_string(imageSize + 5) +
                  " is bigger than the file size " + std::to_string(imageSize + 5) + "!");

    payload.installationsOffset = imageSize - 1;  // the last byte: inside, but no room for the table header
    DecompressManager last;
    load(last, payload, err, kFileManagerInstallations, 5, "last");
    EXPECT_EQ(getErrorCode(err), kPayloadStreamFailed) << formatErrorLines(err, 2);
    EXPECT_STREQ(err.head()->message, "Failed to read in stream.");
}

TEST_F(DecompressManagerTest, InitWithoutAPayloadOrOnAMissingFileFails) {
    DecompressManager manager;
    ErrorChain err;
    // Nothing was named earlier that a null path could stand for, so this fails, where the same
    // call on an initialised manager loads more parts.
    manager.init(err, nullptr, 0, 7, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadFailure);
    manager.init(err, dir_.file("missing").c_str(), 0, 7, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadStreamFailed);
    // Index 1 is the entry beneath the head. The head says that the stream failed, and the entry
    // below keeps the reason the open gave.
    EXPECT_NE(getErrorCode(err, 1), 0) << "the open error is kept as the cause";
    writePayloadFile(dir_.file("small"), buildPayloadImage(samplePayloadSpec()));
    // The file exists, but the offset lies far past its end. 2^62 is half of the int64 range, so
    // adding a header or a blob size to it still does not overflow.
    manager.init(err, dir_.file("small").c_str(), int64_t{1} << 62, 7, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadOutOfRange);
}

// A progress sink that asks to stop whenever it is consulted and records what it is told, so a
// test can see how far the load went.
class StopAtOnce : public ProgressSink {
public:
    void setRange(int32_t maximum) override { range = maximum; }
    void setPosition(int32_t position) override { positions.push_back(position); }
    // Falls back to 0 before the first position arrives, since back() on an empty vector is
    // undefined.
    int32_t currentPosition() override { return positions.empty() ? 0 : positions.back(); }
    bool cancelled() override { return true; }
    // Starts at a value the load would not report, so a range of 0 proves that setRange was
    // called.
    int32_t range = -1;
    std::vector<int32_t> positions;
};

TEST_F(DecompressManagerTest, ACancellingSinkAbortsTheLoad) {
    DecompressManager manager;
    ErrorChain err;
    StopAtOnce sink;
    writePayloadFile(dir_.file("p"), buildPayloadImage(samplePayloadSpec()));
    manager.init(err, dir_.file("p").c_str(), 0, 7, &sink);
    EXPECT_EQ(getErrorCode(err), kPayloadAborted);
    EXPECT_STREQ(err.head()->message, "ABORTED");
    EXPECT_EQ(sink.range, 0);
    // An aborted load must not leave entries behind that look usable.
    EXPECT_FALSE(manager.hasFile("install.xml"));
}

TEST_F(DecompressManagerTest, NestingIsBounded) {
    // The constructor takes the depth at which this manager sits. At the limit its own payload
    // still loads, and only the step to a child is refused, which stops a chain of nested images
    // from recursing without end.
    DecompressManager manager(kMaxInstallationNesting);
    ErrorChain err;
    load(manager, samplePayloadSpec(), err);
    ASSERT_TRUE(err.empty());
    EXPECT_EQ(manager.createEmbeddedManager(err, "sub"), nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadFormatError);

    DecompressManager shallow;
    load(shallow, samplePayloadSpec(), err, 7, 0, "shallow");
    EXPECT_EQ(shallow.createEmbeddedManager(err, "nope"), nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadAliasNotFound);
    EmbeddedInstallationEntry outside;
    // 1 << 30 is 1,073,741,824, far past the end of the small sample image. The entry is filled in
    // by hand because a lookup would return only what the table holds.
    outside.dataPosition = 1 << 30;
    outside.length = 100;
    int64_t base = 0;
    EXPECT_FALSE(shallow.embeddedInstallationBase(err, outside, base));
    EXPECT_EQ(getErrorCode(err), kPayloadOutOfRange);
}

// Up to 19000 lookups over 20000 records. A linear search for each could take as many as 380
// million alias comparisons, so a lookup that loses its index makes this test very slow.
TEST_F(DecompressManagerTest, ManyFilesAreIndexedOnce) {
    ImageSpec payload = samplePayloadSpec();
    payload.main->records.clear();
    constexpr int kFiles = 20000;
    // The remainder repeats the first thousand aliases: record 0 and record 19000 are both `f0`,
    // and the later one holds "content 19000". From `f1000` on each alias occurs once, so `f1000`
    // holds "content 1000".
    for (int i = 0; i < kFiles; ++i)
        payload.main->records.push_back(fileRecord("f" + std::to_string(i % 19000), "content " + std::to_string(i)));
    DecompressManager manager;
    ErrorChain err;
    load(manager, payload, err);
    ASSERT_TRUE(err.empty());
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    for (int i = 0; i < 19000; ++i) {
        std::string alias = "f" + std::to_string(i);
        manager.extractFile(err, alias.c_str(), size, data, nullptr);
        ASSERT_TRUE(err.empty());
        // Aliases 0..999 appear twice; the later record answers.
        std::string expected = "content " + std::to_string(i < 1000 ? i + 19000 : i);
        ASSERT_EQ(std::string(data.get(), static_cast<size_t>(size)), expected);
    }
}

// Records that took their caller's texts (in the early and the main blob,
// stored plain or solid) extract, resolve duplicates and describe
// themselves as before; a text that differs stays the record's own.
TEST_F(DecompressManagerTest, SharedTextsAnswerAsTheRecordsDid) {
    for (BlobLayout layout : {BlobLayout::Plain, BlobLayout::Solid}) {
        SCOPED_TRACE(layout == BlobLayout::Plain ? "plain" : "solid");
        ImageSpec payload = samplePayloadSpec();
        payload.main->layout = layout;
        // Differs from the alias, so this record needs both a shared alias and a shared name;
        // where the name equals the alias, one text serves for both.
        payload.main->records[0].name = "first.txt";  // of a.txt
        DecompressManager manager;
        ErrorChain err;
        load(manager, payload, err, kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations, 0,
             layout == BlobLayout::Plain ? "plain" : "solid");
        ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);

        // The caller's texts, apart from the records' copies.
        const std::vector<std::string> held = {"a.txt",  "first.txt", "bin.dat",     "another.dat", "a-copy",
                                               "a.txt",  "install.xml", "install.xml", "missing",     "missing"};
        // Pairs of alias and name that point into `held`. The vector is const and is not touched
        // again, so the pointers stay valid while the records use them. The second pair offers a
        // name that the record does not have, and the last pair matches no record at all.
        const std::vector<PayloadFileTexts> offered = {
            {held[0].c_str(), held[1].c_str()}, {held[2].c_str(), held[3].c_str()},
            {held[4].c_str(), held[5].c_str()}, {held[6].c_str(), held[7].c_str()},
            {held[8].c_str(), held[9].c_str()}};
        // True even though `missing` matches nothing: an offer without a record is passed over and
        // is not an error.
        ASSERT_TRUE(manager.shareRecordTexts(offered.size(), [&](size_t i) { return offered[i]; }));

        // What each record's text pointers should be after sharing. Null stands for a record that
        // was not offered and must keep its own text.
        struct Expected {
            const PayloadBlob& blob;
            const char* alias;
            const char* sharedAlias;  // the caller's text, or null: the record's own
            const char* sharedName;
        };
        const Expected expected[] = {
            {manager.mainBlob(), "a.txt", held[0].c_str(), held[1].c_str()},
            // Its name is its alias: the caller's alias, not the other name.
            {manager.mainBlob(), "bin.dat", held[2].c_str(), held[2].c_str()},
            {manager.mainBlob(), "a-copy", held[4].c_str(), held[5].c_str()},
            {manager.mainBlob(), "empty.txt", nullptr, nullptr},
            {manager.earlyBlob(), "install.xml", held[6].c_str(), held[6].c_str()},
            {manager.earlyBlob(), "early.txt", nullptr, nullptr},
        };
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.alias);
            const int32_t index = e.blob.entries.lastOf(e.alias);
            ASSERT_GE(index, 0);
            const PayloadRecordHeader header = e.blob.entries[static_cast<size_t>(index)].header;
            EXPECT_STREQ(header.alias, e.alias);
            // Compares addresses, not characters; the line above has already compared the text.
            // With a null `sharedAlias` both sides are false, which is how a record that kept its
            // own alias passes.
            EXPECT_EQ(header.alias == e.sharedAlias, e.sharedAlias != nullptr);
            if (e.sharedName != nullptr) {
                EXPECT_EQ(header.name, e.sharedName);
            } else {
                // A name that was not shared must not point at any of the caller's strings, even
                // one with equal characters.
                for (const std::string& text : held) EXPECT_NE(header.name, text.c_str());
            }
        }

        for (const char* alias : {"install.xml", "early.txt", "a.txt", "bin.dat"})
            expectFile(manager, alias, contentOf(payload, alias));
        expectFile(manager, "a-copy", contentOf(payload, "a.txt"));
        PayloadFileEntry info;
        manager.getFileInfo(err, info, "a.txt");
        ASSERT_TRUE(err.empty());
        EXPECT_STREQ(info.header.name, "first.txt");
        // The duplicate, whose target is named by a shared text, answers with
        // its target's record.
        manager.getFileInfo(err, info, "a-copy");
        ASSERT_TRUE(err.empty());
        EXPECT_STREQ(info.header.alias, "a.txt");
        EXPECT_FALSE(manager.hasFile("missing"));
    }
}

// Each damage gives its error (under the sanitizers: no overrun, no crash),
// whether solid blobs are inflated whole or read through a window.
TEST_F(DecompressManagerTest, CorruptionTable) {
    // Each damage is tried both ways because the two readers find it in different code, yet have
    // to report the same code and context.
    for (const bool streamed : {false, true})
    for (const PayloadCorruption& corruption : payloadCorruptions()) {
        SCOPED_TRACE(std::string(corruption.label) + (streamed ? " (window)" : ""));
        ImageSpec payload = samplePayloadSpec();
        corruption.apply(payload);
        DecompressManager manager;
        // A limit of 0 makes any solid blob larger than the window, so even the small sample is
        // read in chunks.
        if (streamed) manager.setSolidWindow(0, 2);
        ErrorChain err;
        load(manager, payload, err, 7, 13);
        // Damage of this stage is invisible to the load, which must succeed; the error then comes
        // from the extraction. For the other stages the load itself fails, and its error is still
        // in `err` for the checks below.
        if (corruption.stage == CorruptionStage::Extract) {
            ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
            int64_t size = 0;
            std::unique_ptr<char[]> data;
            manager.extractFile(err, corruption.alias, size, data, nullptr);
            EXPECT_FALSE(data) << "no buffer on failure";
        }
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(getErrorCode(err), corruption.code) << formatErrorLines(err, 2);
        EXPECT_STREQ(err.head()->context, corruption.context) << formatErrorLines(err, 2);
    }
}

// A solid blob larger than the solid window is read through a window of
// chunk buffers: the same files, from several threads at once and in any
// order, records straddling chunk borders included.
TEST_F(DecompressManagerTest, SolidBlobsLargerThanTheWindowReadTheSame) {
    ImageSpec payload = samplePayloadSpec();
    payload.main->layout = BlobLayout::Striped;
    payload.main->chunks = 37;
    std::vector<std::string> contents;
    for (int i = 0; i < 400; ++i) {
        std::string content;
        // Lengths are spread over 0 to 8999 so that records fall across chunk borders: `g0` is
        // empty, `g1` has 977 bytes and `g10` has 9770 % 9000 = 770. Within the 400 records only
        // `g0` is empty. The first 19 records already hold 86,067 bytes, more than the 65,536 of
        // the window limit set below.
        for (int k = 0; k < (i * 977) % 9000; ++k) content.push_back(static_cast<char>('a' + (k * i + k / 7) % 26));
        contents.push_back(content);
        payload.main->records.push_back(fileRecord("g" + std::to_string(i), content));
    }
    DecompressManager manager;
    manager.setSolidWindow(64 << 10, 4);
    ErrorChain err;
    load(manager, payload, err);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    ASSERT_TRUE(manager.mainBlob().window);
    // A windowed blob has no whole inflated copy; holding one as well would defeat the memory
    // bound.
    EXPECT_FALSE(manager.mainBlob().data);
    expectFile(manager, "bin.dat", contentOf(payload, "bin.dat"));
    expectFile(manager, "a-copy", "first file\n");
    int64_t size = -1;
    std::unique_ptr<char[]> data;
    manager.extractFile(err, "empty.txt", size, data, nullptr);
    EXPECT_EQ(getErrorCode(err), kPayloadEmptyFile);

    // A shared counter hands out the work: each fetch gives a number to one thread only, so every
    // record is read exactly once whichever thread is faster.
    std::atomic<int> next{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < 400; i = next++) {
                // Every other record is taken from the end: out of order.
                const int index = i % 2 == 0 ? i / 2 : 399 - i / 2;
                const std::string alias = "g" + std::to_string(index);
                // Chain, length and buffer belong to one extraction. The manager is the one thing
                // under test that the threads share.
                ErrorChain extractError;
                int64_t length = -1;
                std::unique_ptr<char[]> bytes;
                manager.extractFile(extractError, alias.c_str(), length, bytes, nullptr);
                const std::string& expected = contents[static_cast<size_t>(index)];
                if (expected.empty()) {
                    // An empty record counts as right only if it gives the empty-file code.
                    // Mismatches are counted and checked once after the join, so a single fault
                    // does not flood the log from four threads.
                    if (getErrorCode(extractError) != kPayloadEmptyFile) ++wrong;
                } else if (extractError || std::string(bytes.get(), static_cast<size_t>(length)) != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Even with four readers at work, the number of chunk buffers held at once stays within the
    // slots.
    EXPECT_LE(manager.mainBlob().window->peakSlotsInUse(), manager.mainBlob().window->slotCount());

    // Read once last to first, as an installing run takes a file set's
    // records, every chunk is given back as soon as the records overlapping
    // it were read, and none is inflated twice: the walk's last chunks are
    // kept for the first reads.
    DecompressManager inOrder;
    inOrder.setSolidWindow(64 << 10, 1);
    // `err` still holds the empty-file code from the earlier extraction, so the check that follows
    // also relies on init clearing the chain.
    load(inOrder, payload, err, kFileManagerEarlyBlob | kFileManagerMainBlob, 0, "in-order");
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    const SolidChunkWindow& window = *inOrder.mainBlob().window;
    EXPECT_LE(window.slotsInUse(), window.slotCount()) << "the index walk keeps no more than the window";
    // Building the index already inflates chunks. That count is taken off below so that only the
    // reads are measured.
    const int64_t inflatedAtLoad = window.inflations();
    const PayloadRecordList& entries = inOrder.mainBlob().entries;
    // Counts down safely with an unsigned index: the test sees k before the decrement, so three
    // entries give 2, 1, 0 and an empty list gives none.
    for (size_t k = entries.size(); k-- > 0;) {
        // A duplicate has no data of its own, and extracting it by index would report an error.
        if (entries[k].header.isDuplicate()) continue;
        inOrder.extractFileAt(err, &inOrder.mainBlob(), static_cast<int32_t>(k), size, data, nullptr);
        ASSERT_TRUE(err.empty() || getErrorCode(err) == kPayloadEmptyFile) << formatErrorLines(err, 2);
    }
    // Needs every record to have been read once. A record left out would keep the chunks it
    // overlaps in their slots.
    EXPECT_EQ(window.slotsInUse(), 0);
    EXPECT_GT(window.peakSlotsInUse(), 0);
    // The index walk leaves up to a window's worth of chunks behind, and the backward reads start
    // with those. With 37 chunks and, say, 5 slots, at most 32 more inflations are allowed; a
    // single chunk inflated twice can break the bound.
    EXPECT_LE(window.inflations() - inflatedAtLoad, payload.main->chunks - window.slotCount());
}

TEST_F(DecompressManagerTest, ZlibErrorsKeepTheInflaterCause) {
    ImageSpec payload = samplePayloadSpec();
    // Only the stored size changes; the packed data still unfolds to 5000 bytes, one more than the
    // output has room for.
    payload.main->records[1].fileSize = 4999;
    DecompressManager manager;
    ErrorChain err;
    load(manager, payload, err);
    ASSERT_TRUE(err.empty());
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    manager.extractFile(err, "bin.dat", size, data, nullptr);
    EXPECT_STREQ(err.head()->message, "ZLib decompression error.");
    EXPECT_EQ(getErrorCode(err, 1), -5) << "more output than the file size: zlib's buffer error";
}

// A file of more than 2 GiB inflates and comes back whole.
TEST_F(DecompressManagerTest, FileOfMoreThanTwoGiB) {
    if (!kOptimisedBuild) GTEST_SKIP() << "gibibytes are moved in the optimised build";
    ImageSpec payload = samplePayloadSpec();
    RecordSpec big;
    big.alias = "big";
    // 2,147,487,745 bytes, 4097 past 2^31. Squeezed into a signed 32-bit length it would turn into
    // -2,147,479,551.
    big.fillSize = (int64_t{1} << 31) + 4097;
    big.fillByte = 'z';
    // Level 1 is zlib's fastest, which matters for this much data.
    payload.main->level = 1;
    payload.main->records.push_back(big);
    DecompressManager manager;
    ErrorChain err;
    load(manager, payload, err);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    manager.extractFile(err, "big", size, data, nullptr);
    ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
    ASSERT_EQ(size, big.fillSize);
    EXPECT_EQ(data[0], 'z');
    EXPECT_EQ(data[static_cast<size_t>(size - 1)], 'z');
    EXPECT_EQ(data[static_cast<size_t>(size)], '\0');
    // The fill byte is never 0, so a zero anywhere would mark a part of the buffer that was not
    // written.
    EXPECT_EQ(std::memchr(data.get(), 0, static_cast<size_t>(size)), nullptr);
}

// A record streamed in pieces gives exactly the bytes extractFile gives, from
// a plain image read on demand and from a solid one; damage and a failing
// consumer end the stream with their errors.
TEST_F(DecompressManagerTest, StreamedRecordsMatchAndFailCleanly) {
    // Grows until it holds at least three whole pieces and 1234 bytes, so the stream has full
    // pieces as well as a remainder. The changing numbers make each line different, and a piece
    // that is swapped or repeated changes the result.
    std::string large;
    for (int i = 0; large.size() < kStreamPieceSize * 3 + 1234; ++i) large += "line " + std::to_string(i * 7919) + "\n";
    // Collects a record through streamFileAt and checks the piece sizes. `failAfter` is the number
    // of pieces after which the consumer refuses more: with 2, the first call returns 1 < 2 and
    // goes on, the second returns 2 < 2 and stops. The default is never reached.
    auto stream = [](const PayloadBlob& blob, const char* alias, std::string& out, ErrorChain& err,
                     size_t failAfter = SIZE_MAX) {
        // Stays -1 when the alias is not in the blob; otherwise the last match wins, as in a
        // lookup by alias.
        int32_t index = -1;
        for (size_t i = 0; i < blob.entries.size(); ++i)
            if (std::string_view(blob.entries[i].header.alias) == alias) index = static_cast<int32_t>(i);
        out.clear();
        std::vector<size_t> pieces;
        DecompressManager::streamFileAt(err, &blob, index, [&](const char* data, size_t size) {
            out.append(data, size);
            pieces.push_back(size);
            return pieces.size() < failAfter;
        });
        // Whole pieces, the last excepted: a consumer may sum them in words.
        for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], kStreamPieceSize) << alias;
        if (!pieces.empty()) {
            EXPECT_LE(pieces.back(), kStreamPieceSize);
        }
    };
    for (BlobLayout layout : {BlobLayout::Plain, BlobLayout::Striped}) {
        SCOPED_TRACE(layout == BlobLayout::Plain ? "plain" : "striped");
        ImageSpec payload = samplePayloadSpec();
        payload.main->layout = layout;
        payload.main->records.push_back(fileRecord("large.txt", large));
        DecompressManager manager;
        ErrorChain err;
        load(manager, payload, err, kFileManagerEarlyBlob | kFileManagerMainBlob, 0,
             layout == BlobLayout::Plain ? "plain" : "striped");
        ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
        const PayloadBlob& main = manager.mainBlob();
        // A plain image is read from its file, not kept in memory.
        EXPECT_EQ(main.file != nullptr, layout == BlobLayout::Plain);
        std::string out;
        for (const char* alias : {"large.txt", "a.txt", "bin.dat"}) {
            stream(main, alias, out, err);
            ASSERT_TRUE(err.empty()) << alias << ": " << formatErrorLines(err, 2);
            EXPECT_EQ(out, contentOf(payload, alias)) << alias;
            expectFile(manager, alias, contentOf(payload, alias));
        }
        stream(main, "large.txt", out, err, 2);
        EXPECT_EQ(getErrorCode(err), kPayloadStreamFailed) << "the consumer stopped the stream";
        // The piece that the consumer refused has already been appended, so exactly two are there
        // and no third was delivered.
        EXPECT_EQ(out.size(), 2 * kStreamPieceSize);
        stream(main, "empty.txt", out, err);
        EXPECT_EQ(getErrorCode(err), kPayloadEmptyFile);
        stream(main, "a-copy", out, err);
        EXPECT_EQ(getErrorCode(err), kPayloadDuplicate);
        char byte = 0;
        EXPECT_FALSE(readBlobBytes(main, main.size, &byte, 1));
        // The whole range has to be refused before any byte is copied, since the buffer has room
        // for one byte only. The line above tests the first position past the end.
        EXPECT_FALSE(readBlobBytes(main, 0, &byte, main.size + 1));
    }

    // Damaged zlib data: more output than the file size, fewer, a bad byte.
    struct Damage {
        const char* label;
        // The size written into the record in place of the real one; an empty value keeps the real
        // size.
        std::optional<int64_t> fileSize;
        bool flip;
        int32_t cause;  // the inflater's code under "ZLib decompression error." (0: any)
    } damages[] = {
        {"longer", int64_t(large.size() - 1), false, -5},
        {"shorter", int64_t(large.size() + 1), false, -3},
        {"flipped", std::nullopt, true, 0},  // bad data, or more or fewer bytes
    };
    // The sizes are wrong by a single byte. With one too few, the data still has output left when
    // the buffer is full, which gives -5; with one too many, the data ends before the size is
    // reached, which gives -3. The flipped byte may show up in several ways, so its cause is left
    // open.
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.label);
        ImageSpec payload = samplePayloadSpec();
        RecordSpec record = fileRecord("large.txt", large);
        record.fileSize = damage.fileSize;
        record.flipDataByte = damage.flip;
        payload.main->records.push_back(record);
        DecompressManager manager;
        ErrorChain err;
        load(manager, payload, err, kFileManagerEarlyBlob | kFileManagerMainBlob, 0, damage.label);
        ASSERT_TRUE(err.empty()) << formatErrorLines(err, 2);
        std::string out;
        stream(manager.mainBlob(), "large.txt", out, err);
        ASSERT_FALSE(err.empty());
        EXPECT_STREQ(err.head()->message, "ZLib decompression error.");
        if (damage.cause != 0) {
            EXPECT_EQ(getErrorCode(err, 1), damage.cause) << formatErrorLines(err, 2);
        }
        // The consumer may have received pieces before the damage was noticed, but never more
        // bytes than the undamaged text has.
        EXPECT_LE(out.size(), large.size());
    }
}

}  // namespace
