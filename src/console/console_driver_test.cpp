/*
 * Runs the whole console program against a fake terminal, serial port and clock, and checks the
 * packets sent, the screen, the exit code and the pacing between keys. A test queues keys and may
 * give whenKeysRunOut a callback, which fires inside run() when the program wants a key and none
 * is queued; it looks at the state midway and pushes the input that lets the run go on. Tests that
 * loop over cases first reset consoleState, the exit state and the sent bytes, which outlive a
 * run. The PacingWait tests call waitPacingInterval directly, without a run.
 */
#include "console/console_driver.h"

#include <gtest/gtest.h>

#include "console/key_table.h"
#include "terminal/clock.h"
#include "terminal/scan_codes.h"
#include "tests/support/program_fixture.h"
#include "tests/support/state_records.h"

namespace viewpost::console {
namespace {

using namespace terminal::scan_codes;
using runtime::Bytes;
using ConsoleRun = runtime::ProgramTest;

// One answer to the address prompt. The address field is compared only when accepted is true; a
// refused entry ends with the 42 typed at the second prompt.
struct AddressCase {
  const char* entry;
  bool accepted;
  protocol::CameraAddress address;
};

// Fractions are rounded before the range check, halves to the even neighbour: 99.4 passes as 99,
// 99.5 becomes 100 and is refused, 0.5 becomes 0 and is refused, 1.5 passes as 2. &H63 is
// hexadecimal for 99.
const AddressCase kAddressCases[] = {
    {"1", true, 1},     {"99", true, 99},    {"0", false, 0},  {"-1", false, 0},
    {"100", false, 0},  {"32767", false, 0}, {"", false, 0},   {"99.4", true, 99},
    {"99.5", false, 0}, {"0.5", false, 0},   {"1.5", true, 2}, {"&H63", true, 99},
};

TEST_F(ConsoleRun, AddressesOutsideOneToNinetyNineAreAskedAgainOnAClearScreen) {
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.entry);
    consoleState = ConsoleState{};
    runtime::resetExitState();
    port.clearSentBytes();
    terminal.pushText(std::string(c.entry) + "\r");
    bool askedAgain = false;
    // Fires at the second prompt or at the help screen, and row 1 tells them apart. A refused
    // entry comes here twice: first to answer 42, then, with the help screen up, to quit.
    terminal.whenKeysRunOut([&] {
      if (terminal.displayTaken() && terminal.rowTrimmed(1) == "Camera address ?") {
        // The second prompt: alone at the top of a cleared screen, no message.
        askedAgain = true;
        EXPECT_EQ(terminal.rowTrimmed(2), "");
        // The prompt has 15 characters and the terminal adds "? ", 17 in all, so the answer starts
        // in column 18.
        EXPECT_EQ(terminal.cursorColumn(), 18);
        terminal.pushText("42\r");
        return;
      }
      terminal.pushKey(extended(kScanAltQ));
    });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(askedAgain, !c.accepted);
    EXPECT_EQ(consoleState.address, c.accepted ? c.address : 42);
  }
}

TEST_F(ConsoleRun, TheHelpScreenStandsAloneAfterTheAddress) {
  terminal.pushText("7\r");
  terminal.whenKeysRunOut([&] {
    for (std::size_t i = 0; i < kKeyHelpLines.size(); ++i) {
      EXPECT_EQ(terminal.rowTrimmed(static_cast<int>(i) + 1), kKeyHelpLines[i]) << "row " << i + 1;
    }
    // The 20 help lines fill rows 1 to 20; anything below them would be left over from an earlier
    // screen.
    for (int row = 21; row <= 30; ++row)
      EXPECT_EQ(terminal.rowTrimmed(row), "") << row;
    EXPECT_EQ(terminal.cursorRow(), 21);
    EXPECT_EQ(terminal.cursorColumn(), 1);
    EXPECT_FALSE(terminal.editorCursorShown());
    terminal.pushKey(extended(kScanAltQ));
  });
  EXPECT_EQ(run(), 0);
}

TEST_F(ConsoleRun, AltQStopsWhatRunsThenClosesTheLineAndEndsQuietly) {
  terminal.pushText("1\r");
  terminal.pushKey(extended(kScanRight));
  terminal.pushText("z");
  terminal.pushKey(key(' '));  // Space with pan and zoom running
  terminal.pushKey(extended(kScanRight));
  terminal.pushText("X");
  terminal.pushKey(extended(kScanF1));
  terminal.pushKey(extended(kScanAltQ));
  EXPECT_EQ(run(), 0);
  // Space cleared the movement flags, so the second Right is a start again and not a stop. F1
  // switches a port bit on, and Alt-Q stops only pan and zoom: no packet switches the bit off
  // again.
  EXPECT_EQ(wire(), (Bytes{0x01, 0x82, 0x7D, 0x01, 0x8A, 0x75,                    // Right, z
                           0x01, 0x83, 0x7C, 0x01, 0x8C, 0x73,                    // Space
                           0x01, 0x82, 0x7D, 0x01, 0x8B, 0x74, 0x01, 0xE1, 0x1E,  // Right X F1
                           0x01, 0x83, 0x7C, 0x01, 0x8C, 0x73}));                 // Alt-Q
  EXPECT_EQ(process.output, "");
  // A normal quit does not go through the "Hit any key" pause that follows an error report.
  EXPECT_EQ(terminal.keyPressesAwaited(), 0);
  EXPECT_FALSE(terminal.displayTaken());
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(port.dtr());
  EXPECT_FALSE(port.rts());
}

TEST_F(ConsoleRun, AltQWithNothingRunningSendsNothing) {
  terminal.pushText("1\r");
  terminal.pushKey(extended(kScanAltQ));
  EXPECT_EQ(run(), 0);
  // Alt-Q sends a stop only for a pair with a true flag, so without a movement the wire stays
  // empty.
  EXPECT_EQ(wire(), Bytes{});
}

TEST_F(ConsoleRun, KeysTypedInABurstAreTakenOnePerPassInOrderWithTheirOwnWait) {
  terminal.pushText("2\r");
  terminal.whenKeysRunOut([&] {
    terminal.pushKey(extended(kScanRight));
    terminal.pushKey(extended(kScanLeft));
    terminal.pushKey(extended(kScanUp));
    terminal.pushKey(extended(kScanDown));
    terminal.pushKey(key('5'));  // no entry: waits all the same
    terminal.pushKey(extended(kScanAltQ));
  });
  const auto sleptBefore = terminal.timeSlept();
  EXPECT_EQ(run(), 0);
  // Left while Right runs sends the pan stop 0x83 before its own start 0x81; Down does the same to
  // Up with 0x86 and 0x85. The 5 adds no packet, and Alt-Q then stops both pan and tilt.
  EXPECT_EQ(wire(),
            (Bytes{0x02, 0x82, 0x7C, 0x02, 0x83, 0x7B, 0x02, 0x81, 0x7D, 0x02, 0x84, 0x7A,
                   0x02, 0x86, 0x78, 0x02, 0x85, 0x79, 0x02, 0x83, 0x7B, 0x02, 0x86, 0x78}));
  // Six keys, each held until the clock has moved 0.05 s on from its own stamp.
  EXPECT_GE(terminal.timeSlept() - sleptBefore, 6 * std::chrono::milliseconds(50));
}

TEST_F(ConsoleRun, RepliesWaitUntilTheNextKeyThenAreDrained) {
  terminal.pushText("1\r");
  int idleWaits = 0;
  // The count of empty passes orders the test: the bytes arrive at 1, are still in the line at 2,
  // and are gone at 3, after the pass for the 7.
  terminal.whenKeysRunOut([&] {
    ++idleWaits;
    switch (idleWaits) {
      case 1:
        port.injectReceived(Bytes{0x06, 0x15, 0x1A});
        terminal.pushCtrlBreak();  // dropped by the poll: one more empty pass
        break;
      case 2:
        // Waiting for a key does not read the line; only a pass that has taken a key drains it.
        EXPECT_EQ(line::pendingCount(line::kCameraFileNumber), 3);
        terminal.pushKey(key('7'));  // matches nothing, still drains
        break;
      default:
        EXPECT_EQ(line::pendingCount(line::kCameraFileNumber), 0);
        EXPECT_NE(line::lineAtEnd(line::kCameraFileNumber), 0);
        terminal.pushKey(extended(kScanAltQ));
    }
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(idleWaits, 3);
  EXPECT_EQ(wire(), Bytes{});
}

// Bytes and line conditions that make the next drain fail, with the error that run() then returns.
struct ReplyFault {
  const char* name;
  std::size_t count;
  line::LineConditions conditions;
  runtime::ErrorNumber error;
};

TEST_F(ConsoleRun, TooManyRepliesOrALineErrorEndTheProgramAtTheNextDrain) {
  // The last case has two faults at once: its 600 bytes are enough to overflow the buffer, as in
  // the first case, but the overrun decides the error, so a line condition goes before an
  // overflow.
  const ReplyFault faults[] = {
      {"600 bytes while idle", 600, line::kNoCondition, runtime::kCommunicationBufferOverflow},
      {"a framing error", 1, line::kFramingError, runtime::kDeviceIoError},
      {"an overrun with an overflow", 600, line::kOverrun, runtime::kDeviceIoError},
  };
  for (const ReplyFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    consoleState = ConsoleState{};
    runtime::resetExitState();
    process.output.clear();
    port.clearSentBytes();
    terminal.pushText("1\r");
    terminal.whenKeysRunOut([&] {
      port.injectReceived(Bytes(fault.count, 0x55), fault.conditions);
      terminal.pushText("z");
      // Answers the pause after the error report, which needs a key of its own.
      terminal.pushKeyAfterDiscard(key('y'));
    });
    EXPECT_EQ(run(), fault.error);
    // The key's packet went out first; the port is still there, so the end stops the zoom.
    EXPECT_EQ(wire(), (Bytes{0x01, 0x8A, 0x75, 0x01, 0x8C, 0x73}));
    EXPECT_TRUE(matches(process.output, reportPattern(runtime::errorText(fault.error)) +
                                            "\r\nHit any key to return to system\r\n"))
        << process.output;
    EXPECT_FALSE(port.dtr());
  }
}

TEST_F(ConsoleRun, NoCameraOnTheLineTimesOutAtOpeningBeforeTheHelpScreen) {
  // With DSR low the line cannot be opened. The address has been accepted by then, which is why
  // the screen still shows the answered prompt when the run ends.
  port.setDsr(false);
  terminal.pushText("1\r");
  terminal.pushKeyAfterDiscard(key(' '));
  EXPECT_EQ(run(), runtime::kDeviceTimeout);
  EXPECT_EQ(lineClock.elapsed(), std::chrono::milliseconds(10010));
  EXPECT_TRUE(matches(process.output,
                      reportPattern("Device timeout") + "\r\nHit any key to return to system\r\n"))
      << process.output;
  EXPECT_EQ(terminal.rowTrimmed(1), "Camera address ? 1");  // never cleared for the help
  EXPECT_FALSE(port.dtr());
}

TEST_F(ConsoleRun, TheEndOfARedirectedInputEndsAtOnceWithoutAStop) {
  terminal.redirectStandardInput("5\rZq");
  EXPECT_EQ(run(), 0);
  // The q is upper-cased and opens the iris. Zoom and iris are both running when the input ends,
  // and only their two starts are on the wire: this way out sends none of the stops that Alt-Q
  // would.
  EXPECT_EQ(wire(), (Bytes{0x05, 0x8A, 0x71, 0x05, 0x90, 0x6B}));
  EXPECT_EQ(terminal.keyPressesAwaited(), 0);
  EXPECT_FALSE(port.isOpen());
}

// What the line does while a key's pass waits from a quiet line, and what the pass then does.
struct QuietWaitCase {
  const char* name;
  bool queuedBefore;                        // bytes wait in the line as the pacing wait begins
  std::chrono::milliseconds receivedAfter;  // bytes come this long into the wait (0: none)
  bool waitsQuietly;                        // the pass waits without a timer
  bool sleeps;                              // the pass sleeps to the interval's end
  // Bytes still in the line once the pass for z is over.
  std::int32_t pendingAfterPass;
};

TEST_F(ConsoleRun, AQuietLineIsWaitedOnWithoutATimerAndWhatComesAfterTheEndWaitsForTheNextKey) {
  using namespace std::chrono_literals;
  // The interval is 50 ms, so 10 ms falls inside it and 150 ms beyond it. At 10 ms the bytes end
  // the quiet wait, the pass sleeps through the rest and then drains them. At 150 ms nothing is
  // left to sleep, and the three bytes stay until the next key.
  const QuietWaitCase cases[] = {
      {"nothing comes", false, 0ms, true, false, 0},
      {"bytes wait as the pass begins", true, 0ms, false, true, 0},
      {"bytes come before the end", false, 10ms, true, true, 0},
      {"bytes come after the end", false, 150ms, true, false, 3},
  };
  terminal.setClockMode(terminal::FakeTerminal::ClockMode::Exact);
  for (const QuietWaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    consoleState = ConsoleState{};
    runtime::resetExitState();
    port.clearSentBytes();
    terminal.pushText("1\r");
    int idle = 0;
    int sleeps = 0;
    int waits = 0;
    int wakes = 0;
    bool actionRan = false;
    terminal.duringQuietWait([&] {
      // The passes for later keys can wait quietly too; the flag lets the bytes arrive only once,
      // in the pass for z.
      if (actionRan || c.receivedAfter == 0ms)
        return;
      actionRan = true;
      terminal.advanceTime(c.receivedAfter);
      port.injectReceived(Bytes{0x06, 0x15, 0x1A});
    });
    terminal.whenKeysRunOut([&] {
      switch (++idle) {
        case 1:
          if (c.queuedBefore)
            port.injectReceived(Bytes{0x06, 0x15, 0x1A});
          // The counters already hold the waits of earlier passes, so only the differences from
          // here on belong to z.
          sleeps = terminal.sleepCount();
          waits = terminal.wakeableWaits();
          wakes = terminal.waitsEndedByWake();
          terminal.pushKey(key('z'));
          break;
        case 2:
          EXPECT_EQ(terminal.wakeableWaits() - waits, c.waitsQuietly ? 1 : 0);
          // Bytes at 10 ms and at 150 ms both end the wait by a wake; the two cases differ only in
          // the sleep and the drain that follow.
          EXPECT_EQ(terminal.waitsEndedByWake() - wakes, c.receivedAfter != 0ms ? 1 : 0);
          EXPECT_EQ(terminal.sleepCount() > sleeps, c.sleeps);
          EXPECT_EQ(line::pendingCount(line::kCameraFileNumber), c.pendingAfterPass);
          terminal.pushKey(key('5'));  // no entry: drains all the same
          break;
        case 3:
          EXPECT_EQ(line::pendingCount(line::kCameraFileNumber), 0);
          terminal.pushKey(extended(kScanAltQ));
          break;
      }
    });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(idle, 3);
    EXPECT_EQ(wire(), (Bytes{0x01, 0x8A, 0x75, 0x01, 0x8C, 0x73}));  // z, and Alt-Q's stop
  }
}

// A key typed while the pass waits from a quiet line ends the wait; the pass then sleeps to the
// end of its interval, so the key is taken no earlier than the pacing allows.
TEST_F(ConsoleRun, AKeyTypedDuringTheQuietWaitIsTakenOnlyAfterTheInterval) {
  terminal.setClockMode(terminal::FakeTerminal::ClockMode::Exact);
  terminal.pushText("1\r");
  float firstStamp = 0;
  int sleeps = 0;
  bool typed = false;
  terminal.duringQuietWait([&] {
    // The pass for z waits quietly as well, and without this guard it would type another z.
    if (typed)
      return;
    typed = true;
    // The z has not been read yet, so keyTime is still the arrival of Right.
    firstStamp = consoleState.keyTime;
    sleeps = terminal.sleepCount();
    terminal.advanceTime(std::chrono::milliseconds(10));
    terminal.pushKey(key('z'));
  });
  int idle = 0;
  terminal.whenKeysRunOut([&] {
    if (++idle == 1) {
      terminal.pushKey(extended(kScanRight));
      return;
    }
    EXPECT_TRUE(typed);
    // By now keyTime is the stamp of z. It was typed 10 ms into the wait, yet its stamp lies at
    // least a full interval after that of Right.
    EXPECT_GE(consoleState.keyTime - firstStamp, kPacingInterval);
    EXPECT_GE(terminal.sleepCount() - sleeps, 1);
    terminal.pushKey(extended(kScanAltQ));
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(wire(), (Bytes{0x01, 0x82, 0x7D, 0x01, 0x8A, 0x75,     // Right, z
                           0x01, 0x83, 0x7C, 0x01, 0x8C, 0x73}));  // Alt-Q
}

// Puts the clock and the sleeps under the test's control, so that one pacing wait can be measured
// alone.
class PacingWait : public ::testing::Test {
 protected:
  terminal::FakeTerminal terminal;
};

TEST_F(PacingWait, EndsAtTheFirstClockStepAtLeastAnIntervalOn) {
  terminal.setTimeOfDay(10, 0, 0, 0);
  const float keyTime = terminal::secondsSinceMidnight();
  waitPacingInterval(keyTime);
  const float waited = terminal::secondsSinceMidnight() - keyTime;
  EXPECT_GE(waited, kPacingInterval);
  EXPECT_LE(waited, 0.12f);  // one or two steps of the PC clock
}

TEST_F(PacingWait, EndsAtOnceWhenTheActionTookTheIntervalAlready) {
  terminal.setTimeOfDay(10, 0, 0, 0);
  const float keyTime = terminal::secondsSinceMidnight();
  // The PC clock steps about every 55 ms, so 60 ms takes in at least one step, and one step is
  // already more than the interval.
  terminal.advanceTime(std::chrono::milliseconds(60));
  const int sleeps = terminal.sleepCount();
  waitPacingInterval(keyTime);
  EXPECT_EQ(terminal.sleepCount(), sleeps);
}

TEST_F(PacingWait, AStampJustBeforeMidnightEndsAtOnceAfterIt) {
  terminal.setClockMode(terminal::FakeTerminal::ClockMode::Exact);
  terminal.setTimeOfDay(23, 59, 59, 99);
  const float keyTime = terminal::secondsSinceMidnight();
  // The clock falls from 86399.99 to 0.01, a difference of nearly minus one day. A wait that only
  // looked for a difference of 0.05 would go on until the next evening.
  terminal.advanceTime(std::chrono::milliseconds(20));  // 00:00:00.01
  const int sleeps = terminal.sleepCount();
  waitPacingInterval(keyTime);
  EXPECT_EQ(terminal.sleepCount(), sleeps);
}

// At 09:06:08.01 two readings 0.05 s apart differ by 0.046875 in single precision: the wait
// goes on to the next hundredth, and sleeps there in one go.
TEST_F(PacingWait, AStepThatRoundsBelowTheIntervalWaitsForTheNextHundredthInOneSleep) {
  terminal.setClockMode(terminal::FakeTerminal::ClockMode::Exact);
  terminal.setTimeOfDay(9, 6, 8, 1);
  const float keyTime = terminal::secondsSinceMidnight();
  const int sleeps = terminal.sleepCount();
  waitPacingInterval(keyTime);
  EXPECT_EQ(terminal.sleepCount() - sleeps, 1);
  // This time is just past 32768 seconds, where a float moves in steps of 1/256. The hundredths
  // .01, .06 and .07 are held as 3/256, 15/256 and 18/256, so .06 gives 12/256, below the
  // interval, and .07 gives 15/256, about 0.0586, which ends the wait.
  EXPECT_EQ(terminal::secondsSinceMidnight(), terminal::secondsOf({9, 6, 8, 7}));
}

TEST_F(PacingWait, SleepsRatherThanRereadingTheClock) {
  terminal.setClockMode(terminal::FakeTerminal::ClockMode::Exact);
  terminal.setTimeOfDay(8, 0, 0, 0);
  waitPacingInterval(terminal::secondsSinceMidnight());
  // The limit rules out a wait cut into many short sleeps.
  EXPECT_LE(terminal.sleepCount(), 2);
}

}  // namespace
}  // namespace viewpost::console
