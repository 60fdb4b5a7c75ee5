/*
 * Builds the credits text and a linked list of file records from the same embedded licence bytes.
 * appendCredits walks the fixed library table, filters it through isSelected and writes to the
 * caller's buffer. embeddedFiles constructs one entry for each text on its first call; each
 * constructor puts its record at the front of the shared listHead, which is null until then.
 */
#include "foundation/credits.h"

#include <cstdio>
#include <string_view>

// The texts, generated at build time from foundation/credits/ (credits_texts.cpp).
#define DECLARE_CREDITS_TEXT(symbol)                 \
    extern const uint8_t creditsText_##symbol[]; \
    extern const int32_t creditsSize_##symbol;
DECLARE_CREDITS_TEXT(wxWidgets)
DECLARE_CREDITS_TEXT(zlib_ng)
DECLARE_CREDITS_TEXT(libpng)
DECLARE_CREDITS_TEXT(libjpeg_turbo)
DECLARE_CREDITS_TEXT(libtiff)
DECLARE_CREDITS_TEXT(openexr)
#undef DECLARE_CREDITS_TEXT

namespace {

struct LibraryCredits {
    const char* heading;
    const char* alias;  // a further name that selects it, or null
    const uint8_t* text;
    // A pointer, because the size is defined in another source file: its address is a constant
    // here, its value is not.
    const int32_t* size;
};

const LibraryCredits kLibraries[] = {
    {"wxWidgets", nullptr, creditsText_wxWidgets, &creditsSize_wxWidgets},
    {"zlib-ng", "zlib", creditsText_zlib_ng, &creditsSize_zlib_ng},
    {"libpng", nullptr, creditsText_libpng, &creditsSize_libpng},
    {"libjpeg-turbo", "libjpeg", creditsText_libjpeg_turbo, &creditsSize_libjpeg_turbo},
    {"libtiff", nullptr, creditsText_libtiff, &creditsSize_libtiff},
    {"openexr", nullptr, creditsText_openexr, &creditsSize_openexr},
};

const char kNoticeLine[] =
    "This installer is built with the open-source libraries below; their licence texts follow.";

bool isSelected(const LibraryCredits& library, const StringViewSet& selection) {
    if (selection.empty()) return true;
    if (selection.contains(std::string_view(library.heading))) return true;
    return library.alias && selection.contains(std::string_view(library.alias));
}

// ---- Embedded-file records ----

const EmbeddedFileRecord* listHead = nullptr;

// Holds a record together with the attributes and size text it points to, so an entry must stay at
// one address: a copy's pointers would still lead into the old entry. The filename attribute ends
// the chain, and each later one links to the one declared before it.
struct EmbeddedFileEntry {
    EmbeddedFileAttribute filename;
    EmbeddedFileAttribute fileSize;
    EmbeddedFileAttribute lastModified;
    EmbeddedFileRecord record;
    char sizeText[12];

    EmbeddedFileEntry(const char* name, const uint8_t* data, int32_t size, const char* fileName,
                      const char* timeStamp)
        : filename{"filename", fileName, nullptr},
          fileSize{"fileSize", sizeText, &filename},
          lastModified{"lastModified", timeStamp, &fileSize},
          record{name, data, size, &lastModified, nullptr},
          sizeText{} {
        // The fileSize attribute already points to this array. Its 12 bytes hold the longest
        // 32-bit value, -2147483648, with its terminator.
        std::snprintf(sizeText, sizeof sizeText, "%d", static_cast<int>(size));
        record.next = listHead;
        listHead = &record;
    }
};

}  // namespace

void appendCredits(StringBuffer& out, const StringViewSet& selection) {
    out.append(kNoticeLine);
    out.append("\n").appendChars('=', 80).append("\n\n");
    for (const LibraryCredits& library : kLibraries) {
        if (!isSelected(library, selection)) continue;
        out.append("\n").appendChars('_', 80).append("\n\n");
        out.append(library.heading);
        out.append("\n").appendChars('-', 80).append("\n\n");
        out.append(std::string_view(reinterpret_cast<const char*>(library.text), static_cast<size_t>(*library.size)));
    }
}

// The static array is initialised once, even if several threads make the first call, so later
// calls do not link the records again. Record names use underscores, unlike the headings:
// "zlib_ng" here, "zlib-ng" there.
const EmbeddedFileRecord* embeddedFiles() {
    // Built on first use rather than at every start of the program: the
    // constructors link the records in this order, so the list reads newest
    // (openexr) first.
    static const EmbeddedFileEntry kEmbedded[] = {
        {"wxWidgets", creditsText_wxWidgets, creditsSize_wxWidgets, "licence.txt", "1793397963"},
        {"zlib_ng", creditsText_zlib_ng, creditsSize_zlib_ng, "LICENSE.md", "1793397991"},
        {"libpng", creditsText_libpng, creditsSize_libpng, "LICENSE", "1793397988"},
        {"libjpeg_turbo", creditsText_libjpeg_turbo, creditsSize_libjpeg_turbo, "LICENSE.md", "1793397988"},
        {"libtiff", creditsText_libtiff, creditsSize_libtiff, "LICENSE.md", "1793397988"},
        {"openexr", creditsText_openexr, creditsSize_openexr, "LICENSE", "1793397991"},
    };
    (void)kEmbedded;
    return listHead;
}
