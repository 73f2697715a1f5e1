// How the program ends, seen from the operator's terminal and the line: the ends that report on
// screen and wait for a key, each with its exit status, and the ends by a signal from outside,
// which stop what the camera does first. Every end puts the terminal back as it was and lets go
// of the line, also in a terminal without an alternate screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "operator_fixture.h"

namespace viewpost::e2e {
namespace {

std::vector<std::string> helpScreenThen(const std::vector<std::string>& rows) {
  std::vector<std::string> screen = kHelpScreen;
  screen.insert(screen.end(), rows.begin(), rows.end());
  return screen;
}

struct KeyWaitEnd {
  const char* name;
  int columns;
  int rows;
  std::optional<std::vector<std::string>> camera;  // camsim's options; none: no camera
  const char* entry;                // typed at the prompt; nullptr: the prompt never comes
  const char* entryEnd;             // the key that ends the entry
  const char* loopKey;              // pressed once the help screen stands; nullptr: none
  std::vector<std::string> screen;  // at the key wait
  bool reportStays;  // the display was never changed, so the report stays after the key
  const char* wire;
  int status;
  std::string standardError = {};  // written once the terminal is put back
};

const KeyWaitEnd kKeyWaitEnds[] = {
    {"IllegalFunctionCallInATooSmallWindow",
     70,
     24,
     std::nullopt,
     nullptr,
     nullptr,
     nullptr,
     {"", reportRow("Illegal function call"), "", kKeyWaitRow},
     true,
     "",
     5,
     "viewpost: this window has 24 rows of 70 columns; the console needs 30 rows of 80 columns. "
     "Enlarge the window or make its font smaller, and start again (xterm grows it itself with "
     "XTerm*allowWindowOps: true).\n"},
    {"BreakAfterDigits",
     80,
     30,
     std::nullopt,
     "12",
     "C-c",
     nullptr,
     {kPromptRow + " 12*Break*", kKeyWaitRow},
     false,
     "",
     0},
    {"BreakOnAnEmptyEntry",
     80,
     30,
     std::nullopt,
     "",
     "C-c",
     nullptr,
     {kPromptRow + " *Break*", kKeyWaitRow},
     false,
     "",
     0},
    {"NoDeviceAtThePort",
     80,
     30,
     std::nullopt,
     "1",
     "Enter",
     nullptr,
     {kPromptRow + " 1", "", reportRow("Device unavailable"), "", kKeyWaitRow},
     false,
     "",
     68,
     "viewpost: Device unavailable: com1: no such device (ENOENT)\n"},
    {"CameraSendsTooMuch", 80, 30, std::vector<std::string>{"--burst", "1100"}, "1", "Enter",
     "Right", helpScreenThen({"", reportRow("Communication-buffer overflow"), "", kKeyWaitRow}),
     false, "01 82 7D 01 83 7C", 69,
     "viewpost: Communication-buffer overflow: com1: the camera sent more than 512 bytes between "
     "two keys\n"},
};

class EndsWithAKeyWait : public OperatorTest, public testing::WithParamInterface<KeyWaitEnd> {};

TEST_P(EndsWithAKeyWait, ReportsOnScreenWaitsForAKeyAndEndsWithItsStatus) {
  const KeyWaitEnd& end = GetParam();
  expectedStandardError_ = end.standardError;
  if (end.camera)
    startCamera(*end.camera);
  startPane("./viewpost", end.columns, end.rows);
  if (end.entry != nullptr) {
    ASSERT_TRUE(enterAtPrompt(end.entry, end.entryEnd));
  }
  if (end.loopKey != nullptr) {
    ASSERT_TRUE(pane_->waitForScreen(kHelpScreen));
    pane_->sendKeys({end.loopKey});
    // A burst of 1100 bytes overflows the 512-byte queue whichever drain takes part of it, but
    // it may come only after the drain that follows the key; then the next key's drain finds
    // it, so a key that sends nothing follows when the report is late.
    if (!pane_->waitForScreen(end.screen, std::chrono::seconds(1)))
      pane_->typeText("5");
  }
  ASSERT_TRUE(pane_->waitForScreen(end.screen));
  EXPECT_EQ(answerKeyWait(), end.status);
  expectTerminalPutBack(!end.reportStays);
  if (end.reportStays) {
    const Screen screen = pane_->screen();
    EXPECT_TRUE(showsExactly(screen, end.screen)) << screen.describe();
  }
  if (camera_) {
    Bytes wire;
    ASSERT_TRUE(wireAfterEnd(wire));
    EXPECT_EQ(hexOf(wire), end.wire) << "after a failure only the stops of what runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, EndsWithAKeyWait, testing::ValuesIn(kKeyWaitEnds),
                         [](const testing::TestParamInfo<KeyWaitEnd>& info) {
                           return std::string(info.param.name);
                         });

// GNU screen without altscreen ignores the switch to the alternate screen, as this pane does:
// the console's last screen would stay in the window after the end but for the clear at the end.
using NoAlternateScreen = OperatorTest;

TEST_F(NoAlternateScreen, TheWindowIsLeftBlankAfterAltQ) {
  startCamera({});
  startPane("./viewpost", 80, 30, false);
  ASSERT_TRUE(enterAtPrompt("1"));
  ASSERT_TRUE(pane_->waitForScreen(kHelpScreen));
  pane_->sendKeys({"M-q"});
  EXPECT_EQ(waitForStatus(), 0);
  expectTerminalPutBack();
}

struct SignalEnd {
  const char* name;
  int signal;
  bool inTheLoop;  // else at the prompt
};

const SignalEnd kSignalEnds[] = {
    // In the loop, pan running.
    {"TermInTheLoop", SIGTERM, true},
    {"HangupInTheLoop", SIGHUP, true},
    {"UserSignalInTheLoop", SIGUSR1, true},
    // At the prompt, the line not yet open.
    {"InterruptAtThePrompt", SIGINT, false},
    {"AlarmAtThePrompt", SIGALRM, false},
};

class EndsBySignal : public OperatorTest, public testing::WithParamInterface<SignalEnd> {};

TEST_P(EndsBySignal, EndsWith128PlusTheSignalTheLineLetGoAndTheTerminalBack) {
  const SignalEnd& end = GetParam();
  startCamera({});
  startPane();
  if (end.inTheLoop) {
    ASSERT_TRUE(enterAtPrompt("1"));
    ASSERT_TRUE(pane_->waitForScreen(kHelpScreen));
    pane_->sendKeys({"Right"});
    ASSERT_TRUE(eventually([&] { return camera_->bytes() == bytesOf("01 82 7D"); }))
        << hexOf(camera_->bytes());
  } else {
    ASSERT_TRUE(pane_->waitForScreen({kPromptRow}));
  }
  const pid_t pid = pane_->programPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, end.signal), 0);
  EXPECT_EQ(waitForStatus(), 128 + end.signal);
  expectTerminalPutBack();
  Bytes wire;
  ASSERT_TRUE(wireAfterEnd(wire));
  // The operator has gone: what moves is stopped before the line closes.
  EXPECT_EQ(hexOf(wire), end.inTheLoop ? "01 82 7D 01 83 7C" : "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndsBySignal, testing::ValuesIn(kSignalEnds),
                         [](const testing::TestParamInfo<SignalEnd>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace viewpost::e2e
