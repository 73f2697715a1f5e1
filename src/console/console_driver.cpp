#include "console/console_driver.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "console/console_state.h"
#include "console/key_table.h"
#include "console/motion.h"
#include "line/camera_line.h"
#include "runtime/program_end.h"
#include "terminal/terminal.h"

namespace viewpost::console {
namespace {

constexpr std::int64_t kHundredthsPerDay = 24 * 60 * 60 * 100;
constexpr std::chrono::microseconds kHundredth{10'000};
// Less than this is not worth a sleep.
constexpr std::chrono::microseconds kShortestPacingSleep{1000};

std::int64_t hundredthsOf(float reading) {
  return std::llround(double(reading) * 100);
}

float readingOf(std::int64_t hundredths) {
  const auto h = static_cast<int>(hundredths);
  return terminal::secondsOf({h / 360000, h / 6000 % 60, h / 100 % 60, h % 100});
}

// The count of hundredths at which the clock first reads kPacingInterval or more away from the
// stamp. In single precision the difference of two readings 0.05 s apart can come out just
// below 0.05; past midnight the clock reads 0 again, far from any stamp.
std::int64_t firstHundredthAtInterval(float keyTime) {
  std::int64_t hundredths = hundredthsOf(keyTime) + 1;
  while (hundredths < kHundredthsPerDay &&
         std::fabs(readingOf(hundredths) - keyTime) < kPacingInterval) {
    ++hundredths;
  }
  return hundredths;
}

bool intervalOver(float keyTime, float reading = terminal::secondsSinceMidnight()) {
  return std::fabs(reading - keyTime) >= kPacingInterval;
}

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
  // A pass that ends the loop does not wait for a key.
  if (s.quitRequested == 0 && waitWhileLineQuiet(s.keyTime))
    return;
  waitPacingInterval(s.keyTime);
  drainReplies();
}

bool waitWhileLineQuiet(float keyTime) {
  if (intervalOver(keyTime) || !terminal::keyWaitCanBeWoken() ||
      !line::wakeOnActivity(line::kCameraFileNumber, terminal::wakeKeyWait))
    return false;
  terminal::waitForKeyOrWake();
  line::stopWakingOnActivity(line::kCameraFileNumber);
  return intervalOver(keyTime);
}

void waitPacingInterval(float keyTime) {
  const std::int64_t end = firstHundredthAtInterval(keyTime);
  for (;;) {
    const float reading = terminal::secondsSinceMidnight();
    if (intervalOver(keyTime, reading))
      return;
    // The time of day is never behind the clock's reading of it, so a sleep of the hundredths
    // still to go ends no earlier than the reading that ends the wait.
    terminal::sleepFor(std::max(kShortestPacingSleep, (end - hundredthsOf(reading)) * kHundredth));
  }
}

void stopCameraAtEnd() {
  if (!line::lineOpen(line::kCameraFileNumber))
    return;
  line::giveUpWritesAfter(line::kCameraFileNumber, kStopAtEndLimit);
  stopAllMovement();
}

void finishSendingBeforeStop() {
  line::finishSending(line::kCameraFileNumber, kFinishBeforeStopLimit);
}

void drainReplies() {
  if (line::lineAtEnd(line::kCameraFileNumber) != 0)
    return;
  const std::int32_t count = line::pendingCount(line::kCameraFileNumber);
  line::readBytes(line::kCameraFileNumber, static_cast<std::int16_t>(count));
}

}  // namespace viewpost::console
