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
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"
#include "foundation/text_store.h"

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
// The four texts are pointers, never null; a new record's are all "". They
// are set one of three ways:
// - shareTexts: the record points at texts that stay in place for as long as
//   it is used, and copies none of them (only a text over its limit is cut
//   into a FileTextStore). The installer's `files` are made this way by
//   readFileSets: destination, alias and condition are the FN element's
//   attribute values and the file name the tail of its text, all owned by
//   Installer::description, which is parsed once, never has a text or
//   attribute replaced, and lives as long as the Installer; a derived alias
//   and a cut condition live in Installer::fileTexts. A description of many
//   files then holds its texts once, not a copy per record besides.
// - setTexts with a store: copies of the texts kept in the store.
// - setTexts without a store: copies in one block of the record's own.
// A copy gets a block of its own for texts in the other's own block and
// shares every other text (valid while its owner keeps it); a moved-from
// record is left with empty texts.
struct FileRecord {
    FileRecord() = default;
    FileRecord(const FileRecord& other) { copyFrom(other); }
    FileRecord(FileRecord&& other) noexcept { takeFrom(other); }
    FileRecord& operator=(const FileRecord& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    FileRecord& operator=(FileRecord&& other) noexcept {
        if (this != &other) takeFrom(other);
        return *this;
    }
    ~FileRecord() = default;

    // Stores the texts, each up to its first NUL and cut to its limit: the
    // destination to 1558 characters, the alias and the file name to 258,
    // the condition to 510.
    void setTexts(std::string_view destText, std::string_view aliasText, std::string_view fileNameText,
                  std::string_view conditionText);
    // The same, the texts kept in `store`, which must outlive the record and
    // its copies: a file name that ends the alias is not kept twice, and the
    // destination and condition may be shared with other records.
    void setTexts(FileTextStore& store, std::string_view destText, std::string_view aliasText,
                  std::string_view fileNameText, std::string_view conditionText);
    // Points the record at the texts themselves, each read up to its NUL
    // (null: ""). They must stay in place, unchanged, while the record or a
    // copy of it is used. A text over its limit (as for setTexts) is cut into
    // `store` instead, which must then outlive the record and its copies.
    void shareTexts(FileTextStore& store, const char* destText, const char* aliasText, const char* fileNameText,
                    const char* conditionText);

    // The fields are ordered so a record packs into 56 bytes: a description
    // of many files holds one per file for the whole run.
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

private:
    void copyFrom(const FileRecord& other);
    void takeFrom(FileRecord& other) noexcept;
    // Everything but the texts.
    void copyValues(const FileRecord& other) noexcept;
    // The bytes of the own block: the four texts in order.
    size_t ownBlockSize() const noexcept;

    // The texts, each ended by a NUL (null when they are literals or live in
    // a store).
    std::unique_ptr<char[]> texts_;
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
