#include "terminal/vt/vt_display.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "terminal/vt/code_page.h"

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
constexpr std::string_view kScrollingRegion = "\033[1;29r";
constexpr std::string_view kResetScrollingRegion = "\033[r";
constexpr std::string_view kClearWindow = "\033[H\033[2J";
// The editor's cursor, drawn in its cell. Overwrite mode inverts the whole cell. Insert mode
// marks the lower half: a blank cell shows the lower half block (code 220), which is exactly
// that; a character cannot be half inverted in a character cell, so it is underlined, the
// nearest a terminal comes to marking the cell's lower edge without hiding the character (the
// Linux console's VGA text mode shows it in its underline colour instead). Each look is
// switched off again right after its cell, so the screen's colours stay set.
constexpr std::string_view kInvertedOn = "\033[7m";
constexpr std::string_view kInvertedOff = "\033[27m";
constexpr std::string_view kUnderlinedOn = "\033[4m";
constexpr std::string_view kUnderlinedOff = "\033[24m";
constexpr std::uint8_t kLowerHalfBlock = 220;

struct Cell {
  int row;     // from 1
  int column;  // from 1
};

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

void forgetShown(VtDisplay& display) {
  for (auto& row : display.shown)
    row.fill(ShownCell{});
}

// The cell the editor's cursor marks, while it is shown: the one the next character goes to.
std::optional<Cell> editorCursorCell(const TerminalState& model) {
  if (!model.editorCursorShown)
    return std::nullopt;
  if (model.cursorColumn > kScreenColumns)
    return Cell{model.cursorRow + 1, 1};
  return Cell{model.cursorRow, model.cursorColumn};
}

bool looksBlank(std::uint8_t code) {
  const char32_t glyph = kCodePage437[code];
  return glyph == U' ' || glyph == U'\u00A0';
}

void appendCell(std::string& out, ShownCell cell) {
  const auto code = static_cast<std::uint8_t>(cell.code);
  switch (cell.look) {
    case CellLook::Plain:
      appendGlyph(out, code);
      break;
    case CellLook::Inverted:
      out += kInvertedOn;
      appendGlyph(out, code);
      out += kInvertedOff;
      break;
    case CellLook::LowerHalf:
      if (looksBlank(code)) {
        appendGlyph(out, kLowerHalfBlock);
      } else {
        out += kUnderlinedOn;
        appendGlyph(out, code);
        out += kUnderlinedOff;
      }
      break;
  }
}

// Draws the cells that differ from the model, the cursor's cell with its look.
void appendCells(VtDisplay& display, const TerminalState& model, std::optional<Cell> cursor,
                 std::string& out) {
  const CellLook cursorLook = model.editorCursorInsert ? CellLook::LowerHalf : CellLook::Inverted;
  const int columns = visibleColumns(display);
  for (int r = 0; r < visibleRows(display); ++r) {
    auto& shown = display.shown[r];
    std::array<ShownCell, kScreenColumns> wanted;
    for (int c = 0; c < columns; ++c)
      wanted[c] = {model.cells[r][c], CellLook::Plain};
    if (cursor && cursor->row == r + 1 && cursor->column <= columns)
      wanted[cursor->column - 1].look = cursorLook;
    int first = 0;
    while (first < columns && shown[first] == wanted[first])
      ++first;
    if (first == columns)
      continue;
    int last = columns - 1;
    while (shown[last] == wanted[last])
      --last;
    appendCursorPosition(out, r + 1, first + 1);
    for (int c = first; c <= last; ++c) {
      appendCell(out, wanted[c]);
      shown[c] = wanted[c];
    }
  }
}

// The terminal's own cursor, hidden, goes where the model's is: at the editor's cursor while it
// is shown, else where the next character goes.
void appendCursor(VtDisplay& display, const TerminalState& model, std::string& out) {
  if (const std::optional<Cell> cursor = editorCursorCell(model)) {
    appendCursorPosition(out, cursor->row, cursor->column);
    return;
  }
  const int row = model.cursorRow;
  const int column = model.cursorColumn;
  if (column <= kScreenColumns || display.windowColumns != kScreenColumns) {
    appendCursorPosition(out, row, column);  // a narrower window puts it in its last column
    return;
  }
  // Column 81 of an 80-column window: write column 80 again to leave the pending wrap.
  appendCursorPosition(out, row, kScreenColumns);
  const ShownCell last{model.cells[row - 1][kScreenColumns - 1], CellLook::Plain};
  appendCell(out, last);
  display.shown[row - 1][kScreenColumns - 1] = last;
}

}  // namespace

std::size_t wholePartLength(std::string_view bytes) {
  if (bytes.empty())
    return 0;
  const auto first = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 1;
  if (first == 0x1B && bytes.size() > 1 && bytes[1] == '[') {
    length = 2;  // parameters and intermediates up to the final byte
    while (length < bytes.size() && !(bytes[length] >= 0x40 && bytes[length] <= 0x7E))
      ++length;
    ++length;
  } else if (first == 0x1B) {
    length = 2;
  } else if (first >= 0xC0) {
    length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  }
  return std::min(length, bytes.size());
}

void noteWritten(PendingOutput& out, std::size_t count) {
  std::size_t end = out.cutRest;
  while (end < count)
    end += wholePartLength(std::string_view(out.bytes).substr(end));
  out.cutRest = end - count;
  out.kept = out.kept > count ? out.kept - count : 0;
  out.bytes.erase(0, count);
}

namespace {

/// Where the drawing begins: the bytes before it go as they are (kept ones, the rest of a cut
/// sequence).
std::size_t drawingStart(const PendingOutput& out) {
  return std::max(out.kept, out.cutRest);
}

}  // namespace

void putKept(PendingOutput& out, std::string_view bytes) {
  const std::size_t at = drawingStart(out);
  out.bytes.insert(at, bytes);
  out.kept = at + bytes.size();
}

void putBell(PendingOutput& out) {
  // Only a bell puts BEL among the bytes that go as they are.
  const std::size_t kept = drawingStart(out);
  if (std::string_view(out.bytes).substr(0, kept).find('\a') == std::string_view::npos)
    putKept(out, "\a");
}

void dropDrawing(PendingOutput& out) {
  out.bytes.resize(std::min(out.bytes.size(), drawingStart(out)));
}

void appendRedraw(VtDisplay& display, std::string& out) {
  out += kHideCursor;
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
  appendCells(display, model, editorCursorCell(model), out);
  appendCursor(display, model, out);
}

void appendUpdate(VtDisplay& display, const TerminalState& model, PendingOutput& out) {
  const std::size_t drawing = out.bytes.size() - drawingStart(out);
  const std::size_t before = out.bytes.size();
  if (drawing == 0) {
    appendScreen(display, model, out.bytes);
    return;
  }
  VtDisplay whole = display;
  std::string redrawn;
  appendRedraw(whole, redrawn);
  appendScreen(whole, model, redrawn);
  appendScreen(display, model, out.bytes);
  if (drawing + (out.bytes.size() - before) <= redrawn.size())
    return;
  dropDrawing(out);
  out.bytes += redrawn;
  display = whole;
}

void appendWholeScreen(VtDisplay& display, const TerminalState& model, PendingOutput& out) {
  dropDrawing(out);
  appendRedraw(display, out.bytes);
  appendScreen(display, model, out.bytes);
}

void appendScrollUp(VtDisplay& display, const TerminalState& model, std::string& out) {
  if (!windowHoldsScreen(display.windowRows, display.windowColumns)) {
    forgetShown(display);  // the region may not stand where it should; draw everything again
    return;
  }
  // The model's cursor may stand anywhere in the middle of an update: its cell is drawn by the
  // update's end.
  appendCells(display, model, std::nullopt, out);
  appendCursorPosition(out, kScrollingRows, 1);
  out += '\n';
  std::copy(display.shown.begin() + 1, display.shown.begin() + kScrollingRows,
            display.shown.begin());
  // The new row takes the terminal's idea of a blank, which need not be black.
  display.shown[kScrollingRows - 1].fill(ShownCell{});
}

void appendReleaseDisplay(VtDisplay& display, std::string& out) {
  if (!display.linuxConsole) {
    out += kPopKittyKeys;
    out += kAltModeRestored;
  }
  out += kResetColours;
  out += kResetScrollingRegion;
  out += kShowCursor;
  // Blank in the terminal's own colours: all that is left where there is no alternate screen.
  out += kClearWindow;
  if (!display.linuxConsole)
    out += kLeaveAlternateScreen;
  forgetShown(display);
}

std::string windowSizeRequest(int rows, int columns) {
  return "\033[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
}

}  // namespace viewpost::terminal
