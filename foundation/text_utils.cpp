/*
 * Splits, searches, replaces and edits NUL-terminated texts, and parses key=value data and
 * integers. Splitting takes two steps: a finder records the separator positions and returns the
 * text length, then forEachToken cuts at those positions and hands the kept tokens to the caller's
 * list. The key=value parsers and matchTokenMask build on these splitters. Replacement collects
 * the matches of all patterns, sorts them and builds the result in one pass. The functions that
 * take a `char*` buffer edit it in place, since their result is at most as long as the input.
 * Positions and counts are int32_t, so larger sizes are capped.
 */
#include "foundation/text_utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

#include "foundation/string_buffer.h"

namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

// strlen capped at the int32 range that positions and lengths use.
int32_t textLength(const char* text) {
    const size_t n = std::strlen(text);
    return n > static_cast<size_t>(kMaxCount) ? kMaxCount : static_cast<int32_t>(n);
}

// Makes room for `extra` more entries after the current ones without
// changing the count.
template <typename T>
void reserveMore(DynArray<T>& list, int32_t extra, bool exact) {
    const int32_t count = list.count();
    // `extra` is known to be positive before the subtraction, so neither it nor the `count +
    // extra` below can overflow. A sum out of range just skips the reservation.
    if (extra <= 0 || count > kMaxCount - extra) return;
    if (list.capacity() < count + extra) {
        // Growing and then shrinking the count leaves the larger capacity behind, so the appends
        // that follow need no further allocation.
        list.resize(count + extra, exact);
        list.resize(count);
    }
}

// The token at [start, end) as a string: null when empty, else at most its
// length in bytes, stopping early at a NUL.
RefString tokenText(const char* text, int32_t start, int32_t end) {
    if (text == nullptr || end <= start) return RefString();
    return RefString::fromText(text + start, end - start);
}

// Walks the tokens of splitAtPositions, handing each kept one to `emit`
// (text, length). Returns the number emitted.
template <typename Emit>
int32_t forEachToken(const char* text, int32_t length, std::span<const int32_t> positions, uint32_t flags,
                     Emit&& emit) {
    int32_t emitted = 0;
    int32_t start = 0;
    // Emits the token from `start` to `end`. An empty one counts only with kSplitKeepEmpty: "a,,b"
    // gives two tokens without the flag and three with it.
    auto take = [&](int32_t end) {
        if (end > start || (flags & kSplitKeepEmpty)) {
            emit(tokenText(text, start, end), end > start ? end - start : 0);
            ++emitted;
        }
    };
    if (length < 0) length = 0;
    for (int32_t position : positions) {
        // Positions out of order or outside the text are clamped.
        if (position < start) position = start;
        if (position > length) position = length;
        take(position);
        // Steps over the separator. A position clamped to the text's end has no separator to step
        // over, so `start` stays at `length` and later tokens are empty.
        start = position < length ? position + 1 : length;
    }
    // The text after the last separator is a token too, so a trailing separator, as in "a,",
    // yields an empty one at the end.
    take(length);
    return emitted;
}

// tokenText gives a null string for an empty token; this pass turns those into non-null empty
// strings for callers that asked for kSplitEmptyAsNonNull.
template <typename T>
void replaceEmptyStrings(DynArray<T>& list, RefString T::*member) {
    for (T& item : list) {
        RefString& s = item.*member;
        if (s.isNull() || s.empty()) s = RefString("");
    }
}

void replaceEmptyStrings(DynArray<RefString>& list) {
    for (RefString& s : list) {
        if (s.isNull() || s.empty()) s = RefString("");
    }
}

bool isEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// ---------------------------------------------------------------- parts between characters

namespace {

// [start, end) of the part between the first `open` and the last `close`;
// false when the last close lies before the first open.
bool partBetween(std::string_view text, char open, char close, size_t& start, size_t& end) {
    const size_t openAt = text.find(open);
    const size_t closeAt = text.rfind(close);
    // Both characters must be present for the order to matter: "a)b(c" fails, while "a(b)c" passes
    // with start 2 and end 3. If one is missing, the part runs from the text's start or to its
    // end.
    if (openAt != std::string_view::npos && closeAt != std::string_view::npos && closeAt < openAt) return false;
    start = openAt == std::string_view::npos ? 0 : openAt + 1;
    end = closeAt == std::string_view::npos ? text.size() : closeAt;
    if (end < start) end = start;  // one character that both opens and closes
    return true;
}

}  // namespace

bool copyBetweenChars(const char* text, char open, char close, std::span<char> destination) {
    if (text == nullptr || destination.empty()) return false;
    size_t start = 0;
    size_t end = 0;
    if (!partBetween(text, open, close, start, end)) return false;
    // One byte is held back for the NUL, so a destination of 4 bytes receives at most 3 characters
    // and a longer part is cut. On a false return the destination has not been written.
    const size_t n = std::min(end - start, destination.size() - 1);
    std::memcpy(destination.data(), text + start, n);
    destination[n] = '\0';
    return true;
}

RefString substringBetweenChars(const char* text, char open, char close) {
    size_t start = 0;
    size_t end = 0;
    if (text == nullptr || !partBetween(text, open, close, start, end)) return RefString("");
    return RefString(std::string_view(text + start, end - start));
}

std::string_view spanBetweenChars(std::string_view view, char open, char close) {
    const size_t openAt = view.find(open);
    const size_t closeAt = view.rfind(close);
    // Stricter than partBetween: both characters must be there with something between them, so
    // "()" and "(a" both give an empty view. The result points into the caller's text and lives no
    // longer than it.
    if (openAt == std::string_view::npos || closeAt == std::string_view::npos || closeAt <= openAt + 1) return {};
    return view.substr(openAt + 1, closeAt - openAt - 1);
}

// A null marker stands for the matching end of the text, while a marker that is given but not
// found makes the result null. With "[" and "]", "k=[v]" gives "v".
RefString extractBetweenMarkers(const char* text, const char* startMarker, const char* endMarker) {
    if (text == nullptr) return RefString();
    const char* start = text;
    if (startMarker != nullptr) {
        const char* found = std::strstr(text, startMarker);
        if (found == nullptr) return RefString();
        start = found + std::strlen(startMarker);
    }
    if (endMarker == nullptr) return RefString(start);
    // The search begins behind the start marker, so the same text can serve as both markers and an
    // earlier end marker is ignored.
    const char* end = std::strstr(start, endMarker);
    if (end == nullptr) return RefString();
    return RefString(std::string_view(start, static_cast<size_t>(end - start)));
}

// ---------------------------------------------------------------- splitting

int32_t findCharPositions(const char* text, char c, DynArray<int32_t>& positions) {
    if (isEmptyText(text)) return 0;
    if (c != '\0') {
        const int32_t length = textLength(text);
        for (int32_t i = 0; i < length; ++i) {
            if (text[i] == c) positions.append(i);
        }
        // The scanned length is returned, not the number of matches; the splitters pass it on as
        // the end of the last token.
        return length;
    }
    // A double-NUL-terminated list: the NUL after each item is a position
    // unless the item after it is the empty one that ends the list.
    int32_t at = 0;
    // For the items "a" and "b", stored as a, NUL, b, NUL, NUL, position 1 is recorded and 3
    // returned, which splits into "a" and "b". The caller must supply the second NUL, as the loop
    // reads past the first one to look for it.
    for (;;) {
        const size_t itemLength = std::strlen(text + at);
        // Stops before `nul` or the step past it could leave the int32 range; the list then ends
        // with the last item that fitted.
        if (itemLength > static_cast<size_t>(kMaxCount - at - 1)) return at;
        const int32_t nul = at + static_cast<int32_t>(itemLength);
        if (text[nul + 1] == '\0') return nul;
        positions.append(nul);
        at = nul + 1;
    }
}

int32_t findCharSetPositions(const char* text, const char* separators, DynArray<int32_t>& positions) {
    if (isEmptyText(text) || isEmptyText(separators)) return 0;
    const CharSet set{std::string_view(separators)};
    const int32_t length = textLength(text);
    for (int32_t i = 0; i < length; ++i) {
        if (set.contains(text[i])) positions.append(i);
    }
    return length;
}

int32_t splitAtPositions(const char* text, int32_t length, DynArray<RefString>& list, DynArray<int32_t>* lengths,
                         std::span<const int32_t> positions, uint32_t flags) {
    // n separators cut the text into n + 1 tokens. The size is compared first so that adding the
    // one cannot overflow.
    const int32_t tokenCount =
        positions.size() >= static_cast<size_t>(kMaxCount) ? kMaxCount : static_cast<int32_t>(positions.size()) + 1;
    if (flags & kSplitAppend) {
        reserveMore(list, tokenCount, false);
    } else {
        list.resize(0);
        if (lengths) lengths->resize(0);
        reserveMore(list, tokenCount, true);
    }
    const int32_t emitted = forEachToken(text, length, positions, flags, [&](RefString token, int32_t tokenLength) {
        list.append(std::move(token));
        if (lengths) lengths->append(tokenLength);
    });
    if ((flags & kSplitKeepEmpty) && (flags & kSplitEmptyAsNonNull)) replaceEmptyStrings(list);
    return emitted;
}

namespace {

// Positions use 64 entries of local storage before any heap block.
struct LocalPositions {
    // `storage` is declared before `list` because `list` is built on it; members are destroyed in
    // reverse order, so the array also outlives its user.
    int32_t storage[64];
    DynArray<int32_t> list{std::span<int32_t>(storage), 100};
};

}  // namespace

int32_t splitString(const char* text, char separator, DynArray<RefString>& list, uint32_t flags) {
    // An empty text returns before the list is touched, so entries from an earlier call stay there
    // even without kSplitAppend. The sibling splitters behave the same way.
    if (isEmptyText(text)) return 0;
    LocalPositions positions;
    const int32_t length = findCharPositions(text, separator, positions.list);
    return splitAtPositions(text, length, list, nullptr, positions.list.span(), flags);
}

int32_t splitStringAny(const char* text, const char* separators, DynArray<RefString>& list, uint32_t flags) {
    if (isEmptyText(text) || isEmptyText(separators)) return 0;
    LocalPositions positions;
    const int32_t length = findCharSetPositions(text, separators, positions.list);
    return splitAtPositions(text, length, list, nullptr, positions.list.span(), flags);
}

int32_t splitStringWithLengths(const char* text, char separator, DynArray<RefStringToken>& tokens, uint32_t flags) {
    if (isEmptyText(text)) return 0;
    LocalPositions positions;
    const int32_t length = findCharPositions(text, separator, positions.list);
    const int32_t tokenCount = positions.list.count() + 1;
    if (flags & kSplitAppend) {
        reserveMore(tokens, tokenCount, false);
    } else {
        tokens.resize(0);
        reserveMore(tokens, tokenCount, true);
    }
    // The same walk as in splitAtPositions, but text and length go into one entry. The length is
    // the distance between separators, which can exceed the string's own length when a NUL lies
    // inside the token.
    const int32_t emitted =
        forEachToken(text, length, positions.list.span(), flags, [&](RefString token, int32_t tokenLength) {
            tokens.append(RefStringToken{std::move(token), tokenLength});
        });
    if ((flags & kSplitKeepEmpty) && (flags & kSplitEmptyAsNonNull)) replaceEmptyStrings(tokens, &RefStringToken::text);
    return emitted;
}

// Cuts at the first character found in `set` and leaves later ones in the second part: "k=v=w"
// gives "k" and "v=w". Without a match the whole text becomes `first` and `second` stays null,
// which tells "k" from "k=".
RefStringPair splitAtCharSet(const char* text, const CharSet& set) {
    RefStringPair pair;
    if (isEmptyText(text)) return pair;
    const int32_t length = textLength(text);
    for (int32_t i = 0; i < length; ++i) {
        if (set.contains(text[i])) {
            // A separator at index 0 leaves `first` null, so "=v" has no key.
            if (i > 0) pair.first = RefString::fromText(text, i);
            pair.second = RefString(text + i + 1);
            return pair;
        }
    }
    pair.first = RefString(text);
    return pair;
}

RefStringPair splitAtChar(const char* text, char c) {
    if (isEmptyText(text) || c == '\0') return {};
    CharSet set;
    set.add(c);
    return splitAtCharSet(text, set);
}

// ---------------------------------------------------------------- key=value data

void parseKeyValuePairs(const char* text, DynArray<RefStringPair>& pairs, const char* itemSeparators,
                        char keyValueChar, uint32_t flags) {
    if (isEmptyText(text)) return;
    if (!(flags & kSplitAppend)) pairs.resize(0);
    DynArray<RefString> items;
    if (isEmptyText(itemSeparators)) {
        items.append(RefString(text));  // no separators: the whole text is one item
    } else {
        // Flags of 0 drop empty items, so "a=1;;b=2" gives two pairs rather than three.
        splitStringAny(text, itemSeparators, items, 0);
    }
    reserveMore(pairs, items.count(), false);
    for (const RefString& item : items) {
        pairs.append(keyValueChar == '\0' ? RefStringPair{} : splitAtChar(item.c_str(), keyValueChar));
    }
}

void parseKeyValueMap(const char* text, StringHashMap<RefString>& map, const char* itemSeparators,
                      char keyValueChar, uint32_t flags) {
    if (isEmptyText(text)) return;
    if (!(flags & kSplitAppend)) map.reset();
    DynArray<RefStringPair> pairs;
    parseKeyValuePairs(text, pairs, itemSeparators, keyValueChar, 0);
    for (const RefStringPair& pair : pairs) {
        // Pairs without a key are skipped. A repeated key overwrites the earlier value: "a=1;a=2"
        // leaves "2" under "a".
        if (!pair.first.empty()) map[pair.first.view()] = pair.second;
    }
}

// ---------------------------------------------------------------- replacement, lists and masks

namespace {

// Two patterns can match at the same place, as "a" and "ab" do in "ab", so position alone would
// leave their order open.
bool occurrenceLess(const PairOccurrence& a, const PairOccurrence& b) {
    const auto pa = reinterpret_cast<uintptr_t>(a.position);
    const auto pb = reinterpret_cast<uintptr_t>(b.position);
    return pa != pb ? pa < pb : a.pairIndex < b.pairIndex;
}

}  // namespace

void sortPairs(std::span<PairOccurrence> occurrences, int32_t first, int32_t last) {
    // `last` is inclusive. An empty list passed as 0 and -1 is turned away here, as are bounds
    // outside the span.
    if (first < 0 || last < first || static_cast<size_t>(last) >= occurrences.size()) return;
    // The order is total (position, then pair index), so any sort gives the
    // same result. A quicksort with a middle pivot degrades to quadratic time
    // on the usual input, one sorted run per pattern back to back; the
    // library sort keeps n log n on every input.
    std::sort(occurrences.begin() + first, occurrences.begin() + last + 1, occurrenceLess);
}

// Patterns are matched against the original text only, so text brought in by one replacement is
// not searched by another pair. Pairs with an empty pattern are ignored, and a null replacement
// deletes the match.
RefString replaceAllPairs(const char* text, const DynArray<RefStringPair>& pairs) {
    if (text == nullptr) return RefString();
    const std::string_view source(text, static_cast<size_t>(textLength(text)));

    // 1. Every match of every pattern, each pattern scanned on its own.
    // Grown geometrically (step 0 doubles): a fixed step makes many matches
    // cost time with the square of their number.
    DynArray<PairOccurrence> occurrences(0);
    for (int32_t p = 0; p < pairs.count(); ++p) {
        const std::string_view from = pairs[p].first.view();
        if (from.empty()) continue;
        // Resuming behind the match keeps matches of one pattern apart: "aa" is found once in
        // "aaa". Matches of different patterns may still overlap.
        for (size_t at = source.find(from); at != std::string_view::npos; at = source.find(from, at + from.size())) {
            occurrences.append(PairOccurrence{text + at, p});
        }
    }
    if (occurrences.empty()) return RefString(source);

    // 2. In text order; ties in pair order, so the result is always the same.
    sortPairs(occurrences.span(), 0, occurrences.count() - 1);

    // 3. Copy, replacing each match. `copied` is the end of what has been
    // consumed: a match that overlaps an earlier one is still replaced, but
    // the text they share is neither copied again nor read backwards.
    char local[512];
    StringBuffer result(local, sizeof local, 0);
    result.setChunkSize(512);
    // Room for the whole result at once: the text plus, per occurrence, the
    // growth of its replacement and one byte.
    int64_t needed = static_cast<int64_t>(source.size());
    for (const PairOccurrence& occurrence : occurrences) {
        const RefStringPair& pair = pairs[occurrence.pairIndex];
        needed += static_cast<int64_t>(pair.second.length()) - static_cast<int64_t>(pair.first.length()) + 1;
    }
    // Overlapping matches subtract their shared bytes more than once, so the sum is an estimate
    // and can even be negative: "abc", with "abc", "ab" and "bc" all deleted, gives 3 - 2 - 1 - 1
    // = -1. The reservation is skipped then.
    if (needed > 0) result.reserve(std::min<int64_t>(needed, int64_t{kMaxCount} + 1));
    size_t copied = 0;
    // With "ab" to "X" and "bc" to "Y", the text "abc" becomes "XY": the first match sets `copied`
    // to 2, and the second, at 1, copies nothing, adds "Y" and moves `copied` to 3.
    for (const PairOccurrence& occurrence : occurrences) {
        const size_t at = static_cast<size_t>(occurrence.position - text);
        if (at > copied) result.append(source.substr(copied, at - copied));
        const RefStringPair& pair = pairs[occurrence.pairIndex];
        if (!pair.second.isNull()) result.append(pair.second.view());
        // A short match inside a longer one must not pull `copied` back: after "abcd" at 0, a
        // match of "b" ends at 2, yet `copied` stays 4.
        copied = std::max(copied, at + pair.first.view().size());
    }
    if (copied < source.size()) result.append(source.substr(copied));
    std::string_view out = result.view();
    if (out.size() > static_cast<size_t>(kMaxCount)) out = out.substr(0, static_cast<size_t>(kMaxCount));
    return RefString(out);
}

// Bit i is set when token i occurs in the list, ignoring case: list "read,write" and tokens
// "WRITE,exec" give 1. Empty tokens are dropped before counting, so in "a,,b" the token "b" owns
// bit 1.
uint64_t matchTokenMask(const char* listText, const char* tokenText, char separator) {
    if (isEmptyText(listText) || isEmptyText(tokenText) || separator == '\0') return 0;
    DynArray<RefString> list;
    DynArray<RefString> tokens;
    splitString(listText, separator, list, 0);
    splitString(tokenText, separator, tokens, 0);
    uint64_t mask = 0;
    for (int32_t i = 0; i < tokens.count(); ++i) {
        for (const RefString& entry : list) {
            if (strcasecmp(tokens[i].c_str(), entry.c_str()) == 0) {
                // Tokens past the 64th wrap around and share bits, so token 64 sets bit 0 as well;
                // the modulo also keeps the shift within the width of the type.
                mask |= uint64_t{1} << (i % 64);
                break;
            }
        }
    }
    return mask;
}

RefString joinFlagNames(uint64_t mask, std::span<const char* const> names, const char* separator) {
    // More than 64 names would shift by the full width of the mask, which is undefined, so they
    // give an empty result.
    if (separator == nullptr || mask == 0 || names.empty() || names.size() > 64) return RefString("");
    char local[1024];
    StringBuffer joined(local, sizeof local, 0);
    joined.setChunkSize(1024);
    bool first = true;
    for (size_t j = 0; j < names.size(); ++j) {
        if (!(mask & (uint64_t{1} << j))) continue;
        if (!first) joined.append(separator);
        // A null name adds nothing but still takes its separator. Mask 5 with the names "a", "b",
        // "c" and "|" gives "a|c"; mask bits beyond the last name are ignored.
        joined.append(names[j] ? names[j] : "");
        first = false;
    }
    return RefString(joined.view());
}

// ---------------------------------------------------------------- character tests and edits

bool testCharSet(const char* text, const CharSet& set, int32_t mode) {
    CharSet present;
    if (text != nullptr) {
        for (const char* p = text; *p; ++p) present.add(*p);
    }
    // Each mode compares two sets, so repeats in the text do not matter. For "aab" and the set {a,
    // c}, kContainsAny holds through "a", kContainsAll fails for want of "c", and kContainsOnly
    // fails because of "b". A null text counts as having no characters.
    switch (mode) {
        case kContainsAny: return (present & set) != CharSet();
        case kContainsAll: return (set - present) == CharSet();
        case kContainsNone: return (present & set) == CharSet();
        case kContainsOnly: return (present - set) == CharSet();
        default: return false;
    }
}

// `text` must not be null, as strpbrk reads it without a check.
bool holdsLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool containsChars(const char* text, const char* characters, int32_t mode) {
    // Empty input is answered here and does not reach testCharSet, which would decide some cases
    // differently: with no characters given, kContainsOnly is true here for any text, but an empty
    // set there accepts only an empty text.
    if (isEmptyText(text) || isEmptyText(characters)) return mode == kContainsNone || mode == kContainsOnly;
    return testCharSet(text, CharSet(std::string_view(characters)), mode);
}

// Returns the byte count of the sequence at the start of `text`, or 0 for empty text, a stray
// continuation byte or a sequence cut short. Bytes C3 A9 give 2. Just the marker bits are tested,
// not the value of the encoded character.
int32_t utf8SequenceLength(const char* text) {
    if (isEmptyText(text)) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    int32_t length;
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
    } else {
        return 0;
    }
    // The terminating NUL is not a continuation byte, so this stops there.
    for (int32_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
    }
    return length;
}

RefString escapeChar(const char* text, char c, char escape) {
    if (text == nullptr) return RefString("");
    // The NUL test has to come first: strchr finds the terminator when asked for NUL and would
    // report a match.
    if (c == '\0' || std::strchr(text, c) == nullptr) return RefString(text);
    StringBuffer escaped;
    for (const char* p = text; *p; ++p) {
        // An escape character already in the text is not doubled unless it is `c` itself. With `c`
        // a comma and "!" as the escape, "a,b" becomes "a!,b".
        if (*p == c) escaped.append(std::string_view(&escape, 1));
        escaped.append(std::string_view(p, 1));
    }
    return RefString(escaped.view());
}

int32_t unescapeChars(char* buffer, char escape, const CharSet& set) {
    if (buffer == nullptr) return -1;
    // An empty set means that an escape applies to whatever follows it. With "!" as the escape,
    // "a!,b!n" becomes "a,bn" then, but "a,b!n" when the set holds just the comma.
    const bool anyCharacter = set == CharSet();
    int32_t removed = 0;
    size_t read = 0;
    size_t write = 0;
    while (buffer[read] != '\0') {
        const char c = buffer[read];
        if (c == escape) {
            const char next = buffer[read + 1];
            if (anyCharacter) {
                ++removed;
                if (next == '\0') {
                    ++read;  // an escape at the end has nothing to keep
                    break;
                }
                buffer[write++] = next;
                // Passing over both bytes keeps the character just stored from being taken as an
                // escape itself, so two escapes in a row leave one.
                read += 2;
                continue;
            }
            if (next != '\0' && set.contains(next)) {
                ++removed;
                buffer[write++] = next;
                read += 2;
                continue;
            }
        }
        buffer[write++] = c;
        ++read;
    }
    buffer[write] = '\0';
    return removed;
}

int32_t removeChar(char* buffer, char c, int32_t maximum) {
    if (buffer == nullptr) return -1;
    if (c == '\0' || maximum == 0) return 0;
    int32_t removed = 0;
    size_t write = 0;
    for (size_t read = 0; buffer[read] != '\0'; ++read) {
        // A negative maximum removes all matches, while a positive one stops after that many from
        // the left: "a-b-c" with a maximum of 1 becomes "ab-c".
        if (buffer[read] == c && (maximum < 0 || removed < maximum)) {
            ++removed;
            continue;
        }
        buffer[write++] = buffer[read];
    }
    buffer[write] = '\0';
    return removed;
}

int32_t trimCharSet(char* buffer, const CharSet& set) {
    if (isEmptyText(buffer)) return 0;
    const size_t length = std::strlen(buffer);
    size_t start = 0;
    while (start < length && set.contains(buffer[start])) ++start;
    // The right end stops at `start`, so a text made up wholly of set characters becomes empty and
    // its characters are counted once.
    size_t end = length;
    while (end > start && set.contains(buffer[end - 1])) --end;
    // Source and target can overlap, hence memmove. For "  ab " the two bytes from index 2 move to
    // the front, and 5 - 2 = 3 is returned.
    if (start > 0) std::memmove(buffer, buffer + start, end - start);
    buffer[end - start] = '\0';
    const size_t removed = length - (end - start);
    return removed > static_cast<size_t>(kMaxCount) ? kMaxCount : static_cast<int32_t>(removed);
}

int32_t trimWhitespace(char* buffer) { return trimCharSet(buffer, whitespaceChars()); }

std::string_view trimSpan(std::string_view view, const CharSet& set) {
    size_t start = 0;
    while (start < view.size() && set.contains(view[start])) ++start;
    size_t end = view.size();
    while (end > start && set.contains(view[end - 1])) --end;
    if (end == start) return {};
    return view.substr(start, end - start);
}

// Drops the squeezed characters that follow `c`, or with `backwards` those that precede it, and
// returns how many went. Without `characters`, `c` itself is squeezed, so runs of it shrink to
// one: "a  b" with a space becomes "a b".
int32_t squeezeAfterChar(char* buffer, char c, const char* characters, int32_t backwards) {
    if (isEmptyText(buffer)) return -1;
    CharSet squeezed;
    if (characters != nullptr) {
        squeezed.add(std::string_view(characters));
    } else {
        squeezed.add(c);
    }
    const size_t length = std::strlen(buffer);
    size_t dropped = 0;
    if (backwards == 0) {
        size_t read = 0;
        size_t write = 0;
        while (read < length) {
            const char current = buffer[read++];
            buffer[write++] = current;
            if (c != '\0') {
                if (current != c) continue;
                while (read < length && squeezed.contains(buffer[read])) {
                    ++read;
                    ++dropped;
                }
            } else if (read < length && buffer[read] == current) {
                // With a NUL `c`, a doubled character starts the squeeze, which then takes the
                // set's characters too: with " " as the set, "aa b" becomes "ab", while "a b"
                // stays as it is.
                while (read < length && (buffer[read] == current || squeezed.contains(buffer[read]))) {
                    ++read;
                    ++dropped;
                }
            }
        }
        buffer[write] = '\0';
    } else {
        // Right to left: the kept text gathers at the end of the buffer and
        // moves to the start afterwards.
        size_t write = length;
        size_t read = length;
        while (read > 0) {
            const char current = buffer[--read];
            // `write` does not fall below `read`, so no unread byte is overwritten. With "/" as
            // `c` and a space squeezed, "a  /b" becomes "a/b".
            buffer[--write] = current;
            if (current != c) continue;
            while (read > 0 && squeezed.contains(buffer[read - 1])) {
                --read;
                ++dropped;
            }
        }
        std::memmove(buffer, buffer + write, length - write);
        buffer[length - write] = '\0';
    }
    return dropped > static_cast<size_t>(kMaxCount) ? kMaxCount : static_cast<int32_t>(dropped);
}

// ---------------------------------------------------------------- integer parsing

bool parseInt32(int32_t& out, const char* text) {
    if (isEmptyText(text)) return false;
    const char first = text[0];
    // strtoll would skip leading white space; this test refuses it. A sign with no digits passes
    // here but fails below, where `end` still equals `text`.
    if (!(first >= '0' && first <= '9') && first != '-' && first != '+') return false;
    // A successful call leaves errno as it was, so an old error would look like a failure of this
    // one.
    errno = 0;
    char* end = nullptr;
    // strtol reads into a long (64 bits here) and clamps at its range with
    // ERANGE, so nothing overflows; the int32 range is checked after.
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    // 2147483648 fits a long long and gets this far, but is one above the int32 maximum. `out`
    // keeps its value on each failure.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool parseUInt32(uint32_t& out, const char* text, int32_t base) {
    if (isEmptyText(text) || base < 0 || base > 36 || base == 1) return false;
    // Keeps out the signs and leading spaces that strtoull accepts. Above base 10 a number may
    // begin with a letter, as "ff" does in base 16, so the test does not apply. Base 0 lets the
    // prefix decide: "0x1f" gives 31 and "010" gives 8.
    if (base <= 10 && !(text[0] >= '0' && text[0] <= '9')) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, base);
    if (errno != 0 || end == text || *end != '\0') return false;
    if (value > UINT32_MAX) return false;
    out = static_cast<uint32_t>(value);
    return true;
}
