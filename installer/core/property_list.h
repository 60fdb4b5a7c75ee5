// Property-list values for the "info_plist" default values: the text of one
// key of a property list's top-level dictionary.
//
// The system's property-list service is not available here; this reads XML
// property lists itself (a "plist" element holding one "dict" of "key" and
// value elements). Binary property lists are refused with an error.
#pragma once

#include "foundation/errors.h"
#include "foundation/refstring.h"

// The value of `key` in the property list at `path`, as text: a string in
// full, an integer in decimal, a boolean as "1" or "0"; a real number gives
// no value and no error, and so does a key the dictionary does not hold
// (`out` is null then). Errors (context "getPlistInfoValue"): -1 "Invalid path
// or key"; -2 "Cannot open the file", "Cannot read the file" (also for a
// binary property list, named as such), "Unexpected root object of the
// property list"; -3 "Failed to extract an integer value", "Unsupported
// property value type" (dates, data, arrays, dictionaries).
void getPlistInfoValue(ErrorChain& err, const char* path, const char* key, RefString& out);
