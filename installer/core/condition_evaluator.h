// The condition language of the installation description, read after the
// variable references of a condition were expanded
// (VariableManager::evaluateCondition does both).
//
//   condition := group { ";" group }          ";" is or
//   group     := term { "," term }            "," is and, binds tighter
//   term      := operand [ operator operand ]
//   operand   := 'quoted text' | "(" condition [")"] | number
//   operator  := == != =~ !~ < <= > >=
//
// Blanks are the space and the tab only; any other character after a
// complete condition (a line break included) ends it, and what follows is
// ignored. Values are int32: a comparison gives 1 or 0, a number its value,
// a quoted text the marker -2 (its characters held beside it), a
// parenthesised condition its result; -1 is the error marker and stops the
// evaluation. So a number whose value is -1 is an error and one whose value
// is -2 compares as the empty text. Numbers: decimal (32-bit wrap), "0"
// followed by digits read in base 8 with the digits 8 and 9 counted as
// themselves ("019" is 17), "0x" with up to eight used hexadecimal digits
// (further ones are read and ignored). There is no sign. Every term is read
// and evaluated: no short-circuit, so a malformed term after a decisive one
// still gives -1. These rules are the description language that stored
// descriptions rely on; they are kept as they are.
//
// The functions work on a view of the expanded text and never read past its
// end; the position is an index into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The value of a quoted-text operand.
constexpr int32_t kConditionTextMarker = -2;
// The error value.
constexpr int32_t kConditionError = -1;
// Bytes of each operand's text buffer; a quoted text keeps at most 1023
// characters.
constexpr int32_t kConditionOperandBufferSize = 1024;
// Parentheses nested deeper than this make the condition invalid (-1), so a
// hostile description cannot exhaust the stack of the thread evaluating it.
constexpr int32_t kConditionMaxNesting = 64;

// Evaluates a whole condition from `position`: 1, 0, or -1 for an error. The
// position is left on the first character that no term used.
int32_t evaluateConditionText(std::string_view text, size_t& position);

// One term: the left operand's value alone, or 1/0 for a comparison, or -1.
int32_t evaluateConditionTerm(std::string_view text, size_t& position);

// One operand: its value, -2 for a quoted text (at most size - 1 characters
// of it in `buffer`, terminated), -1 for an error. For a number or a
// parenthesised condition the buffer holds "".
int32_t parseConditionOperand(std::string_view text, size_t& position, char* buffer, int32_t size);
