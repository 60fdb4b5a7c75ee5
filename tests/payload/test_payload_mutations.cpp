// Mutated inputs for the payload parsers: valid seeds from the test writers,
// damaged by a fixed-seed random loop (bit flips, 32/64-bit fields set to 0,
// -1, INT32_MAX, small and huge values, truncation, extension). Each test only
// checks that nothing crashes (the build runs them under ASan and UBSan) and
// that every call either fails with an error record or succeeds with sizes
// that the input can hold. The exact error codes are covered by each area's
// own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "installer/payload/checksum_trailer.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/macho.h"
#include "installer/payload/solid_stream.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/installer_image_writer.h"
#include "tests/tools/macho_writer.h"
#include "tests/tools/payload_writer.h"

namespace {

// The engine's output sequence is fixed by the standard; the distributions'
// are not, so values are taken modulo instead.
class Mutator {
public:
    // The seed fixes the whole run, but the engine's state carries over from one call to the next.
    // The input of iteration 500 therefore depends on all draws before it and can't be reproduced
    // by starting the loop there.
    explicit Mutator(uint64_t seed) : random_(seed) {}

    // The result lies in [0, bound). A bound of 0 gives 0 without a draw, which avoids a modulo by
    // zero; such a result must not be used as an index.
    uint64_t below(uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }

    // One to four damages to `bytes` (a std::string or a byte vector).
    template <class Bytes>
    void mutate(Bytes& bytes) {
        // A four-byte field takes only the low half of these values: 0x100000000 and 1 << 40 are
        // written as 0 there, and INT64_MAX as 0xFFFFFFFF. Their full size is seen only in
        // eight-byte fields.
        static constexpr int64_t kValues[] = {0,         -1,      INT32_MAX, INT32_MIN,           1,
                                              7,         44,      72,        616,                 568,
                                              0x100000000LL, 0xFFFFFFFFLL, int64_t{1} << 40, INT64_MAX, INT64_MIN};
        const uint64_t rounds = 1 + below(4);
        for (uint64_t round = 0; round < rounds; ++round) {
            // An earlier round may have truncated the buffer to nothing. The cases below index
            // into it, so this round adds one byte instead, and later rounds have something to
            // damage.
            if (bytes.empty()) {
                bytes.push_back(0);
                continue;
            }
            // Field writes own two of the six draws, so they come up twice as often as each other
            // kind of damage.
            switch (below(6)) {
                case 0:
                    bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << below(8));
                    break;
                case 1:
                    bytes[below(bytes.size())] = static_cast<uint8_t>(below(256));
                    break;
                case 2:
                case 3: {
                    // A field at an aligned offset (or, one time in four, anywhere).
                    const size_t width = below(2) ? 4 : 8;
                    // A buffer too short for the field uses up the round undamaged; past this
                    // check the subtractions of width below can't wrap around.
                    if (bytes.size() < width) break;
                    int64_t value = kValues[below(std::size(kValues))];
                    // A value below twice the buffer's size is a plausible length or offset, about
                    // as often inside the data as past its end.
                    if (below(4) == 0) value = static_cast<int64_t>(below(2 * bytes.size()));
                    // With 10 bytes and a width of 4 this is below(2) * 4, so the field starts at
                    // 0 or 4. The unaligned choice on the next line is below(7), whose largest
                    // start, 6, ends the field exactly at byte 10.
                    size_t at = below((bytes.size() - width) / width + 1) * width;
                    if (below(4) == 0) at = below(bytes.size() - width + 1);
                    // Bytes go out lowest first, so 616 (0x268) becomes 68 02 00 00. The cast to
                    // unsigned keeps the shift from depending on the sign, and a width of 4 drops
                    // the upper half.
                    for (size_t i = 0; i < width; ++i)
                        bytes[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
                    break;
                }
                case 4:
                    // Both ends are possible: 0 empties the buffer, and the full size leaves it as
                    // it was. A mutated input may therefore still equal its seed.
                    bytes.resize(below(bytes.size() + 1));
                    break;
                default:
                    for (uint64_t i = 1 + below(64); i > 0; --i) bytes.push_back(static_cast<uint8_t>(below(256)));
                    break;
            }
        }
    }

private:
    std::mt19937_64 random_;
};

// A failed call leaves a record that names its operation.
void expectErrorRecord(const ErrorChain& err, const char* what) {
    // A fatal assertion returns only from this helper. It keeps the next two lines from reading
    // through a null head, while the caller goes on with its own checks.
    ASSERT_NE(err.head(), nullptr) << what;
    EXPECT_NE(err.head()->context, nullptr) << what;
    EXPECT_NE(err.head()->code, 0) << what;
}

// Checks what `manager` loaded against the file's size, extracts every file
// and installation it lists, and descends into each embedded installation.
void extractEverything(DecompressManager& manager, int64_t fileSize) {
    // Offsets are counted from the start of the file, so a nested manager has fewer bytes to
    // account for than its parent although both are given the same fileSize.
    const int64_t payloadBytes = fileSize - manager.baseOffset();
    for (const PayloadBlob* blob : {&manager.earlyBlob(), &manager.mainBlob()}) {
        // Only a blob that is not solid is held to the bytes left in the file. The entries of
        // either kind are checked against the blob's own size below.
        if (!blob->solid) {
            EXPECT_LE(blob->size, payloadBytes);
        }
        for (size_t i = 0; i < blob->entries.size(); ++i) {
            const PayloadRecordHeader& header = blob->entries[i].header;
            EXPECT_LE(blob->entries[i].dataOffset + static_cast<int64_t>(kPayloadFileHeaderSize) + header.storedSize,
                      blob->size);
            // Each entry gets a fresh chain, so the failure of one record is not taken for a
            // failure of the next.
            ErrorChain err;
            int64_t size = -1;
            std::unique_ptr<char[]> data;
            manager.extractFileAt(err, blob, static_cast<int32_t>(i), size, data, nullptr);
            if (!err.empty()) {
                expectErrorRecord(err, header.alias);
                continue;
            }
            ASSERT_NE(data, nullptr);
            // A successful read must give the recorded size exactly, and the buffer holds one byte
            // more than that, a NUL, so data[size] is readable even for an empty file.
            EXPECT_EQ(size, header.fileSize);
            EXPECT_LE(size, blob->solid ? header.storedSize : maxInflatedSize(header.storedSize));
            EXPECT_EQ(data[static_cast<size_t>(size)], '\0');
            // The lookup by alias takes the same paths (duplicates included).
            manager.extractFile(err, header.alias, size, data, nullptr);
            // The size and data are not compared with this header, because damage can give two
            // records the same alias and the lookup may then answer with the other one.
            if (!err.empty()) expectErrorRecord(err, header.alias);
        }
    }
    const InstallationsBlob& table = manager.installations();
    EXPECT_LE(table.size, payloadBytes);
    for (const EmbeddedInstallationEntry& entry : table.entries) {
        EXPECT_LE(entry.dataPosition + entry.length, table.size);
        ErrorChain err;
        std::unique_ptr<DecompressManager> nested = manager.createEmbeddedManager(err, entry.alias);
        if (!nested) {
            expectErrorRecord(err, entry.alias);
            continue;
        }
        // Every level has to start later in the file than its parent and still leave room for a
        // binary header before the end. These two rules together bound the recursion below.
        EXPECT_GT(nested->baseOffset(), manager.baseOffset());
        EXPECT_LE(nested->baseOffset() + static_cast<int64_t>(kPayloadBinaryHeaderSize), fileSize);
        nested->init(err, nullptr, 0, kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations,
                     nullptr);
        if (!err.empty()) expectErrorRecord(err, entry.alias);
        extractEverything(*nested, fileSize);
    }
}

TEST(PayloadMutations, DecompressManagerOnMutatedImages) {
    std::vector<std::string> seeds;
    for (BlobLayout layout : {BlobLayout::Plain, BlobLayout::Solid, BlobLayout::Striped}) {
        ImageSpec payload = samplePayloadSpec();
        payload.main->layout = layout;
        payload.main->chunks = 3;
        // The early blob takes a different layout from a compressed main blob: the pairs of early
        // and main are Plain with Plain, Striped with Solid, and Plain with Striped.
        payload.early->layout = layout == BlobLayout::Solid ? BlobLayout::Striped : BlobLayout::Plain;
        seeds.push_back(buildPayloadImage(payload));
    }
    TempDir dir;
    const std::string path = dir.file("image.ibin");
    Mutator mutator(0x5eed0001);
    for (int iteration = 0; iteration < 600; ++iteration) {
        // The seed is copied, so damage never builds up across iterations and each input is one to
        // four steps from a valid image.
        std::string image = seeds[mutator.below(seeds.size())];
        mutator.mutate(image);
        writePayloadFile(path, image);
        SCOPED_TRACE("iteration " + std::to_string(iteration));

        DecompressManager manager;
        ErrorChain err;
        manager.init(err, path.c_str(), 0, kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations,
                     nullptr);
        if (!err.empty()) expectErrorRecord(err, "init");
        // Whatever loaded before a failure is usable too.
        extractEverything(manager, static_cast<int64_t>(image.size()));
    }
}

TEST(PayloadMutations, SolidDecompressorOnMutatedBlobs) {
    std::vector<std::string> seeds;
    for (BlobLayout layout : {BlobLayout::Solid, BlobLayout::Striped}) {
        BlobSpec blob;
        blob.records = samplePayloadSpec().main->records;
        blob.layout = layout;
        blob.chunks = 4;
        seeds.push_back(buildBlob(blob));
    }
    Mutator mutator(0x5eed0002);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string mutated = seeds[mutator.below(seeds.size())];
        mutator.mutate(mutated);
        // An exact-size heap copy, so a read past the end is caught.
        const int64_t size = static_cast<int64_t>(mutated.size());
        std::unique_ptr<char[]> blob(new char[mutated.size() + 1]);
        std::memcpy(blob.get(), mutated.data(), mutated.size());
        SCOPED_TRACE("iteration " + std::to_string(iteration));

        // The engine runs whether or not the probe accepts the header.
        std::unique_ptr<SolidDecompressor> probed = createSolidDecompressor(blob.get(), size);
        ZlibSolidDecompressor direct;
        // When the probe returns null, the reference binds to the local zlib decompressor. Damaged
        // headers thus still reach the decompression code instead of ending at the probe.
        SolidDecompressor& decompressor = probed ? *probed : direct;
        std::unique_ptr<char[]> output;
        // The value -1 marks the size as untouched: a failed call must leave it alone and must
        // hand out no buffer, so partial output can't be mistaken for a result.
        int64_t outputSize = -1;
        ErrorChain err;
        decompressor.decompressData(err, blob.get(), size, output, outputSize, nullptr);
        if (!err.empty()) {
            expectErrorRecord(err, "decompressData");
            EXPECT_EQ(output, nullptr);
            EXPECT_EQ(outputSize, -1);
            continue;
        }
        ASSERT_NE(output, nullptr);
        EXPECT_GE(outputSize, 0);
        EXPECT_LE(outputSize, maxInflatedSize(size));
    }
}

TEST(PayloadMutations, MachOLocatorOnMutatedImages) {
    std::vector<std::vector<uint8_t>> seeds;
    std::vector<std::vector<uint8_t>> thin;
    for (int variant = 0; variant < 4; ++variant) {
        MachOImageSpec image;
        // Bit 0 picks the width and bit 1 the byte order, so variant 2 is a 32-bit swapped image
        // and variant 3 a 64-bit swapped one. The paddings run from 0 to 3 and the trailing bytes
        // over 0, 3, 6 and 9, which gives ends of varied alignment.
        image.is64 = (variant & 1) != 0;
        image.swapped = (variant & 2) != 0;
        image.textSize = 0x200;
        image.linkeditPadding = static_cast<uint32_t>(variant);
        image.trailingBytes = static_cast<uint32_t>(3 * variant);
        thin.push_back(buildMachOImage(image));
    }
    seeds = thin;
    // Each fat seed pairs images that differ in both width and byte order: variants 0 and 3 here,
    // 1 and 2 in the next.
    seeds.push_back(buildFatImage({thin[0], thin[3]}, false, nullptr, 512));
    seeds.push_back(buildFatImage({thin[1], thin[2]}, true, nullptr, 512));
    Mutator mutator(0x5eed0003);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::vector<uint8_t> bytes = seeds[mutator.below(seeds.size())];
        mutator.mutate(bytes);
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        MachOImageFile file;
        file.init(nullptr);
        file.size = static_cast<int64_t>(bytes.size());
        file.data.reset(new char[bytes.size() + 1]);
        std::memcpy(file.data.get(), bytes.data(), bytes.size());
        const uint64_t fileSize = bytes.size();

        MachOResult located = file.getStringTableOffset();
        if (located.ok()) {
            // An offset equal to the file size is allowed.
            EXPECT_LE(located.value, fileSize);
        } else {
            expectErrorRecord(located.error, "getStringTableOffset");
        }

        // The packaging-side calls on the image at the start of the file.
        std::unique_ptr<MachOBase> image;
        ErrorChain err;
        // The order matters: parseFile runs only if an instance was made, and either failure has
        // to leave its record in the same chain.
        if (!getMachOInstance(err, file, image, 0) || !image->parseFile(err)) {
            expectErrorRecord(err, "parseFile");
            continue;
        }
        MachOResult offset = image->getStringTableOffset();
        MachOResult size = image->getStringTableSize();
        // A parsed image may still have no usable string table, so an error from either call is
        // accepted here; after fixHeaders it no longer is. The sum is formed in 64 bits so that it
        // can't wrap in a narrower type and pass the check.
        if (offset.ok() && size.ok()) {
            EXPECT_LE(uint64_t{offset.value} + size.value, fileSize);
        }
        if (!image->fixHeaders(err)) {
            expectErrorRecord(err, "fixHeaders");
            continue;
        }
        // Fixed: the string table now runs to the end of the file.
        offset = image->getStringTableOffset();
        size = image->getStringTableSize();
        ASSERT_TRUE(offset.ok() && size.ok());
        EXPECT_EQ(uint64_t{offset.value} + size.value, fileSize);
    }
}

TEST(PayloadMutations, ChecksumTrailerOnMutatedFiles) {
    // The base travels with the bytes because a trailer verifies only with the base it was made
    // for.
    struct Seed {
        std::vector<uint8_t> bytes;
        int32_t base;
    };
    std::vector<Seed> seeds;
    std::vector<uint8_t> body(6000);
    // The i * 31 part alone would repeat every 256 bytes. The shifted part breaks that: byte 0 is
    // 0, while byte 256 is 0 ^ 8 = 8.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>((i * 31) ^ (i >> 5));
    for (ChecksumTag tag : {ChecksumTag::Md5Sum, ChecksumTag::V2Sum, ChecksumTag::V3Sum}) {
        seeds.push_back({body, 1000});
        appendChecksumTrailer(seeds.back().bytes, tag, 1000);
    }
    // The smallest window that holds a tag and its digest (1423 / 60 = 23).
    seeds.push_back({std::vector<uint8_t>(body.begin(), body.begin() + 1400), 100});
    appendChecksumTrailer(seeds.back().bytes, ChecksumTag::V3Sum, 100);
    TempDir dir;
    const std::string path = dir.file("installer");
    // The undamaged seeds must verify first. Otherwise a verifier that refused every file would
    // pass the loop below.
    for (const Seed& seed : seeds) {
        ASSERT_TRUE(writeFileBytes(path, seed.bytes));
        EXPECT_TRUE(verifyInstallerChecksum(path.c_str(), seed.base)) << seed.bytes.size();
    }
    // 100 and 1000 are the bases the seeds were made with. 5000 lies inside the long bodies but
    // past the end of the 1400-byte one, and the others are the edges of the range.
    static constexpr int32_t kBases[] = {0, 100, 1000, 5000, -1, INT32_MAX, INT32_MIN};
    Mutator mutator(0x5eed0004);
    int verified = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        std::vector<uint8_t> bytes = seeds[mutator.below(seeds.size())].bytes;
        mutator.mutate(bytes);
        ASSERT_TRUE(writeFileBytes(path, bytes));
        if (verifyInstallerChecksum(path.c_str(), kBases[mutator.below(std::size(kBases))])) ++verified;
    }
    // Damage outside the covered stretch (appended bytes, a changed base)
    // may still verify; most damage may not.
    EXPECT_LT(verified, 400);
}

TEST(PayloadMutations, StreamStringReadsOnMutatedBuffers) {
    // Ten short and ten long strings of growing length, interleaved.
    std::vector<uint8_t> seed(4096);
    {
        // The stream writes straight into the seed vector, so Tell() gives the length in use and
        // the resize below cuts the vector to it. The texts add up to 315 characters, each written
        // twice, well within the 4096 bytes.
        PBufStream out;
        out.SetBuffer(seed.data(), static_cast<int32_t>(seed.size()));
        ErrorChain err;
        ASSERT_TRUE(out.Open(err));
        for (int i = 0; i < 10; ++i) {
            // The lengths run 0, 7, 14 up to 63. Those of 49, 56 and 63 exceed the 48-byte read
            // buffer below, so refusals occur on undamaged strings too.
            const std::string text(static_cast<size_t>(7 * i), static_cast<char>('a' + i));
            int32_t n = 0;
            ASSERT_TRUE(out.WritePascalStr(text.data(), static_cast<uint16_t>(text.size()), n, err));
            ASSERT_TRUE(out.WriteCharString(RefString(text.c_str()), err));
        }
        seed.resize(static_cast<size_t>(out.Tell()));
    }
    Mutator mutator(0x5eed0005);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        std::vector<uint8_t> bytes = seed;
        mutator.mutate(bytes);
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        PBufStream in;
        in.SetReadOnlyBuffer(exact.get(), static_cast<int32_t>(bytes.size()));
        ErrorChain err;
        ASSERT_TRUE(in.Open(err));
        // Reads in a random order until one fails or the data ends.
        for (int read = 0; read < 40 && !in.IsEOF(); ++read) {
            // The kind of read is drawn without regard to what was written here, so the reader
            // soon falls out of step and takes text bytes for lengths.
            const int64_t before = in.Tell();
            bool ok = false;
            int64_t consumed = 0;
            char buffer[48];
            uint16_t length = 0;
            int32_t n = 0;
            switch (mutator.below(3)) {
                case 0: {
                    // The capacity ranges from 0 to 48, both included, and a text that fills it
                    // completely counts as a success.
                    const int32_t capacity = static_cast<int32_t>(mutator.below(sizeof buffer + 1));
                    ok = in.ReadPascalStr(buffer, capacity, length, n, err);
                    if (ok) {
                        EXPECT_LE(length, capacity);
                    }
                    consumed = 2 + length;
                    break;
                }
                case 1:
                    // The length goes in as the buffer's capacity and comes back as the text's
                    // length. Even with 48 passed in, a success must report less than 48.
                    length = static_cast<uint16_t>(mutator.below(sizeof buffer + 1));
                    ok = in.ReadPascalStr1(buffer, length, n, err);
                    if (ok) {
                        EXPECT_LT(length, sizeof buffer);
                    }
                    consumed = 2 + length;
                    break;
                default: {
                    // The stored length, read again: the text itself ends at
                    // its first NUL byte.
                    uint8_t prefix[4] = {};
                    // Fewer than four bytes may be left; the copy stops at the end of the data and
                    // the missing prefix bytes stay zero.
                    std::memcpy(prefix, exact.get() + before, std::min<size_t>(4, bytes.size() - before));
                    RefString text;
                    ok = in.ReadCharString(text, err);
                    // The prefix is read lowest byte first: 07 00 00 00 means 4 + 7 = 11 bytes
                    // consumed. The unsigned cast keeps a top byte of 0x80 or more from making the
                    // length negative, so FF FF FF FF counts as 4294967295.
                    consumed = 4 + static_cast<int64_t>(prefix[0] | prefix[1] << 8 | prefix[2] << 16 |
                                                        static_cast<uint32_t>(prefix[3]) << 24);
                    if (ok) {
                        EXPECT_LE(text.length() + 4, consumed);
                    }
                    break;
                }
            }
            // A failure ends the work on this buffer. Where the stream stands afterwards is not
            // checked, and the consumed count is used only for successful reads.
            if (!ok) {
                expectErrorRecord(err, "string read");
                break;
            }
            EXPECT_TRUE(err.empty());
            EXPECT_EQ(in.Tell() - before, consumed);
            EXPECT_LE(in.Tell(), static_cast<int64_t>(bytes.size()));
        }
    }
}

}  // namespace
