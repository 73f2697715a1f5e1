/*
 * Runs the function-key actions against a captured wire and compares the exact bytes sent, then
 * the flags left behind. Each frame expected ends in a byte that brings its sum to 0 modulo 256,
 * as in 0x01 + 0xE1 + 0x1E = 0x100. A changed command or data byte therefore changes the last byte
 * too.
 */
#include "console/port_bits.h"

#include <gtest/gtest.h>

#include "tests/support/wire_fixture.h"

namespace viewpost::console {
namespace {

using PortBitsTest = WireTest;

TEST_F(PortBitsTest, EveryToggleSendsAllFourBits) {
  struct Step {
    Truth ConsoleState::*flag;
    Bytes wire;
  };
  // The flags carry over from step to step, so the order matters: portBit1 is toggled three times
  // and ends set, giving 1 + 2 + 4 + 8 in 0xEF.
  const Step steps[] = {
      {&ConsoleState::portBit1, {0x01, 0xE1, 0x1E}},  // bit 1 alone
      {&ConsoleState::portBit3, {0x01, 0xE5, 0x1A}},  // bits 1 and 3
      {&ConsoleState::portBit1, {0x01, 0xE4, 0x1B}},  // bit 3 alone
      {&ConsoleState::portBit2, {0x01, 0xE6, 0x19}}, {&ConsoleState::portBit4, {0x01, 0xEE, 0x11}},
      {&ConsoleState::portBit1, {0x01, 0xEF, 0x10}},  // all four
  };
  for (const Step& step : steps) {
    togglePortBit(step.flag);
    EXPECT_EQ(takeWire(), step.wire);
  }
  EXPECT_EQ(consoleState.portBit1, kTrue);
  EXPECT_EQ(consoleState.portBit4, kTrue);
}

TEST_F(PortBitsTest, AllBitsClearIsSentNotSuppressed) {
  togglePortBit(&ConsoleState::portBit2);
  togglePortBit(&ConsoleState::portBit2);
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0xE2, 0x1D, 0x01, 0xE0, 0x1F}));
  EXPECT_EQ(consoleState.portBit2, kFalse);
}

TEST_F(PortBitsTest, MenuAlternatesDataOneAndTwo) {
  for (int press = 0; press < 3; ++press)
    toggleCameraMenu();
  // Three presses send data 1, 2, 1; the odd count leaves menuToggle set, so a fourth would send
  // 2.
  EXPECT_EQ(takeWire(),
            (Bytes{0x01, 0xCC, 0x01, 0x32, 0x01, 0xCC, 0x02, 0x31, 0x01, 0xCC, 0x01, 0x32}));
  EXPECT_EQ(consoleState.menuToggle, kTrue);
}

TEST_F(PortBitsTest, FunctionKeysLeaveRunningMovementsAlone) {
  consoleState.panRight = kTrue;
  toggleCameraMenu();
  togglePortBit(&ConsoleState::portBit4);
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0xCC, 0x01, 0x32, 0x01, 0xE8, 0x17}));
  EXPECT_EQ(consoleState.panRight, kTrue);
}

}  // namespace
}  // namespace viewpost::console
