// The screen: an 80 by 30 grid of character cells, rows 1 to 29 scrolling, row 30 always blank.
//
// All text follows two rules. Writing a character: from column 81 a new line is started first,
// then the glyph goes into the cell at the cursor and the column goes up by one (to 81 after
// column 80). Starting a new line: the cursor goes to column 1 of the next row, except on row 29,
// where rows 1 to 29 move up one row instead and the cursor goes to column 1 of row 29; from
// column 81 that is one row down only, so a line of exactly 80 characters leaves no empty row.
//
// Each operation changes the model (terminal_state.h) and then has the host show it, so that
// what the operator sees, and where the terminal's own cursor stands, follows the model.
// With standard output redirected, printLine, the prompt and the messages go to standard output
// instead (writeOutput, newLineOutput), with CR LF for each new line; clearScreen still clears
// the screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace viewpost::terminal {

/// Switches the display to the 80 by 30 screen, blank, cursor at row 1, column 1; raises error 5
/// "Illegal function call" when the display cannot show it.
void setScreenMode();

/// Blanks rows 1 to 30 and puts the cursor at row 1, column 1.
void clearScreen();

/// Writes the text at the cursor, then starts a new line.
void printLine(std::string_view text);

/// Writes one character on the screen by the first rule.
void writeCharacter(std::uint8_t code);

/// Starts a new line on the screen by the second rule.
void startNewLine();

/// Writes text where the terminal's output goes: at the cursor, or to a redirected standard output.
void writeOutput(std::string_view text);

/// Starts a new line where the terminal's output goes.
void newLineOutput();

/// Has the screen write out what it has yet to show, so that text written to standard output
/// on the same terminal comes after it.
void finishScreenOutput();

/// Notes the display as it is at start; changes nothing.
void recordStartupDisplay();

/// Puts the display and the keyboard back as found at start. Safe to call more than once, and
/// when setScreenMode never ran.
void restoreStartupDisplay();

}  // namespace viewpost::terminal
