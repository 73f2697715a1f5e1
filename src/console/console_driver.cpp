#include "console/console_driver.h"

#include <chrono>
#include <cmath>

#include "console/console_state.h"
#include "console/key_table.h"
#include "line/camera_line.h"
#include "runtime/program.h"
#include "terminal/terminal.h"

namespace viewpost::console {
namespace {

// The clock reads in hundredths; sleeping less than this between readings gains nothing.
constexpr std::chrono::microseconds kShortestPacingSleep{1000};

}  // namespace

void runConsole() {
  ConsoleState& s = consoleState;
  terminal::setScreenMode();
  s.quitRequested = kFalse;
  clearConsoleFlags();
  s.address = promptForAddress();
  line::openLine(kLineSpec, line::kCameraFileNumber);
  terminal::clearScreen();
  showKeyHelp();
  do {
    runLoopPass();
  } while (s.quitRequested == 0);
  line::closeLine(line::kCameraFileNumber);
  runtime::endProgram();
}

protocol::CameraAddress promptForAddress() {
  for (;;) {
    terminal::clearScreen();
    const std::int16_t value = terminal::inputInteger(kAddressPrompt);
    if (value >= kLowestAddress && value <= kHighestAddress)
      return value;
  }
}

void showKeyHelp() {
  for (const std::string_view line : kKeyHelpLines)
    terminal::printLine(line);
}

void runLoopPass() {
  ConsoleState& s = consoleState;
  s.lastKey = terminal::pollKey();
  s.lastKeyLength = s.lastKey.length();
  if (s.lastKeyLength == 0) {
    terminal::waitForKey();
    return;
  }
  s.keyTime = terminal::secondsSinceMidnight();
  if (s.lastKeyLength == 1)
    s.lastKey = terminal::toUpper(s.lastKey);
  dispatchKey(s.lastKey);
  waitPacingInterval(s.keyTime);
  drainReplies();
}

void waitPacingInterval(float keyTime) {
  for (;;) {
    const float elapsed = std::fabs(terminal::secondsSinceMidnight() - keyTime);
    if (elapsed >= kPacingInterval)
      return;
    const auto remaining = std::chrono::duration<float>(kPacingInterval - elapsed);
    terminal::sleepFor(
        std::max(kShortestPacingSleep, std::chrono::ceil<std::chrono::microseconds>(remaining)));
  }
}

void drainReplies() {
  if (line::lineAtEnd(line::kCameraFileNumber) != 0)
    return;
  const std::int32_t count = line::pendingCount(line::kCameraFileNumber);
  line::readBytes(line::kCameraFileNumber, static_cast<std::int16_t>(count));
}

}  // namespace viewpost::console
