// Attribute conversions shared by the dialog element parsers (dialogs,
// fields, static elements, buttons, triggers), the colour theme and the
// localisation reader. Internal to installer/core.
//
// Every helper reads through PXML::GetAttribute (names ignoring case, the
// last attribute of a name wins) and never fails: a missing or malformed
// value gives the documented default.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/console.h"
#include "foundation/xml.h"

namespace element_attributes {

// True when `a` equals `b` ignoring ASCII case; a null `a` equals nothing.
bool equalsIgnoringCase(const char* a, std::string_view b);

// The element's text when it has a non-empty one, else null.
const char* nonEmptyText(const PXML& document, int32_t element);

// The C library's atoi rules (leading blanks and a sign accepted, the number
// ends at the first non-digit, no digit gives 0), saturating at the int32
// limits instead of overflowing.
int32_t atoiValue(const char* text);

// atoiValue of the attribute, or `fallback` when it is absent.
int32_t intAttribute(const PXML& document, int32_t element, std::string_view name, int32_t fallback);

// parseInt32 of the attribute; `fallback` when it is absent or rejected.
int32_t idAttribute(const PXML& document, int32_t element, std::string_view name, int32_t fallback);

// "FontSize" through parseInt32; -1 when absent. A rejected text is logged
// as "WARNING: Failed parsing value of FontSize (integer expected, got: %s)"
// on `console` (when set) and gives -1.
int32_t fontSizeAttribute(const PXML& document, int32_t element, PConsole* console);

// "FontWeight", compared exactly: "Normal" 1, "Light" 2, "Bold" 3, else 0.
int32_t fontWeightAttribute(const PXML& document, int32_t element);

// AlignCode of "HAlign" (`horizontal`) or "VAlign", ignoring case. With
// `allowCenter` "center" gives 22 (fields, static elements); buttons pass
// false. Horizontal: "left" 20, "right" 23; vertical: "top" 21, "bottom" 24.
int32_t alignAttribute(const PXML& document, int32_t element, bool horizontal, bool allowCenter);

}  // namespace element_attributes
