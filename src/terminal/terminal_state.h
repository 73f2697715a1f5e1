// TerminalState: the operator terminal's one global record.
//
// The screen model is the truth: every operation changes these cells and this cursor, and the
// host layer then brings what the operator sees into line with them (TerminalHost::showScreen).
// Rows and columns count from 1. The cursor column runs to 81, the state after a character was
// written in column 80; the next character first starts a new line. Rows 1 to 29 scroll, row 30
// never does and stays blank.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "runtime/truth.h"

namespace viewpost::terminal {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 30;
/// Rows 1 to kScrollingRows form the scrolling region.
inline constexpr int kScrollingRows = 29;
/// The code of a blank cell.
inline constexpr std::uint8_t kBlank = ' ';

using ScreenRow = std::array<std::uint8_t, kScreenColumns>;

struct TerminalState {
  /// The character codes of the cells; cells[row - 1][column - 1].
  std::array<ScreenRow, kScreenRows> cells = blankScreen();
  std::uint8_t cursorRow = 1;
  std::uint8_t cursorColumn = 1;
  /// The editor's cursor is shown at the cursor (only while editLine waits for a key).
  bool editorCursorShown = false;
  /// Its shape: the lower half of the cell in insert mode, the whole cell in overwrite mode.
  bool editorCursorInsert = false;
  /// How many times the scrolling region has moved up, so that a text drawn across a scroll
  /// can find its start again.
  std::uint32_t scrollCount = 0;
  /// setScreenMode has switched the display, and nothing has put it back since.
  bool screenModeSet = false;

  /// Whether standard input is the console and standard output the screen; decided once.
  bool streamsNoted = false;
  Truth inputIsKeyboard = kTrue;
  Truth outputIsScreen = kTrue;

  static constexpr std::array<ScreenRow, kScreenRows> blankScreen() {
    std::array<ScreenRow, kScreenRows> screen{};
    for (ScreenRow& row : screen)
      row.fill(kBlank);
    return screen;
  }
};

extern TerminalState terminalState;

}  // namespace viewpost::terminal
