#include "camsim/com_port_server.h"

#include <gtest/gtest.h>

#include <utility>

// The cases name only what differs from the server's defaults; GCC warns of every member a
// designated initializer leaves to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace viewpost::camsim {
namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr std::uint8_t COM_PORT = 44;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

/// IAC SB COM-PORT-OPTION, the body as it is, IAC SE.
Bytes command(const Bytes& body) {
  return join({{IAC, SB, COM_PORT}, body, {IAC, SE}});
}

/// A server whose client has taken COM-PORT-OPTION; what it answers to the bytes.
ServerOutput answersTo(const Bytes& bytes, protocol::ModemLines inputs = {},
                       ServerBehaviour behaviour = {}) {
  ComPortServer server = newComPortServer(inputs, std::move(behaviour));
  ServerOutput out;
  takeFromClient(server, Bytes{IAC, WILL, COM_PORT}, out);
  out = {};
  takeFromClient(server, bytes, out);
  return out;
}

TEST(ComPortServer, AnswersEachCommandWithTheValueInForce) {
  struct Case {
    const char* name;
    Bytes sent;
    Bytes answer;
  };
  const Case kCases[] = {
      {"a baud rate", command({1, 0, 0, 0x25, 0x80}), command({101, 0, 0, 0x25, 0x80})},
      {"the baud rate asked for", command({1, 0, 0, 0, 0}), command({101, 0, 0, 0x12, 0xC0})},
      {"7 data bits, then asked", join({command({2, 7}), command({2, 0})}),
       join({command({102, 7}), command({102, 7})})},
      {"a data size out of range keeps 8", command({2, 9}), command({102, 8})},
      {"even parity", command({3, 3}), command({103, 3})},
      {"two stop bits", command({4, 2}), command({104, 2})},
      {"no flow control", command({5, 1}), command({105, 1})},
      {"DTR asked for while off", command({5, 7}), command({105, 9})},
      {"RTS on, then asked for", join({command({5, 11}), command({5, 10})}),
       join({command({105, 11}), command({105, 11})})},
      {"a break", command({5, 5}), command({105, 6})},
      {"the break state asked for", command({5, 4}), command({105, 6})},
      {"flow control asked for", command({5, 0}), command({105, 1})},
      {"hardware flow control, then asked", join({command({5, 3}), command({5, 0})}),
       join({command({105, 3}), command({105, 3})})},
      {"DTR on, then off", join({command({5, 8}), command({5, 9})}),
       join({command({105, 8}), command({105, 9})})},
      {"inbound flow control asked for", command({5, 13}), command({105, 14})},
      {"inbound flow control set", command({5, 16}), command({105, 16})},
      {"a value past the groups", command({5, 20}), command({105, 20})},
      {"the purge", command({12, 1}), command({112, 1})},
      {"the modem-state mask, then the inputs", command({11, 0xB0}),
       join({command({111, 0xB0}), command({107, 0xB0})})},
      {"a baud rate with a byte 255", command({1, 0, 0, IAC, IAC, 0}),
       command({101, 0, 0, IAC, IAC, 0})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answersTo(c.sent).toClient, c.answer);
  }
}

TEST(ComPortServer, ReportsTheInputsItWasGivenMasked) {
  EXPECT_EQ(answersTo(command({11, 0xB0}), {false, true, true}).toClient,
            join({command({111, 0xB0}), command({107, 0xA0})}));
  EXPECT_EQ(answersTo(command({11, 0x10}), {true, false, false}).toClient,
            join({command({111, 0x10}), command({107, 0x10})}));
}

// The faults of other device servers, which the line's tests meet through this server.
TEST(ComPortServer, AFaultChangesOnlyWhatItNames) {
  struct Case {
    const char* name;
    ServerBehaviour behaviour;
    Bytes sent;
    Bytes answer;
    bool hangsUp = false;
  };
  static const Case kCases[] = {
      {"a fixed rate, whatever is asked",
       {.fixedBaudRate = 9600},
       join({command({1, 0, 0, 0x12, 0xC0}), command({1, 0, 0, 0, 0})}),
       join({command({101, 0, 0, 0x25, 0x80}), command({101, 0, 0, 0x25, 0x80})})},
      {"DTR that stays off, RTS that does not",
       {.refuseDtr = true},
       join({command({5, 8}), command({5, 11})}),
       join({command({105, 9}), command({105, 11})})},
      {"no modem-control lines: DTR and RTS unanswered, the rest answered",
       {.answerDtrRts = false},
       join({command({5, 8}), command({5, 12}), command({5, 1})}),
       command({105, 1})},
      {"no modem state after the mask",
       {.modemStateAtMask = false},
       command({11, 0xB0}),
       command({111, 0xB0})},
      {"the modem state at the first data byte only",
       {.modemStateAtFirstData = 0xA0},
       Bytes{'a', 'b', IAC, IAC},
       command({107, 0xA0})},
      {"what the port had before the purge, escaped, then the purge's answer",
       {.beforePurge = {'o', IAC, 'd'}},
       command({12, 1}),
       join({{'o', IAC, IAC, 'd'}, command({112, 1})})},
      {"half the answer to the second command, then nothing",
       {.hangUpInAnswerTo = 1},
       join({command({2, 8}), command({11, 0xB0}), command({3, 1})}),
       join({command({102, 8}), {IAC, SB, COM_PORT}}),
       true},
      {"silent", {.silent = true}, join({command({1, 0, 0, 0, 0}), {IAC, DO, 0}}), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ServerOutput out = answersTo(c.sent, {}, c.behaviour);
    EXPECT_EQ(out.toClient, c.answer);
    EXPECT_EQ(out.hangUp, c.hangsUp);
  }
  // A later chunk's data brings no second notification; a server that hung up stays silent.
  ComPortServer holding = newComPortServer({}, {.modemStateAtFirstData = 0xA0});
  ServerOutput first, second;
  takeFromClient(holding, Bytes{'a'}, first);
  takeFromClient(holding, Bytes{'b'}, second);
  EXPECT_EQ(first.toClient, command({107, 0xA0}));
  EXPECT_TRUE(second.toClient.empty());
  ComPortServer hungUp = newComPortServer({}, {.hangUpInAnswerTo = 0});
  ServerOutput cut, after;
  takeFromClient(hungUp, join({{IAC, WILL, COM_PORT}, command({2, 8})}), cut);
  takeFromClient(hungUp, join({command({2, 8}), {IAC, DO, 0}}), after);
  EXPECT_TRUE(cut.hangUp);
  EXPECT_TRUE(after.toClient.empty());
}

TEST(ComPortServer, RefusesTheOptionsItIsToldTo) {
  struct Case {
    const char* name;
    ServerBehaviour behaviour;
    Bytes answer;
  };
  const Case kCases[] = {
      {"none", {}, Bytes{IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM_PORT}},
      {"COM-PORT-OPTION",
       {.refuseComPort = true},
       Bytes{IAC, DO, 0, IAC, WILL, 0, IAC, DONT, COM_PORT}},
      {"BINARY", {.refuseBinary = true}, Bytes{IAC, DONT, 0, IAC, WONT, 0, IAC, DO, COM_PORT}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ComPortServer server = newComPortServer({}, c.behaviour);
    ServerOutput out;
    takeFromClient(server, Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, COM_PORT}, out);
    EXPECT_EQ(out.toClient, c.answer);
  }
}

// Every command is reported as it came, whether answered or not.
TEST(ComPortServer, ReportsEveryCommandItGot) {
  ComPortServer server = newComPortServer({}, {.silent = true});
  ServerOutput out;
  takeFromClient(server, join({command({1, 0, 0, IAC, IAC, 0}), {'x'}, command({5, 8})}), out);
  EXPECT_EQ(out.commands, (std::vector<Bytes>{{1, 0, 0, IAC, 0}, {5, 8}}));
  EXPECT_EQ(out.data, Bytes{'x'});
  EXPECT_TRUE(out.toClient.empty());
}

TEST(ComPortServer, NegotiatesBinaryAndTheComPortOptionOnly) {
  ComPortServer server = newComPortServer({});
  ServerOutput out;
  takeFromClient(
      server,
      Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, COM_PORT, IAC, WILL, 0, IAC, WILL, 24, IAC, DO, 1},
      out);
  EXPECT_EQ(out.toClient,
            (Bytes{IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM_PORT, IAC, DONT, 24, IAC, WONT, 1}));
  // Commands before the option is on, and data, are kept apart.
  ComPortServer fresh = newComPortServer({});
  ServerOutput early;
  takeFromClient(fresh, join({command({1, 0, 0, 0, 0}), {'a', IAC, IAC, 'b'}}), early);
  EXPECT_TRUE(early.toClient.empty());
  EXPECT_EQ(early.data, (Bytes{'a', IAC, 'b'}));
  EXPECT_EQ(escapedForClient(Bytes{IAC, 1}), (Bytes{IAC, IAC, 1}));
}

}  // namespace
}  // namespace viewpost::camsim
