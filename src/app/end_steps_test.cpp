#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/program.h"
#include "tests/doubles/fake_process.h"

namespace viewpost::app {
namespace {

using runtime::EndSteps;
using runtime::FakeProcess;
using runtime::ProgramExit;

// At namespace scope because the step lambdas below capture nothing; both outlive a test, so the
// fixture resets them.
std::vector<std::string> taken;
bool outputIsScreen = false;

constexpr EndSteps kRecordingSteps = {
    .stopCamera = [] { taken.push_back("stop camera"); },
    .closeAllFiles = [] { taken.push_back("close files"); },
    .discardTypeAhead = [] { taken.push_back("discard type-ahead"); },
    .waitForReturnKey = [] { taken.push_back("wait for return key"); },
    .restoreStartupDisplay = [] { taken.push_back("restore display"); },
    .outputIsScreen = [] { return outputIsScreen; },
    .finishScreenOutput = [] { taken.push_back("finish screen output"); },
};

// The run-time takes the steps handed to it, in an order that stops the camera while the line
// is still open and puts the display back last, after the prompt that needs it.
class EndStepsTest : public ::testing::Test {
 protected:
  EndStepsTest() {
    taken.clear();
    outputIsScreen = false;
    // Output is no end step, so this hook puts it in the same list to show its place among them.
    process_.whenStandardOutputWritten = [] { taken.push_back("write output"); };
    runtime::setEndSteps(kRecordingSteps);
  }
  // Puts the program's own steps back in force for whatever test runs next in this executable.
  ~EndStepsTest() override { runtime::setEndSteps(kEndSteps); }

  // Runs an end that must leave by ProgramExit and gives the steps recorded until then; an end
  // that returns fails the test.
  template <typename End>
  std::vector<std::string> stepsOf(End end) {
    try {
      end();
    } catch (const ProgramExit&) {
      return taken;
    }
    ADD_FAILURE() << "the end returned";
    return taken;
  }

  FakeProcess process_;
};

TEST_F(EndStepsTest, AFatalErrorOnTheConsoleStopsTheCameraThenPromptsThenPutsTheDisplayBack) {
  runtime::exitState.consoleInteractive = kTrue;
  EXPECT_EQ(stepsOf([] { runtime::raiseFatalError(runtime::kDeviceIoError, runtime::here()); }),
            (std::vector<std::string>{"stop camera", "write output", "close files",
                                      "wait for return key", "restore display"}));
}

TEST_F(EndStepsTest, AFatalErrorWithTheLineDownSendsNoStop) {
  runtime::noteFatalCause({"/dev/ttyUSB0", "gone", false, true});
  EXPECT_EQ(stepsOf([] { runtime::raiseFatalError(runtime::kDeviceTimeout, runtime::here()); }),
            (std::vector<std::string>{"write output", "close files", "restore display"}));
}

TEST_F(EndStepsTest, ASignalStopsTheCameraAndAsksForNoKey) {
  // Set so that the missing key prompt is due to the signal, not to a console that is not
  // interactive.
  runtime::exitState.consoleInteractive = kTrue;
  EXPECT_EQ(stepsOf([] { runtime::endProgramBySignal(SIGTERM); }),
            (std::vector<std::string>{"stop camera", "close files", "restore display"}));
}

TEST_F(EndStepsTest, ABreakThrowsTheTypeAheadAwayBeforeItsReport) {
  EXPECT_EQ(stepsOf([] { runtime::breakProgram(); }),
            (std::vector<std::string>{"discard type-ahead", "write output", "close files",
                                      "restore display"}));
}

TEST_F(EndStepsTest, TheNormalEndStopsNothing) {
  EXPECT_EQ(stepsOf([] { runtime::endProgram(); }),
            (std::vector<std::string>{"close files", "restore display"}));
}

// The first write records two entries, the second only its own, because outputIsScreen is false by
// then.
TEST_F(EndStepsTest, TextForTheScreenGoesAfterWhatTheScreenHoldsBack) {
  outputIsScreen = true;
  runtime::writeStandardOutput("x");
  outputIsScreen = false;
  runtime::writeStandardOutput("y");
  EXPECT_EQ(taken,
            (std::vector<std::string>{"finish screen output", "write output", "write output"}));
}

}  // namespace
}  // namespace viewpost::app
