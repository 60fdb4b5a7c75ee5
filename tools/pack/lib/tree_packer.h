// Packing a directory-tree product into a payload image: the tree is read by
// the engine's own FileTreeManager (so the image holds exactly the files,
// aliases and early-access split an installer started with -fileTree would
// see) and written by the payload library's writer.
//
// Called by the packaging tool's "image" and "installer" commands.
#pragma once

#include <string>
#include <vector>

struct PackSettings {
    int level = 6;         // libdeflate level, 0 to 12
    int solidChunks = 0;   // 0: one zlib stream per file; 1-256: solid streams of that many chunks
    unsigned threads = 0;  // 0: one worker per core
};

// Builds the payload image of the tree at `root`: "install.xml" (the tree's
// zyndo_install.xml) and the members of early-access file sets in the early
// blob, the other listed files in the main blob, and every
// `InstallationBinary` in the installations table (an image file as it is, a
// component kept as a sub-tree packed into an image of its own). A listed
// file that is missing but marked OkIfMissing is left out with a line in
// `notes`. False with `error` (naming the file) when the tree cannot be read
// or does not fit the format.
[[nodiscard]] bool packTreeImage(const std::string& root, const PackSettings& settings, std::string& image,
                                 std::vector<std::string>& notes, std::string& error);
