// The README's first command as a newcomer meets it: scripts/demo in terminals of several sizes,
// each layout with the console and the simulator where the terminal has room for them, a key
// in the console showing in the simulator's view, and Alt-Q ending it all with nothing left
// behind: no simulator, no link, no tmux server. The demo runs on this build's own viewpost and
// camsim, whose first serial port is <build>/com1 where the demo publishes the simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "operator_fixture.h"
#include "src/runtime/file_descriptor.h"
#include "tests/support/own_network.h"

namespace viewpost::e2e {
namespace {

namespace fs = std::filesystem;

struct DemoTerminal {
  int columns;
  int rows;
  bool warnsFirst;  // smaller than the console's 80 by 30
  // Where the simulator's view begins ("camsim  up" at row and column, from 1); row 0: in a
  // second window, which F12 brings up.
  int simulatorRow;
  int simulatorColumn;
};

const DemoTerminal kTerminals[] = {
    {130, 40, false, 1, 82},  // side by side
    {80, 45, false, 32, 1},   // one above the other
    {80, 30, false, 0, 0},    // two windows
    {70, 24, true, 0, 0},     // two windows, the console cut to the part around its cursor
};

const std::string kSimulatorTitle = "camsim  up";
const std::string kWindowsGreeting =
    "The simulator is in a second window: F12 switches. Alt-Q quits.";

bool anyRowStartsWith(const Screen& screen, const std::string& text) {
  for (const std::string& row : screen.rows) {
    if (row.starts_with(text))
      return true;
  }
  return false;
}

#ifdef VIEWPOST_E2E_DEMO_BUILD
// The column, from 1, at which the text stands in the row, counting characters, not bytes (the
// pane borders are drawn in UTF-8 where the locale allows it); 0 when it is not there.
int columnOf(const std::string& row, const std::string& text) {
  const std::size_t at = row.find(text);
  if (at == std::string::npos)
    return 0;
  int column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80)
      ++column;
  }
  return column;
}

bool rowHasAt(const Screen& screen, int row, const std::string& text, int column) {
  return row >= 1 && row <= static_cast<int>(screen.rows.size()) &&
         columnOf(screen.rows[static_cast<std::size_t>(row - 1)], text) == column;
}

// A process whose command line holds the text, as an argument of its own; 0 when none does.
pid_t processWithArgument(const std::string& argument) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string commandLine = readFile(entry.path() / "cmdline");
    if (commandLine.find(std::string(1, '\0') + argument + '\0') != std::string::npos)
      return std::stoi(name);
  }
  return 0;
}
#endif  // VIEWPOST_E2E_DEMO_BUILD

// Every run of the demo uses the one build and its link <build>/com1, so the demo's tests take
// turns: each holds a lock in the build folder from its start to its end.
class Demo : public OperatorTest {
 protected:
  void SetUp() override {
    OperatorTest::SetUp();
#ifdef VIEWPOST_E2E_DEMO_BUILD
    const fs::path lock = fs::path(VIEWPOST_E2E_DEMO_BUILD) / "demo-tests.lock";
    lock_.reset(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(lock_) << lock;
    ASSERT_EQ(flock(lock_.get(), LOCK_EX), 0) << lock;
#endif
  }

  void TearDown() override {
    OperatorTest::TearDown();
    lock_.reset();
  }

 private:
  runtime::FileDescriptor lock_;
};

TEST_F(Demo, LaysOutConsoleAndSimulatorByTheTerminalsSizeAndLeavesNothingBehind) {
#ifndef VIEWPOST_E2E_DEMO_BUILD
  GTEST_SKIP() << "this build's first serial port is not in its own folder, as the demo needs";
#else
  const fs::path build = VIEWPOST_E2E_DEMO_BUILD;
  const std::string link = (build / "com1").string();
  const fs::path runs = folder_;
  for (const DemoTerminal& terminal : kTerminals) {
    const std::string size = std::to_string(terminal.columns) + "x" + std::to_string(terminal.rows);
    SCOPED_TRACE("a terminal of " + size);
    folder_ = runs / size;
    fs::create_directories(folder_);
    startPane("VIEWPOST_DEMO_BUILD='" + build.string() +
                  "' sh -c 'echo $$ > demo.pid; exec \"$0\"' '" VIEWPOST_E2E_DEMO "'",
              terminal.columns, terminal.rows);
    Screen screen;
    if (terminal.warnsFirst) {
      ASSERT_TRUE(eventually([&] {
        screen = pane_->screen();
        return screen.rows[0].starts_with("This terminal is " + std::to_string(terminal.columns) +
                                          " columns by " + std::to_string(terminal.rows) +
                                          " rows") &&
               anyRowStartsWith(screen, "Press Enter to start anyway");
      })) << screen.describe();
      pane_->sendKeys({"Enter"});
    }
    ASSERT_TRUE(eventually([&] { return !readFile(folder_ / "demo.pid").empty(); }));
    const int demoPid = std::stoi(readFile(folder_ / "demo.pid"));
    const std::string socket = "viewpost-demo-" + std::to_string(demoPid);

    ASSERT_TRUE(eventually([&] {
      screen = pane_->screen();
      return rowHasAt(screen, 1, kPromptRow, 1) &&
             (terminal.simulatorRow == 0 ? anyRowStartsWith(screen, kWindowsGreeting)
                                         : rowHasAt(screen, terminal.simulatorRow, kSimulatorTitle,
                                                    terminal.simulatorColumn));
    })) << screen.describe();
    pane_->typeText("1");
    pane_->sendKeys({"Enter"});
    ASSERT_TRUE(eventually([&] {
      screen = pane_->screen();
      return anyRowStartsWith(screen, "Use [ALT-Q] to quit");
    })) << screen.describe();

    // A key in the console shows at once in the simulator's view.
    pane_->sendKeys({"Right"});
    if (terminal.simulatorRow == 0)
      pane_->sendKeys({"F12"});
    ASSERT_TRUE(eventually([&] {
      screen = pane_->screen();
      for (const std::string& row : screen.rows) {
        if (row.find("pan    right") != std::string::npos)
          return true;
      }
      return false;
    })) << screen.describe();
    if (terminal.simulatorRow == 0)
      pane_->sendKeys({"F12"});

    pane_->sendKeys({"M-q"});
    EXPECT_EQ(waitForStatus(), 0) << pane_->screen().describe();
    screen = pane_->screen();
    EXPECT_TRUE(anyRowStartsWith(screen, "viewpost ended with exit status 0."))
        << screen.describe();
    EXPECT_FALSE(anyRowStartsWith(screen, "[server exited]")) << screen.describe();
    EXPECT_EQ(pane_->settingsAfter(), pane_->settingsBefore());
    EXPECT_FALSE(screen.alternate);
    EXPECT_TRUE(eventually([&] { return processWithArgument(link) == 0; })) << "camsim still runs";
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is still there";
    EXPECT_NE(runCommand({"tmux", "-L", socket, "has-session"}).status, 0)
        << "the demo's tmux server still runs";
    pane_.reset();
  }
#endif
}

// The demo ends as viewpost does, with its exit status, and shows what viewpost wrote on its
// standard error once tmux has gone: here the simulator goes away under the console, whose next
// key finds the line gone.
TEST_F(Demo, EndsWithViewpostsStatusAndShowsTheCauseOfItsFailure) {
#ifndef VIEWPOST_E2E_DEMO_BUILD
  GTEST_SKIP() << "this build's first serial port is not in its own folder, as the demo needs";
#else
  const fs::path build = VIEWPOST_E2E_DEMO_BUILD;
  const std::string link = (build / "com1").string();
  startPane("VIEWPOST_DEMO_BUILD='" + build.string() + "' '" VIEWPOST_E2E_DEMO "'", 130, 40);
  Screen screen;
  ASSERT_TRUE(eventually([&] {
    screen = pane_->screen();
    return rowHasAt(screen, 1, kPromptRow, 1) && rowHasAt(screen, 1, kSimulatorTitle, 82);
  })) << screen.describe();
  pane_->typeText("1");
  pane_->sendKeys({"Enter"});
  ASSERT_TRUE(eventually([&] { return anyRowStartsWith(pane_->screen(), "Use [ALT-Q] to quit"); }))
      << pane_->screen().describe();
  const pid_t camsim = processWithArgument(link);
  ASSERT_GT(camsim, 0);
  ASSERT_EQ(kill(camsim, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return !fs::exists(fs::symlink_status(link)); }))
      << "camsim did not go";
  pane_->sendKeys({"Right"});
  EXPECT_EQ(answerKeyWait(), 57) << pane_->screen().describe();
  screen = pane_->screen();
  EXPECT_TRUE(anyRowStartsWith(
      screen, "viewpost: Device I/O error: " + link + ": the device vanished (hung up)"))
      << screen.describe();
  EXPECT_TRUE(anyRowStartsWith(screen, "viewpost ended with exit status 57.")) << screen.describe();
  EXPECT_EQ(pane_->settingsAfter(), pane_->settingsBefore());
#endif
}

// scripts/demo --network: the console reaches the simulator over TCP by RFC 2217, camsim being
// the server. The demo's build here is a folder of links to this build's program for a server on
// the loopback and to its camsim, which the demo takes as it takes a build of its own. That
// program's port is fixed, so the demo runs in a network of the test's own where the machine
// makes one.
class NetworkDemo : public OperatorTest {
 protected:
  // The network demos serve on the one port, so they take turns as the demos on the link do.
  void SetUp() override {
    OperatorTest::SetUp();
    const fs::path lock =
        fs::path(VIEWPOST_E2E_DEMO_NETWORK_PROGRAM).parent_path() / "demo-network-tests.lock";
    lock_.reset(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(lock_) << lock;
    ASSERT_EQ(flock(lock_.get(), LOCK_EX), 0) << lock;
  }

  void TearDown() override {
    OperatorTest::TearDown();
    lock_.reset();
  }

  /// Whether a socket listens on the demo's port of 127.0.0.1, as /proc/net/tcp shows it.
  static bool serverListens() {
    char socket[40];
    std::snprintf(socket, sizeof socket, ": 0100007F:%04X 00000000:0000 0A ",
                  VIEWPOST_E2E_DEMO_NETWORK_PORT);
    return readFile("/proc/net/tcp").find(socket) != std::string::npos;
  }

  /// A folder the demo takes for a build of its own: links to this build's program for a server
  /// on the loopback and to its camsim, and the cache line that names the server.
  fs::path demoBuild() {
    const fs::path build = folder_ / "demo-network";
    fs::create_directories(build / "camsim");
    fs::create_symlink(VIEWPOST_E2E_DEMO_NETWORK_PROGRAM, build / "viewpost");
    fs::create_symlink(VIEWPOST_E2E_CAMSIM, build / "camsim" / "camsim");
    std::ofstream(build / "CMakeCache.txt")
        << "VIEWPOST_COM1_DEVICE:STRING=rfc2217://127.0.0.1:" << VIEWPOST_E2E_DEMO_NETWORK_PORT
        << "\n";
    return build;
  }

 private:
  runtime::FileDescriptor lock_;
};

TEST_F(NetworkDemo, DrivesTheSimulatorThroughASerialDeviceServerAndLeavesNothingBehind) {
  const std::string port = std::to_string(VIEWPOST_E2E_DEMO_NETWORK_PORT);
  support::ownNetwork();
  if (serverListens())
    GTEST_SKIP() << "another program listens on 127.0.0.1:" << port;
  const fs::path build = demoBuild();
  startPane("VIEWPOST_DEMO_BUILD='" + build.string() + "' '" VIEWPOST_E2E_DEMO "' --network", 130,
            40);
  Screen screen;
  ASSERT_TRUE(eventually([&] {
    screen = pane_->screen();
    return screen.rows[0].starts_with(kPromptRow) &&
           screen.rows[0].find(kSimulatorTitle) != std::string::npos &&
           screen.rows[1].find("line rfc2217://127.0.0.1:" + port) != std::string::npos;
  })) << screen.describe();
  pane_->typeText("1");
  pane_->sendKeys({"Enter"});
  ASSERT_TRUE(eventually([&] {
    screen = pane_->screen();
    return screen.describe().find("Use [ALT-Q] to quit") != std::string::npos;
  })) << screen.describe();
  pane_->sendKeys({"Right"});
  ASSERT_TRUE(eventually([&] {
    screen = pane_->screen();
    return screen.describe().find("pan    right") != std::string::npos;
  })) << screen.describe();
  pane_->sendKeys({"M-q"});
  EXPECT_EQ(waitForStatus(), 0) << pane_->screen().describe();
  screen = pane_->screen();
  EXPECT_NE(screen.describe().find("viewpost ended with exit status 0."), std::string::npos)
      << screen.describe();
  EXPECT_EQ(pane_->settingsAfter(), pane_->settingsBefore());
  EXPECT_TRUE(eventually([&] { return !serverListens(); })) << "the simulator still serves";
}

// scripts/demo --low shows a cable that does not carry a hand-shake input back: the simulator
// reports it low, and the console ends as it would on such a cable, with its report on the
// screen, the cause on standard error and the demo's status 24.
struct LowInput {
  const char* lines;
  bool keyNeeded;  // CTS is tested before a byte, DSR already at opening
  const char* cause;
};

const LowInput kLowInputs[] = {
    {"DSR", false, "DSR did not come within 10.010 s of opening"},
    {"cts", true, "CTS stayed low for 1.045 s before a byte"},
};

TEST_F(NetworkDemo, ShowsEachHandshakeInputThatACableLeavesLow) {
  const std::string port = std::to_string(VIEWPOST_E2E_DEMO_NETWORK_PORT);
  if (serverListens())
    GTEST_SKIP() << "another program listens on 127.0.0.1:" << port;
  const fs::path build = demoBuild();
  const fs::path runs = folder_;
  for (const LowInput& low : kLowInputs) {
    SCOPED_TRACE(std::string("--low ") + low.lines);
    folder_ = runs / low.lines;
    fs::create_directories(folder_);
    startPane(
        "VIEWPOST_DEMO_BUILD='" + build.string() + "' '" VIEWPOST_E2E_DEMO "' --low " + low.lines,
        130, 40);
    Screen screen;
    ASSERT_TRUE(eventually([&] {
      screen = pane_->screen();
      return screen.rows[0].starts_with(kPromptRow) &&
             screen.rows[0].find(kSimulatorTitle) != std::string::npos;
    })) << screen.describe();
    pane_->typeText("1");
    pane_->sendKeys({"Enter"});
    if (low.keyNeeded) {
      ASSERT_TRUE(eventually([&] {
        return pane_->screen().describe().find("Use [ALT-Q] to quit") != std::string::npos;
      })) << pane_->screen().describe();
      pane_->sendKeys({"Right"});
    }
    ASSERT_TRUE(eventually(
        [&] {
          screen = pane_->screen();
          return screen.describe().find("Device timeout in module VIEWPOST") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << screen.describe();
    EXPECT_EQ(answerKeyWait(), 24) << pane_->screen().describe();
    screen = pane_->screen();
    EXPECT_TRUE(anyRowStartsWith(
        screen, "viewpost: Device timeout: rfc2217://127.0.0.1:" + port + ": " + low.cause))
        << screen.describe();
    EXPECT_TRUE(anyRowStartsWith(screen, "viewpost ended with exit status 24."))
        << screen.describe();
    EXPECT_FALSE(anyRowStartsWith(screen, "[server exited]")) << screen.describe();
    EXPECT_EQ(pane_->settingsAfter(), pane_->settingsBefore());
    EXPECT_TRUE(eventually([&] { return !serverListens(); })) << "the simulator still serves";
    pane_.reset();
  }
}

}  // namespace
}  // namespace viewpost::e2e
