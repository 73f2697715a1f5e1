// RFC 2217's COM-PORT-OPTION (Telnet option 44): the subnegotiations with which a client sets
// and watches the serial port of a device server. Each is IAC SB 44, a command code, its value
// and IAC SE; the server answers a command with the same code plus 100 and the value now in
// force, and sends its notifications of the line and the modem inputs the same way (106, 107).
// Shared by the line's client, the camera simulator's server and the tests' fake server.
#pragma once

#include <cstdint>

namespace viewpost::protocol::rfc2217 {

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

/// SET-CONTROL's values fall into groups, each of which an answer speaks for. The first value of
/// a group asks for the setting in force; the others set it.
enum class ControlGroup : std::uint8_t { OutboundFlow, Break, Dtr, Rts, InboundFlow, Unknown };

struct ControlValues {
  ControlGroup group;
  std::uint8_t first;
  std::uint8_t last;
};

inline constexpr ControlValues kControlGroups[] = {
    {ControlGroup::OutboundFlow, 0, 3},  {ControlGroup::Break, 4, 6},
    {ControlGroup::Dtr, 7, 9},           {ControlGroup::Rts, 10, 12},
    {ControlGroup::InboundFlow, 13, 19},
};

constexpr ControlGroup controlGroupOf(std::uint8_t value) {
  for (const ControlValues& values : kControlGroups)
    if (value >= values.first && value <= values.last)
      return values.group;
  return ControlGroup::Unknown;
}

/// Whether the value asks for its group's setting in force rather than setting it.
constexpr bool asksForControl(std::uint8_t value) {
  for (const ControlValues& values : kControlGroups)
    if (value == values.first)
      return true;
  return false;
}

constexpr bool controlGroupsFollowOneAnother() {
  std::uint8_t next = 0;
  for (const ControlValues& values : kControlGroups) {
    if (values.first != next || values.last < values.first)
      return false;
    next = static_cast<std::uint8_t>(values.last + 1);
  }
  return true;
}
static_assert(controlGroupsFollowOneAnother());

// SET-CONTROL values that set.
inline constexpr std::uint8_t kNoFlowControl = 1;
inline constexpr std::uint8_t kBreakOff = 6;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;
inline constexpr std::uint8_t kNoInboundFlowControl = 14;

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

}  // namespace viewpost::protocol::rfc2217
