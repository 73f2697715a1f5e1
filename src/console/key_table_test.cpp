/*
 * Checks the key table by dispatching keys straight to it, without the console loop, and comparing
 * the bytes each action sends and the flags it leaves. Since the loop is not there, letters must
 * be given in upper case, as the loop would pass them on. takeWire hands over the bytes sent by
 * the actions before it, and the global consoleState carries the address and the flags between
 * calls. The last two tests read the key table and the help lines as plain data.
 */
#include "console/key_table.h"

#include <gtest/gtest.h>

#include "console/motion.h"
#include "terminal/scan_codes.h"
#include "tests/support/wire_fixture.h"

namespace viewpost::console {
namespace {

using namespace terminal::scan_codes;
using terminal::KeyString;
using KeyTableTest = WireTest;

KeyString ch(char c) {
  return KeyString::character(static_cast<std::uint8_t>(c));
}
KeyString ext(std::uint8_t scanCode) {
  return KeyString::extended(scanCode);
}

struct KeyCase {
  const char* name;
  KeyString key;
  Bytes wire;  // from a fresh state at address 1
};

// The Alt and Ctrl function keys are here because their scan codes are the lower-case letters of
// other keys' codes: Up is 'H' and Alt-F1 is 'h', F10 is 'D' and Ctrl-F7 is 'd'. Upper-casing the
// second character of an extended key would turn one into the other.
const KeyCase kKeyCases[] = {
    {"Alt-Q, nothing running", ext(kScanAltQ), {}},
    {"Right", ext(kScanRight), {0x01, 0x82, 0x7D}},
    {"Left", ext(kScanLeft), {0x01, 0x81, 0x7E}},
    {"Up", ext(kScanUp), {0x01, 0x84, 0x7B}},
    {"Down", ext(kScanDown), {0x01, 0x85, 0x7A}},
    {"Z", ch('Z'), {0x01, 0x8A, 0x75}},
    {"X", ch('X'), {0x01, 0x8B, 0x74}},
    {"S", ch('S'), {0x01, 0x87, 0x78}},
    {"A", ch('A'), {0x01, 0x88, 0x77}},
    {"Q opens the iris", ch('Q'), {0x01, 0x90, 0x6F}},
    {"W", ch('W'), {0x01, 0x91, 0x6E}},
    {"Space, nothing running", ch(' '), {}},
    {"F10", ext(kScanF10), {0x01, 0xCC, 0x01, 0x32}},
    {"F4", ext(kScanF4), {0x01, 0xE8, 0x17}},
    {"F3", ext(kScanF3), {0x01, 0xE4, 0x1B}},
    {"F2", ext(kScanF2), {0x01, 0xE2, 0x1D}},
    {"F1", ext(kScanF1), {0x01, 0xE1, 0x1E}},
    // Keys that match nothing send nothing.
    {"lower-case z (the loop upper-cases before dispatch)", ch('z'), {}},
    {"digit", ch('1'), {}},
    {"Ctrl-C", KeyString::character(3), {}},
    {"F5", ext(kScanF5), {}},
    {"Alt-F1 is not Up", ext(kScanAltF1), {}},
    {"Alt-F4 is not Left", ext(kScanAltF4), {}},
    {"Alt-F6 is not Right", ext(kScanAltF6), {}},
    {"Alt-F9 is not Down", ext(kScanAltF9), {}},
    {"Ctrl-F7 is not F10", ext(kScanCtrlF7), {}},
    {"NUL Z is not Z", ext('Z'), {}},
    {"the character 16 is not Alt-Q", KeyString::character(16), {}},
    {"empty", KeyString{}, {}},
};

TEST_F(KeyTableTest, EachKeySendsItsPackets) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    // Without a fresh state, Left after Right would send a pan stop as well as its start.
    consoleState = ConsoleState{};
    consoleState.address = 1;
    dispatchKey(c.key);
    EXPECT_EQ(takeWire(), c.wire);
  }
}

TEST_F(KeyTableTest, OnlyAltQQuits) {
  for (const KeyBinding& binding : kKeyTable) {
    consoleState = ConsoleState{};
    consoleState.address = 1;
    dispatchKey(binding.key);
    EXPECT_EQ(consoleState.quitRequested != 0, binding.key == ext(kScanAltQ));
  }
  (void)takeWire();
}

TEST_F(KeyTableTest, AltQStopsEverythingRunningBeforeQuitting) {
  consoleState.panRight = kTrue;
  consoleState.zoomOut = kTrue;
  consoleState.portBit1 = kTrue;
  dispatchKey(ext(kScanAltQ));
  EXPECT_EQ(takeWire(), (Bytes{0x01, 0x83, 0x7C, 0x01, 0x8C, 0x73}));
  EXPECT_EQ(consoleState.quitRequested, kTrue);
  EXPECT_EQ(consoleState.portBit1, kTrue);
}

TEST_F(KeyTableTest, PacketsGoToTheConsoleAddress) {
  consoleState.address = 99;
  dispatchKey(ch('Q'));
  dispatchKey(ext(kScanF10));
  // The last byte brings the sum of the packet to a multiple of 256: 0x63 + 0x90 + 0x0D is 256,
  // and 0x63 + 0xCC + 0x01 + 0xD0 is 512.
  EXPECT_EQ(takeWire(), (Bytes{0x63, 0x90, 0x0D, 0x63, 0xCC, 0x01, 0xD0}));
}

// The first equal entry wins, so a second entry with the same key could never run. Nor could a
// lower-case letter, as the loop upper-cases one-character keys.
TEST(KeyTable, EntriesAreDistinctAndLettersUpperCase) {
  for (std::size_t i = 0; i < kKeyTable.size(); ++i) {
    const KeyString& key = kKeyTable[i].key;
    if (key.length() == 1) {
      EXPECT_FALSE(key[0] >= 'a' && key[0] <= 'z') << i;
    }
    for (std::size_t j = i + 1; j < kKeyTable.size(); ++j) {
      EXPECT_FALSE(key == kKeyTable[j].key) << i << " " << j;
    }
  }
}

TEST(KeyHelpLines, LinesHaveTheirLengthsAndColumns) {
  const std::size_t lengths[kKeyHelpLineCount] = {10, 0, 26, 46, 48, 48, 0, 37, 0, 0,
                                                  0,  0, 0,  0,  0,  38, 0, 38, 0, 19};
  for (std::size_t i = 0; i < kKeyHelpLineCount; ++i) {
    EXPECT_EQ(kKeyHelpLines[i].size(), lengths[i]) << "line " << i + 1;
  }
  for (const std::size_t line : {4, 5, 6, 8, 16}) {
    // The line numbers count from 1 and the string index from 0, so index 12 is column 13.
    EXPECT_EQ(kKeyHelpLines[line - 1][12], '-') << "dash in column 13 of line " << line;
  }
  EXPECT_EQ(kKeyHelpLines[3][34], 'X');
  EXPECT_EQ(kKeyHelpLines[4][34], 'S');
  EXPECT_EQ(kKeyHelpLines[5][34], 'W');
}

}  // namespace
}  // namespace viewpost::console
