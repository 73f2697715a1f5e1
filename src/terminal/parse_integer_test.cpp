/*
 * Feeds typed texts to parseInteger and compares both the outcome and the value with a table. A
 * single loop walks the table, so a new case needs only a new row. The table covers rounding,
 * exponents, type marks, radix patterns and the order in which failures are decided.
 */
#include "terminal/parse_integer.h"

#include <gtest/gtest.h>

namespace viewpost::terminal {
namespace {

// Builds the expected result of a text that converts. Failures carry 0 as their value, because the
// test compares the value even when the outcome is not Value.
constexpr ParsedInteger value(std::int16_t v) {
  return {ParseOutcome::Value, v};
}
constexpr ParsedInteger kOverflow{ParseOutcome::Overflow, 0};
// The mark decides between this and kOverflow: "40000%" is a mismatch since % checks the range
// itself, while "40000&" overflows since & asks only for plain digits.
constexpr ParsedInteger kTypeMismatch{ParseOutcome::TypeMismatch, 0};
// This wins over the other failures: "99999x" gives it although 99999 does not fit, because
// leftover characters are found before the value is formed.
constexpr ParsedInteger kRedo{ParseOutcome::RedoFromStart, 0};

struct ConversionCase {
  const char* typed;
  ParsedInteger expected;
};

// Every example of the conversion table, then the rules' further edges.
const ConversionCase kConversions[] = {
    {"", value(0)},
    {"-", value(0)},
    {".", value(0)},
    {"42", value(42)},
    {"+42", value(42)},
    {"   42   ", value(42)},
    {"4 2", value(42)},
    {"42%", value(42)},
    {"42!", value(42)},
    {"1.5", value(2)},
    {"2.5", value(2)},
    {"-2.5", value(-2)},
    {"98.5", value(98)},
    {"99.5", value(100)},
    {"1E1", value(10)},
    {"1d1", value(10)},
    {"&H63", value(99)},
    {"&h63", value(99)},
    {"&O143", value(99)},
    {"&HFFFF", value(-1)},
    {"&H8000", value(-32768)},
    {"32767", value(32767)},
    {"-32768", value(-32768)},
    {"32768", kOverflow},
    {"-32769", kOverflow},
    {"32767.5", kOverflow},
    {"1E5", kOverflow},
    {"&H10000", kOverflow},
    {"40000%", kTypeMismatch},
    {"1.5%", kTypeMismatch},
    {"12x", kRedo},
    {"x", kRedo},
    {"12,13", kRedo},
    {"12 x", kRedo},
    // Blanks, signs and leading white space.
    {"- 5", value(-5)},
    {"\t\n42", value(42)},
    {"1\t2", value(12)},
    {"+", value(0)},
    {"--5", kRedo},
    {"1-2", kRedo},
    // Points and exponents.
    {"0.5", value(0)},
    {"-0.5", value(0)},
    {"0.51", value(1)},
    {"2.5000001", value(3)},
    {"3.4999999999", value(3)},
    {"-32768.5", value(-32768)},
    {"-32768.51", kOverflow},
    {"1.2.3", kRedo},
    {"1E-1", value(0)},
    {"15E-1", value(2)},
    {"1e+2", value(100)},
    {"1 E 2", value(100)},
    {"1E99999", kOverflow},
    {"1E-99999", value(0)},
    {"123456789012345678901234567890", kOverflow},
    {"00000000000000000042", value(42)},
    {"1E", value(1)},
    // Type marks.
    {"42&", value(42)},
    {"42#", value(42)},
    {"42 %", value(42)},
    {"42% ", value(42)},
    {"1E1%", kTypeMismatch},
    {"1.5&", kTypeMismatch},
    {"1E1&", kTypeMismatch},
    {"1.5!", value(2)},
    {"1.5#", value(2)},
    {"40000!", kOverflow},
    {"40000&", kOverflow},
    {"42%%", kRedo},
    {"42%x", kRedo},
    {"99999x", kRedo},
    // Radix forms.
    {"&143", value(99)},
    {"&", value(0)},
    {"&H", value(0)},
    {"&O18", kRedo},
    {"&HG", kRedo},
    {"&H7FFF", value(32767)},
    {"&O177777", value(-1)},
    {"&O200000", kOverflow},
    {"&HFFFFFFFFFFFF", kOverflow},
    {"&HFFFF%", value(-1)},
    {"  &H63  ", value(99)},
    {"&H 63", kRedo},
    {"-&H63", kRedo},
};

TEST(ParseInteger, ConversionTable) {
  for (const ConversionCase& c : kConversions) {
    // EXPECT rather than ASSERT lets the loop go on after a failing row, and the quotes in the
    // message make leading and trailing blanks visible.
    const ParsedInteger got = parseInteger(c.typed);
    EXPECT_EQ(got.outcome, c.expected.outcome) << '"' << c.typed << '"';
    EXPECT_EQ(got.value, c.expected.value) << '"' << c.typed << '"';
  }
}

}  // namespace
}  // namespace viewpost::terminal
