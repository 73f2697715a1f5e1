/*
 * Runs each pane in a tmux server of its own and talks to it in two ways: tmux commands for keys
 * and screen, and small files in the run folder for the rest. The constructor writes two shell
 * scripts, starts a detached session on one of them and asks for the socket's path, which the
 * destructor needs for cleaning up. The scripts leave the process id, terminal settings and exit
 * status as files, which the queries read afresh on every call. Nothing seen is cached, so callers
 * wait by polling.
 */
#include "operator_pane.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "run_support.h"

namespace viewpost::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSessionName = "e2e";

// Inside single quotes the shell treats nothing but the quote itself as special, so refusing that
// one character is enough to pass a path through unchanged.
std::string singleQuoted(const std::string& text) {
  if (text.find('\'') != std::string::npos)
    throw std::runtime_error("no quote may stand in " + text);
  return "'" + text + "'";
}

void writeScript(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the permissions change and before a shell reads it.
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string trimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

}  // namespace

std::string Screen::describe() const {
  std::ostringstream text;
  text << "screen (" << (alternate ? "alternate" : "normal") << ", cursor at row " << cursorRow
       << " column " << cursorColumn << "):\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
    text << (i + 1 < 10 ? " " : "") << i + 1 << "|" << rows[i] << "\n";
  return text.str();
}

// Rows beyond the expected ones are compared with an empty string: with two expected rows on a
// 30-row pane, rows 3 to 30 must be empty.
bool showsExactly(const Screen& screen, const std::vector<std::string>& rows) {
  if (rows.size() > screen.rows.size())
    return false;
  for (std::size_t i = 0; i < screen.rows.size(); ++i) {
    const std::string expected = i < rows.size() ? rows[i] : std::string();
    if (!matchesPattern(expected, screen.rows[i]))
      return false;
  }
  return true;
}

OperatorPane::OperatorPane(const fs::path& folder, const std::string& commandLine, int columns,
                           int rows, bool alternateScreen)
    : folder_(folder), rows_(rows) {
  static std::atomic<int> panes{0};
  // The process id keeps test processes running side by side apart, the counter the panes within
  // one: the second pane of process 4711 gets viewpost-e2e-4711-2.
  socket_ = "viewpost-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++panes);
  // exec keeps the shell's process id, so the number noted is the program's own. The rename makes
  // the file appear with its content complete, and >> lets several runs in one command line add to
  // the same error file.
  writeScript(folder / "viewpost",
              "#!/bin/sh\n"
              "echo $$ > viewpost.pid.part && mv viewpost.pid.part viewpost.pid\n"
              "exec " +
                  singleQuoted(VIEWPOST_E2E_PROGRAM) + " 2>> viewpost.stderr\n");
  // $? must be saved before stty overwrites it. The status file comes last and by rename, so once
  // it can be read, stty-after is complete too. The sleep keeps the pane from closing with the
  // command line.
  writeScript(folder / "session.sh", "stty -g > stty-before\n" + commandLine +
                                         "\n"
                                         "status=$?\n"
                                         "stty -g > stty-after\n"
                                         "echo \"$status\" > status.part && mv status.part status\n"
                                         "exec sleep 100000\n");
  // /dev/null as the configuration keeps the user's own tmux settings out of the test.
  std::vector<std::string> start = {"-f", "/dev/null", "new-session", "-d", "-s", kSessionName};
  start.insert(start.end(), {"-x", std::to_string(columns), "-y", std::to_string(rows), "-c",
                             folder.string(), "/bin/sh", "session.sh"});
  // In the same command list, so that it holds before the pane's first output is read.
  start.insert(start.end(), {";", "set-option", "-w", "-t", kSessionName, "alternate-screen",
                             alternateScreen ? "on" : "off"});
  runTmux(start);
  socketPath_ = runTmux({"display-message", "-p", "#{socket_path}"});
  if (!socketPath_.empty() && socketPath_.back() == '\n')
    socketPath_.pop_back();
}

OperatorPane::~OperatorPane() {
  try {
    // Called directly, since runTmux throws on a nonzero status; here the status is ignored and
    // exceptions are swallowed, as none may leave a destructor.
    runCommand({"tmux", "-L", socket_, "kill-server"});
  } catch (...) {
  }
  // tmux leaves its socket behind.
  if (!socketPath_.empty())
    unlink(socketPath_.c_str());
}

std::string OperatorPane::runTmux(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
  const CommandResult result = runCommand(arguments);
  if (result.status != 0) {
    std::string command;
    for (const std::string& argument : arguments)
      command += argument + " ";
    throw std::runtime_error(command + "ended with status " + std::to_string(result.status) + ": " +
                             result.output);
  }
  return result.output;
}

void OperatorPane::sendKeys(const std::vector<std::string>& keys) const {
  std::vector<std::string> arguments = {"send-keys", "-t", kSessionName};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  runTmux(arguments);
}

void OperatorPane::typeText(const std::string& text) const {
  // With -l the text is not looked up as key names, so "Enter" arrives as five letters; -- lets it
  // begin with a dash.
  runTmux({"send-keys", "-t", kSessionName, "-l", "--", text});
}

Screen OperatorPane::screen() const {
  // One tmux command list, so that the rows and the cursor belong to the same moment.
  const std::string output =
      runTmux({"capture-pane", "-p", "-t", kSessionName, ";", "display-message", "-p", "-t",
               kSessionName, "#{cursor_x} #{cursor_y} #{alternate_on}"});
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  Screen screen;
  // The caller then gets no rows and cursor row 0, so it must check the row count before indexing.
  if (lines.empty())
    return screen;
  std::istringstream state(lines.back());
  int alternate = 0;
  // The last line holds the state, counted from 0: "17 0 1" becomes column 18, row 1, alternate
  // screen in use.
  state >> screen.cursorColumn >> screen.cursorRow >> alternate;
  ++screen.cursorColumn;
  ++screen.cursorRow;
  screen.alternate = alternate != 0;
  lines.pop_back();
  // Pads or cuts to the pane's height, so that cursorRow - 1 is a usable index into the rows.
  lines.resize(static_cast<std::size_t>(rows_));
  for (std::string& line : lines)
    screen.rows.push_back(trimmedRight(line));
  return screen;
}

testing::AssertionResult OperatorPane::waitForScreen(const std::vector<std::string>& rows,
                                                     std::chrono::milliseconds patience) const {
  Screen last;
  if (eventually(
          [&] {
            last = screen();
            return showsExactly(last, rows);
          },
          patience))
    return testing::AssertionSuccess();
  std::string expected;
  for (const std::string& row : rows)
    expected += "  |" + row + "\n";
  return testing::AssertionFailure() << "expected these rows and the rest empty:\n"
                                     << expected << "but the last " << last.describe();
}

// An empty or absent file means that the command line is still running.
std::optional<int> OperatorPane::status() const {
  const std::string text = readFile(folder_ / "status");
  if (text.empty())
    return std::nullopt;
  return std::stoi(text);
}

std::string OperatorPane::settingsBefore() const {
  return readFile(folder_ / "stty-before");
}

std::string OperatorPane::settingsAfter() const {
  return readFile(folder_ / "stty-after");
}

// kill takes -1 as every process it may signal, so check the result before passing it on.
pid_t OperatorPane::programPid() const {
  const std::string text = readFile(folder_ / "viewpost.pid");
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

}  // namespace viewpost::e2e
