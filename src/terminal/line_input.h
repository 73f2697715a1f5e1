// The prompted number input and its line editor.
//
// inputInteger writes the prompt and "? ", lets editLine take a line, and converts it with
// parseInteger; a text that is not a fitting number brings a message, "Redo from start" and the
// prompt again on the next row, as often as needed.
//
// editLine keeps the text, the position in it and the insert mode for one entry. The text
// stands on the screen from where the prompt left the cursor and runs on into the next rows,
// scrolling the region when it must; after each change it is drawn again from the first changed
// character, and cells a shorter text left behind are blanked. While it waits for a key the
// editor's cursor marks the position. Keys come from the keyboard, or as bytes from a redirected
// standard input, whose end is error 62 "Input past end of file". Ctrl-C and Ctrl-Break end the
// program through runtime::breakProgram, with the cursor after the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace viewpost::terminal {

/// The longest text an entry holds.
inline constexpr std::size_t kLongestEntry = 255;

inline constexpr std::string_view kRedoFromStart = "Redo from start";

/// Shows the prompt and reads a 16-bit integer; asks again until the text is one.
std::int16_t inputInteger(std::string_view prompt);

/// Lets the operator type and edit one line at the cursor; returns it when Enter is pressed,
/// with the cursor after its end.
std::string editLine();

}  // namespace viewpost::terminal
