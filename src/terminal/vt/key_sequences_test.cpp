#include "terminal/vt/key_sequences.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "terminal/scan_codes.h"
#include "terminal/vt/code_page.h"

namespace viewpost::terminal {
namespace {

using namespace std::chrono_literals;

constexpr KeyEvent ch(std::uint8_t code) {
  return characterEvent(code);
}
constexpr KeyEvent ext(std::uint8_t scanCode) {
  return extendedEvent(scanCode);
}
constexpr KeyEvent kUnmapped{KeyEvent::Kind::Unmapped, 0};
constexpr KeyEvent kCtrlBreak{KeyEvent::Kind::CtrlBreak, 0};
constexpr KeyEvent kNoKey{};

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct SequenceCase {
  const char* key;         // as the operator presses it
  const char* families;    // the terminals that send these bytes for it
  std::string_view bytes;  // one whole key
  KeyEvent event;
};

// Each of these terminals sends the bytes of the rows that name it. tmux and screen stand for
// what they pass on to the program inside them; the program asks for neither application cursor
// keys nor the application keypad, and for kitty's unambiguous keys (so kitty sends Esc, Alt and
// Ctrl with a character, and the keypad, as CSI u).
constexpr const char* kEvery = "xterm vte kitty rxvt tmux screen linux";
constexpr const char* kEveryButKitty = "xterm vte rxvt tmux screen linux";

// clang-format off
const SequenceCase kSequences[] = {
    // The console's keys.
    {"Up (and keypad 8 with NumLock off, but on kitty)", kEvery, "\x1b[A", ext(kScanUp)},
    {"Down", kEvery, "\x1b[B", ext(kScanDown)},
    {"Right", kEvery, "\x1b[C", ext(kScanRight)},
    {"Left", kEvery, "\x1b[D", ext(kScanLeft)},
    {"keypad 8 (NumLock off)", "kitty", "\x1b[57419u", ext(kScanUp)},
    {"keypad 4 (NumLock off)", "kitty", "\x1b[57417u", ext(kScanLeft)},
    {"Up (application cursor keys)", "xterm vte", "\x1bOA", ext(kScanUp)},
    {"Right (application cursor keys)", "xterm vte", "\x1bOC", ext(kScanRight)},
    {"Down (application cursor keys)", "xterm vte tmux screen", "\x1bOB", ext(kScanDown)},
    {"Shift-Up", "xterm vte kitty tmux", "\x1b[1;2A", ext(kScanUp)},
    {"Shift-Left", "xterm vte kitty tmux", "\x1b[1;2D", ext(kScanLeft)},
    {"Shift-Up", "rxvt", "\x1b[a", ext(kScanUp)},
    {"Shift-Left", "rxvt", "\x1b[d", ext(kScanLeft)},
    {"F1", "xterm vte tmux screen", "\x1bOP", ext(kScanF1)},
    {"F1", "kitty", "\x1b[P", ext(kScanF1)},
    {"F1", "rxvt", "\x1b[11~", ext(kScanF1)},
    {"F1", "linux", "\x1b[[A", ext(kScanF1)},
    {"F2", "xterm vte tmux screen", "\x1bOQ", ext(kScanF2)},
    {"F2", "kitty", "\x1b[Q", ext(kScanF2)},
    {"F2", "rxvt", "\x1b[12~", ext(kScanF2)},
    {"F2", "linux", "\x1b[[B", ext(kScanF2)},
    {"F3", "xterm vte tmux screen", "\x1bOR", ext(kScanF3)},
    {"F3", "kitty 0.26", "\x1b[R", ext(kScanF3)},
    {"F3", "rxvt, later kitty", "\x1b[13~", ext(kScanF3)},
    {"F3", "linux", "\x1b[[C", ext(kScanF3)},
    {"F4", "xterm vte tmux screen", "\x1bOS", ext(kScanF4)},
    {"F4", "kitty", "\x1b[S", ext(kScanF4)},
    {"F4", "rxvt", "\x1b[14~", ext(kScanF4)},
    {"F4", "linux", "\x1b[[D", ext(kScanF4)},
    {"F10", kEvery, "\x1b[21~", ext(kScanF10)},
    {"Alt-Q", kEveryButKitty, "\x1bq", ext(kScanAltQ)},
    {"Alt-Q with Caps Lock", kEveryButKitty, "\x1bQ", ext(kScanAltQ)},
    {"Alt-Q", "kitty", "\x1b[113;3u", ext(kScanAltQ)},
    {"Alt-Q, with its shifted key", "kitty", "\x1b[113:81;3u", ext(kScanAltQ)},
    {"Alt-Q (modifyOtherKeys)", "xterm", "\x1b[27;3;113~", ext(kScanAltQ)},
    // xterm's eightBitInput sets the high bit of q for Alt: inside tmux or screen, which do not
    // pass on the request for an Esc prefix, that is the letter ñ, and it stays one.
    {"Alt-Q (eight-bit meta)", "xterm through tmux or screen", "\xc3\xb1", ch(164)},
    {"Alt-Shift-Q (eight-bit meta)", "xterm through tmux or screen", "\xc3\x91", ch(165)},
    {"q", kEvery, "q", ch('q')},
    {"a", kEvery, "a", ch('a')},
    {"Shift-Z", kEvery, "Z", ch('Z')},
    {"Space", kEvery, " ", ch(' ')},
    {"Enter", kEvery, "\r", ch(13)},

    // Keys the console does nothing with: they must not read as one of its keys. (A lone Esc is
    // in kCutShort. The Linux console's Ctrl-arrows send the arrows' own bytes.)
    {"Shift-F1", "xterm vte kitty tmux", "\x1b[1;2P", ext(kScanShiftF1)},
    {"Shift-F1 (old modifier form)", "xterm", "\x1bO2P", ext(kScanShiftF1)},
    {"F11; Shift-F1", kEvery, "\x1b[23~", ext(kScanF11)},  // rxvt and linux send F11 for Shift-F1
    {"F12; Shift-F2", kEvery, "\x1b[24~", ext(kScanF12)},
    {"Ctrl-Up", "xterm vte kitty tmux", "\x1b[1;5A", kUnmapped},
    {"Ctrl-Down", "xterm vte kitty tmux", "\x1b[1;5B", kUnmapped},
    {"Ctrl-Left", "xterm vte kitty tmux", "\x1b[1;5D", ext(kScanCtrlLeft)},
    {"Ctrl-Right", "xterm vte kitty tmux", "\x1b[1;5C", ext(kScanCtrlRight)},
    {"Ctrl-Up", "rxvt", "\x1bOa", kUnmapped},
    {"Ctrl-Down", "rxvt", "\x1bOb", kUnmapped},
    {"Ctrl-Left", "rxvt", "\x1bOd", ext(kScanCtrlLeft)},
    {"Ctrl-Right", "rxvt", "\x1bOc", ext(kScanCtrlRight)},
    {"keypad 5 (NumLock off)", "xterm vte", "\x1b[E", kUnmapped},
    {"keypad 5 (NumLock off)", "linux", "\x1b[G", kUnmapped},
    {"keypad 5 (NumLock off)", "kitty", "\x1b[57427u", kUnmapped},
    {"keypad 7 (NumLock off)", "kitty", "\x1b[57423u", ext(kScanHome)},
    {"F5", "xterm vte kitty rxvt tmux screen", "\x1b[15~", ext(kScanF5)},
    {"F5", "linux", "\x1b[[E", ext(kScanF5)},
    {"F6", kEvery, "\x1b[17~", ext(kScanF6)},
    {"F7", kEvery, "\x1b[18~", ext(kScanF7)},
    {"F8", kEvery, "\x1b[19~", ext(kScanF8)},
    {"F9", kEvery, "\x1b[20~", ext(kScanF9)},
    {"Esc", "kitty", "\x1b[27u", ch(27)},
    {"Tab", kEvery, "\t", ch(9)},
    {"Shift-Tab", "xterm vte rxvt tmux screen", "\x1b[Z", ext(kScanShiftTab)},
    {"Shift-Tab", "kitty", "\x1b[9;2u", ext(kScanShiftTab)},
    {"Home, keypad 7 (NumLock off)", "xterm vte kitty", "\x1b[H", ext(kScanHome)},
    {"Home, keypad 7 (NumLock off)", "tmux screen linux", "\x1b[1~", ext(kScanHome)},
    {"Home, keypad 7 (NumLock off)", "rxvt", "\x1b[7~", ext(kScanHome)},
    {"Home (application cursor keys)", "xterm vte", "\x1bOH", ext(kScanHome)},
    {"End, keypad 1 (NumLock off)", "xterm vte kitty", "\x1b[F", ext(kScanEnd)},
    {"End, keypad 1 (NumLock off)", "tmux screen linux", "\x1b[4~", ext(kScanEnd)},
    {"End, keypad 1 (NumLock off)", "rxvt", "\x1b[8~", ext(kScanEnd)},
    {"End (application cursor keys)", "xterm vte", "\x1bOF", ext(kScanEnd)},
    {"Ins", kEvery, "\x1b[2~", ext(kScanInsert)},
    {"Del", kEvery, "\x1b[3~", ext(kScanDelete)},
    {"PgUp", kEvery, "\x1b[5~", ext(kScanPageUp)},
    {"PgDn", kEvery, "\x1b[6~", ext(kScanPageDown)},
    {"Shift-F3", "rxvt linux", "\x1b[25~", ext(kScanShiftF3)},
    {"Shift-F4", "rxvt linux", "\x1b[26~", ext(kScanShiftF4)},
    {"Shift-F5", "rxvt linux", "\x1b[28~", ext(kScanShiftF5)},
    {"Shift-F6", "rxvt linux", "\x1b[29~", ext(kScanShiftF6)},
    {"Shift-F7", "rxvt linux", "\x1b[31~", ext(kScanShiftF7)},
    {"Shift-F8", "rxvt linux", "\x1b[32~", ext(kScanShiftF8)},
    {"Shift-F9", "rxvt linux", "\x1b[33~", ext(kScanShiftF9)},
    {"Shift-F10", "rxvt linux", "\x1b[34~", ext(kScanShiftF10)},

    // Plain bytes.
    {"Ctrl-C", kEveryButKitty, "\x03", ch(3)},  // a character, not a break
    {"Ctrl-Z", kEveryButKitty, "\x1a", ch(26)},
    {"Backspace", kEvery, "\x7f", ch(8)},
    {"Ctrl-H", kEveryButKitty, "\x08", ch(8)},
    {"Ctrl-@", kEveryButKitty, std::string_view("\0", 1), ext(kScanCtrlAt)},
    // UTF-8, to the PC set; characters it lacks give no key.
    {"é", kEvery, "\xc3\xa9", ch(130)},    {"ü", kEvery, "\xc3\xbc", ch(129)},
    {"£", kEvery, "\xc2\xa3", ch(156)},    {"█", kEvery, "\xe2\x96\x88", ch(219)},
    {"ß", kEvery, "\xc3\x9f", ch(225)},    {"no-break space", kEvery, "\xc2\xa0", ch(255)},
    {"€", kEvery, "\xe2\x82\xac", kNoKey}, {"☺", kEvery, "\xe2\x98\xba", kNoKey},
    {"😀", kEvery, "\xf0\x9f\x98\x80", kNoKey},
    {"a stray continuation byte", "", "\xa9", kNoKey},
    {"a byte UTF-8 never has", "", "\xff", kNoKey},
    {"an overlong /", "", "\xe0\x80\xaf", kNoKey},

    // xterm's modifier parameter: Ctrl before Shift, Alt before Ctrl, as on the PC; keys and
    // modifiers the PC lacks are outside its set.
    {"Ctrl-F1", "xterm vte kitty tmux", "\x1b[1;5P", ext(kScanCtrlF1)},
    {"Alt-F1", "xterm vte kitty tmux", "\x1b[1;3P", ext(kScanAltF1)},
    {"Shift-F4", "xterm vte kitty tmux", "\x1b[1;2S", ext(kScanShiftF4)},
    {"Ctrl-F3", "xterm vte tmux", "\x1b[1;5R", ext(kScanCtrlF3)},
    {"Ctrl-F3", "kitty", "\x1b[13;5~", ext(kScanCtrlF3)},
    {"Ctrl-F5", "xterm vte kitty tmux", "\x1b[15;5~", ext(kScanCtrlF5)},
    {"Shift-F5", "xterm vte kitty tmux", "\x1b[15;2~", ext(kScanShiftF5)},
    {"Ctrl-F10", "xterm vte kitty tmux", "\x1b[21;5~", ext(kScanCtrlF10)},
    {"Alt-F6", "xterm vte kitty tmux", "\x1b[17;3~", ext(kScanAltF6)},
    {"Alt-F9", "xterm vte kitty tmux", "\x1b[20;3~", ext(kScanAltF9)},
    {"Shift-F11", "xterm vte kitty tmux", "\x1b[23;2~", ext(kScanShiftF11)},
    {"Ctrl-F11", "xterm vte kitty tmux", "\x1b[23;5~", ext(kScanCtrlF11)},
    {"Alt-F12", "xterm vte kitty tmux", "\x1b[24;3~", ext(kScanAltF12)},
    {"Ctrl-Shift-F1", "xterm vte kitty tmux", "\x1b[1;6P", ext(kScanCtrlF1)},
    {"Ctrl-Alt-F1", "xterm vte kitty tmux", "\x1b[1;7P", ext(kScanAltF1)},
    {"Ctrl-End", "xterm vte kitty tmux", "\x1b[1;5F", ext(kScanCtrlEnd)},
    {"Ctrl-Home", "xterm vte kitty tmux", "\x1b[1;5H", ext(kScanCtrlHome)},
    {"Ctrl-PgUp", "xterm vte kitty tmux", "\x1b[5;5~", ext(kScanCtrlPageUp)},
    {"Ctrl-PgDn", "xterm vte kitty tmux", "\x1b[6;5~", ext(kScanCtrlPageDown)},
    {"Shift-Ins", "xterm vte kitty tmux", "\x1b[2;2~", ext(kScanInsert)},
    {"Alt-Left", "xterm vte kitty tmux", "\x1b[1;3D", kUnmapped},
    {"Alt-Up", "xterm vte kitty tmux", "\x1b[1;3A", kUnmapped},
    {"Ctrl-Del", "xterm vte kitty tmux", "\x1b[3;5~", kUnmapped},
    {"Ctrl-Ins", "xterm vte kitty tmux", "\x1b[2;5~", kUnmapped},
    {"Super-Up", "xterm", "\x1b[1;9A", kUnmapped},
    {"Super-Shift-F1", "xterm", "\x1b[1;10P", kUnmapped},
    {"keypad Enter (application keypad)", "xterm vte rxvt", "\x1bOM", ch(13)},
    {"keypad 0 (application keypad)", "xterm vte rxvt", "\x1bOp", ch('0')},
    {"keypad + (application keypad)", "xterm vte rxvt", "\x1bOk", ch('+')},
    {"Ctrl-C (modifyOtherKeys)", "xterm", "\x1b[27;5;99~", ch(3)},

    // Alt as an Esc prefix: letters and digits of the PC set, either case; the rest is outside.
    {"Alt-P", kEveryButKitty, "\x1bp", ext(altScanCode('P'))},
    {"Alt-A", kEveryButKitty, "\x1b" "a", ext(kScanAltA)},
    {"Alt-L", kEveryButKitty, "\x1bl", ext(altScanCode('L'))},
    {"Alt-Z", kEveryButKitty, "\x1bz", ext(kScanAltZ)},
    {"Alt-M", kEveryButKitty, "\x1bm", ext(altScanCode('M'))},
    {"Alt-1", kEveryButKitty, "\x1b" "1", ext(kScanAlt1)},
    {"Alt-9", kEveryButKitty, "\x1b" "9", ext(altScanCode('9'))},
    {"Alt-0", kEveryButKitty, "\x1b" "0", ext(altScanCode('0'))},
    {"Alt--", kEveryButKitty, "\x1b-", ext(altScanCode('-'))},
    {"Alt-=", kEveryButKitty, "\x1b=", ext(altScanCode('='))},
    {"Alt-Space; Esc, then Space in time", kEveryButKitty, "\x1b ", ch(' ')},
    {"Alt-,", kEveryButKitty, "\x1b,", kUnmapped},
    {"Alt-Enter", kEveryButKitty, "\x1b\r", kUnmapped},
    {"Alt-Backspace", kEveryButKitty, "\x1b\x7f", kUnmapped},
    {"Ctrl-Alt-A", kEveryButKitty, "\x1b\x01", kUnmapped},
    {"Alt-é", kEveryButKitty, "\x1b\xc3\xa9", kUnmapped},
    {"Alt-ñ", kEveryButKitty, "\x1b\xc3\xb1", kUnmapped},

    // rxvt's modifier forms: '^' Ctrl, '$' Shift; Alt as Esc in front of the key.
    {"Ctrl-F1", "rxvt", "\x1b[11^", ext(kScanCtrlF1)},
    {"Ctrl-F5", "rxvt", "\x1b[15^", ext(kScanCtrlF5)},
    {"Shift-F11", "rxvt", "\x1b[23$", ext(kScanShiftF11)},
    {"Ctrl-F12", "rxvt", "\x1b[24^", ext(kScanCtrlF12)},
    {"Ctrl-Home", "rxvt", "\x1b[7^", ext(kScanCtrlHome)},
    {"Ctrl-End", "rxvt", "\x1b[8^", ext(kScanCtrlEnd)},
    {"Ctrl-PgUp", "rxvt", "\x1b[5^", ext(kScanCtrlPageUp)},
    {"Ctrl-PgDn", "rxvt", "\x1b[6^", ext(kScanCtrlPageDown)},
    {"Shift-End", "rxvt", "\x1b[8$", ext(kScanEnd)},
    {"Ctrl-Ins", "rxvt", "\x1b[2^", kUnmapped},
    {"Alt-F1", "rxvt", "\x1b\x1b[11~", ext(kScanAltF1)},
    {"Alt-F10", "rxvt", "\x1b\x1b[21~", ext(kScanAltF10)},
    {"Alt-Up", "rxvt", "\x1b\x1b[A", kUnmapped},

    // The kitty keyboard protocol's CSI u forms.
    {"Ctrl-C", "kitty", "\x1b[99;5u", ch(3)},         {"Ctrl-A", "kitty", "\x1b[97;5u", ch(1)},
    {"Ctrl-Shift-A", "kitty", "\x1b[97;6u", ch(1)},
    {"Ctrl-2", "kitty", "\x1b[50;5u", ext(kScanCtrlAt)},
    {"Ctrl-[", "kitty", "\x1b[91;5u", ch(27)},        {"Enter", "kitty", "\x1b[13u", ch(13)},
    {"Ctrl-Enter", "kitty", "\x1b[13;5u", ch(10)},    {"Backspace", "kitty", "\x1b[127u", ch(8)},
    {"Ctrl-Backspace", "kitty", "\x1b[127;5u", ch(127)},
    {"Alt-1", "kitty", "\x1b[49;3u", ext(kScanAlt1)},
    {"Alt-Space", "kitty", "\x1b[32;3u", ch(' ')},
    {"Ctrl-Pause", "kitty", "\x1b[57362;5u", kCtrlBreak},
    {"Pause", "kitty", "\x1b[57362u", kUnmapped},
    {"keypad 0 (NumLock on)", "kitty", "\x1b[57399u", ch('0')},
    {"keypad Enter", "kitty", "\x1b[57414u", ch(13)},
    {"Ctrl-Alt-A", "kitty", "\x1b[97;7u", kUnmapped},
    {"Alt-é", "kitty", "\x1b[233;3u", kUnmapped},     {"Super-A", "kitty", "\x1b[97;9u", kUnmapped},
    {"a private number without a key", "kitty", "\x1b[57441u", kUnmapped},
    {"no number", "", "\x1b[u", kUnmapped},
    {"the flags reply", "kitty", "\x1b[?1u", kUnmapped},

    // Sequences of nothing the keyboard has are taken whole.
    {"a bracketed paste's start", "", "\x1b[200~", kUnmapped},
    {"focus in", "", "\x1b[I", kUnmapped},
    {"an SS3 of no key", "", "\x1bOz", kUnmapped},
    {"a mouse report", "", "\x1b[<0;12;5M", kUnmapped},
};
// clang-format on

TEST(KeySequences, EachSequenceGivesItsPcKeyAndIsTakenWhole) {
  for (const SequenceCase& c : kSequences) {
    const DecodedKey got = decodeKey(bytesOf(c.bytes), false);
    SCOPED_TRACE(::testing::Message()
                 << c.key << " on " << c.families << ": " << ::testing::PrintToString(c.bytes));
    ASSERT_EQ(got.match, Match::Complete);
    EXPECT_EQ(got.event, c.event);
    EXPECT_EQ(got.length, c.bytes.size());
  }
}

// A terminal that sets the eighth bit for Alt sends Alt-q as 0xF1: ñ in Latin-1, and the UTF-8
// ñ once tmux or screen have passed it on. No character beyond ASCII may read as an Alt key (or
// as any extended key), or an operator typing ñ would quit.
TEST(KeySequences, NoCharacterBeyondAsciiIsAnAltKey) {
  for (char32_t character = 0x80; character <= 0xFF; ++character) {
    std::string utf8;
    appendUtf8(utf8, character);
    const std::string latin1(1, static_cast<char>(character));
    for (const std::string& bytes : {utf8, latin1}) {
      SCOPED_TRACE(::testing::PrintToString(bytes));
      const DecodedKey got = decodeKey(bytesOf(bytes), true);
      ASSERT_EQ(got.match, Match::Complete);
      EXPECT_NE(got.event.kind, KeyEvent::Kind::Extended);
    }
  }
}

const std::string_view kPartialSequences[] = {
    "\x1b",     "\x1b[",    "\x1b[1",   "\x1b[1;",    "\x1b[1;5",  "\x1bO",
    "\x1b[[",   "\x1b[15",  "\x1b[15;", "\x1b\x1b",   "\x1b\x1b[", "\xc3",
    "\xe2\x82", "\x1b\xc3", "\x1b[99;", "\x1b[57362", "\x1bO2",
};

TEST(KeySequences, TheStartOfASequenceWaitsForTheRest) {
  for (const std::string_view bytes : kPartialSequences)
    EXPECT_EQ(decodeKey(bytesOf(bytes), false).match, Match::Partial)
        << ::testing::PrintToString(bytes);
}

struct CutShortCase {
  std::string_view bytes;
  KeyEvent key;
  std::size_t length;
};

const CutShortCase kCutShort[] = {
    {"\x1b", ch(27), 1},                  // a lone Esc is the Esc key
    {"\x1bO", ext(altScanCode('O')), 2},  // Alt-O (Alt and Shift-O)
    {"\x1b[", kUnmapped, 2},              // Alt-[
    {"\x1b[1;5", kNoKey, 5},              // dropped whole: never 1, ; and 5 on their own
    {"\x1bO2", kNoKey, 3},                //
    {"\x1b[[", kNoKey, 3},                //
    {"\x1b[15", kNoKey, 4},               //
    {"\x1b\x1b[1", kUnmapped, 4},         // Alt with a sequence
    {"\x1b\x1b", ch(27), 1},              // two Esc keys, one at a time
    {"\x1b\x1b[", ch(27), 1},             //
    {"\xc3", kNoKey, 1},                  // a broken UTF-8 character is dropped
    {"\x1b\xc3", ch(27), 1},              //
};

TEST(KeySequences, ACutShortSequenceIsTakenAsItStands) {
  for (const CutShortCase& c : kCutShort) {
    const DecodedKey got = decodeKey(bytesOf(c.bytes), true);
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    ASSERT_EQ(got.match, Match::Complete);
    EXPECT_EQ(got.event, c.key);
    EXPECT_EQ(got.length, c.length);
  }
}

// The keys the bytes decode to, one after the other; with cutShort, nothing more comes after them.
std::vector<KeyEvent> keysOf(std::string_view bytes, bool cutShort) {
  std::vector<KeyEvent> keys;
  for (std::span<const std::uint8_t> rest = bytesOf(bytes); !rest.empty();) {
    const DecodedKey got = decodeKey(rest, cutShort);
    if (got.match == Match::Partial) {
      ADD_FAILURE() << "partial: " << ::testing::PrintToString(bytes);
      break;
    }
    if (got.event != kNoKey)
      keys.push_back(got.event);
    rest = rest.subspan(got.length);
  }
  return keys;
}

// A sequence that a byte cannot go on in is dropped up to that byte, which is read afresh.
struct BrokenCase {
  std::string_view bytes;
  std::vector<KeyEvent> keys;
};

const BrokenCase kBroken[] = {
    {"\x1b[1;\x03", {ch(3)}},                // Ctrl-C after the start of Ctrl-Up
    {"\x1b[1;\x1b[A", {ext(kScanUp)}},       // the rest lost, and Up
    {"\x1b[15\r", {ch(13)}},                 //
    {"\x1bO2\r", {ch(13)}},                  //
    {"\x1b[\x03", {kUnmapped, ch(3)}},       // Alt-[ and Ctrl-C
    {"\x1b\x1b[2\x7f", {kUnmapped, ch(8)}},  // Alt with a broken sequence, and Backspace
};

TEST(KeySequences, ABrokenSequenceIsDroppedUpToTheByteThatBrokeIt) {
  for (const BrokenCase& c : kBroken) {
    EXPECT_EQ(keysOf(c.bytes, false), c.keys) << ::testing::PrintToString(c.bytes);
  }
}

// A KeyBuffer on a clock the test moves.
class KeyBufferTest : public ::testing::Test {
 protected:
  void arrive(std::string_view bytes) { appendBytes(buffer_, bytesOf(bytes), now_); }
  KeyEvent take() { return takeKeyEvent(buffer_, now_); }

  KeyBuffer buffer_;
  KeyClock::time_point now_{1h};
};

TEST_F(KeyBufferTest, ABurstComesOutOneKeyAtATimeInOrder) {
  arrive("ab\x1b[A\x03\x1b[1;5A\xc3\xa9\x1bqc");
  const KeyEvent expected[] = {ch('a'), ch('b'),        ext(kScanUp), ch(3), kUnmapped,
                               ch(130), ext(kScanAltQ), ch('c'),      kNoKey};
  for (const KeyEvent& key : expected)
    EXPECT_EQ(take(), key);
  EXPECT_EQ(bufferState(buffer_), BufferState::Empty);
}

TEST_F(KeyBufferTest, ASequenceSplitAcrossTwoReadsIsReadWhole) {
  arrive("x\x1b[1");
  EXPECT_EQ(take(), ch('x'));
  now_ += 10ms;
  EXPECT_EQ(take(), kNoKey);
  EXPECT_EQ(bufferState(buffer_), BufferState::WaitingForRest);
  now_ += 10ms;
  arrive("5~");
  EXPECT_EQ(take(), ext(kScanF5));
  EXPECT_EQ(take(), kNoKey);
}

TEST_F(KeyBufferTest, ALoneEscIsTheEscKeyOnceTheRestIsOverdue) {
  arrive("\x1b");
  EXPECT_EQ(take(), kNoKey);
  EXPECT_EQ(bufferState(buffer_), BufferState::WaitingForRest);
  EXPECT_EQ(restDeadline(buffer_), now_ + kEscapeTimeout);
  now_ += kEscapeTimeout - 1ms;
  EXPECT_EQ(take(), kNoKey);
  now_ += 1ms;
  EXPECT_EQ(take(), ch(27));
  EXPECT_EQ(bufferState(buffer_), BufferState::Empty);
}

TEST_F(KeyBufferTest, EscThenALetterInTimeIsAltAndLateIsTwoKeys) {
  arrive("\x1b");
  now_ += 5ms;
  arrive("q");
  EXPECT_EQ(take(), ext(kScanAltQ));

  arrive("\x1b");
  now_ += kEscapeTimeout;
  EXPECT_EQ(take(), ch(27));
  arrive("q");
  EXPECT_EQ(take(), ch('q'));
}

TEST_F(KeyBufferTest, TheWaitRunsFromTheLastByteThatCame) {
  arrive("\x1b[");
  now_ += 30ms;
  arrive("1");
  now_ += 30ms;  // 60 ms after the Esc, 30 after the last byte
  EXPECT_EQ(take(), kNoKey);
  arrive("5~");
  EXPECT_EQ(take(), ext(kScanF5));
}

TEST_F(KeyBufferTest, KeysBehindAnOverdueSequenceFollowIt) {
  arrive("\x1b");
  now_ += kEscapeTimeout;
  EXPECT_EQ(take(), ch(27));
  arrive("\x1b\x1b");
  now_ += kEscapeTimeout;
  EXPECT_EQ(take(), ch(27));
  EXPECT_EQ(take(), ch(27));
  EXPECT_EQ(take(), kNoKey);
}

// Every sequence of the table split at every byte, as a line that holds bytes apart splits it:
// within the time-out it is still its one key, and so is one whose every byte comes just in
// time; past it, its head stands alone as a key only when it is one by itself (a lone Esc,
// Alt-O, Alt-[) and its tail gives no key at all, however late it comes. A key typed after the
// sequence comes out as itself. Only the Alt prefix cannot be told from Esc typed by hand:
// after a lone Esc the key that follows is a key of its own.
TEST_F(KeyBufferTest, ASplitSequenceIsOneKeyInTimeAndNoKeysOfItsBytesWhenLate) {
  const KeyEvent kFollowing = ch('z');
  const auto takeAll = [&] {
    std::vector<KeyEvent> keys;
    for (KeyEvent key = take(); key != kNoKey; key = take())
      keys.push_back(key);
    return keys;
  };
  const auto wanted = [&](const KeyEvent& key) {
    std::vector<KeyEvent> keys;
    if (key != kNoKey)
      keys.push_back(key);
    keys.push_back(kFollowing);
    return keys;
  };
  for (const SequenceCase& c : kSequences) {
    for (std::size_t split = 1; split < c.bytes.size(); ++split) {
      const std::string_view head = c.bytes.substr(0, split);
      const std::string rest = std::string(c.bytes.substr(split)) + "z";
      SCOPED_TRACE(::testing::Message() << c.key << ": " << ::testing::PrintToString(head)
                                        << " then " << ::testing::PrintToString(rest));
      buffer_ = {};

      arrive(head);
      now_ += kEscapeTimeout - 1ms;
      EXPECT_EQ(take(), kNoKey);
      arrive(rest);
      EXPECT_EQ(takeAll(), wanted(c.event)) << "in time";

      now_ += 1h;
      arrive(head);
      now_ += kEscapeTimeout;
      const std::vector<KeyEvent> alone = takeAll();
      EXPECT_EQ(alone, keysOf(head, true));
      for (const KeyEvent& key : alone)
        EXPECT_TRUE(key.kind != KeyEvent::Kind::Character || key == ch(27))
            << "typed as a character";
      EXPECT_EQ(bufferState(buffer_), BufferState::Empty);
      now_ += 10s;
      arrive(rest);
      const bool altPrefix = head == "\x1b" && rest[0] != '[' && rest[0] != 'O';
      if (!altPrefix) {
        EXPECT_EQ(takeAll(), std::vector<KeyEvent>{kFollowing}) << "late";
      }
    }
    buffer_ = {};
    for (std::size_t at = 0; at < c.bytes.size(); ++at) {
      arrive(c.bytes.substr(at, 1));
      EXPECT_EQ(bufferState(buffer_),
                at + 1 < c.bytes.size() ? BufferState::WaitingForRest : BufferState::KeyReady);
      now_ += kEscapeTimeout - 1ms;
    }
    arrive("z");
    EXPECT_EQ(takeAll(), wanted(c.event)) << c.key << ", each byte just in time";
  }
}

struct AfterEscCase {
  std::string_view late;  // what comes long after a lone Esc, the Esc key
  std::vector<KeyEvent> keys;
};

// At the prompt Esc erases the entry, and the digits typed after it are the new entry.
const AfterEscCase kAfterEsc[] = {
    {"12", {ch('1'), ch('2')}},
    {"q", {ch('q')}},
    {"\x1b[A", {ext(kScanUp)}},
    {"\x1b", {ch(27)}},
    {" ", {ch(' ')}},
    {"[A", {}},    // the rest of Up
    {"OQ", {}},    // of F2
    {"[1;5", {}},  // of Ctrl-Up, cut short again: what follows may still be its rest
};

TEST_F(KeyBufferTest, AfterALoneEscOnlyTheRestOfASequenceGoesWithIt) {
  for (const AfterEscCase& c : kAfterEsc) {
    SCOPED_TRACE(::testing::PrintToString(c.late));
    buffer_ = {};
    arrive("\x1b");
    now_ += kEscapeTimeout;
    EXPECT_EQ(take(), ch(27));
    now_ += 3s;
    arrive(c.late);
    now_ += kEscapeTimeout;
    std::vector<KeyEvent> keys;
    for (KeyEvent key = take(); key != kNoKey; key = take())
      keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(bufferState(buffer_), BufferState::Empty);
    arrive("\r");  // the next key is its own
    EXPECT_EQ(take(), ch(13));
  }
}

TEST_F(KeyBufferTest, AFullBufferKeepsWhatFitsAndTakesTheRestLater) {
  const std::string many(freeSpace(buffer_).size() + 10, 'k');
  arrive(many);
  EXPECT_TRUE(freeSpace(buffer_).empty());
  EXPECT_EQ(take(), ch('k'));
  EXPECT_EQ(freeSpace(buffer_).size(), 1u);
}

}  // namespace
}  // namespace viewpost::terminal
