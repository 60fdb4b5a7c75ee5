/*
 * Moves bytes, little-endian integers and length-prefixed strings through a common stream
 * interface, with one implementation over a file descriptor and one over a caller's memory block.
 * The typed operations of the base are built on the Read, Write, Tell and GetSize of the concrete
 * stream. A stream may transfer less than asked and still answer true, so the layers above compare
 * counts and turn a shortfall into an error. A size or position of -1 means unknown, as for a
 * pipe, and switches off the checks against the bytes left. A file stream needs its path and modes
 * set before Open, and a memory stream needs its buffer. The free functions at the end read text
 * from a stream or copy between two of them.
 */
#include "foundation/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/string_buffer.h"

namespace {

// `code` is a parameter so that callers pass errno at once, before another library call can change
// it. ENOENT, for instance, gives "(2) No such file or directory".
void systemError(ErrorChain& err, const char* context, int code) {
    makeError(err, context, code, "(%i) %s", code, std::strerror(code));
}

// Reads until `length` bytes arrived or the stream reports its end; a pipe
// may hand out less than asked on each call.
bool readFully(PStream& stream, void* buffer, int32_t length, int32_t& got, ErrorChain& err) {
    // Reaching the end early still answers true, with `got` below `length`. Each caller has to
    // compare the two.
    got = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (got < length) {
        int32_t n = 0;
        if (!stream.Read(out + got, length - got, n, err)) return false;
        if (n <= 0) break;
        got += n;
    }
    return true;
}

// Shifting makes the stored order independent of the host: 0x0102 in two bytes is written as 02
// 01.
void storeLittleEndian(unsigned char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t loadLittleEndian(const unsigned char* in, int bytes) {
    uint64_t value = 0;
    // The cast comes before the shift because a byte would otherwise be promoted to int, and
    // shifting that by 32 or more is undefined.
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// PStream: shared operations

PStream::~PStream() = default;

// Fallback for a stream that does not bring its own Truncate; it reports an error instead of
// silently doing nothing.
bool PStream::Truncate(ErrorChain& err) {
    makeError(err, "Truncate", -1, "Not implemented");
    return false;
}

// Answers -1 when either value is unknown, which callers must keep apart from 0, the answer at or
// past the end.
int64_t PStream::RemainingBytes() {
    int64_t size = GetSize();
    int64_t position = Tell();
    if (size < 0 || position < 0) return -1;
    return position >= size ? 0 : size - position;
}

// Makes a single Write call and treats a short count as an error. It does not send the rest, so
// the stream may already have moved on by `written` bytes when this fails.
bool PStream::writeExactly(const void* data, int32_t length, const char* context, ErrorChain& err) {
    if (length <= 0) return true;
    int32_t written = 0;
    if (!Write(data, length, written, err)) return false;
    if (written != length) {
        makeError(err, context, -1, "%i of %i bytes written", written, length);
        return false;
    }
    return true;
}

// Writes the characters alone, with neither a length nor a terminator, so a reader has to know the
// size from elsewhere. Null counts as empty text.
bool PStream::WriteBuffer(const char* text, ErrorChain& err) {
    if (!text) return true;
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(INT32_MAX)) {
        makeError(err, "WriteBuffer", -1, "Text of %zu bytes is too long for one write", length);
        return false;
    }
    return writeExactly(text, static_cast<int32_t>(length), "WriteBuffer", err);
}

// All or error: when the stream ends early, the bytes that did arrive are in `buffer` and have
// been consumed.
bool PStream::ReadBuffer(void* buffer, int32_t length, ErrorChain& err) {
    int32_t got = 0;
    if (!readFully(*this, buffer, length, got, err)) return false;
    if (got != length) {
        makeError(err, "ReadBuffer", -1, "Expected %i bytes, got %i", length, got);
        return false;
    }
    return true;
}

// Writes a two-byte length and then the body: "abc" goes out as 03 00 61 62 63 and sets `n` to 5.
// `n` counts the prefix and is set only once the prefix is complete.
bool PStream::WritePascalStr(const void* data, uint16_t length, int32_t& n, ErrorChain& err) {
    unsigned char prefix[2];
    storeLittleEndian(prefix, length, 2);
    int32_t written = 0;
    if (!Write(prefix, 2, written, err)) return false;
    if (written < 2) {
        makeError(err, "WritePascalStr", -1, "%i of %lu bytes written", written, 2UL);
        return false;
    }
    if (length == 0) {
        n = 2;
        return true;
    }
    // Reset because a failing Write may leave its count unset; the 2 from the prefix would then be
    // counted a second time in `n`.
    written = 0;
    bool ok = Write(data, length, written, err);
    n = written + 2;
    if (!ok) return false;
    // The reader trusts the stored length, so a partly written body would
    // corrupt everything after it: report it.
    if (written != length) {
        makeError(err, "WritePascalStr", -1, "%i of %i bytes written", written, static_cast<int32_t>(length));
        return false;
    }
    return true;
}

// Reads what WritePascalStr wrote. The bytes are not terminated, so `capacity` may equal the
// stored length exactly. When a length is refused, the prefix is already consumed and the stream
// stands at the start of the body.
bool PStream::ReadPascalStr(void* buffer, int32_t capacity, uint16_t& length, int32_t& n, ErrorChain& err) {
    length = 0;
    unsigned char prefix[2];
    int32_t got = 0;
    if (!readFully(*this, prefix, 2, got, err)) return false;
    if (got < 2) {
        makeError(err, "ReadPascalStr", -1, "expected %lu bytes, got %i", 2UL, got);
        return false;
    }
    auto stored = static_cast<uint16_t>(loadLittleEndian(prefix, 2));
    if (stored == 0) {
        n = 2;
        return true;
    }
    if (static_cast<int32_t>(stored) > capacity) {
        makeError(err, "ReadPascalStr", -1, "String of %u bytes does not fit the buffer of %i bytes", stored,
                  capacity);
        return false;
    }
    // Refuses a length that the stream cannot satisfy before the buffer is touched. A stream of
    // unknown size answers -1 and skips this, leaving ReadBuffer to detect the shortfall.
    int64_t remaining = RemainingBytes();
    if (remaining >= 0 && stored > remaining) {
        makeError(err, "ReadPascalStr", -1, "String length %u exceeds the %lld bytes left in the stream", stored,
                  static_cast<long long>(remaining));
        return false;
    }
    bool ok = ReadBuffer(buffer, stored, err);
    // Both outputs describe the stored string even when the body could not be read, so they mean
    // something only if the answer is true.
    n = 2 + stored;
    length = stored;
    return ok;
}

// `length` works both ways: on entry the size of `buffer`, on success the number of characters
// read. When a length is refused it still holds the size from entry.
bool PStream::ReadPascalStr1(char* buffer, uint16_t& length, int32_t& n, ErrorChain& err) {
    const int32_t capacity = length;
    unsigned char prefix[2];
    int32_t got = 0;
    if (!readFully(*this, prefix, 2, got, err)) return false;
    if (got < 2) {
        makeError(err, "ReadPascalStr1", -1, "expected %lu bytes, got %i", 2UL, got);
        return false;
    }
    auto stored = static_cast<uint16_t>(loadLittleEndian(prefix, 2));
    if (stored == 0) {
        n = 2;
        length = 0;
        return true;
    }
    // One byte is kept for the terminator, so 10 stored characters need a buffer of at least 11.
    if (capacity <= static_cast<int32_t>(stored)) {
        makeError(err, "ReadPascalStr1", -1, "Buffer length = %i too short for %i characters", capacity,
                  static_cast<int32_t>(stored));
        return false;
    }
    int64_t remaining = RemainingBytes();
    if (remaining >= 0 && stored > remaining) {
        makeError(err, "ReadPascalStr1", -1, "String length %u exceeds the %lld bytes left in the stream", stored,
                  static_cast<long long>(remaining));
        return false;
    }
    bool ok = ReadBuffer(buffer, stored, err);
    buffer[stored] = '\0';
    n = 2 + stored;
    length = stored;
    return ok;
}

// Uses a four-byte length where the Pascal form has two, so longer strings fit. An empty string is
// just four zero bytes, because writeExactly skips a body of length 0. The body goes by length, so
// NUL characters inside it are kept.
bool PStream::WriteCharString(const RefString& text, ErrorChain& err) {
    const int32_t length = text.length();
    unsigned char prefix[4];
    storeLittleEndian(prefix, static_cast<uint32_t>(length), 4);
    if (!writeExactly(prefix, 4, "WriteBuffer", err)) return false;
    return writeExactly(text.c_str(), length, "WriteBuffer", err);
}

// `text` is replaced only after the whole body has arrived, or released for a stored length of 0.
// On an error it keeps its earlier value.
bool PStream::ReadCharString(RefString& text, ErrorChain& err) {
    int32_t length = 0;
    if (!ReadInt32(length, err)) return false;
    // The prefix is read as signed, so stored bytes FF FF FF FF arrive as -1 and are refused here,
    // before any size arithmetic.
    if (length < 0) {
        makeError(err, "ReadCharString", -1, "Invalid string length (%d)", length);
        return false;
    }
    if (length == 0) {
        text.release();
        return true;
    }
    // With a known size, a damaged length is caught here before memory is reserved for it. This is
    // also why the loop below may then ask for the whole body at once.
    int64_t remaining = RemainingBytes();
    if (remaining >= 0 && length > remaining) {
        makeError(err, "ReadCharString", -1, "String length %d exceeds the %lld bytes left in the stream", length,
                  static_cast<long long>(remaining));
        return false;
    }
    // When the stream cannot tell its size, the body is read in bounded
    // pieces, so a corrupt length costs no more memory than the data there.
    constexpr int32_t kPiece = 64 * 1024;
    std::string body;
    int32_t got = 0;
    while (got < length) {
        // With the size unknown, a length of 150000 is read as 65536, 65536 and 18928 bytes.
        int32_t want = remaining >= 0 ? length - got : std::min(kPiece, length - got);
        body.resize(static_cast<size_t>(got) + static_cast<size_t>(want));
        int32_t n = 0;
        if (!readFully(*this, body.data() + got, want, n, err)) return false;
        got += n;
        // readFully gives less than asked only at the end of the stream, so another round could
        // not bring more; the check below reports the shortage.
        if (n < want) break;
    }
    if (got != length) {
        makeError(err, "ReadCharString", -1, "expected %i bytes, got %i", length, got);
        return false;
    }
    text = RefString(std::string_view(body));
    return true;
}

bool PStream::WriteUInt8(uint8_t value, ErrorChain& err) { return writeExactly(&value, 1, "WriteBuffer", err); }

bool PStream::WriteUInt16(uint16_t value, ErrorChain& err) {
    unsigned char bytes[2];
    storeLittleEndian(bytes, value, 2);
    return writeExactly(bytes, 2, "WriteBuffer", err);
}

bool PStream::WriteUInt32(uint32_t value, ErrorChain& err) {
    unsigned char bytes[4];
    storeLittleEndian(bytes, value, 4);
    return writeExactly(bytes, 4, "WriteBuffer", err);
}

// The fixed width is part of the format: ReadUInt64 takes eight bytes back in the same order, and
// nothing in the stream marks the type.
bool PStream::WriteUInt64(uint64_t value, ErrorChain& err) {
    unsigned char bytes[8];
    storeLittleEndian(bytes, value, 8);
    return writeExactly(bytes, 8, "WriteBuffer", err);
}

// Like the wider readers below, this reads into a local first, so `value` stays unchanged when the
// stream ends too soon.
bool PStream::ReadUInt8(uint8_t& value, ErrorChain& err) {
    unsigned char byte = 0;
    if (!ReadBuffer(&byte, 1, err)) return false;
    value = byte;
    return true;
}

bool PStream::ReadUInt16(uint16_t& value, ErrorChain& err) {
    unsigned char bytes[2];
    if (!ReadBuffer(bytes, 2, err)) return false;
    value = static_cast<uint16_t>(loadLittleEndian(bytes, 2));
    return true;
}

bool PStream::ReadUInt32(uint32_t& value, ErrorChain& err) {
    unsigned char bytes[4];
    if (!ReadBuffer(bytes, 4, err)) return false;
    value = static_cast<uint32_t>(loadLittleEndian(bytes, 4));
    return true;
}

bool PStream::ReadUInt64(uint64_t& value, ErrorChain& err) {
    unsigned char bytes[8];
    if (!ReadBuffer(bytes, 8, err)) return false;
    value = loadLittleEndian(bytes, 8);
    return true;
}

// The same four bytes as the unsigned form, taken as two's complement: FE FF FF FF gives -2.
bool PStream::ReadInt32(int32_t& value, ErrorChain& err) {
    uint32_t raw = 0;
    if (!ReadUInt32(raw, err)) return false;
    value = static_cast<int32_t>(raw);
    return true;
}

bool PStream::ReadInt64(int64_t& value, ErrorChain& err) {
    uint64_t raw = 0;
    if (!ReadUInt64(raw, err)) return false;
    value = static_cast<int64_t>(raw);
    return true;
}

// ---------------------------------------------------------------------------
// PFileStream

PFileStream::~PFileStream() {
    // A destructor has no way to report a failed close. A caller that needs to know about one must
    // call Close itself first.
    ErrorChain ignored;
    (void)Close(ignored);
}

// Only stores the values; nothing is opened or checked until Open, which can use them again for a
// later reopening.
void PFileStream::SetParams(const char* path, uint32_t access, int32_t share, int32_t disposition) {
    path_ = path;  // a null path leaves the stored path null
    access_ = access;
    share_ = share;
    disposition_ = disposition;
}

bool PFileStream::OpenEx(const char* path, uint32_t access, int32_t share, int32_t disposition, ErrorChain& err) {
    SetParams(path, access, share, disposition);
    return Open(err);
}

// Common last step of Open and Create. The descriptor is stored and counted only after all checks
// pass, so a failure leaves the object closed.
bool PFileStream::openWith(int openFlags, mode_t mode, bool moveToEnd, const char* context, ErrorChain& err) {
    int fd;
    do {
        // `mode` matters only when a file is created, and the process umask can still take bits
        // away from it.
        fd = (openFlags & O_CREAT) ? ::open(path_.c_str(), openFlags, mode) : ::open(path_.c_str(), openFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        systemError(err, context, errno);
        return false;
    }
    struct stat info;
    // Opening a directory read-only succeeds on POSIX and only later reads would fail, so it is
    // refused here.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        makeError(err, context, -1, "Could not open file. Path exist and is a directory");
        return false;
    }
    // Moves once to the end instead of using O_APPEND, so a later Seek can still go back and
    // overwrite earlier data. A failure, as on a pipe, is ignored.
    if (moveToEnd) (void)::lseek(fd, 0, SEEK_END);
    descriptor_ = fd;
    ++openCount_;
    return true;
}

bool PFileStream::Open(ErrorChain& err) {
    // An open stream is closed first, so its old descriptor is not lost. If that close fails,
    // nothing new is opened, yet the stream is closed and Open can be called again.
    if (descriptor_ >= 0 && !Close(err)) return false;
    if (path_.empty()) {
        makeError(err, "Open", -1, "Empty file name");
        return false;
    }
    // Every descriptor is close-on-exec: none may leak into child programs.
    int flags = O_CLOEXEC;
    if (disposition_ & kStreamExclusive) {
        flags |= O_CREAT | O_EXCL;
    } else {
        // The low two bits choose how the file is treated: 0 needs an existing file, 1 and 2
        // create a missing one, and 3 also empties an existing one. The exclusive flag overrides
        // them.
        switch (disposition_ & 3) {
            case 1:
            case 2: flags |= O_CREAT; break;
            case 3: flags |= O_CREAT | O_TRUNC; break;
            default: break;
        }
    }
    if (disposition_ & kStreamSync) flags |= O_SYNC;
    // The comparison is numeric, so values above read-write also open for both directions. Below
    // that, just the write bit alone gives write-only, and everything else, 0 included, gives
    // read-only.
    if (access_ >= kStreamAccessReadWrite) {
        flags |= O_RDWR;
    } else if ((access_ & kStreamAccessReadWrite) == kStreamAccessWrite) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    mode_t mode = (disposition_ & kStreamWorldWritable) ? 0666 : 0644;
    // Value 1 differs from 2 only here: with write access it starts at the end of the file, while
    // 2 starts at the beginning.
    bool append = (access_ & kStreamAccessWrite) && (disposition_ & 3) == 1;
    return openWith(flags, mode, append, "Open", err);
}

// Always opens for reading and writing, whatever access SetParams stored. A null `path` keeps the
// stored one, and `flags` replaces the stored disposition, so a later Open follows it.
bool PFileStream::Create(const char* path, int32_t flags, ErrorChain& err) {
    if (path) path_ = path;
    if (descriptor_ >= 0 && !Close(err)) return false;
    disposition_ = flags;
    if (path_.empty()) {
        makeError(err, "Create", -1, "Empty file name");
        return false;
    }
    int openFlags = O_RDWR | O_CLOEXEC;
    bool append = false;
    if (flags & kStreamExclusive) {
        openFlags |= O_CREAT | O_EXCL;
    } else if ((flags & 3) == 1) {
        openFlags |= O_CREAT;
        append = true;
    } else {
        // Values 0, 2 and 3 all empty an existing file here, whereas Open does that only for 3.
        openFlags |= O_CREAT | O_TRUNC;
    }
    if (flags & kStreamSync) openFlags |= O_SYNC;
    if (flags & kStreamExclusive) openFlags |= O_NOFOLLOW;
    // Owner-only wins when both permission flags are given.
    mode_t mode = (flags & kStreamOwnerOnly) ? 0600 : (flags & kStreamWorldWritable) ? 0666 : 0644;
    if (!openWith(openFlags, mode, append, "Create", err)) return false;
    // The mode given to open applies only to a new file, so an existing one would keep wider
    // permissions; fchmod sets 0600 in both cases. If it fails, the stream is closed but the file
    // stays on disk.
    if ((flags & kStreamOwnerOnly) && ::fchmod(descriptor_, 0600) != 0) {
        systemError(err, "Create", errno);
        ErrorChain ignored;
        (void)Close(ignored);
        return false;
    }
    return true;
}

// Closing a closed stream succeeds, so Open, Create and the destructor may call this freely.
bool PFileStream::Close(ErrorChain& err) {
    if (descriptor_ < 0) return true;
    int result = ::close(descriptor_);
    int e = errno;
    // The state is cleared before the result is looked at. Keeping the number after a failure
    // could make a later Close hit a descriptor reused elsewhere.
    descriptor_ = -1;
    --openCount_;
    // close(2) is not retried on EINTR: the descriptor is gone either way.
    if (result != 0) {
        systemError(err, "Close", e);
        return false;
    }
    return true;
}

// Writes go straight to the descriptor, so there is no buffer of its own to empty; fsync asks the
// system to put the file's data on storage.
bool PFileStream::Flush(ErrorChain& err) {
    if (::fsync(descriptor_) != 0) {
        systemError(err, "Flush", errno);
        return false;
    }
    return true;
}

// Repeats until everything is written, since write may take only part. `n` is not set on an error,
// so callers start it at 0.
bool PFileStream::Write(const void* data, int32_t length, int32_t& n, ErrorChain& err) {
    if (length <= 0) {
        n = 0;
        return true;
    }
    const char* pos = static_cast<const char*>(data);
    int32_t done = 0;
    while (done < length) {
        ssize_t written = ::write(descriptor_, pos + done, static_cast<size_t>(length - done));
        if (written < 0) {
            if (errno == EINTR) continue;
            systemError(err, "Write", errno);
            return false;
        }
        // Stops instead of looping forever without progress. The short count in `n` is then the
        // only sign, and writeExactly turns it into an error.
        if (written == 0) break;
        done += static_cast<int32_t>(written);
    }
    n = done;
    return true;
}

// Unlike Write, this makes one successful read and passes on what came. 0 in `n` means the end,
// and a smaller count does not by itself.
bool PFileStream::Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) {
    if (length < 0) {
        makeError(err, "Read", -1, "Invalid read size (%d)", length);
        return false;
    }
    ssize_t got;
    do {
        got = ::read(descriptor_, buffer, static_cast<size_t>(length));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        systemError(err, "Read", errno);
        return false;
    }
    n = static_cast<int32_t>(got);
    return true;
}

bool PFileStream::Seek(int64_t position, ErrorChain& err) {
    if (::lseek(descriptor_, static_cast<off_t>(position), SEEK_SET) < 0) {
        systemError(err, "Seek", errno);
        return false;
    }
    return true;
}

bool PFileStream::SeekOff(int64_t offset, ErrorChain& err) {
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_CUR) < 0) {
        systemError(err, "SeekOff", errno);
        return false;
    }
    return true;
}

// `offset` is added to the end, so -10 stands ten bytes before it. The memory stream counts the
// other way and takes 10 for that place.
bool PFileStream::SeekEnd(int64_t offset, ErrorChain& err) {
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_END) < 0) {
        systemError(err, "SeekEnd", errno);
        return false;
    }
    return true;
}

// Measures by moving to the end and back, so the file position changes for a moment and must not
// be in use by another thread. On a pipe lseek fails and the answer is -1, size unknown.
int64_t PFileStream::GetSize() {
    if (descriptor_ < 0) return -1;
    off_t current = ::lseek(descriptor_, 0, SEEK_CUR);
    off_t end = ::lseek(descriptor_, 0, SEEK_END);
    if (current >= 0) (void)::lseek(descriptor_, current, SEEK_SET);
    return end;
}

// The current position becomes the new end, so callers seek to the wanted length first.
bool PFileStream::Truncate(ErrorChain& err) {
    off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(descriptor_, position) != 0) {
        systemError(err, "Truncate", errno);
        return false;
    }
    return true;
}

int64_t PFileStream::Tell() {
    if (descriptor_ < 0) return -1;
    return ::lseek(descriptor_, 0, SEEK_CUR);
}

// Compares plain numbers, so a pipe or a closed stream, with -1 on both sides, answers 1. The
// answer tells something only when the size is known.
int32_t PFileStream::IsEOF() { return Tell() >= GetSize() ? 1 : 0; }

// 0 stands for a missing or unreadable file as well as an empty one, so it cannot prove that a
// file exists.
int64_t PFileStream::GetFileSize(const char* path) {
    if (!path || !*path) return 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end < 0 ? 0 : end;
}

// ---------------------------------------------------------------------------
// PBufStream

PBufStream::~PBufStream() = default;

// Rewinds to the start; the buffer and its contents stay as they were set.
bool PBufStream::Open(ErrorChain&) {
    position_ = 0;
    ++openCount_;
    return true;
}

bool PBufStream::Close(ErrorChain&) {
    if (openCount_ > 0) --openCount_;
    return true;
}

bool PBufStream::Flush(ErrorChain&) { return true; }

// The memory is borrowed, not copied, and has to outlive its use here. The position is not moved;
// Open or Seek sets it. A null pointer or a size of 0 or less gives an empty stream.
void PBufStream::SetBuffer(void* data, int32_t size) {
    data_ = static_cast<unsigned char*>(data);
    size_ = (data && size > 0) ? size : 0;
    writable_ = true;
}

void PBufStream::SetReadOnlyBuffer(const void* data, int32_t size) {
    SetBuffer(const_cast<void*>(data), size);
    // Must follow SetBuffer, which turns writing on. With it off, Write stores nothing, and this
    // is what makes the const_cast above acceptable.
    writable_ = false;
}

bool PBufStream::Write(const void* data, int32_t length, int32_t& n, ErrorChain&) {
    n = 0;
    // Negative when a smaller buffer was set while the position stood further on; the check below
    // then writes nothing.
    int64_t space = size_ - position_;
    if (!writable_ || length <= 0 || space <= 0) return true;
    // The buffer never grows: with size 10 and position 8, writing 5 bytes stores 2 and still
    // answers true. Callers notice by comparing `n`.
    int32_t count = static_cast<int32_t>(std::min<int64_t>(space, length));
    std::memcpy(data_ + position_, data, static_cast<size_t>(count));
    position_ += count;
    n = count;
    return true;
}

bool PBufStream::Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) {
    if (IsEOF()) {
        n = 0;
        return true;
    }
    if (length < 0) {
        makeError(err, "Read", -1, "Invalid read size (%d)", length);
        return false;
    }
    // Cuts the request to the bytes left, so reading over the end gives a short count and no
    // error.
    int32_t count = static_cast<int32_t>(std::min<int64_t>(size_ - position_, length));
    if (count > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
    position_ += count;
    n = count;
    return true;
}

bool PBufStream::Seek(int64_t position, ErrorChain& err) {
    // The end itself is a valid position, where the next Read reports the end. Anything beyond is
    // refused and the position stays.
    if (position < 0 || position > size_) {
        makeError(err, "Seek", -1, "Seek position=%lld, buffer size=%lld", static_cast<long long>(position),
                  static_cast<long long>(size_));
        return false;
    }
    position_ = position;
    return true;
}

bool PBufStream::SeekOff(int64_t offset, ErrorChain& err) {
    int64_t target = 0;
    // An overflowing sum becomes -1, which Seek is sure to refuse, so the position stays
    // unchanged.
    if (__builtin_add_overflow(position_, offset, &target)) target = -1;
    return Seek(target, err);
}

bool PBufStream::SeekEnd(int64_t offset, ErrorChain& err) {
    // `offset` counts backwards from the end: 0 is the end itself, and the full size is the first
    // byte.
    if (offset < 0 || offset > size_) {
        makeError(err, "SeekEnd", -1, "Seek position=%lld, buffer size=%lld", static_cast<long long>(offset),
                  static_cast<long long>(size_));
        return false;
    }
    position_ = size_ - offset;
    return true;
}

// ---------------------------------------------------------------------------
// Free functions

bool readTextStream(PStream& stream, std::string& text, ErrorChain& err) {
    if (!stream.IsOpen()) {
        makeError(err, "readTextStream", -1, "The input stream is not open");
        return false;
    }
    const int64_t size = stream.GetSize();
    const int64_t position = stream.Tell();
    // Without a known size IsEOF tells nothing, so the loop must then rely on Read giving 0.
    const bool sizeKnown = size >= 0 && position >= 0;
    if (sizeKnown) {
        // Text is appended to what `text` already holds, so nothing left to read is a success that
        // changes nothing.
        if (size == 0 || position >= size) return true;
        text.reserve(text.size() + static_cast<size_t>(size - position) + 1);
    }
    char block[1024];
    for (;;) {
        if (sizeKnown && stream.IsEOF()) break;
        int32_t got = 0;
        if (!stream.Read(block, sizeof block, got, err)) return false;
        if (got <= 0) break;
        // Each block adds only the bytes before its first NUL; one with a NUL at index 10 adds ten
        // characters.
        text.append(block, strnlen(block, static_cast<size_t>(got)));
        // A file or buffer that hands out less than asked is at its end; a
        // stream of unknown size (a pipe) is read until it reports the end.
        if (sizeKnown && got < static_cast<int32_t>(sizeof block)) break;
    }
    return true;
}

bool readTextStream(PStream& stream, StringBuffer& text, ErrorChain& err) {
    // Collecting in a temporary leaves `text` untouched when reading fails part way, while the
    // string version keeps the blocks appended so far.
    std::string rest;
    if (!readTextStream(stream, rest, err)) return false;
    text.append(std::string_view(rest));
    return true;
}

// Starts at the current position of both streams. For a count of 70000 and the default chunk it
// moves 32768, 32768 and 4464 bytes.
bool copyStream(PStream& destination, PStream& source, int64_t count, int64_t& bytesRead, int64_t& bytesWritten,
                int32_t chunkSize, ErrorChain& err) {
    bytesRead = 0;
    bytesWritten = 0;
    if (count <= 0) return true;
    constexpr int32_t kDefaultChunk = 32 * 1024;
    constexpr int32_t kMaxChunk = 32 * 1024 * 1024;
    // The upper limit keeps a huge `chunkSize` from deciding how much memory is allocated.
    const int32_t chunk = chunkSize <= 0 ? kDefaultChunk : std::min(chunkSize, kMaxChunk);
    std::unique_ptr<char[]> block(new char[static_cast<size_t>(chunk)]);
    int64_t remaining = count;
    while (remaining > 0) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(remaining, chunk));
        int32_t got = 0;
        if (!source.Read(block.get(), want, got, err)) return false;
        // Counted before the write, so after a failed write `bytesRead` can exceed `bytesWritten`
        // by the chunk that was lost.
        bytesRead += got;
        int32_t written = 0;
        if (got > 0) {
            if (!destination.Write(block.get(), got, written, err)) return false;
            bytesWritten += written;
            if (written != got) {
                makeError(err, "copyStream", -1, "%lld of %lld bytes written", static_cast<long long>(written),
                          static_cast<long long>(got));
                return false;
            }
        }
        remaining -= written;
        // A short read ends the copy with true, so a caller that needs all `count` bytes must
        // compare `bytesRead` with it.
        if (got < want) break;
    }
    return true;
}
