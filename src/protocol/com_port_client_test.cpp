#include "protocol/com_port_client.h"

#include <gtest/gtest.h>

namespace viewpost::protocol::rfc2217 {
namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr std::uint8_t BINARY = 0, ECHO_ = 1, SGA = 3, COM_PORT = 44;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

/// A server's COM-PORT-OPTION subnegotiation, written out byte by byte.
Bytes fromServer(std::uint8_t code, Bytes value) {
  Bytes bytes = {IAC, SB, COM_PORT, code};
  for (const std::uint8_t byte : value) {
    bytes.push_back(byte);
    if (byte == IAC)
      bytes.push_back(IAC);
  }
  bytes.insert(bytes.end(), {IAC, SE});
  return bytes;
}

/// What ser2net 4 sends as a connection opens, taken from a real session.
const Bytes kSer2netGreeting = {
    IAC,    WILL, SGA,  IAC,    DO,  SGA, IAC,      WILL, ECHO_, IAC,      DONT, ECHO_, IAC, DO,
    BINARY, IAC,  WILL, BINARY, IAC, DO,  COM_PORT, IAC,  SB,    COM_PORT, 107,  0,     IAC, SE};

/// The answers to the settings of 4800 baud 8N1, DTR and RTS left unanswered.
const Bytes kFramingAnswers =
    join({fromServer(101, {0, 0, 0x12, 0xC0}), fromServer(102, {8}), fromServer(103, {1}),
          fromServer(104, {1}), fromServer(105, {1}), fromServer(112, {1})});

struct Transcript {
  ComPortSession session;
  Bytes opening;  // what beginSession gave
  SessionOutput out;
};

Transcript converse(const std::vector<std::span<const std::uint8_t>>& chunks) {
  Transcript result;
  result.opening = beginSession(result.session, PortFraming{});
  for (const auto chunk : chunks)
    takeFromServer(result.session, chunk, result.out);
  return result;
}

Transcript converse(const Bytes& stream) {
  return converse(std::vector<std::span<const std::uint8_t>>{stream});
}

TEST(ComPortSession, BeginsByAskingForBinaryBothWaysAndTheComPortOption) {
  const Transcript started = converse(Bytes{});
  EXPECT_EQ(started.opening, (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, COM_PORT}));
  EXPECT_EQ(started.session.stage, SessionStage::Negotiating);
}

// ser2net's greeting crosses the client's own requests: its DO and WILL BINARY and DO
// COM-PORT-OPTION confirm them and are not answered again; SUPPRESS-GO-AHEAD is taken, ECHO
// refused; then the settings go out, in order.
TEST(ComPortSession, Ser2netsGreetingIsAnsweredOnceAndTheSettingsFollow) {
  const Transcript greeted = converse(kSer2netGreeting);
  Bytes expected = {IAC, DO, SGA, IAC, WILL, SGA, IAC, DONT, ECHO_};
  for (const Request& request : settingRequests(PortFraming{})) {
    const Bytes bytes = commandBytes(request.command, request.value);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(greeted.out.toServer, expected);
  EXPECT_EQ(greeted.session.stage, SessionStage::Setting);
}

TEST(ComPortSession, TheServersAnswersOpenOrFailTheSession) {
  const Bytes greeting = kSer2netGreeting;
  struct Case {
    const char* name;
    Bytes stream;
    SessionStage stage;
    ModemLines lines;
  };
  const Case kCases[] = {
      {"every framing answer, DTR and RTS unanswered, every input reported low",
       join({greeting, kFramingAnswers}),
       SessionStage::Open,
       {}},
      {"DTR answered, every input reported low",
       join({greeting, fromServer(105, {8}), kFramingAnswers}),
       SessionStage::Open,
       {}},
      {"RTS answered, then CTS and DSR reported high",
       join({greeting, fromServer(105, {11}), kFramingAnswers, fromServer(107, {0x30})}),
       SessionStage::Open,
       {true, true, false}},
      {"answers in another order",
       join({greeting, fromServer(112, {1}), fromServer(105, {1}), fromServer(104, {1}),
             fromServer(103, {1}), fromServer(102, {8}), fromServer(101, {0, 0, 0x12, 0xC0})}),
       SessionStage::Open,
       {}},
      {"the purge not yet answered",
       join({greeting, fromServer(101, {0, 0, 0x12, 0xC0}), fromServer(102, {8}),
             fromServer(103, {1}), fromServer(104, {1}), fromServer(105, {1})}),
       SessionStage::Setting,
       {}},
      {"9600 baud instead",
       join({greeting, fromServer(101, {0, 0, 0x25, 0x80})}),
       SessionStage::Failed,
       {}},
      {"7 data bits instead", join({greeting, fromServer(102, {7})}), SessionStage::Failed, {}},
      {"hardware flow control instead",
       join({greeting, fromServer(105, {3})}),
       SessionStage::Failed,
       {}},
      {"DTR refused", join({greeting, fromServer(105, {9})}), SessionStage::Failed, {}},
      {"COM-PORT-OPTION refused",
       {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DONT, COM_PORT},
       SessionStage::Failed,
       {}},
      {"BINARY refused towards the server", {IAC, DONT, BINARY}, SessionStage::Failed, {}},
      {"BINARY refused from the server", {IAC, WONT, BINARY}, SessionStage::Failed, {}},
      {"BINARY turned off once open",
       join({greeting, kFramingAnswers, {IAC, WONT, BINARY}}),
       SessionStage::Failed,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Transcript done = converse(c.stream);
    EXPECT_EQ(done.session.stage, c.stage);
    EXPECT_EQ(modemLinesOf(done.session), c.lines);
  }
}

// Which of the server's modem states count, by what real servers send: ser2net on a
// pseudo-terminal (no answer to DTR and RTS, every input low), ser2net as a gateway (DTR and RTS
// answered from the server behind it, its own state low, now and then that server's state next),
// camsim and pyserial's server (the port's state as soon as the option is agreed, then its
// changes).
TEST(ComPortSession, ModemStatesCountOnceOneShowsThePortHasModemLines) {
  const Bytes dtrRtsAnswered = join({fromServer(105, {8}), fromServer(105, {11})});
  struct Case {
    const char* name;
    Bytes answers;  // after ser2net's greeting, whose state has every input low
    std::vector<std::uint8_t> states;
    ModemLines lines;
  };
  const Case kCases[] = {
      {"ser2net on a pseudo-terminal", {}, {0x00}, {}},
      {"ser2net as a gateway", dtrRtsAnswered, {0x00}, {}},
      {"ser2net as a gateway that heard the server behind it",
       dtrRtsAnswered,
       {0x30},
       {true, true, false}},
      {"every input high", dtrRtsAnswered, {0xB0}, {true, true, true}},
      {"CTS low from the start", dtrRtsAnswered, {0xA0}, {false, true, true}},
      {"every input dropped after one was high",
       dtrRtsAnswered,
       {0x20, 0x00},
       {false, false, false}},
      {"a change of DSR flagged with every input low", {}, {0x02}, {false, false, false}},
      {"a change of CD flagged", {}, {0x08}, {false, false, false}},
      {"the ring indicator alone", {}, {0x40, 0x04}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes stream = join({kSer2netGreeting, c.answers, kFramingAnswers});
    for (const std::uint8_t state : c.states)
      stream = join({stream, fromServer(107, {state})});
    const Transcript done = converse(stream);
    ASSERT_EQ(done.session.stage, SessionStage::Open);
    EXPECT_EQ(modemLinesOf(done.session), c.lines);
  }
}

// Options are answered only when they change, so that two ends do not answer each other for ever.
TEST(ComPortSession, ARepeatedOrUnknownNegotiationGetsOneAnswerAtMost) {
  struct Case {
    const char* name;
    Bytes stream;
    Bytes answer;
  };
  const Case kCases[] = {
      {"WILL BINARY twice", {IAC, WILL, BINARY, IAC, WILL, BINARY}, {}},
      {"WILL SUPPRESS-GO-AHEAD twice", {IAC, WILL, SGA, IAC, WILL, SGA}, {IAC, DO, SGA}},
      {"an unknown option offered twice",
       {IAC, WILL, 24, IAC, WILL, 24},
       {IAC, DONT, 24, IAC, DONT, 24}},
      {"an unknown option asked for", {IAC, DO, 31}, {IAC, WONT, 31}},
      {"DONT for an option that is off", {IAC, DONT, ECHO_}, {}},
      {"SUPPRESS-GO-AHEAD taken, then turned off",
       {IAC, DO, SGA, IAC, DONT, SGA},
       {IAC, WILL, SGA, IAC, WONT, SGA}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converse(c.stream).out.toServer, c.answer);
  }
}

TEST(ComPortSession, DataFlowsOnlyOnceOpenWithEveryIacUndone) {
  const Transcript done = converse(join({kSer2netGreeting,
                                         {'e', 'a', 'r', 'l', 'y'},
                                         kFramingAnswers,
                                         {'A', IAC, IAC, 0, 13, IAC, 241, 'B'}}));
  EXPECT_EQ(done.out.data, (Bytes{'A', IAC, 0, 13, 'B'}));
}

TEST(ComPortSession, LineStatesBecomeTheLinesConditions) {
  struct Case {
    const char* name;
    std::uint8_t state;
    LineConditions conditions;
  };
  const Case kCases[] = {
      {"a break", 0x10, kBreak},
      {"a framing error", 0x08, kFramingError},
      {"an overrun", 0x02, kOverrun},
      {"a parity error alone", 0x04, kNoCondition},
      {"data ready and the transmitter empty", 0x61, kNoCondition},
      {"all at once", 0xFF, kBreak | kFramingError | kOverrun},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converse(join({kSer2netGreeting, kFramingAnswers, fromServer(106, {c.state})}))
                  .out.conditions,
              c.conditions);
  }
  // Before the session is open a line state belongs to what the purge throws away.
  EXPECT_EQ(
      converse(join({kSer2netGreeting, fromServer(106, {0x10}), kFramingAnswers})).out.conditions,
      kNoCondition);
}

// A server that suspends the flow holds the transmitter as a low CTS does, whether or not its
// port has modem-control lines, until it resumes; the commands carry no value.
TEST(ComPortSession, TheServersSuspendHoldsCtsLowUntilItResumes) {
  const Bytes kSuspend = {IAC, SB, COM_PORT, 108, IAC, SE};
  const Bytes kResume = {IAC, SB, COM_PORT, 109, IAC, SE};
  const Bytes open = join({kSer2netGreeting, kFramingAnswers});
  struct Case {
    const char* name;
    Bytes stream;
    ModemLines lines;
  };
  const Case kCases[] = {
      {"suspended", join({open, kSuspend}), {false, true, true}},
      {"suspended, then resumed", join({open, kSuspend, kResume}), {}},
      {"resumed, never suspended", join({open, kResume}), {}},
      {"suspended twice, resumed once", join({open, kSuspend, kSuspend, kResume}), {}},
      {"suspended while the port is set",
       join({kSer2netGreeting, kSuspend, kFramingAnswers}),
       {false, true, true}},
      {"suspended with a value byte after all",
       join({open, fromServer(108, {0})}),
       {false, true, true}},
      {"suspended on a port whose DSR is reported low",
       join({kSer2netGreeting, fromServer(105, {8}), kFramingAnswers, fromServer(107, {0x90}),
             kSuspend}),
       {false, false, true}},
      {"resumed on a port whose CTS is reported low",
       join({kSer2netGreeting, fromServer(105, {8}), kFramingAnswers, fromServer(107, {0xA0}),
             kSuspend, kResume}),
       {false, true, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Transcript done = converse(c.stream);
    EXPECT_EQ(done.session.stage, SessionStage::Open);
    EXPECT_EQ(handshakeLinesOf(done.session), c.lines);
  }
}

// An option the server turns off once the session is open is answered (RFC 1143) before the
// session fails; once COM-PORT-OPTION is off no command of it may follow.
TEST(ComPortSession, AnOptionTurnedOffIsAnsweredAndEndsTheSession) {
  const Bytes open = join({kSer2netGreeting, kFramingAnswers});
  struct Case {
    const char* name;
    Bytes turnedOff;
    Bytes answer;
    bool comPort;
  };
  const Case kCases[] = {
      {"BINARY from the server", {IAC, WONT, BINARY}, {IAC, DONT, BINARY}, true},
      {"BINARY towards the server", {IAC, DONT, BINARY}, {IAC, WONT, BINARY}, true},
      {"COM-PORT-OPTION", {IAC, DONT, COM_PORT}, {IAC, WONT, COM_PORT}, false},
  };
  ASSERT_TRUE(comPortInForce(converse(open).session));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ComPortSession session;
    beginSession(session, PortFraming{});
    SessionOutput opening;
    takeFromServer(session, open, opening);
    SessionOutput out;
    takeFromServer(session, c.turnedOff, out);
    EXPECT_EQ(session.stage, SessionStage::Failed);
    EXPECT_EQ(out.toServer, c.answer);
    EXPECT_EQ(comPortInForce(session), c.comPort);
  }
}

// What a server sends as plain text before the session opens is its word on why it refuses the
// client: kept short, and only what a terminal shows as it is.
TEST(ComPortSession, TheServersTextBeforeTheOpeningIsQuotedSafely) {
  const auto text = [](std::string_view chars) { return Bytes(chars.begin(), chars.end()); };
  struct Case {
    const char* name;
    Bytes stream;
    std::string quoted;
  };
  const Case kCases[] = {
      {"nothing", kSer2netGreeting, ""},
      {"ser2net's busy port", text("Port already in use\r\n"), "\"Port already in use\""},
      {"after the greeting, cut by a command",
       join({kSer2netGreeting,
             text("Device open failure: "),
             {IAC, 241},
             text("Value or file not found\r\n")}),
       "\"Device open failure: Value or file not found\""},
      {"escape sequences and a bell",
       text("\x1b]0;owned\x07\x1b[2J\x9b"
            "1mHi"),
       "\"\\x1B]0;owned\\x07\\x1B[2J\\x9B1mHi\""},
      {"quotes, a backslash and lines", text("say \"no\"\\\r\n\r\n  twice\n"),
       "\"say \\\"no\\\"\\\\ twice\""},
      {"only line ends", text("\r\n\r\n"), ""},
      {"a long text", Bytes(300, 'A'), "\"" + std::string(kServerTextLimit, 'A') + "...\""},
      {"a long text of escapes", Bytes(300, 0x1B),
       "\"" +
           [] {
             std::string escapes;
             for (std::size_t i = 0; i < kServerTextLimit / 4; ++i)
               escapes += "\\x1B";
             return escapes;
           }() +
           "...\""},
      {"data once open is the camera's", join({kSer2netGreeting, kFramingAnswers, text("ok")}), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quotedServerText(converse(c.stream).session), c.quoted);
  }
}

// However the reads cut a whole session, it gives the same answers, data and conditions.
TEST(ComPortSession, ASessionCutAnywhereGivesTheSame) {
  const Bytes stream = join({kSer2netGreeting,
                             fromServer(105, {8}),
                             kFramingAnswers,
                             {'x', IAC, IAC},
                             fromServer(107, {0x20}),
                             fromServer(106, {0x10}),
                             {'y'}});
  const Transcript whole = converse(stream);
  ASSERT_EQ(whole.session.stage, SessionStage::Open);
  const std::span<const std::uint8_t> all(stream);
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Transcript cutRun = converse({all.first(cut), all.subspan(cut)});
    EXPECT_EQ(cutRun.out.toServer, whole.out.toServer);
    EXPECT_EQ(cutRun.out.data, whole.out.data);
    EXPECT_EQ(cutRun.out.conditions, whole.out.conditions);
    EXPECT_EQ(modemLinesOf(cutRun.session), modemLinesOf(whole.session));
  }
  EXPECT_EQ(whole.out.data, (Bytes{'x', IAC, 'y'}));
  EXPECT_EQ(modemLinesOf(whole.session), (ModemLines{false, true, false}));
}

TEST(ComPortCommands, DtrAndRtsAndDataAreEscapedAsTheyMustBe) {
  EXPECT_EQ(dtrRtsBytes(true),
            (Bytes{IAC, SB, COM_PORT, 5, 8, IAC, SE, IAC, SB, COM_PORT, 5, 11, IAC, SE}));
  EXPECT_EQ(dtrRtsBytes(false),
            (Bytes{IAC, SB, COM_PORT, 5, 9, IAC, SE, IAC, SB, COM_PORT, 5, 12, IAC, SE}));
  EXPECT_EQ(dataBytes(Bytes{1, IAC, 2}), (Bytes{1, IAC, IAC, 2}));
  // A baud rate with a byte 255 in it is doubled inside the subnegotiation.
  EXPECT_EQ(commandBytes(Command::SetBaudRate, Bytes{0, 0, 0xFF, 0x01}),
            (Bytes{IAC, SB, COM_PORT, 1, 0, 0, IAC, IAC, 0x01, IAC, SE}));
}

}  // namespace
}  // namespace viewpost::protocol::rfc2217
