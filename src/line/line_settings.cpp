/*
 * Turns a device specification into line settings: the text is cut into exactly four fields, and
 * all of them are checked before any is stored. A failed parse returns default settings beside its
 * error, so the error has to be looked at first. The time of one character is worked out from the
 * same settings.
 */
#include "line/line_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace viewpost::line {
namespace {

constexpr std::string_view kFirstPortName = "COM1";
constexpr std::size_t kFieldCount = 4;

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // The unsigned char parameters keep bytes above 127 from reaching toupper as negative values,
  // which would be undefined.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

std::optional<unsigned> numberOf(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading space or plus sign and reports overflow; the end check turns down
  // trailing text such as "8x".
  if (text.empty() || error != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<Parity> parityOf(std::string_view text) {
  if (text.size() != 1)
    return std::nullopt;
  switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'N':
      return Parity::None;
    case 'E':
      return Parity::Even;
    case 'O':
      return Parity::Odd;
  }
  return std::nullopt;
}

}  // namespace

ParsedSpec parseDeviceSpec(std::string_view spec) {
  const std::size_t colon = spec.find(':');
  if (colon == std::string_view::npos || !sameIgnoringCase(spec.substr(0, colon), kFirstPortName))
    return {{}, runtime::kDeviceUnavailable};

  std::string_view fields[kFieldCount];
  std::string_view rest = spec.substr(colon + 1);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const std::size_t comma = rest.find(',');
    const bool last = i + 1 == kFieldCount;
    // Only the last field may lack a comma: "4800,N,8" fails at i = 2, "4800,N,8,1,CS0" at i = 3.
    if (last != (comma == std::string_view::npos))
      return {{}, runtime::kIllegalFunctionCall};
    fields[i] = rest.substr(0, comma);
    rest = last ? std::string_view{} : rest.substr(comma + 1);
  }

  const std::optional<unsigned> baud = numberOf(fields[0]);
  const std::optional<Parity> parity = parityOf(fields[1]);
  const std::optional<unsigned> dataBits = numberOf(fields[2]);
  const std::optional<unsigned> stopBits = numberOf(fields[3]);
  // Compared at full width, before the narrowing below, so 65536 cannot pass as a wrapped 0.
  const bool knownBaud = baud && std::ranges::find(kBaudRates, *baud) != std::end(kBaudRates);
  if (!knownBaud || !parity || !dataBits || *dataBits < 5 || *dataBits > 8 || !stopBits ||
      (*stopBits != 1 && *stopBits != 2))
    return {{}, runtime::kIllegalFunctionCall};

  LineSettings settings;
  settings.baudRate = static_cast<std::uint16_t>(*baud);
  settings.parity = *parity;
  settings.dataBits = static_cast<std::uint8_t>(*dataBits);
  settings.stopBits = *stopBits == 2 ? StopBits::Two : StopBits::One;
  return {settings, 0};
}

std::chrono::nanoseconds byteTime(const LineSettings& settings) {
  const unsigned bits = 1 + settings.dataBits + (settings.parity == Parity::None ? 0 : 1) +
                        (settings.stopBits == StopBits::Two ? 2 : 1);
  // Going to nanoseconds before dividing keeps the fraction of a second: 10 bits at 4800 baud give
  // 2083333 ns, rounded down. The baud rate must not be 0.
  return std::chrono::nanoseconds(std::chrono::seconds(bits)) / settings.baudRate;
}

}  // namespace viewpost::line
