// Helpers shared by the XML document, parser and writer; not for other callers.
#pragma once

#include <cstddef>
#include <string_view>

// Decodes the five entities of `text` into `out` (which may be `text` itself:
// decoding never lengthens) and answers the decoded length.
size_t xmlDecodeEntities(std::string_view text, char* out);

// Called, when set, with the room a large stream's text is read into piece
// by piece (an anonymous mapping): before each release of the pages the
// parser has passed, and before the room is unmapped. Tests measure there
// how much of the text is resident at once.
extern void (*xmlPieceTextObserver)(const void* mapping, size_t length);

// True when NUL-terminated `a` equals `b` ignoring ASCII case.
bool xmlEqualsIgnoringCase(const char* a, std::string_view b);
