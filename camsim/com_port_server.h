// The server's side of RFC 2217's COM-PORT-OPTION, as pure state, for camsim --rfc2217: bytes
// from the console's client in; the console's bytes, the answers and notes for the log out.
//
// camsim stands for the serial port itself, so there is no real port behind the settings: each
// command is answered with the value asked (or, for a request, the value in force), as a server
// whose port took it. It takes BINARY both ways, SUPPRESS-GO-AHEAD and the client's
// COM-PORT-OPTION, and refuses every other option, answering a request only when it changes an
// option (RFC 1143). The modem inputs it reports are fixed by --low; each SET-MODEMSTATE-MASK is
// followed by a NOTIFY-MODEMSTATE of them, so that the client knows them from the start.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/serial_line.h"
#include "protocol/telnet_codec.h"

namespace viewpost::camsim {

using protocol::telnet::Bytes;

struct ComPortServer {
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
  std::uint8_t modemStateMask = 0xFF;
  std::uint8_t lineStateMask = 0;
};

struct ServerOutput {
  Bytes data;                      ///< the console's bytes, for the simulator
  Bytes toClient;                  ///< answers and notifications
  std::vector<std::string> notes;  ///< for the log: what the client set
};

/// A fresh session for a new connection, reporting these inputs.
ComPortServer newComPortServer(protocol::ModemLines inputs);

void takeFromClient(ComPortServer& server, std::span<const std::uint8_t> chunk, ServerOutput& out);

/// The simulator's answers as the client is to get them: every IAC doubled.
Bytes escapedForClient(std::span<const std::uint8_t> data);

/// The modem-state byte of the inputs.
std::uint8_t modemStateOf(protocol::ModemLines inputs);

}  // namespace viewpost::camsim
