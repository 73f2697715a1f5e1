// KeyString: what one key poll gives. Empty when no key was waiting; one character (code 1 to
// 255) for a key that produces one; or NUL followed by the PC keyboard scan code (scan_codes.h)
// for a key that produces none. Two key strings are equal when their lengths and bytes are:
// byte-exact, so a one-character string never equals a two-character one.
#pragma once

#include <cstdint>

namespace viewpost::terminal {

class KeyString {
 public:
  constexpr KeyString() = default;

  /// The one-character key string of a character code.
  static constexpr KeyString character(std::uint8_t code) { return KeyString(1, code, 0); }

  /// The two-character key string of an extended key: NUL, then its scan code.
  static constexpr KeyString extended(std::uint8_t scanCode) { return KeyString(2, 0, scanCode); }

  constexpr std::int16_t length() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  /// The byte at index 0 or 1; unused bytes read as 0.
  constexpr std::uint8_t operator[](int index) const { return bytes_[index]; }

  friend constexpr bool operator==(const KeyString&, const KeyString&) = default;

 private:
  constexpr KeyString(std::int16_t length, std::uint8_t first, std::uint8_t second)
      : length_(length), bytes_{first, second} {}

  std::int16_t length_ = 0;
  std::uint8_t bytes_[2] = {0, 0};  // bytes past the length stay 0, so == compares the string
};

}  // namespace viewpost::terminal
