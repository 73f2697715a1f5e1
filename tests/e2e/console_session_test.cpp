// The console as an operator meets it, in an 80 by 30 terminal with the simulated camera on the
// line: the address prompt with its retries, the help screen, the packets of every key with the
// pacing between keys, Alt-Q, and the program run with its standard streams redirected.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "operator_fixture.h"
#include "tests/support/pacing_gaps.h"

namespace viewpost::e2e {
namespace {

using AddressPrompt = OperatorTest;

enum class Outcome { AskedAgain, RedoFromStart, Overflow, TypeMismatch, Accepted };

struct Entry {
  const char* typed;
  Outcome outcome;
  int times = 1;
};

// Each outcome differs from the screen before it, so that waiting for it proves the entry was
// taken. The ten x's run the prompt past row 29, so that the region scrolls.
const Entry kEntries[] = {
    {"0", Outcome::AskedAgain},        {"12x", Outcome::RedoFromStart},
    {"", Outcome::AskedAgain},         {"99999", Outcome::Overflow},
    {"40000%", Outcome::TypeMismatch}, {"100", Outcome::AskedAgain},
    {"x", Outcome::RedoFromStart, 10}, {"-1", Outcome::AskedAgain},
    {"12,13", Outcome::RedoFromStart}, {"99", Outcome::Accepted},
};

// Rows 1 to 29 scroll and row 30 stays blank: the last 29 lines written since the screen was
// cleared.
std::vector<std::string> visibleRows(const std::vector<std::string>& lines) {
  constexpr std::size_t kScrollingRows = 29;
  const std::size_t first = lines.size() > kScrollingRows ? lines.size() - kScrollingRows : 0;
  return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
}

TEST_F(AddressPrompt, AsksUntilAnAddressThenShowsTheHelpScreenAndQuitsOnAltQ) {
  startCamera({"--address", "99"});
  startPane();
  std::vector<std::string> lines = {kPromptRow};
  ASSERT_TRUE(pane_->waitForScreen(lines));
  for (const Entry& entry : kEntries) {
    for (int time = 0; time < entry.times; ++time) {
      SCOPED_TRACE(std::string("entry '") + entry.typed + "'");
      ASSERT_TRUE(enterAtPrompt(entry.typed));
      lines.back() = entry.typed[0] == '\0' ? kPromptRow : kPromptRow + " " + entry.typed;
      switch (entry.outcome) {
        case Outcome::AskedAgain:
          lines = {kPromptRow};
          break;
        case Outcome::RedoFromStart:
          lines.insert(lines.end(), {"", "Redo from start", kPromptRow});
          break;
        case Outcome::Overflow:
          lines.insert(lines.end(), {"", "Overflow", "Redo from start", kPromptRow});
          break;
        case Outcome::TypeMismatch:
          lines.insert(lines.end(), {"", "Type mismatch", "Redo from start", kPromptRow});
          break;
        case Outcome::Accepted:
          lines = kHelpScreen;
          break;
      }
      ASSERT_TRUE(pane_->waitForScreen(visibleRows(lines)));
    }
  }

  // Plain Q is the iris, whose packet at address 99 ends in 0D; it goes out as it is. Keys are
  // not echoed. Alt-Q stops the iris and quits.
  pane_->typeText("Q");
  ASSERT_TRUE(eventually([&] { return camera_->bytes() == bytesOf("63 90 0D"); }))
      << hexOf(camera_->bytes());
  EXPECT_TRUE(pane_->waitForScreen(kHelpScreen));
  pane_->sendKeys({"M-q"});
  EXPECT_EQ(waitForStatus(), 0);
  expectTerminalPutBack();
  Bytes wire;
  ASSERT_TRUE(wireAfterEnd(wire));
  EXPECT_EQ(hexOf(wire), "63 90 0D 63 92 0B");
}

// tmux sends keypad Enter as a line feed while the keypad is in its normal mode, as the
// program leaves it: at the prompt it ends the entry as Enter does, and in the loop, where
// Enter has no use, it sends nothing.
TEST_F(AddressPrompt, KeypadEnterEndsTheEntry) {
  startCamera({"--address", "1"});
  startPane();
  ASSERT_TRUE(pane_->waitForScreen({kPromptRow}));
  ASSERT_TRUE(enterAtPrompt("x", "KPEnter"));
  ASSERT_TRUE(pane_->waitForScreen({kPromptRow + " x", "", "Redo from start", kPromptRow}));
  ASSERT_TRUE(enterAtPrompt("1", "KPEnter"));
  ASSERT_TRUE(pane_->waitForScreen(kHelpScreen));
  pane_->sendKeys({"KPEnter", "z", "M-q"});
  EXPECT_EQ(waitForStatus(), 0);
  expectTerminalPutBack();
  Bytes wire;
  ASSERT_TRUE(wireAfterEnd(wire));
  EXPECT_EQ(hexOf(wire), "01 8A 75 01 8C 73");
}

using KeysOnTheWire = OperatorTest;

struct KeyPress {
  const char* key;   // as tmux names it
  const char* wire;  // the packets it sends at address 10, whose first byte is a line feed
};

// From nothing running, through every pair in both directions and both cases of every letter,
// to all five running at once for Space, the port bits through all-on back to all-off, the menu
// three times, and keys that send nothing.
const KeyPress kPresses[] = {
    {"Right", "0A 82 74"},
    {"Right", "0A 83 73"},
    {"Left", "0A 81 75"},
    {"Right", "0A 83 73 0A 82 74"},
    {"Up", "0A 84 72"},
    {"Down", "0A 86 70 0A 85 71"},
    {"z", "0A 8A 6C"},
    {"X", "0A 8C 6A 0A 8B 6B"},
    {"x", "0A 8C 6A"},
    {"Z", "0A 8A 6C"},
    {"a", "0A 88 6E"},
    {"S", "0A 89 6D 0A 87 6F"},
    {"s", "0A 89 6D"},
    {"A", "0A 88 6E"},
    {"q", "0A 90 66"},
    {"W", "0A 92 64 0A 91 65"},
    {"w", "0A 92 64"},
    {"Q", "0A 90 66"},
    {"Space", "0A 83 73 0A 86 70 0A 89 6D 0A 8C 6A 0A 92 64"},
    {"Space", ""},
    {"F1", "0A E1 15"},
    {"F3", "0A E5 11"},
    {"F1", "0A E4 12"},
    {"F2", "0A E6 10"},
    {"F4", "0A EE 08"},
    {"F1", "0A EF 07"},
    {"F4", "0A E7 0F"},
    {"F3", "0A E3 13"},
    {"F2", "0A E1 15"},
    {"F1", "0A E0 16"},
    {"F10", "0A CC 01 29"},
    {"F10", "0A CC 02 28"},
    {"F10", "0A CC 01 29"},
    {"C-c", ""},
    {"C-z", ""},  // a key in the raw terminal: it stops nothing
    {"F5", ""},
    {"M-F1", ""},
    {"5", ""},
    {"Left", "0A 81 75"},
    {"z", "0A 8A 6C"},
};

/// The keys the console's type-ahead holds; one more typed ahead is dropped.
constexpr std::size_t kTypeAheadKeys = 15;
/// How far camsim's reading of the wire may move a packet's time: it stamps what it reads as it
/// reads it, to the millisecond.
constexpr double kWireReadingMs = 2;
/// How late a loaded machine may wake the program at the end of a wait. It is never early, and
/// a wait a hundredth too long still shows; under a sanitizer, which slows everything while its
/// tests run many at once, only a wait of two hundredths too long does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kLateWakeMs = 15;
#else
constexpr double kLateWakeMs = 5;
#endif

/// The local time of day in seconds since midnight, as the console's clock reads it before it
/// rounds to hundredths and to single precision.
double secondsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return (local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

/// What the console's clock allows between the first packets of two presses of a burst typed at
/// a time of day, `waits` pacing waits apart. The console stamps a key with the hundredth it is
/// taken in, and the wait ends in the hundredth at which the clock reads far enough from the
/// stamp; the next key is taken as far into that one as the key before was into its own, or
/// less when that had run into the next hundredth. So a gap is whole hundredths from the
/// clock's readings, less up to one hundredth, and the keys of a burst together lose no more
/// than that one hundredth (burstPacingGaps' shortest gap is one such).
struct GapBounds {
  double leastMs;
  double mostMs;
};

GapBounds allowedGap(double typedAt, int burstKeys, int waits) {
  const support::PacingGaps gaps = support::burstPacingGaps(typedAt, burstKeys);
  // The shortest wait at any stamp the burst can reach: its first key is taken within a second
  // of the time it was typed at, and each key at most six hundredths after the one before.
  const auto from = static_cast<std::int32_t>(std::floor(typedAt * 100));
  int leastPaced = 6;
  for (std::int32_t stamp = from; stamp <= from + 100 + 6 * burstKeys; ++stamp)
    leastPaced = std::min(leastPaced, support::pacedHundredths(stamp % support::kHundredthsPerDay));
  return {gaps.shortestMs + (waits - 1) * 10.0 * leastPaced - kWireReadingMs,
          waits * gaps.longestMs + kWireReadingMs + kLateWakeMs};
}

TEST_F(KeysOnTheWire, EveryKeySendsItsPacketsPacedOneKeyAtATime) {
  startCamera({"--address", "10"});
  startPane();
  ASSERT_TRUE(enterAtPrompt("10"));
  ASSERT_TRUE(pane_->waitForScreen(kHelpScreen));

  std::vector<std::string> keys;
  Bytes expected;
  std::vector<std::size_t> offsets;  // where each press's bytes begin
  for (const KeyPress& press : kPresses) {
    keys.push_back(press.key);
    offsets.push_back(expected.size());
    const Bytes bytes = bytesOf(press.wire);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  // In bursts as large as the type-ahead holds, where they wait to be taken one per pass; the
  // next burst once the last one's packets are out, so that no key finds the type-ahead full.
  // The time of day each was typed at decides the gaps its keys may leave.
  std::vector<double> typedAt;
  for (std::size_t first = 0; first < keys.size(); first += kTypeAheadKeys) {
    const std::size_t end = std::min(first + kTypeAheadKeys, keys.size());
    typedAt.push_back(secondsSinceMidnight());
    pane_->sendKeys(std::vector<std::string>(keys.begin() + first, keys.begin() + end));
    const std::size_t sent = end < keys.size() ? offsets[end] : expected.size();
    ASSERT_TRUE(eventually([&] { return camera_->bytes().size() >= sent; }))
        << hexOf(camera_->bytes());
  }
  ASSERT_EQ(hexOf(camera_->bytes()), hexOf(expected));
  EXPECT_TRUE(pane_->waitForScreen(kHelpScreen)) << "keys are not echoed";

  // When the first byte of each press that sends something came.
  std::vector<double> byteTimes;
  for (const WirePiece& piece : camera_->pieces())
    byteTimes.insert(byteTimes.end(), piece.bytes.size(), piece.seconds);
  ASSERT_EQ(byteTimes.size(), expected.size());
  std::vector<std::size_t> sending;
  for (std::size_t press = 0; press < std::size(kPresses); ++press) {
    if (kPresses[press].wire[0] != '\0')
      sending.push_back(press);
  }
  // Each gap between two presses that send, and the span of each burst's presses that send,
  // against what the clock allows then: one wait for each press from the first to the one
  // before the second, keys that send nothing included. Across two bursts only the least holds
  // (the second waits for the test to see the first), and over a span too: the key's place in
  // its hundredth may grow by up to a hundredth.
  struct Span {
    std::size_t from;
    std::size_t to;
    bool bounded;  // above as well
  };
  std::vector<Span> spans;
  for (std::size_t i = 1; i < sending.size(); ++i) {
    spans.push_back({sending[i - 1], sending[i],
                     sending[i] / kTypeAheadKeys == sending[i - 1] / kTypeAheadKeys});
  }
  for (std::size_t i = 0, first = 0; i < sending.size(); ++i) {
    if (sending[i] / kTypeAheadKeys != sending[first] / kTypeAheadKeys)
      first = i;
    if (i + 1 == sending.size() || sending[i + 1] / kTypeAheadKeys != sending[i] / kTypeAheadKeys) {
      if (i > first + 1)
        spans.push_back({sending[first], sending[i], false});
    }
  }
  std::string badGaps;
  for (const auto& [from, to, bounded] : spans) {
    const std::size_t burst = from / kTypeAheadKeys;
    const int burstKeys =
        static_cast<int>(std::min(kTypeAheadKeys, keys.size() - burst * kTypeAheadKeys));
    const GapBounds allowed =
        allowedGap(typedAt[burst], std::max(burstKeys, 2), static_cast<int>(to - from));
    // To the tenth of a millisecond, so that a gap on a bound is not taken for one past it.
    const double gapMs =
        std::round((byteTimes[offsets[to]] - byteTimes[offsets[from]]) * 10'000) / 10;
    if (gapMs < allowed.leastMs || (bounded && gapMs > allowed.mostMs)) {
      char line[160];
      std::snprintf(line, sizeof line, "press %zu (%s) came %.1f ms after press %zu (%s); ", to + 1,
                    kPresses[to].key, gapMs, from + 1, kPresses[from].key);
      badGaps += line;
      if (bounded)
        std::snprintf(line, sizeof line, "allowed %.1f to %.1f\n", allowed.leastMs, allowed.mostMs);
      else
        std::snprintf(line, sizeof line, "allowed %.1f on\n", allowed.leastMs);
      badGaps += line;
    }
  }
  EXPECT_EQ(badGaps, "") << "the gaps between keys as seen at the camera, against the clock's "
                            "readings at the time of day of their burst (tests/support/"
                            "pacing_gaps.h), give or take "
                         << kWireReadingMs << " ms of camsim's reading and " << kLateWakeMs
                         << " ms late";

  // Alt-Q stops what runs, pan before zoom, and quits.
  pane_->sendKeys({"M-q"});
  EXPECT_EQ(waitForStatus(), 0);
  expectTerminalPutBack();
  Bytes wire;
  ASSERT_TRUE(wireAfterEnd(wire));
  const Bytes stops = bytesOf("0A 83 73 0A 8C 6A");
  expected.insert(expected.end(), stops.begin(), stops.end());
  EXPECT_EQ(hexOf(wire), hexOf(expected));
}

struct RedirectedRun {
  const char* name;
  const char* commandLine;
  const char* cameraAddress;  // nullptr: no camera on the line
  const char* wire;
  std::string output;  // what the program writes into out.txt, as a pattern
  int status;
  std::string standardError = {};
};

std::string helpLines() {
  std::string text;
  for (const std::string& line : kHelpScreen)
    text += line + "\r\n";
  return text;
}

// With standard output redirected, the prompt, its messages and the help screen go there as
// lines ending in CR LF, and so does a fatal report; without an interactive console no key is
// asked for. The end of a redirected input in the console is a normal end that stops nothing.
const RedirectedRun kRedirectedRuns[] = {
    {"AddressAndOneKey", "printf '5\\rZ' | ./viewpost > out.txt", "5", "05 8A 71",
     "Camera address ? \r\n" + helpLines(), 0},
    {"RetriesThenAnAddress", "printf '0\\r12x\\r7\\rq' | ./viewpost > out.txt", "7", "07 90 69",
     "Camera address ? \r\nCamera address ? \r\n\r\nRedo from start\r\nCamera address ? \r\n" +
         helpLines(),
     0},
    {"InputEndsAtThePrompt", "./viewpost < /dev/null > out.txt", nullptr, "",
     "Camera address ? \r\n" + reportRow("Input past end of file") + "\r\n", 62,
     "viewpost: Input past end of file: standard input ended at the address prompt\n"},
};

class RedirectedStreams : public OperatorTest, public testing::WithParamInterface<RedirectedRun> {};

TEST_P(RedirectedStreams, PromptAndReportsGoToTheFileAndKeysComeFromTheInput) {
  const RedirectedRun& run = GetParam();
  expectedStandardError_ = run.standardError;
  if (run.cameraAddress != nullptr)
    startCamera({"--address", run.cameraAddress});
  startPane(run.commandLine);
  EXPECT_EQ(waitForStatus(), run.status);
  const std::string output = readFile(folder_ / "out.txt");
  EXPECT_TRUE(matchesPattern(run.output, output)) << "out.txt holds:\n"
                                                  << testing::PrintToString(output);
  expectTerminalPutBack();
  if (camera_) {
    Bytes wire;
    ASSERT_TRUE(wireAfterEnd(wire));
    EXPECT_EQ(hexOf(wire), run.wire);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RedirectedStreams, testing::ValuesIn(kRedirectedRuns),
                         [](const testing::TestParamInfo<RedirectedRun>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace viewpost::e2e
