// The console as an operator meets it, in an 80 by 30 terminal with the simulated camera on the
// line: the address prompt with its retries, the help screen, the packets of every key with the
// pacing between keys, Alt-Q, and the program run with its standard streams redirected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "operator_fixture.h"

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
    {"F5", ""},
    {"M-F1", ""},
    {"5", ""},
    {"Left", "0A 81 75"},
    {"z", "0A 8A 6C"},
};

// The clock the console paces by counts hundredths, so the wait after a key lasts more than
// 40 ms of real time, and on average the keys must be that far apart. A single gap may look
// shorter by however late camsim happened to read the earlier packet (up to 10 ms on a loaded
// machine), so it is only held apart from keys sent back to back, a few ms.
constexpr double kLeastMeanGap = 0.040;
/// The keys the console's type-ahead holds; one more typed ahead is dropped.
constexpr std::size_t kTypeAheadKeys = 15;
constexpr double kLeastSingleGap = 0.020;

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
  for (std::size_t first = 0; first < keys.size(); first += kTypeAheadKeys) {
    const std::size_t end = std::min(first + kTypeAheadKeys, keys.size());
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
  std::string shortGaps;
  for (std::size_t i = 1; i < sending.size(); ++i) {
    const std::size_t from = sending[i - 1];
    const std::size_t to = sending[i];
    const double gap = byteTimes[offsets[to]] - byteTimes[offsets[from]];
    if (gap < kLeastSingleGap * static_cast<double>(to - from)) {
      shortGaps += "press " + std::to_string(to + 1) + " (" + kPresses[to].key + ") came " +
                   std::to_string(std::lround(gap * 1000)) + " ms after press " +
                   std::to_string(from + 1) + " (" + kPresses[from].key + ")\n";
    }
  }
  EXPECT_EQ(shortGaps, "") << "each key's wait is at least " << std::lround(kLeastSingleGap * 1000)
                           << " ms as seen at the camera";
  const double span = byteTimes[offsets[sending.back()]] - byteTimes[offsets[sending.front()]];
  EXPECT_GE(span / static_cast<double>(sending.back() - sending.front()), kLeastMeanGap)
      << "the mean gap between keys";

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
