/*
 * Checks the scan code constants and altScanCode against numbers written out by hand. Each row
 * holds a label, the code under test and the expected number, and one loop compares the two. A
 * code that is changed on purpose has to be changed here as well. The Alt rows test the arithmetic
 * of altScanCode along each keyboard row, not just its first key.
 */
#include "terminal/scan_codes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace viewpost::terminal {
namespace {

// One comparison. Several rows may carry the same label: "Alt-Q" stands twice, once with the
// constant kScanAltQ and once with the result of altScanCode('Q'), so that the constant and the
// lookup are both held to 16.
struct PcCode {
  // Only a label for the failure message; nothing is looked up by it, so it may hold a remark, as
  // the "Alt-q" row does.
  const char* key;
  std::uint8_t named;  ///< the table's code
  // Written as a literal, never through a named constant, or the comparison would test the table
  // against itself. For Alt keys it is the row's first code plus the key's position counted from
  // 0: P is at 9 in its row, so 16 + 9 = 25, and = is at 11, so 120 + 11 = 131. The digit 0 stands
  // after 9, which gives 129. A 0 here means that altScanCode finds no such key.
  int pc;              ///< the code the PC keyboard gives
};

// The one place where the numbers stand a second time: every other test names the codes, so a
// wrong code in the table shows here and nowhere else.
// clang-format off
const PcCode kPcCodes[] = {
    {"F1", kScanF1, 59},   {"Shift-F1", kScanShiftF1, 84},   {"Ctrl-F1", kScanCtrlF1, 94},    {"Alt-F1", kScanAltF1, 104},
    {"F2", kScanF2, 60},   {"Shift-F2", kScanShiftF2, 85},   {"Ctrl-F2", kScanCtrlF2, 95},    {"Alt-F2", kScanAltF2, 105},
    {"F3", kScanF3, 61},   {"Shift-F3", kScanShiftF3, 86},   {"Ctrl-F3", kScanCtrlF3, 96},    {"Alt-F3", kScanAltF3, 106},
    {"F4", kScanF4, 62},   {"Shift-F4", kScanShiftF4, 87},   {"Ctrl-F4", kScanCtrlF4, 97},    {"Alt-F4", kScanAltF4, 107},
    {"F5", kScanF5, 63},   {"Shift-F5", kScanShiftF5, 88},   {"Ctrl-F5", kScanCtrlF5, 98},    {"Alt-F5", kScanAltF5, 108},
    {"F6", kScanF6, 64},   {"Shift-F6", kScanShiftF6, 89},   {"Ctrl-F6", kScanCtrlF6, 99},    {"Alt-F6", kScanAltF6, 109},
    {"F7", kScanF7, 65},   {"Shift-F7", kScanShiftF7, 90},   {"Ctrl-F7", kScanCtrlF7, 100},   {"Alt-F7", kScanAltF7, 110},
    {"F8", kScanF8, 66},   {"Shift-F8", kScanShiftF8, 91},   {"Ctrl-F8", kScanCtrlF8, 101},   {"Alt-F8", kScanAltF8, 111},
    {"F9", kScanF9, 67},   {"Shift-F9", kScanShiftF9, 92},   {"Ctrl-F9", kScanCtrlF9, 102},   {"Alt-F9", kScanAltF9, 112},
    {"F10", kScanF10, 68}, {"Shift-F10", kScanShiftF10, 93}, {"Ctrl-F10", kScanCtrlF10, 103}, {"Alt-F10", kScanAltF10, 113},
    {"F11", kScanF11, 133}, {"Shift-F11", kScanShiftF11, 135}, {"Ctrl-F11", kScanCtrlF11, 137}, {"Alt-F11", kScanAltF11, 139},
    {"F12", kScanF12, 134}, {"Shift-F12", kScanShiftF12, 136}, {"Ctrl-F12", kScanCtrlF12, 138}, {"Alt-F12", kScanAltF12, 140},
    {"Home", kScanHome, 71},         {"Ctrl-Home", kScanCtrlHome, 119},
    {"Up", kScanUp, 72},
    {"PgUp", kScanPageUp, 73},       {"Ctrl-PgUp", kScanCtrlPageUp, 132},
    {"Left", kScanLeft, 75},         {"Ctrl-Left", kScanCtrlLeft, 115},
    {"Right", kScanRight, 77},       {"Ctrl-Right", kScanCtrlRight, 116},
    {"End", kScanEnd, 79},           {"Ctrl-End", kScanCtrlEnd, 117},
    {"Down", kScanDown, 80},
    {"PgDn", kScanPageDown, 81},     {"Ctrl-PgDn", kScanCtrlPageDown, 118},
    {"Ins", kScanInsert, 82},        {"Del", kScanDelete, 83},
    {"Shift-Tab", kScanShiftTab, 15}, {"Ctrl-@", kScanCtrlAt, 3},
    {"Alt-Q", kScanAltQ, 16},        {"Alt-Q", altScanCode('Q'), 16},  {"Alt-O", altScanCode('O'), 24},
    {"Alt-P", altScanCode('P'), 25}, {"Alt-A", altScanCode('A'), 30},  {"Alt-L", altScanCode('L'), 38},
    {"Alt-Z", altScanCode('Z'), 44}, {"Alt-M", altScanCode('M'), 50},  {"Alt-1", altScanCode('1'), 120},
    {"Alt-9", altScanCode('9'), 128}, {"Alt-0", altScanCode('0'), 129}, {"Alt--", altScanCode('-'), 130},
    {"Alt-=", altScanCode('='), 131},
    {"Alt-W", altScanCode('W'), 17}, {"Alt-E", altScanCode('E'), 18},  {"Alt-R", altScanCode('R'), 19},
    {"Alt-T", altScanCode('T'), 20}, {"Alt-Y", altScanCode('Y'), 21},  {"Alt-U", altScanCode('U'), 22},
    {"Alt-I", altScanCode('I'), 23}, {"Alt-S", altScanCode('S'), 31},  {"Alt-D", altScanCode('D'), 32},
    {"Alt-F", altScanCode('F'), 33}, {"Alt-G", altScanCode('G'), 34},  {"Alt-H", altScanCode('H'), 35},
    {"Alt-J", altScanCode('J'), 36}, {"Alt-K", altScanCode('K'), 37},  {"Alt-X", altScanCode('X'), 45},
    {"Alt-C", altScanCode('C'), 46}, {"Alt-V", altScanCode('V'), 47},  {"Alt-B", altScanCode('B'), 48},
    {"Alt-N", altScanCode('N'), 49}, {"Alt-2", altScanCode('2'), 121}, {"Alt-3", altScanCode('3'), 122},
    {"Alt-4", altScanCode('4'), 123}, {"Alt-5", altScanCode('5'), 124}, {"Alt-6", altScanCode('6'), 125},
    {"Alt-7", altScanCode('7'), 126}, {"Alt-8", altScanCode('8'), 127},
    // Keys without an Alt code.
    {"Alt-,", altScanCode(','), 0},  {"Alt-q (a letter is looked up in upper case)", altScanCode('q'), 0},
};
// clang-format on

TEST(ScanCodes, AreThoseOfThePcKeyboard) {
  // The uint8_t is promoted to int for the comparison, so the expected number is never narrowed. A
  // mismatch does not stop the loop; the label tells which row failed.
  for (const PcCode& c : kPcCodes)
    EXPECT_EQ(c.named, c.pc) << c.key;
}

}  // namespace
}  // namespace viewpost::terminal
