// The operator's terminal: a tmux server of the test's own (a private socket) with one window
// of a given size, whose one pane runs a session script in the run folder. The script notes the
// terminal's settings, runs the test's command line (in which ./viewpost is the program under
// test), notes the settings again and the exit status, and keeps the pane open to be looked at.
// Keys reach the program as tmux sends them from a keyboard; the screen is read back as rows.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run_support.h"

namespace viewpost::e2e {

/// What the pane shows: its rows with their trailing blanks dropped, and where the cursor is.
struct Screen {
  std::vector<std::string> rows;
  int cursorColumn = 0;    ///< counted from 1
  int cursorRow = 0;       ///< counted from 1
  bool alternate = false;  ///< whether the alternate screen is in use

  /// The rows one a line, numbered, with the cursor and the screen in use: for failure messages.
  std::string describe() const;
};

/// Whether the screen shows these rows from the top, every other row being empty. The expected
/// rows are patterns (see matchesPattern).
bool showsExactly(const Screen& screen, const std::vector<std::string>& rows);

class OperatorPane {
 public:
  /// Starts the pane in the folder; the command line may use ./viewpost, which runs the program
  /// with its standard error into viewpost.stderr and its process id in viewpost.pid. Without
  /// alternateScreen the pane ignores the switch to the alternate screen, as GNU screen does
  /// without altscreen.
  OperatorPane(const std::filesystem::path& folder, const std::string& commandLine, int columns,
               int rows, bool alternateScreen = true);
  ~OperatorPane();
  OperatorPane(const OperatorPane&) = delete;
  OperatorPane& operator=(const OperatorPane&) = delete;

  /// Sends keys by their tmux names (Enter, Right, F10, M-q, C-c, ...) in one burst.
  void sendKeys(const std::vector<std::string>& keys) const;
  /// Sends the characters of the text as typed.
  void typeText(const std::string& text) const;

  Screen screen() const;

  /// Waits until the screen shows exactly these rows (see showsExactly); on failure the message
  /// holds the last screen seen.
  testing::AssertionResult waitForScreen(const std::vector<std::string>& rows,
                                         std::chrono::milliseconds patience = kPatience) const;

  /// The exit status of the command line, once it has ended.
  std::optional<int> status() const;
  /// The terminal's settings (stty -g) before and after the command line.
  std::string settingsBefore() const;
  std::string settingsAfter() const;
  /// The process id of the program once it runs, or -1.
  pid_t programPid() const;

 private:
  std::string runTmux(std::vector<std::string> arguments) const;

  std::filesystem::path folder_;
  std::string socket_;
  std::string socketPath_;
  int rows_;
};

}  // namespace viewpost::e2e
