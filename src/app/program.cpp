#include "app/program.h"

#include <chrono>
#include <string_view>

#include "console/console_driver.h"
#include "line/camera_line.h"
#include "runtime/process.h"
#include "runtime/signals.h"
#include "terminal/terminal.h"

namespace viewpost::app {
namespace {

constexpr std::string_view kNewLine = "\r\n";
constexpr std::string_view kReturnPrompt = "Hit any key to return to system";
/// How long keys typed right after a failure are still swallowed before the key wait.
constexpr std::chrono::microseconds kReturnKeyPause{300'000};

void waitForReturnKey() {
  runtime::writeStandardOutput(kNewLine);
  runtime::writeStandardOutput(kReturnPrompt);
  terminal::sleepFor(kReturnKeyPause);
  terminal::discardTypeAhead();
  terminal::awaitKeyPress();
  runtime::writeStandardOutput(kNewLine);
}

}  // namespace

constexpr runtime::EndSteps kEndSteps = {
    .stopCamera = console::stopCameraAtEnd,
    .closeAllFiles = line::closeAllFiles,
    .discardTypeAhead = terminal::discardTypeAhead,
    .waitForReturnKey = waitForReturnKey,
    .restoreStartupDisplay = terminal::restoreStartupDisplay,
    .outputIsScreen = terminal::outputIsScreen,
    .finishScreenOutput = terminal::finishScreenOutput,
};

void startProgram() {
  runtime::setEndSteps(kEndSteps);
  // Before anything else opens a file, so that none takes the place of a missing stream.
  runtime::processHost().openMissingStandardStreams();
  runtime::setBeforeStop(console::finishSendingBeforeStop);
  runtime::installSignalHandlers();
  terminal::noteStandardStreams();
  terminal::recordStartupDisplay();
  runtime::exitState.consoleInteractive =
      truthOf(terminal::inputIsConsole() && terminal::outputIsScreen());
  console::runConsole();
}

}  // namespace viewpost::app
