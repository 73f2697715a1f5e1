#include "terminal/vt/key_sequences.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "terminal/scan_codes.h"
#include "terminal/vt/code_page.h"

namespace viewpost::terminal {
namespace {

// A key and its modifiers in one integer: a PC character code (0 to 255) or a named key, with
// the modifier bits above.
using KeyCode = std::uint32_t;

constexpr KeyCode kShift = 1u << 16;
constexpr KeyCode kAlt = 1u << 17;
constexpr KeyCode kCtrl = 1u << 18;
constexpr KeyCode kOtherModifier = 1u << 19;  // Meta, Super, Hyper: nothing on a PC
constexpr KeyCode kModifiers = kShift | kAlt | kCtrl | kOtherModifier;

// clang-format off
enum : KeyCode {
  kF1 = 0x100, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kHome, kUp, kPageUp, kLeft, kBegin, kRight, kEnd, kDown, kPageDown, kInsert, kDelete,
  kBackTab, kPause,
  kNoKey = 0xFFFE,        // the bytes give no key
  kUnmappedKey = 0xFFFF,  // a key outside the PC set
};
// clang-format on

constexpr KeyCode kEsc = 27;

// One escape sequence and the key it stands for. In a pattern, '_' is xterm's modifier
// parameter (1 plus 1 for Shift, 2 for Alt, 4 for Ctrl, 8 for Meta) and '*' is rxvt's final
// byte: '~' plain, '$' Shift, '^' Ctrl, '@' Ctrl and Shift.
struct KeySequence {
  std::string_view pattern;
  KeyCode key;
};

// clang-format off
constexpr KeySequence kKeySequences[] = {
    // Cursor keys: normal and application mode, xterm's modifier form, rxvt's Shift and Ctrl.
    {"\033[A", kUp},    {"\033OA", kUp},    {"\033[1;_A", kUp},    {"\033[a", kUp | kShift},    {"\033Oa", kUp | kCtrl},
    {"\033[B", kDown},  {"\033OB", kDown},  {"\033[1;_B", kDown},  {"\033[b", kDown | kShift},  {"\033Ob", kDown | kCtrl},
    {"\033[C", kRight}, {"\033OC", kRight}, {"\033[1;_C", kRight}, {"\033[c", kRight | kShift}, {"\033Oc", kRight | kCtrl},
    {"\033[D", kLeft},  {"\033OD", kLeft},  {"\033[1;_D", kLeft},  {"\033[d", kLeft | kShift},  {"\033Od", kLeft | kCtrl},
    // The keypad's middle key; the Linux console sends CSI G.
    {"\033[E", kBegin}, {"\033OE", kBegin}, {"\033[1;_E", kBegin}, {"\033[G", kBegin},
    // Home and End: CSI H and F (xterm, VTE), CSI 1~ and 4~ (tmux, screen, the Linux console),
    // CSI 7~ and 8~ (rxvt).
    {"\033[H", kHome}, {"\033OH", kHome}, {"\033[1;_H", kHome},
    {"\033[1*", kHome}, {"\033[1;_~", kHome}, {"\033[7*", kHome}, {"\033[7;_~", kHome},
    {"\033[F", kEnd}, {"\033OF", kEnd}, {"\033[1;_F", kEnd},
    {"\033[4*", kEnd}, {"\033[4;_~", kEnd}, {"\033[8*", kEnd}, {"\033[8;_~", kEnd},
    // The editing block.
    {"\033[2*", kInsert},   {"\033[2;_~", kInsert},   {"\033[3*", kDelete},   {"\033[3;_~", kDelete},
    {"\033[5*", kPageUp},   {"\033[5;_~", kPageUp},   {"\033[6*", kPageDown}, {"\033[6;_~", kPageDown},
    // F1 to F4: SS3 (xterm, VTE, tmux), SS3 with a modifier (older xterm), CSI with a modifier
    // (xterm; kitty without one), CSI 11~ to 14~ (rxvt; the later kitty's F3); the Linux
    // console's ESC [[A to ESC [[E for F1 to F5. A bare CSI R is also a cursor-position report
    // of row 1, column 1, but the program never asks for one.
    {"\033OP", kF1}, {"\033O_P", kF1}, {"\033[P", kF1}, {"\033[1;_P", kF1}, {"\033[11*", kF1}, {"\033[11;_~", kF1}, {"\033[[A", kF1},
    {"\033OQ", kF2}, {"\033O_Q", kF2}, {"\033[Q", kF2}, {"\033[1;_Q", kF2}, {"\033[12*", kF2}, {"\033[12;_~", kF2}, {"\033[[B", kF2},
    {"\033OR", kF3}, {"\033O_R", kF3}, {"\033[R", kF3}, {"\033[1;_R", kF3}, {"\033[13*", kF3}, {"\033[13;_~", kF3}, {"\033[[C", kF3},
    {"\033OS", kF4}, {"\033O_S", kF4}, {"\033[S", kF4}, {"\033[1;_S", kF4}, {"\033[14*", kF4}, {"\033[14;_~", kF4}, {"\033[[D", kF4},
    {"\033[[E", kF5},
    // F5 to F12.
    {"\033[15*", kF5},  {"\033[15;_~", kF5},  {"\033[17*", kF6},  {"\033[17;_~", kF6},
    {"\033[18*", kF7},  {"\033[18;_~", kF7},  {"\033[19*", kF8},  {"\033[19;_~", kF8},
    {"\033[20*", kF9},  {"\033[20;_~", kF9},  {"\033[21*", kF10}, {"\033[21;_~", kF10},
    {"\033[23*", kF11}, {"\033[23;_~", kF11}, {"\033[24*", kF12}, {"\033[24;_~", kF12},
    // F13 to F20: Shift-F3 to Shift-F10 on rxvt, the Linux console and xterm's VT220 keyboard.
    // (Their Shift-F1 and Shift-F2 send F11 and F12, and read as those.)
    {"\033[25*", kF3 | kShift}, {"\033[26*", kF4 | kShift},  {"\033[28*", kF5 | kShift}, {"\033[29*", kF6 | kShift},
    {"\033[31*", kF7 | kShift}, {"\033[32*", kF8 | kShift},  {"\033[33*", kF9 | kShift}, {"\033[34*", kF10 | kShift},
    {"\033[Z", kBackTab},
    // The keypad in application mode.
    {"\033OM", '\r'}, {"\033OX", '='}, {"\033Oj", '*'}, {"\033Ok", '+'}, {"\033Ol", ','}, {"\033Om", '-'},
    {"\033On", '.'}, {"\033Oo", '/'}, {"\033Op", '0'}, {"\033Oq", '1'}, {"\033Or", '2'}, {"\033Os", '3'},
    {"\033Ot", '4'}, {"\033Ou", '5'}, {"\033Ov", '6'}, {"\033Ow", '7'}, {"\033Ox", '8'}, {"\033Oy", '9'},
};

// The PC scan codes of the named keys, alone and with one modifier; 0 where the classic PC
// keyboard has no such key (Ctrl-Up, the Alt cursor keys, ...). With several modifiers Alt goes
// before Ctrl and Ctrl before Shift, as on the PC.
struct PcKey {
  KeyCode key;
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr PcKey kPcKeys[] = {
    {kF1, kScanF1, kScanShiftF1, kScanCtrlF1, kScanAltF1},
    {kF2, kScanF2, kScanShiftF2, kScanCtrlF2, kScanAltF2},
    {kF3, kScanF3, kScanShiftF3, kScanCtrlF3, kScanAltF3},
    {kF4, kScanF4, kScanShiftF4, kScanCtrlF4, kScanAltF4},
    {kF5, kScanF5, kScanShiftF5, kScanCtrlF5, kScanAltF5},
    {kF6, kScanF6, kScanShiftF6, kScanCtrlF6, kScanAltF6},
    {kF7, kScanF7, kScanShiftF7, kScanCtrlF7, kScanAltF7},
    {kF8, kScanF8, kScanShiftF8, kScanCtrlF8, kScanAltF8},
    {kF9, kScanF9, kScanShiftF9, kScanCtrlF9, kScanAltF9},
    {kF10, kScanF10, kScanShiftF10, kScanCtrlF10, kScanAltF10},
    {kF11, kScanF11, kScanShiftF11, kScanCtrlF11, kScanAltF11},
    {kF12, kScanF12, kScanShiftF12, kScanCtrlF12, kScanAltF12},
    {kHome, kScanHome, kScanHome, kScanCtrlHome, 0},
    {kUp, kScanUp, kScanUp, 0, 0},
    {kPageUp, kScanPageUp, kScanPageUp, kScanCtrlPageUp, 0},
    {kLeft, kScanLeft, kScanLeft, kScanCtrlLeft, 0},
    {kBegin, 0, 0, 0, 0},
    {kRight, kScanRight, kScanRight, kScanCtrlRight, 0},
    {kEnd, kScanEnd, kScanEnd, kScanCtrlEnd, 0},
    {kDown, kScanDown, kScanDown, 0, 0},
    {kPageDown, kScanPageDown, kScanPageDown, kScanCtrlPageDown, 0},
    {kInsert, kScanInsert, kScanInsert, 0, 0},
    {kDelete, kScanDelete, kScanDelete, 0, 0},
    {kBackTab, kScanShiftTab, kScanShiftTab, 0, 0},
};

// The kitty keyboard protocol's own numbers for keys without a character.
struct KittyKey {
  unsigned number;
  KeyCode key;
};

constexpr KittyKey kKittyKeys[] = {
    {57362, kPause},    {57399, '0'},       {57400, '1'},       {57401, '2'},
    {57402, '3'},       {57403, '4'},       {57404, '5'},       {57405, '6'},
    {57406, '7'},       {57407, '8'},       {57408, '9'},       {57409, '.'},
    {57410, '/'},       {57411, '*'},       {57412, '-'},       {57413, '+'},
    {57414, '\r'},      {57415, '='},       {57416, ','},       {57417, kLeft},
    {57418, kRight},    {57419, kUp},       {57420, kDown},     {57421, kPageUp},
    {57422, kPageDown}, {57423, kHome},     {57424, kEnd},      {57425, kInsert},
    {57426, kDelete},   {57427, kBegin},
};
// clang-format on

constexpr unsigned kFirstKittyPrivateNumber = 57344;

struct Decoded {
  Match match = Match::Complete;
  std::size_t length = 0;
  KeyCode key = kNoKey;
};

constexpr Decoded partial() {
  return {Match::Partial, 0, kNoKey};
}

bool isDigit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

// The modifier bits of xterm's and kitty's parameter: 1 plus Shift 1, Alt 2, Ctrl 4, and higher
// bits for Super, Hyper and Meta. Caps Lock and Num Lock (64, 128) change nothing.
KeyCode modifiersOf(unsigned parameter) {
  const unsigned bits = parameter > 0 ? parameter - 1 : 0;
  KeyCode modifiers = 0;
  if (bits & 1)
    modifiers |= kShift;
  if (bits & 2)
    modifiers |= kAlt;
  if (bits & 4)
    modifiers |= kCtrl;
  if (bits & 0x38)
    modifiers |= kOtherModifier;
  return modifiers;
}

// Matches one row's pattern against the front of the bytes: complete, partial (the bytes end
// inside the pattern) or not this row.
enum class RowMatch { Complete, Partial, NotThis };

struct RowResult {
  RowMatch match = RowMatch::NotThis;
  std::size_t length = 0;
  KeyCode key = kNoKey;
};

RowResult matchPattern(const KeySequence& row, std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  KeyCode modifiers = 0;
  for (const char p : row.pattern) {
    if (at == bytes.size())
      return {RowMatch::Partial};
    if (p == '_') {
      unsigned value = 0;
      std::size_t digits = 0;
      while (at < bytes.size() && isDigit(bytes[at]) && digits < 3) {
        value = value * 10 + (bytes[at] - '0');
        ++at;
        ++digits;
      }
      if (digits == 0 || value == 0)
        return {};
      if (at == bytes.size())
        return {RowMatch::Partial};
      modifiers |= modifiersOf(value);
    } else if (p == '*') {
      switch (bytes[at]) {
        case '~':
          break;
        case '$':
          modifiers |= kShift;
          break;
        case '^':
          modifiers |= kCtrl;
          break;
        case '@':
          modifiers |= kCtrl | kShift;
          break;
        default:
          return {};
      }
      ++at;
    } else {
      if (bytes[at] != static_cast<std::uint8_t>(p))
        return {};
      ++at;
    }
  }
  return {RowMatch::Complete, at, row.key | modifiers};
}

// A UTF-8 character at the front; bytes that are not UTF-8 are dropped one at a time.
Decoded decodeUtf8(std::span<const std::uint8_t> bytes, bool cutShort) {
  const std::uint8_t lead = bytes[0];
  std::size_t length = 0;
  char32_t character = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
  } else {
    return {Match::Complete, 1, kNoKey};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size())
      return cutShort ? Decoded{Match::Complete, 1, kNoKey} : partial();
    if ((bytes[i] & 0xC0) != 0x80)
      return {Match::Complete, 1, kNoKey};
    character = (character << 6) | (bytes[i] & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (character < kLeast[length] || character > 0x10FFFF ||
      (character >= 0xD800 && character <= 0xDFFF))
    return {Match::Complete, length, kNoKey};
  const auto code = codeOfCharacter(character);
  return {Match::Complete, length, code ? KeyCode{*code} : kNoKey};
}

// A byte below 0x80 on its own.
KeyCode plainByteKey(std::uint8_t byte) {
  if (byte == 0)
    return '@' | kCtrl;  // Ctrl-@ (Ctrl-Space, Ctrl-2)
  if (byte == 0x7F)
    return 8;  // the Backspace key of most terminals
  return byte;
}

// A key of the kitty keyboard protocol, by its number and modifier parameter.
KeyCode kittyKey(unsigned number, unsigned modifierParameter) {
  const KeyCode modifiers = modifiersOf(modifierParameter);
  KeyCode key = kUnmappedKey;
  if (number == 0) {
    return kUnmappedKey;
  } else if (number == 127) {
    key = 8;
  } else if (number == '\t' && modifiers == kShift) {
    return kBackTab;
  } else if (number < 0x80) {
    key = number;
  } else if (number >= kFirstKittyPrivateNumber && number < 0xF900) {
    const auto* found = std::find_if(std::begin(kKittyKeys), std::end(kKittyKeys),
                                     [&](const KittyKey& k) { return k.number == number; });
    if (found == std::end(kKittyKeys))
      return kUnmappedKey;
    key = found->key;
  } else {
    const auto code = codeOfCharacter(static_cast<char32_t>(number));
    if (!code)
      return (modifiers & ~kShift) != 0 ? kUnmappedKey : kNoKey;
    key = *code;
  }
  return key | modifiers;
}

// A control sequence: ESC [, parameters, intermediates, one final byte.
struct ControlSequence {
  Match match = Match::Complete;
  bool wellFormed = false;
  std::size_t length = 0;
  char privateMarker = 0;
  unsigned parameters[4] = {0, 0, 0, 0};
  int parameterCount = 0;
  std::uint8_t finalByte = 0;
};

constexpr std::size_t kLongestControlSequence = 40;

ControlSequence parseControlSequence(std::span<const std::uint8_t> bytes, bool cutShort) {
  ControlSequence sequence;
  std::size_t at = 2;
  if (at < bytes.size() &&
      std::string_view("<=>?").find(static_cast<char>(bytes[at])) != std::string_view::npos)
    sequence.privateMarker = static_cast<char>(bytes[at++]);
  bool inSubParameter = false;
  for (; at < bytes.size() && at < kLongestControlSequence; ++at) {
    const std::uint8_t byte = bytes[at];
    if (isDigit(byte)) {
      if (!inSubParameter && sequence.parameterCount < 4) {
        unsigned& parameter = sequence.parameters[sequence.parameterCount];
        parameter = std::min(parameter * 10 + (byte - '0'), 99999u);
      }
    } else if (byte == ':') {
      inSubParameter = true;
    } else if (byte == ';') {
      inSubParameter = false;
      ++sequence.parameterCount;
    } else if (byte >= 0x20 && byte <= 0x3F) {
      // intermediates and other parameter bytes: kept in the length only
    } else if (byte >= 0x40 && byte <= 0x7E) {
      sequence.wellFormed = true;
      sequence.length = at + 1;
      sequence.finalByte = byte;
      ++sequence.parameterCount;
      return sequence;
    } else {
      sequence.length = at;  // broken here
      return sequence;
    }
  }
  sequence.length = at;
  if (at < kLongestControlSequence && !cutShort)
    sequence.match = Match::Partial;
  return sequence;
}

KeyCode controlSequenceKey(const ControlSequence& sequence) {
  if (sequence.privateMarker != 0)
    return kUnmappedKey;
  if (sequence.finalByte == 'u')  // kitty: CSI number ; modifiers u
    return kittyKey(sequence.parameters[0], sequence.parameters[1]);
  if (sequence.finalByte == '~' && sequence.parameters[0] == 27 && sequence.parameterCount >= 3)
    return kittyKey(sequence.parameters[2], sequence.parameters[1]);  // xterm's modifyOtherKeys
  return kUnmappedKey;
}

// Esc and one more byte, taken as Alt with that key.
Decoded altWithByte(std::uint8_t second) {
  if (second == 0x1B || second >= 0x80)
    return {Match::Complete, 1, kEsc};  // the Esc key; what follows is read on its own
  return {Match::Complete, 2, plainByteKey(second) | kAlt};
}

// The start of a CSI or SS3 sequence whose rest is overdue, or that a byte after `length` broke:
// Alt with the [ or O when that is all there is, else no key, lest its digits be typed.
Decoded unfinishedSequence(std::size_t length, std::uint8_t second) {
  if (length <= 2)
    return altWithByte(second);
  return {Match::Complete, length, kNoKey};
}

Decoded decodeEscape(std::span<const std::uint8_t> bytes, bool cutShort) {
  if (bytes.size() == 1)
    return cutShort ? Decoded{Match::Complete, 1, kEsc} : partial();
  bool anyPartial = false;
  for (const KeySequence& row : kKeySequences) {
    const RowResult result = matchPattern(row, bytes);
    if (result.match == RowMatch::Complete)
      return {Match::Complete, result.length, result.key};
    if (result.match == RowMatch::Partial)
      anyPartial = true;
  }
  const std::uint8_t second = bytes[1];
  if (second == '[') {
    const ControlSequence sequence = parseControlSequence(bytes, cutShort);
    if (sequence.wellFormed && !anyPartial)
      return {Match::Complete, sequence.length, controlSequenceKey(sequence)};
    if (sequence.match == Match::Partial || anyPartial)
      return cutShort ? unfinishedSequence(bytes.size(), second) : partial();
    return unfinishedSequence(sequence.length, second);
  }
  if (second == 'O') {
    // SS3, perhaps with a modifier, then one final byte
    std::size_t at = 2;
    while (at < bytes.size() && (isDigit(bytes[at]) || bytes[at] == ';'))
      ++at;
    if (at == bytes.size() || anyPartial)
      return cutShort ? unfinishedSequence(bytes.size(), second) : partial();
    if (bytes[at] >= 0x40 && bytes[at] <= 0x7E)
      return {Match::Complete, at + 1, kUnmappedKey};
    return unfinishedSequence(at, second);
  }
  if (second == 0x1B) {
    // Esc in front of an escape sequence is Alt with that key (rxvt's Alt-F1, Alt-Up, ...)
    const auto rest = bytes.subspan(1);
    if (rest.size() == 1)
      return cutShort ? Decoded{Match::Complete, 1, kEsc} : partial();
    if (rest[1] != '[' && rest[1] != 'O')
      return {Match::Complete, 1, kEsc};
    const Decoded inner = decodeEscape(rest, cutShort);
    if (inner.match == Match::Partial)
      return partial();
    if (inner.length < 3)
      return {Match::Complete, 1, kEsc};
    const KeyCode key =
        inner.key == kNoKey || inner.key == kUnmappedKey ? kUnmappedKey : inner.key | kAlt;
    return {Match::Complete, 1 + inner.length, key};
  }
  if (second >= 0x80) {
    // Alt with a character beyond ASCII: outside the PC set
    const Decoded character = decodeUtf8(bytes.subspan(1), cutShort);
    if (character.match == Match::Partial)
      return partial();
    if (character.key == kNoKey && character.length == 1)
      return {Match::Complete, 1, kEsc};
    return {Match::Complete, 1 + character.length, kUnmappedKey};
  }
  return altWithByte(second);
}

Decoded decodeAt(std::span<const std::uint8_t> bytes, bool cutShort) {
  if (bytes[0] == 0x1B)
    return decodeEscape(bytes, cutShort);
  if (bytes[0] < 0x80)
    return {Match::Complete, 1, plainByteKey(bytes[0])};
  return decodeUtf8(bytes, cutShort);
}

KeyEvent unmapped() {
  return {KeyEvent::Kind::Unmapped, 0};
}

KeyEvent altCharacterEvent(KeyCode character) {
  if (character == ' ')
    return characterEvent(' ');  // the PC's Alt-Space is Space, as Esc then Space in time is
  if (character >= 'a' && character <= 'z')
    character -= 'a' - 'A';
  if (character >= 0x80)
    return unmapped();
  const std::uint8_t code = altScanCode(static_cast<char>(character));
  return code != 0 ? extendedEvent(code) : unmapped();
}

KeyEvent ctrlCharacterEvent(KeyCode character) {
  if ((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z'))
    return characterEvent(static_cast<std::uint8_t>(character & 0x1F));
  switch (character) {
    case '@':
    case ' ':
    case '2':
      return extendedEvent(kScanCtrlAt);
    case '[':
    case kEsc:
      return characterEvent(27);
    case '\\':
      return characterEvent(28);
    case ']':
      return characterEvent(29);
    case '^':
    case '6':
      return characterEvent(30);
    case '_':
    case '-':
      return characterEvent(31);
    case '\r':
      return characterEvent(10);
    case 8:
      return characterEvent(127);
    default:
      return unmapped();
  }
}

// The key as the PC keyboard gives it.
KeyEvent pcKeyEvent(KeyCode key) {
  if (key == kNoKey)
    return {};
  if (key == kUnmappedKey)
    return unmapped();
  const KeyCode modifiers = key & kModifiers;
  const KeyCode base = key & ~kModifiers;
  if (modifiers & kOtherModifier)
    return unmapped();
  if (base == kPause)
    return (modifiers & kCtrl) ? KeyEvent{KeyEvent::Kind::CtrlBreak, 0} : unmapped();
  if (base >= kF1) {
    const auto* row = std::find_if(std::begin(kPcKeys), std::end(kPcKeys),
                                   [&](const PcKey& k) { return k.key == base; });
    if (row == std::end(kPcKeys))
      return unmapped();
    const std::uint8_t code = (modifiers & kAlt)     ? row->alt
                              : (modifiers & kCtrl)  ? row->ctrl
                              : (modifiers & kShift) ? row->shift
                                                     : row->plain;
    return code != 0 ? extendedEvent(code) : unmapped();
  }
  if (modifiers & kAlt)
    return (modifiers & kCtrl) ? unmapped() : altCharacterEvent(base);
  if (modifiers & kCtrl)
    return ctrlCharacterEvent(base);
  if ((modifiers & kShift) && base >= 'a' && base <= 'z')
    return characterEvent(static_cast<std::uint8_t>(base - ('a' - 'A')));
  return characterEvent(static_cast<std::uint8_t>(base));
}

void consume(KeyBuffer& buffer, std::size_t count) {
  count = std::min(count, buffer.length);
  std::memmove(buffer.bytes.data(), buffer.bytes.data() + count, buffer.length - count);
  buffer.length -= count;
}

std::span<const std::uint8_t> waiting(const KeyBuffer& buffer) {
  return {buffer.bytes.data(), buffer.length};
}

// Whether the bytes after a cut-short sequence may be its rest. After a lone Esc, which was the
// Esc key, only the start of a sequence may: the key after it is a key of its own.
bool restMayFollowCutHead(const KeyBuffer& buffer) {
  if (buffer.cutHead != 1 || buffer.length < 2)
    return true;
  return buffer.bytes[1] == '[' || buffer.bytes[1] == 'O';
}

}  // namespace

DecodedKey decodeKey(std::span<const std::uint8_t> bytes, bool cutShort) {
  const Decoded decoded = decodeAt(bytes, cutShort);
  if (decoded.match == Match::Partial)
    return {Match::Partial, 0, {}};
  return {Match::Complete, decoded.length, pcKeyEvent(decoded.key)};
}

std::span<std::uint8_t> freeSpace(KeyBuffer& buffer) {
  return std::span<std::uint8_t>(buffer.bytes).subspan(buffer.length);
}

void noteArrival(KeyBuffer& buffer, std::size_t count, KeyClock::time_point now) {
  if (count == 0)
    return;
  buffer.length = std::min(buffer.length + count, buffer.bytes.size());
  buffer.lastArrival = now;
}

void appendBytes(KeyBuffer& buffer, std::span<const std::uint8_t> bytes, KeyClock::time_point now) {
  const std::span<std::uint8_t> room = freeSpace(buffer);
  const std::size_t count = std::min(room.size(), bytes.size());
  std::copy_n(bytes.begin(), count, room.begin());
  noteArrival(buffer, count, now);
}

KeyEvent takeKeyEvent(KeyBuffer& buffer, KeyClock::time_point now) {
  while (buffer.length > buffer.cutHead) {
    if (!restMayFollowCutHead(buffer)) {
      consume(buffer, std::exchange(buffer.cutHead, 0));
      continue;
    }
    const std::span<const std::uint8_t> bytes = waiting(buffer);
    DecodedKey key = decodeKey(bytes, false);
    bool cut = false;
    if (key.match == Match::Partial) {
      if (now < restDeadline(buffer))
        return {};
      key = decodeKey(bytes, true);
      cut = true;
    }
    const bool tail = buffer.cutHead > 0;
    if (tail && key.length <= buffer.cutHead) {
      // what came after the cut-short sequence does not go on from it
      consume(buffer, std::exchange(buffer.cutHead, 0));
      continue;
    }
    if (cut && key.length == bytes.size() && bytes[0] == kEsc) {
      buffer.cutHead = key.length;  // kept, for a rest that may still come
    } else {
      consume(buffer, key.length);
      buffer.cutHead = 0;
    }
    if (!tail && key.event.kind != KeyEvent::Kind::None)
      return key.event;
  }
  return {};
}

BufferState bufferState(const KeyBuffer& buffer) {
  if (buffer.length == buffer.cutHead)
    return BufferState::Empty;
  const std::size_t from = restMayFollowCutHead(buffer) ? 0 : buffer.cutHead;
  return decodeKey(waiting(buffer).subspan(from), false).match == Match::Partial
             ? BufferState::WaitingForRest
             : BufferState::KeyReady;
}

}  // namespace viewpost::terminal
