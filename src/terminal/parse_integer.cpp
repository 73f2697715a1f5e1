#include "terminal/parse_integer.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace viewpost::terminal {
namespace {

constexpr std::int64_t kLeast = -32768;
constexpr std::int64_t kGreatest = 32767;
constexpr std::int64_t kLargestPattern = 65535;
// Beyond any 16-bit value; a number this large or larger stops being counted.
constexpr std::int64_t kFarOutOfRange = 1000000;

// The number as written, before its value is formed.
struct WrittenNumber {
  bool radix = false;
  std::int64_t radixValue = 0;  // at most kLargestPattern + 1
  bool negative = false;
  std::string digits;      // the mantissa's digits, without the point
  int fractionDigits = 0;  // how many of them stand after the point
  bool hasPoint = false;
  bool hasExponent = false;
  std::int64_t exponent = 0;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

char at(std::string_view text, std::size_t index) {
  return index < text.size() ? text[index] : '\0';
}

int digitValue(char c, int base) {
  int value = 16;
  if (isDigit(c))
    value = c - '0';
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  return value < base ? value : -1;
}

// The radix form: "&H" hexadecimal, "&O" octal, or "&" and the first octal digit.
WrittenNumber readRadixNumber(std::string_view text, std::size_t& i) {
  WrittenNumber number;
  number.radix = true;
  ++i;
  int base = 8;
  if (at(text, i) == 'H' || at(text, i) == 'h') {
    base = 16;
    ++i;
  } else if (at(text, i) == 'O' || at(text, i) == 'o') {
    ++i;
  }
  for (int digit; (digit = digitValue(at(text, i), base)) >= 0; ++i)
    number.radixValue = std::min(number.radixValue * base + digit, kLargestPattern + 1);
  return number;
}

// Blanks, tabs, carriage returns and line feeds count for nothing inside a decimal number.
void skipInside(std::string_view text, std::size_t& i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
}

// The decimal form: sign, digits with at most one point, and an exponent.
WrittenNumber readDecimalNumber(std::string_view text, std::size_t& i) {
  WrittenNumber number;
  skipInside(text, i);
  if (at(text, i) == '+' || at(text, i) == '-') {
    number.negative = at(text, i) == '-';
    ++i;
  }
  for (;; ++i) {
    skipInside(text, i);
    const char c = at(text, i);
    if (isDigit(c)) {
      number.digits += c;
      if (number.hasPoint)
        ++number.fractionDigits;
    } else if (c == '.' && !number.hasPoint) {
      number.hasPoint = true;
    } else {
      break;
    }
  }
  const char e = at(text, i);
  if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    number.hasExponent = true;
    ++i;
    skipInside(text, i);
    bool negativeExponent = false;
    if (at(text, i) == '+' || at(text, i) == '-') {
      negativeExponent = at(text, i) == '-';
      ++i;
    }
    for (;; ++i) {
      skipInside(text, i);
      if (!isDigit(at(text, i)))
        break;
      number.exponent = std::min<std::int64_t>(number.exponent * 10 + (text[i] - '0'), 100000);
    }
    if (negativeExponent)
      number.exponent = -number.exponent;
  }
  return number;
}

// The magnitude of digits times ten to the scale, rounded to the nearest integer with a half to
// the even one; kFarOutOfRange when it is that large or larger.
std::int64_t roundedMagnitude(std::string digits, std::int64_t scale) {
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty())
    return 0;
  const auto count = static_cast<std::int64_t>(digits.size());
  if (scale >= 0) {
    if (count + scale > 6)
      return kFarOutOfRange;
    std::int64_t value = std::stoll(digits);
    for (std::int64_t k = 0; k < scale; ++k)
      value *= 10;
    return value;
  }
  const std::int64_t integerDigits = count + scale;  // may be 0 or less
  if (integerDigits > 6)
    return kFarOutOfRange;
  std::int64_t value = integerDigits > 0 ? std::stoll(digits.substr(0, integerDigits)) : 0;
  // The fraction: the digits after the integer part, behind -integerDigits zeros when that is
  // positive.
  const std::string fraction =
      integerDigits >= 0 ? digits.substr(static_cast<std::size_t>(integerDigits)) : std::string();
  if (integerDigits < 0)
    return value;  // below a tenth
  const char first = fraction.empty() ? '0' : fraction[0];
  const bool moreAfterFirst = fraction.find_first_not_of('0', 1) != std::string::npos;
  if (first > '5' || (first == '5' && moreAfterFirst) || (first == '5' && value % 2 != 0))
    ++value;
  return value;
}

// The value of the number read, as its type mark allows it.
ParsedInteger valueOf(const WrittenNumber& number, char mark) {
  if (number.radix) {
    if (number.radixValue > kLargestPattern)
      return {ParseOutcome::Overflow, 0};
    const auto pattern = static_cast<std::uint16_t>(number.radixValue);
    return {ParseOutcome::Value, static_cast<std::int16_t>(pattern)};
  }
  const bool digitsOnly = !number.hasPoint && !number.hasExponent;
  const std::int64_t magnitude =
      roundedMagnitude(number.digits, number.exponent - number.fractionDigits);
  const std::int64_t value = number.negative ? -magnitude : magnitude;
  const bool fits = value >= kLeast && value <= kGreatest;
  if (mark == '%' && (!digitsOnly || !fits))
    return {ParseOutcome::TypeMismatch, 0};
  if (mark == '&' && !digitsOnly)
    return {ParseOutcome::TypeMismatch, 0};
  if (!fits)
    return {ParseOutcome::Overflow, 0};
  return {ParseOutcome::Value, static_cast<std::int16_t>(value)};
}

bool isTypeMark(char c) {
  return c == '%' || c == '&' || c == '!' || c == '#';
}

}  // namespace

ParsedInteger parseInteger(std::string_view text) {
  std::size_t i = 0;
  // Blanks, tabs and line feeds at the start are skipped.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
    ++i;
  // The radix form or the decimal form.
  const WrittenNumber number =
      at(text, i) == '&' ? readRadixNumber(text, i) : readDecimalNumber(text, i);
  // One type mark.
  char mark = '\0';
  if (isTypeMark(at(text, i)))
    mark = text[i++];
  // Blanks after the number; anything else rejects the text.
  while (at(text, i) == ' ')
    ++i;
  if (i < text.size())
    return {ParseOutcome::RedoFromStart, 0};
  // The value.
  return valueOf(number, mark);
}

}  // namespace viewpost::terminal
