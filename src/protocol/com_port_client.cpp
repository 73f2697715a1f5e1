#include "protocol/com_port_client.h"

#include <algorithm>
#include <string>
#include <utility>

namespace viewpost::protocol::rfc2217 {
namespace {

using telnet::TelnetEvent;
using Side = ComPortSession::Side;

/// The options the client takes when the server offers or asks for them.
bool serverMay(std::uint8_t option) {
  return option == telnet::kBinary || option == telnet::kSuppressGoAhead;
}
bool clientWill(std::uint8_t option) {
  return option == telnet::kBinary || option == telnet::kSuppressGoAhead ||
         option == telnet::kComPort;
}

/// The modem inputs that the client asks to hear about, and the line's conditions.
constexpr std::uint8_t kModemStateMask = kCtsBit | kDsrBit | kCdBit;
/// The flags of a change of CTS, DSR and CD in NOTIFY-MODEMSTATE.
constexpr std::uint8_t kModemChangeBits = 0x01 | 0x02 | 0x08;
constexpr std::uint8_t kLineStateMask =
    kBreakBit | kFramingErrorBit | kParityErrorBit | kOverrunBit;

Bytes baudRateValue(std::uint32_t rate) {
  return {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
          static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
}

bool requiredOptionsOn(const ComPortSession& session) {
  return session.ours[telnet::kBinary] == Side::Yes &&
         session.theirs[telnet::kBinary] == Side::Yes &&
         session.ours[telnet::kComPort] == Side::Yes;
}

/// The session asks for these from its start, so that No can only be a refusal: what was
/// refused, or nothing.
const char* requiredOptionRefused(const ComPortSession& session) {
  if (session.ours[telnet::kComPort] == Side::No)
    return "the server refused the COM-PORT option (RFC 2217): it offers no serial port";
  if (session.ours[telnet::kBinary] == Side::No || session.theirs[telnet::kBinary] == Side::No)
    return "the server refused binary transmission (Telnet BINARY)";
  return nullptr;
}

/// The setting a command makes, as a reason names it.
const char* settingName(Command command) {
  switch (command) {
    case Command::SetBaudRate:
      return "the baud rate";
    case Command::SetDataSize:
      return "the data bits";
    case Command::SetParity:
      return "the parity";
    case Command::SetStopSize:
      return "the stop bits";
    case Command::SetControl:
      return "the flow control";
    case Command::PurgeData:
      return "the purge of received data";
    default:
      break;
  }
  return "a setting";
}

/// The requests that are sent with the settings but need no answer of a given value.
bool answerIsOptional(const Request& request) {
  if (request.command != Command::SetControl)
    return request.command == Command::SetModemStateMask ||
           request.command == Command::SetLineStateMask;
  const ControlGroup group = controlGroupOf(request.value.at(0));
  return group == ControlGroup::Dtr || group == ControlGroup::Rts;
}

void startSetting(ComPortSession& session, SessionOutput& out) {
  session.stage = SessionStage::Setting;
  session.unanswered.clear();
  for (const Request& request : settingRequests(session.framing)) {
    const Bytes bytes = commandBytes(request.command, request.value);
    out.toServer.insert(out.toServer.end(), bytes.begin(), bytes.end());
    if (!answerIsOptional(request))
      session.unanswered.push_back(request);
  }
}

void fail(ComPortSession& session, std::string reason) {
  session.stage = SessionStage::Failed;
  session.unanswered.clear();
  session.failure = std::move(reason);
}

void reply(SessionOutput& out, std::uint8_t verb, std::uint8_t option) {
  const Bytes bytes = telnet::negotiation(verb, option);
  out.toServer.insert(out.toServer.end(), bytes.begin(), bytes.end());
}

/// One side of one option, by RFC 1143 without its queue (this client never turns an option
/// off): `offered` is WILL or DO, `acceptable` whether this client takes the option on that side,
/// `yes` and `no` the answers it sends.
void negotiate(Side& side, bool offered, bool acceptable, std::uint8_t yes, std::uint8_t no,
               std::uint8_t option, SessionOutput& out) {
  if (offered) {
    if (side == Side::No) {
      side = acceptable ? Side::Yes : Side::No;
      reply(out, acceptable ? yes : no, option);
    } else {
      side = Side::Yes;
    }
  } else if (side != Side::No) {
    if (side == Side::Yes)
      reply(out, no, option);
    side = Side::No;
  }
}

void takeNegotiation(ComPortSession& session, const TelnetEvent& event, SessionOutput& out) {
  if (session.stage == SessionStage::Failed)
    return;
  const std::uint8_t option = event.option;
  switch (event.code) {
    case telnet::kWill:
    case telnet::kWont:
      negotiate(session.theirs[option], event.code == telnet::kWill, serverMay(option), telnet::kDo,
                telnet::kDont, option, out);
      break;
    case telnet::kDo:
    case telnet::kDont:
      negotiate(session.ours[option], event.code == telnet::kDo, clientWill(option), telnet::kWill,
                telnet::kWont, option, out);
      break;
  }
  if (const char* refused = requiredOptionRefused(session))
    fail(session, refused);  // refused, or turned off later
  else if (session.stage == SessionStage::Negotiating && requiredOptionsOn(session))
    startSetting(session, out);
}

void takeLineState(std::uint8_t state, SessionOutput& out) {
  // A parity error on its own is no condition of the line.
  if ((state & kOverrunBit) != 0)
    out.conditions |= kOverrun;
  if ((state & kFramingErrorBit) != 0)
    out.conditions |= kFramingError;
  if ((state & kBreakBit) != 0)
    out.conditions |= kBreak;
}

/// An answer to one of the settings: it must carry what was asked.
void takeAnswer(ComPortSession& session, Command command, const Bytes& value) {
  if (command == Command::SetControl) {
    const ControlGroup group = controlGroupOf(value[0]);
    if ((value[0] == kDtrOff || value[0] == kRtsOff) && session.stage == SessionStage::Setting)
      fail(session, "the server would not raise DTR and RTS");
    if (group == ControlGroup::Dtr || group == ControlGroup::Rts)
      return;
  }
  const auto request = std::ranges::find_if(session.unanswered, [&](const Request& asked) {
    return asked.command == command && (command != Command::SetControl ||
                                        controlGroupOf(asked.value[0]) == controlGroupOf(value[0]));
  });
  if (request == session.unanswered.end())
    return;  // a repeat, or an answer to nothing asked: it changes nothing
  if (request->value != value) {
    fail(session, std::string("the server's port would not take ") + settingName(command) +
                      " the line asks for");
    return;
  }
  session.unanswered.erase(request);
  if (session.unanswered.empty() && session.stage == SessionStage::Setting)
    session.stage = SessionStage::Open;
}

void takeSubnegotiation(ComPortSession& session, const TelnetEvent& event, SessionOutput& out) {
  if (event.option != telnet::kComPort || event.bytes.empty() || event.bytes[0] < kServerCode ||
      session.stage == SessionStage::Failed)
    return;
  const auto command = static_cast<Command>(event.bytes[0] - kServerCode);
  // The flow's two commands carry no value; every other one has at least one byte.
  if (command == Command::FlowControlSuspend || command == Command::FlowControlResume) {
    session.flowSuspended = command == Command::FlowControlSuspend;
    return;
  }
  if (event.bytes.size() < 2)
    return;
  const Bytes value(event.bytes.begin() + 1, event.bytes.end());
  switch (command) {
    case Command::NotifyLineState:
      if (session.stage == SessionStage::Open)
        takeLineState(value[0], out);
      return;
    case Command::NotifyModemState:
      if ((value[0] & (kModemStateMask | kModemChangeBits)) != 0)
        session.modemLinesShown = true;
      session.notified = ModemLines{(value[0] & kCtsBit) != 0, (value[0] & kDsrBit) != 0,
                                    (value[0] & kCdBit) != 0};
      return;
    default:
      takeAnswer(session, command, value);
      return;
  }
}

/// Enough of the text to fill the quote even where every byte is escaped, and to tell that more
/// followed.
constexpr std::size_t kServerTextKept = kServerTextLimit + 1;

void keepServerText(ComPortSession& session, const Bytes& bytes) {
  const std::size_t room = kServerTextKept - std::min(kServerTextKept, session.serverText.size());
  session.serverText.insert(
      session.serverText.end(), bytes.begin(),
      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
}

/// One byte of the server's text as the quote shows it.
std::string shownByte(std::uint8_t byte) {
  if (byte == '\r' || byte == '\n' || byte == '\t')
    return " ";
  if (byte == '"' || byte == '\\')
    return std::string{'\\', static_cast<char>(byte)};
  if (byte >= 0x20 && byte < 0x7F)
    return std::string(1, static_cast<char>(byte));
  constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

}  // namespace

ModemLines handshakeLinesOf(const ComPortSession& session) {
  ModemLines lines = modemLinesOf(session);
  if (session.flowSuspended)
    lines.cts = false;
  return lines;
}

bool comPortInForce(const ComPortSession& session) {
  return session.ours[telnet::kComPort] == Side::Yes;
}

std::string quotedServerText(const ComPortSession& session) {
  std::string text;
  bool cut = false;
  for (const std::uint8_t byte : session.serverText) {
    std::string shown = shownByte(byte);
    // Spaces run together, and none leads.
    if (shown == " " && (text.empty() || text.back() == ' '))
      continue;
    if (text.size() + shown.size() > kServerTextLimit) {
      cut = true;
      break;
    }
    text += shown;
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  if (text.empty())
    return {};
  return "\"" + text + (cut ? "...\"" : "\"");
}

std::vector<Request> settingRequests(const PortFraming& framing) {
  return {
      {Command::SetBaudRate, baudRateValue(framing.baudRate)},
      {Command::SetDataSize, {framing.dataSize}},
      {Command::SetParity, {framing.parity}},
      {Command::SetStopSize, {framing.stopSize}},
      {Command::SetControl, {kNoFlowControl}},
      {Command::SetControl, {kDtrOn}},
      {Command::SetControl, {kRtsOn}},
      {Command::SetModemStateMask, {kModemStateMask}},
      {Command::SetLineStateMask, {kLineStateMask}},
      {Command::PurgeData, {kPurgeReceived}},
  };
}

Bytes beginSession(ComPortSession& session, const PortFraming& framing) {
  session = ComPortSession{};
  session.framing = framing;
  session.ours[telnet::kBinary] = Side::WantYes;
  session.theirs[telnet::kBinary] = Side::WantYes;
  session.ours[telnet::kComPort] = Side::WantYes;
  Bytes bytes;
  for (const Bytes& request : {telnet::negotiation(telnet::kWill, telnet::kBinary),
                               telnet::negotiation(telnet::kDo, telnet::kBinary),
                               telnet::negotiation(telnet::kWill, telnet::kComPort)})
    bytes.insert(bytes.end(), request.begin(), request.end());
  return bytes;
}

void takeFromServer(ComPortSession& session, std::span<const std::uint8_t> chunk,
                    SessionOutput& out) {
  std::vector<TelnetEvent> events;
  session.decoder.decode(chunk, events);
  for (const TelnetEvent& event : events) {
    switch (event.kind) {
      case TelnetEvent::Kind::Data:
        if (session.stage == SessionStage::Open)
          out.data.insert(out.data.end(), event.bytes.begin(), event.bytes.end());
        else
          keepServerText(session, event.bytes);
        break;
      case TelnetEvent::Kind::Negotiation:
        takeNegotiation(session, event, out);
        break;
      case TelnetEvent::Kind::Subnegotiation:
        takeSubnegotiation(session, event, out);
        break;
      case TelnetEvent::Kind::Command:
        break;  // NOP, Data Mark, Break and the like mean nothing to a serial line
    }
  }
}

ModemLines modemLinesOf(const ComPortSession& session) {
  if (!session.modemLinesShown)
    return ModemLines{};
  return *session.notified;
}

Bytes commandBytes(Command command, std::span<const std::uint8_t> value) {
  Bytes body = {codeOf(command)};
  body.insert(body.end(), value.begin(), value.end());
  return telnet::subnegotiation(telnet::kComPort, body);
}

Bytes dtrRtsBytes(bool raised) {
  const std::uint8_t dtr[] = {raised ? kDtrOn : kDtrOff};
  const std::uint8_t rts[] = {raised ? kRtsOn : kRtsOff};
  Bytes bytes = commandBytes(Command::SetControl, dtr);
  const Bytes second = commandBytes(Command::SetControl, rts);
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

Bytes dataBytes(std::span<const std::uint8_t> data) {
  Bytes bytes;
  telnet::appendEscaped(data, bytes);
  return bytes;
}

}  // namespace viewpost::protocol::rfc2217
