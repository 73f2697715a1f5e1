// The server's side of RFC 2217's COM-PORT-OPTION, as pure state: bytes from the client in; the
// client's data bytes, the commands it sent, the answers and notes for the log out. It is camsim's
// end of the line (camsim --rfc2217) and, with a ServerBehaviour of faults, the device server
// that the line's tests play on the loopback.
//
// camsim stands for the serial port itself, so there is no real port behind the settings: each
// command is answered with the value asked (or, for a request, the value in force), as a server
// whose port took it; a value RFC 2217 does not define (a data size outside 5 to 8, a SET-CONTROL
// past the inbound flow control) is refused, a setting with the value in force, SET-CONTROL with
// no answer. A SIGNATURE with text is the client's own and is taken silently; only an empty one
// asks for the server's. It takes BINARY both ways, SUPPRESS-GO-AHEAD and the client's
// COM-PORT-OPTION, and refuses every other option, answering a request only when it changes an
// option (RFC 1143). As ser2net and pyserial's server do, it sends a NOTIFY-MODEMSTATE of the
// inputs as soon as COM-PORT-OPTION is agreed and again on each change of them (changeInputs),
// and one after each SET-MODEMSTATE-MASK, so that the client knows them from the start. The
// client's FLOWCONTROL-SUSPEND and BREAK-ON are kept in the record for the connection's owner,
// which holds what it sends until the RESUME and notes the break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/com_port_option.h"
#include "protocol/serial_line.h"
#include "protocol/telnet_codec.h"

namespace viewpost::camsim {

using protocol::telnet::Bytes;

/// How a server departs from camsim's own, which the defaults are: the faults of the device
/// servers a client meets.
struct ServerBehaviour {
  bool refuseComPort = false;
  bool refuseBinary = false;
  /// The one rate the port takes: SET-BAUDRATE is answered with it, whatever was asked.
  std::optional<std::uint32_t> fixedBaudRate;
  /// The port cannot raise DTR: DTR on is answered with DTR off.
  bool refuseDtr = false;
  /// Answers SET-CONTROL for DTR and RTS; false: the port has no modem-control lines and leaves
  /// them unanswered (as ser2net on a pseudo-terminal does).
  bool answerDtrRts = true;
  /// Follows each SET-MODEMSTATE-MASK with a NOTIFY-MODEMSTATE of the inputs.
  bool modemStateAtMask = true;
  /// Sends a NOTIFY-MODEMSTATE of the inputs as soon as COM-PORT-OPTION is agreed, and one on
  /// each change of them.
  bool modemStateNotified = true;
  /// Sent as NOTIFY-MODEMSTATE as soon as the first data byte comes: a camera that holds the
  /// line in the middle of a packet.
  std::optional<std::uint8_t> modemStateAtFirstData;
  /// Sent as data just before the purge's answer: bytes that reached the port before it.
  Bytes beforePurge;
  /// Sends half of its answer to this command (0: the first) and hangs up.
  std::optional<std::size_t> hangUpInAnswerTo;
  /// Takes everything, and answers nothing.
  bool silent = false;
};

struct ComPortServer {
  ServerBehaviour behaviour;
  protocol::telnet::TelnetDecoder decoder;
  enum class Side : std::uint8_t { No, Yes };
  Side ours[256]{};
  Side theirs[256]{};
  /// The inputs reported, all high unless --low says otherwise.
  protocol::ModemLines inputs;
  // The port as the client set it.
  std::uint32_t baudRate = 4800;
  std::uint8_t dataSize = 8;
  std::uint8_t parity = 1;
  std::uint8_t stopSize = 1;
  std::uint8_t flowControl = 1;
  bool dtr = false;
  bool rts = false;
  bool breakOn = false;
  /// The client has sent FLOWCONTROL-SUSPEND and not yet FLOWCONTROL-RESUME: nothing may go to
  /// it meanwhile.
  bool flowSuspended = false;
  std::uint8_t modemStateMask = 0xFF;
  std::uint8_t lineStateMask = 0;
  std::size_t commandsTaken = 0;
  bool dataTaken = false;
  /// It has hung up (ServerBehaviour::hangUpInAnswerTo): it sends nothing more.
  bool hungUp = false;
};

struct ServerOutput {
  Bytes data;                      ///< the console's bytes, for the simulator
  Bytes toClient;                  ///< answers and notifications
  std::vector<std::string> notes;  ///< for the log: what the client set
  /// The body of each COM-PORT-OPTION command (its code and value), answered or not.
  std::vector<Bytes> commands;
  /// The server hangs up once toClient is sent.
  bool hangUp = false;
};

/// A fresh session for a new connection, reporting these inputs.
ComPortServer newComPortServer(protocol::ModemLines inputs, ServerBehaviour behaviour = {});

void takeFromClient(ComPortServer& server, std::span<const std::uint8_t> chunk, ServerOutput& out);

/// The inputs change: notifies the client where the mask lets the change through.
void changeInputs(ComPortServer& server, protocol::ModemLines inputs, ServerOutput& out);

/// The simulator's answers as the client is to get them: every IAC doubled.
Bytes escapedForClient(std::span<const std::uint8_t> data);

/// A notification of the server's own: NOTIFY-LINESTATE or NOTIFY-MODEMSTATE of the state.
Bytes notification(protocol::rfc2217::Command command, std::uint8_t state);

/// The modem-state byte of the inputs, and the inputs of a modem-state byte.
std::uint8_t modemStateOf(protocol::ModemLines inputs);
protocol::ModemLines inputsOf(std::uint8_t modemState);

}  // namespace viewpost::camsim
