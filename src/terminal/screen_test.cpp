/*
 * Checks the screen's writing, wrapping, scrolling and redirection rules against a fake terminal
 * and a fake process. The fixture tests start in screen mode, place the cursor directly in
 * terminalState, call the screen functions, then read rows and cursor back through the fake
 * terminal. The two ScreenMode tests do without the fixture because they need control over when
 * setScreenMode runs.
 */
#include "terminal/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal_state.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_terminal.h"

namespace viewpost::terminal {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  // Runs after the fakes below are constructed, so every fixture test begins with a blank screen
  // and the cursor at row 1, column 1.
  void SetUp() override { setScreenMode(); }

  // Sets the model only, without showing it. It can reach places that new lines never lead to,
  // such as row 30.
  void putCursor(int row, int column) {
    terminalState.cursorRow = static_cast<std::uint8_t>(row);
    terminalState.cursorColumn = static_cast<std::uint8_t>(column);
  }

  // Numbers rows 1 to 29 ("r1" ... "r29") so that a scroll shows.
  void numberRows() {
    // Each label is written without a new line, so nothing scrolls while numbering. The cursor
    // ends at row 29, column 4, just after "r29".
    for (int row = 1; row <= kScrollingRows; ++row) {
      putCursor(row, 1);
      writeOutput("r" + std::to_string(row));
    }
  }

  runtime::FakeProcess process_;
  FakeTerminal terminal_;
};

TEST_F(ScreenTest, SetScreenModeLeavesABlankScreenWithTheCursorHome) {
  // Gives the second setScreenMode something to blank and a cursor to bring home.
  printLine("something");
  setScreenMode();
  for (int row = 1; row <= kScreenRows; ++row)
    EXPECT_EQ(terminal_.rowTrimmed(row), "") << row;
  EXPECT_EQ(terminal_.cursorRow(), 1);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
  EXPECT_TRUE(terminal_.displayTaken());
  EXPECT_FALSE(terminal_.editorCursorShown());
}

TEST_F(ScreenTest, ClearScreenBlanksEveryRowAndHomesTheCursor) {
  putCursor(30, 1);
  writeOutput("bottom");
  putCursor(12, 40);
  writeOutput("middle");
  clearScreen();
  for (int row = 1; row <= kScreenRows; ++row)
    EXPECT_EQ(terminal_.rowTrimmed(row), "") << row;
  EXPECT_EQ(terminal_.cursorRow(), 1);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
}

TEST_F(ScreenTest, PrintLineOfExactlyEightyCharactersLeavesNoEmptyRow) {
  const std::string eighty(80, 'a');
  // The 80th character leaves the cursor at column 81. The closing new line goes down one row from
  // there, and no wrap adds another.
  printLine(eighty);
  EXPECT_EQ(terminal_.rowText(1), eighty);
  EXPECT_EQ(terminal_.cursorRow(), 2);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
  printLine("next");
  EXPECT_EQ(terminal_.rowTrimmed(2), "next");
}

TEST_F(ScreenTest, PrintLineThatDoesNotFitTheRestOfTheRowStartsOnTheNext) {
  putCursor(1, 75);
  // Six cells are left from column 75 (81 - 75) and the text needs ten, so it moves whole to row 2
  // and the closing new line ends on row 3.
  printLine("0123456789");
  EXPECT_EQ(terminal_.rowTrimmed(1), "");
  EXPECT_EQ(terminal_.rowTrimmed(2), "0123456789");
  EXPECT_EQ(terminal_.cursorRow(), 3);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
}

TEST_F(ScreenTest, PrintLineThatFitsTheRestOfTheRowStaysOnIt) {
  putCursor(1, 75);
  printLine("012345");  // columns 75 to 80
  EXPECT_EQ(terminal_.rowText(1).substr(74), "012345");
  EXPECT_EQ(terminal_.cursorRow(), 2);
}

TEST_F(ScreenTest, LongPrintLineRunsOnIntoTheNextRows) {
  // 162 characters from column 1: too long for the row, but already at its start, so no row is
  // skipped. The wraps come before characters 81 and 161.
  const std::string text = std::string(80, 'a') + std::string(80, 'b') + "cc";
  printLine(text);
  EXPECT_EQ(terminal_.rowText(1), std::string(80, 'a'));
  EXPECT_EQ(terminal_.rowText(2), std::string(80, 'b'));
  EXPECT_EQ(terminal_.rowTrimmed(3), "cc");
  EXPECT_EQ(terminal_.cursorRow(), 4);
}

TEST_F(ScreenTest, LongPrintLineFromMidRowStartsOnTheNextRowFirst) {
  putCursor(1, 5);
  // Only 76 cells are left from column 5, so row 1 stays empty and the 100 characters split into
  // 80 and 20.
  printLine(std::string(100, 'x'));
  EXPECT_EQ(terminal_.rowTrimmed(1), "");
  EXPECT_EQ(terminal_.rowText(2), std::string(80, 'x'));
  EXPECT_EQ(terminal_.rowTrimmed(3), std::string(20, 'x'));
}

TEST_F(ScreenTest, EmptyPrintLineOnlyMovesDown) {
  putCursor(3, 10);
  printLine("");
  EXPECT_EQ(terminal_.cursorRow(), 4);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
  // At column 81 no cells are left, but empty text needs none: only the closing new line moves the
  // cursor, to row 4 and not 5.
  putCursor(3, 81);
  printLine("");
  EXPECT_EQ(terminal_.cursorRow(), 4);
}

TEST_F(ScreenTest, NewLineOnRow29ScrollsRowsOneTo29AndLeavesRow30) {
  numberRows();
  putCursor(30, 1);
  // Ten characters on row 30 stay well short of column 81, so this text causes no new line and no
  // scroll of its own.
  writeOutput("row thirty");
  putCursor(29, 4);
  printLine("");
  EXPECT_EQ(terminal_.rowTrimmed(1), "r2");
  EXPECT_EQ(terminal_.rowTrimmed(28), "r29");
  EXPECT_EQ(terminal_.rowTrimmed(29), "");
  EXPECT_EQ(terminal_.rowTrimmed(30), "row thirty");
  EXPECT_EQ(terminal_.cursorRow(), 29);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
}

TEST_F(ScreenTest, PrintLineOnRow29ScrollsAfterTheText) {
  numberRows();
  putCursor(29, 1);
  // "last" covers "r29" completely, then the closing new line scrolls it up to row 28.
  printLine("last");
  EXPECT_EQ(terminal_.rowTrimmed(28), "last");
  EXPECT_EQ(terminal_.rowTrimmed(29), "");
  EXPECT_EQ(terminal_.cursorRow(), 29);
}

TEST_F(ScreenTest, EightyCharactersOnRow29ScrollOnceOnly) {
  numberRows();
  putCursor(29, 1);
  // The closing new line is the only scroll. A wrap as well would have put the z's on row 27,
  // where "r28" is expected.
  printLine(std::string(80, 'z'));
  EXPECT_EQ(terminal_.rowText(28), std::string(80, 'z'));
  EXPECT_EQ(terminal_.rowTrimmed(27), "r28");
  EXPECT_EQ(terminal_.rowTrimmed(29), "");
}

TEST_F(ScreenTest, ScreenFullOfLinesKeepsTheLast29) {
  for (int i = 1; i <= 40; ++i)
    printLine("line " + std::to_string(i));
  EXPECT_EQ(terminal_.rowTrimmed(1), "line 13");
  EXPECT_EQ(terminal_.rowTrimmed(28), "line 40");
  EXPECT_EQ(terminal_.rowTrimmed(29), "");
  EXPECT_EQ(terminal_.rowTrimmed(30), "");
}

TEST_F(ScreenTest, RedirectedOutputGetsTheLinesWithCrLfAndTheScreenNothing) {
  terminal_.redirectStandardOutput();
  printLine("Keys are:-");
  // An empty line still sends its CR LF, hence the two pairs in a row below.
  printLine("");
  EXPECT_EQ(process_.output, "Keys are:-\r\n\r\n");
  EXPECT_EQ(terminal_.rowTrimmed(1), "");
  EXPECT_EQ(terminal_.cursorRow(), 1);
}

TEST_F(ScreenTest, RedirectedOutputStillLetsClearScreenClearTheScreen) {
  // Written before the redirection so that clearScreen has a cell to blank.
  writeCharacter('x');
  terminal_.redirectStandardOutput();
  clearScreen();
  EXPECT_EQ(terminal_.rowTrimmed(1), "");
  EXPECT_EQ(process_.output, "");
}

TEST(ScreenMode, DisplayThatCannotShowTheScreenIsIllegalFunctionCall) {
  runtime::FakeProcess process;
  FakeTerminal terminal;
  // The refusal has to be set up before setScreenMode is called, which the fixture's SetUp would
  // do too early.
  terminal.refuseScreenMode();
  EXPECT_THROW(setScreenMode(), runtime::ProgramExit);
  EXPECT_NE(process.output.find("Illegal function call"), std::string::npos) << process.output;
  EXPECT_FALSE(terminal.displayTaken());
}

TEST(ScreenMode, RestoreIsSafeWithoutScreenModeAndTwice) {
  FakeTerminal terminal;
  // Restoring does not depend on screen mode: each of the three calls reaches the host, which the
  // count of 3 confirms.
  restoreStartupDisplay();
  setScreenMode();
  restoreStartupDisplay();
  restoreStartupDisplay();
  EXPECT_FALSE(terminal.displayTaken());
  EXPECT_EQ(terminal.restoreCount(), 3);
}

}  // namespace
}  // namespace viewpost::terminal
