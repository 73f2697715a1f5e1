// The PC keyboard's scan codes: the second byte of the key string of a key that gives no
// character (NUL, then the code; key_string.h). This is the one table of them: the key decoder
// (key_sequences.cpp), the line editor, the console's key table and the tests name the codes
// from here.
//
// A key stands with its codes alone and with Shift, Ctrl or Alt held. The PC keyboard gives no
// code for some of these (Ctrl-Up, Alt-Left, Ctrl-Ins, ...), and Shift leaves the cursor and
// editing keys as they are; the keypad's keys and those of the separate block give the same
// codes. Alt with a letter or a digit counts along the rows of the keyboard (kAltRows).
#pragma once

#include <cstdint>
#include <string_view>

namespace viewpost::terminal {

// The names are the terminal's; other subsystems take them all with
// `using namespace terminal::scan_codes;`.
inline namespace scan_codes {

// clang-format off
// The function keys.
inline constexpr std::uint8_t kScanF1  = 59,  kScanShiftF1  = 84,  kScanCtrlF1  = 94,  kScanAltF1  = 104;
inline constexpr std::uint8_t kScanF2  = 60,  kScanShiftF2  = 85,  kScanCtrlF2  = 95,  kScanAltF2  = 105;
inline constexpr std::uint8_t kScanF3  = 61,  kScanShiftF3  = 86,  kScanCtrlF3  = 96,  kScanAltF3  = 106;
inline constexpr std::uint8_t kScanF4  = 62,  kScanShiftF4  = 87,  kScanCtrlF4  = 97,  kScanAltF4  = 107;
inline constexpr std::uint8_t kScanF5  = 63,  kScanShiftF5  = 88,  kScanCtrlF5  = 98,  kScanAltF5  = 108;
inline constexpr std::uint8_t kScanF6  = 64,  kScanShiftF6  = 89,  kScanCtrlF6  = 99,  kScanAltF6  = 109;
inline constexpr std::uint8_t kScanF7  = 65,  kScanShiftF7  = 90,  kScanCtrlF7  = 100, kScanAltF7  = 110;
inline constexpr std::uint8_t kScanF8  = 66,  kScanShiftF8  = 91,  kScanCtrlF8  = 101, kScanAltF8  = 111;
inline constexpr std::uint8_t kScanF9  = 67,  kScanShiftF9  = 92,  kScanCtrlF9  = 102, kScanAltF9  = 112;
inline constexpr std::uint8_t kScanF10 = 68,  kScanShiftF10 = 93,  kScanCtrlF10 = 103, kScanAltF10 = 113;
inline constexpr std::uint8_t kScanF11 = 133, kScanShiftF11 = 135, kScanCtrlF11 = 137, kScanAltF11 = 139;
inline constexpr std::uint8_t kScanF12 = 134, kScanShiftF12 = 136, kScanCtrlF12 = 138, kScanAltF12 = 140;

// The cursor and editing keys.
inline constexpr std::uint8_t kScanHome     = 71, kScanCtrlHome     = 119;
inline constexpr std::uint8_t kScanUp       = 72;
inline constexpr std::uint8_t kScanPageUp   = 73, kScanCtrlPageUp   = 132;
inline constexpr std::uint8_t kScanLeft     = 75, kScanCtrlLeft     = 115;
inline constexpr std::uint8_t kScanRight    = 77, kScanCtrlRight    = 116;
inline constexpr std::uint8_t kScanEnd      = 79, kScanCtrlEnd      = 117;
inline constexpr std::uint8_t kScanDown     = 80;
inline constexpr std::uint8_t kScanPageDown = 81, kScanCtrlPageDown = 118;
inline constexpr std::uint8_t kScanInsert   = 82;
inline constexpr std::uint8_t kScanDelete   = 83;

inline constexpr std::uint8_t kScanShiftTab = 15;
/// Ctrl-@, also Ctrl-2 and Ctrl-Space.
inline constexpr std::uint8_t kScanCtrlAt = 3;

// Alt with a letter or a digit: the first key of each row.
inline constexpr std::uint8_t kScanAltQ = 16, kScanAltA = 30, kScanAltZ = 44, kScanAlt1 = 120;
// clang-format on

struct AltRow {
  std::string_view keys;
  std::uint8_t firstScanCode;
};

/// The keys of each row of the PC keyboard that have an Alt code, with consecutive codes.
inline constexpr AltRow kAltRows[] = {
    {"QWERTYUIOP", kScanAltQ},
    {"ASDFGHJKL", kScanAltA},
    {"ZXCVBNM", kScanAltZ},
    {"1234567890-=", kScanAlt1},
};

/// The scan code of Alt with a key of kAltRows (a letter in upper case); 0 for any other key.
constexpr std::uint8_t altScanCode(char key) {
  for (const AltRow& row : kAltRows) {
    if (const auto at = row.keys.find(key); at != std::string_view::npos)
      return static_cast<std::uint8_t>(row.firstScanCode + at);
  }
  return 0;
}

}  // namespace scan_codes
}  // namespace viewpost::terminal
