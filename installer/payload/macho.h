// Mach-O string-table locator: where the payload of a signed installer lies.
//
// A signed installer keeps its payload inside the string-table area of its own
// Mach-O image (the tail of the __LINKEDIT segment) so the code signature stays
// valid; the marker then holds the payload offset counted from the string
// table's start. Start-up reads its own executable with MachOImageFile::readFile
// and asks getStringTableOffset for the table's absolute file offset.
//
// The Mach-O format is parsed here from the bytes, in our own code: thin and
// universal (fat, 32- and 64-bit tables) files, 32- and 64-bit images, in either
// byte order. Every count, size and offset taken from the file is checked
// against the bytes actually there, so a damaged or foreign file (an ELF
// executable, say) ends in an error record, never in a read outside the buffer.
//
// fixHeaders and getStringTableSize belong to the packaging side (they make
// __LINKEDIT and the string table cover data appended to the image); the
// installer carries them but does not call them.
//
// Error codes (small positive, contexts are the operations' names):
//   1 invalid arguments or empty file name; 2 empty file or not initialised;
//   3 missing or inconsistent load commands (also: a load command, table or
//     segment that runs past the end of the file); 4 invalid magic or signed
//   image; 5 nothing to change; 6 no file loaded or sizes too big; 7 short
//   read. A failed system call reports its errno.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/console.h"
#include "foundation/errors.h"

// Mach-O constants (as the platform's loader and fat headers define them).
namespace MachO {
inline constexpr uint32_t MH_MAGIC = 0xFEEDFACEu;
inline constexpr uint32_t MH_CIGAM = 0xCEFAEDFEu;
inline constexpr uint32_t MH_MAGIC_64 = 0xFEEDFACFu;
inline constexpr uint32_t MH_CIGAM_64 = 0xCFFAEDFEu;
inline constexpr uint32_t FAT_MAGIC = 0xCAFEBABEu;
inline constexpr uint32_t FAT_CIGAM = 0xBEBAFECAu;
inline constexpr uint32_t FAT_MAGIC_64 = 0xCAFEBABFu;
inline constexpr uint32_t FAT_CIGAM_64 = 0xBFBAFECAu;
inline constexpr uint32_t LC_SEGMENT = 1;
inline constexpr uint32_t LC_SYMTAB = 2;
inline constexpr uint32_t LC_SEGMENT_64 = 25;
inline constexpr uint32_t LC_CODE_SIGNATURE = 29;
inline constexpr uint32_t CPU_TYPE_ARM = 12;
inline constexpr uint32_t CPU_TYPE_ARM64 = 0x0100000Cu;
inline constexpr uint32_t CPU_TYPE_ARM64_32 = 0x0200000Cu;
}  // namespace MachO

// A uint32 answer or the error that prevented it.
struct MachOResult {
    uint32_t value = 0;
    ErrorChain error;
    bool ok() const noexcept { return error.empty(); }
};

// The whole file in memory.
struct MachOImageFile {
    PConsole* console = nullptr;  // for the "[CodesignFix]" lines; null: none (the installer's choice)
    std::unique_ptr<char[]> data;
    int64_t size = 0;

    // Sets the console (borrowed; may be null) and an empty buffer.
    void init(PConsole* logConsole);

    // Reads the whole file (context "readFile"), in pieces of 1 GiB, so files
    // of any size load. On success the earlier buffer is replaced; on failure
    // it stays. Errors: 1 "Empty filename"; the open error (errno); 2 "File
    // \"%s\" is empty"; 7 "Read operation size mismatch: ..." when the file
    // ends early; errno for a failed read; 6 when the memory cannot be had.
    [[nodiscard]] bool readFile(ErrorChain& err, const char* fileName);

    // The absolute file offset of the string table of the image that start-up
    // uses: the only image of a thin file, the LAST slice of a universal file
    // (context "getStringTableOffset"). Errors: 6 "No file was loaded"; 3 for
    // a universal header that lists no slice or whose table or slice offset
    // lies past the end; 6 when slice offset + table offset exceeds 32 bits;
    // otherwise those of getMachOInstance, parseFile and
    // MachOBase::getStringTableOffset.
    MachOResult getStringTableOffset();
};

// One image (slice) of a Mach-O file, parsed in place.
class MachOBase {
public:
    virtual ~MachOBase() = default;

    // Collects the load commands (context "parseFile"). Errors: 1 "Invalid
    // arguments" for no image; 3 when the header or a load command (count,
    // cmdsize) runs past the end of the file or a command is too short for
    // its kind.
    [[nodiscard]] virtual bool parseFile(ErrorChain& err) = 0;

    // Extends __LINKEDIT and the string table to the end of the file, in the
    // buffer (context "fixHeaders"). Errors: 2 not initialised, 4 signed,
    // 3 header sizes larger than the file or commands missing, 5 the sizes
    // already match, 6 sizes too big. Nothing is changed on an error.
    [[nodiscard]] virtual bool fixHeaders(ErrorChain& err) = 0;

    // LC_SYMTAB's stroff, counted from the slice start (context
    // "getStringTableOffset"). Errors: 2 not initialised, 3 no __LINKEDIT,
    // no LC_SYMTAB, or a string table or __LINKEDIT past the end of the file.
    virtual MachOResult getStringTableOffset() = 0;

    // The string table's size including the padding up to the end of
    // __LINKEDIT, at most 8 bytes (context "getStringTableSize"). Errors:
    // 2, 4 (signed) and 3 as above, 3 when the table does not end __LINKEDIT.
    virtual MachOResult getStringTableSize() = 0;
};

// Creates the parser that fits the magic at `sliceOffset` into `instance`
// (replacing the one held) (context "getMachOInstance"). Errors: 4 "File magic
// is invalid (Not executable Mach-O?)"; 3 when the offset lies past the end of
// the file; 6 "No file was loaded". The instance points into `file`'s buffer,
// which must outlive it and stay unchanged in size.
[[nodiscard]] bool getMachOInstance(ErrorChain& err, MachOImageFile& file, std::unique_ptr<MachOBase>& instance,
                                    int64_t sliceOffset);
