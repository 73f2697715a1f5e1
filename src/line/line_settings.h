// LineSettings: what a device specification such as "COM1:4800,N,8,1" asks of the line.
//
// The text is a port name (any letter case), a colon and four comma-separated fields: baud rate,
// parity letter, data bits and stop bits. It carries no further fields, so the hand-shake
// time-outs and the queue sizes are always the defaults below. This machine has one serial port,
// the first ("COM1"); any other name is a device it does not have.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "runtime/errors.h"

namespace viewpost::line {

enum class SerialPort : std::uint8_t { First };
enum class Parity : std::uint8_t { None, Even, Odd };
enum class StopBits : std::uint8_t { One, Two };

inline constexpr std::uint16_t kDefaultCtsTimeoutMs = 1000;
inline constexpr std::uint16_t kDefaultDsrTimeoutMs = 1000;
inline constexpr std::uint16_t kDefaultCdTimeoutMs = 0;
inline constexpr std::uint16_t kDefaultQueueSize = 512;

/// The baud rates a device specification may name.
inline constexpr std::uint16_t kBaudRates[] = {75,   110,  150,  300,   600,   1200, 1800,
                                               2400, 4800, 9600, 19200, 38400, 57600};

struct LineSettings {
  SerialPort port = SerialPort::First;
  std::uint16_t baudRate = 4800;
  Parity parity = Parity::None;
  std::uint8_t dataBits = 8;
  StopBits stopBits = StopBits::One;
  /// Milliseconds; 0: the input is not tested.
  std::uint16_t ctsTimeoutMs = kDefaultCtsTimeoutMs;
  std::uint16_t dsrTimeoutMs = kDefaultDsrTimeoutMs;
  std::uint16_t cdTimeoutMs = kDefaultCdTimeoutMs;
  /// Ten times the larger of the CD and DSR time-outs.
  std::uint16_t openTimeoutMs = 10 * std::max(kDefaultCdTimeoutMs, kDefaultDsrTimeoutMs);
  std::uint16_t receiveQueueSize = kDefaultQueueSize;
  std::uint16_t transmitQueueSize = kDefaultQueueSize;

  friend constexpr bool operator==(const LineSettings&, const LineSettings&) = default;
};

/// The settings, or the error that opening with such a text raises: 68 for a port this machine
/// does not have, 5 for fields it cannot take.
struct ParsedSpec {
  LineSettings settings;
  runtime::ErrorNumber error = 0;
};

ParsedSpec parseDeviceSpec(std::string_view spec);

/// The time one character takes on the wire: start bit, data bits, parity bit, stop bits.
std::chrono::nanoseconds byteTime(const LineSettings& settings);

}  // namespace viewpost::line
