#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line/first_port_path.h"
#include "terminal/scan_codes.h"
#include "tests/support/program_fixture.h"
#include "tests/support/state_records.h"

namespace viewpost::runtime {
namespace {

using namespace terminal::scan_codes;
using ProgramEnds = ProgramTest;

constexpr std::string_view kHitAnyKey = "\r\nHit any key to return to system\r\n";

using Outcome = terminal::DisplayTaking::Outcome;

// The report is the same whatever the reason; the line on standard error, once the terminal is
// put back, says which it was, and for a window or console too small what to do.
struct RefusedScreen {
  const char* name;
  terminal::DisplayTaking refusal;
  std::string_view note;
};

const RefusedScreen kRefusedScreens[] = {
    {"no controlling terminal",
     {Outcome::NoTerminal},
     "viewpost: Illegal function call: no controlling terminal (started from cron, a service or "
     "setsid?)\n"},
    // Out of file descriptors is told as such, not taken for a missing terminal.
    {"a terminal that cannot be opened",
     {.outcome = Outcome::NoTerminal, .hostError = EMFILE},
     "viewpost: Illegal function call: the terminal cannot be used: too many open files "
     "(EMFILE)\n"},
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
    resetExitState();
    process.output.clear();
    process.errors.clear();
    terminal.refuseScreenMode(c.refusal);
    const int awaitedBefore = terminal.keyPressesAwaited();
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
    terminal.pushKey(key(3));
    terminal.pushText("99\r");  // typed ahead: discarded
    const int awaitedBefore = terminal.keyPressesAwaited();
    bool keyAwaitedOnEmptyQueue = false;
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
  terminal.pushKey(extended(kScanRight));
  terminal.pushKeyAfterDiscard(key(' '));
  EXPECT_EQ(run(), kDeviceTimeout);
  EXPECT_GE(lineClock.elapsed(), std::chrono::milliseconds(1045));
  EXPECT_TRUE(matches(process.output, reportPattern("Device timeout") + std::string(kHitAnyKey)))
      << process.output;
  EXPECT_EQ(process.errors, "viewpost: Device timeout: " + line::firstPortPath() +
                                ": CTS stayed low for 1.045 s before a byte\n");
  EXPECT_EQ(wire(), Bytes{});
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(port.dtr());
  EXPECT_FALSE(port.rts());
}

TEST_F(ProgramEnds, ARedirectedOutputGetsTheReportAndNoKeyIsAskedFor) {
  terminal.redirectStandardOutput();
  terminal.refuseScreenMode();
  EXPECT_EQ(run(), kIllegalFunctionCall);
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
  EXPECT_EQ(process.output, "");
  EXPECT_EQ(terminal.keyPressesAwaited(), 0);
  EXPECT_FALSE(terminal.displayTaken());
  EXPECT_EQ(wire(), Bytes{});
}

TEST_F(ProgramEnds, ARedirectedInputThatRunsOutAtThePromptIsInputPastEndOfFile) {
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
    port.setCts(c.dsrLow);
    terminal.pushText("1\r");
    terminal.pushKey(extended(kScanRight));
    const auto start = lineClock.elapsed();
    bool raised = false;
    lineClock.onAdvance([&](std::chrono::milliseconds elapsed) {
      if (!raised && elapsed - start >= std::chrono::milliseconds(300)) {
        raised = true;
        std::raise(SIGTERM);
      }
    });
    EXPECT_EQ(run(), 128 + SIGTERM);
    lineClock.onAdvance(nullptr);
    EXPECT_LT(lineClock.elapsed() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(process.output, "");
    EXPECT_EQ(wire(), Bytes{});
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.dtr());
    EXPECT_FALSE(port.rts());
  }
}

// Every end that can be brought about here, with the line it leaves on standard error once the
// terminal is put back; "{port}" stands for the path of the first serial port. The ends that are
// no failure leave nothing there.
struct EndOnStandardError {
  const char* name;
  std::function<void(terminal::FakeTerminal&, line::FakeSerialPort&, FakeProcess&)> arrange;
  const char* typed;  // at the prompt
  /// Done once the help screen stands and the line has sent everything; nullptr: nothing.
  std::function<void(line::FakeSerialPort&)> inTheLoop;
  std::vector<terminal::KeyString> keys;  // then typed, one at each wait for a key
  int status;
  std::string line;
};

void PrintTo(const EndOnStandardError& end, std::ostream* out) {
  *out << end.name;
}

const terminal::KeyString kZoomKey = terminal::KeyString::character('z');
const terminal::KeyString kNothingKey = terminal::KeyString::character('5');

void noArrangement(terminal::FakeTerminal&, line::FakeSerialPort&, FakeProcess&) {}

std::function<void(line::FakeSerialPort&)> receive(std::size_t count,
                                                   line::LineConditions conditions) {
  return [=](line::FakeSerialPort& port) { port.injectReceived(Bytes(count, 0x55), conditions); };
}

const EndOnStandardError kEndsOnStandardError[] = {
    {"no device at the port",
     [](terminal::FakeTerminal&, line::FakeSerialPort& port, FakeProcess&) { port.unplug(); },
     "1\r",
     nullptr,
     {},
     kDeviceUnavailable,
     "viewpost: Device unavailable: {port}: no such device (unplugged)\n"},
    {"DSR low at opening",
     [](terminal::FakeTerminal&, line::FakeSerialPort& port, FakeProcess&) { port.setDsr(false); },
     "1\r",
     nullptr,
     {},
     kDeviceTimeout,
     "viewpost: Device timeout: {port}: DSR did not come within 10.010 s of opening\n"},
    {"CTS low before the first byte",
     [](terminal::FakeTerminal&, line::FakeSerialPort& port, FakeProcess&) { port.setCts(false); },
     "1\r",
     nullptr,
     {kZoomKey},
     kDeviceTimeout,
     "viewpost: Device timeout: {port}: CTS stayed low for 1.045 s before a byte\n"},
    {"DSR dropping in the loop",
     noArrangement,
     "1\r",
     [](line::FakeSerialPort& port) { port.setDsr(false); },
     {kZoomKey},
     kDeviceTimeout,
     "viewpost: Device timeout: {port}: DSR stayed low for 1.045 s before a byte\n"},
    {"a break",
     noArrangement,
     "1\r",
     receive(1, line::kBreak),
     {kNothingKey},
     kDeviceIoError,
     "viewpost: Device I/O error: {port}: a break on the line\n"},
    {"a framing error",
     noArrangement,
     "1\r",
     receive(1, line::kFramingError),
     {kNothingKey},
     kDeviceIoError,
     "viewpost: Device I/O error: {port}: a framing error\n"},
    {"an overrun",
     noArrangement,
     "1\r",
     receive(1, line::kOverrun),
     {kNothingKey},
     kDeviceIoError,
     "viewpost: Device I/O error: {port}: an overrun\n"},
    {"an overrun, a framing error and a break",
     noArrangement,
     "1\r",
     receive(1, line::kOverrun | line::kFramingError | line::kBreak),
     {kNothingKey},
     kDeviceIoError,
     "viewpost: Device I/O error: {port}: an overrun, a framing error and a break on the line\n"},
    // A line error that comes with the overflow is told alone, as the report is.
    {"an overflow with a break",
     noArrangement,
     "1\r",
     receive(600, line::kBreak),
     {kNothingKey},
     kDeviceIoError,
     "viewpost: Device I/O error: {port}: a break on the line\n"},
    {"the port unplugged in the loop",
     noArrangement,
     "1\r",
     [](line::FakeSerialPort& port) { port.unplug(); },
     {kZoomKey},
     kDeviceIoError,
     "viewpost: Device I/O error: {port}: the device vanished (unplugged)\n"},
    {"more than the receive queue holds",
     noArrangement,
     "1\r",
     receive(600, line::kNoCondition),
     {kNothingKey},
     kCommunicationBufferOverflow,
     "viewpost: Communication-buffer overflow: {port}: the camera sent more than 512 bytes "
     "between two keys\n"},
    {"a redirected standard output that fails",
     [](terminal::FakeTerminal& terminal, line::FakeSerialPort&, FakeProcess& process) {
       terminal.redirectStandardOutput();
       process.outputFails = true;
     },
     "1\r",
     nullptr,
     {},
     kDeviceIoError,
     "viewpost: Device I/O error: standard output: no space left on device (ENOSPC)\n"},
    {"a redirected standard input that ends at the prompt",
     [](terminal::FakeTerminal& terminal, line::FakeSerialPort&, FakeProcess&) {
       terminal.redirectStandardInput("4");
     },
     "",
     nullptr,
     {},
     kInputPastEndOfFile,
     "viewpost: Input past end of file: standard input ended at the address prompt\n"},
    {"Alt-Q", noArrangement, "1\r", nullptr, {terminal::KeyString::extended(kScanAltQ)}, 0, ""},
    {"Ctrl-C at the prompt", noArrangement, "12\x03", nullptr, {}, 0, ""},
    {"a redirected standard input that ends in the loop",
     [](terminal::FakeTerminal& terminal, line::FakeSerialPort&, FakeProcess&) {
       terminal.redirectStandardInput("1\rz");
     },
     "",
     nullptr,
     {},
     0,
     ""},
    // As the terminal's wait for a key acts on the signal.
    {"SIGTERM in the loop",
     noArrangement,
     "1\r",
     [](line::FakeSerialPort&) { endProgramBySignal(SIGTERM); },
     {},
     128 + SIGTERM,
     ""},
};

/// Waits until the line has handed everything written to the port: the fake terminal's time
/// does not wait for the sending thread.
void settle() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const line::LineStatus status = line::inspectLine(line::kCameraFileNumber);
    if (!status.transmitterBusy && status.transmitQueued == 0)
      return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line never finished sending";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class EndsOnStandardError : public ProgramTest,
                            public testing::WithParamInterface<EndOnStandardError> {};

TEST_P(EndsOnStandardError, WriteTheirOneLineOnceTheTerminalIsBack) {
  const EndOnStandardError& end = GetParam();
  end.arrange(terminal, port, process);
  terminal.pushText(end.typed);
  if (!end.inTheLoop) {
    for (const terminal::KeyString& key : end.keys)
      terminal.pushKey(key);
  }
  terminal.whenKeysRunOut([&, next = std::size_t{0}, done = false]() mutable {
    if (programEnding()) {
      terminal.pushKey(key(' '));  // answers "Hit any key"
      return;
    }
    if (!end.inTheLoop)
      return;
    settle();
    if (!std::exchange(done, true))
      end.inTheLoop(port);
    if (next < end.keys.size())
      terminal.pushKey(end.keys[next++]);
  });
  // Written while the program's screen is still shown, the line would go with it.
  process.whenStandardErrorWritten = [&] {
    EXPECT_FALSE(terminal.displayTaken()) << "the line came before the terminal was put back";
  };
  EXPECT_EQ(run(), end.status);
  std::string expected = end.line;
  if (const std::size_t at = expected.find("{port}"); at != std::string::npos)
    expected.replace(at, 6, line::firstPortPath());
  EXPECT_EQ(process.errors, expected);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndsOnStandardError, testing::ValuesIn(kEndsOnStandardError),
                         [](const testing::TestParamInfo<EndOnStandardError>& info) {
                           // "no device at the port": NoDeviceAtThePort
                           std::string name;
                           bool wordStart = true;
                           for (const char c : std::string_view(info.param.name)) {
                             const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
                             if (letter)
                               name += wordStart ? static_cast<char>(std::toupper(c)) : c;
                             wordStart = !letter;
                           }
                           return name;
                         });

// A fatal end while pan runs. Where the line still carries bytes (the receive queue overflowed,
// a line error on a port that is still there) the operator has no console left to stop the
// camera: the end sends the stop of what runs, before the report, bounded as at a signal. Where
// it cannot (the hand-shake held low past its time-out, the port gone) nothing is tried, so the
// end is not held up either.
TEST_F(ProgramEnds, AFatalEndStopsTheCameraWhereTheLineStillCarries) {
  const Bytes kPanRight = {0x01, 0x82, 0x7D};
  const Bytes kPanStop = {0x01, 0x83, 0x7C};
  struct Case {
    const char* name;
    std::function<void(line::FakeSerialPort&)> fault;
    terminal::KeyString key;  // that meets the fault
    int status;
    bool stopSent;
    /// How long the line waits on its clock from the fault to the end.
    std::chrono::milliseconds lineWaits;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {"an overflow", receive(600, line::kNoCondition), kNothingKey, kCommunicationBufferOverflow,
       true, milliseconds(0)},
      {"a break", receive(1, line::kBreak), kNothingKey, kDeviceIoError, true, milliseconds(0)},
      {"a framing error", receive(1, line::kFramingError), kNothingKey, kDeviceIoError, true,
       milliseconds(0)},
      {"an overrun", receive(1, line::kOverrun), kNothingKey, kDeviceIoError, true,
       milliseconds(0)},
      {"an overflow with a break", receive(600, line::kBreak), kNothingKey, kDeviceIoError, true,
       milliseconds(0)},
      // The stop waits for CTS as at a signal, and is given up after kStopAtEndLimit.
      {"an overflow with CTS low",
       [](line::FakeSerialPort& port) {
         port.setCts(false);
         port.injectReceived(Bytes(600, 0x55));
       },
       kNothingKey, kCommunicationBufferOverflow, false, milliseconds(1000)},
      // Only the write's own time-out: no second wait for the stop.
      {"DSR held low", [](line::FakeSerialPort& port) { port.setDsr(false); }, kZoomKey,
       kDeviceTimeout, false, milliseconds(1045)},
      {"CTS held low", [](line::FakeSerialPort& port) { port.setCts(false); }, kZoomKey,
       kDeviceTimeout, false, milliseconds(1045)},
      {"the port unplugged", [](line::FakeSerialPort& port) { port.unplug(); }, kZoomKey,
       kDeviceIoError, false, milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::consoleState = console::ConsoleState{};
    resetExitState();
    process.output.clear();
    port.clearSentBytes();
    port.plugIn();
    port.setCts(true);
    port.setDsr(true);
    terminal.pushText("1\r");
    terminal.pushKey(extended(kScanRight));
    std::chrono::milliseconds faultAt{};
    terminal.whenKeysRunOut([&, faulted = false]() mutable {
      if (programEnding()) {
        terminal.pushKey(key(' '));  // answers "Hit any key"
        return;
      }
      if (std::exchange(faulted, true))
        return;
      settle();
      c.fault(port);
      faultAt = lineClock.elapsed();
      terminal.pushKey(c.key);
    });
    std::optional<Bytes> wireAtReport;
    process.whenStandardOutputWritten = [&] {
      if (!wireAtReport) {
        settle();
        wireAtReport = wire();
      }
    };
    EXPECT_EQ(run(), c.status);
    process.whenStandardOutputWritten = nullptr;
    Bytes expected = kPanRight;
    if (c.stopSent)
      expected.insert(expected.end(), kPanStop.begin(), kPanStop.end());
    EXPECT_EQ(wire(), expected);
    EXPECT_EQ(wireAtReport, expected) << "the stop comes before the report";
    EXPECT_TRUE(matches(
        process.output,
        reportPattern(errorText(static_cast<ErrorNumber>(c.status))) + std::string(kHitAnyKey)))
        << process.output;
    // Within one step of the line's clock.
    const auto waited = lineClock.elapsed() - faultAt;
    EXPECT_GE(waited, c.lineWaits);
    EXPECT_LT(waited, c.lineWaits + std::chrono::milliseconds(55));
    EXPECT_FALSE(port.dtr());
  }
}

// An end that comes during the termination of a fatal error (a signal at "Hit any key") cuts it
// short: the terminal is still put back and the first end's line still written, once.
TEST_F(ProgramEnds, AnEndDuringTheKeyWaitLeavesTheFirstEndsLineOnce) {
  terminal.refuseScreenMode();
  terminal.whenKeysRunOut([] { endProgramBySignal(SIGTERM); });
  EXPECT_EQ(run(), kIllegalFunctionCall);
  EXPECT_FALSE(terminal.displayTaken());
  EXPECT_EQ(process.errors,
            "viewpost: Illegal function call: no controlling terminal (started from cron, a "
            "service or setsid?)\n");
}

// A failure while the report of another is written: standard output failing under it, or a wait
// inside its write failing again at every try (as ppoll() did under a lowered limit of open
// files). The first end's status and line stay, the report is not written over and over, and
// the display is put back.
TEST_F(ProgramEnds, AFailureWhileAFailureIsReportedLeavesTheFirstEnd) {
  struct Case {
    const char* name;
    std::function<void(terminal::FakeTerminal&, FakeProcess&, int& writes)> arrange;
  };
  const Case cases[] = {
      {"standard output fails under the report",
       [](terminal::FakeTerminal& terminal, FakeProcess& process, int&) {
         terminal.redirectStandardOutput();
         process.outputFails = true;
       }},
      {"every write's wait fails",
       [](terminal::FakeTerminal&, FakeProcess& process, int& writes) {
         process.whenStandardOutputWritten = [&writes] {
           // Bounded, so that a recursion shows as a wrong status rather than a lost stack.
           if (++writes > 20)
             return;
           noteFatalCause({"", "ppoll failed: invalid argument (EINVAL)"});
           raiseFatalError(kInternalError, here());
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetExitState();
    process.output.clear();
    process.errors.clear();
    process.outputFails = false;
    process.whenStandardOutputWritten = nullptr;
    terminal.refuseScreenMode();
    terminal.pushKeyAfterDiscard(key('x'));
    int writes = 0;
    c.arrange(terminal, process, writes);
    EXPECT_EQ(run(), kIllegalFunctionCall);
    EXPECT_LE(writes, 2);
    EXPECT_EQ(process.output, "");
    EXPECT_EQ(process.errors,
              "viewpost: Illegal function call: no controlling terminal (started from cron, a "
              "service or setsid?)\n");
    EXPECT_FALSE(terminal.displayTaken());
    EXPECT_GE(terminal.restoreCount(), 1);
  }
}

TEST_F(ProgramEnds, EveryEndPutsTheDisplayBack) {
  terminal.pushText("1\r");
  terminal.pushKey(extended(kScanAltQ));
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(terminal.displayTaken());
  EXPECT_GE(terminal.restoreCount(), 1);
}

}  // namespace
}  // namespace viewpost::runtime
