// The PC character set (code page 437): what each code 0 to 255 looks like, as a Unicode
// character, and the way back for typed characters.
//
// The screen shows every code as its PC glyph, written to the terminal as UTF-8; code 0 shows
// blank. Typed characters come back to codes only for the printable part of the set: ASCII and
// the codes 128 to 255. The glyphs of the control codes (a typed smiley, say) do not turn into
// control codes, so typing one can never act as Ctrl-C or Enter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace viewpost::terminal {

/// The Unicode character of each PC code.
extern const std::array<char32_t, 256> kCodePage437;

/// Appends the UTF-8 bytes of a code's glyph.
void appendGlyph(std::string& out, std::uint8_t code);

/// The PC code of a typed Unicode character, if the set has it.
std::optional<std::uint8_t> codeOfCharacter(char32_t character);

/// Appends the UTF-8 bytes of a Unicode character.
void appendUtf8(std::string& out, char32_t character);

}  // namespace viewpost::terminal
