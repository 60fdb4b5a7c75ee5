// Attribute conversions shared by the dialog element parsers.
#include "installer/core/element_attributes.h"

#include <cstring>
#include <limits>

#include "foundation/text_utils.h"

namespace element_attributes {

namespace {

// Bytes outside A to Z pass unchanged, so the result does not depend on the locale and UTF-8
// sequences stay intact.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(const char* a, std::string_view b) {
    if (a == nullptr) return false;
    size_t i = 0;
    for (; i < b.size(); ++i) {
        // The terminator test comes first so that a shorter `a` is not read past its end.
        if (a[i] == '\0' || lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    // Rejects a longer `a`: "lefty" matches "left" for four characters but does not end there.
    return a[i] == '\0';
}

const char* nonEmptyText(const PXML& document, int32_t element) {
    const char* text = document.GetText(element);
    return (text != nullptr && text[0] != '\0') ? text : nullptr;
}

int32_t atoiValue(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // One sign is accepted; "+-5" then meets no digit and gives 0.
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    // One above the int32 maximum, so that "-2147483648" still comes out exactly.
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping after each digit keeps the next multiplication far inside int64. "99999999999"
        // stops at 2147483648 and gives 2147483647, or -2147483648 with a minus sign.
        if (value > kLimit) value = kLimit;
    }
    if (negative) return static_cast<int32_t>(-value);
    return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(value);
}

int32_t intAttribute(const PXML& document, int32_t element, std::string_view name, int32_t fallback) {
    const char* text = document.GetAttribute(element, name);
    // The fallback covers only a missing attribute; a present "abc" gives 0.
    return text == nullptr ? fallback : atoiValue(text);
}

int32_t idAttribute(const PXML& document, int32_t element, std::string_view name, int32_t fallback) {
    int32_t value = fallback;
    const char* text = document.GetAttribute(element, name);
    // Unlike intAttribute, malformed text gives the fallback too; the assignment overrides
    // whatever parseInt32 left in `value`.
    if (text != nullptr && !parseInt32(value, text)) value = fallback;
    return value;
}

int32_t fontSizeAttribute(const PXML& document, int32_t element, PConsole* console) {
    const char* text = document.GetAttribute(element, "FontSize");
    if (text == nullptr) return -1;
    int32_t value = -1;
    if (!parseInt32(value, text)) {
        if (console != nullptr)
            console->Print("WARNING: Failed parsing value of %s (integer expected, got: %s)", "FontSize", text);
        return -1;
    }
    return value;
}

int32_t fontWeightAttribute(const PXML& document, int32_t element) {
    const char* text = document.GetAttribute(element, "FontWeight");
    if (text == nullptr) return 0;
    if (std::strcmp(text, "Normal") == 0) return 1;
    if (std::strcmp(text, "Light") == 0) return 2;
    if (std::strcmp(text, "Bold") == 0) return 3;
    return 0;
}

int32_t alignAttribute(const PXML& document, int32_t element, bool horizontal, bool allowCenter) {
    const char* text = document.GetAttribute(element, horizontal ? "HAlign" : "VAlign");
    if (text == nullptr) return 0;
    // The axis selects the accepted words, so HAlign="top" matches nothing and gives 0, as a
    // missing attribute does.
    if (horizontal) {
        if (equalsIgnoringCase(text, "left")) return 20;
        if (equalsIgnoringCase(text, "right")) return 23;
    } else {
        if (equalsIgnoringCase(text, "top")) return 21;
        if (equalsIgnoringCase(text, "bottom")) return 24;
    }
    if (allowCenter && equalsIgnoringCase(text, "center")) return 22;
    return 0;
}

}  // namespace element_attributes
