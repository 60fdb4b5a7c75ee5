// The one way to write a file that a later run will trust (action log,
// answers file, registry of installations, edited XML or INI, settings).
//
// Sequence, and what is on disk if the process dies at each step:
//  1. mkstemp a temporary file beside the target (close-on-exec): the target
//     is untouched; at worst a stray ".<name>.XXXXXX" file is left.
//  2. write the whole content, short writes retried and checked; fsync; close.
//  3. rename over the target: the target is either wholly old or wholly new.
//  4. fsync the directory, so the rename itself survives a power loss.
// A symbolic link at the target is replaced by the new file, never followed.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "foundation/errors.h"

// Which step of a durable write failed.
enum class DurableWriteFailure {
    kNone,
    kCreate,  // no temporary file could be made (bad name, missing or unwritable folder)
    kWrite,   // a later step: writing, syncing, closing, setting owner or mode, renaming
};

// Writes `content` to `path` as above and leaves it at exactly `mode` (the
// umask does not apply). On failure `err` says which step failed and why,
// `failedAt` (when given) which kind of step, the temporary file is removed
// and the target is as it was.
[[nodiscard]] bool writeFileDurably(const char* path, std::string_view content, mode_t mode, ErrorChain& err,
                                    DurableWriteFailure* failedAt = nullptr);

// As writeFileDurably for a file that takes the place of an earlier one: when
// a regular file stands at `path`, the new file gets its mode and, when the
// process runs as root, its owner and group, so that replacing a 0600 file
// holding secrets never widens who may read it. A new file gets
// `newFileMode` exactly.
[[nodiscard]] bool writeFileKeepingMode(const char* path, std::string_view content, mode_t newFileMode,
                                        ErrorChain& err, DurableWriteFailure* failedAt = nullptr);

// The process's file-creation mask, read without changing it (umask(2) can
// only be read by setting it, which would race with other threads).
mode_t currentUmask();

// Writes all of `size` bytes to `fd`, retrying short writes and EINTR.
// Answers false with errno set when a write fails.
[[nodiscard]] bool writeAll(int fd, const void* data, size_t size);
