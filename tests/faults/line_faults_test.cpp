// Faults of the camera line and of the process, in one process: the whole program against the
// simulated port, a port that is unplugged while the console runs, CTS dropping in the middle of a
// packet, and a signal from outside during the prompt and during the loop. Each case looks at the
// exit status, the report, the terminal afterwards and the modem lines of the port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/signals.h"
#include "terminal/scan_codes.h"
#include "tests/support/program_fixture.h"
#include "tests/support/state_records.h"

namespace viewpost::faults {
namespace {

using namespace terminal::scan_codes;
using runtime::Bytes;
using namespace std::chrono_literals;

constexpr std::string_view kHitAnyKey = "\r\nHit any key to return to system\r\n";

/// Runs the action as the next byte the line sends leaves the port, on the sending thread. The
/// port calls a copy of its callback for each byte, so the count is kept outside the callback.
void onNextByteSent(line::FakeSerialPort& port, std::function<void()> action) {
  auto sent = std::make_shared<std::atomic<int>>(0);
  port.onSent([sent, action = std::move(action)](std::uint8_t) {
    if (++*sent == 1)
      action();
  });
}

class LineFault : public runtime::ProgramTest {
 protected:
  /// The program has ended, closed the line with DTR and RTS low and put the display back.
  void expectLineClosedAndDisplayBack() {
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.dtr());
    EXPECT_FALSE(port.rts());
    EXPECT_FALSE(terminal.displayTaken());
  }

  /// The report of the error, then the key wait that an interactive console gets.
  void expectReportAndKeyWait(runtime::ErrorNumber error) {
    EXPECT_TRUE(
        matches(process.output, reportPattern(runtime::errorText(error)) + std::string(kHitAnyKey)))
        << process.output;
    EXPECT_EQ(terminal.keyPressesAwaited(), 1);
  }

  /// Waits until the line has handed everything written to the port, or lost it with the port.
  /// The fake terminal's time does not wait for the sending thread, so without this the console
  /// could run through all its keys before the first byte leaves.
  static void settle() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const line::LineStatus status = line::inspectLine(line::kCameraFileNumber);
      if (!status.transmitterBusy && status.transmitQueued == 0)
        return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line never finished sending";
      std::this_thread::sleep_for(1ms);
    }
  }

  /// Runs `atIdle` the first time the loop waits for a key, then gives the keys, one per idle
  /// wait; at each, the line has first finished sending.
  void onceIdle(std::function<void()> atIdle, std::vector<terminal::KeyString> keys) {
    terminal.whenKeysRunOut([this, atIdle = std::move(atIdle), keys = std::move(keys),
                             next = std::size_t{0}]() mutable {
      settle();
      if (next == 0)
        atIdle();
      if (next < keys.size())
        terminal.pushKey(keys[next++]);
    });
  }
};

// The port goes away while the console waits for a key. The next operation on the line that can
// fail, a write or a drain, ends the program with "Device I/O error"; the line is still closed
// (nothing more is sent), and the operator is asked for a key as after any failure.
TEST_F(LineFault, AnUnpluggedPortEndsTheNextWriteOrDrainWithDeviceIoError) {
  struct Case {
    const char* name;
    std::function<void(line::FakeSerialPort&)> atIdle;
    std::vector<terminal::KeyString> keys;
    Bytes wire;
  };
  const Case cases[] = {
      {"the next write",
       [](line::FakeSerialPort& p) { p.unplug(); },
       {key('z')},
       Bytes{0x01, 0x82, 0x7D}},
      {"the next drain",
       [](line::FakeSerialPort& p) {
         p.injectReceived(Bytes{0x06, 0x06});
         p.unplug();
       },
       {key('5')},  // sends nothing, still drains
       Bytes{0x01, 0x82, 0x7D}},
      // Unplugged while the packet goes out: the rest of it is lost with the port, and at the
      // latest the next key's write fails.
      {"in the middle of a packet",
       [](line::FakeSerialPort& p) { onNextByteSent(p, [&p] { p.unplug(); }); },
       {key('z'), key('x'), key('a')},
       Bytes{0x01, 0x82, 0x7D, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::consoleState = console::ConsoleState{};
    runtime::resetExitState();
    process.output.clear();
    port.plugIn();
    port.onSent(nullptr);
    port.clearSentBytes();
    terminal.pushText("1\r");
    terminal.pushKey(extended(kScanRight));
    onceIdle([&] { c.atIdle(port); }, c.keys);
    terminal.pushKeyAfterDiscard(key(' '));
    const int awaitedBefore = terminal.keyPressesAwaited();
    EXPECT_EQ(run(), runtime::kDeviceIoError);
    EXPECT_EQ(wire(), c.wire);
    EXPECT_TRUE(
        matches(process.output, reportPattern("Device I/O error") + std::string(kHitAnyKey)))
        << process.output;
    EXPECT_EQ(terminal.keyPressesAwaited() - awaitedBefore, 1);
    expectLineClosedAndDisplayBack();
  }
  port.onSent(nullptr);
}

// CTS drops as the first byte of a packet leaves. Whether the console is still writing the rest
// (and waits for CTS before each byte) or has already queued it (and the sender holds it), the
// rest goes out only once CTS is high again, each byte once and in order.
TEST_F(LineFault, CtsDroppingInAPacketHoldsTheRestUntilItRises) {
  // Racing the sender: on some runs the console sees CTS low before the second byte, on others
  // the bytes are in the queue by then. The outcome must be the same.
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE(attempt);
    console::consoleState = console::ConsoleState{};
    runtime::resetExitState();
    port.clearSentBytes();
    port.setCts(true);
    std::mutex mutex;
    std::chrono::steady_clock::time_point raisedAt{};
    const auto start = lineClock.elapsed();
    onNextByteSent(port, [this] { port.setCts(false); });
    // The line waits on its own clock only while CTS is low: raise it half a time-out in.
    lineClock.onAdvance([&](std::chrono::milliseconds elapsed) {
      std::lock_guard guard(mutex);
      if (raisedAt == std::chrono::steady_clock::time_point{} && elapsed - start >= 500ms) {
        raisedAt = std::chrono::steady_clock::now();
        port.setCts(true);
      }
    });
    terminal.pushText("1\r");
    terminal.pushKey(extended(kScanRight));  // CTS drops in this packet
    terminal.pushKey(key('z'));              // waits for CTS, if the first packet did not
    terminal.pushKey(extended(kScanAltQ));   // pan stop, zoom stop, close: drains what is held
    EXPECT_EQ(run(), 0);
    lineClock.onAdvance(nullptr);
    port.onSent(nullptr);
    const auto sent = port.sentRecords();
    Bytes bytes;
    for (const auto& record : sent)
      bytes.push_back(record.value);
    EXPECT_EQ(bytes, (Bytes{0x01, 0x82, 0x7D, 0x01, 0x8A, 0x75,     // Right, z
                            0x01, 0x83, 0x7C, 0x01, 0x8C, 0x73}));  // Alt-Q
    std::lock_guard guard(mutex);
    ASSERT_NE(raisedAt, std::chrono::steady_clock::time_point{}) << "CTS was never waited for";
    for (std::size_t i = 1; i < sent.size(); ++i)
      EXPECT_GE(sent[i].time, raisedAt) << "byte " << i << " went out while CTS was low";
    expectLineClosedAndDisplayBack();
    if (HasFailure())
      break;
  }
}

// CTS drops as the first byte leaves and stays low: the write that needs it fails after the
// time-out with "Device timeout". Only the byte before the drop was sent; what was queued behind
// it is dropped when the line closes.
TEST_F(LineFault, CtsDroppingInAPacketForGoodFailsTheWriteAfterItsTimeOut) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE(attempt);
    console::consoleState = console::ConsoleState{};
    runtime::resetExitState();
    process.output.clear();
    port.clearSentBytes();
    port.setCts(true);
    onNextByteSent(port, [this] { port.setCts(false); });
    const auto before = lineClock.elapsed();
    terminal.pushText("1\r");
    terminal.pushKey(extended(kScanRight));
    // Keys until a write fails: if the sender is slow to take the first byte, whole packets may
    // be queued before CTS drops, and a later write is the one that waits.
    int idle = 0;
    terminal.whenKeysRunOut([&] {
      if (++idle < 1000)
        terminal.pushKey(key('z'));
    });
    terminal.pushKeyAfterDiscard(key(' '));
    const int awaitedBefore = terminal.keyPressesAwaited();
    EXPECT_EQ(run(), runtime::kDeviceTimeout);
    port.onSent(nullptr);
    EXPECT_EQ(wire(), (Bytes{0x01}));
    EXPECT_GE(lineClock.elapsed() - before, 1045ms);
    EXPECT_TRUE(matches(process.output, reportPattern("Device timeout") + std::string(kHitAnyKey)))
        << process.output;
    EXPECT_EQ(terminal.keyPressesAwaited() - awaitedBefore, 1);
    expectLineClosedAndDisplayBack();
    if (HasFailure())
      break;
  }
}

// The same drop, made to come after the console has queued the whole packet: the sender holds
// the queue; CTS comes back while the console waits for the next key and the rest goes out then.
TEST_F(LineFault, APacketHeldInTheQueueGoesOutWhenCtsRises) {
  std::mutex mutex;
  std::condition_variable changed;
  bool passEnded = false;
  bool ctsDropped = false;
  onNextByteSent(port, [&] {
    std::unique_lock lock(mutex);
    // Bounded, so that a console that never gets to its next wait fails the test instead.
    changed.wait_for(lock, 10s, [&] { return passEnded; });
    port.setCts(false);
    ctsDropped = true;
    changed.notify_all();
  });
  terminal.pushText("1\r");
  terminal.pushKey(extended(kScanRight));
  int idle = 0;
  terminal.whenKeysRunOut([&] {
    if (++idle == 1) {
      std::unique_lock lock(mutex);
      passEnded = true;
      changed.notify_all();
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ctsDropped; }));
      const line::LineStatus status = line::inspectLine(line::kCameraFileNumber);
      EXPECT_TRUE(status.transmitHeld);
      EXPECT_EQ(status.transmitQueued, 2u);
      EXPECT_EQ(port.sentBytes(), (Bytes{0x01}));
      port.setCts(true);
      EXPECT_TRUE(port.waitForSentBytes(3, 10s));
      terminal.pushKey(extended(kScanAltQ));
    }
  });
  EXPECT_EQ(run(), 0);
  port.onSent(nullptr);
  EXPECT_EQ(wire(), (Bytes{0x01, 0x82, 0x7D, 0x01, 0x83, 0x7C}));
  expectLineClosedAndDisplayBack();
}

// A signal from outside, at the two places where the console waits for the operator. The host's
// wait wakes on the signal pipe and services the signals; here the test does what that wait does.
// In the loop pan runs, and the operator is gone: the end sends its stop before the line closes.
// With CTS low the stop cannot go: it is given up within a second, without a report.
TEST_F(LineFault, ASignalDuringThePromptOrTheLoopClosesTheLineAndEndsWithItsStatus) {
  struct Case {
    const char* name;
    int signal;
    bool inLoop;
    bool ctsLow;  // when the signal comes
    Bytes wire;
  };
  const Bytes panRight = {0x01, 0x82, 0x7D};
  const Bytes panRightThenStop = {0x01, 0x82, 0x7D, 0x01, 0x83, 0x7C};
  const Case cases[] = {
      {"SIGHUP at the prompt", SIGHUP, false, false, {}},
      {"SIGHUP in the loop", SIGHUP, true, false, panRightThenStop},
      {"SIGTERM at the prompt", SIGTERM, false, false, {}},
      {"SIGTERM in the loop", SIGTERM, true, false, panRightThenStop},
      {"SIGUSR1 in the loop", SIGUSR1, true, false, panRightThenStop},
      {"SIGTERM in the loop with CTS low", SIGTERM, true, true, panRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::consoleState = console::ConsoleState{};
    runtime::resetExitState();
    process.output.clear();
    port.clearSentBytes();
    port.setCts(true);
    const int awaitedBefore = terminal.keyPressesAwaited();
    bool dtrWhileRunning = false;
    std::chrono::milliseconds signalledAt{};
    if (c.inLoop) {
      terminal.pushText("1\r");
      terminal.pushKey(extended(kScanRight));  // pan runs when the signal comes
    } else {
      terminal.pushText("12");
    }
    terminal.whenKeysRunOut([&] {
      EXPECT_EQ(terminal.rowTrimmed(1), c.inLoop ? "Keys are:-" : "Camera address ? 12");
      if (c.inLoop)
        settle();
      dtrWhileRunning = port.dtr() && port.rts();
      if (c.ctsLow)
        port.setCts(false);
      signalledAt = lineClock.elapsed();
      std::raise(c.signal);
      runtime::serviceSignals();
      ADD_FAILURE() << "the signal did not end the program";
    });
    EXPECT_EQ(run(), 128 + c.signal);
    EXPECT_EQ(dtrWhileRunning, c.inLoop);
    EXPECT_EQ(process.output, "");  // no report, and no key is asked for
    EXPECT_EQ(terminal.keyPressesAwaited(), awaitedBefore);
    EXPECT_EQ(wire(), c.wire);
    // The stop and the close together: the second the stop may take, the close's pause.
    EXPECT_LE(lineClock.elapsed() - signalledAt, 1100ms);
    expectLineClosedAndDisplayBack();
  }
  port.setCts(true);
}

}  // namespace
}  // namespace viewpost::faults
