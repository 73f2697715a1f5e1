/*
 * Checks the display code from end to end: the control sequences it produces are fed to an
 * emulator, and the emulator's grid and cursor are compared with the model. RenderedTerminal
 * installs itself as the terminal host, so free functions such as setScreenMode and printLine
 * reach it through that shared host. Its output collects in a string until showScreen feeds it to
 * the emulator and runs the comparison. The tests add checks on particular sequences, window sizes
 * and the state left after release.
 */
#include "terminal/vt_display.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/code_page.h"
#include "terminal/fake_terminal.h"
#include "terminal/line_input.h"
#include "terminal/screen.h"
#include "terminal/vt_emulator.h"

namespace viewpost::terminal {
namespace {

// The real screen logic drawn through VtDisplay into a VtScreen; keys and clock come from a
// FakeTerminal. After every update the terminal must show exactly the model.
class RenderedTerminal final : public TerminalHost {
 public:
  // The size goes both to the emulator and to VtDisplay, which must agree for the sequences to
  // land where the model expects them.
  RenderedTerminal(int rows, int columns, bool linuxConsole = false)
      : screen(makeVtScreen(rows, columns)) {
    display.windowRows = rows;
    display.windowColumns = columns;
    display.linuxConsole = linuxConsole;
    setTerminalHost(this);
  }
  ~RenderedTerminal() override { setTerminalHost(&keys); }

  bool standardInputIsConsole() override { return keys.standardInputIsConsole(); }
  bool standardOutputIsScreen() override { return keys.standardOutputIsScreen(); }
  InputRead readStandardInput(std::uint8_t& byte) override { return keys.readStandardInput(byte); }
  void recordStartupDisplay() override {}
  // Only queues the bytes; the emulator sees them at the next showScreen, together with any
  // scrolls and bells queued in between.
  bool takeDisplay() override {
    appendTakeDisplay(display, out);
    return true;
  }
  void scrollRegionUp() override { appendScrollUp(display, terminalState, out); }
  void showScreen() override {
    appendScreen(display, terminalState, out);
    // Kept apart from out, which is emptied on each update, so that a test can look at the exact
    // bytes of one update.
    written += out;
    feed(screen, out);
    out.clear();
    ++updates;
    checkAgainstModel();
  }
  void bell() override { out += '\a'; }
  // Feeds the emulator directly, without checkAgainstModel: once released, the screen no longer
  // has to match the model.
  void restoreStartupDisplay() override {
    appendReleaseDisplay(display, out);
    feed(screen, out);
    out.clear();
  }
  KeyEvent takeKeyEvent() override { return keys.takeKeyEvent(); }
  void waitForInput() override { keys.waitForInput(); }
  void discardTypeAhead() override { keys.discardTypeAhead(); }
  void awaitKeyPress() override { keys.awaitKeyPress(); }
  TimeOfDay timeOfDay() override { return keys.timeOfDay(); }
  void sleepFor(std::chrono::microseconds duration) override { keys.sleepFor(duration); }

  // Compares the part of the grid that both window and model have. A failing ASSERT_EQ leaves this
  // function only, so the test itself runs on.
  void checkAgainstModel() {
    const int rows = std::min(screen.rows, kScreenRows);
    const int columns = std::min(screen.columns, kScreenColumns);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        const std::uint8_t code = terminalState.cells[row][column];
        const auto& shown = screen.onAlternate ? screen.alternate : screen.main;
        ASSERT_EQ(shown[row][column], kCodePage437[code])
            << "row " << row + 1 << " column " << column + 1 << " after update " << updates;
      }
    }
    const TerminalState& t = terminalState;
    EXPECT_EQ(screen.cursorVisible, t.editorCursorShown) << "update " << updates;
    // In a window too small for the whole screen the terminal clamps the cursor, so its position
    // is not compared.
    if (!windowHoldsScreen(screen.rows, screen.columns))
      return;
    int row = t.cursorRow;
    int column = t.cursorColumn;
    // The editor's cursor at row 3, column 81 is expected at row 4, column 1. A hidden cursor
    // there is expected at column 81 of a 100-column window, but at column 80 with a wrap pending
    // in an 80-column one.
    if (t.editorCursorShown && column > kScreenColumns) {
      ++row;
      column = 1;
    }
    if (column > screen.columns) {
      EXPECT_TRUE(screen.pendingWrap) << "update " << updates;
      column = screen.columns;
    }
    EXPECT_EQ(screen.row + 1, row) << "update " << updates;
    EXPECT_EQ(screen.column + 1, column) << "update " << updates;
  }

  FakeTerminal keys;
  VtScreen screen;
  VtDisplay display;
  std::string out;
  std::string written;
  int updates = 0;
};

TEST(VtDisplay, TakingTheDisplaySetsTheModesAndDrawsTheBlankGrid) {
  RenderedTerminal terminal(30, 80);
  // Written before the display is taken, so the blank first row below shows that drawing happens
  // on the other screen.
  feed(terminal.screen, "shell prompt $ ");
  setScreenMode();
  const VtScreen& s = terminal.screen;
  EXPECT_TRUE(s.onAlternate);
  EXPECT_FALSE(s.cursorVisible);
  EXPECT_EQ(s.top, 0);
  // The emulator counts rows from 0, so the region of rows 1 to 29 ends at 28.
  EXPECT_EQ(s.bottom, 28);
  EXPECT_TRUE(sawControl(s, "\033[0;97;40m"));
  EXPECT_TRUE(sawControl(s, "\033[?1036h"));
  EXPECT_TRUE(sawControl(s, "\033[>1u"));
  EXPECT_EQ(trimmed(shownRow(s, 1)), "");
  EXPECT_EQ(s.row, 0);
  EXPECT_EQ(s.column, 0);
}

TEST(VtDisplay, FollowsTheModelThroughLinesEntriesAndScrolls) {
  // The two widths take different paths for a cursor past column 80: a pending wrap at 80, a plain
  // move at 100.
  for (const int columns : {80, 100}) {
    RenderedTerminal terminal(30, columns);
    setScreenMode();
    // More lines than the region has rows, to force scrolling. From i = 25 on they are also longer
    // than a row: 7 characters and 75 dots make 82.
    for (int i = 0; i < 35; ++i)
      printLine("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 3), '.'));
    terminal.keys.pushText("12x\r");
    terminal.keys.pushText(std::string(200, '7'));
    terminal.keys.pushKey(KeyString::extended(71));  // Home
    terminal.keys.pushKey(KeyString::extended(82));  // Ins
    terminal.keys.pushText("\xb0\xdb\x01");
    terminal.keys.pushKey(KeyString::character(27));
    terminal.keys.pushText(std::string(79, '9') + "\x08\r");  // overflow
    terminal.keys.pushText("\r");
    EXPECT_EQ(inputInteger("Camera address "), 0);
    // The 35 lines, 200 sevens and 79 nines alone come to 314.
    EXPECT_GT(terminal.updates, 300);  // one for each key and line at least
  }
}

TEST(VtDisplay, OnlyTheChangedCellsAreSent) {
  RenderedTerminal terminal(30, 80);
  setScreenMode();
  printLine("Camera address");
  const std::size_t before = terminal.written.size();
  // Changed behind the screen logic's back, so this cell is the sole difference. Indexes 4 and 9
  // become row 5 and column 10, and the cursor then returns to row 2, where printLine left it.
  terminalState.cells[4][9] = 'x';
  terminalHost().showScreen();
  EXPECT_EQ(terminal.written.substr(before), "\033[5;10Hx\033[2;1H");
}

// Feeds text past VtDisplay, straight to the emulator, to see where the cursor really stands after
// 80 characters. With 80 columns the pending wrap takes it to row 2; with 90 it goes on at column
// 81 of row 1.
TEST(VtDisplay, TextWrittenAtColumn81GoesOnAtTheNextRowAsInTheModel) {
  for (const int columns : {80, 90}) {
    RenderedTerminal terminal(30, columns);
    setScreenMode();
    writeOutput(std::string(80, 'a'));
    terminalHost().showScreen();
    feed(terminal.screen, "*Break*");  // what the run-time frame writes straight to fd 1
    if (columns == 80) {
      EXPECT_EQ(trimmed(shownRow(terminal.screen, 2)), "*Break*");
    } else {
      EXPECT_EQ(trimmed(shownRow(terminal.screen, 1)), std::string(80, 'a') + "*Break*");
    }
  }
}

TEST(VtDisplay, ReleasingPutsTheShellScreenBack) {
  RenderedTerminal terminal(30, 80);
  feed(terminal.screen, "shell prompt $ ");
  setScreenMode();
  printLine("viewpost");
  terminal.keys.pushKey(KeyString::extended(82));
  terminal.keys.pushText("1");
  // The queue holds no Enter, so the input runs out of keys and throws while the entry is still
  // open.
  EXPECT_THROW(inputInteger("Camera address "), KeysExhausted);  // the cursor was shaped
  restoreStartupDisplay();
  const VtScreen& s = terminal.screen;
  EXPECT_FALSE(s.onAlternate);
  EXPECT_TRUE(s.cursorVisible);
  EXPECT_EQ(s.top, 0);
  EXPECT_EQ(s.bottom, 29);
  EXPECT_EQ(trimmed(shownRow(s, 1)), "shell prompt $");
  // The prompt and its trailing space are 15 characters, so the restored cursor stands at index
  // 15.
  EXPECT_EQ(s.column, 15);
  for (const char* control : {"\033[<u", "\033[?1036r", "\033[0 q", "\033[0m", "\033[r"})
    EXPECT_TRUE(sawControl(s, control)) << ::testing::PrintToString(control);
}

TEST(VtDisplay, TheLinuxConsoleHasNoAlternateScreenAndIsClearedAtTheEnd) {
  RenderedTerminal terminal(30, 80, true);
  feed(terminal.screen, "login: ");
  setScreenMode();
  EXPECT_FALSE(terminal.screen.onAlternate);
  EXPECT_TRUE(sawControl(terminal.screen, "\033[0;1;37;40m"));
  terminal.keys.pushText("1");
  EXPECT_THROW(inputInteger("Camera address "), KeysExhausted);
  EXPECT_TRUE(sawControl(terminal.screen, "\033[?6c"));
  restoreStartupDisplay();
  EXPECT_TRUE(sawControl(terminal.screen, "\033[?0c"));
  // With no alternate screen to return to, the login text is gone and the screen is left blank.
  EXPECT_EQ(trimmed(shownRow(terminal.screen, 1)), "");
  for (const auto& control : terminal.screen.controls) {
    EXPECT_EQ(control.find("1049"), std::string::npos);
    EXPECT_EQ(control.find(" q"), std::string::npos);
  }
}

TEST(VtDisplay, AWindowShrunkWhileRunningGetsOnlyWhatFits) {
  RenderedTerminal terminal(30, 80);
  setScreenMode();
  // Stands in for a resize: VtDisplay and a fresh emulator get the new size together, and the
  // redraw waits in out until printLine shows the screen.
  terminal.display.windowColumns = 40;
  terminal.display.windowRows = 10;
  terminal.screen = makeVtScreen(10, 40);
  appendRedraw(terminal.display, terminal.out);
  printLine(std::string(80, 'w'));
  EXPECT_EQ(shownRow(terminal.screen, 1), std::string(40, 'w'));
  // If all 80 characters were sent, the second 40 would wrap onto this row.
  EXPECT_EQ(trimmed(shownRow(terminal.screen, 2)), "");
}

}  // namespace
}  // namespace viewpost::terminal
