/*
 * Checks the movement pairs by setting flags or pressing directions and comparing both the bytes
 * sent and the flags left behind. The flags in the global consoleState are the only memory between
 * presses, so a test can set them directly to begin in the middle of a movement. Expected packets
 * are address, code and a last byte that brings the sum to 256, as in 0x01 + 0x82 + 0x7D. Pressing
 * the same direction twice and pressing opposite directions are the two sequences that matter most
 * here.
 */
#include "console/motion.h"

#include <gtest/gtest.h>

#include "tests/support/wire_fixture.h"

namespace viewpost::console {
namespace {

using MotionTest = WireTest;

struct PairState {
  Truth first;
  Truth second;
};

// One transition: the flags before, the direction pressed, the packets expected and the flags
// after. Both flags true is not among the cases, since a pair never has more than one direction
// running.
struct ToggleCase {
  const char* name;
  PairState before;
  Direction pressed;
  Bytes wire;
  PairState after;
};

// One pair's state machine, on the pan pair at address 1 (first = right, second = left).
const ToggleCase kToggleCases[] = {
    {"idle, first", {kFalse, kFalse}, Direction::First, {0x01, 0x82, 0x7D}, {kTrue, kFalse}},
    {"idle, second", {kFalse, kFalse}, Direction::Second, {0x01, 0x81, 0x7E}, {kFalse, kTrue}},
    {"first running, first",
     {kTrue, kFalse},
     Direction::First,
     {0x01, 0x83, 0x7C},
     {kFalse, kFalse}},
    {"first running, second",
     {kTrue, kFalse},
     Direction::Second,
     {0x01, 0x83, 0x7C, 0x01, 0x81, 0x7E},
     {kFalse, kTrue}},
    {"second running, second",
     {kFalse, kTrue},
     Direction::Second,
     {0x01, 0x83, 0x7C},
     {kFalse, kFalse}},
    {"second running, first",
     {kFalse, kTrue},
     Direction::First,
     {0x01, 0x83, 0x7C, 0x01, 0x82, 0x7D},
     {kTrue, kFalse}},
};

TEST_F(MotionTest, PairStateMachine) {
  for (const ToggleCase& c : kToggleCases) {
    SCOPED_TRACE(c.name);
    // Both pan flags are overwritten, so no state is carried over from the case before.
    consoleState.panRight = c.before.first;
    consoleState.panLeft = c.before.second;
    toggleAxis(kPanPair, c.pressed);
    EXPECT_EQ(takeWire(), c.wire);
    EXPECT_EQ(consoleState.panRight, c.after.first);
    EXPECT_EQ(consoleState.panLeft, c.after.second);
  }
}

TEST_F(MotionTest, RepeatedPressAlternatesStartAndStop) {
  for (int press = 0; press < 4; ++press)
    toggleAxis(kZoomPair, Direction::First);
  // The presses alternate start 0x8A and stop 0x8C, so an even number of them ends with the flag
  // false.
  EXPECT_EQ(takeWire(),
            (Bytes{0x01, 0x8A, 0x75, 0x01, 0x8C, 0x73, 0x01, 0x8A, 0x75, 0x01, 0x8C, 0x73}));
  EXPECT_EQ(consoleState.zoomIn, kFalse);
}

TEST_F(MotionTest, PairsAreIndependent) {
  toggleAxis(kPanPair, Direction::First);
  toggleAxis(kTiltPair, Direction::First);
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0x82, 0x7D, 0x01, 0x84, 0x7B}));
  EXPECT_EQ(consoleState.panRight, kTrue);
  EXPECT_EQ(consoleState.tiltUp, kTrue);
  EXPECT_EQ(consoleState.panLeft, kFalse);
}

// Pressing first and then second on each pair brings out all three of its codes in one go: first
// start, stop, second start. A flag or code wired to the wrong pair would show up in the bytes or
// in the flags.
TEST_F(MotionTest, EveryPairHasItsOwnCodesAndFlags) {
  struct Row {
    const AxisPair* pair;
    Truth ConsoleState::*first;
    Truth ConsoleState::*second;
    std::uint8_t firstStart, secondStart, stop;
  };
  const Row rows[] = {
      {&kPanPair, &ConsoleState::panRight, &ConsoleState::panLeft, 0x82, 0x81, 0x83},
      {&kTiltPair, &ConsoleState::tiltUp, &ConsoleState::tiltDown, 0x84, 0x85, 0x86},
      {&kFocusPair, &ConsoleState::focusNear, &ConsoleState::focusFar, 0x87, 0x88, 0x89},
      {&kZoomPair, &ConsoleState::zoomIn, &ConsoleState::zoomOut, 0x8A, 0x8B, 0x8C},
      {&kIrisPair, &ConsoleState::irisOpen, &ConsoleState::irisClose, 0x90, 0x91, 0x92},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.stop));
    consoleState = ConsoleState{};
    consoleState.address = 1;
    toggleAxis(*row.pair, Direction::First);
    toggleAxis(*row.pair, Direction::Second);
    // The last byte for address 1: 0 - 1 - 0x82 is -131, which as an unsigned byte is 0x7D.
    const auto sum = [](std::uint8_t code) { return static_cast<std::uint8_t>(0 - 1 - code); };
    EXPECT_EQ(takeWire(), (Bytes{0x01, row.firstStart, sum(row.firstStart), 0x01, row.stop,
                                 sum(row.stop), 0x01, row.secondStart, sum(row.secondStart)}));
    EXPECT_EQ(consoleState.*row.first, kFalse);
    EXPECT_EQ(consoleState.*row.second, kTrue);
  }
}

TEST_F(MotionTest, StopAllSendsStopsInPanTiltFocusZoomIrisOrder) {
  consoleState.panRight = kTrue;
  consoleState.tiltUp = kTrue;
  consoleState.zoomIn = kTrue;
  stopAllMovement();
  // Focus and iris are idle and leave no gap or packet; the stops of the others keep the order of
  // kAxisPairs.
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0x83, 0x7C, 0x01, 0x86, 0x79, 0x01, 0x8C, 0x73}));
  EXPECT_EQ(consoleState.panRight, kFalse);
  EXPECT_EQ(consoleState.tiltUp, kFalse);
  EXPECT_EQ(consoleState.zoomIn, kFalse);
}

// The flags are set zoom first, yet the focus stop 0x89 goes out first: the order comes from the
// table and not from which movement began earlier.
TEST_F(MotionTest, StopAllHaltsFocusBeforeZoom) {
  consoleState.zoomIn = kTrue;
  consoleState.focusFar = kTrue;
  stopAllMovement();
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0x89, 0x76, 0x01, 0x8C, 0x73}));
}

TEST_F(MotionTest, StopAllWithNothingRunningSendsNothing) {
  stopAllMovement();
  EXPECT_EQ(takeWire(), Bytes{});
}

TEST_F(MotionTest, StopAllLeavesPortBitsAndMenuAlone) {
  consoleState.irisClose = kTrue;
  consoleState.portBit2 = kTrue;
  consoleState.menuToggle = kTrue;
  stopAllMovement();
  // Only the iris stop is sent. The port bit and the menu flag are not movements, so a stop must
  // neither change them nor send their commands.
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0x92, 0x6D}));
  EXPECT_EQ(consoleState.portBit2, kTrue);
  EXPECT_EQ(consoleState.menuToggle, kTrue);
}

TEST_F(MotionTest, AfterStopAllAMovementStartsAgainWithoutAStop) {
  toggleAxis(kTiltPair, Direction::Second);
  stopAllMovement();
  toggleAxis(kTiltPair, Direction::Second);
  // The second press sends the start 0x85 alone. Had stopAllMovement left tiltDown true, the press
  // would have been taken as a stop and the camera would stay still.
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0x85, 0x7A, 0x01, 0x86, 0x79, 0x01, 0x85, 0x7A}));
}

}  // namespace
}  // namespace viewpost::console
