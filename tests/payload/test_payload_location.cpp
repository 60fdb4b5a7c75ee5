// Where the payload is: the marker (absolute and string-table relative), the
// ".ibin" image beside an unpatched executable, the option rules, and a copy
// of this very executable with a patched marker and an appended payload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "installer/payload/checksum_trailer.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/payload_location.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/installer_image_writer.h"
#include "tests/tools/macho_writer.h"
#include "tests/tools/payload_writer.h"

namespace {

using Marker = std::span<const char, kBinaryImageOffsetMarkerSize>;

std::string headMessage(const ErrorChain& err) { return err.head() ? err.head()->message : ""; }

// Owns the bytes that span() points into, so a span must not outlive its object. Calling span() on
// a temporary inside a call's argument list is fine, because the temporary lives until the whole
// expression ends.
struct MarkerBytes {
    char bytes[kBinaryImageOffsetMarkerSize];
    Marker span() const { return Marker(bytes, kBinaryImageOffsetMarkerSize); }
};

// Fills 20 bytes: 4 characters, then 15 more and the NUL. The text is written in two pieces so
// that no literal here holds it whole, since findBinaryImageOffsetMarker() searches this very
// executable for it.
MarkerBytes unpatchedMarker() {
    MarkerBytes marker;
    std::memcpy(marker.bytes, "_BIN", 4);
    std::memcpy(marker.bytes + 4, "ARYIMAGEOFFSET_", 16);  // with its NUL
    return marker;
}

// Stores the value in the first four bytes, lowest byte first, so 0x12345678 becomes 78 56 34 12.
// Absolute mode leaves the rest of the text alone, with 'A' at byte 4; otherwise the rest is
// zeroed, which selects counting from the string table.
MarkerBytes patchedMarker(uint32_t value, bool absolute) {
    MarkerBytes marker = unpatchedMarker();
    for (int i = 0; i < 4; ++i) marker.bytes[i] = static_cast<char>(value >> (8 * i));
    if (!absolute) std::memset(marker.bytes + 4, 0, kBinaryImageOffsetMarkerSize - 4);
    return marker;
}

class PayloadLocationTest : public ::testing::Test {
protected:
    TempDir temp_{"zyndo_location"};
    const std::string dir_ = temp_.path();
};

TEST(PayloadMarker, ThisExecutableCarriesOneUnpatchedMarker) {
    EXPECT_FALSE(isBinaryImageOffsetMarkerPatched());
    char marker[kBinaryImageOffsetMarkerSize];
    readBinaryImageOffsetMarker(marker);
    // Compares the 19 visible characters without the NUL. The expected text is joined at run time
    // for the same reason as in unpatchedMarker().
    EXPECT_EQ(std::string(marker, 19), std::string("_BINARYIMAGEOFFSE") + "T_");
    // The packaging step patches the file, so the area must be in it, once.
    EXPECT_GE(findBinaryImageOffsetMarker(readFileBytes("/proc/self/exe")), 0);
}

TEST(PayloadMarker, AnIntactMarkerTailMeansAnAbsoluteOffset) {
    // The executable path may be null here because absolute mode takes the offset from the marker
    // alone and opens no file.
    PayloadOffsetResult result = readBinaryImageOffsetWith(patchedMarker(0x12345678, true).span(), nullptr);
    ASSERT_TRUE(result.found) << headMessage(result.error);
    // The four bytes are read as a signed 32-bit number and widened, so 0xFFFFFFFB in the next
    // check comes out as -5 and not as 4294967291.
    EXPECT_EQ(result.offset, 0x12345678);
    // A negative patched value stays negative; start-up refuses it.
    EXPECT_EQ(readBinaryImageOffsetWith(patchedMarker(0xFFFFFFFB, true).span(), nullptr).offset, -5);
}

TEST(PayloadMarker, ByteFourAloneChoosesTheMode) {
    // 'A' at byte 4 with the bytes after it overwritten: still absolute.
    MarkerBytes absolute = patchedMarker(4242, false);
    absolute.bytes[4] = 'A';
    PayloadOffsetResult result = readBinaryImageOffsetWith(absolute.span(), nullptr);
    ASSERT_TRUE(result.found) << headMessage(result.error);
    EXPECT_EQ(result.offset, 4242);
    // Byte 4 changed, the rest intact: the string-table mode (which finds no
    // table in this ELF executable).
    MarkerBytes relative = patchedMarker(4242, true);
    relative.bytes[4] = 'B';
    result = readBinaryImageOffsetWith(relative.span(), "/proc/self/exe");
    EXPECT_FALSE(result.found);
    // The context shows that the string-table branch ran and failed; absolute mode would have
    // returned 4242 without an error.
    EXPECT_STREQ(result.error.head() ? result.error.head()->context : "", "readBinaryImageOffset");
}

TEST_F(PayloadLocationTest, AnOverwrittenTailCountsFromTheMachOStringTable) {
    MachOImageSpec thin;
    MachOImageLayout thinLayout;
    ASSERT_TRUE(writeFileBytes(dir_ + "/thin", buildMachOImage(thin, &thinLayout)));
    MachOImageSpec slice;
    // A byte-swapped last slice behind a default first one makes the lookup handle the slice's
    // position and its byte order together.
    slice.swapped = true;
    MachOImageLayout sliceLayout;
    std::vector<uint64_t> offsets;
    ASSERT_TRUE(writeFileBytes(dir_ + "/fat", buildFatImage({buildMachOImage({}), buildMachOImage(slice, &sliceLayout)},
                                                            false, &offsets)));
    PayloadOffsetResult result = readBinaryImageOffsetWith(patchedMarker(100, false).span(), (dir_ + "/thin").c_str());
    ASSERT_TRUE(result.found) << headMessage(result.error);
    EXPECT_EQ(result.offset, 100 + thinLayout.stringTableOffset);
    result = readBinaryImageOffsetWith(patchedMarker(100, false).span(), (dir_ + "/fat").c_str());
    ASSERT_TRUE(result.found) << headMessage(result.error);
    // Three parts add up: the patched value 100, the start of the last slice in the file, and the
    // string table's offset within that slice.
    EXPECT_EQ(result.offset, static_cast<int64_t>(100 + offsets[1] + sliceLayout.stringTableOffset));
}

TEST(PayloadMarker, StringTableModeOnThisElfExecutableFindsNoStringTable) {
    PayloadOffsetResult result = readBinaryImageOffsetWith(patchedMarker(100, false).span(), "/proc/self/exe");
    EXPECT_FALSE(result.found);
    ASSERT_TRUE(result.error);
    EXPECT_STREQ(result.error.head()->context, "readBinaryImageOffset");
    EXPECT_EQ(headMessage(result.error), "No Mach-O string table was found in \"/proc/self/exe\"");
    // Index 0 is the record added by readBinaryImageOffsetWith() and index 1 is its cause, so the
    // locator's own code survives under the general message.
    EXPECT_EQ(getErrorCode(result.error, 1), 4);  // the locator's "File magic is invalid"
}

TEST_F(PayloadLocationTest, InstallerBinaryIsLookedForInResourcesBesideTheExecutable) {
    ASSERT_EQ(::mkdir((dir_ + "/MacOS").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/Resources").c_str(), 0755), 0);
    ASSERT_TRUE(writeFileBytes(dir_ + "/Resources/setup.ibin", std::vector<uint8_t>{1}));
    ASSERT_TRUE(writeFileBytes(dir_ + "/Resources/setup.run.ibin", std::vector<uint8_t>{1}));
    // The name is built by dropping one trailing ".bin" and adding ".ibin"; another extension such
    // as ".run" is kept. The executables are never created, so the answer depends on the path
    // given and on what lies in Resources.
    struct Case {
        const char* executable;
        const char* expected;  // null: not found
    } cases[] = {
        {"setup.bin", "setup.ibin"},
        {"setup", "setup.ibin"},
        {"setup.run", "setup.run.ibin"},
        {"other", nullptr},
        {"setup.bin.bin", nullptr},  // only the last "bin" goes: looks for setup.bin.ibin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        const std::string executable = dir_ + "/MacOS/" + c.executable;
        char buffer[1560] = "untouched";
        const bool found = findInstallerBinaryFor(executable.c_str(), buffer, sizeof buffer);
        EXPECT_EQ(found, c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(std::string(buffer), dir_ + "/Resources/" + c.expected);
        }
    }
    // A buffer too small for the whole path answers false instead of a cut path.
    char small[8];
    EXPECT_FALSE(findInstallerBinaryFor((dir_ + "/MacOS/setup").c_str(), small, sizeof small));
}

TEST_F(PayloadLocationTest, OptionsAndMarkerChooseThePayloadInOrder) {
    ASSERT_EQ(::mkdir((dir_ + "/MacOS").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/Resources").c_str(), 0755), 0);
    ASSERT_TRUE(writeFileBytes(dir_ + "/Resources/setup.ibin", std::vector<uint8_t>{1}));
    const std::string withImage = dir_ + "/MacOS/setup";
    const std::string withoutImage = dir_ + "/MacOS/lonely";
    const std::string bin = dir_ + "/image.bin";
    const std::string tree = dir_ + "/tree";
    const std::string elf = "/proc/self/exe";

    // The rows follow the order of precedence: the bin option, then fileTree, then a patched
    // marker, and last an .ibin image for an unpatched one. The first row sets the first three at
    // once to prove the order. ok and found are separate because an unpatched executable without
    // an image is a success that finds nothing. The options hold raw pointers into bin and tree,
    // so those strings must outlive the table.
    struct Case {
        const char* label;
        PayloadLocationOptions options;
        MarkerBytes marker;
        const std::string* executable;
        bool ok;
        bool found;
        std::string path;
        int64_t offset;
        int32_t type;
        const char* error;
    } cases[] = {
        {"bin wins over everything", {bin.c_str(), 7, tree.c_str()}, patchedMarker(9, true), &elf, true, true, bin, 7,
         PayloadImageManager, nullptr},
        {"bin with a negative offset", {bin.c_str(), -5, nullptr}, unpatchedMarker(), &elf, false, false, "", 0, 0,
         "Installer binary offset can not be negative: -5"},
        {"fileTree", {nullptr, 0, tree.c_str()}, patchedMarker(9, true), &elf, true, true, tree, 0,
         PayloadTreeManager, nullptr},
        {"unpatched with an .ibin image", {}, unpatchedMarker(), &withImage, true, true,
         dir_ + "/Resources/setup.ibin", 0, PayloadImageManager, nullptr},
        {"unpatched without an image", {}, unpatchedMarker(), &withoutImage, true, false, "", 0, 0, nullptr},
        {"patched, absolute", {}, patchedMarker(4096, true), &elf, true, true, elf, 4096, PayloadImageManager,
         nullptr},
        {"patched, negative", {}, patchedMarker(0xFFFFFFFB, true), &elf, false, false, "", 0, 0,
         "Installer binary offset can not be negative: -5"},
        {"patched, string table of an ELF file", {}, patchedMarker(16, false), &elf, false, false, "", 0, 0,
         "Fatal installer error - could not read binary offset"},
        {"patched, executable unknown", {}, patchedMarker(16, true), nullptr, false, false, "", 0, 0,
         "Fatal installer error - obtaining installation file name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PayloadLocation location;
        ErrorChain err;
        const bool ok = locatePayloadWith(c.options, c.marker.span(), c.executable ? c.executable->c_str() : nullptr,
                                          location, err);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(headMessage(err), c.error);
            EXPECT_STREQ(err.head()->context, "installationMain");
            EXPECT_EQ(getErrorCode(err), -1);
            EXPECT_EQ(getErrorCode(err, 1), 0);  // the cause is not chained
            // Leaves before the location checks, which mean nothing after a failure. The error
            // column is null in successful rows, so it may be compared only in this branch.
            continue;
        }
        // Success leaves the chain empty even when nothing was found, so a caller has to test
        // location.found as well as the return value.
        EXPECT_TRUE(err.empty());
        EXPECT_EQ(location.found, c.found);
        if (!c.found) continue;
        EXPECT_EQ(location.path.str(), c.path);
        EXPECT_EQ(location.offset, c.offset);
        EXPECT_EQ(location.fileManagerType, c.type);
    }
}

// The real shape: this executable copied, its marker patched with the offset
// of a payload appended after it, and a "v3sum: " trailer over the payload.
TEST_F(PayloadLocationTest, PatchedCopyOfThisExecutableFindsAndVerifiesItsPayload) {
    std::string image = buildPayloadImage(samplePayloadSpec());
    const std::string copy = dir_ + "/installer";
    const auto self = readFileBytes("/proc/self/exe");
    // Searched in the unpatched original, because patching overwrites the first four bytes of the
    // text. Patching does not move anything, so the same position is used to read the marker from
    // the copy.
    const int64_t marker = findBinaryImageOffsetMarker(self);
    ASSERT_GE(marker, 0);
    std::string error;
    // Returns where the payload starts in the copy, or a negative number with the reason in error.
    const int64_t base = writeExecutableWithPayload(
        "/proc/self/exe", copy, std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()),
        MarkerPatch::Absolute, 0, error);
    ASSERT_GE(base, 0) << error;
    auto withTrailer = readFileBytes(copy);
    // The trailer goes on last, since it covers the payload from base onward. It is added behind
    // the payload, so the offset already patched into the marker stays right.
    appendChecksumTrailer(withTrailer, ChecksumTag::V3Sum, base);
    ASSERT_TRUE(writeFileBytes(copy, withTrailer));

    MarkerBytes patched;
    ASSERT_TRUE(readMarkerAt(copy, marker, patched.bytes));
    PayloadLocation location;
    ErrorChain err;
    // The marker is passed in from the copied file because the one in this running process is
    // still unpatched.
    ASSERT_TRUE(locatePayloadWith({}, patched.span(), copy.c_str(), location, err)) << headMessage(err);
    ASSERT_TRUE(location.found);
    EXPECT_TRUE(location.markerPatched);
    EXPECT_EQ(location.offset, base);
    EXPECT_EQ(location.path.str(), copy);

    DecompressManager manager;
    manager.init(err, location.path.c_str(), location.offset, kFileManagerEarlyBlob, nullptr);
    // Success of init() is read from the error chain, which must still be empty.
    ASSERT_TRUE(err.empty()) << headMessage(err);
    EXPECT_TRUE(manager.hasFile("install.xml"));

    EXPECT_TRUE(verifyInstallerChecksum(copy.c_str(), static_cast<int32_t>(base)));
    // Flips one bit inside the payload and leaves the trailer as it was, so the stored checksum no
    // longer matches. The offset 100 needs a payload longer than that; a changed byte before base
    // would not test the payload at all.
    withTrailer[base + 100] ^= 0x01;
    ASSERT_TRUE(writeFileBytes(copy, withTrailer));
    EXPECT_FALSE(verifyInstallerChecksum(copy.c_str(), static_cast<int32_t>(base)));
}

}  // namespace
