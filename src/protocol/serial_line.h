// What a serial line shows besides its bytes, as both ends of a line speak of it: the state of
// the modem-control inputs and the conditions a receiver reports with the bytes it takes. A
// local port reads them from its device; an RFC 2217 client hears them from its server, which
// reports them of its own port.
#pragma once

#include <cstdint>

namespace viewpost::protocol {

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

}  // namespace viewpost::protocol
