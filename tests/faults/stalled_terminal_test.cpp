// The viewpost executable on a terminal that stops reading its output (a stalled SSH link, a
// frozen emulator), with the window resized over and over meanwhile: the keys still reach the
// camera in their pacing, Alt-Q still ends the program at once, and once the terminal reads
// again it shows the help screen, drawn once more, with no sequence cut in half.
//
// The bounds on the time are generous, for a loaded machine and a sanitizer; the program keeps
// one key's pacing (0.05 s). A program whose keys wait for the terminal misses them for as long
// as the terminal stalls, which here is for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "console/key_table.h"
#include "tests/faults/console_process.h"
#include "tests/faults/toggle_keys.h"

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A key's packet while the terminal stalls; the program takes one key's pacing.
constexpr auto kKeyBound = 1s;

const Bytes& kPanRight = kToggleKeys[0].packets[0];
const Bytes& kPanStop = kToggleKeys[0].packets[1];
const Bytes& kZoomIn = kToggleKeys[2].packets[0];
const Bytes& kZoomStop = kToggleKeys[2].packets[1];

Bytes joined(const Bytes& first, const Bytes& second) {
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  return both;
}

class AStalledTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    run.plugCamera();
    run.start();
    ASSERT_TRUE(run.waitForScreen(kPrompt)) << run.output();
    run.type("1\r");
    ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
  }

  /// Presses a key and waits for its packet; how long the packet took.
  Clock::duration press(std::string_view key, const Bytes& packet) {
    const auto typed = Clock::now();
    run.type(key);
    EXPECT_EQ(run.cameraReads(packet.size()), packet) << "after " << ::testing::PrintToString(key);
    return Clock::now() - typed;
  }

  /// The terminal reads no more; the window is resized until the terminal is full, and then ten
  /// times more, each a redraw that cannot be written. The kernel moves what the program wrote
  /// on to the terminal's side a moment later, which makes room again: full is when a pause
  /// brought none.
  void stallWithRedrawsQueued() {
    run.stopReading();
    const auto deadline = Clock::now() + kPatience;
    bool full = false;
    for (int change = 0; !full && Clock::now() < deadline; ++change) {
      run.resize(30 + change % 2, 80 + change % 2);
      std::this_thread::sleep_for(5ms);
      if (run.terminalOutputFull()) {
        std::this_thread::sleep_for(100ms);
        full = run.terminalOutputFull();
      }
    }
    ASSERT_TRUE(full) << "the redraws did not fill the terminal";
    for (int change = 0; change < 10; ++change) {
      run.resize(31 + change % 2, 81 + change % 2);
      std::this_thread::sleep_for(5ms);
    }
  }

  /// The screen as the help screen leaves it: its lines on rows 1 to 20, the rest blank, on the
  /// alternate screen with the cursor hidden; no control sequence holds the start of another.
  void expectTheHelpScreen() {
    const terminal::VtScreen& screen = run.screen();
    EXPECT_TRUE(screen.onAlternate);
    EXPECT_FALSE(screen.cursorVisible);
    EXPECT_EQ(screen.attributes, 0);
    for (int row = 1; row <= 30; ++row) {
      const std::size_t line = static_cast<std::size_t>(row - 1);
      const std::string_view wanted =
          line < console::kKeyHelpLines.size() ? console::kKeyHelpLines[line] : "";
      EXPECT_EQ(terminal::trimmed(terminal::shownRow(screen, row)), wanted) << "row " << row;
    }
    for (const std::string& control : screen.controls)
      EXPECT_EQ(control.find('\033', 1), std::string::npos) << ::testing::PrintToString(control);
    EXPECT_EQ(screen.unread, "");
  }

  ConsoleProcess run;
};

// Space stops what runs at once, and the keys after it act as ever, however long the terminal
// has not read; once it reads again, the screen is right.
TEST_F(AStalledTerminal, HoldsBackNoKeyAndIsDrawnRightOnceItReads) {
  press("\033[C", kPanRight);
  press("z", kZoomIn);
  stallWithRedrawsQueued();
  if (HasFatalFailure())
    return;
  EXPECT_LT(press(" ", joined(kPanStop, kZoomStop)), kKeyBound);
  EXPECT_LT(press("z", kZoomIn), kKeyBound);
  EXPECT_LT(press("z", kZoomStop), kKeyBound);
  // Waiting for the terminal costs nothing: no poll for room that finds none.
  const double before = run.processorSeconds();
  run.readFor(1s);
  EXPECT_LT(run.processorSeconds() - before, 0.2)
      << "seconds of processor time in a second of waiting";

  run.resize(30, 80);
  run.readFor(100ms);  // nothing is read: the last redraw waits too, for the key wait to write it
  run.startReading();
  run.readUntilQuiet();
  expectTheHelpScreen();

  run.type(kAltQ);
  const ProcessEnd end = run.waitForEnd();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
  EXPECT_FALSE(run.screen().onAlternate);
  EXPECT_EQ(run.cameraReadsNow(), Bytes{});
}

// Alt-Q with the terminal stalled stops what runs and ends the program within its pacing and the
// end's bound on writes the terminal does not take; the settings are put back all the same.
TEST_F(AStalledTerminal, LetsAltQEndTheProgramAtOnce) {
  press("\033[C", kPanRight);
  stallWithRedrawsQueued();
  if (HasFatalFailure())
    return;
  const auto typed = Clock::now();
  run.type(kAltQ);
  EXPECT_EQ(run.cameraReads(kPanStop.size()), kPanStop);
  const ProcessEnd end = run.waitForEnd();
  EXPECT_LT(end.at - typed, kKeyBound);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(sameSettings(run.terminalSettings(), run.terminalSettingsAtStart()));
  EXPECT_EQ(run.cameraReadsNow(), Bytes{});
}

}  // namespace
}  // namespace viewpost::faults
