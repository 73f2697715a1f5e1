// RFC 2217's COM-PORT-OPTION (Telnet option 44): the subnegotiations with which a client sets
// and watches the serial port of a device server. Each is IAC SB 44, a command code, its value
// and IAC SE; the server answers a command with the same code plus 100 and the value now in
// force, and sends its notifications of the line and the modem inputs the same way (106, 107).
// Shared by the line's client and the camera simulator's server.
#pragma once

#include <cstdint>

namespace viewpost::line::rfc2217 {

enum class Command : std::uint8_t {
  Signature = 0,
  SetBaudRate = 1,  ///< four bytes, most significant first; 0 asks for the rate in force
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};

/// A server's answer or notification carries the command's code plus this.
inline constexpr std::uint8_t kServerCode = 100;

constexpr std::uint8_t codeOf(Command command) {
  return static_cast<std::uint8_t>(command);
}
constexpr std::uint8_t serverCodeOf(Command command) {
  return static_cast<std::uint8_t>(codeOf(command) + kServerCode);
}

// SET-PARITY and SET-STOPSIZE values.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kParityOdd = 2;
inline constexpr std::uint8_t kParityEven = 3;
inline constexpr std::uint8_t kStopBitsOne = 1;
inline constexpr std::uint8_t kStopBitsTwo = 2;

// SET-CONTROL values, in groups: outbound flow control (0 to 3, 0 asking), break (4 to 6), DTR
// (7 to 9), RTS (10 to 12), inbound flow control (13 to 19).
inline constexpr std::uint8_t kNoFlowControl = 1;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;

/// PURGE-DATA: the server's buffer of what its port received and not yet sent on.
inline constexpr std::uint8_t kPurgeReceived = 1;

// NOTIFY-LINESTATE and SET-LINESTATE-MASK bits.
inline constexpr std::uint8_t kOverrunBit = 0x02;
inline constexpr std::uint8_t kParityErrorBit = 0x04;
inline constexpr std::uint8_t kFramingErrorBit = 0x08;
inline constexpr std::uint8_t kBreakBit = 0x10;

// NOTIFY-MODEMSTATE and SET-MODEMSTATE-MASK bits (the low four are the changes since the last).
inline constexpr std::uint8_t kCtsBit = 0x10;
inline constexpr std::uint8_t kDsrBit = 0x20;
inline constexpr std::uint8_t kCdBit = 0x80;

}  // namespace viewpost::line::rfc2217
