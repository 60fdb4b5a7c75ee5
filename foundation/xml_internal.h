// Helpers shared by the XML document, parser and writer; not for other callers.
#pragma once

#include <cstddef>
#include <string_view>

// Decodes the five entities of `text` into `out` (which may be `text` itself:
// decoding never lengthens) and answers the decoded length.
size_t xmlDecodeEntities(std::string_view text, char* out);

// True when NUL-terminated `a` equals `b` ignoring ASCII case.
bool xmlEqualsIgnoringCase(const char* a, std::string_view b);
