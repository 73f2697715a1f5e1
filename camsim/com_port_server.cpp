/*
 * Plays the server's end of a Telnet COM-PORT-OPTION connection without doing any input or output
 * itself: the caller passes in bytes and carries out what is appended to a ServerOutput.
 * takeFromClient decodes a chunk into events and handles them in order, passing data on, settling
 * options through negotiate and handing port commands to takeCommand, which updates the
 * ComPortServer and answers with the values then in force. changeInputs is the other way in, for
 * modem inputs that move on the simulated side. Commands take effect, and input changes are
 * reported, only once the client's offer of the option has been accepted. The ServerBehaviour
 * given at the start bends the replies, down to silence or hanging up halfway through one.
 */
#include "camsim/com_port_server.h"

#include <utility>

namespace viewpost::camsim {
namespace {

namespace telnet = protocol::telnet;
namespace rfc2217 = protocol::rfc2217;
using rfc2217::Command;
using telnet::TelnetEvent;
using Side = ComPortServer::Side;

constexpr std::uint8_t kBreakOn = 5;
/// The lowest and highest data sizes RFC 2217 defines.
constexpr std::uint8_t kFewestDataBits = 5;
constexpr std::uint8_t kMostDataBits = 8;
// NOTIFY-MODEMSTATE's bits of the inputs that changed since the last.
constexpr std::uint8_t kCtsChangedBit = 0x01;
constexpr std::uint8_t kDsrChangedBit = 0x02;
// 0x04, the bit skipped here, belongs to the ring indicator in RFC 2217, an input this server does
// not have.
constexpr std::uint8_t kCdChangedBit = 0x08;

/// What the server takes on the client's side (WILL) and on its own (DO).
bool clientMay(const ServerBehaviour& behaviour, std::uint8_t option) {
  return (option == telnet::kBinary && !behaviour.refuseBinary) ||
         option == telnet::kSuppressGoAhead ||
         (option == telnet::kComPort && !behaviour.refuseComPort);
}
// COM-PORT-OPTION is missing on purpose: it is the client that offers it with WILL, so a client
// asking the server with DO is told WONT.
bool serverWill(const ServerBehaviour& behaviour, std::uint8_t option) {
  return (option == telnet::kBinary && !behaviour.refuseBinary) ||
         option == telnet::kSuppressGoAhead;
}

void append(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

/// Everything for the client goes this way: a silent server, or one that has hung up, sends
/// nothing.
void send(const ComPortServer& server, ServerOutput& out, const Bytes& bytes) {
  // Only the bytes are held back. Settings, notes and recorded commands go on changing for a
  // silent server.
  if (!server.behaviour.silent && !server.hungUp)
    append(out.toClient, bytes);
}

/// The answer to the command last taken, or half of it where the server is to hang up there.
void answer(ComPortServer& server, ServerOutput& out, Command command, Bytes value) {
  value.insert(value.begin(), rfc2217::serverCodeOf(command));
  Bytes bytes = telnet::subnegotiation(telnet::kComPort, value);
  // takeFromClient has counted the command already, so the one being answered has index
  // commandsTaken - 1, from 0: the third is 2. A command that gets no answer never comes here, and
  // so cannot cause the hang-up.
  const bool hangsUp = server.behaviour.hangUpInAnswerTo == server.commandsTaken - 1;
  // An answer with one plain value byte is 7 bytes long (IAC SB, option, code, value, IAC SE) and
  // is cut to 3.
  if (hangsUp)
    bytes.resize(bytes.size() / 2);
  send(server, out, bytes);
  // Set after the half answer is sent, because send drops everything once hungUp is true. The
  // caller is asked to hang up once.
  if (hangsUp && !server.hungUp) {
    server.hungUp = true;
    out.hangUp = true;
  }
}

// Replies only to a change, which is what keeps two Telnet ends from answering each other for
// ever. Starting from No, an acceptable WILL gets DO, a second WILL gets nothing, and a WONT then
// gets DONT. An offer that is not acceptable is refused each time and leaves the side as it was.
void negotiate(const ComPortServer& server, Side& side, bool offered, bool acceptable,
               std::uint8_t yes, std::uint8_t no, std::uint8_t option, ServerOutput& out) {
  const Side wanted = offered && acceptable ? Side::Yes : Side::No;
  if (offered && !acceptable) {
    send(server, out, telnet::negotiation(no, option));
    return;
  }
  if (side == wanted)
    return;
  side = wanted;
  send(server, out, telnet::negotiation(wanted == Side::Yes ? yes : no, option));
}

/// One byte that sets a value or, when 0, asks for it; one out of range is refused with the
/// value in force.
std::uint8_t settable(std::uint8_t& setting, std::uint8_t value, std::uint8_t lowest,
                      std::uint8_t highest) {
  // 0 needs no case of its own, since each caller's lowest value is above it. With 8 data bits in
  // force, 7 is set and answered as 7, while 0 or 9 is answered as 8.
  if (value >= lowest && value <= highest)
    setting = value;
  return setting;
}

// The mask is applied to both kinds of bit, after they are joined. With CTS just dropped and DSR
// and CD high, 0xA0 | 0x01 is 0xA1, which a mask of 0x0F cuts to 0x01. It sends even when nothing
// is left, so a caller that wants silence must check first.
void notifyModemState(const ComPortServer& server, std::uint8_t changed, ServerOutput& out) {
  const auto state = static_cast<std::uint8_t>(modemStateOf(server.inputs) | changed);
  send(server, out,
       notification(Command::NotifyModemState,
                    static_cast<std::uint8_t>(state & server.modemStateMask)));
}

// Returns the byte to answer with: the setting in force after the request, which a mere question
// leaves alone. Break, DTR and RTS leave a note only when they change, so repeated requests do not
// fill the log.
std::uint8_t control(ComPortServer& server, std::uint8_t value, ServerOutput& out) {
  using rfc2217::ControlGroup;
  const bool sets = !rfc2217::asksForControl(value);
  switch (rfc2217::controlGroupOf(value)) {
    case ControlGroup::OutboundFlow:
      if (sets)
        server.flowControl = value;
      return server.flowControl;
    case ControlGroup::Break:
      if (sets) {
        const bool on = value == kBreakOn;
        if (server.breakOn != on)
          out.notes.push_back(on ? "break on" : "break off");
        server.breakOn = on;
      }
      return server.breakOn ? kBreakOn : rfc2217::kBreakOff;
    case ControlGroup::Dtr:
      if (sets) {
        // A refused DTR ON is treated as off, so the answer says DTR OFF and the client can tell
        // that it was refused.
        const bool on = value == rfc2217::kDtrOn && !server.behaviour.refuseDtr;
        if (server.dtr != on)
          out.notes.push_back(on ? "DTR on" : "DTR off");
        server.dtr = on;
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
      // A set value is echoed but not stored, so a later question is still answered with no flow
      // control.
      return sets ? value : rfc2217::kNoInboundFlowControl;  // none in force
    case ControlGroup::Unknown:
      break;
  }
  return value;  // not reached: an undefined value is left unanswered
}

// The body must not be empty; takeFromClient sees to that. The switch has no default, so a code it
// does not name changes nothing and gets no answer.
void takeCommand(ComPortServer& server, const Bytes& body, ServerOutput& out) {
  if (server.theirs[telnet::kComPort] != Side::Yes)
    return;
  const auto command = static_cast<Command>(body[0]);
  // A missing value counts as 0, which asks for the current data size, parity or stop size.
  const std::uint8_t value = body.size() > 1 ? body[1] : 0;
  switch (command) {
    case Command::Signature:
      if (body.size() == 1)  // with text it is the client's own, and wants no answer
        answer(server, out, command, {'c', 'a', 'm', 's', 'i', 'm'});
      return;
    case Command::SetBaudRate: {
      if (body.size() < 5)
        return;
      // The rate is sent highest byte first: 00 00 12 C0 is 0x12C0, or 4800.
      const std::uint32_t asked = std::uint32_t(body[1]) << 24 | std::uint32_t(body[2]) << 16 |
                                  std::uint32_t(body[3]) << 8 | body[4];
      // A fixed rate wins over whatever was asked, even over the question 0, and enters baudRate
      // with the first such command. Without one, 0 leaves the rate alone and just reads it.
      const std::uint32_t rate = server.behaviour.fixedBaudRate.value_or(asked);
      if (rate != 0 && rate != server.baudRate) {
        server.baudRate = rate;
        out.notes.push_back(std::to_string(rate) + " baud");
      }
      const std::uint32_t now = server.baudRate;
      answer(server, out, command,
             {std::uint8_t(now >> 24), std::uint8_t(now >> 16), std::uint8_t(now >> 8),
              std::uint8_t(now)});
      return;
    }
    case Command::SetDataSize:
      answer(server, out, command,
             {settable(server.dataSize, value, kFewestDataBits, kMostDataBits)});
      return;
    case Command::SetParity:
      answer(server, out, command, {settable(server.parity, value, 1, 5)});
      return;
    case Command::SetStopSize:
      answer(server, out, command, {settable(server.stopSize, value, 1, 3)});
      return;
    case Command::SetControl: {
      const rfc2217::ControlGroup group = rfc2217::controlGroupOf(value);
      if (group == rfc2217::ControlGroup::Unknown)
        return;  // no setting it could answer for
      // Returns before control is called, so the request is not merely unanswered: DTR and RTS
      // stay as they were and no note is made.
      if (!server.behaviour.answerDtrRts &&
          (group == rfc2217::ControlGroup::Dtr || group == rfc2217::ControlGroup::Rts))
        return;
      answer(server, out, command, {control(server, value, out)});
      return;
    }
    case Command::SetModemStateMask:
      // Stored first, so that the notification which may follow the answer is already cut to the
      // new mask.
      server.modemStateMask = value;
      answer(server, out, command, {value});
      if (server.behaviour.modemStateAtMask)
        notifyModemState(server, 0, out);
      return;
    case Command::SetLineStateMask:
      server.lineStateMask = value;
      answer(server, out, command, {value});
      return;
    case Command::PurgeData:
      // These bytes reach the client as line data just ahead of the answer, like input still on
      // its way when the purge was asked for. They are escaped because a plain 255 would start a
      // Telnet command.
      send(server, out, escapedForClient(server.behaviour.beforePurge));
      answer(server, out, command, {value});
      return;
    case Command::FlowControlSuspend:
    case Command::FlowControlResume:
      // Only the flag is kept here; neither command is answered.
      server.flowSuspended = command == Command::FlowControlSuspend;
      return;
    case Command::NotifyModemState:
      // pyserial's client polls with it (rfc2217://...?poll_modem), as its server answers it.
      if (server.behaviour.modemStateNotified)
        notifyModemState(server, 0, out);
      return;
    case Command::NotifyLineState:
      return;  // no line errors on a simulated line
  }
}

}  // namespace

// The inputs given here are what the first changeInputs compares with. Nothing is sent until the
// client has spoken.
ComPortServer newComPortServer(protocol::ModemLines inputs, ServerBehaviour behaviour) {
  ComPortServer server;
  server.behaviour = std::move(behaviour);
  server.inputs = inputs;
  return server;
}

// Only ever appends to out, so a caller that reuses one must empty it between calls. After a
// hang-up the rest of the chunk is still worked through, but send lets nothing more out.
void takeFromClient(ComPortServer& server, std::span<const std::uint8_t> chunk, ServerOutput& out) {
  std::vector<TelnetEvent> events;
  server.decoder.decode(chunk, events);
  for (const TelnetEvent& event : events) {
    switch (event.kind) {
      case TelnetEvent::Kind::Data:
        // Sent once, ahead of the first data passed on, and exactly as configured: neither the
        // client's mask nor the real inputs alter it.
        if (!server.dataTaken && server.behaviour.modemStateAtFirstData)
          send(server, out,
               notification(Command::NotifyModemState, *server.behaviour.modemStateAtFirstData));
        server.dataTaken = true;
        append(out.data, event.bytes);
        break;
      case TelnetEvent::Kind::Negotiation:
        // WILL and WONT speak of the client's side, DO and DONT of the server's, so the two are
        // kept in separate tables.
        if (event.code == telnet::kWill || event.code == telnet::kWont) {
          // Kept because negotiate changes the entry in place. Comparing the two gives the first
          // modem state once, after the DO, and not again for a repeated WILL.
          const Side before = server.theirs[event.option];
          negotiate(server, server.theirs[event.option], event.code == telnet::kWill,
                    clientMay(server.behaviour, event.option), telnet::kDo, telnet::kDont,
                    event.option, out);
          if (event.option == telnet::kComPort && before != Side::Yes &&
              server.theirs[event.option] == Side::Yes && server.behaviour.modemStateNotified)
            notifyModemState(server, 0, out);
        } else {
          negotiate(server, server.ours[event.option], event.code == telnet::kDo,
                    serverWill(server.behaviour, event.option), telnet::kWill, telnet::kWont,
                    event.option, out);
        }
        break;
      case TelnetEvent::Kind::Subnegotiation:
        if (event.option == telnet::kComPort && !event.bytes.empty()) {
          out.commands.push_back(event.bytes);
          // Counted before takeCommand because answer works out the command's index from this.
          // Commands ignored for want of the option are recorded and counted too.
          ++server.commandsTaken;
          takeCommand(server, event.bytes, out);
        }
        break;
      case TelnetEvent::Kind::Command:
        break;
    }
  }
}

void changeInputs(ComPortServer& server, protocol::ModemLines inputs, ServerOutput& out) {
  const protocol::ModemLines was = server.inputs;
  // Stored before any of the returns below, so a change that is not reported still shows in the
  // next notification.
  server.inputs = inputs;
  const auto changed = static_cast<std::uint8_t>((was.cts != inputs.cts ? kCtsChangedBit : 0) |
                                                 (was.dsr != inputs.dsr ? kDsrChangedBit : 0) |
                                                 (was.cd != inputs.cd ? kCdChangedBit : 0));
  if (changed == 0 || !server.behaviour.modemStateNotified ||
      server.theirs[telnet::kComPort] != Side::Yes)
    return;
  // A change shows in the mask through its input's own bit as well as its changed bit.
  const auto seen = static_cast<std::uint8_t>(modemStateOf(was) ^ modemStateOf(inputs));
  // A CTS change passes a mask holding either 0x01, its changed bit, or 0x10, its state bit. A
  // mask of 0x80 alone, which is CD, keeps it quiet.
  if (((changed | seen) & server.modemStateMask) != 0)
    notifyModemState(server, changed, out);
}

// Doubles each 255, so FF 06 becomes FF FF 06.
Bytes escapedForClient(std::span<const std::uint8_t> data) {
  Bytes bytes;
  telnet::appendEscaped(data, bytes);
  return bytes;
}

// Sends the state as given; applying the client's mask is left to the caller.
Bytes notification(Command command, std::uint8_t state) {
  return telnet::subnegotiation(telnet::kComPort, Bytes{rfc2217::serverCodeOf(command), state});
}

std::uint8_t modemStateOf(protocol::ModemLines inputs) {
  return static_cast<std::uint8_t>((inputs.cts ? rfc2217::kCtsBit : 0) |
                                   (inputs.dsr ? rfc2217::kDsrBit : 0) |
                                   (inputs.cd ? rfc2217::kCdBit : 0));
}

// The reverse of modemStateOf, with the changed bits ignored: 0xA1 gives CTS low, DSR and CD high.
// The values are placed by position, so they must keep the order of the members of ModemLines.
protocol::ModemLines inputsOf(std::uint8_t modemState) {
  return {(modemState & rfc2217::kCtsBit) != 0, (modemState & rfc2217::kDsrBit) != 0,
          (modemState & rfc2217::kCdBit) != 0};
}

}  // namespace viewpost::camsim
