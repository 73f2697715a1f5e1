/*
 * Interprets a terminal's output stream and keeps the resulting screen in a VtScreen. feed()
 * splits the bytes into characters, control bytes and escape sequences; characters go through
 * put(), and sequences that begin with ESC [ go through controlSequence(), both changing the cells
 * and the cursor of whichever screen is active. A sequence or character cut off at the end of one
 * call waits in unread for the next, so the caller may pass chunks of any size. Start from
 * makeVtScreen(), since a default VtScreen has no cells. Positions are held from 0, while the
 * reading functions at the end count from 1.
 */
#include "tests/support/vt_emulator.h"

#include <algorithm>

#include "terminal/vt/code_page.h"

namespace viewpost::terminal {
namespace {

std::vector<std::u32string> blankRows(int rows, int columns) {
  return std::vector<std::u32string>(static_cast<std::size_t>(rows),
                                     std::u32string(static_cast<std::size_t>(columns), U' '));
}

std::vector<std::vector<std::uint8_t>> plainRows(int rows, int columns) {
  return std::vector<std::vector<std::uint8_t>>(
      static_cast<std::size_t>(rows), std::vector<std::uint8_t>(static_cast<std::size_t>(columns)));
}

// Chosen anew at each call from onAlternate, so a reference obtained before a switch of screens
// still means the old one.
std::vector<std::u32string>& active(VtScreen& s) {
  return s.onAlternate ? s.alternate : s.main;
}

std::vector<std::vector<std::uint8_t>>& activeAttributes(VtScreen& s) {
  return s.onAlternate ? s.alternateAttributes : s.mainAttributes;
}

// Moves the rows of the scrolling region up by one. With top 0 and bottom 28, the rotation brings
// row 0 to row 28, where it is blanked, and rows 1 to 28 each move up; row 29 is untouched. The
// attributes must be rotated in the same way, or they would no longer belong to their characters.
void scrollUp(VtScreen& s) {
  auto& rows = active(s);
  std::rotate(rows.begin() + s.top, rows.begin() + s.top + 1, rows.begin() + s.bottom + 1);
  rows[static_cast<std::size_t>(s.bottom)].assign(static_cast<std::size_t>(s.columns), U' ');
  auto& attributes = activeAttributes(s);
  std::rotate(attributes.begin() + s.top, attributes.begin() + s.top + 1,
              attributes.begin() + s.bottom + 1);
  attributes[static_cast<std::size_t>(s.bottom)].assign(static_cast<std::size_t>(s.columns), 0);
}

// Scrolls only on the region's bottom row. A cursor below the region moves down as far as the last
// row and then stays, so a status row there never scrolls the text. The column is kept.
void lineFeed(VtScreen& s) {
  s.pendingWrap = false;
  if (s.row == s.bottom)
    scrollUp(s);
  else if (s.row < s.rows - 1)
    ++s.row;
}

// The wrap is deferred: on 80 columns the 80th character lands in column 79 and only sets
// pendingWrap, and the 81st moves to column 0 of the next row first. This is what lets the bottom
// right cell be filled without scrolling.
void put(VtScreen& s, char32_t c) {
  if (s.pendingWrap) {
    s.column = 0;
    lineFeed(s);
  }
  active(s)[static_cast<std::size_t>(s.row)][static_cast<std::size_t>(s.column)] = c;
  activeAttributes(s)[static_cast<std::size_t>(s.row)][static_cast<std::size_t>(s.column)] =
      s.attributes;
  if (s.column == s.columns - 1)
    s.pendingWrap = true;
  else
    ++s.column;
}

// Reads the numbers between semicolons: "1;29" gives {1, 29} and "?25" gives {25}, as other
// characters are skipped. An empty body gives {0}, so the first element can be read without a
// check.
std::vector<int> parameters(std::string_view body) {
  std::vector<int> values{0};
  for (const char c : body) {
    if (c >= '0' && c <= '9')
      values.back() = values.back() * 10 + (c - '0');
    else if (c == ';')
      values.push_back(0);
  }
  return values;
}

// A parameter that is missing or 0 takes the default, so a bare ESC [ H goes to row 1, column 1.
int parameterOr(const std::vector<int>& values, std::size_t index, int fallback) {
  return index < values.size() && values[index] != 0 ? values[index] : fallback;
}

void controlSequence(VtScreen& s, std::string_view body, char final) {
  const char marker =
      !body.empty() && std::string_view("<=>?").find(body[0]) != std::string_view::npos ? body[0]
                                                                                        : '\0';
  const std::vector<int> p = parameters(body);
  auto& rows = active(s);
  switch (final) {
    case 'H':
    case 'f':
      s.row = std::clamp(parameterOr(p, 0, 1) - 1, 0, s.rows - 1);
      s.column = std::clamp(parameterOr(p, 1, 1) - 1, 0, s.columns - 1);
      s.pendingWrap = false;
      break;
    case 'J':
      // Only the erasure of the whole screen is carried out; the cursor stays where it is.
      if (p[0] == 2) {
        rows = blankRows(s.rows, s.columns);
        activeAttributes(s) = plainRows(s.rows, s.columns);
      }
      break;
    case 'm':
      // With a marker, the same final letter means something else: the 4 in ESC [ > 4 ; 2 m would
      // otherwise switch underline on.
      if (marker != 0)
        break;
      for (const int attribute : p) {
        switch (attribute) {
          case 0:
            s.attributes = 0;
            break;
          case 4:
            s.attributes |= kUnderline;
            break;
          case 7:
            s.attributes |= kInverse;
            break;
          case 24:
            s.attributes &= ~kUnderline;
            break;
          case 27:
            s.attributes &= ~kInverse;
            break;
          default:
            break;
        }
      }
      break;
    case 'r':
      if (marker == 0) {
        // On 30 rows, "1;29" gives top 0 and bottom 28, and no parameters give the whole screen
        // again. Setting the region also moves the cursor home.
        s.top = parameterOr(p, 0, 1) - 1;
        s.bottom = parameterOr(p, 1, s.rows) - 1;
        s.row = 0;
        s.column = 0;
        s.pendingWrap = false;
      }
      break;
    case 'h':
    case 'l':
      if (marker == '?') {
        const bool set = final == 'h';
        for (const int mode : p) {
          if (mode == 25)
            s.cursorVisible = set;
          // A switch to the screen already shown does nothing; a second 'h' would otherwise blank
          // the alternate screen and overwrite the saved cursor.
          if (mode == 1049 && set != s.onAlternate && !s.noAlternateScreen) {
            if (set) {
              s.savedRow = s.row;
              s.savedColumn = s.column;
              s.alternate = blankRows(s.rows, s.columns);
              s.alternateAttributes = plainRows(s.rows, s.columns);
              s.onAlternate = true;
            } else {
              s.onAlternate = false;
              s.row = s.savedRow;
              s.column = s.savedColumn;
            }
          }
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace

VtScreen makeVtScreen(int rows, int columns) {
  VtScreen s;
  s.rows = rows;
  s.columns = columns;
  s.bottom = rows - 1;
  s.main = blankRows(rows, columns);
  s.alternate = blankRows(rows, columns);
  s.mainAttributes = plainRows(rows, columns);
  s.alternateAttributes = plainRows(rows, columns);
  return s;
}

void feed(VtScreen& s, std::string_view bytes) {
  std::string text = s.unread + std::string(bytes);
  s.unread.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x1B) {
      // Leaving the loop here, or at the other breaks below, keeps i at the start of the
      // incomplete piece, so the whole of it goes to unread.
      if (i + 1 >= text.size())
        break;
      if (text[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E))
          ++end;
        if (end >= text.size())
          break;
        // Recorded before it is interpreted, so a test also finds the sequences that
        // controlSequence() ignores.
        s.controls.push_back(text.substr(i, end + 1 - i));
        controlSequence(s, std::string_view(text).substr(i + 2, end - i - 2), text[end]);
        i = end + 1;
        continue;
      }
      if (text[i + 1] == 'D')
        lineFeed(s);
      s.controls.push_back(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (byte == '\r') {
      s.column = 0;
      s.pendingWrap = false;
    } else if (byte == '\n') {
      lineFeed(s);
    } else if (byte == '\a') {
      ++s.bells;
    } else if (byte >= 0x20 && byte < 0x80) {
      put(s, byte);
    } else if (byte >= 0xC0) {
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      if (i + length > text.size())
        break;
      // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2
      // 94 80 it leaves 2, then the loop gives 0x94 and finally 0x2500.
      char32_t c = byte & (0x3F >> (length - 1));
      for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      put(s, c);
      i += length;
      continue;
    }
    // Other control bytes and stray continuation bytes (0x80 to 0xBF) are passed over without
    // effect.
    ++i;
  }
  s.unread = text.substr(i);
}

namespace {

std::string utf8Of(const std::u32string& row) {
  std::string out;
  for (const char32_t c : row)
    appendUtf8(out, c);
  return out;
}

}  // namespace

std::string shownRow(const VtScreen& s, int row) {
  return utf8Of((s.onAlternate ? s.alternate : s.main)[static_cast<std::size_t>(row - 1)]);
}

std::string alternateRow(const VtScreen& s, int row) {
  return utf8Of(s.alternate[static_cast<std::size_t>(row - 1)]);
}

std::uint8_t attributesAt(const VtScreen& s, int row, int column) {
  const auto& rows = s.onAlternate ? s.alternateAttributes : s.mainAttributes;
  return rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

std::string trimmed(std::string text) {
  // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool sawControl(const VtScreen& s, std::string_view control) {
  // Matches a whole recorded sequence, introducer and final byte included, not a part of one.
  return std::find(s.controls.begin(), s.controls.end(), control) != s.controls.end();
}

}  // namespace viewpost::terminal
