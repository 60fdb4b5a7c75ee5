// The installer's own file-system utilities: thin wrappers over the system
// library, recursive change of owner and removal, creation of the missing
// directories of a file path, removal of a chain of empty directories,
// reading a whole file or an exact number of bytes through a byte stream,
// writing a text file, the home and temporary directories, a directory
// access check, path comparison, the size text shown to users, and a few
// small text helpers (allowed path characters, extensions, pattern
// sequences, key/value split) and the OS version number.
//
// Callers: payload access reads blobs with readStream; the installer core
// reads the saved installation description with readFileBuf and offers
// getTmpDir as a predefined variable; the installation actions, start-up,
// console and GUI use the rest.
//
// Paths are 8-bit NUL-terminated texts with '/' as the separator. Where a
// path is created, removed or compared, a path longer than
// kInstallPathLimit characters is refused rather than cut, since a cut path
// can name another, existing directory. The recursive walks never follow a
// symbolic link: a link is re-owned or removed itself.
//
// Nothing here locks; the functions may run on any thread as far as the file
// system allows (getHomeDirectory's first call belongs on the main thread
// during start-up).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "foundation/errors.h"
#include "foundation/refstring.h"

class PStream;

// The longest path createDirectoriesEx, removeEmptyDirectories and
// comparePaths accept.
constexpr int32_t kInstallPathLimit = 1559;

// ---- Wrappers: each answers exactly what the library function answers ----

// fopen, with the descriptor close-on-exec.
FILE* openFile(const char* path, const char* mode);
int removeFile(const char* path);
int renameFile(const char* oldPath, const char* newPath);
int removeDirectory(const char* path);
int unlinkFile(const char* path);
// chown (a symbolic link at `path` is followed).
int changeOwner(const char* path, uid_t user, gid_t group);

// ---- Operations ----

// Gives `path` and, for a directory, everything under it (names beginning
// with '.' excepted, as the listing skips them) the owner `user`:`group`; a
// directory is changed before its entries. A symbolic link is re-owned itself
// (lchown) and never followed. Answers 0, or -1 for a null, empty or missing
// path or at the first entry that cannot be changed (the walk stops there).
// The walk goes by directory descriptors (each level opened with O_NOFOLLOW,
// entries re-owned relative to it), so a directory replaced by a link while
// the walk runs cannot lead it outside the tree.
int changeOwnerRecursive(const char* path, uid_t user, gid_t group);

// Creates every missing directory of `path` up to its last separator ('/' or
// '\\'); the part after it (a file name) is never created, so a path ending
// in a separator is created whole. Separators among the first three
// characters are not examined (a path of three characters or fewer creates
// nothing). For a path beginning with two backslashes the first missing
// level (the server) is skipped. New directories get `mode` when given; ones
// that existed keep theirs. `created` receives the number of levels created.
// Answers 0, or -1 for a null path, a path longer than kInstallPathLimit, or
// a directory that cannot be created (the levels made before stay).
int createDirectoriesEx(const char* path, int32_t& created, std::optional<mode_t> mode = std::nullopt);
int createDirectories(const char* path);

// Reads exactly `size` bytes of the open `stream` into `buffer` (which holds
// at least `size` bytes), asking the stream for at most 2^30 bytes at a time.
// Errors (context "readStream"): -1 "Empty output buffer" (size <= 0 or null
// buffer); -1 "Data stream is not opened (%d)!"; a Read error unchanged;
// -1 "Mismatching bytes read: %d (chunk: %d)" or "Mismatching bytes read: %d
// (expected: %d)" for a short read. `buffer` may be partly written on error.
void readStream(ErrorChain& err, PStream& stream, int64_t size, void* buffer);

// Reads the whole file at `path` into one new buffer of size + 1 bytes (the
// last a NUL) and, on success only, stores the size and replaces `buffer`
// (what it held is freed). Errors (context "readFileBuf"): -1 "Invalid input
// arguments - empty file name!"; an open error unchanged; -2 "Failed to
// allocate memory for file reading (%s, size: %lld)!"; a readStream error
// unchanged (an empty file fails with "Empty output buffer").
void readFileBuf(ErrorChain& err, const char* path, int64_t& size, std::unique_ptr<uint8_t[]>& buffer);

// Writes `text` (without its NUL) as the whole content of `path`. The file is
// replaced whole through a temporary file and a rename (writeFileKeepingMode),
// so after a crash it holds either the old or the new text: a file that
// existed keeps its mode (and, as root, its owner), a new one gets 0666 less
// the umask. A symbolic link at `path` is refused, not followed. Answers 0
// when the new content is in place, else -1 (also for null arguments).
int writeTextFile(const char* path, const char* text);

// Removes the directory `path` when it is empty, then its parent when that is
// empty then, and so on up the tree ('\\' read as '/'; trailing '/' ignored).
// Stops at the first directory that cannot be opened, is not empty or cannot
// be removed; a name without '/' and the root are never removed. Answers the
// number of directories removed (0 for a null path or one longer than
// kInstallPathLimit).
int removeEmptyDirectories(const char* path);

// Removes, in `directory` and every directory below it (deepest first), the
// entries that the glob pattern `pattern` matches ('\\' in it is read as '/',
// runs of separators as one); names beginning with '.' are not matched by
// '*'. Directories are removed only when empty by then. With `removeDirs`,
// each directory left empty is removed as well. Symbolic links are removed
// themselves and never descended into; `directory` itself must be a real
// directory. The walk goes by directory descriptors and matches names with
// fnmatch, so a directory replaced by a link while it runs is never entered.
// A pattern without a name (empty, or separators only) removes nothing.
// Removal failures are ignored. Answers the number of matches
// (removed or not), or -1 for a null argument or a `directory` that is not an
// existing directory.
int removeWildcardRecursive(const char* directory, const char* pattern, bool removeDirs);

// The same walk in the directory open as `directory` (a descriptor the
// caller reached and keeps), without removing that directory itself, so
// that no name above it is looked up again. -1 for a negative descriptor,
// a null pattern or one that would leave the directory.
int removeWildcardAt(int directory, const char* pattern, bool removeDirs);

// The value of HOME read at the first call and kept for the rest of the run;
// null when it was unset or empty.
RefString getHomeDirectory();

// TMPDIR when set (even to ""), trailing '/' removed but at least one
// character kept; "/tmp" when unset. Cut to size - 1 characters; nothing is
// written for a null buffer or size <= 0. Always answers 0.
int getTmpDir(char* buffer, int32_t size);

struct DirectoryAccessResult {
    ErrorChain error;         // empty unless the check itself failed
    bool accessible = false;  // the process may read and write the directory
};

// Whether the process may read and write `directory` (access(2)). EACCES
// gives accessible false and no error. Errors (context
// "directoryAccessCheck"): -1 "Can not check the access of empty directory
// name"; any other failure's errno with its text "(n) message".
DirectoryAccessResult& directoryAccessCheck(DirectoryAccessResult& out, const char* directory);

// Compares two paths after cleaning both (blanks trimmed, '\\' as '/',
// repeated separators collapsed, dot segments resolved). Answers 0 when
// equal (case-sensitive), 1 when different, -1 when either is null, empty
// after cleaning or longer than kInstallPathLimit.
int comparePaths(const char* a, const char* b);

// The size as users read it: "n B" below 1024 (negatives included), else one
// decimal in KB, MB or GB ("1.0 KB", "1024.0 KB", "1.0 GB"). Stored in `out`,
// which is also answered.
RefString& formatByteSize(RefString& out, int64_t bytes);

// True when `text` is not empty and holds only printable ASCII (0x20-0x7E)
// and bytes 0x80-0xFF: no control characters.
bool hasOnlyAllowedPathChars(const char* text);

// Cuts the extension of the last component in place ("a/b.tar.gz" ->
// "a/b.tar") and answers true. False, unchanged, when the last component has
// no dot, begins with one (".profile") or has it after another dot ("x..y").
bool stripFileExtension(char* path);

// Finds `patterns[0]`, then `patterns[1]` after the end of that match, and so
// on; answers where the last one starts, or null when one is missing, for a
// null text or array, or for count <= 0.
const char* findPatternSequence(const char* text, const char* const* patterns, int32_t count);

// Splits `text` at the first `separator`: `key` the text before it, `value`
// the text after it without one trailing '\n'. Answers whether the separator
// was found; both outputs are null when it was not.
bool splitKeyValue(const char* text, RefString& key, RefString& value, char separator);

// The OS version as 0x00MMmmpp (major, minor, maintenance, each the low 8
// bits): 10.10.0 is 0xA0A00. 0 when the system does not say.
uint32_t getOSVersion();
