// The licence texts of the open-source libraries the program is built with,
// shown as credits by the `credits` command-line option (all of them, or
// those the option names).
//
// The texts are embedded at build time from the files in foundation/credits/,
// byte for byte as each library distributes them, and appended by their
// stored length.
#pragma once

#include <cstdint>

#include "foundation/hash_set.h"
#include "foundation/string_buffer.h"

// Appends the credits text to `out`: the product's notice line, a rule of
// 80 '=' and, for each selected library in a fixed order (wxWidgets, zlib-ng,
// libpng, libjpeg-turbo, libtiff, openexr), a rule of 80 '_', its heading, a
// rule of 80 '-' and its licence text. An empty `selection` selects every
// library; otherwise a library is selected when the selection holds its
// heading exactly (case-sensitive), or "zlib" for zlib-ng and "libjpeg" for
// libjpeg-turbo. Names that match no library are ignored.
void appendCredits(StringBuffer& out, const StringViewSet& selection);

// One attribute of an embedded file: a key/value pair in a singly linked list.
struct EmbeddedFileAttribute {
    const char* key;
    const char* value;
    const EmbeddedFileAttribute* next;
};

// One embedded file. The records of the licence texts are linked into one
// process-wide list, newest first, when the list is first asked for; their
// attributes are "lastModified", "fileSize" and "filename", in that order.
struct EmbeddedFileRecord {
    const char* name;
    const uint8_t* data;
    int32_t size;
    const EmbeddedFileAttribute* attributes;
    const EmbeddedFileRecord* next;
};

// The head of the process-wide list of embedded files (null while empty).
const EmbeddedFileRecord* embeddedFiles();
