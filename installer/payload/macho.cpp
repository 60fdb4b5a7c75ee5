// Mach-O string-table locator: byte parsing of thin and universal images.
#include "installer/payload/macho.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/paths.h"

namespace {

// Upper bound for one read() request. It stays below INT_MAX, above which read() on macOS rejects
// the count.
constexpr int64_t kReadPiece = 0x40000000;  // 1 GiB
// Largest file size and __LINKEDIT filesize that fixHeaders accepts, so the values it stores still
// fit the 32-bit strsize field and the 32-bit segment fields.
constexpr uint64_t kMaxHeaderValue = 0xFFFFFFFEull;
// Limit for vmaddr plus vmsize of __LINKEDIT on ARM images. fixHeaders lets an image end exactly
// here but not beyond.
constexpr uint64_t kArmImageEnd = 0x178000000ull;
// Six 4-byte words, with stroff and strsize last. parseFile demands this minimum so that later
// reads at offsets 16 and 20 of the command stay within the file.
constexpr uint32_t kSymtabCommandSize = 24;
// segname is a fixed field that need not end in a NUL, so comparisons have to stop after this many
// bytes.
constexpr size_t kSegmentNameSize = 16;
constexpr const char kCodesignMessage[] =
    "Code Signature already present and any changes would invalidate it. Run `codesign --remove "
    "--all-architectures <fn>` to remove signatures.";

uint32_t swap32(uint32_t value) { return __builtin_bswap32(value); }
uint64_t swap64(uint64_t value) { return __builtin_bswap64(value); }

// Copies instead of casting the pointer, because a slice or command may start at an unaligned
// address. The result is in the machine's byte order; callers swap it when the image uses the
// other one.
uint32_t loadNative32(const char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint64_t loadNative64(const char* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void logLine(PConsole* console, const char* format, ...) ZYNDO_PRINTF(2, 3);
// A null console turns logging off. Lines longer than 511 characters are cut, and the finished
// line goes out through "%s" so that a percent sign in a file name is not read as a format again.
void logLine(PConsole* console, const char* format, ...) {
    if (console == nullptr) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    console->Print("%s", line);
}

// The two image widths: what differs between a 32-bit and a 64-bit image.
struct MachO32 {
    using Word = uint32_t;
    static constexpr uint32_t magic = MachO::MH_MAGIC;
    static constexpr uint32_t headerSize = 28;
    static constexpr uint32_t segmentCommand = MachO::LC_SEGMENT;
    // cmd, cmdsize, segname[16], vmaddr, vmsize, fileoff, filesize (4 each), 4 more words
    static constexpr uint32_t segmentCommandSize = 56;
    static constexpr uint32_t vmaddrOffset = 24;
};

struct MachO64 {
    using Word = uint64_t;
    static constexpr uint32_t magic = MachO::MH_MAGIC_64;
    // The 64-bit header only adds a reserved word at the end, so cputype (4) and ncmds (16) sit at
    // the same offsets in both widths.
    static constexpr uint32_t headerSize = 32;
    static constexpr uint32_t segmentCommand = MachO::LC_SEGMENT_64;
    // cmd, cmdsize, segname[16], vmaddr, vmsize, fileoff, filesize (8 each), 4 more words
    static constexpr uint32_t segmentCommandSize = 72;
    static constexpr uint32_t vmaddrOffset = 24;
};

// The parser of one image. All offsets it keeps count from the slice start;
// every read goes through read32/readWord, which only ever see offsets that
// parseFile or findCommands have checked against the bytes of the file.
template <class Width>
class MachOFixer final : public MachOBase {
public:
    using Word = typename Width::Word;

    // `image` points at the slice, while `fileSize` is the size of the whole file. The bytes are
    // borrowed from the MachOImageFile, so loading another file or calling init() there leaves
    // this object with a dangling pointer.
    MachOFixer(char* image, int64_t sliceOffset, int64_t fileSize, bool swapped, PConsole* console)
        : image_(image), sliceOffset_(sliceOffset), fileSize_(fileSize), swapped_(swapped), console_(console) {}

    bool parseFile(ErrorChain& err) override;
    bool fixHeaders(ErrorChain& err) override;
    MachOResult getStringTableOffset() override;
    MachOResult getStringTableSize() override;

private:
    static constexpr size_t kWordSize = sizeof(Word);
    // Offsets of the word fields within a segment command.
    static constexpr uint64_t kVmaddr = Width::vmaddrOffset;
    // The fields follow vmaddr in word-sized steps: vmsize, fileoff and filesize lie at 28, 32 and
    // 36 in a 32-bit command and at 32, 40 and 48 in a 64-bit one.
    static constexpr uint64_t kVmsize = kVmaddr + kWordSize;
    static constexpr uint64_t kFileoff = kVmaddr + 2 * kWordSize;
    static constexpr uint64_t kFilesize = kVmaddr + 3 * kWordSize;
    // Offsets within the symtab command.
    static constexpr uint64_t kStroff = 16;
    static constexpr uint64_t kStrsize = 20;

    // Bytes from the slice start to the end of the file, not the slice size a universal header
    // states. The cast is meaningful only once parseFile has established that sliceOffset_ is
    // below fileSize_.
    uint64_t available() const { return static_cast<uint64_t>(fileSize_ - sliceOffset_); }

    uint32_t read32(uint64_t offset) const {
        uint32_t value = loadNative32(image_ + offset);
        return swapped_ ? swap32(value) : value;
    }
    // Changes the loaded buffer only; nothing reaches the disk from here.
    void write32(uint64_t offset, uint32_t value) {
        if (swapped_) value = swap32(value);
        std::memcpy(image_ + offset, &value, sizeof value);
    }
    // Widens to 64 bits in both cases, so the range arithmetic is written once and sums of 32-bit
    // fields do not wrap.
    uint64_t readWord(uint64_t offset) const {
        if constexpr (kWordSize == 4) {
            return read32(offset);
        } else {
            uint64_t value = loadNative64(image_ + offset);
            return swapped_ ? swap64(value) : value;
        }
    }
    // On a 32-bit image the upper half is dropped, so the caller must have checked that the value
    // fits, as fixHeaders does before its first write.
    void writeWord(uint64_t offset, uint64_t value) {
        if constexpr (kWordSize == 4) {
            write32(offset, static_cast<uint32_t>(value));
        } else {
            if (swapped_) value = swap64(value);
            std::memcpy(image_ + offset, &value, sizeof value);
        }
    }

    // __LINKEDIT (the last segment of that name) and LC_SYMTAB (the first),
    // with their ranges checked against the file.
    struct Commands {
        // Both positions are meaningful only after findCommands returned true. Zero is never a
        // real one, since the header comes first.
        uint64_t linkedit = 0;
        uint64_t symtab = 0;
    };
    // `context` is the calling method's name, so that a failure is reported under the operation
    // that was asked for.
    bool findCommands(ErrorChain& err, const char* context, Commands& out) const;

    char* image_;
    int64_t sliceOffset_;
    int64_t fileSize_;
    bool swapped_;
    // Set only when the whole command walk succeeded; the other methods refuse to work without it.
    bool parsed_ = false;
    // Positions of the segment commands of this image's width, in file order. They also appear in
    // loadCommands_.
    std::vector<uint64_t> segments_;
    std::vector<uint64_t> loadCommands_;
    // An LC_CODE_SIGNATURE was seen. It blocks getStringTableSize and fixHeaders, but not
    // getStringTableOffset, which changes nothing and is still valid on a signed image.
    bool signed_ = false;
    PConsole* console_;
};

// Walks the load commands once and records where they start. It checks sizes only; the ranges that
// the commands describe are checked later by findCommands.
template <class Width>
bool MachOFixer<Width>::parseFile(ErrorChain& err) {
    static const char* const context = "parseFile";
    // Resetting first lets the method be called again without doubling the lists, and leaves the
    // object unusable rather than half filled when this parse fails.
    parsed_ = false;
    segments_.clear();
    loadCommands_.clear();
    signed_ = false;
    if (image_ == nullptr || fileSize_ <= 0 || sliceOffset_ < 0 || sliceOffset_ >= fileSize_) {
        makeError(err, context, 1, "Invalid arguments");
        return false;
    }
    if (available() < Width::headerSize) {
        makeError(err, context, 3, "The Mach-O header at offset %" PRId64 " runs past the end of the file (%" PRId64
                  " bytes)", sliceOffset_, fileSize_);
        return false;
    }
    // ncmds, at the same offset in both header widths.
    const uint32_t commandCount = read32(16);
    uint64_t position = Width::headerSize;
    for (uint32_t index = 0; index < commandCount; ++index) {
        // Each command is at least 8 bytes and must fit, so the walk ends
        // within the file whatever ncmds claims.
        if (available() - position < 8) {
            makeError(err, context, 3,
                      "Load command %u of %u at offset %" PRIu64 " runs past the end of the file (%" PRId64 " bytes)",
                      index, commandCount, position + sliceOffset_, fileSize_);
            return false;
        }
        // The command's type and size are its first two words, which the check above has shown to
        // be present.
        const uint32_t command = read32(position);
        const uint32_t commandSize = read32(position + 4);
        uint32_t minimumSize = 8;
        if (command == Width::segmentCommand) minimumSize = Width::segmentCommandSize;
        if (command == MachO::LC_SYMTAB) minimumSize = kSymtabCommandSize;
        // The lower bound makes the walk advance and covers the fields read later; the upper bound
        // keeps `position` at or below available(), so the subtractions cannot wrap. A 64-bit
        // segment command at position 32 needs a size of at least 72 and an image of at least 104
        // bytes.
        if (commandSize < minimumSize || commandSize > available() - position) {
            makeError(err, context, 3,
                      "Load command %u (cmd %u) at offset %" PRIu64 " has an invalid size %u (at least %u, at most %" PRIu64
                      " bytes left)",
                      index, command, position + sliceOffset_, commandSize, minimumSize, available() - position);
            return false;
        }
        loadCommands_.push_back(position);
        if (command == MachO::LC_CODE_SIGNATURE) signed_ = true;
        if (command == Width::segmentCommand) segments_.push_back(position);
        position += commandSize;
    }
    parsed_ = true;
    return true;
}

// The common gate before fields of either command are used. It requires both __LINKEDIT and
// LC_SYMTAB, even for a caller that wants only one, and does not check that the string table lies
// within the segment; getStringTableSize compares their ends itself.
template <class Width>
bool MachOFixer<Width>::findCommands(ErrorChain& err, const char* context, Commands& out) const {
    if (!parsed_ || segments_.empty() || loadCommands_.empty()) {
        makeError(err, context, 2, "Not initialized");
        return false;
    }
    bool hasLinkedit = false;
    for (uint64_t segment : segments_) {
        // The name follows cmd and cmdsize, hence the 8. Comparing up to 16 bytes includes the
        // terminating NUL, so a longer name such as "__LINKEDIT2" does not match. There is no
        // break, so a later match replaces an earlier one.
        if (std::strncmp(image_ + segment + 8, "__LINKEDIT", kSegmentNameSize) == 0) {
            out.linkedit = segment;
            hasLinkedit = true;
        }
    }
    if (!hasLinkedit) {
        makeError(err, context, 3, "No __LINKEDIT segment found");
        return false;
    }
    bool hasSymtab = false;
    for (uint64_t command : loadCommands_) {
        if (read32(command) == MachO::LC_SYMTAB) {
            out.symtab = command;
            hasSymtab = true;
            break;
        }
    }
    if (!hasSymtab) {
        makeError(err, context, 3, "No LC_SYMTAB found");
        return false;
    }
    const uint64_t fileOffset = readWord(out.linkedit + kFileoff);
    const uint64_t fileSize = readWord(out.linkedit + kFilesize);
    // Compares with what is left instead of adding, because a 64-bit offset plus size could wrap
    // and look small. A range ending exactly at the end passes: offset 900 and size 100 in an
    // image of 1000 bytes.
    if (fileOffset > available() || fileSize > available() - fileOffset) {
        makeError(err, context, 3,
                  "The __LINKEDIT segment (offset %" PRIu64 ", size %" PRIu64 ") runs past the end of the image (%" PRIu64
                  " bytes)",
                  fileOffset, fileSize, available());
        return false;
    }
    const uint64_t tableOffset = read32(out.symtab + kStroff);
    const uint64_t tableSize = read32(out.symtab + kStrsize);
    if (tableOffset > available() || tableSize > available() - tableOffset) {
        makeError(err, context, 3,
                  "The string table (offset %" PRIu64 ", size %" PRIu64 ") runs past the end of the image (%" PRIu64
                  " bytes)",
                  tableOffset, tableSize, available());
        return false;
    }
    return true;
}

// The value counts from the slice start. MachOImageFile::getStringTableOffset adds the slice's own
// position to get a file offset.
template <class Width>
MachOResult MachOFixer<Width>::getStringTableOffset() {
    MachOResult result;
    Commands commands;
    if (findCommands(result.error, "getStringTableOffset", commands)) result.value = read32(commands.symtab + kStroff);
    return result;
}

// Returns strsize, plus up to 8 bytes of padding when __LINKEDIT ends a little after the table.
// With a table at 1200 of 300 bytes and a segment ending at 1504, the gap is 4 and the result 304;
// a gap of 9 is an error, as is a table ending after the segment.
template <class Width>
MachOResult MachOFixer<Width>::getStringTableSize() {
    static const char* const context = "getStringTableSize";
    MachOResult result;
    if (!parsed_ || segments_.empty() || loadCommands_.empty()) {
        makeError(result.error, context, 2, "Not initialized");
        return result;
    }
    if (signed_) {
        makeError(result.error, context, 4, "%s", kCodesignMessage);
        return result;
    }
    Commands commands;
    if (!findCommands(result.error, context, commands)) return result;
    // Cannot overflow: findCommands has shown that this sum is at most available().
    const uint64_t linkEnd = readWord(commands.linkedit + kFileoff) + readWord(commands.linkedit + kFilesize);
    const uint32_t tableSize = read32(commands.symtab + kStrsize);
    const uint64_t tableEnd = uint64_t{read32(commands.symtab + kStroff)} + tableSize;
    if (linkEnd == tableEnd) {
        result.value = tableSize;
    } else if (linkEnd > tableEnd && linkEnd - tableEnd <= 8) {
        // Both ends lie inside the image, so the padded size fits 32 bits.
        result.value = static_cast<uint32_t>(tableSize + (linkEnd - tableEnd));
        logLine(console_,
                "[CodesignFix] __LINKEDIT offset and size mismatch LC_SYMTAB offset and size with padding - "
                "compensating the calculated offset to %u",
                result.value);
    } else if (linkEnd > tableEnd) {
        makeError(result.error, context, 3,
                  "Unexpected __LINKEDIT segment contents - LC_SYMTAB expected last and within 8 byte padding of the "
                  "end of the segment");
    } else {
        makeError(result.error, context, 3,
                  "LC_SYMTAB calculated end offset is always expected within the __LINKEDIT segment (LC_SYMTAB end: "
                  "%u, __LINKEDIT end: %llu)",
                  static_cast<uint32_t>(tableEnd), static_cast<unsigned long long>(linkEnd));
    }
    return result;
}

// Extends __LINKEDIT and the string table over bytes appended to the file. Example for a thin x86
// image grown from 10000 to 15000 bytes, with __LINKEDIT at 8192 (filesize 1808) and the string
// table at 9000 (strsize 1000): delta is 5000, filesize becomes 6808, vmsize 8192 and strsize
// 6000. Needs a successful parseFile first and edits only the loaded bytes.
template <class Width>
bool MachOFixer<Width>::fixHeaders(ErrorChain& err) {
    static const char* const context = "fixHeaders";
    if (!parsed_ || segments_.empty() || loadCommands_.empty()) {
        makeError(err, context, 2, "Not initialized");
        return false;
    }
    if (signed_) {
        makeError(err, context, 4, "%s", kCodesignMessage);
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(fileSize_);
    const uint64_t slice = static_cast<uint64_t>(sliceOffset_);
    // The segments' total, saturated: a sum past the file is "less than" anyway.
    uint64_t segmentsTotal = 0;
    // The sum of the filesizes stands for the size the headers account for, which holds when the
    // segments cover the image without gaps.
    for (uint64_t segment : segments_) {
        if (__builtin_add_overflow(segmentsTotal, readWord(segment + kFilesize), &segmentsTotal)) {
            segmentsTotal = UINT64_MAX;
            break;
        }
    }
    if (segmentsTotal > fileSize - slice) {
        makeError(err, context, 3, "Calculated header size is less than the file size");
        return false;
    }
    // Nothing was appended, or the headers were already extended. This has its own code, 5, so a
    // caller can tell it from a damaged image.
    if (segmentsTotal == fileSize - slice) {
        makeError(err, context, 5, "File size already matches header size");
        return false;
    }
    Commands commands;
    if (!findCommands(err, context, commands)) return false;

    const uint64_t oldFileSize = readWord(commands.linkedit + kFilesize);
    // An absolute file position, unlike the offsets in the commands, so that it can be subtracted
    // from the size of the whole file.
    const uint64_t end = slice + readWord(commands.linkedit + kFileoff) + oldFileSize;  // <= fileSize, checked
    const uint64_t delta = fileSize - end;
    logLine(console_, "[CodesignFix]- Changing mach-O header: old size: %llu, new size: %llu, delta: %llu",
            static_cast<unsigned long long>(end), static_cast<unsigned long long>(fileSize),
            static_cast<unsigned long long>(delta));
    const uint64_t newFileSize = oldFileSize + delta;
    // Must precede the narrowing writes below. newFileSize also goes into a 32-bit field on 32-bit
    // images.
    if (fileSize > kMaxHeaderValue || newFileSize > kMaxHeaderValue) {
        makeError(err, context, 6, "File or new segment sizes are too big (file size: %llu)",
                  static_cast<unsigned long long>(fileSize));
        return false;
    }

    // cputype, the word after the magic. It selects the page size and whether the address limit
    // applies.
    const uint32_t cpuType = read32(4);
    const bool isArm = cpuType == MachO::CPU_TYPE_ARM || cpuType == MachO::CPU_TYPE_ARM64 ||
                       cpuType == MachO::CPU_TYPE_ARM64_32;
    // vmsize has to be a whole number of pages: 16 KiB on ARM, 4 KiB otherwise.
    const uint64_t alignment = isArm ? 0x4000 : 4096;
    // Rounds up and leaves exact multiples alone: 6808 becomes 8192 with 4 KiB pages and 16384
    // with 16 KiB pages.
    const uint64_t newVmSize = (newFileSize + alignment - 1) / alignment * alignment;
    const uint64_t vmAddress = readWord(commands.linkedit + kVmaddr);
    // The address is tested first so that the subtraction after it cannot wrap.
    if (isArm && (vmAddress > kArmImageEnd || newVmSize > kArmImageEnd - vmAddress)) {
        makeError(err, context, 6,
                  "The appended contents make the arm64 image too big to be loaded - it ends at 0x%llx and has to end "
                  "below 0x%llx",
                  static_cast<unsigned long long>(vmAddress + newVmSize), static_cast<unsigned long long>(kArmImageEnd));
        return false;
    }
    // Rounding can push a size that passed the earlier limit out of 32 bits: 0xFFFFF001 rounds up
    // to 0x100000000, which writeWord would store as 0.
    if (kWordSize == 4 && newVmSize > UINT32_MAX) {
        makeError(err, context, 6, "File or new segment sizes are too big (file size: %llu)",
                  static_cast<unsigned long long>(fileSize));
        return false;
    }

    // Every check passed: the three fields change together or not at all.
    writeWord(commands.linkedit + kFilesize, newFileSize);
    logLine(console_, "[CodesignFix]- Changing __LINKEDIT filesize - old: %lli, new: %lli",
            static_cast<long long>(oldFileSize), static_cast<long long>(newFileSize));
    const uint64_t oldVmSize = readWord(commands.linkedit + kVmsize);
    writeWord(commands.linkedit + kVmsize, newVmSize);
    logLine(console_, "[CodesignFix]- Changing __LINKEDIT vmsize - old: %lli, new: %lli, alignment: 0x%llx",
            static_cast<long long>(oldVmSize), static_cast<long long>(newVmSize),
            static_cast<unsigned long long>(alignment));
    const uint64_t oldTableSize = read32(commands.symtab + kStrsize);
    // The table now reaches from its unchanged start to the end of the file, so padding that used
    // to follow it becomes part of it.
    const uint64_t newTableSize = fileSize - slice - read32(commands.symtab + kStroff);
    write32(commands.symtab + kStrsize, static_cast<uint32_t>(newTableSize));
    // The padding shown is the gap that lay between the old table end and the old segment end: 4
    // for a table ending at 9996 in a segment ending at 10000.
    logLine(console_, "[CodesignFix]- Changing LC_SYMTAB strsize - old: %lli, new: %lli, padding: %lli",
            static_cast<long long>(oldTableSize), static_cast<long long>(newTableSize),
            static_cast<long long>(newTableSize - delta - oldTableSize));
    return true;
}

}  // namespace

// Drops a loaded file as well as setting the console, so parsers obtained from getMachOInstance
// must not be used afterwards.
void MachOImageFile::init(PConsole* logConsole) {
    console = logConsole;
    data.reset();
    size = 0;
}

// Loads the whole file into memory. `data` and `size` are replaced only at the very end, so a
// failed call leaves an earlier loaded file as it was.
bool MachOImageFile::readFile(ErrorChain& err, const char* fileName) {
    static const char* const context = "readFile";
    if (fileName == nullptr || fileName[0] == '\0') {
        makeError(err, context, 1, "Empty filename");
        return false;
    }
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        makeError(err, context, error, "Could not open file \"%s\": %s", fileName, errnoToString(error).c_str());
        return false;
    }
    // Closes the descriptor on each of the returns below, whether the read succeeds or fails.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        makeError(err, context, error, "Could not read the size of \"%s\": %s", fileName, errnoToString(error).c_str());
        return false;
    }
    const int64_t total = info.st_size;
    // Also refuses things that report no size, such as pipes.
    if (total <= 0) {
        makeError(err, context, 2, "File \"%s\" is empty", fileName);
        return false;
    }
    // Without nothrow, a huge file would raise an exception instead of giving error 6. The buffer
    // starts uninitialised, which is fine because success requires that it was filled completely.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(total)]);
    if (!buffer) {
        makeError(err, context, 6, "Not enough memory to read the %" PRId64 " bytes of \"%s\"", total, fileName);
        return false;
    }
    // Whole pieces of 1 GiB, then the rest; read() may return less than asked
    // at any size, so each piece is filled by a loop and only the end of the
    // file makes it short.
    int64_t position = 0;
    while (position < total) {
        // A file of 2.5 GiB is read as two pieces of 1 GiB and one of 0.5 GiB.
        const int64_t piece = total - position >= kReadPiece ? kReadPiece : total - position;
        int64_t filled = 0;
        while (filled < piece) {
            const ssize_t got = ::read(fd, buffer.get() + position + filled, static_cast<size_t>(piece - filled));
            // A signal interrupted the call before it transferred data; the same request is simply
            // repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                const int error = errno;
                makeError(err, context, error, "Could not read \"%s\" at offset %" PRId64 ": %s", fileName,
                          position + filled, errnoToString(error).c_str());
                return false;
            }
            // End of file before the size fstat gave, for instance because the file was shortened
            // meanwhile. The piece stays short and the check below reports it.
            if (got == 0) break;
            filled += got;
        }
        if (filled != piece) {
            if (piece == kReadPiece) {
                makeError(err, context, 7, "Read operation size mismatch: read %lld", static_cast<long long>(filled));
            } else {
                makeError(err, context, 7, "Read operation size mismatch: read %lld, expected %lld",
                          static_cast<long long>(filled), static_cast<long long>(piece));
            }
            return false;
        }
        position += piece;
    }
    data = std::move(buffer);
    size = total;
    logLine(console, "[CodesignFix] File read. Size: %lld, name: %s", static_cast<long long>(size), fileName);
    return true;
}

// Picks the parser's width and byte order from the magic at `sliceOffset`. The instance is not
// parsed yet: parseFile has to succeed before its other methods work. It borrows file.data, so
// `file` must stay loaded for as long as the instance is used. On failure `instance` is left
// untouched.
bool getMachOInstance(ErrorChain& err, MachOImageFile& file, std::unique_ptr<MachOBase>& instance,
                      int64_t sliceOffset) {
    static const char* const context = "getMachOInstance";
    if (!file.data || file.size <= 0) {
        makeError(err, context, 6, "No file was loaded");
        return false;
    }
    // At least the four bytes of the magic must be there; parseFile checks the rest of the header.
    if (sliceOffset < 0 || sliceOffset > file.size || file.size - sliceOffset < 4) {
        makeError(err, context, 3, "The image at offset %" PRId64 " lies past the end of the file (%" PRId64 " bytes)",
                  sliceOffset, file.size);
        return false;
    }
    char* image = file.data.get() + sliceOffset;
    // Read in the machine's order, so a CIGAM value means that the image has the opposite byte
    // order. The magic of a universal file matches none of the cases and ends in error 4.
    const uint32_t magic = loadNative32(image);
    PConsole* console = file.console;
    if (magic == MachO::MH_MAGIC || magic == MachO::MH_CIGAM) {
        instance = std::make_unique<MachOFixer<MachO32>>(image, sliceOffset, file.size, magic == MachO::MH_CIGAM,
                                                         console);
    } else if (magic == MachO::MH_MAGIC_64 || magic == MachO::MH_CIGAM_64) {
        instance = std::make_unique<MachOFixer<MachO64>>(image, sliceOffset, file.size, magic == MachO::MH_CIGAM_64,
                                                         console);
    } else {
        makeError(err, context, 4, "File magic is invalid (Not executable Mach-O?)");
        return false;
    }
    return true;
}

// Gives the string table's position from the start of the file. For a universal file it uses the
// last slice listed in the header; a thin file is treated as one slice at offset 0.
MachOResult MachOImageFile::getStringTableOffset() {
    static const char* const context = "getStringTableOffset";
    MachOResult result;
    if (!data || size <= 0) {
        makeError(result.error, context, 6, "No file was loaded");
        return result;
    }
    int64_t sliceOffset = 0;
    // A file shorter than four bytes gets 0, which is no known magic, and is then refused by
    // getMachOInstance.
    const uint32_t magic = size >= 4 ? loadNative32(data.get()) : 0;
    const bool isFat = magic == MachO::FAT_MAGIC || magic == MachO::FAT_CIGAM;
    const bool isFat64 = magic == MachO::FAT_MAGIC_64 || magic == MachO::FAT_CIGAM_64;
    if (isFat || isFat64) {
        // The fat header is big-endian: on this machine the reversed magic is
        // the usual case and means every field must be swapped.
        const bool swapped = magic == MachO::FAT_CIGAM || magic == MachO::FAT_CIGAM_64;
        // Neither helper checks bounds, so the size tests below have to come before the fields
        // they cover are read.
        auto field32 = [&](uint64_t at) {
            const uint32_t value = loadNative32(data.get() + at);
            return swapped ? swap32(value) : value;
        };
        auto field64 = [&](uint64_t at) {
            const uint64_t value = loadNative64(data.get() + at);
            return swapped ? swap64(value) : value;
        };
        if (size < 8) {
            makeError(result.error, context, 3, "The universal header runs past the end of the file (%" PRId64 " bytes)",
                      size);
            return result;
        }
        const uint32_t sliceCount = field32(4);
        if (sliceCount == 0) {
            makeError(result.error, context, 3, "The universal header lists no slice");
            return result;
        }
        // fat_arch: cputype, cpusubtype, offset, size, align (20 bytes);
        // fat_arch_64: cputype, cpusubtype, offset (8), size (8), align, reserved (32 bytes).
        const uint64_t entrySize = isFat64 ? 32 : 20;
        // Computed in 64 bits, where even the largest slice count cannot overflow. Two 20-byte
        // entries after the 8-byte header end at 48, so the last entry starts at 28 and its offset
        // field is at 36.
        const uint64_t tableEnd = 8 + uint64_t{sliceCount} * entrySize;
        if (tableEnd > static_cast<uint64_t>(size)) {
            makeError(result.error, context, 3,
                      "The universal header lists %u slices, but its table would end at %" PRIu64
                      ", past the end of the file (%" PRId64 " bytes)",
                      sliceCount, tableEnd, size);
            return result;
        }
        const uint64_t last = tableEnd - entrySize;
        // The offset field starts 8 bytes into both entry layouts; only its width differs.
        const uint64_t offset = isFat64 ? field64(last + 8) : field32(last + 8);
        // Being below the file size also makes the later cast to a signed offset harmless.
        if (offset >= static_cast<uint64_t>(size)) {
            makeError(result.error, context, 3,
                      "Slice %u starts at offset %" PRIu64 ", past the end of the file (%" PRId64 " bytes)",
                      sliceCount - 1, offset, size);
            return result;
        }
        sliceOffset = static_cast<int64_t>(offset);
    }
    std::unique_ptr<MachOBase> instance;
    if (!getMachOInstance(result.error, *this, instance, sliceOffset)) return result;
    if (!instance->parseFile(result.error)) return result;
    MachOResult inner = instance->getStringTableOffset();
    if (!inner.ok()) return inner;
    // The inner value is relative to the slice: a slice at 0x8000 with its table at 0x1200 gives
    // 0x9200. The sum is formed in 64 bits because it can exceed the 32-bit result.
    const uint64_t absolute = static_cast<uint64_t>(sliceOffset) + inner.value;
    if (absolute > UINT32_MAX) {
        makeError(result.error, context, 6,
                  "The string table at offset %" PRIu64 " lies beyond the 4 GiB the payload offset can reach", absolute);
        return result;
    }
    result.value = static_cast<uint32_t>(absolute);
    return result;
}
