// The client's side of a Telnet session with RFC 2217's COM-PORT-OPTION, as pure state: bytes
// from the server in; the camera's bytes, the line's conditions, the modem inputs and the bytes
// to send back out. No socket and no clock: the device (rfc2217_device.h) does the I/O.
//
// A session begins with IAC WILL BINARY, IAC DO BINARY and IAC WILL COM-PORT-OPTION. Options
// are agreed as RFC 1143 describes (a request is answered only when it changes the option, so
// two ends that ask at once do not loop): BINARY both ways and SUPPRESS-GO-AHEAD are taken, the
// client's COM-PORT-OPTION is what it asks for, every other option is refused. Once BINARY runs
// both ways and the server has taken COM-PORT-OPTION, the client sets the port to the framing
// asked: SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL for no flow
// control, DTR on and RTS on, the masks of the modem inputs (CTS, DSR, CD) and of the line's
// conditions (break, framing, parity, overrun), and last PURGE-DATA for what the port received
// before. The session is open once each of the framing's requests and the purge has its answer;
// an answer with another value than asked, or a server that refuses BINARY or COM-PORT-OPTION,
// fails it. Bytes that come before it is open are dropped, as a port discards what reached it
// before it was set.
//
// A server reports its port's modem state whether or not the port has modem lines: ser2net on a
// pseudo-terminal reports every input low, and so does ser2net as a gateway in front of another
// server, which answers SET-CONTROL DTR-ON from the server behind it but reports its own state and
// none of the changes behind it. So the notifications count from the first that shows the port
// has lines, one with CTS, DSR or CD high or one of their changes flagged; from then on every one
// counts, all inputs low too. Until then the inputs read as high, as on a port without such lines.
//
// A server that can take no more (FLOWCONTROL-SUSPEND) holds the client's transmitter as a low
// CTS holds a local port's, until it resumes (FLOWCONTROL-RESUME). A server that refuses the
// client before the session opens often says why in plain text ("Port already in use") and
// closes: the session keeps the start of that text for the line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/com_port_option.h"
#include "protocol/serial_line.h"
#include "protocol/telnet_codec.h"

namespace viewpost::protocol::rfc2217 {

using telnet::Bytes;

/// How far the session has come.
enum class SessionStage : std::uint8_t {
  Negotiating,  ///< the options are being agreed
  Setting,      ///< the port's settings are sent; their answers are awaited
  Open,         ///< the camera's bytes flow
  Failed,       ///< the server refused an option or a setting
};

/// One command sent and the answer that confirms it.
struct Request {
  Command command;
  Bytes value;
};

/// The framing the client asks the server's port for, in RFC 2217's codes.
struct PortFraming {
  std::uint32_t baudRate = 4800;
  std::uint8_t dataSize = 8;
  std::uint8_t parity = kParityNone;
  std::uint8_t stopSize = kStopBitsOne;

  friend constexpr bool operator==(const PortFraming&, const PortFraming&) = default;
};

struct ComPortSession {
  PortFraming framing;
  telnet::TelnetDecoder decoder;
  SessionStage stage = SessionStage::Negotiating;
  /// RFC 1143's state of each option on each side: ours (WILL) and the server's (DO).
  enum class Side : std::uint8_t { No, WantYes, Yes };
  Side ours[256]{};
  Side theirs[256]{};
  /// The framing's requests and the purge whose answers are still to come.
  std::vector<Request> unanswered;
  /// A notification has shown that the server's port has modem lines.
  bool modemLinesShown = false;
  /// The inputs of the server's last NOTIFY-MODEMSTATE.
  std::optional<ModemLines> notified;
  /// The server has suspended the flow of the camera's bytes and not yet resumed it.
  bool flowSuspended = false;
  /// The start of the plain text the server sent before the session opened, as it came.
  Bytes serverText;
  /// Once Failed: what the server refused, in the words of the line on standard error.
  std::string failure;
};

/// What one chunk from the server brought.
struct SessionOutput {
  Bytes data;
  Bytes toServer;
  LineConditions conditions = kNoCondition;
};

/// A fresh session for the framing, and the bytes that begin it.
Bytes beginSession(ComPortSession& session, const PortFraming& framing);

/// Takes a chunk from the server; appends to out.
void takeFromServer(ComPortSession& session, std::span<const std::uint8_t> chunk,
                    SessionOutput& out);

/// The modem inputs as the line is to see them.
ModemLines modemLinesOf(const ComPortSession& session);

/// The inputs as the line's hand-shake is to see them: modemLinesOf, with CTS low while the
/// server has suspended the flow.
ModemLines handshakeLinesOf(const ComPortSession& session);

/// Whether COM-PORT-OPTION is in force, so that the client may still send its commands.
bool comPortInForce(const ComPortSession& session);

/// The server's text as a reason quotes it: in double quotes, printable ASCII only, a line end
/// or tab as one space, any other byte, a quote and a backslash escaped (\x1B, \", \\), cut
/// to kServerTextLimit characters with "..."; empty when the server sent none.
std::string quotedServerText(const ComPortSession& session);

inline constexpr std::size_t kServerTextLimit = 80;

/// The setting requests in the order they are sent, after the options are agreed.
std::vector<Request> settingRequests(const PortFraming& framing);

/// IAC SB COM-PORT-OPTION, the command, its value, IAC SE.
Bytes commandBytes(Command command, std::span<const std::uint8_t> value);

/// SET-CONTROL for DTR and RTS together, on or off.
Bytes dtrRtsBytes(bool raised);

/// The camera's bytes as the server is to get them: every IAC doubled.
Bytes dataBytes(std::span<const std::uint8_t> data);

}  // namespace viewpost::protocol::rfc2217
