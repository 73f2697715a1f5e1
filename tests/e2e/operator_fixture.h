// The frame of every end-to-end scenario: a run folder of its own, the camera simulator on the
// line when the scenario has a camera, and the operator's pane running the program. At the end
// nothing but what the scenario expects may have been written on the programs' standard error
// (a sanitizer's report would be) and the simulator must end as its signal ends it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_end.h"
#include "console/key_table.h"
#include "operator_pane.h"
#include "run_support.h"

namespace viewpost::e2e {

/// The prompt row as the screen shows it, its trailing blank dropped.
inline const std::string kPromptRow = "Camera address ?";

/// The help screen, from the top row: the rows of the program's own table.
inline const std::vector<std::string> kHelpScreen(console::kKeyHelpLines.begin(),
                                                  console::kKeyHelpLines.end());

/// A fatal report's row with any location: the text, the module and ####:####.
inline std::string reportRow(const std::string& text) {
  return text + " in module VIEWPOST at address ####:####";
}

inline const std::string kKeyWaitRow = "Hit any key to return to system";

class OperatorTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = freshRunFolder(); }

  void TearDown() override {
    pane_.reset();
    if (camera_) {
      EXPECT_EQ(camera_->stop(), 128 + SIGTERM) << readFile(folder_ / "camsim.log");
      EXPECT_EQ(readFile(folder_ / "camsim.stderr"), "");
    }
    EXPECT_EQ(readFile(folder_ / "viewpost.stderr"), expectedStandardError_);
  }

  void startCamera(const std::vector<std::string>& options) {
    camera_ = std::make_unique<CameraEnd>(folder_, options);
  }

  void startPane(const std::string& commandLine = "./viewpost", int columns = 80, int rows = 30,
                 bool alternateScreen = true) {
    pane_ = std::make_unique<OperatorPane>(folder_, commandLine, columns, rows, alternateScreen);
  }

  /// Types an entry at the prompt that stands on the cursor's row, once it is there, and waits
  /// for its echo before the key that ends it.
  testing::AssertionResult enterAtPrompt(const std::string& text,
                                         const std::string& endKey = "Enter") {
    Screen screen;
    if (!eventually([&] {
          screen = pane_->screen();
          const std::size_t row = static_cast<std::size_t>(screen.cursorRow - 1);
          return row < screen.rows.size() && screen.rows[row] == kPromptRow &&
                 screen.cursorColumn == static_cast<int>(kPromptRow.size()) + 2;
        }))
      return testing::AssertionFailure() << "no prompt at the cursor; " << screen.describe();
    if (!text.empty()) {
      pane_->typeText(text);
      if (!eventually([&] {
            screen = pane_->screen();
            return screen.rows[static_cast<std::size_t>(screen.cursorRow - 1)] ==
                   kPromptRow + " " + text;
          }))
        return testing::AssertionFailure() << "no echo of " << text << "; " << screen.describe();
    }
    pane_->sendKeys({endKey});
    return testing::AssertionSuccess();
  }

  /// The exit status, once the command line has ended.
  std::optional<int> waitForStatus() {
    std::optional<int> status;
    eventually([&] { return (status = pane_->status()).has_value(); });
    return status;
  }

  /// Answers "Hit any key to return to system". Keys pressed while the program still pauses
  /// before its wait are swallowed, so Enter goes every half second until the program has
  /// ended; Enter, since one that comes after the end only moves the shell's cursor.
  std::optional<int> answerKeyWait() {
    std::optional<int> status;
    std::chrono::steady_clock::time_point lastKey{};
    eventually([&] {
      if ((status = pane_->status()).has_value())
        return true;
      const auto now = std::chrono::steady_clock::now();
      if (now - lastKey >= std::chrono::milliseconds(500)) {
        pane_->sendKeys({"Enter"});
        lastKey = now;
      }
      return false;
    });
    return status;
  }

  /// The terminal as it was before the program: same settings, normal screen; with
  /// blankScreen, nothing of the program's screens left on it.
  void expectTerminalPutBack(bool blankScreen = true) {
    EXPECT_EQ(pane_->settingsAfter(), pane_->settingsBefore());
    const Screen screen = pane_->screen();
    EXPECT_FALSE(screen.alternate) << screen.describe();
    if (blankScreen) {
      EXPECT_TRUE(showsExactly(screen, {})) << screen.describe();
    }
  }

  /// The bytes the program put on the line, every one, once it has ended.
  testing::AssertionResult wireAfterEnd(Bytes& bytes) {
    std::vector<WirePiece> pieces;
    testing::AssertionResult settled = camera_->settle(pieces);
    bytes.clear();
    for (const WirePiece& piece : pieces)
      bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
    return settled;
  }

  std::filesystem::path folder_;
  /// What the program is to write on its standard error.
  std::string expectedStandardError_;
  std::unique_ptr<CameraEnd> camera_;
  std::unique_ptr<OperatorPane> pane_;
};

}  // namespace viewpost::e2e
