/*
 * These tests run the whole program against doubles of the terminal, the process and the serial
 * port, and check how it ends. A test sets the scene first (keys, line signals, a refused screen),
 * then calls run(), which comes back with the exit status; what was written, drawn and sent is
 * read afterwards. The exit state is process-wide, so a test that runs the program several times
 * resets it before each run. Time on the line is taken from lineClock.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "runtime/program_fixture.h"

namespace viewpost::runtime {
namespace {

using ProgramEnds = ProgramTest;

// The leading line end does two jobs: after a report, which already ends its line, it leaves a
// blank line, and after "*Break*", which does not, it ends that row.
constexpr std::string_view kHitAnyKey = "\r\nHit any key to return to system\r\n";

using Outcome = terminal::DisplayTaking::Outcome;

// The report is the same whatever the reason; a window or console too small also gets a note on
// standard error saying what to do, once the terminal is put back.
struct RefusedScreen {
  const char* name;
  // For a size refusal, the outcome is followed by the rows and then the columns found, as the
  // note words them: 24, 80 gives "24 rows of 80 columns".
  terminal::DisplayTaking refusal;
  // All that standard error may hold after the run; empty means that nothing at all is written
  // there.
  std::string_view note;
};

// The two window cases each fall short in one dimension: 24 rows with enough columns, then enough
// rows with 79 columns, one too few.
const RefusedScreen kRefusedScreens[] = {
    {"no controlling terminal", {Outcome::NoTerminal}, ""},
    {"a window too small",
     {Outcome::WindowTooSmall, 24, 80},
     "viewpost: this window has 24 rows of 80 columns; the console needs 30 rows of 80 columns. "
     "Enlarge the window or make its font smaller, and start again (xterm grows it itself with "
     "XTerm*allowWindowOps: true).\n"},
    {"a window too narrow",
     {Outcome::WindowTooSmall, 30, 79},
     "viewpost: this window has 30 rows of 79 columns; the console needs 30 rows of 80 columns. "
     "Enlarge the window or make its font smaller, and start again (xterm grows it itself with "
     "XTerm*allowWindowOps: true).\n"},
    {"a text console too small",
     {Outcome::ConsoleTooSmall, 25, 80},
     "viewpost: this text console has 25 rows of 80 columns; viewpost needs 30 rows of 80 "
     "columns. Give it a mode of at least 30 rows of 80 columns (a smaller font, with setfont) "
     "and start again.\n"},
};

TEST_F(ProgramEnds, AScreenItCannotShowIsReportedBeforeThePrompt) {
  for (const RefusedScreen& c : kRefusedScreens) {
    SCOPED_TRACE(c.name);
    // Without this, the second case would still find the program ending: its note would be
    // dropped, and its line on standard error taken as already written.
    resetExitState();
    process.output.clear();
    process.errors.clear();
    terminal.refuseScreenMode(c.refusal);
    // The count runs on from case to case, so each case checks its own increase.
    const int awaitedBefore = terminal.keyPressesAwaited();
    // A key queued the ordinary way would be thrown away as typed ahead before the wait, and the
    // wait would find nothing.
    terminal.pushKeyAfterDiscard(key('x'));
    EXPECT_EQ(run(), kIllegalFunctionCall);
    EXPECT_TRUE(
        matches(process.output, reportPattern("Illegal function call") + std::string(kHitAnyKey)))
        << process.output;
    EXPECT_EQ(process.errors, c.note);
    EXPECT_EQ(terminal.keyPressesAwaited() - awaitedBefore, 1);
    EXPECT_EQ(terminal.rowTrimmed(1), "");  // no prompt was drawn
  }
}

// The location comes from the place of the call, so two runs that fail at the same place must
// agree to the byte, address included.
TEST_F(ProgramEnds, TheSameFailurePrintsTheSameLocation) {
  std::string outputs[2];
  for (std::string& output : outputs) {
    resetExitState();
    process.output.clear();
    terminal.refuseScreenMode();
    terminal.pushKeyAfterDiscard(key('x'));
    run();
    output = process.output;
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

TEST_F(ProgramEnds, CtrlCAtThePromptBreaksRightAfterTheTypedText) {
  struct Case {
    const char* typed;
    const char* promptRow;
  };
  for (const Case& c : {Case{"12", "Camera address ? 12"}, Case{"", "Camera address ?"}}) {
    SCOPED_TRACE(c.typed);
    resetExitState();
    process.output.clear();
    terminal.pushText(c.typed);
    // Code 3 is Ctrl-C as a terminal delivers it.
    terminal.pushKey(key(3));
    terminal.pushText("99\r");  // typed ahead: discarded
    const int awaitedBefore = terminal.keyPressesAwaited();
    bool keyAwaitedOnEmptyQueue = false;
    // The key that ends the wait is supplied once the queue is empty. Had the typed-ahead "99"
    // survived, its first 9 would have ended the wait and this would not have run.
    terminal.whenKeysRunOut([&] {
      keyAwaitedOnEmptyQueue = true;
      terminal.pushKey(key('k'));
    });
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(keyAwaitedOnEmptyQueue);
    EXPECT_EQ(process.output, "*Break*" + std::string(kHitAnyKey));
    EXPECT_EQ(terminal.rowTrimmed(1), c.promptRow);
    EXPECT_EQ(terminal.keyPressesAwaited() - awaitedBefore, 1);
    EXPECT_FALSE(terminal.keysQueued());
    EXPECT_EQ(wire(), Bytes{});
    EXPECT_FALSE(port.dtr());  // the line was never opened
  }
}

TEST_F(ProgramEnds, KeysTypedBeforeTheWaitLineDoNotEndTheWait) {
  // With DSR low the opening waits and then fails, which leaves time for keys typed ahead to pile
  // up behind the address.
  port.setDsr(false);
  terminal.pushText("3\r");
  terminal.pushText("abc");  // typed during the opening's wait
  terminal.pushKeyAfterDiscard(key(' '));
  EXPECT_EQ(run(), kDeviceTimeout);
  EXPECT_GE(terminal.discardCount(), 1);
  EXPECT_EQ(terminal.keyPressesAwaited(), 1);
  EXPECT_FALSE(terminal.keysQueued());
}

TEST_F(ProgramEnds, AWriteHeldByCtsFailsAfterItsTimeOutAndTheLineStillCloses) {
  port.setCts(false);
  terminal.pushText("1\r");
  terminal.pushKey(extended(kRight));
  terminal.pushKeyAfterDiscard(key(' '));
  EXPECT_EQ(run(), kDeviceTimeout);
  EXPECT_GE(lineClock.elapsed(), std::chrono::milliseconds(1045));
  EXPECT_TRUE(matches(process.output, reportPattern("Device timeout") + std::string(kHitAnyKey)))
      << process.output;
  EXPECT_EQ(process.errors, "");
  // No byte of the key's packet got out, and no stop was sent after it: a line that timed out can
  // carry nothing more.
  EXPECT_EQ(wire(), Bytes{});
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(port.dtr());
  EXPECT_FALSE(port.rts());
}

TEST_F(ProgramEnds, ARedirectedOutputGetsTheReportAndNoKeyIsAskedFor) {
  terminal.redirectStandardOutput();
  terminal.refuseScreenMode();
  EXPECT_EQ(run(), kIllegalFunctionCall);
  // The pattern has no wait line after it: with the output redirected, the report is all that is
  // written.
  EXPECT_TRUE(matches(process.output, reportPattern("Illegal function call"))) << process.output;
  EXPECT_EQ(terminal.keyPressesAwaited(), 0);
}

// A redirected output that can take nothing (a full disk): the first write, the prompt's, ends
// the program with "Device I/O error" instead of a silent success, and nothing more is tried.
TEST_F(ProgramEnds, ARedirectedOutputThatFailsIsDeviceIoError) {
  terminal.redirectStandardOutput();
  process.outputFails = true;
  terminal.pushText("1\r");
  EXPECT_EQ(run(), kDeviceIoError);
  // The report of the error is missing too, because nothing more is written to standard output
  // once it has failed.
  EXPECT_EQ(process.output, "");
  EXPECT_EQ(terminal.keyPressesAwaited(), 0);
  EXPECT_FALSE(terminal.displayTaken());
  EXPECT_EQ(wire(), Bytes{});
}

TEST_F(ProgramEnds, ARedirectedInputThatRunsOutAtThePromptIsInputPastEndOfFile) {
  // The second input ends without a carriage return: a half-typed address is not taken as an
  // answer.
  for (const char* input : {"", "4"}) {
    SCOPED_TRACE(input);
    resetExitState();
    process.output.clear();
    terminal.redirectStandardInput(input);
    EXPECT_EQ(run(), kInputPastEndOfFile);
    EXPECT_TRUE(matches(process.output, reportPattern("Input past end of file"))) << process.output;
    EXPECT_EQ(terminal.keyPressesAwaited(), 0);
  }
}

TEST_F(ProgramEnds, ASignalEndsTheLinesOwnWaitsWithoutWaitingThemOut) {
  struct Case {
    const char* name;
    bool dsrLow;  // else CTS low: the first byte of the key's packet waits
  };
  for (const Case& c : {Case{"DSR wait at opening", true}, Case{"CTS wait of a write", false}}) {
    SCOPED_TRACE(c.name);
    resetExitState();
    port.setDsr(!c.dsrLow);
    // One of the two signals is low in each case: with DSR low CTS is high, and the other way
    // round, so the wait under test is the one that blocks.
    port.setCts(c.dsrLow);
    terminal.pushText("1\r");
    terminal.pushKey(extended(kRight));
    const auto start = lineClock.elapsed();
    bool raised = false;
    lineClock.onAdvance([&](std::chrono::milliseconds elapsed) {
      // Raised once, 300 ms into the run: a second ending signal would be a new request and cut
      // the end short. The handler just notes the signal, so the wait itself has to notice it.
      if (!raised && elapsed - start >= std::chrono::milliseconds(300)) {
        raised = true;
        std::raise(SIGTERM);
      }
    });
    EXPECT_EQ(run(), 128 + SIGTERM);
    // The callback refers to locals of this pass of the loop, so it must be gone before they are.
    lineClock.onAdvance(nullptr);
    // Below the 1045 ms that a write held by CTS takes to fail, so the wait was cut short and not
    // sat out.
    EXPECT_LT(lineClock.elapsed() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(process.output, "");
    EXPECT_EQ(wire(), Bytes{});
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.dtr());
    EXPECT_FALSE(port.rts());
  }
}

TEST_F(ProgramEnds, EveryEndPutsTheDisplayBack) {
  terminal.pushText("1\r");
  terminal.pushKey(extended(kAltQ));
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(terminal.displayTaken());
  // A display never taken would also pass the check above; the count shows that it was put back.
  EXPECT_GE(terminal.restoreCount(), 1);
}

}  // namespace
}  // namespace viewpost::runtime
