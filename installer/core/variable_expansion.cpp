// Variable references: the bracket form ("[name]" and its query, substring
// and alias variants), the dollar form of recalculated expressions, and the
// condition entry point that expands before it evaluates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/text_utils.h"
#include "installer/core/condition_evaluator.h"
#include "installer/core/variable_manager.h"
#include "installer/core/variable_manager_internal.h"

using variable_detail::copyOut;

namespace {

// Replaces variable references in text with values from the store and cuts substrings out of
// values. The bracket and dollar forms fail differently: brackets can measure, cut to the buffer
// and leave an unknown name standing, while the dollar form gives up on an unknown name or a
// result that does not fit. Both resolve names through lookupInto, which hands a name with a colon
// back to getSubstring here. Conditions are expanded into a buffer shared by the store and
// evaluated there, so the store's mutex stays held throughout.
bool isLetterOrDigit(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A '[' followed by one of these starts a reference.
bool startsReference(char c) noexcept { return isLetterOrDigit(c) || c == '_' || c == '$' || c == '/' || c == '?'; }

// '$' counts as a name character, so "$A$B" is one reference to the name "A$B" and not two
// references.
bool isDollarNameChar(char c) noexcept { return isLetterOrDigit(c) || c == '_' || c == '$'; }

// A whole decimal int32 (optional sign), as parseInt32 reads it.
bool parseWholeInt32(std::string_view text, int32_t& out) {
    // parseInt32 needs a terminated string and a view has no terminator, so up to 31 characters
    // are copied to the stack.
    char small[32];
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
        return parseInt32(out, small);
    }
    const std::string copy(text);  // only for very long modifiers
    return parseInt32(out, copy.c_str());
}

}  // namespace

// ---------------------------------------------------------------- bracket form

int32_t VariableManager::expandVariables(const char* text, char* out, int32_t size, bool emptyOnUndefined) {
    // Without a buffer the method only measures: it walks the text and looks up the names in the
    // same way but writes nothing.
    const bool hasOut = out != nullptr && size > 0;
    if (hasOut) out[0] = '\0';
    if (text == nullptr || text[0] == '\0') return 0;

    // Held across the whole text so that one expansion sees one state of the
    // store (each lookup takes the recursive mutex again).
    std::lock_guard lock(mutex_);
    const size_t length = std::strlen(text);
    int64_t n = 0;  // characters the whole result needs so far
    char name[kVariableNameMax + 1];
    char value[kVariableValueBufferSize];

    for (size_t i = 0; i < length;) {
        const char c = text[i];
        if (c != '[' || (i + 1 < length && !startsReference(text[i + 1]))) {
            // A literal may land on the last byte, where the closing terminator later replaces it.
            // The count goes on beyond the buffer, because the return value must tell the full
            // size needed.
            if (hasOut && n < size) out[n] = c;
            ++n;
            ++i;
            continue;
        }

        // The name runs to the first ']' (or the end); it is not scanned for
        // nested references.
        const size_t start = i + 1;
        const char* close = static_cast<const char*>(std::memchr(text + start, ']', length - start));
        const size_t end = close != nullptr ? static_cast<size_t>(close - text) : length;
        const size_t nameLength = end - start;
        // A longer name is cut and looked up in its cut form, which matches how tableKey cuts the
        // names it stores.
        const size_t kept = std::min(nameLength, static_cast<size_t>(kVariableNameMax));
        std::memcpy(name, text + start, kept);
        name[kept] = '\0';
        if (nameLength > kept && console_ != nullptr) {
            console_->Print("WARNING: Variable [%s] is too long in the expression \"%s\"", name, text);
        }

        value[0] = '\0';
        LookupTarget target{value, sizeof value};
        if (lookupInto(name, target) == VariableLookupResult::NotFound) {
            // The reference is put back as text, so an undefined "[X]" stays visible as "[X]" in
            // the result, and its characters count towards the size.
            std::snprintf(value, sizeof value, "[%s]", name);
            if (console_ != nullptr) {
                console_->Print("WARNING: Variable [%s] is not initialized in the expression: \"%s\"", name, text);
            }
            // In this mode one undefined name discards the whole result, including the parts
            // already expanded. The 0 returned differs from a successful result, which is at least
            // 1.
            if (emptyOnUndefined) {
                if (hasOut) out[0] = '\0';
                return 0;
            }
        }
        value[sizeof value - 1] = '\0';

        const size_t valueLength = std::strlen(value);
        if (hasOut && n < size - 1) {
            const size_t room = static_cast<size_t>(size - 1 - n);
            const size_t copied = std::min(valueLength, room);
            std::memcpy(out + n, value, copied);
            out[n + static_cast<int64_t>(copied)] = '\0';
        }
        n += static_cast<int64_t>(valueLength);
        // A reference without ']' has taken the rest of the text as its name, so the scan ends
        // here.
        i = end < length ? end + 1 : length;
    }

    if (hasOut) out[n < size ? n : size - 1] = '\0';
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // The result counts the terminator: "a[X]" with X = "bc" returns 4. A caller finds out that
    // its text was cut by comparing the result with `size`. The sum is capped so that it fits an
    // int32.
    return static_cast<int32_t>(std::min(n + 1, kMax));
}

int32_t VariableManager::expandToString(const char* text, RefString& out, bool emptyOnUndefined) {
    // Both passes under one lock, so the measured size fits the second pass
    // (unless the callback answers differently from one call to the next,
    // which only cuts the text).
    std::lock_guard lock(mutex_);
    const int32_t needed = expandVariables(text, nullptr, 0, emptyOnUndefined);
    // Empty text, or an undefined name with emptyOnUndefined set, leaves `out` as it was.
    if (needed == 0) return 0;
    // `needed` includes the terminator and the string length does not, hence the difference of one
    // between this call and the second pass.
    out.resizeBuffer(needed - 1, false);
    char* data = out.mutableData();
    if (data == nullptr) return 0;
    const int32_t result = expandVariables(text, data, needed, emptyOnUndefined);
    out.setLength(-1);
    return result;
}

// ---------------------------------------------------------------- dollar form

bool VariableManager::expandDollarReferences(const char* text, char* out, int32_t size) {
    if (text == nullptr || out == nullptr || size <= 0) return false;
    if (text[0] == '\0') {
        out[0] = '\0';
        return true;
    }
    std::lock_guard lock(mutex_);
    const size_t length = std::strlen(text);
    int64_t n = 0;
    char name[kVariableNameMax + 1];
    char value[kDollarValueBufferSize];
    for (size_t i = 0; i < length;) {
        const char c = text[i];
        if (c != '$') {
            if (n >= size) return false;
            out[n++] = c;
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < length && isDollarNameChar(text[end])) ++end;
        const size_t nameLength = end - i - 1;
        // An over-long name is refused here and not cut as in the bracket form, so the expression
        // fails as a whole.
        if (nameLength > static_cast<size_t>(kVariableNameMax)) return false;
        // The leading '$' is dropped, so "$X" looks up the variable X. "$$PATH" yields the name
        // "$PATH", which lookupInto reads from the environment.
        std::memcpy(name, text + i + 1, nameLength);
        name[nameLength] = '\0';

        value[0] = '\0';
        LookupTarget target{value, sizeof value};
        // From here on `out` may hold a partial text without a terminator, so callers may read it
        // only after a true result.
        if (lookupInto(name, target) == VariableLookupResult::NotFound) return false;
        value[sizeof value - 1] = '\0';
        const size_t valueLength = std::strlen(value);
        // The comparison keeps one byte for the terminator: with size 4 and n = 0, a value of
        // three characters fits and one of four is refused.
        if (n + static_cast<int64_t>(valueLength) >= size) return false;
        std::memcpy(out + n, value, valueLength);
        n += static_cast<int64_t>(valueLength);
        i = end;
    }
    if (n >= size) return false;
    out[n] = '\0';
    return true;
}

// ---------------------------------------------------------------- substrings

VariableLookupResult VariableManager::getSubstring(const char* reference, char* out, int32_t size,
                                                   VariableRecord* record) {
    if (reference == nullptr) return VariableLookupResult::NotFound;
    const std::string_view whole(reference);
    const size_t colon = whole.find(':');
    const std::string_view namePart = whole.substr(0, colon);
    const std::string_view modifiers = colon == std::string_view::npos ? std::string_view() : whole.substr(colon + 1);
    if (namePart.empty()) return VariableLookupResult::NotFound;

    char name[kVariableNameMax + 1];
    // The name passed on has lost its modifiers and holds no colon, so lookupInto cannot send it
    // back here.
    copyOut(name, sizeof name, namePart);
    std::lock_guard lock(mutex_);
    LookupTarget target{out, size, record};
    const VariableLookupResult result = lookupInto(name, target);
    // Without a usable buffer there is nothing to cut, and the lookup's own result is the answer.
    // A record handed in by the caller describes the whole variable, whatever the modifiers say.
    if (out == nullptr || size <= 0 || result == VariableLookupResult::NotFound || modifiers.empty()) return result;

    // The value now in the buffer, terminated within it.
    const size_t valueLength = strnlen(out, static_cast<size_t>(size - 1));
    out[valueLength] = '\0';
    const std::string_view value(out, valueLength);
    const int64_t length = static_cast<int64_t>(valueLength);

    const size_t secondColon = modifiers.find(':');
    const std::string_view startText = modifiers.substr(0, secondColon);
    const bool hasLength = secondColon != std::string_view::npos;
    const std::string_view lengthText = hasLength ? modifiers.substr(secondColon + 1) : std::string_view();

    int64_t start = 0;
    int32_t number = 0;
    if (startText.empty()) {
        start = 0;
    } else if (startText[0] == '#') {
        // "#text" starts just behind the first occurrence of the text, or at the beginning when it
        // does not occur. With N = "v=12;x", "N:#=:#;" starts at 2, behind the '=', ends at 4,
        // before the ';', and gives "12".
        const std::string_view needle = startText.substr(1);
        const size_t found = value.find(needle);
        start = found == std::string_view::npos ? 0 : static_cast<int64_t>(found + needle.size());
    } else if (parseWholeInt32(startText, number)) {
        // A negative start selects from the beginning.
        start = std::clamp<int64_t>(number, 0, length);
    } else {
        if (console_ != nullptr) {
            console_->Print("WARNING: Invalid modifier used for substring of a variable: [%s]", reference);
        }
        start = 0;
    }

    int64_t end = length;
    if (!lengthText.empty()) {
        if (lengthText[0] == '#') {
            // The end marker is searched from the start position, so an earlier occurrence does
            // not count. If there is none, the substring runs to the end of the value.
            const size_t found = value.find(lengthText.substr(1), static_cast<size_t>(start));
            end = found == std::string_view::npos ? length : static_cast<int64_t>(found);
        } else if (parseWholeInt32(lengthText, number)) {
            // A number is a length and not an end position: "abcdef" with ":2:3" covers positions
            // 2 to 4 and gives "cde". The sum is taken in 64 bits, so a huge length cannot
            // overflow.
            end = std::min(start + number, length);
        } else {
            if (console_ != nullptr) {
                console_->Print("WARNING: Invalid modifier used for length of a substring of variable: [%s]",
                                reference);
            }
            end = length;
        }
    }

    // Reached by a start at the end of the value and by a zero or negative length; the substring
    // is then empty, though the variable still counts as found.
    if (end <= start) {
        out[0] = '\0';
    } else {
        // Source and target lie in the same buffer and may overlap, which memcpy does not allow.
        std::memmove(out, out + start, static_cast<size_t>(end - start));
        out[end - start] = '\0';
    }
    return result;
}

// ---------------------------------------------------------------- conditions

int32_t VariableManager::evaluateCondition(const char* condition) {
    // A missing or empty condition holds.
    if (condition == nullptr || condition[0] == '\0') return 1;
    // The buffer is shared by every evaluation on this store: the mutex is
    // held from the expansion to the end of the evaluation.
    std::lock_guard lock(mutex_);
    int32_t capacity = conditionBuffer_.count();
    // The first pass writes and measures at once, so a second one is needed only when the buffer
    // was too small. Undefined names stay in the text in brackets for the evaluator to deal with.
    int32_t needed = expandVariables(condition, conditionBuffer_.data(), capacity, false);
    if (needed > capacity) {
        // Rounds up to a whole number of steps so that slightly longer conditions do not each
        // cause a resize. If the step were 1024, a need of 1500 would grow the buffer to 2048.
        const int64_t grown = (static_cast<int64_t>(needed) + kConditionBufferStep - 1) / kConditionBufferStep *
                              kConditionBufferStep;
        conditionBuffer_.resize(static_cast<int32_t>(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max())),
                                true);
        capacity = conditionBuffer_.count();
        // A callback that answers longer the second time only cuts the text.
        needed = expandVariables(condition, conditionBuffer_.data(), capacity, false);
    }
    const char* expanded = conditionBuffer_.data();
    const std::string_view text(expanded, strnlen(expanded, static_cast<size_t>(capacity)));
    size_t position = 0;
    const int32_t result = evaluateConditionText(text, position);
    // The warning quotes the condition as it was written, before expansion; the error code still
    // goes back to the caller.
    if (result == kConditionError && console_ != nullptr) {
        console_->Print("WARNING: Encountered errors in condition: \"%s\"", condition);
    }
    return result;
}
