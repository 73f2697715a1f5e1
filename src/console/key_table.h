// The console's keys: which KeyString runs which action, tested in table order, and the help
// screen that lists them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "terminal/key_string.h"

namespace viewpost::console {

struct KeyBinding {
  terminal::KeyString key;
  void (*action)();
};

inline constexpr std::size_t kKeyCount = 17;

/// The key table; letters are stored in upper case (the loop upper-cases one-character keys).
extern const std::array<KeyBinding, kKeyCount> kKeyTable;

/// Runs the action of the first entry equal to the key; a key with no entry runs nothing.
void dispatchKey(const terminal::KeyString& key);

inline constexpr std::size_t kKeyHelpLineCount = 20;

/// The help screen, one line each, printed in this order.
inline constexpr std::array<std::string_view, kKeyHelpLineCount> kKeyHelpLines = {
    "Keys are:-",
    "",
    "Cursor keys - pan and tilt",
    "          Z - zoom in             X - zoom out",
    "          A - focus far           S - focus near",
    "          Q - iris open           W - iris close",
    "",
    "F1 to F4    - toggle port bits 1 to 4",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "F10         - enter configuration menu",
    "",
    "Space can be used to halt all movement",
    "",
    "Use [ALT-Q] to quit",
};

}  // namespace viewpost::console
