// parseInteger: the conversion of an entered text to a 16-bit signed integer.
//
// The text is read as one number: leading blanks, then a radix form (&H hexadecimal, &O or &
// octal, taken as a 16-bit pattern) or a decimal number, in which blanks may stand anywhere;
// then one type mark (% & ! #) and blanks. Anything else left over rejects the text, whatever the
// number was. A decimal number is rounded to the nearest integer, a half to the even one, from
// the exact value as written; it must then fit 16 bits. The marks % and & fail with "Type
// mismatch" on a number that is not a 16-bit (%) or a whole (&) number as written.
#pragma once

#include <cstdint>
#include <string_view>

namespace viewpost::terminal {

enum class ParseOutcome {
  Value,          ///< the text is a number that fits
  Overflow,       ///< "Overflow"
  TypeMismatch,   ///< "Type mismatch"
  RedoFromStart,  ///< characters other than blanks follow the number
};

struct ParsedInteger {
  ParseOutcome outcome = ParseOutcome::Value;
  std::int16_t value = 0;

  friend constexpr bool operator==(const ParsedInteger&, const ParsedInteger&) = default;
};

ParsedInteger parseInteger(std::string_view text);

}  // namespace viewpost::terminal
