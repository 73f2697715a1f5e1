/*
 * Puts a line's transmitter in a chosen state, fires one event at it and compares the state, queue
 * and byte that result with what is expected. One table of expected moves serves two tests: the
 * first makes each move, the second matches the table against kTransmitterMoves and tries the
 * pairs that have no move there. A last test names refusals that matter between threads. Each case
 * builds its own line, so nothing carries over from one to the next.
 */
#include "line/transmitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "line/line_state.h"
#include "tests/support/line_test_support.h"

namespace viewpost::line {

// For the failure messages.
constexpr std::string_view kStateNames[] = {"Idle",       "HandingOver", "ForSender",
                                            "WithDevice", "Sending",     "Held",
                                            "Lost",       "LastByte",    "Stopped"};
constexpr std::string_view kEventNames[] = {"ByteWritten", "DeviceRefused", "DeviceSending",
                                            "SenderTakes", "ByteSent",      "HoldLifted",
                                            "DeviceLost",  "Stop"};
// The names are indexed by the enum's value, so their count has to reach the last state: with nine
// names, Stopped must be 8. A state added before Stopped without a name stops the build instead of
// letting an index run past the array. Only the count is checked, so the order of the names must
// be kept by hand.
static_assert(std::size(kStateNames) == static_cast<std::size_t>(TransmitterState::Stopped) + 1);
static_assert(std::size(kEventNames) == static_cast<std::size_t>(TransmitterEvent::Stop) + 1);

// GoogleTest finds this by argument-dependent lookup, which would not look inside the unnamed
// namespace below; there, a failed comparison would no longer show the state by name.
void PrintTo(TransmitterState state, std::ostream* out) {
  *out << kStateNames[static_cast<std::size_t>(state)];
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using State = TransmitterState;
using Event = TransmitterEvent;

// This value, kEarlierByte and the queued 1 and 2 all differ, so the byte found after a move tells
// its source: 0x42 from the writer, 1 from the front of the queue, 0x99 if nothing replaced it.
constexpr std::uint8_t kWrittenByte = 0x42;
constexpr std::uint8_t kEarlierByte = 0x99;

/// A line record on its own: no device, no threads; the test puts the transmitter in a state and
/// fires one event at it, as the threads would with the lock held.
struct Transmitter {
  explicit Transmitter(State state, const Bytes& queued = {}, bool held = false) {
    // The queue gets its room before the first push; the cases here queue two bytes at most.
    line.transmitQueue.allocate(8);
    for (const std::uint8_t byte : queued)
      line.transmitQueue.push(byte);
    // The state is set directly, not reached through earlier events, so a case can start anywhere.
    line.transmitter = state;
    line.transmitterByte = kEarlierByte;
    line.transmitHeld = held;
  }

  // Passes on the transition's own answer: true when the event moved the state, false when it was
  // refused.
  bool fire(Event event) {
    std::lock_guard guard(line.mutex);
    switch (event) {
      case Event::ByteWritten:
        return beginHandOver(line);
      case Event::DeviceRefused:
        // The one event here that brings a byte along: the refused byte has to come back to be
        // kept for the sender.
        return handOverRefused(line, kWrittenByte);
      case Event::DeviceSending:
        return handOverSending(line);
      case Event::SenderTakes:
        return senderTakes(line);
      case Event::ByteSent:
        return byteSent(line);
      case Event::HoldLifted:
        return holdLifted(line);
      case Event::DeviceLost:
        return transmitterLost(line);
      case Event::Stop:
        return stopSending(line);
    }
    // Reached only by a value that is none of the enumerators, since each case returns.
    return false;
  }

  // Reads by index and pops nothing, so looking at the queue does not change what is checked.
  Bytes queued() const {
    Bytes bytes;
    for (std::size_t i = 0; i < line.transmitQueue.size(); ++i)
      bytes.push_back(line.transmitQueue.at(i));
    return bytes;
  }

  CameraLine line;
};

struct MoveCase {
  State from;
  Event event;
  Bytes queued;
  // Whether the hand-shake holds the transmitter before the event fires.
  bool held;
  State to;
  Bytes queuedAfter;
  /// The transmitter's byte afterwards, where the move gives it one.
  std::optional<std::uint8_t> byte;
};

// With {1, 2} queued and no hold, ByteSent in Sending makes 1 the transmitter's byte, leaves {2}
// and gives ForSender; with the hold, both bytes stay queued and the state is Held. An empty last
// column means that the byte is not checked, not that it is zero.
const MoveCase kMoveCases[] = {
    // Writing.
    {State::Idle, Event::ByteWritten, {}, false, State::HandingOver, {}, {}},
    {State::HandingOver, Event::DeviceRefused, {}, false, State::ForSender, {}, kWrittenByte},
    {State::HandingOver, Event::DeviceSending, {}, false, State::WithDevice, {}, {}},
    {State::HandingOver, Event::ByteSent, {}, false, State::Idle, {}, {}},
    {State::HandingOver, Event::ByteSent, {}, true, State::Held, {}, {}},
    // Sending: the next byte comes from the front of the queue, unless the hand-shake holds it.
    {State::ForSender, Event::SenderTakes, {1}, false, State::Sending, {1}, {}},
    {State::WithDevice, Event::SenderTakes, {1}, false, State::Sending, {1}, {}},
    {State::Sending, Event::ByteSent, {1, 2}, false, State::ForSender, {2}, 1},
    {State::Sending, Event::ByteSent, {1, 2}, true, State::Held, {1, 2}, {}},
    {State::Sending, Event::ByteSent, {}, true, State::Held, {}, {}},
    {State::Sending, Event::ByteSent, {}, false, State::Idle, {}, {}},
    {State::Held, Event::HoldLifted, {1, 2}, false, State::ForSender, {2}, 1},
    {State::Held, Event::HoldLifted, {}, false, State::Idle, {}, {}},
    // The device goes: whatever was queued goes with it.
    {State::Idle, Event::DeviceLost, {}, false, State::Lost, {}, {}},
    {State::HandingOver, Event::DeviceLost, {}, false, State::Lost, {}, {}},
    {State::ForSender, Event::DeviceLost, {1}, false, State::Lost, {}, {}},
    {State::WithDevice, Event::DeviceLost, {1}, false, State::Lost, {}, {}},
    {State::Sending, Event::DeviceLost, {1}, false, State::Lost, {}, {}},
    {State::Held, Event::DeviceLost, {1}, true, State::Lost, {}, {}},
    // Stopping drops the queue; a byte the transmitter already has still goes.
    {State::Idle, Event::Stop, {}, false, State::Stopped, {}, {}},
    {State::HandingOver, Event::Stop, {}, false, State::Stopped, {}, {}},
    {State::ForSender, Event::Stop, {1}, false, State::LastByte, {}, kEarlierByte},
    {State::LastByte, Event::SenderTakes, {}, false, State::Stopped, {}, {}},
    {State::WithDevice, Event::Stop, {1}, false, State::Stopped, {}, {}},
    {State::Sending, Event::Stop, {1}, false, State::Stopped, {}, {}},
    {State::Held, Event::Stop, {1}, true, State::Stopped, {}, {}},
    {State::Lost, Event::Stop, {}, false, State::Stopped, {}, {}},
};

TEST(TransmitterTest, EachEventMovesItsStateWhereTheQueueAndTheHandShakeSay) {
  for (const MoveCase& c : kMoveCases) {
    SCOPED_TRACE(std::string(kStateNames[static_cast<std::size_t>(c.from)]) + " + " +
                 std::string(kEventNames[static_cast<std::size_t>(c.event)]));
    Transmitter transmitter(c.from, c.queued, c.held);
    EXPECT_TRUE(transmitter.fire(c.event));
    EXPECT_EQ(transmitter.line.transmitter, c.to);
    EXPECT_EQ(transmitter.queued(), c.queuedAfter);
    if (c.byte) {
      EXPECT_EQ(transmitter.line.transmitterByte, *c.byte);
    }
  }
}

// The table of moves is all there is: every row is a move some event makes, and no event moves a
// state for which it has no row.
TEST(TransmitterTest, EveryMoveOfTheTableHappensAndNoOther) {
  // Only the state, event and target are matched, not the queue or hold. A move added to
  // kTransmitterMoves therefore fails here until kMoveCases has a row for it, which the test above
  // then makes.
  for (const TransmitterMove& move : kTransmitterMoves) {
    bool made = false;
    for (const MoveCase& c : kMoveCases)
      made = made || (c.from == move.from && c.event == move.event && c.to == move.to);
    EXPECT_TRUE(made) << kStateNames[static_cast<std::size_t>(move.from)] << " + "
                      << kEventNames[static_cast<std::size_t>(move.event)] << " -> "
                      << kStateNames[static_cast<std::size_t>(move.to)];
  }
  // Walks all 9 x 8 = 72 pairs by number, which relies on the enumerators running from 0 without
  // gaps.
  for (std::size_t from = 0; from < std::size(kStateNames); ++from) {
    for (std::size_t event = 0; event < std::size(kEventNames); ++event) {
      const State state = static_cast<State>(from);
      bool hasRow = false;
      for (const TransmitterMove& move : kTransmitterMoves)
        hasRow = hasRow || (move.from == state && move.event == static_cast<Event>(event));
      // A pair with any move is skipped whatever its target; a refusal that depends on the hold
      // belongs to the last test.
      if (hasRow)
        continue;
      SCOPED_TRACE(std::string(kStateNames[from]) + " + " + std::string(kEventNames[event]));
      // Neither hold setting may let the event through. The queue is filled so that a byte taken
      // or dropped by a refused event would show.
      for (const bool held : {false, true}) {
        Transmitter transmitter(state, {1, 2}, held);
        EXPECT_FALSE(transmitter.fire(static_cast<Event>(event)));
        EXPECT_EQ(transmitter.line.transmitter, state);
        EXPECT_EQ(transmitter.queued(), (Bytes{1, 2}));
        EXPECT_EQ(transmitter.line.transmitterByte, kEarlierByte);
      }
    }
  }
}

// Refusals the threads rely on: what was under way when the device went or sending stopped
// leaves the transmitter where it is.
TEST(TransmitterTest, WhatComesAfterTheLossOrTheStopIsRefused) {
  struct Case {
    const char* name;
    State state;
    Event event;
    bool held = false;
  };
  // The last case differs from the table's Held and HoldLifted rows only in the hold: without it
  // the state moves on, with it the event is refused.
  const Case kCases[] = {
      {"the writing thread's byte, refused by a device that has gone", State::Lost,
       Event::DeviceRefused},
      {"the sending thread's byte leaving a device that has gone", State::Lost, Event::ByteSent},
      {"the device's report of its going after a failed transmit", State::Lost, Event::DeviceLost},
      {"a byte leaving after the stop", State::Stopped, Event::ByteSent},
      {"the device going after the stop", State::Stopped, Event::DeviceLost},
      {"the device going while the last byte is still to go", State::LastByte, Event::DeviceLost},
      {"a hold lifted while a byte is going out", State::Sending, Event::HoldLifted},
      {"a byte written while one is going out", State::Sending, Event::ByteWritten},
      {"the hold lifted while another input is still low", State::Held, Event::HoldLifted, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One byte is queued, so a hold wrongly taken as lifted would have something to send and would
    // leave Held.
    Transmitter transmitter(c.state, {1}, c.held);
    EXPECT_FALSE(transmitter.fire(c.event));
    EXPECT_EQ(transmitter.line.transmitter, c.state);
  }
}

}  // namespace
}  // namespace viewpost::line
