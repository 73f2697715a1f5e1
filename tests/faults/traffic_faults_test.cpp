// Long runs and heavy traffic, in one process on the fake terminal's clock, so that a minute of
// the console runs in well under a second: a camera that talks at the full line rate while keys
// are pressed, a soak of 20,000 keys against a simulator that answers every packet, and a
// redirected standard input of random bytes.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "camsim/frame_decoder.h"
#include "camsim/simulator.h"
#include "terminal/parse_integer.h"
#include "terminal/scan_codes.h"
#include "tests/faults/redirected_input_oracle.h"
#include "tests/faults/toggle_keys.h"
#include "tests/support/program_fixture.h"
#include "tests/support/state_records.h"

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;
using namespace terminal::scan_codes;
using runtime::Bytes;

/// The line rate at 4800 baud with 10 bits a byte.
constexpr int kLineBytesPerSecond = 480;
constexpr std::size_t kReceiveQueueSize = 512;

int openFileDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapIsMeasurable = false;  // the sanitizers' allocators keep their own books
#else
constexpr bool kHeapIsMeasurable = true;
#endif

std::size_t heapInUse() {
  return mallinfo2().uordblks;
}

class Traffic : public runtime::ProgramTest {
 protected:
  /// Bytes the camera has sent while the console's time moved to `now`, at the line rate.
  std::size_t bytesTalkedUntil(std::chrono::microseconds now) {
    const auto total = static_cast<std::size_t>(now.count() * kLineBytesPerSecond / 1'000'000);
    const std::size_t fresh = total - talked_;
    talked_ = total;
    return fresh;
  }

  std::chrono::microseconds consoleTime() const { return advanced_ + terminal.timeSlept(); }

  void idleFor(std::chrono::microseconds gap) {
    terminal.advanceTime(gap);
    advanced_ += gap;
  }

  std::size_t talked_ = 0;
  std::chrono::microseconds advanced_{0};
};

// For a minute the camera talks without a pause, 480 bytes a second, while the operator presses
// keys at random moments less than a second apart; while a packet goes out, a byte comes in for
// each byte sent. Each key's drain takes everything that came before it, so no more than 512
// bytes ever wait and nothing overflows, and every packet of the console goes out, in order.
// Then the operator waits long enough for 513 bytes to come: the next key's drain reports the
// overflow.
TEST_F(Traffic, ACameraTalkingAtTheLineRateIsDrainedKeyByKeyAndOverflowsOnlyPast512Bytes) {
  std::mt19937 random(4800);
  std::uniform_int_distribution<std::size_t> anyKey(0, kToggleKeyCount - 1);
  std::uniform_int_distribution<int> gapMs(0, 900);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t echoed = 0;
  port.onSent([&](std::uint8_t byte) {
    const std::uint8_t answer[] = {static_cast<std::uint8_t>(~byte)};
    port.injectReceived(answer);
    std::lock_guard guard(mutex);
    ++echoed;
    changed.notify_all();
  });
  TogglePresses presses;
  Bytes expectedWire;
  std::size_t keys = 0;
  std::size_t mostWaiting = 0;
  std::size_t echoedBefore = 0;
  bool overflowDue = false;
  terminal.pushText("1\r");
  terminal.whenKeysRunOut([&] {
    if (overflowDue)
      return;  // the drain of the last key should have ended the program
    // The last pass drained everything that had come before its key; only what came in while
    // its packet went out may still wait.
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return echoed == expectedWire.size(); }));
    }
    const auto waiting = static_cast<std::size_t>(line::pendingCount(line::kCameraFileNumber));
    EXPECT_LE(waiting, expectedWire.size() - echoedBefore) << "after key " << keys;
    echoedBefore = expectedWire.size();
    std::size_t count = 0;
    if (consoleTime() < 60s) {
      idleFor(std::chrono::milliseconds(gapMs(random)));
      count = bytesTalkedUntil(consoleTime());
      mostWaiting = std::max(mostWaiting, waiting + count);
    } else {
      idleFor(1070ms);  // 513 bytes at the line rate
      bytesTalkedUntil(consoleTime());
      count = kReceiveQueueSize + 1 - waiting;
      overflowDue = true;
    }
    port.injectReceived(Bytes(count, static_cast<std::uint8_t>(keys)));
    const std::size_t index = anyKey(random);
    terminal.pushKey(kToggleKeys[index].key);
    const Bytes& packet = presses.press(index);
    expectedWire.insert(expectedWire.end(), packet.begin(), packet.end());
    ++keys;
  });
  terminal.pushKeyAfterDiscard(key(' '));
  EXPECT_EQ(run(), runtime::kCommunicationBufferOverflow);
  port.onSent(nullptr);
  EXPECT_TRUE(overflowDue) << "the program ended before the minute was up";
  EXPECT_GT(keys, 100u);
  EXPECT_LE(mostWaiting, kReceiveQueueSize);
  // The line still carries: the end stops what the keys left running.
  const Bytes stops = presses.stopsOfRunning();
  expectedWire.insert(expectedWire.end(), stops.begin(), stops.end());
  EXPECT_EQ(wire(), expectedWire);
  EXPECT_TRUE(matches(process.output, reportPattern("Communication-buffer overflow") +
                                          "\r\nHit any key to return to system\r\n"))
      << process.output;
  EXPECT_FALSE(port.dtr());
  EXPECT_FALSE(port.rts());
}

// The edge of the receive queue: 512 bytes between two drains are all kept and taken; one more
// is lost and reported at the drain; a line error on top of it is reported instead.
TEST_F(Traffic, TheReceiveQueueHolds512BytesBetweenTwoDrains) {
  struct Case {
    std::size_t bytes;
    line::LineConditions conditions;
    int status;
  };
  const Case cases[] = {
      {512, line::kNoCondition, 0},
      {513, line::kNoCondition, runtime::kCommunicationBufferOverflow},
      {513, line::kBreak, runtime::kDeviceIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    console::consoleState = console::ConsoleState{};
    runtime::resetExitState();
    process.output.clear();
    port.clearSentBytes();
    terminal.pushText("1\r");
    int idle = 0;
    terminal.whenKeysRunOut([&] {
      switch (++idle) {
        case 1:
          // In pieces, as a port delivers them, the condition with the last piece.
          for (std::size_t sent = 0; sent < c.bytes; sent += 100) {
            const std::size_t piece = std::min<std::size_t>(100, c.bytes - sent);
            port.injectReceived(Bytes(piece, 0x15),
                                sent + piece == c.bytes ? c.conditions : line::kNoCondition);
          }
          terminal.pushKey(key('z'));
          break;
        case 2:
          EXPECT_EQ(line::pendingCount(line::kCameraFileNumber), 0);
          terminal.pushKey(extended(kScanAltQ));
          break;
      }
    });
    terminal.pushKeyAfterDiscard(key(' '));
    EXPECT_EQ(run(), c.status);
    // The key's packet went out before the drain; then the zoom stop, Alt-Q's after a good
    // drain, the end's after a failed one (the port is still there).
    EXPECT_EQ(wire(), (Bytes{0x01, 0x8A, 0x75, 0x01, 0x8C, 0x73}));
    EXPECT_FALSE(port.dtr());
  }
}

// 20,000 keys against a simulated camera unit that answers every packet as it arrives. Every
// packet reaches the unit whole and in order, every answer is drained, and neither the heap nor
// the open files grow with the number of keys.
TEST_F(Traffic, ASoakOf20000KeysAnsweredByASimulatorLosesNothingAndGrowsNothing) {
  constexpr std::size_t kKeys = 20'000;
  constexpr std::size_t kCheckEvery = 1'000;
  camsim::Options options;
  options.addresses = {1};
  options.reply = {0x06};
  camsim::SimState unit = camsim::makeSimState(options, 0.0);
  // The unit sees each byte as it leaves the port, and answers at once.
  port.onSent([&](std::uint8_t byte) {
    const std::uint8_t bytes[] = {byte};
    camsim::receiveBytes(unit, bytes, 0.0);
    if (!unit.unsent.empty()) {
      port.injectReceived(unit.unsent);
      unit.unsent.clear();
    }
  });
  std::mt19937 random(20'000);
  std::uniform_int_distribution<std::size_t> anyKey(0, kToggleKeyCount - 1);
  TogglePresses presses;
  Bytes expectedWire;
  std::size_t keys = 0;
  int filesAtStart = 0;
  std::size_t heapAtStart = 0;
  terminal.pushText("1\r");
  terminal.whenKeysRunOut([&] {
    if (keys % kCheckEvery == 0 && keys > 0) {
      // What the last batch sent, then a fresh record, so that the test itself does not grow.
      ASSERT_TRUE(port.waitForSentBytes(expectedWire.size(), 10s));
      ASSERT_EQ(wire(), expectedWire) << "in the keys before " << keys;
      port.clearSentBytes();
      expectedWire.clear();
      if (keys == 2 * kCheckEvery) {
        filesAtStart = openFileDescriptors();
        heapAtStart = heapInUse();
      }
    }
    if (keys == kKeys) {
      terminal.pushKey(extended(kScanAltQ));
      return;
    }
    for (int burst = 0; burst < 10; ++burst, ++keys) {
      const std::size_t index = anyKey(random);
      terminal.pushKey(kToggleKeys[index].key);
      const Bytes& packet = presses.press(index);
      expectedWire.insert(expectedWire.end(), packet.begin(), packet.end());
    }
  });
  EXPECT_EQ(run(), 0);
  port.onSent(nullptr);
  EXPECT_EQ(keys, kKeys);
  EXPECT_EQ(unit.counters.accepted, kKeys + presses.movementsRunning());  // and Alt-Q's stops
  EXPECT_EQ(unit.counters.badChecksums, 0u);
  EXPECT_EQ(unit.counters.garbageBytes, 0u);
  EXPECT_EQ(unit.counters.notSimulated, 0u);
  EXPECT_EQ(openFileDescriptors(), filesAtStart);
  if (kHeapIsMeasurable) {
    // Slack for the allocator's own bookkeeping, far below what 18,000 keys could leak.
    EXPECT_LE(heapInUse(), heapAtStart + 16 * 1024) << "the heap grew with the keys";
  }
  EXPECT_FALSE(port.isOpen());
}

// Standard input redirected from random bytes, many seeds. The first lines are entries at the
// address prompt, with its retries; once an address is taken, each byte is a key, and the end of
// the input is a normal end. The input ending during an entry is "Input past end of file", and a
// Ctrl-C in an entry is the break. Whatever the bytes, nothing else happens, and every byte on the
// wire belongs to a whole packet for the address taken.
TEST_F(Traffic, ARedirectedInputOfRandomBytesGivesOnlyTheDefinedEnds) {
  int ends[3] = {};  // seen: address taken, input past end of file, break
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    console::consoleState = console::ConsoleState{};
    runtime::resetExitState();
    process.output.clear();
    port.clearSentBytes();
    const std::string input = randomConsoleInput(seed);
    const RedirectedRun expected = expectedRun(input);
    terminal.redirectStandardInput(input);
    const int status = run();
    EXPECT_EQ(terminal.keyPressesAwaited(), 0);
    EXPECT_FALSE(terminal.displayTaken());
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.dtr());
    switch (expected.end) {
      case RedirectedRun::End::InputEnded:
        ++ends[0];
        EXPECT_EQ(status, 0);
        EXPECT_EQ(process.output, "");
        EXPECT_EQ(console::consoleState.address, expected.address);
        break;
      case RedirectedRun::End::PastEndOfFile:
        ++ends[1];
        EXPECT_EQ(status, runtime::kInputPastEndOfFile);
        EXPECT_TRUE(matches(process.output, reportPattern("Input past end of file")))
            << process.output;
        EXPECT_EQ(wire(), Bytes{});
        break;
      case RedirectedRun::End::Break:
        ++ends[2];
        EXPECT_EQ(status, 0);
        EXPECT_EQ(process.output, "*Break*");
        EXPECT_EQ(wire(), Bytes{});
        break;
    }
    expectWholePacketsFor(wire(), expected.address);
    if (HasFailure())
      break;
  }
  // The seeds reach every end.
  EXPECT_GT(ends[0], 0);
  EXPECT_GT(ends[1], 0);
  EXPECT_GT(ends[2], 0);
}

}  // namespace
}  // namespace viewpost::faults
