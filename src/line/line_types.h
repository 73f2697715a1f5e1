// The few values that the camera line, its devices and the simulated port share: the state of
// the modem-control inputs and the conditions a receiver reports with the bytes it takes.
#pragma once

#include <cstdint>

namespace viewpost::line {

/// CTS, DSR and CD as last seen; true is high (asserted). A port without modem-control lines
/// reads as all high.
struct ModemLines {
  bool cts = true;
  bool dsr = true;
  bool cd = true;

  friend constexpr bool operator==(const ModemLines&, const ModemLines&) = default;
};

/// Overrun, framing and break conditions of received bytes, as a set of bits. A parity error on
/// its own is no condition of the line.
using LineConditions = std::uint8_t;

inline constexpr LineConditions kNoCondition = 0;
inline constexpr LineConditions kOverrun = 1;
inline constexpr LineConditions kFramingError = 2;
inline constexpr LineConditions kBreak = 4;

/// When a byte written to a terminal device counts as having left: as the port needs (paced with
/// modem-control lines, unpaced without them: termios_device.h), or, so that a port's pacing can
/// be tried on a pseudo-terminal, always one byte time.
enum class BytePacing { AsThePortNeeds, OneByteTime };

}  // namespace viewpost::line
