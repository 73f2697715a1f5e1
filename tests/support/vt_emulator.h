// A small VT terminal for tests: it reads what the display writes and keeps the cells, so that a
// test can see what a real terminal would show. It knows the sequences the display uses (cursor
// position, erase, scrolling region, the alternate screen, cursor visibility, deferred wrap at
// the last column, inverse and underline) and records every control sequence it saw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace viewpost::terminal {

/// A cell's attributes, as bits.
inline constexpr std::uint8_t kInverse = 1;
inline constexpr std::uint8_t kUnderline = 2;

struct VtScreen {
  int rows = 30;
  int columns = 80;
  std::vector<std::u32string> main;
  std::vector<std::u32string> alternate;  // kept after the switch back, for the test to read
  /// The attributes of each cell of main and alternate.
  std::vector<std::vector<std::uint8_t>> mainAttributes;
  std::vector<std::vector<std::uint8_t>> alternateAttributes;
  /// The attributes characters are written with now.
  std::uint8_t attributes = 0;
  /// Like GNU screen without altscreen: the switch to the alternate screen is ignored.
  bool noAlternateScreen = false;
  bool onAlternate = false;
  int row = 0;     // from 0
  int column = 0;  // from 0
  bool pendingWrap = false;
  int top = 0;
  int bottom = 29;
  bool cursorVisible = true;
  int bells = 0;
  int savedRow = 0;
  int savedColumn = 0;
  /// Every control sequence seen, from its introducer on ("\033[1;29r", ...).
  std::vector<std::string> controls;
  std::string unread;  // the start of a sequence or character cut by the end of the bytes
};

VtScreen makeVtScreen(int rows, int columns);

void feed(VtScreen& screen, std::string_view bytes);

/// The row (from 1) of the screen shown now, or of the alternate one, as UTF-8.
std::string shownRow(const VtScreen& screen, int row);
std::string alternateRow(const VtScreen& screen, int row);

/// The attributes of the cell (row and column from 1) of the screen shown now.
std::uint8_t attributesAt(const VtScreen& screen, int row, int column);

/// The row without its trailing blanks.
std::string trimmed(std::string text);

/// The control sequence was seen.
bool sawControl(const VtScreen& screen, std::string_view control);

}  // namespace viewpost::terminal
