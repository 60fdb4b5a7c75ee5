// The file sets of the installation description: one FileSetRecord per
// "FileSet" element and one FileRecord per file ("FN") element of a set, read
// once during the loading sequence into the Installer's `fileSets` and
// `files`, then used by the installing run and the unpack-only run.
//
// The set's text fields are fixed-size slots; the reader copies the attribute
// cut to the stated number of characters (the slot size minus two). A file's
// texts are not copied: they point at the description's own texts, which the
// Installer keeps as long as its files (see FileRecord).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/address_windows.h"
#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"
#include "foundation/text_store.h"
#include "foundation/value_iterator.h"

class PXML;

// One "FileSet" element.
struct FileSetRecord {
    char name[200] = {};        // "Name", at most 198 characters
    char desc[1024] = {};       // "Desc", at most 1022 characters
    char condition[512] = {};   // "Condition", at most 510 characters
    // "ZipPathVar" / "ZipPathValue" pairs (variable, path) for the unpack-only run.
    DynArray<RefStringPair> zipPathPairs{100};
    uint8_t zipSkip = 0;        // "ZipSkip" "1": left out of the unpack-only run
    uint8_t installSkip = 0;    // "InstallSkip" "1": left out of an installation
};

// FileRecord::logFlags.
inline constexpr uint8_t kFileLogUninstall = 0x1;  // a record in the action log
inline constexpr uint8_t kFileLogCleanup = 0x2;    // a record in the cleanup log

// Where the file records of a description keep their texts: large blocks
// filled in turn, so a file costs its characters and no allocation of its
// own. A destination or condition equal to one kept shortly before (files
// listed together mostly share their folder) is kept once. What it hands out
// stays in place until clear() or its end.
class FileTextStore {
public:
    FileTextStore() = default;
    FileTextStore(const FileTextStore&) = delete;
    FileTextStore& operator=(const FileTextStore&) = delete;

    // A copy of `text` ended by a NUL; "" (a literal) for an empty text.
    const char* keep(std::string_view text) { return text.empty() ? "" : texts_.keep(text); }
    // As keep, but answers the earlier copy of an equal text kept shortly
    // before.
    const char* keepShared(std::string_view text) { return text.empty() ? "" : texts_.keepShared(text); }
    // Drops every text; whatever pointed into the store must be gone.
    void clear() { texts_.clear(); }

private:
    TextStore texts_{64 * 1024};
};

// One file of a file set.
//
// The record holds no texts of its own: its four text fields point at texts
// that stay in place, unchanged, for as long as the record or any copy of it
// is used. They are never null; a new record's are all "". The installer's
// `files` are made by readFileSets through shareTexts: destination, alias and
// condition are the FN element's attribute values and the file name is the
// tail of its text, all owned by Installer::description, which is filled
// once, never has a text or attribute replaced, and lives as long as the
// Installer; a derived alias and a cut condition live in
// Installer::fileTexts, declared with it before `files`. A description of
// many files thus holds its texts once, not a copy per record besides, and
// a record is a plain value: copies and moves share the texts.
struct FileRecord {
    // Points the record at the texts themselves, each read up to its NUL
    // (null: ""). A text over its limit (the destination 1558 characters,
    // the alias and the file name 258, the condition 510) is cut into
    // `store` instead, which must then outlive the record and its copies.
    void shareTexts(FileTextStore& store, const char* destText, const char* aliasText, const char* fileNameText,
                    const char* conditionText);

    // A record is handed out as a value of 48 bytes; the installer's list
    // keeps each in 28 (see FileList).
    int32_t fileSetIndex = 0;   // its FileSetRecord in Installer::fileSets
    int32_t size = 0;           // uncompressed size, at most 2147483647; 0 when unknown
    const char* dest = "";      // "Dest", at most 1558 characters, not expanded
    const char* alias = "";     // "Alias" (or the text without '/', ':', '\'), at most 258
    const char* fileName = "";  // the text after its last '/' or '\', at most 258
    const char* condition = "";  // at most 510 characters
    uint8_t expandVarsInFile = 0;
    uint8_t executable = 0;
    uint8_t okIfMissing = 0;
    uint8_t stripExeExt = 0;    // "Executable" present and "StripExeExt" not 0
    uint8_t backupExisting = 0;
    uint8_t logFlags = kFileLogUninstall;  // "Log" through parseLogAttribute
};

// The file records of a description (Installer::files) in the order they
// were appended. A description of many files holds one per file for the
// whole run, so each is kept in 28 bytes, not the 48 of a FileRecord: its
// texts as 32-bit references instead of pointers, and the condition kept once
// for the whole list while every record has the same one (mostly "": a file
// without a condition), in a list of its own only once two differ. A text is
// referenced by the 64 KiB-aligned window of the address space its first
// character lies in (a number given by the list's AddressWindows) and its
// place in that window, so the list can reference texts wherever they lie
// (in the description, in a FileTextStore, a literal) without owning them.
// The texts of a record must stay in place as FileRecord says, as long as
// the list or a copy of it holds the record. A record is handed out as a FileRecord value
// made on request, whose texts are the ones it was appended with.
//
// Reading (count, operator[], iteration) may run on several threads at once;
// changing it may not overlap anything else.
class FileList {
public:
    // Walks the records in order, each handed out as a value.
    using Iterator = ValueIterator<FileList, FileRecord, int32_t>;

    int32_t count() const { return static_cast<int32_t>(records_.size()); }
    // Record `index` (0 <= index < count()).
    FileRecord operator[](int32_t index) const;
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, count()); }

    // Room for `count` records in all, so a long list is not copied while it
    // grows.
    void reserve(int32_t count);
    // Appends `file`. Throws std::bad_alloc without memory, or when its texts
    // would take the list past 2^20 windows (64 GiB of address space); the
    // list is then as it was, but for windows numbered and not used.
    void append(const FileRecord& file);
    // Drops every record; clear keeps the room, destroy frees it.
    void clear();
    void destroy();

    // The bytes the list keeps for each record, besides its windows and,
    // once two records have different conditions, 4 for the condition.
    static constexpr size_t kRecordBytes = 28;

private:
    static constexpr uint32_t kWindowBits = AddressWindows::kWindowBits;
    static constexpr uint32_t kMaxWindows = uint32_t{1} << 20;

    struct Packed {
        int32_t fileSetIndex;
        int32_t size;
        // dest, alias, file name: the low 16 bits of the window number << 16
        // | the place in the window.
        uint32_t texts[3];
        // Bits 16 to 19 of the window numbers of dest, alias, file name and
        // condition, four bits each.
        uint16_t windowHighBits;
        uint8_t expandVarsInFile;
        uint8_t executable;
        uint8_t okIfMissing;
        uint8_t stripExeExt;
        uint8_t backupExisting;
        uint8_t logFlags;
    };
    static_assert(sizeof(Packed) == kRecordBytes);

    // The reference of `text` (as Packed::texts), its window's high bits in
    // `highBits`.
    uint32_t referenceOf(const char* text, size_t field, uint32_t& highBits);
    const char* textAt(uint32_t text, const Packed& record, size_t field) const;

    std::vector<Packed> records_;
    // The condition of every record (as Packed::texts) while they all share
    // `commonCondition_`; one per record once they differ.
    std::vector<uint32_t> conditions_;
    const char* commonCondition_ = nullptr;
    uint32_t commonConditionReference_ = 0;
    AddressWindows windows_{kMaxWindows};
    uint32_t lastWindow_[4] = {};  // of each field appended last: files listed together share them
};

// Reads the zip attributes of the "FileSet" element at `element`: walks its
// attributes in order ("ZipSkip" "1" sets zipSkip, empties the pairs and ends
// the walk; "InstallSkip" "1" sets installSkip; "ZipPathVar" must be followed
// directly by "ZipPathValue" and appends the pair). Errors (context
// "getZipVarValues", code -1): a ZipSkip or InstallSkip value other than "0"
// and "1", a ZipPathVar without its ZipPathValue right after it. The outputs
// are cleared first.
void getZipVarValues(ErrorChain& err, const PXML& document, int32_t element, DynArray<RefStringPair>& pairs,
                     uint8_t& zipSkip, uint8_t& installSkip);
