// The Mach-O string-table locator on synthetic images: thin and universal
// files, both widths and byte orders, the padding rules of the string-table
// size, fixHeaders, and damaged images that must end in an error.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "installer/payload/macho.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/installer_image_writer.h"
#include "tests/tools/macho_writer.h"

namespace {

// Builds a loaded file without the disk by setting the size and buffer directly, so the locator
// can run without readFile(). The heap block is exactly bytes.size() long, so AddressSanitizer
// reports a read one byte past a damaged image instead of letting it land in spare space. The file
// holds its own copy, which lets tests compare it with the input after fixHeaders().
MachOImageFile imageFrom(const std::vector<uint8_t>& bytes) {
    MachOImageFile file;
    file.init(nullptr);
    file.size = static_cast<int64_t>(bytes.size());
    file.data.reset(new char[bytes.size()]);
    std::memcpy(file.data.get(), bytes.data(), bytes.size());
    return file;
}

// An empty chain gives an empty string, so the result can be streamed into an assertion whether or
// not there is an error.
std::string headMessage(const ErrorChain& err) { return err.head() ? err.head()->message : ""; }

// Parses the image at offset 0 of `file`; fails the test when that fails.
std::unique_ptr<MachOBase> parsed(MachOImageFile& file) {
    // ASSERT cannot be used here because it returns without a value, and this function returns a
    // pointer. Callers must check the pointer themselves. A non-null result does not prove that
    // parsing worked: an instance whose parseFile() failed is returned too, with the failure
    // already recorded.
    std::unique_ptr<MachOBase> instance;
    ErrorChain err;
    EXPECT_TRUE(getMachOInstance(err, file, instance, 0)) << headMessage(err);
    if (instance) {
        EXPECT_TRUE(instance->parseFile(err)) << headMessage(err);
    }
    return instance;
}

// One image format for the tests that loop over kWidths; the label goes to SCOPED_TRACE so that a
// failure names its row.
struct Width {
    const char* label;
    bool is64;
    bool swapped;
};

const Width kWidths[] = {
    {"64-bit", true, false},
    {"64-bit byte-swapped", true, true},
    {"32-bit", false, false},
    {"32-bit byte-swapped", false, true},
};

TEST(MachOLocator, ThinImageGivesItsStroffForEveryWidthAndByteOrder) {
    for (const Width& width : kWidths) {
        SCOPED_TRACE(width.label);
        MachOImageSpec image;
        image.is64 = width.is64;
        image.swapped = width.swapped;
        // Symbol data lies between the text and the string table, so 48 bytes here keep the table
        // from starting right where the text ends. The result is checked against the writer's
        // layout and against textSize + 48, so a writer and a locator that share a wrong offset
        // still fail.
        image.symbolBytes = 48;
        MachOImageLayout layout;
        MachOImageFile file = imageFrom(buildMachOImage(image, &layout));
        MachOResult result = file.getStringTableOffset();
        ASSERT_TRUE(result.ok()) << headMessage(result.error);
        EXPECT_EQ(result.value, layout.stringTableOffset);
        EXPECT_EQ(result.value, image.textSize + 48);
    }
}

TEST(MachOLocator, UniversalFileUsesTheLastSliceCountedFromTheFileStart) {
    for (bool fat64 : {false, true}) {
        SCOPED_TRACE(fat64 ? "fat_arch_64" : "fat_arch");
        // The slices differ in width and in symbol bytes, 16 against 80, so an offset computed
        // from the first slice would not match. The string-table offset inside a slice counts from
        // the start of that slice, so the slice's own place in the file has to be added.
        MachOImageSpec first;
        first.symbolBytes = 16;
        MachOImageSpec second;
        second.is64 = false;
        second.symbolBytes = 80;
        MachOImageLayout secondLayout;
        std::vector<uint64_t> offsets;
        const auto bytes =
            buildFatImage({buildMachOImage(first), buildMachOImage(second, &secondLayout)}, fat64, &offsets);
        MachOImageFile file = imageFrom(bytes);
        MachOResult result = file.getStringTableOffset();
        ASSERT_TRUE(result.ok()) << headMessage(result.error);
        EXPECT_EQ(result.value, offsets[1] + secondLayout.stringTableOffset);
    }
}

TEST(MachOLocator, StringTableSizeAcceptsUpToEightBytesOfPadding) {
    struct Case {
        uint32_t padding;
        bool ok;
    } cases[] = {{0, true}, {1, true}, {8, true}, {9, false}};
    for (const Width& width : kWidths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(width.label) + ", padding " + std::to_string(c.padding));
            MachOImageSpec image;
            image.is64 = width.is64;
            image.swapped = width.swapped;
            // The padding is the gap between the end of the string table and the end of
            // __LINKEDIT. An accepted gap counts as part of the size: padding 8 gives
            // stringTableSize + 8, while 9 is refused with code 3.
            image.linkeditPadding = c.padding;
            MachOImageFile file = imageFrom(buildMachOImage(image));
            auto instance = parsed(file);
            ASSERT_TRUE(instance);
            MachOResult result = instance->getStringTableSize();
            if (c.ok) {
                ASSERT_TRUE(result.ok()) << headMessage(result.error);
                EXPECT_EQ(result.value, image.stringTableSize + c.padding);
            } else {
                EXPECT_EQ(getErrorCode(result.error), 3);
                EXPECT_NE(headMessage(result.error).find("within 8 byte padding"), std::string::npos);
            }
        }
    }
}

TEST(MachOLocator, StringTableEndingAfterLinkeditIsRefused) {
    MachOImageSpec image;
    image.trailingBytes = 64;
    MachOImageLayout layout;
    auto bytes = buildMachOImage(image, &layout);
    // Offset 20 in LC_SYMTAB is strsize, after cmd, cmdsize, symoff, nsyms and stroff at four
    // bytes each. The 16 added bytes fit into the 64 trailing ones, so the table still ends inside
    // the file and parsed() accepts it; what fails is the comparison with the end of __LINKEDIT.
    putMachO32(bytes, layout.symtabCommandOffset + 20, layout.stringTableSize + 16, false);
    MachOImageFile file = imageFrom(bytes);
    auto instance = parsed(file);
    ASSERT_TRUE(instance);
    MachOResult result = instance->getStringTableSize();
    EXPECT_EQ(getErrorCode(result.error), 3);
    EXPECT_NE(headMessage(result.error).find("LC_SYMTAB calculated end offset"), std::string::npos);
}

TEST(MachOLocator, SignedImageStillGivesItsOffsetButCannotBeChanged) {
    MachOImageSpec image;
    image.withCodeSignature = true;
    image.trailingBytes = 100;
    MachOImageLayout layout;
    const auto bytes = buildMachOImage(image, &layout);
    MachOImageFile file = imageFrom(bytes);
    EXPECT_EQ(file.getStringTableOffset().value, layout.stringTableOffset);
    auto instance = parsed(file);
    ASSERT_TRUE(instance);
    EXPECT_EQ(getErrorCode(instance->getStringTableSize().error), 4);
    ErrorChain err;
    EXPECT_FALSE(instance->fixHeaders(err));
    EXPECT_EQ(getErrorCode(err), 4);
    EXPECT_NE(headMessage(err).find("codesign --remove --all-architectures"), std::string::npos);
    // The refusal has to come before the first write, since a partly changed header would leave
    // the loaded image inconsistent while the caller sees only false.
    EXPECT_EQ(std::memcmp(file.data.get(), bytes.data(), bytes.size()), 0);
}

TEST(MachOLocator, FixHeadersMakesTheStringTableRunToTheEndOfTheFile) {
    for (const Width& width : kWidths) {
        SCOPED_TRACE(width.label);
        MachOImageSpec image;
        image.is64 = width.is64;
        image.swapped = width.swapped;
        // 5000 bytes exceed the 8 bytes allowed as padding, so fixHeaders() has something to
        // repair, and they exceed one 4096-byte page, so the new vmsize has to span more than one.
        image.trailingBytes = 5000;
        MachOImageLayout layout;
        const auto bytes = buildMachOImage(image, &layout);
        MachOImageFile file = imageFrom(bytes);
        auto instance = parsed(file);
        ASSERT_TRUE(instance);
        ErrorChain err;
        ASSERT_TRUE(instance->fixHeaders(err)) << headMessage(err);

        // fixHeaders() edits file.data in place, so the new headers are read back from there.
        std::vector<uint8_t> fixed(file.data.get(), file.data.get() + file.size);
        const uint64_t fileSize = bytes.size();
        EXPECT_EQ(getMachO32(fixed, layout.symtabCommandOffset + 20, width.swapped),
                  fileSize - layout.stringTableOffset);
        // A segment command starts with cmd, cmdsize and a 16-byte name, 24 bytes in all, followed
        // by vmaddr, vmsize, fileoff and filesize of one word each. That puts vmsize at 32 and
        // filesize at 48 in a 64-bit image, and at 28 and 36 in a 32-bit one.
        const uint32_t word = width.is64 ? 8 : 4;
        const uint64_t filesizeField = layout.linkeditCommandOffset + 24 + 3 * word;
        const uint64_t vmsizeField = layout.linkeditCommandOffset + 24 + word;
        // These reads are final for 32-bit images only; for 64-bit ones they cover half of each
        // field and are replaced below.
        uint64_t newFileSize = getMachO32(fixed, filesizeField, width.swapped);
        uint64_t newVmSize = getMachO32(fixed, vmsizeField, width.swapped);
        if (width.is64) {
            // The low word comes first in little-endian order, last in big-endian.
            uint64_t raw;
            std::memcpy(&raw, fixed.data() + filesizeField, 8);
            newFileSize = width.swapped ? __builtin_bswap64(raw) : raw;
            std::memcpy(&raw, fixed.data() + vmsizeField, 8);
            newVmSize = width.swapped ? __builtin_bswap64(raw) : raw;
        }
        EXPECT_EQ(newFileSize, fileSize - layout.linkeditFileOffset);
        // filesize is exact but vmsize is in whole pages, so the two differ in general: a filesize
        // of 5100 would need a vmsize of at least 8192.
        EXPECT_EQ(newVmSize % 4096, 0u);
        EXPECT_GE(newVmSize, newFileSize);

        // The image now reads as consistent, and a second run has nothing to do.
        auto again = parsed(file);
        ASSERT_TRUE(again);
        MachOResult size = again->getStringTableSize();
        ASSERT_TRUE(size.ok()) << headMessage(size.error);
        EXPECT_EQ(size.value, fileSize - layout.stringTableOffset);
        ErrorChain second;
        // Having nothing to do is reported as false with code 5, so a caller must look at the code
        // to tell it from a real failure.
        EXPECT_FALSE(again->fixHeaders(second));
        EXPECT_EQ(getErrorCode(second), 5);
    }
}

TEST(MachOLocator, FixHeadersRefusesAnArmImageThatWouldEndTooHighAndChangesNothing) {
    MachOImageSpec image;
    image.cpuType = 0x0100000C;  // arm64
    image.trailingBytes = 0x8000;
    // The segment starts 0x4000 below 0x178000000 and would have to cover 0x8000 trailing bytes as
    // well, so its end would reach at least 0x178004000.
    image.linkeditVmAddress = 0x178000000ull - 0x4000;
    const auto bytes = buildMachOImage(image);
    MachOImageFile file = imageFrom(bytes);
    auto instance = parsed(file);
    ASSERT_TRUE(instance);
    ErrorChain err;
    EXPECT_FALSE(instance->fixHeaders(err));
    EXPECT_EQ(getErrorCode(err), 6);
    EXPECT_NE(headMessage(err).find("arm64 image too big"), std::string::npos);
    EXPECT_EQ(std::memcmp(file.data.get(), bytes.data(), bytes.size()), 0);
}

// Damaged images: each must end in an error record with the given code, and
// AddressSanitizer watches that nothing is read outside the buffer.
TEST(MachOLocator, DamagedImagesEndInAnError) {
    // Each case damages a copy of this default image, which is not byte-swapped; that is why the
    // put calls below pass false.
    MachOImageSpec image;
    MachOImageLayout layout;
    const auto good = buildMachOImage(image, &layout);
    struct Case {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> damage;
        int32_t code;
        const char* text;
    } cases[] = {
        {"ELF magic", [](auto& b) { std::memcpy(b.data(), "\x7f" "ELF", 4); }, 4, "File magic is invalid"},
        {"header cut short", [](auto& b) { b.resize(20); }, 3, "runs past the end"},
        {"command count far too large", [&](auto& b) { putMachO32(b, layout.commandCountOffset, 0xFFFFFFFF, false); },
         3, "Load command 3 "},
        {"commands filling the file exactly, count one more",
         [&](auto& b) {
             // Two 72-byte segment commands and the 24-byte LC_SYMTAB fill the file to its last
             // byte. The fourth command, number 3 counting from 0, would start exactly at the end
             // of the buffer, so even reading its type and size must be refused.
             b.resize(layout.firstCommandOffset + 72 + 72 + 24);
             putMachO32(b, layout.commandCountOffset, 4, false);
         },
         3, "runs past the end"},
        {"command size 0", [&](auto& b) { putMachO32(b, layout.firstCommandOffset + 4, 0, false); }, 3,
         "invalid size"},
        {"command size past the end",
         [&](auto& b) { putMachO32(b, layout.firstCommandOffset + 4, 0x7FFFFFF0, false); }, 3, "invalid size"},
        {"segment command shorter than a segment",
         [&](auto& b) { putMachO32(b, layout.linkeditCommandOffset + 4, 8, false); }, 3, "invalid size"},
        {"symtab command shorter than a symtab",
         [&](auto& b) { putMachO32(b, layout.symtabCommandOffset + 4, 12, false); }, 3, "invalid size"},
        {"no load commands", [&](auto& b) { putMachO32(b, layout.commandCountOffset, 0, false); }, 2,
         "Not initialized"},
        {"no __LINKEDIT", [&](auto& b) { std::memcpy(b.data() + layout.linkeditCommandOffset + 8, "__DATA\0", 7); },
         3, "No __LINKEDIT segment found"},
        {"no LC_SYMTAB", [&](auto& b) { putMachO32(b, layout.symtabCommandOffset, 0x80000022, false); }, 3,
         "No LC_SYMTAB found"},
        {"string table offset past the end",
         [&](auto& b) { putMachO32(b, layout.symtabCommandOffset + 16, 0xFFFFFF00, false); }, 3, "string table"},
        {"string table size past the end",
         [&](auto& b) { putMachO32(b, layout.symtabCommandOffset + 20, 0xFFFFFF00, false); }, 3, "string table"},
        {"__LINKEDIT past the end",
         [&](auto& b) { putMachO64(b, layout.linkeditCommandOffset + 24 + 16, 0x7FFFFFFFFFFF0000ull, false); }, 3,
         "__LINKEDIT segment"},
        {"universal file listing no slice",
         [](auto& b) { b = buildFatImage({}, false); }, 3, "no slice"},
        {"universal table past the end",
         [](auto& b) {
             // With one slice the count bytes are 00 00 00 01, so the change makes it 0x7F7F0001.
             // At 20 bytes an entry the table size no longer fits in 32 bits, so a check in 32-bit
             // arithmetic could wrap and pass.
             b = buildFatImage({buildMachOImage({})}, false);
             b[4] = b[5] = 0x7F;  // nfat_arch, big-endian
         },
         3, "past the end"},
        {"universal slice offset past the end",
         [](auto& b) {
             b = buildFatImage({buildMachOImage({})}, true);
             // The 8-byte file header and the entry's two 4-byte CPU fields come before the
             // offset. The result stays positive as a signed 64-bit number, so a test for negative
             // values alone would miss it.
             b[8 + 8] = 0x7F;  // high byte of the 64-bit offset
         },
         3, "past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case keeps one damage from leaking into the next.
        auto bytes = good;
        c.damage(bytes);
        // Built after the damage, so the buffer has the shortened length where a case cuts the
        // image.
        MachOImageFile file = imageFrom(bytes);
        MachOResult result = file.getStringTableOffset();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(getErrorCode(result.error), c.code);
        EXPECT_NE(headMessage(result.error).find(c.text), std::string::npos) << headMessage(result.error);
    }
}

TEST(MachOLocator, NothingLoadedIsAnError) {
    MachOImageFile file;
    file.init(nullptr);
    MachOResult result = file.getStringTableOffset();
    EXPECT_EQ(getErrorCode(result.error), 6);
    EXPECT_EQ(headMessage(result.error), "No file was loaded");
}

class MachOFileTest : public ::testing::Test {
protected:
    // Must stay before dir_, which is initialized from it; members are constructed in the order
    // they are declared.
    TempDir temp_{"zyndo_macho"};
    const std::string dir_ = temp_.path();
};

TEST_F(MachOFileTest, ReadFileLoadsTheWholeFileAndReportsItsFailures) {
    MachOImageSpec image;
    MachOImageLayout layout;
    const std::string path = dir_ + "/setup";
    ASSERT_TRUE(writeFileBytes(path, buildMachOImage(image, &layout)));
    MachOImageFile file;
    file.init(nullptr);
    ErrorChain err;
    ASSERT_TRUE(file.readFile(err, path.c_str())) << headMessage(err);
    EXPECT_EQ(file.getStringTableOffset().value, layout.stringTableOffset);

    struct Case {
        const char* label;
        std::string name;
        int32_t code;
        const char* text;
    } cases[] = {
        {"empty name", "", 1, "Empty filename"},
        {"missing file", dir_ + "/missing", ENOENT, "missing"},
        {"empty file", dir_ + "/empty", 2, "is empty"},
    };
    ASSERT_TRUE(writeFileBytes(dir_ + "/empty", {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ErrorChain failure;
        EXPECT_FALSE(file.readFile(failure, c.name.c_str()));
        EXPECT_EQ(getErrorCode(failure), c.code);
        EXPECT_NE(headMessage(failure).find(c.text), std::string::npos) << headMessage(failure);
        // The same object is reused on purpose: a failed read must leave the size from the earlier
        // successful load in place.
        EXPECT_EQ(file.size, static_cast<int64_t>(layout.linkeditFileOffset + layout.linkeditFileSize));
    }
}

TEST_F(MachOFileTest, ThisElfExecutableHasNoMachOStringTable) {
    MachOImageFile file;
    file.init(nullptr);
    ErrorChain err;
    // Reading succeeds because readFile() does not look at the format; the magic is checked only
    // when the offset is asked for.
    ASSERT_TRUE(file.readFile(err, "/proc/self/exe")) << headMessage(err);
    MachOResult result = file.getStringTableOffset();
    EXPECT_EQ(getErrorCode(result.error), 4);
    EXPECT_EQ(headMessage(result.error), "File magic is invalid (Not executable Mach-O?)");
}

}  // namespace
