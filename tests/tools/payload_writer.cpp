// Test-only payload image writer (see payload_writer.h): the damage
// overrides around the packaging step's own encoders.
#include "tests/tools/payload_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "foundation/digest.h"
#include "installer/payload/payload_writer.h"

namespace {

// Streams `size` bytes of `byte` through deflate without holding them.
std::string zlibCompressFill(char byte, int64_t size, int level) {
    // The zeroed allocator fields make zlib use its default memory functions.
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) throw std::runtime_error("deflateInit failed");
    // One 1 MiB buffer of the byte serves every piece, so the input never has to exist at full
    // size.
    std::string input(1 << 20, byte);
    std::string out;
    std::string chunk(1 << 20, '\0');
    int64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        // Refills only when deflate has used up the last piece. A size of 2.5 MiB goes in as 1, 1
        // and 0.5 MiB; Z_FINISH is set with the last piece and then kept until the stream ends, as
        // zlib requires.
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            int64_t piece = std::min<int64_t>(left, static_cast<int64_t>(input.size()));
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(piece);
            left -= piece;
            if (left == 0) flush = Z_FINISH;
        }
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        int result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        // Only the filled part of the chunk counts; deflate may need several rounds to empty its
        // output after the input is used up.
        out.append(chunk.data(), chunk.size() - stream.avail_out);
        if (result == Z_STREAM_END) break;
    } while (true);
    deflateEnd(&stream);
    return out;
}

// Works out each record's true sizes, data and digest first, then lets the overrides replace them,
// so a damaged record differs only where the spec says so. With `solid` the data stays raw,
// because buildSolidStream compresses the whole sequence later; otherwise each record is
// compressed by itself.
std::string recordSequence(const BlobSpec& blob, bool solid) {
    std::string out;
    for (const RecordSpec& record : blob.records) {
        // Filled in only for records with content; fill records and duplicates keep sixteen zero
        // bytes.
        uint8_t md5[16] = {};
        std::string stored;
        int64_t fileSize = 0;
        if (record.duplicate) {
            // No data of its own.
        } else if (record.fillSize > 0) {
            fileSize = record.fillSize;
            if (solid)
                stored.assign(static_cast<size_t>(record.fillSize), record.fillByte);
            else
                stored = zlibCompressFill(record.fillByte, record.fillSize, blob.level);
        } else {
            fileSize = static_cast<int64_t>(record.content.size());
            md5Digest(reinterpret_cast<const uint8_t*>(record.content.data()),
                      static_cast<uint32_t>(record.content.size()), md5);
            // Empty content stores no bytes at all, where compressing it would still give a short
            // zlib stream.
            if (!record.content.empty()) stored = solid ? record.content : zlibCompress(record.content, blob.level);
        }
        // Replacement data comes before the flip, so both can be combined, and the header's stored
        // size is measured after them. File size and digest still describe the original content.
        if (record.storedData) stored = *record.storedData;
        // Hits the middle byte, index 4 of 9, and leaves the length as it was. In a solid sequence
        // this alters raw content, which is compressed afterwards and so still inflates.
        if (record.flipDataByte && !stored.empty()) stored[stored.size() / 2] ^= 0x5A;
        // A duplicate carries its target in `name`; an ordinary record made by fileRecord leaves
        // it empty and gets its alias in both places.
        const std::string& name = record.name.empty() ? record.alias : record.name;
        // The size overrides change only what the header claims; the bytes appended after it keep
        // their real length.
        out += encodeRecordHeader(record.kind.value_or(kPayloadRecordFile), record.fileSize.value_or(fileSize),
                                  record.storedSize.value_or(static_cast<int64_t>(stored.size())),
                                  record.duplicate ? 2u : 0u, md5, name, record.alias);
        out += stored;
    }
    if (blob.endRecord) out += encodeEndRecord();
    // Trailing bytes come after the end record, or directly after the last record when that is
    // switched off.
    out += blob.trailing;
    return out;
}

}  // namespace

RecordSpec fileRecord(std::string alias, std::string content) {
    RecordSpec record;
    record.alias = std::move(alias);
    record.content = std::move(content);
    return record;
}

// `name` is the record to copy from and `alias` the duplicate's own name. The target is not looked
// up here, so missing targets and cycles can be written.
RecordSpec duplicateRecord(std::string alias, std::string target) {
    RecordSpec record;
    record.alias = std::move(alias);
    record.name = std::move(target);
    record.duplicate = true;
    return record;
}

std::string zlibCompress(std::string_view data, int level) {
    std::string out;
    if (!deflateZlib(data, level, out)) throw std::runtime_error("deflateZlib failed");
    return out;
}

std::string encodeRecordHeader(uint32_t kind, int64_t fileSize, int64_t storedSize, uint32_t flags,
                               const uint8_t md5[16], std::string_view name, std::string_view alias) {
    return encodePayloadFileHeader(kind, fileSize, storedSize, flags, md5, name, alias);
}

std::string encodeEndRecord() { return encodePayloadEndRecord(); }

// Cuts the inflated bytes into nearly equal chunks, compresses each separately and writes a header
// with the chunk table, then the data. Compressed offsets count from the start of the stream,
// header included.
std::string buildSolidStream(std::string_view inflated, int chunks, bool shuffleTable, int level,
                             const BlobSpec* overrides) {
    const int64_t total = static_cast<int64_t>(inflated.size());
    // At least one chunk, and no more chunks than bytes: 8 chunks asked of 3 bytes become 3, and
    // empty input gives a single chunk of size 0.
    int64_t count = std::max<int64_t>(1, std::min<int64_t>(chunks, total));
    std::vector<WriterChunk> table;
    std::vector<std::string> data;
    // A fixed 20 bytes plus 32 per table entry, so with 3 chunks the first compressed byte is at
    // 116.
    const int64_t headerArea = 20 + 32 * count;
    int64_t compressedAt = headerArea;
    for (int64_t i = 0; i < count; ++i) {
        // Each chunk ends where the next begins, since both come from the same formula: 10 bytes
        // in 3 chunks give 0..3, 3..6 and 6..10, without gap or overlap.
        int64_t begin = total * i / count;
        int64_t end = total * (i + 1) / count;
        data.push_back(zlibCompress(inflated.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)),
                                    level));
        table.push_back({begin, end - begin, compressedAt, static_cast<int64_t>(data.back().size())});
        compressedAt += static_cast<int64_t>(data.back().size());
    }
    // Only the table is reversed; the data keeps its order and each entry still points at its own
    // piece. A reader therefore has to go by the offsets, not by the order of entries.
    if (shuffleTable) std::reverse(table.begin(), table.end());
    // Runs after the reversal, so in a shuffled table index 0 is the last chunk.
    if (overrides && overrides->editChunks) overrides->editChunks(table);

    // The marker and count overrides change just those header values; the table passed along keeps
    // its real entries.
    std::string out = encodeSolidStreamHeader(
        overrides && overrides->solidMarker ? *overrides->solidMarker : kSolidStreamMarker,
        overrides && overrides->solidCount ? *overrides->solidCount : static_cast<int32_t>(count), table);
    for (const std::string& piece : data) out += piece;
    return out;
}

std::string buildBlob(const BlobSpec& blob) {
    std::string out;
    if (blob.layout == BlobLayout::Plain) {
        out = recordSequence(blob, false);
    } else {
        std::string inflated = recordSequence(blob, true);
        // Solid ignores `chunks` and writes a single one; shuffling applies to the Striped layout
        // alone.
        int chunks = blob.layout == BlobLayout::Solid ? 1 : blob.chunks;
        bool shuffle = blob.layout == BlobLayout::Striped && blob.shuffleTable;
        out = buildSolidStream(inflated, chunks, shuffle, blob.level, &blob);
    }
    // Runs last, on the finished bytes. The caller measures the blob afterwards, so an edit that
    // shortens it also lowers the size in the image header unless that is overridden.
    if (blob.editBlob) blob.editBlob(out);
    return out;
}

// Joins the 72-byte header, the early blob, the main blob and the optional installations table.
// Every header value is the measured one unless the spec overrides it, and the overrides leave the
// bytes that follow in place.
std::string buildPayloadImage(const ImageSpec& payload, ImageLayout* layout) {
    const std::string early = payload.early ? buildBlob(*payload.early) : std::string();
    const std::string main = payload.main ? buildBlob(*payload.main) : std::string();
    const bool hasTable = !payload.installations.empty() || payload.emptyTable;
    // With 100 early and 300 main bytes the table starts at 472; offset 0 is written when there is
    // no table.
    const int64_t tableOffset = hasTable ? static_cast<int64_t>(72 + early.size() + main.size()) : 0;

    // A blob that is present counts at least 1, even without records; 0 is left for an absent one.
    // Duplicates count as records.
    auto count = [](const std::optional<BlobSpec>& blob) {
        return blob ? std::max<int32_t>(1, static_cast<int32_t>(blob->records.size())) : 0;
    };
    PayloadBinaryHeader header;
    header.controlWord1 = payload.controlWord1.value_or(kPayloadControlWord1);
    header.controlWord2 = kPayloadControlWord2;
    header.controlWord3 = kPayloadControlWord3;
    header.unpackedSize = payload.unpackedSize;
    header.mainBlobSize = payload.mainBlobSize.value_or(static_cast<int64_t>(main.size()));
    header.mainCount = payload.mainCount.value_or(count(payload.main));
    header.flags = payload.sizesValid ? kPayloadSizesValid : 0u;
    header.earlyBlobSize = payload.earlyBlobSize.value_or(static_cast<int32_t>(early.size()));
    header.earlyCount = payload.earlyCount.value_or(count(payload.early));
    header.installationsOffset = payload.installationsOffset.value_or(tableOffset);
    std::string out = encodePayloadBinaryHeader(header);
    out += early;
    out += main;

    if (hasTable) {
        // The entries are collected first because the table header in front of them holds their
        // total size.
        std::string area;
        for (const InstallationSpec& installation : payload.installations) {
            area += encodeInstallationEntryHeader(
                installation.name, installation.alias,
                installation.length.value_or(static_cast<int64_t>(installation.image.size())));
            area += installation.image;
        }
        out += encodeInstallationsTableHeader(
            payload.installationCount.value_or(static_cast<int32_t>(payload.installations.size())),
            payload.installationAreaSize.value_or(static_cast<int64_t>(area.size())));
        out += area;
    }
    // Only shortens; a limit at or beyond the image's size has no effect.
    if (payload.truncateTo && *payload.truncateTo < static_cast<int64_t>(out.size()))
        out.resize(static_cast<size_t>(*payload.truncateTo));
    // Reports where the parts were really written, from measured sizes. Neither the header
    // overrides nor the truncation are reflected.
    if (layout) {
        layout->earlyOffset = 72;
        layout->earlySize = static_cast<int64_t>(early.size());
        layout->mainOffset = 72 + layout->earlySize;
        layout->mainSize = static_cast<int64_t>(main.size());
        layout->tableOffset = tableOffset;
    }
    return out;
}

void writePayloadFile(const std::string& path, std::string_view image, std::string_view leadingJunk) {
    // The "e" asks glibc to open the file close-on-exec, so child processes started by a test do
    // not inherit it.
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) throw std::runtime_error("cannot create " + path);
    auto put = [file](std::string_view bytes) {
        // An empty view counts as written and skips fwrite, since its data pointer may be null.
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    };
    bool ok = put(leadingJunk) && put(image);
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // errors from the final flush.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

ImageSpec samplePayloadSpec() {
    ImageSpec payload;
    payload.early = BlobSpec{};
    payload.early->records = {
        fileRecord("install.xml", "<ZyndoGroupInstallation/>"),
        fileRecord("early.txt", "needed before the user interface starts"),
    };
    std::string binary;
    // Only the low byte is kept: i = 1 gives 7919 = 0x1EEF, stored as 0xEF. The largest product,
    // 4999 * 7919, fits an int.
    for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 7919) ^ (i >> 3)));
    payload.main = BlobSpec{};
    payload.main->records = {
        fileRecord("a.txt", "first file\n"),
        fileRecord("bin.dat", binary),
        duplicateRecord("a-copy", "a.txt"),
        fileRecord("empty.txt", ""),
    };
    ImageSpec nested;
    nested.early = BlobSpec{};
    nested.early->records = {fileRecord("install.xml", "<ZyndoGroupInstallation nested=\"1\"/>")};
    nested.main = BlobSpec{};
    nested.main->records = {fileRecord("component.bin", "component payload")};
    InstallationSpec sub;
    sub.name = "sub.ibin";
    sub.alias = "sub";
    // The nested installation is a complete payload image of its own, built by the same function.
    sub.image = buildPayloadImage(nested);
    payload.installations = {sub};
    payload.unpackedSize = 12345;
    return payload;
}

// Each entry pairs an edit of the spec with a stage, a file name (empty for the Init stage), a
// code and a function name. The edits reach into the main blob and the first installation without
// checking, so the spec must have both.
const std::vector<PayloadCorruption>& payloadCorruptions() {
    using S = CorruptionStage;
    // at() throws when the record is missing, so a changed sample fails loudly.
    auto mainRecord = [](ImageSpec& payload, size_t i) -> RecordSpec& { return payload.main->records.at(i); };
    // Three chunks, so that the table edits below can use indexes 0 to 2.
    auto striped = [](ImageSpec& payload) { payload.main->layout = BlobLayout::Striped; payload.main->chunks = 3; };
    // Built once, on the first call. The lambdas capture the two helpers by value, so the static
    // table does not refer to locals that are gone after that call.
    static const std::vector<PayloadCorruption> table = {
        {"control word", [](ImageSpec& s) { s.controlWord1 = 0x12345678; }, S::Init, "", -3, "init"},
        {"header cut short", [](ImageSpec& s) { s.truncateTo = 40; }, S::Init, "", -4, "init"},
        {"early size past the end", [](ImageSpec& s) { s.earlyBlobSize = 1 << 30; }, S::Init, "", -4, "init"},
        {"negative early size", [](ImageSpec& s) { s.earlyBlobSize = -5; }, S::Init, "", -3, "init"},
        {"main size past the end", [](ImageSpec& s) { s.mainBlobSize = int64_t{1} << 40; }, S::Init, "", -4, "init"},
        {"main count 0", [](ImageSpec& s) { s.mainCount = 0; }, S::Init, "", 3, "decompressBlob"},
        {"huge main count", [](ImageSpec& s) { s.mainCount = 0x7FFFFFFF; }, S::Extract, "missing", -7, "extractFile"},
        {"unknown record kind", [=](ImageSpec& s) { mainRecord(s, 1).kind = 0x12345678; }, S::Init, "", -2,
         "readCompressHeaders"},
        {"negative stored size", [=](ImageSpec& s) { mainRecord(s, 0).storedSize = -616; }, S::Init, "", -3,
         "readCompressHeaders"},
        {"negative file size", [=](ImageSpec& s) { mainRecord(s, 0).fileSize = -1; }, S::Init, "", -3,
         "readCompressHeaders"},
        {"stored size past the blob", [=](ImageSpec& s) { mainRecord(s, 1).storedSize = int64_t{1} << 40; },
         S::Init, "", -4, "readCompressHeaders"},
        {"stored size wraps", [=](ImageSpec& s) { mainRecord(s, 1).storedSize = INT64_MAX - 100; }, S::Init, "",
         -4, "readCompressHeaders"},
        {"no end record", [](ImageSpec& s) { s.main->endRecord = false; }, S::Init, "", -4, "readCompressHeaders"},
        {"end record one byte short",
         [](ImageSpec& s) { s.main->editBlob = [](std::string& b) { b.pop_back(); }; s.mainBlobSize = std::nullopt; },
         S::Init, "", -4, "readCompressHeaders"},
        {"zlib data damaged", [=](ImageSpec& s) { mainRecord(s, 1).flipDataByte = true; }, S::Extract, "bin.dat",
         -1, "extractFile"},
        {"inflates short of the file size", [=](ImageSpec& s) { mainRecord(s, 1).fileSize = 5001; }, S::Extract,
         "bin.dat", -1, "extractFile"},
        {"inflates past the file size", [=](ImageSpec& s) { mainRecord(s, 1).fileSize = 4999; }, S::Extract,
         "bin.dat", -1, "extractFile"},
        {"stored size 0 with content", [=](ImageSpec& s) { mainRecord(s, 0).storedData = std::string(); },
         S::Extract, "a.txt", -3, "extractFile"},
        {"file size beyond any inflation", [=](ImageSpec& s) { mainRecord(s, 0).fileSize = int64_t{1} << 50; },
         S::Extract, "a.txt", -3, "extractFile"},
        {"duplicate cycle",
         [](ImageSpec& s) {
             // x names y and y names x, so following the targets never reaches a record with data.
             s.main->records.push_back(duplicateRecord("x", "y"));
             s.main->records.push_back(duplicateRecord("y", "x"));
         },
         S::Extract, "x", -7, "extractFile"},
        {"self duplicate",
         [](ImageSpec& s) { s.main->records.push_back(duplicateRecord("self", "self")); },
         S::Extract, "self", -7, "extractFile"},
        {"negative installation count", [](ImageSpec& s) { s.installationCount = -1; }, S::Init, "", -3,
         "extractInstallations"},
        {"installation area past the end", [](ImageSpec& s) { s.installationAreaSize = int64_t{1} << 40; },
         S::Init, "", -4, "extractInstallations"},
        {"negative installation area", [](ImageSpec& s) { s.installationAreaSize = -1; }, S::Init, "", -4,
         "extractInstallations"},
        {"installation count past the area", [](ImageSpec& s) { s.installationCount = 2; }, S::Init, "", -3,
         "extractInstallations"},
        {"installation length past the area", [](ImageSpec& s) { s.installations[0].length = 1 << 20; }, S::Init,
         "", -3, "extractInstallations"},
        {"negative installation length", [](ImageSpec& s) { s.installations[0].length = -600; }, S::Init, "", -3,
         "extractInstallations"},
        {"table offset past the end", [](ImageSpec& s) { s.installationsOffset = int64_t{1} << 40; }, S::Init, "",
         -4, "init"},
        {"solid marker wrong", [=](ImageSpec& s) { striped(s); s.main->solidMarker = 0x1111; }, S::Init, "", -2,
         "readCompressHeaders"},
        {"solid chunk table past the blob", [=](ImageSpec& s) { striped(s); s.main->solidCount = 256; }, S::Init,
         "", -11, "decompressData"},
        {"solid chunks overlap",
         [=](ImageSpec& s) {
             striped(s);
             // Entry 1 is the middle chunk in either table order. Moved up by one, it runs one
             // byte into the chunk after it.
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[1].uncompressedOffset += 1; };
         },
         S::Init, "", -24, "stripedDecompressData"},
        {"solid compressed ranges share a byte",
         [=](ImageSpec& s) {
             striped(s);
             // In data order, entry 1 starts right behind the bytes of entry 0; one less makes it
             // share that entry's last byte.
             s.main->shuffleTable = false;
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[1].compressedOffset -= 1; };
         },
         S::Init, "", -24, "stripedDecompressData"},
        {"solid gap",
         [=](ImageSpec& s) {
             striped(s);
             // The order matters: unshuffled, entry 2 is the last chunk, and moving it by 10
             // leaves ten bytes that no chunk covers. In a reversed table it would be the first
             // chunk and would overlap its neighbour instead.
             s.main->shuffleTable = false;
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[2].uncompressedOffset += 10; };
         },
         S::Init, "", -25, "stripedDecompressData"},
        {"solid offset inside the header",
         [=](ImageSpec& s) {
             striped(s);
             // With three chunks the header area ends at 116, so 8 lies inside it.
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[0].compressedOffset = 8; };
         },
         S::Init, "", -22, "stripedDecompressData"},
        {"solid negative uncompressed offset",
         [=](ImageSpec& s) {
             striped(s);
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[0].uncompressedOffset = -1; };
         },
         S::Init, "", -23, "stripedDecompressData"},
        {"solid chunk past the blob",
         [=](ImageSpec& s) {
             striped(s);
             // The offset stays valid and only offset plus size goes too far, unlike the next
             // entry, where the offset alone is past the end.
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[0].compressedSize += 1 << 20; };
         },
         S::Init, "", -28, "stripedDecompressData"},
        {"solid chunk offset past the blob",
         [=](ImageSpec& s) {
             striped(s);
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[0].compressedOffset = int64_t{1} << 40; };
         },
         S::Init, "", -27, "stripedDecompressData"},
        {"solid negative chunk size",
         [=](ImageSpec& s) {
             striped(s);
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[0].compressedSize = -5; };
         },
         S::Init, "", -30, "stripedDecompressData"},
        {"solid size beyond its data",
         [=](ImageSpec& s) {
             striped(s);
             // Deflate expands by roughly 1,000 to 1 at most, so a chunk of a few kilobytes cannot
             // yield 2^50 bytes.
             s.main->editChunks = [](std::vector<WriterChunk>& t) { t[0].uncompressedSize = int64_t{1} << 50; };
         },
         S::Init, "", -30, "stripedDecompressData"},
        {"solid chunk data damaged",
         [=](ImageSpec& s) {
             striped(s);
             // The stream ends with the last chunk's data whatever the table order, so this
             // damages compressed bytes there and leaves the table intact.
             s.main->editBlob = [](std::string& b) { b[b.size() - 20] ^= 0x55; };
         },
         S::Init, "", -29, "stripedDecompressData"},
        {"solid record shorter than its file",
         [=](ImageSpec& s) {
             striped(s);
             // The content of a.txt is 11 bytes and is stored raw in a solid sequence, so a file
             // size of 100 disagrees with the stored size.
             mainRecord(s, 0).fileSize = 100;
         },
         S::Init, "", -3, "readCompressHeaders"},
    };
    return table;
}
