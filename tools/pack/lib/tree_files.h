// Which files of a product tree the packaging tool may read: only regular
// files that lie inside the tree, wherever links on the way lead. A link that
// leads out of the tree, a FIFO (whose open would wait for a writer forever),
// a device or a socket is refused with a reason. `check` reports what this
// refuses as findings and the packing commands refuse to pack it, so both
// give the same answer for the same tree.
//
// The tree is the maker's, but it may come from elsewhere (an archive, a
// shared folder): nothing it holds may make the tool read outside it or hang.
#pragma once

#include <string>

// The root element of a description; the engine reads no other.
inline constexpr char kDescriptionRootElement[] = "ZyndoGroupInstallation";

enum class TreeEntryKind {
    RegularFile,  // inside the tree, readable as a file
    Directory,    // inside the tree (a component kept as a sub-tree)
    Missing,      // nothing at that path (or a link that leads nowhere)
    Refused,      // outside the tree, or not a regular file or directory
};

struct TreeEntry {
    TreeEntryKind kind = TreeEntryKind::Missing;
    std::string path;    // the full path to read (root joined with the cleaned relative path)
    std::string reason;  // for Refused: why, e.g. "is a FIFO", "leads outside the tree"
    long long size = 0;  // for RegularFile: its size
};

// Looks at `relative` (as a description lists it: cleaned, then joined to
// `root`) without opening it. The root is resolved once by the caller
// (resolveTreeRoot) and passed as `realRoot`. A listed text that is empty,
// absolute or climbs out with ".." is Refused.
TreeEntry inspectTreeEntry(const std::string& root, const std::string& realRoot, const std::string& relative);

// The tree root with every link resolved; empty when it is no directory.
std::string resolveTreeRoot(const std::string& root);

// Reads the regular file at `path` whole into `out`. Opened without waiting
// (a FIFO put in its place after inspectTreeEntry cannot hang the read) and
// refused unless the descriptor holds a regular file. False with `error`.
[[nodiscard]] bool readTreeFile(const std::string& path, std::string& out, std::string& error);
