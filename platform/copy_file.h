// The stand-in for the macOS copyfile(3) call with COPYFILE_ALL: copies a
// regular file's data together with its permission bits, access and
// modification times and extended attributes.
//
// The copy fails as a whole: the data and metadata go to a temporary file in
// the destination's directory, which is renamed over the destination only
// when every step succeeded, so the destination is either untouched or the
// complete copy. A symbolic link at the destination is replaced, never
// followed. The copy belongs to the calling process, whoever owns the
// source: a root installer copying a user's file must not hand that user a
// file root later trusts (an uninstall's description, say). The set-user-id
// and set-group-id bits are dropped when the owner or group differs.
//
// Callers: the installing run for payloads laid out as a directory tree.
// Safe to call from several threads at once for different destinations.
#pragma once

#include <string>

// Copies `source` to `destination` as above. Answers 0, or the errno of the
// failing step with `reason` (when not null) naming that step and the file.
int copyFileWithMetadata(const char* source, const char* destination, std::string* reason);

// The same copy to a `destination` where nothing stands: the file is made at
// its name at once (O_CREAT | O_EXCL | O_NOFOLLOW, so nothing is replaced and
// no link is followed), without a temporary file and a rename. A copy that
// fails part way is removed again; one cut short by the end of the process
// stays at its name, so the caller records it as made before it starts.
// Answers 0; EEXIST when something stands at `destination` (which is then
// untouched); otherwise the errno of the failing step, with `reason` as above.
int copyFileToNewFile(const char* source, const char* destination, std::string* reason);
