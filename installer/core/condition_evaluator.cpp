// The condition evaluator: a recursive-descent reader over the expanded text.
#include "installer/core/condition_evaluator.h"

#include <cstring>
#include <strings.h>

namespace {

// Answers '\0' past the end, so callers can look one character ahead without a bounds check. A NUL
// inside the text reads the same as the end.
inline char at(std::string_view text, size_t position) noexcept {
    return position < text.size() ? text[position] : '\0';
}

inline void skipBlanks(std::string_view text, size_t& position) noexcept {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
}

inline bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The -1 for any other character, the '\0' of at() included, is what ends the hexadecimal loop in
// operand.
inline int32_t hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Declared early because the readers call each other in a ring: conditionText calls term, term
// calls operand, and operand calls conditionText for a parenthesis.
int32_t conditionText(std::string_view text, size_t& position, int32_t depth);

// Leaves `position` behind what it used. A null `buffer` is allowed: the characters are then
// counted against `size` but not stored.
int32_t operand(std::string_view text, size_t& position, char* buffer, int32_t size, int32_t depth) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    skipBlanks(text, position);
    const char c = at(text, position);
    if (c == '\'') {
        ++position;
        int32_t copied = 0;
        while (position < text.size() && text[position] != '\'' && copied < size - 1) {
            if (buffer != nullptr) buffer[copied] = text[position];
            ++copied;
            ++position;
        }
        if (buffer != nullptr && size > 0) buffer[copied] = '\0';
        // The closing quote is optional at the end of the text: 'abc reads like 'abc'.
        if (at(text, position) == '\'') ++position;
        return kConditionTextMarker;
    }
    if (c == '(') {
        // Each level holds two 1024-byte buffers in term. Depths 0 to 64 make 65 levels, about 130
        // KB of buffers at most; raising the limit raises the stack need with it.
        if (depth >= kConditionMaxNesting) return kConditionError;
        ++position;
        const int32_t value = conditionText(text, position, depth + 1);
        if (at(text, position) == ')') ++position;
        return value;
    }
    // A sign, a bare word and the end of the text all land here, so "-5" is an error.
    if (!isDigit(c)) return kConditionError;

    // "0x" without digits gives 0.
    if (c == '0' && (at(text, position + 1) == 'x' || at(text, position + 1) == 'X')) {
        position += 2;
        uint64_t value = 0;
        int32_t used = 0;
        for (int32_t digit; (digit = hexDigitValue(at(text, position))) >= 0; ++position) {
            // Digits after the eighth are consumed but not added: 0x123456789 gives 0x12345678,
            // and `position` still ends behind the 9.
            if (used < 8) {
                value = value * 16 + static_cast<uint64_t>(digit);
                ++used;
            }
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    // A leading 0 reads the following digits in base 8, 8 and 9 included.
    const uint32_t base = c == '0' ? 8u : 10u;
    // Unsigned, so overflow wraps in a defined way: 4294967295 becomes -1 after the cast, which
    // callers take as an error.
    uint32_t value = 0;
    if (c == '0') ++position;
    for (; isDigit(at(text, position)); ++position) {
        value = value * base + static_cast<uint32_t>(at(text, position) - '0');
    }
    return static_cast<int32_t>(value);
}

int32_t term(std::string_view text, size_t& position, int32_t depth) {
    char left[kConditionOperandBufferSize];
    char right[kConditionOperandBufferSize];
    const int32_t leftValue = operand(text, position, left, sizeof left, depth);
    if (leftValue == kConditionError) return kConditionError;

    skipBlanks(text, position);
    enum class Op { Equal, NotEqual, Like, NotLike, Less, LessEqual, Greater, GreaterEqual } op;
    const char c = at(text, position);
    const char next = at(text, position + 1);
    size_t length = 2;
    // The two-character operators are tried first; otherwise "<=" would leave its "=" for the
    // right operand, which would fail. A single "=" is an error.
    switch (c) {
        case '!':
            if (next == '=') op = Op::NotEqual;
            else if (next == '~') op = Op::NotLike;
            else return kConditionError;
            break;
        case '=':
            if (next == '=') op = Op::Equal;
            else if (next == '~') op = Op::Like;
            else return kConditionError;
            break;
        case '<':
            if (next == '=') op = Op::LessEqual;
            else op = Op::Less, length = 1;
            break;
        case '>':
            if (next == '=') op = Op::GreaterEqual;
            else op = Op::Greater, length = 1;
            break;
        default:
            // No operator follows, so the value stands alone and `position` stays put. A lone
            // quoted text gives -2, which conditionText counts as true because it is not 0.
            return leftValue;
    }
    position += length;

    const int32_t rightValue = operand(text, position, right, sizeof right, depth);
    if (rightValue == kConditionError) return kConditionError;

    const bool leftIsText = leftValue == kConditionTextMarker;
    const bool rightIsText = rightValue == kConditionTextMarker;
    int32_t comparison;
    if (op == Op::Like || op == Op::NotLike) {
        if (!leftIsText || !rightIsText) return kConditionError;
        comparison = ::strcasecmp(left, right);
    } else if (leftIsText) {
        // The sides are not symmetric: 'a' == 5 is an error, while 5 == 'a' computes 5 - (-2) = 7
        // and gives 0.
        if (!rightIsText) return kConditionError;
        comparison = std::strcmp(left, right);
    } else {
        // A text on the right counts as its marker value; the difference
        // wraps in 32 bits.
        comparison = static_cast<int32_t>(static_cast<uint32_t>(leftValue) - static_cast<uint32_t>(rightValue));
    }

    // Just the sign of `comparison` matters. Texts are ordered by character, not by number, so
    // '10' < '9' gives 1.
    switch (op) {
        case Op::Equal:
        case Op::Like: return comparison == 0 ? 1 : 0;
        case Op::NotEqual:
        case Op::NotLike: return comparison != 0 ? 1 : 0;
        case Op::Less: return comparison < 0 ? 1 : 0;
        case Op::LessEqual: return comparison <= 0 ? 1 : 0;
        case Op::Greater: return comparison > 0 ? 1 : 0;
        case Op::GreaterEqual: return comparison >= 0 ? 1 : 0;
    }
    return kConditionError;
}

// `value` holds the term read last and is folded into `group` at the top of the inner loop. For
// "1,0;1" the first group becomes false, the second true, and the result is 1.
int32_t conditionText(std::string_view text, size_t& position, int32_t depth) {
    int32_t value = term(text, position, depth);
    if (value == kConditionError) return kConditionError;
    bool condition = false;
    for (;;) {
        bool group = true;
        for (;;) {
            skipBlanks(text, position);
            group = group && value != 0;
            if (at(text, position) != ',') break;
            ++position;
            value = term(text, position, depth);
            if (value == kConditionError) return kConditionError;
        }
        condition = condition || group;
        skipBlanks(text, position);
        // Stops without consuming the character, so that operand can find the ")" of a nested
        // condition here.
        if (at(text, position) != ';') return condition ? 1 : 0;
        ++position;
        // A separator demands a further term: "1;" and "1," both give -1.
        value = term(text, position, depth);
        if (value == kConditionError) return kConditionError;
    }
}

}  // namespace

// Starts at depth 0; nested parentheses count up from here.
int32_t evaluateConditionText(std::string_view text, size_t& position) { return conditionText(text, position, 0); }

int32_t evaluateConditionTerm(std::string_view text, size_t& position) { return term(text, position, 0); }

int32_t parseConditionOperand(std::string_view text, size_t& position, char* buffer, int32_t size) {
    return operand(text, position, buffer, size, 0);
}
