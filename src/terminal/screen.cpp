/*
 * Keeps the text screen's model of cells and cursor in terminalState and passes display work to
 * the host in force. Characters and new lines change only the model. setScreenMode, clearScreen
 * and printLine finish with showScreen, so a caller using the smaller writers has to get the
 * screen shown itself. writeOutput and newLineOutput choose between the model and a redirected
 * standard output; writeCharacter and startNewLine always act on the model.
 */
#include "terminal/screen.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/program_end.h"
#include "runtime/system_reason.h"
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

std::string countOf(int count, std::string_view unit) {
  return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// Why the display could not be taken, for the line on standard error: the fatal report itself
// says only "Illegal function call". A window or text console too small is told what to do.
runtime::FatalCause causeOfRefusal(const DisplayTaking& refusal) {
  if (refusal.outcome == DisplayTaking::Outcome::NoTerminal) {
    if (refusal.hostError != 0)
      return {"", "the terminal cannot be used: " + runtime::systemReason(refusal.hostError)};
    return {"", "no controlling terminal (started from cron, a service or setsid?)"};
  }
  const std::string found =
      countOf(refusal.rows, "row") + " of " + countOf(refusal.columns, "column");
  const std::string needed =
      countOf(kScreenRows, "row") + " of " + countOf(kScreenColumns, "column");
  if (refusal.outcome == DisplayTaking::Outcome::ConsoleTooSmall) {
    return {.reason = "this text console has " + found + "; viewpost needs " + needed +
                      ". Give it a mode of at least " + needed +
                      " (a smaller font, with setfont) and start again.",
            .standsAlone = true};
  }
  // WindowTooSmall ends here, since setScreenMode asks for a cause only when the outcome is not
  // Taken.
  return {.reason = "this window has " + found + "; the console needs " + needed +
                    ". Enlarge the window or make its font smaller, and start again (xterm grows "
                    "it itself with XTerm*allowWindowOps: true).",
          .standsAlone = true};
}

void scrollRegionUp() {
  TerminalState& t = terminalState;
  // The host is told first, while the cells still hold the rows as they were before the move.
  terminalHost().scrollRegionUp();
  // Rows 2 to 29 (indexes 1 to 28) go onto rows 1 to 28. The copy runs forward, so each row is
  // read before it is overwritten.
  std::copy(t.cells.begin() + 1, t.cells.begin() + kScrollingRows, t.cells.begin());
  t.cells[kScrollingRows - 1].fill(kBlank);
  ++t.scrollCount;
}

}  // namespace

void setScreenMode() {
  const DisplayTaking taking = terminalHost().takeDisplay();
  if (taking.outcome != DisplayTaking::Outcome::Taken) {
    // The cause has to be noted before the error is raised, and a refusal leaves the model
    // untouched.
    runtime::noteFatalCause(causeOfRefusal(taking));
    runtime::raiseFatalError(runtime::kIllegalFunctionCall, runtime::here());
  }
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
  // Column 81 means the row is full but the new line is still owed; paying it here keeps the index
  // below within the row.
  if (t.cursorColumn > kScreenColumns)
    startNewLine();
  t.cells[t.cursorRow - 1][t.cursorColumn - 1] = code;
  ++t.cursorColumn;
}

void startNewLine() {
  TerminalState& t = terminalState;
  t.cursorColumn = 1;
  // Row 30 takes this branch too: rows 1 to 29 scroll and the cursor comes back to row 29.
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
    // The cells left from the cursor on: 6 at column 75, 0 at column 81. Empty text never exceeds
    // that, so it gets no extra new line.
    const int room = kScreenColumns + 1 - t.cursorColumn;
    if (static_cast<int>(text.size()) > room && t.cursorColumn != 1)
      startNewLine();
  }
  writeOutput(text);
  newLineOutput();
  terminalHost().showScreen();
}

void finishScreenOutput() {
  terminalHost().finishOutput();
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
