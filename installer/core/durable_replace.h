// Replacing a system text file the way the installation actions do it: the
// durable write of foundation/durable_file.h, with the mode and owner of the
// file being replaced kept.
//
// The durable write leaves the new file at the mode it is given and owned by
// the installer (root); a profile file or a cleanup log that a user or an
// administrator adjusted must keep its permissions and owner, so the existing
// file's are read first and applied to the new one before the rename would
// matter to a reader (the owner is set right after the rename; until then
// the new file belongs to the installer with the old mode, never wider).
#pragma once

#include <sys/types.h>

#include <string_view>

#include "foundation/errors.h"

// Replaces `path` with `content`. An existing regular file's mode and owner
// are kept; a new file gets `newFileMode` and the installer's owner. A
// symbolic link at `path` is refused (the write would otherwise replace a
// link that an administrator placed there; following it could write anywhere).
// On failure `err` names the path and the step; the file is as it was.
[[nodiscard]] bool replaceFileKeepingAttributes(const char* path, std::string_view content, mode_t newFileMode,
                                                ErrorChain& err);
