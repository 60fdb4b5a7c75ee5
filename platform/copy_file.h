// The stand-in for the macOS copyfile(3) call with COPYFILE_ALL: copies a
// regular file's data together with its permission bits, owner and group,
// access and modification times and extended attributes.
//
// The copy fails as a whole: the data and metadata go to a temporary file in
// the destination's directory, which is renamed over the destination only
// when every step succeeded, so the destination is either untouched or the
// complete copy. A symbolic link at the destination is replaced, never
// followed. The owner is copied only when the process may change it (as
// root); without that right the copy belongs to the caller.
//
// Callers: the installing run for payloads laid out as a directory tree.
// Safe to call from several threads at once for different destinations.
#pragma once

#include <string>

// Copies `source` to `destination` as above. Answers 0, or the errno of the
// failing step with `reason` (when not null) naming that step and the file.
int copyFileWithMetadata(const char* source, const char* destination, std::string* reason);
