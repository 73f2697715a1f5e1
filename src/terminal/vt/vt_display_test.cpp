#include "terminal/vt/vt_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "terminal/line_input.h"
#include "terminal/scan_codes.h"
#include "terminal/screen.h"
#include "terminal/vt/code_page.h"
#include "tests/doubles/fake_terminal.h"
#include "tests/support/test_hosts.h"
#include "tests/support/vt_emulator.h"

namespace viewpost::terminal {
namespace {

// The real screen logic drawn through VtDisplay into a VtScreen; keys and clock come from a
// FakeTerminal. After every update that the terminal takes whole, it must show exactly the
// model. A terminal that stalls (stall) takes only so many bytes more; the rest waits, as it
// does in the Linux terminal, until it reads again (resume).
class RenderedTerminal final : public TerminalHost {
 public:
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
  DisplayTaking takeDisplay() override {
    std::string take;
    appendTakeDisplay(display, take);
    putKept(pending, take);
    write();
    return {};
  }
  void scrollRegionUp() override { appendScrollUp(display, terminalState, pending.bytes); }
  void showScreen() override {
    appendUpdate(display, terminalState, pending);
    write();
    ++updates;
    if (pending.bytes.empty())
      checkAgainstModel();
  }
  void bell() override { putBell(pending); }
  void finishOutput() override {}
  void restoreStartupDisplay() override {
    dropDrawing(pending);
    released.clear();
    appendReleaseDisplay(display, released);
    putKept(pending, released);
    write();
  }
  KeyEvent takeKeyEvent() override { return keys.takeKeyEvent(); }
  void waitForInput() override { keys.waitForInput(); }
  bool inputWakeReady() override { return keys.inputWakeReady(); }
  void waitForInputOrWake() override { keys.waitForInputOrWake(); }
  void wakeInputWait() override { keys.wakeInputWait(); }
  void discardTypeAhead() override { keys.discardTypeAhead(); }
  void awaitKeyPress() override { keys.awaitKeyPress(); }
  TimeOfDay timeOfDay() override { return keys.timeOfDay(); }
  void sleepFor(std::chrono::microseconds duration) override { keys.sleepFor(duration); }

  // The cells show the model's glyphs, with the editor's cursor drawn in the cell the next
  // character goes to and nowhere else; the terminal's own cursor stays hidden.
  void checkAgainstModel() {
    const TerminalState& t = terminalState;
    int cursorRow = 0;
    int cursorColumn = 0;
    if (t.editorCursorShown) {
      cursorRow = t.cursorRow;
      cursorColumn = t.cursorColumn;
      if (cursorColumn > kScreenColumns) {
        ++cursorRow;
        cursorColumn = 1;
      }
    }
    const int rows = std::min(screen.rows, kScreenRows);
    const int columns = std::min(screen.columns, kScreenColumns);
    for (int row = 1; row <= rows; ++row) {
      for (int column = 1; column <= columns; ++column) {
        char32_t glyph = kCodePage437[t.cells[row - 1][column - 1]];
        std::uint8_t attributes = 0;
        if (row == cursorRow && column == cursorColumn) {
          if (!t.editorCursorInsert)
            attributes = kInverse;
          else if (glyph == U' ' || glyph == U'\u00A0')
            glyph = U'\u2584';  // the lower half block
          else
            attributes = kUnderline;
        }
        const auto& shown = screen.onAlternate ? screen.alternate : screen.main;
        ASSERT_EQ(shown[row - 1][column - 1], glyph)
            << "row " << row << " column " << column << " after update " << updates;
        ASSERT_EQ(attributesAt(screen, row, column), attributes)
            << "row " << row << " column " << column << " after update " << updates;
      }
    }
    EXPECT_EQ(screen.attributes, 0) << "update " << updates;
    EXPECT_FALSE(screen.cursorVisible) << "update " << updates;
    if (!windowHoldsScreen(screen.rows, screen.columns))
      return;
    int row = t.cursorRow;
    int column = t.cursorColumn;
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

  /// The window has a new size, larger than the screen: the whole screen is drawn again, in
  /// the top-left corner of the emulator, which keeps its own size.
  void resize(int rows, int columns) {
    display.windowRows = rows;
    display.windowColumns = columns;
    appendWholeScreen(display, terminalState, pending);
    write();
  }

  /// From now on the terminal takes only `bytes` more.
  void stall(std::size_t bytes) { room = bytes; }

  /// The terminal takes everything again, and shows the model.
  void resume() {
    room.reset();
    write();
    checkAgainstModel();
  }

  /// A drawing of the whole screen, as the terminal would get it now.
  std::size_t wholeScreenSize() const {
    VtDisplay fresh = display;
    std::string whole;
    appendRedraw(fresh, whole);
    appendScreen(fresh, terminalState, whole);
    return whole.size();
  }

  // Writes what the terminal takes of what is pending.
  void write() {
    std::size_t count = pending.bytes.size();
    if (room) {
      count = std::min(count, *room);
      *room -= count;
    }
    const std::string_view taken = std::string_view(pending.bytes).substr(0, count);
    written += taken;
    feed(screen, taken);
    noteWritten(pending, count);
  }

  FakeTerminal keys;
  VtScreen screen;
  VtDisplay display;
  PendingOutput pending;
  std::optional<std::size_t> room;  // while it stalls, the bytes it takes still
  std::string written;
  std::string released;  // what the release wrote
  int updates = 0;
};

TEST(VtDisplay, TakingTheDisplaySetsTheModesAndDrawsTheBlankGrid) {
  RenderedTerminal terminal(30, 80);
  feed(terminal.screen, "shell prompt $ ");
  setScreenMode();
  const VtScreen& s = terminal.screen;
  EXPECT_TRUE(s.onAlternate);
  EXPECT_FALSE(s.cursorVisible);
  EXPECT_EQ(s.top, 0);
  EXPECT_EQ(s.bottom, 28);
  EXPECT_TRUE(sawControl(s, "\033[0;97;40m"));
  EXPECT_TRUE(sawControl(s, "\033[?1036h"));
  EXPECT_TRUE(sawControl(s, "\033[>1u"));
  EXPECT_EQ(trimmed(shownRow(s, 1)), "");
  EXPECT_EQ(s.row, 0);
  EXPECT_EQ(s.column, 0);
}

TEST(VtDisplay, FollowsTheModelThroughLinesEntriesAndScrolls) {
  for (const int columns : {80, 100}) {
    RenderedTerminal terminal(30, columns);
    setScreenMode();
    for (int i = 0; i < 35; ++i)
      printLine("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 3), '.'));
    terminal.keys.pushText("12x\r");
    terminal.keys.pushText(std::string(200, '7'));
    terminal.keys.pushKey(KeyString::extended(kScanHome));
    terminal.keys.pushKey(KeyString::extended(kScanInsert));
    terminal.keys.pushText("\xb0\xdb\x01");
    terminal.keys.pushKey(KeyString::character(27));
    terminal.keys.pushText(std::string(79, '9') + "\x08\r");  // overflow
    terminal.keys.pushText("\r");
    EXPECT_EQ(inputInteger("Camera address "), 0);
    EXPECT_GT(terminal.updates, 300);  // one for each key and line at least
  }
}

TEST(VtDisplay, OnlyTheChangedCellsAreSent) {
  RenderedTerminal terminal(30, 80);
  setScreenMode();
  printLine("Camera address");
  const std::size_t before = terminal.written.size();
  terminalState.cells[4][9] = 'x';
  terminalHost().showScreen();
  EXPECT_EQ(terminal.written.substr(before), "\033[5;10Hx\033[2;1H");
}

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

struct CursorCellCase {
  bool insertMode;
  std::uint8_t code;  // in the cell under the cursor
  std::string_view drawn;
};

const CursorCellCase kCursorCells[] = {
    {false, 'x', "\033[7mx\033[27m"}, {false, ' ', "\033[7m \033[27m"},
    {true, 'x', "\033[4mx\033[24m"},  {true, ' ', "\xe2\x96\x84"},  // the lower half block
    {true, 0, "\xe2\x96\x84"},                                      // codes that show blank
    {true, 255, "\xe2\x96\x84"},
};

TEST(VtDisplay, TheEditorsCursorIsDrawnInItsCellAndTakenAwayWithIt) {
  for (const bool linuxConsole : {false, true}) {
    for (const CursorCellCase& c : kCursorCells) {
      SCOPED_TRACE(::testing::Message() << (linuxConsole ? "linux " : "xterm ")
                                        << (c.insertMode ? "insert " : "overwrite ") << +c.code);
      RenderedTerminal terminal(30, 80, linuxConsole);
      setScreenMode();
      TerminalState& t = terminalState;
      t.cells[2][9] = c.code;
      t.cursorRow = 3;
      t.cursorColumn = 10;
      t.editorCursorShown = true;
      t.editorCursorInsert = c.insertMode;
      std::size_t before = terminal.written.size();
      terminalHost().showScreen();
      EXPECT_EQ(terminal.written.substr(before),
                "\033[3;10H" + std::string(c.drawn) + "\033[3;10H");

      t.editorCursorShown = false;
      before = terminal.written.size();
      terminalHost().showScreen();
      std::string plain;
      appendGlyph(plain, c.code);
      EXPECT_EQ(terminal.written.substr(before), "\033[3;10H" + plain + "\033[3;10H");
    }
  }
}

// What the terminal shows once the program has gone: the shell's screen where the terminal has
// an alternate screen, a blank window where it has none; the cursor back, its shape never set.
struct ReleaseCase {
  const char* terminal;
  bool linuxConsole;
  bool noAlternateScreen;
  std::string_view release;
  const char* firstRowAfter;
};

const ReleaseCase kReleases[] = {
    {"xterm", false, false, "\033[<u\033[?1036r\033[0m\033[r\033[?25h\033[H\033[2J\033[?1049l",
     "shell prompt $"},
    {"screen without altscreen", false, true,
     "\033[<u\033[?1036r\033[0m\033[r\033[?25h\033[H\033[2J\033[?1049l", ""},
    {"linux", true, false, "\033[0m\033[r\033[?25h\033[H\033[2J", ""},
};

TEST(VtDisplay, ReleasingLeavesNothingOfTheConsoleAndTheCursorAsFound) {
  for (const ReleaseCase& c : kReleases) {
    SCOPED_TRACE(c.terminal);
    RenderedTerminal terminal(30, 80, c.linuxConsole);
    terminal.screen.noAlternateScreen = c.noAlternateScreen;
    feed(terminal.screen, "shell prompt $ ");
    setScreenMode();
    printLine("viewpost");
    terminal.keys.pushKey(KeyString::extended(kScanInsert));
    terminal.keys.pushText("1");
    EXPECT_THROW(inputInteger("Camera address "), KeysExhausted);  // the cursor is drawn
    restoreStartupDisplay();
    EXPECT_EQ(terminal.released, c.release);
    const VtScreen& s = terminal.screen;
    EXPECT_FALSE(s.onAlternate);
    EXPECT_TRUE(s.cursorVisible);
    EXPECT_EQ(s.attributes, 0);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.bottom, 29);
    EXPECT_EQ(trimmed(shownRow(s, 1)), c.firstRowAfter);
    for (int row = 2; row <= 30; ++row)
      EXPECT_EQ(trimmed(shownRow(s, row)), "") << "row " << row;
    if (!c.noAlternateScreen && !c.linuxConsole) {
      EXPECT_EQ(s.column, 15);
    }
    for (const std::string& control : s.controls) {
      EXPECT_FALSE(control.ends_with(" q")) << ::testing::PrintToString(control);  // DECSCUSR
      EXPECT_FALSE(control.starts_with("\033[?") && control.ends_with("c"))
          << ::testing::PrintToString(control);  // the Linux console's cursor type
    }
  }
}

TEST(VtDisplay, TheLinuxConsoleHasNoAlternateScreen) {
  RenderedTerminal terminal(30, 80, true);
  feed(terminal.screen, "login: ");
  setScreenMode();
  EXPECT_FALSE(terminal.screen.onAlternate);
  EXPECT_TRUE(sawControl(terminal.screen, "\033[0;1;37;40m"));
  terminal.keys.pushText("1");
  EXPECT_THROW(inputInteger("Camera address "), KeysExhausted);
  EXPECT_EQ(attributesAt(terminal.screen, 1, 19), kInverse);
  restoreStartupDisplay();
  for (const auto& control : terminal.screen.controls)
    EXPECT_EQ(control.find("1049"), std::string::npos);
}

TEST(VtDisplay, AWindowShrunkWhileRunningGetsOnlyWhatFits) {
  RenderedTerminal terminal(30, 80);
  setScreenMode();
  terminal.display.windowColumns = 40;
  terminal.display.windowRows = 10;
  terminal.screen = makeVtScreen(10, 40);
  appendRedraw(terminal.display, terminal.pending.bytes);
  printLine(std::string(80, 'w'));
  EXPECT_EQ(shownRow(terminal.screen, 1), std::string(40, 'w'));
  EXPECT_EQ(trimmed(shownRow(terminal.screen, 2)), "");
}

// ---------------------------------------------------------------------------------------------
// A terminal that stalls: what it has not taken waits, and a newer screen replaces the drawing.

struct WholePartCase {
  std::string_view bytes;
  std::size_t length;
};

const WholePartCase kWholeParts[] = {
    {"\033[12;34Hx", 8},      // a cursor position, not the cell after it
    {"\033[?1049h\033[", 8},  // a private mode
    {"\033[>1u", 5},
    {"\033[<u", 4},
    {"\033[0;97;40mA", 10},
    {"\0337x", 2},   // an escape without CSI
    {"\033[12", 4},  // cut by the end of the bytes: all there is
    {"\033", 1},
    {"\xe2\x96\x84x", 3},  // the lower half block in UTF-8
    {"\xc3\xa9", 2},
    {"\xf0\x9f\x98\x80", 4},
    {"a\033[H", 1},
    {"\a", 1},
    {"\n", 1},
    {"", 0},
};

TEST(PendingOutput, APartIsAWholeSequenceOrCharacter) {
  for (const WholePartCase& c : kWholeParts)
    EXPECT_EQ(wholePartLength(c.bytes), c.length) << ::testing::PrintToString(c.bytes);
}

// No control sequence the terminal saw holds the start of another: none was cut in half.
void expectNoSequenceCut(const VtScreen& screen) {
  for (const std::string& control : screen.controls)
    EXPECT_EQ(control.find('\033', 1), std::string::npos) << ::testing::PrintToString(control);
  EXPECT_EQ(screen.unread, "");
}

// Lines with glyphs of two and three bytes, and the editor's cursor drawn inverted: cut
// anywhere, a write leaves a sequence, a character or a look half done.
void drawLinesWithTheCursor(int lines) {
  for (int i = 0; i < lines; ++i)
    printLine("line " + std::to_string(i) + " \xb0\xdb\x81 " + std::string(40, 'a' + i % 26));
  terminalState.editorCursorShown = true;
  terminalHost().showScreen();
}

// However much of an update the terminal took before it stalled, the redraw of a resize, which
// replaces the rest, leaves it showing the model once it reads again.
TEST(PendingOutput, ARedrawReplacesWhatTheTerminalHadNotTakenWhereverTheCut) {
  std::size_t update = 0;
  {
    RenderedTerminal terminal(30, 80);
    setScreenMode();
    const std::size_t before = terminal.written.size();
    drawLinesWithTheCursor(6);
    update = terminal.written.size() - before;
  }
  for (std::size_t taken = 0; taken <= update; ++taken) {
    SCOPED_TRACE(::testing::Message() << taken << " of " << update << " bytes taken");
    RenderedTerminal terminal(30, 80);
    setScreenMode();
    terminal.stall(taken);
    drawLinesWithTheCursor(6);
    terminal.resize(31, 81);
    printLine("after the resize");
    terminal.resume();
    expectNoSequenceCut(terminal.screen);
    if (HasFailure())
      return;
  }
}

// While the terminal stalls the drawing it has not taken never grows past a drawing of the
// whole screen and the update after it; an update that finds the terminal keeping up goes byte
// for byte.
TEST(PendingOutput, ADrawingOfTheWholeScreenReplacesOneThatGrewLonger) {
  RenderedTerminal terminal(30, 80);
  setScreenMode();
  printLine("Camera address");
  terminal.stall(0);
  terminalState.cells[4][9] = 'x';
  terminalHost().showScreen();
  EXPECT_EQ(terminal.pending.bytes, "\033[5;10Hx\033[2;1H");
  for (int i = 0; i < 100; ++i) {
    printLine("line " + std::to_string(i) + std::string(70, '#'));
    EXPECT_LE(terminal.pending.bytes.size(), 2 * terminal.wholeScreenSize()) << "line " << i;
  }
  terminal.resume();
  expectNoSequenceCut(terminal.screen);
}

// Updates, scrolls, the editor's cursor, redraws and bells in a random mix, with the terminal
// stalling after a random count of bytes and reading again: each time it has read everything,
// it shows the model.
TEST(PendingOutput, AnyMixOfStallsLeavesTheTerminalShowingTheModel) {
  std::mt19937 random(26);
  RenderedTerminal terminal(30, 80);
  setScreenMode();
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    switch (random() % 6) {
      case 0:
      case 1: {
        std::string text(random() % 120, ' ');
        for (char& c : text)
          c = static_cast<char>(1 + random() % 255);
        printLine(text);
        break;
      }
      case 2:
        terminalState.editorCursorShown = random() % 2 == 0;
        terminalState.editorCursorInsert = random() % 2 == 0;
        terminalHost().showScreen();
        break;
      case 3:
        terminal.resize(30, 80);
        break;
      case 4:
        terminalHost().bell();
        break;
      case 5:
        if (terminal.room) {
          terminal.resume();
          expectNoSequenceCut(terminal.screen);
        } else {
          terminal.stall(random() % 600);
        }
        break;
    }
    if (HasFailure())
      return;
  }
  terminal.resume();
  expectNoSequenceCut(terminal.screen);
}

// Bells that ring while the terminal takes nothing ring once when it reads again; a bell it has
// taken does not hold back the next.
TEST(PendingOutput, BellsThatWaitForTheTerminalRingOnce) {
  RenderedTerminal terminal(30, 80);
  setScreenMode();
  terminalHost().bell();
  terminal.write();
  terminal.stall(0);
  for (int i = 0; i < 100; ++i)
    terminalHost().bell();
  EXPECT_EQ(terminal.pending.bytes, "\a");
  terminal.resume();
  EXPECT_EQ(terminal.screen.bells, 2);
}

// The switch to the screen, the bell and the release go as they are: only drawing is dropped.
// The bell rings ahead of the drawing that waits.
TEST(PendingOutput, TheSwitchesAndTheBellAreNeverDropped) {
  for (const std::size_t taken : {0, 5, 20}) {
    SCOPED_TRACE(::testing::Message() << taken << " bytes taken");
    RenderedTerminal terminal(30, 80);
    feed(terminal.screen, "shell prompt $ ");
    terminal.stall(taken);
    setScreenMode();
    drawLinesWithTheCursor(3);
    terminalHost().bell();
    terminal.resize(30, 80);
    drawLinesWithTheCursor(3);
    terminal.resume();
    EXPECT_TRUE(terminal.screen.onAlternate);
    EXPECT_TRUE(sawControl(terminal.screen, "\033[>1u"));
    EXPECT_EQ(terminal.screen.bells, 1);
    expectNoSequenceCut(terminal.screen);

    terminal.stall(taken);
    drawLinesWithTheCursor(3);
    restoreStartupDisplay();
    EXPECT_NE(terminal.pending.bytes.find(terminal.released), std::string::npos);
    EXPECT_LE(terminal.pending.bytes.size(), terminal.released.size() + 16);
    terminal.room.reset();
    terminal.write();
    const VtScreen& s = terminal.screen;
    EXPECT_FALSE(s.onAlternate);
    EXPECT_TRUE(s.cursorVisible);
    EXPECT_EQ(s.attributes, 0);
    EXPECT_EQ(trimmed(shownRow(s, 1)), "shell prompt $");
    expectNoSequenceCut(s);
  }
}

}  // namespace
}  // namespace viewpost::terminal
