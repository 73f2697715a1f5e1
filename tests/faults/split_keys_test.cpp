// Keys whose bytes reach the viewpost executable apart, as through an SSH link or on a busy
// machine: the test, as the terminal, writes the head of a key's sequence, holds the rest back
// and writes it later. Held less than the decoder's half second, the key is still the one key;
// held longer, it is no key at all (or the Esc key its first byte is), and never the letters
// and digits of its tail. The camera's end of the line shows every byte that went out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/faults/console_process.h"
#include "tests/faults/toggle_keys.h"

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;

// Indexes into kToggleKeys.
constexpr std::size_t kRight = 0;
constexpr std::size_t kUp = 1;
constexpr std::size_t kZ = 2;
constexpr std::size_t kF1 = 5;
constexpr std::size_t kF10 = 6;

/// How long the relay holds the rest of a key back: in time, the holds go round these; late,
/// well past the half second, also for a machine whose reads of the terminal come late.
constexpr std::chrono::milliseconds kInTime[] = {200ms, 300ms, 450ms};
constexpr auto kLate = 900ms;

void typeSplit(ConsoleProcess& run, std::string_view bytes, std::size_t split,
               std::chrono::milliseconds hold) {
  run.type(bytes.substr(0, split));
  std::this_thread::sleep_for(hold);
  run.type(bytes.substr(split));
}

void enterLoop(ConsoleProcess& run) {
  ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
  run.type("1\r");
  ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
}

struct OtherKey {
  const char* name;
  std::string_view bytes;
  /// What each press sends: F2 and F4 toggle port bits 2 and 4 on and off again.
  Bytes presses[2];
};

// Keys whose tails would be commands.
const OtherKey kOtherKeys[] = {
    {"F2 (Q: iris open)", "\033OQ", {{0x01, 0xE2, 0x1D}, {0x01, 0xE0, 0x1F}}},
    {"F4 (S: focus near)", "\033OS", {{0x01, 0xE8, 0x17}, {0x01, 0xE0, 0x1F}}},
    {"Shift-Tab (Z: zoom in)", "\033[Z", {}},
    {"Ctrl-Up (5A: focus far)", "\033[1;5A", {}},
    {"Alt-W (w: iris close)", "\033w", {}},
};

// Every key of the console that is a sequence, and keys whose tails would be commands, split at
// every byte and held in time: each sends its packets and nothing else. Then split late: no
// packet at all, and a key typed right after the tail still sends its own. Esc and Space held
// apart halt, and Alt-Q, held in time, stops what runs and ends the program.
TEST(SplitKeys, HeldInTimeAreTheirKeyAndHeldLateSendNothing) {
  ConsoleProcess run;
  run.plugCamera();
  run.start();
  enterLoop(run);
  TogglePresses presses;
  Bytes wire;
  Bytes expected;
  std::size_t holds = 0;
  const auto expectWire = [&](const Bytes& packets, const std::string& what) {
    const Bytes got = run.cameraReads(packets.size());
    EXPECT_EQ(got, packets) << what;
    wire.insert(wire.end(), got.begin(), got.end());
    expected.insert(expected.end(), packets.begin(), packets.end());
  };
  for (const std::size_t key : {kRight, kUp, kF1, kF10}) {
    const std::string bytes = typedKey(kToggleKeys[key].key);
    for (std::size_t split = 1; split < bytes.size(); ++split) {
      const auto hold = kInTime[holds++ % std::size(kInTime)];
      typeSplit(run, bytes, split, hold);
      expectWire(presses.press(key), ::testing::PrintToString(bytes) + " split at " +
                                         std::to_string(split) + ", held " +
                                         std::to_string(hold.count()) + " ms");
    }
  }
  for (const OtherKey& key : kOtherKeys) {
    for (std::size_t split = 1; split < key.bytes.size(); ++split) {
      typeSplit(run, key.bytes, split, kInTime[holds++ % std::size(kInTime)]);
      expectWire(key.presses[(split - 1) % 2],
                 std::string(key.name) + " split at " + std::to_string(split));
    }
    // z behind them shows that nothing else went out before it.
    run.type("z");
    expectWire(presses.press(kZ), std::string(key.name) + ", then z");
  }
  struct LateSplit {
    std::string_view bytes;
    std::size_t split;
  };
  const LateSplit kLateSplits[] = {
      {"\033[A", 1}, {"\033[A", 2}, {"\033OP", 2},    {"\033[21~", 3},
      {"\033[Z", 2}, {"\033OS", 1}, {"\033[1;5A", 4}, {"\033[1;5A", 2},
  };
  for (const LateSplit& late : kLateSplits) {
    run.type(late.bytes.substr(0, late.split));
    std::this_thread::sleep_for(kLate);
    run.type(std::string(late.bytes.substr(late.split)) + "z");
    expectWire(presses.press(kZ), ::testing::PrintToString(late.bytes) + " split at " +
                                      std::to_string(late.split) + ", late");
  }
  ASSERT_TRUE(presses.running(kZ));
  // Esc and Space in time are Alt-Space, which is Space: the zoom stops.
  typeSplit(run, "\033 ", 1, 300ms);
  expectWire(presses.press(kZ), "Esc, then Space in time");
  run.type("z");
  expectWire(presses.press(kZ), "z");
  typeSplit(run, "\033q", 1, 300ms);
  const ProcessEnd end = run.waitForEnd();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  const Bytes rest = run.cameraReadsNow();
  wire.insert(wire.end(), rest.begin(), rest.end());
  expected.insert(expected.end(), kToggleKeys[kZ].packets[1].begin(),
                  kToggleKeys[kZ].packets[1].end());
  EXPECT_EQ(wire, expected) << "the whole wire";
}

// At the prompt, Left held in time moves the position, so the 1 typed after it overwrites the
// 2; an Esc whose rest comes late is the Esc key, which erases the entry, and the rest is no
// key. Either way the entry reads 1, never the letters and digits of a tail.
TEST(SplitKeys, AtThePromptEditAsTheirKeysAndNeverTypeTheirTails) {
  struct Case {
    const char* name;
    std::string_view before;
    std::string_view bytes;
    std::size_t split;
    std::chrono::milliseconds hold;
  };
  const Case cases[] = {
      {"Left, in time", "2", "\033[D", 1, 450ms},
      {"Left, in time at its second byte", "2", "\033[D", 2, 300ms},
      {"Home, in time", "2", "\033[1~", 3, 300ms},
      {"Esc, then Left's rest late", "5", "\033[D", 1, kLate},
      {"Del's start, then its rest late", "1", "\033[3~", 2, kLate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleProcess run;
    run.plugCamera();
    run.start();
    ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    run.type(c.before);
    typeSplit(run, c.bytes, c.split, c.hold);
    if (c.before != "1")
      run.type("1");
    run.readUntilQuiet();
    std::string entry = terminal::shownRow(run.screen(), 1);
    entry.erase(entry.find_last_not_of(' ') + 1);
    EXPECT_EQ(entry, "Camera address ? 1");
    run.type("\r");
    ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
    run.type("\033q");
    const ProcessEnd end = run.waitForEnd();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(run.cameraReadsNow(), Bytes{});
  }
}

}  // namespace
}  // namespace viewpost::faults
