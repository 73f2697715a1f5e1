#include "camsim/com_port_server.h"

#include "protocol/com_port_option.h"

namespace viewpost::camsim {
namespace {

namespace telnet = protocol::telnet;
namespace rfc2217 = protocol::rfc2217;
using rfc2217::Command;
using telnet::TelnetEvent;
using Side = ComPortServer::Side;

/// What the server takes on the client's side (WILL) and on its own (DO).
bool clientMay(std::uint8_t option) {
  return option == telnet::kBinary || option == telnet::kSuppressGoAhead ||
         option == telnet::kComPort;
}
bool serverWill(std::uint8_t option) {
  return option == telnet::kBinary || option == telnet::kSuppressGoAhead;
}

void append(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void answer(ServerOutput& out, Command command, Bytes value) {
  value.insert(value.begin(), rfc2217::serverCodeOf(command));
  append(out.toClient, telnet::subnegotiation(telnet::kComPort, value));
}

void negotiate(Side& side, bool offered, bool acceptable, std::uint8_t yes, std::uint8_t no,
               std::uint8_t option, ServerOutput& out) {
  const Side wanted = offered && acceptable ? Side::Yes : Side::No;
  if (offered && !acceptable) {
    append(out.toClient, telnet::negotiation(no, option));
    return;
  }
  if (side == wanted)
    return;
  side = wanted;
  append(out.toClient, telnet::negotiation(wanted == Side::Yes ? yes : no, option));
}

/// One byte that sets a value or, when 0, asks for it.
std::uint8_t settable(std::uint8_t& setting, std::uint8_t value, std::uint8_t highest) {
  if (value != 0 && value <= highest)
    setting = value;
  return setting;
}

std::uint8_t control(ComPortServer& server, std::uint8_t value, ServerOutput& out) {
  using rfc2217::ControlGroup;
  const bool sets = !rfc2217::asksForControl(value);
  switch (rfc2217::controlGroupOf(value)) {
    case ControlGroup::OutboundFlow:
      if (sets)
        server.flowControl = value;
      return server.flowControl;
    case ControlGroup::Break:
      return rfc2217::kBreakOff;  // no break is ever sent on a simulated line
    case ControlGroup::Dtr:
      if (sets) {
        if (server.dtr != (value == rfc2217::kDtrOn))
          out.notes.push_back(value == rfc2217::kDtrOn ? "DTR on" : "DTR off");
        server.dtr = value == rfc2217::kDtrOn;
      }
      return server.dtr ? rfc2217::kDtrOn : rfc2217::kDtrOff;
    case ControlGroup::Rts:
      if (sets) {
        if (server.rts != (value == rfc2217::kRtsOn))
          out.notes.push_back(value == rfc2217::kRtsOn ? "RTS on" : "RTS off");
        server.rts = value == rfc2217::kRtsOn;
      }
      return server.rts ? rfc2217::kRtsOn : rfc2217::kRtsOff;
    case ControlGroup::InboundFlow:
      return sets ? value : rfc2217::kNoInboundFlowControl;  // none in force
    case ControlGroup::Unknown:
      break;
  }
  return value;
}

void takeCommand(ComPortServer& server, const Bytes& body, ServerOutput& out) {
  if (body.empty() || server.theirs[telnet::kComPort] != Side::Yes)
    return;
  const auto command = static_cast<Command>(body[0]);
  const std::uint8_t value = body.size() > 1 ? body[1] : 0;
  switch (command) {
    case Command::Signature:
      answer(out, command, {'c', 'a', 'm', 's', 'i', 'm'});
      return;
    case Command::SetBaudRate: {
      if (body.size() < 5)
        return;
      const std::uint32_t rate = std::uint32_t(body[1]) << 24 | std::uint32_t(body[2]) << 16 |
                                 std::uint32_t(body[3]) << 8 | body[4];
      if (rate != 0 && rate != server.baudRate) {
        server.baudRate = rate;
        out.notes.push_back(std::to_string(rate) + " baud");
      }
      const std::uint32_t now = server.baudRate;
      answer(out, command,
             {std::uint8_t(now >> 24), std::uint8_t(now >> 16), std::uint8_t(now >> 8),
              std::uint8_t(now)});
      return;
    }
    case Command::SetDataSize:
      answer(out, command, {settable(server.dataSize, value, 8)});
      return;
    case Command::SetParity:
      answer(out, command, {settable(server.parity, value, 5)});
      return;
    case Command::SetStopSize:
      answer(out, command, {settable(server.stopSize, value, 3)});
      return;
    case Command::SetControl:
      answer(out, command, {control(server, value, out)});
      return;
    case Command::SetModemStateMask:
      server.modemStateMask = value;
      answer(out, command, {value});
      answer(out, Command::NotifyModemState,
             {static_cast<std::uint8_t>(modemStateOf(server.inputs) & value)});
      return;
    case Command::SetLineStateMask:
      server.lineStateMask = value;
      answer(out, command, {value});
      return;
    case Command::PurgeData:
      answer(out, command, {value});
      return;
    case Command::NotifyLineState:
    case Command::NotifyModemState:
    case Command::FlowControlSuspend:
    case Command::FlowControlResume:
      return;  // the client's flow control of the server's data: nothing is ever held here
  }
}

}  // namespace

ComPortServer newComPortServer(protocol::ModemLines inputs) {
  ComPortServer server;
  server.inputs = inputs;
  return server;
}

void takeFromClient(ComPortServer& server, std::span<const std::uint8_t> chunk, ServerOutput& out) {
  std::vector<TelnetEvent> events;
  server.decoder.decode(chunk, events);
  for (const TelnetEvent& event : events) {
    switch (event.kind) {
      case TelnetEvent::Kind::Data:
        append(out.data, event.bytes);
        break;
      case TelnetEvent::Kind::Negotiation:
        if (event.code == telnet::kWill || event.code == telnet::kWont)
          negotiate(server.theirs[event.option], event.code == telnet::kWill,
                    clientMay(event.option), telnet::kDo, telnet::kDont, event.option, out);
        else
          negotiate(server.ours[event.option], event.code == telnet::kDo, serverWill(event.option),
                    telnet::kWill, telnet::kWont, event.option, out);
        break;
      case TelnetEvent::Kind::Subnegotiation:
        if (event.option == telnet::kComPort)
          takeCommand(server, event.bytes, out);
        break;
      case TelnetEvent::Kind::Command:
        break;
    }
  }
}

Bytes escapedForClient(std::span<const std::uint8_t> data) {
  Bytes bytes;
  telnet::appendEscaped(data, bytes);
  return bytes;
}

std::uint8_t modemStateOf(protocol::ModemLines inputs) {
  return static_cast<std::uint8_t>((inputs.cts ? rfc2217::kCtsBit : 0) |
                                   (inputs.dsr ? rfc2217::kDsrBit : 0) |
                                   (inputs.cd ? rfc2217::kCdBit : 0));
}

}  // namespace viewpost::camsim
