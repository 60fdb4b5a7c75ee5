// The packaging step's payload writer: what it builds reads back through
// DecompressManager whatever the worker count, and what does not fit the
// format is refused with a reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/payload/decompress_manager.h"
#include "installer/payload/payload_writer.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds payload images and blobs from small file sets, then checks them by reading them back or
// by the reason given for refusing them. The shared file set covers inline text, an empty file, a
// file on disk and a copy that names another entry's alias. Images travel through a temporary file
// into a fresh manager, from which files are pulled by alias; the blob test reads the chunk table
// straight from memory. The on-disk source lives in the caller's temporary directory, so that
// directory must outlast both the build and the later comparison.
std::vector<PayloadWriterFile> sampleFiles(const TempDir& dir) {
    std::string large;
    // The i / 13 term shifts the 26-letter cycle as it goes: i = 0 gives 'a', but i = 26 gives
    // (182 + 2) % 26 = 2, so 'c'.
    for (int i = 0; i < 200000; ++i) large += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    writeWholeFile(dir.file("on-disk.bin"), large);
    std::vector<PayloadWriterFile> files;
    files.push_back({"install.xml", "install.xml", "<ZyndoGroupInstallation/>", false, ""});
    files.push_back({"text", "text.txt", "some text\n", false, ""});
    files.push_back({"empty", "empty", "", false, ""});
    files.push_back({"disk", "on-disk.bin", "", false, dir.file("on-disk.bin")});
    files.push_back({"copy", "text", "", true, ""});
    return files;
}

// Returns an empty string on any error without touching the buffer, so an empty result is
// ambiguous and the caller has to look at the code to tell why.
std::string extract(DecompressManager& manager, const char* alias, int32_t& code) {
    ErrorChain err;
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    manager.extractFile(err, alias, size, data, nullptr);
    code = getErrorCode(err);
    return err ? std::string() : std::string(data.get(), static_cast<size_t>(size));
}

TEST(PayloadWriter, ImagesReadBackAndDoNotDependOnTheWorkerCount) {
    TempDir dir("zyndo-writer");
    for (int chunks : {0, 1, 5, 256}) {
        SCOPED_TRACE(chunks);
        PayloadImageContent content;
        content.main = sampleFiles(dir);
        // Copied before the erase below, which would otherwise drop the entry; install.xml then
        // exists only in the early part and must still be found by alias.
        content.early.push_back(content.main.front());
        content.main.erase(content.main.begin());
        std::string one, many, error;
        ASSERT_TRUE(buildPayloadImageBytes(content, {6, chunks, 1}, one, error)) << error;
        // Same level and chunk count as above, with eight workers instead of one. Since the bytes
        // must match, only the first image is read back.
        ASSERT_TRUE(buildPayloadImageBytes(content, {6, chunks, 8}, many, error)) << error;
        EXPECT_EQ(one, many);

        writeWholeFile(dir.file("image.ibin"), one);
        DecompressManager manager;
        ErrorChain err;
        manager.init(err, dir.file("image.ibin").c_str(), 0, 7, nullptr);
        ASSERT_FALSE(err) << formatErrorLines(err, 2);
        int32_t code = 0;
        EXPECT_EQ(extract(manager, "install.xml", code), "<ZyndoGroupInstallation/>");
        EXPECT_EQ(extract(manager, "text", code), "some text\n");
        EXPECT_EQ(extract(manager, "copy", code), "some text\n");
        EXPECT_EQ(extract(manager, "disk", code), readWholeFile(dir.file("on-disk.bin")));
        (void)extract(manager, "empty", code);
        // An empty file is reported through its own code, and the text alone could not tell it
        // from a failure.
        EXPECT_EQ(code, kPayloadEmptyFile);
    }
}

// A large sequence is cut into more chunks than asked for, none over the
// target size, so that reading it parallelises within a bounded window.
TEST(PayloadWriter, LargeSolidBlobsAreCutIntoBoundedChunks) {
    std::string big;
    // The size ends the loop, not i, so the text stops at the first line that reaches 9 MiB and
    // may run slightly over.
    for (int64_t i = 0; big.size() < static_cast<size_t>(9 << 20); ++i) big += "line " + std::to_string(i * 7919) + "\n";
    std::vector<PayloadWriterFile> files = {{"big", "big.txt", big, false, ""}, {"small", "small.txt", "x", false, ""}};
    std::string blob, error;
    ASSERT_TRUE(buildPayloadBlob(files, {1, 1, 0}, blob, error)) << error;
    std::vector<SolidChunkEntry> chunks;
    ErrorChain err;
    ASSERT_TRUE(readSolidChunkTable(err, blob.data(), static_cast<int64_t>(blob.size()), chunks));
    // Two records and the end record.
    const auto sequence = static_cast<int64_t>(big.size() + 1 + 3 * kPayloadFileHeaderSize);
    // Division rounded up: one byte more than two targets needs three chunks, exactly two targets
    // needs two.
    EXPECT_EQ(static_cast<int64_t>(chunks.size()), (sequence + kSolidChunkTargetSize - 1) / kSolidChunkTargetSize);
    for (const SolidChunkEntry& chunk : chunks) EXPECT_LE(chunk.uncompressedSize, kSolidChunkTargetSize);

    TempDir dir("zyndo-writer");
    PayloadImageContent content;
    content.main = files;
    std::string image;
    ASSERT_TRUE(buildPayloadImageBytes(content, {1, 2, 0}, image, error)) << error;
    writeWholeFile(dir.file("image.ibin"), image);
    // The same image has to give the same bytes with the default window and with a window of zero.
    for (const int64_t window : {kDefaultSolidWindowBytes, int64_t{0}}) {
        DecompressManager manager;
        manager.setSolidWindow(window, 2);
        manager.init(err, dir.file("image.ibin").c_str(), 0, 7, nullptr);
        ASSERT_FALSE(err) << formatErrorLines(err, 2);
        int32_t code = 0;
        EXPECT_EQ(extract(manager, "big", code), big);
        EXPECT_EQ(extract(manager, "small", code), "x");
    }
}

TEST(PayloadWriter, RefusesWhatDoesNotFit) {
    TempDir dir("zyndo-writer");
    struct Case {
        const char* label;
        PayloadWriterOptions options;
        // Empty means the file's content is given inline.
        std::string sourcePath;
        const char* message;
    };
    // Each case breaks one thing only. 257 is one past the 256 chunks accepted above, and a
    // directory is expected to fail at reading, not at opening.
    const std::vector<Case> cases = {
        {"level 13", {13, 0, 0}, "", "compression level 13"},
        {"negative level", {-1, 0, 0}, "", "compression level -1"},
        {"257 chunks", {6, 257, 0}, "", "1 to 256 chunks"},
        {"missing source", {6, 0, 0}, dir.file("missing"), "cannot open"},
        {"directory as source", {6, 2, 0}, dir.path(), "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<PayloadWriterFile> files = {{"f", "f", c.sourcePath.empty() ? "x" : "", false, c.sourcePath}};
        std::string blob, error;
        EXPECT_FALSE(buildPayloadBlob(files, c.options, blob, error));
        // Matches a fragment, so the rest of the message, such as a temporary path, is free to
        // vary.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
