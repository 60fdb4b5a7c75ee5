// CharSet: a set of byte values (256 bits) and the predefined character
// classes that the string utilities, the string buffer's filtered append and
// the path checks test text against.
//
// A byte c (taken as unsigned) is a member when bit (c mod 32) of word
// (c / 32) is set. Sets are small values: pass and return them by copy.
// The class getters may be called from any thread; each class is built once.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

class CharSet {
public:
    constexpr CharSet() noexcept = default;
    // The set of every byte of `members`.
    constexpr explicit CharSet(std::string_view members) noexcept { add(members); }

    constexpr bool contains(unsigned char c) const noexcept { return (words_[c >> 5] >> (c & 31)) & 1u; }
    constexpr bool contains(char c) const noexcept { return contains(static_cast<unsigned char>(c)); }

    constexpr CharSet& add(unsigned char c) noexcept {
        words_[c >> 5] |= 1u << (c & 31);
        return *this;
    }
    constexpr CharSet& add(char c) noexcept { return add(static_cast<unsigned char>(c)); }
    constexpr CharSet& add(std::string_view members) noexcept {
        for (char c : members) add(c);
        return *this;
    }
    // Adds every byte from `first` to `last`, both included (nothing when first > last).
    constexpr CharSet& addRange(unsigned char first, unsigned char last) noexcept {
        for (unsigned c = first; c <= last; ++c) add(static_cast<unsigned char>(c));
        return *this;
    }
    constexpr CharSet& remove(unsigned char c) noexcept {
        words_[c >> 5] &= ~(1u << (c & 31));
        return *this;
    }
    constexpr CharSet& remove(char c) noexcept { return remove(static_cast<unsigned char>(c)); }

    // Union, intersection and difference.
    constexpr CharSet& operator|=(const CharSet& other) noexcept {
        for (size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
        return *this;
    }
    constexpr CharSet& operator&=(const CharSet& other) noexcept {
        for (size_t i = 0; i < words_.size(); ++i) words_[i] &= other.words_[i];
        return *this;
    }
    constexpr CharSet& operator-=(const CharSet& other) noexcept {
        for (size_t i = 0; i < words_.size(); ++i) words_[i] &= ~other.words_[i];
        return *this;
    }
    friend constexpr CharSet operator|(CharSet a, const CharSet& b) noexcept { return a |= b; }
    friend constexpr CharSet operator&(CharSet a, const CharSet& b) noexcept { return a &= b; }
    friend constexpr CharSet operator-(CharSet a, const CharSet& b) noexcept { return a -= b; }
    // The set of every byte that is not a member.
    constexpr CharSet operator~() const noexcept {
        CharSet result;
        for (size_t i = 0; i < words_.size(); ++i) result.words_[i] = ~words_[i];
        return result;
    }
    friend constexpr bool operator==(const CharSet&, const CharSet&) noexcept = default;

    // Number of members.
    int count() const noexcept;
    // The eight 32-bit words of the set, lowest byte values first.
    constexpr const std::array<uint32_t, 8>& words() const noexcept { return words_; }

private:
    std::array<uint32_t, 8> words_{};
};

// Predefined classes.
CharSet whitespaceChars();    // 9-13 and blank
CharSet digitChars();         // '0'-'9'
CharSet upperCaseChars();     // 'A'-'Z'
CharSet lowerCaseChars();     // 'a'-'z'
CharSet letterChars();        // upper and lower case letters
CharSet alphanumericChars();  // letters and digits
CharSet printableChars();     // 32-126
CharSet textChars();          // printable and 128-255 (bytes of UTF-8 sequences)
CharSet fileNameChars();      // text characters without '/'
CharSet pathChars();          // file-name characters and '/': a path without control characters
