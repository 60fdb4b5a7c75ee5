// Byte streams: the one interface through which the installer reads and writes
// binary data in files, memory buffers and pipes.
//
// PStream is the abstract interface. PFileStream works on a POSIX descriptor,
// PBufStream over a memory buffer that the caller owns, and ZUtils::PipeStream
// (child processes) on a pipe. The length-prefixed string formats used by the
// backup archive and other binary files are implemented once here, on top of
// the Read and Write primitives, so every stream shares them.
//
// Error style: fallible operations answer true on success and leave `err`
// empty; on failure they answer false and `err` holds a record whose context
// is the operation's name ("Open", "ReadBuffer", ...). Failed system calls
// carry errno as the code and "(errno) system text" as the message.
//
// A stream object is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "foundation/errors.h"
#include "foundation/refstring.h"

// Access bits of PFileStream::SetParams / OpenEx.
constexpr uint32_t kStreamAccessRead = 0x80000000u;
constexpr uint32_t kStreamAccessWrite = 0x40000000u;
constexpr uint32_t kStreamAccessReadWrite = 0xC0000000u;

// Disposition bits of PFileStream::Open / Create. The low two bits choose
// creation: 0 open an existing file, 1 create if missing (and append when
// opened for writing), 2 create if missing, 3 create or truncate.
constexpr int32_t kStreamCreateIfMissing = 1;
constexpr int32_t kStreamCreateOrTruncate = 3;
constexpr int32_t kStreamSync = 0x100;        // O_SYNC
constexpr int32_t kStreamExclusive = 0x10;    // O_CREAT | O_EXCL
constexpr int32_t kStreamWorldWritable = 0x20;  // a new file gets 0666 instead of 0644
// A new file gets exactly 0600 (set through its descriptor, whatever the
// umask): for records that hold secrets. With kStreamExclusive a link at the
// path is never followed either.
constexpr int32_t kStreamOwnerOnly = 0x40;

class PStream {
public:
    virtual ~PStream();

    // ---- Primitives each kind of stream implements -------------------------

    // Opens with the parameters stored in the object.
    [[nodiscard]] virtual bool Open(ErrorChain& err) = 0;
    // Closes; closing a closed stream does nothing.
    [[nodiscard]] virtual bool Close(ErrorChain& err) = 0;
    // Pushes written data to its destination (fsync for files).
    [[nodiscard]] virtual bool Flush(ErrorChain& err) = 0;
    // Writes up to `length` bytes; `n` receives the count written on success.
    // A short count is no error here: WriteBuffer and the string writers turn
    // it into one.
    [[nodiscard]] virtual bool Write(const void* data, int32_t length, int32_t& n, ErrorChain& err) = 0;
    // Reads up to `length` bytes into `buffer` (which holds at least `length`
    // bytes); `n` receives the count read, 0 at the end of the data.
    [[nodiscard]] virtual bool Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) = 0;
    // Moves to `position` from the start.
    [[nodiscard]] virtual bool Seek(int64_t position, ErrorChain& err) = 0;
    // Moves by `offset` from the current position.
    [[nodiscard]] virtual bool SeekOff(int64_t offset, ErrorChain& err) = 0;
    // Moves relative to the end, as each kind of stream defines it.
    [[nodiscard]] virtual bool SeekEnd(int64_t offset, ErrorChain& err) = 0;
    // The size of the data in bytes; -1 when the stream has no known size
    // (a pipe). Reports no error.
    virtual int64_t GetSize() = 0;
    // Cuts the data at the current position. Streams that cannot do it fail
    // with "Not implemented" under "Truncate".
    [[nodiscard]] virtual bool Truncate(ErrorChain& err);
    // The current position; -1 when the stream has none.
    virtual int64_t Tell() = 0;
    // Non-zero at or past the end of the data.
    virtual int32_t IsEOF() = 0;
    // The open count; non-zero while open.
    virtual int32_t IsOpen() = 0;

    // ---- Shared operations built on the primitives ------------------------

    // Writes the characters of NUL-terminated `text` (a null text writes
    // nothing); a short write fails with "%i of %i bytes written".
    [[nodiscard]] virtual bool WriteBuffer(const char* text, ErrorChain& err);
    // Reads exactly `length` bytes, or fails with "Expected %i bytes, got %i".
    [[nodiscard]] virtual bool ReadBuffer(void* buffer, int32_t length, ErrorChain& err);

    // Short string: uint16 length (little-endian), then the bytes.
    // `n` receives the bytes put on the stream (2 + length). A short write
    // of the length or of the bytes fails with "%i of %i bytes written".
    [[nodiscard]] virtual bool WritePascalStr(const void* data, uint16_t length, int32_t& n, ErrorChain& err);
    // Reads a short string into `buffer` of `capacity` bytes, without a
    // terminator. `length` is set to 0 first and then to the stored length,
    // `n` to 2 + length (also when reading the body failed). A stored length
    // above `capacity` or above what the stream still holds fails before
    // anything is read.
    [[nodiscard]] virtual bool ReadPascalStr(void* buffer, int32_t capacity, uint16_t& length, int32_t& n,
                                             ErrorChain& err);
    // Reads a short string and terminates it. `length` goes in as the buffer's
    // capacity and comes out as the string's length; a capacity not greater
    // than the stored length fails with
    // "Buffer length = %i too short for %i characters".
    [[nodiscard]] virtual bool ReadPascalStr1(char* buffer, uint16_t& length, int32_t& n, ErrorChain& err);

    // Long string: int32 length (little-endian), then the bytes; a null string
    // is written with length 0.
    [[nodiscard]] virtual bool WriteCharString(const RefString& text, ErrorChain& err);
    // Reads a long string; length 0 gives the null string. A negative length,
    // or one above what the stream still holds, fails before anything is
    // allocated.
    [[nodiscard]] virtual bool ReadCharString(RefString& text, ErrorChain& err);

    // ---- Little-endian binary values ---------------------------------------

    [[nodiscard]] bool WriteUInt8(uint8_t value, ErrorChain& err);
    [[nodiscard]] bool WriteUInt16(uint16_t value, ErrorChain& err);
    [[nodiscard]] bool WriteUInt32(uint32_t value, ErrorChain& err);
    [[nodiscard]] bool WriteUInt64(uint64_t value, ErrorChain& err);
    [[nodiscard]] bool WriteInt32(int32_t value, ErrorChain& err) { return WriteUInt32(static_cast<uint32_t>(value), err); }
    [[nodiscard]] bool WriteInt64(int64_t value, ErrorChain& err) { return WriteUInt64(static_cast<uint64_t>(value), err); }
    // Each read fails with "Expected %i bytes, got %i" under "ReadBuffer" when
    // the stream ends first; `value` is left unchanged then.
    [[nodiscard]] bool ReadUInt8(uint8_t& value, ErrorChain& err);
    [[nodiscard]] bool ReadUInt16(uint16_t& value, ErrorChain& err);
    [[nodiscard]] bool ReadUInt32(uint32_t& value, ErrorChain& err);
    [[nodiscard]] bool ReadUInt64(uint64_t& value, ErrorChain& err);
    [[nodiscard]] bool ReadInt32(int32_t& value, ErrorChain& err);
    [[nodiscard]] bool ReadInt64(int64_t& value, ErrorChain& err);

    // Bytes the stream still holds after the current position, or -1 when it
    // cannot tell (no known size). Used to check stored lengths before use.
    int64_t RemainingBytes();

protected:
    PStream() = default;
    PStream(const PStream&) = delete;
    PStream& operator=(const PStream&) = delete;

    // Writes all of `length` bytes or fails under `context` with
    // "%i of %i bytes written".
    bool writeExactly(const void* data, int32_t length, const char* context, ErrorChain& err);
};

// A stream on a POSIX file descriptor. Files are always opened close-on-exec.
class PFileStream : public PStream {
public:
    PFileStream() = default;
    ~PFileStream() override;

    // Open: closes an open descriptor first, then opens the stored path with
    // the stored access and disposition. Fails with "Empty file name", the
    // system error, or "Could not open file. Path exist and is a directory"
    // (the stream is then closed).
    [[nodiscard]] bool Open(ErrorChain& err) override;
    // Closes the descriptor; the stream counts as closed even when close(2)
    // fails (the error is still reported).
    [[nodiscard]] bool Close(ErrorChain& err) override;
    [[nodiscard]] bool Flush(ErrorChain& err) override;
    // Writes all `length` bytes (short writes of write(2) are retried); on a
    // failure after part was written the error is returned.
    [[nodiscard]] bool Write(const void* data, int32_t length, int32_t& n, ErrorChain& err) override;
    [[nodiscard]] bool Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) override;
    [[nodiscard]] bool Seek(int64_t position, ErrorChain& err) override;
    [[nodiscard]] bool SeekOff(int64_t offset, ErrorChain& err) override;
    // Places the position at size + offset.
    [[nodiscard]] bool SeekEnd(int64_t offset, ErrorChain& err) override;
    // The file's size (the position is kept); -1 when closed.
    int64_t GetSize() override;
    // ftruncate at the current position.
    [[nodiscard]] bool Truncate(ErrorChain& err) override;
    int64_t Tell() override;
    int32_t IsEOF() override;
    int32_t IsOpen() override { return openCount_; }

    // Size of another file; 0 when it cannot be opened.
    virtual int64_t GetFileSize(const char* path);
    // Opens `path` (or the stored path when null) for reading and writing,
    // creating it as the flags say; the flags are stored as the disposition.
    // Fails with "Empty file name" or the system error under "Create".
    [[nodiscard]] virtual bool Create(const char* path, int32_t flags, ErrorChain& err);
    // Stores the parameters used by Open. Never fails.
    virtual void SetParams(const char* path, uint32_t access, int32_t share, int32_t disposition);
    // SetParams, then Open.
    [[nodiscard]] virtual bool OpenEx(const char* path, uint32_t access, int32_t share, int32_t disposition,
                                      ErrorChain& err);

    // The open descriptor, or -1.
    int GetDescriptor() const { return descriptor_; }
    // The stored path (null when none was given).
    const RefString& GetPath() const { return path_; }

private:
    bool openWith(int openFlags, mode_t mode, bool moveToEnd, const char* context, ErrorChain& err);

    int32_t openCount_ = 0;
    RefString path_;
    uint32_t access_ = 0;
    int32_t share_ = 0;
    int32_t disposition_ = 0;
    int descriptor_ = -1;
};

// A stream over a memory buffer. The buffer never grows: writes past its end
// copy what fits. After SetBuffer the caller keeps ownership of the bytes and
// keeps them alive while the stream uses them.
class PBufStream : public PStream {
public:
    PBufStream() = default;
    ~PBufStream() override;

    // Rewinds and counts one more open. Never fails.
    [[nodiscard]] bool Open(ErrorChain& err) override;
    [[nodiscard]] bool Close(ErrorChain& err) override;
    [[nodiscard]] bool Flush(ErrorChain& err) override;
    // Copies min(space left, length) bytes; n = the count (0 when full).
    [[nodiscard]] bool Write(const void* data, int32_t length, int32_t& n, ErrorChain& err) override;
    // A negative length fails with "Invalid read size (%d)".
    [[nodiscard]] bool Read(void* buffer, int32_t length, int32_t& n, ErrorChain& err) override;
    // 0 <= position <= size, else "Seek position=%lld, buffer size=%lld".
    [[nodiscard]] bool Seek(int64_t position, ErrorChain& err) override;
    [[nodiscard]] bool SeekOff(int64_t offset, ErrorChain& err) override;
    // `offset` counts back from the end: 0 <= offset <= size.
    [[nodiscard]] bool SeekEnd(int64_t offset, ErrorChain& err) override;
    int64_t GetSize() override { return size_; }
    int64_t Tell() override { return position_; }
    int32_t IsEOF() override { return position_ >= size_ ? 1 : 0; }
    int32_t IsOpen() override { return openCount_; }

    // Attaches the caller's buffer (not owned), position unchanged.
    // A null buffer or a negative size attaches nothing (size 0).
    void SetBuffer(void* data, int32_t size);
    // Attaches read-only bytes; writes then copy nothing.
    void SetReadOnlyBuffer(const void* data, int32_t size);

private:
    int32_t openCount_ = 0;
    int64_t position_ = 0;
    unsigned char* data_ = nullptr;
    int64_t size_ = 0;
    bool writable_ = true;
};

class StringBuffer;

// Appends the rest of an open stream to `text`. Fails with
// "The input stream is not open" under "readTextStream", or with the read
// error. The append stops at a NUL byte, as text appends do.
[[nodiscard]] bool readTextStream(PStream& stream, StringBuffer& text, ErrorChain& err);
[[nodiscard]] bool readTextStream(PStream& stream, std::string& text, ErrorChain& err);

// Copies up to `count` bytes from `source` to `destination` in chunks of
// `chunkSize` bytes (32 KiB when 0 or less, at most 32 MiB). `bytesRead` and
// `bytesWritten` receive the totals. Stops at the first error, when `count`
// bytes were written, or after a read shorter than asked (end of the source).
// A short write to the destination fails with "%lld of %lld bytes written".
[[nodiscard]] bool copyStream(PStream& destination, PStream& source, int64_t count, int64_t& bytesRead,
                              int64_t& bytesWritten, int32_t chunkSize, ErrorChain& err);
