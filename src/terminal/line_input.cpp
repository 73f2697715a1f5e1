#include "terminal/line_input.h"

#include <algorithm>

#include "runtime/errors.h"
#include "runtime/program_end.h"
#include "runtime/truth.h"
#include "terminal/keys.h"
#include "terminal/parse_integer.h"
#include "terminal/scan_codes.h"
#include "terminal/screen.h"
#include "terminal/standard_streams.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_state.h"

namespace viewpost::terminal {
namespace {

// The line-entry state, new for every entry.
struct LineEntry {
  std::string text;
  std::size_t position = 0;
  Truth insertMode = kFalse;
  // Where the text's first character is written from: the cursor after the prompt (column 81
  // when the prompt filled its row). Moves up when the region scrolls under the text.
  int startRow = 1;
  int startColumn = 1;
  // The editor's cursor stands on the screen at shownPosition in the shape of shownInsertMode,
  // with the text as it is drawn: a key that changes none of these shows nothing.
  bool cursorShown = false;
  std::size_t shownPosition = 0;
  Truth shownInsertMode = kFalse;
};

struct Cell {
  int row;
  int column;
};

enum class EditAction {
  Ignore,
  Enter,
  Backspace,
  Delete,
  Erase,
  Home,
  End,
  Left,
  Right,
  SwitchInsert,
  Break,
  Type
};

struct EditingKey {
  KeyEvent key;
  EditAction action;
};

constexpr EditingKey kEditingKeys[] = {
    {characterEvent(kEnter), EditAction::Enter},
    {characterEvent(kBackspace), EditAction::Backspace},
    {extendedEvent(kScanDelete), EditAction::Delete},
    {characterEvent(kEscape), EditAction::Erase},
    {extendedEvent(kScanHome), EditAction::Home},
    {extendedEvent(kScanEnd), EditAction::End},
    {extendedEvent(kScanLeft), EditAction::Left},
    {extendedEvent(kScanRight), EditAction::Right},
    {extendedEvent(kScanInsert), EditAction::SwitchInsert},
    {characterEvent(kCtrlC), EditAction::Break},
    {{KeyEvent::Kind::CtrlBreak, 0}, EditAction::Break},
};

constexpr std::uint8_t kFirstTypedCode = 32;

// tmux passes keypad Enter on as a line feed, the code of Ctrl-J, while the keypad is in its
// normal mode. Typed at the keyboard it ends the entry as Enter does; a line feed of a
// redirected input is ignored, so that a file's CR LF is one Enter.
constexpr std::uint8_t kLineFeed = 10;

EditAction actionOf(const KeyEvent& key) {
  for (const EditingKey& row : kEditingKeys) {
    if (row.key == key)
      return row.action;
  }
  if (key.kind == KeyEvent::Kind::Character && key.code >= kFirstTypedCode)
    return EditAction::Type;
  return EditAction::Ignore;  // other control codes and extended keys
}

// Where the cursor stands before the character at index is written: at the start for the
// first, else just after the one before it (column 81 after column 80).
Cell cursorBefore(const LineEntry& entry, std::size_t index) {
  if (index == 0)
    return {entry.startRow, entry.startColumn};
  const int offset = entry.startColumn - 1 + static_cast<int>(index) - 1;
  return {entry.startRow + offset / kScreenColumns, offset % kScreenColumns + 2};
}

void moveCursor(Cell cell) {
  terminalState.cursorRow = static_cast<std::uint8_t>(std::clamp(cell.row, 1, kScrollingRows));
  terminalState.cursorColumn = static_cast<std::uint8_t>(cell.column);
}

// Echo: draws the text again from the first changed character, and blanks the cells that a
// text of oldLength characters covered beyond the new end.
void redrawFrom(LineEntry& entry, std::size_t from, std::size_t oldLength) {
  const std::uint32_t scrollsBefore = terminalState.scrollCount;
  moveCursor(cursorBefore(entry, from));
  for (std::size_t i = from; i < entry.text.size(); ++i)
    writeCharacter(static_cast<std::uint8_t>(entry.text[i]));
  for (std::size_t i = std::max(from, entry.text.size()); i < oldLength; ++i)
    writeCharacter(kBlank);
  entry.startRow -= static_cast<int>(terminalState.scrollCount - scrollsBefore);
  entry.cursorShown = false;
}

// The position after column 80 of row 29 marks column 1 of the row below, which would be row
// 30, the row that stays blank: the region scrolls first, as the next character would make it.
void makeRoomForCursor(LineEntry& entry) {
  const Cell at = cursorBefore(entry, entry.position);
  if (at.row < kScrollingRows || at.column <= kScreenColumns)
    return;
  const std::uint32_t scrollsBefore = terminalState.scrollCount;
  moveCursor(at);
  startNewLine();
  entry.startRow -= static_cast<int>(terminalState.scrollCount - scrollsBefore);
}

void showEditorCursor(LineEntry& entry) {
  if (entry.cursorShown && entry.shownPosition == entry.position &&
      entry.shownInsertMode == entry.insertMode)
    return;
  makeRoomForCursor(entry);
  moveCursor(cursorBefore(entry, entry.position));
  terminalState.editorCursorShown = true;
  terminalState.editorCursorInsert = entry.insertMode != kFalse;
  terminalHost().showScreen();
  entry.cursorShown = true;
  entry.shownPosition = entry.position;
  entry.shownInsertMode = entry.insertMode;
}

// Leaves the entry with the cursor after the text's end, hidden.
void endEntry(LineEntry& entry) {
  entry.position = entry.text.size();
  moveCursor(cursorBefore(entry, entry.position));
  terminalState.editorCursorShown = false;
  terminalHost().showScreen();
}

// The next key of the entry, waiting for it: from the keyboard, or a byte of a redirected
// standard input.
KeyEvent nextEntryKey() {
  for (;;) {
    if (inputIsConsole()) {
      const KeyEvent key = terminalHost().takeKeyEvent();
      if (key == characterEvent(kLineFeed))
        return characterEvent(kEnter);
      if (key.kind != KeyEvent::Kind::None)
        return key;
    } else {
      std::uint8_t byte = 0;
      switch (terminalHost().readStandardInput(byte)) {
        case InputRead::Byte:
          return characterEvent(byte);
        case InputRead::End:
          runtime::noteFatalCause({"", "standard input ended at the address prompt"});
          runtime::raiseFatalError(runtime::kInputPastEndOfFile, runtime::here());
        case InputRead::NotYet:
          break;
      }
    }
    terminalHost().waitForInput();
  }
}

// A typed character goes in at the position: over the one there in overwrite mode, else in
// front of it; refused with the bell when the text would grow past kLongestEntry.
void typeCharacter(LineEntry& entry, std::uint8_t code) {
  const std::size_t oldLength = entry.text.size();
  if (entry.insertMode == kFalse && entry.position < entry.text.size()) {
    entry.text[entry.position] = static_cast<char>(code);
  } else if (entry.text.size() >= kLongestEntry) {
    terminalHost().bell();
    return;
  } else {
    entry.text.insert(entry.position, 1, static_cast<char>(code));
  }
  redrawFrom(entry, entry.position, oldLength);
  ++entry.position;
}

// The new line after an entry in inputInteger. The echo stands on the screen also when standard
// output is redirected, so the screen moves on from it in either case.
void newLineAfterEntry() {
  startNewLine();
  if (!outputIsScreen())
    runtime::writeStandardOutput("\r\n");
}

}  // namespace

std::string editLine() {
  LineEntry entry;
  entry.startRow = terminalState.cursorRow;
  entry.startColumn = terminalState.cursorColumn;
  for (;;) {
    showEditorCursor(entry);
    const KeyEvent key = nextEntryKey();
    const std::size_t oldLength = entry.text.size();
    switch (actionOf(key)) {
      case EditAction::Enter:
        endEntry(entry);
        return entry.text;
      case EditAction::Type:
        typeCharacter(entry, key.code);
        break;
      case EditAction::Backspace:
        if (entry.position > 0) {
          --entry.position;
          entry.text.erase(entry.position, 1);
          redrawFrom(entry, entry.position, oldLength);
        }
        break;
      case EditAction::Delete:
        if (entry.position < entry.text.size()) {
          entry.text.erase(entry.position, 1);
          redrawFrom(entry, entry.position, oldLength);
        }
        break;
      case EditAction::Erase:
        entry.text.clear();
        entry.position = 0;
        redrawFrom(entry, 0, oldLength);
        break;
      case EditAction::Home:
        entry.position = 0;
        break;
      case EditAction::End:
        entry.position = entry.text.size();
        break;
      case EditAction::Left:
        if (entry.position > 0)
          --entry.position;
        break;
      case EditAction::Right:
        if (entry.position < entry.text.size())
          ++entry.position;
        break;
      case EditAction::SwitchInsert:
        entry.insertMode = invert(entry.insertMode);
        break;
      case EditAction::Break:
        endEntry(entry);
        runtime::breakProgram();
      case EditAction::Ignore:
        break;
    }
  }
}

std::int16_t inputInteger(std::string_view prompt) {
  for (;;) {
    // The prompt, with no new line before it, then "? ".
    writeOutput(prompt);
    writeOutput("? ");
    // The entry, edited on the line.
    const std::string text = editLine();
    // A new line from the row where the entry ended.
    newLineAfterEntry();
    // The number read from the entry.
    const ParsedInteger parsed = parseInteger(text);
    switch (parsed.outcome) {
      case ParseOutcome::Overflow:
      case ParseOutcome::TypeMismatch:
        // A value out of range or a wrong type mark: the message, "Redo from start", and the
        // prompt again on the next row.
        newLineOutput();
        writeOutput(runtime::errorText(parsed.outcome == ParseOutcome::Overflow
                                           ? runtime::kOverflow
                                           : runtime::kTypeMismatch));
        newLineOutput();
        writeOutput(kRedoFromStart);
        newLineOutput();
        break;
      case ParseOutcome::RedoFromStart:
        // Text that is no number: "Redo from start" and the prompt again.
        newLineOutput();
        writeOutput(kRedoFromStart);
        newLineOutput();
        break;
      case ParseOutcome::Value:
        // A number: the screen shown whole again, and the value returned.
        terminalHost().showScreen();
        return parsed.value;
    }
  }
}

}  // namespace viewpost::terminal
