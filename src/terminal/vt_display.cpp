/*
 * Turns the screen model into VT control sequences, appended to a string that the caller sends.
 * VtDisplay holds what the terminal is believed to show, so an update sends just the cells that
 * differ and then places the cursor. appendTakeDisplay comes first, appendScreen and
 * appendScrollUp follow while the program runs, and appendReleaseDisplay undoes the modes at the
 * end. The appended bytes have to reach the terminal complete and in order, because VtDisplay is
 * updated as they are appended, not when they arrive.
 */
#include "terminal/vt_display.h"

#include <algorithm>
#include <string_view>

#include "terminal/code_page.h"

namespace viewpost::terminal {
namespace {

constexpr std::string_view kEnterAlternateScreen = "\033[?1049h";
constexpr std::string_view kLeaveAlternateScreen = "\033[?1049l";
constexpr std::string_view kAltSendsEscape = "\033[?1036s\033[?1036h";  // saved, then set
constexpr std::string_view kAltModeRestored = "\033[?1036r";
constexpr std::string_view kPushKittyKeys = "\033[>1u";
constexpr std::string_view kPopKittyKeys = "\033[<u";
constexpr std::string_view kHideCursor = "\033[?25l";
constexpr std::string_view kShowCursor = "\033[?25h";
// Bright white on black; the Linux console's bright colours are the bold ones.
constexpr std::string_view kScreenColours = "\033[0;97;40m";
constexpr std::string_view kLinuxScreenColours = "\033[0;1;37;40m";
constexpr std::string_view kResetColours = "\033[0m";
// The bottom row must agree with kScrollingRows, where appendScrollUp puts its line feed.
constexpr std::string_view kScrollingRegion = "\033[1;29r";
constexpr std::string_view kResetScrollingRegion = "\033[r";
constexpr std::string_view kClearWindow = "\033[H\033[2J";
// The editor's cursor: DECSCUSR (steady block, steady underline), or on the Linux console its
// own cursor types (full block, lower half).
constexpr std::string_view kBlockCursor = "\033[2 q";
constexpr std::string_view kUnderlineCursor = "\033[4 q";
constexpr std::string_view kDefaultCursor = "\033[0 q";
constexpr std::string_view kLinuxBlockCursor = "\033[?6c";
constexpr std::string_view kLinuxHalfCursor = "\033[?4c";
constexpr std::string_view kLinuxDefaultCursor = "\033[?0c";

void appendCursorPosition(std::string& out, int row, int column) {
  out += "\033[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

int visibleRows(const VtDisplay& display) {
  return std::min(display.windowRows, kScreenRows);
}

int visibleColumns(const VtDisplay& display) {
  return std::min(display.windowColumns, kScreenColumns);
}

// Makes the next appendCells send the whole visible grid again. This holds only while kUnknownCell
// equals no code a model cell can contain.
void forgetShown(VtDisplay& display) {
  for (auto& row : display.shown)
    row.fill(kUnknownCell);
}

// Sends one run per changed row, from the first differing cell to the last: if columns 3 and 7
// changed, columns 3 to 7 go out after a single cursor move, the unchanged ones between them
// included.
void appendCells(VtDisplay& display, const TerminalState& model, std::string& out) {
  const int columns = visibleColumns(display);
  for (int r = 0; r < visibleRows(display); ++r) {
    auto& shown = display.shown[r];
    const ScreenRow& cells = model.cells[r];
    int first = 0;
    while (first < columns && shown[first] == cells[first])
      ++first;
    if (first == columns)
      continue;
    // This scan needs no lower bound: the cell at first differs, so it stops there at the latest.
    int last = columns - 1;
    while (shown[last] == cells[last])
      --last;
    appendCursorPosition(out, r + 1, first + 1);
    for (int c = first; c <= last; ++c) {
      appendGlyph(out, cells[c]);
      shown[c] = cells[c];
    }
  }
}

// Sends nothing when the look is unchanged, so code that hides the cursor by itself must also set
// cursorLook, as appendRedraw does.
void appendCursorLook(VtDisplay& display, CursorLook look, std::string& out) {
  if (look == display.cursorLook)
    return;
  if (look == CursorLook::Hidden) {
    out += kHideCursor;
  } else {
    const bool block = look == CursorLook::Block;
    if (display.linuxConsole)
      out += block ? kLinuxBlockCursor : kLinuxHalfCursor;
    else
      out += block ? kBlockCursor : kUnderlineCursor;
    out += kShowCursor;
    // Remembered so that appendReleaseDisplay resets the shape only if it was ever altered.
    display.cursorShapeChanged = true;
  }
  display.cursorLook = look;
}

void appendCursor(VtDisplay& display, const TerminalState& model, std::string& out) {
  const int row = model.cursorRow;
  const int column = model.cursorColumn;
  if (model.editorCursorShown) {
    appendCursorLook(display, model.editorCursorInsert ? CursorLook::Underline : CursorLook::Block,
                     out);
    // The editor's cursor marks the cell the next character goes to.
    if (column > kScreenColumns)
      appendCursorPosition(out, row + 1, 1);
    else
      appendCursorPosition(out, row, column);
    return;
  }
  appendCursorLook(display, CursorLook::Hidden, out);
  if (column <= kScreenColumns || display.windowColumns != kScreenColumns) {
    appendCursorPosition(out, row, column);  // a narrower window puts it in its last column
    return;
  }
  // Column 81 of an 80-column window: write column 80 again to leave the pending wrap.
  appendCursorPosition(out, row, kScreenColumns);
  // Printing in the last column, unlike moving there, leaves the terminal waiting to wrap, so text
  // that follows starts on the next row.
  const std::uint8_t code = model.cells[row - 1][kScreenColumns - 1];
  appendGlyph(out, code);
  display.shown[row - 1][kScreenColumns - 1] = code;
}

}  // namespace

// The colours precede the clear because many terminals erase with the current background. The
// window is then blank whatever the model holds, so shown is forgotten and the next appendScreen
// draws the grid afresh.
void appendRedraw(VtDisplay& display, std::string& out) {
  out += kHideCursor;
  display.cursorLook = CursorLook::Hidden;
  out += display.linuxConsole ? kLinuxScreenColours : kScreenColours;
  out += kScrollingRegion;
  out += kClearWindow;
  forgetShown(display);
}

void appendTakeDisplay(VtDisplay& display, std::string& out) {
  if (!display.linuxConsole) {
    out += kEnterAlternateScreen;
    out += kAltSendsEscape;
    out += kPushKittyKeys;  // after the switch: each screen keeps its own stack
  }
  appendRedraw(display, out);
}

void appendScreen(VtDisplay& display, const TerminalState& model, std::string& out) {
  appendCells(display, model, out);
  appendCursor(display, model, out);
}

// Cells not yet sent go out first, at their present rows, so that the scroll carries them up. A
// line feed scrolls only from the region's bottom row; higher up it would just move the cursor
// down.
void appendScrollUp(VtDisplay& display, const TerminalState& model, std::string& out) {
  if (!windowHoldsScreen(display.windowRows, display.windowColumns)) {
    forgetShown(display);  // the region may not stand where it should; draw everything again
    return;
  }
  appendCells(display, model, out);
  appendCursorPosition(out, kScrollingRows, 1);
  out += '\n';
  // Repeats the terminal's scroll in shown, rows 2 to kScrollingRows moving up by one. A forward
  // copy suits this overlap because the destination starts before the source.
  std::copy(display.shown.begin() + 1, display.shown.begin() + kScrollingRows,
            display.shown.begin());
  // The new row takes the terminal's idea of a blank, which need not be black.
  display.shown[kScrollingRows - 1].fill(kUnknownCell);
}

// The key stack is popped while the alternate screen is still up, since it belongs to that screen.
// Resetting the scrolling region homes the cursor, so it comes before the switch back, which
// restores the saved cursor position. The Linux console is cleared instead, after the colour
// reset.
void appendReleaseDisplay(VtDisplay& display, std::string& out) {
  if (!display.linuxConsole) {
    out += kPopKittyKeys;
    out += kAltModeRestored;
  }
  if (display.cursorShapeChanged)
    out += display.linuxConsole ? kLinuxDefaultCursor : kDefaultCursor;
  display.cursorShapeChanged = false;
  out += kResetColours;
  out += kResetScrollingRegion;
  out += kShowCursor;
  display.cursorLook = CursorLook::Hidden;
  out += display.linuxConsole ? kClearWindow : kLeaveAlternateScreen;
}

// Rows come before columns: 30 and 80 give "\033[8;30;80t". Terminals may ignore the request, so
// the new size cannot be taken for granted.
std::string windowSizeRequest(int rows, int columns) {
  return "\033[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
}

}  // namespace viewpost::terminal
