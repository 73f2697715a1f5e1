/*
 * Plays the client's side against the server: Telnet bytes go into takeFromClient, and what
 * gathers in ServerOutput is compared with the exact bytes expected. Cases with one exchange go
 * through answersTo, which agrees COM-PORT-OPTION first and drops what that drew. Tests that look
 * at the agreement itself, at the server's own fields or at several chunks build their own
 * ComPortServer. The server carries its state from call to call and each call adds to the output
 * it is given, so a fresh output marks where the answers under test begin.
 */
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

// Joins the parts in order and escapes nothing; an empty part adds no bytes, so a case may leave
// one out.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

/// IAC SB COM-PORT-OPTION, the body as it is, IAC SE.
Bytes command(const Bytes& body) {
  // The body is not escaped here, so a value byte of 255 must be given twice: {1, 0, 0, IAC, IAC,
  // 0} sets the rate 0x0000FF00, 65280. The same helper builds the server's answers, whose codes
  // are the client's plus 100.
  return join({{IAC, SB, COM_PORT}, body, {IAC, SE}});
}

/// A server whose client has taken COM-PORT-OPTION; what it answers to the bytes.
ServerOutput answersTo(const Bytes& bytes, protocol::ModemLines inputs = {},
                       ServerBehaviour behaviour = {}) {
  // A new server for each call, so no setting made by one case reaches the next.
  ComPortServer server = newComPortServer(inputs, std::move(behaviour));
  ServerOutput out;
  // The agreement has to come first: a command sent before it gets no answer.
  takeFromClient(server, Bytes{IAC, WILL, COM_PORT}, out);
  // Drops the DO and the first NOTIFY-MODEMSTATE, so that the result holds only what the caller's
  // bytes drew.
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
  // Requests that follow no setting show the defaults: rate 0 is answered with 0x12C0, 4800, and
  // DTR asked for (7) with off (9). A setting followed by its request shows that the value was
  // kept, not just echoed: after {2, 7}, {2, 0} is answered with 7 again. SET-CONTROL is one
  // command for several settings, so its request codes 0, 4, 7, 10 and 13 each ask for a different
  // one.
  const Case kCases[] = {
      {"a baud rate", command({1, 0, 0, 0x25, 0x80}), command({101, 0, 0, 0x25, 0x80})},
      {"the baud rate asked for", command({1, 0, 0, 0, 0}), command({101, 0, 0, 0x12, 0xC0})},
      {"7 data bits, then asked", join({command({2, 7}), command({2, 0})}),
       join({command({102, 7}), command({102, 7})})},
      {"the fewest data bits", command({2, 5}), command({102, 5})},
      {"the signature asked for", command({0}), command({100, 'c', 'a', 'm', 's', 'i', 'm'})},
      {"even parity", command({3, 3}), command({103, 3})},
      {"two stop bits", command({4, 2}), command({104, 2})},
      {"no flow control", command({5, 1}), command({105, 1})},
      {"DTR asked for while off", command({5, 7}), command({105, 9})},
      {"RTS on, then asked for", join({command({5, 11}), command({5, 10})}),
       join({command({105, 11}), command({105, 11})})},
      {"a break, then asked, then off", join({command({5, 5}), command({5, 4}), command({5, 6})}),
       join({command({105, 5}), command({105, 5}), command({105, 6})})},
      {"the break state asked for", command({5, 4}), command({105, 6})},
      {"flow control asked for", command({5, 0}), command({105, 1})},
      {"hardware flow control, then asked", join({command({5, 3}), command({5, 0})}),
       join({command({105, 3}), command({105, 3})})},
      {"DTR on, then off", join({command({5, 8}), command({5, 9})}),
       join({command({105, 8}), command({105, 9})})},
      {"inbound flow control asked for", command({5, 13}), command({105, 14})},
      {"inbound flow control set", command({5, 16}), command({105, 16})},
      {"the purge", command({12, 1}), command({112, 1})},
      {"the modem-state mask, then the inputs", command({11, 0xB0}),
       join({command({111, 0xB0}), command({107, 0xB0})})},
      {"a baud rate with a byte 255", command({1, 0, 0, IAC, IAC, 0}),
       command({101, 0, 0, IAC, IAC, 0})},
  };
  for (const Case& c : kCases) {
    // Names the case in a failure's message; EXPECT_EQ does not stop the loop, so the other cases
    // still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answersTo(c.sent).toClient, c.answer);
  }
}

// What RFC 2217 does not define, or leaves unanswered, changes nothing and draws no answer of
// its own.
TEST(ComPortServer, RefusesWhatTheProtocolDoesNotDefine) {
  struct Case {
    const char* name;
    Bytes sent;
    Bytes answer;
  };
  // A refused setting is answered with the value in force, which need not be the default: after
  // {2, 7}, {2, 4} is answered with 7, not 8. SET-CONTROL 20 is the first value past the defined
  // ones and gets no answer at all; the defined one sent after 21 shows that a refusal does not
  // upset the commands behind it.
  const Case kCases[] = {
      {"3 data bits keep 8, then asked", join({command({2, 3}), command({2, 0})}),
       join({command({102, 8}), command({102, 8})})},
      {"4 data bits after 7 keep 7", join({command({2, 7}), command({2, 4})}),
       join({command({102, 7}), command({102, 7})})},
      {"9 data bits keep 8", command({2, 9}), command({102, 8})},
      {"a parity past space keeps none", command({3, 6}), command({103, 1})},
      {"a stop size past 1.5 keeps 1", command({4, 4}), command({104, 1})},
      {"the first SET-CONTROL past the groups", command({5, 20}), {}},
      {"SET-CONTROL 21, then a defined one", join({command({5, 21}), command({5, 1})}),
       command({105, 1})},
      {"SET-CONTROL 127", command({5, 127}), {}},
      {"the client's signature", command({0, 'v', 'i', 'e', 'w'}), {}},
      {"the client's signature, then a request", join({command({0, 'x'}), command({0})}),
       command({100, 'c', 'a', 'm', 's', 'i', 'm'})},
      {"a line-state notification from the client", command({6, 0x10}), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ServerOutput out = answersTo(c.sent);
    EXPECT_EQ(out.toClient, c.answer);
    // Holds for the accepted settings in these cases too: 7 data bits or flow control 1 leaves no
    // note.
    EXPECT_TRUE(out.notes.empty());
  }
}

TEST(ComPortServer, KeepsTheBreakAndTheClientsFlowControlForItsOwner) {
  struct Case {
    const char* name;
    Bytes sent;
    bool breakOn;
    bool flowSuspended;
    std::vector<std::string> notes;
  };
  // A note marks a change of the break, not a command: {5, 5} twice gives one "break on", and {5,
  // 6} with no break on gives none. Suspending and resuming leave no note.
  const Case kCases[] = {
      {"a break", command({5, 5}), true, false, {"break on"}},
      {"a break ended",
       join({command({5, 5}), command({5, 6})}),
       false,
       false,
       {"break on", "break off"}},
      {"a break off while none is on", command({5, 6}), false, false, {}},
      {"a break asked twice", join({command({5, 5}), command({5, 5})}), true, false, {"break on"}},
      {"suspended", command({8}), false, true, {}},
      {"suspended, then resumed", join({command({8}), command({9})}), false, false, {}},
      {"resumed without a suspension", command({9}), false, false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ComPortServer server = newComPortServer({});
    ServerOutput out;
    // Agreement and commands come in one chunk, so the option must already be on when the first
    // command behind it is read. toClient then holds the agreement's answers too, which is why the
    // loop leaves it alone.
    takeFromClient(server, join({{IAC, WILL, COM_PORT}, c.sent}), out);
    EXPECT_EQ(server.breakOn, c.breakOn);
    EXPECT_EQ(server.flowSuspended, c.flowSuspended);
    EXPECT_EQ(out.notes, c.notes);
  }
  // Suspension and resumption are the client's notices: the server answers neither.
  EXPECT_EQ(answersTo(join({command({8}), command({9})})).toClient, Bytes{});
}

// As ser2net and pyserial's server do: the inputs as soon as COM-PORT-OPTION is agreed, and
// each change of them, with its changed bits, as the mask lets it through.
TEST(ComPortServer, NotifiesTheInputsAtAgreementAndOnEachChange) {
  using protocol::ModemLines;
  struct Case {
    const char* name;
    ModemLines inputs;
    Bytes beforeChange;  ///< after the agreement
    // No value means that changeInputs is not called; ModemLines{} does call it, with all inputs
    // high.
    std::optional<ModemLines> change;
    Bytes notified;  ///< after the agreement: the mask's answers, then the change's
  };
  // The high four bits are the levels, the low four mark what changed. CTS dropping takes 0xB0 to
  // 0xA0 and adds 0x01: 0xA1. DSR and CD dropping leave 0x10 and add 0x02 and 0x08: 0x1A. The mask
  // covers both halves: CTS and DSR dropping give 0x83, of which mask 0x11 leaves 0x01. Under mask
  // 0x20 a drop of CTS leaves no changed bit, so nothing is sent.
  const Case kCases[] = {
      {"all high, unchanged", {}, {}, std::nullopt, {}},
      {"CTS drops", {}, {}, ModemLines{false, true, true}, command({107, 0xA1})},
      {"CTS comes back", {false, true, true}, {}, ModemLines{}, command({107, 0xB1})},
      {"DSR and CD drop", {}, {}, ModemLines{true, false, false}, command({107, 0x1A})},
      {"the same inputs again", {}, {}, ModemLines{}, {}},
      {"a change the mask keeps out",
       {},
       command({11, 0x20}),
       ModemLines{false, true, true},
       join({command({111, 0x20}), command({107, 0x20})})},
      {"a change the mask lets through, masked",
       {},
       command({11, 0x11}),
       ModemLines{false, false, true},
       join({command({111, 0x11}), command({107, 0x10}), command({107, 0x01})})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ComPortServer server = newComPortServer(c.inputs);
    ServerOutput agreed;
    takeFromClient(server, Bytes{IAC, WILL, COM_PORT}, agreed);
    // The first notification carries levels only, with no changed bits: 0xB0 for all high, 0xA0
    // with CTS low.
    EXPECT_EQ(agreed.toClient, join({{IAC, DO, COM_PORT}, command({107, modemStateOf(c.inputs)})}));
    ServerOutput out;
    // An empty beforeChange is an empty chunk and must draw nothing.
    takeFromClient(server, c.beforeChange, out);
    if (c.change)
      changeInputs(server, *c.change, out);
    EXPECT_EQ(out.toClient, c.notified);
  }
}

// pyserial's client asks for the inputs by sending NOTIFY-MODEMSTATE itself.
TEST(ComPortServer, AnswersAPollForTheInputs) {
  // The poll is taken with or without a value byte, as the next check shows with {7, 0}.
  EXPECT_EQ(answersTo(command({7}), {false, true, true}).toClient, command({107, 0xA0}));
  // With CTS low, 0xA0 under mask 0x10 is 0x00. It is still sent, both after the mask and for the
  // poll: a zero state is an answer here, unlike a change that the mask hides.
  EXPECT_EQ(answersTo(join({command({11, 0x10}), command({7, 0})}), {false, true, true}).toClient,
            join({command({111, 0x10}), command({107, 0x00}), command({107, 0x00})}));
  EXPECT_EQ(answersTo(command({7}), {}, {.modemStateNotified = false}).toClient, Bytes{});
}

TEST(ComPortServer, ReportsTheInputsItWasGivenMasked) {
  EXPECT_EQ(answersTo(command({11, 0xB0}), {false, true, true}).toClient,
            join({command({111, 0xB0}), command({107, 0xA0})}));
  // The inputs give 0x10, CTS alone, and the mask lets it through whole.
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
  // The hang-up counts commands from 0, so 1 is the second. Its answer, IAC SB 44 111 0xB0 IAC SE,
  // is 7 bytes, and half of that is the first 3; the client is left inside an unfinished
  // subnegotiation, and neither the modem state nor the third command's answer follows. The
  // first-data case sends three data bytes in one chunk and gets one notification.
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
  // Separate outputs show which chunk drew the notification. No option is agreed here: the first
  // data byte alone sets it off.
  ServerOutput first, second;
  takeFromClient(holding, Bytes{'a'}, first);
  takeFromClient(holding, Bytes{'b'}, second);
  EXPECT_EQ(first.toClient, command({107, 0xA0}));
  EXPECT_TRUE(second.toClient.empty());
  ComPortServer hungUp = newComPortServer({}, {.hangUpInAnswerTo = 0});
  ServerOutput cut, after;
  // The agreement is not counted as a command, so 0 means the answer to {2, 8}.
  takeFromClient(hungUp, join({{IAC, WILL, COM_PORT}, command({2, 8})}), cut);
  // After the hang-up neither a command nor an option request is answered, even in a later call.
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
  // A WILL is answered with DO or DONT, a DO with WILL or WONT. Refusing BINARY refuses it in both
  // directions and leaves COM-PORT-OPTION agreed.
  const Case kCases[] = {
      {"none", {}, join({{IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM_PORT}, command({107, 0xB0})})},
      {"COM-PORT-OPTION",
       {.refuseComPort = true},
       Bytes{IAC, DO, 0, IAC, WILL, 0, IAC, DONT, COM_PORT}},
      {"BINARY",
       {.refuseBinary = true},
       join({{IAC, DONT, 0, IAC, WONT, 0, IAC, DO, COM_PORT}, command({107, 0xB0})})},
      {"none, but it tells no modem state",
       {.modemStateNotified = false},
       Bytes{IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM_PORT}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ComPortServer server = newComPortServer({}, c.behaviour);
    ServerOutput out;
    takeFromClient(server, Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, COM_PORT}, out);
    EXPECT_EQ(out.toClient, c.answer);
    // Nor does a change of the inputs draw a notification where the agreement drew none.
    ServerOutput changed;
    changeInputs(server, {false, true, true}, changed);
    // An expected answer that ends in SE ends with a notification; one without it ends with the
    // option's number, 44. The last byte thus tells whether the change must draw one.
    EXPECT_EQ(changed.toClient.empty(), c.answer.back() != SE);
  }
}

// Every command is reported as it came, whether answered or not.
TEST(ComPortServer, ReportsEveryCommandItGot) {
  ComPortServer server = newComPortServer({}, {.silent = true});
  ServerOutput out;
  // The option is never agreed and the server is silent, yet both commands are reported. Their
  // bodies come unescaped, the doubled 255 as one byte, and the 'x' between them goes to data.
  takeFromClient(server, join({command({1, 0, 0, IAC, IAC, 0}), {'x'}, command({5, 8})}), out);
  EXPECT_EQ(out.commands, (std::vector<Bytes>{{1, 0, 0, IAC, 0}, {5, 8}}));
  EXPECT_EQ(out.data, Bytes{'x'});
  EXPECT_TRUE(out.toClient.empty());
}

TEST(ComPortServer, NegotiatesBinaryAndTheComPortOptionOnly) {
  ComPortServer server = newComPortServer({});
  ServerOutput out;
  // The second WILL 0 asks for what is already on and must draw no answer, as a reply to it could
  // set off an endless exchange. Options 24 and 1 are refused, each in the direction it was asked.
  takeFromClient(
      server,
      Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, COM_PORT, IAC, WILL, 0, IAC, WILL, 24, IAC, DO, 1},
      out);
  EXPECT_EQ(out.toClient, join({{IAC, DO, 0, IAC, WILL, 0, IAC, DO, COM_PORT},
                                command({107, 0xB0}),
                                {IAC, DONT, 24, IAC, WONT, 1}}));
  // Commands before the option is on, and data, are kept apart.
  ComPortServer fresh = newComPortServer({});
  ServerOutput early;
  // The rate request gets no answer before the agreement, and its bytes must not leak into data;
  // of the doubled IAC one is left.
  takeFromClient(fresh, join({command({1, 0, 0, 0, 0}), {'a', IAC, IAC, 'b'}}), early);
  EXPECT_TRUE(early.toClient.empty());
  EXPECT_EQ(early.data, (Bytes{'a', IAC, 'b'}));
  // The opposite way: an IAC in the simulator's data is doubled and other bytes pass as they are.
  EXPECT_EQ(escapedForClient(Bytes{IAC, 1}), (Bytes{IAC, IAC, 1}));
}

}  // namespace
}  // namespace viewpost::camsim
