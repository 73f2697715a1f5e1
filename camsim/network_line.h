// camsim's end of the camera line as a serial device server: camsim --rfc2217 HOST:PORT.
//
// The simulator listens on HOST:PORT (port 0: any free one; the name it reports says which) and
// takes one console at a time. Each connection runs a fresh COM-PORT-OPTION session
// (com_port_server.h): the console's bytes go to the simulator, the simulator's answers go back
// with every IAC doubled, and the modem inputs are those that --low leaves high. A console that
// leaves is noted in the log and the simulator waits for the next; one that connects while
// another is served is turned away at once, as a port that another program holds. Everything
// is non-blocking; what the connection cannot take at once waits for the next poll. From the
// console's FLOWCONTROL-SUSPEND to its FLOWCONTROL-RESUME nothing goes to it: the simulator's
// answers and the server's own wait, in order, and go at the RESUME.
//
// A connection that has not agreed COM-PORT-OPTION within kNegotiationLimit is no console (a
// port scanner, a hand-typed telnet, a client hung half-way) and is closed, so that it cannot
// keep the line from the next console. A console that has agreed keeps the line for as long as
// it stays connected, however long it says nothing: the console sends only when a key is
// pressed, so its silence is an operator's pause. Keep-alive finds one whose host vanished.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "camsim/com_port_server.h"
#include "camsim/unit_state.h"
#include "runtime/file_descriptor.h"

namespace viewpost::camsim {

/// From a connection to the client's agreement to COM-PORT-OPTION: the console's own session
/// gives up if its settings are not answered within this.
inline constexpr Seconds kNegotiationLimit = 5.0;

class NetworkLine {
 public:
  /// Listens; throws LineError naming the address and the cause.
  NetworkLine(const std::string& hostAndPort, protocol::ModemLines inputs);

  /// "rfc2217://127.0.0.1:2217", with the port actually bound.
  const std::string& name() const { return name_; }
  int listener() const { return listener_.get(); }
  /// The console's connection, or -1 while none is there.
  int connection() const { return connection_.get(); }
  /// Something waits to go to the console, and the console has not suspended the flow.
  bool hasOutgoing() const { return !outgoing_.empty() && !session_.flowSuspended; }

  /// The listener is readable: takes the console, or turns it away; returns log notes. A
  /// connection past its negotiation limit is closed first, so that the newcomer is served.
  std::string acceptConsole(Seconds now);
  /// When the connection must have agreed COM-PORT-OPTION, while it has not.
  std::optional<Seconds> negotiationDeadline() const;
  /// Closes the connection once its negotiation deadline has passed; returns log notes.
  std::string expireNegotiation(Seconds now);
  /// The connection is readable or has gone: appends the console's bytes to `data` and what it
  /// set ("DTR on") to `settings`; returns log notes. The answers wait for send.
  std::string readConsole(Bytes& data, std::vector<std::string>& settings);
  /// Queues the simulator's answers and sends what the connection takes now; returns log notes.
  std::string send(const Bytes& answers);

 private:
  std::string dropConsole(const std::string& why);
  std::string flush();

  runtime::FileDescriptor listener_;
  runtime::FileDescriptor connection_;
  protocol::ModemLines inputs_;
  ComPortServer session_;
  Bytes outgoing_;
  Seconds connectedAt_ = 0.0;
  std::string name_;
};

}  // namespace viewpost::camsim
