// The file sets of the installation description: one FileSetRecord per
// "FileSet" element and one FileRecord per file ("FN") element of a set, read
// once during the loading sequence into the Installer's `fileSets` and
// `files`, then used by the installing run and the unpack-only run.
//
// Text fields are fixed-size slots; the reader copies the attribute cut to the
// stated number of characters (the slot size minus two).
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"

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

// One file of a file set. Zero-filled when new.
struct FileRecord {
    int32_t fileSetIndex = 0;   // its FileSetRecord in Installer::fileSets
    char dest[1560] = {};       // "Dest", at most 1558 characters, not expanded
    char alias[260] = {};       // "Alias" (or the text without '/', ':', '\'), at most 258
    char fileName[260] = {};    // the text after its last '/' or '\', at most 258
    int32_t size = 0;           // uncompressed size, at most 2147483647; 0 when unknown
    uint8_t expandVarsInFile = 0;
    uint8_t executable = 0;
    uint8_t okIfMissing = 0;
    uint8_t stripExeExt = 0;    // "Executable" present and "StripExeExt" not 0
    uint8_t backupExisting = 0;
    uint8_t logFlags = kFileLogUninstall;  // "Log" through parseLogAttribute
    char condition[512] = {};   // at most 510 characters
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
