// PayloadRecordList: the records of a loaded blob as they are handed out,
// and what the list costs a record.
#include "installer/payload/decompress_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/heap_in_use.h"

namespace {

constexpr int64_t kHeaderBytes = static_cast<int64_t>(kPayloadFileHeaderSize);

struct RecordCase {
    std::string alias;
    std::string name;
    int64_t fileSize;
    int64_t storedSize;
    uint32_t flags;
};

PayloadFileHeader headerOf(const RecordCase& c, uint8_t seed) {
    PayloadFileHeader header;
    header.kind = kPayloadRecordFile;
    header.fileSize = c.fileSize;
    header.storedSize = c.storedSize;
    header.flags = c.flags;
    for (int i = 0; i < 16; ++i) header.md5[i] = static_cast<uint8_t>(seed * 16 + i);
    setPayloadTextField(header.name, kPayloadFileNameSize, c.name, kPayloadFileNameSize);
    setPayloadTextField(header.alias, kPayloadFileAliasSize, c.alias, kPayloadFileAliasSize);
    return header;
}

TEST(PayloadRecordList, RecordsComeBackAsAppended) {
    const std::vector<RecordCase> cases = {
        {"a", "a", 5, 7, 0},                    // name equal to the alias
        {"b", "", 0, 0, 0},                     // empty name, no stored bytes
        {"c", "a", 0, 0, kPayloadRecordDuplicate | 0x100u},  // every flag bit kept
        {std::string(kPayloadFileAliasSize, 'x'), std::string(kPayloadFileNameSize, 'n'), 9, 3, 0},
        {"", "nameless alias", 1, 1, 0},
        {"a", "later a", int64_t{1} << 40, 1, 0},  // the later record of "a"
    };
    PayloadRecordList list;
    int64_t offset = 0;
    std::vector<int64_t> offsets;
    for (size_t i = 0; i < cases.size(); ++i) {
        offsets.push_back(offset);
        ASSERT_TRUE(list.append(headerOf(cases[i], static_cast<uint8_t>(i)), offset));
        offset += kHeaderBytes + cases[i].storedSize;
    }
    ASSERT_TRUE(list.indexAliases());
    ASSERT_EQ(list.size(), cases.size());

    size_t walked = 0;
    for (const PayloadRecord& record : list) {
        const RecordCase& c = cases[walked];
        SCOPED_TRACE(walked);
        EXPECT_EQ(record.dataOffset, offsets[walked]);
        EXPECT_EQ(record.header.aliasView(), c.alias);
        EXPECT_EQ(record.header.nameView(), c.name);
        EXPECT_EQ(record.header.fileSize, c.fileSize);
        EXPECT_EQ(record.header.storedSize, c.storedSize);
        EXPECT_EQ(record.header.flags, c.flags);
        EXPECT_EQ(record.header.md5[15], walked * 16 + 15);

        const PayloadFileEntry entry = list.entryAt(walked);
        EXPECT_EQ(entry.header.kind, kPayloadRecordFile);
        EXPECT_EQ(entry.dataOffset, offsets[walked]);
        EXPECT_EQ(entry.header.storedSize, c.storedSize);
        EXPECT_EQ(entry.header.nameView(), c.name);
        EXPECT_EQ(entry.header.aliasView(), c.alias);
        EXPECT_EQ(std::memcmp(entry.header.md5, record.header.md5, 16), 0);
        ++walked;
    }
    EXPECT_EQ(walked, cases.size());
    EXPECT_EQ(list.lastOf("a"), 5);
    EXPECT_EQ(list.lastOf("c"), 2);
    EXPECT_EQ(list.lastOf(""), 4);
    EXPECT_EQ(list.lastOf(cases[3].alias), 3);
    EXPECT_EQ(list.lastOf("d"), -1);
    EXPECT_EQ(list.lastOf(cases[3].alias + "x"), -1);

    // A record that does not start where the one before ended is refused.
    EXPECT_FALSE(list.append(headerOf(cases[0], 0), offset + 1));
    EXPECT_FALSE(list.append(headerOf(cases[0], 0), offset - 1));
    EXPECT_EQ(list.size(), cases.size());
    EXPECT_TRUE(list.append(headerOf(cases[0], 0), offset));

    // A list moved from is empty and takes records from offset 0 again.
    PayloadRecordList moved = std::move(list);
    EXPECT_EQ(moved.size(), cases.size() + 1);
    EXPECT_EQ(moved.lastOf("c"), 2);
    EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(list.lastOf("c"), -1);
    ASSERT_TRUE(list.append(headerOf(cases[2], 2), 0));
    ASSERT_TRUE(list.indexAliases());
    EXPECT_EQ(list.lastOf("c"), 0);
    EXPECT_EQ(list[0].header.nameView(), "a");
    EXPECT_EQ(moved[2].header.nameView(), "a");
}

// The alias of record `i`, about as long as an installed file's path.
std::string aliasOf(size_t i) {
    char text[64];
    std::snprintf(text, sizeof text, "share/doc/pkg%04zu/file_%07zu.txt", i / 100, i);
    return text;
}

// The heap a list of `count` records holds once indexed, per record, less
// the bytes of its texts; the list is loaded as a blob's is (reserved to the
// header's count, appended in order, indexed).
double bytesPerRecordBeyondTexts(size_t count) {
    const size_t before = heapInUse();
    PayloadRecordList list;
    list.reserve(count);
    size_t textBytes = 0;
    int64_t offset = 0;
    PayloadFileHeader header;
    header.kind = kPayloadRecordFile;
    for (size_t i = 0; i < count; ++i) {
        const std::string alias = aliasOf(i);
        const std::string name = alias.substr(alias.rfind('/') + 1);
        setPayloadTextField(header.alias, kPayloadFileAliasSize, alias, kPayloadFileAliasSize);
        setPayloadTextField(header.name, kPayloadFileNameSize, name, kPayloadFileNameSize);
        header.fileSize = static_cast<int64_t>(i % 4096);
        header.storedSize = header.fileSize / 2 + 8;
        textBytes += alias.size() + 1 + name.size() + 1;
        if (!list.append(header, offset)) return -1;
        offset += kHeaderBytes + header.storedSize;
    }
    if (!list.indexAliases()) return -1;
    const size_t held = heapInUse() - before;

    // Records across every text block still answer.
    for (size_t i = 0; i < count; i += 997) {
        const int32_t found = list.lastOf(aliasOf(i));
        EXPECT_EQ(found, static_cast<int32_t>(i));
        if (found < 0) continue;
        EXPECT_EQ(list[i].header.aliasView(), aliasOf(i));
        EXPECT_EQ(list[i].header.storedSize, static_cast<int64_t>(i % 4096) / 2 + 8);
    }
    return static_cast<double>(held - textBytes) / static_cast<double>(count);
}

// A record costs its 40 bytes, its texts and a few bytes of index, and no
// more at 200,000 records than at 12,500.
TEST(PayloadRecordList, HeapPerRecordIsSmallAndConstant) {
    const double small = bytesPerRecordBeyondTexts(12500);
    const double large = bytesPerRecordBeyondTexts(200000);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // 40 for the record, at most 6 for the index (two thirds full at the
    // least) and a little for the tails of the text blocks.
    EXPECT_LE(small, 48.0);
    EXPECT_LE(large, 48.0);
    EXPECT_LE(large, small + 1.0);
}

}  // namespace
