// The line editor of the operator terminal, driven by arbitrary keys on the fake terminal.
//
// The input is a series of entries. Each starts with two bytes that put the cursor somewhere on
// a cleared screen (rows 1 to 29, columns 1 to 81, as a prompt may leave it), then keys, one a
// byte, until Enter:
//   00 Enter       01 Backspace   02 Del     03 Esc   04 Home   05 End   06 Left   07 Right
//   08 Ins         09 s: the extended key of scan code s   0A c: the character key of code c
//   0B Ctrl-C      0C Ctrl-Break  0D n ...: n % 16 + 1 raw terminal bytes, through the decoder
//   0E to 1F       16, 32, ... 288 letters at once, to reach the longest text
//   20 to FF       that character, typed
// While the keys are ones whose effect the rules fix, a model of the entry follows them, and at
// every wait for a key the screen must show the model's text where the entry started (moved up
// as the region scrolled), every other cell blank, the editor's cursor shown on the position in
// the model's mode, and the bell rung at least for every character refused at 255. Whatever the
// keys, the cursor stays on the grid (rows 1 to 30, columns 1 to 81); Enter gives a text of at
// most 255 characters, the one on the screen, with the cursor after it and hidden; a break key
// ends the program with status 0 and the cursor after the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "runtime/program_end.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/scan_codes.h"
#include "terminal/screen.h"
#include "terminal/terminal_state.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_terminal.h"

namespace viewpost::terminal {
namespace {

using fuzz::check;

enum KeyByte : std::uint8_t {
  kEnterByte = 0x00,
  kBackspaceByte,
  kDeleteByte,
  kEscapeByte,
  kHomeByte,
  kEndByte,
  kLeftByte,
  kRightByte,
  kInsertByte,
  kExtendedByte,
  kCharacterByte,
  kCtrlCByte,
  kCtrlBreakByte,
  kRawBytesByte,
  kFirstBurstByte,
  kLastBurstByte = 0x1F,
};

constexpr std::size_t kBurstStep = 16;

/// The input, read from the front.
struct Input {
  std::span<const std::uint8_t> bytes;

  std::optional<std::uint8_t> next() {
    if (bytes.empty())
      return std::nullopt;
    const std::uint8_t byte = bytes.front();
    bytes = bytes.subspan(1);
    return byte;
  }
};

/// The entry as the rules say the keys change it; `known` turns false at the first key whose
/// effect the rules leave open.
struct Model {
  bool known = true;
  std::string text;
  std::size_t position = 0;
  bool insertMode = false;
  int refusedCharacters = 0;
  bool entered = false;
  bool broken = false;
};

struct Cell {
  int row;
  int column;
};

// The cell the character at `index` of a text starting at `start` goes to, counting the
// scrolls of the region since the entry began.
Cell cellOf(Cell start, int scrolls, std::size_t index) {
  const auto linear = static_cast<std::size_t>(start.column - 1) + index;
  return {start.row - scrolls + static_cast<int>(linear / kScreenColumns),
          static_cast<int>(linear % kScreenColumns) + 1};
}

// The cell the next character written at the cursor goes to: from column 81 the next row.
Cell cursorCell() {
  if (terminalState.cursorColumn == kScreenColumns + 1)
    return {terminalState.cursorRow + 1, 1};
  return {terminalState.cursorRow, terminalState.cursorColumn};
}

bool sameCell(Cell a, Cell b) {
  return a.row == b.row && a.column == b.column;
}

void checkCursorOnGrid() {
  check(terminalState.cursorRow >= 1 && terminalState.cursorRow <= kScreenRows,
        "the cursor row stays within 1 to 30");
  check(terminalState.cursorColumn >= 1 && terminalState.cursorColumn <= kScreenColumns + 1,
        "the cursor column stays within 1 to 81");
}

// The screen holds the text from its start and nothing else.
void checkScreenShows(std::string_view text, Cell start, int scrolls) {
  auto expected = TerminalState::blankScreen();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Cell cell = cellOf(start, scrolls, i);
    check(cell.row >= 1 && cell.row <= kScrollingRows, "the text stays in the scrolling region");
    expected[cell.row - 1][cell.column - 1] = static_cast<std::uint8_t>(text[i]);
  }
  check(terminalState.cells == expected, "the screen shows the text and nothing else");
}

class EditLineRun {
 public:
  explicit EditLineRun(std::span<const std::uint8_t> bytes) : input_{bytes} {
    setScreenMode();
    terminal_.whenKeysRunOut([this] { atWait(); });
  }

  /// Runs entries until the input ends or a break ends the program.
  void run() {
    for (;;) {
      const auto row = input_.next();
      const auto column = input_.next();
      if (!row || !column)
        return;
      if (!runEntry({1 + *row % kScrollingRows, 1 + *column % (kScreenColumns + 1)}))
        return;
    }
  }

 private:
  int scrolls() const { return static_cast<int>(terminalState.scrollCount - scrollsAtStart_); }

  // One entry; false when the program ended or the keys ran out.
  bool runEntry(Cell start) {
    clearScreen();
    terminalState.cursorRow = static_cast<std::uint8_t>(start.row);
    terminalState.cursorColumn = static_cast<std::uint8_t>(start.column);
    start_ = start;
    scrollsAtStart_ = terminalState.scrollCount;
    bellsAtStart_ = terminal_.bellCount();
    model_ = Model{};
    // Keys the previous entry left queued (raw bytes after an Enter) come first.
    model_.known = !terminal_.keysQueued();
    std::string text;
    try {
      text = editLine();
    } catch (const KeysExhausted&) {
      return false;
    } catch (const runtime::ProgramExit& exit) {
      check(model_.broken || !model_.known, "only a break key ends the program");
      check(exit.status == 0, "a break ends the program with status 0");
      checkCursorOnGrid();
      if (model_.known)
        check(sameCell(cursorCell(), cellOf(start_, scrolls(), model_.text.size())),
              "a break leaves the cursor after the text");
      return false;
    }
    check(model_.entered || !model_.known, "only Enter ends the entry");
    check(!model_.broken, "a break key ends the program");
    check(text.size() <= kLongestEntry, "an entry holds at most 255 characters");
    if (model_.known)
      check(text == model_.text, "Enter gives the text the keys made");
    checkCursorOnGrid();
    checkScreenShows(text, start_, scrolls());
    check(sameCell(cursorCell(), cellOf(start_, scrolls(), text.size())),
          "Enter leaves the cursor after the text");
    check(!terminalState.editorCursorShown, "the editor's cursor is hidden after Enter");
    return true;
  }

  // The editor waits for a key: look at the screen, then queue the next key.
  void atWait() {
    checkCursorOnGrid();
    check(terminalState.editorCursorShown, "the editor's cursor is shown while it waits");
    check(!model_.entered && !model_.broken, "the entry ends at Enter or a break key");
    if (model_.known) {
      check(model_.text.size() <= kLongestEntry, "an entry holds at most 255 characters");
      checkScreenShows(model_.text, start_, scrolls());
      check(sameCell(cursorCell(), cellOf(start_, scrolls(), model_.position)),
            "the editor's cursor marks the position");
      check(terminalState.editorCursorInsert == model_.insertMode,
            "the editor's cursor shows the mode");
      check(terminal_.bellCount() - bellsAtStart_ >= model_.refusedCharacters,
            "a refused character rings the bell");
    }
    queueNextKey();
  }

  void type(std::uint8_t code) {
    terminal_.pushKey(KeyString::character(code));
    if (!model_.known)
      return;
    if (!model_.insertMode && model_.position < model_.text.size()) {
      model_.text[model_.position++] = static_cast<char>(code);
    } else if (model_.text.size() >= kLongestEntry) {
      ++model_.refusedCharacters;
    } else {
      model_.text.insert(model_.position++, 1, static_cast<char>(code));
    }
  }

  void press(const KeyString& key, void (EditLineRun::*effect)()) {
    terminal_.pushKey(key);
    if (model_.known)
      (this->*effect)();
  }

  void enter() { model_.entered = true; }
  void backspace() {
    if (model_.position > 0)
      model_.text.erase(--model_.position, 1);
  }
  void erase() {
    if (model_.position < model_.text.size())
      model_.text.erase(model_.position, 1);
  }
  void eraseAll() {
    model_.text.clear();
    model_.position = 0;
  }
  void home() { model_.position = 0; }
  void end() { model_.position = model_.text.size(); }
  void left() {
    if (model_.position > 0)
      --model_.position;
  }
  void right() {
    if (model_.position < model_.text.size())
      ++model_.position;
  }
  void switchMode() { model_.insertMode = !model_.insertMode; }
  void breakEntry() {
    model_.broken = true;
    model_.position = model_.text.size();
  }
  void unknown() { model_.known = false; }

  // An extended key: the editing keys of the rules, or one whose effect they leave open.
  void pressExtended(std::uint8_t scanCode) {
    struct Row {
      std::uint8_t scanCode;
      void (EditLineRun::*effect)();
    };
    constexpr Row kExtendedKeys[] = {
        {kScanDelete, &EditLineRun::erase}, {kScanHome, &EditLineRun::home},
        {kScanEnd, &EditLineRun::end},      {kScanLeft, &EditLineRun::left},
        {kScanRight, &EditLineRun::right},  {kScanInsert, &EditLineRun::switchMode},
    };
    for (const Row& row : kExtendedKeys) {
      if (row.scanCode == scanCode)
        return press(KeyString::extended(scanCode), row.effect);
    }
    press(KeyString::extended(scanCode), &EditLineRun::unknown);
  }

  // A character key by its code: typed from 32 on, the rules' control keys, or another control
  // code, whose effect they leave open.
  void pressCharacter(std::uint8_t code) {
    if (code == 0)
      return;  // no keyboard gives the character 0
    if (code >= 32)
      return type(code);
    switch (code) {
      case kEnter:
      case 10:  // keypad Enter as tmux sends it
        return press(KeyString::character(code), &EditLineRun::enter);
      case kBackspace:
        return press(KeyString::character(code), &EditLineRun::backspace);
      case kEscape:
        return press(KeyString::character(code), &EditLineRun::eraseAll);
      case kCtrlC:
        return press(KeyString::character(code), &EditLineRun::breakEntry);
      default:
        return press(KeyString::character(code), &EditLineRun::unknown);
    }
  }

  void queueNextKey() {
    const auto byte = input_.next();
    if (!byte)
      return;  // the wait ends the run with KeysExhausted
    switch (*byte) {
      case kEnterByte:
        return pressCharacter(kEnter);
      case kBackspaceByte:
        return pressCharacter(kBackspace);
      case kDeleteByte:
        return pressExtended(kScanDelete);
      case kEscapeByte:
        return pressCharacter(kEscape);
      case kHomeByte:
        return pressExtended(kScanHome);
      case kEndByte:
        return pressExtended(kScanEnd);
      case kLeftByte:
        return pressExtended(kScanLeft);
      case kRightByte:
        return pressExtended(kScanRight);
      case kInsertByte:
        return pressExtended(kScanInsert);
      case kExtendedByte:
        return pressExtended(input_.next().value_or(0));
      case kCharacterByte:
        return pressCharacter(input_.next().value_or(0));
      case kCtrlCByte:
        return pressCharacter(kCtrlC);
      case kCtrlBreakByte:
        terminal_.pushCtrlBreak();
        if (model_.known)
          breakEntry();
        return;
      case kRawBytesByte: {
        std::string bytes;
        for (int count = input_.next().value_or(0) % 16 + 1; count > 0; --count)
          bytes += static_cast<char>(input_.next().value_or(0));
        terminal_.pushBytes(bytes);
        model_.known = false;
        return;
      }
      default:
        break;
    }
    if (*byte <= kLastBurstByte) {
      const std::size_t count = (*byte - kFirstBurstByte + 1) * kBurstStep;
      for (std::size_t i = 0; i < count; ++i)
        type(static_cast<std::uint8_t>('A' + i % 26));
      return;
    }
    type(*byte);
  }

  runtime::FakeProcess process_;
  FakeTerminal terminal_;
  Input input_;
  Model model_;
  Cell start_{1, 1};
  std::uint32_t scrollsAtStart_ = 0;
  int bellsAtStart_ = 0;
};

}  // namespace
}  // namespace viewpost::terminal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  viewpost::terminal::EditLineRun(std::span(data, size)).run();
  return 0;
}
