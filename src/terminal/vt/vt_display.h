// The screen model drawn on a VT-style terminal: xterm, VTE, rxvt, tmux, screen or the Linux
// console.
//
// The display keeps a copy of what the terminal shows (shown), so that each update sends only
// the cells that differ from the model, in one batch of bytes. What a stalled terminal has not
// taken yet waits (PendingOutput), and shown is the screen as it stands once the terminal has
// taken it all; so drawing is dropped only for a drawing of the whole screen after a clear,
// which puts right whatever the dropped bytes would have changed, and never in the middle of a
// sequence or a character. The switches of the screen and the bell are never dropped. The
// grid stands in the top-left 80 by 30 cells of the window, in bright white on black; rows 1 to
// 29 are the terminal's own scrolling region, so a scroll of the model is one line feed there.
// After each update the terminal's cursor stands where the model's is, so that text written
// straight to standard output lands at the cursor; column 81 is reached by writing column 80
// again, which leaves the terminal's pending wrap just as the model has it.
//
// The terminal's own cursor stays hidden from taking to releasing: its colour and shape are the
// terminal's (rxvt draws it black by default, which on this black screen is nothing), so the
// editor's cursor is drawn in the cell it marks instead, as one more way of showing a cell
// (CellLook), and the terminal's cursor shape is never changed.
//
// Taking the display switches to the alternate screen (the Linux console has none), hides the
// cursor, sets the region and colours, lets Alt come as an Esc prefix (xterm's mode 1036, saved
// and restored) and asks for the kitty keyboard protocol's unambiguous keys (CSI > 1 u; a
// terminal without it ignores the request). Releasing puts every one of these back, and first
// clears the window in the terminal's own colours, so that a terminal without an alternate
// screen (the Linux console, GNU screen without altscreen) keeps nothing of the program's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/terminal_state.h"

namespace viewpost::terminal {

/// How a cell is drawn: plainly, or as the editor's cursor in overwrite mode (the whole cell
/// inverted) or in insert mode (its lower half).
enum class CellLook : std::uint8_t { Plain, Inverted, LowerHalf };

inline constexpr std::int16_t kUnknownCell = -1;

/// What the terminal shows in one cell.
struct ShownCell {
  /// The code drawn there; kUnknownCell where it is not known.
  std::int16_t code = kUnknownCell;
  CellLook look = CellLook::Plain;

  friend constexpr bool operator==(const ShownCell&, const ShownCell&) = default;
};

struct VtDisplay {
  bool linuxConsole = false;
  int windowRows = kScreenRows;
  int windowColumns = kScreenColumns;
  /// What the terminal shows in each cell of the grid, the editor's cursor included.
  std::array<std::array<ShownCell, kScreenColumns>, kScreenRows> shown{};
};

/// What the display has still to write to the terminal, from the first byte the terminal has
/// not taken. The bytes before `kept` go as they are: the switch to the screen and back, the
/// bell, a window size asked for. The rest is drawing, which a drawing of the whole screen
/// replaces once the terminal is that far behind. A write the terminal took only part of may
/// have cut a sequence or a character: its rest (`cutRest` bytes) is sent whatever comes after.
struct PendingOutput {
  std::string bytes;
  std::size_t kept = 0;
  std::size_t cutRest = 0;
};

/// The terminal took the first `count` bytes.
void noteWritten(PendingOutput& out, std::size_t count);

/// Bytes that go as they are, ahead of the drawing still pending.
void putKept(PendingOutput& out, std::string_view bytes);

/// The bell, unless one still waits for the terminal: bells it has not taken ring once.
void putBell(PendingOutput& out);

/// Drops the drawing still pending, all but the rest of a cut sequence. Whatever it would have
/// drawn is the caller's to draw again.
void dropDrawing(PendingOutput& out);

/// The length of the control sequence or character that `bytes` begins with: a part that the
/// terminal must get whole.
std::size_t wholePartLength(std::string_view bytes);

/// Switches the terminal to the program's screen and clears it.
void appendTakeDisplay(VtDisplay& display, std::string& out);

/// Clears the window and sets region and colours again, for a redraw (after a resize).
void appendRedraw(VtDisplay& display, std::string& out);

/// The cells that differ from the model, then the cursor.
void appendScreen(VtDisplay& display, const TerminalState& model, std::string& out);

/// The cells that differ from the model, then the cursor; where the drawing still pending and
/// this would come to more than a drawing of the whole screen, that replaces both.
void appendUpdate(VtDisplay& display, const TerminalState& model, PendingOutput& out);

/// A redraw (appendRedraw) and the whole screen, in place of the drawing still pending.
void appendWholeScreen(VtDisplay& display, const TerminalState& model, PendingOutput& out);

/// The model's rows 1 to 29 are about to move up one row: brings the terminal up to the model
/// first, then scrolls its region.
void appendScrollUp(VtDisplay& display, const TerminalState& model, std::string& out);

/// Puts back what appendTakeDisplay changed: pops the keyboard modes, resets colours and
/// region, shows the cursor, clears the window in the terminal's own colours and leaves the
/// alternate screen (the Linux console has none).
void appendReleaseDisplay(VtDisplay& display, std::string& out);

/// Asks the terminal for a window of the size (CSI 8 ; rows ; columns t).
std::string windowSizeRequest(int rows, int columns);

/// The window holds the 80 by 30 grid.
inline bool windowHoldsScreen(int rows, int columns) {
  return rows >= kScreenRows && columns >= kScreenColumns;
}

}  // namespace viewpost::terminal
