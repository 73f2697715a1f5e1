#include "terminal/screen.h"

#include <algorithm>

#include "runtime/errors.h"
#include "runtime/program.h"
#include "terminal/standard_streams.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_state.h"

namespace viewpost::terminal {
namespace {

void blankAllRows() {
  terminalState.cells = TerminalState::blankScreen();
}

void cursorHome() {
  terminalState.cursorRow = 1;
  terminalState.cursorColumn = 1;
}

void scrollRegionUp() {
  TerminalState& t = terminalState;
  terminalHost().scrollRegionUp();
  std::copy(t.cells.begin() + 1, t.cells.begin() + kScrollingRows, t.cells.begin());
  t.cells[kScrollingRows - 1].fill(kBlank);
  ++t.scrollCount;
}

}  // namespace

void setScreenMode() {
  if (!terminalHost().takeDisplay())
    runtime::raiseFatalError(runtime::kIllegalFunctionCall, runtime::here());
  TerminalState& t = terminalState;
  t.screenModeSet = true;
  t.editorCursorShown = false;
  blankAllRows();
  cursorHome();
  terminalHost().showScreen();
}

void clearScreen() {
  blankAllRows();
  cursorHome();
  terminalHost().showScreen();
}

void writeCharacter(std::uint8_t code) {
  TerminalState& t = terminalState;
  if (t.cursorColumn > kScreenColumns)
    startNewLine();
  t.cells[t.cursorRow - 1][t.cursorColumn - 1] = code;
  ++t.cursorColumn;
}

void startNewLine() {
  TerminalState& t = terminalState;
  t.cursorColumn = 1;
  if (t.cursorRow >= kScrollingRows) {
    scrollRegionUp();
    t.cursorRow = kScrollingRows;
  } else {
    ++t.cursorRow;
  }
}

void writeOutput(std::string_view text) {
  if (!outputIsScreen()) {
    runtime::writeStandardOutput(text);
    return;
  }
  for (const char c : text)
    writeCharacter(static_cast<std::uint8_t>(c));
}

void newLineOutput() {
  if (!outputIsScreen()) {
    runtime::writeStandardOutput("\r\n");
    return;
  }
  startNewLine();
}

void printLine(std::string_view text) {
  if (outputIsScreen()) {
    const TerminalState& t = terminalState;
    const int room = kScreenColumns + 1 - t.cursorColumn;
    if (static_cast<int>(text.size()) > room && t.cursorColumn != 1)
      startNewLine();
  }
  writeOutput(text);
  newLineOutput();
  terminalHost().showScreen();
}

void recordStartupDisplay() {
  terminalHost().recordStartupDisplay();
}

void restoreStartupDisplay() {
  TerminalState& t = terminalState;
  t.editorCursorShown = false;
  t.screenModeSet = false;
  terminalHost().restoreStartupDisplay();
}

}  // namespace viewpost::terminal
