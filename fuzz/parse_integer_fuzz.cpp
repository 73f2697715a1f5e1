// The number conversion of the operator terminal on arbitrary and on generated texts.
//
// The first input byte picks the text: the other bytes as they are, a decimal number, or a
// radix form. Decimal numbers and radix forms are built from the input with what the rules fix
// (sign, digits, point, exponent, type mark, blanks inside the number), and their outcome is
// worked out here exactly, by integer arithmetic, and compared. Every text, whichever way it was
// made, must keep its outcome with blanks, tabs and line feeds in front and blanks behind; must
// be rejected once a character that belongs to no number follows it, or when it holds one
// anywhere; and a value it gives must read back the same from its decimal and hexadecimal form.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "terminal/parse_integer.h"

namespace viewpost::terminal {
namespace {

using fuzz::check;

constexpr std::string_view kNumberCharacters = "0123456789+-.EeDd&HhOoABCDEFabcdef%!# \t\r\n";
constexpr std::string_view kBlanksInside = " \t\r\n";  // ignored anywhere inside a decimal number
constexpr std::string_view kLeadingBlanks = " \t\n";   // skipped before the number

bool validOutcome(ParseOutcome outcome) {
  switch (outcome) {
    case ParseOutcome::Value:
    case ParseOutcome::Overflow:
    case ParseOutcome::TypeMismatch:
    case ParseOutcome::RedoFromStart:
      return true;
  }
  return false;
}

std::string hexOf(std::uint16_t pattern) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kHexDigits[pattern % 16]);
    pattern /= 16;
  } while (pattern != 0);
  return text;
}

// What holds for every text.
void checkAnyText(const std::string& text, std::uint8_t variation) {
  const ParsedInteger parsed = parseInteger(text);
  check(validOutcome(parsed.outcome), "the outcome is one of the four");

  std::string leading;
  for (unsigned i = 0; i < variation % 4 + 1; ++i)
    leading += kLeadingBlanks[(variation / 4 + i) % kLeadingBlanks.size()];
  check(parseInteger(leading + text) == parsed,
        "blanks, tabs and line feeds in front change nothing");
  check(parseInteger(text + "   ") == parsed, "blanks behind change nothing");
  check(parseInteger(text + "x").outcome == ParseOutcome::RedoFromStart,
        "a character after the number is rejected, whatever the number was");
  if (text.find_first_not_of(kNumberCharacters) != std::string::npos)
    check(parsed.outcome == ParseOutcome::RedoFromStart,
          "a text with a character no number holds is rejected");

  if (parsed.outcome == ParseOutcome::Value) {
    check(parseInteger(std::to_string(parsed.value)) == parsed, "a value reads back in decimal");
    check(parseInteger("&H" + hexOf(static_cast<std::uint16_t>(parsed.value))) == parsed,
          "a value reads back as its 16-bit pattern");
  }
}

struct Expected {
  ParsedInteger result;
  /// A second outcome the rules allow, where two of them apply at once.
  ParseOutcome alternative;
};

// The decimal number of `digits` with the point `fractionDigits` from the end and a power of ten
// `exponent`, rounded to the nearest integer, a half to the even one; `fits` is false when it
// lies outside 16 bits.
struct Rounded {
  bool fits;
  std::int16_t value;
};

Rounded roundDecimal(const std::string& digits, bool negative, int fractionDigits, int exponent) {
  __int128 mantissa = 0;
  for (const char digit : digits)
    mantissa = mantissa * 10 + (digit - '0');  // at most 18 digits
  const int scale = exponent - fractionDigits;
  __int128 magnitude = 0;
  if (mantissa == 0) {
    magnitude = 0;
  } else if (scale >= 0) {
    if (scale > 6)
      return {false, 0};
    magnitude = mantissa;
    for (int i = 0; i < scale; ++i)
      magnitude *= 10;
  } else if (-scale > 30) {
    magnitude = 0;  // below 10^-12: rounds to 0
  } else {
    __int128 divisor = 1;
    for (int i = 0; i < -scale; ++i)
      divisor *= 10;
    magnitude = mantissa / divisor;
    const __int128 twiceRest = 2 * (mantissa % divisor);
    if (twiceRest > divisor || (twiceRest == divisor && magnitude % 2 == 1))
      ++magnitude;
  }
  const __int128 value = negative ? -magnitude : magnitude;
  if (value < -32768 || value > 32767)
    return {false, 0};
  return {true, static_cast<std::int16_t>(value)};
}

ParsedInteger valueOf(std::int16_t value) {
  return {ParseOutcome::Value, value};
}

// A decimal number: optional sign, digits with perhaps a point, perhaps an exponent, perhaps a
// type mark; blanks inside the number and around it.
void checkDecimal(FuzzedDataProvider& input) {
  const int sign = input.ConsumeIntegralInRange(0, 2);
  const auto digitCount = input.ConsumeIntegralInRange<std::size_t>(0, 18);
  std::string digits;
  for (std::size_t i = 0; i < digitCount; ++i)
    digits += static_cast<char>('0' + input.ConsumeIntegralInRange(0, 9));
  const bool hasPoint = input.ConsumeBool();
  const auto pointAt = input.ConsumeIntegralInRange<std::size_t>(0, digits.size());
  // An exponent only after digits, and with digits of its own.
  const bool hasExponent = !digits.empty() && input.ConsumeBool();
  const char exponentLetter = "EeDd"[input.ConsumeIntegralInRange(0, 3)];
  const int exponentSign = input.ConsumeIntegralInRange(0, 2);
  const int exponentDigits = input.ConsumeIntegralInRange(1, 4);
  std::string exponentText;
  for (int i = 0; i < exponentDigits; ++i)
    exponentText += static_cast<char>('0' + input.ConsumeIntegralInRange(0, 9));
  const char mark = " %&!#"[input.ConsumeIntegralInRange(0, 4)];
  const auto blankMask = input.ConsumeIntegral<std::uint32_t>();
  const auto blankChoice = input.ConsumeIntegral<std::uint32_t>();
  const std::uint8_t variation = input.ConsumeIntegral<std::uint8_t>();

  std::string number;
  if (sign != 0)
    number += sign == 1 ? '+' : '-';
  number += hasPoint ? digits.substr(0, pointAt) + "." + digits.substr(pointAt) : digits;
  if (hasExponent) {
    number += exponentLetter;
    if (exponentSign != 0)
      number += exponentSign == 1 ? '+' : '-';
    number += exponentText;
  }
  std::string text;
  for (std::size_t i = 0; i < number.size(); ++i) {
    if (i > 0 && (blankMask >> (i % 32) & 1) != 0)
      text += kBlanksInside[(blankChoice >> (i % 16 * 2)) % kBlanksInside.size()];
    text += number[i];
  }
  if (mark != ' ')
    text += mark;
  text = std::string(variation % 3, ' ') + text + std::string(variation / 3 % 3, ' ');

  const int exponent = hasExponent ? (exponentSign == 2 ? -1 : 1) * std::stoi(exponentText) : 0;
  const int fractionDigits = hasPoint ? static_cast<int>(digits.size() - pointAt) : 0;
  const Rounded rounded = roundDecimal(digits, sign == 2, fractionDigits, exponent);
  const bool wholeAsWritten = !hasPoint && !hasExponent;
  Expected expected{valueOf(rounded.value), ParseOutcome::Value};
  if (mark == '%' && (!wholeAsWritten || !rounded.fits)) {
    expected = {{ParseOutcome::TypeMismatch, 0}, ParseOutcome::TypeMismatch};
  } else if (mark == '&' && !wholeAsWritten) {
    expected = {{ParseOutcome::TypeMismatch, 0},
                rounded.fits ? ParseOutcome::TypeMismatch : ParseOutcome::Overflow};
  } else if (!rounded.fits) {
    expected = {{ParseOutcome::Overflow, 0}, ParseOutcome::Overflow};
  }

  const ParsedInteger parsed = parseInteger(text);
  if (expected.result.outcome == ParseOutcome::Value)
    check(parsed == expected.result, "a decimal number gives its rounded value");
  else
    check(parsed.outcome == expected.result.outcome || parsed.outcome == expected.alternative,
          "a decimal number that does not fit fails as the rules say");
  checkAnyText(text, variation);
}

// A radix form: &H and hexadecimal digits, &O or & and octal digits; a 16-bit pattern.
void checkRadix(FuzzedDataProvider& input) {
  const int form = input.ConsumeIntegralInRange(0, 4);
  constexpr std::string_view kPrefixes[] = {"&H", "&h", "&O", "&o", "&"};
  const int base = form < 2 ? 16 : 8;
  const auto digitCount = input.ConsumeIntegralInRange<std::size_t>(1, 12);
  std::string text(kPrefixes[form]);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digitCount; ++i) {
    const int digit = input.ConsumeIntegralInRange(0, base - 1);
    text += "0123456789ABCDEF"[digit];
    value = std::min<std::uint64_t>(value * base + digit, 1u << 20);
  }
  const std::uint8_t variation = input.ConsumeIntegral<std::uint8_t>();
  text = std::string(variation % 3, ' ') + text + std::string(variation / 3 % 3, ' ');

  const ParsedInteger parsed = parseInteger(text);
  if (value <= 0xFFFF)
    check(parsed == valueOf(static_cast<std::int16_t>(static_cast<std::uint16_t>(value))),
          "a radix form gives its 16-bit pattern");
  else
    check(parsed.outcome == ParseOutcome::Overflow, "a radix form beyond 16 bits overflows");
  checkAnyText(text, variation);
}

}  // namespace
}  // namespace viewpost::terminal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace viewpost::terminal;
  if (size == 0)
    return 0;
  FuzzedDataProvider input(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::string text = input.ConsumeRemainingBytesAsString();
      checkAnyText(text, data[0]);
      break;
    }
    case 1:
      checkDecimal(input);
      break;
    case 2:
      checkRadix(input);
      break;
  }
  return 0;
}
