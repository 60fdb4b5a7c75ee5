// Text utilities: taking apart and editing NUL-terminated 8-bit text.
//
// Description attributes, INI lines, environment values, paths and markdown
// links are all split, trimmed and unescaped with these functions. Texts are
// bytes without interpretation. String results are RefStrings and keep the
// difference between a null string (nothing there) and "" as documented on
// each function; lists are DynArrays. In-place functions work on a caller's
// NUL-terminated buffer and never write past its terminator.
//
// Nothing here fails: null or empty inputs give the neutral results stated
// on each function. All functions are reentrant.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/charset.h"
#include "foundation/containers.h"
#include "foundation/hash_map.h"
#include "foundation/refstring.h"

// ---------------------------------------------------------------- parts between characters

// Copies into `destination` the text between the first `open` and the last
// `close` (from the start when there is no `open`, to the end when there is
// no `close`), cut to destination.size() - 1 bytes and terminated; true.
// False, with the destination untouched, for a null text, an empty
// destination, or a last `close` before the first `open`. When the same
// character opens and closes, a single occurrence gives "".
bool copyBetweenChars(const char* text, char open, char close, std::span<char> destination);

// The same part as a string; "" (never null) for a null text or a last
// `close` before the first `open`.
RefString substringBetweenChars(const char* text, char open, char close);

// The bytes strictly between the first `open` and the last `close` of
// `view`; the empty view when either is missing or nothing lies between.
std::string_view spanBetweenChars(std::string_view view, char open, char close);

// The text after the first `startMarker` up to the next `endMarker` after
// it. A null start marker means from the start, a null end marker to the
// end. Null for a null text or a marker that is not found.
RefString extractBetweenMarkers(const char* text, const char* startMarker, const char* endMarker);

// ---------------------------------------------------------------- splitting

// Flag bits of the split functions.
constexpr uint32_t kSplitAppend = 0x1;           // keep the list's entries (else it is emptied first)
constexpr uint32_t kSplitKeepEmpty = 0x2;        // keep empty tokens, as null strings
constexpr uint32_t kSplitEmptyAsNonNull = 0x4;   // with kSplitKeepEmpty: every null or empty
                                                 // element of the whole list becomes ""

// Appends the position of every `c` in `text` and returns the text's length;
// 0 for a null or empty text. With `c` NUL the text is a list of
// NUL-separated items ended by an empty item (two NULs): the positions of the
// NULs between items are appended and the position of the NUL ending the
// last item is returned.
int32_t findCharPositions(const char* text, char c, DynArray<int32_t>& positions);

// Appends the position of every character of `text` that is one of
// `separators`; returns the text's length; 0 when either is null or empty.
int32_t findCharSetPositions(const char* text, const char* separators, DynArray<int32_t>& positions);

// Cuts the first `length` bytes of `text` into the tokens before the first
// position, between consecutive positions and after the last one, and
// appends them to `list` (and their lengths to `lengths` when given), as the
// flags say. Positions must rise and lie within 0..length; any that do not
// are clamped so no byte outside the text is read. Returns the number of
// tokens appended.
int32_t splitAtPositions(const char* text, int32_t length, DynArray<RefString>& list, DynArray<int32_t>* lengths,
                         std::span<const int32_t> positions, uint32_t flags);

// Splits `text` at every `separator`. Returns the number of tokens; a null
// or empty text returns 0 and leaves the list untouched.
int32_t splitString(const char* text, char separator, DynArray<RefString>& list, uint32_t flags);

// Splits `text` at any of `separators` (for example ", \t"); 0 for a null or
// empty text or separators.
int32_t splitStringAny(const char* text, const char* separators, DynArray<RefString>& list, uint32_t flags);

// As splitString, producing {text, length} tokens.
int32_t splitStringWithLengths(const char* text, char separator, DynArray<RefStringToken>& tokens, uint32_t flags);

// Splits at the first character that is in `set`: first = the text before it
// (null when the text starts with it), second = the text after it ("" when it
// is the last character). Without such a character: {whole text, null}.
// {null, null} for a null or empty text.
RefStringPair splitAtCharSet(const char* text, const CharSet& set);

// splitAtCharSet with the set of `c`; {null, null} for a null or empty text
// or a NUL `c`.
RefStringPair splitAtChar(const char* text, char c);

// ---------------------------------------------------------------- key=value data

// Splits `text` into items at any of `itemSeparators` (empty items skipped;
// a text without separators is one item) and each item with splitAtChar at
// `keyValueChar`: {key, value}. With a NUL `keyValueChar` every item gives
// {null, null}. With kSplitAppend the pairs are appended, otherwise the list
// is emptied first. A null or empty text changes nothing.
void parseKeyValuePairs(const char* text, DynArray<RefStringPair>& pairs, const char* itemSeparators,
                        char keyValueChar, uint32_t flags);

// Without kSplitAppend the map is first emptied (StringHashMap::reset); then
// every pair of parseKeyValuePairs with a non-empty key sets that key's value
// (a later pair replaces an earlier one). A null or empty text changes
// nothing.
void parseKeyValueMap(const char* text, StringHashMap<RefString>& map, const char* itemSeparators,
                      char keyValueChar, uint32_t flags);

// ---------------------------------------------------------------- replacement, lists and masks

// One match of replaceAllPairs: where it starts and which pair matched.
struct PairOccurrence {
    const char* position;
    int32_t pairIndex;
};

// Sorts occurrences[first..last] (inclusive) by position, then by pair
// index, so equal positions always come out in the same order; n log n
// time on every input.
void sortPairs(std::span<PairOccurrence> occurrences, int32_t first, int32_t last);

// `text` with every occurrence of each pair's `first` replaced by its
// `second` (nothing for a null `second`), in one pass: each pattern matches
// without overlapping itself; matches of different patterns are taken in
// text order (ties in pair order), every match is replaced, and text shared
// by overlapping matches is neither copied nor read twice. Pairs with a null
// or empty `first` match nothing. Null for a null text; a copy when nothing
// matches.
RefString replaceAllPairs(const char* text, const DynArray<RefStringPair>& pairs);

// Splits both texts at `separator` (empty tokens dropped); bit i (i mod 64)
// of the result is set when token i of `tokenText` equals, ignoring case,
// some token of `listText`. 0 when a text is null or empty or the separator
// is NUL. Typical use: matchTokenMask(attribute, "PathValidation;AccessCheck", ';').
uint64_t matchTokenMask(const char* listText, const char* tokenText, char separator);

// The names whose bit is set in `mask` (bit j selects names[j]; null names
// count as empty), joined by `separator`. "" for a null separator, a zero
// mask, or a names list that is empty or longer than 64.
RefString joinFlagNames(uint64_t mask, std::span<const char* const> names, const char* separator);

// ---------------------------------------------------------------- character tests and edits

// Modes of testCharSet and containsChars.
constexpr int32_t kContainsAny = 0;    // some character of the set occurs
constexpr int32_t kContainsAll = 1;    // every character of the set occurs
constexpr int32_t kContainsNone = 2;   // no character of the set occurs
constexpr int32_t kContainsOnly = 3;   // only characters of the set occur

// The test of `mode` between the characters of `text` (a null text is
// empty) and `set`; false for an unknown mode.
bool testCharSet(const char* text, const CharSet& set, int32_t mode);

// testCharSet with the set of `characters`; when the text or the characters
// are null or empty: true for kContainsNone and kContainsOnly, else false.
bool containsChars(const char* text, const char* characters, int32_t mode);

// True when `text` (not null) holds a carriage return or a line feed.
bool holdsLineBreak(const char* text);

// Length of the UTF-8 sequence at `text`: 1 below 0x80; 2, 3 or 4 for a
// lead byte 110xxxxx, 1110xxxx or 11110xxx followed by that many - 1
// continuation bytes; 0 for a null or empty text, another lead byte, or a
// missing or wrong continuation byte (no overlong or range check). Reads no
// further than the terminating NUL.
int32_t utf8SequenceLength(const char* text);

// A copy of `text` with `escape` put before every `c`; "" for a null text; an
// unchanged copy when `c` is NUL or does not occur.
RefString escapeChar(const char* text, char c, char escape);

// In place. With an empty set every `escape` is removed and the character
// after it kept literally (a doubled escape becomes one; an escape at the
// very end is dropped). With a non-empty set only an escape followed by a
// member is removed (a doubled escape becomes one when the escape is a
// member). Returns the number removed; -1 for a null buffer.
int32_t unescapeChars(char* buffer, char escape, const CharSet& set);

// Removes in place the first `maximum` occurrences of `c` (all of them when
// `maximum` is negative). Returns the number removed; -1 for a null buffer.
int32_t removeChar(char* buffer, char c, int32_t maximum);

// Removes whitespace (tab, line feed, vertical tab, form feed, carriage
// return, blank) from both ends in place; returns the number removed (0 for
// a null or empty buffer).
int32_t trimWhitespace(char* buffer);

// The same for the members of `set`.
int32_t trimCharSet(char* buffer, const CharSet& set);

// `view` without leading and trailing members of `set`; the empty view when
// nothing else remains.
std::string_view trimSpan(std::string_view view, const CharSet& set);

// Collapses runs in place, with S = `characters`, or `c` alone when they are
// null. Forward (`backwards` 0): after each `c`, the run of members of S that
// follows is dropped ('/' collapses "a//b" to "a/b"); with `c` NUL, a
// character followed by itself keeps its first copy and drops the run of it
// and of members of S. Backward (1): before each `c`, the run of members of S
// on its left is dropped. Returns the number of characters dropped; -1 for a
// null or empty buffer.
int32_t squeezeAfterChar(char* buffer, char c, const char* characters, int32_t backwards);

// ---------------------------------------------------------------- integer parsing

// True when `text` is a decimal number (optionally signed; no leading
// blanks) that fills the whole text and lies in the int32 range; `out` is
// written only then.
[[nodiscard]] bool parseInt32(int32_t& out, const char* text);

// True when the whole text is a number in `base` (0 or 2..36, as strtoul
// reads it) below 2^32; `out` is written only then. False for a null or empty
// text or a base outside 0..36. For bases up to 10 the text must start with
// a decimal digit (no blanks or sign); for bases 11 to 36 strtoul's own rules
// apply to the start.
[[nodiscard]] bool parseUInt32(uint32_t& out, const char* text, int32_t base);
