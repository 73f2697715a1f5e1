#include "terminal/line_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/program_end.h"
#include "terminal/keys.h"
#include "terminal/scan_codes.h"
#include "terminal/screen.h"
#include "terminal/terminal_state.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_terminal.h"

namespace viewpost::terminal {
namespace {

// 15 characters; with the "? " that inputInteger adds, the prompt fills columns 1 to 17 and the
// entry starts in column 18. The cursor columns expected further down rest on this.
constexpr std::string_view kPrompt = "Camera address ";

// Queues keys written as text, with <L> <R> <H> <E> Left, Right, Home, End, <I> Ins, <D> Del,
// <B> Backspace, <X> Esc, <F5> F5, <C> Ctrl-C, <K> Ctrl-Break, <T> Tab and \r Enter.
void pushKeys(FakeTerminal& terminal, std::string_view keys) {
  struct Token {
    std::string_view name;
    KeyString key;
  };
  const Token kTokens[] = {
      {"<L>", KeyString::extended(kScanLeft)},   {"<R>", KeyString::extended(kScanRight)},
      {"<H>", KeyString::extended(kScanHome)},   {"<E>", KeyString::extended(kScanEnd)},
      {"<I>", KeyString::extended(kScanInsert)}, {"<D>", KeyString::extended(kScanDelete)},
      {"<B>", KeyString::character(kBackspace)}, {"<X>", KeyString::character(kEscape)},
      {"<F5>", KeyString::extended(kScanF5)},    {"<C>", KeyString::character(kCtrlC)},
      {"<T>", KeyString::character(9)},
  };
  while (!keys.empty()) {
    // Handled apart from the table because Ctrl-Break is an event of its own kind and has no
    // KeyString to stand in a Token.
    if (keys.substr(0, 3) == "<K>") {
      terminal.pushCtrlBreak();
      keys.remove_prefix(3);
      continue;
    }
    bool matched = false;
    for (const Token& token : kTokens) {
      // substr stops at the end of the text, so a remainder shorter than the token's name compares
      // unequal and needs no length check.
      if (keys.substr(0, token.name.size()) == token.name) {
        terminal.pushKey(token.key);
        keys.remove_prefix(token.name.size());
        matched = true;
        break;
      }
    }
    if (!matched) {
      // What starts no token is typed as it stands, a lone '<' included. The cast keeps codes
      // above 127 in range where char is signed: \x80 becomes 128.
      terminal.pushKey(KeyString::character(static_cast<std::uint8_t>(keys[0])));
      keys.remove_prefix(1);
    }
  }
}

class LineInputTest : public ::testing::Test {
 protected:
  void SetUp() override { setScreenMode(); }

  void putCursor(int row, int column) {
    terminalState.cursorRow = static_cast<std::uint8_t>(row);
    terminalState.cursorColumn = static_cast<std::uint8_t>(column);
  }

  void keys(std::string_view k) { pushKeys(terminal_, k); }

  // Runs one entry through waits for keys: at each, the next step looks at the screen and
  // may queue more keys; the entry ends when a step queues none.
  void editInSteps(std::vector<std::function<void()>> steps) {
    std::size_t next = 0;
    // Called when the editor wants a key and none is queued, at which point the screen shows the
    // entry as the operator would see it. After the last step the call queues nothing, and the
    // wait then throws out of editLine.
    terminal_.whenKeysRunOut([&] {
      if (next < steps.size())
        steps[next++]();
    });
    EXPECT_THROW(editLine(), KeysExhausted);
    // Fails when the entry stopped early and left steps, with their checks, unrun.
    EXPECT_EQ(next, steps.size());
  }

  runtime::FakeProcess process_;
  FakeTerminal terminal_;
};

struct EditCase {
  const char* keys;  // \r is appended
  const char* text;
};

const EditCase kEditCases[] = {
    {"abc", "abc"},
    {"abc<L><L>X", "aXc"},      // overwrite in the middle
    {"abc<L>XY", "abXY"},       // overwrite, then append at the end
    {"abc<H><I>X", "Xabc"},     // insert at the start
    {"abc<L><I>XY", "abXYc"},   // insert in the middle
    {"ab<I><I><H>X", "Xb"},     // Ins twice is overwrite again
    {"abc<B>", "ab"},           // Backspace
    {"abc<H><R><B>", "bc"},     // Backspace in the middle
    {"abc<H><B>", "abc"},       // Backspace at the start: nothing
    {"abc<H><D>", "bc"},        // Del under the position
    {"abc<D>", "abc"},          // Del at the end: nothing
    {"abc<L><D>", "ab"},        //
    {"abc<X>", ""},             // Esc erases all
    {"abc<L><X>de", "de"},      // ... and the position goes to the start
    {"abc<H><E>d", "abcd"},     // End
    {"abc<H><L>X", "Xbc"},      // Left at the start: nothing
    {"abc<R>d", "abcd"},        // Right at the end: nothing
    {"abc<L><L>", "abc"},       // Enter takes the whole text wherever the position
    {"a<T>b\x01<F5>c", "abc"},  // control codes and other keys change nothing
    {"\x80\xFF", "\x80\xFF"},   // codes up to 255 are typed characters
};

TEST_F(LineInputTest, EditingKeysChangeTheTextAndItsEcho) {
  for (const EditCase& c : kEditCases) {
    clearScreen();
    keys(c.keys);
    keys("\r");
    EXPECT_EQ(editLine(), c.text) << c.keys;
    EXPECT_EQ(terminal_.rowTrimmed(1), c.text) << c.keys;  // redrawn, leftovers blanked
    // Enter first moves the position to the text's end, so the column depends on the length alone:
    // "abc<L><L>" ends in column 4, not 2.
    EXPECT_EQ(terminal_.cursorColumn(), static_cast<int>(std::string(c.text).size()) + 1) << c.keys;
    EXPECT_FALSE(terminal_.editorCursorShown());
  }
}

// Keypad Enter comes as CR from most terminals, as SS3 M in the application keypad and as a line
// feed from tmux: each ends the entry.
TEST_F(LineInputTest, EveryFormOfKeypadEnterEndsTheEntry) {
  for (const char* enter : {"\r", "\x1bOM", "\n", "\x1b[57414u"}) {
    clearScreen();
    terminal_.pushBytes(std::string("12") + enter + "3");
    EXPECT_EQ(editLine(), "12") << ::testing::PrintToString(enter);
    EXPECT_FALSE(terminal_.editorCursorShown());
    EXPECT_EQ(pollKey(), KeyString::character('3'));
  }
}

TEST_F(LineInputTest, EditorCursorMarksThePositionOnlyWhileWaiting) {
  // Three characters and one step left give position 2, which is column 3. Ins then changes the
  // cursor's form but not its place.
  keys("abc<L>");
  editInSteps({[&] {
                 EXPECT_TRUE(terminal_.editorCursorShown());
                 EXPECT_FALSE(terminal_.editorCursorInsert());
                 EXPECT_EQ(terminal_.cursorColumn(), 3);
                 keys("<I>");
               },
               [&] {
                 EXPECT_TRUE(terminal_.editorCursorInsert());
                 EXPECT_EQ(terminal_.cursorColumn(), 3);
               }});
  // The entry above was left through an exception and did not reach its regular end. This new one
  // ends with Enter, which is what hides the cursor.
  keys("\r");
  editLine();
  EXPECT_FALSE(terminal_.editorCursorShown());
}

TEST_F(LineInputTest, AnEntryTakes255CharactersAndRefusesTheNextWithTheBell) {
  const std::string full(kLongestEntry, 'a');
  keys(full + "b");
  keys("\r");
  EXPECT_EQ(editLine(), full);
  EXPECT_EQ(terminal_.bellCount(), 1);
  // 255 = 3 * 80 + 15, so the text fills rows 1 to 3 and puts 15 characters on row 4. The refused
  // "b" must not show up behind them.
  EXPECT_EQ(terminal_.rowText(4).substr(0, 15), std::string(15, 'a'));
  EXPECT_EQ(terminal_.rowTrimmed(4).size(), 15u);
}

TEST_F(LineInputTest, AFullEntryStillTakesOverwritingButNotInserting) {
  // The 'b' replaces a character without making the text longer, so the length limit does not
  // touch it. After Ins the 'c' would be number 256 and gets the bell.
  keys(std::string(kLongestEntry, 'a') + "<H>b<I>c\r");
  const std::string text = editLine();
  EXPECT_EQ(text, "b" + std::string(kLongestEntry - 1, 'a'));
  EXPECT_EQ(terminal_.bellCount(), 1);
}

TEST_F(LineInputTest, EchoWrapsPastColumn80AndShrinksBack) {
  // Columns 75 to 80 hold six characters, so the other four of the ten go to row 2.
  putCursor(1, 75);
  keys("0123456789");
  editInSteps({[&] {
                 EXPECT_EQ(terminal_.rowText(1).substr(74), "012345");
                 EXPECT_EQ(terminal_.rowTrimmed(2), "6789");
                 // Five deletions at the start leave "56789" in columns 75 to 79. Column 80 and
                 // row 2 are clear only if the redraw also blanks the cells the longer text had
                 // covered.
                 keys("<H><D><D><D><D><D>");
               },
               [&] {
                 EXPECT_EQ(terminal_.rowText(1).substr(74), "56789 ");
                 EXPECT_EQ(terminal_.rowTrimmed(2), "");
                 EXPECT_EQ(terminal_.cursorRow(), 1);
                 EXPECT_EQ(terminal_.cursorColumn(), 75);
                 // "ab" goes in before the 5 and makes seven characters, so the 9 is pushed over
                 // the row's end again.
                 keys("<I>ab");
               },
               [&] {
                 EXPECT_EQ(terminal_.rowText(1).substr(74), "ab5678");
                 EXPECT_EQ(terminal_.rowTrimmed(2), "9");
               }});
}

TEST_F(LineInputTest, PositionAtTheStartOfTheSecondRowIsShownThere) {
  putCursor(1, 79);
  keys("abcd<L><L>");
  editInSteps({[&] {
                 // The position is on 'c', in column 1 of row 2: the cursor stands after
                 // column 80 of row 1, which the display shows as that cell.
                 EXPECT_EQ(terminal_.cursorRow(), 1);
                 // For index 2 the offset is 79 - 1 + 2 - 1 = 79, which is still the first row,
                 // and the column is 79 + 2 = 81.
                 EXPECT_EQ(terminal_.cursorColumn(), 81);
                 // Overwrites 'c' and moves to index 3, whose offset is 80: one row down, column 0
                 // + 2 = 2.
                 keys("X");
               },
               [&] {
                 EXPECT_EQ(terminal_.rowText(1).substr(78), "ab");
                 EXPECT_EQ(terminal_.rowTrimmed(2), "Xd");
                 EXPECT_EQ(terminal_.cursorRow(), 2);
                 EXPECT_EQ(terminal_.cursorColumn(), 2);
               }});
}

TEST_F(LineInputTest, EchoOnRow29ScrollsTheRegionAndFollowsTheText) {
  // Row 30 lies below the scrolling region, so its text must outlast the scroll, while "above"
  // moves from row 28 to row 27.
  putCursor(30, 1);
  writeOutput("thirty");
  putCursor(28, 1);
  writeOutput("above");
  putCursor(29, 71);
  keys("abcdefghijklmnop");  // 10 on row 29, 6 on the next
  terminal_.whenKeysRunOut([&] {
    // Queues the second batch only while the first one is on the screen. In another state nothing
    // is queued, and the entry ends with KeysExhausted instead of being fed again.
    if (terminal_.rowTrimmed(29) != "klmnop")
      return;
    EXPECT_EQ(terminal_.rowTrimmed(27), "above");
    EXPECT_EQ(terminal_.rowText(28).substr(70), "abcdefghij");
    EXPECT_EQ(terminal_.rowTrimmed(30), "thirty");
    // The text began on row 29 but has scrolled up with the region. Esc and the new "xy" land on
    // row 28 only because the entry's start row was lowered by the number of scrolls.
    keys("<X>xy\r");
  });
  EXPECT_EQ(editLine(), "xy");
  EXPECT_EQ(terminal_.rowText(28).substr(70), "xy        ");
  EXPECT_EQ(terminal_.rowTrimmed(29), "");
  EXPECT_EQ(terminal_.cursorRow(), 28);
  EXPECT_EQ(terminal_.cursorColumn(), 73);
}

// The position after a text that ends in column 80 of row 29 is column 1 below it, on row 30,
// which stays blank: the region scrolls, so that the cursor marks that cell on row 29, and the
// text goes on there. The end of the entry then starts no second scroll.
TEST_F(LineInputTest, TextEndingInColumn80OfRow29ScrollsForTheCursorCellBelow) {
  putCursor(30, 1);
  writeOutput("thirty");
  putCursor(29, 78);
  keys("abc");
  const auto cursorOnRow29 = [&] {
    // Column 81 of row 28 is shown as column 1 of row 29.
    EXPECT_TRUE(terminal_.editorCursorShown());
    EXPECT_EQ(terminal_.cursorRow(), 28);
    EXPECT_EQ(terminal_.cursorColumn(), 81);
    EXPECT_EQ(terminal_.rowText(28).substr(77), "abc");
    EXPECT_EQ(terminal_.rowTrimmed(29), "");
    EXPECT_EQ(terminal_.rowTrimmed(30), "thirty");
  };
  std::size_t step = 0;
  terminal_.whenKeysRunOut([&] {
    switch (step++) {
      case 0:
        cursorOnRow29();
        keys("d");
        break;
      case 1:
        EXPECT_EQ(terminal_.rowTrimmed(29), "d");
        EXPECT_EQ(terminal_.cursorRow(), 29);
        EXPECT_EQ(terminal_.cursorColumn(), 2);
        keys("<B>");
        break;
      case 2:
        cursorOnRow29();
        keys("\r");
        break;
    }
  });
  EXPECT_EQ(editLine(), "abc");
  EXPECT_EQ(step, 3u);
  startNewLine();  // what inputInteger does next: no scroll, no empty row
  EXPECT_EQ(terminal_.rowText(28).substr(77), "abc");
  EXPECT_EQ(terminal_.cursorRow(), 29);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
}

// A prompt that fills row 29 leaves the cursor after column 80: the entry starts below it.
TEST_F(LineInputTest, APromptEndingInColumn80OfRow29ScrollsBeforeTheEntry) {
  putCursor(29, 1);
  const std::string prompt(78, 'p');
  terminal_.whenKeysRunOut([&] {
    EXPECT_EQ(terminal_.rowTrimmed(28), prompt + "?");
    EXPECT_EQ(terminal_.rowTrimmed(29), "");
    EXPECT_EQ(terminal_.cursorRow(), 28);
    EXPECT_EQ(terminal_.cursorColumn(), 81);
    keys("5\r");
  });
  EXPECT_EQ(inputInteger(prompt), 5);
  EXPECT_EQ(terminal_.rowTrimmed(27), prompt + "?");
  EXPECT_EQ(terminal_.rowTrimmed(28), "5");
  EXPECT_EQ(terminal_.rowTrimmed(29), "");
  EXPECT_EQ(terminal_.rowTrimmed(30), "");
}

TEST_F(LineInputTest, PromptOnRowOneAndTypingInColumn18) {
  clearScreen();
  // With no key queued the entry stops at its first wait, and the screen is left just as the
  // prompt put it.
  EXPECT_THROW(inputInteger(kPrompt), KeysExhausted);
  EXPECT_EQ(terminal_.rowText(1).substr(0, 18), "Camera address ?  ");
  EXPECT_EQ(terminal_.cursorRow(), 1);
  EXPECT_EQ(terminal_.cursorColumn(), 18);
  EXPECT_TRUE(terminal_.editorCursorShown());
}

TEST_F(LineInputTest, FirstTypedCharacterStandsInColumn18) {
  clearScreen();
  keys("7\r");
  EXPECT_EQ(inputInteger(kPrompt), 7);
  // The row's text counts from 0, so index 17 is column 18.
  EXPECT_EQ(terminal_.rowText(1)[17], '7');
  EXPECT_EQ(terminal_.cursorRow(), 2);
  EXPECT_EQ(terminal_.cursorColumn(), 1);
  EXPECT_FALSE(terminal_.editorCursorShown());
}

struct RetryCase {
  const char* typed;
  std::vector<std::string> rows;  // rows 1 on, after the retry has taken "5"
};

// The empty second row comes from two line ends: one closes the entry, the next one precedes the
// message. "12x" and "x" bring no message of their own, while 99999 is too large for 16 bits and
// brings "Overflow".
const RetryCase kRetryCases[] = {
    {"12x", {"Camera address ? 12x", "", "Redo from start", "Camera address ? 5"}},
    {"99999", {"Camera address ? 99999", "", "Overflow", "Redo from start", "Camera address ? 5"}},
    {"40000%",
     {"Camera address ? 40000%", "", "Type mismatch", "Redo from start", "Camera address ? 5"}},
    {"x", {"Camera address ? x", "", "Redo from start", "Camera address ? 5"}},
};

TEST_F(LineInputTest, BadEntriesShowTheirMessageAndPromptAgainOnTheNextRow) {
  for (const RetryCase& c : kRetryCases) {
    clearScreen();
    keys(std::string(c.typed) + "\r5\r");
    EXPECT_EQ(inputInteger(kPrompt), 5) << c.typed;
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(terminal_.rowTrimmed(static_cast<int>(i) + 1), c.rows[i]) << c.typed;
    // The Enter after the accepted "5" has moved the cursor one row below the last expected row,
    // and nothing may be written there.
    EXPECT_EQ(terminal_.rowTrimmed(static_cast<int>(c.rows.size()) + 1), "") << c.typed;
    EXPECT_EQ(terminal_.cursorRow(), static_cast<int>(c.rows.size()) + 1) << c.typed;
  }
}

TEST_F(LineInputTest, RetriesScrollWhenTheRowsRunOut) {
  clearScreen();
  // A rejected "x" uses three rows: the prompt, an empty one and "Redo from start". After twelve
  // of them the next prompt would stand on row 37; scrolling brings it to row 28, with the cursor
  // on row 29.
  for (int i = 0; i < 12; ++i)
    keys("x\r");
  keys("1\r");
  EXPECT_EQ(inputInteger(kPrompt), 1);
  EXPECT_EQ(terminal_.rowTrimmed(28), "Camera address ? 1");
  EXPECT_EQ(terminal_.rowTrimmed(27), "Redo from start");
  EXPECT_EQ(terminal_.rowTrimmed(29), "");
}

TEST_F(LineInputTest, InsertModeIsOffAtEveryEntry) {
  keys("<I>x\r");    // ends in insert mode, rejected
  keys("12<H>3\r");  // overwrite: 32, not 312
  // Both entries belong to this one call. Its loop runs editLine anew for the second, and the
  // insert mode starts again from off.
  EXPECT_EQ(inputInteger(kPrompt), 32);
}

TEST_F(LineInputTest, EnterOnAWrappedTextGoesOnBelowItsEnd) {
  clearScreen();
  // 63 ones fit into columns 18 to 80 and seven go to row 2. Home puts the position back on row 1,
  // but Enter first takes the cursor to the text's end; without that the new line would start on
  // row 2, in the middle of the entry.
  keys(std::string(70, '1') + "<H>\r0\r");  // 17 + 70 characters: two rows
  EXPECT_EQ(inputInteger(kPrompt), 0);
  EXPECT_EQ(terminal_.rowTrimmed(2), std::string(7, '1'));
  EXPECT_EQ(terminal_.rowTrimmed(3), "");
  EXPECT_EQ(terminal_.rowTrimmed(4), "Overflow");
  EXPECT_EQ(terminal_.rowTrimmed(5), "Redo from start");
}

struct BreakCase {
  const char* name;
  const char* keys;
  int cursorColumn;  // where "*Break*" goes: after the text
};

// The column is 18 plus the length of the text: 20 after "12", 18 with nothing typed, and 21 after
// "123" even though Home had moved the position to the start.
const BreakCase kBreakCases[] = {
    {"Ctrl-C after 12", "12<C>", 20},
    {"Ctrl-Break after 12", "12<K>", 20},
    {"Ctrl-C with nothing typed", "<C>", 18},
    {"Ctrl-C with the position at the start", "123<H><C>", 21},
};

TEST(LineInputBreak, BreakKeysEndTheProgramWithTheCursorAfterTheText) {
  for (const BreakCase& c : kBreakCases) {
    // Built anew for each case, because the output is compared as a whole and must not hold the
    // break text of the case before.
    runtime::FakeProcess process;
    FakeTerminal terminal;
    setScreenMode();
    pushKeys(terminal, c.keys);
    try {
      inputInteger(kPrompt);
      ADD_FAILURE() << c.name << ": returned";
    } catch (const runtime::ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0) << c.name;
    }
    EXPECT_EQ(process.output, "*Break*") << c.name;
    EXPECT_EQ(runtime::exitState.endReason, runtime::EndReason::Break) << c.name;
    EXPECT_EQ(terminal.cursorRow(), 1) << c.name;
    EXPECT_EQ(terminal.cursorColumn(), c.cursorColumn) << c.name;
    EXPECT_FALSE(terminal.editorCursorShown()) << c.name;
  }
}

TEST(LineInputRedirected, BytesAreTypedAndLineFeedsIgnored) {
  runtime::FakeProcess process;
  FakeTerminal terminal;
  terminal.redirectStandardInput("50\r\n");
  setScreenMode();
  EXPECT_EQ(inputInteger(kPrompt), 50);
  EXPECT_EQ(terminal.rowTrimmed(1), "Camera address ? 50");
  // The entry ended at the carriage return, so the line feed is still unread and comes out as
  // character 10. The next poll meets the end of the input, which is a normal end of the program
  // outside an entry.
  EXPECT_EQ(pollKey(), KeyString::character(10));
  EXPECT_THROW(pollKey(), runtime::ProgramExit);
  EXPECT_EQ(runtime::exitState.endReason, runtime::EndReason::Normal);
  EXPECT_EQ(process.output, "");
}

// An input that keeps sending bytes the editor ignores (from /dev/zero, say) must not keep the
// terminal busy: only a key that changes the entry or its cursor shows the screen again.
TEST(LineInputRedirected, BytesThatChangeNothingShowNothing) {
  const std::string ignored = std::string(500, '\0') + std::string(500, '\n') + "\x01\x02\t\x1a";
  struct Case {
    const char* name;
    std::string typed;  // with and without the ignored bytes in it
    std::string withIgnored;
  };
  const Case cases[] = {
      {"control codes", "7\r", "7" + ignored + "\r"},
      {"at the start", "7\r", ignored + "7\r"},
      {"Backspace with nothing to take back", "\b7\r", "\b" + ignored + "\b\b\b7\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int shows[2] = {};
    for (int i = 0; i < 2; ++i) {
      FakeTerminal terminal;
      terminal.redirectStandardInput(i == 0 ? c.typed : c.withIgnored);
      setScreenMode();
      EXPECT_EQ(inputInteger(kPrompt), 7);
      shows[i] = terminal.screenShows();
    }
    EXPECT_EQ(shows[1], shows[0]);
  }
}

TEST(LineInputRedirected, EditingBytesWorkAsKeys) {
  FakeTerminal terminal;
  // The 9 is typed and taken back by the backspace byte. The line feed between 4 and 2 is a
  // control code without an action, so it does not end the entry.
  terminal.redirectStandardInput("9\b4\n2\r");
  EXPECT_EQ(inputInteger(kPrompt), 42);
}

TEST(LineInputRedirected, InputEndingDuringAnEntryIsInputPastEndOfFile) {
  // Digits without an Enter do not count as an entry: after "12" the end of the input is the same
  // fatal error as with no input at all.
  for (const char* input : {"", "12"}) {
    runtime::FakeProcess process;
    FakeTerminal terminal;
    terminal.redirectStandardInput(input);
    setScreenMode();
    EXPECT_THROW(inputInteger(kPrompt), runtime::ProgramExit) << input;
    EXPECT_EQ(runtime::exitState.fatalError, runtime::kInputPastEndOfFile) << input;
    EXPECT_NE(process.output.find("Input past end of file"), std::string::npos) << input;
  }
}

TEST(LineInputRedirected, OutputTakesThePromptAndMessagesWithCrLf) {
  runtime::FakeProcess process;
  FakeTerminal terminal;
  terminal.redirectStandardInput("x\r7\r");
  terminal.redirectStandardOutput();
  setScreenMode();
  EXPECT_EQ(inputInteger(kPrompt), 7);
  // The typed "x" is missing here because the echo goes to the screen alone. The two line ends
  // after the first prompt are the one that closes the entry and the one before the message.
  EXPECT_EQ(process.output, "Camera address ? \r\n\r\nRedo from start\r\nCamera address ? \r\n");
  // The echo stays on the screen, one entry a row.
  EXPECT_EQ(terminal.rowTrimmed(1), "x");
  // Row 2 follows directly on row 1, since the redirected prompt and message leave the screen's
  // cursor alone and just the line end after the entry moves it.
  EXPECT_EQ(terminal.rowTrimmed(2), "7");
}

}  // namespace
}  // namespace viewpost::terminal
