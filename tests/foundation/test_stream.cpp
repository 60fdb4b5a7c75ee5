/*
 * Exercises the stream layer through memory buffers, temporary files and a small test stream that
 * delivers a few bytes at a time. The memory and format tests preset or write raw bytes, run a
 * stream call and compare counts, positions and stored bytes, which pins the binary layout.
 * Failures are read from the head of the error chain, so the chain is reset between expected
 * failures. The file tests share a fixture that gives each test a fresh directory, and several of
 * them confirm a write by reading the file back through a separate helper.
 */
#include "foundation/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/string_buffer.h"
#include "tests/support/temp_dir.h"

namespace {

std::string messageOf(const ErrorChain& err) { return err.head() ? err.head()->message : ""; }
std::string contextOf(const ErrorChain& err) {
    return err.head() && err.head()->context ? err.head()->context : "";
}

// File streams over a fresh temporary directory.
class FileStream : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir_.file(name); }
    TempDir dir_{"stream_test"};
    // dir_ must stay declared before root_, whose initialiser uses it, because members are built
    // in declaration order.
    const std::string root_ = dir_.path();
};

// A memory stream over its own bytes.
struct Buffer {
    // The stream works directly on the storage of data, so the vector must not be resized while
    // the stream is in use. In return, tests can look at written bytes through data.
    explicit Buffer(std::vector<unsigned char> bytes) : data(std::move(bytes)) {
        stream.SetBuffer(data.data(), static_cast<int32_t>(data.size()));
        ErrorChain err;
        EXPECT_TRUE(stream.Open(err));
    }
    std::vector<unsigned char> data;
    PBufStream stream;
};

}  // namespace

// ---------------------------------------------------------------------------
// Memory streams

TEST(BufStream, WritePastTheEndCopiesWhatFitsWithoutError) {
    Buffer buffer(std::vector<unsigned char>(4, 0));
    ErrorChain err;
    int32_t n = -1;
    // Six bytes go into four: the call succeeds with n = 4, and a further write at the end
    // succeeds with n = 0. The buffer does not grow, so callers must compare the count themselves.
    ASSERT_TRUE(buffer.stream.Write("abcdef", 6, n, err));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(buffer.data.data(), "abcd", 4), 0);
    ASSERT_TRUE(buffer.stream.Write("x", 1, n, err));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(buffer.stream.GetSize(), 4);
    // The string writers turn the short write into an error.
    ASSERT_TRUE(buffer.stream.Seek(2, err));
    // From position 2 only two bytes are left for the three characters.
    EXPECT_FALSE(buffer.stream.WriteBuffer("xyz", err));
    EXPECT_EQ(contextOf(err), "WriteBuffer");
    EXPECT_EQ(messageOf(err), "2 of 3 bytes written");
}

TEST(BufStream, SeekBoundaries) {
    Buffer buffer(std::vector<unsigned char>(10, 0));
    PBufStream& s = buffer.stream;
    ErrorChain err;
    ASSERT_TRUE(s.SeekEnd(0, err));
    EXPECT_EQ(s.Tell(), 10);
    EXPECT_TRUE(s.IsEOF());
    // The memory stream counts SeekEnd backwards: 10 lands on 10 - 10 = 0, and 11 would fall
    // before the start. A refused seek leaves the position where it was. File streams take the
    // opposite sign.
    ASSERT_TRUE(s.SeekEnd(10, err));
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_FALSE(s.SeekEnd(11, err));
    EXPECT_EQ(contextOf(err), "SeekEnd");
    EXPECT_EQ(messageOf(err), "Seek position=11, buffer size=10");
    EXPECT_EQ(s.Tell(), 0);
    err.reset();
    EXPECT_FALSE(s.Seek(-1, err));
    EXPECT_EQ(messageOf(err), "Seek position=-1, buffer size=10");
    err.reset();
    ASSERT_TRUE(s.Seek(4, err));
    // 4 + 7 = 11 is one beyond position 10, which is itself still valid as the end.
    EXPECT_FALSE(s.SeekOff(7, err));
    EXPECT_EQ(s.Tell(), 4);
    ASSERT_TRUE(s.SeekOff(-4, err));
    EXPECT_EQ(s.Tell(), 0);
    err.reset();
    EXPECT_FALSE(s.Truncate(err));
    EXPECT_EQ(messageOf(err), "Not implemented");
}

TEST(BufStream, ReadRejectsNegativeSizeAndStopsAtEnd) {
    Buffer buffer({1, 2, 3});
    ErrorChain err;
    char out[8];
    int32_t n = -1;
    EXPECT_FALSE(buffer.stream.Read(out, -1, n, err));
    EXPECT_EQ(messageOf(err), "Invalid read size (-1)");
    err.reset();
    ASSERT_TRUE(buffer.stream.Read(out, 8, n, err));
    EXPECT_EQ(n, 3);
    // Reaching the end is no error; a true result with n = 0 is how a reader notices it.
    ASSERT_TRUE(buffer.stream.Read(out, 8, n, err));
    EXPECT_EQ(n, 0);
    // Open rewinds, so a buffer can be read again.
    ASSERT_TRUE(buffer.stream.Open(err));
    EXPECT_EQ(buffer.stream.Tell(), 0);
    // An open memory stream answers 2, an open file stream 1.
    EXPECT_EQ(buffer.stream.IsOpen(), 2);
}

// ---------------------------------------------------------------------------
// Binary values and length-prefixed strings

TEST(StreamFormats, ValuesAndStringsAreLittleEndianAndRoundTrip) {
    // The filler is not zero, so the zero bytes in the expected layout prove that they were really
    // written.
    std::vector<unsigned char> storage(64, 0xEE);
    PBufStream s;
    s.SetBuffer(storage.data(), static_cast<int32_t>(storage.size()));
    ErrorChain err;
    int32_t n = 0;
    ASSERT_TRUE(s.WriteUInt16(0x0102, err));
    ASSERT_TRUE(s.WriteInt32(-2, err));
    ASSERT_TRUE(s.WriteUInt64(0x0102030405060708ull, err));
    ASSERT_TRUE(s.WritePascalStr("abc", 3, n, err));
    // n includes the two-byte length prefix: 2 + 3 = 5 here, and just 2 for the empty string that
    // follows.
    EXPECT_EQ(n, 5);
    ASSERT_TRUE(s.WritePascalStr(nullptr, 0, n, err));
    EXPECT_EQ(n, 2);
    ASSERT_TRUE(s.WriteCharString(RefString("hello"), err));
    ASSERT_TRUE(s.WriteCharString(RefString(), err));
    // The 26 bytes in order: 2 for the first value, 4 for -2, 8 for the 64-bit value, 2 + 3 for
    // "abc", 2 for the empty short string, then a four-byte length of 5 and the first letter of
    // "hello".
    const unsigned char expectedHead[] = {0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1,
                                          3,    0,    'a',  'b',  'c',  0,    0, 5, 0, 0, 0, 'h'};
    EXPECT_EQ(std::memcmp(storage.data(), expectedHead, sizeof expectedHead), 0);

    ASSERT_TRUE(s.Seek(0, err));
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    ASSERT_TRUE(s.ReadUInt16(u16, err));
    ASSERT_TRUE(s.ReadInt32(i32, err));
    ASSERT_TRUE(s.ReadUInt64(u64, err));
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    char text[8] = {};
    uint16_t length = 99;
    ASSERT_TRUE(s.ReadPascalStr(text, sizeof text, length, n, err));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(text, 3), "abc");
    // Starting from 99 shows that a stored length of zero also reaches the caller's variable.
    length = 99;
    ASSERT_TRUE(s.ReadPascalStr(text, sizeof text, length, n, err));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(n, 2);
    // empty starts with text, so the null check below proves that reading replaces the old value.
    // A string written as null comes back as null.
    RefString word, empty("x");
    ASSERT_TRUE(s.ReadCharString(word, err));
    ASSERT_TRUE(s.ReadCharString(empty, err));
    EXPECT_EQ(word, "hello");
    EXPECT_TRUE(empty.isNull());
}

TEST(StreamFormats, ReadPascalStr1NeedsRoomForTheTerminator) {
    std::vector<unsigned char> bytes = {10, 0};
    for (int i = 0; i < 10; ++i) bytes.push_back(static_cast<unsigned char>('0' + i));
    {
        Buffer buffer(bytes);
        char out[16];
        // length goes in as the capacity and comes out as the string length. Ten characters and a
        // terminator need 11, so 10 is refused although out itself is larger.
        uint16_t length = 10;
        int32_t n = 0;
        ErrorChain err;
        EXPECT_FALSE(buffer.stream.ReadPascalStr1(out, length, n, err));
        EXPECT_EQ(contextOf(err), "ReadPascalStr1");
        EXPECT_EQ(messageOf(err), "Buffer length = 10 too short for 10 characters");
    }
    {
        Buffer buffer(bytes);
        char out[16];
        // The filler has no zero byte, so the string comparison depends on the terminator that the
        // call writes. n is 2 + 10 = 12, because the terminator is not part of the stored data.
        std::memset(out, 'x', sizeof out);
        uint16_t length = 11;
        int32_t n = 0;
        ErrorChain err;
        ASSERT_TRUE(buffer.stream.ReadPascalStr1(out, length, n, err));
        EXPECT_EQ(length, 10);
        EXPECT_EQ(n, 12);
        EXPECT_STREQ(out, "0123456789");
    }
}

// Stored lengths that do not match what the stream holds must fail before
// anything is allocated or read.
TEST(StreamFormats, CorruptLengthsAreRejected) {
    struct Case {
        const char* label;
        std::vector<unsigned char> bytes;
        int kind;  // 0 ReadPascalStr, 1 ReadPascalStr1, 2 ReadCharString
        const char* context;
        const char* message;
    };
    // The buffer size is tested before the data that is left: 65535 exceeds both and is reported
    // against the buffer, while 8 fits into 16 bytes and fails on the 2 remaining. For long
    // strings FF FF FF 7F is the largest int32_t, and FE FF FF FF is -2, which gets a message of
    // its own.
    const Case cases[] = {
        {"short string longer than the buffer", {0xFF, 0xFF, 'a', 'b'}, 0, "ReadPascalStr",
         "String of 65535 bytes does not fit the buffer of 16 bytes"},
        {"short string beyond the data", {8, 0, 'a', 'b'}, 0, "ReadPascalStr",
         "String length 8 exceeds the 2 bytes left in the stream"},
        {"short string beyond the data, terminated form", {8, 0, 'a'}, 1, "ReadPascalStr1",
         "String length 8 exceeds the 1 bytes left in the stream"},
        {"prefix cut", {8}, 0, "ReadPascalStr", "expected 2 bytes, got 1"},
        {"huge long string", {0xFF, 0xFF, 0xFF, 0x7F, 'a'}, 2, "ReadCharString",
         "String length 2147483647 exceeds the 1 bytes left in the stream"},
        {"negative long string", {0xFE, 0xFF, 0xFF, 0xFF, 'a'}, 2, "ReadCharString", "Invalid string length (-2)"},
        {"long string prefix cut", {1, 0}, 2, "ReadBuffer", "Expected 4 bytes, got 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Buffer buffer(c.bytes);
        ErrorChain err;
        char out[16];
        // The terminated form takes this value as its capacity, so it has to match out.
        uint16_t length = sizeof out;
        int32_t n = 0;
        RefString text;
        bool ok = c.kind == 0   ? buffer.stream.ReadPascalStr(out, sizeof out, length, n, err)
                  : c.kind == 1 ? buffer.stream.ReadPascalStr1(out, length, n, err)
                                : buffer.stream.ReadCharString(text, err);
        EXPECT_FALSE(ok);
        EXPECT_EQ(contextOf(err), c.context);
        EXPECT_EQ(messageOf(err), c.message);
        EXPECT_TRUE(text.isNull());
    }
}

// A stream that cannot tell its size (as a pipe) and hands out at most a few
// bytes a call: a corrupt long-string length may not cost a huge allocation.
class TrickleStream : public PStream {
public:
    explicit TrickleStream(std::string data) : data_(std::move(data)) {}
    bool Open(ErrorChain&) override { return true; }
    bool Close(ErrorChain&) override { return true; }
    bool Flush(ErrorChain&) override { return true; }
    bool Write(const void*, int32_t, int32_t& n, ErrorChain&) override {
        n = 0;
        return true;
    }
    bool Read(void* buffer, int32_t length, int32_t& n, ErrorChain&) override {
        // The largest request is recorded because it shows how much the caller was ready to take
        // in one step, however little is delivered.
        maxAsked_ = std::max(maxAsked_, length);
        // The limit of three bytes a call forces callers to loop. Once the data is used up, n = 0
        // with a true result marks the end.
        n = static_cast<int32_t>(std::min<size_t>({static_cast<size_t>(length), 3, data_.size() - pos_}));
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return true;
    }
    bool Seek(int64_t, ErrorChain&) override { return false; }
    bool SeekOff(int64_t, ErrorChain&) override { return false; }
    bool SeekEnd(int64_t, ErrorChain&) override { return false; }
    // Without a size a reader cannot compare a stored length with what is left, and finds a bad
    // one only by running out of data.
    int64_t GetSize() override { return -1; }
    int64_t Tell() override { return -1; }
    int32_t IsEOF() override { return pos_ >= data_.size(); }
    int32_t IsOpen() override { return 1; }
    int32_t maxAsked_ = 0;

private:
    std::string data_;
    size_t pos_ = 0;
};

TEST(StreamFormats, UnsizedStreamsReadLongStringsInBoundedPieces) {
    // The explicit count of 4 keeps the zero bytes of the prefix, at which a plain literal would
    // end. The prefix stores 7, the length of "payload", which arrives as 3 + 3 + 1 bytes.
    TrickleStream good(std::string("\x07\x00\x00\x00", 4) + "payload");
    RefString text;
    ErrorChain err;
    ASSERT_TRUE(good.ReadCharString(text, err));
    EXPECT_EQ(text, "payload");

    // The text is a literal of its own because abc written straight after \x7F would be read as
    // more hex digits.
    TrickleStream corrupt(std::string("\xFF\xFF\xFF\x7F", 4) + "abc");
    EXPECT_FALSE(corrupt.ReadCharString(text, err));
    EXPECT_EQ(messageOf(err), "expected 2147483647 bytes, got 3");
    // The claimed length is just under 2 GiB, so this bound shows that it was not requested in one
    // piece.
    EXPECT_LE(corrupt.maxAsked_, 64 * 1024);

    std::string all;
    TrickleStream piped("line one\nline two\n");
    err.reset();
    ASSERT_TRUE(readTextStream(piped, all, err));
    EXPECT_EQ(all, "line one\nline two\n");
}

// ---------------------------------------------------------------------------
// File streams

TEST_F(FileStream, OpenModesAppendTruncateAndCloseOnExec) {
    const std::string file = path("data.bin");
    writeWholeFile(file, "0123456789");
    ErrorChain err;
    int32_t n = 0;
    {
        PFileStream s;
        // Mode 1, the argument before err, writes behind the existing ten bytes. Mode 3, used
        // further down, empties an existing file and creates a missing one.
        ASSERT_TRUE(s.OpenEx(file.c_str(), kStreamAccessWrite, 0, 1, err)) << messageOf(err);
        EXPECT_EQ(s.IsOpen(), 1);
        int flags = fcntl(s.GetDescriptor(), F_GETFD);
        EXPECT_TRUE(flags & FD_CLOEXEC);
        ASSERT_TRUE(s.Write("AB", 2, n, err));
    }
    // The two bytes are in the file although Close was not called; leaving the block is enough.
    EXPECT_EQ(readWholeFile(file), "0123456789AB");
    {
        PFileStream s;
        ASSERT_TRUE(s.OpenEx(file.c_str(), kStreamAccessWrite, 0, 3, err));
        ASSERT_TRUE(s.WriteBuffer("new", err));
        ASSERT_TRUE(s.Close(err));
        EXPECT_EQ(s.IsOpen(), 0);
    }
    EXPECT_EQ(readWholeFile(file), "new");
    {
        PFileStream s;
        ASSERT_TRUE(s.OpenEx(path("fresh").c_str(), kStreamAccessWrite, 0, 3, err));
        struct stat info;
        ASSERT_EQ(stat(path("fresh").c_str(), &info), 0);
        // Write permission for group and others is masked on both sides. What remains must be
        // 0644: read and write for the owner, read for everyone else.
        EXPECT_EQ(info.st_mode & 0777 & ~0022, 0644 & ~0022);
    }
    {
        PFileStream s;
        EXPECT_FALSE(s.OpenEx(path("missing").c_str(), kStreamAccessRead, 1, 0, err));
        EXPECT_EQ(contextOf(err), "Open");
        EXPECT_EQ(getErrorCode(err), ENOENT);
        EXPECT_EQ(messageOf(err), "(2) " + std::string(std::strerror(ENOENT)));
        err.reset();
        EXPECT_FALSE(s.OpenEx("", kStreamAccessRead, 1, 0, err));
        EXPECT_EQ(messageOf(err), "Empty file name");
        err.reset();
        // "fresh" exists since the block above, so the exclusive create has to fail; this check
        // depends on that order.
        EXPECT_FALSE(s.Create(path("fresh").c_str(), kStreamExclusive, err));
        EXPECT_EQ(getErrorCode(err), EEXIST);
        EXPECT_EQ(s.IsOpen(), 0);
    }
}

// Create maps its flags differently from Open: always read and write, low
// bits 1 keep the file and move to its end, anything else truncates.
TEST_F(FileStream, CreateAppendsWithFlagsOneAndTruncatesOtherwise) {
    const std::string file = path("log.txt");
    writeWholeFile(file, "0123456789");
    PFileStream s;
    ErrorChain err;
    int32_t n = 0;
    ASSERT_TRUE(s.Create(file.c_str(), kStreamCreateIfMissing, err)) << messageOf(err);
    EXPECT_EQ(s.Tell(), 10);
    ASSERT_TRUE(s.WriteBuffer("AB", err));
    ASSERT_TRUE(s.Seek(0, err));
    char head[3] = {};
    ASSERT_TRUE(s.Read(head, 2, n, err));  // opened for reading too
    EXPECT_STREQ(head, "01");
    EXPECT_EQ(s.IsOpen(), 1);

    // Without a path the stored one is used; the open descriptor is closed first.
    ASSERT_TRUE(s.Create(nullptr, 0, err)) << messageOf(err);
    EXPECT_EQ(s.IsOpen(), 1);
    // Flags 0 discard the twelve bytes present so far, which is why only "new" is in the file at
    // the end.
    EXPECT_EQ(s.GetSize(), 0);
    ASSERT_TRUE(s.WriteBuffer("new", err));
    ASSERT_TRUE(s.Close(err));
    EXPECT_EQ(readWholeFile(file), "new");

    PFileStream unnamed;
    // This stream has not stored a path from an earlier call, so a null one has nothing to fall
    // back on.
    EXPECT_FALSE(unnamed.Create(nullptr, 0, err));
    EXPECT_EQ(contextOf(err), "Create");
    EXPECT_EQ(messageOf(err), "Empty file name");
}

TEST_F(FileStream, DirectoryIsRefusedAndStreamStaysClosed) {
    PFileStream s;
    ErrorChain err;
    // POSIX lets a directory be opened for reading, so the refusal needs a check beyond the result
    // of open.
    EXPECT_FALSE(s.OpenEx(root_.c_str(), kStreamAccessRead, 1, 0, err));
    EXPECT_EQ(messageOf(err), "Could not open file. Path exist and is a directory");
    EXPECT_EQ(s.IsOpen(), 0);
    EXPECT_EQ(s.GetDescriptor(), -1);
}

TEST_F(FileStream, SeekTellSizeAndTruncate) {
    const std::string file = path("hundred");
    writeWholeFile(file, std::string(100, 'x'));
    PFileStream s;
    ErrorChain err;
    ASSERT_TRUE(s.OpenEx(file.c_str(), kStreamAccessReadWrite, 0, 0, err));
    // Here the offset is added to the end: 100 - 10 = 90. The second Tell makes sure that GetSize
    // did not move the position.
    ASSERT_TRUE(s.SeekEnd(-10, err));
    EXPECT_EQ(s.Tell(), 90);
    EXPECT_EQ(s.GetSize(), 100);
    EXPECT_EQ(s.Tell(), 90);
    EXPECT_FALSE(s.IsEOF());
    // Truncate cuts at the current position, 90, which thereby becomes the end of the file.
    ASSERT_TRUE(s.Truncate(err));
    EXPECT_EQ(s.GetSize(), 90);
    EXPECT_TRUE(s.IsEOF());
    EXPECT_FALSE(s.Seek(-1, err));
    EXPECT_EQ(getErrorCode(err), EINVAL);
    EXPECT_EQ(s.GetFileSize(file.c_str()), 90);
    // A missing file gives 0, so this call cannot tell it from an empty one.
    EXPECT_EQ(s.GetFileSize(path("missing").c_str()), 0);
}

TEST_F(FileStream, ReadTextStreamAndCopyStream) {
    const std::string file = path("text");
    std::string content;
    for (int i = 0; i < 500; ++i) content += "line " + std::to_string(i) + "\n";
    writeWholeFile(file, content);
    PFileStream s;
    ErrorChain err;
    ASSERT_TRUE(s.OpenEx(file.c_str(), kStreamAccessRead, 1, 0, err));
    ASSERT_TRUE(s.Seek(5, err));
    StringBuffer text;
    // Reading starts at the current position, so the first five characters are absent. The text is
    // appended, which is why the second call leaves the length unchanged.
    ASSERT_TRUE(readTextStream(s, text, err));
    EXPECT_EQ(text.view(), content.substr(5));
    // At the end: nothing more, and no error.
    ASSERT_TRUE(readTextStream(s, text, err));
    EXPECT_EQ(text.length(), static_cast<int64_t>(content.size() - 5));

    PFileStream closed;
    EXPECT_FALSE(readTextStream(closed, text, err));
    EXPECT_EQ(messageOf(err), "The input stream is not open");
    err.reset();

    // File to a memory buffer in small chunks.
    ASSERT_TRUE(s.Seek(0, err));
    std::vector<unsigned char> target(content.size());
    PBufStream out;
    out.SetBuffer(target.data(), static_cast<int32_t>(target.size()));
    int64_t read = -1, written = -1;
    // The limit of 1 << 20 is above the 4390 bytes in the file, so the copy stops at the end of
    // the source and still succeeds. In chunks of 100 that makes 43 full pieces and a last one of
    // 90.
    ASSERT_TRUE(copyStream(out, s, 1 << 20, read, written, 100, err));
    EXPECT_EQ(read, static_cast<int64_t>(content.size()));
    EXPECT_EQ(written, static_cast<int64_t>(content.size()));
    EXPECT_EQ(std::string(target.begin(), target.end()), content);

    // Count 0 copies nothing; a destination that fills up is an error.
    ASSERT_TRUE(copyStream(out, s, 0, read, written, 0, err));
    EXPECT_EQ(read, 0);
    EXPECT_EQ(written, 0);
    ASSERT_TRUE(s.Seek(0, err));
    std::vector<unsigned char> small(10);
    PBufStream tiny;
    tiny.SetBuffer(small.data(), 10);
    EXPECT_FALSE(copyStream(tiny, s, 100, read, written, 0, err));
    EXPECT_EQ(messageOf(err), "10 of 100 bytes written");
    // Even on failure the count tells how many bytes reached the destination.
    EXPECT_EQ(written, 10);
}
