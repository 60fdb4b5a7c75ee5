// PayloadRecordList: the records of a loaded blob as they are handed out,
// and what the list costs a record.
#include "installer/payload/decompress_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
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
        // File sizes about the largest a record holds itself, and stored
        // sizes that take the records after them past 4 GiB and 8 GiB.
        {"g", "g", (int64_t{1} << 30) - 2, int64_t{5} << 30, 0},
        {"h", "h", (int64_t{1} << 30) - 1, 7, 0},
        {"i", "i", std::numeric_limits<int64_t>::max(), (int64_t{4} << 30) - 7, 0},
        {"j", "j", 0, 0, 0},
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
        EXPECT_EQ(list.isDuplicateAt(walked), (c.flags & kPayloadRecordDuplicate) != 0);
        EXPECT_EQ(std::string_view(list.nameAt(walked)), c.name);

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
    EXPECT_EQ(list.lastOf(cases[3].alias.substr(0, cases[3].alias.size() - 1)), -1);
    // A held alias ends at its NUL: a key with one in it names none.
    EXPECT_EQ(list.lastOf(std::string_view("c\0", 2)), -1);
    EXPECT_EQ(list.lastOf(std::string_view("c\0x", 3)), -1);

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

// Texts a caller holds in place: each kept in a block of its own, so its
// address is not that of any copy the list keeps.
class CallerTexts {
public:
    const char* keep(const std::string& text) {
        held_.push_back(std::make_unique<char[]>(text.size() + 1));
        std::memcpy(held_.back().get(), text.c_str(), text.size() + 1);
        return held_.back().get();
    }

private:
    std::vector<std::unique_ptr<char[]>> held_;
};

// The records a caller names take its texts where they are equal, the others
// keep their own; records, flags, lookups and entries answer as before, and
// the store keeps only the texts still its own.
TEST(PayloadRecordList, SharedTextsReplaceTheListsCopies) {
    struct Case {
        RecordCase record;
        const char* offeredName;  // with the record's alias; null: not offered
        bool aliasShared;
        bool nameShared;
    };
    const std::vector<Case> cases = {
        {{"a", "old-a.txt", 5, 7, 0}, nullptr, false, false},  // the earlier "a": not the one that answers
        {{"b", "b", 1, 1, 0}, "b", true, true},                // the name is the alias: one text
        {{"c", "c.bin", 2, 2, 0}, "other.bin", true, false},   // another name: the record's is kept
        {{"d", "d.txt", 3, 3, 0}, nullptr, false, false},      // not offered
        {{"e", "a", 0, 0, kPayloadRecordDuplicate}, "e.txt", true, false},  // a duplicate names its target
        {{"f", "f.dat", 4, 4, 0x100u}, "f.dat", true, true},  // flags besides the duplicate bit
        {{"a", "a.txt", 6, 6, 0}, "a.txt", true, true},        // the later "a"
    };
    PayloadRecordList list;
    int64_t offset = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(list.append(headerOf(cases[i].record, static_cast<uint8_t>(i)), offset));
        offset += kHeaderBytes + cases[i].record.storedSize;
    }
    ASSERT_TRUE(list.indexAliases());
    std::vector<PayloadFileEntry> before;
    for (size_t i = 0; i < list.size(); ++i) before.push_back(list.entryAt(i));
    const size_t storeBefore = list.textStoreBytes();

    CallerTexts caller;
    std::vector<PayloadFileTexts> offered;
    for (const Case& c : cases) {
        if (c.offeredName != nullptr) offered.push_back({caller.keep(c.record.alias), caller.keep(c.offeredName)});
    }
    offered.push_back({caller.keep("unknown"), caller.keep("unknown.txt")});  // no such record
    offered.push_back({nullptr, caller.keep("a.txt")});                      // no alias: nothing to find
    ASSERT_TRUE(list.shareTexts(offered.size(), [&](size_t i) { return offered[i]; }));

    // The offered texts of record i's alias (the last offer of that alias).
    const auto offerOf = [&](const std::string& alias) {
        PayloadFileTexts found;
        for (const PayloadFileTexts& texts : offered)
            if (texts.alias != nullptr && alias == texts.alias) found = texts;
        return found;
    };
    size_t ownBytes = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        const PayloadRecord record = list[i];
        const PayloadFileTexts offer = offerOf(c.record.alias);
        EXPECT_EQ(record.header.aliasView(), c.record.alias);
        EXPECT_EQ(record.header.nameView(), c.record.name);
        EXPECT_EQ(record.header.alias == offer.alias, c.aliasShared);
        const bool nameIsAlias = c.record.name == c.record.alias;
        EXPECT_EQ(record.header.name == (nameIsAlias ? offer.alias : offer.name), c.nameShared);
        if (nameIsAlias) {
            EXPECT_EQ(record.header.name, record.header.alias);
        }
        if (!c.aliasShared) ownBytes += c.record.alias.size() + 1;
        if (!c.nameShared && !nameIsAlias) ownBytes += c.record.name.size() + 1;

        // Everything else as it was.
        const PayloadFileEntry entry = list.entryAt(i);
        EXPECT_EQ(entry.dataOffset, before[i].dataOffset);
        EXPECT_EQ(entry.header.fileSize, before[i].header.fileSize);
        EXPECT_EQ(entry.header.storedSize, before[i].header.storedSize);
        EXPECT_EQ(entry.header.flags, c.record.flags);
        EXPECT_EQ(std::memcmp(entry.header.md5, before[i].header.md5, 16), 0);
        EXPECT_STREQ(entry.header.alias, before[i].header.alias);
        EXPECT_STREQ(entry.header.name, before[i].header.name);
    }
    for (const char* alias : {"a", "b", "c", "d", "e", "f"}) {
        SCOPED_TRACE(alias);
        const int32_t found = list.lastOf(alias);
        ASSERT_GE(found, 0);
        EXPECT_EQ(list[static_cast<size_t>(found)].header.aliasView(), alias);
    }
    EXPECT_EQ(list.lastOf("a"), 6);
    EXPECT_EQ(list.lastOf("unknown"), -1);
    // The store holds exactly the texts no offer took, in place of a block.
    EXPECT_EQ(storeBefore, size_t{64} << 10);
    EXPECT_EQ(list.textStoreBytes(), ownBytes);

    // Records appended afterwards get a store block again; sharing twice
    // changes nothing more.
    const RecordCase later{"g", "g.txt", 1, 1, 0};
    ASSERT_TRUE(list.append(headerOf(later, 9), offset));
    ASSERT_TRUE(list.indexAliases());
    EXPECT_EQ(list[cases.size()].header.nameView(), "g.txt");
    EXPECT_EQ(list.lastOf("g"), static_cast<int32_t>(cases.size()));
    ASSERT_TRUE(list.shareTexts(offered.size(), [&](size_t i) { return offered[i]; }));
    EXPECT_EQ(list.textStoreBytes(), ownBytes + 8);
    EXPECT_EQ(list[cases.size()].header.nameView(), "g.txt");
    EXPECT_EQ(list[6].header.alias, offerOf("a").alias);
    EXPECT_EQ(list[0].header.nameView(), "old-a.txt");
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

// Once every record took its caller's texts, a record costs its 32 bytes
// and its index, and the list holds no text block.
TEST(PayloadRecordList, RecordsSharingEveryTextHoldNoStore) {
    constexpr size_t kCount = 50000;
    // The caller's texts, alias and name after each other, as a document
    // holds them.
    std::string texts;
    std::vector<std::pair<size_t, size_t>> places;
    for (size_t i = 0; i < kCount; ++i) {
        const std::string alias = aliasOf(i);
        places.emplace_back(texts.size(), texts.size() + alias.size() + 1);
        texts += alias + '\0' + alias.substr(alias.rfind('/') + 1) + '\0';
    }

    const size_t start = heapInUse();
    PayloadRecordList list;
    list.reserve(kCount);
    int64_t offset = 0;
    PayloadFileHeader header;
    header.kind = kPayloadRecordFile;
    for (size_t i = 0; i < kCount; ++i) {
        setPayloadTextField(header.alias, kPayloadFileAliasSize, texts.c_str() + places[i].first, kPayloadFileAliasSize);
        setPayloadTextField(header.name, kPayloadFileNameSize, texts.c_str() + places[i].second, kPayloadFileNameSize);
        header.storedSize = static_cast<int64_t>(i % 100);
        ASSERT_TRUE(list.append(header, offset));
        offset += kHeaderBytes + header.storedSize;
    }
    ASSERT_TRUE(list.indexAliases());
    const size_t withCopies = heapInUse() - start;
    const size_t storeBefore = list.textStoreBytes();
    EXPECT_GE(storeBefore, texts.size());

    // Offered in the reverse order, as the installer's file sets are read.
    ASSERT_TRUE(list.shareTexts(kCount, [&](size_t i) {
        const size_t at = kCount - 1 - i;
        return PayloadFileTexts{texts.c_str() + places[at].first, texts.c_str() + places[at].second};
    }));
    EXPECT_EQ(list.textStoreBytes(), 0u);
    const size_t shared = heapInUse() - start;
    EXPECT_LE(withCopies - shared, storeBefore + 4096) << "no more than the store is given back";
    EXPECT_GE(withCopies - shared, storeBefore - 4096);
    EXPECT_LE(static_cast<double>(shared) / kCount, 40.0);

    for (size_t i = 0; i < kCount; i += 997) {
        EXPECT_EQ(list.lastOf(aliasOf(i)), static_cast<int32_t>(i));
        EXPECT_EQ(list[i].header.alias, texts.c_str() + places[i].first);
        EXPECT_EQ(list[i].header.name, texts.c_str() + places[i].second);
        EXPECT_EQ(list[i].header.storedSize, static_cast<int64_t>(i % 100));
    }
}

// A record costs its 32 bytes, its texts and a few bytes of index, and no
// more at 200,000 records than at 12,500.
TEST(PayloadRecordList, HeapPerRecordIsSmallAndConstant) {
    const double small = bytesPerRecordBeyondTexts(12500);
    const double large = bytesPerRecordBeyondTexts(200000);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // 32 for the record, at most 6 for the index (two thirds full at the
    // least) and a little for the tails of the text blocks.
    EXPECT_LE(small, 40.0);
    EXPECT_LE(large, 40.0);
    EXPECT_LE(large, small + 1.0);
}

}  // namespace
