#include "line/camera_line.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <semaphore>
#include <thread>
#include <vector>

#include "line/first_port_path.h"
#include "tests/doubles/fake_line_clock.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/support/line_test_support.h"
#include "tests/support/state_records.h"
#include "tests/support/test_hosts.h"

namespace viewpost::line {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using runtime::ErrorNumber;

constexpr std::string_view kSpec = "COM1:4800,N,8,1";
constexpr std::int16_t kFile = kCameraFileNumber;

Bytes numbered(std::size_t count, std::size_t modulus = 256) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(i % modulus);
  return bytes;
}

std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The line on a simulated port, under a fake clock: the long time-outs take no time, and the
// report of a fatal error notes the fake time at which it came.
class SimulatedLineTest : public ::testing::Test {
 protected:
  void SetUp() override { useFakeSerialPort(&port); }

  void TearDown() override {
    port.onSent(nullptr);
    gate.leave.release();  // a test that failed inside the gate must not leave the sender there
    closeAllFiles();
    useFakeSerialPort(nullptr);
  }

  void open() { openLine(kSpec, kFile); }
  void write(const Bytes& bytes) { writeBytes(kFile, bytes); }

  /// What went onto the wire; closing drains the line first.
  Bytes wire() {
    closeLine(kFile);
    return port.sentBytes();
  }

  /// Keeps the sending thread inside the first byte sent until gate.leave is released, so that
  /// the test can change the inputs while the rest of a write is still queued.
  void holdFirstByteSent() {
    gate.first = true;
    port.onSent([this](std::uint8_t) {
      if (gate.first.exchange(false)) {
        gate.entered.release();
        gate.leave.acquire();
      }
    });
  }

  /// Waits until the transmitter is in the state; false when it is not there within 2 s.
  bool awaitTransmitter(TransmitterState state) {
    return awaitLine([state](const LineStatus& line) { return line.transmitter == state; }, 2s);
  }

  struct Gate {
    std::atomic<bool> first{false};
    std::counting_semaphore<8> entered{0};
    std::counting_semaphore<8> leave{0};
  };

  FakeLineClock clock;
  ReportingProcess process{clock};
  Gate gate;
  FakeSerialPort port;
};

// Writing

TEST_F(SimulatedLineTest, BytesLeaveExactlyAsWrittenWithNothingAdded) {
  const Bytes kWrites[] = {
      {13, 10, 9, 8, 26, 0, 255},
      {0x63, 0x90, 0x0D},  // a packet whose checksum is a carriage return
      {0x0A, 0x81, 0x75},  // one whose address is a line feed
      {0x63, 0x83, 0x1A},  // one whose checksum is Ctrl-Z
      {},
  };
  for (const Bytes& bytes : kWrites) {
    open();
    write(bytes);
    EXPECT_EQ(wire(), bytes);
    port.clearSentBytes();
  }
}

TEST_F(SimulatedLineTest, ThousandsOfBytesWithoutALineBreak) {
  Bytes bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  open();
  write(bytes);  // ten times the transmit queue: the write waits for room
  EXPECT_EQ(wire(), bytes);
}

TEST_F(SimulatedLineTest, DtrAndRtsAreRaisedExactlyWhileOpen) {
  EXPECT_FALSE(port.dtr() || port.rts());
  open();
  EXPECT_TRUE(port.dtr() && port.rts());
  closeLine(kFile);
  EXPECT_FALSE(port.dtr() || port.rts());
}

struct LowInputCase {
  const char* name;
  void (FakeSerialPort::*set)(bool);
  ErrorNumber error;
};

// A watcher that waits for the next change misses one that comes just before its wait begins, so
// the line looks at the inputs itself before each byte and at each step of a wait: a drop it was
// not told of holds the next write as a reported one does, instead of sending what the camera
// held back.
TEST_F(SimulatedLineTest, ALowTestedInputFailsTheNextByteAfter19Steps) {
  const LowInputCase kCases[] = {
      {"CTS", &FakeSerialPort::setCts, runtime::kDeviceTimeout},
      {"DSR", &FakeSerialPort::setDsr, runtime::kDeviceTimeout},
      {"CD is never tested", &FakeSerialPort::setCd, 0},
      {"CTS, the line not told", &FakeSerialPort::setCtsUnreported, runtime::kDeviceTimeout},
  };
  for (const LowInputCase& c : kCases) {
    SCOPED_TRACE(c.name);
    process.output.clear();
    open();
    write({1, 2});
    ASSERT_TRUE(port.waitForSentBytes(2, 2s));
    (port.*c.set)(false);
    const auto before = clock.elapsed();
    const int waitsBefore = clock.waits();
    EXPECT_EQ(fatalErrorOf([&] { write({3}); }), c.error);
    if (c.error != 0) {
      EXPECT_EQ(*process.reportedAt - before, 1045ms);
      EXPECT_EQ(process.waitsAtReport - waitsBefore, 19);  // a sleep to each clock step, no spin
      EXPECT_TRUE(process.output.starts_with("\r\nDevice timeout in module VIEWPOST at address "));
      EXPECT_EQ(port.sentBytes(), (Bytes{1, 2}));  // the bytes before were already handed over
    } else {
      EXPECT_EQ(wire(), (Bytes{1, 2, 3}));
    }
    EXPECT_FALSE(inspectLine(kFile).open);
    (port.*c.set)(true);
    port.clearSentBytes();
  }
}

TEST_F(SimulatedLineTest, CtsLowAtOpeningFailsOnlyTheFirstByte) {
  port.setCts(false);
  open();  // CTS is not tested at opening
  EXPECT_EQ(clock.elapsed(), 0ms);
  EXPECT_EQ(fatalErrorOf([&] { write({1, 2, 3}); }), runtime::kDeviceTimeout);
  EXPECT_EQ(process.reportedAt, 1045ms);
  EXPECT_TRUE(port.sentBytes().empty());
}

// A rise ends the wait at the next step, also one the line was not told of (see above): no false
// "Device timeout".
TEST_F(SimulatedLineTest, AnInputThatRisesInTimeEndsTheWait) {
  const LowInputCase kCases[] = {
      {"CTS", &FakeSerialPort::setCts, 0},
      {"CTS, the line not told", &FakeSerialPort::setCtsUnreported, 0},
  };
  for (const LowInputCase& c : kCases) {
    SCOPED_TRACE(c.name);
    open();
    port.setCts(false);
    const auto start = clock.elapsed();
    clock.onAdvance([&](std::chrono::milliseconds elapsed) {
      if (elapsed - start >= 500ms)
        (port.*c.set)(true);
    });
    write({7});
    clock.onAdvance(nullptr);
    EXPECT_EQ(clock.elapsed() - start, 550ms);  // the tenth step after the first look
    EXPECT_EQ(wire(), Bytes{7});
    port.setCts(true);
    port.clearSentBytes();
  }
}

// The hold: sending pauses while a tested input is low and resumes when it rises.
TEST_F(SimulatedLineTest, ALowInputHoldsQueuedBytesUntilItRises) {
  const LowInputCase kCases[] = {
      {"CTS", &FakeSerialPort::setCts, 1},
      {"DSR", &FakeSerialPort::setDsr, 1},
      {"CD is never tested", &FakeSerialPort::setCd, 0},
  };
  const Bytes bytes = {1, 2, 3, 4, 5, 6};
  for (const LowInputCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool holds = c.error != 0;
    holdFirstByteSent();
    open();
    write(bytes);
    gate.entered.acquire();  // byte 1 is going out, 2 to 6 are queued
    (port.*c.set)(false);
    gate.leave.release();
    if (holds) {
      const LineStatus held = inspectLine(kFile);
      EXPECT_TRUE(held.transmitHeld);
      EXPECT_TRUE(held.transmitterBusy);
      EXPECT_EQ(held.transmitQueued, 5u);
      EXPECT_EQ(port.sentBytes(), Bytes{1});
      (port.*c.set)(true);
    }
    ASSERT_TRUE(port.waitForSentBytes(bytes.size(), 2s));
    EXPECT_FALSE(inspectLine(kFile).transmitHeld);
    (port.*c.set)(true);
    EXPECT_EQ(wire(), bytes);
    port.clearSentBytes();
  }
}

// A drop the line was not told of while bytes are queued behind one going out: the sender looks
// before the next byte, holds the rest, and goes on once CTS rises (a rise it is told of: while
// sending is held and nothing is written, nothing looks).
TEST_F(SimulatedLineTest, ADropOfCtsTheLineWasNotToldOfHoldsTheQueueAtTheNextByte) {
  const Bytes bytes = {1, 2, 3, 4, 5, 6};
  holdFirstByteSent();
  open();
  write(bytes);
  gate.entered.acquire();  // byte 1 is going out, 2 to 6 are queued
  port.setCtsUnreported(false);
  gate.leave.release();
  awaitLine([](const LineStatus& line) { return line.transmitHeld; }, 2s);
  const LineStatus held = inspectLine(kFile);
  EXPECT_TRUE(held.transmitHeld);
  EXPECT_EQ(held.transmitQueued, 5u);
  EXPECT_EQ(port.sentBytes(), Bytes{1});
  port.setCts(true);
  ASSERT_TRUE(port.waitForSentBytes(bytes.size(), 2s));
  EXPECT_EQ(wire(), bytes);
}

// The states a packet takes the transmitter through when the camera holds it back halfway. The
// simulated port takes no byte from the writing thread: the sending thread gives it each one.
TEST_F(SimulatedLineTest, APacketHeldHalfwayTakesTheTransmitterThroughItsStates) {
  holdFirstByteSent();
  open();
  EXPECT_EQ(inspectLine(kFile).transmitter, TransmitterState::Idle);
  write({1, 2, 3});
  gate.entered.acquire();
  LineStatus status = inspectLine(kFile);
  EXPECT_EQ(status.transmitter, TransmitterState::Sending);
  EXPECT_EQ(status.transmitQueued, 2u);
  port.setCts(false);
  EXPECT_EQ(inspectLine(kFile).transmitter, TransmitterState::Sending);  // the byte goes on out
  gate.leave.release();
  ASSERT_TRUE(awaitTransmitter(TransmitterState::Held));
  status = inspectLine(kFile);
  EXPECT_TRUE(status.transmitterBusy);
  EXPECT_EQ(status.transmitQueued, 2u);
  EXPECT_EQ(port.sentBytes(), Bytes{1});
  port.setCts(true);
  ASSERT_TRUE(port.waitForSentBytes(3, 2s));
  ASSERT_TRUE(awaitTransmitter(TransmitterState::Idle));
  EXPECT_FALSE(inspectLine(kFile).transmitterBusy);
  EXPECT_EQ(port.sentBytes(), (Bytes{1, 2, 3}));
}

TEST_F(SimulatedLineTest, SendingTakesOneByteTimeAndTheWriteDoesNotWaitForIt) {
  port.setByteTiming(FakeSerialPort::ByteTiming::BaudRate);
  const Bytes bytes = numbered(50);
  open();
  write(bytes);
  EXPECT_LT(port.sentBytes().size(), bytes.size());  // 104 ms of sending still to come
  ASSERT_TRUE(port.waitForSentBytes(bytes.size(), 5s));
  const std::vector<FakeSerialPort::SentByte> sent = port.sentRecords();
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_GE(sent[i].time - sent[i - 1].time, 2083us) << i;
  EXPECT_EQ(wire(), bytes);
}

// The sending thread's waits of one byte time end on time: with the host's default timer slack
// each byte would start up to 50 us late, some 2.5% of the rate at 4800 baud.
TEST_F(SimulatedLineTest, TheSendingThreadWaitsWithoutTimerSlack) {
  std::atomic<long> slack{-1};
  std::binary_semaphore looked{0};
  port.onSent([&](std::uint8_t) {
    slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    looked.release();
  });
  open();
  write({1});
  ASSERT_TRUE(looked.try_acquire_for(5s));
  EXPECT_EQ(slack, 1);
}

// Finishing what is on its way out, before the process stops

// On a paced port the write returns with most of the packet still queued (the sending thread sends
// it one byte time apart); a stop then would send the first byte now and the rest after it.
// Real time, as the sending thread's.
class PacedLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.setByteTiming(FakeSerialPort::ByteTiming::BaudRate);
    useFakeSerialPort(&port);
  }
  void TearDown() override {
    closeAllFiles();
    useFakeSerialPort(nullptr);
  }

  runtime::FakeProcess process;
  FakeSerialPort port;
};

TEST_F(PacedLineTest, FinishingSendsEveryByteWrittenBeforeItReturns) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"a key's packet", {0x01, 0x8A, 0x75}},
      {"Space's five stops", numbered(15)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    openLine(kSpec, kFile);
    writeBytes(kFile, c.bytes);
    EXPECT_TRUE(finishSending(kFile, 5s));  // a bound no loaded machine reaches
    EXPECT_EQ(port.sentBytes(), c.bytes);
    const LineStatus status = inspectLine(kFile);
    EXPECT_EQ(status.transmitter, TransmitterState::Idle);
    EXPECT_EQ(status.transmitQueued, 0u);
    closeLine(kFile);
    port.clearSentBytes();
  }
}

// A hand-shake that holds the packet holds the stop only as long as the bound; the rest goes on
// once the input rises, after the stop.
TEST_F(SimulatedLineTest, FinishingAHeldPacketEndsAtTheBoundAndTheRestGoesOnLater) {
  holdFirstByteSent();
  open();
  write({1, 2, 3});
  gate.entered.acquire();
  port.setCts(false);
  gate.leave.release();
  ASSERT_TRUE(awaitTransmitter(TransmitterState::Held));
  const auto before = clock.elapsed();
  EXPECT_FALSE(finishSending(kFile, 100ms));
  EXPECT_EQ(clock.elapsed() - before, 100ms);
  EXPECT_EQ(port.sentBytes(), Bytes{1});
  EXPECT_EQ(inspectLine(kFile).transmitQueued, 2u);
  port.setCts(true);
  ASSERT_TRUE(port.waitForSentBytes(3, 2s));
  EXPECT_EQ(wire(), (Bytes{1, 2, 3}));
}

// Where no byte can still go, finishing takes no time.
TEST_F(SimulatedLineTest, FinishingWithNothingLeftToSendReturnsAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case kCases[] = {
      {"nothing open", [] {}},
      {"an idle line", [this] { open(); }},
      {"held with nothing queued",
       [this] {
         holdFirstByteSent();
         open();
         write({1});
         gate.entered.acquire();
         port.setCts(false);
         gate.leave.release();
         ASSERT_TRUE(awaitTransmitter(TransmitterState::Held));
       }},
      {"the device gone with bytes queued",
       [this] {
         holdFirstByteSent();
         open();
         write({1, 2, 3});
         gate.entered.acquire();
         port.unplug();
         gate.leave.release();
         ASSERT_TRUE(awaitTransmitter(TransmitterState::Lost));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = clock.elapsed();
    EXPECT_TRUE(finishSending(kFile, 100ms));
    EXPECT_EQ(clock.elapsed(), before);
    port.setCts(true);
    closeAllFiles();
    port.plugIn();
    port.onSent(nullptr);
    port.clearSentBytes();
  }
}

// Opening

TEST_F(SimulatedLineTest, DsrLowAtOpeningFailsAfter182StepsAndLeavesNothingOpen) {
  port.setDsr(false);
  int looks = 0;
  bool raisedThroughout = true;
  clock.onAdvance([&](std::chrono::milliseconds) {
    ++looks;
    raisedThroughout = raisedThroughout && port.dtr() && port.rts();
  });
  EXPECT_EQ(fatalErrorOf([&] { open(); }), runtime::kDeviceTimeout);
  clock.onAdvance(nullptr);
  EXPECT_EQ(process.reportedAt, 10010ms);
  EXPECT_EQ(looks, 182);
  EXPECT_TRUE(raisedThroughout);
  EXPECT_FALSE(port.dtr() || port.rts());
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(inspectLine(kFile).open);
  port.setDsr(true);
  open();  // nothing was left open
  EXPECT_TRUE(inspectLine(kFile).open);
}

TEST_F(SimulatedLineTest, DsrRisingDuringTheOpeningWaitOpens) {
  port.setDsr(false);
  clock.onAdvance([this](std::chrono::milliseconds elapsed) {
    if (elapsed >= 5000ms)
      port.setDsr(true);
  });
  open();
  EXPECT_EQ(clock.elapsed(), 5005ms);
  EXPECT_TRUE(inspectLine(kFile).open);
}

TEST_F(SimulatedLineTest, AMissingPortGives68AtOnce) {
  struct Case {
    const char* name;
    std::string_view spec;
    bool simulated;
  };
  const Case kCases[] = {
      {"a second port", "COM2:4800,N,8,1", true},
      {"no serial port", "LPT1:4800,N,8,1", true},
      {"no port name at all", "4800,N,8,1", true},
      {"the host has no first port", kSpec, false},
  };
  setFirstPortPath((std::filesystem::temp_directory_path() / "viewpost-no-such-port").string());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    useFakeSerialPort(c.simulated ? &port : nullptr);
    EXPECT_EQ(fatalErrorOf([&] { openLine(c.spec, kFile); }), runtime::kDeviceUnavailable);
    EXPECT_EQ(clock.waits(), 0);
    EXPECT_FALSE(inspectLine(kFile).open);
  }
  setFirstPortPath("");
}

TEST_F(SimulatedLineTest, MisuseIsAnIllegalFunctionCall) {
  struct Case {
    const char* name;
    std::function<void()> action;
  };
  const Case kCases[] = {
      {"file number 0", [] { openLine(kSpec, 0); }},
      {"file number 256", [] { openLine(kSpec, 256); }},
      {"bad fields", [] { openLine("COM1:4800,N,9,1", kFile); }},
      {"writing to a closed number", [] { writeBytes(kFile, Bytes{1}); }},
      {"reading from a closed number", [] { readBytes(kFile, 1); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fatalErrorOf(c.action), runtime::kIllegalFunctionCall);
  }
  open();
  EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, -1); }), runtime::kIllegalFunctionCall);
}

TEST_F(SimulatedLineTest, TheOnePortOpensOnce) {
  open();
  EXPECT_EQ(fatalErrorOf([] { openLine(kSpec, 2); }), runtime::kDeviceUnavailable);
}

// Receiving and reading

TEST_F(SimulatedLineTest, AByteThatCameBeforeOpeningIsNeverDelivered) {
  port.injectReceived(Bytes{1, 2, 3});
  open();
  EXPECT_EQ(lineAtEnd(kFile), kTrue);
  port.injectReceived(Bytes{4});
  closeLine(kFile);  // unread bytes are lost with the queue
  open();
  EXPECT_EQ(lineAtEnd(kFile), kTrue);
  port.injectReceived(Bytes{5});
  EXPECT_EQ(readBytes(kFile, 1), "\5");
}

TEST_F(SimulatedLineTest, ReceivedBytesAreDeliveredUnchangedCtrlZIncluded) {
  open();
  const Bytes bytes = {26, 'a', 26, 13, 10, 0, 255};
  port.injectReceived(bytes);
  const std::int32_t count = pendingCount(kFile);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(readBytes(kFile, static_cast<std::int16_t>(count)), textOf(bytes));
  EXPECT_EQ(lineAtEnd(kFile), kTrue);
}

TEST_F(SimulatedLineTest, SixHundredUnreadBytesKeepTheFirst512ThenOverflow) {
  open();
  const Bytes arriving = numbered(600, 251);
  port.injectReceived(arriving);
  EXPECT_EQ(pendingCount(kFile), 512);
  EXPECT_EQ(lineAtEnd(kFile), kFalse);
  const LineStatus status = inspectLine(kFile);
  EXPECT_EQ(status.received, Bytes(arriving.begin(), arriving.begin() + 512));
  EXPECT_TRUE(status.overflowed);
  std::string read = "nothing";
  EXPECT_EQ(fatalErrorOf([&] { read = readBytes(kFile, 1); }),
            runtime::kCommunicationBufferOverflow);
  EXPECT_EQ(read, "nothing");
  EXPECT_TRUE(process.output.starts_with("\r\nCommunication-buffer overflow in module"));
}

TEST_F(SimulatedLineTest, ALineErrorWinsOverAnOverflow) {
  struct Case {
    const char* name;
    LineConditions condition;
    bool overflow;
    ErrorNumber error;
  };
  const Case kCases[] = {
      {"overrun", kOverrun, false, runtime::kDeviceIoError},
      {"framing error", kFramingError, false, runtime::kDeviceIoError},
      {"break", kBreak, false, runtime::kDeviceIoError},
      {"overflow", kNoCondition, true, runtime::kCommunicationBufferOverflow},
      {"overrun and overflow", kOverrun, true, runtime::kDeviceIoError},
      {"framing error and overflow", kFramingError, true, runtime::kDeviceIoError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    open();
    if (c.overflow)
      port.injectReceived(numbered(512));
    port.injectReceived(Bytes{'x', 'y'}, c.condition);
    EXPECT_EQ(pendingCount(kFile), c.overflow ? 512 : 2);  // counting never reports
    EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, 1); }), c.error);
    EXPECT_FALSE(inspectLine(kFile).open);  // the error ended the program, which closed the line
  }
}

TEST_F(SimulatedLineTest, ReadingNoBytesNeverLooksAtTheLine) {
  EXPECT_EQ(readBytes(7, 0), "");  // not even at the file number
  open();
  port.injectReceived(Bytes{1}, kFramingError);
  EXPECT_EQ(readBytes(kFile, 0), "");
  EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, 1); }), runtime::kDeviceIoError);
}

TEST_F(SimulatedLineTest, AtEndExactlyWhenNothingWaits) {
  EXPECT_EQ(lineAtEnd(kFile), kTrue);  // nothing open
  EXPECT_EQ(pendingCount(kFile), 0);
  open();
  struct Step {
    std::size_t arriving;
    std::int16_t read;
  };
  const Step kSteps[] = {{0, 0}, {1, 0}, {0, 1}, {3, 2}, {0, 1}, {512, 0}, {0, 511}, {0, 1}};
  for (const Step& step : kSteps) {
    port.injectReceived(numbered(step.arriving));
    readBytes(kFile, step.read);
    EXPECT_EQ(lineAtEnd(kFile), pendingCount(kFile) == 0 ? kTrue : kFalse);
  }
  EXPECT_EQ(pendingCount(kFile), 0);
}

std::atomic<int> activityWakes{0};

void countActivityWake() {
  ++activityWakes;
}

// The wake-up for the line's activity is arranged only on a quiet line, is called once for the
// first thing a read would find (a byte, a condition alone, the device's going) and not for a
// change of the inputs, and not at all once taken back.
TEST_F(SimulatedLineTest, TheWakeForActivityComesOnceForWhatAReadWouldFind) {
  EXPECT_FALSE(wakeOnActivity(kFile, countActivityWake));  // nothing open
  struct Case {
    const char* name;
    std::function<void(FakeSerialPort&)> activity;
    int wakes;
  };
  const Case cases[] = {
      {"a byte", [](FakeSerialPort& p) { p.injectReceived(Bytes{6}); }, 1},
      {"bytes twice",
       [](FakeSerialPort& p) {
         p.injectReceived(Bytes{6});
         p.injectReceived(Bytes{7});
       },
       1},
      {"a break alone", [](FakeSerialPort& p) { p.injectReceived(Bytes{}, kBreak); }, 1},
      {"the device gone", [](FakeSerialPort& p) { p.unplug(); }, 1},
      {"CTS and DSR changing",
       [](FakeSerialPort& p) {
         p.setCts(false);
         p.setCts(true);
         p.setDsr(false);
         p.setDsr(true);
       },
       0},
      {"nothing", [](FakeSerialPort&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.plugIn();
    open();
    activityWakes = 0;
    ASSERT_TRUE(wakeOnActivity(kFile, countActivityWake));
    c.activity(port);
    EXPECT_EQ(activityWakes, c.wakes);
    stopWakingOnActivity(kFile);
    // Whatever the activity left, the line is not quiet, or it is and the wake is taken back.
    const bool quiet = wakeOnActivity(kFile, countActivityWake);
    EXPECT_EQ(quiet, c.wakes == 0);
    stopWakingOnActivity(kFile);
    port.injectReceived(Bytes{8});
    EXPECT_EQ(activityWakes, c.wakes);
    closeLine(kFile);
  }
}

TEST_F(SimulatedLineTest, ALineWithSomethingForAReadIsNotQuiet) {
  open();
  port.injectReceived(Bytes{1, 2});
  EXPECT_FALSE(wakeOnActivity(kFile, countActivityWake));
  readBytes(kFile, 2);
  EXPECT_TRUE(wakeOnActivity(kFile, countActivityWake));
  stopWakingOnActivity(kFile);
  port.injectReceived(Bytes{}, kFramingError);
  EXPECT_FALSE(wakeOnActivity(kFile, countActivityWake));
  // A condition that came without a byte waits as one, so that the next drain reads it.
  EXPECT_EQ(pendingCount(kFile), 1);
  EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, 1); }), runtime::kDeviceIoError);
  EXPECT_EQ(runtime::exitState.fatalCause.reason, "a framing error");
}

TEST_F(SimulatedLineTest, ReadingWaitsForBytesThatHaveNotCome) {
  open();
  std::jthread farEnd([this] {
    std::this_thread::sleep_for(20ms);
    port.injectReceived(Bytes{7});
    std::this_thread::sleep_for(20ms);
    port.injectReceived(Bytes{8, 9});
  });
  EXPECT_EQ(readBytes(kFile, 3), "\7\10\11");
}

TEST_F(SimulatedLineTest, AFarEndCanAnswerFromTheSentCallback) {
  port.onSent([this](std::uint8_t byte) {
    const std::uint8_t answer = static_cast<std::uint8_t>(byte + 1);
    port.injectReceived(std::span(&answer, 1));
  });
  open();
  write({1, 2, 3});
  EXPECT_EQ(readBytes(kFile, 3), "\2\3\4");
}

// A device that goes away

TEST_F(SimulatedLineTest, AnUnpluggedPortEndsABlockedReadWith57) {
  open();
  std::jthread farEnd([this] {
    std::this_thread::sleep_for(20ms);
    port.unplug();
  });
  EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, 1); }), runtime::kDeviceIoError);
}

TEST_F(SimulatedLineTest, AnUnpluggedPortFailsTheNextWriteAndTheNextOpening) {
  open();
  port.unplug();
  EXPECT_EQ(inspectLine(kFile).transmitter, TransmitterState::Lost);
  EXPECT_EQ(fatalErrorOf([this] { write({1}); }), runtime::kDeviceIoError);
  EXPECT_EQ(fatalErrorOf([this] { open(); }), runtime::kDeviceUnavailable);
  port.plugIn();
  open();
}

// Closing

TEST_F(SimulatedLineTest, ClosingTwiceOrAnotherNumberDoesNothing) {
  open();
  closeLine(2);
  EXPECT_TRUE(inspectLine(kFile).open);
  closeLine(kFile);
  closeLine(kFile);
  EXPECT_FALSE(port.isOpen());
}

TEST_F(SimulatedLineTest, ClosingWithCtsLowDropsTheQueueAfter19Steps) {
  holdFirstByteSent();
  open();
  write({1, 2, 3, 4, 5});
  gate.entered.acquire();
  port.setCts(false);
  gate.leave.release();
  const auto before = clock.elapsed();
  EXPECT_EQ(fatalErrorOf([] { closeLine(kFile); }), 0);
  const auto took = clock.elapsed() - before;
  EXPECT_GE(took, 1045ms);  // the drain's time-out, then the pause
  EXPECT_LE(took, 1045ms + 100ms);
  EXPECT_EQ(port.sentBytes(), Bytes{1});
  EXPECT_FALSE(port.dtr() || port.rts());
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(process.output.empty());
}

TEST_F(SimulatedLineTest, APortDestroyedWhileOpenClosesTheLine) {
  {
    FakeSerialPort other;
    useFakeSerialPort(&other);
    open();
    EXPECT_TRUE(other.isOpen());
  }
  EXPECT_FALSE(inspectLine(kFile).open);
  EXPECT_EQ(fakeSerialPortInUse(), nullptr);
}

TEST_F(SimulatedLineTest, AnOpenLineWithNothingToDoCostsNoProcessorTime) {
  open();
  expectIdleLineCostsNothing();
}

}  // namespace
}  // namespace viewpost::line
