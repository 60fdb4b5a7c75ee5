/*
 * Counts the members of a set and builds the predefined byte classes, the wider ones derived from
 * the narrower so that a change to one carries over to those built on it.
 */
#include "foundation/charset.h"

#include <bit>

int CharSet::count() const noexcept {
    int total = 0;
    for (uint32_t word : words_) total += std::popcount(word);
    return total;
}

// Each class is a function-local static: built once, on first use, with the
// thread-safe initialisation of statics; the getters hand out copies.

CharSet whitespaceChars() {
    // 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    static const CharSet set = CharSet().addRange(9, 13).add(' ');
    return set;
}

CharSet digitChars() {
    static const CharSet set = CharSet().addRange('0', '9');
    return set;
}

CharSet upperCaseChars() {
    static const CharSet set = CharSet().addRange('A', 'Z');
    return set;
}

CharSet lowerCaseChars() {
    static const CharSet set = CharSet().addRange('a', 'z');
    return set;
}

CharSet letterChars() {
    static const CharSet set = upperCaseChars() | lowerCaseChars();
    return set;
}

CharSet alphanumericChars() {
    static const CharSet set = letterChars() | digitChars();
    return set;
}

CharSet printableChars() {
    static const CharSet set = CharSet().addRange(32, 126);
    return set;
}

CharSet textChars() {
    // Byte 127, the delete control character, falls between the two ranges and stays out.
    static const CharSet set = printableChars() | CharSet().addRange(128, 255);
    return set;
}

CharSet fileNameChars() {
    static const CharSet set = CharSet(textChars()).remove('/');
    return set;
}

CharSet pathChars() {
    // Putting '/' back makes this class equal to textChars.
    static const CharSet set = CharSet(fileNameChars()).add('/');
    return set;
}
