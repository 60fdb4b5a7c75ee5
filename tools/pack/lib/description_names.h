// The element and attribute names that the engine reads from an installation
// description, for the packaging tool's `check`: a name outside this set is
// ignored by every part of the engine, so using it is a maker's mistake
// (a misspelt element, an attribute of another element's vocabulary).
#pragma once

#include <string_view>

// True when the engine reads an element or attribute of this name anywhere.
// Attribute lookups ignore ASCII case (pass ignoreCase); element lookups
// compare exactly.
bool isKnownDescriptionName(std::string_view name, bool ignoreCase);
